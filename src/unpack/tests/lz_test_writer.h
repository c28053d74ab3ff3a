// Test writers for hand-built format-2.9 streams: BitWriter puts fields most
// significant bit first; LzStreamWriter adds table headers and symbols coded
// with the canonical code of the lengths it was given. Both write exactly
// what the caller says, so a test can also build damaged streams.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "unpack/decompressor.h"
#include "unpack/packed_data_stream.h"

class BitWriter {
 public:
  // Appends the low `n` bits of `v` (0 <= n <= 32), top bit first.
  void Bits(uint32_t n, uint32_t v) {
    for (uint32_t i = n; i > 0; --i) Bit((v >> (i - 1)) & 1);
  }
  void Bit(uint32_t b) {
    if (used == 0) bytes.push_back(0);
    if (b) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
    used = (used + 1) & 7;
  }
  void AlignToByte() { used = 0; }
  std::vector<uint8_t> bytes;
  uint32_t used = 0;  // bits used in the last byte (0 = none or full)
};

// Canonical codes: shorter codes first, within a length by symbol value.
struct CanonicalCode {
  std::vector<uint32_t> code;
  std::vector<uint8_t> length;
  explicit CanonicalCode(const uint8_t* lengths = nullptr, size_t count = 0) { Assign(lengths, count); }
  void Assign(const uint8_t* lengths, size_t count) {
    code.assign(count, 0);
    length.assign(lengths, lengths + count);
    uint32_t next = 0;
    for (uint32_t l = 1; l < 16; ++l) {
      for (size_t s = 0; s < count; ++s)
        if (lengths[s] == l) code[s] = next++;
      next <<= 1;
    }
  }
};

enum TableId { LitTable = 0, DistTable = 1, LowTable = 2, RepTable = 3 };

class LzStreamWriter {
 public:
  // Flat default lengths: every symbol of every table present.
  static std::array<uint8_t, TableLengthCount> FlatLengths() {
    std::array<uint8_t, TableLengthCount> l{};
    for (uint32_t i = 0; i < LiteralSymbols; ++i) l[i] = 9;
    for (uint32_t i = 0; i < DistanceSymbols; ++i) l[LiteralSymbols + i] = 6;
    for (uint32_t i = 0; i < LowDistanceSymbols + RepeatLengthSymbols; ++i)
      l[LiteralSymbols + DistanceSymbols + i] = 5;
    return l;
  }

  // A table header: byte alignment, LZ flag 0, keep-previous flag, the 20
  // code-length lengths (all 5: code-length symbol c has code c), then each
  // of the 404 lengths as its delta against the previous tables, one symbol
  // each.
  void Tables(const std::array<uint8_t, TableLengthCount>& lengths, bool keepPrevious = false) {
    w.AlignToByte();
    w.Bit(0);              // LZ block
    w.Bit(keepPrevious);   // deltas against the previous lengths
    for (int i = 0; i < 20; ++i) w.Bits(4, 5);  // code-length code lengths
    for (uint32_t i = 0; i < TableLengthCount; ++i) {
      const uint8_t prev = keepPrevious ? previous[i] : 0;
      w.Bits(5, (lengths[i] - prev) & 15);
    }
    SetCodes(lengths);
  }
  // Installs codes without writing anything (a solid file reusing tables).
  void SetCodes(const std::array<uint8_t, TableLengthCount>& lengths) {
    previous = lengths;
    codes[LitTable].Assign(lengths.data(), LiteralSymbols);
    codes[DistTable].Assign(lengths.data() + LiteralSymbols, DistanceSymbols);
    codes[LowTable].Assign(lengths.data() + LiteralSymbols + DistanceSymbols, LowDistanceSymbols);
    codes[RepTable].Assign(lengths.data() + LiteralSymbols + DistanceSymbols + LowDistanceSymbols,
                           RepeatLengthSymbols);
  }
  void Sym(TableId t, uint32_t s) { w.Bits(codes[t].length[s], codes[t].code[s]); }
  void Literal(uint8_t b) { Sym(LitTable, b); }
  void Literals(const char* text) {
    for (; *text; ++text) Literal(static_cast<uint8_t>(*text));
  }
  void Bits(uint32_t n, uint32_t v) { w.Bits(n, v); }
  // Symbol 256 and the end-of-file bits: 0, then "next file needs new tables".
  void EndOfFile(bool newTablesNext = false) {
    Sym(LitTable, 256);
    w.Bit(0);
    w.Bit(newTablesNext);
  }
  // Symbol 256 followed by "new tables follow".
  void EndOfBlock() {
    Sym(LitTable, 256);
    w.Bit(1);
  }
  std::vector<uint8_t> Bytes() const { return w.bytes; }

  BitWriter w;
  std::array<uint8_t, TableLengthCount> previous{};
  CanonicalCode codes[4];
};

// A PackedSource over a byte vector.
class VectorSource final : public PackedSource {
 public:
  explicit VectorSource(std::vector<uint8_t> d) : data(std::move(d)) {}
  bool IsOpen() const override { return open; }
  int32_t Read(void* buffer, uint32_t count) override {
    ++reads;
    size_t n = data.size() - pos;
    if (n > count) n = count;
    if (n > 0) std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return static_cast<int32_t>(n);
  }
  uint32_t CurrentFileFlags() const override { return flags; }
  int64_t CurrentBlockPosition() const override { return blockPos; }

  std::vector<uint8_t> data;
  size_t pos = 0;
  bool open = true;
  uint32_t flags = 0;
  int64_t blockPos = 0;
  int reads = 0;
};

// A sink that keeps what it gets and counts the pieces.
class VectorSink final : public UnpackedSink {
 public:
  void Write(const void* d, uint32_t size) override {
    const auto* p = static_cast<const uint8_t*>(d);
    bytes.insert(bytes.end(), p, p + size);
    ++writes;
  }
  std::vector<uint8_t> bytes;
  int writes = 0;
};

// One decoder run over a stream with its state open to the test.
struct DecodeRun {
  PackedDataStream stream;
  Decompressor dec{&stream};
  VectorSink sink;
  DecodeRun() { dec.SetupWindow(nullptr); }
  // Decodes one file; returns the bytes written for it.
  std::vector<uint8_t> File(const std::vector<uint8_t>& packed, int64_t size, bool solid = false,
                            int version = 29) {
    VectorSource source(packed);
    stream.ResetStream();
    stream.packedRemaining = static_cast<int64_t>(packed.size());
    stream.AttachFiles(&source, &sink);
    sink.bytes.clear();
    dec.expectedSize = size;
    dec.Decompress(version, solid);
    stream.sourceArchive = nullptr;
    return sink.bytes;
  }
};
