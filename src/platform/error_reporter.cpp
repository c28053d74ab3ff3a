// ErrorReporter: see error_reporter.h.
#include "platform/error_reporter.h"

#include <cstdlib>

#include "platform/file_handle.h"
#include "platform/file_os.h"
#include "platform/interruption.h"
#include "platform/time_record.h"

ErrorReporter errorReporter;

void ErrorReporter::Reset() {
  exitCode = ExitSuccess;
  errorCount = 0;
}

void ErrorReporter::RaiseExitCode(int code) {
  switch (code) {
    case ExitWarning:
    case ExitUserBreak:
      if (exitCode == ExitSuccess) exitCode = code;
      break;
    case ExitFatal:
      if (exitCode == ExitSuccess || exitCode == ExitWarning) exitCode = code;
      break;
    default:
      exitCode = code;
      break;
  }
  ++errorCount;
}

void ErrorReporter::FatalExit(int code) {
  // An interrupted run ends as cancelled, whatever failed on the way out (a
  // question answered by the interruption, a read cut short).
  // The cancel check also tells the user, once, that the run was cancelled.
  if (InterruptRequested()) {
    code = ExitUserBreak;
    if (hooks.isCancelled) hooks.isCancelled();
  }
  RaiseExitCode(code);
  CloseAllFiles();
  if (hooks.finishAfterFatalError) hooks.finishAfterFatalError();
  if (hooks.exitProcess) hooks.exitProcess(code);
  std::exit(code);
}

void ErrorReporter::LogMessage(int id, const char* name, bool evenIfCancelled) {
  if (hooks.logMessage) hooks.logMessage(id, name, evenIfCancelled);
}

void ErrorReporter::ReportMemoryError() {
  LogMessage(107, nullptr, true);
  FatalExit(ExitMemoryError);
}

void ErrorReporter::ReportCloseError(const char* /*name: not shown*/) {
  LogMessage(118, nullptr, false);
  FatalExit(ExitFatal);
}

void ErrorReporter::ReportReadError(const char* name) {
  LogMessage(117, name, false);
  FatalExit(ExitFatal);
}

void ErrorReporter::ReportWriteError(const char* name) {
  if (entryBeingWritten != nullptr) name = entryBeingWritten;
  LogMessage(116, name, false);
  FatalExit(ExitWriteError);
}

void ErrorReporter::ReportSeekError(const char* name) {
  LogMessage(516, name, false);
  FatalExit(ExitFatal);
}

bool ErrorReporter::AskWriteRetry(const char* name) {
  // The box runs window code that changes the last-error value; the caller
  // may still want the write's own error afterwards.
  const uint32_t savedError = OsLastError();
  if (entryBeingWritten != nullptr) name = entryBeingWritten;
  const bool retry = hooks.askWriteRetry != nullptr && hooks.askWriteRetry(name);
  OsSetLastError(savedError);
  return retry;
}

void ErrorReporter::LogOpenError(const char* name) { LogMessage(109, name, false); }

void ErrorReporter::LogCreateError(const char* name) { LogMessage(110, name, false); }

void ErrorReporter::IdleCheck() {
  const uint32_t now = hooks.tickCountMs ? hooks.tickCountMs() : TickCountMs();
  if (!idleStarted) {
    idleStarted = true;
    idleStartMs = now;
    return;
  }
  if (now - idleStartMs <= IdleGraceMs) return;
  if (hooks.isCancelled && hooks.isCancelled()) {
    RaiseExitCode(ExitUserBreak);
    FatalExit(ExitUserBreak);
  }
  if (hooks.pumpOneMessage) hooks.pumpOneMessage();
}
