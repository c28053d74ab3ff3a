// Holding the folders that entries are written into (Windows, run
// elevated): while holding is on, every file or folder the module creates
// or renames into place below the current folder (the destination) first
// opens each folder on its way, and the current folder itself, without
// following a reparse point and without delete sharing, checks that none is
// a reparse point (a symbolic link or junction), and keeps them open until
// an entry in another folder is written or holding ends. A held folder
// cannot be renamed, replaced or deleted by anyone, so the folder checked is
// the folder written into.
//
// POSIX reaches the folders below the destination through descriptors
// instead; these calls do nothing there.
#pragma once

#include "platform/file_os.h"

// Turns holding on (holds the current folder) or off (lets go of every
// folder held).
void HoldFoldersWhileWriting(bool on);
// Called before an entry `name` is created or renamed into place: holds the
// folders on its way below the current folder (a name relative to it; other
// names are left alone). False, with the last error ERROR_ACCESS_DENIED (5),
// when one of them is a reparse point or cannot be held.
bool HoldFoldersOf(OsName name);
