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

bool IsSwitchWord(const char* word, bool slashIsSwitch) {
  return word[0] == '-' || (slashIsSwitch && word[0] == '/');
}

// "-log", "/LOG=<file>": the letters in any case, then the end or "=".
bool IsLogSwitch(const char* word) {
  return ToUpperAnsi(static_cast<uint8_t>(word[1])) == 'L' &&
         ToUpperAnsi(static_cast<uint8_t>(word[2])) == 'O' &&
         ToUpperAnsi(static_cast<uint8_t>(word[3])) == 'G' && (word[4] == 0 || word[4] == '=');
}

// Applies `word`; true when a bare -d waits for the next word.
bool ApplySwitch(const char* word, CommandLineSwitches& session) {
  if (word[0] != '/' && word[0] != '-') return false;
  const CommandAction action = ActionWord(word);
  if (action != ActionInstall) {
    // Help wins over everything; between the other two the later one counts.
    if (session.action != ActionHelp) session.action = action;
    return false;
  }
  if (IsLogSwitch(word)) {
    session.logRequested = true;
    StrCopyBounded(session.logFile, word[4] == '=' ? word + 5 : "", sizeof(session.logFile));
    return false;
  }
  const char* rest = word + 2;
  switch (ToUpperAnsi(static_cast<uint8_t>(word[1]))) {
    case 'D':
      if (*rest == 0) return true;
      if (*rest == '=') ++rest;
      StrCopyBounded(session.destination, rest, sizeof(session.destination));
      break;
    case 'O':
      if ((rest[0] == '+' || rest[0] == '-') && rest[1] == 0)
        session.overwrite = rest[0] == '+' ? OverwriteReplaceAll : OverwriteKeepAll;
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
  return false;
}

// Applies `word`, or takes it as the destination a bare -d waits for.
// `slashIsSwitch`: a word beginning with "/" is a switch, never a path.
void TakeWord(const char* word, bool slashIsSwitch, bool& destinationNext,
              CommandLineSwitches& session) {
  if (destinationNext) {
    destinationNext = false;
    if (!IsSwitchWord(word, slashIsSwitch)) {
      StrCopyBounded(session.destination, word, sizeof(session.destination));
      return;
    }
  }
  destinationNext = ApplySwitch(word, session);
}

}  // namespace

void ParseCommandWords(int count, const char* const* words, CommandLineSwitches& session) {
  char word[CommandWordBytes];
  bool destinationNext = false;
  for (int i = 1; i < count; ++i) {
    if (words[i] == nullptr) break;
    StrCopyBounded(word, words[i], sizeof(word));
    // A word vector comes from a POSIX system, where "/opt/x" is a path.
    TakeWord(word, false, destinationNext, session);
  }
  SecureWipe(word, sizeof(word));
}

void ParseCommandLineSwitches(const char* line, CommandLineSwitches& session) {
  char word[CommandWordBytes];
  const char* p = NextWord(line, word);  // the program's own name
  bool destinationNext = false;
  while (p != nullptr && (p = NextWord(p, word)) != nullptr)
    TakeWord(word, true, destinationNext, session);
  // The words may have held the password.
  SecureWipe(word, sizeof(word));
}
