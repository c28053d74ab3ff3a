// The information window, written once for every front end: log lines, error
// lines and their count, the per-file status line and the progress figure.
//
// The run state the log needs (the cancel state, the error-line count, whether
// the log has replaced the start text) lives here in RunStatus, below the
// session, because the archive and extraction code report through the log
// without knowing the session. The session driver reads and sets the same
// fields.
//
// A formatted line holds at most LogLineBytes - 1 characters; longer ones are
// cut. Once the run is being cancelled, ReportErrorText drops its messages so
// that a cancelled extraction does not fill the log with follow-up errors.
#pragma once

#include <cstddef>
#include <cstdint>

enum CancelState : int {
  Running = 0,
  CancelRequested = 1,
  Closing = 2,
};

struct RunStatus {
  int cancelState = Running;
  uint32_t loggedErrors = 0;  // error lines logged, plus failed destination checks
  bool logActive = false;     // the text area shows the log, not the start text
};

extern RunStatus runStatus;

constexpr size_t LogLineBytes = 1024;
constexpr size_t VolumeLineBytes = 1536;

#if defined(__GNUC__)
#define KEL_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KEL_PRINTF(fmtIndex, firstArg)
#endif

// A normal line formatted from `format`.
void LogLine(const char* format, ...) KEL_PRINTF(1, 2);
// A normal line, the text unchanged (not used as a format).
void LogText(const char* text);
// Null format: counts an error without writing. Empty format: nothing.
// Otherwise an error line, counted in runStatus.loggedErrors.
void LogErrorLine(const char* format, ...) KEL_PRINTF(1, 2);
// An error line unless the run is being cancelled or the format is empty. The
// system's last-error value survives the call.
void ReportErrorText(const char* format, ...) KEL_PRINTF(1, 2);
// "Extracting %s" or "Skipping %s" (or, `testing`, "Testing %s") with
// `name`, then one waiting message is dispatched. False when the user has
// cancelled.
bool ShowFileStatus(const char* name, bool skipping, bool testing = false);
// An interruption (Ctrl+C, a termination signal, the session ending) is the
// Cancel of the start window: the first time one is seen here, the cancel
// state is set and "The installation was cancelled" is logged. Called
// wherever the run looks at the cancel state.
void TakeInterruption();
// The message logged then.
constexpr int MessageRunCancelled = 136;
// The percentage that SetProgress shows (0 to 100).
int ProgressPercent(uint64_t total, uint64_t position);
void SetProgress(uint64_t total, uint64_t position);
// "Extracting from %s" with the name part of `volumeName`; command 'X'
// extracts, 'T' tests (a message this table has no text for).
void LogVolumeChange(char command, const char* volumeName);
