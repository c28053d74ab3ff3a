// kelpack create: collects the inputs, then writes the archive into a
// temporary file beside OUTPUT and renames it into place only when everything
// was written, so that no half-written archive is ever left behind.
//
// Inputs: each PATH is stored under its own last component (as tar does);
// "." stores the contents of the current folder (after -C). Folders are
// entered recursively and get entries of their own, written before their
// contents. Symbolic links are stored as what they point to; a link that
// leads back into a folder being entered is a loop, reported and skipped, as
// is any input that cannot be read. Entries are stored in name order.
#include "kelpack_create.h"
#include "kelpack_messages.h"
#include "ui/message_table.h"

#include "file_extras.h"
#include "program_path.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "crypt/crc32.h"
#include "crypt/secure_wipe.h"
#include "pack/archive_finisher.h"
#include "pack/archive_writer.h"
#include "platform/dir_scanner.h"
#include "platform/error_reporter.h"
#include "platform/strings.h"
#include "ui/console/console_io.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define KEL_ISATTY _isatty
#define KEL_FILENO _fileno
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define KEL_ISATTY isatty
#define KEL_FILENO fileno
#endif

namespace fs = std::filesystem;

namespace {

// The module search finds a signature at offset 0 or from 7 to this offset.
constexpr uint64_t LastSfxOffset = 524272;
constexpr size_t MaxStoredNameUnits = 1023;
constexpr size_t CommentMaxBytes = 16u << 20;

struct Input {
  fs::path source;       // where to read it
  std::u16string stored; // stored name, "\" separators
  bool isDirectory = false;
  uint64_t size = 0;
  bool hasCopy = false;  // another input has the same size and CRC
};

struct Collector {
  const CreateOptions* options;
  std::vector<Input> inputs;
  std::vector<fs::path> openDirs;  // canonical folders being entered
  std::vector<fs::path> excluded;  // the output and its temporary file
  int exitCode = ExitSuccess;

  void Warn(const fs::path& path, const std::string& what) {
    std::fprintf(stderr, "kelpack: %s: %s (skipped)\n", path.string().c_str(), what.c_str());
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

void Collect(Collector& c, const fs::path& path, const std::u16string& stored);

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

void CollectChildren(Collector& c, const fs::path& dir, const std::u16string& prefix) {
  std::error_code ec;
  const fs::path canonical = IdentityOf(dir, ec);
  if (ec) return c.Warn(dir, "cannot resolve: " + ec.message());
  if (std::find(c.openDirs.begin(), c.openDirs.end(), canonical) != c.openDirs.end()) {
    return c.Warn(dir, "symbolic link loop");
  }
  std::vector<fs::path> children;
  if (!ListFolder(dir, children, ec)) return c.Warn(dir, "cannot list: " + ec.message());
  std::sort(children.begin(), children.end());
  c.openDirs.push_back(canonical);
  for (const fs::path& child : children) {
    std::u16string name = prefix;
    if (!name.empty()) name += u'\\';
    name += child.filename().u16string();
    Collect(c, child, name);
  }
  c.openDirs.pop_back();
}

void Collect(Collector& c, const fs::path& path, const std::u16string& stored) {
  if (IsExcluded(c, path)) return;
  for (const std::string& pattern : c.options->excludes) {
    if (!stored.empty() && MatchesExclude(stored, pattern)) return;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows links
  if (ec || !fs::exists(status)) {
    return c.Warn(path, fs::is_symlink(fs::symlink_status(path, ec)) ? "broken or looping link"
                                                                       : "cannot read");
  }
  if (stored.size() > MaxStoredNameUnits) return c.Warn(path, "name too long");
#if !defined(_WIN32)
  if (stored.find(u'\\') != std::u16string::npos &&
      path.filename().u16string().find(u'\\') != std::u16string::npos) {
    return c.Warn(path, "a backslash in a name cannot be stored");
  }
#endif
  Input input;
  input.source = path;
  input.stored = stored;
  if (fs::is_directory(status)) {
    // A folder reached again through a link while it is being entered is a
    // loop: neither it nor its contents are stored a second time.
    const fs::path canonical = IdentityOf(path, ec);
    if (ec) return c.Warn(path, "cannot resolve: " + ec.message());
    if (std::find(c.openDirs.begin(), c.openDirs.end(), canonical) != c.openDirs.end()) {
      return c.Warn(path, "symbolic link loop");
    }
    input.isDirectory = true;
    if (!stored.empty()) c.inputs.push_back(input);
    CollectChildren(c, path, stored);
    return;
  }
  if (!fs::is_regular_file(status)) return c.Warn(path, "not a regular file");
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return c.Warn(path, "cannot open for reading");
  input.size = fs::file_size(path, ec);
  if (ec) return c.Warn(path, "cannot read its size");
  c.inputs.push_back(input);
}

// A run of consecutive inputs packed as one solid group (or, in per-file
// mode, one batch of independent files) by one thread.
struct Group {
  size_t first = 0;
  size_t count = 0;
};

// The last component of a stored name ("\\" separators).
std::u16string_view LastComponent(const std::u16string& stored) {
  const size_t slash = stored.find_last_of(u'\\');
  return std::u16string_view(stored).substr(slash == std::u16string::npos ? 0 : slash + 1);
}

std::u16string LowerExtension(const std::u16string& stored) {
  const std::u16string_view name = LastComponent(stored);
  const size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string_view::npos) return u"";
  std::u16string ext(name.substr(dot + 1));
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return ext;
}

// CRC-32 of a whole file (0 when it cannot be read): tells copies apart
// from files that merely share a size.
uint32_t FileCrc(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  uint32_t crc = 0xFFFFFFFFu;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    crc = Crc32Update(crc, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got));
  }
  return in.bad() ? 0 : ~crc;
}

// Marks the files that have a copy among the inputs (same size and CRC;
// only files whose size another file shares are read) and returns a key per
// input, 0 for files without a copy.
std::vector<uint64_t> MarkCopies(std::vector<Input>& inputs) {
  std::map<uint64_t, size_t> sizeCount;
  for (const Input& i : inputs) {
    if (!i.isDirectory) ++sizeCount[i.size];
  }
  std::map<std::pair<uint64_t, uint32_t>, std::vector<size_t>> copies;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const Input& i = inputs[k];
    if (i.isDirectory || i.size < 64 || sizeCount[i.size] < 2) continue;
    copies[{i.size, FileCrc(i.source)}].push_back(k);
  }
  std::vector<uint64_t> key(inputs.size(), 0);
  uint64_t next = 1;
  for (const auto& c : copies) {
    if (c.second.size() < 2) continue;
    for (size_t k : c.second) {
      inputs[k].hasCopy = true;
      key[k] = next;
    }
    ++next;
  }
  return key;
}

