// Standard filters: recognition, each routine's concrete cases, and the
// native routines against interpreted programs that do the same job.
#include "unpack/standard_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "unpack/filter_machine.h"
#include "unpack/tests/filter_test_assembler.h"

namespace {

using namespace filtertest;
using Bytes = std::vector<uint8_t>;

class StandardFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { machine.EnsureMemory(); }

  // Places the block at address 0 and the parameter words and registers as a
  // run would, with r4 = `size` (the block's length unless a case overrides it).
  void Load(const Bytes& block, uint32_t size, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r6 = 0) {
    std::memset(machine.Memory(), 0, MachineMemorySize + MachineSpareBytes);
    machine.CopyToMemory(0, block.data(), static_cast<uint32_t>(block.size()));
    machine.StoreWord(ParamAreaAddress + ParamResultLength, size);
    machine.StoreWord(ParamAreaAddress + ParamResultAddress, 0);
    std::memset(machine.r, 0, sizeof machine.r);
    machine.r[0] = r0;
    machine.r[1] = r1;
    machine.r[3] = ParamAreaAddress;
    machine.r[4] = size;
    machine.r[6] = r6;
    machine.r[7] = MachineMemorySize;
    machine.flags = 0;
  }
  void RunNative(StandardFilterKind kind) {
    RunStandardFilter(static_cast<uint32_t>(kind), machine.Memory(), machine.r);
  }
  uint32_t ResultAddress() const { return machine.LoadWord(ParamAreaAddress + ParamResultAddress); }
  Bytes Result() {
    const uint32_t start = ResultAddress();
    const uint32_t length = machine.LoadWord(ParamAreaAddress + ParamResultLength);
    return Bytes(machine.Memory() + start, machine.Memory() + start + length);
  }

  FilterMachine machine;
};

TEST(StandardFilterRecognition, EveryTableRowAndNearMisses) {
  const struct {
    uint32_t length;
    uint32_t crc;
    StandardFilterKind kind;
  } rows[] = {
      {53, 0xAD576887u, StandardFilterKind::E8},      {57, 0x3CD7E57Eu, StandardFilterKind::E8E9},
      {120, 0x3769893Fu, StandardFilterKind::Itanium}, {29, 0x0E06077Du, StandardFilterKind::Delta},
      {149, 0x1C2C5DC8u, StandardFilterKind::Rgb},     {216, 0xBC85E701u, StandardFilterKind::Audio},
      {40, 0x46B9C560u, StandardFilterKind::Upcase},
  };
  for (const auto& row : rows) {
    Bytes code = {0, 0x7A};
    ASSERT_TRUE(ForceLengthAndCrc(code, row.length, row.crc));
    EXPECT_EQ(IdentifyStandardFilter(code.data(), row.length), row.kind);
    Bytes longer = code;
    longer.push_back(0);  // same bytes, other length
    EXPECT_EQ(IdentifyStandardFilter(longer.data(), row.length + 1), StandardFilterKind::None);
    code[5] ^= 1;
    EXPECT_EQ(IdentifyStandardFilter(code.data(), row.length), StandardFilterKind::None);
  }
}

struct E8Case {
  const char* name;
  StandardFilterKind kind;
  uint32_t offset;  // r6: file offset of the block
  Bytes block;
  Bytes expected;
};

