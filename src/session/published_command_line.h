// The command line as the module publishes it in "sfxcmd" for the programs it
// starts later.
//
// The value of a password switch (-p or /p, any case) is replaced by one `*`
// per character, so that the password does not reach every program the
// module starts; the switch itself and the length of the value stay visible.
// The words are found as the command-line parser finds them: blanks and tabs
// separate words, a double quote switches quoting on and off, and the first
// word is the program's own name.
#pragma once

#include <cstddef>

// Masks the password values of `line` in place.
void MaskPasswordSwitches(char* line);

// The published line where the process got its words apart (POSIX): each
// word of `argv` as it is, a password switch's value (the word after "-p" or
// "/p", any case, never the program's own name) replaced by one `*` per byte
// whatever it holds, the words then quoted as GetCommandLineText quotes them.
void PublishWordVector(int argc, char** argv, char* line, size_t size);
