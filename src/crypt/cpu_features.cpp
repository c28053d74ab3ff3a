// cpuid probes for the accelerated AES and SHA-1 paths.
#include "crypt/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

struct CpuFeatures {
  bool aesNi = false;
  bool shaNi = false;
};

CpuFeatures Probe() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // If leaf 1 cannot be read, both flags stay false.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  // Leaf 1 ECX bits: 9 is SSSE3, 19 is SSE4.1 and 25 is AES. The loops need the first two as well,
  // so AES without them counts as absent.
  const bool ssse3 = (c >> 9) & 1;
  const bool sse41 = (c >> 19) & 1;
  const bool aes = (c >> 25) & 1;
  f.aesNi = aes && ssse3 && sse41;
  // Leaf 7 is queried only when the highest standard leaf is at least 7; its EBX bit 29 reports
  // SHA.
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    const bool sha = (b >> 29) & 1;
    f.shaNi = sha && ssse3 && sse41;
  }
#endif
  return f;
}

const CpuFeatures& Features() {
  // A function-local static, so the probe runs once, on the first call, with thread-safe
  // initialization.
  static const CpuFeatures features = Probe();
  return features;
}

}  // namespace

bool CpuHasAesNi() { return Features().aesNi; }
bool CpuHasShaNi() { return Features().shaNi; }
