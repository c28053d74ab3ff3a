// Win32 back end of the file object: each request is one narrow (A) or wide
// (W) system call, chosen by the OsName the portable code passes; a name too
// long for the plain calls goes to the wide call in its long form.
#include <windows.h>

#include "platform/file_os.h"
#include "platform/folder_hold.h"
#include "platform/win32/long_path.h"

namespace {

HANDLE H(OsFile file) { return reinterpret_cast<HANDLE>(file); }

LPCWSTR W(const WideChar* s) { return reinterpret_cast<LPCWSTR>(s); }

FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

// Prefers the long form, then the caller's wide name, then CreateFileA with the narrow one. A
// failed open comes back as INVALID_HANDLE_VALUE cast to OsFile.
OsFile OpenBy(OsName name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  const LongName longName(name);
  const LPCWSTR wide = longName.Get() != nullptr ? longName.Get() : W(name.wide);
  const HANDLE h = wide != nullptr
                       ? CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr)
                       : CreateFileA(name.narrow, access, share, nullptr, disposition, flags, nullptr);
  return reinterpret_cast<OsFile>(h);
}

}  // namespace

static_assert(sizeof(WideChar) == sizeof(wchar_t), "UTF-16 units are wchar_t on Windows");

uint32_t OsLastError() { return GetLastError(); }

void OsSetLastError(uint32_t error) { SetLastError(error); }

// Gives the major version on NT-family systems and 0 on others or when the query fails.
uint32_t OsQueryNtVersion() {
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return 0;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT ? info.dwMajorVersion : 0;
}

OsFile OsOpenFile(OsName name, bool write, bool shareWrite) {
  const DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
  const DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  return OpenBy(name, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

OsFile OsCreateFile(OsName name, bool exclusive) {
  // The folders on the way are held before the file is made. If that fails, nothing is created.
  if (!HoldFoldersOf(name)) return InvalidOsFile;
  // Exclusive creation fails on an existing file; otherwise CREATE_ALWAYS truncates it.
  return OpenBy(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                exclusive ? CREATE_NEW : CREATE_ALWAYS, 0);
}

OsFile OsOpenForTimes(OsName name) {
  // Backup semantics let a folder be opened too, so its times can be set.
  return OpenBy(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS);
}

bool OsCloseFile(OsFile file) { return CloseHandle(H(file)) != FALSE; }

bool OsReadFile(OsFile file, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  const BOOL ok = ReadFile(H(file), buffer, count, &got, nullptr);
  *done = got;
  return ok != FALSE;
}

bool OsWriteFile(OsFile file, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD put = 0;
  const BOOL ok = WriteFile(H(file), buffer, count, &put, nullptr);
  *done = put;
  // A short write counts as failure even when WriteFile succeeds.
  return ok != FALSE && put == count;
}

bool OsSeekFile(OsFile file, int64_t offset, int origin, int64_t* newPos) {
  // The 64-bit offset is split: 0x100000005 goes as low 5, high 1, and the call writes the new
  // high half back into high.
  LONG high = static_cast<LONG>(offset >> 32);
  // The all-ones low half is a valid position; only a set last-error value
  // tells a failure, so a stale value must not count.
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(H(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                                   static_cast<DWORD>(origin));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *newPos = static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  return true;
}

bool OsTruncateFile(OsFile file) { return SetEndOfFile(H(file)) != FALSE; }

// 1 disk, 2 character device, 3 pipe, 0 for anything else or an unknown type.
int OsFileType(OsFile file) {
  switch (GetFileType(H(file))) {
    case FILE_TYPE_DISK: return 1;
    case FILE_TYPE_CHAR: return 2;
    case FILE_TYPE_PIPE: return 3;
    default: return 0;
  }
}

bool OsSetFileTimes(OsFile file, const uint64_t* creation, const uint64_t* access,
                    const uint64_t* modification) {
  FILETIME c, a, m;
  if (creation != nullptr) c = ToFileTime(*creation);
  if (access != nullptr) a = ToFileTime(*access);
  if (modification != nullptr) m = ToFileTime(*modification);
  // A null pointer leaves that time unchanged; c, a and m are read only when their pointer is set.
  return SetFileTime(H(file), creation != nullptr ? &c : nullptr, access != nullptr ? &a : nullptr,
                     modification != nullptr ? &m : nullptr) != FALSE;
}

// No creation mode is applied here; the call only reports success.
bool OsSetCreationMode(OsFile) { return true; }

// File modes are not supported: this always fails with ERROR_NOT_SUPPORTED as the last error.
bool OsSetFileMode(OsFile, uint32_t) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}
