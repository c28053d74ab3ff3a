// The safe target of an alternate stream, built from arbitrary stored names.
//
// Input: one byte choosing the file name (a one-letter name, a name with a
// folder, or a long one), the rest the stored stream name. Properties: an
// accepted target is the file's name (".\" before a one-letter name), one
// colon and a non-empty stream name without separators, colons or control
// characters; it always fits the target room.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "extract/stream_data.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string longName(1000, 'n');
  const char* names[] = {"a", "dir\\file.txt", longName.c_str()};
  const char* prefixes[] = {".\\a", "dir\\file.txt", longName.c_str()};
  const int which = data[0] % 3;
  WideChar target[StreamTargetUnits];
  if (!BuildStreamTarget(names[which], nullptr, data + 1, size - 1, target)) return 0;

  const std::string prefix = prefixes[which];
  const size_t length = WcsLen(target);
  if (!(length < StreamTargetUnits)) std::abort();
  if (!(length > prefix.size() + 1)) std::abort();
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (target[i] != static_cast<unsigned char>(prefix[i])) std::abort();
  }
  if (target[prefix.size()] != ':') std::abort();
  for (size_t i = prefix.size() + 1; i < length; ++i) {
    const WideChar unit = target[i];
    if (unit < 32 || IsPathDiv(unit) || IsDriveDiv(unit)) std::abort();
  }
  return 0;
}
