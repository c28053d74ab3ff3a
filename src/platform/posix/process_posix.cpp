// Process facilities, POSIX back end. See process.h.
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/auxv.h>
#endif

void RestrictDllSearch() {
  // Shared objects are found through the loader's fixed paths; nothing to do.
}

// The running program's file: /proc/self/exe, else (no procfs: an empty
// chroot, a container without /proc) the path it was started by, which the
// kernel keeps in the auxiliary vector, made absolute against the folder the
// process started in. That one is resolved once, at the first call, which the
// modules make before they change folder.
bool GetModulePath(char* path, size_t size) {
  if (size == 0) return false;
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
#if defined(__linux__)
  static char started[PATH_MAX];
  if (n <= 0 && started[0] == 0) {
    const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (name == nullptr || realpath(name, started) == nullptr) started[0] = 0;
  }
  if (n <= 0 && started[0] != 0) {
    n = static_cast<ssize_t>(std::strlen(started));
    std::memcpy(buffer, started, static_cast<size_t>(n));
  }
#endif
  if (n <= 0) {
    path[0] = 0;
    return false;
  }
  size_t length = static_cast<size_t>(n);
  if (length >= size) length = size - 1;
  std::memcpy(path, buffer, length);
  path[length] = 0;
  return true;
}

bool SetEnvironmentValue(const char* name, const char* value) {
  return setenv(name, value, 1) == 0;
}

bool GetEnvironmentValue(const char* name, char* value, size_t size) {
  if (size == 0) return false;
  const char* found = std::getenv(name);
  if (found == nullptr) {
    value[0] = 0;
    return false;
  }
  size_t length = std::strlen(found);
  if (length >= size) length = size - 1;
  std::memcpy(value, found, length);
  value[length] = 0;
  return true;
}

int GetLastSystemError() { return errno; }

void SetLastSystemError(int error) { errno = error; }

const bool CommandLineIsWordVector = true;

namespace {

bool IsShellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("_./:=@%+,-", c) != nullptr;
}

}  // namespace

bool GetCommandLineText(int argc, char** argv, char* line, size_t size) {
  if (size == 0) return false;
  size_t length = 0;
  line[0] = 0;
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    bool plain = word[0] != 0;
    for (const char* p = word; *p != 0 && plain; ++p) plain = IsShellSafe(*p);
    // The quoted form: what the word needs, written only when all of it fits.
    size_t need = i > 0 ? 1 : 0;
    for (const char* p = word; *p != 0; ++p) need += *p == '\'' ? 4 : 1;
    if (!plain) need += 2;
    if (length + need + 1 > size) break;
    if (i > 0) line[length++] = ' ';
    if (!plain) line[length++] = '\'';
    for (const char* p = word; *p != 0; ++p) {
      if (*p == '\'') {
        std::memcpy(line + length, "'\\''", 4);
        length += 4;
      } else {
        line[length++] = *p;
      }
    }
    if (!plain) line[length++] = '\'';
    line[length] = 0;
  }
  return argc > 0;
}
