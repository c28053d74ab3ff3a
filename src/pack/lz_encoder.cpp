// LzEncoder: buffering, parsing and block output.
//
// Buffer: `buf_` holds the window (up to 4 MB already encoded, which matches
// may reach) followed by the input not yet encoded. Index i of `buf_` is stream
// position `bufBasePos_ + i`; `curIdx_` is the next byte to encode,
// `insertIdx_` the next position to enter into the match finder (positions are
// inserted in order, each once), `bufLen_` the bytes held. When the buffer is
// full, everything but the last 4 MB before `curIdx_` is dropped from its
// front. Bytes before `windowStartPos_` (the start of the current non-solid
// file, or of the solid run) are never referenced, as the decoder's window
// holds nothing valid there.
//
// Parsing: levels 1 to 3 search hash buckets and parse greedily (1) or lazily
// (2, 3): at each position the best of the recent-distance matches and the
// match finder's matches is taken by its estimated gain over literals, unless
// the next position offers a better one. Levels 4 and 5 search binary trees
// and parse each segment of up to SegmentBytes by a shortest-path search over
// bit prices taken from the previous block's code lengths, carrying the
// decoder's recent-distance state along each path so that repeats and symbol
// 258 are priced as they will be coded.
//
// Blocks: the items collected are written when they reach the level's item
// count, or at the end of the file; the block writer splits them further where
// the statistics change (see LzBlockWriter::WriteBlock).
#include "pack/lz_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "pack/large_table.h"
#include "pack/lz_bit_writer.h"
#include "pack/lz_block_writer.h"
#include "pack/match_finder.h"

using namespace lzenc;

namespace {

struct LevelParams {
  int chainDepth;       // candidates visited per search
  int niceLength;       // a match this long ends the search (and the segment)
  bool lazy;            // look one position ahead before taking a match
  bool optimal;         // price-driven parse over binary trees
  uint32_t blockItems;  // items collected before they are written
};

constexpr LevelParams Levels[LzEncoder::MaxLevel + 1] = {
    {0, 0, false, false, 0},
    {4, 32, false, false, 1u << 17},
    {8, 48, true, false, 1u << 17},
    {16, 96, true, false, 1u << 17},
    {16, 48, false, true, 1u << 17},
    {64, 192, false, true, 1u << 17},
};

// Literals in a row after which the lazy parser starts passing over positions.
constexpr uint32_t SkipAfterLiterals = 64;
// A match this long makes the lazy look-ahead search less deeply.
constexpr uint32_t GoodLength = 12;
constexpr uint32_t SegmentBytes = 4096;
// Positions ahead of the current one whose bucket the lazy parser starts
// loading, and whose first candidates' bytes it requests.
constexpr uint32_t PrefetchAhead = 8;
constexpr uint32_t CandidatePrefetchAhead = 2;
static_assert(CandidatePrefetchAhead < PrefetchAhead);
// Positions ahead whose buckets the insertion of matched bytes requests.
constexpr uint32_t InsertPrefetchAhead = 8;
// Bytes kept beyond the parse stop while more input may come: a segment plus
// the longest match from its end, and the 4 bytes the hash reads.
constexpr uint32_t LookaheadBytes = SegmentBytes + 2 * MaxMatchLength + 8;
constexpr uint32_t BufferBytes = 2 * WindowBytes;
static_assert(BufferBytes - WindowBytes > LookaheadBytes);

struct Choice {
  uint32_t length = 0;
  uint32_t distance = 0;
  int32_t gain = 0;
};

// One position of the optimal parse: the cheapest known way to reach it.
struct Node {
  uint32_t price;
  uint32_t from;      // position the last item started at
  uint32_t length;    // 1 with distance 0: a literal
  uint32_t distance;
  LzCoderState state;  // decoder state after the path, set when the node is expanded
};

}  // namespace

