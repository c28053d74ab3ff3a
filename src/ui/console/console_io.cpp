// The real console of the process. See console_io.h.
#include "ui/console/console_io.h"

#include <cstdio>

namespace {

class SystemConsoleIo final : public ConsoleIo {
 public:
  void Write(ConsoleStream stream, const char* text, bool red) override {
    // ConsoleErr goes to fd 2; every other stream value, ConsoleIn included, goes to fd 1.
    WriteStream(stream == ConsoleErr ? 2 : 1, text, red);
  }

  bool IsTerminal(ConsoleStream stream) override {
    return IsTerminalStream(static_cast<int>(stream));
  }

  bool ReadLine(char* line, size_t size, bool echo) override {
    // With echo wanted, echo is left alone; otherwise it is switched off and its earlier state
    // kept so it can be restored after the read.
    const bool wasEchoing = echo ? true : SetInputEcho(false);
    size_t length = 0;
    int c = EOF;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
      any = true;
      if (c == '\n') break;
      // One byte stays free for the terminator, and the surplus is still consumed. With size 4,
      // "hello\n" stores "hel", and the next call starts on the following line.
      if (length + 1 < size) line[length++] = static_cast<char>(c);
    }
    if (!echo) {
      SetInputEcho(wasEchoing);
      // The user's Enter was not echoed either.
      if (IsTerminalStream(0)) WriteStream(2, "\n", false);
    }
    // Drops the carriage return of a CRLF line end.
    if (length > 0 && line[length - 1] == '\r') --length;
    if (size > 0) line[length] = 0;
    // An empty line ("\n") still counts, so false means that input ended before any character.
    return any;
  }
};

}  // namespace

ConsoleIo& SystemConsole() {
  static SystemConsoleIo console;
  return console;
}
