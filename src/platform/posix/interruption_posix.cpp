// POSIX back end of the interruptions: SIGINT, SIGTERM and SIGHUP.
//
// The handler counts; at the second count it removes the tracked files and
// ends the process with _exit, calling nothing but unlink, write and _exit,
// which may be used inside a handler. The signals are installed without
// SA_RESTART, so a read waiting for the user's answer returns at the first
// one and the question is answered as cancelled.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/interruption.h"
#include "platform/posix/file_posix_util.h"

namespace {

constexpr int TrackSlots = 16;
struct TrackedFile {
  volatile sig_atomic_t used;
  int fd;
  char path[PosixPathBytes];
};
TrackedFile tracked[TrackSlots];

volatile sig_atomic_t interruptCount = 0;
volatile sig_atomic_t noticeShown = 0;
char noticeText[256];

void OnInterruptSignal(int) {
  if (interruptCount < 1000) interruptCount = interruptCount + 1;
  if (interruptCount >= 2) EndAtOnce(255);
}

}  // namespace

void InstallInterruptHandlers(const char* notice) {
  std::strncpy(noticeText, notice != nullptr ? notice : "", sizeof(noticeText) - 1);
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
  for (TrackedFile& slot : tracked) {
    if (slot.used) unlink(slot.path);
  }
  if (!noticeShown && noticeText[0] != 0) {
    const size_t length = std::strlen(noticeText);
    if (write(2, "\n", 1) < 0 || write(2, noticeText, length) < 0 || write(2, "\n", 1) < 0) {
      // Nothing more can be done about a lost notice.
    }
  }
  _exit(code);
}

void TrackUnfinishedFile(OsFile file, OsName name) {
  char path[PosixPathBytes];
  if (!ToPosixPath(name, path, sizeof(path))) return;
  char full[PosixPathBytes];
  if (path[0] == '/') {
    std::memcpy(full, path, sizeof(full));
  } else {
    // The current folder may change before the process ends.
    if (getcwd(full, sizeof(full)) == nullptr) return;
    const size_t base = std::strlen(full);
    if (base + 1 + std::strlen(path) + 1 > sizeof(full)) return;
    full[base] = '/';
    std::strcpy(full + base + 1, path);
  }
  for (TrackedFile& slot : tracked) {
    if (slot.used) continue;
    slot.fd = static_cast<int>(file);
    std::memcpy(slot.path, full, sizeof(slot.path));
    // The slot counts only once its path is complete.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return;
  }
}

void ForgetUnfinishedFile(OsFile file) {
  for (TrackedFile& slot : tracked) {
    if (slot.used && slot.fd == static_cast<int>(file)) slot.used = 0;
  }
}

int TrackedUnfinishedFiles() {
  int count = 0;
  for (const TrackedFile& slot : tracked) count += slot.used ? 1 : 0;
  return count;
}
