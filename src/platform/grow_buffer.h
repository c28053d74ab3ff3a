// GrowBuffer: the module's one growable array, used for bytes, UTF-16 units and
// 32-bit integers. The block comes from MemRealloc; growth that fails ends the
// run through ReportMemoryError (exit code 8), so a GrowBuffer never hands back
// a partial result.
//
// Fields:
//   data      heap block, null while nothing is allocated
//   size      elements in use
//   capacity  elements the block holds; size <= capacity always
//
// Growth (Add past the capacity): capacity + capacity / 4 + 32, or the new size
// when that is larger. The first growth therefore gives at least 32 elements and
// later ones about a quarter more; the block never shrinks except by Reset.
// A buffer owns its block: copying is Assign, never sharing.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/error_reporter.h"
#include "platform/heap.h"

template <typename T>
class GrowBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "GrowBuffer holds plain values");

 public:
  T* data = nullptr;
  int32_t size = 0;
  int32_t capacity = 0;

  GrowBuffer() = default;
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;
  ~GrowBuffer() { MemFree(data); }

  T& operator[](int32_t i) {
    assert(i >= 0 && i < size);
    return data[i];
  }
  const T& operator[](int32_t i) const {
    assert(i >= 0 && i < size);
    return data[i];
  }

  // size += n, growing the block when the new size passes the capacity.
  void Add(int32_t n) {
    assert(n >= 0);
    const int64_t newSize = int64_t{size} + n;
    if (newSize > capacity) Grow(newSize);
    size = static_cast<int32_t>(newSize);
  }

  // Past the capacity: Add the difference; otherwise only size changes.
  void SetSize(int32_t n) {
    assert(n >= 0);
    if (n > capacity) {
      Add(n - size);
    } else {
      size = n;
    }
  }

  void Push(const T& x) {
    Add(1);
    data[size - 1] = x;
  }

  // Exactly n elements, size = capacity = n. The old contents are dropped.
  void AllocExact(int32_t n) {
    assert(n >= 0);
    Reset();
    if (n == 0) return;
    void* block = MemAlloc(static_cast<size_t>(n) * sizeof(T));
    if (block == nullptr) errorReporter.ReportMemoryError();
    data = static_cast<T*>(block);
    size = capacity = n;
  }

  void Reset() {
    MemFree(data);
    data = nullptr;
    size = capacity = 0;
  }

  // Reset, then a copy of other's elements.
  void Assign(const GrowBuffer& other) {
    if (&other == this) return;
    Reset();
    SetSize(other.size);
    if (other.size > 0) std::memcpy(data, other.data, static_cast<size_t>(other.size) * sizeof(T));
  }

 private:
  void Grow(int64_t newSize) {
    int64_t newCapacity = int64_t{capacity} + capacity / 4 + 32;
    if (newCapacity < newSize) newCapacity = newSize;
    constexpr int64_t MaxElements = INT32_MAX;
    // The byte count must fit in size_t too (32-bit Windows).
    if (newSize > MaxElements ||
        static_cast<uint64_t>(newSize) > SIZE_MAX / sizeof(T)) {
      errorReporter.ReportMemoryError();
    }
    if (newCapacity > MaxElements) newCapacity = MaxElements;
    if (static_cast<uint64_t>(newCapacity) > SIZE_MAX / sizeof(T)) {
      newCapacity = static_cast<int64_t>(SIZE_MAX / sizeof(T));
    }
    void* block = MemRealloc(data, static_cast<size_t>(newCapacity) * sizeof(T));
    if (block == nullptr) errorReporter.ReportMemoryError();
    data = static_cast<T*>(block);
    capacity = static_cast<int32_t>(newCapacity);
  }
};
