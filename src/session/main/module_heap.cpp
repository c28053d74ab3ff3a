// The module's global operator new and delete: the process heap through
// MemAlloc and MemFree, with a failed allocation ending the run as every
// other one does (exit code 8). The module is built without exceptions, so
// the library's throwing operator new (and the exception and string code it
// drags in) stays out of it.
#include <cstddef>
#include <new>

#include "platform/error_reporter.h"
#include "platform/heap.h"

void* operator new(std::size_t size) {
  void* p = MemAlloc(size != 0 ? size : 1);
  if (p == nullptr) errorReporter.ReportMemoryError();
  return p;
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return MemAlloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return MemAlloc(size != 0 ? size : 1);
}

void operator delete(void* p) noexcept { MemFree(p); }
void operator delete[](void* p) noexcept { MemFree(p); }
void operator delete(void* p, std::size_t) noexcept { MemFree(p); }
void operator delete[](void* p, std::size_t) noexcept { MemFree(p); }

// The standard library's containers report impossible sizes through these.
// In the module they end the run like any failed allocation, instead of
// pulling in the library's exception objects.
namespace std {
void __throw_bad_alloc() { errorReporter.ReportMemoryError(); }
void __throw_bad_array_new_length() { errorReporter.ReportMemoryError(); }
void __throw_length_error(const char*) { errorReporter.ReportMemoryError(); }
}  // namespace std
