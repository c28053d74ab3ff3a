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

namespace {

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
