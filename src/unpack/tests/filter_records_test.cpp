// Filter records, the catalog, pending runs, RunFilter's kept data and
// FlushWindow's delivery (deferral, wrap, chains, disabled programs).
#include "unpack/filter_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "unpack/standard_filters.h"
#include "unpack/tests/filter_test_assembler.h"

namespace {

using namespace filtertest;
using Bytes = std::vector<uint8_t>;

// One record, field by field.
struct RecordFields {
  bool hasNumber = false;
  uint32_t numberField = 0;  // filter number + 1; 0 drops all filters
  uint32_t start = 0;
  bool plus258 = false;
  bool hasLength = false;
  uint32_t length = 0;
  uint32_t registerMask = 0;        // bit i: r_i follows
  std::vector<uint32_t> registers;  // in order r0..r6
  bool hasCode = false;
  uint32_t codeSizeField = 0;  // 0: the code's size
  Bytes code;
  bool hasData = false;
  uint32_t dataSizeField = 0;  // 0: the data's size
  Bytes data;

  Bytes Build() const {
    uint8_t flags = 0;
    BitWriter w;
    if (hasNumber) flags |= RecordHasNumber, w.PutNumber(numberField);
    if (plus258) flags |= RecordStartPlus258;
    w.PutNumber(start);
    if (hasLength) flags |= RecordHasLength, w.PutNumber(length);
    if (registerMask != 0) {
      flags |= RecordHasRegisters;
      w.Put(registerMask, 7);
      for (uint32_t v : registers) w.PutNumber(v);
    }
    if (hasCode) {
      w.PutNumber(codeSizeField != 0 ? codeSizeField : static_cast<uint32_t>(code.size()));
      w.PutBytes(code);
    }
    if (hasData) {
      flags |= RecordHasGlobalData;
      w.PutNumber(dataSizeField != 0 ? dataSizeField : static_cast<uint32_t>(data.size()));
      w.PutBytes(data);
    }
    return Record(flags, w.bytes);
  }
};

// Adds 1 to every byte of the block, in place.
Bytes AddOneCode() {
  Assembler a;
  a.Emit(OpMov, R(0), I(0));   // 0
  a.Emit(OpCmp, R(0), R(4));   // 1
  a.Emit(OpJae, To(6));        // 2
  a.Byte(OpAdd, M(0), I(1));   // 3
  a.Emit(OpInc, R(0));         // 4
  a.Emit(OpJmp, To(1));        // 5
  a.Emit(OpRet);               // 6
  return a.Code();
}

Bytes EndlessCode() {
  Assembler a;
  a.Emit(OpJmp, To(0));
  return a.Code();
}

// Keeps a 32-bit counter in its global data: increments it and writes it to
// the block's first byte.
Bytes CounterCode() {
  Assembler a;
  a.Emit(OpMov, A(ParamAreaAddress + ParamKeepSize), I(4));
  a.Emit(OpInc, A(ParamAreaAddress + FixedParamSize));
  a.Byte(OpMov, M(7, 0xFFFFFFFF), I(0));  // harmless stack-relative write
  a.Byte(OpMov, A(0), A(ParamAreaAddress + FixedParamSize));
  a.Emit(OpRet);
  return a.Code();
}

RecordFields NewFilter(uint32_t number, uint32_t start, uint32_t length, const Bytes& code) {
  RecordFields r;
  r.hasNumber = true;
  r.numberField = number + 1;
  r.start = start;
  r.hasLength = true;
  r.length = length;
  r.hasCode = true;
  r.code = code;
  return r;
}

RecordFields Reuse(uint32_t number, uint32_t start) {
  RecordFields r;
  r.hasNumber = true;
  r.numberField = number + 1;
  r.start = start;
  return r;
}

// Collects delivered bytes; ProducedSize is what was delivered so far.
struct CaptureOutput : FilterOutput {
  explicit CaptureOutput(const Bytes& window) : window(window) {}
  void DeliverWindow(uint32_t start, uint32_t end) override {
    if (end >= start) {
      bytes.insert(bytes.end(), window.begin() + start, window.begin() + end);
    } else {
      bytes.insert(bytes.end(), window.begin() + start, window.end());
      bytes.insert(bytes.end(), window.begin(), window.begin() + end);
    }
  }
  void DeliverFilterResult(const uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    ++filterResults;
  }
  uint64_t ProducedSize() const override { return bytes.size(); }
  const Bytes& window;
  Bytes bytes;
  int filterResults = 0;
};

Bytes Slice(const Bytes& w, uint32_t start, uint32_t end) { return Bytes(w.begin() + start, w.begin() + end); }
Bytes Plus(Bytes b, uint8_t add) {
  for (auto& x : b) x = static_cast<uint8_t>(x + add);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr uint32_t TestWindowSize = 4096;

class FilterRecordsTest : public ::testing::Test {
 protected:
  FilterRecordsTest() : set(machine, TestWindowSize - 1), window(TestWindowSize) {
    std::mt19937 rng(99);
    for (auto& b : window) b = static_cast<uint8_t>(rng());
  }
  bool Add(const RecordFields& fields, uint32_t decodePos, uint32_t flushedPos) {
    const Bytes rec = fields.Build();
    return set.ReadFilterRecord(rec.data(), static_cast<uint32_t>(rec.size()), decodePos, flushedPos);
  }
  FilterEntry* Pending(uint32_t i) { return set.pendingFilters[i]; }
  uint32_t PendingCount() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < set.pendingFilters.Size(); ++i) n += set.pendingFilters[i] != nullptr;
    return n;
  }
  void Flush(CaptureOutput& out, uint32_t decodePos) { set.FlushWindow(window.data(), flushedPos, decodePos, out); }

