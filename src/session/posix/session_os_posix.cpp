// The session's system services, POSIX back end. See session_os.h.
//
// Programs are started with posix_spawn and an argument vector, never through
// a shell command line, so no text of the script or of the command line is
// ever read by a shell: an executable file runs as it is, a ".sh" file runs
// through /bin/sh with the file as its first argument, and any other existing
// file is opened with xdg-open.
#include "session/session_os.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_os.h"
#include "platform/paths.h"
#include "platform/strings.h"

extern char** environ;

const char SystemPathDiv = '/';
const char* const ShortcutExtension = "desktop";
const bool SlashStartsSwitch = false;

namespace {

// The path as the system takes it ("\" becomes "/").
std::string SystemPath(const char* path) {
  std::string result(path);
  for (char& ch : result) {
    if (ch == '\\') ch = '/';
  }
  return result;
}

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

bool CopyOut(const std::string& text, char* dst, size_t size) {
  if (size == 0) return false;
  if (text.size() >= size) {
    dst[0] = 0;
    return false;
  }
  MemCpy(dst, text.c_str(), text.size() + 1);
  return true;
}

// An environment variable that holds an absolute path, else "".
std::string AbsoluteVariable(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  return std::string(value);
}

std::string HomeFolder() {
  std::string home = AbsoluteVariable("HOME");
  if (!home.empty()) return home;
  const passwd* entry = getpwuid(geteuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return std::string(entry->pw_dir);
  return std::string();
}

// $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigFolder() {
  std::string config = AbsoluteVariable("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

// $XDG_DATA_HOME, else ~/.local/share.
std::string DataFolder() {
  std::string data = AbsoluteVariable("XDG_DATA_HOME");
  if (!data.empty()) return data;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

bool MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      SetErrorFromErrno();
      return false;
    }
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes `text` to `path` through a new file beside it that is then renamed
// over it, so a reader never sees half a file.
bool WriteWholeFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  text->clear();
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::string DestinationsFile() {
  const std::string config = ConfigFolder();
  return config.empty() ? std::string() : config + "/kelsfx/destinations";
}

// Splits a parameter text into words as a command line is split: blanks and
// tabs separate words, a double quote switches quoting on and off and is
// dropped.
std::vector<std::string> SplitWords(const char* text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool inQuotes = false;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '"') {
      inQuotes = !inQuotes;
      inWord = true;
      continue;
    }
    if ((*p == ' ' || *p == '\t') && !inQuotes) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    word += *p;
    inWord = true;
  }
  if (inWord) words.push_back(word);
  return words;
}

// Runs `argv` and returns its process id, 0 when it could not be started.
// With `capture`, the program's standard output is read into it and the
// program is waited for.
pid_t Spawn(const std::vector<std::string>& args, std::string* capture) {
  if (args.empty() || args[0].empty()) return 0;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (capture != nullptr) {
    if (pipe(pipeFds) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return 0;
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  pid_t pid = 0;
  const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture != nullptr) {
    close(pipeFds[1]);
    if (result == 0) {
      char buffer[1024];
      for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        capture->append(buffer, static_cast<size_t>(n));
      }
    }
    close(pipeFds[0]);
    if (result == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  return result == 0 ? pid : 0;
}

// A value of a desktop entry: backslash, line breaks and tabs escaped.
std::string EscapeEntryValue(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += ch;
        break;
    }
  }
  return out;
}

// One argument of an Exec line: in double quotes, with `"`, `` ` ``, `$` and
// `\` escaped by a backslash, and `%` doubled so that it is no field code.
// The whole line is then escaped as a value (EscapeEntryValue).
std::string QuoteExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (const char ch : arg) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
    if (ch == '%') out += '%';
    out += ch;
  }
  out += '"';
  return out;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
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

bool SetCurrentFolder(const char* path) { return chdir(SystemPath(path).c_str()) == 0; }

bool GetTempFolder(char* path, size_t size) {
  std::string folder = AbsoluteVariable("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  return CopyOut(folder, path, size);
}

bool CreatePrivateFolder(const char* path) {
  // mkdir never follows a link and fails on any existing name; umask can only
  // take bits away from 0700.
  if (mkdir(SystemPath(path).c_str(), 0700) == 0) return true;
  SetErrorFromErrno();
  return false;
}

bool RemoveEmptyFolder(const char* path) { return rmdir(SystemPath(path).c_str()) == 0; }

bool CreateFolderPath(const char* path) {
  std::string folder = SystemPath(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return MakeFolders(folder, 0777);
}

bool MoveEntry(const char* from, const char* to) {
  const std::string target = SystemPath(to);
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return false;
  return rename(SystemPath(from).c_str(), target.c_str()) == 0;
}

bool DeleteAtRestart(const char*) { return false; }

void ExpandEnvironment(const char* src, char* dst, size_t size) {
  if (size == 0) return;
  std::string out;
  const char* p = src;
  while (*p != 0) {
    const char* const close = *p == '%' ? StrChr(p + 1, '%') : nullptr;
    if (close == nullptr) {
      out += *p++;
      continue;
    }
    const std::string name(p + 1, static_cast<size_t>(close - p - 1));
    const char* const value = name.empty() ? nullptr : getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      p = close + 1;
      continue;
    }
    // Not a variable that is set: the text stays as written, and the second
    // "%" may open the next reference.
    out.append(p, static_cast<size_t>(close - p));
    p = close;
  }
  if (out.size() >= size) out.resize(size - 1);
  MemCpy(dst, out.c_str(), out.size() + 1);
}

bool GetProgramFilesFolder(char* path, size_t size) {
  if (geteuid() == 0) return CopyOut("/opt", path, size);
  const std::string home = HomeFolder();
  if (home.empty()) return false;
  return CopyOut(home + "/.local/opt", path, size);
}

bool ReadRememberedDestination(const char* name, char* path, size_t size) {
  const std::string file = DestinationsFile();
  std::string text;
  if (file.empty() || !ReadWholeFile(file, &text)) return false;
  const std::string prefix = std::string(name) + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return CopyOut(line.substr(prefix.size()), path, size);
    }
    start = end + 1;
  }
  return false;
}

