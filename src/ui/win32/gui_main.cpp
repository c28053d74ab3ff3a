// Entry of the GUI module kelsfx.exe: the Windows front end behind the
// user-interface seam, the message block read from the module's own file,
// then the same run as the console module. A front end without any window
// stands by for a silent run whose window cannot be created.
#include <windows.h>

#include <cstdlib>

#include "platform/process.h"
#include "session/sfx_main.h"
#include "ui/message_table.h"
#include "ui/ui_error_hooks.h"
#include "ui/win32/win32_ui.h"
#include "ui/win32/windowless_ui.h"

// The string table from the module's resources, which hold the same texts as
// the portable table (tested equal); the module does not carry them twice.
const char* StringTableText(int id) {
  static char text[1024];
  text[0] = 0;
  if (LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), text, sizeof(text)) <= 0)
    text[0] = 0;
  return text;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before any library is loaded (the front end loads the rich edit and
  // common-controls libraries).
  RestrictDllSearch();
  // Translations come before the first window. A module that carries a
  // dialog resource "RTL" is laid out right to left whatever the block says.
  char modulePath[1024] = {};
  if (GetModulePath(modulePath, sizeof(modulePath))) {
    const bool rtlResource = FindResourceA(instance, "RTL", MAKEINTRESOURCEA(5)) != nullptr;
    LoadMessageBlock(messageTable, modulePath, modulePath, rtlResource);
  }
  int code;
  {
    Win32Ui ui(instance);
    // A silent run goes on without the window when it cannot be created.
    WindowlessUi windowless;
    SetUserInterface(&ui);
    SetWindowlessUserInterface(&windowless);
    InstallErrorHooks(FinishAfterFatalError);
    code = SfxMain(__argc, __argv);
    SetWindowlessUserInterface(nullptr);
    SetUserInterface(nullptr);
  }
  FreeMessageBlock(messageTable);
  return code;
}
