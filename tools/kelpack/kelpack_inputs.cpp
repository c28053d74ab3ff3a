// kelpack create, stage 1: the inputs. Walks the PATHs given on the command
// line (and read with --files-from) into a list of entries with their stored
// names, and supplies what the writer needs of each: times and attributes,
// and the data (FileSource, bounded by the size the file had when listed).
// The comment file and the module file are read here too.
//
// Each PATH is stored under its own last component (as tar does); "."
// stores the contents of the current folder (after -C). Folders are entered
// recursively and get entries of their own, written before their contents.
// Symbolic links are stored as what they point to; a link that leads back
// into a folder being entered is a loop, reported and skipped. A path given
// twice, or a file inside a folder also given, is taken once. An input that
// cannot be read stops the run before anything is written, unless
// --ignore-missing asks to skip it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "file_extras.h"
#include "kelpack_stages.h"
#include "platform/dir_scanner.h"
#include "platform/strings.h"
#include "program_path.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr size_t MaxStoredNameUnits = 1023;
constexpr size_t CommentMaxBytes = 16u << 20;

struct Collector {
  const CreateOptions* options;
  std::vector<Input>* inputs;
  std::vector<fs::path> openDirs;  // canonical folders being entered
  std::vector<fs::path> excluded;  // the output and its temporary file
  // Stored names taken so far, each with its source (absolute, links kept).
  std::map<std::u16string, fs::path> storedNames;
  int exitCode = ExitSuccess;

  // Not readable: an error, or with --ignore-missing a skipped entry.
  void Unreadable(const fs::path& shown, const std::string& why) {
    if (options->ignoreMissing) return Warn(shown, why);
    std::fprintf(stderr, "kelpack: %s: %s\n", ShownPath(shown).c_str(), why.c_str());
    exitCode = ExitFatal;
  }
  void Warn(const fs::path& shown, const std::string& what) {
    std::fprintf(stderr, "kelpack: %s: %s (skipped)\n", ShownPath(shown).c_str(), what.c_str());
    if (exitCode == ExitSuccess) exitCode = ExitWarning;
  }
};

bool IsExcluded(const Collector& c, const fs::path& path) {
  std::error_code ec;
  for (const fs::path& x : c.excluded) {
    if (fs::exists(x, ec) && fs::equivalent(path, x, ec)) return true;
  }
  return false;
}

void Collect(Collector& c, const fs::path& path, const fs::path& shown, const std::u16string& stored);

