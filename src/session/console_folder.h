// Entering the destination folder of the console flow.
#pragma once

// Makes `path` (a module path with "\" separators, ANSI) the process's
// current folder.
bool EnterCurrentFolder(const char* path);
