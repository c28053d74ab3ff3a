// The console front end: the user interface of the Linux module and of the
// Windows console module.
//
// Normal log lines go to standard output and error lines to standard error,
// each as it stands (red on a terminal). Questions are asked on the terminal
// and answered with one letter or a line; the end of input answers Cancel (or
// No, or Decline) so that a run fed from a closed pipe ends rather than waits.
// In silent mode 1 only error lines and the questions that cannot be avoided
// (password, next volume, replace, write error) appear; where the input is
// no terminal either, nobody can answer them and they are not asked (the
// session ends the run instead, naming the switch that answers them). The
// write-error question is asked only of a terminal: elsewhere the failure is
// the answer. Names of entries are shown as the system writes paths.
//
// The start window is a terminal dialogue. Its title and text (HTML shown as
// plain text) appear when the user is first asked something; then the
// destination is offered for change (Enter keeps it; the script's other
// destinations can be picked by number) unless it is disabled, and Enter
// installs while C cancels. After an Install with errors, Enter closes. The
// license is shown with its caption and accepted with A or declined with D.
// While files are extracted, a progress bar is drawn on standard error when it
// is a terminal. Control characters in any text are shown escaped
// (EscapeTerminalText). Silent mode 1 shows no text, asks nothing of the start window
// and draws no bar; silent mode 2 shows the log and asks nothing either.
#pragma once

#include <cstddef>

#include "ui/console/console_io.h"
#include "ui/user_interface.h"

// A copy of `text` for the terminal (MemAlloc; null when memory ran out) in
// which every control character other than line feed and tab, DEL and, where
// the text is UTF-8, every C1 control is shown as "\xNN" per byte, so that
// no text can drive the terminal.
char* EscapeTerminalText(const char* text);

class ConsoleUi final : public UserInterface {
 public:
  explicit ConsoleUi(ConsoleIo& io) : io(io) {}
  ~ConsoleUi() override;
  ConsoleUi(const ConsoleUi&) = delete;
  ConsoleUi& operator=(const ConsoleUi&) = delete;

  int RunStartWindow(StartWindowEvents& events) override;
  void EndStartWindow(int result) override;
  void ShowStartWindow() override {}
  void SetDestinationChoices(const char* const* choices, int count) override;
  void PressInstall(bool synchronous) override;
  void SetStartWindowTitle(const char* title) override;
  void GetDestinationText(char* text, size_t size) override;
  void SetDestinationText(const char* text) override;
  void EnableControl(int id, bool enable) override;
  void SetInstallButtonText(const char* text) override;
  // Instructions for this dialogue (messages 140 to 142), not the window's.
  void StartTextMessages(int* first, int* last) const override {
    *first = 140;
    *last = 142;
  }
  void ShowHtmlText(HtmlViewerId viewer, const char* html) override;
  void ClearTextArea() override {}
  void FocusTextArea() override {}
  void SetSilentMode(int mode) override { silentMode = mode; }
  // A silent run whose input is no terminal.
  bool NobodyToAsk(int mode, bool) override { return mode != 0 && !io.IsTerminal(ConsoleIn); }

  void ShowErrorBox(const char* text, const char* caption) override;
  // Standard output, without the caption.
  void ShowInformation(const char* text, const char* caption) override;
  bool AskYesNo(const char* question, const char* caption) override;
  bool AskWriteRetry(const char* text, const char* caption) override;
  bool ChooseFolder(const char* title, char* path, size_t size) override;
  bool ChooseFile(const char* title, char* path, size_t size, bool save,
                  const char* filterName) override;
  void PumpOneMessage() override {}

  bool QueryPassword(PasswordMode mode, const char* name, char* password,
                     size_t size) override;
  bool QueryNextVolume(char* volumeName, size_t size) override;
  ReplaceChoice QueryReplace(const char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool QueryRename(char* name, size_t size) override;
  bool QueryLicense(const char* caption, const char* licenseHtml) override;

  void BeginLog() override;
  void AppendLogLine(const char* text, bool isError) override;
  void SetProgressPosition(int percent) override;
  void WaitAfterFatalError() override {}

  // State a caller (and the tests) may read.
  const char* Destination() const { return destination; }
  const char* Title() const { return title; }
  int Progress() const { return progress; }
  bool ControlEnabled(int id) const;

 private:
  static constexpr size_t TextBytes = 1024;
  static constexpr int MaxChoices = 4;

  // Shows `prompt` and reads an answer letter among `letters` (upper case),
  // asking again after any other answer. 0 at the end of input.
  char AskLetter(const char* prompt, const char* letters);
  // Shows `prompt` and reads a line; false at the end of input.
  bool AskLine(const char* prompt, char* line, size_t size, bool echo);
  void Show(ConsoleStream stream, const char* text, bool red = false);
  // Prints the title and the start text not shown yet.
  void FlushStartText();
  // Offers the destination for change; false at the end of input.
  bool AskDestination();
  void DrawProgress();
  void EraseProgress();

  ConsoleIo& io;
  StartWindowEvents* events = nullptr;
  bool windowRunning = false;
  bool windowEnded = false;
  int windowResult = 0;
  bool installPending = false;
  bool closeOffered = false;  // the Install button now reads Close
  int silentMode = 0;
  int progress = 0;
  bool destinationEnabled = true;
  bool browseEnabled = true;
  bool installEnabled = true;
  char destination[TextBytes] = {};
  char title[TextBytes] = {};
  char installText[TextBytes] = "Install";
  char* startText = nullptr;  // plain text waiting to be shown (MemAlloc)
  bool titleShown = true;     // nothing to show until a title is set
  char choices[MaxChoices][TextBytes] = {};
  int choiceCount = 0;
  bool progressShown = false;  // the bar stands on the terminal's last line
};
