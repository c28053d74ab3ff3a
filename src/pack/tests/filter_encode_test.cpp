// Packer-side filters: the standard code stand-ins, the forward transforms
// against the decoder's routines, detection, and whole files through the
// decoder's filter records and filtered delivery.
#include "pack/filter_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pack/filter_program.h"
#include "pack/filter_stream.h"
#include "unpack/filter_machine.h"
#include "unpack/filter_records.h"
#include "unpack/standard_filters.h"

namespace {

using Bytes = std::vector<uint8_t>;

// x86-like bytes: calls of a few hundred functions and jumps to a few dozen
// places, as relative fields, among random code.
Bytes X86Like(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  uint32_t functions[300], labels[40];
  for (uint32_t& f : functions) f = rng() % (static_cast<uint32_t>(size) + 0x10000);
  for (uint32_t& l : labels) l = rng() % static_cast<uint32_t>(size);
  for (size_t i = 0; i < size;) {
    const uint32_t pick = rng() % 16;
    if (pick < 2 && i + 5 <= size) {
      b[i] = pick == 0 ? 0xE8 : 0xE9;
      const uint32_t target = pick == 0 ? functions[rng() % 300] : labels[rng() % 40];
      const uint32_t rel = target - static_cast<uint32_t>(i + 5);
      std::memcpy(&b[i + 1], &rel, 4);
      i += 5;
    } else {
      b[i++] = static_cast<uint8_t>(rng() % 64);
    }
  }
  return b;
}

// Interleaved 16-bit stereo samples of two slow waves.
Bytes Stereo(size_t frames) {
  Bytes b;
  for (size_t i = 0; i < frames; ++i) {
    const int16_t l = static_cast<int16_t>(8000 * std::sin(i / 40.0));
    const int16_t r = static_cast<int16_t>(6000 * std::cos(i / 55.0));
    for (int16_t v : {l, r}) {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return b;
}

TEST(FilterProgram, StandInCodeIsRecognisedAsItsKind) {
  for (StandardFilterKind kind : {StandardFilterKind::E8, StandardFilterKind::E8E9, StandardFilterKind::Itanium,
                                  StandardFilterKind::Delta, StandardFilterKind::Rgb, StandardFilterKind::Audio,
                                  StandardFilterKind::Upcase}) {
    const Bytes code = StandardFilterCode(kind);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(IdentifyStandardFilter(code.data(), static_cast<uint32_t>(code.size())), kind);
    FilterMachine machine;
    FilterProgram program;
    machine.PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
    ASSERT_EQ(program.instructionCount, 2u);
    EXPECT_EQ(program.instructions[0].opcode, OpStandard);
    EXPECT_EQ(program.instructions[0].op1.value, static_cast<uint32_t>(kind));
    // Unrecognised, the stand-in returns at once.
    Bytes changed = code;
    changed[2] ^= 0x01;
    SetFilterCodeChecksum(changed);
    machine.PrepareProgram(changed.data(), static_cast<uint32_t>(changed.size()), program);
    EXPECT_EQ(program.instructions[0].opcode, OpRet);
  }
  EXPECT_TRUE(StandardFilterCode(StandardFilterKind::None).empty());
}

TEST(FilterEncode, E8BlocksComeBackThroughTheDecodersRoutine) {
  const struct {
    bool withE9;
    uint32_t offset;
  } cases[] = {{true, 0}, {false, 0}, {true, 0x3B000}, {true, 0xFFF000}, {true, 0x2000000}};
  for (const auto& c : cases) {
    const Bytes original = X86Like(0x20000, c.offset + c.withE9);
    Bytes block = original;
    const bool ok = EncodeE8Block(block.data(), static_cast<uint32_t>(block.size()), c.offset, c.withE9);
    if (!ok) {
      EXPECT_EQ(block, original) << "refused blocks stay unchanged";
      EXPECT_GE(c.offset, 0x1000000u) << "only blocks past 16 MB may be refused";
      continue;
    }
    EXPECT_NE(block, original);
    FilterMachine machine;
    machine.EnsureMemory();
    machine.CopyToMemory(0, block.data(), static_cast<uint32_t>(block.size()));
    uint32_t r[8] = {};
    r[4] = static_cast<uint32_t>(block.size());
    r[6] = c.offset;
    RunStandardFilter(static_cast<uint32_t>(c.withE9 ? StandardFilterKind::E8E9 : StandardFilterKind::E8),
                      machine.Memory(), r);
    EXPECT_EQ(Bytes(machine.Memory(), machine.Memory() + block.size()), original) << c.offset;
  }
}

TEST(FilterEncode, DetectionPicksE8E9ForCodeDeltaForSamplesAndNothingForNoise) {
  const FilterChoice automatic;
  const Bytes code = X86Like(100000, 1);
  auto plan = PlanFilters(code.data(), code.size(), automatic);
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0].kind, StandardFilterKind::E8E9);

  // A Windows executable is filtered chunk by chunk: chunks without calls
  // (data, resources) are left alone.
  Bytes exe = X86Like(E8BlockBytes + 0x8000, 3);
  exe[0] = 'M', exe[1] = 'Z';
  exe[0x3C] = 0x80, exe[0x3D] = exe[0x3E] = exe[0x3F] = 0;  // PE header at 0x80
  std::memcpy(&exe[0x80], "PE\0\0", 4);
  std::fill(exe.begin() + E8BlockBytes, exe.end(), 0x90);
  plan = PlanFilters(exe.data(), exe.size(), automatic);
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0].offset, 0u);
  for (const FilterBlock& block : plan) {
    EXPECT_EQ(block.kind, StandardFilterKind::E8E9);
    EXPECT_LE(block.length, E8BlockBytes);
    EXPECT_LT(block.offset, E8BlockBytes);  // the 0x90 filler is not code
  }
  FilterChoice e8Only;
  e8Only.e8e9 = false;
  e8Only.e8 = true;
  plan = PlanFilters(code.data(), code.size(), e8Only);
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0].kind, StandardFilterKind::E8);

  const Bytes samples = Stereo(40000);
  plan = PlanFilters(samples.data(), samples.size(), automatic);
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0].kind, StandardFilterKind::Delta);
  EXPECT_EQ(plan[0].channels % 2, 0u);

  std::mt19937 rng(5);
  Bytes noise(50000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  EXPECT_TRUE(PlanFilters(noise.data(), noise.size(), automatic).empty());
  FilterChoice off;
  off.e8e9 = off.delta = false;
  EXPECT_TRUE(PlanFilters(code.data(), code.size(), off).empty());
}

