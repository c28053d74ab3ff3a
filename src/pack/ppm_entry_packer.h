// PpmEntryPacker: the archive writer's choice between LZ and PPM blocks for
// each entry, and the PPM coding of the entries it chooses.
//
// Methods: Lz never uses PPM; Ppm codes every packed entry with PPM; Auto
// (the default) tries PPM on entries that look like text and keeps it when it
// is smaller than the LZ coding of the same bytes.
//
// Solid archives: the decoder keeps one window and one PPM model for the
// whole stream. With Ppm every entry is a PPM file and each entry after the
// first continues the model (its block header has no reset). Auto in a solid
// archive keeps LZ: the LZ encoder's window must see every byte the decoder's
// window sees, so the two cannot alternate between entries of one stream.
//
// Parameters by level (order / model memory in MB): 1: 4/16, 2: 5/32,
// 3: 6/64, 4: 8/96, 5: 12/128; --ppm-order and --ppm-mem override them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/ppm_encoder.h"

enum class PackMethod { Lz, Ppm, Auto };

struct PpmChoice {
  PackMethod method = PackMethod::Auto;
  uint32_t order = 0;     // 0: by level
  uint32_t memoryMb = 0;  // 0: by level
};

PpmSettings PpmSettingsForLevel(int level, const PpmChoice& choice);

// Text-like: almost only printable bytes, white space and bytes of 0x80 and
// above (code pages, UTF-8), judged on a sample spread over the data.
bool LooksLikeText(const uint8_t* data, size_t size);

class PpmEntryPacker {
 public:
  PpmEntryPacker(const PpmChoice& choice, int level, bool solid);

  // Whether the writer must hold each entry in memory to offer it to Pack.
  bool WantsEntries() const { return choice.method != PackMethod::Lz; }
  // For Auto in a non-solid archive the writer compares with LZ.
  bool ComparesWithLz() const { return choice.method == PackMethod::Auto; }

  // Codes `data` as a PPM file into `packed` when this entry should use PPM
  // (false: use LZ). `continuesSolid` is the file header's solid flag.
  bool Pack(const uint8_t* data, size_t size, std::vector<uint8_t>& packed, bool& continuesSolid);
  // The entry packed last was not kept (undone or LZ won): a solid stream
  // cannot continue from it.
  void Forget();

 private:
  PpmChoice choice;
  PpmSettings settings;
  bool solid;
  bool haveSolidModel = false;
  std::vector<uint8_t> scratch;
  PpmEncoder encoder{scratch};
};
