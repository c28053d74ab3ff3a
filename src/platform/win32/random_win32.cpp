// FillRandomBytes on Windows: RtlGenRandom, exported by advapi32 as
// SystemFunction036 and looked up at run time (it has no import library entry
// of its own name).
#include <windows.h>

#include <cstdint>

#include "platform/random_bytes.h"

namespace {

using RtlGenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);

RtlGenRandomFn LookUpRtlGenRandom() {
  HMODULE advapi = GetModuleHandleA("advapi32.dll");
  if (advapi == nullptr) advapi = LoadLibraryA("advapi32.dll");
  if (advapi == nullptr) return nullptr;
  return reinterpret_cast<RtlGenRandomFn>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
}

}  // namespace

bool FillRandomBytes(void* data, size_t size) {
  static const RtlGenRandomFn genRandom = LookUpRtlGenRandom();
  if (genRandom == nullptr) return false;
  uint8_t* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ULONG piece = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
    if (!genRandom(p, piece)) return false;
    p += piece;
    size -= piece;
  }
  return true;
}
