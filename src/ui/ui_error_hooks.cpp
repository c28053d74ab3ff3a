// The ErrorReporter's hooks into the log and the user interface.
#include "ui/ui_error_hooks.h"


#include <cstdlib>

#include "platform/error_reporter.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/process.h"
#include "platform/str_format.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/run_log.h"
#include "ui/user_interface.h"

namespace {

void (*sessionFinish)() = nullptr;

const char* ShownName(const char* name, char* shown, size_t size);

void LogReporterMessage(int id, const char* name, bool evenIfCancelled) {
  const char* message = LoadMessage(id);
  char shown[PathBufferChars];
  const char* argument = ShownName(name, shown, sizeof(shown));
  // The message is a format: a translation only stands when its conversions
  // are the English text's, so it asks for at most the one name.
  if (evenIfCancelled)
    LogErrorLine(message, argument);
  else
    ReportErrorText(message, argument);
}

// The name as the system writes paths ("bin/cat" on POSIX).
const char* ShownName(const char* name, char* shown, size_t size) {
  if (name == nullptr) return "";
  if (!ToSystemPath(name, shown, size)) StrCopyBounded(shown, name, size);
  return shown;
}

bool AskWriteRetryHook(const char* name) {
  UserInterface* ui = CurrentUserInterface();
  // Where nobody can answer, the failure is the answer.
  if (ui == nullptr || runStatus.unattended) return false;
  const int savedError = GetLastSystemError();
  char shown[PathBufferChars];
  char text[LogLineBytes];
  StrFormat(text, sizeof(text), LoadMessage(116), ShownName(name, shown, sizeof(shown)));
  RunLogNote("Question: %s", text);
  const bool retry = ui->AskWriteRetry(text, LoadMessage(126));
  AfterQuestion(retry ? "Retry" : "Cancel");
  SetLastSystemError(savedError);
  return retry;
}

// The process ends here after a fatal error: the install log gets its last
// line first.
[[noreturn]] void ExitProcessHook(int code) {
  EndRunLog(code);
  std::exit(code);
}

bool IsCancelledHook() {
  TakeInterruption();
  return runStatus.cancelState != Running;
}

void PumpOneMessageHook() {
  if (UserInterface* ui = CurrentUserInterface()) ui->PumpOneMessage();
}

void FinishHook() {
  if (sessionFinish != nullptr) sessionFinish();
}

}  // namespace

void InstallErrorHooks(void (*finishAfterFatalError)()) {
  sessionFinish = finishAfterFatalError;
  errorReporter.hooks.logMessage = LogReporterMessage;
  errorReporter.hooks.askWriteRetry = AskWriteRetryHook;
  errorReporter.hooks.isCancelled = IsCancelledHook;
  errorReporter.hooks.pumpOneMessage = PumpOneMessageHook;
  errorReporter.hooks.finishAfterFatalError = FinishHook;
  errorReporter.hooks.exitProcess = ExitProcessHook;
}
