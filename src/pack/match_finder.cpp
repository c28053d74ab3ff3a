// Bucketed hash and binary-tree match search. See match_finder.h for the
// table invariants.
#include "pack/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pack/lz_encode_tables.h"

namespace {

constexpr uint32_t ChainMask = lzenc::WindowBytes - 1;
// Bucket slots: the low 24 bits of a position, and 8 bits of its hash above.
constexpr uint32_t SlotPosMask = 0xFFFFFF;
static_assert(lzenc::WindowBytes <= SlotPosMask);
// Bucket candidates whose bytes Prefetch requests.
constexpr int PrefetchCandidates = 3;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t Load16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }

inline uint32_t Hash4(const uint8_t* p, int bits) { return (Load32(p) * 2654435761u) >> (32 - bits); }

// The buckets of the hash-chain mode hash 5 bytes: with 4, candidates that
// share only 4 bytes (common in machine code and tables) fill the buckets,
// while a 4-byte match far away rarely saves anything. Nearer 4-byte matches
// come from `head4`.
inline uint32_t Hash5(const uint8_t* p, int bits) {
  const uint64_t v = (static_cast<uint64_t>(Load32(p)) << 24) | (static_cast<uint64_t>(p[4]) << 56);
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

inline uint32_t Hash3(const uint8_t* p, int bits) {
  return ((Load32(p) << 8) * 2654435761u) >> (32 - bits);
}

}  // namespace

uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t start, uint32_t limit) {
  uint32_t n = start;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    const uint64_t diff = x ^ y;
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        // The first differing byte holds the lowest set bit.
        return n + (static_cast<uint32_t>(__builtin_ctzll(diff)) >> 3);
      } else {
        while (a[n] == b[n]) ++n;
        return n;
      }
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

void MatchFinder::Allocate(bool binaryTree) {
  binaryTree_ = binaryTree;
  if (head3_.empty()) {
    head3_.assign(size_t{1} << Hash3Bits, 0);
    head2_.assign(size_t{1} << 16, 0);
  }
  if (!binaryTree && head4_.empty()) {
    head4_.assign(size_t{1} << Head4Bits, 0);
    // One spare line so that the buckets can start on a 64-byte boundary.
    buckets_.assign((size_t{BucketSlots} << BucketBits) + BucketSlots, 0);
    const uintptr_t addr = reinterpret_cast<uintptr_t>(buckets_.data());
    bucketBase_ = ((64 - addr % 64) % 64) / sizeof(uint32_t);
  }
  if (binaryTree && right_.empty()) {
    head_.assign(size_t{1} << HashBits, 0);
    chain_.assign(lzenc::WindowBytes, 0);
    right_.assign(lzenc::WindowBytes, 0);
  }
}

void MatchFinder::Clear() {
  ResetAdaptation();
  // Empty slots hold a position 4 MB before the first one: beyond every
  // distance, so no search takes them for a candidate, just as it passes over
  // the stale entries a later non-solid file finds.
  constexpr uint32_t empty = 0u - lzenc::WindowBytes;
  std::fill(head_.begin(), head_.end(), empty);
  std::fill(head3_.begin(), head3_.end(), empty);
  std::fill(head2_.begin(), head2_.end(), empty);
  std::fill(head4_.begin(), head4_.end(), empty);
  std::fill(chain_.begin(), chain_.end(), empty);
  std::fill(right_.begin(), right_.end(), empty);
  std::fill(buckets_.begin(), buckets_.end(), empty & SlotPosMask);
}

void MatchFinder::Insert(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, uint32_t avail) {
  head3_[Hash3(cur, Hash3Bits)] = pos;
  head2_[Load16(cur)] = pos;
  if (binaryTree_) {
    SearchTree(cur, pos, maxDistance, std::min<uint32_t>(avail, lzenc::MaxMatchLength), 0, nullptr, 0);
    return;
  }
  head4_[Hash4(cur, Head4Bits)] = pos;
  if (avail < 5) return;  // too short to hash for the buckets, and to match there
  const uint32_t h = Hash5(cur, BucketBits + 8);
  uint32_t* bucket = Bucket(h);
  std::memmove(bucket + 1, bucket, (BucketSlots - 1) * sizeof(uint32_t));
  bucket[0] = (pos & SlotPosMask) | (h << 24);
}

