// Masking of the password switch in the published command line.
#include "session/published_command_line.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void MaskPasswordSwitches(char* line) {
  char* p = line;
  bool firstWord = true;
  while (*p != 0) {
    while (IsBlank(*p)) ++p;
    if (*p == 0) break;
    // One word: blanks inside quotes belong to it; quotes are not part of it.
    // Its first two characters are found past any quotes, as the parser sees
    // them once the quotes are dropped.
    bool quoted = false;
    size_t wordIndex = 0;  // characters of the word seen so far, quotes excluded
    bool isSwitch = true;
    bool masking = false;
    while (*p != 0 && (quoted || !IsBlank(*p))) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        if (masking) {
          *p = '*';
        } else if (!firstWord && isSwitch) {
          if (wordIndex == 0 && *p != '-' && *p != '/') isSwitch = false;
          if (wordIndex == 1 && (*p == 'p' || *p == 'P')) masking = true;
          ++wordIndex;
        }
      }
      ++p;
    }
    firstWord = false;
  }
}
