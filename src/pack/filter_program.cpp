// Standard filter code for filter records. See filter_program.h.
#include "pack/filter_program.h"

#include <bit>
#include <utility>

#include "crypt/crc32.h"

namespace {

struct TableRow {
  StandardFilterKind kind;
  uint32_t length;
  uint32_t crc;
};

// The recognition table of the format.
constexpr TableRow Table[] = {
    {StandardFilterKind::E8, 53, 0xAD576887u},      {StandardFilterKind::E8E9, 57, 0x3CD7E57Eu},
    {StandardFilterKind::Itanium, 120, 0x3769893Fu}, {StandardFilterKind::Delta, 29, 0x0E06077Du},
    {StandardFilterKind::Rgb, 149, 0x1C2C5DC8u},     {StandardFilterKind::Audio, 216, 0xBC85E701u},
    {StandardFilterKind::Upcase, 40, 0x46B9C560u},
};

}  // namespace

void SetFilterCodeChecksum(std::vector<uint8_t>& code) {
  uint8_t x = 0;
  for (size_t i = 1; i < code.size(); ++i) x ^= code[i];
  code[0] = x;
}

bool FitCodeToLengthAndCrc(std::vector<uint8_t>& code, size_t length, uint32_t crc) {
  if (code.empty() || code.size() + 4 > length) return false;
  code.resize(length, 0);
  const size_t patch = length - 4;
  const auto crcWith = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) code[patch + i] = static_cast<uint8_t>(x >> (8 * i));
    SetFilterCodeChecksum(code);
    return Crc32(code.data(), code.size());
  };
  const uint32_t base = crcWith(0);
  // rows[b]: which unknown bits flip CRC bit b; rhs bit b: the flip wanted.
  uint32_t rows[32] = {};
  for (int j = 0; j < 32; ++j) {
    const uint32_t column = crcWith(1u << j) ^ base;
    for (int b = 0; b < 32; ++b) rows[b] |= ((column >> b) & 1u) << j;
  }
  uint32_t rhs = crc ^ base;
  int rank = 0;
  for (int col = 0; col < 32 && rank < 32; ++col) {
    int pivot = rank;
    while (pivot < 32 && !((rows[pivot] >> col) & 1)) ++pivot;
    if (pivot == 32) continue;
    std::swap(rows[pivot], rows[rank]);
    const uint32_t a = (rhs >> pivot) & 1, b = (rhs >> rank) & 1;
    if (a != b) rhs ^= (1u << pivot) | (1u << rank);
    for (int i = 0; i < 32; ++i) {
      if (i != rank && ((rows[i] >> col) & 1)) {
        rows[i] ^= rows[rank];
        rhs ^= ((rhs >> rank) & 1u) << i;
      }
    }
    ++rank;
  }
  // Reduced rows: a pivot row's lowest bit is its pivot; free unknowns are 0.
  uint32_t solution = 0;
  for (int i = 0; i < rank; ++i) solution |= ((rhs >> i) & 1u) << std::countr_zero(rows[i]);
  return crcWith(solution) == crc;
}

std::vector<uint8_t> StandardFilterCode(StandardFilterKind kind) {
  for (const TableRow& row : Table) {
    if (row.kind != kind) continue;
    // Checksum byte, then the bits 0 (no static data) and 101110 (RET: opcode
    // 22 coded in six bits as 22 + 24), then zeros.
    std::vector<uint8_t> code = {0, 0x5C};
    if (!FitCodeToLengthAndCrc(code, row.length, row.crc)) return {};
    return code;
  }
  return {};
}
