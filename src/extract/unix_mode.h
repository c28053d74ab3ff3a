// The mode bits of entries packed on a Unix host (host system 3).
//
// The POSIX module gives extracted files and folders the permission bits
// stored in the archive, so executables stay executable. Set-user-id,
// set-group-id and sticky bits are never applied: an archive must not be able
// to hand out privileges. A folder always keeps read, write and search access
// for its owner so that the entries after it can still be extracted into it.
// The Windows module has no mode bits; there the call does nothing.
#pragma once

#include <cstdint>

#include "platform/strings.h"

// The permission bits that are applied.
constexpr uint32_t UnixPermissionBits = 0777;
constexpr uint32_t UnixOwnerAllBits = 0700;

// The bits ApplyUnixMode sets for a stored `mode`.
uint32_t UnixModeToApply(uint32_t mode, bool isDirectory);
// True when the system keeps mode bits (the POSIX back end).
bool SystemHasUnixModes();
// Applies UnixModeToApply(mode) to the file or folder; false when that failed
// or the system has no mode bits.
bool ApplyUnixMode(const char* name, const WideChar* wideName, uint32_t mode, bool isDirectory);
