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
#include "pack/lz_encoder.h"
#include "unpack/filter_machine.h"
#include "unpack/filter_records.h"
#include "unpack/memory_decode.h"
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

// The decoder's routine for `block` over its transformed bytes, in a machine
// memory full of leftovers: the result must not depend on them.
Bytes RunDecoderRoutine(const FilterBlock& block, const Bytes& transformed, uint32_t seed) {
  FilterMachine machine;
  machine.EnsureMemory();
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < 0x40000; ++i) machine.Memory()[i] = static_cast<uint8_t>(rng());
  machine.CopyToMemory(0, transformed.data(), static_cast<uint32_t>(transformed.size()));
  uint32_t r[8] = {};
  r[0] = block.kind == StandardFilterKind::Rgb ? block.channels + 3 : block.channels;
  r[1] = block.posR;
  r[4] = block.length;
  RunStandardFilter(static_cast<uint32_t>(block.kind), machine.Memory(), r);
  return Bytes(machine.Memory() + block.length, machine.Memory() + 2 * block.length);
}

TEST(FilterEncode, RgbAndAudioBlocksComeBackThroughTheDecodersRoutines) {
  // Smooth rows with noise, so that every predictor branch is taken; sizes
  // that end inside a pixel, a row or a frame.
  const struct {
    StandardFilterKind kind;
    uint32_t channels, posR, size;
  } cases[] = {
      {StandardFilterKind::Rgb, 3, 0, 100},      {StandardFilterKind::Rgb, 21, 0, 21 * 9 + 2},  // 7 pixels a row
      {StandardFilterKind::Rgb, 24, 2, 24 * 30}, {StandardFilterKind::Rgb, 36, 1, 36 * 20 + 1},  // 9 four-byte pixels
      {StandardFilterKind::Rgb, 4200, 0, 0x1D000}, {StandardFilterKind::Audio, 1, 0, 999},
      {StandardFilterKind::Audio, 2, 0, 4001},   {StandardFilterKind::Audio, 3, 0, 7},
      {StandardFilterKind::Audio, 4, 0, 0x1D000 - 3}, {StandardFilterKind::Delta, 4, 0, 1001},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.channels << " " << c.size);
    Bytes in(c.size);
    for (uint32_t i = 0; i < c.size; ++i) {
      const int wave = static_cast<int>(120 * std::sin(i / 97.0) + 40 * std::cos(i % 37 / 5.0));
      in[i] = static_cast<uint8_t>(wave + static_cast<int>(rng() % 9));
    }
    const FilterBlock block{c.kind, 0x12345, c.size, c.channels, c.posR};
    Bytes out(c.size);
    ASSERT_TRUE(EncodeChannelBlock(block, in.data(), out.data()));
    if (c.size > 16) {
      EXPECT_NE(out, in);
    }
    EXPECT_EQ(RunDecoderRoutine(block, out, c.size), in);
  }
  // Rows that are no whole number of three-byte groups would make the
  // decoder predict from bytes it has not written: refused, bytes copied.
  for (uint32_t width : {0u, 4u, 4201u}) {
    const Bytes in(3000, 7);
    Bytes out(3000, 0);
    EXPECT_FALSE(EncodeChannelBlock({StandardFilterKind::Rgb, 0, 3000, width, 0}, in.data(), out.data())) << width;
    EXPECT_EQ(out, in);
  }
}

// A BMP header for `width` x `height` pixels of `bits` bits, then the pixels
// of `pixel(x, y, channel)`, rows padded to 4 bytes.
template <typename Pixel>
Bytes Bmp(int32_t width, int32_t height, uint16_t bits, Pixel pixel) {
  const uint32_t stride = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  const uint32_t fields[][2] = {{2, 54 + stride * rows}, {10, 54}, {14, 40}, {18, static_cast<uint32_t>(width)},
                                {22, static_cast<uint32_t>(height)}, {34, stride * rows}};
  for (const auto& f : fields) std::memcpy(&b[f[0]], &f[1], 4);
  b[26] = 1;
  b[28] = static_cast<uint8_t>(bits);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t i = 0; i < stride; ++i) {
      const uint32_t x = i / (bits / 8), ch = i % (bits / 8);
      b.push_back(x < static_cast<uint32_t>(width) ? pixel(x, y, ch) : 0);
    }
  }
  return b;
}

