// Choosing PPM for archive entries (see ppm_entry_packer.h).
#include "pack/ppm_entry_packer.h"

#include <algorithm>

PpmSettings PpmSettingsForLevel(int level, const PpmChoice& choice) {
  static const uint32_t orders[6] = {6, 4, 5, 6, 8, 12};
  static const uint32_t megabytes[6] = {64, 16, 32, 64, 96, 128};
  const int l = std::clamp(level, 0, 5);
  PpmSettings s;
  s.order = PpmEncoder::CodableOrder(choice.order != 0 ? choice.order : orders[l]);
  s.memoryMb = std::clamp<uint32_t>(choice.memoryMb != 0 ? choice.memoryMb : megabytes[l], 1, 256);
  return s;
}

bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  // Up to 64 KB in 16 pieces spread over the data.
  const size_t pieces = 16;
  const size_t piece = std::min<size_t>(4096, (size + pieces - 1) / pieces);
  size_t seen = 0;
  size_t odd = 0;
  for (size_t k = 0; k < pieces; ++k) {
    const size_t start = size <= piece ? 0 : (size - piece) / (pieces - 1) * k;
    const size_t end = std::min(size, start + piece);
    for (size_t i = start; i < end; ++i) {
      const uint8_t b = data[i];
      const bool textual = (b >= 0x20 && b != 0x7F) || b == '\n' || b == '\r' || b == '\t' || b == '\f';
      odd += !textual;
    }
    seen += end - start;
    if (size <= piece) break;
  }
  return odd * 100 <= seen;  // at most 1 % control bytes
}

PpmEntryPacker::PpmEntryPacker(const PpmChoice& c, int level, bool solidArchive)
    : choice(c), settings(PpmSettingsForLevel(level, c)), solid(solidArchive) {}

bool PpmEntryPacker::Pack(const uint8_t* data, size_t size, std::vector<uint8_t>& packed, bool& continuesSolid) {
  if (choice.method == PackMethod::Lz) return false;
  if (choice.method == PackMethod::Auto && (solid || !LooksLikeText(data, size))) return false;
  const bool continueModel = solid && haveSolidModel;
  if (!continueModel) encoder.BeginNonSolidFile();
  scratch.clear();
  if (!EncodePpmFile(encoder, data, size, settings, continueModel)) {
    Forget();
    return false;
  }
  packed.swap(scratch);
  scratch.clear();
  continuesSolid = continueModel;
  haveSolidModel = solid;
  return true;
}

void PpmEntryPacker::Forget() { haveSolidModel = false; }
