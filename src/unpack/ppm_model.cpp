// The PPMd variant H model (see ppm_model.h for the records and the state).
//
// Every rule that changes the model is written once here and shared with the
// packer's encoder; the Decode* operations only choose the interval that the
// range decoder consumes. Besides the checks the format itself makes (a
// context or state array not above the text, a count at or beyond the total,
// a first state that misses while no symbol came before), the decoder checks
// every reference it follows before it follows it, so that a model left in a
// state that no encoder can produce (after damaged data) is reported as
// damage or restarts the model, and never reads or writes outside its memory.
#include "unpack/ppm_model.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

// Indexed by k, the column's position within each group of eight, when FreshModel fills
// binaryProb.
const uint16_t BinaryEscapeInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by the escaped binary probability shifted down by 10, 0..15 since that probability stays
// below ProbScale.
const uint8_t EscapeByProb[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// binColumnOfCount turns a suffix state count minus one into an even column offset 0, 2, 4 or 6.
// In seeRowOfCount the value v fills v - 2 entries from index 3 on, so index 255 gets row 24, the
// last of seeTable's 25 rows.
PpmModel::PpmModel() {
  binColumnOfCount[0] = 0;
  binColumnOfCount[1] = 2;
  for (int i = 2; i < 11; ++i) binColumnOfCount[i] = 4;
  for (int i = 11; i < 256; ++i) binColumnOfCount[i] = 6;
  // 0, 1, 2, then the value 3 once, 4 twice, 5 three times, ...
  for (int i = 0; i < 3; ++i) seeRowOfCount[i] = static_cast<uint8_t>(i);
  for (int i = 3, value = 3, left = 1, run = 1; i < 256; ++i) {
    seeRowOfCount[i] = static_cast<uint8_t>(value);
    if (--left == 0) {
      left = ++run;
      ++value;
    }
  }
  for (int i = 0; i < 256; ++i) highSymbolFlag[i] = i < 0x40 ? 0 : 8;
}

PpmModel::~PpmModel() = default;

// The header bytes come straight from the source before StartDecoder. Bit 0x20 of f asks for a new
// model and brings a memory byte, and bit 0x40 brings a new escape byte. Without a new model,
// continuing needs memory kept from an earlier block.
bool PpmModel::StartPpmBlock(uint32_t& escape) {
  const uint32_t f = coder.NextByte();
  const bool reset = (f & 0x20) != 0;
  uint32_t mb = 0;
  if (reset) {
    mb = coder.NextByte();
  } else if (allocator.allocatedSize == 0) {
    return false;
  }
  if (f & 0x40) escape = coder.NextByte();
  coder.StartDecoder();
  if (reset) {
    uint32_t order = (f & 0x1F) + 1;
    // Orders above 16 step by three: low bits 17 give 18, then 16 + 2 * 3 = 22, and low bits 31
    // give 64, which is PpmMaxOrder.
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      allocator.StopAllocator();
      return false;
    }
    // One unit of mb more than the header byte, so a zero byte still gives 1 as ResetPpm does.
    allocator.StartAllocator(mb + 1);
    BeginModel(order);
  }
  return curContext != 0;
}

void PpmModel::ResetPpm() {
  allocator.StopAllocator();
  allocator.StartAllocator(1);
  BeginModel(2);
}

void PpmModel::BeginModel(uint32_t order) {
  // Set before FreshModel, which clears symbolMask, so no symbol starts out masked.
  maskGeneration = 1;
  modelOrder = order;
  FreshModel();
  seeFixed.shift = PeriodShift;
}

void PpmModel::ResetMask() {
  maskGeneration = 1;
  std::memset(symbolMask, 0, sizeof symbolMask);
}

