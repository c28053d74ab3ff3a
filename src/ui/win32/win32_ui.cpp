// The Windows front end. See win32_ui.h.
#include "ui/win32/win32_ui.h"

#include <richedit.h>
#include <commctrl.h>

#include <cstring>

#include "platform/error_reporter.h"
#include "platform/interruption.h"
#include "platform/str_format.h"
#include "platform/strings.h"
#include "resources/resource_ids.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/win32/dialog_host.h"
#include "ui/win32/question_dialogs.h"
#include "ui/win32/windowless_ui.h"

namespace {

constexpr size_t WindowTextBytes = 1024;
constexpr LPARAM TextAreaLimitChars = 4194304;
constexpr LPARAM EndOfText = 100000000;
constexpr COLORREF ErrorLineColour = RGB(160, 0, 0);
constexpr int MessageWindowNotCreated = 135;
// The start window's timer that shows what waits once no more calls come.
constexpr UINT_PTR UpdateTimerId = 0x4B31;

// The start window's procedure hands every message to the Win32Ui that runs
// it.
class StartWindowHandler final : public DialogHandler {
 public:
  explicit StartWindowHandler(Win32Ui& ui) : ui(ui) {}
  INT_PTR OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return ui.OnStartWindowMessage(window, message, wParam, lParam);
  }

 private:
  Win32Ui& ui;
};

}  // namespace

Win32Ui::Win32Ui(HINSTANCE instance) : instance(instance) {
  LoadUiModules(modules);
  appIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
  appBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_APP));
}

Win32Ui::~Win32Ui() {
  HideHtml(startViewer);
  HideHtml(licenseViewer);
  if (appBitmap != nullptr) DeleteObject(appBitmap);
  if (appIcon != nullptr) DestroyIcon(appIcon);
  FreeUiModules(modules);
}

// --- The start window -------------------------------------------------------

int Win32Ui::RunStartWindow(StartWindowEvents& windowEvents) {
  events = &windowEvents;
  keepHidden = silentMode == 1;
  created = false;
  StartWindowHandler handler(*this);
  const INT_PTR result = RunDialog("STARTDLG", nullptr, handler);
  startWindow = nullptr;
  events = nullptr;
  // Before its first message nothing of the run has happened.
  if (!created) return StartWindowNotCreated;
  return result < 0 ? 0 : static_cast<int>(result);
}

INT_PTR Win32Ui::OnStartWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      created = true;
      InitStartWindow(window);
      if (events != nullptr) events->OnCreate();
      // The focus goes to Install, not to the text area, which would show
      // all its text selected.
      if (startWindow != nullptr) SetFocus(GetDlgItem(window, ControlInstall));
      return FALSE;
    case WM_WINDOWPOSCHANGING:
      // Silent mode 1: the dialog manager must not show the window.
      if (keepHidden) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
      return FALSE;
    case WM_COMMAND:
      if (events == nullptr || HIWORD(wParam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wParam)) {
        case ControlInstall:
          events->OnInstall();
          return TRUE;
        case ControlCancel:
          events->OnCancel();
          return TRUE;
        case ControlBrowse:
          events->OnBrowse();
          return TRUE;
        default:
          return FALSE;
      }
    case WM_ENDSESSION:
      // Log-off or shutdown: the system may end the process as soon as this
      // message returns, so the run ends here as cancelled, removing the file
      // it was writing.
      if (wParam) {
        NoteInterrupt();
        EndAtOnce(ExitUserBreak);
      }
      return FALSE;
    case WM_TIMER:
      if (wParam != UpdateTimerId) return FALSE;
      KillTimer(window, UpdateTimerId);
      updateTimerSet = false;
      UpdateInformationWindow();
      return TRUE;
    case WM_DESTROY:
      HideHtml(startViewer);
      startWindow = nullptr;
      textArea = nullptr;
      progressBar = nullptr;
      updateTimerSet = false;
      return FALSE;
    default:
      return FALSE;
  }
}

void Win32Ui::InitStartWindow(HWND window) {
  startWindow = window;
  if (appIcon != nullptr) SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon));
  if (appBitmap != nullptr)
    SendDlgItemMessageA(window, ControlPicture, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(appBitmap));
  ReplaceTextArea();
  textArea = GetDlgItem(window, ControlTextArea);
  progressBar = GetDlgItem(window, ControlProgress);
  pendingLength = 0;
  progress = 0;
  shownProgress = 0;
  AddAutoComplete(GetDlgItem(window, ControlDestination));
}

