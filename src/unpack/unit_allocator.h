// UnitAllocator: the memory of the PPM model, carved into 12-byte units.
//
// Every context and every array of symbol states lives in one block whose size
// the packed data chooses (1 to 256 MB). The allocator's exact arithmetic is
// part of the data format: when a request cannot be met the model restarts,
// and encoder and decoder must restart at the same symbol. So the layout, the
// size classes, the order in which free lists are used, the merging of free
// blocks once every 255 failed searches and the units taken from the top of
// the text area all follow one fixed scheme; none of it may be "improved".
//
// Layout of the block (offsets from `base`, which stand for the 32-bit
// pointers of the model's records; offset 0 is the null pointer, which no unit
// can have because the text area comes first and a successor into the text is
// always at least one byte above its start):
//
//   0 .. textTop           raw symbols that successors of young contexts
//                          point into; grows upward
//   textTop .. textLimit   unused text room
//   unitsBottom .. gapLow  state arrays taken by bump from below (unitsBottom
//                          moves down when units are taken from the text room;
//                          textLimit moves down with it)
//   gapLow .. gapHigh      the unused gap
//   gapHigh .. areaEnd     contexts taken by bump from above
//
// After areaEnd the allocation holds AreaSlackBytes zero bytes: merging reads
// the free mark of the "block" right after the last unit, and a damaged model
// that points a record at areaEnd still reads inside the allocation.
//
// A block on a free list links to the next by its first four bytes. While
// merging, a free block carries the header
//   bytes 0..1  freeMark  0xFFFF marks a free block
//   bytes 2..3  unitCount size in units
//   bytes 4..7  next      offset of the next block of the merge list
//   bytes 8..11 prev      offset of the previous block of the merge list
// All of them are read and written with memcpy: the same bytes are contexts
// and states at other times.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t UnitBytes = 12;
constexpr uint32_t UnitClassCount = 38;
constexpr uint32_t MaxClassUnits = 128;
// Zero bytes kept after areaEnd (see above).
constexpr uint32_t AreaSlackBytes = 2 * UnitBytes;

class UnitAllocator {
 public:
  UnitAllocator();
  ~UnitAllocator();
  UnitAllocator(const UnitAllocator&) = delete;
  UnitAllocator& operator=(const UnitAllocator&) = delete;

  // Makes the memory `mb` megabytes; keeps the memory (and its contents) when
  // that size is already held. A failed allocation is a fatal memory error.
  bool StartAllocator(uint32_t mb);
  void StopAllocator();
  // Empties the memory for a new model.
  void InitAllocator();

  // Each returns the offset of a block, or 0 when the memory is exhausted.
  uint32_t TakeContextUnit();
  uint32_t TakeUnits(uint32_t n);
  uint32_t GrowUnits(uint32_t p, uint32_t n);
  uint32_t CutUnits(uint32_t p, uint32_t oldN, uint32_t newN);
  void ReleaseUnits(uint32_t p, uint32_t n);

  uint8_t* At(uint32_t offset) const { return base + offset; }

  uint32_t allocatedSize = 0;  // bytes, 0 when no memory is held
  uint8_t classUnits[UnitClassCount] = {};
  uint8_t classOfUnits[MaxClassUnits] = {};
  uint8_t mergeCountdown = 0;
  uint8_t* base = nullptr;  // areaStart
  uint32_t gapLow = 0;
  uint32_t gapHigh = 0;
  uint32_t freeLists[UnitClassCount] = {};
  uint32_t textTop = 0;
  uint32_t unitsBottom = 0;
  uint32_t areaEnd = 0;
  uint32_t textLimit = 0;

 private:
  uint32_t Link(uint32_t p) const {
    uint32_t v;
    std::memcpy(&v, base + p, 4);
    return v;
  }
  void SetLink(uint32_t p, uint32_t v) { std::memcpy(base + p, &v, 4); }
  void PutBlock(uint32_t p, uint32_t cls) {
    SetLink(p, freeLists[cls]);
    freeLists[cls] = p;
  }
  uint32_t TakeBlock(uint32_t cls) {
    const uint32_t p = freeLists[cls];
    freeLists[cls] = Link(p);
    return p;
  }
  uint32_t TakeUnitsSlow(uint32_t cls);
  void SplitFreeBlock(uint32_t p, uint32_t oldClass, uint32_t newClass);
  void MergeFreeBlocks();
};