void PpmModel::FreshModel() {
  std::memset(symbolMask, 0, sizeof symbolMask);
  allocator.InitAllocator();
  // Negative start of the run counter, e.g. -7 for order 6 and -13 for any order from 12 up; while
  // negative it sets bit 0x20 of the binary column.
  binaryRunStart = -static_cast<int32_t>(std::min<uint32_t>(modelOrder, 12)) - 1;
  // A fresh area always has room for these (at least 1 MB of units).
  curContext = topContext = allocator.TakeContextUnit();
  PpmContext* c = Ctx(curContext);
  c->suffix = 0;
  orderDrop = static_cast<int32_t>(modelOrder);
  c->stateCount = 256;
  c->u.multi.freqTotal = 257;
  // 256 states of 6 bytes fill 128 units of 12 bytes, two states per unit.
  c->u.multi.stats = allocator.TakeUnits(128);
  PpmState* stats = States(c);
  lastState = stats;
  for (uint32_t i = 0; i < 256; ++i) {
    stats[i].symbol = static_cast<uint8_t>(i);
    stats[i].freq = 1;
    stats[i].successor = 0;
  }
  binaryRun = binaryRunStart;
  lastHit = 0;
  for (uint32_t i = 0; i < 128; ++i)
    for (uint32_t k = 0; k < 8; ++k)
      for (uint32_t m = 0; m < 64; m += 8)
        binaryProb[i][k + m] = static_cast<uint16_t>(ProbScale - BinaryEscapeInit[k] / (i + 2));
  for (uint32_t i = 0; i < 25; ++i)
    for (uint32_t k = 0; k < 16; ++k) {
      // With shift 3 the first mean of row i is 5i + 10, e.g. 10 for row 0.
      seeTable[i][k].sum = static_cast<uint16_t>((5 * i + 10) << (PeriodShift - 4));
      seeTable[i][k].shift = PeriodShift - 4;
      seeTable[i][k].count = 4;
    }
}

uint16_t* PpmModel::BinaryProbability() {
  // After damaged data a step may end with no last state; the previous symbol
  // is then unknown and the data is treated as damaged.
  if (lastState == nullptr) return nullptr;
  const PpmContext* c = Ctx(curContext);
  const PpmState& rs = c->u.singleState;
  if (!ContextValid(c->suffix)) return nullptr;
  const uint32_t suffixCount = Ctx(c->suffix)->stateCount;
  if (!(rs.freq >= 1 && rs.freq <= 128 && suffixCount >= 1 && suffixCount <= 256)) return nullptr;
  prevHighFlag = highSymbolFlag[lastState->symbol];
  // Column parts: lastHit 0/1, suffix count offset 0..6, previous symbol flag 0/8, this symbol
  // flag 0/16 and 0x20 from the sign bit of binaryRun; the largest sum, 63, stays inside the 64
  // columns.
  const uint32_t column = lastHit + binColumnOfCount[suffixCount - 1] + prevHighFlag +
                          2u * highSymbolFlag[rs.symbol] + ((static_cast<uint32_t>(binaryRun) >> 26) & 0x20);
  return &binaryProb[rs.freq - 1][column];
}

SeeContext* PpmModel::SeeFor(uint32_t n, uint32_t& scale) {
  const PpmContext* c = Ctx(curContext);
  // The root context holds every symbol, so it uses the fixed SEE context with scale 1 and no
  // lookup.
  if (c->stateCount == 256) {
    scale = 1;
    return &seeFixed;
  }
  if (!ContextValid(c->suffix)) return nullptr;
  const int32_t suffixExtra = static_cast<int32_t>(Ctx(c->suffix)->stateCount) - c->stateCount;
  // Column parts: fewer unmasked symbols than the suffix has extra states (1), a low total per
  // state (2), more masked than unmasked (4) and prevHighFlag (0 or 8), at most 15.
  SeeContext* see = &seeTable[seeRowOfCount[n - 1]][(static_cast<int32_t>(n) < suffixExtra) +
                                                     2 * (c->u.multi.freqTotal < 11u * c->stateCount) +
                                                     4 * (maskedCount > n) + prevHighFlag];
  scale = see->Mean();
  return see;
}

