// ApplySecurity, EnablePrivileges and ApplyServiceData: see security_data.h.
#include "extract/security_data.h"

#include "extract/security_os.h"
#include "extract/stream_data.h"
#include "platform/error_reporter.h"
#include "platform/file_handle.h"
#include "platform/grow_buffer.h"
#include "ui/info_log.h"
#include "ui/message_table.h"

// Set only by EnablePrivileges, and only when the system grants the privilege. ApplySecurity reads
// it to decide whether to add the system access list bit.
bool securityPrivilegeHeld = false;

namespace {

// Set before the system call, so a failed attempt also stops any later one.
bool privilegesTried = false;

// Security identifier: revision 1, sub-authority count (at most 15), a 6-byte
// authority, then 4 bytes per sub-authority.
constexpr size_t SidFixedBytes = 8;
constexpr uint8_t SidRevision = 1;
constexpr uint8_t SidMaxSubAuthorities = 15;
// Access list: revision, padding, size (16 bits, header and entries),
// entry count (16 bits), padding (16 bits); each entry starts with type,
// flags and its own size (16 bits).
constexpr size_t AclHeaderBytes = 8;
constexpr size_t AceHeaderBytes = 4;
constexpr uint8_t AclMinRevision = 2;
constexpr uint8_t AclMaxRevision = 4;
constexpr uint8_t DescriptorRevision = 1;

// Little-endian: the bytes 0x34 0x12 give 0x1234.
uint32_t Get16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// A part's offset must point past the fixed start and leave `need` bytes.
bool PartFits(uint64_t offset, uint64_t need, size_t size) {
  // The sum is taken in 64 bits, so a 32-bit offset such as 0xFFFFFFF8 plus `need` cannot wrap
  // round to a small value and pass.
  return offset >= SecurityDescriptorHeaderBytes && offset + need <= size;
}

bool SidFits(const uint8_t* data, size_t size, uint32_t offset) {
  // An owner or group offset of 0 means the part is absent, and that is accepted.
  if (offset == 0) return true;
  if (!PartFits(offset, SidFixedBytes, size)) return false;
  const uint8_t* sid = data + offset;
  if (!(sid[0] == SidRevision && sid[1] <= SidMaxSubAuthorities)) return false;
  // The second check covers the sub-authorities: a count of 5 needs 8 + 20 = 28 bytes from the
  // offset.
  return PartFits(offset, SidFixedBytes + 4u * sid[1], size);
}

bool AclFits(const uint8_t* data, size_t size, uint32_t offset, bool present) {
  // A list whose present bit is clear, or whose offset is 0, is accepted without reading any of
  // its bytes.
  if (!present || offset == 0) return true;
  if (!PartFits(offset, AclHeaderBytes, size)) return false;
  const uint8_t* acl = data + offset;
  const uint32_t aclBytes = Get16(acl + 2);
  const uint32_t entries = Get16(acl + 4);
  if (!(acl[0] >= AclMinRevision && acl[0] <= AclMaxRevision)) return false;
  // From here on, entries are checked against the list's own size, and that size has already been
  // checked against the descriptor.
  if (!(aclBytes >= AclHeaderBytes && PartFits(offset, aclBytes, size))) return false;
  uint32_t pos = AclHeaderBytes;
  for (uint32_t i = 0; i < entries; ++i) {
    // Both sizes are 16-bit values, so the sums cannot overflow. Each entry is at least 4 bytes,
    // so `pos` always advances. Example: a list size of 28 with entries of 8 and 12 moves `pos`
    // from 8 to 16 to 28. A third entry would then fail, since 28 + 4 > 28.
    if (!(pos + AceHeaderBytes <= aclBytes)) return false;
    const uint32_t entryBytes = Get16(acl + pos + 2);
    if (!(entryBytes >= AceHeaderBytes && pos + entryBytes <= aclBytes)) return false;
    pos += entryBytes;
  }
  return true;
}

}  // namespace

bool IsContainedSecurityDescriptor(const uint8_t* data, size_t size) {
  if (data == nullptr || size < SecurityDescriptorHeaderBytes) return false;
  const uint32_t control = Get16(data + 2);
  // Only the self-relative form stores offsets, which is what the checks below read.
  if (!(data[0] == DescriptorRevision && (control & DescriptorSelfRelative))) return false;
  return SidFits(data, size, Get32(data + 4)) && SidFits(data, size, Get32(data + 8)) &&
         AclFits(data, size, Get32(data + 12), (control & DescriptorSaclPresent) != 0) &&
         AclFits(data, size, Get32(data + 16), (control & DescriptorDaclPresent) != 0);
}

void EnablePrivileges() {
  if (privilegesTried) return;
  privilegesTried = true;
  if (OsEnableSecurityPrivileges()) securityPrivilegeHeld = true;
}

void ApplySecurity(ArchiveFile& archive, const char* name, const WideChar* wideName) {
  if (WinNtVersion() == 0 || !OsHasSecurityData()) return;
  GrowBuffer<uint8_t> descriptor;
  // A failed read has raised its own exit code.
  if (!archive.ReadServiceData(&descriptor, nullptr)) return;
  // Called first so that its outcome picks the parts to set: 0x7, or 0xF once the privilege is
  // held.
  EnablePrivileges();
  const uint32_t information = SecurityInfoBasic | (securityPrivilegeHeld ? SecurityInfoSacl : 0);
  const bool applied =
      IsContainedSecurityDescriptor(descriptor.data, static_cast<size_t>(descriptor.size)) &&
      OsSetFileSecurity(ChooseName(name, wideName), information, descriptor.data);
  // A descriptor that fails the check and one the system refuses end the same way: a message and a
  // warning exit code.
  if (!applied) {
    ReportErrorText(LoadMessage(MessageSecurityRefused), ShownPath(name));
    errorReporter.RaiseExitCode(ExitWarning);
  }
}

void ApplyServiceData(const ExtractOptions& options, ArchiveFile& archive, const char* name,
                      const WideChar* wideName) {
  const char* service = archive.serviceHeader.name;
  if (options.restoreSecurity && StrCmp(service, ServiceSecurity) == 0) {
    ApplySecurity(archive, name, wideName);
  }
  if (StrCmp(service, ServiceStream) == 0) ExtractStream(archive, name, wideName);
}