// The text area becomes a rich edit control on the same rectangle; when that
// cannot be created the plain edit control stays.
void Win32Ui::ReplaceTextArea() {
  HWND old = GetDlgItem(startWindow, ControlTextArea);
  if (old == nullptr) return;
  RECT rect;
  GetWindowRect(old, &rect);
  MapWindowPoints(nullptr, startWindow, reinterpret_cast<POINT*>(&rect), 2);
  HWND rich = CreateWindowExA(
      0, "RichEdit", "",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_MULTILINE |
          ES_AUTOVSCROLL,
      rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1, startWindow,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlTextArea)), instance, nullptr);
  if (rich == nullptr) return;
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(old);
  SendMessageA(rich, WM_SETFONT, SendMessageA(startWindow, WM_GETFONT, 0, 0), FALSE);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, TextAreaLimitChars);
}

void Win32Ui::EndStartWindow(int result) {
  UpdateInformationWindow();
  if (startWindow != nullptr) EndDialog(startWindow, result);
}

void Win32Ui::ShowStartWindow() {
  UpdateInformationWindow();
  keepHidden = false;
  if (startWindow != nullptr) ShowWindow(startWindow, SW_SHOW);
}

bool Win32Ui::HideStartWindow() {
  UpdateInformationWindow();
  if (startWindow == nullptr || !IsWindowVisible(startWindow)) return false;
  ShowWindow(startWindow, SW_HIDE);
  return true;
}

// The choices go into the list of the destination combo box. Emptying the
// list also empties its edit field, so the typed destination is put back.
void Win32Ui::SetDestinationChoices(const char* const* choices, int count) {
  if (startWindow == nullptr) return;
  HWND combo = GetDlgItem(startWindow, ControlDestination);
  if (combo == nullptr) return;
  char current[WindowTextBytes] = {};
  GetWindowTextA(combo, current, sizeof(current));
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) {
    if (choices[i] == nullptr || choices[i][0] == 0) continue;
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choices[i]));
  }
  SetWindowTextA(combo, current);
}

void Win32Ui::PressInstall(bool synchronous) {
  UpdateInformationWindow();
  if (startWindow == nullptr) return;
  const WPARAM command = MAKEWPARAM(ControlInstall, BN_CLICKED);
  if (synchronous) {
    SendMessageA(startWindow, WM_COMMAND, command, 0);
  } else {
    // Silent mode 2: the window is seen while the extraction runs and owns
    // its questions. The dialog manager would show it only once its queue
    // runs empty, which the posted Install keeps from happening until the
    // extraction is over.
    if (!keepHidden) {
      ShowWindow(startWindow, SW_SHOW);
      UpdateWindow(startWindow);
    }
    PostMessageA(startWindow, WM_COMMAND, command, 0);
  }
}

void Win32Ui::SetStartWindowTitle(const char* text) {
  StrCopyBounded(title, text, sizeof(title));
  if (startWindow != nullptr) SetWindowTextA(startWindow, title);
}

void Win32Ui::GetDestinationText(char* text, size_t size) {
  if (size == 0) return;
  text[0] = 0;
  if (startWindow == nullptr) return;
  char buffer[WindowTextBytes] = {};
  GetDlgItemTextA(startWindow, ControlDestination, buffer, sizeof(buffer));
  StrCopyBounded(text, buffer, size);
}

void Win32Ui::SetDestinationText(const char* text) {
  if (startWindow != nullptr) SetDlgItemTextA(startWindow, ControlDestination, text);
}

void Win32Ui::EnableControl(int id, bool enable) {
  UpdateInformationWindow();
  if (startWindow != nullptr) EnableWindow(GetDlgItem(startWindow, id), enable ? TRUE : FALSE);
}

void Win32Ui::SetInstallButtonText(const char* text) {
  UpdateInformationWindow();
  if (startWindow != nullptr) SetDlgItemTextA(startWindow, ControlInstall, text);
}

void Win32Ui::ShowHtmlText(HtmlViewerId viewer, const char* html) {
  if (viewer == ViewerStart && startWindow != nullptr)
    ShowHtml(startViewer, instance, GetDlgItem(startWindow, ControlTextArea), html);
}

void Win32Ui::ClearTextArea() {
  UpdateInformationWindow();
  if (startWindow != nullptr) SetDlgItemTextA(startWindow, ControlTextArea, "");
}

