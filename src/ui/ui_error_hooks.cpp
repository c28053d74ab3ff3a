// The ErrorReporter's hooks into the log and the user interface.
#include "ui/ui_error_hooks.h"


#include "platform/error_reporter.h"
#include "platform/process.h"
#include "platform/str_format.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/user_interface.h"

namespace {

void (*sessionFinish)() = nullptr;

void LogReporterMessage(int id, const char* name, bool evenIfCancelled) {
  const char* message = LoadMessage(id);
  const char* argument = name != nullptr ? name : "";
  // The message is a format: a translation only stands when its conversions
  // are the English text's, so it asks for at most the one name.
  if (evenIfCancelled)
    LogErrorLine(message, argument);
  else
    ReportErrorText(message, argument);
}

bool AskWriteRetryHook(const char* name) {
  UserInterface* ui = CurrentUserInterface();
  if (ui == nullptr) return false;
  const int savedError = GetLastSystemError();
  char text[LogLineBytes];
  StrFormat(text, sizeof(text), LoadMessage(116), name != nullptr ? name : "");
  const bool retry = ui->AskWriteRetry(text, LoadMessage(126));
  SetLastSystemError(savedError);
  return retry;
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
}
