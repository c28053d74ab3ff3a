// Opening a file to append to (the install log): created when missing, kept
// and written at its end when it exists, opened for writing only and shared
// for reading, so that a log can be read while the run goes on.
//
// POSIX: a link in the name's last place is never followed, and only a
// regular file that belongs to the process's own user is taken, so that a
// name in a shared folder such as /tmp cannot send the lines into another
// user's file. A new file is readable by its owner only.
#pragma once

#include "platform/file_os.h"

// The file named `name` (ANSI; UTF-8 on POSIX) opened for appending, or
// InvalidOsFile with the system's error set.
OsFile OsOpenAppendFile(const char* name);
