// The system side of security data and alternate streams.
//
// Security descriptors and named streams exist only on Windows (NTFS). The
// Windows back end (win32/security_os_win32.cpp) makes the calls; the POSIX
// back end (posix/security_os_posix.cpp) reports both as not supported, and
// the callers then pass the service data over silently.
#pragma once

#include <cstdint>

#include "platform/file_os.h"

// True when the system keeps file security descriptors.
bool OsHasSecurityData();
// True when the system keeps named alternate streams ("file:stream").
bool OsHasNamedStreams();
// Opens the process token for privilege adjustment, enables
// "SeSecurityPrivilege" and then "SeRestorePrivilege" (whose outcome does not
// matter) and closes the token. True only when the security privilege was
// really granted.
bool OsEnableSecurityPrivileges();
// Sets the parts `information` names (owner 0x1, group 0x2, access list 0x4,
// system access list 0x8) from a self-relative descriptor; the system's
// result.
bool OsSetFileSecurity(OsName name, uint32_t information, const uint8_t* descriptor);
