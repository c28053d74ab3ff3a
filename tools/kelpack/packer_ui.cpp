// The packer's user interface; see packer_ui.h.
#include "packer_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelpack_stages.h"
#include "platform/error_reporter.h"
#include "ui/message_table.h"
#include "ui/null_ui.h"
#include "ui/ui_error_hooks.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int MessageEncryptedCrcFailed = 112;

// Sends the reading code's messages to standard error with a "kelpack:" prefix and raises the
// shared exit code; the only thing it asks for on the terminal is a password.
class PackerUi final : public NullUi {
 public:
  void ShowErrorBox(const char* text, const char*) override {
    std::fprintf(stderr, "kelpack: %s\n", text);
  }
  bool AskWriteRetry(const char* text, const char*) override {
    std::fprintf(stderr, "kelpack: %s\n", text);
    // Returning false means a failed write is never retried.
    return false;
  }
  void AppendLogLine(const char* text, bool isError) override {
    if (!isError) return;
    std::fprintf(stderr, "kelpack: %s\n", text);
    // The CRC message of an encrypted file (its text up to the name).
    const char* format = LoadMessage(MessageEncryptedCrcFailed);
    const char* name = std::strstr(format, "%s");
    if (name != nullptr && std::strncmp(text, format, static_cast<size_t>(name - format)) == 0) {
      ++encryptedCrcFailures;
    }
  }
  bool QueryPassword(PasswordMode mode, const char* name, char* password, size_t size) override {
    // The password is emptied first, so any failure leaves it empty.
    if (size > 0) password[0] = 0;
    // Without a terminal on standard input, encrypted headers end the process at once with
    // ExitFatal. For encrypted files the hint is printed once, and each refusal raises ExitFatal.
    if (!PackerCanAsk()) {
      if (mode == PasswordForHeaders) {
        // Nothing of the archive can be read without it.
        std::fprintf(stderr, "kelpack: %s: the headers are encrypted; give the password with -pPASSWORD\n",
                     name);
        std::exit(ExitFatal);
      }
      if (!toldNoPassword) {
        std::fprintf(stderr, "kelpack: %s is encrypted; give the password with -pPASSWORD\n", name);
        toldNoPassword = true;
      }
      errorReporter.RaiseExitCode(ExitFatal);
      return false;
    }
    const bool given = AskArchivePassword(name, password, size);
    if (!given) errorReporter.RaiseExitCode(ExitFatal);
    return given;
  }
  bool QueryNextVolume(char* volumeName, size_t) override {
    std::fprintf(stderr, "kelpack: the next volume, %s, is missing\n", volumeName);
    errorReporter.RaiseExitCode(ExitFatal);
    return false;
  }
  ReplaceChoice QueryReplace(const char* name, uint32_t, uint32_t) override {
    // extract never replaces what is there.
    std::fprintf(stderr, "kelpack: %s exists (left as it is)\n", name);
    errorReporter.RaiseExitCode(ExitWarning);
    // Declining keeps the existing file and raises the exit code to a warning.
    return ReplaceNo;
  }

  int encryptedCrcFailures = 0;

 private:
  bool toldNoPassword = false;
};

PackerUi packerUi;

}  // namespace

int PackerEncryptedCrcFailures() { return packerUi.encryptedCrcFailures; }

bool PackerCanAsk() {
#if defined(_WIN32)
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(fileno(stdin)) != 0;
#endif
}

// Must run before any reading, so that the module's messages and questions reach this interface.
void InstallPackerUi() {
  SetUserInterface(&packerUi);
  InstallErrorHooks(nullptr);
}
