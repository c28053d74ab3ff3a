// Terminal control of the console front end, POSIX back end (termios).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ui/console/console_io.h"

const bool ConsoleTextIsUtf8 = true;

bool IsTerminalStream(int fd) { return isatty(fd) == 1; }

bool SetInputEcho(bool on) {
  termios mode{};
  if (!isatty(0) || tcgetattr(0, &mode) != 0) return true;
  const bool was = (mode.c_lflag & ECHO) != 0;
  if (on)
    mode.c_lflag |= ECHO;
  else
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(0, TCSAFLUSH, &mode);
  return was;
}

void WriteStream(int fd, const char* text, bool red) {
  std::FILE* stream = fd == 2 ? stderr : stdout;
  // Keep the order of lines across the two streams.
  std::fflush(fd == 2 ? stdout : stderr);
  const bool colour = red && isatty(fd) == 1;
  if (colour) std::fputs("\x1b[31m", stream);
  std::fputs(text, stream);
  if (colour) std::fputs("\x1b[0m", stream);
  std::fflush(stream);
}