class LzEncoderImpl {
 public:
  bool Init(int level, bool solid);
  bool FileContinuesSolid() const { return solid_ && (filesDone_ > 0 || primed_); }
  bool Prime(const uint8_t* data, size_t size);
  std::vector<uint8_t> WindowTail() const;
  bool BeginFile(LzOutputSink& sink);
  bool WriteData(const uint8_t* data, size_t size);
  bool EndFile();
  bool AddFilterRecord(const uint8_t* record, size_t size);
  bool EndBlock();
  bool AddHistory(const uint8_t* data, size_t size);
  bool LeaveFile();
  const LzEncoderStats& Stats() const { return stats_; }

 private:
  void Encode(uint32_t stopIdx);
  void ParseLazy(uint32_t stopIdx);
  void ParseOptimal(uint32_t stopIdx);
  Choice BestAt(uint32_t idx, bool quick = false);
  void InsertUpTo(uint32_t idxEnd);
  uint32_t MaxDistanceAt(uint32_t idx) const {
    const uint64_t history = bufBasePos_ + idx - windowStartPos_;
    return static_cast<uint32_t>(std::min<uint64_t>(history, MaxDistance));
  }
  uint32_t PosOf(uint32_t idx) const { return static_cast<uint32_t>(bufBasePos_ + idx); }
  void EmitLiteral(uint32_t idx);
  void EmitMatch(uint32_t length, uint32_t distance);
  void FinishBlock(bool endOfFile);
  void Slide();

  LevelParams params_{};
  bool initialized_ = false;
  bool solid_ = false;
  bool inFile_ = false;
  bool failed_ = false;
  bool primed_ = false;
  uint32_t filesDone_ = 0;

  LargeTable<uint8_t> buf_;
  uint32_t bufLen_ = 0;
  uint32_t curIdx_ = 0;
  uint32_t insertIdx_ = 0;
  uint64_t bufBasePos_ = 0;
  uint64_t windowStartPos_ = 0;

  MatchFinder finder_;
  LzBlockWriter writer_;
  LzCoderState state_;
  std::vector<uint8_t> out_;
  LzBitWriter bits_{out_};
  LzOutputSink* sink_ = nullptr;
  std::vector<Node> nodes_;
  std::vector<uint32_t> path_;
  LzEncoderStats stats_;
  // Literals emitted in a row by the lazy parser; a long streak marks data
  // where matches are rare, and the search is shortened there.
  uint32_t literalStreak_ = 0;
};

bool LzEncoderImpl::Init(int level, bool solid) {
  if (level < LzEncoder::MinLevel || level > LzEncoder::MaxLevel) return false;
  params_ = Levels[level];
  solid_ = solid;
  inFile_ = false;
  failed_ = false;
  primed_ = false;
  filesDone_ = 0;
  if (buf_.empty()) buf_.resize(BufferBytes);
  finder_.Allocate(params_.optimal);
  finder_.Clear();
  finder_.SetSearch(params_.chainDepth, params_.niceLength);
  if (params_.optimal) nodes_.resize(SegmentBytes + MaxMatchLength + 1);
  bufLen_ = curIdx_ = insertIdx_ = 0;
  bufBasePos_ = windowStartPos_ = 0;
  state_.Reset();
  literalStreak_ = 0;
  writer_ = LzBlockWriter();
  out_.clear();
  stats_ = LzEncoderStats();
  initialized_ = true;
  return true;
}

bool LzEncoderImpl::Prime(const uint8_t* data, size_t size) {
  if (!initialized_ || !solid_ || inFile_ || failed_ || filesDone_ > 0 || primed_ || size > WindowBytes) {
    return false;
  }
  // The state Init left is the one to keep: no recent distances or last
  // match (the decoder's are unknown, and only distances this run pushes
  // are ever coded as repeats), zero previous lengths (so the first tables
  // are written without the "keep" bit, making the decoder drop its own).
  std::memcpy(buf_.data(), data, size);
  bufLen_ = static_cast<uint32_t>(size);
  InsertUpTo(bufLen_);
  curIdx_ = insertIdx_ = bufLen_;
  primed_ = true;
  return true;
}

std::vector<uint8_t> LzEncoderImpl::WindowTail() const {
  const uint64_t history = bufBasePos_ + curIdx_ - windowStartPos_;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({history, WindowBytes, curIdx_}));
  return std::vector<uint8_t>(buf_.data() + curIdx_ - n, buf_.data() + curIdx_);
}

