// The process's current folder, into which the extraction writes.
#pragma once

// Makes `path` (a module path with "\" separators, ANSI) the current folder.
bool SetCurrentFolder(const char* path);
