// Helpers shared by the POSIX file and file-system back ends.
#pragma once

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/file_os.h"
#include "platform/paths.h"
#include "platform/time_record.h"

// A wide name of 1024 UTF-16 units takes at most 3 bytes per unit in UTF-8.
constexpr size_t PosixPathBytes = 4096;

// The Win32 error number of an errno value. ENOENT reads as "path not found"
// when a folder is being created (as CreateDirectory reports a missing
// parent), else as "file not found".
uint32_t Win32ErrorFromErrno(int error, bool creatingFolder);
// Stores the Win32 number of errno as the last error; returns false.
bool FailWithErrno(bool creatingFolder);
// The system path of a module name: UTF-8, "/" for "\". False (last error
// 206) when it does not fit.
bool ToPosixPath(OsName name, char* dst, size_t dstSize);
// The mode a new file or folder is created with: `mode`, less the group and
// other write bits when the effective user is root, so that an installer run
// with sudo never makes entries others can change (the umask takes the rest).
inline mode_t NewEntryMode(mode_t mode) {
  return geteuid() == 0 ? mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH) : mode;
}
// A regular file without any write bit: this back end's read-only attribute.
bool IsReadOnlyFile(const struct stat& st);

// A file time for futimens/utimensat: null means "leave it" (UTIME_OMIT).
inline void TimespecFromFileTime(const uint64_t* fileTime, struct timespec* ts) {
  if (fileTime == nullptr) {
    ts->tv_sec = 0;
    ts->tv_nsec = UTIME_OMIT;
    return;
  }
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  FileTimeToUnix(*fileTime, &seconds, &nanoseconds);
  ts->tv_sec = static_cast<time_t>(seconds);
  ts->tv_nsec = static_cast<long>(nanoseconds);
}

inline uint64_t FileTimeFromTimespec(const struct timespec& ts) {
  return FileTimeFromUnix(static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec));
}