bool LzEncoderImpl::BeginFile(LzOutputSink& sink) {
  if (!initialized_ || inFile_ || failed_) return false;
  if (!FileContinuesSolid()) {
    // A fresh decoder: empty window, no recent distances, no previous lengths.
    bufBasePos_ += bufLen_;
    windowStartPos_ = bufBasePos_;
    bufLen_ = curIdx_ = insertIdx_ = 0;
    state_.Reset();
    finder_.ResetAdaptation();
    writer_.ResetPreviousLengths();
    writer_.ResetPrices();
  }
  sink_ = &sink;
  inFile_ = true;
  return true;
}

bool LzEncoderImpl::WriteData(const uint8_t* data, size_t size) {
  if (!inFile_ || failed_) return false;
  stats_.unpackedBytes += size;
  while (size > 0) {
    if (bufLen_ == BufferBytes) {
      Encode(bufLen_ - LookaheadBytes);
      if (failed_) return false;
      Slide();
    }
    const size_t n = std::min<size_t>(size, BufferBytes - bufLen_);
    std::memcpy(buf_.data() + bufLen_, data, n);
    bufLen_ += static_cast<uint32_t>(n);
    data += n;
    size -= n;
  }
  return true;
}

bool LzEncoderImpl::EndFile() {
  if (!inFile_ || failed_) return false;
  Encode(bufLen_);
  FinishBlock(true);
  inFile_ = false;
  sink_ = nullptr;
  if (failed_) return false;
  ++filesDone_;
  return true;
}

bool LzEncoderImpl::AddFilterRecord(const uint8_t* record, size_t size) {
  if (!inFile_ || failed_ || size == 0) return false;
  Encode(bufLen_);
  writer_.AddFilterRecord(record, size);
  if (writer_.ItemCount() >= params_.blockItems) FinishBlock(false);
  return !failed_;
}

bool LzEncoderImpl::EndBlock() {
  if (!inFile_ || failed_) return false;
  Encode(bufLen_);
  FinishBlock(false);
  return !failed_;
}

bool LzEncoderImpl::AddHistory(const uint8_t* data, size_t size) {
  if (!inFile_ || failed_ || curIdx_ != bufLen_) return false;
  while (size > 0) {
    if (bufLen_ == BufferBytes) Slide();
    const size_t n = std::min<size_t>(size, BufferBytes - bufLen_);
    std::memcpy(buf_.data() + bufLen_, data, n);
    bufLen_ += static_cast<uint32_t>(n);
    InsertUpTo(bufLen_);
    curIdx_ = bufLen_;
    data += n;
    size -= n;
  }
  return true;
}

bool LzEncoderImpl::LeaveFile() {
  if (!inFile_ || failed_ || curIdx_ != bufLen_) return false;
  inFile_ = false;
  sink_ = nullptr;
  ++filesDone_;
  return true;
}

void LzEncoderImpl::Slide() {
  assert(curIdx_ > WindowBytes);
  const uint32_t drop = curIdx_ - WindowBytes;
  std::memmove(buf_.data(), buf_.data() + drop, bufLen_ - drop);
  bufLen_ -= drop;
  curIdx_ -= drop;
  insertIdx_ -= drop;
  bufBasePos_ += drop;
}

void LzEncoderImpl::Encode(uint32_t stopIdx) {
  if (params_.optimal) {
    ParseOptimal(stopIdx);
  } else {
    ParseLazy(stopIdx);
  }
}

void LzEncoderImpl::InsertUpTo(uint32_t idxEnd) {
  const uint32_t insertable = bufLen_ >= 4 ? bufLen_ - 3 : 0;
  for (uint32_t i = insertIdx_; i < std::min(idxEnd, insertable); ++i) {
    if (!params_.optimal && i + 5 + InsertPrefetchAhead <= bufLen_) {
      finder_.Prefetch(buf_.data() + i + InsertPrefetchAhead, 0, 0, 0);
    }
    finder_.Insert(buf_.data() + i, PosOf(i), MaxDistanceAt(i), bufLen_ - i);
  }
  insertIdx_ = std::max(insertIdx_, idxEnd);
}

