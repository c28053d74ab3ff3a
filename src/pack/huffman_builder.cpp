// Length-limited Huffman lengths: a plain Huffman tree built with the two-queue
// method over the used symbols sorted by frequency, then, when the tree is
// deeper than allowed, lengths clamped to the limit and the Kraft sum repaired
// by lengthening the rarest symbols that still have room, and finally
// shortening the most frequent ones while the sum allows it. The tables of the
// format are small (at most 299 symbols), so clarity wins over speed here.
#include "pack/huffman_builder.h"

#include <algorithm>
#include <cassert>
#include <vector>

void BuildLimitedCodeLengths(const uint32_t* freqs, int count, int maxBits, uint8_t* lengths) {
  assert(maxBits >= 1 && maxBits <= 15);
  std::vector<int> order;  // used symbols, rarest first
  order.reserve(count);
  for (int s = 0; s < count; ++s) {
    lengths[s] = 0;
    if (freqs[s] != 0) order.push_back(s);
  }
  const int n = static_cast<int>(order.size());
  if (n == 0) return;
  if (n == 1) {
    lengths[order[0]] = 1;
    return;
  }
  assert((1 << maxBits) >= n);
  std::stable_sort(order.begin(), order.end(),
                   [freqs](int a, int b) { return freqs[a] < freqs[b]; });

  // Nodes 0..n-1 are the leaves in order; n..2n-2 the internal nodes in the
  // order they are made, which is also by nondecreasing weight.
  std::vector<uint64_t> weight(2 * n - 1);
  std::vector<int> parent(2 * n - 1, -1);
  for (int i = 0; i < n; ++i) weight[i] = freqs[order[i]];
  int leaf = 0, node = n, made = n;
  auto takeSmallest = [&]() {
    if (leaf < n && (node >= made || weight[leaf] <= weight[node])) return leaf++;
    return node++;
  };
  while (made < 2 * n - 1) {
    const int a = takeSmallest();
    const int b = takeSmallest();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  std::vector<int> depth(2 * n - 1, 0);
  for (int i = 2 * n - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;

  // Kraft sum in units of 2^-maxBits.
  const uint64_t full = 1ull << maxBits;
  uint64_t kraft = 0;
  std::vector<int> len(n);
  for (int i = 0; i < n; ++i) {
    len[i] = std::min(depth[i], maxBits);
    kraft += 1ull << (maxBits - len[i]);
  }
  // Lengthen the rarest symbols below the limit until the code fits.
  while (kraft > full) {
    int i = 0;
    while (len[i] >= maxBits) ++i;  // some symbol has room: kraft > full >= n
    ++len[i];
    kraft -= 1ull << (maxBits - len[i]);
  }
  // Give back unused code space to the most frequent symbols.
  for (int i = n - 1; i >= 0; --i) {
    while (len[i] > 1 && kraft + (1ull << (maxBits - len[i])) <= full) {
      kraft += 1ull << (maxBits - len[i]);
      --len[i];
    }
  }
  for (int i = 0; i < n; ++i) lengths[order[i]] = static_cast<uint8_t>(len[i]);
}

void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  uint32_t lengthCount[16] = {};
  for (int s = 0; s < count; ++s) ++lengthCount[lengths[s] & 15];
  lengthCount[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    code = (code + lengthCount[len - 1]) << 1;
    next[len] = code;
  }
  for (int s = 0; s < count; ++s) {
    const int len = lengths[s];
    codes[s] = len == 0 ? 0 : static_cast<uint16_t>(next[len]++);
  }
}

uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int count) {
  uint64_t bits = 0;
  for (int s = 0; s < count; ++s) bits += static_cast<uint64_t>(freqs[s]) * lengths[s];
  return bits;
}
