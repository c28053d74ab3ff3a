// The install log; see run_log.h.
#include "ui/run_log.h"

#include <cstdarg>

#include "platform/append_file.h"
#include "platform/paths.h"
#include "platform/str_format.h"
#include "platform/strings.h"
#include "ui/message_table.h"

namespace {

constexpr int MessageLogNotWritten = 173;

OsFile logFile = InvalidOsFile;
bool failureReported = false;
char logName[PathBufferChars];

// Once per run: the file is given up and the user told, without counting an
// error (a log is no part of the installation).
void GiveUp() {
  if (logFile != InvalidOsFile) OsCloseFile(logFile);
  logFile = InvalidOsFile;
  if (failureReported) return;
  failureReported = true;
  char line[LogLineBytes];
  StrFormat(line, sizeof(line), LoadMessage(MessageLogNotWritten), logName);
  ShowUncountedErrorLine(line);
}

// Appends the UTF-8 form of code point `c` at `out[*at]` when it fits.
bool PutUtf8(uint32_t c, char* out, size_t size, size_t* at) {
  char bytes[4];
  size_t n;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  if (*at + n >= size) return false;
  for (size_t i = 0; i < n; ++i) out[(*at)++] = bytes[i];
  return true;
}

}  // namespace

void AnsiToUtf8(const char* text, char* out, size_t size) {
  if (size == 0) return;
  static WideChar wide[LogLineBytes * 2];
  size_t at = 0;
  if (!CharToWide(text, wide, sizeof(wide) / sizeof(wide[0]))) {
    StrCopyBounded(out, text, size);
    return;
  }
  for (size_t i = 0; wide[i] != 0; ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (!PutUtf8(c, out, size, &at)) break;
  }
  out[at] = 0;
}

bool OpenRunLog(const char* path) {
  CloseRunLog();
  StrCopyBounded(logName, path, sizeof(logName));
  failureReported = false;
  logFile = OsOpenAppendFile(path);
  if (logFile == InvalidOsFile) {
    GiveUp();
    return false;
  }
  return true;
}

void CloseRunLog() {
  if (logFile != InvalidOsFile) OsCloseFile(logFile);
  logFile = InvalidOsFile;
}

bool RunLogIsOpen() { return logFile != InvalidOsFile; }

void RunLogText(const char* text) {
  if (logFile == InvalidOsFile) return;
  // Lines of the log are cut like those of the window; UTF-8 may take three
  // bytes for an ANSI one.
  static char line[LogLineBytes * 3 + 2];
  AnsiToUtf8(text, line, sizeof(line) - 2);
  // Line ends inside a text (a closing message of two lines) stay lines.
  size_t length = StrLen(line);
  if (!SlashIsRoot) line[length++] = '\r';  // a Windows text file
  line[length++] = '\n';
  uint32_t written = 0;
  if (!OsWriteFile(logFile, line, static_cast<uint32_t>(length), &written) || written != length)
    GiveUp();
}

void RunLogNote(const char* format, ...) {
  char line[LogLineBytes];
  va_list args;
  va_start(args, format);
  StrFormatV(line, sizeof(line), format, args);
  va_end(args);
  line[sizeof(line) - 1] = 0;
  RunLogText(line);
}

const char* ExitCodeMeaning(int exitCode) {
  switch (exitCode) {
    case 0: return "success";
    case 1: return "warning (see the lines above)";
    case 2: return "fatal error";
    case 3: return "damaged data (CRC error or wrong password)";
    case 5: return "write error";
    case 6: return "the archive cannot be opened";
    case 8: return "out of memory";
    case 9: return "a file or folder cannot be created";
    case 255: return "cancelled";
    default: return "unknown";
  }
}

void EndRunLog(int exitCode) {
  RunLogNote("Exit code %d: %s", exitCode, ExitCodeMeaning(exitCode));
  CloseRunLog();
}