void LzEncoderImpl::EmitLiteral(uint32_t idx) {
  ++literalStreak_;
  writer_.AddLiteral(buf_[idx]);
  if (writer_.ItemCount() >= params_.blockItems) FinishBlock(false);
}

void LzEncoderImpl::EmitMatch(uint32_t length, uint32_t distance) {
  literalStreak_ = 0;
  LzItem item;
  const bool coded = CodeMatch(state_, length, distance, &item);
  assert(coded);
  (void)coded;
  writer_.AddItem(item);
  if (writer_.ItemCount() >= params_.blockItems) FinishBlock(false);
}

void LzEncoderImpl::FinishBlock(bool endOfFile) {
  writer_.WriteBlock(bits_, endOfFile);
  stats_.blocks = static_cast<uint32_t>(writer_.BlockCount());
  const uint64_t* counts = writer_.SymbolCounts();
  auto sum = [counts](int first, int last) {
    uint64_t n = 0;
    for (int s = first; s <= last; ++s) n += counts[s];
    return n;
  };
  stats_.literals = sum(0, 255);
  stats_.repeatLastMatches = counts[SymRepeatLast];
  stats_.recentMatches = sum(SymRecentFirst, SymShortFirst - 1);
  stats_.shortMatches = sum(SymShortFirst, SymLongFirst - 1);
  stats_.longMatches = sum(SymLongFirst, LiteralSymbols - 1);
  stats_.lowDistanceRepeats = writer_.LowDistanceRepeatCount();
  stats_.filterRecords = counts[SymFilter];
  if (!out_.empty()) {
    if (!failed_ && !sink_->WritePacked(out_.data(), out_.size())) failed_ = true;
    stats_.packedBytes += out_.size();
    out_.clear();
  }
}

// Best match at idx by estimated gain over coding its bytes as literals.
// Inserts idx into the match finder. `quick` searches a quarter as deep: the
// look one position ahead while a good match is already in hand.
Choice LzEncoderImpl::BestAt(uint32_t idx, bool quick) {
  assert(idx == insertIdx_);
  const LzPrices& prices = writer_.Prices();
  const int32_t literalPrice = prices.literalAverage;
  const uint8_t* cur = buf_.data() + idx;
  const uint32_t avail = bufLen_ - idx;
  const uint32_t maxLength = std::min<uint32_t>(avail, MaxMatchLength);
  const uint32_t maxDistance = MaxDistanceAt(idx);
  const int shift = static_cast<int>(std::min<uint32_t>(literalStreak_ / 32, 3)) + (quick ? 2 : 0);
  finder_.SetSearch(std::max(params_.chainDepth >> shift, 2), params_.niceLength);
  Choice best;
  auto consider = [&](uint32_t length, uint32_t distance) {
    const uint32_t price = prices.MatchPrice(state_, length, distance);
    if (price >= PriceInfinite) return;
    const int32_t gain = static_cast<int32_t>(length) * literalPrice - static_cast<int32_t>(price);
    if (gain > best.gain) best = {length, distance, gain};
  };
  if (maxLength >= 2) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t d = state_.recent[k];
      if (d == 0 || d > maxDistance || cur[0] != cur[-static_cast<int64_t>(d)]) continue;
      const uint32_t len = CommonLength(cur, cur - d, 0, maxLength);
      if (len >= 2) consider(len, d);
    }
  }
  if (!params_.optimal && avail >= 5 + PrefetchAhead) {
    // The next positions are searched next unless a match is taken here:
    // request the bucket of the position PrefetchAhead on, and the first
    // candidates' bytes of the one CandidatePrefetchAhead on, whose bucket was
    // requested a few positions ago.
    finder_.Prefetch(cur + PrefetchAhead, PosOf(idx + PrefetchAhead), 0, 0);
    finder_.Prefetch(cur + CandidatePrefetchAhead, PosOf(idx + CandidatePrefetchAhead),
                     MaxDistanceAt(idx + CandidatePrefetchAhead), 1);
  }
  if (avail >= 4) {
    LzMatch matches[MatchFinder::MaxMatches];
    const int n = finder_.FindMatches(cur, PosOf(idx), maxDistance, avail, MaxMatchLength, matches);
    for (int i = 0; i < n; ++i) {
      consider(matches[i].length, matches[i].distance);
      // A long distance may need a length or two more than a short one; the
      // next shorter match is in the list when it is nearer.
    }
  }
  insertIdx_ = idx + 1;
  return best;
}

