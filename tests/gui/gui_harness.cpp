// gui_harness: puts the Windows front end (Win32Ui) through one dialog or
// the start window, so that tests/gui-tests.sh can play the user with
// gui_driver and check what the front end hands back. It prints the answer
// on standard output and exits with a code that tells it apart.
//
//   gui_harness password NAME          "ok <typed>" or "cancel"
//   gui_harness nextvol NAME           "ok <name>" or "cancel"
//   gui_harness replace NAME SIZE DOSTIME   "choice <n>"
//   gui_harness rename NAME            "ok <name>" or "cancel"
//   gui_harness license CAPTION TEXT   "accepted" or "declined"
//   gui_harness start DESTINATION TEXT the start window: Browse sets the
//       destination, the first Install logs lines (one an error), sets the
//       progress to 50 and turns Install into "Close"; the second ends the
//       window with 1; Cancel ends it with 0. Prints "install destination
//       <text>" at the first Install and "result <n> errors <n>" at the end.
//   gui_harness log COUNT              the start window, Install pressed at
//       once: COUNT files "extracted" as the extraction reports them (the
//       status line, a progress step, one message taken at each), every
//       250th with an error line, and a Cancel press posted half way. Checks
//       the text area from inside and prints "log lines <n> errors <n> text
//       <ok|...> formats <ok|...> errors-at-once <ok|...> progress <n>",
//       then "updates <n> bound <n>" (appends to the text area against what
//       the update rate allows) and "cancel taken after <n> ms".
//
// When the front end raised the run's exit code (a dialog it could not
// create), "exit code <n>" follows the answer.
//
// A message block is read from the file named by KEL_MESSAGE_BLOCK when set.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error_reporter.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/ui_error_hooks.h"
#include "ui/win32/win32_ui.h"
#include <richedit.h>
#include <commctrl.h>

#include <string>

namespace {

// Counts the appends (EM_REPLACESEL) that reach the text area.
WNDPROC textAreaProc = nullptr;
int textAreaAppends = 0;
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == EM_REPLACESEL) ++textAreaAppends;
  return CallWindowProcA(textAreaProc, window, message, wParam, lParam);
}

// The character position of `text` in the rich edit control, or -1; the
// search runs forward (FR_DOWN of commdlg.h).
constexpr WPARAM FindDown = 1;
LONG FindInTextArea(HWND area, const char* text) {
  FINDTEXTA find = {};
  find.chrg.cpMin = 0;
  find.chrg.cpMax = -1;
  find.lpstrText = text;
  return static_cast<LONG>(SendMessageA(area, EM_FINDTEXT, FindDown, reinterpret_cast<LPARAM>(&find)));
}