// A PCM WAV of `frames` frames of `channels` x `bits`, from `sample(i, ch)`.
template <typename Sample>
Bytes Wav(uint32_t frames, uint16_t channels, uint16_t bits, Sample sample) {
  const uint16_t frame = static_cast<uint16_t>(channels * bits / 8);
  const uint32_t dataBytes = frames * frame;
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
  const uint16_t format[] = {channels, 0, 0, 0, 0, frame, bits};  // rate and byte rate do not matter
  for (uint16_t v : format) b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(dataBytes >> (8 * i)));
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint16_t ch = 0; ch < channels; ++ch) {
      const int32_t v = sample(i, ch);
      for (int k = 0; k < bits / 8; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
  }
  return b;
}

// A tone with a little noise (exact repeats would suit LZ alone better).
int32_t Tone(uint32_t i, uint16_t ch) {
  const uint32_t noise = ((i * 2654435761u) ^ (ch * 40503u)) >> 24;
  return static_cast<int32_t>(9000 * std::sin(i / (30.0 + ch * 7))) + static_cast<int32_t>(noise % 97) - 48;
}
int32_t Tone8(uint32_t i, uint16_t ch) {
  return (Tone(i, ch) >> 8) + static_cast<int32_t>(((i + 17) * 2246822519u) >> 29) - 4;
}

// Pixels whose three channels follow one brightness and share its noise, as
// in a photograph: Rgb, which predicts from the row above and codes the
// outer channels as differences to the middle one, pays more than Delta.
uint8_t Photo(uint32_t x, uint32_t y, uint32_t ch) {
  uint32_t h = x * 0x9E3779B1u + y * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  const uint32_t brightness = (x * x + y * y) / 16;
  return static_cast<uint8_t>(brightness * (ch + 2) / 4 + (h & 15));
}