void LzEncoderImpl::ParseLazy(uint32_t stopIdx) {
  uint32_t idx = curIdx_;
  if (idx >= stopIdx) return;
  Choice cur = BestAt(idx);
  while (true) {
    if (cur.length == 0) {
      EmitLiteral(idx);
      ++idx;
      // Where nothing has matched for a while, look at fewer positions: the
      // ones passed over are neither searched nor entered into the finder.
      if (literalStreak_ > SkipAfterLiterals) {
        const uint32_t skip = std::min<uint32_t>((literalStreak_ - SkipAfterLiterals) / 32, 7);
        for (uint32_t k = 0; k < skip && idx < stopIdx; ++k) {
          EmitLiteral(idx);
          ++idx;
        }
        insertIdx_ = std::max(insertIdx_, idx);
      }
      if (idx >= stopIdx) break;
      cur = BestAt(idx);
      continue;
    }
    if (params_.lazy && idx + 1 < stopIdx && cur.length < static_cast<uint32_t>(params_.niceLength)) {
      const Choice next = BestAt(idx + 1, cur.length >= GoodLength);
      if (next.gain > cur.gain) {
        EmitLiteral(idx);
        ++idx;
        cur = next;
        continue;
      }
    }
    EmitMatch(cur.length, cur.distance);
    idx += cur.length;
    InsertUpTo(idx);
    if (idx >= stopIdx) break;
    cur = BestAt(idx);
  }
  curIdx_ = idx;
}