// Codes a hit or a miss on the single inline state. A hit widens its probability by ProbStep less
// a rounding share; a miss narrows it and masks the symbol, and the null lastState tells
// DecodeByte to escape to the suffix.
bool PpmModel::DecodeBinaryContext(PpmContext* c) {
  uint16_t* bp = BinaryProbability();
  if (bp == nullptr) return false;
  PpmState* rs = &c->u.singleState;
  uint32_t bs = *bp;
  if (coder.ShiftedCount(ProbBits) < bs) {
    lastState = rs;
    rs->freq = static_cast<uint8_t>(rs->freq + (rs->freq < 128));
    coder.lowCount = 0;
    coder.highCount = bs;
    *bp = static_cast<uint16_t>(bs + ProbStep - ((bs + 32) >> 7));
    lastHit = 1;
    binaryRun += 1;
  } else {
    coder.lowCount = bs;
    coder.highCount = ProbScale;
    bs = static_cast<uint16_t>(bs - ((bs + 32) >> 7));
    *bp = static_cast<uint16_t>(bs);
    // Kept for LearnSymbol, which gives it to a one-state context that becomes an array.
    newEscape = EscapeByProb[bs >> 10];
    maskedCount = 1;
    symbolMask[rs->symbol] = maskGeneration;
    lastHit = 0;
    lastState = nullptr;
  }
  return true;
}

// Intervals run over the states in array order with the escape at the top, [sum of freqs,
// freqTotal). lastHit marks a first state holding more than half of the total, and binaryRun grows
// by that bit.
bool PpmModel::DecodeSymbolMulti(PpmContext* c) {
  const uint32_t scale = c->u.multi.freqTotal;
  coder.scale = scale;
  const uint32_t count = coder.ScaledCount(scale);
  if (count >= scale) return false;
  PpmState* p = States(c);
  uint32_t hi = p->freq;
  if (count < hi) {
    coder.lowCount = 0;
    coder.highCount = hi;
    lastHit = 2 * hi > scale;
    binaryRun += lastHit;
    lastState = p;
    p->freq = static_cast<uint8_t>(hi + 4);
    c->u.multi.freqTotal = static_cast<uint16_t>(c->u.multi.freqTotal + 4);
    if (p->freq > FreqLimit) HalveFrequencies();
    return true;
  }
  if (lastState == nullptr) return false;
  lastHit = 0;
  const PpmState* const end = p + c->stateCount;
  while (++p != end) {
    hi += p->freq;
    if (hi > count) {
      coder.lowCount = hi - p->freq;
      coder.highCount = hi;
      BumpAfterFirst(p);
      return true;
    }
  }
  // Set while lastState is still known, for SeeFor at the next masked step.
  prevHighFlag = highSymbolFlag[lastState->symbol];
  coder.lowCount = hi;
  coder.highCount = scale;
  for (const PpmState* q = States(c); q != end; ++q) symbolMask[q->symbol] = maskGeneration;
  maskedCount = c->stateCount;
  lastState = nullptr;
  return true;
}

// A swap with the predecessor keeps the larger freq in front; lastState follows the moved state
// and the limit is checked only after a swap.
void PpmModel::BumpAfterFirst(PpmState* p) {
  lastState = p;
  p->freq = static_cast<uint8_t>(p->freq + 4);
  PpmContext* c = Ctx(curContext);
  c->u.multi.freqTotal = static_cast<uint16_t>(c->u.multi.freqTotal + 4);
  if (p[0].freq > p[-1].freq) {
    std::swap(p[0], p[-1]);
    lastState = p - 1;
    if (lastState->freq > FreqLimit) HalveFrequencies();
  }
}

void PpmModel::BumpAfterMasked(PpmState* p) {
  lastState = p;
  p->freq = static_cast<uint8_t>(p->freq + 4);
  PpmContext* c = Ctx(curContext);
  c->u.multi.freqTotal = static_cast<uint16_t>(c->u.multi.freqTotal + 4);
  if (p->freq > FreqLimit) HalveFrequencies();
  // A new generation unmasks every symbol at once; when it wraps to 0, FinishSymbol clears the
  // mask table.
  maskGeneration = static_cast<uint8_t>(maskGeneration + 1);
  binaryRun = binaryRunStart;
}

