// ExtractAll; see extract_all.h.
#include "session/extract_all.h"

#include "archive/archive_file.h"
#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "platform/error_reporter.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "ui/info_log.h"
#include "platform/str_format.h"
#include "ui/message_table.h"
#include "ui/run_log.h"
#include "ui/user_interface.h"

namespace {

// The time setting that restores a time as exactly as the archive keeps it.
constexpr uint32_t MostExactTimeMode = 4;
constexpr int MessageCheckedWithoutErrors = 171;

// `value` in decimal (the formatter has no 64-bit conversion).
void Decimal(uint64_t value, char* out) {
  // 24 bytes are enough for the 20 digits of the largest 64-bit value and the terminator; the
  // digits are collected lowest first, so 305 is gathered as "503" and then reversed into "305".
  char digits[24];
  int count = 0;
  // A do-while, so that zero still yields one digit, "0".
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  out[count] = 0;
}

}  // namespace

void ExtractAll(const char* moduleFileName) {
  errorReporter.Reset();
  ExtractOptions options;
  options.command = 'X';
  options.fileMasks.AddString("*");
  options.archiveNames.AddString(moduleFileName);
  options.restoreSecurity = true;
  options.mtimeMode = MostExactTimeMode;
  options.ctimeMode = MostExactTimeMode;
  options.atimeMode = MostExactTimeMode;
  Extractor extractor;
  extractor.RunExtraction(options);
}

void ListAll(const char* moduleFileName) {
  errorReporter.Reset();
  ExtractOptions options;  // the password of encrypted headers is asked for
  ArchiveFile archive(&options);
  // A module file that cannot be opened ends the listing with the open-error exit code.
  if (!archive.OpenOrReport(moduleFileName, nullptr)) {
    errorReporter.RaiseExitCode(ExitOpenError);
    return;
  }
  // Without a recognised archive the listing ends silently, with nothing raised here.
  if (!archive.IsArchive(true) || !archive.IsOpen()) return;
  while (archive.ReadHeader() != 0) {
    if (archive.currentHeaderType == HeaderEnd) break;
    // An entry continued from an earlier volume is skipped, so a file spread over volumes is
    // listed once.
    if (archive.currentHeaderType == HeaderFile && !archive.IsVolumeLabel() &&
        !(archive.fileHeader.flags & FileSplitBefore)) {
      const FileHeader& header = archive.fileHeader;
      char name[PathBufferChars];
      OemToAnsi(header.name, name, sizeof(name));
      // A Unicode name replaces the OEM name only when it converts; otherwise the converted OEM
      // name is shown.
      if (header.flags & FileUnicodeName) {
        char converted[PathBufferChars];
        if (WideToChar(header.wideName, converted, sizeof(converted))) StrCopyBounded(name, converted, sizeof(name));
      }
      char shown[PathBufferChars];
      if (!ToSystemPath(name, shown, sizeof(shown))) StrCopyBounded(shown, name, sizeof(shown));
      const bool folder = archive.IsDirectory();
      char size[24] = "";
      // Folders leave the size column blank.
      if (!folder) Decimal(header.unpackedSize64, size);
      const TimeRecord& t = header.mtime;
      LogLine("%12s  %04d-%02d-%02d %02d:%02d  %s%s", size, t.year, t.month, t.day, t.hour,
              t.minute, shown, folder ? (SlashIsRoot ? "/" : "\\") : "");
    }
    // Every header, listed or not, is skipped past here, so the loop always moves on to the next
    // one.
    archive.SeekToNext();
  }
}

void CheckAll(const char* moduleFileName) {
  errorReporter.Reset();
  ExtractOptions options;
  options.command = 'T';
  options.fileMasks.AddString("*");
  options.archiveNames.AddString(moduleFileName);
  Extractor extractor;
  extractor.RunExtraction(options);
  // The closing line appears only when the check ended with success, logged no error and was not
  // cancelled.
  if (errorReporter.ExitCodeValue() == ExitSuccess && runStatus.loggedErrors == 0 &&
      runStatus.cancelState == Running) {
    // The verdict is shown even in a silent check, which shows no "Testing"
    // lines.
    char line[LogLineBytes];
    // The message's single value is the extractor's count of entries it went through.
    StrFormat(line, sizeof(line), LoadMessage(MessageCheckedWithoutErrors),
              static_cast<unsigned>(extractor.extractedCount));
    RunLogText(line);
    if (UserInterface* ui = CurrentUserInterface()) ui->ShowInformation(line, "");
  }
}