  FilterMachine machine;
  FilterSet set;
  Bytes window;
  uint32_t flushedPos = 0;
};

uint32_t Word(const FilterArray<uint8_t>& a, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, a.Data() + offset, 4);
  return v;
}

TEST_F(FilterRecordsTest, NewAndReusedNumbersLengthsRegistersAndGlobalData) {
  ASSERT_TRUE(Add(NewFilter(0, 5, 100, AddOneCode()), 1000, 1000));
  ASSERT_EQ(set.filterCatalog.Size(), 1u);
  FilterEntry* run = Pending(0);
  EXPECT_EQ(run->spanStart, 1005u);
  EXPECT_EQ(run->spanLength, 100u);
  EXPECT_EQ(run->useIndex, 0u);
  EXPECT_FALSE(run->deferOneFlush);
  EXPECT_EQ(run->program.sharedInstructions, set.filterCatalog[0]->program.instructions.Data());
  EXPECT_EQ(run->program.instructionCount, set.filterCatalog[0]->program.instructionCount);
  ASSERT_EQ(run->program.paramArea.Size(), FixedParamSize);
  EXPECT_EQ(Word(run->program.paramArea, 3 * 4), ParamAreaAddress);  // r3
  EXPECT_EQ(Word(run->program.paramArea, 4 * 4), 100u);              // r4
  EXPECT_EQ(Word(run->program.paramArea, ParamResultLength), 100u);
  EXPECT_EQ(Word(run->program.paramArea, ParamResultAddress), 0u);

  // Same number, no flag 0x80 and no length: number and length of the last
  // record; 0x40 adds 258 to the start.
  RecordFields again;
  again.start = 3;
  again.plus258 = true;
  ASSERT_TRUE(Add(again, 2000, 2000));
  run = Pending(1);
  EXPECT_EQ(run->spanStart, 2000u + 3 + 258);
  EXPECT_EQ(run->spanLength, 100u);
  EXPECT_EQ(run->useIndex, 1u);
  EXPECT_EQ(run->program.startRegisters[5], 1u);

  // Reuse with a new length and registers r0 and r6 (mask bits 0 and 6).
  RecordFields regs = Reuse(0, 0);
  regs.hasLength = true;
  regs.length = 7;
  regs.registerMask = 0x41;
  regs.registers = {0x11, 0x66666};
  ASSERT_TRUE(Add(regs, 100, 100));
  run = Pending(2);
  EXPECT_EQ(run->spanLength, 7u);
  EXPECT_EQ(run->useIndex, 2u);
  const uint32_t expectedRegs[7] = {0x11, 0, 0, ParamAreaAddress, 7, 2, 0x66666};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(run->program.startRegisters[i], expectedRegs[i]) << "r" << i;
  EXPECT_EQ(set.catalogSpanLengths[0], 7u);

  // Global data follows the 64 fixed bytes.
  RecordFields data = Reuse(0, 0);
  data.hasData = true;
  data.data = {1, 2, 3};
  ASSERT_TRUE(Add(data, 100, 100));
  run = Pending(3);
  EXPECT_EQ(run->spanLength, 7u);
  ASSERT_EQ(run->program.paramArea.Size(), FixedParamSize + 3);
  EXPECT_EQ(run->program.paramArea[FixedParamSize + 2], 3);

  // A second program, then number field 0: everything is dropped and
  // number 0 is defined afresh with its own code.
  ASSERT_TRUE(Add(NewFilter(1, 0, 9, EndlessCode()), 100, 100));
  EXPECT_EQ(set.filterCatalog.Size(), 2u);
  RecordFields drop = NewFilter(0, 4, 50, EndlessCode());
  drop.numberField = 0;
  ASSERT_TRUE(Add(drop, 100, 100));
  EXPECT_EQ(set.filterCatalog.Size(), 1u);
  EXPECT_EQ(set.catalogSpanLengths.Size(), 1u);
  EXPECT_EQ(PendingCount(), 1u);
  EXPECT_EQ(Pending(0)->spanLength, 50u);
  EXPECT_EQ(Pending(0)->useIndex, 0u);
}