void Win32Ui::FocusTextArea() {
  UpdateInformationWindow();
  if (startWindow != nullptr) SetFocus(GetDlgItem(startWindow, ControlTextArea));
}

// --- Boxes and choosers -----------------------------------------------------

void Win32Ui::RevealForQuestion() {
  UpdateInformationWindow();
  if (keepHidden && startWindow != nullptr) ShowStartWindow();
}

bool Win32Ui::QuestionNotShown(const char* what) {
  errorReporter.RaiseExitCode(ExitFatal);
  char text[LogLineBytes];
  StrFormat(text, sizeof(text), LoadMessage(MessageWindowNotCreated), what);
  LogErrorLine("%s", text);
  WriteStandardError(text);
  return false;
}

// A box without the start window behind it (the window could not be
// created), or one the system could not show, also goes to standard error.
void Win32Ui::ShowErrorBox(const char* text, const char* caption) {
  RevealForQuestion();
  const int shown = MessageBoxA(Owner(), text, caption, MB_OK | MB_ICONEXCLAMATION);
  if (shown == 0 || startWindow == nullptr) WriteStandardError(text);
}

void Win32Ui::ShowInformation(const char* text, const char* caption) {
  UpdateInformationWindow();
  const int shown = MessageBoxA(Owner(), text, caption, MB_OK | MB_ICONINFORMATION);
  // As an error box: where no box can be seen, standard error has the text.
  if (shown == 0 || startWindow == nullptr) {
    char line[2 * WindowTextBytes + 8];
    StrFormat(line, sizeof(line), "%s: %s", caption, text);
    WriteStandardError(line);
  }
}

bool Win32Ui::AskYesNo(const char* question, const char* caption) {
  UpdateInformationWindow();
  const int answer = MessageBoxA(Owner(), question, caption, MB_YESNO | MB_ICONQUESTION);
  if (answer == 0) return QuestionNotShown(caption);
  return answer == IDYES;
}

bool Win32Ui::AskWriteRetry(const char* text, const char* caption) {
  UpdateInformationWindow();
  const int answer = MessageBoxA(Owner(), text, caption, MB_RETRYCANCEL | MB_ICONERROR);
  if (answer == 0) return QuestionNotShown(caption);
  return answer == IDRETRY;
}

bool Win32Ui::ChooseFolder(const char* folderTitle, char* path, size_t size) {
  UpdateInformationWindow();
  char chosen[ChooserPathBytes] = {};
  if (!ChooseFolderDialog(Owner(), folderTitle, chosen)) return false;
  StrCopyBounded(path, chosen, size);
  return true;
}

bool Win32Ui::ChooseFile(const char* fileTitle, char* path, size_t size, bool save,
                         const char* filterName) {
  UpdateInformationWindow();
  char chosen[ChooserPathBytes];
  StrCopyBounded(chosen, path, sizeof(chosen));
  if (!ChooseFileDialog(Owner(), fileTitle, chosen, save, filterName)) return false;
  StrCopyBounded(path, chosen, size);
  return true;
}

void Win32Ui::PumpOneMessage() {
  UpdateWhenDue();
  const uint32_t now = GetTickCount();
  if (!queueBusy && now - lastPeekMs < PeekIntervalMs) return;
  lastPeekMs = now;
  queueBusy = PumpWindowMessage();
}

// --- Questions --------------------------------------------------------------

