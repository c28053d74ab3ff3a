// Holding folders, POSIX: nothing to do. See folder_hold.h.
#include "platform/folder_hold.h"

void HoldFoldersWhileWriting(bool) {}

bool HoldFoldersOf(OsName) { return true; }
