#include "platform/file_handle.h"

void CloseAllFiles() {}