void LzEncoderImpl::ParseOptimal(uint32_t stopIdx) {
  const uint32_t nice = static_cast<uint32_t>(params_.niceLength);
  while (curIdx_ < stopIdx) {
    const LzPrices& prices = writer_.Prices();
    const uint32_t segment = std::min(SegmentBytes, stopIdx - curIdx_);
    const uint32_t reach = std::min<uint32_t>(segment + MaxMatchLength, bufLen_ - curIdx_);
    for (uint32_t j = 0; j <= reach; ++j) nodes_[j].price = PriceInfinite;
    nodes_[0].price = 0;
    nodes_[0].state = state_;
    uint32_t end = segment;

    auto relax = [&](uint32_t target, uint32_t price, uint32_t from, uint32_t length,
                     uint32_t distance) {
      Node& n = nodes_[target];
      if (price < n.price) {
        n.price = price;
        n.from = from;
        n.length = length;
        n.distance = distance;
      }
    };

    for (uint32_t i = 0; i < segment; ++i) {
      Node& node = nodes_[i];
      assert(node.price < PriceInfinite);
      if (i > 0) {
        node.state = nodes_[node.from].state;
        if (node.distance != 0) {
          LzItem unused;
          CodeMatch(node.state, node.length, node.distance, &unused);
        }
      }
      const LzCoderState& st = node.state;
      const uint32_t idx = curIdx_ + i;
      const uint8_t* cur = buf_.data() + idx;
      const uint32_t avail = bufLen_ - idx;
      const uint32_t maxLength = std::min<uint32_t>(avail, MaxMatchLength);
      const uint32_t maxDistance = MaxDistanceAt(idx);

      relax(i + 1, node.price + prices.literal[cur[0]], i, 1, 0);

      uint32_t longest = 0, longestDistance = 0;
      if (maxLength >= 2) {
        for (int k = 0; k < 4; ++k) {
          const uint32_t d = st.recent[k];
          if (d == 0 || d > maxDistance || cur[0] != cur[-static_cast<int64_t>(d)]) continue;
          const uint32_t len = CommonLength(cur, cur - d, 0, maxLength);
          if (len < 2) continue;
          for (uint32_t l = 2; l <= len; ++l) {
            const uint32_t p = prices.MatchPrice(st, l, d);
            if (p < PriceInfinite) relax(i + l, node.price + p, i, l, d);
          }
          if (len > longest) longest = len, longestDistance = d;
        }
      }
      if (avail >= 4) {
        LzMatch matches[MatchFinder::MaxMatches];
        const int n = finder_.FindMatches(cur, PosOf(idx), maxDistance, avail, MaxMatchLength, matches);
        insertIdx_ = idx + 1;
        uint32_t prevLength = 1;
        for (int m = 0; m < n; ++m) {
          const uint32_t d = matches[m].distance;
          uint32_t l = prevLength + 1;
          const bool recent = d == st.recent[0] || d == st.recent[1] || d == st.recent[2] ||
                              d == st.recent[3];
          if (recent || l == 2) {
            // Coded as a recent-distance match, or the length-2 form.
            for (; l <= matches[m].length && (recent || l == 2); ++l) {
              const uint32_t p = prices.MatchPrice(st, l, d);
              if (p < PriceInfinite) relax(i + l, node.price + p, i, l, d);
            }
          }
          // Long matches: the distance part is the same for every length.
          const uint32_t bonus = static_cast<uint32_t>(LongLengthBonus(d));
          const uint32_t base = node.price + prices.LongDistancePrice(d);
          l = std::max(l, MinLongLength + bonus);
          for (; l <= matches[m].length; ++l) {
            relax(i + l, base + prices.longLength[l - MinLongLength - bonus], i, l, d);
          }
          prevLength = matches[m].length;
          if (matches[m].length > longest) longest = matches[m].length, longestDistance = d;
        }
      } else {
        insertIdx_ = idx + 1;
      }
      if (longest >= nice) {
        // A long match ends the segment: take it from here, whatever
        // reached the positions it covers.
        const uint32_t p = prices.MatchPrice(st, longest, longestDistance);
        if (p < PriceInfinite) {
          Node& target = nodes_[i + longest];
          target.price = node.price + p;
          target.from = i;
          target.length = longest;
          target.distance = longestDistance;
          end = i + longest;
          break;
        }
      }
    }

    // Walk back from the end, then emit in order.
    std::vector<uint32_t>& path = path_;
    path.clear();
    for (uint32_t j = end; j > 0; j = nodes_[j].from) path.push_back(j);
    for (size_t k = path.size(); k-- > 0;) {
      const Node& n = nodes_[path[k]];
      if (n.distance == 0) {
        EmitLiteral(curIdx_ + n.from);
      } else {
        EmitMatch(n.length, n.distance);
      }
    }
    curIdx_ += end;
    InsertUpTo(curIdx_);
  }
}

LzEncoder::LzEncoder() : impl_(std::make_unique<LzEncoderImpl>()) {}
LzEncoder::~LzEncoder() = default;
bool LzEncoder::Init(int level, bool solid) { return impl_->Init(level, solid); }
bool LzEncoder::FileContinuesSolid() const { return impl_->FileContinuesSolid(); }
bool LzEncoder::Prime(const uint8_t* data, size_t size) { return impl_->Prime(data, size); }
std::vector<uint8_t> LzEncoder::WindowTail() const { return impl_->WindowTail(); }
bool LzEncoder::BeginFile(LzOutputSink& sink) { return impl_->BeginFile(sink); }
bool LzEncoder::WriteData(const uint8_t* data, size_t size) { return impl_->WriteData(data, size); }
bool LzEncoder::EndFile() { return impl_->EndFile(); }
bool LzEncoder::AddFilterRecord(const uint8_t* record, size_t size) {
  return impl_->AddFilterRecord(record, size);
}
bool LzEncoder::EndBlock() { return impl_->EndBlock(); }
bool LzEncoder::AddHistory(const uint8_t* data, size_t size) { return impl_->AddHistory(data, size); }
bool LzEncoder::LeaveFile() { return impl_->LeaveFile(); }
const LzEncoderStats& LzEncoder::Stats() const { return impl_->Stats(); }

bool LzEncoder::EncodeFile(const uint8_t* data, size_t size, LzOutputSink& sink) {
  return BeginFile(sink) && WriteData(data, size) && EndFile();
}
