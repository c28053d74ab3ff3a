// The process-wide ErrorReporter: the run's exit code with its merge rule, the
// single fatal path, the failure reports of the file object and the idle check
// that lets a Cancel press reach the extraction.
//
// The platform layer sits below messages, the log and the session, so the
// reporter reaches them only through ErrorHooks, which the module's entry
// installs at start-up. A null hook skips its step (unit tests of lower layers).
#pragma once

#include <cstdint>

enum ExitCode : int {
  ExitSuccess = 0,
  ExitWarning = 1,
  ExitFatal = 2,
  ExitCrcError = 3,
  ExitWriteError = 5,
  ExitOpenError = 6,
  ExitMemoryError = 8,
  ExitCreateError = 9,
  ExitUserBreak = 255,
};

struct ErrorHooks {
  // Logs string-table message `id` formatted with `name` (may be null) as an
  // error line. With `evenIfCancelled` false the log drops it once the run is
  // being cancelled; the memory message is logged regardless.
  void (*logMessage)(int id, const char* name, bool evenIfCancelled) = nullptr;
  // The Retry/Cancel box for a failed write; true = Retry.
  bool (*askWriteRetry)(const char* name) = nullptr;
  // True once the session's cancel state is not Running.
  bool (*isCancelled)() = nullptr;
  // Dispatches at most one waiting window message.
  void (*pumpOneMessage)() = nullptr;
  // Lets the start window show the log until the user closes it.
  void (*finishAfterFatalError)() = nullptr;
  // Ends the process. Tests replace it with a hook that unwinds to the test.
  void (*exitProcess)(int code) = nullptr;  // must not return
  // Milliseconds of a monotonic clock; tests replace it to step time.
  uint32_t (*tickCountMs)() = nullptr;
};

class ErrorReporter {
 public:
  // exitCode and the error count to 0. (The CRC table is built at compile
  // time, so nothing else needs to exist first.)
  void Reset();
  // Merges `code` into exitCode: 1 and 255 only over 0, 2 only over 0 or 1,
  // every other code replaces. Counts the call.
  void RaiseExitCode(int code);
  // Raises `code`, closes every open file (deleting unfinished ones), lets the
  // start window finish and ends the process with `code` itself.
  [[noreturn]] void FatalExit(int code);

  [[noreturn]] void ReportMemoryError();                 // 107, exit 8
  [[noreturn]] void ReportCloseError(const char* name);  // 118, exit 2
  [[noreturn]] void ReportReadError(const char* name);   // 117, exit 2
  [[noreturn]] void ReportWriteError(const char* name);  // 116, exit 5
  [[noreturn]] void ReportSeekError(const char* name);   // 516 "Seek error in the file %s", exit 2
  bool AskWriteRetry(const char* name);
  void LogOpenError(const char* name);    // 109, no exit code
  void LogCreateError(const char* name);  // 110, no exit code

  // Called after every packed read and unpacked write and every 128 headers of
  // a search. Within 100 ms of its first call it does nothing; afterwards a
  // cancelled run ends here with 255, else one waiting message is dispatched.
  void IdleCheck();

  int ExitCodeValue() const { return exitCode; }
  uint32_t ErrorCount() const { return errorCount; }

  ErrorHooks hooks;
  // The entry whose file is being written, or null: write errors name it
  // instead of the file (which may be a temporary one beside it).
  const char* entryBeingWritten = nullptr;

 private:
  int exitCode = 0;
  uint32_t errorCount = 0;
  bool idleStarted = false;
  uint32_t idleStartMs = 0;

  void LogMessage(int id, const char* name, bool evenIfCancelled);
};

extern ErrorReporter errorReporter;

// The grace period of IdleCheck after its first call.
constexpr uint32_t IdleGraceMs = 100;
