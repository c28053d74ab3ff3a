// POSIX back end of the interruptions: SIGINT, SIGTERM and SIGHUP.
//
// The handler counts; at the second count it removes the unfinished files and
// ends the process with _exit. On that path it calls nothing but the module's
// own name conversion (plain computation), unlink, write and _exit, which may
// be used inside a handler. The signals are installed without SA_RESTART, so a read waiting for
// the user's answer returns at the first one and the question is answered as
// cancelled.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/file_handle.h"
#include "platform/interruption.h"
#include "platform/posix/file_posix_util.h"

namespace {

volatile sig_atomic_t interruptCount = 0;
volatile sig_atomic_t noticeShown = 0;
char notice[258];
size_t noticeLength = 0;

void OnInterruptSignal(int) {
  if (interruptCount < 1000) interruptCount = interruptCount + 1;
  if (interruptCount >= 2) EndAtOnce(255);
}

}  // namespace

void InstallInterruptHandlers(const char* text) {
  // Prepared here, so that the handler only writes it.
  notice[0] = '\n';
  std::strncpy(notice + 1, text != nullptr ? text : "", sizeof(notice) - 3);
  noticeLength = std::strlen(notice);
  notice[noticeLength++] = '\n';
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal waits until the first is counted.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool InterruptRequested() { return interruptCount > 0; }

void NoteInterrupt() {
  if (interruptCount < 1000) interruptCount = interruptCount + 1;
}

void MarkInterruptNoticeShown() { noticeShown = 1; }

void EndAtOnce(int code) {
  for (FileHandle* file : OpenFileTable) {
    if (file == nullptr || !file->IsOpen() || !file->created || !file->allowDelete) continue;
    // Unlinked directly: a file made read-only by its stored mode goes too.
    char path[PosixPathBytes];
    if (ToPosixPath(ChooseName(file->FileName(), file->WideFileName()), path, sizeof(path)))
      unlink(path);
  }
  if (!noticeShown && noticeLength > 2) {
    if (write(2, notice, noticeLength) < 0) {
      // Nothing more can be done about a lost notice.
    }
  }
  _exit(code);
}
