// The Windows front end of the GUI module: the start window "STARTDLG", the
// question dialogs, the information window (the rich edit log and the
// progress bar) and the choosers, behind the user-interface seam.
//
// The information window is brought up to date at a bounded rate: normal log
// lines are gathered and appended to the rich edit control in one call, and
// the progress bar is set to its latest value, when UpdateIntervalMs have
// passed since the last update (checked at each log line, progress step and
// message pump), when a timer set while something waits runs out, and before
// anything else the window does (a question, a box, the end of the window).
// An error line is shown at once, after the lines gathered before it. Lines
// are never dropped and keep their order; a rich edit append with its
// repaint and scrolling costs far more than the extraction of a small file.
// The message queue is looked at once every PeekIntervalMs while it is found
// empty, and at every call while it holds messages, one message per call.
//
// Each window procedure turns a message into a call and returns; the run's
// flow (what Install does, when the window ends, what an answer means for
// the run) lives in the session behind StartWindowEvents and in the core
// that asks the questions.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ui/user_interface.h"
#include "ui/win32/html_viewer.h"
#include "ui/win32/window_utils.h"

class Win32Ui final : public UserInterface {
 public:
  explicit Win32Ui(HINSTANCE instance);
  ~Win32Ui() override;
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  int RunStartWindow(StartWindowEvents& events) override;
  void EndStartWindow(int result) override;
  void ShowStartWindow() override;
  bool HideStartWindow() override;
  void SetDestinationChoices(const char* const* choices, int count) override;
  void PressInstall(bool synchronous) override;
  void SetStartWindowTitle(const char* title) override;
  void GetDestinationText(char* text, size_t size) override;
  void SetDestinationText(const char* text) override;
  void EnableControl(int id, bool enable) override;
  void SetInstallButtonText(const char* text) override;
  void ShowHtmlText(HtmlViewerId viewer, const char* html) override;
  void ClearTextArea() override;
  void FocusTextArea() override;
  void SetSilentMode(int mode) override { silentMode = mode; }
  // -s on the command line: the window stays hidden and nobody is expected
  // at the screen (a script's Silent=1 keeps its questions).
  bool NobodyToAsk(int mode, bool fromCommandLine) override {
    return mode == 1 && fromCommandLine;
  }

  void ShowErrorBox(const char* text, const char* caption) override;
  // Without the start window behind it the text also goes to standard error.
  void ShowInformation(const char* text, const char* caption) override;
  bool AskYesNo(const char* question, const char* caption) override;
  bool AskWriteRetry(const char* text, const char* caption) override;
  bool ChooseFolder(const char* title, char* path, size_t size) override;
  bool ChooseFile(const char* title, char* path, size_t size, bool save,
                  const char* filterName) override;
  void PumpOneMessage() override;

  bool QueryPassword(PasswordMode mode, const char* name, char* password,
                     size_t size) override;
  bool QueryNextVolume(char* volumeName, size_t size) override;
  ReplaceChoice QueryReplace(const char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool QueryRename(char* name, size_t size) override;
  bool QueryLicense(const char* caption, const char* licenseHtml) override;

  void BeginLog() override;
  void AppendLogLine(const char* text, bool isError) override;
  void SetProgressPosition(int percent) override;
  void WaitAfterFatalError() override;

  // The information window is brought up to date at most this often while
  // lines and progress steps keep coming (ten times a second).
  static constexpr uint32_t UpdateIntervalMs = 100;
  // While the message queue is found empty it is looked at no more often
  // than this; a Cancel press waits about this long at most before it is
  // taken.
  static constexpr uint32_t PeekIntervalMs = 25;

  // The start window while it exists, else null.
  HWND StartWindow() const { return startWindow; }
  // Called by the start window's procedure.
  INT_PTR OnStartWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  void InitStartWindow(HWND window);
  void ReplaceTextArea();
  // Appends the gathered lines and sets the progress bar to its latest value.
  void UpdateInformationWindow();
  // UpdateInformationWindow when UpdateIntervalMs have passed since the last
  // update; otherwise the timer makes sure that what waits is shown later.
  void UpdateWhenDue();
  // Appends `text` (lines ending in CR LF, or one error line without its
  // CR LF) at the end of the text area in the format of its kind.
  void AppendToTextArea(const char* text, bool isError);
  // The owner of a question: the start window when it exists.
  HWND Owner() const { return startWindow; }
  // A box shown in silent mode 1 needs a visible window to return to.
  void RevealForQuestion();
  // A question whose window could not be created (`what` names it): logged,
  // written to standard error where there is one, and the run's exit code
  // raised to the fatal one, so that an unanswered question never passes for
  // an answer. Returns false, the answer the caller then gives.
  bool QuestionNotShown(const char* what);

  HINSTANCE instance;
  UiModules modules;
  HICON appIcon = nullptr;
  HBITMAP appBitmap = nullptr;
  HtmlViewer startViewer;
  HtmlViewer licenseViewer;
  StartWindowEvents* events = nullptr;
  HWND startWindow = nullptr;
  HWND textArea = nullptr;     // control 103 of the start window, once it is final
  HWND progressBar = nullptr;  // control 104
  bool keepHidden = false;  // silent mode 1: the window stays hidden until shown
  bool created = false;     // the start window received its first message
  int silentMode = 0;
  char title[1024] = {};

  // The information window's updates (see the top of this file).
  static constexpr size_t PendingLogBytes = 32768;
  char pendingLog[PendingLogBytes];
  size_t pendingLength = 0;      // normal lines gathered, each ending in CR LF
  int progress = 0;              // the latest progress position
  int shownProgress = 0;         // the position the bar shows
  uint32_t lastUpdateMs = 0;     // tick of the last update
  bool updateTimerSet = false;   // the start window's update timer runs
  uint32_t lastPeekMs = 0;       // tick of the last look at the message queue
  bool queueBusy = true;         // that look found a message
};
