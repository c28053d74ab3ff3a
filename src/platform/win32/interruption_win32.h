// State shared by the two halves of the Win32 interruptions (see
// interruption_win32.cpp and console_control_win32.cpp).
#pragma once

#include <windows.h>

constexpr size_t InterruptNoticeBytes = 260;
extern volatile LONG interruptCount;
extern volatile LONG interruptNoticeShown;
// The notice EndAtOnce writes, with its line ends; empty in the GUI module.
extern char interruptNotice[InterruptNoticeBytes];
extern DWORD interruptNoticeLength;
