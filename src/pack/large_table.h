// Storage for the encoder's large tables: the window buffer, the hash
// buckets and the binary trees. The match search reads them at places that
// follow no pattern, so with 4 KB pages nearly every read misses the TLB as
// well as the cache, and the page walks compete with the search's own
// requests ahead. On Linux these tables are aligned to 2 MB and the kernel
// is asked to back them with huge pages (it does where transparent huge
// pages are set to "madvise" or "always"; elsewhere the request changes
// nothing). Other systems get ordinary allocations.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

template <typename T>
struct LargeTableAllocator {
  using value_type = T;

  LargeTableAllocator() = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
#if defined(__linux__)
    constexpr size_t HugePage = size_t{2} << 20;
    if (bytes >= HugePage) {
      const size_t rounded = (bytes + HugePage - 1) & ~(HugePage - 1);
      void* p = std::aligned_alloc(HugePage, rounded);
      if (p == nullptr) throw std::bad_alloc();
      madvise(p, rounded, MADV_HUGEPAGE);  // a request: refused, the pages stay small
      return static_cast<T*>(p);
    }
#endif
    void* p = std::malloc(bytes != 0 ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }

  friend bool operator==(const LargeTableAllocator&, const LargeTableAllocator&) { return true; }
};

template <typename T>
using LargeTable = std::vector<T, LargeTableAllocator<T>>;
