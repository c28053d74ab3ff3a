// Terminal input and output of the console front end, behind a small interface
// so that tests can script the user's answers and read what was shown.
//
// Streams: normal log lines go to standard output, error lines, prompts and
// boxes to standard error, answers come from standard input.
#pragma once

#include <cstddef>

enum ConsoleStream : int {
  ConsoleIn = 0,  // only for IsTerminal: where the answers come from
  ConsoleOut = 1,
  ConsoleErr = 2,
};

class ConsoleIo {
 public:
  // Writes `text` as it stands; `red` marks an error line (shown in red where
  // the stream is a terminal).
  virtual void Write(ConsoleStream stream, const char* text, bool red) = 0;
  // Reads one line without its line end into `line` (cut to `size` - 1 bytes;
  // the rest of the line is dropped). `echo` false hides what is typed. False
  // at the end of input.
  virtual bool ReadLine(char* line, size_t size, bool echo) = 0;
  // True when the stream is a terminal (a progress bar is drawn only there).
  virtual bool IsTerminal(ConsoleStream /*stream*/) { return false; }

 protected:
  ~ConsoleIo() = default;
};

// True where the texts shown are UTF-8 (POSIX); the Windows console shows
// the ANSI code page, where bytes 0x80 to 0x9F are printable characters.
extern const bool ConsoleTextIsUtf8;

// The process's real console (standard streams).
ConsoleIo& SystemConsole();

// Back-end functions of SystemConsole (posix/ and win32/).
bool IsTerminalStream(int fd);  // 0 = input, 1 = output, 2 = error
// Switches echo of typed input on or off when standard input is a terminal;
// returns whether it was on before.
bool SetInputEcho(bool on);
// Writes to fd 1 or 2, in red on a terminal when `red` is set.
void WriteStream(int fd, const char* text, bool red);