// "bold red", "default" or what the character at `position` has.
std::string FormatAt(HWND area, LONG position) {
  SendMessageA(area, EM_SETSEL, position, position + 1);
  CHARFORMATA format = {};
  format.cbSize = sizeof(format);
  SendMessageA(area, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  const bool bold = (format.dwEffects & CFE_BOLD) != 0;
  const bool autoColour = (format.dwEffects & CFE_AUTOCOLOR) != 0;
  if (bold && !autoColour && format.crTextColor == RGB(160, 0, 0)) return "bold red";
  if (!bold && autoColour) return "default";
  char text[64];
  std::snprintf(text, sizeof(text), "bold %d auto %d colour %06lx", bold, autoColour,
                static_cast<unsigned long>(format.crTextColor));
  return text;
}

// The log of a long extraction, checked from inside (see the top).
class LogEvents final : public StartWindowEvents {
 public:
  LogEvents(Win32Ui& ui, int count) : ui(ui), count(count) {}

  void OnCreate() override { ui.PressInstall(false); }
  void OnInstall() override {
    HWND window = ui.StartWindow();
    HWND area = GetDlgItem(window, ControlTextArea);
    textAreaProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(area, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
    std::string expected;
    std::string atOnce = "ok";
    int errors = 0;
    const DWORD start = GetTickCount();
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "file%05d.txt", i);
      ShowFileStatus(name, false);
      expected += std::string("Extracting ") + name + "\n";
      if (i == count / 2) {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(ControlCancel, BN_CLICKED), 0);
        cancelPosted = GetTickCount();
      }
      SetProgress(static_cast<uint64_t>(count), static_cast<uint64_t>(i));
      ui.PumpOneMessage();
      if (i % 250 == 0) {
        ReportErrorText(LoadMessage(113), name);
        ++errors;
        char line[64];
        std::snprintf(line, sizeof(line), LoadMessage(113), name);
        expected += std::string(line) + "\n";
        char before[32];
        std::snprintf(before, sizeof(before), "Extracting %s", name);
        if (atOnce == "ok" && (FindInTextArea(area, line) < 0 || FindInTextArea(area, before) < 0))
          atOnce = std::string("missing after ") + name;
        if (errors == 1) errorLine = line;
      }
    }
    const DWORD elapsed = GetTickCount() - start;
    // Lines that come when the extraction stops calling are shown by the
    // window's own message loop (its update timer).
    LogLine("%s", "Last line");
    LogLine("%s", "After the last line");
    expected += "Last line\nAfter the last line\n";
    for (const DWORD waitStart = GetTickCount(); GetTickCount() - waitStart < 400;) {
      MSG message;
      if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      } else {
        Sleep(5);
      }
    }
    const bool shownByTimer = FindInTextArea(area, "After the last line") >= 0;
    ui.SetInstallButtonText(LoadMessage(125));

    std::string text(static_cast<size_t>(GetWindowTextLengthA(area)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(area, text.data(), static_cast<int>(text.size()))));
    std::string shown;
    for (char c : text)
      if (c != '\r') shown += c;
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    std::string textVerdict = "ok";
    if (shown != expected) {
      size_t at = 0;
      while (at < shown.size() && at < expected.size() && shown[at] == expected[at]) ++at;
      textVerdict = "differs at byte " + std::to_string(at);
    }
    std::string formats = "ok";
    if (!errorLine.empty()) {
      const LONG errorAt = FindInTextArea(area, errorLine.c_str());
      const LONG nextAt = FindInTextArea(area, "Extracting file00251.txt");
      const std::string errorFormat = errorAt < 0 ? "missing" : FormatAt(area, errorAt);
      const std::string nextFormat = nextAt < 0 ? "missing" : FormatAt(area, nextAt);
      if (errorFormat != "bold red" || nextFormat != "default")
        formats = "error line " + errorFormat + ", next line " + nextFormat;
    }
    const int position = static_cast<int>(
        SendDlgItemMessageA(window, ControlProgress, PBM_GETPOS, 0, 0));
    std::printf("log lines %d errors %d text %s formats %s errors-at-once %s progress %d%s\n",
                count, errors, textVerdict.c_str(), formats.c_str(), atOnce.c_str(), position,
                shownByTimer ? "" : " (last lines not shown by the timer)");
    // The emptying of the text area at the first line; for each error line
    // the lines before it, its text and its line end; one append per update
    // interval and one more for each full gathering buffer; the
    // lines after the loop.
    std::printf("updates %d bound %d\n", textAreaAppends,
                static_cast<int>(1 + 3 * errors + elapsed / Win32Ui::UpdateIntervalMs + 1 +
                                     expected.size() / 32768 + 2));
    if (cancelTaken != 0)
      std::printf("cancel taken after %u ms\n", static_cast<unsigned>(cancelTaken - cancelPosted));
    else
      std::printf("cancel not taken\n");
    ui.EndStartWindow(1);
  }
  void OnBrowse() override {}
  void OnCancel() override {
    if (cancelTaken == 0) cancelTaken = GetTickCount();
  }

 private:
  Win32Ui& ui;
  int count;
  std::string errorLine;
  DWORD cancelPosted = 0;
  DWORD cancelTaken = 0;
};

class HarnessEvents final : public StartWindowEvents {
 public:
  HarnessEvents(Win32Ui& ui, const char* destination, const char* text)
      : ui(ui), destination(destination), text(text) {}

