// Interruptions from outside the run: Ctrl+C and the termination signals, a
// console that is closed, the user's session ending.
//
// The first interruption is a Cancel: InterruptRequested() turns true and the
// run stops at its next safe point, exactly as after the Cancel button (the
// file being written is removed, the setup program is not started, the exit
// code is 255). A second interruption, or one after which the system gives
// the process no time (a closing console, log-off, shutdown), ends the run at
// once through EndAtOnce: the files that were created and are not finished
// are removed first, so no half-written file is left under any name.
//
// The handlers only count and, at the second count, end the process; they
// never touch the run's state. What EndAtOnce removes is what a fatal exit
// removes: every file of the open-file table that was created, is still open
// and may be deleted.
//
// Back ends:
//   posix  SIGINT, SIGTERM and SIGHUP through sigaction without SA_RESTART, so
//          a prompt waiting for input returns at the first interruption.
//   win32  SetConsoleCtrlHandler in the console module: Ctrl+C and Ctrl+Break
//          count; closing the console, log-off and shutdown end at once. The
//          GUI module counts the end of the session itself (NoteInterrupt,
//          then EndAtOnce).
#pragma once

// Installs the handlers. `notice` (copied, at most 255 bytes) is written to
// standard error when the process ends at once and the run has not shown that
// it was cancelled yet.
void InstallInterruptHandlers(const char* notice);
// The handlers' count; true from the first interruption on.
bool InterruptRequested();
// Counts one interruption as the handlers do.
void NoteInterrupt();
// The run has told the user that it was cancelled; EndAtOnce says it no more.
void MarkInterruptNoticeShown();

// Removes every file of the open-file table that was created, is still open
// and may be deleted (closing its handle first where the system requires
// it), then ends the process with `code` without running anything else.
// Safe inside a signal handler.
[[noreturn]] void EndAtOnce(int code);
