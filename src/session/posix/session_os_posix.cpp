// The session's system services, POSIX back end. See session_os.h.
//
// Programs are started with posix_spawn and an argument vector, never through
// a shell command line, so no text of the script or of the command line is
// ever read by a shell: an executable file runs as it is, a ".sh" file runs
// through /bin/sh with the file as its first argument, and any other existing
// file is opened with xdg-open.
//
// Installers are often run as root on machines other users share, so nothing
// another user controls is trusted:
//   - The per-user settings (remembered destinations, the desktop and menu
//     folders) come from the XDG variables only for an effective user other
//     than root, and only when the folder they name is that user's own and
//     no one else may write in it; otherwise from the home folder: HOME
//     while it names a folder of the user (never for root), else the home
//     of the user's entry in the password database. A
//     settings file that is not the user's own, or that others may write, is
//     ignored. user-dirs.dirs is read here, never through a shell or helper.
//   - Launchers are written into their folders without following a link
//     below the home (or settings) folder, and an existing launcher this
//     module did not write (no marker line) is left alone.
//   - $TMPDIR is used only when no other user can change any folder on its
//     way; the TempMode folder is made by mkdtemp (random name, mode 0700),
//     checked to be this user's, entered through its descriptor and removed
//     only while its name still leads to that folder.
//
// Like the rest of the module this file allocates only through the module's
// heap (GrowBuffer), and keeps paths in fixed buffers of PosixPathBytes.
#include "session/session_os.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_os.h"
#include "platform/grow_buffer.h"
#include "platform/paths.h"
#include "platform/strings.h"

extern char** environ;

bool (*accountHomeFolder)(char* path, size_t size) = nullptr;

const char SystemPathDiv = '/';
const char* const ShortcutExtension = "desktop";
const bool SlashStartsSwitch = false;

