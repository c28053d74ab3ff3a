// kelpack list and kelpack test: reading archives (and self-extracting files)
// with the module's own reading code.
#pragma once

// Both return the exit code: 0 ok, 1 warnings, 2 fatal, 3 damaged data.
int ListArchive(const char* name);
int TestArchive(const char* name);
