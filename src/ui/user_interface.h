// The user-interface seam: every operation the core (session driver, archive
// reader, extraction, error reporter) asks of a user interface.
//
// The core never touches a window, a terminal or a dialog itself. It calls the
// one UserInterface installed for the process (SetUserInterface); the Win32
// dialogs, the console front end and the test doubles stand behind it. Front
// ends only show things and return what the user chose: the answer logic (the
// remembered password, the "all" answers of the replace question, the cut of a
// new name, what a Cancel does to the run) lives in the core that asks.
//
// Texts are zero-terminated ANSI byte strings. Buffers that a front end fills
// come with their size in bytes, terminator included; a front end never
// writes more and always terminates.
#pragma once

#include <cstddef>
#include <cstdint>

// Identifiers of the start window's controls, shared by every front end.
enum StartControl : int {
  ControlInstall = 1,
  ControlCancel = 2,
  ControlDestination = 101,
  ControlBrowse = 102,
  ControlTextArea = 103,
  ControlProgress = 104,
  ControlPicture = 105,
};

// The two HTML viewers of the run: the start window's text area and the
// license dialog's text.
enum HtmlViewerId : int {
  ViewerStart = 0,
  ViewerLicense = 1,
};

// What the password question is about.
enum PasswordMode : int {
  PasswordForFile = 1,     // an encrypted file
  PasswordForHeaders = 2,  // encrypted archive headers
};

// The button pressed in the replace question. The values are the dialog
// results of the replace dialog; ReplaceFailed means it could not be shown.
enum ReplaceChoice : int {
  ReplaceFailed = 0,
  ReplaceYes = 1,
  ReplaceNo = 2,
  ReplaceYesToAll = 3,
  ReplaceRename = 4,
  ReplaceCancel = 5,
  ReplaceNoToAll = 6,
};

// RunStartWindow's result when the window could not be created (no window
// system, no display).
constexpr int StartWindowNotCreated = -1;

// Events of the start window, implemented by the session driver. A front end
// calls OnCreate once when the window comes up, then the others as the user
// (or an automatic press) acts, until EndStartWindow was called.
class StartWindowEvents {
 public:
  virtual void OnCreate() = 0;
  virtual void OnInstall() = 0;
  virtual void OnBrowse() = 0;
  virtual void OnCancel() = 0;

 protected:
  ~StartWindowEvents() = default;
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // --- The start window -----------------------------------------------------
  // Creates the start window and runs it modally until EndStartWindow; returns
  // the result given there, or StartWindowNotCreated when the window could not
  // be created (then no event was called).
  virtual int RunStartWindow(StartWindowEvents& events) = 0;
  // Asks the modal loop to end after the current event with `result`.
  virtual void EndStartWindow(int result) = 0;
  // Shows the start window (it may still be hidden in silent mode 1).
  virtual void ShowStartWindow() = 0;
  // Hides the start window while a setup program is waited for; true when it
  // existed, was visible and is now hidden (ShowStartWindow brings it back).
  // Front ends without a window keep the default.
  virtual bool HideStartWindow() { return false; }
  // The destinations the script offers besides the one in the field (the
  // script's own and the remembered one), for the field's list.
  virtual void SetDestinationChoices(const char* const* /*choices*/, int /*count*/) {}
  // Presses Install: synchronously (handled before this returns) or posted,
  // handled once the window runs its loop.
  virtual void PressInstall(bool synchronous) = 0;
  virtual void SetStartWindowTitle(const char* title) = 0;
  // Text of the destination field (control 101).
  virtual void GetDestinationText(char* text, size_t size) = 0;
  virtual void SetDestinationText(const char* text) = 0;
  // Controls 1, 101 and 102.
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void SetInstallButtonText(const char* text) = 0;
  // The string-table messages whose concatenation is the start window's
  // built-in instructions: the window's (150 to 155) by default; a front end
  // with another dialogue names its own.
  virtual void StartTextMessages(int* first, int* last) const {
    *first = 150;
    *last = 155;
  }
  // Puts an HTML text into a viewer's area.
  virtual void ShowHtmlText(HtmlViewerId viewer, const char* html) = 0;
  virtual void ClearTextArea() = 0;
  virtual void FocusTextArea() = 0;
  // The silent mode of the run (0 normal, 1 hidden and automatic, 2 window
  // shown with Install pressed automatically), set by the driver.
  virtual void SetSilentMode(int mode) = 0;
  // True when nobody can answer a question in this run with `silentMode`
  // (`fromCommandLine`: a silent switch stood on the command line): the run
  // then ends at a question instead of waiting (RunStatus::unattended).
  virtual bool NobodyToAsk(int /*silentMode*/, bool /*fromCommandLine*/) { return false; }

