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
  // Nobody can answer a question (a silent run of the console module without
  // a terminal, the GUI module with -s): set by the session from the front
  // end. A question is then not asked; the run ends (QuestionCannotBeAsked).
  bool unattended = false;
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
// `name` (an entry or file name in the archive's form) as the system writes
// paths, for a message: "bin/cat" on POSIX. The text lives in one of a few
// rotating buffers, good until a few more calls. Null gives "".
const char* ShownPath(const char* name);

// An error line shown like any other but not counted in loggedErrors: it
// tells of something outside the installation (the install log).
void ShowUncountedErrorLine(const char* text);

// Before a question is asked. In an unattended run it logs `message`
// (a string-table message, formatted with `name`), which names the switch
// that answers the question, and ends the run with exit code 255 (it does not
// return then). Otherwise it notes the question in the install log.
void BeforeQuestion(const char* question, const char* name, int message);
// Notes the answer to the question asked last in the install log.
void AfterQuestion(const char* answer);
// The messages that name the switch for each question.
constexpr int MessageReplaceUnattended = 174;
constexpr int MessagePasswordUnattended = 175;
constexpr int MessageVolumeUnattended = 176;
constexpr int MessageLicenseUnattended = 177;
constexpr int MessageQuestionUnattended = 178;

// The percentage that SetProgress shows (0 to 100).
int ProgressPercent(uint64_t total, uint64_t position);
void SetProgress(uint64_t total, uint64_t position);
// "Extracting from %s" with the name part of `volumeName`; command 'X'
// extracts, 'T' tests (a message this table has no text for).
void LogVolumeChange(char command, const char* volumeName);
