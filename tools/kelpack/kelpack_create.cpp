// kelpack create: the run. Checks OUTPUT and reads the module, the message
// block and the comment first; collects the inputs (kelpack_inputs.cpp) and
// stops there when one cannot be read, so that nothing is written and an old
// OUTPUT stays; checks the script (kelpack_script.cpp); then writes the
// archive into a temporary file beside OUTPUT, packing the groups of the plan
// (kelpack_plan.cpp) on several threads (kelpack_packing.cpp), and renames it
// into place only when everything was written, so that no half-written
// archive is ever left behind. Encryption and volumes are applied to the
// finished plain archive (pack/archive_finisher.h).
//
// SOURCE_DATE_EPOCH (seconds since 1970, UTC), when set, is the time of every
// header whose time kelpack chooses itself: the comment's (otherwise the
// comment file's time) and any it would otherwise take from the clock. The
// same inputs and options then give the same bytes on any machine; the
// files' own times are stored as they are.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crypt/secure_wipe.h"
#include "kelpack_messages.h"
#include "kelpack_script.h"
#include "kelpack_stages.h"
#include "pack/archive_finisher.h"
#include "platform/strings.h"
#include "ui/message_table.h"

namespace fs = std::filesystem;

namespace {

// The temporary output; removed by the destructor (and on an interrupt)
// unless committed.
char pendingTemp[4096];

void RemovePendingTemp(int signal) {
  if (pendingTemp[0] != 0) std::remove(pendingTemp);
  std::_Exit(128 + signal);
}

// SOURCE_DATE_EPOCH as a time record (UTC); year 0 when unset. False when
// it is set but not a number of seconds.
bool SourceDateEpoch(TimeRecord& time) {
  time = TimeRecord();
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == 0) return true;
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(text, &end, 10);
  if (*end != 0 || errno != 0 || seconds < 0) return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
#if defined(_WIN32)
  if (gmtime_s(&utc, &t) != 0) return false;
#else
  if (gmtime_r(&t, &utc) == nullptr) return false;
#endif
  time.year = utc.tm_year + 1900;
  time.month = utc.tm_mon + 1;
  time.day = utc.tm_mday;
  time.hour = utc.tm_hour;
  time.minute = utc.tm_min;
  time.second = utc.tm_sec;
  return true;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char a = text[text.size() - n + i];
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != tail[i]) return false;
  }
  return true;
}

bool LoadModule(const CreateOptions& options, std::vector<uint8_t>& module) {
  std::vector<fs::path> searched;
  const fs::path modulePath = ModulePath(options, &searched);
  errno = 0;
  std::ifstream in(modulePath, std::ios::binary);
  if (!in) {
    const std::string why = LastSystemError();
    if (searched.empty()) {
      std::fprintf(stderr, "kelpack: cannot read the module %s: %s\n", ShownPath(modulePath).c_str(),
                   why.c_str());
    } else {
      std::fprintf(stderr,
                   "kelpack: cannot read the module %s: it is neither at %s nor at %s; build or "
                   "install it there, or name it with --sfx=PATH\n",
                   ShownPath(modulePath.filename()).c_str(), ShownPath(searched[0]).c_str(),
                   ShownPath(searched[1]).c_str());
    }
    return false;
  }
  module.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if ((module.size() > 0 && module.size() < 7) || module.size() > LastSfxOffset) {
    std::fprintf(stderr,
                 "kelpack: the module is %zu bytes; the archive would lie outside the range "
                 "(offset 0 or 7 to %llu) in which modules search for it\n",
                 module.size(), static_cast<unsigned long long>(LastSfxOffset));
    return false;
  }
  const uint8_t signature[7] = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00};
  if (std::search(module.begin(), module.end(), signature, signature + 7) != module.end()) {
    std::fprintf(stderr, "kelpack: the module holds the archive signature itself\n");
    return false;
  }
  return true;
}

}  // namespace

