// Win32 back end of the file-system operations and the directory search:
// one narrow (A) or wide (W) call per request; a name too long for the plain
// calls goes to the wide call in its long form.
#include <windows.h>

#include <string>

#include "platform/file_os.h"
#include "platform/file_system.h"
#include "platform/folder_hold.h"
#include "platform/win32/long_path.h"

namespace {

LPCWSTR W(const WideChar* s) { return reinterpret_cast<LPCWSTR>(s); }

// The wide name a call takes: the long form when there is one, else the
// caller's wide name (null: the narrow call).
LPCWSTR WideOrLong(OsName name, const LongName& longName) {
  return longName.Get() != nullptr ? longName.Get() : W(name.wide);
}

uint64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

// The fill routines stay out of line: each is called from both find calls.
template <typename FindDataT>
[[gnu::noinline]] void FillCommon(const FindDataT& fd, OsFindEntry* entry) {
  entry->size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  entry->attributes = fd.dwFileAttributes;
  entry->fileTimes[0] = FromFileTime(fd.ftCreationTime);
  entry->fileTimes[1] = FromFileTime(fd.ftLastAccessTime);
  entry->fileTimes[2] = FromFileTime(fd.ftLastWriteTime);
}

[[gnu::noinline]] void FillNarrow(const WIN32_FIND_DATAA& fd, OsFindEntry* entry) {
  lstrcpynA(entry->name, fd.cFileName, PathBufferChars);
  lstrcpynA(entry->shortName, fd.cAlternateFileName, PathBufferChars);
  entry->wideName[0] = 0;
  entry->wideShortName[0] = 0;
  FillCommon(fd, entry);
}

// A wide search made for a narrow caller (its mask was too long for the
// plain call) answers in the ANSI code page, as the narrow call would.
[[gnu::noinline]] void FillNarrowFromWide(const WIN32_FIND_DATAW& fd, OsFindEntry* entry) {
  if (WideCharToMultiByte(CP_ACP, 0, fd.cFileName, -1, entry->name, PathBufferChars, nullptr,
                          nullptr) == 0)
    entry->name[0] = 0;
  if (WideCharToMultiByte(CP_ACP, 0, fd.cAlternateFileName, -1, entry->shortName,
                          PathBufferChars, nullptr, nullptr) == 0)
    entry->shortName[0] = 0;
  entry->wideName[0] = 0;
  entry->wideShortName[0] = 0;
  FillCommon(fd, entry);
}

[[gnu::noinline]] void FillWide(const WIN32_FIND_DATAW& fd, OsFindEntry* entry) {
  lstrcpynW(reinterpret_cast<LPWSTR>(entry->wideName), fd.cFileName, WideBufferChars);
  lstrcpynW(reinterpret_cast<LPWSTR>(entry->wideShortName), fd.cAlternateFileName,
            WideBufferChars);
  entry->name[0] = 0;
  entry->shortName[0] = 0;
  FillCommon(fd, entry);
}

}  // namespace

bool OsMakeDir(OsName name) {
  if (!HoldFoldersOf(name)) return false;
  const LongName longName(name);
  const LPCWSTR wide = WideOrLong(name, longName);
  return (wide != nullptr ? CreateDirectoryW(wide, nullptr)
                          : CreateDirectoryA(name.narrow, nullptr)) != FALSE;
}

uint32_t OsGetAttributes(OsName name) {
  const LongName longName(name);
  const LPCWSTR wide = WideOrLong(name, longName);
  return wide != nullptr ? GetFileAttributesW(wide) : GetFileAttributesA(name.narrow);
}

bool OsSetAttributes(OsName name, uint32_t attributes) {
  const LongName longName(name);
  const LPCWSTR wide = WideOrLong(name, longName);
  return (wide != nullptr ? SetFileAttributesW(wide, attributes)
                          : SetFileAttributesA(name.narrow, attributes)) != FALSE;
}

bool OsDeleteFile(OsName name) {
  const LongName longName(name);
  const LPCWSTR wide = WideOrLong(name, longName);
  return (wide != nullptr ? DeleteFileW(wide) : DeleteFileA(name.narrow)) != FALSE;
}

