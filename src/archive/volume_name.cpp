// Volume names; see volume_name.h.
#include "archive/volume_name.h"

#include "platform/paths.h"
#include "platform/strings.h"

namespace {

constexpr char DefaultExtension[] = "kel";

// Sets the extension that starts at `dot` (the "." itself) to `ext`, within
// the buffer.
void ReplaceExtension(char* name, size_t size, char* dot, const char* ext) {
  const size_t offset = static_cast<size_t>(dot + 1 - name);
  if (offset >= size) return;
  StrCopyBounded(dot + 1, ext, size - offset);
}

// Adds one to an old-numbering extension from its last character: "9" becomes
// "0" and carries left; a carry into the first character raises it ("k99"
// gives "l00"), and a "9" in the first character becomes "A".
void IncrementOldExtension(char* dot) {
  char* p = dot + StrLen(dot) - 1;
  while (p > dot && *p == '9') {
    if (p[-1] == '.') {
      *p = 'A';
      return;
    }
    *p = '0';
    --p;
  }
  if (p > dot) ++*p;
}

// Adds one to the digit group whose last digit is `digit`: "9" becomes "0"
// and carries left over the group; a carry out of the group inserts a "1"
// before it ("part9" gives "part10") when the buffer has room.
void IncrementNewNumber(char* name, size_t size, char* digit) {
  char* p = digit;
  for (;;) {
    if (*p != '9') {
      ++*p;
      return;
    }
    *p = '0';
    if (p > name && IsDigit(static_cast<unsigned char>(p[-1]))) {
      --p;
      continue;
    }
    const size_t length = StrLen(name);
    if (length + 2 > size) {
      // No room for one more digit: undo the carry so the name is unchanged.
      for (char* q = p; q <= digit; ++q) *q = '9';
      return;
    }
    MemMove(p + 1, p, length + 1 - static_cast<size_t>(p - name));
    *p = '1';
    return;
  }
}

}  // namespace

bool IsFirstVolumeExtension(const char* ext) {
  if (ext[0] == 0 || StrICmp(ext, "exe") == 0 || StrICmp(ext, "sfx") == 0) return true;
#if !defined(_WIN32)
  if (StrICmp(ext, "run") == 0) return true;
#endif
  return false;
}

char* VolumeNumberPart(char* name) {
  if (name[0] == 0) return name;
  char* p = name + StrLen(name) - 1;
  while (p > name && !IsDigit(static_cast<unsigned char>(*p))) --p;
  char* const lastDigit = p;
  while (p > name && IsDigit(static_cast<unsigned char>(*p))) --p;
  const char* const namePart = PointToName(name);
  while (p > name && *p != '.') {
    if (IsDigit(static_cast<unsigned char>(*p)) && p > namePart) {
      for (const char* q = namePart; q < p; ++q) {
        if (*q == '.') return p;
      }
    }
    --p;
  }
  return lastDigit;
}

void NextVolumeName(char* name, size_t size, bool oldNumbering) {
  if (size == 0) return;
  char* dot = GetExt(name);
  if (dot == nullptr) {
    const size_t length = StrLen(name);
    if (length + 1 + sizeof(DefaultExtension) > size) return;
    StrCat(name, ".");
    StrCat(name, DefaultExtension);
    dot = name + length;
  } else if (IsFirstVolumeExtension(dot + 1)) {
    ReplaceExtension(name, size, dot, DefaultExtension);
  }

  if (oldNumbering) {
    if (dot[1] != 0 && IsDigit(static_cast<unsigned char>(dot[2])) &&
        IsDigit(static_cast<unsigned char>(dot[3]))) {
      IncrementOldExtension(dot);
    } else {
      const char first[2] = {dot[1] != 0 ? dot[1] : DefaultExtension[0], 0};
      char ext[4];
      StrCpy(ext, first);
      StrCat(ext, "00");
      ReplaceExtension(name, size, dot, ext);
    }
    return;
  }
  IncrementNewNumber(name, size, VolumeNumberPart(name));
}
