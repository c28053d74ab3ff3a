// POSIX back end of the file-system operations and the directory search.
//
// Attributes are made from the file's mode: a folder has the directory bit,
// a regular file without write bits is read-only, and a file with neither
// reads as "normal" (0x80), as on Windows. Setting read-only removes every
// write bit of a file; clearing it gives the owner write access back. A
// folder never becomes read-only here: Windows ignores the attribute on
// folders when files are created in them, and extraction relies on that.
//
// The search emulates FindFirstFile/FindNextFile: a mask whose name part has
// no wildcard describes that one entry; otherwise the folder is listed and
// each entry is matched with MatchWildcard, ignoring case ("." and ".." are
// listed, as on Windows). Short (8.3) names do not exist on POSIX: the
// alternate name is always empty, so callers that look for one see none and
// take the path for names without a short form.
//
// Full path names have the form "/" followed by the components joined with
// "\" (the module's separator), so that CreatePath walks every component and
// GetPathRoot sees an absolute path.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_os.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/posix/file_posix_util.h"

namespace {

constexpr uint32_t ErrorNoMoreFiles = 18;
constexpr mode_t AnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

uint32_t AttributesOf(const struct stat& st) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= AttrDirectory;
  if (IsReadOnlyFile(st)) attributes |= AttrReadOnly;
  return attributes != 0 ? attributes : AttrNormal;
}

// stat, or lstat for a link whose target is gone (the link itself is found).
bool StatEntry(const char* path, struct stat* st) {
  return stat(path, st) == 0 || lstat(path, st) == 0;
}

// Creation time: the birth time where the file system keeps one, else the
// modification time.
uint64_t CreationTimeOf(const char* path, const struct stat& st) {
#ifdef STATX_BTIME
  struct statx sx;
  if (statx(AT_FDCWD, path, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    return FileTimeFromUnix(static_cast<int64_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec);
  }
#else
  (void)path;
#endif
  return FileTimeFromTimespec(st.st_mtim);
}

// An open search: `dir` is null for a mask without wildcards (one entry).
struct PosixFind {
  DIR* dir;
  char folder[PosixPathBytes];   // with a trailing "/", or empty for "."
  char pattern[PosixPathBytes];  // the name part of the mask
};

// Fills entry for `found` (the name within `folder`); false when it vanished.
bool FillEntry(const char* folder, const char* found, bool wide, OsFindEntry* entry) {
  char full[PosixPathBytes * 2];
  StrCopyBounded(full, folder, sizeof(full));
  StrCat(full, found);
  struct stat st;
  if (!StatEntry(full, &st)) return false;
  if (wide) {
    if (!CharToWide(found, entry->wideName, WideBufferChars)) return false;
    entry->wideShortName[0] = 0;
    entry->name[0] = 0;
  } else {
    if (StrLen(found) >= PathBufferChars) return false;
    StrCopyBounded(entry->name, found, PathBufferChars);
    entry->wideName[0] = 0;
  }
  entry->shortName[0] = 0;
  entry->wideShortName[0] = 0;
  entry->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  entry->attributes = AttributesOf(st);
  entry->fileTimes[0] = CreationTimeOf(full, st);
  entry->fileTimes[1] = FileTimeFromTimespec(st.st_atim);
  entry->fileTimes[2] = FileTimeFromTimespec(st.st_mtim);
  return true;
}

bool NextMatch(PosixFind* find, bool wide, OsFindEntry* entry) {
  if (find->dir == nullptr) {
    OsSetLastError(ErrorNoMoreFiles);
    return false;
  }
  for (;;) {
    errno = 0;
    const struct dirent* d = readdir(find->dir);
    if (d == nullptr) {
      OsSetLastError(ErrorNoMoreFiles);
      return false;
    }
    if (MatchWildcard(find->pattern, d->d_name, false) &&
        FillEntry(find->folder, d->d_name, wide, entry)) {
      return true;
    }
  }
}

void FreeFind(PosixFind* find) {
  if (find->dir != nullptr) closedir(find->dir);
  MemFree(find);
}

// Appends one component to the normalised path in out (length *len).
bool AppendComponent(char* out, size_t* len, size_t size, const char* comp, size_t n) {
  if (n == 0 || (n == 1 && comp[0] == '.')) return true;
  if (n == 2 && comp[0] == '.' && comp[1] == '.') {
    // Back to the previous separator; never above the root.
    while (*len > 1 && out[*len - 1] != '\\' && out[*len - 1] != '/') --*len;
    if (*len > 1) --*len;
    out[*len] = 0;
    return true;
  }
  const bool atRoot = *len == 1;
  if (*len + (atRoot ? 0 : 1) + n + 1 > size) return false;
  if (!atRoot) out[(*len)++] = '\\';
  MemCpy(out + *len, comp, n);
  *len += n;
  out[*len] = 0;
  return true;
}

bool AppendPath(char* out, size_t* len, size_t size, const char* path) {
  const char* p = path;
  while (*p != 0) {
    while (*p == '/' || *p == '\\') ++p;
    const char* start = p;
    while (*p != 0 && *p != '/' && *p != '\\') ++p;
    if (!AppendComponent(out, len, size, start, static_cast<size_t>(p - start))) return false;
  }
  return true;
}

}  // namespace

