// Win32 back end of the interruptions: the count, the notice and the end at
// once. The console control handler that feeds them is in
// console_control_win32.cpp, so that the GUI module, which counts the end of
// the session itself, does not carry it.
//
// EndAtOnce closes every unfinished file (the system refuses to delete a file
// that is open without delete sharing), deletes it and ends the process. It
// runs on the main thread (GUI module) or on the handler's thread after the
// main thread was suspended (console module), so the open-file table holds
// still while it is walked.
#include <windows.h>

#include "platform/file_handle.h"
#include "platform/interruption.h"
#include "platform/win32/interruption_win32.h"

volatile LONG interruptCount = 0;
volatile LONG interruptNoticeShown = 0;
char interruptNotice[InterruptNoticeBytes];
DWORD interruptNoticeLength = 0;

bool InterruptRequested() { return interruptCount > 0; }

void NoteInterrupt() { InterlockedIncrement(&interruptCount); }

void MarkInterruptNoticeShown() { InterlockedExchange(&interruptNoticeShown, 1); }

void EndAtOnce(int code) {
  for (FileHandle* file : OpenFileTable) {
    if (file == nullptr || !file->IsOpen() || !file->created || !file->allowDelete) continue;
    CloseHandle(reinterpret_cast<HANDLE>(file->handle));
    OsDeleteFile(ChooseName(file->FileName(), file->WideFileName()));
  }
  if (!interruptNoticeShown && interruptNoticeLength > 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), interruptNotice, interruptNoticeLength, &written,
              nullptr);
  }
  ExitProcess(static_cast<UINT>(code));
}
