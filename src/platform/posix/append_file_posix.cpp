// OsOpenAppendFile on POSIX; see append_file.h.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Opens the named file for appending, creating it with mode 0600 when missing and never through a
// link at the name. The open may fail: ENOENT is reported as path not found and any other error as
// access denied. Once open, anything but a regular file owned by the effective user is closed and
// refused as access denied.
OsFile OsOpenAppendFile(const char* name) {
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    OsSetLastError(errno == ENOENT ? OsErrorPathNotFound : OsErrorAccessDenied);
    return InvalidOsFile;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    OsSetLastError(OsErrorAccessDenied);
    return InvalidOsFile;
  }
  return fd;
}
