// The current folder on POSIX: the module path in system form, then chdir.
#include <unistd.h>

#include "platform/paths.h"
#include "platform/strings.h"
#include "session/console_folder.h"

bool EnterCurrentFolder(const char* path) {
  char systemPath[PathBufferChars];
  if (!ToSystemPath(path, systemPath, sizeof(systemPath))) return false;
  return chdir(systemPath) == 0;
}
