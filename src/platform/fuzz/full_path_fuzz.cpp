// Fuzz target of ConvertToFullPath: any name, relative or absolute, with any
// mix of separators, dots and lengths. Properties: the result always fits and
// is terminated; a converted result is absolute and free of "." and ".."
// components; converting in place gives the same text as into a second buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "platform/strings.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A "." or ".." component anywhere in the text.
bool HasDotComponent(const char* s) {
  const char* start = s;
  for (const char* p = s;; ++p) {
    if (*p == 0 || IsSeparator(*p)) {
      const size_t n = static_cast<size_t>(p - start);
      if ((n == 1 && start[0] == '.') || (n == 2 && start[0] == '.' && start[1] == '.')) {
        return true;
      }
      if (*p == 0) return false;
      start = p + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char source[PathBufferChars + 200];
  const size_t n = size < sizeof(source) - 1 ? size : sizeof(source) - 1;
  memcpy(source, data, n);
  source[n] = 0;
  if (strlen(source) >= PathBufferChars) source[PathBufferChars - 1] = 0;

  char out[PathBufferChars + 16];
  memset(out, 'Z', sizeof(out));
  ConvertToFullPath(source, out);
  const void* end = memchr(out, 0, PathBufferChars);
  if (end == nullptr) abort();  // not terminated within the buffer

  if (strcmp(out, source) != 0) {
    if (out[0] != '/') abort();
    if (HasDotComponent(out + 1)) abort();
  }

  char inPlace[PathBufferChars];
  memcpy(inPlace, source, strlen(source) + 1);
  ConvertToFullPath(inPlace, inPlace);
  if (strcmp(inPlace, out) != 0) abort();
  return 0;
}