bool OsMoveReplacing(OsName from, OsName to) {
  if (!HoldFoldersOf(to)) return false;
  // Both names in the wide form, in the long form past the plain calls'
  // limit; a short narrow one is converted.
  const LongName longFrom(from);
  const LongName longTo(to);
  wchar_t source[WideBufferChars];
  wchar_t target[WideBufferChars];
  const OsName* names[2] = {&from, &to};
  const LongName* longs[2] = {&longFrom, &longTo};
  wchar_t* buffers[2] = {source, target};
  LPCWSTR wide[2];
  for (int i = 0; i < 2; ++i) {
    wide[i] = WideOrLong(*names[i], *longs[i]);
    if (wide[i] != nullptr) continue;
    if (MultiByteToWideChar(CP_ACP, 0, names[i]->narrow, -1, buffers[i], WideBufferChars) == 0)
      return false;
    wide[i] = buffers[i];
  }
  return MoveFileExW(wide[0], wide[1], MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool OsPrepareMove(OsName from, OsName to, OsMovePin* pin) {
  if (!HoldFoldersOf(to)) return false;
  const LongName longFrom(from);
  const LongName longTo(to);
  const OsName* names[2] = {&from, &to};
  const LongName* longs[2] = {&longFrom, &longTo};
  auto* out = reinterpret_cast<wchar_t*>(pin->names);
  const size_t room = sizeof(pin->names) / sizeof(wchar_t);
  size_t used = 0;
  for (int i = 0; i < 2; ++i) {
    LPCWSTR wide = WideOrLong(*names[i], *longs[i]);
    if (wide != nullptr) {
      const size_t units = wcslen(wide) + 1;
      if (used + units > room) return false;
      for (size_t k = 0; k < units; ++k) out[used + k] = wide[k];
      used += units;
    } else {
      const int units = MultiByteToWideChar(CP_ACP, 0, names[i]->narrow, -1, out + used,
                                            static_cast<int>(room - used));
      if (units == 0) return false;
      used += static_cast<size_t>(units);
    }
  }
  pin->folder = 0;
  return true;
}

bool OsPinnedMove(OsMovePin* pin) {
  if (pin->folder < 0) return false;
  const auto* source = reinterpret_cast<const wchar_t*>(pin->names);
  const wchar_t* target = source + wcslen(source) + 1;
  pin->folder = -1;
  return MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void OsReleaseMovePin(OsMovePin* pin) { pin->folder = -1; }

bool OsIsLink(OsName name) {
  const DWORD attributes = OsGetAttributes(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool OsIsDevice(OsName name) {
  // No access is asked for: the handle only serves to ask the file's type.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  const LongName longName(name);
  const LPCWSTR wide = WideOrLong(name, longName);
  const HANDLE h = wide != nullptr
                       ? CreateFileW(wide, 0, share, nullptr, OPEN_EXISTING, flags, nullptr)
                       : CreateFileA(name.narrow, 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool OsFullPathName(const char* src, char* dst, size_t dstSize) {
  char full[PathBufferChars];
  const DWORD n = GetFullPathNameA(src, sizeof(full), full, nullptr);
  if (n == 0 || n >= sizeof(full) || n >= dstSize) return false;
  lstrcpynA(dst, full, static_cast<int>(dstSize));
  return true;
}

bool OsSetTimesByName(const char* name, const uint64_t* creation, const uint64_t* access,
                      const uint64_t* modification) {
  OsName osName;
  osName.narrow = name;
  const HANDLE h = reinterpret_cast<HANDLE>(OsOpenForTimes(osName));
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME c, a, m;
  if (creation != nullptr) c = ToFileTime(*creation);
  if (access != nullptr) a = ToFileTime(*access);
  if (modification != nullptr) m = ToFileTime(*modification);
  SetFileTime(h, creation != nullptr ? &c : nullptr, access != nullptr ? &a : nullptr,
              modification != nullptr ? &m : nullptr);
  CloseHandle(h);
  return true;
}

OsFind OsFindFirst(OsName mask, OsFindEntry* entry) {
  const LongName longMask(mask);
  const LPCWSTR wide = WideOrLong(mask, longMask);
  HANDLE h;
  if (wide != nullptr) {
    WIN32_FIND_DATAW fd;
    h = FindFirstFileW(wide, &fd);
    if (h != INVALID_HANDLE_VALUE) {
      // A narrow caller whose mask needed the long form gets narrow names; a
      // search handle serves the narrow and the wide find-next alike.
      if (mask.wide != nullptr) {
        FillWide(fd, entry);
      } else {
        FillNarrowFromWide(fd, entry);
      }
    }
  } else {
    WIN32_FIND_DATAA fd;
    h = FindFirstFileA(mask.narrow, &fd);
    if (h != INVALID_HANDLE_VALUE) FillNarrow(fd, entry);
  }
  return reinterpret_cast<OsFind>(h);
}

bool OsFindNext(OsFind find, bool wide, OsFindEntry* entry) {
  const HANDLE h = reinterpret_cast<HANDLE>(find);
  if (wide) {
    WIN32_FIND_DATAW fd;
    if (!FindNextFileW(h, &fd)) return false;
    FillWide(fd, entry);
  } else {
    WIN32_FIND_DATAA fd;
    if (!FindNextFileA(h, &fd)) return false;
    FillNarrow(fd, entry);
  }
  return true;
}

void OsFindClose(OsFind find) {
  if (find != InvalidOsFind) FindClose(reinterpret_cast<HANDLE>(find));
}

namespace {

// Removes everything below `path` (a folder, wide form, no trailing "\").
// Reparse points (links, junctions) are removed themselves, never entered.
bool DeleteContents(std::wstring& path) {
  bool all = true;
  const size_t base = path.size();
  path += L"\\*";
  WIN32_FIND_DATAW fd;
  const HANDLE h = FindFirstFileW(path.c_str(), &fd);
  path.resize(base);
  if (h == INVALID_HANDLE_VALUE) return true;
  do {
    if (lstrcmpW(fd.cFileName, L".") == 0 || lstrcmpW(fd.cFileName, L"..") == 0) continue;
    path += L'\\';
    path += fd.cFileName;
    const DWORD attributes = fd.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool removed;
    if (isDir) {
      if (!isLink && !DeleteContents(path)) all = false;
      removed = RemoveDirectoryW(path.c_str()) != FALSE;
    } else {
      removed = DeleteFileW(path.c_str()) != FALSE;
    }
    if (!removed) all = false;
    path.resize(base);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return all;
}

}  // namespace

bool OsDeleteTree(OsName name) {
  // The whole walk goes through the long form, so no depth is out of reach.
  const LongName longRoot(name, true);
  const LPCWSTR root = WideOrLong(name, longRoot);
  if (root == nullptr) return false;
  std::wstring path = root;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DeleteFileW(path.c_str()) != FALSE;
  bool all = true;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) all = DeleteContents(path);
  return RemoveDirectoryW(path.c_str()) != FALSE && all;
}

// A name such as NUL is that device: writing to it ends the run.
const bool WritesIntoDevices = true;

// Names keep their meaning here; see file_system.h.
bool HoldCurrentFolder() { return true; }
void ReleaseCurrentFolder() {}