bool WriteRememberedDestination(const char* name, const char* path) {
  // A line break in either text would split the line and plant another entry.
  if (StrPBrk(name, "\r\n") != nullptr || StrPBrk(path, "\r\n") != nullptr) return false;
  const std::string file = DestinationsFile();
  if (file.empty()) return false;
  if (!MakeFolders(file.substr(0, file.rfind('/')), 0700)) return false;
  std::string text;
  ReadWholeFile(file, &text);
  const std::string prefix = std::string(name) + "=";
  std::string updated;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && line.compare(0, prefix.size(), prefix) != 0) updated += line + "\n";
    start = end + 1;
  }
  updated += prefix + path + "\n";
  return WriteWholeFile(file, updated, 0600);
}

void SpecialFolderPath(char* path, int folderId) {
  std::string folder;
  switch (folderId) {
    case FolderPrograms:
    case FolderStartMenu: {
      const std::string data = DataFolder();
      if (!data.empty()) folder = data + "/applications";
      break;
    }
    case FolderStartup: {
      const std::string config = ConfigFolder();
      if (!config.empty()) folder = config + "/autostart";
      break;
    }
    default: {
      std::string output;
      if (Spawn({"xdg-user-dir", "DESKTOP"}, &output) != 0) {
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
          output.pop_back();
        }
        if (!output.empty() && output[0] == '/' && output.find('\n') == std::string::npos) {
          folder = output;
        }
      }
      if (folder.empty()) {
        const std::string home = HomeFolder();
        if (!home.empty()) folder = home + "/Desktop";
      }
      break;
    }
  }
  if (!CopyOut(folder, path, PathBufferChars)) path[0] = 0;
}

bool CreateShortcut(const char* target, const char* shortcutPath, const char* description,
                    const char* arguments, const char* iconFile) {
  const std::string targetPath = SystemPath(target);
  std::string name = PointToName(shortcutPath);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);

  std::string exec;
  struct stat st;
  const bool isFolder = stat(targetPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!isFolder && IsExecutableFile(targetPath)) {
    exec = QuoteExecArgument(targetPath);
    if (arguments != nullptr) {
      for (const std::string& word : SplitWords(arguments)) {
        exec += ' ';
        exec += QuoteExecArgument(word);
      }
    }
  } else {
    exec = "xdg-open ";
    exec += QuoteExecArgument(targetPath);
  }

  std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapeEntryValue(name) + "\n";
  if (description != nullptr) entry += "Comment=" + EscapeEntryValue(description) + "\n";
  entry += "Exec=" + EscapeEntryValue(exec) + "\n";
  if (iconFile != nullptr) entry += "Icon=" + EscapeEntryValue(SystemPath(iconFile)) + "\n";
  const size_t slash = targetPath.rfind('/');
  if (!isFolder && slash != std::string::npos) {
    const std::string workingFolder = slash == 0 ? std::string("/") : targetPath.substr(0, slash);
    entry += "Path=" + EscapeEntryValue(workingFolder) + "\n";
  }
  entry += "Terminal=false\n";
  return WriteWholeFile(SystemPath(shortcutPath), entry, 0755);
}

void NotifyFolderChanged(const char*) {}

ProcessHandle LaunchProgram(const LaunchRequest& request) {
  if (request.file == nullptr || request.file[0] == 0) return NoProcess;
  const std::string file = SystemPath(request.file);
  const std::vector<std::string> parameters = SplitWords(request.parameters);
  std::vector<std::string> args;
  struct stat st;
  const bool exists = stat(file.c_str(), &st) == 0;
  if (exists && S_ISREG(st.st_mode) && CmpExt(file.c_str(), "sh")) {
    args = {"/bin/sh", file};
    args.insert(args.end(), parameters.begin(), parameters.end());
  } else if (exists && IsExecutableFile(file)) {
    // A relative name with a "/" in it runs from the current folder; a bare
    // name of an existing file must not be searched for on PATH.
    args = {file.find('/') == std::string::npos ? "./" + file : file};
    args.insert(args.end(), parameters.begin(), parameters.end());
  } else if (exists) {
    args = {"xdg-open", file};
  } else {
    args = {file};
    args.insert(args.end(), parameters.begin(), parameters.end());
  }
  const pid_t pid = Spawn(args, nullptr);
  return pid > 0 ? static_cast<ProcessHandle>(pid) : NoProcess;
}

void WaitForInputIdle(ProcessHandle, uint32_t) {}

void WaitForProcessEnd(ProcessHandle process) {
  if (process <= 0) return;
  int status = 0;
  while (waitpid(static_cast<pid_t>(process), &status, 0) < 0 && errno == EINTR) {
  }
}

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