const bool WritesIntoDevices = false;

bool LocateEntry(OsName name, char* path, EntryAt* at) {
  return ToPosixPath(name, path, PosixPathBytes) && ResolveEntry(path, at);
}

bool OsMakeDir(OsName name) {
  char path[PosixPathBytes];
  EntryAt at;
  if (!LocateEntry(name, path, &at)) return false;
  if (mkdirat(at.dirFd, at.leaf, NewEntryMode(0777)) != 0) return FailWithErrno(true);
  return true;
}

uint32_t OsGetAttributes(OsName name) {
  char path[PosixPathBytes];
  EntryAt at;
  if (!LocateEntry(name, path, &at)) return InvalidAttributes;
  // The target of a link at the name, or the link itself when its target is
  // gone.
  struct stat st;
  if (fstatat(at.dirFd, at.leaf, &st, 0) != 0 &&
      fstatat(at.dirFd, at.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno(false);
    return InvalidAttributes;
  }
  return AttributesOf(st);
}

namespace {

// Sets the mode of the entry `leaf` in `dirFd` that fstatat found as `seen`,
// never through a link: the entry is opened without following one (a link
// put there since fails) and must still be the one that was seen.
bool SetModeAt(int dirFd, const char* leaf, const struct stat& seen, mode_t mode) {
  if (fchmodat(dirFd, leaf, mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Where the system cannot change a mode that way, glibc says EOPNOTSUPP;
  // musl's fchmodat goes through /proc/self/fd and, without /proc (a bare
  // chroot), fails with ENOENT for an entry that is there.
  const int error = errno;
  struct stat now;
  const bool noProc = error == ENOENT && fstatat(dirFd, leaf, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      !S_ISLNK(now.st_mode);
  if (error != ENOTSUP && error != EOPNOTSUPP && !noProc) {
    errno = error;
    return FailWithErrno(false);
  }
  if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) {
    OsSetLastError(OsErrorAccessDenied);
    return false;
  }
  const int fd = openat(dirFd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FailWithErrno(false);
  struct stat st;
  bool done = false;
  if (fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
    OsSetLastError(OsErrorAccessDenied);
  } else {
    done = fchmod(fd, mode) == 0 || FailWithErrno(false);
  }
  close(fd);
  return done;
}

}  // namespace

// Attributes are never changed through a symbolic link: a link has none of
// its own, and following it would change a file outside the folder being
// worked on (for instance one that Delete or an extraction only meant to
// touch inside the destination). A link is left alone and counts as done.
bool OsSetAttributes(OsName name, uint32_t attributes) {
  char path[PosixPathBytes];
  EntryAt at;
  if (!LocateEntry(name, path, &at)) return false;
  struct stat st;
  if (fstatat(at.dirFd, at.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWithErrno(false);
  if (S_ISLNK(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & AttrReadOnly) != 0) {
    if (S_ISREG(st.st_mode)) mode &= ~AnyWriteBits;
  } else if ((mode & AnyWriteBits) == 0) {
    mode |= S_IWUSR;
  }
  if (mode == (st.st_mode & 07777)) return true;
  return SetModeAt(at.dirFd, at.leaf, st, mode);
}

bool OsDeleteFile(OsName name) {
  char path[PosixPathBytes];
  EntryAt at;
  if (!LocateEntry(name, path, &at)) return false;
  struct stat st;
  if (fstatat(at.dirFd, at.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWithErrno(false);
  // Windows deletes neither folders nor read-only files here.
  if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) {
    OsSetLastError(OsErrorAccessDenied);
    return false;
  }
  if (unlinkat(at.dirFd, at.leaf, 0) != 0) return FailWithErrno(false);
  return true;
}

namespace {

// Empties the folder `fd` (which this call owns and closes) and everything
// below it. Each entry is removed by its name in the folder that listed it;
// a subfolder is opened from this folder's descriptor without following a
// link, so a subfolder that was swapped for a link since it was listed is
// removed as a link, and nothing outside the tree is reached. False when
// anything remained.
bool EmptyFolder(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return FailWithErrno(false);
  }
  bool complete = true;
  for (;;) {
    errno = 0;
    const struct dirent* d = readdir(dir);
    if (d == nullptr) {
      if (errno != 0) complete = FailWithErrno(false);
      break;
    }
    const char* entry = d->d_name;
    if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
    // unlinkat without AT_REMOVEDIR removes anything but a folder (a link
    // itself, never its target); a folder answers EISDIR (or EPERM).
    if (unlinkat(fd, entry, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      complete = FailWithErrno(false);
      continue;
    }
    const int sub = openat(fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      // Not a folder any more (a link put in its place): removed as itself.
      if ((errno == ELOOP || errno == ENOTDIR) && unlinkat(fd, entry, 0) == 0) continue;
      complete = FailWithErrno(false);
      continue;
    }
    if (!EmptyFolder(sub)) complete = false;
    if (unlinkat(fd, entry, AT_REMOVEDIR) != 0) complete = FailWithErrno(false);
  }
  closedir(dir);
  return complete;
}

}  // namespace

bool OsDeleteTree(OsName name) {
  char path[PosixPathBytes];
  EntryAt at;
  if (!ToPosixPath(name, path, sizeof(path))) return false;
  // The walk's open folders may lie inside the tree.
  ForgetHeldFolders();
  if (!ResolveEntry(path, &at)) return false;
  const int fd = openat(at.dirFd, at.leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ELOOP && errno != ENOTDIR) return FailWithErrno(false);
    // A link or a file: removed itself.
    if (unlinkat(at.dirFd, at.leaf, 0) != 0) return FailWithErrno(false);
    return true;
  }
  const bool emptied = EmptyFolder(fd);
  if (unlinkat(at.dirFd, at.leaf, AT_REMOVEDIR) != 0) return FailWithErrno(false);
  return emptied;
}

bool OsFullPathName(const char* src, char* dst, size_t dstSize) {
  if (src == nullptr || src[0] == 0 || dstSize < 2) {
    OsSetLastError(87);
    return false;
  }
  char full[PosixPathBytes];
  size_t len = 1;
  full[0] = '/';
  full[1] = 0;
  if (src[0] != '/' && src[0] != '\\') {
    char cwd[PosixPathBytes];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return FailWithErrno(false);
    if (!AppendPath(full, &len, sizeof(full), cwd)) return false;
  }
  if (!AppendPath(full, &len, sizeof(full), src)) return false;
  // A trailing separator stays, as GetFullPathName keeps it.
  const char last = src[StrLen(src) - 1];
  if ((last == '\\' || last == '/') && len > 1) {
    if (len + 2 > sizeof(full)) return false;
    full[len++] = '\\';
    full[len] = 0;
  }
  if (len + 1 > dstSize) return false;
  MemCpy(dst, full, len + 1);
  return true;
}

bool OsSetTimesByName(const char* name, const uint64_t* /*creation: none on POSIX*/,
                      const uint64_t* access, const uint64_t* modification) {
  OsName chosen;
  chosen.narrow = name;
  char path[PosixPathBytes];
  EntryAt at;
  if (!LocateEntry(chosen, path, &at)) return false;
  struct stat st;
  if (fstatat(at.dirFd, at.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWithErrno(false);
  // A link is left alone, as by OsSetAttributes: its target's times are not
  // this entry's to change.
  if (S_ISLNK(st.st_mode)) return true;
  // Opening for writing fails on a read-only file, as on Windows.
  if (IsReadOnlyFile(st)) {
    OsSetLastError(OsErrorAccessDenied);
    return false;
  }
  struct timespec times[2];
  TimespecFromFileTime(access, &times[0]);
  TimespecFromFileTime(modification, &times[1]);
  if (utimensat(at.dirFd, at.leaf, times, AT_SYMLINK_NOFOLLOW) != 0) return FailWithErrno(false);
  return true;
}

OsFind OsFindFirst(OsName mask, OsFindEntry* entry) {
  char path[PosixPathBytes];
  if (!ToPosixPath(mask, path, sizeof(path))) return InvalidOsFind;
  auto* find = static_cast<PosixFind*>(MemAlloc(sizeof(PosixFind)));
  if (find == nullptr) {
    OsSetLastError(8);
    return InvalidOsFind;
  }
  find->dir = nullptr;
  const char* slash = StrRChr(path, '/');
  const size_t folderBytes = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  MemCpy(find->folder, path, folderBytes);
  find->folder[folderBytes] = 0;
  StrCopyBounded(find->pattern, path + folderBytes, sizeof(find->pattern));
  const bool wide = mask.wide != nullptr;

  if (find->pattern[0] == 0) {
    OsSetLastError(OsErrorFileNotFound);
    FreeFind(find);
    return InvalidOsFind;
  }
  if (StrPBrk(find->pattern, "*?") == nullptr) {
    if (!FillEntry(find->folder, find->pattern, wide, entry)) {
      FailWithErrno(false);
      FreeFind(find);
      return InvalidOsFind;
    }
    return reinterpret_cast<OsFind>(find);
  }
  find->dir = opendir(folderBytes != 0 ? find->folder : ".");
  if (find->dir == nullptr) {
    FailWithErrno(true);
    FreeFind(find);
    return InvalidOsFind;
  }
  if (!NextMatch(find, wide, entry)) {
    OsSetLastError(OsErrorFileNotFound);
    FreeFind(find);
    return InvalidOsFind;
  }
  return reinterpret_cast<OsFind>(find);
}

bool OsFindNext(OsFind find, bool wide, OsFindEntry* entry) {
  return NextMatch(reinterpret_cast<PosixFind*>(find), wide, entry);
}

void OsFindClose(OsFind find) {
  if (find != InvalidOsFind) FreeFind(reinterpret_cast<PosixFind*>(find));
}

bool OsMoveReplacing(OsName from, OsName to) {
  char source[PosixPathBytes];
  char target[PosixPathBytes];
  EntryAt fromAt;
  EntryAt toAt;
  if (!LocateEntry(from, source, &fromAt) || !ToPosixPath(to, target, sizeof(target)))
    return false;
  // A move within one folder (a temporary file onto its entry's name) uses
  // that folder's descriptor for both names.
  const size_t folderBytes = static_cast<size_t>(fromAt.leaf - source);
  if (fromAt.dirFd != AT_FDCWD && StrLen(target) > folderBytes &&
      MemCmp(source, target, folderBytes) == 0 && StrChr(target + folderBytes, '/') == nullptr) {
    if (renameat(fromAt.dirFd, fromAt.leaf, fromAt.dirFd, target + folderBytes) != 0)
      return FailWithErrno(false);
    return true;
  }
  // Otherwise the second resolution may close the first one's folder: the
  // source's folder is kept open for the call.
  const int fromFd = fromAt.dirFd == AT_FDCWD ? AT_FDCWD : fcntl(fromAt.dirFd, F_DUPFD_CLOEXEC, 0);
  if (fromFd != AT_FDCWD && fromFd < 0) return FailWithErrno(false);
  bool done = ResolveEntry(target, &toAt);
  if (done && renameat(fromFd, fromAt.leaf, toAt.dirFd, toAt.leaf) != 0) done = FailWithErrno(false);
  if (fromFd != AT_FDCWD) close(fromFd);
  return done;
}

bool OsPrepareMove(OsName from, OsName to, OsMovePin* pin) {
  char source[PosixPathBytes];
  char target[PosixPathBytes];
  EntryAt fromAt;
  if (!LocateEntry(from, source, &fromAt) || !ToPosixPath(to, target, sizeof(target)) ||
      fromAt.dirFd == AT_FDCWD)
    return false;
  const size_t folderBytes = static_cast<size_t>(fromAt.leaf - source);
  if (StrLen(target) <= folderBytes || MemCmp(source, target, folderBytes) != 0 ||
      StrChr(target + folderBytes, '/') != nullptr)
    return false;
  const size_t fromBytes = StrLen(fromAt.leaf) + 1;
  const size_t toBytes = StrLen(target + folderBytes) + 1;
  if (fromBytes + toBytes > sizeof(pin->names)) return false;
  // The chain's descriptor changes with the next resolution: the pin keeps a
  // copy of its own.
  const int fd = fcntl(fromAt.dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FailWithErrno(false);
  MemCpy(pin->names, fromAt.leaf, fromBytes);
  MemCpy(pin->names + fromBytes, target + folderBytes, toBytes);
  pin->folder = fd;
  return true;
}

bool OsPinnedMove(OsMovePin* pin) {
  if (pin->folder < 0) return false;
  const int fd = static_cast<int>(pin->folder);
  const char* fromLeaf = pin->names;
  const char* toLeaf = fromLeaf + StrLen(fromLeaf) + 1;
  bool done = renameat(fd, fromLeaf, fd, toLeaf) == 0;
  const int error = errno;
  OsReleaseMovePin(pin);
  if (!done) {
    errno = error;
    FailWithErrno(false);
  }
  return done;
}

void OsReleaseMovePin(OsMovePin* pin) {
  if (pin->folder >= 0) close(static_cast<int>(pin->folder));
  pin->folder = -1;
}

bool OsIsLink(OsName name) {
  char path[PosixPathBytes];
  EntryAt at;
  struct stat st;
  return LocateEntry(name, path, &at) && fstatat(at.dirFd, at.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

bool OsIsDevice(OsName name) {
  char path[PosixPathBytes];
  EntryAt at;
  struct stat st;
  if (!LocateEntry(name, path, &at) || fstatat(at.dirFd, at.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
         S_ISSOCK(st.st_mode);
}
