// Whole-archive extraction of arbitrary bytes into a private folder.
//
// The input is written as an archive file beside a nest of folders
// (sandbox/outer/inner/dest) and extracted with the settings of the module
// (mask "*", all times) into dest, every replace question answered Yes. The
// property checked after each run: nothing was created outside dest, at any
// of the three levels above it, whatever the archive's names say. Fatal
// exits (damaged data, devices) end one run, not the fuzzer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "extract/output_file.h"
#include "platform/error_reporter.h"
#include "ui/info_log.h"
#include "ui/ui_error_hooks.h"
#include "ui/null_ui.h"

namespace fs = std::filesystem;

namespace {

struct FuzzFatalExit {};
[[noreturn]] void ThrowFatalExit(int) { throw FuzzFatalExit{}; }

class FuzzUi final : public NullUi {
 public:
  ReplaceChoice QueryReplace(const char*, uint32_t, uint32_t) override { return ReplaceYes; }
};

FuzzUi fuzzUi;
fs::path sandbox;

// The only entry of `folder` is `name` (and `extra`, when given).
void CheckOnly(const fs::path& folder, const std::string& name, const std::string& extra = "") {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string found = entry.path().filename().string();
    if (found != name && found != extra) {
      std::fprintf(stderr, "written outside the destination: %s\n", entry.path().c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kel_extract_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  sandbox = pattern;
  // The sandbox goes when the fuzzer ends (a replay run leaves nothing).
  std::atexit([] {
    std::error_code ignored;
    fs::current_path("/", ignored);
    fs::remove_all(sandbox, ignored);
  });
  fs::create_directories(sandbox / "outer" / "inner" / "dest");
  SetUserInterface(&fuzzUi);
  InstallErrorHooks(nullptr);
  errorReporter.hooks.exitProcess = ThrowFatalExit;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path archivePath = sandbox / "archive.kel";
  {
    std::FILE* f = std::fopen(archivePath.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const fs::path dest = sandbox / "outer" / "inner" / "dest";
  fs::create_directories(dest);
  fs::current_path(dest);

  errorReporter.Reset();
  runStatus = RunStatus();
  replaceAnswers = ReplaceAnswers();
  try {
    ExtractOptions options;
    options.command = 'X';
    options.fileMasks.AddString("*");
    options.archiveNames.AddString(archivePath.c_str());
    options.mtimeMode = options.ctimeMode = options.atimeMode = 4;
    Extractor extractor;
    extractor.RunExtraction(options);
  } catch (const FuzzFatalExit&) {
  }
  CloseAllFiles();

  fs::current_path(sandbox);
  CheckOnly(sandbox / "outer" / "inner", "dest");
  CheckOnly(sandbox / "outer", "inner");
  CheckOnly(sandbox, "outer", "archive.kel");
  // Read-only folders and files must not stop the clean-up.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dest, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(dest, ignored);
  return 0;
}
