// Fuzz target of the routines that read a path the user typed or an archive
// named: ExpandHomeFolder ("~" as the home folder) into buffers of every size,
// in place and into a second buffer, and PathCrossesLink (the walk over the
// folders of a name, both name forms). Properties: the result always fits
// and is terminated; in place gives the same text as into a second buffer;
// an expanded result begins with the home folder and ends with the text after
// the "~"; a path that is not expanded comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool homeSet = false;
  if (!homeSet) {
    setenv("HOME", "/home/fuzz", 1);
    homeSet = true;
  }
  // The first byte chooses the buffer size, the rest is the path.
  const size_t dstSize = 1 + data[0] % 96;
  char source[PathBufferChars];
  const size_t n = size - 1 < sizeof(source) - 1 ? size - 1 : sizeof(source) - 1;
  memcpy(source, data + 1, n);
  source[n] = 0;

  char out[128];
  memset(out, 'Z', sizeof(out));
  const bool expanded = ExpandHomeFolder(source, out, dstSize);
  if (memchr(out, 0, dstSize) == nullptr) abort();
  for (size_t i = dstSize; i < sizeof(out); ++i)
    if (out[i] != 'Z') abort();  // written beyond the buffer
  if (expanded) {
#ifndef _WIN32
    const size_t rest = strlen(source + 1);
    if (strncmp(out, "/home/fuzz", 10) != 0) abort();
    if (strcmp(out + strlen(out) - rest, source + 1) != 0) abort();
#endif
  } else if (strlen(source) < dstSize && strcmp(out, source) != 0) {
    abort();
  }
  char inPlace[128];
  memset(inPlace, 'Z', sizeof(inPlace));
  const size_t copy = strlen(source) < dstSize ? strlen(source) : dstSize - 1;
  memcpy(inPlace, source, copy);
  inPlace[copy] = 0;
  char separate[128];
  const bool separateExpanded = ExpandHomeFolder(inPlace, separate, dstSize);
  if (ExpandHomeFolder(inPlace, inPlace, dstSize) != separateExpanded) abort();
  if (strcmp(inPlace, separate) != 0) abort();

  // The walk reads the names of the fuzzer's current folder only.
  PathCrossesLink(source, nullptr, (data[0] & 1) != 0);
  WideChar wide[WideBufferChars];
  size_t units = 0;
  for (size_t i = 1; i + 1 < size && units + 1 < WideBufferChars; i += 2)
    wide[units++] = static_cast<WideChar>(data[i] | (data[i + 1] << 8));
  wide[units] = 0;
  PathCrossesLink(source, wide, (data[0] & 2) != 0);
  return 0;
}