#if defined(_WIN32)
// The plain file calls stop at 260 characters: a tree is read through the
// long form of its absolute path ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which every path below it inherits. Stored names are built apart from it.
fs::path LongPathForm(const fs::path& path) {
  std::error_code ec;
  const std::wstring full = fs::absolute(path, ec).lexically_normal().wstring();
  if (ec || full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return path;
  if (full.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
  if (full.size() < 3 || full[1] != L':') return path;
  return fs::path(L"\\\\?\\" + full);
}
#else
const fs::path& LongPathForm(const fs::path& path) { return path; }
#endif

void CollectChildren(Collector& c, const fs::path& dir, const fs::path& shown, const std::u16string& prefix) {
  std::error_code ec;
  const fs::path canonical = IdentityOf(dir, ec);
  if (ec) return c.Unreadable(shown, "cannot resolve: " + SystemErrorText(ec));
  if (std::find(c.openDirs.begin(), c.openDirs.end(), canonical) != c.openDirs.end()) {
    return c.Warn(shown, "symbolic link loop");
  }
  std::vector<fs::path> children;
  if (!ListFolder(dir, children, ec)) return c.Unreadable(shown, "cannot list the folder: " + SystemErrorText(ec));
  std::sort(children.begin(), children.end());
  c.openDirs.push_back(canonical);
  for (const fs::path& child : children) {
    std::u16string name = prefix;
    if (!name.empty()) name += u'\\';
    name += child.filename().u16string();
    Collect(c, child, shown / child.filename(), name);
  }
  c.openDirs.pop_back();
}

void Collect(Collector& c, const fs::path& path, const fs::path& shown, const std::u16string& stored) {
  if (IsExcluded(c, path)) return;
  for (const std::string& pattern : c.options->excludes) {
    if (!stored.empty() && MatchesExclude(stored, pattern)) return;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows links
  if (ec || !fs::exists(status)) {
    std::error_code linkError;
    if (fs::is_symlink(fs::symlink_status(path, linkError))) {
      return c.Unreadable(shown, "broken or looping symbolic link");
    }
    return c.Unreadable(shown, ec ? SystemErrorText(ec) : std::string("no such file or folder"));
  }
  if (stored.size() > MaxStoredNameUnits) return c.Warn(shown, "name too long");
#if !defined(_WIN32)
  if (stored.find(u'\\') != std::u16string::npos &&
      path.filename().u16string().find(u'\\') != std::u16string::npos) {
    return c.Warn(shown, "a backslash in a name cannot be stored");
  }
#endif
  // The same path under the same stored name (given twice, or given and
  // inside a folder also given, as "-C dir . a.txt") is taken once. Two
  // different files under one stored name are refused: the installer would
  // ask to replace the one it has just written.
  const fs::path source = fs::absolute(path, ec).lexically_normal();
  bool seen = false;
  if (!stored.empty()) {
    const auto found = c.storedNames.find(stored);
    if (found != c.storedNames.end()) {
      if (found->second == source) return;
      if (!fs::is_directory(status) || !fs::is_directory(found->second, ec)) {
        std::fprintf(stderr, "kelpack: %s: stored as %s, as %s is already; give them different names\n",
                     ShownPath(shown).c_str(), ShownPath(fs::path(stored)).c_str(),
                     ShownPath(found->second).c_str());
        c.exitCode = ExitFatal;
        return;
      }
      seen = true;  // two folders of one name: their contents join
    } else {
      c.storedNames.emplace(stored, source);
    }
  }
  Input input;
  input.source = path;
  input.stored = stored;
  if (fs::is_directory(status)) {
    // A folder reached again through a link while it is being entered is a
    // loop: neither it nor its contents are stored a second time.
    const fs::path canonical = IdentityOf(path, ec);
    if (ec) return c.Unreadable(shown, "cannot resolve: " + SystemErrorText(ec));
    if (std::find(c.openDirs.begin(), c.openDirs.end(), canonical) != c.openDirs.end()) {
      return c.Warn(shown, "symbolic link loop");
    }
    input.isDirectory = true;
    if (!stored.empty() && !seen) c.inputs->push_back(input);
    CollectChildren(c, path, shown, stored);
    return;
  }
  if (!fs::is_regular_file(status)) return c.Warn(shown, "not a regular file");
  errno = 0;
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return c.Unreadable(shown, "cannot open: " + LastSystemError());
  input.size = fs::file_size(path, ec);
  if (ec) return c.Unreadable(shown, "cannot read its size: " + SystemErrorText(ec));
  c.inputs->push_back(input);
}

bool WildMatch(const char16_t* name, const char16_t* pattern) {
  // Iterative "*" matching with one backtrack point.
  const char16_t* star = nullptr;
  const char16_t* resume = nullptr;
  while (*name != 0) {
    if (*pattern == u'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == u'?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  return *pattern == 0;
}

}  // namespace

// The narrow (OEM) name: one byte per UTF-16 unit, so that the compact
// Unicode form can copy runs of it; characters without a one-byte OEM form
// become "_".
std::string NarrowName(const std::u16string& wide) {
  std::string narrow;
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    if (unit < 0x80) {
      narrow += static_cast<char>(unit);
      continue;
    }
    const bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size();
    WideChar one[3] = {unit, pair ? wide[i + 1] : u'\0', 0};
    char ansi[16];
    char oem[16];
    bool single = false;
    if (!pair && WideToChar(one, ansi, sizeof(ansi))) {
      AnsiToOem(ansi, oem, sizeof(oem));
      single = StrLen(oem) == 1 && oem[0] != '?';
    }
    narrow += single ? oem[0] : '_';
    if (pair) {
      narrow += '_';
      ++i;
    }
  }
  return narrow;
}

bool IsPlainName(const std::u16string& wide) {
  for (char16_t unit : wide) {
    if (unit < 32 || unit > 127) return false;
  }
  return true;
}

namespace {

// The name the platform's FindOne takes for `path`: without the "\\?\" of
// the long form, whose "?" it would take for a wildcard (the platform's
// calls put the long form back where a path needs it).
std::vector<WideChar> FindName(const fs::path& path) {
  std::u16string wide = path.u16string();
  if (wide.rfind(u"\\\\?\\UNC\\", 0) == 0) {
    wide.erase(2, 6);  // \\?\UNC\server -> \\server
  } else if (wide.rfind(u"\\\\?\\", 0) == 0) {
    wide.erase(0, 4);
  }
  std::vector<WideChar> name(wide.begin(), wide.end());
  name.push_back(0);
  return name;
}

}  // namespace

// The modification time of a file (year 0 when it cannot be read).
TimeRecord FileTime(const fs::path& path) {
  const std::vector<WideChar> wideName = FindName(path);
  FindData found{};
  return FindOne(nullptr, wideName.data(), &found) ? found.mtime : TimeRecord();
}

// Times and attributes of an input, as the module will restore them.
void DescribeInput(const Input& input, const CreateOptions& options, WriterEntry& entry) {
  const std::vector<WideChar> wideName = FindName(input.source);
  FindData found{};
  const bool haveFound = FindOne(nullptr, wideName.data(), &found);
  if (haveFound) {
    entry.mtime = found.mtime;
    if (options.creationTime) entry.ctime = found.ctime;
    if (options.accessTime) entry.atime = found.atime;
  }
#if defined(_WIN32)
  entry.hostSystem = 2;
  entry.attributes = haveFound ? found.attributes : (input.isDirectory ? 0x10 : 0x20);
  if (input.isDirectory) entry.attributes |= 0x10;
#else
  entry.hostSystem = 3;
  struct stat st {};
  if (stat(input.source.c_str(), &st) == 0) {
    entry.attributes = static_cast<uint32_t>(st.st_mode);
  } else {
    entry.attributes = input.isDirectory ? 040755 : 0100644;
  }
#endif
}

int CollectInputs(const CreateOptions& options, const std::vector<fs::path>& excluded,
                  std::vector<Input>& inputs) {
  Collector collector;
  collector.options = &options;
  collector.inputs = &inputs;
  collector.excluded = excluded;
  for (const std::string& arg : options.paths) {
    const fs::path given = fs::u8path(arg);
    const fs::path path = given.lexically_normal();
    fs::path last = path.filename();
    if (last.empty()) last = path.parent_path().filename();  // "dir/" gives "dir"
    if (last == "..") {
      collector.Warn(given, "\"..\" cannot be stored");
      continue;
    }
    const std::u16string stored = last == "." || last.empty() ? u"" : last.u16string();
    Collect(collector, LongPathForm(path), given, stored);
  }
  return collector.exitCode;
}

FileSource::FileSource(const fs::path& path, uint64_t limit) : in(path, std::ios::binary), limit(limit) {}

int64_t FileSource::Read(uint8_t* data, size_t size) {
  const uint64_t left = limit - done;
  if (left == 0) {
    // At the size it had when listed: anything after it is growth.
    char probe;
    if (!grew && in.read(&probe, 1).gcount() == 1) grew = true;
    return 0;
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left));
  in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(want));
  if (in.bad()) return -1;
  done += static_cast<uint64_t>(in.gcount());
  return in.gcount();
}

bool FileSource::Rewind() {
  in.clear();
  in.seekg(0);
  done = 0;
  grew = false;
  return static_cast<bool>(in);
}

// Decodes UTF-8 into UTF-16; false for bytes that are not UTF-8.
namespace {

bool Utf8ToUtf16(const std::vector<uint8_t>& bytes, size_t start, std::u16string& out) {
  for (size_t i = start; i < bytes.size();) {
    const uint8_t b = bytes[i];
    uint32_t cp = 0;
    int extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (extra > 0 && i + extra >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    i += 1 + extra;
    if (cp > 0x10FFFF) return false;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return true;
}

}  // namespace

// Reads the comment file: plain ASCII is stored as it is; UTF-8 (with or
// without a byte-order mark) and UTF-16 with a byte-order mark become a
// UTF-16LE comment, which each module converts to its own code page.
bool LoadComment(const std::string& name, std::vector<uint8_t>& data, bool& utf16) {
  std::ifstream in(fs::u8path(name), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kelpack: cannot read the comment file %s\n", name.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > CommentMaxBytes) {
    std::fprintf(stderr, "kelpack: the comment file %s is too large\n", name.c_str());
    return false;
  }
  std::u16string wide;
  utf16 = false;
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                            (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    const bool little = bytes[0] == 0xFF;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide += static_cast<char16_t>(little ? bytes[i] | (bytes[i + 1] << 8)
                                           : (bytes[i] << 8) | bytes[i + 1]);
    }
    utf16 = true;
  } else {
    const size_t start =
        bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    const bool ascii = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(),
                                   [](uint8_t b) { return b < 0x80; });
    if (ascii) {
      data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
      return true;
    }
    if (!Utf8ToUtf16(bytes, start, wide)) {
      std::fprintf(stderr, "kelpack: the comment file %s is neither ASCII, UTF-8 nor UTF-16\n",
                   name.c_str());
      return false;
    }
    utf16 = true;
  }
  data.clear();
  for (char16_t unit : wide) {
    data.push_back(static_cast<uint8_t>(unit & 0xFF));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return true;
}

namespace {

// The Linux architecture kelpack itself runs on: its installation's kelsfx is
// built for it.
#if defined(__linux__) && defined(__x86_64__)
constexpr const char* ownLinuxArch = "x86_64";
#elif defined(__linux__) && defined(__aarch64__)
constexpr const char* ownLinuxArch = "arm64";
#else
constexpr const char* ownLinuxArch = nullptr;
#endif

}  // namespace

fs::path ModulePath(const CreateOptions& options, std::vector<fs::path>* searched) {
  const std::string& sfx = options.sfx;
  // "linux-ARCH" names the module kelsfx-linux-ARCH; for the machine's own
  // architecture that is the plain kelsfx where no such file is there.
  std::vector<std::string> names;
  if (sfx == "linux") names = {"kelsfx"};
  if (sfx == "console") names = {"kelsfx-con.exe"};
  if (sfx == "gui") names = {"kelsfx.exe"};
  if (sfx == "linux-x86_64" || sfx == "linux-arm64") {
    names = {"kelsfx-" + sfx};
    if (ownLinuxArch != nullptr && sfx == std::string("linux-") + ownLinuxArch) names.push_back("kelsfx");
  }
  if (names.empty()) return fs::u8path(sfx);
  // Beside kelpack (the build folder, a flat copy, the Windows zip), else
  // where an installation puts the modules: PREFIX/lib/kelsfx for PREFIX/bin.
  std::error_code ec;
  const fs::path folder = ProgramPath(options.selfPath).parent_path();
  const fs::path installed = folder.parent_path() / "lib" / "kelsfx";
  if (searched != nullptr) *searched = {folder / names.front(), installed / names.front()};
  for (const fs::path& dir : {folder, installed}) {
    for (const std::string& name : names) {
      if (fs::exists(dir / name, ec)) return dir / name;
    }
  }
  return folder / names.front();
}

bool MatchesExclude(const std::u16string& stored, const std::string& pattern) {
  std::u16string p = fs::u8path(pattern).u16string();
  std::replace(p.begin(), p.end(), u'/', u'\\');
  while (!p.empty() && p.back() == u'\\') p.pop_back();
  if (p.find(u'\\') != std::u16string::npos) return WildMatch(stored.c_str(), p.c_str());
  return WildMatch(LastComponent(stored).data(), p.c_str());
}