int MatchFinder::SearchTree(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, uint32_t limit,
                            uint32_t bestLength, LzMatch* out, int count) {
  const uint32_t h = Hash4(cur, HashBits);
  uint32_t cand = head_[h];
  head_[h] = pos;
  // Where the next smaller / larger candidate is to be linked.
  uint32_t* smaller = &chain_[pos & ChainMask];
  uint32_t* larger = &right_[pos & ChainMask];
  uint32_t smallerLength = 0, largerLength = 0;
  for (int depth = chainDepth_;; --depth) {
    const uint32_t dist = pos - cand;
    if (depth == 0 || dist == 0 || dist > maxDistance) {
      // A link 4 MB back: beyond every distance, so it ends later walks.
      *smaller = *larger = pos - lzenc::WindowBytes;
      break;
    }
    const uint8_t* c = cur - dist;
    uint32_t len = CommonLength(cur, c, std::min(smallerLength, largerLength), limit);
    if (out && len > bestLength && CommonLength(cur, c, 0, len) == len) {
      if (count == MaxMatches) count--;  // keep the longest
      out[count++] = {len, dist};
      bestLength = len;
    }
    if (len >= limit || len >= static_cast<uint32_t>(niceLength_)) {
      // Same bytes as far as needed: cand's subtrees become pos's.
      *smaller = chain_[cand & ChainMask];
      *larger = right_[cand & ChainMask];
      break;
    }
    if (c[len] < cur[len]) {
      *smaller = cand;
      smaller = &right_[cand & ChainMask];
      cand = *smaller;
      smallerLength = len;
    } else {
      *larger = cand;
      larger = &chain_[cand & ChainMask];
      cand = *larger;
      largerLength = len;
    }
  }
  return count;
}

void MatchFinder::Prefetch(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, int step) const {
  if (step > 1) return;
  const uint32_t h = Hash5(cur, BucketBits + 8);
  const uint32_t* bucket = Bucket(h);
  if (step == 0) {
    __builtin_prefetch(&head4_[Hash4(cur, Head4Bits)]);
    __builtin_prefetch(bucket);
    return;
  }
  const uint32_t dist4 = pos - head4_[Hash4(cur, Head4Bits)];
  if (dist4 != 0 && dist4 <= maxDistance) __builtin_prefetch(cur - dist4);
  // Where searches walk only one bucket in WalkProbeInterval, the candidates'
  // bytes would mostly go unread: requesting them would only hold up the
  // requests that are read (the next buckets, the 4-byte candidates).
  if (walkScore_ < WalkScoreThreshold) return;
  const uint32_t tag = h & 0xFF;
  int requested = 0;
  // Only the newer half is looked at: in noisy data the tags rarely agree, and
  // scanning the whole line costs more than the requests save.
  for (int i = 0; i < BucketSlots / 2 && requested < PrefetchCandidates; ++i) {
    const uint32_t dist = (pos - bucket[i]) & SlotPosMask;
    if (dist == 0 || dist > maxDistance) return;
    if ((bucket[i] >> 24) != tag) continue;
    __builtin_prefetch(cur - dist);
    ++requested;
  }
}

