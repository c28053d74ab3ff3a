// The information window's rules, shared by every front end. See info_log.h.
#include "ui/info_log.h"

#include <cstdarg>
#include <cstring>

#include "platform/error_reporter.h"
#include "platform/interruption.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/str_format.h"
#include "platform/strings.h"
#include "ui/message_table.h"
#include "ui/run_log.h"
#include "ui/user_interface.h"

RunStatus runStatus;

namespace {

// Appends a finished line; the first line of the run replaces the start text
// with an empty log.
void AppendLine(const char* text, bool isError) {
  UserInterface* ui = CurrentUserInterface();
  if (!runStatus.logActive) {
    if (ui != nullptr) ui->BeginLog();
    runStatus.logActive = true;
  }
  if (ui != nullptr) ui->AppendLogLine(text, isError);
  RunLogText(text);
}

void FormatLine(char* line, size_t size, const char* format, va_list args) {
  StrFormatV(line, size, format, args);
  line[size - 1] = 0;
}

}  // namespace

void LogLine(const char* format, ...) {
  char line[LogLineBytes];
  va_list args;
  va_start(args, format);
  FormatLine(line, sizeof(line), format, args);
  va_end(args);
  AppendLine(line, false);
}

void LogText(const char* text) { AppendLine(text, false); }

void LogErrorLine(const char* format, ...) {
  if (format == nullptr) {
    ++runStatus.loggedErrors;
    return;
  }
  if (*format == 0) return;
  char line[LogLineBytes];
  va_list args;
  va_start(args, format);
  FormatLine(line, sizeof(line), format, args);
  va_end(args);
  AppendLine(line, true);
  ++runStatus.loggedErrors;
}

void ReportErrorText(const char* format, ...) {
  if (runStatus.cancelState != Running || format == nullptr || *format == 0) return;
  const int savedError = GetLastSystemError();
  char line[LogLineBytes];
  va_list args;
  va_start(args, format);
  FormatLine(line, sizeof(line), format, args);
  va_end(args);
  LogErrorLine("%s", line);
  if (savedError != 0) SetLastSystemError(savedError);
}

bool ShowFileStatus(const char* name, bool skipping, bool testing) {
  // The name as the system writes paths: "docs/readme.txt" on POSIX.
  char shown[PathBufferChars];
  if (!ToSystemPath(name, shown, sizeof(shown))) StrCopyBounded(shown, name, sizeof(shown));
  LogLine(LoadMessage(testing ? 170 : skipping ? 102 : 101), shown);
  if (UserInterface* ui = CurrentUserInterface()) ui->PumpOneMessage();
  TakeInterruption();
  return runStatus.cancelState == Running;
}

void TakeInterruption() {
  static bool taken = false;
  if (taken || !InterruptRequested()) return;
  taken = true;
  if (runStatus.cancelState == Running) runStatus.cancelState = CancelRequested;
  LogErrorLine("%s", LoadMessage(MessageRunCancelled));
  MarkInterruptNoticeShown();
}

const char* ShownPath(const char* name) {
  static char ring[4][PathBufferChars];
  static int next = 0;
  if (name == nullptr) return "";
  char* shown = ring[next];
  next = (next + 1) % 4;
  if (!ToSystemPath(name, shown, PathBufferChars)) StrCopyBounded(shown, name, PathBufferChars);
  return shown;
}

void ShowUncountedErrorLine(const char* text) { AppendLine(text, true); }

void BeforeQuestion(const char* question, const char* name, int message) {
  const char* shown = ShownPath(name);
  if (runStatus.unattended) {
    RunLogNote("Question not asked (nobody can answer it): %s %s", question, shown);
    // Shown even where the run is being cancelled already: it says why the
    // run ends.
    char line[LogLineBytes];
    StrFormat(line, sizeof(line), LoadMessage(message), shown);
    LogErrorLine("%s", line);
    runStatus.cancelState = CancelRequested;
    errorReporter.FatalExit(ExitUserBreak);
  }
  RunLogNote("Question: %s %s", question, shown);
}

void AfterQuestion(const char* answer) { RunLogNote("Answer: %s", answer); }

int ProgressPercent(uint64_t total, uint64_t position) {
  // The figures are the low 32 bits of both values. The quotient is taken
  // exactly, in 64 bits: scaling both by 256 first (to stay within 32 bits)
  // truncates the position more than the total and shows 49 for exactly half
  // of 4,000,000.
  const uint64_t lowTotal = static_cast<uint32_t>(total);
  const uint64_t lowPosition = static_cast<uint32_t>(position);
  if (lowTotal == 0) return 0;
  if (lowPosition > lowTotal) return 100;
  return static_cast<int>(lowPosition * 100u / lowTotal);
}

void SetProgress(uint64_t total, uint64_t position) {
  if (UserInterface* ui = CurrentUserInterface())
    ui->SetProgressPosition(ProgressPercent(total, position));
}

void LogVolumeChange(char command, const char* volumeName) {
  const char* namePart = volumeName;
  for (const char* p = volumeName; *p != 0; ++p)
    if (*p == '\\' || *p == '/') namePart = p + 1;
  const char* message = LoadMessage(command == 'T' ? 523 : 121);
  char line[VolumeLineBytes];
  StrFormat(line, sizeof(line), message, namePart);
  LogText(line);
}
