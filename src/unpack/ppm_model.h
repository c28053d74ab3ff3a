// PpmModel: the PPMd variant H model of PPM blocks: order-N contexts with
// information inheritance, secondary escape estimation (SEE) and a
// binary-context model, decoding one byte per call through a RangeDecoder.
//
// Encoder and decoder must make the same model updates at the same symbols,
// down to the points where the model restarts because its memory ran out, so
// every update rule lives here once: the decoder's Decode* operations and the
// packer's encoder (src/pack/ppm_encoder.*) share LearnSymbol,
// HalveFrequencies, the Bump* updates, the SEE and binary-context tables.
//
// Records in the model memory (UnitAllocator; references are 32-bit offsets
// from its base, 0 = null):
//
// PpmState, 6 bytes:
//   symbol     the byte
//   freq       its frequency in this context
//   successor  the context one order higher reached through this symbol, or,
//              while that context does not exist yet, a position in the text
//              area (at or below textTop) holding the symbols that follow
// PpmContext, 12 bytes (one unit):
//   stateCount number of symbols seen in the context (1..256)
//   stateCount != 1: freqTotal (sum of the freqs plus the escape count) and
//              stats, the offset of the array of stateCount states, kept in
//              descending order of freq where the rules say so
//   stateCount == 1: singleState, the one state inline
//   suffix     the context one order lower; 0 for the order-0 context
// SeeContext, 4 bytes: sum (16-bit), shift, count; see MeanOf/UpdateSee.
//
// The state machine between symbols:
//   curContext  the context the next symbol is coded in (minimal context of
//               the escape chain while escaping)
//   topContext  the highest-order context of the current position
//   lastState   the state of the last coded symbol; null after an escape
//   orderDrop   how far curContext lies below the maximum order
//   maskGeneration, symbolMask  a symbol is masked (excluded after an escape)
//               when its symbolMask entry equals maskGeneration
//   maskedCount symbols masked in the current escape chain
//   binaryRun   run of successful predictions (reset to binaryRunStart)
//   lastHit, prevHighFlag, newEscape  inputs of the next binary or SEE step
#pragma once

#include <cstdint>

#include "unpack/range_decoder.h"
#include "unpack/unit_allocator.h"

constexpr uint32_t PpmMaxOrder = 64;
constexpr uint32_t FreqLimit = 124;
constexpr uint32_t PeriodShift = 7;
constexpr uint32_t ProbBits = 14;
constexpr uint32_t ProbStep = 128;
constexpr uint32_t ProbScale = 1u << ProbBits;

#pragma pack(push, 1)
struct PpmState {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};
struct PpmContext {
  uint16_t stateCount;
  union {
    struct {
      uint16_t freqTotal;
      uint32_t stats;
    } multi;
    PpmState singleState;
  } u;
  uint32_t suffix;
};
#pragma pack(pop)
static_assert(sizeof(PpmState) == 6);
static_assert(sizeof(PpmContext) == UnitBytes);

struct SeeContext {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;

  // The mean, which also lowers the sum by it.
  uint32_t Mean() {
    const uint32_t r = static_cast<uint32_t>(sum >> shift);
    sum = static_cast<uint16_t>(sum - r);
    return r + (r == 0);
  }
  // After a successful use.
  void Update() {
    if (shift < PeriodShift && --count == 0) {
      sum = static_cast<uint16_t>(sum * 2);
      count = static_cast<uint8_t>(3 << shift);
      shift += 1;
    }
  }
};
static_assert(sizeof(SeeContext) == 4);

class Decompressor;

class PpmModel {
 public:
  PpmModel();
  ~PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a PPM block header through `coder.source` (the caller has set it)
  // and starts the range decoder. `escape` receives the escape byte when the
  // header carries one. False: no model to continue, or order 1.
  bool StartPpmBlock(uint32_t& escape);
  // One symbol, 0..255, or -1 when the data is damaged.
  int DecodeByte();
  // After damaged data: 1 MB of memory and a fresh order-2 model.
  void ResetPpm();

  // Builds a fresh model of `order` in the allocator's memory.
  void BeginModel(uint32_t order);
  void FreshModel();
  void ResetMask();

  // Shared update rules (decoder and encoder).
  void BumpAfterFirst(PpmState* p);
  void BumpAfterMasked(PpmState* p);
  void HalveFrequencies();
  void LearnSymbol();
  // After a symbol: the successor step or LearnSymbol with its mask repair.
  void FinishSymbol();
  uint32_t BuildSuccessors(bool skipFirst, PpmState* p1);
  // The binary-context probability for `curContext` (one state), or null for
  // a model that cannot have produced this state (damage).
  uint16_t* BinaryProbability();
  // The SEE context and the scale it gives for a masked step with `n`
  // unmasked symbols; null on a damaged suffix.
  SeeContext* SeeFor(uint32_t n, uint32_t& scale);

  PpmContext* Ctx(uint32_t offset) const { return reinterpret_cast<PpmContext*>(allocator.base + offset); }
  PpmState* States(const PpmContext* c) const {
    return reinterpret_cast<PpmState*>(allocator.base + c->u.multi.stats);
  }
  uint32_t OffsetOf(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - allocator.base);
  }
  // A context offset is usable: above the text, not above the area's end.
  bool ContextValid(uint32_t offset) const {
    return offset > allocator.textTop && offset <= allocator.areaEnd;
  }
  // Its state array lies inside the area too.
  bool StatsValid(const PpmContext* c) const {
    const uint32_t s = c->u.multi.stats;
    return s > allocator.textTop && s <= allocator.areaEnd &&
           uint64_t{s} + uint64_t{c->stateCount} * sizeof(PpmState) <= uint64_t{allocator.areaEnd} + UnitBytes;
  }

  SeeContext seeTable[25][16] = {};
  SeeContext seeFixed = {};
  uint32_t curContext = 0;
  uint32_t topContext = 0;
  PpmState* lastState = nullptr;
  uint32_t maskedCount = 0;
  uint32_t newEscape = 0;
  int32_t orderDrop = 0;
  uint32_t modelOrder = 0;
  int32_t binaryRun = 0;
  int32_t binaryRunStart = 0;
  uint8_t symbolMask[256] = {};
  uint8_t seeRowOfCount[256] = {};
  uint8_t binColumnOfCount[256] = {};
  uint8_t highSymbolFlag[256] = {};
  uint8_t maskGeneration = 0;
  uint8_t lastHit = 0;
  uint8_t prevHighFlag = 0;
  uint16_t binaryProb[128][64] = {};
  RangeDecoder coder;
  UnitAllocator allocator;
  // Times the model restarted because its memory ran out (statistics for
  // tests and the packer; not part of the coded state).
  uint32_t restartCount = 0;

 private:
  bool DecodeBinaryContext(PpmContext* c);
  bool DecodeSymbolMulti(PpmContext* c);
  bool DecodeSymbolMasked(PpmContext* c);
};

extern const uint16_t BinaryEscapeInit[8];
extern const uint8_t EscapeByProb[16];
