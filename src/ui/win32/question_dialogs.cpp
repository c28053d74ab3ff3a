// The question dialogs. See question_dialogs.h.
#include "ui/win32/question_dialogs.h"

#include <shellapi.h>

#include <cstring>

#include "crypt/secure_wipe.h"
#include "platform/str_format.h"
#include "platform/strings.h"
#include "resources/resource_ids.h"
#include "ui/message_table.h"
#include "ui/win32/dialog_host.h"
#include "ui/win32/html_viewer.h"
#include "ui/win32/window_utils.h"

namespace {

// Message numbers passed to LoadMessage: the chooser title, the word after a size, and the prefix
// of a modified time.
constexpr int MessageNextVolume = 123;
constexpr int MessageBytes = 128;
constexpr int MessageModifiedOn = 129;
// Character counts given to the locale formatting calls; each buffer has one zeroed byte more, so
// a text cut at the count stays terminated.
constexpr int DatePartChars = 50;
constexpr int NumberChars = 20;

// The text after the last path separator.
const char* NamePart(const char* path) {
  // Steps with CharNextA so that a trail byte of a double-byte character equal to a backslash is
  // never taken as a separator. "a\b/c.rar" gives "c.rar"; a path without separators is returned
  // whole.
  const char* name = path;
  for (const char* p = path; *p != 0; p = CharNextA(p))
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

class PasswordDialog final : public DialogHandler {
 public:
  explicit PasswordDialog(const char* name) : name(name) {}
  // Public so that RunPasswordDialog can copy it and then wipe it after the dialog has ended.
  char typed[TypedPasswordBytes] = {};

  INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_INITDIALOG) {
      SetDlgItemTextA(dialog, IDC_PASSWORD_NAME, name);
      // Limits the field to one character less than typed holds, so the text read on OK always
      // fits with its terminator.
      SendDlgItemMessageA(dialog, IDC_PASSWORD_EDIT, EM_LIMITTEXT, TypedPasswordBytes - 1, 0);
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case IDOK:
        GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, typed, sizeof(typed));
        EndDialog(dialog, 1);
        return TRUE;
      case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
      default:
        return FALSE;
    }
  }

 private:
  const char* name;
};

class NextVolumeDialog final : public DialogHandler {
 public:
  explicit NextVolumeDialog(char* buffer) : buffer(buffer) {}

  INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_INITDIALOG) {
      SetDlgItemTextA(dialog, IDC_NEXTVOL_EDIT, buffer);
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case IDOK:
        GetDlgItemTextA(dialog, IDC_NEXTVOL_EDIT, buffer, VolumeNameBytes);
        EndDialog(dialog, 1);
        return TRUE;
      case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
      case IDC_NEXTVOL_BROWSE:
        Browse(dialog);
        return TRUE;
      default:
        return FALSE;
    }
  }

 private:
  // The chooser starts at the current volume name and, on success, replaces both the buffer and
  // the field, even if the dialog is cancelled afterwards.
  void Browse(HWND dialog) {
    // The filter offers exactly the missing volume's name, then all files.
    char filterName[VolumeNameBytes];
    StrCopyBounded(filterName, NamePart(buffer), sizeof(filterName));
    char path[ChooserPathBytes];
    StrCopyBounded(path, buffer, sizeof(path));
    char title[MessageBufferBytes];
    StrCopyBounded(title, LoadMessage(MessageNextVolume), sizeof(title));
    if (ChooseFileDialog(dialog, title, path, false, filterName)) {
      StrCopyBounded(buffer, path, VolumeNameBytes);
      SetDlgItemTextA(dialog, IDC_NEXTVOL_EDIT, buffer);
    }
  }

  char* buffer;  // VolumeNameBytes bytes
};

class ReplaceDialog final : public DialogHandler {
 public:
  ReplaceDialog(const char* name, uint32_t newSize, uint32_t newDosTime)
      : name(name), newSize(newSize), newDosTime(newDosTime) {}

  INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_INITDIALOG) {
      Init(dialog);
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    int result = 0;
    switch (LOWORD(wParam)) {
      case IDC_REPLACE_YES: result = ReplaceYes; break;
      case IDC_REPLACE_NO: result = ReplaceNo; break;
      case IDC_REPLACE_YES_ALL: result = ReplaceYesToAll; break;
      case IDC_REPLACE_RENAME: result = ReplaceRename; break;
      case IDC_REPLACE_CANCEL:
      // Closing the dialog or pressing Escape sends IDCANCEL, which is answered like the Cancel
      // button.
      case IDCANCEL: result = ReplaceCancel; break;
      case IDC_REPLACE_NO_ALL: result = ReplaceNoToAll; break;
      default: return FALSE;
    }
    // The icon comes from SHGetFileInfoA and belongs to this dialog, so it is destroyed on each
    // button that ends it; the statics only display it.
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
    EndDialog(dialog, result);
    return TRUE;
  }

 private:
  void Init(HWND dialog) {
    char shown[ReplaceNameChars + 1];
    // The name is cut to ReplaceNameChars and shown with backslashes only; CharNextA keeps trail
    // bytes from being changed.
    StrCopyBounded(shown, name, sizeof(shown));
    for (char* p = shown; *p != 0; p = CharNextA(p))
      if (*p == '/') *p = '\\';
    SetDlgItemTextA(dialog, IDC_REPLACE_NAME, shown);

    SHFILEINFOA info = {};
    // One icon, the existing file's, is shown beside both the old and the new file.
    if (SHGetFileInfoA(name, 0, &info, sizeof(info), SHGFI_ICON) != 0 && info.hIcon != nullptr) {
      icon = info.hIcon;
      SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(icon), 0);
      SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(icon), 0);
    }

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(name, &found);
    // Without a findable existing file, none of the time or size fields are filled, not even the
    // new file's.
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    // For a folder the old size stays empty, and the new size is shown only when newSize is not 0.
    const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    char text[256];

    FILETIME local;
    SYSTEMTIME time;
    // The last write time is UTC, so it is converted to local time before being split into date
    // and clock.
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
        FileTimeToSystemTime(&local, &time)) {
      FormatModifiedTime(time, text, sizeof(text));
      SetDlgItemTextA(dialog, IDC_REPLACE_OLD_TIME, text);
    }
    if (!isFolder) {
      FormatSize(found.nFileSizeLow, text, sizeof(text));
      SetDlgItemTextA(dialog, IDC_REPLACE_OLD_SIZE, text);
    }
    // The high word of newDosTime is the DOS date and the low word the DOS time, as
    // DosDateTimeToFileTime takes them.
    FILETIME newTime;
    // The DOS time is already local.
    if (DosDateTimeToFileTime(static_cast<WORD>(newDosTime >> 16),
                              static_cast<WORD>(newDosTime & 0xFFFF), &newTime) &&
        FileTimeToSystemTime(&newTime, &time)) {
      FormatModifiedTime(time, text, sizeof(text));
      SetDlgItemTextA(dialog, IDC_REPLACE_NEW_TIME, text);
    }
    if (!isFolder || newSize != 0) {
      FormatSize(newSize, text, sizeof(text));
      SetDlgItemTextA(dialog, IDC_REPLACE_NEW_SIZE, text);
    }
  }

  // Joins the grouped number and message MessageBytes with a space, so 3000 with a comma separator
  // starts "3,000 ".
  static void FormatSize(uint32_t size, char* out, size_t outSize) {
    char number[64];
    FormatNumber(size, number, sizeof(number));
    StrFormat(out, outSize, "%s %s", number, LoadMessage(MessageBytes));
  }

  const char* name;
  uint32_t newSize;
  uint32_t newDosTime;
  HICON icon = nullptr;
};

class RenameDialog final : public DialogHandler {
 public:
  // name is edited in place; size bounds what OK reads back, and Cancel leaves name as it was.
  RenameDialog(char* name, size_t size) : name(name), size(size) {}

  INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_INITDIALOG) {
      SetDlgItemTextA(dialog, IDC_RENAME_OLD, name);
      SetDlgItemTextA(dialog, IDC_RENAME_NEW, name);
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case IDOK:
        GetDlgItemTextA(dialog, IDC_RENAME_NEW, name, static_cast<int>(size));
        EndDialog(dialog, 1);
        return TRUE;
      case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
      default:
        return FALSE;
    }
  }

 private:
  char* name;
  size_t size;
};

class LicenseDialog final : public DialogHandler {
 public:
  LicenseDialog(HINSTANCE instance, HtmlViewer& viewer, HICON icon, HBITMAP bitmap,
                const char* caption, const char* text)
      : instance(instance), viewer(viewer), icon(icon), bitmap(bitmap), caption(caption),
        text(text) {}

  INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_INITDIALOG) {
      if (bitmap != nullptr)
        SendDlgItemMessageA(dialog, IDC_LICENSE_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(bitmap));
      if (icon != nullptr)
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      if (caption != nullptr && caption[0] != 0) SetWindowTextA(dialog, caption);
      // An empty or missing text ends the dialog with 1, so RunLicenseDialog reports acceptance
      // without showing anything.
      if (text == nullptr || text[0] == 0) {
        // Without a license there is nothing to accept.
        EndDialog(dialog, 1);
        return TRUE;
      }
      ShowHtml(viewer, instance, GetDlgItem(dialog, IDC_LICENSE_TEXT), text);
      // The read-only text would take the focus with all of it selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      // FALSE tells the dialog manager that the focus was set here and must not be moved to its
      // default control.
      return FALSE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case IDOK:
        // The viewer's own window and browser are removed before the dialog closes, on both
        // buttons.
        HideHtml(viewer);
        EndDialog(dialog, 1);
        return TRUE;
      case IDCANCEL:
        HideHtml(viewer);
        EndDialog(dialog, 0);
        return TRUE;
      default:
        return FALSE;
    }
  }

 private:
  HINSTANCE instance;
  HtmlViewer& viewer;
  HICON icon;
  HBITMAP bitmap;
  const char* caption;
  const char* text;
};

// 0 means not looked up yet; only the first byte of the locale's separator is kept, and ',' is
// used when the locale gives none.
char thousandsSeparator = 0;  // the user's, looked up once

}  // namespace

void FormatNumber(uint32_t value, char* out, size_t size) {
  if (thousandsSeparator == 0) {
    char separator[8] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof(separator));
    thousandsSeparator = separator[0] != 0 ? separator[0] : ',';
  }
  char digits[16];
  // Ungrouped decimal digits; a uint32_t needs at most 10 of the 16 bytes.
  StrFormat(digits, sizeof(digits), "%u", static_cast<unsigned>(value));
  char thousand[2] = {thousandsSeparator, 0};
  char decimal[2] = ".";
  NUMBERFMTA format = {};
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  char grouped[NumberChars + 1] = {};
  // Without a leading zero some systems format 0 as an empty text; a size
  // of 0 bytes is still shown as "0".
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, grouped, NumberChars) == 0 ||
      grouped[0] == 0)
    StrCopyBounded(grouped, digits, sizeof(grouped));
  StrCopyBounded(out, grouped, size);
}

void FormatModifiedTime(const SYSTEMTIME& time, char* out, size_t size) {
  char date[DatePartChars + 1] = {};
  char clock[DatePartChars + 1] = {};
  // A failing GetDateFormatA or GetTimeFormatA leaves its part empty, since both buffers start
  // zeroed.
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, DatePartChars);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, DatePartChars);
  StrFormat(out, size, "%s %s %s", LoadMessage(MessageModifiedOn), date, clock);
}

bool RunPasswordDialog(HWND owner, const char* name, char* password, size_t size) {
  PasswordDialog dialog(name != nullptr ? name : "");
  // Only 1, the OK result, counts; Cancel and any other result give an empty password and false.
  const bool ok = RunDialog("GETPASSWORD1", owner, dialog) == 1;
  StrCopyBounded(password, ok ? dialog.typed : "", size);
  // The typed text is wiped after the copy so that it does not stay in the dialog object's stack
  // memory.
  SecureWipe(dialog.typed, sizeof(dialog.typed));
  return ok;
}

bool RunNextVolumeDialog(HWND owner, char* volumeName, size_t size) {
  // A full VolumeNameBytes buffer for the dialog and chooser, whatever the caller's size; the
  // result is cut to size on the way back.
  char buffer[VolumeNameBytes];
  StrCopyBounded(buffer, volumeName, sizeof(buffer));
  NextVolumeDialog dialog(buffer);
  const bool ok = RunDialog("ASKNEXTVOL", owner, dialog) == 1;
  // Copied back whether or not OK was pressed, so a browsed path reaches the caller even after
  // Cancel.
  StrCopyBounded(volumeName, buffer, size);
  return ok;
}

ReplaceChoice RunReplaceDialog(HWND owner, const char* name, uint32_t newSize,
                               uint32_t newDosTime) {
  ReplaceDialog dialog(name, newSize, newDosTime);
  const INT_PTR result = RunDialog("REPLACEFILEDLG", owner, dialog);
  // Any result outside ReplaceYes to ReplaceNoToAll becomes ReplaceFailed; inside that range the
  // value is cast unchanged.
  if (result < ReplaceYes || result > ReplaceNoToAll) return ReplaceFailed;
  return static_cast<ReplaceChoice>(result);
}

bool RunRenameDialog(HWND owner, char* name, size_t size) {
  // name is passed straight to the dialog, so OK overwrites the caller's text in place.
  RenameDialog dialog(name, size);
  return RunDialog("RENAMEDLG", owner, dialog) == 1;
}

bool RunLicenseDialog(HINSTANCE instance, HtmlViewer& viewer, HICON icon, HBITMAP bitmap,
                      const char* caption, const char* licenseText) {
  LicenseDialog dialog(instance, viewer, icon, bitmap, caption, licenseText);
  // Opened without an owner, as its own window in the task bar.
  return RunDialog("LICENSEDLG", nullptr, dialog) == 1;
}
