// ExtractOptions: the settings of one extraction run. The archive object
// keeps a pointer to them (the password for encrypted headers and service
// data, the share-write setting of the archive file), so they live here, below
// the extraction that fills them.
#pragma once

#include <cstdint>

#include "platform/string_list.h"
#include "platform/strings.h"

struct ExtractOptions {
  // Zeroed record, then mtimeMode = 4.
  ExtractOptions();
  // Overwrites the password with zeros and frees the lists.
  ~ExtractOptions();
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;

  char command = 0;                   // 'X' extract with folders, 'T' test
  char password[PasswordChars] = {};  // empty when none is known
  bool restoreSecurity = false;       // apply "ACL" security data
  // 0: do not set that time on extracted entries; any other value: set it.
  uint32_t mtimeMode = 0;
  uint32_t ctimeMode = 0;
  uint32_t atimeMode = 0;
  StringList fileMasks;     // masks a file's name must match
  StringList archiveNames;  // (narrow, wide) names of the archives, in order
  bool shareWrite = false;  // open archives so that others may write them
};
