// Heap routines over the C runtime heap (the process heap on Windows).
#include "platform/heap.h"

#include <cstdlib>

FaultInjector heapFaults;

void* MemAlloc(size_t bytes) {
  if (heapFaults.ShouldFail()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void MemFree(void* block) {
  std::free(block);  // free(nullptr) does nothing
}

void* MemRealloc(void* block, size_t bytes) {
  if (heapFaults.ShouldFail()) return nullptr;
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}