// Solid order: the folders first, in name order, then the files by
// extension and name, so that files of one kind stand next to each other in
// the window; a copy of a file follows its first copy directly, where the
// window codes it in a few bytes.
void OrderForSolid(std::vector<Input>& inputs, bool byKind) {
  const std::vector<uint64_t> copyKey = MarkCopies(inputs);
  if (!byKind) return;
  std::vector<size_t> order(inputs.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::vector<std::u16string> ext(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) ext[k] = LowerExtension(inputs[k].stored);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Input& x = inputs[a];
    const Input& y = inputs[b];
    if (x.isDirectory != y.isDirectory) return x.isDirectory;
    if (x.isDirectory) return false;  // folders keep their name order
    if (ext[a] != ext[b]) return ext[a] < ext[b];
    return x.stored < y.stored;
  });
  std::vector<Input> sorted;
  sorted.reserve(inputs.size());
  std::map<uint64_t, std::vector<size_t>> members;
  for (size_t k : order) {
    if (copyKey[k] != 0) members[copyKey[k]].push_back(k);
  }
  std::vector<bool> placed(inputs.size(), false);
  for (size_t k : order) {
    if (placed[k]) continue;
    if (copyKey[k] == 0) {
      sorted.push_back(std::move(inputs[k]));
      placed[k] = true;
      continue;
    }
    for (size_t j : members[copyKey[k]]) {
      sorted.push_back(std::move(inputs[j]));
      placed[j] = true;
    }
  }
  inputs = std::move(sorted);
}

// How much two neighbouring inputs have in common, for choosing where a
// group ends: a copy of the file before it (which the window would code in a
// few bytes) counts most, then the same extension, then the length of the
// common start of the last name components ("d3dx9_42.dll" and
// "d3dx9_43.dll" are likely near copies; "d3dx9_43.dll" and "dbgeng.dll"
// are not).
std::tuple<int, int, size_t> Kinship(const Input& before, const Input& after) {
  const bool copy = before.hasCopy && after.hasCopy && before.size == after.size;
  const bool sameExtension = LowerExtension(before.stored) == LowerExtension(after.stored);
  const std::u16string_view nameA = LastComponent(before.stored);
  const std::u16string_view nameB = LastComponent(after.stored);
  size_t common = 0;
  while (common < nameA.size() && common < nameB.size() && nameA[common] == nameB[common]) ++common;
  return {copy ? 1 : 0, sameExtension ? 1 : 0, common};
}

