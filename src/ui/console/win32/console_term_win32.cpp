// Terminal control of the console front end, Win32 back end (console API).
#include <windows.h>

#include <cstdio>

#include "ui/console/console_io.h"

namespace {

// Standard stream 0 maps to input, 2 to error, and any other number to output.
HANDLE StreamHandle(int fd) {
  return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE
                              : fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe
// counts as no terminal.
bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

const bool ConsoleTextIsUtf8 = false;

bool IsTerminalStream(int fd) { return IsConsoleHandle(StreamHandle(fd)); }

bool SetInputEcho(bool on) {
  const HANDLE input = StreamHandle(0);
  DWORD mode = 0;
  // Without a console there is no echo to switch; reporting echo as on means a caller restoring
  // the returned value asks for echo again.
  if (!IsConsoleHandle(input) || !GetConsoleMode(input, &mode)) return true;
  const bool was = (mode & ENABLE_ECHO_INPUT) != 0;
  SetConsoleMode(input, on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~DWORD{ENABLE_ECHO_INPUT}));
  return was;
}

void WriteStream(int fd, const char* text, bool red) {
  std::FILE* stream = fd == 2 ? stderr : stdout;
  // The other stream is flushed first so lines keep their order across standard output and
  // standard error.
  std::fflush(fd == 2 ? stdout : stderr);
  const HANDLE handle = StreamHandle(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const bool colour = red && IsConsoleHandle(handle) && GetConsoleScreenBufferInfo(handle, &info);
  if (colour) {
    // Text still buffered is written before the colour changes, so none of it turns red.
    std::fflush(stream);
    SetConsoleTextAttribute(handle, FOREGROUND_RED | FOREGROUND_INTENSITY);
  }
  std::fputs(text, stream);
  std::fflush(stream);
  // Restores the attributes captured by GetConsoleScreenBufferInfo above.
  if (colour) SetConsoleTextAttribute(handle, info.wAttributes);
}
