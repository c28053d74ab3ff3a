// Entry of the console modules (kelsfx on Linux, kelsfx-con.exe on Windows):
// the console front end behind the user-interface seam, then the run.
#include "session/sfx_main.h"
#include "ui/console/console_ui.h"
#include "ui/ui_error_hooks.h"

int main(int argc, char** argv) {
  ConsoleUi console(SystemConsole());
  SetUserInterface(&console);
  InstallErrorHooks(nullptr);
  const int code = SfxMain(argc, argv);
  SetUserInterface(nullptr);
  return code;
}
