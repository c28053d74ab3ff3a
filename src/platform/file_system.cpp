// Name-based file-system operations: see file_system.h. The back ends
// (posix/fs_posix.cpp, win32/fs_win32.cpp) make the single system calls; the
// walk of CreatePath and the choice of the name form are here, once.
#include "platform/file_system.h"

#include "platform/file_handle.h"
#include "platform/file_os.h"
#include "platform/time_record.h"

void (*folderCreatedHook)(const char* name, const WideChar* wideName) = nullptr;

int MakeDir(const char* name, const WideChar* wideName, uint32_t attributes) {
  if (OsMakeDir(ChooseName(name, wideName))) {
    SetFileAttr(name, wideName, attributes);
    if (folderCreatedHook != nullptr) folderCreatedHook(name, wideName);
    return MakeDirCreated;
  }
  const uint32_t error = OsLastError();
  if (error == OsErrorFileNotFound || error == OsErrorPathNotFound) return MakeDirParentMissing;
  return MakeDirFailed;
}

namespace {

// The narrow path ends with a separator (its last character, stepped by
// characters so that a trail byte is never taken for one).
bool EndsWithSeparator(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p != 0; p = NextCharPos(p)) last = p;
  return last != nullptr && (*last == '\\' || *last == '/');
}

}  // namespace

bool CreatePath(const char* path, const WideChar* widePath, bool skipLast) {
  if (path == nullptr) path = "";
  const bool wideLeads = widePath != nullptr && widePath[0] != 0;
  bool allCreated = true;
  char narrowPrefix[PathBufferChars];
  WideChar widePrefix[WideBufferChars];

  // `pos` walks the narrow path one character at a time; when the wide path
  // leads, it advances one character per wide unit.
  const char* pos = path;
  if (wideLeads) {
    for (size_t i = 0; i < WideBufferChars && widePath[i] != 0; ++i) {
      if (widePath[i] == u'\\') {
        for (size_t k = 0; k < i; ++k) widePrefix[k] = widePath[k];
        widePrefix[i] = 0;
        if (*pos != 0) {
          const size_t bytes = static_cast<size_t>(pos - path);
          MemCpy(narrowPrefix, path, bytes);
          narrowPrefix[bytes] = 0;
        } else if (!WideToChar(widePrefix, narrowPrefix, PathBufferChars)) {
          narrowPrefix[0] = 0;
        }
        if (MakeDir(narrowPrefix, widePrefix, 0) != MakeDirCreated) allCreated = false;
      }
      if (*pos != 0) pos = NextCharPos(pos);
    }
  } else {
    while (*pos != 0 && static_cast<size_t>(pos - path) < PathBufferChars) {
      if (*pos == '\\') {
        const size_t bytes = static_cast<size_t>(pos - path);
        MemCpy(narrowPrefix, path, bytes);
        narrowPrefix[bytes] = 0;
        if (MakeDir(narrowPrefix, nullptr, 0) != MakeDirCreated) allCreated = false;
      }
      pos = NextCharPos(pos);
    }
  }

  if (!skipLast && !EndsWithSeparator(path)) {
    if (MakeDir(path, widePath, 0) != MakeDirCreated) allCreated = false;
  }
  return allCreated;
}

uint32_t GetFileAttr(const char* name, const WideChar* wideName) {
  return OsGetAttributes(ChooseName(name, wideName));
}

bool FileExists(const char* name, const WideChar* wideName) {
  return GetFileAttr(name, wideName) != InvalidAttributes;
}

bool SetFileAttr(const char* name, const WideChar* wideName, uint32_t attributes) {
  return OsSetAttributes(ChooseName(name, wideName), attributes);
}

bool ClearFileAttr(const char* name, const WideChar* wideName) {
  return SetFileAttr(name, wideName, 0);
}

bool IsDirAttr(uint32_t attributes) {
  return attributes != InvalidAttributes && (attributes & AttrDirectory) != 0;
}

bool DelFile(const char* name, const WideChar* wideName) {
  return OsDeleteFile(ChooseName(name, wideName));
}

bool DeleteTree(const char* name, const WideChar* wideName) {
  return OsDeleteTree(ChooseName(name, wideName));
}

void ConvertToFullPath(const char* src, char* dst) {
  char full[PathBufferChars];
  if (OsFullPathName(src, full, sizeof(full))) {
    StrCopyBounded(dst, full, PathBufferChars);
  } else if (dst != src) {
    StrCopyBounded(dst, src, PathBufferChars);
  }
}

void SetTimesByName(const char* name, const TimeRecord* modification,
                    const TimeRecord* creation, const TimeRecord* access) {
  if (WinNtVersion() == 0) return;
  // Only the narrow name is used here, also on NT-family systems.
  const uint32_t attributes = GetFileAttr(name, nullptr);
  const bool readOnly =
      attributes != InvalidAttributes && (attributes & AttrReadOnly) != 0;
  if (readOnly) SetFileAttr(name, nullptr, 0);

  uint64_t times[3] = {};
  const TimeRecord* records[3] = {creation, access, modification};
  const uint64_t* used[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (records[i] != nullptr && records[i]->year != 0 &&
        TimeToFileTime(*records[i], &times[i])) {
      used[i] = &times[i];
    }
  }
  if (!OsSetTimesByName(name, used[0], used[1], used[2])) return;  // stays cleared
  if (readOnly) SetFileAttr(name, nullptr, attributes);
}

bool MoveReplacing(const char* from, const WideChar* wideFrom, const char* to,
                   const WideChar* wideTo) {
  return OsMoveReplacing(ChooseName(from, wideFrom), ChooseName(to, wideTo));
}

bool PrepareMove(const char* from, const WideChar* wideFrom, const char* to,
                 const WideChar* wideTo, OsMovePin* pin) {
  return OsPrepareMove(ChooseName(from, wideFrom), ChooseName(to, wideTo), pin);
}

bool IsDeviceName(const char* name, const WideChar* wideName) {
  return OsIsDevice(ChooseName(name, wideName));
}

bool PathCrossesLink(const char* path, const WideChar* widePath, bool includeLast) {
  // The walk goes over the wide form; a narrow name is converted first.
  WideChar converted[WideBufferChars];
  const WideChar* walk = widePath;
  if (walk == nullptr || walk[0] == 0) {
    // A name that cannot be walked is not trusted.
    if (path == nullptr || !CharToWide(path, converted, WideBufferChars)) return true;
    walk = converted;
  }
  WideChar prefix[WideBufferChars];
  OsName part;
  part.wide = prefix;
  for (size_t i = 0; i < WideBufferChars && walk[i] != 0; ++i) {
    prefix[i] = walk[i];
    if ((walk[i] == u'\\' || walk[i] == u'/') && i > 0) {
      prefix[i] = 0;
      if (OsIsLink(part)) return true;
      prefix[i] = walk[i];
    }
  }
  return includeLast && OsIsLink(ChooseName(path, widePath));
}
