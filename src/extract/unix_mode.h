// The mode bits of entries packed on a Unix host (host system 3).
//
// The POSIX module gives extracted files and folders the permission bits
// stored in the archive, so executables stay executable, less the process's
// umask, as any new file gets. Set-user-id, set-group-id and sticky bits are
// never applied: an archive must not be able to hand out privileges. When the
// effective user is root, group and other write bits are dropped too (an
// installer run with sudo must not leave files others can change) unless the
// script's SharedWrite command keeps them. A folder always keeps read, write
// and search access for its owner so that the entries after it can still be
// extracted into it. Files get their bits through their open descriptor,
// folders through a descriptor opened without following a link. The Windows
// module has no mode bits; there the calls do nothing.
#pragma once

#include <cstdint>

#include "platform/file_handle.h"
#include "platform/strings.h"

// The permission bits that are applied.
constexpr uint32_t UnixPermissionBits = 0777;
constexpr uint32_t UnixOwnerAllBits = 0700;
constexpr uint32_t UnixSharedWriteBits = 0022;

// What takes bits away from the stored ones besides the privilege bits.
struct UnixModeLimits {
  uint32_t umask = 0;            // the process's umask
  bool dropSharedWrite = false;  // root without SharedWrite
};

// Set by the script's SharedWrite command: root keeps the stored group and
// other write bits.
extern bool keepSharedWriteBits;

// The bits ApplyUnixMode sets for a stored `mode`.
uint32_t UnixModeToApply(uint32_t mode, bool isDirectory, const UnixModeLimits& limits = {});
// The limits of this process now (POSIX: its umask; root drops the shared
// write bits unless keepSharedWriteBits).
UnixModeLimits CurrentUnixModeLimits();
// True when the system keeps mode bits (the POSIX back end).
bool SystemHasUnixModes();
// Applies UnixModeToApply(mode, limits) to the folder, opened without
// following a link; false when that failed or the system has no mode bits.
bool ApplyUnixMode(const char* name, const WideChar* wideName, uint32_t mode, bool isDirectory,
                   const UnixModeLimits& limits);
// The same for a file through its open handle, with CurrentUnixModeLimits().
bool ApplyUnixModeToFile(FileHandle& file, uint32_t mode);