TEST(FilterEncode, MediaHeadersAreRecognisedAndNoiseIsNot) {
  const FilterChoice automatic;
  std::mt19937 rng(21);
  const Bytes wav = Wav(30000, 2, 16, Tone);
  MediaLayout layout = DetectMediaLayout(wav.data(), wav.size(), automatic);
  EXPECT_TRUE(layout.kind == StandardFilterKind::Audio || layout.kind == StandardFilterKind::Delta);
  EXPECT_EQ(layout.start, 44u);
  EXPECT_EQ(layout.end, wav.size());
  EXPECT_EQ(layout.channels, 4u);
  EXPECT_EQ(layout.blockBytes % 4, 0u);

  const Bytes bmp = Bmp(100, -150, 24, Photo);  // 300-byte rows, top-down
  layout = DetectMediaLayout(bmp.data(), bmp.size(), automatic);
  EXPECT_EQ(layout.kind, StandardFilterKind::Rgb);
  EXPECT_EQ(layout.start, 54u);
  EXPECT_EQ(layout.end, bmp.size());
  EXPECT_EQ(layout.channels, 300u);
  EXPECT_EQ(layout.blockBytes % 300, 0u);
  // 7 pixels make 24-byte rows (3 bytes of padding); 32-bit pixels make
  // rows that are no multiple of 3 for 5 pixels: Delta over whole pixels.
  const Bytes narrow = Bmp(7, 2000, 24, Photo);
  layout = DetectMediaLayout(narrow.data(), narrow.size(), automatic);
  EXPECT_EQ(layout.kind, StandardFilterKind::Rgb);
  EXPECT_EQ(layout.channels, 24u);
  const Bytes bmp32 = Bmp(5, 2000, 32, Photo);
  layout = DetectMediaLayout(bmp32.data(), bmp32.size(), automatic);
  EXPECT_EQ(layout.kind, StandardFilterKind::Delta);
  EXPECT_EQ(layout.channels, 4u);

  // Noise behind a valid header is not filtered; noise alone, a header the
  // file is too short for and unsupported formats are not recognised.
  const Bytes noisyWav = Wav(30000, 2, 16, [&](uint32_t, uint16_t) { return static_cast<int32_t>(rng()); });
  EXPECT_EQ(DetectMediaLayout(noisyWav.data(), noisyWav.size(), automatic).kind, StandardFilterKind::None);
  Bytes noise(60000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(DetectMediaLayout(noise.data(), noise.size(), automatic).kind, StandardFilterKind::None);
  Bytes broken[] = {wav, wav, bmp, bmp, Bytes(wav.begin(), wav.begin() + 40)};
  broken[0][20] = 3;              // floating-point samples
  broken[1][32] = 3;              // frame bytes do not match channels x bits
  broken[2][28] = 16;             // 16-bit pixels
  broken[3][30] = 1;              // run-length coded
  for (const Bytes& b : broken) {
    EXPECT_EQ(DetectMediaLayout(b.data(), b.size(), automatic).kind, StandardFilterKind::None);
  }
  // Switched off: nothing. Forced: a header decides the region, the trial
  // not (DetectForcedLayout).
  FilterChoice off, forced;
  ASSERT_TRUE(ParseFilterOption("off", off));
  ASSERT_TRUE(ParseFilterOption("rgb,audio", forced));
  EXPECT_EQ(DetectMediaLayout(wav.data(), wav.size(), off).kind, StandardFilterKind::None);
  EXPECT_EQ(DetectMediaLayout(noisyWav.data(), noisyWav.size(), forced).kind, StandardFilterKind::None);
  const ForcedLayout noisy = DetectForcedLayout(noisyWav.data(), noisyWav.size(), forced);
  EXPECT_EQ(noisy.start, 44u);
  EXPECT_EQ(noisy.audioFrame, 4u);
  EXPECT_EQ(noisy.rgbWidth, 0u);
  EXPECT_EQ(DetectForcedLayout(noise.data(), noise.size(), forced).blockBytes, 0u);
}

TEST(FilterEncode, ForcedLayoutRegions) {
  const Bytes bmp = Bmp(100, 40, 24, Photo);  // 300-byte rows
  const Bytes bmp32 = Bmp(5, 100, 32, Photo); // 20-byte rows: no Rgb
  const Bytes wav = Wav(3000, 2, 16, Tone);
  const Bytes raw(5000, 1);
  const struct {
    const char* name;
    const Bytes& file;
    const char* list;
    uint64_t start, end;
    uint32_t unit, rgbWidth, audioFrame;  // unit 0: no region
  } cases[] = {
      {"bmp, rgb", bmp, "rgb", 54, bmp.size(), 300, 300, 0},
      {"bmp, rgb and audio:4", bmp, "audio:4,rgb", 54, bmp.size(), 300, 300, 4},
      {"bmp, rgb:6 keeps the header's rows", bmp, "rgb:6", 54, bmp.size(), 300, 300, 0},
      {"bmp, audio alone", bmp, "audio", 0, 0, 0, 0, 0},
      {"bmp, audio:4 alone takes the whole file", bmp, "audio:4", 0, UINT64_MAX, 4, 0, 4},
      {"32-bit bmp, rgb:6 takes the whole file", bmp32, "rgb:6", 0, UINT64_MAX, 6, 6, 0},
      {"wav, audio", wav, "audio,delta", 44, wav.size(), 4, 0, 4},
      {"wav, audio and rgb:9", wav, "rgb:9,audio", 44, wav.size(), 4, 9, 4},
      {"wav, rgb alone", wav, "rgb", 0, 0, 0, 0, 0},
      {"raw, grid of the first listed", raw, "audio:4,rgb:9", 0, UINT64_MAX, 4, 9, 4},
      {"raw, grid of the first listed", raw, "rgb:9,audio:4", 0, UINT64_MAX, 9, 9, 4},
      {"raw, no media filter", raw, "e8e9,delta", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilterChoice choice;
    ASSERT_TRUE(ParseFilterOption(c.list, choice));
    const ForcedLayout layout = DetectForcedLayout(c.file.data(), c.file.size(), choice);
    if (c.unit == 0) {
      EXPECT_EQ(layout.blockBytes, 0u);
      continue;
    }
    EXPECT_EQ(layout.start, c.start);
    EXPECT_EQ(layout.end, c.end);
    EXPECT_EQ(layout.blockBytes % c.unit, 0u);
    EXPECT_GT(layout.blockBytes + c.unit, DeltaBlockBytes);  // as many whole units as fit
    EXPECT_EQ(layout.rgbWidth, c.rgbWidth);
    EXPECT_EQ(layout.audioFrame, c.audioFrame);
  }
}

// Block geometry of forced lists: the media region on its grid, the rest in
// blocks no larger than the chain's filters take, and a media block that
// the data ends in left for later unless the data is final.
TEST(FilterEncode, ForcedPlanGeometry) {
  FilterChoice e8e9, delta, audioDelta;
  ASSERT_TRUE(ParseFilterOption("e8e9", e8e9));
  ASSERT_TRUE(ParseFilterOption("e8e9,delta:3", delta));
  ASSERT_TRUE(ParseFilterOption("audio,delta:3", audioDelta));
  ForcedLayout none;
  size_t upTo = 0;
  auto plan = PlanForcedFilters(0, 0x50000, false, none, e8e9, upTo);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].length, E8BlockBytes);
  EXPECT_EQ(plan[1].offset, E8BlockBytes);
  EXPECT_EQ(upTo, 0x50000u);
  plan = PlanForcedFilters(0x1000, 0x30000, false, none, delta, upTo);
  ASSERT_EQ(plan.size(), 4u);  // two blocks of two filters
  EXPECT_EQ(plan[0].offset, 0x1000u);
  EXPECT_EQ(plan[0].length, DeltaBlockBytes);
  EXPECT_EQ(plan[0].kind, StandardFilterKind::Delta);  // listed last, its record first
  EXPECT_EQ(plan[0].channels, 3u);
  EXPECT_EQ(plan[1].kind, StandardFilterKind::E8E9);
  EXPECT_EQ(plan[3].offset + plan[3].length, 0x31000u);

  ForcedLayout media;
  media.start = 100;
  media.end = 100 + 3 * 4000 + 10;
  media.blockBytes = 4000;
  media.audioFrame = 4;
  plan = PlanForcedFilters(0, 9000, false, media, audioDelta, upTo);
  // Header block (Delta alone), two media blocks (Delta, Audio); the third
  // waits.
  ASSERT_EQ(plan.size(), 5u);
  EXPECT_EQ(plan[0].length, 100u);
  EXPECT_EQ(plan[0].kind, StandardFilterKind::Delta);
  EXPECT_EQ(plan[1].kind, StandardFilterKind::Delta);
  EXPECT_EQ(plan[2].kind, StandardFilterKind::Audio);
  EXPECT_EQ(plan[2].channels, 4u);
  EXPECT_EQ(plan[4].offset, 4100u);
  EXPECT_EQ(upTo, 8100u);
  // The rest: the third media block, the region's 10 odd bytes and what
  // follows the region.
  plan = PlanForcedFilters(8100, 4020, true, media, audioDelta, upTo);
  ASSERT_EQ(plan.size(), 5u);
  EXPECT_EQ(plan[0].length, 4000u);
  EXPECT_EQ(plan[2].offset, 12100u);
  EXPECT_EQ(plan[2].length, 10u);
  EXPECT_EQ(plan[4].offset, 12110u);
  EXPECT_EQ(plan[4].kind, StandardFilterKind::Delta);
  EXPECT_EQ(plan[4].length, 10u);
  EXPECT_EQ(upTo, 4020u);
}

