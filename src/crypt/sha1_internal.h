// The two block transforms behind Sha1Transform, for sha1.cpp, sha1_ni.cpp
// and the tests that compare them. writeBack = the caller's block is the work
// area and receives W[64..79] in machine order.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define KEL_HAVE_SHA_NI 1
#else
#define KEL_HAVE_SHA_NI 0
#endif

void Sha1TransformPortable(uint32_t state[5], uint8_t block[64], bool writeBack);
#if KEL_HAVE_SHA_NI
// Only when CpuHasShaNi().
void Sha1TransformShaNi(uint32_t state[5], uint8_t block[64], bool writeBack);
#endif
