// MatchFinder in hash-chain mode: the bucket walk's depth, and whether the
// bucket is walked at all, adapt to the data, and a stretch of data where the
// walks never pay must not leave later data searched shallowly. All records
// share one bucket, far more of them than it holds, so the newest must be the
// ones kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack/match_finder.h"

namespace {

constexpr uint32_t ChainDepth = 16;
// Every record starts with this key, so all records share one bucket.
constexpr char Key[] = "ABCDE";
constexpr uint32_t KeyBytes = 5;
constexpr uint32_t SuffixBytes = 20;
constexpr uint32_t RecordBytes = KeyBytes + SuffixBytes;

// Records of the key and a lowercase suffix. In the first `noisy` records the
// suffix starts with a byte unseen among the previous 16 records, so no
// candidate extends the key; after them the suffix repeats with period
// `period`, so the only longer match (running on through the following
// records) is `period` records back.
std::vector<uint8_t> MakeRecords(uint32_t noisy, uint32_t periodic, uint32_t period) {
  std::vector<uint8_t> data;
  for (uint32_t r = 0; r < noisy + periodic; ++r) {
    data.insert(data.end(), Key, Key + KeyBytes);
    for (uint32_t k = 0; k < SuffixBytes; ++k) {
      uint32_t v;
      if (r < noisy) {
        v = k == 0 ? r : r * 7 + k * 13;
      } else {
        v = ((r - noisy) % period) * 5 + k * 3;
      }
      data.push_back(static_cast<uint8_t>('a' + v % 26));
    }
    // Keeps the first suffix byte of neighbouring noisy records apart.
    if (r < noisy) data[data.size() - SuffixBytes] = static_cast<uint8_t>(0x80 + r % 64);
  }
  return data;
}

// Searches at the start of every record (records only: their other
// positions are never entered), returning the longest length found each time.
std::vector<uint32_t> SearchRecords(const std::vector<uint8_t>& data, uint32_t records) {
  MatchFinder finder;
  finder.Allocate(false);
  finder.Clear();
  finder.SetSearch(ChainDepth, 257);
  std::vector<uint32_t> longest;
  for (uint32_t r = 0; r < records; ++r) {
    const uint32_t pos = r * RecordBytes;
    LzMatch out[MatchFinder::MaxMatches];
    const int n = finder.FindMatches(data.data() + pos, pos, pos,
                                     static_cast<uint32_t>(data.size()) - pos, 257, out);
    longest.push_back(n > 0 ? out[n - 1].length : 0);
  }
  return longest;
}

TEST(MatchFinderChains, DeepMatchesAreFoundAgainAfterANoisyStretch) {
  // Period 10: the long match is the 10th candidate of each walk, past the
  // first quarter and past the first half of a 16-deep walk.
  constexpr uint32_t Period = 10;
  constexpr uint32_t Noisy = 3000, Periodic = 600;
  const std::vector<uint8_t> data = MakeRecords(Noisy, Periodic, Period);
  const std::vector<uint32_t> longest = SearchRecords(data, Noisy + Periodic);

  // Without a noisy stretch, every periodic record finds its match.
  const std::vector<uint8_t> clean = MakeRecords(0, Periodic, Period);
  const std::vector<uint32_t> cleanLongest = SearchRecords(clean, Periodic);
  for (uint32_t r = Period; r < Periodic; ++r) {
    ASSERT_GE(cleanLongest[r], RecordBytes) << "record " << r;
  }

  // The noisy records find the key and nothing longer.
  for (uint32_t r = 16; r < Noisy; ++r) ASSERT_EQ(longest[r], KeyBytes) << "record " << r;

  // Right after the noisy stretch walks are short, and only some find the
  // match 10 records back; soon all of them do again.
  uint32_t missedEarly = 0;
  for (uint32_t r = Noisy + Period; r < Noisy + 100; ++r) {
    missedEarly += longest[r] < RecordBytes;
  }
  EXPECT_GT(missedEarly, 0u) << "the noisy stretch did not shorten the walks";
  for (uint32_t r = Noisy + 300; r < Noisy + Periodic; ++r) {
    ASSERT_GE(longest[r], RecordBytes) << "record " << r;
  }
}

}  // namespace