struct CaptureOutput : FilterOutput {
  explicit CaptureOutput(const Bytes& w) : window(w) {}
  void DeliverWindow(uint32_t start, uint32_t end) override {
    bytes.insert(bytes.end(), window.begin() + start, window.begin() + end);
  }
  void DeliverFilterResult(const uint8_t* data, uint32_t size) override { bytes.insert(bytes.end(), data, data + size); }
  uint64_t ProducedSize() const override { return bytes.size(); }
  const Bytes& window;
  Bytes bytes;
};

// The decoder's view: the transformed bytes in its window, one record at each
// block start, delivery after each block.
Bytes DecodeThroughRecords(const Bytes& transformed, const std::vector<FilterBlock>& plan) {
  FilterMachine machine;
  FilterSet filters(machine, 0x3FFFFF);
  Bytes window(0x400000);
  std::memcpy(window.data(), transformed.data(), transformed.size());
  CaptureOutput out(window);
  uint32_t flushed = 0;
  FilterNumbers numbers;
  for (const FilterBlock& block : plan) {
    const uint32_t start = static_cast<uint32_t>(block.offset);
    filters.FlushWindow(window.data(), flushed, start, out);
    bool isNew = false;
    const uint32_t number = numbers.NumberFor(block.kind, isNew);
    const Bytes record = BuildFilterRecord(block, number, isNew);
    EXPECT_TRUE(filters.ReadFilterRecord(record.data(), static_cast<uint32_t>(record.size()), start, flushed));
  }
  filters.FlushWindow(window.data(), flushed, static_cast<uint32_t>(transformed.size()), out);
  return out.bytes;
}

TEST(FilterEncode, WholeFilesRoundTripThroughRecordsAndFilteredDelivery) {
  const Bytes inputs[] = {X86Like(0x90000, 7), Stereo(0x12000)};
  for (const Bytes& original : inputs) {
    std::vector<FilterBlock> plan = PlanFilters(original.data(), original.size(), FilterChoice{});
    ASSERT_GT(plan.size(), 1u);  // several blocks: later records reuse the number
    const Bytes transformed = ApplyFilterPlan(original.data(), original.size(), plan);
    ASSERT_NE(transformed, original);
    EXPECT_EQ(DecodeThroughRecords(transformed, plan), original);
  }
}

