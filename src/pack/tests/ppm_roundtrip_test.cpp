// Round trips of the PPM model alone: symbols coded by PpmEncoder and read
// back by the module's PpmModel through the range decoder, byte for byte, at
// every kind of input and the orders that matter, with restarts of the model
// for lack of memory happening at the same symbols on both sides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "pack/tests/ppm_test_data.h"
#include "unpack/ppm_buffer_source.h"
#include "unpack/ppm_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Encoded {
  Bytes packed;
  uint32_t restarts = 0;
  std::vector<size_t> blockStarts;  // offset of each block header in `packed`
};

// Codes `data` as model symbols in blocks of `blockSize` bytes; the first
// block resets the model, the others continue it.
Encoded EncodeSymbols(const Bytes& data, uint32_t order, uint32_t mb, size_t blockSize) {
  Encoded e;
  PpmEncoder enc(e.packed);
  for (size_t start = 0; start < data.size() || start == 0; start += blockSize) {
    e.blockStarts.push_back(e.packed.size());
    EXPECT_TRUE(enc.StartBlock(start == 0, order, mb, 2));
    const size_t end = std::min(data.size(), start + blockSize);
    for (size_t i = start; i < end; ++i) {
      if (!enc.EncodeSymbol(data[i])) {
        ADD_FAILURE() << "encoder refused symbol " << i;
        return e;
      }
    }
    enc.FinishBlock();
    if (data.empty()) break;
  }
  e.restarts = enc.RestartCount();
  return e;
}

struct Decoded {
  Bytes data;
  uint32_t restarts = 0;
  bool exact = true;  // every block ended at the next block's first byte
};

Decoded DecodeSymbols(const Encoded& e, size_t size, size_t blockSize) {
  Decoded d;
  PpmModel model;
  PpmBufferSource source(e.packed.data(), e.packed.size());
  source.Attach(model.coder);
  size_t block = 0;
  while (d.data.size() < size || (size == 0 && block == 0)) {
    if (source.Consumed() != e.blockStarts[block]) d.exact = false;
    uint32_t escape = 2;
    if (!model.StartPpmBlock(escape)) break;
    const size_t end = std::min(size, d.data.size() + blockSize);
    while (d.data.size() < end) {
      const int c = model.DecodeByte();
      if (c < 0) return d;
      d.data.push_back(static_cast<uint8_t>(c));
    }
    ++block;
    if (size == 0) break;
  }
  if (source.Consumed() != e.packed.size()) d.exact = false;
  d.restarts = model.restartCount;
  return d;
}

struct Kind {
  const char* name;
  Bytes data;
};

std::vector<Kind> Kinds(size_t size) {
  return {{"text", ppmtest::MakeText(size)},
          {"source", ppmtest::MakeSource(size)},
          {"binary", ppmtest::MakeBinary(size)},
          {"random", ppmtest::MakeRandom(size)}};
}

TEST(PpmRoundTripTest, EveryKindAtEveryOrder) {
  const std::vector<Kind> kinds = Kinds(120000);
  for (const uint32_t order : {2u, 4u, 6u, 8u, 16u, 64u}) {
    for (const Kind& k : kinds) {
      const Encoded e = EncodeSymbols(k.data, order, 16, k.data.size());
      const Decoded d = DecodeSymbols(e, k.data.size(), k.data.size());
      ASSERT_EQ(k.data, d.data) << k.name << " order " << order;
      EXPECT_TRUE(d.exact) << k.name << " order " << order;
      if (k.name[0] == 't' && order >= 4) {
        EXPECT_LT(e.packed.size(), k.data.size() / 3) << "text at order " << order << " should pack well";
      }
    }
  }
}

TEST(PpmRoundTripTest, OneMegabyteRestartsTheModelAtTheSameSymbols) {
  const std::vector<Kind> kinds = Kinds(400000);
  for (const uint32_t order : {4u, 16u, 64u}) {
    for (const Kind& k : kinds) {
      const Encoded e = EncodeSymbols(k.data, order, 1, k.data.size());
      const Decoded d = DecodeSymbols(e, k.data.size(), k.data.size());
      ASSERT_EQ(k.data, d.data) << k.name << " order " << order;
      EXPECT_EQ(e.restarts, d.restarts) << k.name << " order " << order;
      // Random bytes outgrow 1 MB at any order, text at high orders; the
      // source sample repeats a few lines and stays small.
      const std::string name = k.name;
      if (name == "random" || (name == "text" && order >= 16)) {
        EXPECT_GT(d.restarts, 0u) << k.name << " order " << order << " should outgrow 1 MB";
      }
    }
  }
}

TEST(PpmRoundTripTest, BlocksWithoutResetContinueTheModel) {
  const Bytes text = ppmtest::MakeText(90000, 7);
  const Encoded e = EncodeSymbols(text, 6, 8, 30000);
  ASSERT_EQ(3u, e.blockStarts.size());
  // Continuation headers are one byte: no reset, no memory, no escape.
  EXPECT_EQ(0x80, e.packed[e.blockStarts[1]]);
  EXPECT_EQ(0x80, e.packed[e.blockStarts[2]]);
  const Decoded d = DecodeSymbols(e, text.size(), 30000);
  EXPECT_EQ(text, d.data);
  EXPECT_TRUE(d.exact);
  // Continuing pays: the same text in three fresh models is larger.
  Encoded fresh;
  for (int part = 0; part < 3; ++part) {
    const Bytes piece(text.begin() + part * 30000, text.begin() + (part + 1) * 30000);
    fresh.packed.resize(fresh.packed.size() + EncodeSymbols(piece, 6, 8, piece.size()).packed.size());
  }
  EXPECT_LT(e.packed.size(), fresh.packed.size());
}

TEST(PpmRoundTripTest, DamagedDataNeverCrashes) {
  const Bytes text = ppmtest::MakeText(20000, 9);
  const Encoded e = EncodeSymbols(text, 8, 1, text.size());
  uint32_t seed = 5;
  int differing = 0;
  for (int trial = 0; trial < 40; ++trial) {
    Encoded damaged = e;
    const size_t at = 6 + ppmtest::NextRandom(seed) % (damaged.packed.size() - 6);
    damaged.packed[at] ^= static_cast<uint8_t>(1 + ppmtest::NextRandom(seed) % 255);
    const Decoded d = DecodeSymbols(damaged, text.size(), text.size());
    differing += d.data != text;
  }
  EXPECT_GT(differing, 30);
}

}  // namespace
