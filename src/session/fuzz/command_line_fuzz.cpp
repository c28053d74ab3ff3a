// Fuzz target of the module's command-line parser: any bytes as one line,
// and the same bytes as an argument vector (words apart at zero bytes).
//
// Properties, for both: every field stays terminated inside its buffer, the silent
// mode is one of 0, 1, 2 and is set exactly when a silent switch was seen, the
// overwrite choice is one of the three, and a log file is named only when a
// log was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "session/command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

char line[1 << 16];

void CheckSwitches(const CommandLineSwitches& s) {
  Check(memchr(s.destination, 0, sizeof(s.destination)) != nullptr);
  Check(memchr(s.setupParameters, 0, sizeof(s.setupParameters)) != nullptr);
  Check(memchr(s.password, 0, sizeof(s.password)) != nullptr);
  Check(s.silentMode >= 0 && s.silentMode <= 2);
  Check(s.silentFromCommandLine == (s.silentMode != 0));
  Check(memchr(s.logFile, 0, sizeof(s.logFile)) != nullptr);
  Check(s.logRequested || s.logFile[0] == 0);
  Check(s.overwrite == OverwriteAsScript || s.overwrite == OverwriteReplaceAll ||
        s.overwrite == OverwriteKeepAll);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= sizeof(line)) size = sizeof(line) - 1;
  std::memcpy(line, data, size);
  line[size] = 0;
  CommandLineSwitches s;
  ParseCommandLineSwitches(line, s);
  CheckSwitches(s);

  const char* words[64];
  int count = 0;
  for (size_t at = 0; at <= size && count < 64; at += std::strlen(line + at) + 1) {
    words[count++] = line + at;
  }
  CommandLineSwitches w;
  ParseCommandWords(count, words, w);
  CheckSwitches(w);
  return 0;
}
