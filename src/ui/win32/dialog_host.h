// The one way every dialog of the module is created: from its template by
// resource name, with a procedure that hands each message to LocalizeDialog
// first and then to the dialog's handler object.
//
// A dialog procedure only turns a message into a call on its handler and
// returns; the handler holds the dialog's state (no statics in procedures).
#pragma once

#include <windows.h>

class DialogHandler {
 public:
  // The dialog's own reply to a message, as a DLGPROC returns it: TRUE when
  // handled (for WM_INITDIALOG: TRUE to let the system set the focus).
  virtual INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~DialogHandler() = default;
};

// Runs the dialog `resourceName` modally, owned by `owner` (may be null), and
// returns its result, or -1 when it could not be created.
INT_PTR RunDialog(const char* resourceName, HWND owner, DialogHandler& handler);

// The resource name of the latest RunDialog's dialog when it could not be
// created (no window system, no display, a missing template), else null.
// The callers that turn a result into an answer read it to tell a dialog
// never shown from a Cancel.
const char* LastDialogFailed();