int CreateArchive(const CreateOptions& options) {
  const fs::path output = fs::absolute(fs::u8path(options.output));
  std::error_code ec;
  if (fs::is_directory(output, ec)) {
    std::fprintf(stderr, "kelpack: %s is a folder; OUTPUT names the archive file to write\n",
                 options.output.c_str());
    return ExitFatal;
  }
  if (fs::exists(fs::symlink_status(output, ec)) && !options.force) {
    std::fprintf(stderr, "kelpack: %s exists (use -f to replace it)\n", options.output.c_str());
    return ExitFatal;
  }
  const fs::path outputFolder = output.parent_path();
  if (!fs::is_directory(outputFolder, ec)) {
    std::fprintf(stderr, "kelpack: cannot create %s: the folder %s does not exist\n", options.output.c_str(),
                 ShownPath(outputFolder).c_str());
    return ExitFatal;
  }
  TimeRecord clockTime;
  if (!SourceDateEpoch(clockTime)) {
    std::fprintf(stderr, "kelpack: SOURCE_DATE_EPOCH must be a number of seconds since 1970\n");
    return ExitFatal;
  }
  int exitCode = ExitSuccess;
  if (options.sfx.empty() && (EndsWithNoCase(options.output, ".exe") || EndsWithNoCase(options.output, ".run"))) {
    std::fprintf(stderr,
                 "kelpack: warning: %s is written as a plain archive, not an installer (no --sfx was "
                 "given; use --sfx=gui, --sfx=console, --sfx=linux or --sfx=PATH)\n",
                 options.output.c_str());
    exitCode = ExitWarning;
  }

  std::vector<uint8_t> module;
  if (!options.sfx.empty() && !LoadModule(options, module)) return ExitFatal;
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
  const uint64_t moduleBytes = module.size();

  std::vector<uint8_t> comment;
  bool commentUtf16 = false;
  TimeRecord commentTime;
  if (!options.commentFile.empty()) {
    if (!LoadComment(options.commentFile, comment, commentUtf16)) return ExitFatal;
    // The comment's header time: SOURCE_DATE_EPOCH when set (a script made
    // by the build has a new file time every time), else the file's time
    // (read before -C changes the folder).
    commentTime = clockTime.year != 0 ? clockTime : FileTime(fs::u8path(options.commentFile));
  }

  if (!options.changeDir.empty()) {
    fs::current_path(fs::u8path(options.changeDir), ec);
    if (ec) {
      std::fprintf(stderr, "kelpack: cannot change into %s: %s\n", options.changeDir.c_str(),
                   SystemErrorText(ec).c_str());
      return ExitFatal;
    }
  }

  fs::path temp = output;
  temp += ".kelpack-tmp";
  std::vector<Input> inputs;
  exitCode = std::max(exitCode, CollectInputs(options, {output, temp}, inputs));
  if (exitCode == ExitFatal) {
    std::fprintf(stderr, "kelpack: nothing written%s (use --ignore-missing to leave unreadable inputs out)\n",
                 fs::exists(output, ec) ? (", " + options.output + " left as it was").c_str() : "");
    return ExitFatal;
  }

  if (!options.commentFile.empty()) {
    std::vector<std::u16string> stored;
    for (const Input& input : inputs) {
      if (!input.isDirectory) stored.push_back(input.stored);
    }
    const int checked = CheckScript(options.commentFile, comment, commentUtf16, &stored, options.strict);
    if (checked == ExitFatal) {
      std::fprintf(stderr, "kelpack: nothing written (--strict)\n");
      return ExitFatal;
    }
    exitCode = std::max(exitCode, checked);
  }

  std::FILE* out = nullptr;
  errno = 0;
#if defined(_WIN32)
  out = _wfopen(temp.wstring().c_str(), L"w+b");
#else
  out = std::fopen(temp.c_str(), "w+b");
#endif
  if (out == nullptr) {
    std::fprintf(stderr, "kelpack: cannot create %s: %s\n", options.output.c_str(), LastSystemError().c_str());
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
  const auto writeError = [&]() { return "write error: " + LastSystemError(); };

  if (!module.empty() && std::fwrite(module.data(), 1, module.size(), out) != module.size()) {
    return fail(writeError());
  }
  PackJob job;
  job.options = &options;
  job.inputs = &inputs;
  job.output = output;
  job.setUp = [&](ArchiveWriter& w) {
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
    w.clockTime = clockTime;
  };
  ArchiveWriter writer(out);
  job.setUp(writer);
  if (!writer.Begin(options.solid, options.level)) return fail(writer.errorText);
  if (!options.commentFile.empty()) {
    writer.serviceTime = commentTime;
    if (!writer.AddComment(comment, commentUtf16)) return fail(writer.errorText);
  }

  if (options.solid) OrderForSolid(inputs, !options.orderByName);
  job.groups = MakeGroups(
      inputs, options.solid ? (options.solidBlockBytes != 0 ? options.solidBlockBytes : DefaultSolidBlockBytes)
                            : PerFileBatchBytes);

  Progress progress;
  progress.enabled = !options.quiet && StderrIsTerminal();
  for (const Input& input : inputs) progress.total += input.size;

  const std::string fatal = PackGroups(job, writer, out, progress, exitCode);
  if (progress.enabled) progress.Clear();
  if (!fatal.empty()) return fail(fatal);
  if (!writer.Finish()) return fail(writer.errorText);
  if (std::fflush(out) != 0) return fail(writeError());
  if (std::fclose(out) != 0) {
    out = nullptr;
    return fail(writeError());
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
    Summarize(options, inputs.size(), progress, written, moduleBytes);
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
  if (ec) return fail("cannot put the finished archive in place: " + SystemErrorText(ec));
  guard.committed = true;
  Summarize(options, inputs.size(), progress, {output.string()}, moduleBytes);
  return exitCode;
}
