// The seven standard filters: recognition of their programs by code length
// and CRC-32, and the native routines that replace interpreting them.
//
// The routines work on the machine memory exactly as the interpreted programs
// would: the block is at address 0, r4 holds its length, r6 the low 32 bits of
// its file offset, r0 and r1 the record's parameters; the result's address and
// length go to the parameter area (ParamResultAddress, ParamResultLength). The
// routines that write their output into the upper half (Delta, Rgb, Audio,
// Upcase) refuse blocks of ChannelFilterMaxBytes or more, so input and output
// both stay below the parameter area. Every address a routine computes from
// register values is also masked, so no register value can move an access
// outside the machine memory.
#pragma once

#include <cstdint>

enum class StandardFilterKind : uint32_t {
  None = 0,
  E8 = 1,
  E8E9 = 2,
  Itanium = 3,
  Rgb = 4,
  Audio = 5,
  Delta = 6,
  Upcase = 7,
};

// Blocks this long or longer are left alone by E8, E8E9 and Itanium.
constexpr int32_t InPlaceFilterMaxBytes = 0x3C000;
// ... and by Delta, Rgb, Audio and Upcase, which write a copy above the block.
constexpr int32_t ChannelFilterMaxBytes = 0x1E000;
static_assert(2 * ChannelFilterMaxBytes == InPlaceFilterMaxBytes);

// The kind of the first recognition-table row whose code length and CRC-32
// both match, or None.
StandardFilterKind IdentifyStandardFilter(const uint8_t* code, uint32_t length);

// Runs the routine of `kind` over `mem` (the machine memory with its spare
// bytes) with registers `r`; an unknown kind does nothing.
void RunStandardFilter(uint32_t kind, uint8_t* mem, const uint32_t r[8]);

// The same routine over a block that is still at `source` (`size` bytes, not
// overlapping `mem`): leaves `mem` exactly as copying the block to address 0
// and then calling RunStandardFilter would, in one pass over the block. Done
// for E8 and E8E9 when r[4] is `size` and below InPlaceFilterMaxBytes; false,
// with nothing done, for anything else (and in KEL_NO_FAST_LOOPS builds), so
// that the caller copies and runs the routine itself.
bool RunStandardFilterFromSource(uint32_t kind, uint8_t* mem, const uint8_t* source, uint32_t size,
                                 const uint32_t r[8]);
