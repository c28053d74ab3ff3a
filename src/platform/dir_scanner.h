// FindData, DirScanner and FindOne: listing the entries that match a wildcard
// mask, and describing one file without listing its folder.
//
// A found entry's full name is the folder part of the mask followed by the
// found name, in both forms. `wideName` is emptied when the name is plain
// printable ASCII (every character in 32..127), so a non-empty `wideName`
// marks a name that needs the wide calls.
#pragma once

#include <cstdint>

#include "platform/file_os.h"
#include "platform/strings.h"
#include "platform/time_record.h"

struct FindData {
  char name[PathBufferChars];          // folder part of the mask + found name
  WideChar wideName[WideBufferChars];  // same, wide; empty for plain ASCII
  uint64_t size;
  uint32_t attributes;                 // Win32 attribute mask
  uint32_t dosTime;                    // DosTimeOf(mtime)
  bool isDir;                          // attributes has the directory bit
  TimeRecord mtime;                    // local times
  TimeRecord ctime;
  TimeRecord atime;
  char shortName[PathBufferChars];     // the system's 8.3 name, narrow
  uint64_t fileTimes[3];               // creation, last access, last write (UTC)
};

class DirScanner {
 public:
  DirScanner() = default;
  ~DirScanner();
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;

  // Stores the mask and its wide form; the next Next starts a new search.
  void SetMask(const char* newMask);
  // The next entry matching the mask, skipping "." and ".."; false at the end
  // or for an empty mask.
  bool Next(FindData* out);

 private:
  char mask[PathBufferChars] = {};
  WideChar wideMask[WideBufferChars] = {};
  uint32_t firstCall = 1;
  OsFind findHandle = InvalidOsFind;
};

// Describes one file by its name; false when the name holds a wildcard (the
// wide name when non-empty, else the narrow one) or nothing was found.
bool FindOne(const char* name, const WideChar* wideName, FindData* out);