// Groups are cut by the sizes and names alone, so the archive is the same for
// any number of threads. The input is split into as few groups of at most
// about `limit` bytes as it takes, rounded up to an even count, of about
// equal size: equal groups in an even count keep two threads (and any even
// number of them) busy to the end, where five groups on two threads would
// leave one thread idle for the whole last group. Each group starting afresh
// costs what its first files would have gained from the files before them,
// so every cut goes, within a quarter of a group of its even place, between
// the two files that have least in common (see Kinship).
std::vector<Group> MakeGroups(const std::vector<Input>& inputs, uint64_t limit) {
  uint64_t total = 0;
  for (const Input& i : inputs) total += i.size;
  uint64_t count = std::max<uint64_t>(1, (total + limit - 1) / limit);
  if (count > 1) count += count & 1;
  const uint64_t share = std::max<uint64_t>(1, (total + count - 1) / count);
  const uint64_t slack = share / 4;
  // before[b]: bytes of the inputs before input b.
  std::vector<uint64_t> before(inputs.size() + 1, 0);
  for (size_t k = 0; k < inputs.size(); ++k) before[k + 1] = before[k] + inputs[k].size;
  std::vector<Group> groups;
  size_t start = 0;
  for (uint64_t cut = 1; cut < count && start < inputs.size(); ++cut) {
    const uint64_t target = cut * share;
    // A large file ran past this place (or ended just before it): no group
    // of a quarter share or less.
    if (before[start] + slack >= target) continue;
    // The first group start at or past the even place, as without a choice.
    size_t best = start + 1;
    while (best < inputs.size() && before[best] < target) ++best;
    if (best >= inputs.size()) break;
    auto bestKin = Kinship(inputs[best - 1], inputs[best]);
    uint64_t bestDistance = before[best] - target;
    for (size_t b = start + 1; b < inputs.size() && before[b] <= target + slack; ++b) {
      if (before[b] + slack < target) continue;
      const auto kin = Kinship(inputs[b - 1], inputs[b]);
      const uint64_t distance = before[b] > target ? before[b] - target : target - before[b];
      if (kin < bestKin || (kin == bestKin && distance < bestDistance)) {
        best = b;
        bestKin = kin;
        bestDistance = distance;
      }
    }
    groups.push_back(Group{start, best - start});
    start = best;
  }
  if (start < inputs.size()) groups.push_back(Group{start, inputs.size() - start});
  return groups;
}

int64_t Tell64(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

// A temporary file beside the output that disappears when it is closed (or
// the process ends).
std::FILE* OpenSpillFile(const fs::path& output, size_t group) {
  fs::path name = output;
#if defined(_WIN32)
  name += ".kelpack-g" + std::to_string(group) + "-" + std::to_string(_getpid());
  return _wfopen(name.wstring().c_str(), L"w+bTD");
#else
  name += ".kelpack-g" + std::to_string(group) + "-" + std::to_string(getpid());
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
#endif
}

bool CopySpill(std::FILE* spill, int64_t length, std::FILE* out) {
  if (spill == nullptr || std::fflush(spill) != 0) return false;
  std::rewind(spill);
  std::vector<char> buffer(1 << 20);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buffer.size())));
    if (std::fread(buffer.data(), 1, want, spill) != want) return false;
    if (std::fwrite(buffer.data(), 1, want, out) != want) return false;
    length -= static_cast<int64_t>(want);
  }
  return true;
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

class FileSource : public WriterSource {
 public:
  explicit FileSource(const fs::path& path) : path(path), in(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(in); }
  int64_t Read(uint8_t* data, size_t size) override {
    in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    if (in.bad()) return -1;
    return in.gcount();
  }
  bool Rewind() override {
    in.clear();
    in.seekg(0);
    return static_cast<bool>(in);
  }

 private:
  fs::path path;
  std::ifstream in;
};

// Decodes UTF-8 into UTF-16; false for bytes that are not UTF-8.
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

// The Linux architecture kelpack itself runs on: its installation's kelsfx is
// built for it.
#if defined(__linux__) && defined(__x86_64__)
constexpr const char* ownLinuxArch = "x86_64";
#elif defined(__linux__) && defined(__aarch64__)
constexpr const char* ownLinuxArch = "arm64";
#else
constexpr const char* ownLinuxArch = nullptr;
#endif

