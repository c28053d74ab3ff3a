// POSIX keeps neither Windows security descriptors nor named streams: both
// kinds of service data are passed over.
#include "extract/security_os.h"

bool OsHasSecurityData() { return false; }

bool OsHasNamedStreams() { return false; }

bool OsEnableSecurityPrivileges() { return false; }

bool OsSetFileSecurity(OsName, uint32_t, const uint8_t*) { return false; }
