// StringList; see string_list.h for the layout of its areas.
#include "platform/string_list.h"

const WideChar* NullToEmptyWide(const WideChar* p) {
  static const WideChar empty[1] = {0};
  return p != nullptr ? p : empty;
}

// Narrow strings are always appended, terminator included; only a non-empty wide form is stored,
// and its narrow offset goes into index. Example: "a" alone, then "bc" with a wide "x", give
// narrow "a\0bc\0", index {2}, wide "x\0".
int32_t StringList::AddString(const char* narrowStr, const WideChar* wideStr) {
  const int32_t offset = narrow.size;
  const auto length = static_cast<int32_t>(StrLen(narrowStr));
  narrow.Add(length + 1);
  MemCpy(narrow.data + offset, narrowStr, static_cast<size_t>(length) + 1);
  if (wideStr != nullptr && wideStr[0] != 0) {
    index.Push(offset);
    const int32_t wideOffset = wide.size;
    const auto wideLength = static_cast<int32_t>(WcsLen(wideStr));
    wide.Add(wideLength + 1);
    MemCpy(wide.data + wideOffset, wideStr, (static_cast<size_t>(wideLength) + 1) * sizeof(WideChar));
  }
  ++count;
  return offset;
}

// index offsets increase, so comparing the next entry with readPos is enough to tell whether this
// string owns the next wide form; when it does, wideReadPos steps past it.
bool StringList::NextString(const char** narrowOut, const WideChar** wideOut) {
  if (readPos >= narrow.size) {
    *narrowOut = nullptr;
    if (wideOut != nullptr) *wideOut = nullptr;
    return false;
  }
  const char* s = narrow.data + readPos;
  *narrowOut = s;
  const WideChar* w = nullptr;
  if (indexPos < index.size && index[indexPos] == readPos) {
    ++indexPos;
    w = wide.data + wideReadPos;
    wideReadPos += static_cast<int32_t>(WcsLen(w)) + 1;
  }
  if (wideOut != nullptr) *wideOut = w;
  readPos += static_cast<int32_t>(StrLen(s)) + 1;
  return true;
}

// Even with no wide output asked for, NextString moves the wide cursors, keeping later strings
// paired.
const char* StringList::GetStringPtr() {
  const char* s = nullptr;
  NextString(&s, nullptr);
  return s;
}

// A string without a wide form gives an empty wide copy through NullToEmptyWide.
bool StringList::GetString(char* narrowDst, WideChar* wideDst, size_t size) {
  if (narrowDst == nullptr) return false;
  const char* s = nullptr;
  const WideChar* w = nullptr;
  if (!NextString(&s, &w)) return false;
  StrNCpy(narrowDst, s, size);
  if (wideDst != nullptr) WcsNCpy(wideDst, NullToEmptyWide(w), size);
  return true;
}

// Only the cursors move back; the stored strings are read again from the first.
void StringList::Rewind() {
  readPos = 0;
  wideReadPos = 0;
  indexPos = 0;
}

void StringList::Reset() {
  Rewind();
  narrow.Reset();
  wide.Reset();
  index.Reset();
  count = 0;
}
