// The current folder on Windows, through the C runtime's narrow call (ANSI
// code page, as every narrow path of the module).
#include <direct.h>

#include "session/console_folder.h"

bool EnterCurrentFolder(const char* path) { return _chdir(path) == 0; }