int MatchFinder::FindMatches(const uint8_t* cur, uint32_t pos, uint32_t maxDistance, uint32_t avail,
                             uint32_t maxLength, LzMatch* out) {
  const uint32_t limit = std::min(avail, maxLength);
  int count = 0;
  uint32_t bestLength = 1;

  // Length-2 candidate within 256 bytes.
  const uint32_t key2 = Load16(cur);
  const uint32_t dist2 = pos - head2_[key2];
  head2_[key2] = pos;
  if (dist2 != 0 && dist2 <= 256 && dist2 <= maxDistance) {
    const uint8_t* c = cur - dist2;
    if (c[0] == cur[0] && c[1] == cur[1]) {
      const uint32_t len = CommonLength(cur, c, 2, limit);
      out[count++] = {len, dist2};
      bestLength = len;
    }
  }

  // Length-3 (or longer) candidate from the 3-byte table, useful within 8 KB.
  const uint32_t h3 = Hash3(cur, Hash3Bits);
  const uint32_t cand3 = head3_[h3];
  head3_[h3] = pos;
  const uint32_t dist3 = pos - cand3;
  if (dist3 != 0 && dist3 < 0x2000 && dist3 <= maxDistance) {
    const uint8_t* c = cur - dist3;
    if (bestLength < 3 && c[0] == cur[0] && c[1] == cur[1] && c[2] == cur[2]) {
      const uint32_t len = CommonLength(cur, c, 3, limit);
      if (len > bestLength) {
        out[count++] = {len, dist3};
        bestLength = len;
      }
    }
  }

  if (binaryTree_) return SearchTree(cur, pos, maxDistance, limit, bestLength, out, count);

  // The nearest position with the same 4-byte hash.
  const uint32_t h4 = Hash4(cur, Head4Bits);
  const uint32_t dist4 = pos - head4_[h4];
  head4_[h4] = pos;
  const uint32_t first4 = Load32(cur);
  if (dist4 != 0 && dist4 <= maxDistance && limit >= 4 && bestLength < limit &&
      Load32(cur - dist4) == first4) {
    const uint32_t len = CommonLength(cur, cur - dist4, 4, limit);
    if (len > bestLength) {
      out[count++] = {len, dist4};
      bestLength = len;
    }
  }

  if (avail < 5) return count;
  const uint32_t h = Hash5(cur, BucketBits + 8);
  const uint32_t tag = h & 0xFF;
  uint32_t* bucket = Bucket(h);
  uint32_t slots[BucketSlots];
  std::memcpy(slots, bucket, sizeof(slots));
  std::memcpy(bucket + 1, slots, (BucketSlots - 1) * sizeof(uint32_t));
  bucket[0] = (pos & SlotPosMask) | (tag << 24);
  if (bestLength >= limit) return count;
  if (bestLength < 3) bestLength = 3;  // the buckets look for 4 bytes and more

  // Where walks have rarely found anything longer than the short tables
  // (noisy data), only one search in WalkProbeInterval walks the bucket; its
  // result keeps the figure current.
  if (walkScore_ < WalkScoreThreshold && (++walkProbeCounter_ & (WalkProbeInterval - 1)) != 0) {
    return count;
  }

  // Adaptive depth: unless recent walks often found better matches past the
  // first quarter of their candidates, the walk stops after half of them, or
  // after the first quarter where such finds have become rare; one walk in
  // eight still goes the full depth to keep that figure current.
  const int fullDepth = std::min(chainDepth_, BucketSlots);
  const int shallowDepth = std::max(fullDepth >> 2, 1);
  bool deep = fullDepth > shallowDepth;
  int walkDepth = fullDepth;
  if (deep && deepScore_ < FullDepthScore) {
    deep = (++probeCounter_ & (ProbeInterval - 1)) == 0;
    if (!deep) walkDepth = deepScore_ < DeepScoreThreshold ? shallowDepth : std::max(fullDepth >> 1, 1);
  }

  // The candidates of this hash, newest first, up to the walk's depth. Their
  // bytes are requested together so that the cache misses overlap.
  uint32_t dists[BucketSlots];
  int candidates = 0;
  for (int i = 0; i < BucketSlots && candidates < walkDepth; ++i) {
    const uint32_t dist = (pos - slots[i]) & SlotPosMask;
    if (dist == 0 || dist > maxDistance) break;
    if ((slots[i] >> 24) != tag) continue;
    __builtin_prefetch(cur - dist);
    dists[candidates++] = dist;
  }

  const int countBefore = count;
  bool foundDeep = false;
  bool stopped = false;
  for (int i = 0; i < candidates; ++i) {
    const uint8_t* c = cur - dists[i];
    if (c[bestLength] == cur[bestLength] && Load32(c) == first4) {
      const uint32_t len = CommonLength(cur, c, 4, limit);
      if (len > bestLength) {
        if (count == MaxMatches) count--;  // keep the longest
        out[count++] = {len, dists[i]};
        bestLength = len;
        if (i >= shallowDepth) foundDeep = true;
        if (len >= limit || len >= static_cast<uint32_t>(niceLength_)) {
          stopped = true;
          break;
        }
      }
    }
  }
  if (candidates > 0) {
    const int target = count > countBefore ? DeepScoreMax : 0;
    walkScore_ += (target - walkScore_) >> DeepScoreShift;
  }
  // Only walks that went past the shallow part tell whether it pays.
  if (deep && (foundDeep || (!stopped && candidates == walkDepth))) {
    const int target = foundDeep ? DeepScoreMax : 0;
    deepScore_ += (target - deepScore_) >> DeepScoreShift;
  }
  return count;
}
