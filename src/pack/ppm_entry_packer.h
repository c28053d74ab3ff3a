// The archive writer's choice between LZ and PPM for each entry, and the
// parameters of PPM coding.
//
// Methods: Lz never uses PPM; Ppm codes every packed entry with PPM; Auto
// tries both on the entry's first piece when it looks like text and takes
// PPM when that codes it smaller; ByLevel (the default) is Lz up to level 4
// and Auto at level 5. LZ extracts many times faster than PPM, which pays
// only where the smallest archive is asked for.
//
// Parameters by level (order / model memory in MB): 1: 4/16, 2: 5/32,
// 3: 6/64, 4: 8/96, 5: 12/128; --ppm-order and --ppm-mem override them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/ppm_encoder.h"

enum class PackMethod { Lz, Ppm, Auto, ByLevel };

struct PpmChoice {
  PackMethod method = PackMethod::ByLevel;
  uint32_t order = 0;     // 0: by level
  uint32_t memoryMb = 0;  // 0: by level
};

PpmSettings PpmSettingsForLevel(int level, const PpmChoice& choice);

// Lz, Ppm or Auto: what `choice` means at `level`.
PackMethod EffectiveMethod(const PpmChoice& choice, int level);

// Text-like: almost only printable bytes, white space and bytes of 0x80 and
// above (code pages, UTF-8), judged on a sample spread over the data.
bool LooksLikeText(const uint8_t* data, size_t size);

// Already packed (or random) data, which LZ and PPM cannot shrink: the
// order-0 entropy of a sample of at least 4 KB is above 7.9 bits per byte.
bool LooksIncompressible(const uint8_t* data, size_t size);