TEST(FilterEncode, RecordsCarryNumberLengthChannelsAndCodeOnlyOnce) {
  const FilterBlock delta{StandardFilterKind::Delta, 0, 0x1234, 4};
  const Bytes first = BuildFilterRecord(delta, 5, true);
  const Bytes later = BuildFilterRecord(delta, 5, false);
  EXPECT_EQ(first[0] & 0xF8, 0x80 | 0x20 | 0x10);
  EXPECT_GT(first.size(), later.size() + 29);  // the 29-byte Delta code
  FilterMachine machine;
  FilterSet filters(machine, 0xFFFF);
  for (uint32_t n = 0; n < 5; ++n) {  // numbers 0..4 first: a new number must be the next one
    const Bytes filler = BuildFilterRecord({StandardFilterKind::E8, 0, 0, 0}, n, true);
    ASSERT_TRUE(filters.ReadFilterRecord(filler.data(), static_cast<uint32_t>(filler.size()), 0, 0));
  }
  ASSERT_TRUE(filters.ReadFilterRecord(first.data(), static_cast<uint32_t>(first.size()), 100, 100));
  ASSERT_TRUE(filters.ReadFilterRecord(later.data(), static_cast<uint32_t>(later.size()), 200, 200));
  const FilterEntry* run = filters.pendingFilters[filters.pendingFilters.Size() - 1];
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->spanStart, 200u);
  EXPECT_EQ(run->spanLength, 0x1234u);
  EXPECT_EQ(run->program.startRegisters[0], 4u);
  EXPECT_EQ(run->useIndex, 1u);
  EXPECT_EQ(filters.filterCatalog[5]->program.instructions[0].opcode, OpStandard);
}

TEST(FilterEncode, FiltersOption) {
  const struct {
    const char* text;
    bool ok;
    bool forced, e8e9, e8, delta, rgb, audio;
    uint32_t channels, width, frame;
  } cases[] = {
      {"auto", true, false, true, false, true, true, true, 0, 0, 0},
      {"off", true, false, false, false, false, false, false, 0, 0, 0},
      {"e8e9,delta", true, true, true, false, true, false, false, 0, 0, 0},
      {"e8", true, true, false, true, false, false, false, 0, 0, 0},
      {"delta:4", true, true, false, false, true, false, false, 4, 0, 0},
      {"rgb,audio", true, true, false, false, false, true, true, 0, 0, 0},
      {"rgb:4200,audio:4", true, true, false, false, false, true, true, 0, 4200, 4},
      {"delta:0", false, false, false, false, false, false, false, 0, 0, 0},
      {"delta:33", false, false, false, false, false, false, false, 0, 0, 0},
      {"rgb:4201", false, false, false, false, false, false, false, 0, 0, 0},  // not whole pixels
      {"rgb:0", false, false, false, false, false, false, false, 0, 0, 0},
      {"audio:33", false, false, false, false, false, false, false, 0, 0, 0},
      {"e8e9,", false, false, false, false, false, false, false, 0, 0, 0},
      {"upcase", false, false, false, false, false, false, false, 0, 0, 0},
      {"", false, false, false, false, false, false, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    FilterChoice choice;
    choice.forcedDeltaChannels = 99;  // a failed parse leaves the choice alone
    ASSERT_EQ(ParseFilterOption(c.text, choice), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(choice.forcedDeltaChannels, 99u) << c.text;
      continue;
    }
    EXPECT_EQ(choice.forced, c.forced) << c.text;
    EXPECT_EQ(choice.e8e9, c.e8e9) << c.text;
    EXPECT_EQ(choice.e8, c.e8) << c.text;
    EXPECT_EQ(choice.delta, c.delta) << c.text;
    EXPECT_EQ(choice.rgb, c.rgb) << c.text;
    EXPECT_EQ(choice.audio, c.audio) << c.text;
    EXPECT_EQ(choice.forcedDeltaChannels, c.channels) << c.text;
    EXPECT_EQ(choice.forcedRgbWidth, c.width) << c.text;
    EXPECT_EQ(choice.forcedAudioChannels, c.frame) << c.text;
  }
  // "off" leaves executables unfiltered; a forced list filters any bytes.
  FilterChoice off, forced;
  ASSERT_TRUE(ParseFilterOption("off", off));
  ASSERT_TRUE(ParseFilterOption("delta:2", forced));
  const Bytes code = X86Like(20000, 9);
  EXPECT_TRUE(PlanFilters(code.data(), code.size(), off).empty());
  const auto plan = PlanFilters(code.data(), code.size(), forced);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].kind, StandardFilterKind::Delta);
  EXPECT_EQ(plan[0].channels, 2u);
}

}  // namespace
