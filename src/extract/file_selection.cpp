// IsSelected and MaskMatch; see file_selection.h.
#include "extract/file_selection.h"

#include "platform/paths.h"

namespace {

// The folder part of `path` with its trailing separator, at most 1023 bytes.
void FolderPart(const char* path, char* out) { GetFilePath(path, out, PathBufferChars); }

bool HasWildcard(const char* s) { return StrPBrk(s, "*?") != nullptr; }

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  return CompareNamesN(text, prefix, StrLen(prefix), false) == 0;
}

}  // namespace

// Three whole-path checks come before the last-part wildcard: mask "docs" takes "docs/a.txt"
// because the character after the mask is a separator, but not "docs2/a.txt".
bool MaskMatch(const char* mask, const char* name) {
  const size_t maskLength = StrLen(mask);
  if (StrLen(name) >= maskLength && CompareNamesN(name, mask, maskLength, false) == 0) {
    const char next = name[maskLength];
    if (next == 0 || IsPathDiv(next)) return true;
  }
  // A mask equal to the name's folder part, such as "docs/" for "docs/a.txt", selects it too.
  char nameFolder[PathBufferChars];
  FolderPart(name, nameFolder);
  if (CompareNames(mask, nameFolder, false) == 0) return true;

  char maskFolder[PathBufferChars];
  FolderPart(mask, maskFolder);
  // A wildcard in the mask's folder part makes the whole paths the comparison.
  if (HasWildcard(maskFolder)) return MatchWildcard(mask, name, false);
  if (HasWildcard(mask)) {
    if (maskFolder[0] != 0 && !StartsWithIgnoringCase(nameFolder, maskFolder)) return false;
  } else if (CompareNames(maskFolder, nameFolder, false) != 0) {
    return false;
  }

  const char* namePart = PointToName(name);
  // Reserved names are refused only here, after the whole-path checks above.
  if (StartsWithIgnoringCase(namePart, ReservedNamePrefix)) return false;
  return MatchWildcard(PointToName(mask), namePart, false);
}

bool IsSelected(ExtractOptions& options, const char* name, const WideChar* wideName) {
  if (StrLen(name) >= PathBufferChars) return false;
  if (wideName != nullptr && WcsLen(wideName) >= WideBufferChars) return false;
  options.fileMasks.Rewind();
  // The first mask that matches ends the search.
  while (const char* mask = options.fileMasks.GetStringPtr()) {
    if (MaskMatch(mask, name)) return true;
  }
  return false;
}
