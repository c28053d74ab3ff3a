// DirScanner and FindOne: see dir_scanner.h. The system's find calls are in
// the back ends; building the full names, the conversions and the times are
// here.
#include "platform/dir_scanner.h"

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace {

// dst = the folder part of `mask` followed by `found`, at most size - 1 units.
template <typename Char>
void JoinFolderAndName(const Char* mask, const Char* found, Char* dst, size_t size) {
  const size_t folder = static_cast<size_t>(PointToName(mask) - mask);
  size_t n = 0;
  for (size_t i = 0; i < folder && n + 1 < size; ++i) dst[n++] = mask[i];
  for (size_t i = 0; found[i] != 0 && n + 1 < size; ++i) dst[n++] = found[i];
  dst[n] = 0;
}

// Fills `out` from one entry of a search on (name, wideName) by the name rule.
void FillFindData(const char* name, const WideChar* wideName, bool wide,
                  const OsFindEntry& entry, FindData* out) {
  // The wide search takes the wide mask when given, else converts the narrow one; if that
  // conversion fails the full name is just the found name.
  if (wide) {
    WideChar wideMask[WideBufferChars];
    if (wideName != nullptr && wideName[0] != 0) {
      WcsCopyBounded(wideMask, wideName, WideBufferChars);
    } else if (!CharToWide(name, wideMask, WideBufferChars)) {
      wideMask[0] = 0;
    }
    JoinFolderAndName(wideMask, entry.wideName, out->wideName, WideBufferChars);
    // The narrow name is derived from the wide full name; a failed conversion leaves it empty
    // rather than half written.
    if (!WideToChar(out->wideName, out->name, PathBufferChars)) out->name[0] = 0;
    if (!WideToChar(entry.wideShortName, out->shortName, PathBufferChars)) {
      out->shortName[0] = 0;
    }
  } else {
    // Mirrors the wide case: the narrow mask comes from name when non-empty, else from wideName.
    char narrowMask[PathBufferChars];
    if (name != nullptr && name[0] != 0) {
      StrCopyBounded(narrowMask, name, PathBufferChars);
    } else if (wideName == nullptr || !WideToChar(wideName, narrowMask, PathBufferChars)) {
      narrowMask[0] = 0;
    }
    JoinFolderAndName(narrowMask, entry.name, out->name, PathBufferChars);
    if (!CharToWide(out->name, out->wideName, WideBufferChars)) out->wideName[0] = 0;
    StrCopyBounded(out->shortName, entry.shortName, PathBufferChars);
  }
  out->size = entry.size;
  out->attributes = entry.attributes;
  for (int i = 0; i < 3; ++i) out->fileTimes[i] = entry.fileTimes[i];
  // fileTimes[0], [1] and [2] are creation, access and write times, converted in that order to
  // ctime, atime and mtime.
  TimeFromFileTime(out->ctime, entry.fileTimes[0]);
  TimeFromFileTime(out->atime, entry.fileTimes[1]);
  TimeFromFileTime(out->mtime, entry.fileTimes[2]);
  out->dosTime = DosTimeOf(out->mtime);
  out->isDir = IsDirAttr(out->attributes);
  // The check uses the form the search worked in, so a name that came back in wide form and is
  // plain ASCII still ends with an empty wideName.
  const bool plain = wide ? IsPlainAscii(out->wideName) : IsPlainAscii(out->name);
  if (plain) out->wideName[0] = 0;
}

bool IsDotOrDotDot(const char* fullName) {
  const char* name = PointToName(fullName);
  return StrCmp(name, ".") == 0 || StrCmp(name, "..") == 0;
}

}  // namespace

DirScanner::~DirScanner() {
  if (findHandle != InvalidOsFind) OsFindClose(findHandle);
}

// Any open search is closed so the next Next starts over; a null mask becomes empty, for which
// Next returns false.
void DirScanner::SetMask(const char* newMask) {
  if (findHandle != InvalidOsFind) {
    OsFindClose(findHandle);
    findHandle = InvalidOsFind;
  }
  StrCopyBounded(mask, newMask != nullptr ? newMask : "", PathBufferChars);
  if (!CharToWide(mask, wideMask, WideBufferChars)) wideMask[0] = 0;
  firstCall = 1;
}

bool DirScanner::Next(FindData* out) {
  if (mask[0] == 0) return false;
  const OsName chosen = ChooseName(mask, wideMask);
  const bool wide = chosen.wide != nullptr;
  OsFindEntry entry;
  for (;;) {
    // A failed find-first leaves firstCall at 1, so a later call tries a fresh search again.
    if (firstCall != 0) {
      if (findHandle != InvalidOsFind) OsFindClose(findHandle);
      findHandle = OsFindFirst(chosen, &entry);
      if (findHandle == InvalidOsFind) return false;
    } else {
      // A failed find-next leaves the search handle to the destructor.
      if (findHandle == InvalidOsFind || !OsFindNext(findHandle, wide, &entry)) return false;
    }
    FillFindData(mask, wideMask, wide, entry, out);
    // Cleared only after an entry was filled, so skipping "." or ".." loops on to find-next rather
    // than restarting.
    firstCall = 0;
    // The name part decides, whatever the name form that found it.
    const bool dots = wide ? (entry.wideName[0] == u'.' &&
                              (entry.wideName[1] == 0 ||
                               (entry.wideName[1] == u'.' && entry.wideName[2] == 0)))
                           : IsDotOrDotDot(out->name);
    if (!dots) return true;
  }
}

// A null name counts as empty for the wildcard check.
bool FindOne(const char* name, const WideChar* wideName, FindData* out) {
  if (IsWildcard(name != nullptr ? name : "", wideName)) return false;
  const OsName chosen = ChooseName(name, wideName);
  OsFindEntry entry;
  const OsFind find = OsFindFirst(chosen, &entry);
  if (find == InvalidOsFind) return false;
  // The handle is closed at once since only the first entry, already copied into entry, is needed.
  OsFindClose(find);
  FillFindData(name, wideName, chosen.wide != nullptr, entry, out);
  return true;
}