fs::path ModulePath(const CreateOptions& options) {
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
  for (const fs::path& dir : {folder, folder.parent_path() / "lib" / "kelsfx"}) {
    for (const std::string& name : names) {
      if (fs::exists(dir / name, ec)) return dir / name;
    }
  }
  return folder / names.front();
}

// The temporary output; removed by the destructor (and on an interrupt)
// unless committed.
char pendingTemp[4096];

void RemovePendingTemp(int signal) {
  if (pendingTemp[0] != 0) std::remove(pendingTemp);
  std::_Exit(128 + signal);
}

// Progress over every thread: bytes of entry data read so far, shown at
// most every 200 ms with the speed and the time left.
struct Progress {
  std::atomic<uint64_t> done{0};
  uint64_t total = 0;
  bool enabled = false;
  std::mutex lock;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown{};
  size_t shownWidth = 0;

  void Add(uint64_t bytes) {
    const uint64_t now = done.fetch_add(bytes) + bytes;
    if (!enabled || total == 0) return;
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    const auto t = std::chrono::steady_clock::now();
    if (t - lastShown < std::chrono::milliseconds(200)) return;
    lastShown = t;
    const double seconds = std::chrono::duration<double>(t - start).count();
    const double speed = seconds > 0 ? static_cast<double>(now) / seconds : 0;
    const int percent = static_cast<int>(std::min<uint64_t>(now, total) * 100 / total);
    char left[32] = "--:--";
    if (speed > 0 && now > 0) {
      const uint64_t rest = static_cast<uint64_t>(static_cast<double>(total - std::min(now, total)) / speed);
      std::snprintf(left, sizeof(left), "%llu:%02llu", static_cast<unsigned long long>(rest / 60),
                    static_cast<unsigned long long>(rest % 60));
    }
    char line[128];
    const int n = std::snprintf(line, sizeof(line), "\r[%-20.*s] %3d%%  %.1f MB/s  %s left", percent / 5,
                                "####################", percent, speed / 1e6, left);
    shownWidth = std::max(shownWidth, static_cast<size_t>(n));
    std::fputs(line, stderr);
    std::fflush(stderr);
  }
  void Clear() {
    if (shownWidth > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownWidth), "");
  }
};

// Per-entry progress callback of the writer: the context is the entry's
// counter, which hands the growth on to the shared Progress.
struct EntryProgress {
  Progress* shared;
  uint64_t reported = 0;
};

void OnEntryProgress(uint64_t bytesDone, void* context) {
  EntryProgress& p = *static_cast<EntryProgress*>(context);
  if (bytesDone > p.reported) p.shared->Add(bytesDone - p.reported);
  p.reported = bytesDone;
}

// What packing one group reported: warnings in order, printed when the
// group's output is taken into the archive, so that they come out in entry
// order whatever thread packed them.
struct GroupLog {
  std::string messages;
  int exitCode = ExitSuccess;
  std::string fatal;  // a write or encoder failure: the archive cannot be finished

  void Warn(const fs::path& path, const std::string& what) {
    messages += "kelpack: " + path.string() + ": " + what + " (skipped)\n";
    if (exitCode == ExitSuccess) exitCode = ExitWarning;
  }
};

// The closing line on standard error: entries, sizes, ratio, time, speed.
void Summarize(const CreateOptions& options, size_t entries, const Progress& progress,
               const std::vector<std::string>& files) {
  if (options.quiet) return;
  uint64_t outputBytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::u8path(f), ec);
    if (!ec) outputBytes += size;
  }
  const uint64_t inputBytes = progress.done.load();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
  std::fprintf(stderr,
               "kelpack: %zu entries, %.1f MB in, %.1f MB out%s (%.1f %%), %.1f s, %.1f MB/s\n",
               entries, static_cast<double>(inputBytes) / 1e6, static_cast<double>(outputBytes) / 1e6,
               files.size() > 1 ? (" in " + std::to_string(files.size()) + " volumes").c_str() : "",
               inputBytes > 0 ? 100.0 * static_cast<double>(outputBytes) / static_cast<double>(inputBytes) : 0.0,
               seconds, seconds > 0 ? static_cast<double>(inputBytes) / 1e6 / seconds : 0.0);
}

