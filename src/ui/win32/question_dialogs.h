// The question dialogs: password, next volume, replace, rename and license.
// Each runs modally through RunDialog and returns the button pressed; what
// the answer means for the run is decided by the caller.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ui/user_interface.h"

struct HtmlViewer;

constexpr size_t TypedPasswordBytes = 128;  // 127 characters and the terminator
constexpr size_t VolumeNameBytes = 1024;
constexpr size_t ReplaceNameChars = 1023;

// GETPASSWORD1 showing `name`. OK copies the field into `password` (at most
// TypedPasswordBytes - 1 characters, cut to `size`) and returns true; Cancel
// leaves it empty and returns false.
bool RunPasswordDialog(HWND owner, const char* name, char* password, size_t size);

// ASKNEXTVOL editing `volumeName` (`size` bytes). True = OK.
bool RunNextVolumeDialog(HWND owner, char* volumeName, size_t size);

// REPLACEFILEDLG about the existing file `name`; the new file has `newSize`
// bytes and the local DOS time `newDosTime`. The dialog's result; closing it
// counts as Cancel, a dialog that could not be shown as ReplaceFailed.
ReplaceChoice RunReplaceDialog(HWND owner, const char* name, uint32_t newSize,
                               uint32_t newDosTime);

// RENAMEDLG: `name` (`size` bytes) shown in both fields; OK reads the second
// one back into it.
bool RunRenameDialog(HWND owner, char* name, size_t size);

// LICENSEDLG with the module's bitmap and icon, `caption` (empty: the
// template's), and `licenseText` shown through `viewer`. True = Accept.
bool RunLicenseDialog(HINSTANCE instance, HtmlViewer& viewer, HICON icon, HBITMAP bitmap,
                      const char* caption, const char* licenseText);

// A number grouped by the user's locale with no decimals ("3.000.000.000" or
// "3,000,000,000"), at most 20 characters, into `out` (`size` bytes).
void FormatNumber(uint32_t value, char* out, size_t size);

// "modified on <date> <time>" for a local system time, into `out`.
void FormatModifiedTime(const SYSTEMTIME& time, char* out, size_t size);
