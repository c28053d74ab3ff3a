// Run-time checks for the processor extensions the crypt code can use.
// Each answer is computed once (cpuid) and is false on processors other than
// x86 and x86-64.
#pragma once

bool CpuHasAesNi();   // AES-NI and SSSE3/SSE4.1 (what the AES loops use)
bool CpuHasShaNi();   // SHA extensions and SSSE3/SSE4.1