// The security data and alternate streams of an entry just written, as
// service headers after it. Unreadable ones are reported and skipped; false
// only when writing failed.
bool StoreFileExtras(ArchiveWriter& writer, const Input& input, const CreateOptions& options,
                     GroupLog& collector) {
  std::string error;
  if (options.storeSecurity) {
    std::vector<uint8_t> descriptor;
    if (!ReadSecurityDescriptor(input.source, descriptor, error)) {
      collector.Warn(input.source, error);
    } else if (!writer.AddService("ACL", {}, descriptor)) {
      return false;
    }
  }
  if (options.storeStreams) {
    std::vector<AlternateStream> streams;
    if (!ReadAlternateStreams(input.source, streams, error)) collector.Warn(input.source, error);
    for (const AlternateStream& stream : streams) {
      std::vector<uint8_t> name;
      for (char16_t unit : stream.name) {
        name.push_back(static_cast<uint8_t>(unit));
        name.push_back(static_cast<uint8_t>(unit >> 8));
      }
      if (!writer.AddService("STM", name, stream.data)) return false;
    }
  }
  return true;
}

}  // namespace

bool MatchesExclude(const std::u16string& stored, const std::string& pattern) {
  std::u16string p = fs::u8path(pattern).u16string();
  std::replace(p.begin(), p.end(), u'/', u'\\');
  while (!p.empty() && p.back() == u'\\') p.pop_back();
  if (p.find(u'\\') != std::u16string::npos) return WildMatch(stored.c_str(), p.c_str());
  return WildMatch(LastComponent(stored).data(), p.c_str());
}

bool AskNewPassword(std::string& password) {
  char first[PasswordChars] = {};
  char second[PasswordChars] = {};
  ConsoleIo& console = SystemConsole();
  console.Write(ConsoleErr, "Enter password: ", false);
  bool ok = console.ReadLine(first, sizeof(first), false);
  console.Write(ConsoleErr, "\nRepeat password: ", false);
  ok = ok && console.ReadLine(second, sizeof(second), false);
  console.Write(ConsoleErr, "\n", false);
  ok = ok && first[0] != 0 && std::strcmp(first, second) == 0;
  if (ok) password = first;
  SecureWipe(first, sizeof(first));
  SecureWipe(second, sizeof(second));
  return ok;
}

int CreateArchive(const CreateOptions& options) {
  const fs::path output = fs::absolute(fs::u8path(options.output));
  std::error_code ec;
  if (fs::exists(output, ec) && !options.force) {
    std::fprintf(stderr, "kelpack: %s exists (use -f to replace it)\n", options.output.c_str());
    return ExitFatal;
  }

  std::vector<uint8_t> module;
  if (!options.sfx.empty()) {
    const fs::path modulePath = ModulePath(options);
    std::ifstream in(modulePath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kelpack: cannot read the module %s\n", modulePath.string().c_str());
      return ExitFatal;
    }
    module.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if ((module.size() > 0 && module.size() < 7) || module.size() > LastSfxOffset) {
      std::fprintf(stderr,
                   "kelpack: the module is %zu bytes; the archive would lie outside the range "
                   "(offset 0 or 7 to %llu) in which modules search for it\n",
                   module.size(), static_cast<unsigned long long>(LastSfxOffset));
      return ExitFatal;
    }
    const uint8_t signature[7] = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00};
    if (std::search(module.begin(), module.end(), signature, signature + 7) != module.end()) {
      std::fprintf(stderr, "kelpack: the module holds the archive signature itself\n");
      return ExitFatal;
    }
  }
  if (!options.messagesFile.empty()) {
    // The translated texts stand between the module and the archive, where
    // the module's search for them (which stops at the archive) finds them.
    std::vector<uint8_t> block;
    if (options.sfx.empty()) {
      std::fprintf(stderr, "kelpack: --messages needs --sfx\n");
      return ExitFatal;
    }
    if (!LoadMessageBlockFile(options.messagesFile, block)) return ExitFatal;
    if (module.size() + block.size() > LastSfxOffset) {
      std::fprintf(stderr,
                   "kelpack: module and message block take %zu bytes; the archive would lie "
                   "beyond offset %llu, where modules stop searching for it\n",
                   module.size() + block.size(), static_cast<unsigned long long>(LastSfxOffset));
      return ExitFatal;
    }
    // The module reads MessageSearchChunks chunks, each starting
    // MessageChunkOverlap bytes before the previous one ended, and looks for
    // the marker up to MessageChunkOverlap bytes before a chunk's end.
    constexpr uint64_t LastMarkerOffset =
        MessageSearchChunks * (MessageChunkBytes - MessageChunkOverlap) - MessageChunkOverlap;
    if (module.size() > LastMarkerOffset) {
      std::fprintf(stderr, "kelpack: the module is too large for a message block after it\n");
      return ExitFatal;
    }
    module.insert(module.end(), block.begin(), block.end());
  }

  std::vector<uint8_t> comment;
  bool commentUtf16 = false;
  if (!options.commentFile.empty() && !LoadComment(options.commentFile, comment, commentUtf16)) {
    return ExitFatal;
  }

  if (!options.changeDir.empty()) {
    fs::current_path(fs::u8path(options.changeDir), ec);
    if (ec) {
      std::fprintf(stderr, "kelpack: cannot change into %s\n", options.changeDir.c_str());
      return ExitFatal;
    }
  }

  fs::path temp = output;
  temp += ".kelpack-tmp";
  Collector collector;
  collector.options = &options;
  collector.excluded = {output, temp};
  for (const std::string& arg : options.paths) {
    const fs::path path = fs::u8path(arg).lexically_normal();
    fs::path last = path.filename();
    if (last.empty()) last = path.parent_path().filename();  // "dir/" gives "dir"
    if (last == "..") {
      collector.Warn(path, "\"..\" cannot be stored");
      continue;
    }
    const std::u16string stored = last == "." || last.empty() ? u"" : last.u16string();
    Collect(collector, LongPathForm(path), stored);
  }

  std::FILE* out = nullptr;
