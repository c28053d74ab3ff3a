// The long form of names for the wide file calls. See long_path.h.
#include "platform/win32/long_path.h"

namespace {

// Folder names must leave room for an 8.3 name below them: 260 - 12.
constexpr DWORD PlainPathLimit = MAX_PATH - 12;
// The name as given goes into the second half of the buffer, its long form
// into the first, after room for the longest prefix, "\\?\UNC\".
constexpr DWORD HalfChars = LongPathChars / 2;
constexpr DWORD PrefixRoom = 8;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

LongName::LongName(OsName name, bool always) {
  if (OsQueryNtVersion() == 0) return;
  wchar_t* const given = buffer + HalfChars;
  if (name.wide != nullptr) {
    lstrcpynW(given, reinterpret_cast<const wchar_t*>(name.wide), HalfChars);
  } else if (name.narrow == nullptr ||
             // The conversion the narrow call itself would make.
             MultiByteToWideChar(CP_ACP, 0, name.narrow, -1, given, HalfChars) == 0) {
    return;
  }
  // Device names and names already in a "\\?\" or "\\.\" form go as they are.
  if (IsSeparator(given[0]) && IsSeparator(given[1]) && (given[2] == L'?' || given[2] == L'.'))
    return;
  wchar_t* const path = buffer + PrefixRoom;
  const DWORD length = GetFullPathNameW(given, HalfChars - PrefixRoom, path, nullptr);
  if (length == 0 || length >= HalfChars - PrefixRoom) return;
  if (length < PlainPathLimit && !always) return;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\... becomes \\?\UNC\server\share\...
    if (path[2] == L'?' || path[2] == L'.') return;
    MoveMemory(buffer + 8, path + 2, (length - 2 + 1) * sizeof(wchar_t));
    buffer[4] = L'U';
    buffer[5] = L'N';
    buffer[6] = L'C';
    buffer[7] = L'\\';
  } else if (path[1] == L':' && IsSeparator(path[2])) {
    MoveMemory(buffer + 4, path, (length + 1) * sizeof(wchar_t));
  } else {
    return;
  }
  buffer[0] = L'\\';
  buffer[1] = L'\\';
  buffer[2] = L'?';
  buffer[3] = L'\\';
  // GetFullPathNameW has turned forward slashes into backslashes, which is
  // all the long form takes.
  ready = true;
}
