// kelpack list, test and extract: reading archives (and self-extracting
// files, encrypted or in volumes) with the module's own reading code.
#pragma once

#include <string>

struct ReadOptions {
  std::string archive;      // the archive, or the first volume of a set
  std::string password;     // -pPASSWORD
  bool askPassword = false; // -p alone: asked on the terminal
  std::string dir;          // extract -C DIR
};

// Each returns the exit code: 0 ok, 1 warnings (extract: files left as they
// were), 2 fatal (no archive, no password, a missing volume), 3 damaged data
// or a wrong password (the data fails its CRC, as in the modules).
int ListArchive(const ReadOptions& options);
int TestArchive(const ReadOptions& options);
int ExtractArchive(const ReadOptions& options);
