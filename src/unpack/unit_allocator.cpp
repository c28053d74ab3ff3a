// The PPM model's unit allocator (see unit_allocator.h for the layout).
#include "unpack/unit_allocator.h"

#include <cassert>

#include "platform/error_reporter.h"
#include "platform/heap.h"

namespace {

// Free-block header fields used while merging.
constexpr uint16_t FreeMark = 0xFFFF;

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

UnitAllocator::UnitAllocator() {
  // Units per class: 1, 2, 3, 4, then steps of 2 up to 12, of 3 up to 24 and
  // of 4 up to 128.
  uint32_t units = 1;
  uint32_t cls = 0;
  for (; cls < 4; ++cls, units += 1) classUnits[cls] = static_cast<uint8_t>(units);
  for (units += 1; cls < 8; ++cls, units += 2) classUnits[cls] = static_cast<uint8_t>(units);
  for (units += 1; cls < 12; ++cls, units += 3) classUnits[cls] = static_cast<uint8_t>(units);
  for (units += 1; cls < UnitClassCount; ++cls, units += 4) classUnits[cls] = static_cast<uint8_t>(units);
  static_assert(UnitClassCount == 12 + 26);
  assert(classUnits[UnitClassCount - 1] == MaxClassUnits);
  for (uint32_t k = 0, c = 0; k < MaxClassUnits; ++k) {
    if (classUnits[c] < k + 1) ++c;
    classOfUnits[k] = static_cast<uint8_t>(c);
  }
}

UnitAllocator::~UnitAllocator() { StopAllocator(); }

bool UnitAllocator::StartAllocator(uint32_t mb) {
  const uint32_t size = mb << 20;
  if (size == allocatedSize && base != nullptr) return true;
  StopAllocator();
  const uint32_t areaBytes = size / UnitBytes * UnitBytes;
  base = static_cast<uint8_t*>(MemAlloc(size_t{areaBytes} + UnitBytes + AreaSlackBytes));
  if (base == nullptr) {
    errorReporter.ReportMemoryError();
    return false;  // not reached: the memory error ends the process
  }
  std::memset(base + areaBytes, 0, UnitBytes + AreaSlackBytes);
  areaEnd = areaBytes;
  allocatedSize = size;
  return true;
}

void UnitAllocator::StopAllocator() {
  if (base != nullptr) MemFree(base);
  base = nullptr;
  allocatedSize = 0;
}

void UnitAllocator::InitAllocator() {
  for (uint32_t& head : freeLists) head = 0;
  textTop = 0;
  const uint32_t unitsSize = UnitBytes * (allocatedSize / 8 / UnitBytes * 7);
  const uint32_t textSize = allocatedSize - unitsSize;
  unitsBottom = gapLow = textLimit = textSize;
  gapHigh = gapLow + unitsSize;
  mergeCountdown = 0;
}

uint32_t UnitAllocator::TakeContextUnit() {
  if (gapHigh != gapLow) {
    gapHigh -= UnitBytes;
    return gapHigh;
  }
  if (freeLists[0] != 0) return TakeBlock(0);
  return TakeUnitsSlow(0);
}

uint32_t UnitAllocator::TakeUnits(uint32_t n) {
  assert(n >= 1 && n <= MaxClassUnits);
  const uint32_t cls = classOfUnits[n - 1];
  if (freeLists[cls] != 0) return TakeBlock(cls);
  const uint32_t bytes = UnitBytes * classUnits[cls];
  if (gapHigh - gapLow >= bytes) {
    const uint32_t p = gapLow;
    gapLow += bytes;
    return p;
  }
  return TakeUnitsSlow(cls);
}

uint32_t UnitAllocator::TakeUnitsSlow(uint32_t cls) {
  if (mergeCountdown == 0) {
    mergeCountdown = 255;
    MergeFreeBlocks();
    if (freeLists[cls] != 0) return TakeBlock(cls);
  }
  for (uint32_t j = cls + 1; j < UnitClassCount; ++j) {
    if (freeLists[j] != 0) {
      const uint32_t p = TakeBlock(j);
      SplitFreeBlock(p, j, cls);
      return p;
    }
  }
  mergeCountdown -= 1;
  const uint32_t n = UnitBytes * classUnits[cls];
  if (static_cast<int64_t>(textLimit) - static_cast<int64_t>(textTop) > n) {
    textLimit -= n;
    unitsBottom -= n;
    return unitsBottom;
  }
  return 0;
}

void UnitAllocator::SplitFreeBlock(uint32_t p, uint32_t oldClass, uint32_t newClass) {
  uint32_t d = classUnits[oldClass] - classUnits[newClass];
  uint32_t q = p + UnitBytes * classUnits[newClass];
  uint32_t k = classOfUnits[d - 1];
  if (classUnits[k] != d) {
    k -= 1;
    PutBlock(q, k);
    q += UnitBytes * classUnits[k];
    d -= classUnits[k];
  }
  PutBlock(q, classOfUnits[d - 1]);
}

uint32_t UnitAllocator::GrowUnits(uint32_t p, uint32_t n) {
  const uint32_t i0 = classOfUnits[n - 1];
  const uint32_t i1 = classOfUnits[n];
  if (i0 == i1) return p;
  const uint32_t q = TakeUnits(n + 1);
  if (q != 0) {
    std::memcpy(base + q, base + p, UnitBytes * n);
    PutBlock(p, i0);
  }
  return q;
}

uint32_t UnitAllocator::CutUnits(uint32_t p, uint32_t oldN, uint32_t newN) {
  const uint32_t i0 = classOfUnits[oldN - 1];
  const uint32_t i1 = classOfUnits[newN - 1];
  if (i0 == i1) return p;
  if (freeLists[i1] != 0) {
    const uint32_t q = TakeBlock(i1);
    std::memcpy(base + q, base + p, UnitBytes * newN);
    PutBlock(p, i0);
    return q;
  }
  SplitFreeBlock(p, i0, i1);
  return p;
}

void UnitAllocator::ReleaseUnits(uint32_t p, uint32_t n) { PutBlock(p, classOfUnits[n - 1]); }

void UnitAllocator::MergeFreeBlocks() {
  // The merge list's head is a header in the slack after areaEnd (past the
  // unit whose free mark the last block's neighbour test reads); only its
  // next and prev fields are written.
  const uint32_t head = areaEnd + UnitBytes;
  auto next = [&](uint32_t b) { return Load32(base + b + 4); };
  auto prev = [&](uint32_t b) { return Load32(base + b + 8); };
  auto setNext = [&](uint32_t b, uint32_t v) { Store32(base + b + 4, v); };
  auto setPrev = [&](uint32_t b, uint32_t v) { Store32(base + b + 8, v); };
  auto unitCount = [&](uint32_t b) { return static_cast<uint32_t>(Load16(base + b + 2)); };

  if (gapLow != gapHigh) base[gapLow] = 0;
  setNext(head, head);
  setPrev(head, head);
  for (uint32_t cls = 0; cls < UnitClassCount; ++cls) {
    while (freeLists[cls] != 0) {
      const uint32_t b = TakeBlock(cls);
      // Insert at the front of the merge list.
      setPrev(b, head);
      setNext(b, next(head));
      setPrev(next(head), b);
      setNext(head, b);
      Store16(base + b, FreeMark);
      Store16(base + b + 2, classUnits[cls]);
    }
  }
  for (uint32_t b = next(head); b != head; b = next(b)) {
    for (;;) {
      const uint32_t after = b + UnitBytes * unitCount(b);
      if (!(Load16(base + after) == FreeMark && unitCount(b) + unitCount(after) < 0x10000)) break;
      setNext(prev(after), next(after));
      setPrev(next(after), prev(after));
      Store16(base + b + 2, static_cast<uint16_t>(unitCount(b) + unitCount(after)));
    }
  }
  while (next(head) != head) {
    uint32_t b = next(head);
    setNext(head, next(b));
    setPrev(next(b), head);
    uint32_t sz = unitCount(b);
    for (; sz > MaxClassUnits; sz -= MaxClassUnits, b += UnitBytes * MaxClassUnits)
      PutBlock(b, UnitClassCount - 1);
    uint32_t cls = classOfUnits[sz - 1];
    if (classUnits[cls] != sz) {
      cls -= 1;
      const uint32_t k = sz - classUnits[cls];
      PutBlock(b + UnitBytes * (sz - k), k - 1);
    }
    PutBlock(b, cls);
  }
  // The head's fields are cleared again so that the slack stays zero.
  setNext(head, 0);
  setPrev(head, 0);
}
