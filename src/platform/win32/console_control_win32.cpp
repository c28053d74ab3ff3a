// The console module's control handler: Ctrl+C and Ctrl+Break, a closing
// console, log-off and shutdown.
//
// The system runs the handler on a thread of its own. Ctrl+C and Ctrl+Break
// count, and the first of them only asks the run to stop. Closing the
// console, log-off and shutdown give the process a few seconds at most, so
// they, like a second Ctrl+C, end the run at once: the handler suspends the
// main thread (so it writes nothing more and the open-file table holds still)
// and calls EndAtOnce.
#include <windows.h>

#include <cstring>

#include "platform/interruption.h"
#include "platform/win32/interruption_win32.h"

namespace {

HANDLE mainThread = nullptr;
volatile LONG ending = 0;

BOOL WINAPI OnConsoleControl(DWORD event) {
  const LONG count = InterlockedIncrement(&interruptCount);
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && count < 2) return TRUE;
  // Only the first handler to come here ends the run; a later one waits for
  // the process to end.
  if (InterlockedExchange(&ending, 1) != 0) {
    for (;;) Sleep(INFINITE);
  }
  if (mainThread != nullptr) SuspendThread(mainThread);
  EndAtOnce(255);
}

}  // namespace

void InstallInterruptHandlers(const char* text) {
  interruptNotice[0] = '\r';
  interruptNotice[1] = '\n';
  std::strncpy(interruptNotice + 2, text != nullptr ? text : "", InterruptNoticeBytes - 5);
  size_t length = std::strlen(interruptNotice);
  interruptNotice[length++] = '\r';
  interruptNotice[length++] = '\n';
  interruptNoticeLength = static_cast<DWORD>(length);
  mainThread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetCurrentThreadId());
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}
