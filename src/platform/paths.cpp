// Paths, names and wildcards; see paths.h.
//
// Narrow names are stepped with NextCharPos so that the trail byte of a
// double-byte character (which may equal "\" in some code pages) is never
// taken for a separator. ConvertToSafePath, GetPathRoot and MatchWildcard work
// byte by byte: the characters they look for are all below 0x40, under every
// trail-byte range, except the backslash, and for ConvertToSafePath cutting too
// much is the safe mistake.
#include "platform/paths.h"

namespace {

template <typename Char>
bool IsDotsOnly(const Char* begin, const Char* end) {
  // A component made only of dots and spaces (or nothing) is read by Windows
  // as the current or the parent folder once it strips trailing dots and
  // spaces, so it can never name an entry of its own.
  for (const Char* p = begin; p < end; ++p) {
    if (*p != '.' && *p != ' ') return false;
  }
  return true;
}

// Steps 1 and 2 of the safe-path rules: the index where the part without
// parent references, drive, network prefix and leading separators and dots
// starts.
template <typename Char>
size_t SafeStart(const Char* path) {
  size_t s = 0;
  // Everything up to and including the last "\..\" goes.
  for (size_t i = 0; path[i] != 0; ++i) {
    if (IsPathDiv(path[i]) && path[i + 1] == '.' && path[i + 2] == '.' && IsPathDiv(path[i + 3])) {
      s = i + 4;
    }
  }
  for (;;) {
    const size_t before = s;
    if (path[s] != 0 && IsDriveDiv(path[s + 1])) {
      s += 2;
    } else if (path[s] == '\\' && path[s + 1] == '\\') {
      // \\server\share\ : only when both further backslashes exist.
      size_t t = s + 2;
      while (path[t] != 0 && path[t] != '\\') ++t;
      if (path[t] == '\\') {
        size_t u = t + 1;
        while (path[u] != 0 && path[u] != '\\') ++u;
        if (path[u] == '\\') s = u + 1;
      }
    }
    // A run of separators and dots; the start moves only past separators, so
    // ".name" and "..name" stay names.
    for (size_t t = s; IsPathDiv(path[t]) || path[t] == '.'; ++t) {
      if (IsPathDiv(path[t])) s = t + 1;
    }
    if (s == before) return s;
  }
}

// Writes the components of path[s..] that are not "." or ".." (nor any other
// dots-and-spaces-only component) to out, at most `limit` characters, each
// joined by the separator that preceded it; a drive ("X:") at the start of the
// first kept component goes too. out may be path + s or path itself: output
// never overtakes input, because every kept character was read first.
template <typename Char>
void WriteSafeComponents(Char* path, size_t s, Char* out, size_t limit) {
  size_t o = 0;
  size_t i = s;
  bool anyKept = false;
  while (path[i] != 0) {
    size_t end = i;
    while (path[end] != 0 && !IsPathDiv(path[end])) ++end;
    size_t begin = i;
    if (!anyKept) {
      while (end - begin >= 2 && IsDriveDiv(path[begin + 1])) begin += 2;
    }
    const Char separator = (i > s && IsPathDiv(path[i - 1])) ? path[i - 1] : Char('\\');
    if (!IsDotsOnly(path + begin, path + end)) {
      const size_t mark = o;
      if (anyKept) {
        if (o >= limit) break;
        out[o++] = separator;
      }
      size_t n = end - begin;
      const bool cut = n > limit - o;
      if (cut) n = limit - o;
      for (size_t k = 0; k < n; ++k) out[o + k] = path[begin + k];
      if (cut) {
        // A cut component must not turn into "." or "..".
        if (IsDotsOnly(out + o, out + o + n)) n = 0, o = mark;
        o += n;
        break;
      }
      o += n;
      anyKept = true;
      if (IsPathDiv(path[end]) && path[end + 1] == 0 && o < limit) {
        out[o++] = path[end];  // a trailing separator after a kept name stays
      }
    }
    i = path[end] != 0 ? end + 1 : end;
  }
  out[o] = 0;
}

template <typename Char>
Char* ConvertToSafePathOf(Char* path, Char* dst) {
  const size_t s = SafeStart(path);
  if (dst == nullptr) {
    WriteSafeComponents(path, s, path + s, static_cast<size_t>(-1) / 2);
  } else {
    WriteSafeComponents(path, s, dst, PathBufferChars - 1);
  }
  return path + s;
}

template <typename Char>
Char* PointToNameOf(const Char* path, bool narrow) {
  const Char* name = path;
  const Char* p = path;
  while (*p != 0) {
    if (IsPathDiv(*p)) name = p + 1;
    if constexpr (sizeof(Char) == 1) {
      p = narrow ? NextCharPos(p) : p + 1;
    } else {
      ++p;
    }
  }
  if (name == path && path[0] != 0 && IsDriveDiv(path[1])) {
    bool lead = false;
    if constexpr (sizeof(Char) == 1) {
      lead = dbcsActive && leadByteTable[static_cast<uint8_t>(path[0])] != 0;
    }
    if (!lead) name = path + 2;
  }
  return const_cast<Char*>(name);
}

bool MatchFrom(const char* maskBegin, const char* m, const char* nameBegin, const char* n,
               bool caseSensitive) {
  for (;;) {
    int mc = static_cast<uint8_t>(*m);
    int nc = static_cast<uint8_t>(*n);
    if (!caseSensitive) {
      if (mc != 0) mc = ToUpperAnsiAt(maskBegin, m);
      if (nc != 0) nc = ToUpperAnsiAt(nameBegin, n);
    }
    if (mc == 0) return nc == 0;
    if (mc == '?') {
      if (nc == 0) return false;
      ++m, ++n;
      continue;
    }
    if (mc == '*') {
      if (m[1] == 0) return true;
      if (m[1] == '.') {
        if (m[2] == '*' && m[3] == 0) return true;
        if (m[2] == 0) {
          const char* dot = StrChr(n, '.');
          return dot == nullptr || dot[1] == 0;
        }
        const char* dot = StrChr(n, '.');
        if (dot != nullptr && StrPBrk(m + 2, "*?") == nullptr && StrChr(dot + 1, '.') == nullptr) {
          return CompareNames(m + 2, dot + 1, caseSensitive) == 0;
        }
      }
      for (const char* p = n; *p != 0; ++p) {
        if (MatchFrom(maskBegin, m + 1, nameBegin, p, caseSensitive)) return true;
      }
      return false;
    }
    if (mc == nc) {
      ++m, ++n;
      continue;
    }
    if (mc == '.' && nc == 0) {
      ++m;  // "name." and "name.*" match "name"
      continue;
    }
    return false;
  }
}

}  // namespace