// Only unmasked states take part, in array order, above an escape share from SEE. E.g. freqs 3 and
// 5 with SEE scale 4 give scale 12: counts 0..2 pick the first, 3..7 the second, 8..11 escape.
bool PpmModel::DecodeSymbolMasked(PpmContext* c) {
  if (!(c->stateCount > maskedCount)) return false;
  const uint32_t n = c->stateCount - maskedCount;
  uint32_t scale;
  SeeContext* see = SeeFor(n, scale);
  if (see == nullptr) return false;
  PpmState* found[256];
  PpmState* p = States(c);
  const PpmState* const end = p + c->stateCount;
  uint32_t hi = 0;
  for (uint32_t k = 0; k < n; ++k, ++p) {
    while (p != end && symbolMask[p->symbol] == maskGeneration) ++p;
    if (p == end) return false;  // fewer unmasked symbols than counted
    hi += p->freq;
    found[k] = p;
  }
  scale += hi;
  coder.scale = scale;
  const uint32_t count = coder.ScaledCount(scale);
  if (count >= scale) return false;
  if (count < hi) {
    uint32_t k = 0;
    uint32_t sum = found[0]->freq;
    while (sum <= count) sum += found[++k]->freq;
    coder.lowCount = sum - found[k]->freq;
    coder.highCount = sum;
    see->Update();
    BumpAfterMasked(found[k]);
  } else {
    coder.lowCount = hi;
    coder.highCount = scale;
    for (uint32_t k = 0; k < n; ++k) symbolMask[found[k]->symbol] = maskGeneration;
    see->sum = static_cast<uint16_t>(see->sum + scale);
    // DecodeByte then skips suffixes with exactly this many states, since DecodeSymbolMasked
    // rejects a context with no unmasked symbol.
    maskedCount = c->stateCount;
  }
  return true;
}

int PpmModel::DecodeByte() {
  if (allocator.base == nullptr || !ContextValid(curContext)) return -1;
  PpmContext* c = Ctx(curContext);
  // The suffix is read by the binary step, by an escape and by LearnSymbol.
  __builtin_prefetch(allocator.base + c->suffix);
  if (c->stateCount != 1) {
    if (!(c->stateCount >= 2 && c->stateCount <= 256 && StatsValid(c))) return -1;
    if (!DecodeSymbolMulti(c)) return -1;
  } else {
    if (!DecodeBinaryContext(c)) return -1;
  }
  coder.Decode();
  // Each escape moves one order lower, which orderDrop counts, until a masked step codes a symbol.
  while (lastState == nullptr) {
    coder.Normalise();
    do {
      orderDrop += 1;
      curContext = c->suffix;
      if (!ContextValid(curContext)) return -1;
      c = Ctx(curContext);
    } while (c->stateCount == maskedCount);
    if (!(c->stateCount >= 2 && c->stateCount <= 256 && StatsValid(c))) return -1;
    if (!DecodeSymbolMasked(c)) return -1;
    coder.Decode();
  }
  // The next symbol is coded in (or built from) the successor: start loading
  // it now. Decoding is bound by these misses in a large model.
  __builtin_prefetch(allocator.base + lastState->successor);
  const int s = lastState->symbol;
  FinishSymbol();
  coder.Normalise();
  return s;
}

void PpmModel::FinishSymbol() {
  // At the top order a successor above textTop is already a context, so the model only moves
  // there; anything else means LearnSymbol must extend the model.
  if (orderDrop == 0 && lastState->successor > allocator.textTop) {
    curContext = topContext = lastState->successor;
  } else {
    LearnSymbol();
    // Generation 0 comes from a wrap in BumpAfterMasked or from a restart in LearnSymbol;
    // ResetMask clears the table and starts again at 1.
    if (maskGeneration == 0) ResetMask();
  }
}

