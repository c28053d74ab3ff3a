// Process facilities of the module's entry: its own path, its command line,
// environment variables, the system's last-error value and the restriction of
// DLL search.
#pragma once

#include <cstddef>

// Restricts the search for DLLs to the system folder where the system offers
// it (Windows; looked up at run time because older systems lack it). Call it
// first thing in every module. Does nothing on POSIX.
void RestrictDllSearch();

// Full path of the running module into `path` (`size` bytes with the
// terminator, cut when longer). False when the system does not tell.
bool GetModulePath(char* path, size_t size);

// Sets an environment variable that programs started later inherit.
bool SetEnvironmentValue(const char* name, const char* value);
// Reads one into `value`; false when it is not set (value then empty).
bool GetEnvironmentValue(const char* name, char* value, size_t size);

// The system's last-error value (GetLastError on Windows, errno on POSIX).
int GetLastSystemError();
void SetLastSystemError(int error);

// True where the system hands a process its words apart (POSIX argv): they
// are taken as they are, never joined and split again. False where the
// process gets one command line (Windows).
extern const bool CommandLineIsWordVector;

// The process's command line as one text into `line` (cut to `size` bytes).
// Windows: the line the process was started with. POSIX: the words of `argv`
// quoted for a POSIX shell, so that `eval set -- "$line"` gives them back
// exactly: a word of letters, digits and "_./:=@%+,-" as it is, any other in
// single quotes (a single quote inside as '\''); a word that does not fit
// whole is left out with all that follow. False when there is none.
bool GetCommandLineText(int argc, char** argv, char* line, size_t size);