TEST_F(FilterRecordsTest, MalformedRecordsFailAndLeaveNoRun) {
  ASSERT_TRUE(Add(NewFilter(0, 0, 10, AddOneCode()), 0, 0));
  const uint32_t before = PendingCount();

  RecordFields gap = Reuse(2, 0);  // number 2 while the catalog has 1 entry
  RecordFields noCode = NewFilter(1, 0, 10, {});
  // The failed definition above still took number 1 (without a program).
  RecordFields hugeCode = NewFilter(2, 0, 10, {});
  hugeCode.codeSizeField = 0x10000;
  RecordFields bigData = Reuse(0, 0);
  bigData.hasData = true;
  bigData.dataSizeField = MaxKeptDataBytes + 1;
  const struct {
    const char* name;
    RecordFields fields;
  } cases[] = {
      {"number beyond the catalog", gap},
      {"new number without code", noCode},
      {"code of 0x10000 bytes", hugeCode},
      {"global data of 0x1FC1 bytes", bigData},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Add(c.fields, 0, 0)) << c.name;
    EXPECT_EQ(PendingCount(), before) << c.name;
  }
  // A record whose coded length runs past the bytes.
  Bytes rec = NewFilter(0, 0, 10, AddOneCode()).Build();
  EXPECT_FALSE(set.ReadFilterRecord(rec.data(), static_cast<uint32_t>(rec.size() - 1), 0, 0));
}

TEST_F(FilterRecordsTest, NumbersAboveTheLimitCannotBeDefined) {
  Assembler a;
  a.Emit(OpRet);
  const Bytes code = a.Code();
  for (uint32_t n = 0; n <= MaxFilterNumber; ++n) ASSERT_TRUE(Add(NewFilter(n, 0, 1, code), 0, 0)) << n;
  EXPECT_FALSE(Add(NewFilter(MaxFilterNumber + 1, 0, 1, code), 0, 0));
  EXPECT_EQ(set.filterCatalog.Size(), MaxFilterNumber + 1);
}

TEST_F(FilterRecordsTest, DeferOneFlushWhenTheBlockStartsBeyondTheNextFlush) {
  const struct {
    uint32_t flushed, decode, start;
    bool defer;
  } cases[] = {
      {500, 500, 4000, false},  // everything delivered: never deferred
      {100, 50, 50, true},      // the gap ahead is 50 bytes
      {100, 50, 49, false},
      {10, 4000, 106, true},    // gap across the window end: 106
      {10, 4000, 105, false},
  };
  for (const auto& c : cases) {
    RecordFields r = NewFilter(0, c.start, 4, AddOneCode());
    r.numberField = 0;  // drop and redefine: independent rows
    ASSERT_TRUE(Add(r, c.decode, c.flushed));
    EXPECT_EQ(Pending(0)->deferOneFlush, c.defer) << c.flushed << " " << c.decode << " " << c.start;
  }
}

