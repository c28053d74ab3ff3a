// Modal dialogs through one procedure. See dialog_host.h.
//
// LocalizeDialog needs the resource name from the very first message
// (WM_SETFONT, sent before the controls exist), but DialogBoxParam hands its
// parameter over only with WM_INITDIALOG, which comes later. So RunDialog
// leaves the dialog's binding in `pendingBinding` for the procedure's first
// message, which moves it into the window's DWLP_USER slot. A nested dialog
// is created only after its owner took its binding, so one slot suffices.
#include "ui/win32/dialog_host.h"

#include "ui/win32/localize_dialog.h"

namespace {

struct DialogBinding {
  const char* resourceName;
  DialogHandler* handler;
};

DialogBinding* pendingBinding = nullptr;
const char* lastDialogFailed = nullptr;

INT_PTR CALLBACK HostDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* binding = reinterpret_cast<DialogBinding*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (binding == nullptr) {
    if (pendingBinding == nullptr) return FALSE;
    binding = pendingBinding;
    pendingBinding = nullptr;
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(binding));
  }
  LocalizeDialog(dialog, message, binding->resourceName);
  return binding->handler->OnMessage(dialog, message, wParam, lParam);
}

}  // namespace

INT_PTR RunDialog(const char* resourceName, HWND owner, DialogHandler& handler) {
  DialogBinding binding = {resourceName, &handler};
  pendingBinding = &binding;
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), resourceName, owner, HostDialogProc, 0);
  // When the template is missing no message ever arrived.
  if (pendingBinding == &binding) pendingBinding = nullptr;
  lastDialogFailed = result == -1 ? resourceName : nullptr;
  return result;
}

const char* LastDialogFailed() { return lastDialogFailed; }