  void OnCreate() override {
    ui.SetDestinationText(destination);
    ui.ShowHtmlText(ViewerStart, text);
  }
  void OnInstall() override {
    if (installs++ > 0) {
      ui.EndStartWindow(1);
      return;
    }
    char chosen[1024];
    ui.GetDestinationText(chosen, sizeof(chosen));
    std::printf("install destination <%s>\n", chosen);
    ui.EnableControl(ControlBrowse, false);
    ui.EnableControl(ControlDestination, false);
    LogLine(LoadMessage(101), "first.txt");
    ReportErrorText(LoadMessage(113), "second.txt");
    LogLine(LoadMessage(101), "third.txt");
    SetProgress(4000000, 2000000);
    ui.SetInstallButtonText(LoadMessage(125));
  }
  void OnBrowse() override {
    char path[1024] = {};
    if (ui.ChooseFolder(LoadMessage(100), path, sizeof(path))) ui.SetDestinationText(path);
  }
  void OnCancel() override { ui.EndStartWindow(0); }

 private:
  Win32Ui& ui;
  const char* destination;
  const char* text;
  int installs = 0;
};

int Run(Win32Ui& ui, int argc, char** argv) {
  const char* what = argv[1];
  if (std::strcmp(what, "password") == 0 && argc >= 3) {
    char typed[128];
    const bool ok = ui.QueryPassword(PasswordForFile, argv[2], typed, sizeof(typed));
    std::printf(ok ? "ok <%s>\n" : "cancel\n", typed);
    return ok ? 0 : 2;
  }
  if (std::strcmp(what, "nextvol") == 0 && argc >= 3) {
    char name[1024];
    std::snprintf(name, sizeof(name), "%s", argv[2]);
    const bool ok = ui.QueryNextVolume(name, sizeof(name));
    std::printf(ok ? "ok <%s>\n" : "cancel\n", name);
    return ok ? 0 : 2;
  }
  if (std::strcmp(what, "replace") == 0 && argc >= 5) {
    const ReplaceChoice choice = ui.QueryReplace(
        argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)),
        static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)));
    std::printf("choice %d\n", static_cast<int>(choice));
    return 0;
  }
  if (std::strcmp(what, "rename") == 0 && argc >= 3) {
    char name[80];
    std::snprintf(name, sizeof(name), "%s", argv[2]);
    const bool ok = ui.QueryRename(name, sizeof(name));
    std::printf(ok ? "ok <%s>\n" : "cancel\n", name);
    return ok ? 0 : 2;
  }
  if (std::strcmp(what, "license") == 0 && argc >= 4) {
    const bool accepted = ui.QueryLicense(argv[2], argv[3]);
    std::printf(accepted ? "accepted\n" : "declined\n");
    return accepted ? 0 : 2;
  }
  if (std::strcmp(what, "start") == 0 && argc >= 4) {
    HarnessEvents events(ui, argv[2], argv[3]);
    const int result = ui.RunStartWindow(events);
    std::printf("result %d errors %u\n", result, static_cast<unsigned>(runStatus.loggedErrors));
    return result == 1 ? 0 : 2;
  }
  if (std::strcmp(what, "log") == 0 && argc >= 3) {
    LogEvents events(ui, std::atoi(argv[2]));
    const int result = ui.RunStartWindow(events);
    return result == 1 ? 0 : 2;
  }
  std::fprintf(stderr, "gui_harness: bad arguments\n");
  return 100;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (const char* block = std::getenv("KEL_MESSAGE_BLOCK")) {
    LoadMessageBlock(messageTable, block, block,
                     FindResourceA(nullptr, "RTL", MAKEINTRESOURCEA(5)) != nullptr);
  }
  int code;
  {
    Win32Ui ui(GetModuleHandleA(nullptr));
    SetUserInterface(&ui);
    InstallErrorHooks(nullptr);
    code = Run(ui, argc, argv);
    if (errorReporter.ExitCodeValue() != 0) std::printf("exit code %d\n", errorReporter.ExitCodeValue());
    SetUserInterface(nullptr);
  }
  return code;
}
