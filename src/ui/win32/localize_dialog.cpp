// Dialog translation. See localize_dialog.h.
#include "ui/win32/localize_dialog.h"

#include "ui/message_table.h"

namespace {

// Holds a caption or control text; GetWindowTextA cuts longer texts to 1023 characters.
constexpr size_t DialogTextBytes = 1024;
constexpr size_t ScaleEntryBytes = 512;
// Bounds the walk over the dialog's children, so a sibling chain that neither returns to the first
// child nor reaches null still ends.
constexpr int MaxTranslatedChildren = 512;

// Reads a run of decimal digits and leaves p on the first non-digit. Once the value reaches
// 100000000, further digits are skipped, so it stays below 1000000000 and fits an int:
// "1234567890" gives 123456789.
int ReadDigits(const char*& p) {
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return value;
}

// A control with no text, or whose text cannot be read, is left untouched; otherwise the text is
// translated in place in the same buffer.
void TranslateWindowText(HWND window, const char* resourceName) {
  char text[DialogTextBytes];
  if (GetWindowTextA(window, text, sizeof(text)) <= 0) return;
  TranslateText(messageTable, text, text, sizeof(text), resourceName, TextKindDialog);
  SetWindowTextA(window, text);
}

void LocalizeOnInit(HWND dialog, const char* resourceName) {
  char entry[ScaleEntryBytes];
  // The translation of an empty text in this dialog's context is read as its scale entry.
  TranslateText(messageTable, "", entry, sizeof(entry), resourceName, TextKindDialog);
  int horizontal = 100;
  int vertical = 100;
  const bool scaled = ParseDialogScale(entry, horizontal, vertical);

  RECT outer;
  RECT client;
  GetWindowRect(dialog, &outer);
  GetClientRect(dialog, &client);
  // Non-client sizes come from the window and client rectangles: a window 306 wide with a client
  // 300 wide gives borderWidth 7.
  const int borderWidth = (outer.right - outer.left) + 1 - client.right;
  int borderHeight = (outer.bottom - outer.top) + 1 - client.bottom;
  if (scaled) {
    // Only the client area is scaled and the borders are added back unscaled, so a client 300 wide
    // at 120 percent becomes 360 plus borderWidth.
    SetWindowPos(dialog, nullptr, 0, 0, client.right * horizontal / 100 + borderWidth,
                 client.bottom * vertical / 100 + borderHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  char caption[DialogTextBytes];
  GetWindowTextA(dialog, caption, sizeof(caption));
  TranslateText(messageTable, caption, caption, sizeof(caption), resourceName, TextKindDialog);
  SetWindowTextA(dialog, caption);

  // Children's y positions subtract the non-client height less one SM_CYDLGFRAME, while their x
  // positions subtract half of borderWidth.
  borderHeight -= GetSystemMetrics(SM_CYDLGFRAME);

  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int count = 0; child != nullptr && count < MaxTranslatedChildren; ++count) {
    TranslateWindowText(child, resourceName);
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      // Positions relative to the outer rectangle taken before the resize;
      // signed 32-bit arithmetic, divisions truncating toward zero.
      const int x = (r.left - outer.left - borderWidth / 2) * horizontal / 100;
      const int y = (r.top - outer.top - borderHeight) * vertical / 100;
      const int width = (r.right - r.left + 1) * horizontal / 100;
      const int height = (r.bottom - r.top + 1) * vertical / 100;
      SetWindowPos(child, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

}  // namespace

// "120*90" gives 120, 90 and true; "*150" gives 0, 150 and true; "100*100" gives false.
bool ParseDialogScale(const char* entry, int& horizontal, int& vertical) {
  horizontal = vertical = 100;
  const char* star = nullptr;
  for (const char* p = entry; *p != 0; ++p) {
    if (*p == '*') {
      star = p;
      break;
    }
  }
  if (star == nullptr) return false;
  // Each figure is read from its start up to the first non-digit: the
  // horizontal one from the start of the entry, the vertical one after the
  // asterisk.
  const char* p = entry;
  horizontal = ReadDigits(p);
  p = star + 1;
  vertical = ReadDigits(p);
  return !(horizontal == 100 && vertical == 100);
}

void LocalizeDialog(HWND dialog, UINT message, const char* resourceName) {
  if (message == WM_SETFONT) {
    if (messageTable.rightToLeft) {
      const LONG_PTR style = GetWindowLongPtrA(dialog, GWL_EXSTYLE);
      SetWindowLongPtrA(dialog, GWL_EXSTYLE, style | WS_EX_LAYOUTRTL);
    }
  } else if (message == WM_INITDIALOG) {
    LocalizeOnInit(dialog, resourceName);
  }
}