namespace {

// A system path: at most this many bytes with the terminator.
constexpr size_t PosixPathBytes = 4096;
// A program started here gets at most this many arguments.
constexpr int MaxArguments = 256;

// A growing zero-terminated text on the module's heap.
struct Text {
  GrowBuffer<char> buffer;
  Text() { buffer.Push(0); }
  void Append(const char* s, size_t n) {
    const int32_t at = buffer.size - 1;
    buffer.Add(static_cast<int32_t>(n));
    MemCpy(buffer.data + at, s, n);
    buffer.data[buffer.size - 1] = 0;
  }
  void Append(const char* s) { Append(s, StrLen(s)); }
  void Append(char ch) { Append(&ch, 1); }
  const char* CStr() const { return buffer.data; }
  size_t Length() const { return static_cast<size_t>(buffer.size - 1); }
};

void SetErrorFromErrno() {
  switch (errno) {
    case EEXIST:
      OsSetLastError(OsErrorAlreadyExists);
      break;
    case ENOENT:
    case ENOTDIR:
      OsSetLastError(OsErrorPathNotFound);
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      OsSetLastError(OsErrorAccessDenied);
      break;
    default:
      OsSetLastError(31);  // ERROR_GEN_FAILURE
      break;
  }
}

// Joins up to three pieces into dst; false (dst empty) when they do not fit.
bool Join(char* dst, size_t size, const char* a, const char* b = "", const char* c = "") {
  const size_t la = StrLen(a), lb = StrLen(b), lc = StrLen(c);
  if (size == 0 || la + lb + lc + 1 > size) {
    if (size != 0) dst[0] = 0;
    return false;
  }
  MemCpy(dst, a, la);
  MemCpy(dst + la, b, lb);
  MemCpy(dst + la + lb, c, lc + 1);
  return true;
}

// An environment variable that holds an absolute path, else null.
const char* AbsoluteVariable(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// No one but the effective user (and root) may change this entry: it is
// theirs, and it is not writable by the group or others. A sticky folder
// that is theirs (as /tmp is root's) counts when `stickyIsEnough`: in it no
// one removes or renames another's entries.
bool IsOwnEntry(const struct stat& st, bool stickyIsEnough = false) {
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return stickyIsEnough && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

// Every folder from the root down to `path` (which is resolved first, links
// included, into `resolved`) is one that no other user can change.
bool IsTrustedFolderPath(const char* path, char* resolved) {
  if (realpath(path, resolved) == nullptr) return false;
  char prefix[PosixPathBytes];
  const size_t length = StrLen(resolved);
  // "/" and every folder below it down to the path itself.
  struct stat st;
  if (lstat("/", &st) != 0 || !IsOwnEntry(st, true)) return false;
  for (size_t i = 1; i <= length; ++i) {
    if (i < length && resolved[i] != '/') continue;
    MemCpy(prefix, resolved, i);
    prefix[i] = 0;
    if (lstat(prefix, &st) != 0 || !S_ISDIR(st.st_mode) || !IsOwnEntry(st, true)) return false;
  }
  return true;
}

// The test seam and the default: the home folder of the effective user's
// entry in the password database.
bool AccountHome(char* dst, size_t size) {
  if (accountHomeFolder != nullptr) return accountHomeFolder(dst, size);
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' &&
         Join(dst, size, entry->pw_dir);
}

// Root's home is always its account's: a HOME kept by "sudo -E" or "su"
// names another user's folder. Another user's HOME counts while it names a
// folder of theirs.
bool HomeFolder(char* dst, size_t size) {
  const char* home = geteuid() != 0 ? AbsoluteVariable("HOME") : nullptr;
  struct stat st;
  if (home != nullptr && stat(home, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    return Join(dst, size, home);
  }
  return AccountHome(dst, size);
}

// $<variable> when the effective user is not root and the folder it names is
// theirs alone.
bool TrustedVariableFolder(char* dst, size_t size, const char* variable) {
  const char* value = geteuid() != 0 ? AbsoluteVariable(variable) : nullptr;
  struct stat st;
  return value != nullptr && stat(value, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && IsOwnEntry(st) && Join(dst, size, value);
}

// TrustedVariableFolder, else ~/<fallback>.
bool UserFolder(char* dst, size_t size, const char* variable, const char* fallback) {
  if (TrustedVariableFolder(dst, size, variable)) return true;
  char home[PosixPathBytes];
  return HomeFolder(home, sizeof(home)) && Join(dst, size, home, "/", fallback);
}

bool MakeFolders(const char* path, mode_t mode) {
  char prefix[PosixPathBytes];
  if (!Join(prefix, sizeof(prefix), path) || prefix[0] == 0) return false;
  size_t length = StrLen(prefix);
  while (length > 1 && prefix[length - 1] == '/') prefix[--length] = 0;
  for (size_t i = 1; i <= length; ++i) {
    if (i < length && prefix[i] != '/') continue;
    const char saved = prefix[i];
    prefix[i] = 0;
    const bool made = mkdir(prefix, mode) == 0 || errno == EEXIST;
    prefix[i] = saved;
    if (!made) {
      SetErrorFromErrno();
      return false;
    }
  }
  struct stat st;
  return stat(prefix, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes `text` to `path` through a new file beside it that is then renamed
// over it, so a reader never sees half a file.
bool WriteWholeFile(const char* path, const char* text, size_t length, mode_t mode) {
  char temporary[PosixPathBytes];
  if (!Join(temporary, sizeof(temporary), path, ".new")) return false;
  unlink(temporary);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(fd, text + written, length - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      close(fd);
      unlink(temporary);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0 || rename(temporary, path) != 0) {
    unlink(temporary);
    return false;
  }
  return true;
}

// Appends everything `fd` delivers to `text`.
void ReadAll(int fd, Text* text) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->Append(chunk, static_cast<size_t>(n));
  }
}

// Reads a settings file: only a regular file (never through a link) that
// is the effective user's and that no one else may write.
bool ReadSettingsFile(const char* path, Text* text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                       IsOwnEntry(st);
  if (trusted) ReadAll(fd, text);
  close(fd);
  return trusted;
}

bool DestinationsFile(char* dst, size_t size) {
  char config[PosixPathBytes];
  return UserFolder(config, sizeof(config), "XDG_CONFIG_HOME", ".config") &&
         Join(dst, size, config, "/kelsfx/destinations");
}

// An argument vector built word by word: the words stand one after another,
// each with its terminator, in `words`; Vector() points into them.
struct ArgumentList {
  Text words;
  int count = 0;
  char* pointers[MaxArguments + 1];

  void Add(const char* word) {
    if (count == MaxArguments) return;
    words.Append(word, StrLen(word) + 1);
    ++count;
  }
  // Splits a parameter text as a command line is split: blanks and tabs
  // separate words, a double quote switches quoting on and off and is dropped.
  void AddWords(const char* text) {
    bool inWord = false;
    bool inQuotes = false;
    for (const char* p = text; *p != 0; ++p) {
      if (*p == '"') {
        inQuotes = !inQuotes;
        inWord = true;
        continue;
      }
      if ((*p == ' ' || *p == '\t') && !inQuotes) {
        if (inWord) EndWord();
        inWord = false;
        continue;
      }
      if (count == MaxArguments) return;
      words.Append(*p);
      inWord = true;
    }
    if (inWord) EndWord();
  }
  void EndWord() {
    if (count == MaxArguments) return;
    words.Append("", 1);
    ++count;
  }
  char** Vector() {
    char* p = words.buffer.data;
    for (int i = 0; i < count; ++i) {
      pointers[i] = p;
      p += StrLen(p) + 1;
    }
    pointers[count] = nullptr;
    return pointers;
  }
};

// Runs the program and returns its process id, 0 when it could not be
// started.
pid_t Spawn(ArgumentList& args) {
  if (args.count == 0) return 0;
  char** const argv = args.Vector();
  if (argv[0][0] == 0) return 0;
  pid_t pid = 0;
  const int result = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  return result == 0 ? pid : 0;
}

// A value of a desktop entry: backslash, line breaks and tabs escaped.
void AppendEntryValue(Text* out, const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    switch (*p) {
      case '\\':
        out->Append("\\\\");
        break;
      case '\n':
        out->Append("\\n");
        break;
      case '\r':
        out->Append("\\r");
        break;
      case '\t':
        out->Append("\\t");
        break;
      default:
        out->Append(*p);
        break;
    }
  }
}

// One argument of an Exec line: in double quotes, with `"`, `` ` ``, `$` and
// `\` escaped by a backslash, and `%` doubled so that it is no field code.
// The whole line is then escaped as a value (AppendEntryValue).
void AppendExecArgument(Text* out, const char* arg) {
  out->Append('"');
  for (const char* p = arg; *p != 0; ++p) {
    if (*p == '"' || *p == '`' || *p == '$' || *p == '\\') out->Append('\\');
    if (*p == '%') out->Append('%');
    out->Append(*p);
  }
  out->Append('"');
}

// The desktop folder that user-dirs.dirs names (XDG_DESKTOP_DIR="$HOME/..."
// or an absolute path; the last such line counts), read as plain text: the
// file is never given to a shell or a helper that would run what it holds.
bool DesktopFromUserDirs(char* dst, size_t size) {
  char config[PosixPathBytes];
  char file[PosixPathBytes];
  char home[PosixPathBytes];
  Text text;
  if (!UserFolder(config, sizeof(config), "XDG_CONFIG_HOME", ".config") ||
      !Join(file, sizeof(file), config, "/user-dirs.dirs") || !HomeFolder(home, sizeof(home)) ||
      !ReadSettingsFile(file, &text)) {
    return false;
  }
  constexpr char Key[] = "XDG_DESKTOP_DIR=";
  bool found = false;
  for (const char* line = text.CStr(); *line != 0;) {
    const char* end = StrChr(line, '\n');
    if (end == nullptr) end = line + StrLen(line);
    const char* p = line;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (static_cast<size_t>(end - p) > sizeof(Key) - 1 && MemCmp(p, Key, sizeof(Key) - 1) == 0) {
      // The value without its quotes; a backslash takes the next character
      // as it is.
      char value[PosixPathBytes];
      size_t length = 0;
      p += sizeof(Key) - 1;
      const bool quoted = *p == '"';
      if (quoted) ++p;
      for (; p < end && length + 1 < sizeof(value); ++p) {
        if (quoted && *p == '"') break;
        if (*p == '\\' && p + 1 < end) ++p;
        value[length++] = *p;
      }
      value[length] = 0;
      if (length >= 5 && MemCmp(value, "$HOME", 5) == 0 && (value[5] == 0 || value[5] == '/')) {
        found = Join(dst, size, home, value + 5);
      } else if (value[0] == '/') {
        found = Join(dst, size, value);
      }
    }
    line = *end != 0 ? end + 1 : end;
  }
  return found;
}

// The folder below which launchers are written without following links: the
// longest of the home folder and the settings folders that starts `path`.
// False when none does.
bool LauncherBase(const char* path, char* base, size_t size) {
  char candidates[3][PosixPathBytes];
  bool have[3];
  have[0] = HomeFolder(candidates[0], PosixPathBytes);
  have[1] = TrustedVariableFolder(candidates[1], PosixPathBytes, "XDG_DATA_HOME");
  have[2] = TrustedVariableFolder(candidates[2], PosixPathBytes, "XDG_CONFIG_HOME");
  size_t best = 0;
  for (int i = 0; i < 3; ++i) {
    if (!have[i]) continue;
    size_t length = StrLen(candidates[i]);
    while (length > 1 && candidates[i][length - 1] == '/') candidates[i][--length] = 0;
    if (length > best && MemCmp(path, candidates[i], length) == 0 &&
        (path[length] == '/' || path[length] == 0)) {
      best = length;
      Join(base, size, candidates[i]);
    }
  }
  return best != 0;
}

// Opens the folder `path`, creating what is missing (mode 0755 less the
// umask), from its launcher base down without following a link in any
// part below the base. -1 when that fails.
int OpenLauncherFolder(const char* path) {
  char base[PosixPathBytes];
  if (!LauncherBase(path, base, sizeof(base))) {
    OsSetLastError(OsErrorAccessDenied);
    return -1;
  }
  int fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* p = path + StrLen(base);
  while (fd >= 0 && *p != 0) {
    while (*p == '/') ++p;
    if (*p == 0) break;
    const char* const end = StrChr(p, '/') != nullptr ? StrChr(p, '/') : p + StrLen(p);
    char component[PosixPathBytes];
    MemCpy(component, p, static_cast<size_t>(end - p));
    component[end - p] = 0;
    p = end;
    if (StrCmp(component, ".") == 0 || StrCmp(component, "..") == 0) {
      close(fd);
      fd = -1;
      break;
    }
    if (mkdirat(fd, component, 0755) != 0 && errno != EEXIST) {
      close(fd);
      fd = -1;
      break;
    }
    const int next = openat(fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) SetErrorFromErrno();
  return fd;
}

// The line by which a launcher shows that an installer of this module wrote
// it; only such a launcher is ever replaced.
constexpr char LauncherMarker[] = "X-KelSFX-Launcher=true";

// True when `name` in the folder `dirFd` is free or a launcher with the
// marker line; a link, anything but a regular file, or a launcher of
// another program is not ours to replace.
bool MayWriteLauncher(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  Text text;
  text.Append('\n');
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536) ReadAll(fd, &text);
  close(fd);
  text.Append('\n');
  const char* const textEnd = text.CStr() + text.Length();
  const size_t length = sizeof(LauncherMarker) - 1;
  for (const char* p = text.CStr(); (p = StrChr(p, '\n')) != nullptr; ++p) {
    if (static_cast<size_t>(textEnd - (p + 1)) > length && MemCmp(p + 1, LauncherMarker, length) == 0 &&
        (p[1 + length] == '\n' || p[1 + length] == '\r')) {
      return true;
    }
  }
  return false;
}

// Writes `text` as `name` in the folder `dirFd` through a new file that is
// then renamed over it.
bool WriteFileAt(int dirFd, const char* name, const char* text, size_t length, mode_t mode) {
  char temporary[PosixPathBytes];
  if (!Join(temporary, sizeof(temporary), name, ".new")) return false;
  unlinkat(dirFd, temporary, 0);
  const int fd = openat(dirFd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(fd, text + written, length - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      close(fd);
      unlinkat(dirFd, temporary, 0);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0 || renameat(dirFd, temporary, dirFd, name) != 0) {
    unlinkat(dirFd, temporary, 0);
    return false;
  }
  return true;
}

bool IsExecutableFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

}  // namespace

bool GetCurrentFolder(char* path, size_t size) {
  if (size == 0) return false;
  if (getcwd(path, size) == nullptr) {
    path[0] = 0;
    return false;
  }
  return true;
}

bool SetCurrentFolder(const char* path) {
  char system[PosixPathBytes];
  return ToSystemPath(path, system, sizeof(system)) && chdir(system) == 0;
}

bool GetTempFolder(char* path, size_t size) {
  // $TMPDIR only where no other user can rename or replace the folder made
  // in it, else /tmp.
  char resolved[PosixPathBytes];
  const char* folder = AbsoluteVariable("TMPDIR");
  if (folder != nullptr && StrLen(folder) < sizeof(resolved) && IsTrustedFolderPath(folder, resolved)) {
    folder = resolved;
  } else {
    folder = "/tmp";
  }
  const size_t length = StrLen(folder);
  return Join(path, size, folder, length > 0 && folder[length - 1] == '/' ? "" : "/");
}

namespace {

// The TempMode folder of this run, open from its creation to its removal.
int tempFolderFd = -1;

}  // namespace

bool CreatePrivateFolder(const char* path) {
  // mkdir never follows a link and fails on any existing name; umask can only
  // take bits away from 0700.
  char system[PosixPathBytes];
  if (!ToSystemPath(path, system, sizeof(system))) return false;
  if (mkdir(system, 0700) == 0) return true;
  SetErrorFromErrno();
  return false;
}

bool CreateTempFolder(const char* base, const char* prefix, char* folder, size_t size) {
  if (size != 0) folder[0] = 0;
  char path[PosixPathBytes];
  if (!Join(path, sizeof(path), base, prefix, "XXXXXX") || mkdtemp(path) == nullptr) {
    SetErrorFromErrno();
    return false;
  }
  // The name just made must lead to a folder of this user, mode 0700 (a
  // umask may have taken the owner's bits away: they are given back).
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  struct stat named;
  const bool ours = fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
                    st.st_uid == geteuid() && fchmod(fd, 0700) == 0 && lstat(path, &named) == 0 &&
                    named.st_dev == st.st_dev && named.st_ino == st.st_ino;
  if (!ours || !Join(folder, size, path)) {
    if (fd >= 0) {
      if (ours) rmdir(path);
      close(fd);
    }
    OsSetLastError(OsErrorAccessDenied);
    return false;
  }
  if (tempFolderFd >= 0) close(tempFolderFd);
  tempFolderFd = fd;
  return true;
}

bool EnterTempFolder(const char*) { return tempFolderFd >= 0 && fchdir(tempFolderFd) == 0; }

bool IsTempFolderIntact(const char* path) {
  char system[PosixPathBytes];
  struct stat st;
  struct stat named;
  return tempFolderFd >= 0 && ToSystemPath(path, system, sizeof(system)) &&
         fstat(tempFolderFd, &st) == 0 && lstat(system, &named) == 0 && S_ISDIR(named.st_mode) &&
         named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

void CloseTempFolder() {
  if (tempFolderFd >= 0) close(tempFolderFd);
  tempFolderFd = -1;
}

bool IsLinkEntry(const char* path) {
  char system[PosixPathBytes];
  struct stat st;
  return ToSystemPath(path, system, sizeof(system)) && lstat(system, &st) == 0 &&
         S_ISLNK(st.st_mode);
}

bool RemoveEmptyFolder(const char* path) {
  char system[PosixPathBytes];
  return ToSystemPath(path, system, sizeof(system)) && rmdir(system) == 0;
}

bool CreateFolderPath(const char* path) {
  char system[PosixPathBytes];
  if (!ToSystemPath(path, system, sizeof(system))) return false;
  const int fd = OpenLauncherFolder(system);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool MoveEntry(const char* from, const char* to) {
  char source[PosixPathBytes];
  char target[PosixPathBytes];
  if (!ToSystemPath(from, source, sizeof(source)) || !ToSystemPath(to, target, sizeof(target))) {
    return false;
  }
  struct stat st;
  if (lstat(target, &st) == 0) return false;
  return rename(source, target) == 0;
}

bool DeleteAtRestart(const char*) { return false; }

void ExpandEnvironment(const char* src, char* dst, size_t size) {
  if (size == 0) return;
  Text out;
  char name[ScriptLineChars];
  const char* p = src;
  while (*p != 0) {
    const char* const close = *p == '%' ? StrChr(p + 1, '%') : nullptr;
    if (close == nullptr) {
      out.Append(*p++);
      continue;
    }
    const size_t nameLength = static_cast<size_t>(close - p - 1);
    const char* value = nullptr;
    if (nameLength > 0 && nameLength < sizeof(name)) {
      MemCpy(name, p + 1, nameLength);
      name[nameLength] = 0;
      value = getenv(name);
    }
    if (value != nullptr) {
      out.Append(value);
      p = close + 1;
      continue;
    }
    // Not a variable that is set: the text stays as written, and the second
    // "%" may open the next reference.
    out.Append(p, static_cast<size_t>(close - p));
    p = close;
  }
  StrCopyBounded(dst, out.CStr(), size);
}

bool GetProgramFilesFolder(char* path, size_t size) {
  if (geteuid() == 0) return Join(path, size, "/opt");
  char home[PosixPathBytes];
  return HomeFolder(home, sizeof(home)) && Join(path, size, home, "/.local/opt");
}

bool ReadRememberedDestination(const char* name, char* path, size_t size) {
  char file[PosixPathBytes];
  Text text;
  if (!DestinationsFile(file, sizeof(file)) || !ReadSettingsFile(file, &text)) return false;
  const size_t nameLength = StrLen(name);
  for (const char* line = text.CStr(); *line != 0;) {
    const char* end = StrChr(line, '\n');
    if (end == nullptr) end = line + StrLen(line);
    if (static_cast<size_t>(end - line) > nameLength && MemCmp(line, name, nameLength) == 0 &&
        line[nameLength] == '=') {
      const char* const folder = line + nameLength + 1;
      const size_t folderLength = static_cast<size_t>(end - folder);
      if (folderLength + 1 > size) return false;
      MemCpy(path, folder, folderLength);
      path[folderLength] = 0;
      return true;
    }
    line = *end != 0 ? end + 1 : end;
  }
  return false;
}

bool WriteRememberedDestination(const char* name, const char* path) {
  // A line break in either text would split the line and plant another entry.
  if (StrPBrk(name, "\r\n") != nullptr || StrPBrk(path, "\r\n") != nullptr) return false;
  char file[PosixPathBytes];
  if (!DestinationsFile(file, sizeof(file))) return false;
  char folder[PosixPathBytes];
  Join(folder, sizeof(folder), file);
  *StrRChr(folder, '/') = 0;
  if (!MakeFolders(folder, 0700)) return false;

  Text old;
  ReadSettingsFile(file, &old);
  Text updated;
  const size_t nameLength = StrLen(name);
  for (const char* line = old.CStr(); *line != 0;) {
    const char* end = StrChr(line, '\n');
    if (end == nullptr) end = line + StrLen(line);
    const size_t length = static_cast<size_t>(end - line);
    const bool sameName =
        length > nameLength && MemCmp(line, name, nameLength) == 0 && line[nameLength] == '=';
    if (length > 0 && !sameName) {
      updated.Append(line, length);
      updated.Append('\n');
    }
    line = *end != 0 ? end + 1 : end;
  }
  updated.Append(name);
  updated.Append('=');
  updated.Append(path);
  updated.Append('\n');
  return WriteWholeFile(file, updated.CStr(), updated.Length(), 0600);
}

void SpecialFolderPath(char* path, int folderId) {
  char folder[PosixPathBytes];
  folder[0] = 0;
  switch (folderId) {
    case FolderPrograms:
    case FolderStartMenu: {
      char data[PosixPathBytes];
      if (UserFolder(data, sizeof(data), "XDG_DATA_HOME", ".local/share")) {
        Join(folder, sizeof(folder), data, "/applications");
      }
      break;
    }
    case FolderStartup: {
      char config[PosixPathBytes];
      if (UserFolder(config, sizeof(config), "XDG_CONFIG_HOME", ".config")) {
        Join(folder, sizeof(folder), config, "/autostart");
      }
      break;
    }
    default: {
      if (!DesktopFromUserDirs(folder, sizeof(folder))) {
        char home[PosixPathBytes];
        if (HomeFolder(home, sizeof(home))) Join(folder, sizeof(folder), home, "/Desktop");
      }
      break;
    }
  }
  if (!Join(path, PathBufferChars, folder)) path[0] = 0;
}

ShortcutResult CreateShortcut(const char* target, const char* shortcutPath,
                              const char* description, const char* arguments,
                              const char* iconFile) {
  char targetPath[PosixPathBytes];
  char file[PosixPathBytes];
  if (!ToSystemPath(target, targetPath, sizeof(targetPath)) ||
      !ToSystemPath(shortcutPath, file, sizeof(file)) || StrRChr(file, '/') == nullptr) {
    return ShortcutFailed;
  }
  // The launcher's name is the file's name without its extension.
  char name[PosixPathBytes];
  Join(name, sizeof(name), PointToName(file));
  char* const dot = StrRChr(name, '.');
  if (dot != nullptr && dot != name) *dot = 0;

  struct stat st;
  const bool isFolder = stat(targetPath, &st) == 0 && S_ISDIR(st.st_mode);
  Text exec;
  if (!isFolder && IsExecutableFile(targetPath)) {
    AppendExecArgument(&exec, targetPath);
    if (arguments != nullptr) {
      ArgumentList words;
      words.AddWords(arguments);
      char** const argv = words.Vector();
      for (int i = 0; i < words.count; ++i) {
        exec.Append(' ');
        AppendExecArgument(&exec, argv[i]);
      }
    }
  } else {
    exec.Append("xdg-open ");
    AppendExecArgument(&exec, targetPath);
  }

  Text entry;
  entry.Append("[Desktop Entry]\nType=Application\nName=");
  AppendEntryValue(&entry, name);
  if (description != nullptr) {
    entry.Append("\nComment=");
    AppendEntryValue(&entry, description);
  }
  entry.Append("\nExec=");
  AppendEntryValue(&entry, exec.CStr());
  if (iconFile != nullptr) {
    char icon[PosixPathBytes];
    if (ToSystemPath(iconFile, icon, sizeof(icon))) {
      entry.Append("\nIcon=");
      AppendEntryValue(&entry, icon);
    }
  }
  char* const slash = StrRChr(targetPath, '/');
  if (!isFolder && slash != nullptr) {
    // The working folder is the target's folder; the root keeps its "/".
    slash[slash == targetPath ? 1 : 0] = 0;
    entry.Append("\nPath=");
    AppendEntryValue(&entry, targetPath);
  }
  entry.Append("\nTerminal=false\n");
  entry.Append(LauncherMarker);
  entry.Append('\n');

  // The folder, reached without following links; a launcher that is not
  // ours stays as it is.
  char* const fileName = StrRChr(file, '/');
  *fileName = 0;
  const int dirFd = OpenLauncherFolder(file[0] != 0 ? file : "/");
  if (dirFd < 0) return ShortcutFailed;
  ShortcutResult result = ShortcutForeign;
  if (MayWriteLauncher(dirFd, fileName + 1)) {
    result = WriteFileAt(dirFd, fileName + 1, entry.CStr(), entry.Length(), 0755) ? ShortcutSaved
                                                                                  : ShortcutFailed;
  }
  close(dirFd);
  return result;
}

void NotifyFolderChanged(const char*) {}

int privilegedRunOverride = -1;

bool IsPrivilegedRun() {
  if (privilegedRunOverride >= 0) return privilegedRunOverride != 0;
  return geteuid() == 0;
}

namespace {

// An entry that only root or the effective user may replace or change by
// its owner's rights: a link, or the program file itself.
bool OwnedByUs(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

void SetReason(char* reason, const char* format, const char* name) {
  if (reason == nullptr) return;
  char text[LaunchRefusalBytes + PosixPathBytes];
  FormatString(text, format, name[0] != 0 ? name : "/");
  StrCopyBounded(reason, text, LaunchRefusalBytes);
}

constexpr int MaxLinksFollowed = 40;

// Opens the file at the absolute `path` for a privileged start: from "/"
// down, each folder is opened from its parent's descriptor without following
// a link, and must be one that no other user can change (IsOwnEntry; a
// sticky folder of root's counts, since everything below it is checked to be
// root's or the user's). A link on the way is followed only when it is root's
// or the user's (its folder was checked already, so no one else can replace
// it). The file must be a regular file of root or the user that the group and
// others may not write. Returns its descriptor (read-only, close-on-exec) or
// -1 with the reason; `shown` gets the path as it was walked.
int OpenCheckedProgram(const char* path, char* shown, size_t shownSize, char* reason) {
  char rest[2 * PosixPathBytes];
  if (path[0] != '/' || !Join(rest, sizeof(rest), path)) {
    SetReason(reason, "the name %s is not a full path that fits", path);
    return -1;
  }
  char walked[PosixPathBytes] = "";
  int links = 0;
  struct stat st;
  int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fstat(dir, &st) != 0 || !IsOwnEntry(st, true)) {
    if (dir >= 0) close(dir);
    SetReason(reason, "other users can change the folder %s", "/");
    return -1;
  }
  for (;;) {
    const char* p = rest;
    while (*p == '/') ++p;
    const char* end = StrChr(p, '/');
    if (end == nullptr) end = p + StrLen(p);
    char component[PosixPathBytes];
    if (*p == 0 || static_cast<size_t>(end - p) >= sizeof(component)) {
      SetReason(reason, "%s is no file", walked);
      break;
    }
    MemCpy(component, p, static_cast<size_t>(end - p));
    component[end - p] = 0;
    const char* after = end;
    while (*after == '/') ++after;
    const bool last = *after == 0;
    char remaining[2 * PosixPathBytes];
    Join(remaining, sizeof(remaining), after);
    Join(rest, sizeof(rest), remaining);

    if (StrCmp(component, ".") == 0) {
      if (last) {
        SetReason(reason, "%s is no file", walked);
        break;
      }
      continue;
    }
    if (StrCmp(component, "..") == 0) {
      // Up to a folder that was walked through (and so checked) already;
      // checked again all the same.
      const int up = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      char* const slash = StrRChr(walked, '/');
      if (slash != nullptr) *slash = 0;
      close(dir);
      dir = up;
      if (dir < 0 || fstat(dir, &st) != 0 || !IsOwnEntry(st, true)) {
        SetReason(reason, "other users can change the folder %s", walked);
        break;
      }
      if (last) {
        SetReason(reason, "%s is no file", walked);
        break;
      }
      continue;
    }
    char here[PosixPathBytes];
    if (!Join(here, sizeof(here), walked, "/", component)) {
      SetReason(reason, "the name %s is too long", path);
      break;
    }
    if (fstatat(dir, component, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      SetReason(reason, "%s cannot be found", here);
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PosixPathBytes];
      const ssize_t n = readlinkat(dir, component, target, sizeof(target) - 1);
      if (!OwnedByUs(st) || n <= 0 || ++links > MaxLinksFollowed) {
        SetReason(reason, "the link %s belongs to another user", here);
        break;
      }
      target[n] = 0;
      if (!Join(rest, sizeof(rest), target, last ? "" : "/", remaining)) {
        SetReason(reason, "the name %s is too long", path);
        break;
      }
      if (target[0] == '/') {
        close(dir);
        dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        walked[0] = 0;
        if (dir < 0) break;
      }
      continue;
    }
    StrCopyBounded(walked, here, sizeof(walked));
    if (last) {
      const int fd = openat(dir, component, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat opened;
      const bool same = fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
                        opened.st_ino == st.st_ino;
      if (!same || !S_ISREG(opened.st_mode)) {
        SetReason(reason, same ? "%s is no regular file" : "%s changed while it was checked", here);
      } else if (!OwnedByUs(opened) || (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        SetReason(reason, "other users can change the file %s", here);
      } else {
        close(dir);
        // Non-blocking was only for opening; reads of the script block.
        fcntl(fd, F_SETFL, 0);
        if (shown != nullptr) StrCopyBounded(shown, walked, shownSize);
        return fd;
      }
      if (fd >= 0) close(fd);
      break;
    }
    const int next = openat(dir, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    dir = next;
    if (dir < 0 || fstat(dir, &st) != 0 || !IsOwnEntry(st, true)) {
      SetReason(reason, dir < 0 ? "%s is no folder" : "other users can change the folder %s", here);
      break;
    }
  }
  if (dir >= 0) close(dir);
  return -1;
}

// The full path of `file`: as it is when it starts with "/", else below the
// current folder.
bool FullProgramPath(const char* file, char* full, size_t size) {
  if (file[0] == '/') return Join(full, size, file);
  char current[PosixPathBytes];
  if (getcwd(current, sizeof(current)) == nullptr) return false;
  return Join(full, size, current, "/", file);
}

// A name without "/" that is no file here: the first executable file of that
// name in a folder of $PATH (absolute folders only: "." or an empty entry
// would be the destination), as the system's own search would find it.
bool FindOnPath(const char* name, char* full, size_t size) {
  const char* path = getenv("PATH");
  if (path == nullptr) path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  while (*path != 0) {
    const char* end = StrChr(path, ':');
    if (end == nullptr) end = path + StrLen(path);
    char folder[PosixPathBytes];
    const size_t length = static_cast<size_t>(end - path);
    if (path[0] == '/' && length < sizeof(folder)) {
      MemCpy(folder, path, length);
      folder[length] = 0;
      if (Join(full, size, folder, "/", name) && IsExecutableFile(full)) return true;
    }
    path = *end != 0 ? end + 1 : end;
  }
  return false;
}

// True when "/dev/fd/<fd>" leads to the open file `fd` (it needs /proc on
// Linux); `name` gets that name.
bool DescriptorName(int fd, char* name, size_t size) {
  char text[FormatOutputChars];
  FormatString(text, "/dev/fd/%d", fd);
  struct stat byName;
  struct stat byFd;
  return stat(text, &byName) == 0 && fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino && Join(name, size, text);
}

// A script whose text is handed to the shell as its command ("sh -c TEXT
// NAME ARGS": $0 is still the script's name): at most this many bytes, the
// system's limit for one argument.
constexpr size_t MaxScriptArgumentBytes = 128 * 1024 - 1;

// Reads the whole file `fd` into `text` when it fits in one argument and
// holds no zero byte.
bool ReadScriptText(int fd, Text* text) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > MaxScriptArgumentBytes) {
    return false;
  }
  ReadAll(fd, text);
  return text->Length() <= MaxScriptArgumentBytes && StrLen(text->CStr()) == text->Length();
}

// Starts `argv` from the open file `fd` (fexecve: execveat on the descriptor,
// so the file checked is the file run). `keepFd` stays open in the program
// (a script's interpreter reads it as /dev/fd/N). 0 when it did not start.
pid_t SpawnDescriptor(int fd, int keepFd, char** argv) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    fexecve(fd, argv, environ);
    const int error = errno;
    (void)!write(report[1], &error, sizeof(error));
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (pid < 0) return 0;
  if (n > 0) {
    // The exec failed: the child has ended.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  return pid;
}

// LaunchProgram in a privileged run: every file it runs is opened and
// checked by OpenCheckedProgram and started through that descriptor.
pid_t LaunchChecked(const char* file, const char* parameters, char* reason) {
  char full[PosixPathBytes];
  struct stat st;
  const bool exists = stat(file, &st) == 0;
  if (!exists && StrChr(file, '/') == nullptr) {
    if (!FindOnPath(file, full, sizeof(full))) return 0;
  } else if (!FullProgramPath(file, full, sizeof(full))) {
    SetReason(reason, "the name %s is too long", file);
    return 0;
  }
  if (!exists && StrChr(file, '/') != nullptr) return 0;
  const int fd = OpenCheckedProgram(full, nullptr, 0, reason);
  // What is decided below is decided on the file checked.
  if (fd < 0) return 0;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return 0;
  }

  ArgumentList args;
  pid_t pid = 0;
  char fdName[32];
  if (CmpExt(file, "sh")) {
    // The shell is started through its own checked descriptor, and reads the
    // script's checked text, never its name again.
    char shown[PosixPathBytes];
    const int shell = OpenCheckedProgram("/bin/sh", shown, sizeof(shown), reason);
    if (shell >= 0) {
      Text text;
      args.Add("/bin/sh");
      int keep = -1;
      if (ReadScriptText(fd, &text)) {
        args.Add("-c");
        args.Add(text.CStr());
        args.Add(file);
      } else if (DescriptorName(fd, fdName, sizeof(fdName))) {
        args.Add(fdName);
        keep = fd;
      } else {
        SetReason(reason, "%s is too long for the shell's command and /dev/fd is missing", full);
      }
      if (args.count > 1) {
        args.AddWords(parameters);
        pid = SpawnDescriptor(shell, keep, args.Vector());
      }
      close(shell);
    }
  } else if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    char program[PosixPathBytes];
    Join(program, sizeof(program), StrChr(file, '/') == nullptr && exists ? "./" : "", file);
    args.Add(exists ? program : full);
    args.AddWords(parameters);
    // A "#!" script is read by its interpreter through /dev/fd/N, which the
    // descriptor must reach.
    char start[2] = {};
    int keep = -1;
    if (pread(fd, start, 2, 0) == 2 && start[0] == '#' && start[1] == '!') {
      keep = fd;
      if (!DescriptorName(fd, fdName, sizeof(fdName))) {
        SetReason(reason, "%s is a script, and /dev/fd (/proc) is missing to start it checked", full);
        keep = -2;
      }
    }
    if (keep != -2) pid = SpawnDescriptor(fd, keep, args.Vector());
  } else {
    // A document: its name cannot be swapped, as no one else can change its
    // folders.
    args.Add("xdg-open");
    args.Add(full);
    pid = Spawn(args);
  }
  close(fd);
  return pid;
}

}  // namespace

ProcessHandle LaunchProgram(const LaunchRequest& request) {
  if (request.refusal != nullptr) request.refusal[0] = 0;
  if (request.file == nullptr || request.file[0] == 0) return NoProcess;
  char file[PosixPathBytes];
  if (!ToSystemPath(request.file, file, sizeof(file) - 2)) return NoProcess;
  // A program inside the current folder is started by a name relative to it:
  // the folder was entered through its descriptor (TempMode), and no path
  // another user might change is walked again.
  char current[PosixPathBytes];
  if (file[0] == '/' && getcwd(current, sizeof(current)) != nullptr) {
    const size_t length = StrLen(current);
    if (length > 1 && MemCmp(file, current, length) == 0 && file[length] == '/' &&
        file[length + 1] != 0) {
      char relative[PosixPathBytes];
      Join(relative, sizeof(relative), "./", file + length + 1);
      Join(file, sizeof(file), relative);
    }
  }
  const char* parameters = request.parameters != nullptr ? request.parameters : "";
  if (IsPrivilegedRun()) {
    const pid_t pid = LaunchChecked(file, parameters, request.refusal);
    return pid > 0 ? static_cast<ProcessHandle>(pid) : NoProcess;
  }

  ArgumentList args;
  struct stat st;
  const bool exists = stat(file, &st) == 0;
  if (exists && S_ISREG(st.st_mode) && CmpExt(file, "sh")) {
    args.Add("/bin/sh");
    args.Add(file);
    args.AddWords(parameters);
  } else if (exists && IsExecutableFile(file)) {
    // A bare name of an existing file runs from the current folder; it must
    // not be looked up on PATH.
    char program[PosixPathBytes];
    Join(program, sizeof(program), StrChr(file, '/') == nullptr ? "./" : "", file);
    args.Add(program);
    args.AddWords(parameters);
  } else if (exists) {
    args.Add("xdg-open");
    args.Add(file);
  } else {
    args.Add(file);
    args.AddWords(parameters);
  }
  const pid_t pid = Spawn(args);
  return pid > 0 ? static_cast<ProcessHandle>(pid) : NoProcess;
}

namespace {

// The folder CheckDestinationLink accepted a link to; st_ino 0: none.
struct stat checkedDestination = {};

}  // namespace

bool CheckDestinationLink(const char* path, char* reason) {
  checkedDestination = {};
  if (reason != nullptr) reason[0] = 0;
  if (!IsPrivilegedRun()) return true;
  char system[PosixPathBytes];
  if (!ToSystemPath(path, system, sizeof(system))) return true;
  size_t length = StrLen(system);
  while (length > 1 && system[length - 1] == '/') system[--length] = 0;
  struct stat st;
  if (lstat(system, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  if (!OwnedByUs(st)) {
    SetReason(reason, "the destination %s is a link of another user", system);
    return false;
  }
  char resolved[PosixPathBytes];
  if (realpath(system, resolved) == nullptr) return true;  // a dangling link: creating fails later
  // Every folder from "/" to the target is root's or the user's.
  char prefix[PosixPathBytes];
  const size_t resolvedLength = StrLen(resolved);
  for (size_t i = 1; i <= resolvedLength; ++i) {
    if (i < resolvedLength && resolved[i] != '/') continue;
    MemCpy(prefix, resolved, i);
    prefix[i] = 0;
    if (lstat(prefix, &st) != 0 || !S_ISDIR(st.st_mode) || !OwnedByUs(st)) {
      SetReason(reason, "the destination is a link to %s, which belongs to another user", prefix);
      return false;
    }
  }
  checkedDestination = st;
  return true;
}

bool EnteredCheckedDestination() {
  if (checkedDestination.st_ino == 0) return true;
  struct stat st;
  return stat(".", &st) == 0 && st.st_dev == checkedDestination.st_dev &&
         st.st_ino == checkedDestination.st_ino;
}

void WaitForInputIdle(ProcessHandle, uint32_t) {}

namespace {
int lastWaitedExitCode = -1;
}  // namespace

void WaitForProcessEnd(ProcessHandle process) {
  if (process <= 0) return;
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(static_cast<pid_t>(process), &status, 0)) < 0 && errno == EINTR) {
  }
  lastWaitedExitCode = ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int LastWaitedExitCode() { return lastWaitedExitCode; }

void CloseProcess(ProcessHandle process) {
  // Reaps a program that has ended already; one still running is reaped by
  // the system when the module exits.
  if (process <= 0) return;
  int status = 0;
  waitpid(static_cast<pid_t>(process), &status, WNOHANG);
}

void SleepMilliseconds(uint32_t ms) {
  timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// There is no elevated restart here: a destination that cannot be written is
// reported, and the password is never handed on.
ProcessHandle StartElevated(const char*, const char*) { return NoProcess; }
uint32_t ProcessIdOf(ProcessHandle process) { return static_cast<uint32_t>(process); }
uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }
bool OpenPasswordChannel(PasswordChannel*) { return false; }
bool SendPassword(PasswordChannel*, uint32_t, const char*, uint32_t) { return false; }
void ClosePasswordChannel(PasswordChannel*) {}
intptr_t ConnectPasswordChannel(const char*) { return -1; }
bool ReadPasswordChannel(intptr_t, char* password, size_t size) {
  if (size != 0) password[0] = 0;
  return false;
}