TEST_F(FilterRecordsTest, FlushFiltersCompleteBlocksAndWaitsForIncompleteOnes) {
  ASSERT_TRUE(Add(NewFilter(0, 10, 20, AddOneCode()), 0, 0));
  const Bytes original = window;
  CaptureOutput out(window);
  Flush(out, 25);  // the block [10, 30) is not complete yet
  EXPECT_EQ(out.bytes, Slice(window, 0, 10));
  EXPECT_EQ(flushedPos, 10u);
  Flush(out, 100);
  EXPECT_EQ(out.bytes, Cat({Slice(window, 0, 10), Plus(Slice(window, 10, 30), 1), Slice(window, 30, 100)}));
  EXPECT_EQ(flushedPos, 100u);
  EXPECT_EQ(window, original);  // the window keeps the unfiltered bytes
  EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(FilterRecordsTest, DeferredRunIsSkippedByExactlyOneFlush) {
  // Delivered up to 100, decoding at 4000: the record's block starts 300
  // bytes ahead, at 204 after the window wraps, where old data still lies.
  flushedPos = 100;
  ASSERT_TRUE(Add(NewFilter(0, 300, 100, AddOneCode()), 4000, 100));
  ASSERT_TRUE(Pending(0)->deferOneFlush);
  CaptureOutput out(window);
  Flush(out, 4050);
  EXPECT_EQ(out.bytes, Slice(window, 100, 4050));  // old bytes at 204 untouched
  EXPECT_EQ(out.filterResults, 0);
  out.bytes.clear();
  Flush(out, 600);
  EXPECT_EQ(out.bytes, Cat({Slice(window, 4050, 4096), Slice(window, 0, 204), Plus(Slice(window, 204, 304), 1),
                            Slice(window, 304, 600)}));
  EXPECT_EQ(out.filterResults, 1);
}

TEST_F(FilterRecordsTest, BlockAcrossTheWindowEndIsFilteredAsOne) {
  flushedPos = 4000;
  ASSERT_TRUE(Add(NewFilter(0, 90, 20, AddOneCode()), 4000, 4000));
  CaptureOutput out(window);
  Flush(out, 100);
  EXPECT_EQ(out.bytes, Cat({Slice(window, 4000, 4090), Plus(Slice(window, 4090, 4096), 1), Plus(Slice(window, 0, 14), 1),
                            Slice(window, 14, 100)}));
  EXPECT_EQ(out.filterResults, 1);
}

TEST_F(FilterRecordsTest, ChainedRunsFilterThePreviousResult) {
  ASSERT_TRUE(Add(NewFilter(0, 8, 16, AddOneCode()), 0, 0));
  ASSERT_TRUE(Add(Reuse(0, 8), 0, 0));
  RecordFields other = NewFilter(1, 8, 16, AddOneCode());
  ASSERT_TRUE(Add(other, 0, 0));
  CaptureOutput out(window);
  Flush(out, 64);
  EXPECT_EQ(out.bytes, Cat({Slice(window, 0, 8), Plus(Slice(window, 8, 24), 3), Slice(window, 24, 64)}));
  EXPECT_EQ(out.filterResults, 1);  // delivered once, after the whole chain
}

TEST_F(FilterRecordsTest, ProgramOutOfBudgetIsDisabledForLaterRuns) {
  ASSERT_TRUE(Add(NewFilter(0, 0, 16, EndlessCode()), 0, 0));
  CaptureOutput out(window);
  Flush(out, 32);
  // The parameter area still says address 0, length 16: the block unfiltered.
  EXPECT_EQ(out.bytes, Slice(window, 0, 32));
  EXPECT_EQ(out.filterResults, 1);
  EXPECT_EQ(set.filterCatalog[0]->program.instructions[0].opcode, OpRet);
  ASSERT_TRUE(Add(Reuse(0, 0), 32, 32));
  Flush(out, 64);
  EXPECT_EQ(out.bytes, Slice(window, 0, 64));
}

TEST_F(FilterRecordsTest, GlobalDataIsKeptBetweenRunsAndReplacesTheRecordsData) {
  RecordFields first = NewFilter(0, 0, 4, CounterCode());
  first.hasData = true;
  first.data = {10, 0, 0, 0};
  ASSERT_TRUE(Add(first, 0, 0));
  CaptureOutput out(window);
  Flush(out, 4);
  ASSERT_TRUE(Add(Reuse(0, 0), 4, 4));
  Flush(out, 8);
  RecordFields withData = Reuse(0, 0);
  withData.hasData = true;
  withData.data = {50, 0, 0, 0};  // the kept counter wins
  ASSERT_TRUE(Add(withData, 8, 8));
  Flush(out, 12);
  ASSERT_EQ(out.bytes.size(), 12u);
  EXPECT_EQ(out.bytes[0], 11);
  EXPECT_EQ(out.bytes[4], 12);
  EXPECT_EQ(out.bytes[8], 13);
  EXPECT_EQ(set.filterCatalog[0]->program.paramArea.Size(), FixedParamSize + 4);
}

TEST_F(FilterRecordsTest, StandardFilterSeesTheFileOffsetInR6) {
  Assembler a;
  a.Emit(OpRet);
  Bytes e8 = a.Code();
  ASSERT_TRUE(ForceLengthAndCrc(e8, 53, 0xAD576887u));
  std::fill(window.begin(), window.begin() + 64, 0);
  window[40] = 0xE8;
  window[41] = 0x30;  // absolute 0x30, marker at file offset 40: relative 0x30 - 41
  ASSERT_TRUE(Add(NewFilter(0, 32, 16, e8), 0, 0));
  ASSERT_EQ(set.filterCatalog[0]->program.instructions[0].opcode, OpStandard);
  CaptureOutput out(window);
  Flush(out, 64);
  Bytes expected = Slice(window, 0, 64);
  expected[41] = 0x30 - 41;
  EXPECT_EQ(out.bytes, expected);
}

// E8E9 runs take their block straight from the window when it lies in one
// piece; blocks that wrap, or whose length register differs from the block,
// go through a copy. Either way the delivery equals the routine applied to a
// copy of the block, with the block's file offset in r6.
TEST_F(FilterRecordsTest, E8E9BlocksFromTheWindowEqualTheRoutineOnACopy) {
  Assembler a;
  a.Emit(OpRet);
  Bytes e8e9 = a.Code();
  ASSERT_TRUE(ForceLengthAndCrc(e8e9, 57, 0x3CD7E57Eu));
  std::mt19937 rng(5);
  for (auto& b : window) b = rng() % 5 == 0 ? 0xE8 + rng() % 2 : static_cast<uint8_t>(rng());
  const Bytes original = window;
  const auto filtered = [&](uint32_t start, uint32_t length, uint32_t r4, uint32_t offset) {
    FilterMachine scratch;
    scratch.EnsureMemory();
    for (uint32_t i = 0; i < length; ++i) scratch.Memory()[i] = original[(start + i) % TestWindowSize];
    uint32_t r[8] = {0, 0, 0, ParamAreaAddress, r4, 0, offset, MachineMemorySize};
    RunStandardFilter(static_cast<uint32_t>(StandardFilterKind::E8E9), scratch.Memory(), r);
    return Bytes(scratch.Memory(), scratch.Memory() + length);
  };

  // Block [3000, 4096) ends at the window end (one piece); the next one,
  // [4000, 4096 + 200), wraps; the last sets r4 below its length.
  ASSERT_TRUE(Add(NewFilter(0, 3000, 1096, e8e9), 0, 0));
  CaptureOutput out(window);
  Flush(out, 4000);  // up to the block, which is not complete yet
  ASSERT_EQ(flushedPos, 3000u);
  Flush(out, 0);  // decoding has reached the window end
  ASSERT_EQ(flushedPos, 0u);
  ASSERT_EQ(out.bytes.size(), TestWindowSize);
  EXPECT_EQ(Slice(out.bytes, 0, 3000), Slice(original, 0, 3000));
  EXPECT_EQ(Slice(out.bytes, 3000, 4096), filtered(3000, 1096, 1096, 3000));

  flushedPos = 3900;
  RecordFields wrap = Reuse(0, 100);
  wrap.hasLength = true;
  wrap.length = 296;
  ASSERT_TRUE(Add(wrap, 3900, 3900));
  CaptureOutput out2(window);
  Flush(out2, 300);
  EXPECT_EQ(out2.bytes, Cat({Slice(original, 3900, 4000), filtered(4000, 296, 296, 100), Slice(original, 200, 300)}));

  RecordFields shortR4 = Reuse(0, 0);
  shortR4.hasLength = true;
  shortR4.length = 400;
  shortR4.registerMask = 1u << 4;
  shortR4.registers = {300};
  ASSERT_TRUE(Add(shortR4, 300, 300));
  CaptureOutput out3(window);
  Flush(out3, 800);
  EXPECT_EQ(out3.bytes, Cat({filtered(300, 400, 300, 0), Slice(original, 700, 800)}));
  EXPECT_EQ(window, original);
}

}  // namespace
