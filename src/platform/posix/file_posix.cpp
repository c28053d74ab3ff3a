// POSIX back end of the file object: one system call per request.
//
// Names are UTF-8 (the "ANSI" code page of this back end); a wide name is
// converted to UTF-8 first. "\" is the module's separator and becomes "/"
// here, at the system boundary. After a failure errno holds the Win32 error
// number of the condition (file_posix_errors below), so the module's checks
// for "access denied" or "path not found" read the same on both systems.
//
// Read-only is the absence of write bits, and it is honoured as Windows
// honours the read-only attribute even for a process that could override
// it (root): a file without write bits is not opened for writing, truncated
// or deleted.
//
// Sharing modes have no POSIX meaning (locks are advisory) and are not
// emulated.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_os.h"
#include "platform/posix/file_posix_util.h"

uint32_t Win32ErrorFromErrno(int error, bool creatingFolder) {
  switch (error) {
    case ENOENT:
      return creatingFolder ? OsErrorPathNotFound : OsErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return OsErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return OsErrorAccessDenied;
    case EEXIST:
    case ENOTEMPTY:
      return OsErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return OsErrorDiskFull;
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

bool FailWithErrno(bool creatingFolder) {
  OsSetLastError(Win32ErrorFromErrno(errno, creatingFolder));
  return false;
}

bool ToPosixPath(OsName name, char* dst, size_t dstSize) {
  char utf8[PosixPathBytes];
  const char* narrow = name.narrow;
  if (name.wide != nullptr) {
    if (!WideToChar(name.wide, utf8, sizeof(utf8))) {
      OsSetLastError(206);
      return false;
    }
    narrow = utf8;
  }
  if (narrow == nullptr) narrow = "";
  if (!ToSystemPath(narrow, dst, dstSize)) {
    OsSetLastError(206);
    return false;
  }
  return true;
}

bool IsReadOnlyFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

uint32_t OsLastError() { return static_cast<uint32_t>(errno); }

void OsSetLastError(uint32_t error) { errno = static_cast<int>(error); }

uint32_t OsQueryNtVersion() {
  // The NT paths are the ones with wide names and full features; this back
  // end supports them.
  return 10;
}

OsFile OsOpenFile(OsName name, bool write, bool /*shareWrite*/) {
  char path[PosixPathBytes];
  EntryAt at = {AT_FDCWD, path};
  if (!ToPosixPath(name, path, sizeof(path))) return InvalidOsFile;
  // A file opened for writing is reached as a created one is (below the held
  // folder, no link followed on the way or at the name); one only read is
  // opened by its name.
  if (write && !ResolveEntry(path, &at)) return InvalidOsFile;
  const int noFollow = write && at.dirFd != AT_FDCWD ? O_NOFOLLOW | O_NONBLOCK : 0;
  const int fd = openat(at.dirFd, at.leaf, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | noFollow);
  if (fd < 0) {
    FailWithErrno(false);
    return InvalidOsFile;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (write && IsReadOnlyFile(st)) ||
      (noFollow != 0 && !S_ISREG(st.st_mode))) {
    // A folder is not a file here, as on Windows.
    close(fd);
    OsSetLastError(OsErrorAccessDenied);
    return InvalidOsFile;
  }
  if (noFollow != 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// The non-exclusive create below a held folder: an existing name is used
// only when it is a regular file that may be written (a pipe, a device, a
// socket or a link there is refused, never opened for writing), and the
// file is opened without following a link and checked again once open.
OsFile CreateBelowHeld(const EntryAt& at) {
  struct stat st;
  if (fstatat(at.dirFd, at.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(st.st_mode) || IsReadOnlyFile(st))) {
    OsSetLastError(OsErrorAccessDenied);
    return InvalidOsFile;
  }
  const int fd = openat(at.dirFd, at.leaf, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        PrivateFileMode);
  if (fd < 0) {
    FailWithErrno(false);
    return InvalidOsFile;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    close(fd);
    OsSetLastError(OsErrorAccessDenied);
    return InvalidOsFile;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

OsFile OsCreateFile(OsName name, bool exclusive) {
  char path[PosixPathBytes];
  EntryAt at;
  if (!LocateEntry(name, path, &at)) return InvalidOsFile;
  if (exclusive) {
    // O_EXCL with O_CREAT fails on any existing name, links included. The
    // new file is private until it is given its mode (OsSetFileMode,
    // OsSetCreationMode) once its data is complete.
    const int fd = openat(at.dirFd, at.leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          PrivateFileMode);
    if (fd >= 0) return fd;
    if (errno == EEXIST) {
      OsSetLastError(OsErrorFileExists);
    } else {
      FailWithErrno(false);
    }
    return InvalidOsFile;
  }
  if (IsFolderHeld() && at.dirFd != AT_FDCWD) return CreateBelowHeld(at);
  struct stat st;
  if (stat(path, &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st))) {
    OsSetLastError(OsErrorAccessDenied);
    return InvalidOsFile;
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, NewEntryMode(0666));
  if (fd < 0) {
    FailWithErrno(false);
    return InvalidOsFile;
  }
  return fd;
}

bool OsCloseFile(OsFile file) {
  if (file < 0) {
    OsSetLastError(6);
    return false;
  }
  // The descriptor is released even when close reports an error.
  if (close(static_cast<int>(file)) != 0 && errno != EINTR) return FailWithErrno(false);
  return true;
}

bool OsReadFile(OsFile file, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  for (;;) {
    const ssize_t got = read(static_cast<int>(file), buffer, count);
    if (got >= 0) {
      *done = static_cast<uint32_t>(got);
      return true;
    }
    if (errno != EINTR) return FailWithErrno(false);
  }
}

bool OsWriteFile(OsFile file, const void* buffer, uint32_t count, uint32_t* done) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t written = 0;
  while (written < count) {
    const ssize_t put = write(static_cast<int>(file), bytes + written, count - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      *done = written;
      return FailWithErrno(false);
    }
    if (put == 0) {
      *done = written;
      OsSetLastError(OsErrorDiskFull);
      return false;
    }
    written += static_cast<uint32_t>(put);
  }
  *done = written;
  return true;
}

bool OsSeekFile(OsFile file, int64_t offset, int origin, int64_t* newPos) {
  static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    OsSetLastError(87);
    return false;
  }
  const off_t pos = lseek(static_cast<int>(file), static_cast<off_t>(offset), whence[origin]);
  if (pos < 0) return FailWithErrno(false);
  *newPos = static_cast<int64_t>(pos);
  return true;
}

bool OsTruncateFile(OsFile file) {
  const off_t pos = lseek(static_cast<int>(file), 0, SEEK_CUR);
  if (pos < 0) return FailWithErrno(false);
  if (ftruncate(static_cast<int>(file), pos) != 0) return FailWithErrno(false);
  return true;
}

int OsFileType(OsFile file) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return 0;
  if (S_ISCHR(st.st_mode)) return 2;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return 3;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return 1;
  return 0;
}

bool OsSetFileTimes(OsFile file, const uint64_t* /*creation: no POSIX counterpart*/,
                    const uint64_t* access, const uint64_t* modification) {
  struct timespec times[2];
  TimespecFromFileTime(access, &times[0]);
  TimespecFromFileTime(modification, &times[1]);
  if (futimens(static_cast<int>(file), times) != 0) return FailWithErrno(false);
  return true;
}

namespace {

// The umask is read once, at start-up, before the output writer's thread
// exists: reading it means setting it to 0 for a moment, which must never
// overlap a creation on another thread.
const mode_t processUmask = [] {
  const mode_t m = umask(0);
  umask(m);
  return m;
}();

}  // namespace

bool OsSetCreationMode(OsFile file) {
  return OsSetFileMode(file, NewEntryMode(0666) & ~processUmask);
}

bool OsSetFileMode(OsFile file, uint32_t mode) {
  if (fchmod(static_cast<int>(file), static_cast<mode_t>(mode)) != 0) return FailWithErrno(false);
  return true;
}
