// Security data and the dispatch of the service data that follows a file.
//
// An archive may follow a file header with service headers that belong to the
// file: "ACL" carries its Windows security descriptor (self-relative form),
// "STM" one named alternate stream (stream_data.h). ApplyServiceData hands the
// current service header to the one that applies. Security data is applied
// only when the extraction settings ask for it; streams always are.
//
// Both kinds exist only on NT-family Windows. Elsewhere, the POSIX module
// included, they are passed over silently: nothing is read, logged or raised.
//
// A stored descriptor is checked before the system sees it: every part it
// names (owner, group, the two access lists and their entries) must lie
// inside the stored bytes, so the system never reads beyond the buffer. A
// descriptor that fails the check is treated as one the system refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_file.h"
#include "archive/extract_options.h"
#include "platform/strings.h"

// The fixed start of a self-relative descriptor:
//   0 revision (1)  1 padding  2 control (16 bits)  4 owner offset
//   8 group offset  12 system access list offset  16 access list offset
// Offsets count from the descriptor's first byte; 0 means "absent".
constexpr size_t SecurityDescriptorHeaderBytes = 20;
constexpr uint16_t DescriptorSelfRelative = 0x8000;
constexpr uint16_t DescriptorDaclPresent = 0x0004;
constexpr uint16_t DescriptorSaclPresent = 0x0010;

// Parts of a descriptor to set: owner, group and access list always; the
// system access list only while the security privilege is held.
constexpr uint32_t SecurityInfoBasic = 0x7;
constexpr uint32_t SecurityInfoSacl = 0x8;

// Message logged when the system refuses a descriptor; the string table has
// no text for it, so only the exit code tells.
constexpr int MessageSecurityRefused = 996;

// True once the security privilege has been enabled in this process.
extern bool securityPrivilegeHeld;

// True when `size` bytes hold a self-relative descriptor all of whose parts
// lie inside them.
bool IsContainedSecurityDescriptor(const uint8_t* data, size_t size);

// Enables the security and restore privileges, once per process; a failure
// is not retried.
void EnablePrivileges();

// Applies the "ACL" data of the archive's current service header to the file
// `name` (`wideName` may be null).
void ApplySecurity(ArchiveFile& archive, const char* name, const WideChar* wideName);

// Applies the current service header ("ACL" when options.restoreSecurity is
// set, "STM" always) to the entry extracted last; other names are ignored.
void ApplyServiceData(const ExtractOptions& options, ArchiveFile& archive, const char* name,
                      const WideChar* wideName);
