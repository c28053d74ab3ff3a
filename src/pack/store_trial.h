// The store decision's trial: whether data whose bytes look already packed
// (LooksIncompressible) still shrinks under LZ with the filters that apply.
//
// Byte entropy alone misjudges data that is smooth rather than repetitive: a
// gradient image uses every byte value about equally often (close to 8 bits
// a byte) yet its pixel differences pack to less than half. So such a file
// is not stored on its entropy: the start of it (StoreTrialBytes) goes
// through the filters the writer would use (chosen by content, or the
// user's forced list) and a quick LZ pass (EstimateLzBytes), and it is coded
// when that saves at least 1/32 of the last StoreJudgedBytes of the sample.
// Packed formats (deflate, Vorbis, JPEG) and random data save nothing there
// and are still stored; their headers and tables, which do shrink, come
// first and are left out of the judgement where the sample is longer.
//
// The quick pass is a greedy parse with a small hash table, not the encoder:
// the decision is made for thousands of packed files (images and sounds) and
// must cost little time and no memory to speak of. It depends on the bytes
// and the filter choice alone (the archive is the same for any thread count).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/filter_encode.h"

// Bytes from a file's start that the trial filters and parses, and the
// bytes at its end whose packed size decides.
constexpr size_t StoreTrialBytes = 128 * 1024;
constexpr size_t StoreJudgedBytes = 64 * 1024;

// True when the first min(size, StoreTrialBytes) bytes of `data`, filtered
// with `filters` (null: none), pack so that their last StoreJudgedBytes (or
// all of them) take at most 31/32 of their size.
bool PacksByTrial(const uint8_t* data, size_t size, const FilterChoice* filters);

// The packed size of `data[countFrom..size)` by a greedy LZ parse of all of
// `data` (matches of 4 bytes and more, at the last earlier occurrence) with
// literals at their order-0 entropy: an estimate of what the encoder makes
// of it.
double EstimateLzBytes(const uint8_t* data, size_t size, size_t countFrom = 0);
