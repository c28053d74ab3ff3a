// The long form of a name for the wide file calls (Windows back ends only).
//
// The plain file calls stop at 260 characters. Past that, a name reaches the
// system through the wide call with "\\?\" before its absolute, normalised
// path ("\\?\UNC\server\share\..." for a share). The path is made absolute
// against the current folder, so a relative name keeps its meaning; the
// names the extraction builds have passed the safe-path rules and hold no
// "." or ".." parts, so normalising them changes nothing.
#pragma once

#include <windows.h>

#include "platform/file_os.h"

// Units a long form may take (the system's limit for "\\?\" names).
constexpr size_t LongPathChars = 32768;

class LongName {
 public:
  // The long form of `name` when the plain call cannot take it (its absolute
  // path has 248 characters or more, the limit of folder names) on a system
  // of the NT family; `always` asks for it at any length.
  explicit LongName(OsName name, bool always = false);
  LongName(const LongName&) = delete;
  LongName& operator=(const LongName&) = delete;

  // The long form, or null when the plain call serves (a short name, a device
  // or a name already in the long form, a system without wide calls, or a
  // name that cannot be converted).
  const wchar_t* Get() const { return ready ? buffer : nullptr; }

 private:
  wchar_t buffer[LongPathChars];
  bool ready = false;
};

// Opens an existing file or folder for setting its times: write access, read
// and write sharing, backup semantics (so folders open too).
OsFile OsOpenForTimes(OsName name);
