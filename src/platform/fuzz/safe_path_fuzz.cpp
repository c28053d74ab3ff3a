// Fuzz target for ConvertToSafePath, narrow and wide, in its three ways of
// passing a destination. Whatever the archived name, the result must stay
// inside the destination folder: no "." or ".." component (nor any other made
// only of dots and spaces), no leading separator, no drive, no network prefix;
// the in-place and the separate-destination forms must agree.
//
// Input: the bytes are the narrow name (up to the first zero); the same bytes
// taken two at a time, low byte first, are the wide name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename Char>
size_t Length(const Char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename Char>
void CheckSafe(const Char* s) {
  Check(!IsPathDiv(s[0]));                    // not absolute, no network prefix
  Check(!(s[0] != 0 && IsDriveDiv(s[1])));  // no drive
  const size_t n = Length(s);
  size_t begin = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || IsPathDiv(s[i])) {
      bool dotsOnly = true;
      bool hasDot = false;
      for (size_t k = begin; k < i; ++k) {
        if (s[k] == '.') hasDot = true;
        else if (s[k] != ' ') dotsOnly = false;
      }
      // An empty component may only be the end after a trailing separator.
      Check(!(dotsOnly && (hasDot || i > begin)));
      Check(!(i == begin && i != n));
      begin = i + 1;
    }
  }
}

template <typename Char>
void Run(const std::vector<Char>& input) {
  std::vector<Char> path(input);
  std::vector<Char> dst(PathBufferChars, Char('#'));
  Char* start = ConvertToSafePath(path.data(), dst.data());
  Check(start >= path.data() && start <= path.data() + input.size() - 1);
  Check(std::memcmp(path.data(), input.data(), input.size() * sizeof(Char)) == 0);  // untouched
  Check(Length(dst.data()) <= PathBufferChars - 1);
  CheckSafe(dst.data());

  Char* inPlace = ConvertToSafePath(path.data(), nullptr);
  Check(inPlace == start);
  CheckSafe(inPlace);
  if (Length(inPlace) < PathBufferChars - 1) {
    Check(std::memcmp(inPlace, dst.data(), (Length(inPlace) + 1) * sizeof(Char)) == 0);
  }

  std::vector<Char> self(input);
  if (self.size() < PathBufferChars) {
    ConvertToSafePath(self.data(), self.data());
    CheckSafe(self.data());
    Check(std::memcmp(self.data(), dst.data(), (Length(self.data()) + 1) * sizeof(Char)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::vector<char> narrow;
  for (size_t i = 0; i < size && data[i] != 0; ++i) narrow.push_back(static_cast<char>(data[i]));
  narrow.push_back(0);
  Run(narrow);

  std::vector<WideChar> wide;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<WideChar>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    wide.push_back(unit);
  }
  wide.push_back(0);
  Run(wide);
  return 0;
}
