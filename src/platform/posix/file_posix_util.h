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
// Where a name is reached: the folder descriptor for the *at calls (AT_FDCWD
// when nothing is held) and the last component, pointing into the path.
struct EntryAt {
  int dirFd;
  const char* leaf;
};
// Finds where the system path `path` is reached (held_folder_posix.cpp): while
// the current folder is held and the path is relative without a ".."
// component, its folders are opened one by one below the held folder without
// following a link, and dirFd is the last one's descriptor (owned by the
// walk; valid until the next ResolveEntry or ForgetHeldFolders). Otherwise
// AT_FDCWD and the whole path. Trailing "/" are cut off `path`. False, with
// the last error set (3 for a link or a file on the way), when a folder on
// the way cannot be opened.
bool ResolveEntry(char* path, EntryAt* at);
// ToPosixPath and ResolveEntry into `path` (PosixPathBytes bytes).
bool LocateEntry(OsName name, char* path, EntryAt* at);
// A folder is held (HoldCurrentFolder).
bool IsFolderHeld();
// Closes the open folders below the held one; after a folder was removed or
// renamed they may no longer be where their names are.
void ForgetHeldFolders();
// The mode of an exclusively created file: no access for anyone else until
// its data is complete and it is given its own mode.
constexpr mode_t PrivateFileMode = 0600;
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
