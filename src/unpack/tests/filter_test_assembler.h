// Test writers for filter code and filter records: an MSB-first bit writer, a
// small assembler for the filter machine's bit-coded instructions, a record
// builder, and a helper that pads code to a given length and solves four free
// bytes so that it gets a given CRC-32 (CRC-32 is affine in the data bits).
#pragma once

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypt/crc32.h"
#include "unpack/filter_machine.h"

namespace filtertest {

class BitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bitCount % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bitCount % 8));
      ++bitCount;
    }
  }
  // The variable-length number of records and code, shortest form.
  void PutNumber(uint32_t v) {
    if (v < 16) {
      Put(0, 2), Put(v, 4);
    } else if (v < 256) {
      Put(1, 2), Put(v, 8);
    } else if (v >= 0xFFFFFF00u) {
      Put(1, 2), Put(0, 4), Put(v & 0xFF, 8);
    } else if (v < 0x10000) {
      Put(2, 2), Put(v, 16);
    } else {
      Put(3, 2), Put(v >> 16, 16), Put(v & 0xFFFF, 16);
    }
  }
  void PutBytes(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) Put(b, 8);
  }
  std::vector<uint8_t> bytes;
  uint32_t bitCount = 0;
};

struct Opnd {
  enum Kind { Reg, Imm, Mem, MemBase, Abs, None } kind;
  uint32_t value;
  uint32_t base;
};
inline Opnd R(uint32_t r) { return {Opnd::Reg, r, 0}; }
inline Opnd I(uint32_t v) { return {Opnd::Imm, v, 0}; }
inline Opnd M(uint32_t r) { return {Opnd::Mem, r, 0}; }
inline Opnd M(uint32_t r, uint32_t base) { return {Opnd::MemBase, r, base}; }
inline Opnd A(uint32_t base) { return {Opnd::Abs, 0, base}; }
// A jump or call target given as an absolute instruction index.
inline Opnd To(uint32_t index) { return I(index + 256); }

class Assembler {
 public:
  // Appends one instruction; returns its index.
  uint32_t Emit(uint32_t opcode, Opnd a = {Opnd::None, 0, 0}, Opnd b = {Opnd::None, 0, 0}, bool byteMode = false) {
    if (opcode < 8) {
      code.Put(opcode, 4);
    } else {
      code.Put(opcode + 24, 6);
    }
    if (OpcodeTable[opcode] & OpByteMode) code.Put(byteMode ? 1 : 0, 1);
    if (a.kind != Opnd::None) PutOperand(a, byteMode);
    if (b.kind != Opnd::None) PutOperand(b, byteMode);
    return count++;
  }
  uint32_t Byte(uint32_t opcode, Opnd a, Opnd b = {Opnd::None, 0, 0}) { return Emit(opcode, a, b, true); }

