// Entry of the console modules (kelsfx on Linux, kelsfx-con.exe on Windows):
// the translated texts from the module's own file, the console front end
// behind the user-interface seam, then the run.
#include "platform/interruption.h"
#include "platform/process.h"
#include "session/extract_all.h"
#include "session/sfx_main.h"
#include "ui/console/console_ui.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/ui_error_hooks.h"

int main(int argc, char** argv) {
  // Translations come before the first text is shown.
  char modulePath[1024] = {};
  if (GetModulePath(modulePath, sizeof(modulePath)))
    LoadMessageBlock(messageTable, modulePath, modulePath, false);
  // Ctrl+C, the termination signals and a closing console are a Cancel.
  InstallInterruptHandlers(LoadMessage(MessageRunCancelled));
  ConsoleUi console(SystemConsole());
  SetUserInterface(&console);
  InstallErrorHooks(nullptr);
  const int code = SfxMain(argc, argv, ListAll, CheckAll);
  SetUserInterface(nullptr);
  FreeMessageBlock(messageTable);
  return code;
}