bool Win32Ui::QueryPassword(PasswordMode mode, const char* name, char* password, size_t size) {
  UpdateInformationWindow();
  // For the archive's headers, asked before the start window is shown, the
  // dialog stands on its own.
  HWND owner = Owner();
  if (mode == PasswordForHeaders && owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  const bool ok = RunPasswordDialog(owner, name, password, size);
  return LastDialogFailed() != nullptr ? QuestionNotShown(LastDialogFailed()) : ok;
}

bool Win32Ui::QueryNextVolume(char* volumeName, size_t size) {
  UpdateInformationWindow();
  const bool ok = RunNextVolumeDialog(Owner(), volumeName, size);
  return LastDialogFailed() != nullptr ? QuestionNotShown(LastDialogFailed()) : ok;
}

// A replace dialog that could not be shown keeps the existing file
// (ReplaceFailed), the run goes on.
ReplaceChoice Win32Ui::QueryReplace(const char* name, uint32_t newSize, uint32_t newDosTime) {
  UpdateInformationWindow();
  const ReplaceChoice choice = RunReplaceDialog(Owner(), name, newSize, newDosTime);
  if (LastDialogFailed() != nullptr) QuestionNotShown(LastDialogFailed());
  return choice;
}

bool Win32Ui::QueryRename(char* name, size_t size) {
  UpdateInformationWindow();
  const bool ok = RunRenameDialog(Owner(), name, size);
  return LastDialogFailed() != nullptr ? QuestionNotShown(LastDialogFailed()) : ok;
}

bool Win32Ui::QueryLicense(const char* caption, const char* licenseHtml) {
  UpdateInformationWindow();
  const bool accepted =
      RunLicenseDialog(instance, licenseViewer, appIcon, appBitmap, caption, licenseHtml);
  return LastDialogFailed() != nullptr ? QuestionNotShown(LastDialogFailed()) : accepted;
}

// --- The information window -------------------------------------------------

void Win32Ui::BeginLog() {
  pendingLength = 0;
  if (startWindow == nullptr) return;
  HideHtml(startViewer);
  textArea = GetDlgItem(startWindow, ControlTextArea);
  ShowWindow(textArea, SW_SHOW);
  SendMessageA(textArea, EM_SETSEL, 0, -1);
  SendMessageA(textArea, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
}

// A normal line waits for the next update; an error line is shown at once,
// after the lines that came before it.
void Win32Ui::AppendLogLine(const char* text, bool isError) {
  if (startWindow == nullptr) return;
  if (isError) {
    UpdateInformationWindow();
    AppendToTextArea(text, true);
    return;
  }
  const size_t length = std::strlen(text);
  if (pendingLength + length + 2 >= PendingLogBytes) UpdateInformationWindow();
  if (length + 2 >= PendingLogBytes) {
    // Longer than any formatted line; appended on its own.
    AppendToTextArea(text, false);
    AppendToTextArea("\r\n", false);
    return;
  }
  std::memcpy(pendingLog + pendingLength, text, length);
  pendingLog[pendingLength + length] = '\r';
  pendingLog[pendingLength + length + 1] = '\n';
  pendingLength += length + 2;
  UpdateWhenDue();
}

void Win32Ui::SetProgressPosition(int percent) {
  progress = percent;
  if (progress != shownProgress) UpdateWhenDue();
}

void Win32Ui::UpdateWhenDue() {
  if (pendingLength == 0 && progress == shownProgress) return;
  if (GetTickCount() - lastUpdateMs >= UpdateIntervalMs) {
    UpdateInformationWindow();
  } else if (!updateTimerSet && startWindow != nullptr) {
    updateTimerSet = SetTimer(startWindow, UpdateTimerId, UpdateIntervalMs, nullptr) != 0;
  }
}

void Win32Ui::UpdateInformationWindow() {
  if (pendingLength == 0 && progress == shownProgress) return;
  lastUpdateMs = GetTickCount();
  if (pendingLength > 0) {
    pendingLog[pendingLength] = 0;
    pendingLength = 0;
    AppendToTextArea(pendingLog, false);
  }
  if (progress != shownProgress && progressBar != nullptr) {
    shownProgress = progress;
    SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(progress), 0);
  }
}

// Normal lines take the control's default format (only its bold effect);
// an error line is bold and dark red, and its CR LF goes back to the
// default so that the next line starts in it.
void Win32Ui::AppendToTextArea(const char* text, bool isError) {
  if (startWindow == nullptr || textArea == nullptr) return;
  HWND area = textArea;
  SendMessageA(area, EM_SETSEL, EndOfText, EndOfText);
  CHARFORMATA format = {};
  format.cbSize = sizeof(format);
  SendMessageA(area, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  if (isError) {
    format.dwEffects &= ~CFE_AUTOCOLOR;
    format.dwEffects |= CFE_BOLD;
    format.crTextColor = ErrorLineColour;
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  if (!isError) return;
  SendMessageA(area, EM_SETSEL, EndOfText, EndOfText);
  format.dwEffects |= CFE_AUTOCOLOR;
  format.dwEffects &= ~CFE_BOLD;
  SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void Win32Ui::WaitAfterFatalError() {
  UpdateInformationWindow();
  if (startWindow == nullptr) return;
  ShowStartWindow();
  // The run was stopped inside Install, which had disabled its button; the
  // button now reads "Close" and is the way out, so it must be pressable.
  EnableControl(ControlInstall, true);
  MSG message;
  while (startWindow != nullptr && runStatus.cancelState != Closing &&
         GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageA(startWindow, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}
