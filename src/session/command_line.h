// The switches of the module's command line that the console flow uses.
//
// A command line given as one text (Windows) is split into words as the
// module splits every command line: blanks and tabs
// separate them, a double quote switches quoting on and off and is dropped, a
// word keeps at most CommandWordBytes - 1 bytes. The first word (the program)
// is skipped; a switch begins with "/" or "-" and its letter counts in any
// case: -d<path>, -el, -p<password>, -s or -s1, -s2, -sp<text>. Anything else
// is ignored, and later switches override earlier ones.
#pragma once

#include <cstdint>

#include "platform/strings.h"

constexpr size_t CommandWordBytes = 1024;

struct CommandLineSwitches {
  char destination[PathBufferChars] = {};      // -d; empty when not given
  char setupParameters[PathBufferChars] = {};  // -sp
  char password[PasswordChars + 1] = {};       // -p, at most 128 bytes
  int silentMode = 0;                          // 1 for -s and -s1, 2 for -s2
  bool silentFromCommandLine = false;
  bool elevated = false;                       // -el
};

void ParseCommandLineSwitches(const char* line, CommandLineSwitches& switches);
// The same switches from words that are already apart (the argument vector of
// a POSIX process): each word is taken as it is, quotes and blanks included,
// cut to CommandWordBytes - 1 bytes; words[0] is the program.
void ParseCommandWords(int count, const char* const* words, CommandLineSwitches& switches);
