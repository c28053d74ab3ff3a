// Masking of the password switch in the published command line.
#include "session/published_command_line.h"

#include "platform/heap.h"
#include "platform/process.h"
#include "platform/strings.h"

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

void PublishWordVector(int argc, char** argv, char* line, size_t size) {
  if (size == 0) return;
  line[0] = 0;
  if (argc <= 0 || argv == nullptr) return;
  // The words once more, each password switch's value all stars, then
  // quoted as the system's command line is.
  size_t bytes = 0;
  for (int i = 0; i < argc; ++i) bytes += StrLen(argv[i]) + 1;
  char** const words = static_cast<char**>(MemAlloc(sizeof(char*) * static_cast<size_t>(argc)));
  char* const text = static_cast<char*>(MemAlloc(bytes));
  if (words != nullptr && text != nullptr) {
    char* at = text;
    for (int i = 0; i < argc; ++i) {
      const size_t length = StrLen(argv[i]);
      MemCpy(at, argv[i], length + 1);
      if (i > 0 && (at[0] == '-' || at[0] == '/') && (at[1] == 'p' || at[1] == 'P')) {
        for (size_t k = 2; k < length; ++k) at[k] = '*';
      }
      words[i] = at;
      at += length + 1;
    }
    GetCommandLineText(argc, words, line, size);
  }
  MemFree(words);
  MemFree(text);
}
