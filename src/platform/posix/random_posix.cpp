// FillRandomBytes on POSIX: getrandom, with /dev/urandom where the call is
// missing (ENOSYS).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#if defined(__linux__)
#include <sys/random.h>
#endif

#include "platform/random_bytes.h"

namespace {

// Reads until size bytes arrive, retrying reads cut short by a signal; an end of file or error
// closes the descriptor and fails, and p may already hold part of the bytes.
bool ReadUrandom(uint8_t* p, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (size > 0) {
    const ssize_t got = read(fd, p, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      return false;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

}  // namespace

bool FillRandomBytes(void* data, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(data);
#if defined(__linux__)
  // getrandom may return fewer bytes than asked, so p and size advance until none are left.
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Only the bytes still missing come from /dev/urandom.
    if (got < 0 && errno == ENOSYS) return ReadUrandom(p, size);
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
#else
  return ReadUrandom(p, size);
#endif
}