// Moves lastState to the front with 4 more, then halves every freq (rounding up below the top
// order), reinserting states so the array stays descending. esc starts as the total less every old
// freq, the escape count, and gets the dropped zero states added.
void PpmModel::HalveFrequencies() {
  PpmContext* c = Ctx(curContext);
  PpmState* const stats = States(c);
  const uint32_t oldCount = c->stateCount;
  for (PpmState* p = lastState; p != stats; --p) std::swap(p[0], p[-1]);
  stats[0].freq = static_cast<uint8_t>(stats[0].freq + 4);
  c->u.multi.freqTotal = static_cast<uint16_t>(c->u.multi.freqTotal + 4);
  int32_t esc = static_cast<int32_t>(c->u.multi.freqTotal) - stats[0].freq;
  const uint32_t roundUp = orderDrop != 0;
  stats[0].freq = static_cast<uint8_t>((stats[0].freq + roundUp) >> 1);
  uint32_t total = stats[0].freq;
  for (uint32_t i = 1; i < oldCount; ++i) {
    PpmState* p = &stats[i];
    esc -= p->freq;
    p->freq = static_cast<uint8_t>((p->freq + roundUp) >> 1);
    total += p->freq;
    if (p->freq > p[-1].freq) {
      const PpmState moved = *p;
      PpmState* q = p;
      do {
        q[0] = q[-1];
      } while (--q != stats && moved.freq > q[-1].freq);
      *q = moved;
    }
  }
  c->u.multi.freqTotal = static_cast<uint16_t>(total);
  if (stats[oldCount - 1].freq == 0) {
    uint32_t zeros = 0;
    while (zeros < oldCount - 1 && stats[oldCount - 1 - zeros].freq == 0) ++zeros;
    esc += static_cast<int32_t>(zeros);
    c->stateCount = static_cast<uint16_t>(oldCount - zeros);
    // With one state left, its freq and esc halve together until esc is at most 1, and the array's
    // units go back to the allocator.
    if (c->stateCount == 1) {
      PpmState t = stats[0];
      do {
        t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
        esc >>= 1;
      } while (esc > 1);
      allocator.ReleaseUnits(OffsetOf(stats), (oldCount + 1) / 2);
      c->u.singleState = t;
      lastState = &c->u.singleState;
      return;
    }
  }
  c->u.multi.freqTotal = static_cast<uint16_t>(c->u.multi.freqTotal + (esc - (esc >> 1)));
  const uint32_t n0 = (oldCount + 1) / 2;
  // Two states per unit, e.g. 5 states in 3 units and 3 states in 2, so only a change in unit
  // count cuts the array.
  const uint32_t n1 = (c->stateCount + 1u) / 2;
  if (n0 != n1) c->u.multi.stats = allocator.CutUnits(c->u.multi.stats, n0, n1);
  lastState = States(c);
}

namespace {

// The state of `symbol` in a multi-state context, or null when it has none
// (a model that no encoder can produce).
PpmState* FindState(PpmState* stats, uint32_t count, uint8_t symbol) {
  for (PpmState* p = stats; p != stats + count; ++p)
    if (p->symbol == symbol) return p;
  return nullptr;
}

}  // namespace

