// Mode bits on POSIX: fchmod with the permission bits of UnixModeToApply, on
// a descriptor, never through a name that a link could redirect.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/unix_mode.h"
#include "platform/file_os.h"
#include "platform/posix/file_posix_util.h"

bool SystemHasUnixModes() { return true; }

UnixModeLimits CurrentUnixModeLimits() {
  UnixModeLimits limits;
  const mode_t mask = umask(0);
  umask(mask);
  limits.umask = static_cast<uint32_t>(mask);
  limits.dropSharedWrite = geteuid() == 0 && !keepSharedWriteBits;
  return limits;
}

bool ApplyUnixMode(const char* name, const WideChar* wideName, uint32_t mode, bool isDirectory,
                   const UnixModeLimits& limits) {
  // The wide form is the one the file-system calls used when it is present;
  // the entry is reached as they reach it (below the held folder, no link
  // followed on the way or at the name).
  char path[PosixPathBytes];
  EntryAt at;
  if (!LocateEntry(ChooseName(name, wideName), path, &at)) return false;
  const int fd = openat(at.dirFd, at.leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                                               (isDirectory ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool done =
      fchmod(fd, static_cast<mode_t>(UnixModeToApply(mode, isDirectory, limits))) == 0;
  close(fd);
  return done;
}
