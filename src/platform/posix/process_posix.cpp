// Process facilities, POSIX back end. See process.h.
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

void RestrictDllSearch() {
  // Shared objects are found through the loader's fixed paths; nothing to do.
}

bool GetModulePath(char* path, size_t size) {
  if (size == 0) return false;
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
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

bool GetCommandLineText(int argc, char** argv, char* line, size_t size) {
  if (size == 0) return false;
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 < size) line[length++] = c;
  };
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    const bool quote = std::strpbrk(word, " \t") != nullptr;
    if (i > 0) put(' ');
    if (quote) put('"');
    for (const char* p = word; *p != 0; ++p) put(*p);
    if (quote) put('"');
  }
  line[length] = 0;
  return argc > 0;
}
