// Win32 back end of the interruptions: the console control handler.
//
// The system runs the handler on a thread of its own. Ctrl+C and Ctrl+Break
// count, and the first of them only asks the run to stop. Closing the
// console, log-off and shutdown give the process a few seconds at most, so
// they, like a second Ctrl+C, end the run at once: the main thread is
// suspended first (so it writes nothing more), then every tracked file is
// closed (the system refuses to delete a file that is open without delete
// sharing) and deleted, and the process ends.
#include <windows.h>

#include <cstring>

#include "platform/interruption.h"

namespace {

constexpr int TrackSlots = 16;
constexpr DWORD TrackPathUnits = 2048;
struct TrackedFile {
  volatile LONG used;
  HANDLE handle;
  wchar_t path[TrackPathUnits];
};
TrackedFile tracked[TrackSlots];

volatile LONG interruptCount = 0;
volatile LONG noticeShown = 0;
char noticeText[256];
HANDLE mainThread = nullptr;
DWORD mainThreadId = 0;
volatile LONG ending = 0;

BOOL WINAPI OnConsoleControl(DWORD event) {
  const LONG count = InterlockedIncrement(&interruptCount);
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (count >= 2) EndAtOnce(255);
      return TRUE;
    default:  // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
      EndAtOnce(255);
  }
}

}  // namespace

void InstallInterruptHandlers(const char* notice) {
  std::strncpy(noticeText, notice != nullptr ? notice : "", sizeof(noticeText) - 1);
  mainThreadId = GetCurrentThreadId();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool InterruptRequested() { return interruptCount > 0; }

void NoteInterrupt() { InterlockedIncrement(&interruptCount); }

void MarkInterruptNoticeShown() { InterlockedExchange(&noticeShown, 1); }

void EndAtOnce(int code) {
  // Only the first caller cleans up; a later one waits for the process to end.
  if (InterlockedExchange(&ending, 1) != 0) {
    for (;;) Sleep(INFINITE);
  }
  if (mainThread != nullptr && GetCurrentThreadId() != mainThreadId) SuspendThread(mainThread);
  for (TrackedFile& slot : tracked) {
    if (!slot.used) continue;
    CloseHandle(slot.handle);
    DeleteFileW(slot.path);
  }
  if (!noticeShown && noticeText[0] != 0) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    WriteFile(err, "\r\n", 2, &written, nullptr);
    WriteFile(err, noticeText, static_cast<DWORD>(std::strlen(noticeText)), &written, nullptr);
    WriteFile(err, "\r\n", 2, &written, nullptr);
  }
  ExitProcess(static_cast<UINT>(code));
}

void TrackUnfinishedFile(OsFile file, OsName name) {
  wchar_t given[TrackPathUnits];
  if (name.wide != nullptr) {
    size_t n = 0;
    while (name.wide[n] != 0 && n + 1 < TrackPathUnits) {
      given[n] = static_cast<wchar_t>(name.wide[n]);
      ++n;
    }
    if (name.wide[n] != 0) return;
    given[n] = 0;
  } else {
    if (name.narrow == nullptr ||
        MultiByteToWideChar(CP_ACP, 0, name.narrow, -1, given, TrackPathUnits) == 0)
      return;
  }
  wchar_t full[TrackPathUnits];
  const DWORD length = GetFullPathNameW(given, TrackPathUnits, full, nullptr);
  if (length == 0 || length >= TrackPathUnits) return;
  for (TrackedFile& slot : tracked) {
    if (slot.used) continue;
    slot.handle = reinterpret_cast<HANDLE>(file);
    std::memcpy(slot.path, full, sizeof(slot.path));
    MemoryBarrier();
    InterlockedExchange(&slot.used, 1);
    return;
  }
}

void ForgetUnfinishedFile(OsFile file) {
  for (TrackedFile& slot : tracked) {
    if (slot.used && slot.handle == reinterpret_cast<HANDLE>(file))
      InterlockedExchange(&slot.used, 0);
  }
}

int TrackedUnfinishedFiles() {
  int count = 0;
  for (const TrackedFile& slot : tracked) count += slot.used ? 1 : 0;
  return count;
}