// Walks down the suffix chain from curContext, listing states of the symbol whose successor is
// still the text position `up`, until one leads to an existing context. It then adds one
// single-state context per listed state, innermost first, and returns the highest, or 0 on
// anything inconsistent or no memory, which the caller answers with a restart.
uint32_t PpmModel::BuildSuccessors(bool skipFirst, PpmState* p1) {
  uint32_t pcOff = curContext;
  const uint32_t up = lastState->successor;
  const uint8_t symbol = lastState->symbol;
  PpmState* list[PpmMaxOrder];
  uint32_t listed = 0;
  PpmState* p = nullptr;
  bool entry = false;
  // skipFirst leaves lastState out of the list; p1 is the suffix state LearnSymbol already found,
  // so the first step down needs no search.
  if (!skipFirst) {
    list[listed++] = lastState;
    if (Ctx(pcOff)->suffix == 0) goto build;
  }
  if (p1 != nullptr) {
    p = p1;
    pcOff = Ctx(pcOff)->suffix;
    entry = true;
  }
  do {
    if (!entry) {
      pcOff = Ctx(pcOff)->suffix;
      if (!ContextValid(pcOff)) return 0;
      PpmContext* pc = Ctx(pcOff);
      if (pc->stateCount != 1) {
        if (!StatsValid(pc)) return 0;
        p = FindState(States(pc), pc->stateCount, symbol);
        if (p == nullptr) return 0;
      } else {
        p = &pc->u.singleState;
      }
    }
    entry = false;
    if (p->successor != up) {
      pcOff = p->successor;
      break;
    }
    if (listed >= PpmMaxOrder) return 0;
    list[listed++] = p;
  } while (Ctx(pcOff)->suffix != 0);
build:
  if (listed == 0) return pcOff;
  if (!(pcOff != 0 && pcOff <= allocator.areaEnd && up != 0 && up < allocator.areaEnd)) return 0;
  {
    PpmState upState;
    upState.symbol = allocator.base[up];
    upState.successor = up + 1;
    PpmContext* pc = Ctx(pcOff);
    if (pc->stateCount != 1) {
      // A multi-state context cannot sit at or below textTop.
      if (pcOff <= allocator.textTop) return 0;
      if (!StatsValid(pc)) return 0;
      const PpmState* q = FindState(States(pc), pc->stateCount, upState.symbol);
      if (q == nullptr) return 0;
      const uint32_t cf = q->freq - 1u;
      const uint32_t s0 = pc->u.multi.freqTotal - pc->stateCount - cf;
      // The inherited freq follows the symbol's share: cf = 1, s0 = 4 gives 2 (5 > 4), and cf =
      // 10, s0 = 4 gives 1 + 31 / 8 = 4.
      if (2 * cf <= s0) {
        upState.freq = static_cast<uint8_t>(1 + (5 * cf > s0));
      } else {
        if (s0 == 0) return 0;
        upState.freq = static_cast<uint8_t>(1 + (2 * cf + 3 * s0 - 1) / (2 * s0));
      }
    } else {
      upState.freq = pc->u.singleState.freq;
    }
    do {
      const uint32_t child = allocator.TakeContextUnit();
      if (child == 0) return 0;
      PpmContext* nc = Ctx(child);
      nc->stateCount = 1;
      nc->u.singleState = upState;
      nc->suffix = pcOff;
      list[--listed]->successor = child;
      pcOff = child;
    } while (listed != 0);
  }
  return pcOff;
}

