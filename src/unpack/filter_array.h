// FilterArray: the growable array behind the filter catalog, the pending runs,
// prepared instructions and the parameter and constant data of a program.
//
// Module code takes its heap from MemAlloc/MemRealloc/MemFree, so the array
// cannot be a std::vector. It holds trivially copyable elements only (bytes,
// 32-bit values, pointers, prepared instructions), which lets it move them
// with MemRealloc. Capacity grows to old + old / 4 + 32, at least to what is
// needed; a failed allocation is the fatal memory error.
//
// Prepared instructions hold pointers to their own fields, so an instruction
// array must not grow once a program has been prepared into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/error_reporter.h"
#include "platform/heap.h"

template <typename T>
class FilterArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved with MemRealloc");

 public:
  FilterArray() = default;
  FilterArray(const FilterArray&) = delete;
  FilterArray& operator=(const FilterArray&) = delete;
  ~FilterArray() { MemFree(items); }

  uint32_t Size() const { return count; }
  bool Empty() const { return count == 0; }
  T* Data() { return items; }
  const T* Data() const { return items; }
  T& operator[](uint32_t i) { return items[i]; }
  const T& operator[](uint32_t i) const { return items[i]; }

  // Sets the size; new elements are zero bytes.
  void Resize(uint32_t newCount) {
    Reserve(newCount);
    if (newCount > count) std::memset(static_cast<void*>(items + count), 0, (newCount - count) * sizeof(T));
    count = newCount;
  }

  void Append(const T& item) {
    Reserve(count + 1);
    items[count++] = item;
  }

  // Keeps the memory for the next use.
  void Clear() { count = 0; }

  // Makes the array an exact copy of `size` elements at `source`.
  void Assign(const T* source, uint32_t size) {
    Resize(size);
    if (size != 0) std::memcpy(static_cast<void*>(items), source, size * sizeof(T));
  }

 private:
  void Reserve(uint32_t needed) {
    if (needed <= capacity) return;
    uint64_t grown = uint64_t{capacity} + capacity / 4 + 32;
    if (grown < needed) grown = needed;
    void* moved = MemRealloc(items, static_cast<size_t>(grown * sizeof(T)));
    if (moved == nullptr) errorReporter.ReportMemoryError();
    items = static_cast<T*>(moved);
    capacity = static_cast<uint32_t>(grown);
  }

  T* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};
