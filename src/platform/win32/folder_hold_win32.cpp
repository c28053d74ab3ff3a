// Holding the folders entries are written into, Windows. See folder_hold.h.
//
// The folders held form one chain below the current folder: for each new
// entry the part of the chain its name shares is kept, the rest is let go
// and the entry's own folders are opened in turn, so the module holds at
// most one handle per level of depth.
#include "platform/folder_hold.h"

#include <windows.h>

#include "platform/win32/long_path.h"

namespace {

constexpr int MaxHeldDepth = 512;
constexpr DWORD HoldFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

struct HeldFolder {
  HANDLE handle;
  int end;  // the folder's name is the first `end` units of `heldName`
};

bool holding = false;
HANDLE currentFolder = INVALID_HANDLE_VALUE;
HeldFolder held[MaxHeldDepth];
int heldCount = 0;
wchar_t heldName[LongPathChars];

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

void LetGo(int keep) {
  while (heldCount > keep) CloseHandle(held[--heldCount].handle);
}

bool IsReparse(HANDLE handle, const wchar_t* name) {
  // Wine shows a Unix symbolic link as a reparse point only in the name's
  // attributes; Windows shows it in the tag of the object opened.
  const DWORD attributes = GetFileAttributesW(name);
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)) ||
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens a folder without following a reparse point and without delete
// sharing; INVALID_HANDLE_VALUE when it does not exist or is no folder.
HANDLE OpenHeld(const wchar_t* name) {
  return CreateFileW(name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, HoldFlags, nullptr);
}

}  // namespace

void HoldFoldersWhileWriting(bool on) {
  LetGo(0);
  if (currentFolder != INVALID_HANDLE_VALUE) CloseHandle(currentFolder);
  currentFolder = INVALID_HANDLE_VALUE;
  holding = on;
  if (on) currentFolder = OpenHeld(L".");
}

bool HoldFoldersOf(OsName name) {
  if (!holding) return true;
  wchar_t given[LongPathChars];
  if (name.wide != nullptr) {
    lstrcpynW(given, reinterpret_cast<const wchar_t*>(name.wide), LongPathChars);
  } else if (name.narrow == nullptr ||
             MultiByteToWideChar(CP_ACP, 0, name.narrow, -1, given, LongPathChars) == 0) {
    return true;
  }
  // Only names below the current folder.
  if (given[0] == 0 || IsSeparator(given[0]) || given[1] == L':') return true;
  // The folders on the way: each prefix that ends before a separator.
  int kept = 0;
  for (int i = 0; given[i] != 0; ++i) {
    if (!IsSeparator(given[i])) continue;
    const int end = i;
    if (kept < heldCount && held[kept].end == end &&
        CompareStringOrdinal(heldName, end, given, end, TRUE) == CSTR_EQUAL) {
      ++kept;
      continue;
    }
    LetGo(kept);
    if (heldCount == MaxHeldDepth) break;
    given[end] = 0;
    const LongName longName(OsName{nullptr, reinterpret_cast<const WideChar*>(given)});
    const wchar_t* folder = longName.Get() != nullptr ? longName.Get() : given;
    const HANDLE handle = OpenHeld(folder);
    if (handle == INVALID_HANDLE_VALUE) {
      given[end] = L'\\';
      // Not there yet: it is made next, and held with the entries below it.
      if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) break;
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (IsReparse(handle, folder)) {
      CloseHandle(handle);
      given[end] = L'\\';
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    MemCpy(heldName, given, static_cast<size_t>(end) * sizeof(wchar_t));
    given[end] = L'\\';
    held[heldCount++] = HeldFolder{handle, end};
    kept = heldCount;
  }
  LetGo(kept);
  return true;
}