  // --- Boxes and choosers -------------------------------------------------
  // A message box with an exclamation icon and OK, owned by the start window.
  virtual void ShowErrorBox(const char* text, const char* caption) = 0;
  // A message box with an information icon and OK (the help): a console
  // prints it on standard output. The default shows it as an error box.
  virtual void ShowInformation(const char* text, const char* caption) {
    ShowErrorBox(text, caption);
  }
  // A Yes/No question with the question icon (TempMode); true = Yes.
  virtual bool AskYesNo(const char* question, const char* caption) = 0;
  // The Retry/Cancel box after a failed write; `text` is already formatted.
  // True = Retry.
  virtual bool AskWriteRetry(const char* text, const char* caption) = 0;
  // Folder chooser; true when a folder was chosen (its path is in `path`).
  virtual bool ChooseFolder(const char* title, char* path, size_t size) = 0;
  // File chooser; `path` holds the initial name and receives the result.
  // `filterName` (or null) is offered as a filter matching only itself.
  virtual bool ChooseFile(const char* title, char* path, size_t size, bool save,
                          const char* filterName) = 0;
  // Takes and dispatches one waiting message, if any; returns at once when
  // none is waiting.
  virtual void PumpOneMessage() = 0;

  // --- Questions of an extraction (results only) ----------------------------
  // Asks for a password for `name`. True = OK (the text may be empty), false =
  // Cancel; `password` receives what was typed (empty on Cancel).
  virtual bool QueryPassword(PasswordMode mode, const char* name, char* password,
                             size_t size) = 0;
  // Shows the missing volume's name in `volumeName` for editing. True = try
  // again with the (possibly changed) name, false = give up.
  virtual bool QueryNextVolume(char* volumeName, size_t size) = 0;
  // Asks whether the existing file `name` is replaced by a new one of
  // `newSize` bytes with the local DOS time `newDosTime`.
  virtual ReplaceChoice QueryReplace(const char* name, uint32_t newSize,
                                     uint32_t newDosTime) = 0;
  // Lets the user edit `name` into a new name. True = OK, false = Cancel.
  virtual bool QueryRename(char* name, size_t size) = 0;
  // Shows the license with its caption (null or empty: the default caption).
  // True = accepted, false = declined.
  virtual bool QueryLicense(const char* caption, const char* licenseHtml) = 0;

  // --- The information window ---------------------------------------------
  // Switches the text area from the HTML text to an empty log; called once,
  // before the first log line.
  virtual void BeginLog() = 0;
  // Appends one finished line; error lines stand out.
  virtual void AppendLogLine(const char* text, bool isError) = 0;
  // Progress bar position, 0 to 100.
  virtual void SetProgressPosition(int percent) = 0;
  // After a fatal error: lets the user read the log, returning once the run
  // may end (for a window, when it was closed).
  virtual void WaitAfterFatalError() = 0;
};

// The process's user interface; null until a front end is installed. The log
// and the error hooks do nothing for the user while it is null.
void SetUserInterface(UserInterface* ui);
UserInterface* CurrentUserInterface();

// The front end that carries out a silent run (silent mode 1) when the start
// window cannot be created: the same run without any window, its questions
// answered as nobody is there to answer them. Null (the default) when the
// module has none; a front end without a window needs none.
void SetWindowlessUserInterface(UserInterface* ui);
UserInterface* WindowlessUserInterface();
