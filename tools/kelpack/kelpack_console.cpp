// kelpack's console: the progress line while packing, the summary after it,
// and the password prompts (a new password asked twice for create, the
// password of an archive asked once for list, test and extract). Everything
// goes to standard error, so that standard output keeps what a command lists.
#include <algorithm>
#include <cstring>

#include "crypt/secure_wipe.h"
#include "kelpack_stages.h"
#include "platform/strings.h"
#include "ui/console/console_io.h"

#if defined(_WIN32)
#include <io.h>
#define KEL_ISATTY _isatty
#define KEL_FILENO _fileno
#else
#include <unistd.h>
#define KEL_ISATTY isatty
#define KEL_FILENO fileno
#endif

namespace fs = std::filesystem;

bool StderrIsTerminal() { return KEL_ISATTY(KEL_FILENO(stderr)) != 0; }

void Progress::Add(uint64_t bytes) {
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
  const int n = std::snprintf(line, sizeof(line), "[%-20.*s] %3d%%  %.1f MB/s  %s left", percent / 5,
                              "####################", percent, speed / 1e6, left);
  // A shorter line than the one before is padded, so that no character of
  // the longer one stays behind it.
  const size_t width = static_cast<size_t>(std::max(n, 0));
  std::fprintf(stderr, "\r%s%*s", line, static_cast<int>(shownWidth > width ? shownWidth - width : 0), "");
  shownWidth = std::max(shownWidth, width);
  std::fflush(stderr);
}

void Progress::Clear() {
  if (shownWidth > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownWidth), "");
}

void OnEntryProgress(uint64_t bytesDone, void* context) {
  EntryProgress& p = *static_cast<EntryProgress*>(context);
  if (bytesDone > p.reported) p.shared->Add(bytesDone - p.reported);
  p.reported = bytesDone;
}

void Summarize(const CreateOptions& options, size_t entries, const Progress& progress,
               const std::vector<std::string>& files, uint64_t moduleBytes) {
  if (options.quiet) return;
  uint64_t outputBytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::u8path(f), ec);
    if (!ec) outputBytes += size;
  }
  // The ratio compares the archive with its payload; the module is shown
  // apart, so that a small payload does not look like growth.
  const uint64_t archiveBytes = outputBytes > moduleBytes ? outputBytes - moduleBytes : 0;
  const uint64_t inputBytes = progress.done.load();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
  const std::string module =
      moduleBytes > 0 ? " + " + std::to_string((moduleBytes + 512) / 1024) + " KB module" : "";
  std::fprintf(stderr,
               "kelpack: %zu entries, %.1f MB in, %.1f MB out%s%s (%.1f %%), %.1f s, %.1f MB/s\n",
               entries, static_cast<double>(inputBytes) / 1e6, static_cast<double>(archiveBytes) / 1e6,
               module.c_str(),
               files.size() > 1 ? (" in " + std::to_string(files.size()) + " volumes").c_str() : "",
               inputBytes > 0 ? 100.0 * static_cast<double>(archiveBytes) / static_cast<double>(inputBytes) : 0.0,
               seconds, seconds > 0 ? static_cast<double>(inputBytes) / 1e6 / seconds : 0.0);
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

bool AskArchivePassword(const char* name, char* output, size_t size) {
  ConsoleIo& console = SystemConsole();
  const std::string prompt = std::string("Password for ") + name + ": ";
  console.Write(ConsoleErr, prompt.c_str(), false);
  const bool ok = console.ReadLine(output, size, false);
  console.Write(ConsoleErr, "\n", false);
  return ok && output[0] != 0;
}
