// SfxSession: the process-wide state of one run of the module, and the
// command line that fills part of it.
//
// Only the fields that the console flow uses so far are here; the start
// window's flow adds its own.
#pragma once

#include <cstdint>

#include "platform/strings.h"

struct SfxSession {
  char moduleFileName[PathBufferChars] = {};
  char commandLineDestination[PathBufferChars] = {};  // -d; empty when not given
  char setupParameters[PathBufferChars] = {};         // -sp
  char password[PasswordChars + 1] = {};              // -p, at most 128 bytes
  // 0 normal, 1 hidden and automatic, 2 window shown with Install pressed.
  int32_t silentMode = 0;
  bool silentFromCommandLine = false;
  bool elevated = false;  // -el: this process is the restarted copy
};

extern SfxSession sfxSession;

// The longest word of the command line that is kept (longer words are cut).
constexpr size_t CommandWordBytes = 1024;

// Splits `line` into words (blanks and tabs separate them; a double quote
// switches quoting on and off and is dropped), skips the first word (the
// program) and applies the switches -d, -el, -p, -s, -s1, -s2 and -sp (also
// with "/", the letter in any case). Anything else is ignored; later switches
// override earlier ones.
void ParseCommandLine(const char* line, SfxSession& session);
