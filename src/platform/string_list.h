// StringList: the file masks and archive names of an extraction run, a list of
// narrow strings of which some carry a wide form, read back in the order added.
//
// Layout:
//   narrow      every narrow string with its terminator, one after another
//   readPos     offset in narrow of the next string to read
//   wide        the wide forms that were given, with terminators, in order
//   wideReadPos offset in wide of the next wide form to read
//   index       for each string that has a wide form, its offset in narrow,
//               increasing; a string's wide form is the next one in wide
//               exactly when its offset is the next entry of index
//   indexPos    the next entry of index to match
//   count       strings added
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/grow_buffer.h"
#include "platform/strings.h"

// p itself, or a constant empty wide string when p is null.
const WideChar* NullToEmptyWide(const WideChar* p);

class StringList {
 public:
  StringList() = default;
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  // Adds narrow with its wide form (ignored when null or empty); returns the
  // offset of the new string in the narrow area.
  int32_t AddString(const char* narrowStr, const WideChar* wideStr = nullptr);
  // The next string and its wide form (null when it has none); false and a
  // null narrow pointer at the end.
  bool NextString(const char** narrowOut, const WideChar** wideOut);
  // The next narrow string, or null at the end.
  const char* GetStringPtr();
  // Copies the next string (at most size bytes) and, when wideDst is given, its
  // wide form or an empty wide string (at most size units). False at the end or
  // when narrowDst is null.
  bool GetString(char* narrowDst, WideChar* wideDst, size_t size);
  void Rewind();
  void Reset();
  int32_t Count() const { return count; }

 private:
  GrowBuffer<char> narrow;
  int32_t readPos = 0;
  GrowBuffer<WideChar> wide;
  int32_t wideReadPos = 0;
  GrowBuffer<int32_t> index;
  int32_t indexPos = 0;
  int32_t count = 0;
};
