// The console front end. See console_ui.h.
#include "ui/console/console_ui.h"

#include <cctype>
#include <cstring>

#include "crypt/secure_wipe.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/paths.h"
#include "platform/str_format.h"
#include "platform/strings.h"
#include "ui/html_text.h"
#include "ui/info_log.h"
#include "ui/message_table.h"

namespace {

constexpr int MessageFilesAreIn = 172;

// `name` as the system writes paths ("bin/cat" on POSIX), in `shown`.
const char* SystemName(const char* name, char* shown, size_t size) {
  // A null name gives a literal empty string, and `shown` is left untouched.
  if (name == nullptr) return "";
  // If the conversion fails, the name is shown as given, cut to `size`.
  if (!ToSystemPath(name, shown, size)) StrCopyBounded(shown, name, size);
  return shown;
}

// The first non-blank character of `line`, upper-cased (0 for a blank line).
char FirstLetter(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  // Casting to unsigned char keeps toupper defined for bytes above 0x7F. The terminator of a blank
  // line upper-cases to 0.
  return static_cast<char>(std::toupper(static_cast<unsigned char>(*line)));
}

// The plain form of an HTML text for a terminal: without carriage returns
// and without the blank lines and spaces at its end. Null stays null.
char* TerminalText(const char* html) {
  // Null becomes empty input. The returned buffer belongs to the caller, who releases it with
  // MemFree.
  char* text = HtmlToPlainText(html != nullptr ? html : "");
  if (text == nullptr) return nullptr;
  size_t out = 0;
  // Compacts in place; `out` never passes `in`, so no second buffer is needed.
  for (size_t in = 0; text[in] != 0; ++in)
    if (text[in] != '\r') text[out++] = text[in];
  while (out > 0 && (text[out - 1] == '\n' || text[out - 1] == ' ')) --out;
  text[out] = 0;
  return text;
}

// The length of the control sequence that starts at `p`, 0 when none does:
// a control character other than line feed and tab, DEL, and where the text
// is UTF-8 a C1 control (U+0080 to U+009F, two bytes).
size_t ControlLength(const char* p) {
  const auto c = static_cast<unsigned char>(p[0]);
  if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return 1;
  // Reading p[1] is in bounds because p[0] is not the terminator. Where the text is not UTF-8,
  // 0xC2 and the bytes after it are printable and kept.
  if (ConsoleTextIsUtf8 && c == 0xC2) {
    const auto next = static_cast<unsigned char>(p[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

// The first pass counts the exact output length so a single allocation fits. Each control byte
// becomes four characters: ESC (0x1B) becomes "\x1B", and the two-byte C1 control C2 85 becomes
// "\xC2\x85". Returns null when the allocation fails; the caller frees the result.
char* EscapeTerminalText(const char* text) {
  size_t length = 0;
  for (const char* p = text; *p != 0;) {
    const size_t n = ControlLength(p);
    length += n != 0 ? 4 * n : 1;
    p += n != 0 ? n : 1;
  }
  char* const out = static_cast<char*>(MemAlloc(length + 1));
  if (out == nullptr) return nullptr;
  static const char Hex[] = "0123456789ABCDEF";
  size_t at = 0;
  for (const char* p = text; *p != 0;) {
    const size_t n = ControlLength(p);
    if (n == 0) {
      // Printable bytes, including UTF-8 sequences, pass unchanged.
      out[at++] = *p++;
      continue;
    }
    for (size_t i = 0; i < n; ++i, ++p) {
      const auto c = static_cast<unsigned char>(*p);
      out[at++] = '\\';
      out[at++] = 'x';
      out[at++] = Hex[c >> 4];
      out[at++] = Hex[c & 15];
    }
  }
  out[at] = 0;
  return out;
}

ConsoleUi::~ConsoleUi() { MemFree(startText); }

void ConsoleUi::Show(ConsoleStream stream, const char* text, bool red) {
  // The bar is erased first so the text does not start on the bar's line.
  EraseProgress();
  // Everything shown passes here: titles, texts, licenses, questions and
  // names from the archive or the script never reach the terminal as control
  // sequences that could retitle it, clear it or hide text.
  char* const shown = EscapeTerminalText(text);
  // If escaping fails for lack of memory, nothing visible is written.
  io.Write(stream, shown != nullptr ? shown : "", red);
  MemFree(shown);
}

void ConsoleUi::FlushStartText() {
  // Only silentMode 1 suppresses the title and the text; other silent modes still show them.
  if (silentMode == 1) return;
  // The title is printed once per SetStartWindowTitle, which clears titleShown.
  if (!titleShown && title[0] != 0) {
    titleShown = true;
    char line[TextBytes + 8];
    StrFormat(line, sizeof(line), "== %s ==\n", title);
    Show(ConsoleOut, line);
  }
  // Queued text is printed once and released; a later ShowHtmlText can queue another.
  if (startText != nullptr) {
    Show(ConsoleOut, startText);
    Show(ConsoleOut, "\n\n");
    MemFree(startText);
    startText = nullptr;
  }
}

bool ConsoleUi::AskDestination() {
  char prompt[(MaxChoices + 2) * (TextBytes + 16) + 128];
  StrFormat(prompt, sizeof(prompt), "Destination folder: %s\n", destination);
  int offered = 0;
  for (int i = 0; i < choiceCount; ++i) {
    // The current folder is not listed, but numbers keep their list positions. With A, B, C and B
    // current, the menu shows [1] A and [3] C.
    if (std::strcmp(choices[i], destination) == 0) continue;
    char line[TextBytes + 16];
    StrFormat(line, sizeof(line), "  [%d] %s\n", i + 1, choices[i]);
    std::strncat(prompt, line, sizeof(prompt) - std::strlen(prompt) - 1);
    ++offered;
  }
  std::strncat(prompt,
               offered > 0 ? "Enter keeps it; type another folder or a number to change it: "
                           : "Enter keeps it; type another folder to change it: ",
               sizeof(prompt) - std::strlen(prompt) - 1);
  char line[TextBytes];
  // At end of input this returns false, which the caller treats as Cancel.
  if (!AskLine(prompt, line, sizeof(line), true)) return false;
  const char* typed = line;
  while (*typed == ' ' || *typed == '\t') ++typed;
  if (*typed == 0) return true;
  // Only a single digit counts as a number, so "12" is read as a folder name. Typing the number of
  // the hidden current folder just copies it again.
  if (typed[0] >= '1' && typed[0] < '1' + choiceCount && typed[1] == 0) {
    StrCopyBounded(destination, choices[typed[0] - '1'], sizeof(destination));
    return true;
  }
  // What is typed is read as a shell reads it ("~" is the home folder on
  // POSIX) and relative to the current folder; the folder it names is shown
  // before Enter installs there.
  char resolved[TextBytes];
  ExpandHomeFolder(typed, resolved, sizeof(resolved));
  ConvertToFullPath(resolved, resolved);
  // The full, converted path replaces the destination and is echoed so the user sees where Enter
  // will install.
  ToSystemPath(resolved, destination, sizeof(destination));
  char shown[TextBytes + 32];
  StrFormat(shown, sizeof(shown), "Destination folder: %s\n", destination);
  Show(ConsoleErr, shown);
  return true;
}

void ConsoleUi::SetDestinationChoices(const char* const* list, int count) {
  choiceCount = 0;
  // Entries beyond MaxChoices are dropped, and each is cut to TextBytes.
  for (int i = 0; i < count && choiceCount < MaxChoices; ++i)
    StrCopyBounded(choices[choiceCount++], list[i], TextBytes);
}

void ConsoleUi::SetProgressPosition(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Redraws only when the value changes or the bar was erased by other output.
  if (percent == progress && progressShown) return;
  progress = percent;
  DrawProgress();
}

void ConsoleUi::DrawProgress() {
  if (silentMode == 1 || !io.IsTerminal(ConsoleErr)) return;
  constexpr int Width = 30;
  char bar[Width + 16];
  // The bar starts with '\r' so each draw overwrites the same line. At 50%, 15 of the 30 cells are
  // '#'.
  const int filled = progress * Width / 100;
  size_t n = 0;
  bar[n++] = '\r';
  bar[n++] = '[';
  for (int i = 0; i < Width; ++i) bar[n++] = i < filled ? '#' : '-';
  StrFormat(bar + n, sizeof(bar) - n, "] %3d%%", progress);
  io.Write(ConsoleErr, bar, false);
  progressShown = true;
}

void ConsoleUi::EraseProgress() {
  if (!progressShown) return;
  progressShown = false;
  // Blanks the bar's line and returns to its start, so the next text begins in column one.
  io.Write(ConsoleErr, "\r                                       \r", false);
}

// Asks again until the first non-blank character, upper-cased, is one of `letters`, so "y" counts
// as Y. Returns 0 at end of input.
char ConsoleUi::AskLetter(const char* prompt, const char* letters) {
  char line[64];
  for (;;) {
    Show(ConsoleErr, prompt);
    if (!io.ReadLine(line, sizeof(line), true)) {
      Show(ConsoleErr, "\n");
      return 0;
    }
    const char letter = FirstLetter(line);
    if (letter != 0 && std::strchr(letters, letter) != nullptr) return letter;
  }
}

bool ConsoleUi::AskLine(const char* prompt, char* line, size_t size, bool echo) {
  Show(ConsoleErr, prompt);
  if (!io.ReadLine(line, size, echo)) {
    // The caller gets an empty line, and the newline closes the unanswered prompt.
    if (size > 0) line[0] = 0;
    Show(ConsoleErr, "\n");
    return false;
  }
  return true;
}

// Each turn either runs a queued Install or asks the user, until a handler calls EndStartWindow;
// its result is returned. The state is reset on entry so the window can run again.
int ConsoleUi::RunStartWindow(StartWindowEvents& windowEvents) {
  events = &windowEvents;
  windowRunning = true;
  windowEnded = false;
  windowResult = 0;
  installPending = false;
  closeOffered = false;
  windowEvents.OnCreate();
  while (!windowEnded) {
    if (installPending) {
      installPending = false;
      windowEvents.OnInstall();
      continue;
    }
    char answer = 0;
    // In silent mode no input is read: the answer is Install once a close button has been offered,
    // otherwise Cancel.
    if (silentMode != 0) {
      // Nobody is asked: after an automatic Install the window waits only to
      // be closed.
      answer = closeOffered ? 'I' : 'C';
    } else if (closeOffered) {
      char line[64];
      answer = AskLine("Press Enter to close: ", line, sizeof(line), true) ? 'I' : 'C';
    } else {
      FlushStartText();
      bool asked = true;
      if (destinationEnabled) {
        asked = AskDestination();
      } else {
        char shown[TextBytes + 32];
        StrFormat(shown, sizeof(shown), "Destination folder: %s\n", destination);
        Show(ConsoleErr, shown);
      }
      char line[64];
      if (asked) asked = AskLine("Press Enter to install or C to cancel: ", line, sizeof(line), true);
      // A failed read (end of input) means Cancel. Any line not starting with C, including an
      // empty one, means Install; "cancel" gives C and "x" gives I.
      answer = asked ? FirstLetter(line) : 'C';
      if (answer != 'C') answer = 'I';
    }
    if (answer == 'C') {
      windowEvents.OnCancel();
      // A Cancel outside an extraction always ends the window; make sure a run
      // fed by a closed input cannot loop.
      if (!windowEnded) EndStartWindow(0);
    } else {
      // A destination that cannot be changed before Install is a temporary
      // folder (or the script's fixed one); only a chosen one is named after.
      const bool chosenDestination = destinationEnabled;
      // These are captured before OnInstall, which may offer the close button or change the
      // controls.
      const bool wasCloseOffered = closeOffered;
      windowEvents.OnInstall();
      // The folder is named only after an Install press, not a close, that ended the window with
      // result 1, with nothing cancelled and no errors logged.
      if (silentMode == 0 && chosenDestination && !wasCloseOffered && !closeOffered &&
          windowEnded && windowResult == 1 && runStatus.cancelState == Running &&
          runStatus.loggedErrors == 0) {
        char line[MessageBufferBytes + TextBytes + 2];
        // The message gets a newline, then serves as a format with the destination filled in.
        StrFormat(line, sizeof(line), "%s\n", LoadMessage(MessageFilesAreIn));
        char shown[sizeof(line)];
        StrFormat(shown, sizeof(shown), line, destination);
        Show(ConsoleOut, shown);
      }
    }
  }
  EraseProgress();
  windowRunning = false;
  // Cleared so a PressInstall after the window has ended queues instead of calling stale handlers.
  events = nullptr;
  return windowResult;
}

void ConsoleUi::EndStartWindow(int result) {
  // Only flags are set; the loop sees them after the current handler returns.
  windowEnded = true;
  windowResult = result;
}

void ConsoleUi::PressInstall(bool synchronous) {
  // Synchronous presses run the handler at once inside the caller; otherwise the loop runs it on
  // its next turn.
  if (synchronous && events != nullptr)
    events->OnInstall();
  else
    installPending = true;
}

void ConsoleUi::SetStartWindowTitle(const char* text) {
  StrCopyBounded(title, text, sizeof(title));
  titleShown = false;
}

void ConsoleUi::GetDestinationText(char* text, size_t size) { StrCopyBounded(text, destination, size); }

void ConsoleUi::SetDestinationText(const char* text) {
  StrCopyBounded(destination, text, sizeof(destination));
}

void ConsoleUi::EnableControl(int id, bool enable) {
  // Unknown ids are ignored here, and ControlEnabled reports them as enabled.
  if (id == ControlDestination) destinationEnabled = enable;
  if (id == ControlBrowse) browseEnabled = enable;
  if (id == ControlInstall) installEnabled = enable;
}

bool ConsoleUi::ControlEnabled(int id) const {
  if (id == ControlDestination) return destinationEnabled;
  if (id == ControlBrowse) return browseEnabled;
  if (id == ControlInstall) return installEnabled;
  return true;
}

void ConsoleUi::SetInstallButtonText(const char* text) {
  StrCopyBounded(installText, text, sizeof(installText));
  // New button text is taken as the switch to Close: the next turn asks "Press Enter to close".
  closeOffered = true;
}

void ConsoleUi::ShowHtmlText(HtmlViewerId, const char* html) {
  if (silentMode == 1) return;
  // The newest text replaces one that was not shown yet, as in the window.
  MemFree(startText);
  // Takes ownership of the converted text; null html yields empty text.
  startText = TerminalText(html);
}

void ConsoleUi::BeginLog() {
  // The log takes the text area's place.
  MemFree(startText);
  startText = nullptr;
}

void ConsoleUi::ShowErrorBox(const char* text, const char* caption) {
  char line[2 * TextBytes + 8];
  // Errors go to standard error in red, caption first.
  StrFormat(line, sizeof(line), "%s: %s\n", caption, text);
  Show(ConsoleErr, line, true);
}

void ConsoleUi::ShowInformation(const char* text, const char* /*caption*/) {
  Show(ConsoleOut, text);
  Show(ConsoleOut, "\n");
}

bool ConsoleUi::AskYesNo(const char* question, const char* caption) {
  char prompt[2 * TextBytes + 32];
  StrFormat(prompt, sizeof(prompt), "%s\n%s [Y/N]: ", caption, question);
  // The end of input makes AskLetter return 0, which counts as No.
  return AskLetter(prompt, "YN") == 'Y';
}

bool ConsoleUi::AskWriteRetry(const char* text, const char* caption) {
  // Only someone at a terminal can free space and retry.
  if (!io.IsTerminal(ConsoleIn)) return false;
  char prompt[2 * TextBytes + 48];
  StrFormat(prompt, sizeof(prompt), "%s: %s\n[R]etry or [C]ancel: ", caption, text);
  // At end of input no retry is made.
  return AskLetter(prompt, "RC") == 'R';
}

bool ConsoleUi::ChooseFolder(const char* titleText, char* path, size_t size) {
  char prompt[TextBytes + 8];
  StrFormat(prompt, sizeof(prompt), "%s: ", titleText);
  char line[TextBytes];
  // An empty answer or end of input leaves `path` unchanged.
  if (!AskLine(prompt, line, sizeof(line), true) || line[0] == 0) return false;
  StrCopyBounded(path, line, size);
  return true;
}

bool ConsoleUi::ChooseFile(const char* titleText, char* path, size_t size, bool,
                           const char*) {
  // The filter arguments are ignored; the file is asked for like a folder.
  return ChooseFolder(titleText, path, size);
}

bool ConsoleUi::QueryPassword(PasswordMode, const char* name, char* password, size_t size) {
  char prompt[TextBytes + 64];
  char shown[TextBytes];
  StrFormat(prompt, sizeof(prompt), "Enter password for the encrypted file:\n%s\nPassword: ",
                SystemName(name, shown, sizeof(shown)));
  char line[TextBytes];
  // Typing is not echoed.
  const bool ok = AskLine(prompt, line, sizeof(line), false);
  // On end of input the password is set to empty.
  StrCopyBounded(password, ok ? line : "", size);
  // Clears the local copy so the typed password does not stay on the stack.
  SecureWipe(line, sizeof(line));
  return ok;
}

bool ConsoleUi::QueryNextVolume(char* volumeName, size_t size) {
  char prompt[TextBytes + 160];
  StrFormat(prompt, sizeof(prompt),
                "You need to have the following volume to continue extraction:\n%s\n"
                "Press Enter to try again, type another name, or end the input to cancel: ",
                volumeName);
  char line[TextBytes];
  if (!AskLine(prompt, line, sizeof(line), true)) return false;
  // Enter keeps the same name, so the same volume is tried again.
  if (line[0] != 0) StrCopyBounded(volumeName, line, size);
  return true;
}

ReplaceChoice ConsoleUi::QueryReplace(const char* entry, uint32_t newSize, uint32_t) {
  char prompt[TextBytes + 200];
  char shown[TextBytes];
  const char* name = SystemName(entry, shown, sizeof(shown));
  StrFormat(prompt, sizeof(prompt),
                "The following file already exists\n%s\n"
                "Would you like to replace the existing file with this one (%lu bytes) ?\n"
                "[Y]es, [N]o, [A] yes to all, [E] no to all, [R]ename, [C]ancel: ",
                name, static_cast<unsigned long>(newSize));
  switch (AskLetter(prompt, "YNAERC")) {
    case 'Y': return ReplaceYes;
    case 'N': return ReplaceNo;
    case 'A': return ReplaceYesToAll;
    case 'E': return ReplaceNoToAll;
    case 'R': return ReplaceRename;
    default: return ReplaceCancel;  // 'C' and the end of input
  }
}

bool ConsoleUi::QueryRename(char* name, size_t size) {
  char prompt[TextBytes + 64];
  char shown[TextBytes];
  StrFormat(prompt, sizeof(prompt), "Rename file\n%s\nto (Enter keeps it): ",
            SystemName(name, shown, sizeof(shown)));
  char line[TextBytes];
  if (!AskLine(prompt, line, sizeof(line), true)) return false;
  // An empty line keeps the current name.
  if (line[0] != 0) StrCopyBounded(name, line, size);
  return true;
}

bool ConsoleUi::QueryLicense(const char* caption, const char* licenseHtml) {
  FlushStartText();
  char heading[TextBytes + 16];
  StrFormat(heading, sizeof(heading), "-- %s --\n",
                caption != nullptr && caption[0] != 0 ? caption : "License");
  Show(ConsoleOut, heading);
  char* text = TerminalText(licenseHtml);
  Show(ConsoleOut, text != nullptr ? text : "");
  MemFree(text);
  Show(ConsoleOut, "\n");
  // End of input counts as Decline.
  return AskLetter("[A]ccept or [D]ecline: ", "AD") == 'A';
}

void ConsoleUi::AppendLogLine(const char* text, bool isError) {
  // Error lines are shown even in silentMode 1.
  if (isError) {
    Show(ConsoleErr, text, true);
    Show(ConsoleErr, "\n");
    return;
  }
  if (silentMode == 1) return;
  Show(ConsoleOut, text);
  Show(ConsoleOut, "\n");
  // Show erased the bar, so it is redrawn under the line, but only while progress is between 1 and
  // 99.
  if (progress > 0 && progress < 100) DrawProgress();
}