#if defined(_WIN32)
  out = _wfopen(temp.wstring().c_str(), L"w+b");
#else
  out = std::fopen(temp.c_str(), "w+b");
#endif
  if (out == nullptr) {
    std::fprintf(stderr, "kelpack: cannot create %s\n", temp.string().c_str());
    return ExitFatal;
  }
  std::snprintf(pendingTemp, sizeof(pendingTemp), "%s", temp.string().c_str());
  std::signal(SIGINT, RemovePendingTemp);
  std::signal(SIGTERM, RemovePendingTemp);
  struct TempGuard {
    std::FILE*& file;
    const fs::path& path;
    bool committed = false;
    ~TempGuard() {
      if (file != nullptr) std::fclose(file);
      if (!committed) {
        std::error_code ignored;
        fs::remove(path, ignored);
      }
      pendingTemp[0] = 0;
    }
  } guard{out, temp};

  const auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "kelpack: %s: %s\n", options.output.c_str(), what.c_str());
    return ExitFatal;
  };

  if (!module.empty() && std::fwrite(module.data(), 1, module.size(), out) != module.size()) {
    return fail("write error");
  }
  const auto setUp = [&](ArchiveWriter& w) {
#if defined(_WIN32)
    w.commentHostSystem = 2;
#endif
    w.ppmChoice.method = options.method == "lz"     ? PackMethod::Lz
                         : options.method == "ppm"  ? PackMethod::Ppm
                         : options.method == "auto" ? PackMethod::Auto
                                                    : PackMethod::ByLevel;
    w.ppmChoice.order = options.ppmOrder;
    w.ppmChoice.memoryMb = options.ppmMemoryMb;
    w.filterChoice = options.filters;
  };
  ArchiveWriter writer(out);
  setUp(writer);
  if (!writer.Begin(options.solid, options.level)) return fail(writer.errorText);
  if (!options.commentFile.empty()) {
    writer.serviceTime = FileTime(fs::u8path(options.commentFile));
    if (!writer.AddComment(comment, commentUtf16)) return fail(writer.errorText);
  }

  int exitCode = collector.exitCode;
  std::vector<Input>& inputs = collector.inputs;
  if (options.solid) OrderForSolid(inputs, !options.orderByName);
  const std::vector<Group> groups = MakeGroups(
      inputs, options.solid ? (options.solidBlockBytes != 0 ? options.solidBlockBytes : DefaultSolidBlockBytes)
                            : PerFileBatchBytes);

  Progress progress;
  progress.enabled = !options.quiet && KEL_ISATTY(KEL_FILENO(stderr)) != 0;
  for (const Input& input : inputs) progress.total += input.size;

  const auto entryFor = [&](const Input& input) {
    WriterEntry entry;
    entry.storeIncompressible = !options.solid || !input.hasCopy;
    entry.wideName = IsPlainName(input.stored) ? u"" : input.stored;
    entry.name = NarrowName(input.stored);
    entry.isDirectory = input.isDirectory;
    entry.size = input.size;
    DescribeInput(input, options, entry);
    return entry;
  };

  // Packs one group with `w` into its current output, its LZ stream started
  // with `prime` when that is not empty (ArchiveWriter::PrimeGroup); true
  // when it was. Progress goes to `shown`.
  const auto packGroup = [&](ArchiveWriter& w, const Group& group, GroupLog& log,
                             const std::vector<uint8_t>& prime, Progress& shown) {
    w.StartGroup();
    const bool primed = !prime.empty() && w.PrimeGroup(prime);
    const size_t end = group.first + group.count;
    for (size_t k = group.first; k < end; ++k) {
      const Input& input = inputs[k];
      const WriterEntry entry = entryFor(input);
      std::unique_ptr<FileSource> source;
      EntryProgress entryProgress{&shown};
      if (!input.isDirectory) {
        source = std::make_unique<FileSource>(input.source);
        if (!source->ok()) {
          log.Warn(input.source, "cannot open for reading");
          shown.Add(input.size);
          continue;
        }
      }
      if (!w.AddEntry(entry, source.get(), OnEntryProgress, &entryProgress)) {
        if (!w.sourceFailed) {
          log.fatal = w.errorText;
          return primed;
        }
        log.Warn(input.source, w.errorText);
      } else {
        w.serviceTime = entry.mtime;
        if (!StoreFileExtras(w, input, options, log)) {
          log.fatal = w.errorText;
          return primed;
        }
      }
      if (input.size > entryProgress.reported) shown.Add(input.size - entryProgress.reported);
    }
    return primed;
  };

  // A group's LZ stream starts with the end of the group before it where
  // that end can be foreseen: `w` forecasts it from the files of group g - 1
  // (TailForecast) before packing group g, possibly while group g - 1 is
  // still being packed elsewhere. Group g is primed when the forecast equals
  // the tail that group g - 1's packing really left, and unprimed otherwise;
  // a group packed primed ahead of time is packed again when they turn out
  // to differ. So the archive depends only on the inputs, never on the
  // threads. Empty: no forecast.
  const auto forecastTail = [&](const ArchiveWriter& w, size_t g) -> std::vector<uint8_t> {
    if (!options.solid || options.level == 0 || g == 0) return {};
    const Group& before = groups[g - 1];
    TailForecast forecast(w);
    for (size_t k = before.first + before.count; k-- > before.first && !forecast.Complete();) {
      const Input& input = inputs[k];
      if (input.isDirectory) continue;
      FileSource source(input.source);
      if (!source.ok()) continue;  // left out of the group too
      if (!forecast.AddBefore(entryFor(input), &source)) return {};
    }
    return forecast.Tail();
  };

  // Groups go into the archive in order. The main thread packs the group
  // that is due straight into the archive when nobody has taken it yet;
  // every other group is packed (by a helper thread, or by the main thread
  // while the due group is still being packed elsewhere) into a temporary
  // file beside the output, which the main thread copies in when its turn
  // comes. Only groups less than Window groups ahead of the due one are
  // started, so the temporary space is bounded by the group size and the
  // thread count, never by the input.
  unsigned threads = options.threads > 0 ? static_cast<unsigned>(options.threads)
                                         : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(groups.size(), 1)));
  const size_t window = 2 * static_cast<size_t>(threads);
  enum class State { Waiting, Running, Done };
  struct Slot {
    State state = State::Waiting;
    std::FILE* spill = nullptr;
    int64_t length = 0;
    GroupLog log;
    std::vector<uint8_t> forecast;  // of the group before, this one primed with it
    bool primed = false;
    std::vector<uint8_t> tail;      // WindowTail after this group
  };
  std::vector<Slot> slots(groups.size());
  std::mutex lock;
  std::condition_variable changed;
  size_t due = 0;  // the next group to go into the archive
  bool stop = false;
  // The first waiting group after the due one within the window, or none.
  const auto nextWaiting = [&]() -> size_t {
    for (size_t g = due + 1; g < groups.size() && g < due + window; ++g) {
      if (slots[g].state == State::Waiting) return g;
    }
    return groups.size();
  };
  // Packs group g into a temporary file of its own with `w`.
  const auto packToSpill = [&](ArchiveWriter& w, bool& prepared, size_t g) {
    Slot& slot = slots[g];
    slot.spill = OpenSpillFile(output, g);
    if (slot.spill == nullptr) {
      slot.log.fatal = "cannot create a temporary file beside the output";
      return;
    }
    if (!prepared) prepared = w.Prepare(options.solid, options.level);
    if (!prepared) {
      slot.log.fatal = w.errorText;
      return;
    }
    w.Retarget(slot.spill);
    slot.forecast = forecastTail(w, g);
    slot.primed = packGroup(w, groups[g], slot.log, slot.forecast, progress);
    slot.tail = w.WindowTail();
    slot.length = Tell64(slot.spill);
  };
  // With the lock held: takes the first waiting group after the due one and
  // packs it (without the lock); false when there is none.
  const auto packAhead = [&](ArchiveWriter& w, bool& prepared, std::unique_lock<std::mutex>& guard) {
    const size_t g = nextWaiting();
    if (g >= groups.size()) return false;
    slots[g].state = State::Running;
    guard.unlock();
    packToSpill(w, prepared, g);
    guard.lock();
    slots[g].state = State::Done;
    changed.notify_all();
    return true;
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    helpers.emplace_back([&] {
      ArchiveWriter w(nullptr);
      setUp(w);
      bool prepared = false;
      std::unique_lock<std::mutex> guard(lock);
      while (!stop && due < groups.size()) {
        if (!packAhead(w, prepared, guard)) changed.wait(guard);
      }
    });
  }
  std::string fatal;
  bool spillPrepared = true;  // the main writer is set up by Begin
  {
    std::unique_lock<std::mutex> guard(lock);
    while (due < groups.size() && fatal.empty()) {
      Slot& slot = slots[due];
      if (slot.state == State::Running) {
        // Taken by a helper: pack a later group meanwhile, or wait.
        if (packAhead(writer, spillPrepared, guard)) {
          writer.Retarget(out);
        } else {
          changed.wait(guard);
        }
        continue;
      }
      const bool direct = slot.state == State::Waiting;
      slot.state = State::Running;
      guard.unlock();
      static const std::vector<uint8_t> none;
      const std::vector<uint8_t>& tailBefore = due > 0 ? slots[due - 1].tail : none;
      if (direct) {
        // The tail before is known here: no forecast is read where it
        // could not match.
        const std::vector<uint8_t> forecast = tailBefore.empty() ? none : forecastTail(writer, due);
        packGroup(writer, groups[due], slot.log, forecast == tailBefore ? forecast : none, progress);
        slot.tail = writer.WindowTail();
      } else if (slot.primed && slot.forecast != tailBefore) {
        // Primed with a forecast that missed: packed again without it.
        slot.log = GroupLog();
        Progress unshown;
        slot.primed = packGroup(writer, groups[due], slot.log, none, unshown);
        slot.tail = writer.WindowTail();
      } else if (slot.log.fatal.empty() && !CopySpill(slot.spill, slot.length, out)) {
        slot.log.fatal = "write error";
      }
      if (due > 0) slots[due - 1].tail = std::vector<uint8_t>();
      slot.forecast = std::vector<uint8_t>();
      if (slot.spill != nullptr) std::fclose(slot.spill);
      slot.spill = nullptr;
      std::fputs(slot.log.messages.c_str(), stderr);
      exitCode = std::max(exitCode, slot.log.exitCode);
      fatal = slot.log.fatal;
      guard.lock();
      ++due;
      changed.notify_all();
    }
    stop = true;
    changed.notify_all();
  }
  for (std::thread& h : helpers) h.join();
  for (Slot& slot : slots) {
    if (slot.spill != nullptr) std::fclose(slot.spill);
  }
  if (progress.enabled) progress.Clear();
  if (!fatal.empty()) return fail(fatal);
  if (!writer.Finish()) return fail(writer.errorText);
  if (std::fflush(out) != 0) return fail("write error");
  if (std::fclose(out) != 0) {
    out = nullptr;
    return fail("write error");
  }
  out = nullptr;

  if (options.encrypt || options.volumeBytes != 0) {
    FinishOptions finish;
    finish.password = options.password;
    finish.encryptHeaders = options.encryptHeaders;
    finish.saltPerFile = options.saltPerFile;
    finish.volumeBytes = options.volumeBytes;
    finish.oldVolumeNames = options.oldVolumeNames;
    finish.force = options.force;
    std::vector<std::string> written;
    std::string error;
    const bool finished = FinishArchive(temp.string(), module.size(), output.string(), finish,
                                        written, error);
    SecureWipe(finish.password.data(), finish.password.size());
    if (!finished) return fail(error);
    if (!module.empty() && !written.empty()) {
      fs::permissions(fs::u8path(written.front()),
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
    }
    // The plain archive in `temp` is removed by the guard.
    Summarize(options, inputs.size(), progress, written);
    return exitCode;
  }

  if (!module.empty()) {
    fs::permissions(temp,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  fs::rename(temp, output, ec);
  if (ec && options.force) {
    std::error_code removeError;
    fs::remove(output, removeError);
    ec.clear();
    fs::rename(temp, output, ec);
  }
  if (ec) return fail("cannot rename the finished archive into place: " + ec.message());
  guard.committed = true;
  Summarize(options, inputs.size(), progress, {output.string()});
  return exitCode;
}
