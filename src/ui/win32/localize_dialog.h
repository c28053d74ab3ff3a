// Dialog translation: every dialog procedure passes each message here first,
// with the dialog's resource name.
//
// WM_SETFONT (the dialog exists, its controls do not yet): a right-to-left
// message table mirrors the dialog, so every control created in it is
// mirrored too. WM_INITDIALOG: the block's scale entry for the dialog resizes
// it and every control, and the caption and each control's text are replaced
// by their translations (kind dialog, context the resource name).
#pragma once

#include <windows.h>

void LocalizeDialog(HWND dialog, UINT message, const char* resourceName);

// Reads a scale entry "<h>*<v>": the decimal digits at the start of the entry
// are the horizontal percentage, those after the asterisk the vertical one
// (each up to the first non-digit; none gives 0). Without an asterisk both are 100. True when
// the dialog is to be scaled (not both 100).
bool ParseDialogScale(const char* entry, int& horizontal, int& vertical);