// `file` through FilteringWriter (in odd pieces) and the LZ encoder, then
// the module's decoder: the packed size, -1 when the bytes do not come back.
int64_t PackAndCheck(const Bytes& file, const FilterChoice& choice, uint32_t* blocks = nullptr) {
  LzEncoder encoder;
  if (!encoder.Init(LzEncoder::DefaultLevel, false)) return -1;
  VectorSink out;
  FilterNumbers numbers;
  EXPECT_TRUE(encoder.BeginFile(out));
  FilteringWriter writer(encoder, numbers, choice);
  for (size_t pos = 0; pos < file.size();) {
    const size_t n = std::min<size_t>(file.size() - pos, 50001 + pos % 333);
    EXPECT_TRUE(writer.Write(file.data() + pos, n));
    pos += n;
  }
  EXPECT_TRUE(writer.Finish());
  EXPECT_TRUE(encoder.EndFile());
  if (blocks != nullptr) *blocks = writer.FilteredBlocks();
  Bytes back(file.size());
  const MemoryDecodeResult r = DecodeMemory(out.bytes.data(), out.bytes.size(), back.data(), back.size());
  if (!r.complete || back != file) return -1;
  return static_cast<int64_t>(out.bytes.size());
}

TEST(FilterEncode, MediaFilesRoundTripThroughEncoderAndDecoder) {
  // Files of several stretches (blocks that a stretch ends in wait for the
  // next), odd rows, 1 to 4 channels, data that ends inside a frame or row,
  // bytes after the data.
  Bytes stereo = Wav(0x30000, 2, 16, Tone);
  const Bytes listChunk = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  stereo.insert(stereo.end(), listChunk.begin(), listChunk.end());
  Bytes cut = Wav(0x20000, 4, 8, Tone8);
  cut.resize(cut.size() - 3);
  Bytes cutImage = Bmp(7, 3000, 24, Photo);
  cutImage.resize(cutImage.size() - 10);
  Bytes raw(0x50001);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(Tone(static_cast<uint32_t>(i / 2), 0) >> (i % 2 ? 8 : 0));
  FilterChoice forcedAudio;
  ASSERT_TRUE(ParseFilterOption("audio:2", forcedAudio));
  const struct {
    const char* name;
    Bytes file;
    FilterChoice choice;
    StandardFilterKind kind, orKind;  // Audio or Delta, as the trial says
  } cases[] = {
      {"16-bit stereo", stereo, {}, StandardFilterKind::Audio, StandardFilterKind::Delta},
      {"8-bit mono", Wav(0x9000, 1, 8, Tone8), {}, StandardFilterKind::Audio, StandardFilterKind::Delta},
      {"24-bit mono", Wav(0x9000, 1, 24, [](uint32_t i, uint16_t) { return Tone(i, 0) * 100; }), {},
       StandardFilterKind::Audio, StandardFilterKind::Delta},
      {"8-bit, 4 channels, cut", cut, {}, StandardFilterKind::Audio, StandardFilterKind::Delta},
      {"24-bit image, 7 pixels a row, cut", cutImage, {}, StandardFilterKind::Rgb, StandardFilterKind::Rgb},
      {"32-bit image", Bmp(5, 4000, 32, Photo), {}, StandardFilterKind::Delta, StandardFilterKind::Delta},
      {"forced audio:2", raw, forcedAudio, StandardFilterKind::Audio, StandardFilterKind::Audio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilterChoice off;
    ASSERT_TRUE(ParseFilterOption("off", off));
    const int64_t plain = PackAndCheck(c.file, off);
    uint32_t blocks = 0;
    const int64_t filtered = PackAndCheck(c.file, c.choice, &blocks);
    ASSERT_GT(filtered, 0);
    EXPECT_GT(blocks, 0u);
    EXPECT_LT(filtered, plain);
    if (c.choice.forced) {
      EXPECT_EQ(DetectForcedLayout(c.file.data(), c.file.size(), c.choice).audioFrame, 2u);
      continue;
    }
    const StandardFilterKind kind = DetectMediaLayout(c.file.data(), c.file.size(), c.choice).kind;
    EXPECT_TRUE(kind == c.kind || kind == c.orKind) << static_cast<int>(kind);
  }
}

TEST(FilterEncode, X86FiltersStayOffWhereTheyCost) {
  // An ELF library's table of 8-byte records that hold 0xE8 and a small
  // count: every field looks like a near call, so judging by the top byte
  // of the field filtered it, and made the output larger than no filter.
  Bytes table = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0};
  std::mt19937 rng(31);
  while (table.size() < 0x60000) {
    const uint8_t record[8] = {0xE8, static_cast<uint8_t>(rng() % 24), 0, 0, 0, static_cast<uint8_t>(rng() % 4), 0x20,
                               static_cast<uint8_t>(rng() % 3)};
    table.insert(table.end(), record, record + 8);
  }
  FilterChoice off, forced;
  ASSERT_TRUE(ParseFilterOption("off", off));
  ASSERT_TRUE(ParseFilterOption("e8e9", forced));
  EXPECT_TRUE(PlanFilters(table.data(), table.size(), FilterChoice{}).empty());
  const int64_t plain = PackAndCheck(table, off);
  ASSERT_GT(plain, 0);
  EXPECT_GT(PackAndCheck(table, forced), plain);  // the transform costs here
  EXPECT_EQ(PackAndCheck(table, FilterChoice{}), plain);
  // Code behind the same header still gets filtered, and gains.
  Bytes code = X86Like(0x60000, 33);
  std::copy(table.begin(), table.begin() + 20, code.begin());
  uint32_t blocks = 0;
  const int64_t filtered = PackAndCheck(code, FilterChoice{}, &blocks);
  EXPECT_GT(blocks, 0u);
  EXPECT_LT(filtered, PackAndCheck(code, off));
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
  // A list keeps its order; each filter once, E8 and E8E9 not together.
  const struct {
    const char* text;
    std::vector<StandardFilterKind> order;  // empty: refused
  } lists[] = {
      {"delta:2,e8e9", {StandardFilterKind::Delta, StandardFilterKind::E8E9}},
      {"audio,rgb:6,e8", {StandardFilterKind::Audio, StandardFilterKind::Rgb, StandardFilterKind::E8}},
      {"e8e9,delta,rgb,audio",
       {StandardFilterKind::E8E9, StandardFilterKind::Delta, StandardFilterKind::Rgb, StandardFilterKind::Audio}},
      {"e8,e8e9", {}},
      {"e8e9,e8", {}},
      {"delta,delta:2", {}},
      {"rgb:6,audio,rgb", {}},
  };
  for (const auto& l : lists) {
    FilterChoice choice;
    ASSERT_EQ(ParseFilterOption(l.text, choice), !l.order.empty()) << l.text;
    if (l.order.empty()) continue;
    EXPECT_EQ(std::vector<StandardFilterKind>(choice.forcedOrder, choice.forcedOrder + choice.forcedCount), l.order)
        << l.text;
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

// Every pair of forced filters, in both orders, on text, x86 code, an image
// and a sound. Each block gets every listed filter that applies to it (E8,
// E8E9 and Delta everywhere, Rgb on the image's pixels, audio:4 in the
// media region: the pixels with rgb listed, the samples of the sound, else
// the whole file), its records in the reverse of the list order; the
// decoder's records, run one after the other on the block, and the whole
// packer path through the LZ encoder give every byte back.
TEST(FilterEncode, ForcedPairsChainEveryListedFilter) {
  const struct {
    const char* name;
    StandardFilterKind kind;
  } filters[] = {{"e8e9", StandardFilterKind::E8E9},
                 {"e8", StandardFilterKind::E8},
                 {"delta:2", StandardFilterKind::Delta},
                 {"rgb", StandardFilterKind::Rgb},
                 {"audio:4", StandardFilterKind::Audio}};
  Bytes text;
  for (int i = 0; text.size() < 30000; ++i) {
    const std::string line = "line " + std::to_string(i * 7 % 1000) + " of a plain text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const Bytes code = X86Like(30000, 41);
  const Bytes image = Bmp(60, 150, 24, Photo);  // 180-byte rows from 54 on
  const Bytes sound = Wav(8000, 2, 16, Tone);   // samples from 44 on
  const struct {
    const char* name;
    const Bytes& bytes;
    uint64_t mediaStart;  // where a media region would begin
  } files[] = {{"text", text, 0}, {"code", code, 0}, {"image", image, 54}, {"sound", sound, 44}};

  for (const auto& a : filters) {
    for (const auto& b : filters) {
      if (&a == &b) continue;
      const std::string list = std::string(a.name) + "," + b.name;
      FilterChoice choice;
      const bool x86Pair = (a.kind == StandardFilterKind::E8 || a.kind == StandardFilterKind::E8E9) &&
                           (b.kind == StandardFilterKind::E8 || b.kind == StandardFilterKind::E8E9);
      ASSERT_EQ(ParseFilterOption(list.c_str(), choice), !x86Pair) << list;
      if (x86Pair) continue;
      const bool rgbListed = a.kind == StandardFilterKind::Rgb || b.kind == StandardFilterKind::Rgb;
      for (const auto& f : files) {
        SCOPED_TRACE(list + " on " + f.name);
        const bool isImage = &f.bytes == &image;
        // Where each kind applies: [from, size) of the file, or nowhere.
        const auto from = [&](StandardFilterKind kind) -> uint64_t {
          if (kind == StandardFilterKind::Rgb) return isImage ? f.mediaStart : UINT64_MAX;
          if (kind == StandardFilterKind::Audio) return isImage && !rgbListed ? 0 : f.mediaStart;
          return 0;
        };
        std::vector<FilterBlock> plan = PlanFilters(f.bytes.data(), f.bytes.size(), choice);
        uint64_t coveredA = 0, coveredB = 0, both = 0;
        for (size_t i = 0; i < plan.size();) {
          size_t j = i + 1;
          while (j < plan.size() && plan[j].offset == plan[i].offset) ++j;
          std::vector<StandardFilterKind> expected;
          for (StandardFilterKind kind : {b.kind, a.kind}) {
            if (plan[i].offset >= from(kind)) expected.push_back(kind);
          }
          std::vector<StandardFilterKind> got;
          for (size_t k = i; k < j; ++k) {
            EXPECT_EQ(plan[k].length, plan[i].length);
            got.push_back(plan[k].kind);
          }
          EXPECT_EQ(got, expected) << "block at " << plan[i].offset;
          for (StandardFilterKind kind : got) (kind == a.kind ? coveredA : coveredB) += plan[i].length;
          both += got.size() == 2 ? plan[i].length : 0;
          i = j;
        }
        const auto wanted = [&](StandardFilterKind kind) {
          return from(kind) == UINT64_MAX ? 0 : f.bytes.size() - from(kind);
        };
        EXPECT_EQ(coveredA, wanted(a.kind));
        EXPECT_EQ(coveredB, wanted(b.kind));
        if (rgbListed && !isImage) {
          EXPECT_EQ(both, 0u);
        } else {
          EXPECT_GT(both, f.bytes.size() / 2);
        }

        std::vector<FilterBlock> kept = plan;
        const Bytes transformed = ApplyFilterPlan(f.bytes.data(), f.bytes.size(), kept);
        EXPECT_EQ(kept.size(), plan.size());
        EXPECT_EQ(DecodeThroughRecords(transformed, kept), f.bytes);
        if (f.mediaStart != 0) {  // media files: the packer's streaming path too
          uint32_t records = 0;
          EXPECT_GT(PackAndCheck(f.bytes, choice, &records), 0);
          EXPECT_EQ(records, plan.size());
        }
      }
    }
  }
  // An image of several stretches, cut inside a row: chained blocks wait for
  // the stretch that completes them, and the last one ends with the file.
  Bytes big = Bmp(7, 12000, 24, Photo);
  big.resize(big.size() - 10);
  FilterChoice choice;
  ASSERT_TRUE(ParseFilterOption("rgb,e8e9", choice));
  const std::vector<FilterBlock> plan = PlanFilters(big.data(), big.size(), choice);
  uint32_t records = 0;
  EXPECT_GT(PackAndCheck(big, choice, &records), 0);
  EXPECT_EQ(records, plan.size());
  EXPECT_GT(plan.size(), 2 * big.size() / DeltaBlockBytes);
}

}  // namespace