TEST_F(StandardFilterTest, E8AndE8E9Cases) {
  const E8Case cases[] = {
      {"marker among the last four bytes is not processed", StandardFilterKind::E8, 0,
       {0, 0, 0, 0, 0xE8, 1, 2, 3}, {0, 0, 0, 0, 0xE8, 1, 2, 3}},
      {"-5 at file offset 10 becomes 0x1000000 - 5", StandardFilterKind::E8, 10,
       {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {0xE8, 0xFB, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}},
      {"0x1000000 is left alone", StandardFilterKind::E8, 10,
       {0xE8, 0, 0, 0, 1, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"small positive address becomes relative to the next byte", StandardFilterKind::E8, 10,
       {0, 0xE8, 0x20, 0, 0, 0, 0, 0, 0, 0}, {0, 0xE8, 0x20 - 12, 0, 0, 0, 0, 0, 0, 0}},
      {"negative address before the file start is left alone", StandardFilterKind::E8, 10,
       {0xE8, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {0xE8, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"the address bytes are skipped even when they hold a marker", StandardFilterKind::E8, 0,
       {0xE8, 0xE8, 0, 0, 0, 0xE8, 0, 0, 0, 0}, {0xE8, 0xE7, 0, 0, 0, 0xE8, 0xFA, 0xFF, 0xFF, 0xFF}},
      {"E9 is no marker for E8", StandardFilterKind::E8, 0,
       {0xE9, 0x20, 0, 0, 0, 0, 0, 0, 0}, {0xE9, 0x20, 0, 0, 0, 0, 0, 0, 0}},
      {"E9 is a marker for E8E9", StandardFilterKind::E8E9, 0,
       {0xE9, 0x20, 0, 0, 0, 0, 0, 0, 0}, {0xE9, 0x1F, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Load(c.block, static_cast<uint32_t>(c.block.size()), 0, 0, c.offset);
    RunNative(c.kind);
    EXPECT_EQ(Result(), c.expected) << c.name;
  }
}

TEST_F(StandardFilterTest, InPlaceFiltersIgnoreBlocksOutsideTheirLimits) {
  for (uint32_t size : {3u, 0x3C000u, 0xFFFFFFF0u}) {
    Bytes block(16, 0xE8);
    Load(block, size);
    RunNative(StandardFilterKind::E8E9);
    RunNative(StandardFilterKind::Itanium);
    EXPECT_EQ(Bytes(machine.Memory(), machine.Memory() + 16), block) << size;
  }
}

TEST_F(StandardFilterTest, ItaniumBranchTargetsUseTheBundleNumber) {
  // Template 0x10: only slot 2 may branch. Slot 2's opcode field (bits
  // 124..127) is 5 and its target (bits 100..119) is 0x12345. Slot 0 also
  // looks like a branch (bits 42..45 = 5, target byte 3 = 0x77) but its
  // template bit is clear.
  Bytes block(32, 0);
  block[0] = 0x10;
  block[3] = 0x77;
  block[5] = 5 << 2;
  block[12] = 0x50;
  block[13] = 0x34;
  block[14] = 0x12;
  block[15] = 0x50;
  block[16] = 0x10;  // the second bundle is beyond size - 21 and stays
  block[31] = 0x50;
  const struct {
    uint32_t r6;
    uint8_t low;  // new bits 100..103 in the high nibble of byte 12
  } cases[] = {{35, 0x30}, {16, 0x40}, {15, 0x50}};
  for (const auto& c : cases) {
    Load(block, 32, 0, 0, c.r6);
    RunNative(StandardFilterKind::Itanium);
    Bytes expected = block;
    expected[12] = c.low;
    EXPECT_EQ(Result(), expected) << "r6 = " << c.r6;
  }
}

TEST_F(StandardFilterTest, ChannelFiltersRefuseLargeBlocksButSetTheResultAddress) {
  Bytes block(64);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  for (StandardFilterKind kind : {StandardFilterKind::Delta, StandardFilterKind::Rgb, StandardFilterKind::Audio}) {
    Load(block, 0x1E000, 3, 0);
    RunNative(kind);
    EXPECT_EQ(ResultAddress(), 0x1E000u);
    EXPECT_EQ(Bytes(machine.Memory(), machine.Memory() + 64), block);
    EXPECT_EQ(machine.Memory()[0x1E000], 0);
  }
  Load(block, 0x1E000);
  RunNative(StandardFilterKind::Upcase);
  EXPECT_EQ(ResultAddress(), 0u);
  EXPECT_EQ(machine.LoadWord(ParamAreaAddress + ParamResultLength), 0x1E000u);
}

TEST_F(StandardFilterTest, DeltaAndAudioTakeSourceBytesChannelByChannel) {
  // Three channels, seven bytes: positions 0, 3, 6, 1, 4, 2, 5 take source
  // bytes 0..6. Audio's predictor starts at the previous byte, so for these
  // first steps both are the running difference within a channel.
  const Bytes source = {1, 2, 3, 4, 5, 6, 7};
  const Bytes expected = {0xFF, 0xFC, 0xFA, 0xFD, 0xF7, 0xF3, 0xFA};
  for (StandardFilterKind kind : {StandardFilterKind::Delta, StandardFilterKind::Audio}) {
    Load(source, 7, 3);
    RunNative(kind);
    EXPECT_EQ(ResultAddress(), 7u);
    EXPECT_EQ(Result(), expected);
  }
}

TEST_F(StandardFilterTest, AudioAdaptsItsPredictorEvery32Steps) {
  // Two channels of 80 samples: the weights change at steps 32 and 64.
  // Expected bytes were computed independently of this implementation.
  const Bytes source = {
      0x00, 0x0E, 0x1D, 0x2A, 0x37, 0x41, 0x49, 0x50, 0x53, 0x55, 0x54, 0x51, 0x4C, 0x45, 0x3E, 0x35, 0x2D, 0x24,
      0x1C, 0x15, 0x0F, 0x0B, 0x09, 0x0A, 0x0D, 0x12, 0x19, 0x23, 0x2F, 0x3C, 0x4A, 0x59, 0x66, 0x75, 0x83, 0x90,
      0x9B, 0xA4, 0xAC, 0xB0, 0xB3, 0xB3, 0xB1, 0xAD, 0xA7, 0x9F, 0x97, 0x8E, 0x86, 0x7E, 0x76, 0x70, 0x6B, 0x68,
      0x68, 0x6A, 0x6E, 0x74, 0x7D, 0x88, 0x94, 0xA2, 0xB1, 0xBF, 0xCD, 0xDC, 0xE9, 0xF5, 0xFF, 0x07, 0x0D, 0x10,
      0x11, 0x10, 0x0D, 0x08, 0x01, 0xF9, 0xF0, 0xE8, 0xDF, 0xD7, 0xD0, 0xCB, 0xC7, 0xC6, 0xC7, 0xCA, 0xD0, 0xD7,
      0xE1, 0xED, 0xFA, 0x09, 0x18, 0x25, 0x34, 0x42, 0x4E, 0x59, 0x62, 0x69, 0x6D, 0x70, 0x6F, 0x6D, 0x68, 0x62,
      0x5A, 0x52, 0x4A, 0x41, 0x39, 0x31, 0x2B, 0x27, 0x24, 0x24, 0x27, 0x2B, 0x32, 0x3B, 0x46, 0x53, 0x61, 0x70,
      0x7E, 0x8C, 0x9B, 0xA8, 0xB3, 0xBD, 0xC5, 0xCA, 0xCD, 0xCE, 0xCC, 0xC9, 0xC3, 0xBC, 0xB4, 0xAB, 0xA3, 0x9A,
      0x92, 0x8C, 0x87, 0x83, 0x82, 0x84, 0x87, 0x8D, 0x96, 0xA0, 0xAC, 0xB9, 0xC8, 0xD7, 0xE4, 0xF3};
  const Bytes expected = {
      0x00, 0x21, 0xF2, 0x4A, 0xD5, 0x7A, 0xAB, 0xAF, 0x74, 0xE8, 0x33, 0x22, 0xEA, 0x5B, 0x9A, 0x91, 0x47, 0xC1,
      0xF2, 0xEA, 0x9E, 0x09, 0x4D, 0x1C, 0x01, 0x22, 0xBC, 0x19, 0x7E, 0x01, 0x49, 0xDC, 0x1C, 0xA8, 0xF8, 0x66,
      0xDC, 0x18, 0xC7, 0xBF, 0xB8, 0x5D, 0xAD, 0xF4, 0xA4, 0x87, 0x9A, 0x17, 0x8D, 0xA8, 0x7B, 0x3B, 0x62, 0xD3,
      0x3F, 0x71, 0x10, 0x17, 0xD4, 0xC5, 0x8A, 0x7B, 0x31, 0x3A, 0xCB, 0x01, 0x49, 0xC8, 0xD5, 0x95, 0x36, 0x67,
      0xA7, 0x3D, 0x11, 0x13, 0x72, 0xE6, 0xCE, 0xB5, 0x26, 0x7C, 0x7E, 0x39, 0xD8, 0xEA, 0x36, 0x8D, 0x9A, 0x20,
      0x07, 0xA2, 0x7D, 0x14, 0xFD, 0x96, 0x67, 0xEB, 0xF6, 0x4D, 0x71, 0xA6, 0x10, 0xF4, 0x98, 0x38, 0x21, 0x76,
      0xAA, 0xB0, 0x31, 0xE9, 0xB3, 0x24, 0x2F, 0x62, 0xC1, 0xA6, 0x2B, 0xF2, 0xA4, 0x47, 0x11, 0xA6, 0x6D, 0x0E,
      0xB9, 0x81, 0xF5, 0xFD, 0x28, 0x90, 0x4B, 0xED, 0x5E, 0x81, 0x63, 0xE4, 0x5D, 0x78, 0x4E, 0xD6, 0x3A, 0x60,
      0x24, 0xAC, 0x0E, 0x1F, 0xFB, 0x8F, 0xEE, 0xF2, 0xE9, 0x42, 0xEE, 0x7F, 0xFF, 0xAA, 0x1B, 0xC1};
  Load(source, static_cast<uint32_t>(source.size()), 2);
  RunNative(StandardFilterKind::Audio);
  EXPECT_EQ(Result(), expected);
}

TEST_F(StandardFilterTest, RgbPredictsFromTheRowAboveAndAddsGreen) {
  // 18 bytes, width 6 (r0 = 9): the third pixel of each channel onward has a
  // row above. Expected bytes were computed independently.
  Bytes source(18);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
  const struct {
    uint32_t posR;
    Bytes expected;
  } cases[] = {
      {0, {0x0C, 0x17, 0x50, 0xCE, 0x09, 0x56, 0x46, 0xD6, 0x12, 0x74, 0x7E, 0x95, 0x7F, 0x59, 0x15, 0x63, 0xB7, 0xF3}},
      {1, {0xF5, 0x50, 0x39, 0xFE, 0x56, 0x4D, 0xBD, 0x12, 0x3C, 0x32, 0x95, 0x17, 0x3D, 0x15, 0xBC, 0x68, 0xB7, 0x3C}},
  };
  for (const auto& c : cases) {
    Load(source, 18, 9, c.posR);
    RunNative(StandardFilterKind::Rgb);
    EXPECT_EQ(ResultAddress(), 18u);
    EXPECT_EQ(Result(), c.expected) << "posR " << c.posR;
  }
  // A hostile width or negative posR must not take an access outside memory.
  for (uint32_t r0 : {0u, 2u, 0x80000003u, 0x7FFFFFFFu}) {
    Load(source, 18, r0, 0);
    RunNative(StandardFilterKind::Rgb);
    EXPECT_EQ(ResultAddress(), 18u);
  }
  Load(source, 18, 9, 0xFFFFFFFF);
  RunNative(StandardFilterKind::Rgb);
  EXPECT_EQ(machine.Memory()[18], 0);  // posR < 0: nothing written
}

TEST_F(StandardFilterTest, UpcasePairs) {
  // 2,2 -> 2; 2,0x61 -> 0x41; the final 2 pairs with the byte past the
  // block, mem[size], where the output began: by then it holds the first
  // output byte 0x41, which gives 0x21.
  const Bytes block = {0x41, 2, 2, 2, 0x61, 0x62, 2, 0x63};
  Load(block, 7);
  RunNative(StandardFilterKind::Upcase);
  EXPECT_EQ(ResultAddress(), 7u);
  EXPECT_EQ(Result(), (Bytes{0x41, 2, 0x41, 0x62, 0x21}));
}

// The E8/E8E9 routine as a program of the machine. Registers: r0 = size - 4,
// r1 = pos, r2 = byte, r3 = address field, r5 = cur.
Assembler E8Program(bool withE9) {
  Assembler a;
  a.Emit(OpMov, R(0), R(4));               // 0
  a.Emit(OpSub, R(0), I(4));               // 1
  a.Emit(OpCmp, R(0), I(0x3C000 - 4));     // 2: 4 <= size < 0x3C000
  a.Emit(OpJae, To(29));                   // 3
  a.Emit(OpMov, R(1), I(0));               // 4
  a.Emit(OpCmp, R(1), R(0));               // 5: loop
  a.Emit(OpJae, To(29));                   // 6
  a.Emit(OpMovzx, R(2), M(1));             // 7
  a.Emit(OpInc, R(1));                     // 8
  a.Emit(OpCmp, R(2), I(0xE8));            // 9
  a.Emit(OpJz, To(13));                    // 10
  a.Emit(OpCmp, R(2), I(withE9 ? 0xE9 : 0xE8));  // 11
  a.Emit(OpJnz, To(5));                    // 12
  a.Emit(OpMov, R(3), M(1));               // 13: marker
  a.Emit(OpMov, R(5), R(1));               // 14
  a.Emit(OpAdd, R(5), R(6));               // 15
  a.Emit(OpCmp, R(3), I(0));               // 16
  a.Emit(OpJs, To(22));                    // 17
  a.Emit(OpCmp, R(3), I(0x1000000));       // 18
  a.Emit(OpJae, To(27));                   // 19
  a.Emit(OpSub, R(3), R(5));               // 20
  a.Emit(OpJmp, To(26));                   // 21
  a.Emit(OpMov, R(2), R(3));               // 22: negative
  a.Emit(OpAdd, R(2), R(5));               // 23
  a.Emit(OpJs, To(27));                    // 24
  a.Emit(OpAdd, R(3), I(0x1000000));       // 25
  a.Emit(OpMov, M(1), R(3));               // 26: store
  a.Emit(OpAdd, R(1), I(4));               // 27: skip
  a.Emit(OpJmp, To(5));                    // 28
  a.Emit(OpRet);                           // 29
  return a;
}

// The Delta routine as a program. r1 = src, r2 = channel, r3 = dst, r5 = prev,
// r6 = 2 * size.
Assembler DeltaProgram() {
  Assembler a;
  a.Emit(OpMov, A(ParamAreaAddress + ParamResultAddress), R(4));  // 0
  a.Emit(OpCmp, R(4), I(0x1E000));         // 1
  a.Emit(OpJae, To(23));                   // 2
  a.Emit(OpMov, R(1), I(0));               // 3
  a.Emit(OpMov, R(2), I(0));               // 4
  a.Emit(OpMov, R(6), R(4));               // 5
  a.Emit(OpAdd, R(6), R(4));               // 6
  a.Emit(OpCmp, R(2), R(0));               // 7: channel loop
  a.Emit(OpJae, To(23));                   // 8
  a.Emit(OpCmp, R(2), R(4));               // 9
  a.Emit(OpJae, To(23));                   // 10
  a.Emit(OpMov, R(3), R(4));               // 11
  a.Emit(OpAdd, R(3), R(2));               // 12
  a.Emit(OpMov, R(5), I(0));               // 13
  a.Emit(OpCmp, R(3), R(6));               // 14: byte loop
  a.Emit(OpJae, To(21));                   // 15
  a.Byte(OpSub, R(5), M(1));               // 16
  a.Byte(OpMov, M(3), R(5));               // 17
  a.Emit(OpInc, R(1));                     // 18
  a.Emit(OpAdd, R(3), R(0));               // 19
  a.Emit(OpJmp, To(14));                   // 20
  a.Emit(OpInc, R(2));                     // 21
  a.Emit(OpJmp, To(7));                    // 22
  a.Emit(OpRet);                           // 23
  return a;
}

TEST_F(StandardFilterTest, NativeRoutinesMatchInterpretedProgramsOnRandomBlocks) {
  const struct {
    const char* name;
    StandardFilterKind kind;
    Assembler program;
  } routines[] = {
      {"E8", StandardFilterKind::E8, E8Program(false)},
      {"E8E9", StandardFilterKind::E8E9, E8Program(true)},
      {"Delta", StandardFilterKind::Delta, DeltaProgram()},
  };
  std::mt19937 rng(2024);
  for (const auto& routine : routines) {
    FilterProgram program;
    const Bytes code = routine.program.Code();
    machine.PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
    ASSERT_NE(program.instructions[0].opcode, OpStandard);
    for (int round = 0; round < 40; ++round) {
      const uint32_t size = round < 4 ? round + 2 : rng() % 6000 + 1;
      Bytes block(size);
      // Odd rounds: plenty of markers and addresses near both ends of the
      // 16 MB range. Even rounds: markers far apart, so that the native
      // routine's fast skip over marker-free stretches is exercised.
      for (auto& b : block) {
        const uint32_t pick = round % 2 ? rng() % 8 : rng() % 200;
        b = pick == 0 ? 0xE8 : pick == 1 ? 0xE9 : pick == 2 ? 0xFF : pick == 3 ? 0 : static_cast<uint8_t>(rng() % 0xE0);
      }
      const uint32_t r0 = rng() % 5 + 1;
      const uint32_t r6 = round % 3 == 0 ? 0xFFFFF000u + rng() % 8192 : rng() % 0x2000000;
      Load(block, size, r0, 0, r6);
      RunNative(routine.kind);
      const Bytes native = Result();
      const uint32_t nativeAddress = ResultAddress();
      Load(block, size, r0, 0, r6);
      ASSERT_TRUE(machine.ExecuteInstructions(program.instructions.Data(), program.instructionCount));
      EXPECT_EQ(ResultAddress(), nativeAddress) << routine.name << " round " << round;
      ASSERT_EQ(Result(), native) << routine.name << " round " << round;
    }
  }
}

// The E8/E8E9 routine reading its block from elsewhere must leave the whole
// memory as copying the block and running the routine in place does: sizes
// around its copy steps and both limits, junk left in memory by earlier runs,
// offsets that make addresses land on both sides of the conversion rules.
TEST_F(StandardFilterTest, E8FromSourceLeavesTheMemoryAsCopyThenFilter) {
  std::mt19937 rng(77);
  const uint32_t sizes[] = {0, 3, 4, 5, 9, 63, 64, 65, 8191, 8192, 8193, 8197, 16384 + 2, 100000,
                            0x3C000 - 1, 0x3C000, 0x3C001};
  const Bytes junk = [&] {
    Bytes j(MachineMemorySize + MachineSpareBytes);
    for (auto& b : j) b = static_cast<uint8_t>(rng());
    return j;
  }();
  for (const StandardFilterKind kind : {StandardFilterKind::E8, StandardFilterKind::E8E9}) {
    for (const uint32_t size : sizes) {
      for (const bool dense : {false, true}) {
        Bytes block(size);
        for (auto& b : block) {
          // Dense: markers and address bytes 0 and 0xFF only, so that most
          // fields fall under a conversion rule that their top byte decides.
          const uint32_t pick = dense ? rng() % 4 : rng() % 150;
          b = pick == 0 ? 0xE8 : pick == 1 ? 0xE9 : pick == 2 ? 0xFF : pick == 3 ? 0 : static_cast<uint8_t>(rng());
        }
        uint32_t r[8] = {0, 0, 0, ParamAreaAddress, size, 0, static_cast<uint32_t>(rng() % 0x2000000),
                         MachineMemorySize};
        uint8_t* mem = machine.Memory();
        std::memcpy(mem, junk.data(), junk.size());
        if (size > 0) std::memcpy(mem, block.data(), std::min<size_t>(size, MachineMemorySize));
        RunStandardFilter(static_cast<uint32_t>(kind), mem, r);
        const Bytes inPlace(mem, mem + junk.size());

        std::memcpy(mem, junk.data(), junk.size());
        const bool taken = RunStandardFilterFromSource(static_cast<uint32_t>(kind), mem, block.data(), size, r);
#ifdef KEL_NO_FAST_LOOPS
        EXPECT_FALSE(taken);
        continue;
#endif
        ASSERT_EQ(taken, size < 0x3C000u) << size;
        if (!taken) continue;
        ASSERT_TRUE(Bytes(mem, mem + junk.size()) == inPlace)
            << "kind " << static_cast<int>(kind) << " size " << size << " dense " << dense;
      }
    }
  }
  // Another kind, or a length register that is not the block's, is declined.
  Bytes block(64, 0xE8);
  uint32_t r[8] = {0, 0, 0, ParamAreaAddress, 64, 0, 0, MachineMemorySize};
  EXPECT_FALSE(RunStandardFilterFromSource(static_cast<uint32_t>(StandardFilterKind::Delta), machine.Memory(),
                                           block.data(), 64, r));
  r[4] = 60;
  EXPECT_FALSE(RunStandardFilterFromSource(static_cast<uint32_t>(StandardFilterKind::E8), machine.Memory(),
                                           block.data(), 64, r));
}

}  // namespace
