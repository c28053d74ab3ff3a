// ParseCommandLineSwitches; see command_line.h.
#include "session/command_line.h"

#include "crypt/secure_wipe.h"
#include "platform/strings.h"

namespace {

// Reads the next word of `p` into `word` (at most CommandWordBytes - 1 bytes,
// the rest of a long word dropped); returns the position after it, or null
// when no word is left.
const char* NextWord(const char* p, char* word) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == 0) return nullptr;
  size_t length = 0;
  bool quoted = false;
  for (; *p != 0; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (*p == ' ' || *p == '\t')) break;
    if (length + 1 < CommandWordBytes) word[length++] = *p;
  }
  word[length] = 0;
  return p;
}

// The words that stand for an action rather than a setting; 0 when `word`
// is none of them.
CommandAction ActionWord(const char* word) {
  if (StrCmp(word, "-?") == 0 || StrCmp(word, "/?") == 0 || StrCmp(word, "--help") == 0)
    return ActionHelp;
  if ((word[0] == '-' || word[0] == '/') && (word[1] == 'h' || word[1] == 'H') && word[2] == 0)
    return ActionHelp;
  if (StrCmp(word, "--list") == 0) return ActionList;
  if (StrCmp(word, "--check") == 0) return ActionCheck;
  return ActionInstall;
}

void ApplySwitch(const char* word, CommandLineSwitches& session) {
  if (word[0] != '/' && word[0] != '-') return;
  const CommandAction action = ActionWord(word);
  if (action != ActionInstall) {
    // Help wins over everything; between the other two the later one counts.
    if (session.action != ActionHelp) session.action = action;
    return;
  }
  const char* rest = word + 2;
  switch (ToUpperAnsi(static_cast<uint8_t>(word[1]))) {
    case 'D':
      StrCopyBounded(session.destination, rest, sizeof(session.destination));
      break;
    case 'E':
      if (ToUpperAnsi(static_cast<uint8_t>(word[2])) == 'L' && word[3] == 0) session.elevated = true;
      break;
    case 'P':
      StrCopyBounded(session.password, rest, sizeof(session.password));
      break;
    case 'S': {
      const int next = ToUpperAnsi(static_cast<uint8_t>(word[2]));
      if (next == 0 || next == '1') {
        session.silentMode = 1;
        session.silentFromCommandLine = true;
      } else if (next == '2') {
        session.silentMode = 2;
        session.silentFromCommandLine = true;
      } else if (next == 'P') {
        StrCopyBounded(session.setupParameters, word + 3, sizeof(session.setupParameters));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

void ParseCommandWords(int count, const char* const* words, CommandLineSwitches& session) {
  char word[CommandWordBytes];
  for (int i = 1; i < count; ++i) {
    if (words[i] == nullptr) break;
    StrCopyBounded(word, words[i], sizeof(word));
    ApplySwitch(word, session);
  }
  SecureWipe(word, sizeof(word));
}

void ParseCommandLineSwitches(const char* line, CommandLineSwitches& session) {
  char word[CommandWordBytes];
  const char* p = NextWord(line, word);  // the program's own name
  while (p != nullptr && (p = NextWord(p, word)) != nullptr) ApplySwitch(word, session);
  // The words may have held the password.
  SecureWipe(word, sizeof(word));
}