  // The code bytes: checksum byte, static-data flag (and data), instructions.
  std::vector<uint8_t> Code(const std::vector<uint8_t>& staticData = {}) const {
    BitWriter out;
    out.Put(0, 8);
    if (staticData.empty()) {
      out.Put(0, 1);
    } else {
      out.Put(1, 1);
      out.PutNumber(static_cast<uint32_t>(staticData.size() - 1));
      out.PutBytes(staticData);
    }
    for (uint32_t i = 0; i < code.bitCount; ++i) out.Put((code.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
    FixChecksum(out.bytes);
    return out.bytes;
  }

  static void FixChecksum(std::vector<uint8_t>& c) {
    uint8_t x = 0;
    for (size_t i = 1; i < c.size(); ++i) x ^= c[i];
    c[0] = x;
  }

  uint32_t count = 0;

 private:
  void PutOperand(const Opnd& o, bool byteMode) {
    switch (o.kind) {
      case Opnd::Reg: code.Put(8 | o.value, 4); break;
      case Opnd::Imm:
        code.Put(0, 2);
        if (byteMode) {
          code.Put(o.value & 0xFF, 8);
        } else {
          code.PutNumber(o.value);
        }
        break;
      case Opnd::Mem: code.Put(0x10 | o.value, 6); break;
      case Opnd::MemBase: code.Put(0x30 | o.value, 7), code.PutNumber(o.base); break;
      case Opnd::Abs: code.Put(7, 4), code.PutNumber(o.base); break;
      case Opnd::None: break;
    }
  }
  BitWriter code;
};

// Pads `code` with zeros to `length` bytes and sets its last four bytes and
// the checksum byte so that the CRC-32 of the whole is `crc`. False when the
// system of equations happens to be singular.
inline bool ForceLengthAndCrc(std::vector<uint8_t>& code, size_t length, uint32_t crc) {
  if (code.size() + 4 > length) return false;
  code.resize(length, 0);
  const size_t patch = length - 4;
  const auto crcWith = [&](uint32_t x) {
    std::vector<uint8_t> c = code;
    for (int i = 0; i < 4; ++i) c[patch + i] = static_cast<uint8_t>(x >> (8 * i));
    Assembler::FixChecksum(c);
    return Crc32(c.data(), c.size());
  };
  const uint32_t base = crcWith(0);
  uint32_t columns[32];
  for (int j = 0; j < 32; ++j) columns[j] = crcWith(1u << j) ^ base;
  // Gaussian elimination over GF(2): rows are CRC bits, unknowns are x bits.
  uint32_t rows[32];
  uint32_t rhs = 0;
  for (int bit = 0; bit < 32; ++bit) {
    rows[bit] = 0;
    for (int j = 0; j < 32; ++j) rows[bit] |= ((columns[j] >> bit) & 1u) << j;
    rhs |= (((crc ^ base) >> bit) & 1u) << bit;
  }
  // The checksum byte fixes the parity of all bytes, and CRC-32's polynomial
  // has the factor x + 1, so the system has rank 31: free unknowns stay 0
  // and a CRC of valid code always satisfies the dependent equation.
  uint32_t solution = 0;
  int row = 0;
  for (int col = 0; col < 32 && row < 32; ++col) {
    int sel = -1;
    for (int i = row; i < 32; ++i) {
      if ((rows[i] >> col) & 1) {
        sel = i;
        break;
      }
    }
    if (sel < 0) continue;
    std::swap(rows[sel], rows[row]);
    const uint32_t rs = (rhs >> sel) & 1, rr = (rhs >> row) & 1;
    rhs = (rhs & ~((1u << sel) | (1u << row))) | (rs << row) | (rr << sel);
    for (int i = 0; i < 32; ++i) {
      if (i != row && ((rows[i] >> col) & 1)) {
        rows[i] ^= rows[row];
        rhs ^= ((rhs >> row) & 1u) << i;
      }
    }
    ++row;
  }
  // Read the solution from the reduced rows: each pivot row has its pivot
  // column as its lowest set bit, and free columns are 0.
  for (int i = 0; i < row; ++i) {
    const int col = std::countr_zero(rows[i]);
    solution |= ((rhs >> i) & 1u) << col;
  }
  for (int i = 0; i < 4; ++i) code[patch + i] = static_cast<uint8_t>(solution >> (8 * i));
  Assembler::FixChecksum(code);
  return Crc32(code.data(), code.size()) == crc;
}

// A filter record: flags byte, coded length, body.
inline std::vector<uint8_t> Record(uint8_t flags, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> rec;
  const size_t n = body.size();
  if (n >= 1 && n <= 6) {
    rec.push_back(static_cast<uint8_t>((flags & ~7) | (n - 1)));
  } else if (n >= 7 && n < 7 + 256) {
    rec.push_back(static_cast<uint8_t>((flags & ~7) | 6));
    rec.push_back(static_cast<uint8_t>(n - 7));
  } else {
    rec.push_back(static_cast<uint8_t>((flags & ~7) | 7));
    rec.push_back(static_cast<uint8_t>(n >> 8));
    rec.push_back(static_cast<uint8_t>(n));
  }
  rec.insert(rec.end(), body.begin(), body.end());
  return rec;
}

}  // namespace filtertest
