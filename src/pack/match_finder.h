// MatchFinder: the encoder's match search over its 4 MB window.
//
// Positions are the encoder's stream positions taken modulo 2^32. Every
// candidate is verified byte by byte and must lie within the distance the
// caller allows, so stale entries (from an earlier non-solid file, from
// wrapped positions, or the empty slots Clear leaves, which hold a position
// 4 MB before the run's first) can only shorten a search, never produce a
// wrong match; the first file of a run is searched like any later one.
//
// Hash-chain mode (levels 1 to 3) keeps, for each 5-byte hash, a bucket of the
// newest BucketSlots positions in one 64-byte cache line, newest first. Each
// slot holds the low 24 bits of the position and 8 more bits of the hash, so
// candidates of other hashes sharing the bucket are passed over without
// touching the window, and distances are taken modulo 2^24 (beyond the 4 MB
// window, so a slot that old only reads as some in-window distance whose
// bytes then fail the check). A search costs one cache miss for the bucket,
// after which the window bytes of all its candidates are requested at once, so
// their misses overlap instead of following one another as along a chain.
// `head4` keeps the newest position for each 4-byte hash (a table small
// enough to stay in cache), which finds the nearest 4-byte match.
//
// The walk over a bucket adapts its depth: unless the candidates past the
// first quarter of a walk often give longer matches (text), walks stop
// halfway, and where they have stopped giving them (noisy data whose hashes
// repeat without longer matches behind them) after that quarter; one walk in
// eight still goes the full depth to notice when deeper candidates pay again.
// The parser also requests the next positions' buckets and first candidates
// ahead of time (Prefetch).
//
// Binary-tree mode (for the price-driven parser, which searches every
// position): `head` holds the newest position of each 4-byte hash, `chain_`
// and `right_` the two children of each position in a tree of earlier
// positions with the same hash, ordered by the bytes that follow, so a search
// descends towards the longest matches instead of walking every candidate.
// Links reached through stale or missing entries can break the ordering;
// reported matches are therefore verified from their first byte, and a broken
// tree can only cost compression, never correctness.
//
// `head3` keeps the newest position for each 3-byte hash: length-3 matches
// are codable only within 8 KB, where a short table finds them cheaply.
// `head2` does the same for each pair of bytes: length-2 matches are codable
// only within 256 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/large_table.h"

struct LzMatch {
  uint32_t length;
  uint32_t distance;
};

class MatchFinder {
 public:
  // Longest list FindMatches can return.
  static constexpr int MaxMatches = 64;

  // Chooses hash chains (false) or binary trees (true) and allocates.
  void Allocate(bool binaryTree);
  void Clear();
  // Forgets what earlier searches taught about the data (the chain-walk depth
  // chosen), so that a new non-solid file is packed the same wherever it
  // comes in a run. Clear does this too.
  void ResetAdaptation() {
    deepScore_ = DeepScoreMax;
    probeCounter_ = 0;
    walkScore_ = DeepScoreMax;
    walkProbeCounter_ = 0;
  }
  void SetSearch(int chainDepth, int niceLength) {
    chainDepth_ = chainDepth;
    niceLength_ = niceLength;
  }

  // Inserts `pos` (bytes at `cur`, at least 4 readable, 5 for the chains;
  // `maxDistance` and `avail` as for FindMatches).
  void Insert(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, uint32_t avail);

  // Hash-chain mode: starts loading what a search at `pos` (bytes at `cur`,
  // at least 5 readable, `maxDistance` as for FindMatches) will read at its
  // step `step` (0: the bucket and the 4-byte head; 1: the bytes of the
  // 4-byte head's candidate and, unless searches are passing over the bucket
  // walk (noisy data), of the bucket's first candidates, reading what an
  // earlier call should have requested; later steps request nothing). The
  // parser asks for the next few positions while it searches the current
  // one, so their memory waits overlap with it. Changes nothing.
  void Prefetch(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, int step) const;

  // Inserts `pos` and returns in `out` the matches found, lengths strictly
  // increasing, each with the nearest distance seen for that length.
  // `maxDistance` bounds the distance (window and data start), `avail` the
  // bytes readable at cur (at least 4); lengths are capped at
  // min(avail, maxLength).
  int FindMatches(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, uint32_t avail,
                  uint32_t maxLength, LzMatch* out);

 private:
  // Slots per hash-chain bucket (one 64-byte line) and the bucket count.
  static constexpr int BucketSlots = 16;
  static constexpr int BucketBits = 18;
  static constexpr int HashBits = 20;
  static constexpr int Hash3Bits = 14;
  static constexpr int Head4Bits = 18;

  LargeTable<uint32_t> head_;
  std::vector<uint32_t> head3_;
  std::vector<uint32_t> head2_;
  std::vector<uint32_t> head4_;   // hash-chain mode only (1 MB, mostly cached)
  LargeTable<uint32_t> buckets_;  // hash-chain mode only; from bucketBase_ on
  size_t bucketBase_ = 0;         // first index aligned to 64 bytes
  LargeTable<uint32_t> chain_;    // tree mode: left children
  LargeTable<uint32_t> right_;    // tree mode: right children
  bool binaryTree_ = false;

  // Tree search from the 4-byte hash head; records matches longer than
  // bestLength in out[count..] when `out` is set.
  int SearchTree(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, uint32_t limit,
                 uint32_t bestLength, LzMatch* out, int count);
  int chainDepth_ = 16;
  int niceLength_ = 64;

  uint32_t* Bucket(uint32_t hash) { return &buckets_[bucketBase_ + (hash >> 8) * BucketSlots]; }
  const uint32_t* Bucket(uint32_t hash) const {
    return &buckets_[bucketBase_ + (hash >> 8) * BucketSlots];
  }

  // Share of recent full-depth bucket walks that found a longer match past the
  // first quarter of their candidates, in units of 1/DeepScoreMax, decaying
  // by 1/2^DeepScoreShift per walk. Below FullDepthScore walks stop after
  // half of the candidates, below DeepScoreThreshold after the first quarter,
  // except every ProbeInterval-th one.
  static constexpr int DeepScoreMax = 1 << 12;
  static constexpr int DeepScoreShift = 5;
  static constexpr int FullDepthScore = DeepScoreMax * 7 / 32;
  static constexpr int DeepScoreThreshold = DeepScoreMax / 32;
  static constexpr uint32_t ProbeInterval = 8;
  int deepScore_ = DeepScoreMax;
  uint32_t probeCounter_ = 0;

  // Share of recent bucket walks with candidates that found a match longer
  // than the short tables' (same units and decay). Below WalkScoreThreshold
  // only every WalkProbeInterval-th search walks the bucket.
  static constexpr int WalkScoreThreshold = DeepScoreMax / 16;
  static constexpr uint32_t WalkProbeInterval = 8;
  int walkScore_ = DeepScoreMax;
  uint32_t walkProbeCounter_ = 0;
};

// Bytes equal at a and b, from `start`, up to `limit`.
uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t start, uint32_t limit);