char* PointToName(const char* path) { return PointToNameOf(path, true); }
WideChar* PointToName(const WideChar* path) { return PointToNameOf(path, false); }

char* PointToLastChar(const char* s) {
  const char* last = s;
  for (const char* p = s; *p != 0; p = NextCharPos(p)) last = p;
  return const_cast<char*>(last);
}

char* GetExt(const char* path) {
  const char* name = PointToName(path);
  return dbcsActive ? StrRChrMb(name, '.') : StrRChr(name, '.');
}

bool CmpExt(const char* path, const char* ext) {
  const char* dot = GetExt(path);
  return dot != nullptr && StrICmp(dot + 1, ext) == 0;
}

bool IsWildcard(const char* name, const WideChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) {
    return WcsPBrk(wideName, u"*?") != nullptr;
  }
  return StrPBrk(name, "*?") != nullptr;
}

void GetFilePath(const char* path, char* dst, size_t size) {
  if (size == 0) return;
  size_t length = static_cast<size_t>(PointToName(path) - path);
  if (length > size - 1) length = size - 1;
  MemCpy(dst, path, length);
  dst[length] = 0;
}

void RemoveNameFromPath(char* path) {
  char* name = PointToName(path);
  const size_t offset = static_cast<size_t>(name - path);
  if (offset >= 2 && IsPathDiv(name[-1]) && !(offset == 3 && IsDriveDiv(path[1]))) {
    name[-1] = 0;
  } else {
    *name = 0;
  }
}

