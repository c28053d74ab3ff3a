// Whether users other than the trusted ones can change a file or folder on
// the way to a program that an elevated run starts, decided from the
// object's owner and access entries as the Windows back end reads them.
//
// Trusted are Administrators, SYSTEM, TrustedInstaller and the running user;
// an owner who is anyone else may always rewrite the entries. Which rights
// count depends on the object's place on the way:
//   - a folder above the program's folder: renaming or replacing what is in
//     it (delete-child), or the folder itself (delete, write-DAC,
//     write-owner);
//   - the program's own folder: those, and adding files or folders to it
//     (a planted library next to the program is loaded by it);
//   - the program file: writing or appending data, and delete, write-DAC,
//     write-owner.
// Generic-all and generic-write count wherever they appear. Inherit-only
// entries do not apply to the object itself. Deny entries are not weighed:
// an allow entry that grants a right counts even when a deny entry takes it
// away again, which can only refuse more.
#pragma once

#include <cstdint>

enum class PathRole : int { Ancestor, ProgramFolder, ProgramFile };

struct AccessEntryView {
  bool allow = true;
  bool inheritOnly = false;
  bool trustedSid = false;  // Administrators, SYSTEM, TrustedInstaller, the running user
  uint32_t mask = 0;
};

// The rights by their Windows values.
namespace access_right {
constexpr uint32_t WriteData = 0x0002;       // a folder: add a file
constexpr uint32_t AppendData = 0x0004;      // a folder: add a folder
constexpr uint32_t DeleteChild = 0x0040;
constexpr uint32_t Delete = 0x00010000;
constexpr uint32_t WriteDac = 0x00040000;
constexpr uint32_t WriteOwner = 0x00080000;
constexpr uint32_t GenericAll = 0x10000000;
constexpr uint32_t GenericWrite = 0x40000000;
}  // namespace access_right

// The rights that make the object changeable in its `role`.
uint32_t ChangingRights(PathRole role);

// True when someone other than the trusted users can change the object:
// `hasDacl` false is a null DACL (everyone may do everything).
bool OthersCanChange(bool hasDacl, bool ownerTrusted, const AccessEntryView* entries, int count,
                     PathRole role);