// Bumps the symbol in the suffix context, then at the top order builds successors; otherwise it
// appends the symbol to the text and adds it as a new state to every context from topContext down
// to curContext. Any failed check or allocation jumps to restart.
void PpmModel::LearnSymbol() {
  const PpmState fs = *lastState;
  PpmState* p = nullptr;
  PpmContext* mc = Ctx(curContext);
  uint32_t foundSuccessor = fs.successor;
  uint32_t newSuccessor;
  uint32_t ns;
  uint32_t s0;

  if (fs.freq < FreqLimit / 4 && mc->suffix != 0) {
    if (!ContextValid(mc->suffix)) goto restart;
    PpmContext* pc = Ctx(mc->suffix);
    if (pc->stateCount != 1) {
      if (!StatsValid(pc)) goto restart;
      PpmState* stats = States(pc);
      p = FindState(stats, pc->stateCount, fs.symbol);
      if (p == nullptr) goto restart;
      if (p != stats && p[0].freq >= p[-1].freq) {
        std::swap(p[0], p[-1]);
        --p;
      }
      if (p->freq < FreqLimit - 9) {
        p->freq = static_cast<uint8_t>(p->freq + 2);
        pc->u.multi.freqTotal = static_cast<uint16_t>(pc->u.multi.freqTotal + 2);
      }
    } else {
      p = &pc->u.singleState;
      p->freq = static_cast<uint8_t>(p->freq + (p->freq < 32));
    }
  }
  if (orderDrop == 0) {
    const uint32_t built = BuildSuccessors(true, p);
    if (built == 0) goto restart;
    lastState->successor = built;
    curContext = topContext = built;
    return;
  }
  allocator.base[allocator.textTop++] = fs.symbol;
  newSuccessor = allocator.textTop;
  // The text meeting textLimit ends this model.
  if (allocator.textTop >= allocator.textLimit) goto restart;
  if (foundSuccessor != 0) {
    // A successor at or below textTop is still a text position, so its contexts are built now.
    if (foundSuccessor <= allocator.textTop) {
      foundSuccessor = BuildSuccessors(false, p);
      if (foundSuccessor == 0) goto restart;
    }
    if (--orderDrop == 0) {
      newSuccessor = foundSuccessor;
      allocator.textTop -= (topContext != curContext);
    }
  } else {
    lastState->successor = newSuccessor;
    foundSuccessor = curContext;
  }
  // For a one-state curContext the "total" reads the inline state's first
  // two bytes; the loop below then never runs (such a context is the top).
  ns = mc->stateCount;
  s0 = static_cast<uint32_t>(mc->u.multi.freqTotal) - ns - (fs.freq - 1u);
  for (uint32_t pcOff = topContext; pcOff != curContext; pcOff = Ctx(pcOff)->suffix) {
    if (!ContextValid(pcOff)) goto restart;
    PpmContext* pc = Ctx(pcOff);
    const uint32_t oldCount = pc->stateCount;
    if (oldCount != 1) {
      if (!(oldCount >= 2 && oldCount < 256 && StatsValid(pc))) goto restart;
      // An even count fills its last unit, so the array grows one unit before the new state.
      if ((oldCount & 1) == 0) {
        const uint32_t grown = allocator.GrowUnits(pc->u.multi.stats, oldCount >> 1);
        if (grown == 0) goto restart;
        pc->u.multi.stats = grown;
      }
      pc->u.multi.freqTotal = static_cast<uint16_t>(
          pc->u.multi.freqTotal + (2 * oldCount < ns) +
          2 * ((4 * oldCount <= ns) & (pc->u.multi.freqTotal <= 8 * oldCount)));
    } else {
      const uint32_t q = allocator.TakeUnits(1);
      if (q == 0) goto restart;
      PpmState* st = reinterpret_cast<PpmState*>(allocator.base + q);
      *st = pc->u.singleState;
      pc->u.multi.stats = q;
      if (st->freq < FreqLimit / 4 - 1)
        st->freq = static_cast<uint8_t>(st->freq * 2);
      else
        st->freq = FreqLimit - 4;
      pc->u.multi.freqTotal = static_cast<uint16_t>(st->freq + newEscape + (ns > 3));
    }
    // The new freq follows fs.freq against the context's weight. E.g. fs.freq 2, total 20, s0 10:
    // cf = 104, sf = 30, 104 < 180 gives 1 + 1 + 0 = 2 and a total of 23.
    uint32_t cf = 2u * fs.freq * (pc->u.multi.freqTotal + 6u);
    const uint32_t sf = s0 + pc->u.multi.freqTotal;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      pc->u.multi.freqTotal = static_cast<uint16_t>(pc->u.multi.freqTotal + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      pc->u.multi.freqTotal = static_cast<uint16_t>(pc->u.multi.freqTotal + cf);
    }
    PpmState* added = States(pc) + oldCount;
    added->successor = newSuccessor;
    added->symbol = fs.symbol;
    added->freq = static_cast<uint8_t>(cf);
    pc->stateCount = static_cast<uint16_t>(oldCount + 1);
  }
  topContext = curContext = foundSuccessor;
  return;

// FreshModel keeps modelOrder; generation 0 makes FinishSymbol run ResetMask right after.
restart:
  FreshModel();
  maskGeneration = 0;
  restartCount += 1;
}