char* ConvertToSafePath(char* path, char* dst) { return ConvertToSafePathOf(path, dst); }
WideChar* ConvertToSafePath(WideChar* path, WideChar* dst) { return ConvertToSafePathOf(path, dst); }

bool IsValidName(const char* name) {
  if (name[0] == 0) return false;
  int index = 0;
  for (const char* p = name; *p != 0; p = NextCharPos(p), ++index) {
    const int c = static_cast<uint8_t>(*p);
    if (c == ':' && index >= 2) return false;
    if (c < 32) return false;
    if (c == ' ' && IsPathDiv(p[1])) return false;
    if (StrChr("?*<>|\"", c) != nullptr) return false;
  }
  return true;
}

void MakeNameUsable(char* name, bool extended) {
  int index = 0;
  for (char* p = name; *p != 0; p = const_cast<char*>(NextCharPos(p)), ++index) {
    const int c = static_cast<uint8_t>(*p);
    const bool bad = c == '?' || c == '*' ||
                     (extended && (c == '<' || c == '>' || c == '|' || c == '"' || c < 32)) ||
                     (c == ':' && index >= 2) || (c == ' ' && IsPathDiv(p[1]));
    if (bad) *p = '_';
  }
}

void SlashToBackslash(char* src, char* dst, size_t size) {
  char* target = src;
  if (dst != nullptr && dst != src) {
    if (StrLen(src) >= size) {
      if (size > 0) dst[0] = 0;
      return;
    }
    StrCpy(dst, src);
    target = dst;
  } else if (dst != nullptr) {
    target = dst;
  }
  for (char* p = target; *p != 0; p = const_cast<char*>(NextCharPos(p))) {
    if (*p == '/') *p = '\\';
  }
}

bool IsDiskLetter(const char* path) {
  const int letter = ToUpperAnsi(static_cast<uint8_t>(path[0]));
  return letter >= 'A' && letter <= 'Z' && IsDriveDiv(path[1]);
}

void GetPathRoot(const char* path, char* dst) {
  dst[0] = 0;
  if (path[0] != 0 && IsDriveDiv(path[1])) {
    dst[0] = path[0];
    dst[1] = ':';
    dst[2] = '\\';
    dst[3] = 0;
  } else if (path[0] == '\\' && path[1] == '\\') {
    const char* server = StrChr(path + 2, '\\');
    if (server == nullptr) return;
    const char* share = StrChr(server + 1, '\\');
    const size_t length = share != nullptr ? static_cast<size_t>(share - path) + 1 : StrLen(path);
    StrCopyBounded(dst, path, (length < PathBufferChars ? length : PathBufferChars - 1) + 1);
  } else if (SlashIsRoot && path[0] == '/') {
    dst[0] = '/';
    dst[1] = 0;
  }
}

uint32_t ParseVersionNumber(char* name, WideChar* wideName, bool truncate) {
  uint32_t number = 0;
  char* semicolon = dbcsActive ? StrRChrMb(name, ';') : StrRChr(name, ';');
  if (semicolon != nullptr) {
    number = ParseDecimal(semicolon + 1);
    if (truncate) *semicolon = 0;
  }
  if (wideName != nullptr) {
    WideChar* wideSemicolon = WcsRChr(wideName, u';');
    if (wideSemicolon != nullptr) {
      if (number == 0) number = ParseDecimal(wideSemicolon + 1);
      if (truncate) *wideSemicolon = 0;
    }
  }
  return number;
}

bool MatchWildcard(const char* mask, const char* name, bool caseSensitive) {
  return MatchFrom(mask, mask, name, name, caseSensitive);
}

int CompareNames(const char* a, const char* b, bool caseSensitive) {
  return caseSensitive ? StrCmp(a, b) : StrICmp(a, b);
}

int CompareNamesN(const char* a, const char* b, size_t n, bool caseSensitive) {
  return caseSensitive ? StrNCmp(a, b, n) : StrNICmp(a, b, n);
}
