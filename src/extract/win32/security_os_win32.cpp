// Security descriptors and privileges through the Win32 security calls.
#include <windows.h>

#include "extract/security_os.h"
#include "platform/win32/long_path.h"

namespace {

// Enables one privilege of the token; true only when the system granted it
// (AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED when the
// account does not hold the privilege).
bool EnablePrivilege(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES wanted;
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege, &wanted.Privileges[0].Luid)) return false;
  SetLastError(ERROR_SUCCESS);
  const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &wanted, sizeof(wanted), nullptr, nullptr);
  return adjusted && GetLastError() == ERROR_SUCCESS;
}

}  // namespace

bool OsHasSecurityData() { return true; }

bool OsHasNamedStreams() { return true; }

bool OsEnableSecurityPrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  const bool held = EnablePrivilege(token, "SeSecurityPrivilege");
  EnablePrivilege(token, "SeRestorePrivilege");
  CloseHandle(token);
  return held;
}

bool OsSetFileSecurity(OsName name, uint32_t information, const uint8_t* descriptor) {
  // The descriptor is only read; the calls take a non-const pointer.
  PSECURITY_DESCRIPTOR sd = const_cast<uint8_t*>(descriptor);
  const LongName longName(name);
  if (longName.Get() != nullptr) return SetFileSecurityW(longName.Get(), information, sd) != 0;
  if (name.wide != nullptr) {
    return SetFileSecurityW(reinterpret_cast<LPCWSTR>(name.wide), information, sd) != 0;
  }
  return SetFileSecurityA(name.narrow, information, sd) != 0;
}
