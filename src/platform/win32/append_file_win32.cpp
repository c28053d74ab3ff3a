// OsOpenAppendFile on Windows; see append_file.h.
#include "platform/append_file.h"

#include <windows.h>

OsFile OsOpenAppendFile(const char* name) {
  WideChar wide[WideBufferChars];
  HANDLE file = INVALID_HANDLE_VALUE;
  // When the name cannot be converted to UTF-16, the narrow call takes it as it is.
  if (CharToWide(name, wide, WideBufferChars)) {
    // OPEN_ALWAYS creates a missing file, and FILE_APPEND_DATA makes every write go to its end.
    // Other readers and writers may share the file.
    file = CreateFileW(reinterpret_cast<const wchar_t*>(wide), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    file = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return InvalidOsFile;
  return reinterpret_cast<OsFile>(file);
}
