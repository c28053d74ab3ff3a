// The PPM block encoder (see ppm_encoder.h). Each Encode* step mirrors the
// decoder's Decode* step of the same name in src/unpack/ppm_model.cpp: the
// same interval from the same model state, then the same shared update.
#include "pack/ppm_encoder.h"

#include <algorithm>
#include <cstring>

PpmEncoder::PpmEncoder(std::vector<uint8_t>& output) : out(output), coder(output) {}

// Orders up to 16 are all codable; above that only every third one, so 19 passes ((19 - 16) % 3 ==
// 0) and 17 fails.
bool PpmEncoder::OrderIsCodable(uint32_t order) {
  return order >= 2 && order <= PpmMaxOrder && (order <= 16 || (order - 16) % 3 == 0);
}

// Steps down to the nearest codable order, so 18 becomes 16 and 1 becomes 2.
uint32_t PpmEncoder::CodableOrder(uint32_t order) {
  if (order < 2) return 2;
  if (order > PpmMaxOrder) order = PpmMaxOrder;
  while (!OrderIsCodable(order)) --order;
  return order;
}

// Header bytes go straight into the output before the range coder starts, so the decoder reads
// them unencoded. A reset is checked before anything is written, so a failed call leaves the
// output untouched. The escape byte is sent only when it differs from the decoder's; after
// ForgetEscape the stored 0x100 equals no byte, so it is always sent.
bool PpmEncoder::StartBlock(bool reset, uint32_t order, uint32_t mb, uint8_t newEscape) {
  if (reset && !(OrderIsCodable(order) && mb >= 1 && mb <= 256)) return false;
  if (!reset && !HasModel()) return false;
  uint8_t header = 0x80;
  // Order 6 gives 0x80 | 0x20 | 5 = 0xA5; order 22 gives code 15 + 2 = 17, so 0xB1.
  if (reset) header |= 0x20 | static_cast<uint8_t>(order <= 16 ? order - 1 : 15 + (order - 16) / 3);
  const bool sendEscape = newEscape != escape;
  if (sendEscape) header |= 0x40;
  out.push_back(header);
  // The memory byte holds mb - 1, so 256 MB still fits as 255.
  if (reset) out.push_back(static_cast<uint8_t>(mb - 1));
  if (sendEscape) out.push_back(newEscape);
  escape = newEscape;
  coder.Start();
  if (reset) {
    model.allocator.StartAllocator(mb);
    model.BeginModel(order);
  }
  return true;
}

void PpmEncoder::FinishBlock() { coder.Flush(); }

// A one-state context codes a hit as [0, bs) and a miss as [bs, ProbScale) on a ProbBits-bit
// scale.
bool PpmEncoder::EncodeBinary(PpmContext* c, uint8_t symbol) {
  uint16_t* bp = model.BinaryProbability();
  if (bp == nullptr) return false;
  PpmState* rs = &c->u.singleState;
  uint32_t bs = *bp;
  if (rs->symbol == symbol) {
    coder.EncodeShifted(0, bs, ProbBits);
    model.lastState = rs;
    rs->freq = static_cast<uint8_t>(rs->freq + (rs->freq < 128));
    *bp = static_cast<uint16_t>(bs + ProbStep - ((bs + 32) >> 7));
    model.lastHit = 1;
    model.binaryRun += 1;
  } else {
    // On a miss the lone symbol is masked and lastState is cleared, which makes EncodeSymbol
    // escape to the suffix context.
    coder.EncodeShifted(bs, ProbScale, ProbBits);
    bs = static_cast<uint16_t>(bs - ((bs + 32) >> 7));
    *bp = static_cast<uint16_t>(bs);
    model.newEscape = EscapeByProb[bs >> 10];
    model.maskedCount = 1;
    model.symbolMask[rs->symbol] = model.maskGeneration;
    model.lastHit = 0;
    model.lastState = nullptr;
  }
  return true;
}

// Intervals are cumulative frequencies in state order, with the escape taking what remains of
// freqTotal: with a total of 20 and frequencies 8, 5, 4, the second symbol codes as [8, 13) and an
// escape as [17, 20).
bool PpmEncoder::EncodeMulti(PpmContext* c, uint8_t symbol) {
  const uint32_t scale = c->u.multi.freqTotal;
  PpmState* p = model.States(c);
  uint32_t hi = p->freq;
  if (p->symbol == symbol) {
    if (!coder.EncodeScaled(0, hi, scale)) return false;
    // The hit counts towards binaryRun only when the first symbol holds more than half of the
    // total.
    model.lastHit = 2 * hi > scale;
    model.binaryRun += model.lastHit;
    model.lastState = p;
    p->freq = static_cast<uint8_t>(hi + 4);
    c->u.multi.freqTotal = static_cast<uint16_t>(c->u.multi.freqTotal + 4);
    if (p->freq > FreqLimit) model.HalveFrequencies();
    return true;
  }
  // The escape path reads the previous symbol's state, so a null one fails here before anything is
  // coded.
  if (model.lastState == nullptr) return false;
  model.lastHit = 0;
  const PpmState* const end = p + c->stateCount;
  while (++p != end) {
    if (p->symbol == symbol) {
      if (!coder.EncodeScaled(hi, hi + p->freq, scale)) return false;
      model.BumpAfterFirst(p);
      return true;
    }
    hi += p->freq;
  }
  model.prevHighFlag = model.highSymbolFlag[model.lastState->symbol];
  if (!coder.EncodeScaled(hi, scale, scale)) return false;
  // Every symbol of this context is masked, so lower orders code the symbol without them.
  for (const PpmState* q = model.States(c); q != end; ++q) model.symbolMask[q->symbol] = model.maskGeneration;
  model.maskedCount = c->stateCount;
  model.lastState = nullptr;
  return true;
}

// Only the states still unmasked are coded, n of them, and SeeFor supplies the escape count in
// `scale`. With unmasked frequencies 3 and 7 and an escape count of 5, the scale is 15, the second
// symbol codes as [3, 10) and an escape as [10, 15).
bool PpmEncoder::EncodeMasked(PpmContext* c, uint8_t symbol) {
  if (!(c->stateCount > model.maskedCount)) return false;
  const uint32_t n = c->stateCount - model.maskedCount;
  uint32_t scale;
  SeeContext* see = model.SeeFor(n, scale);
  if (see == nullptr) return false;
  PpmState* collected[256];
  PpmState* p = model.States(c);
  const PpmState* const end = p + c->stateCount;
  uint32_t hi = 0;
  uint32_t foundLow = 0;
  PpmState* found = nullptr;
  for (uint32_t k = 0; k < n; ++k, ++p) {
    while (p != end && model.symbolMask[p->symbol] == model.maskGeneration) ++p;
    // Fewer than n unmasked states means the counts disagree with the context, so coding fails.
    if (p == end) return false;
    if (p->symbol == symbol) {
      found = p;
      foundLow = hi;
    }
    hi += p->freq;
    collected[k] = p;
  }
  scale += hi;
  if (found != nullptr) {
    if (!coder.EncodeScaled(foundLow, foundLow + found->freq, scale)) return false;
    see->Update();
    model.BumpAfterMasked(found);
  } else {
    if (!coder.EncodeScaled(hi, scale, scale)) return false;
    for (uint32_t k = 0; k < n; ++k) model.symbolMask[collected[k]->symbol] = model.maskGeneration;
    // After an escape the whole scale is added to the SEE context's sum, and maskedCount is raised
    // to cover this context.
    see->sum = static_cast<uint16_t>(see->sum + scale);
    model.maskedCount = c->stateCount;
  }
  return true;
}

// Descends through suffix contexts until some context holds the symbol. Contexts whose states are
// all masked are skipped without coding anything, and running out of valid suffixes fails.
bool PpmEncoder::EncodeSymbol(uint8_t symbol) {
  if (!model.ContextValid(model.curContext)) return false;
  PpmContext* c = model.Ctx(model.curContext);
  if (c->stateCount != 1) {
    if (!EncodeMulti(c, symbol)) return false;
  } else {
    if (!EncodeBinary(c, symbol)) return false;
  }
  while (model.lastState == nullptr) {
    // Renormalising between the escape and the next context keeps the output bytes in step with
    // the decoder's reads.
    coder.Normalise();
    do {
      model.orderDrop += 1;
      model.curContext = c->suffix;
      if (!model.ContextValid(model.curContext)) return false;
      c = model.Ctx(model.curContext);
    } while (c->stateCount == model.maskedCount);
    // A context reached after an escape needs at least two states to code a masked symbol.
    if (c->stateCount < 2) return false;
    if (!EncodeMasked(c, symbol)) return false;
  }
  model.FinishSymbol();
  coder.Normalise();
  return true;
}

// A data byte equal to the escape byte is followed by command 1; with escape 2, the byte 2 goes
// out as symbols 2, 1.
bool PpmEncoder::WriteLiteral(uint8_t byte) {
  if (!EncodeSymbol(byte)) return false;
  return byte != escape || EncodeSymbol(PpmCommandLiteralEscape);
}

// The range checks make every field fit one symbol. Length 100 at distance 70000 gives d = 69998 =
// 0x01116E, so the symbols are escape, 4, 0x01, 0x11, 0x6E, 68.
bool PpmEncoder::WriteMatch(uint32_t length, uint32_t distance) {
  if (!(length >= PpmMinMatchLength && length <= PpmMaxMatchLength && distance >= PpmMinMatchDistance &&
        distance <= PpmMaxMatchDistance))
    return false;
  const uint32_t d = distance - 2;
  return EncodeSymbol(static_cast<uint8_t>(escape)) && EncodeSymbol(PpmCommandMatch) &&
         EncodeSymbol(static_cast<uint8_t>(d >> 16)) && EncodeSymbol(static_cast<uint8_t>(d >> 8)) &&
         EncodeSymbol(static_cast<uint8_t>(d)) && EncodeSymbol(static_cast<uint8_t>(length - 32));
}

bool PpmEncoder::WriteRun(uint32_t length) {
  if (!(length >= PpmMinRunLength && length <= PpmMaxRunLength)) return false;
  // Length 259 codes as 255, the largest byte.
  return EncodeSymbol(static_cast<uint8_t>(escape)) && EncodeSymbol(PpmCommandRun) &&
         EncodeSymbol(static_cast<uint8_t>(length - 4));
}

bool PpmEncoder::WriteEndOfFile() {
  return EncodeSymbol(static_cast<uint8_t>(escape)) && EncodeSymbol(PpmCommandEndOfFile);
}

bool PpmEncoder::WriteNewBlock() {
  return EncodeSymbol(static_cast<uint8_t>(escape)) && EncodeSymbol(PpmCommandNewTables);
}

bool PpmEncoder::WriteFilterRecord(const uint8_t* record, size_t size) {
  // The record's bytes are those that follow symbol 257 in an LZ block:
  // flags, the extended length (one byte, or two high first) and the body.
  if (size == 0) return false;
  if (!EncodeSymbol(static_cast<uint8_t>(escape)) || !EncodeSymbol(PpmCommandFilter)) return false;
  for (size_t i = 0; i < size; ++i)
    if (!EncodeSymbol(record[i])) return false;
  return true;
}

void PpmEncoder::BeginNonSolidFile() { escape = 2; }

// Counting starts from byte 2 and only a strictly smaller count replaces the best, so 2 wins ties.
// Empty data returns 2, and any byte absent from the data beats it.
uint8_t ChoosePpmEscape(const uint8_t* data, size_t size) {
  uint64_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  uint32_t best = 2;
  for (uint32_t b = 0; b < 256; ++b)
    if (counts[b] < counts[best]) best = b;
  return static_cast<uint8_t>(best);
}

namespace {

// Long repeats go out as escape + 4 matches: a 4-byte hash of every position
// points at its latest occurrence; a candidate is taken when it repeats at
// least MinWorthwhileMatch bytes (PPM codes shorter repeats about as well).
constexpr uint32_t MatchHashBits = 16;
constexpr uint32_t MinWorthwhileMatch = 64;

// The multiplicative hash keeps the top MatchHashBits bits as the index, 0..65535; memcpy reads
// the four bytes at any alignment.
uint32_t Hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - MatchHashBits);
}

}  // namespace

PpmStreamCoder::PpmStreamCoder(PpmEncoder& encoder) : enc(encoder), out(encoder.Output()) {}

// Slots store position + 1, so zeroing the table empties it. Begin passes the order through
// CodableOrder, and StartBlock rejects a memory size outside 1..256. Drain hands the header to the
// sink at once.
bool PpmStreamCoder::Begin(const PpmSettings& s, bool continueModel, uint8_t escape, LzOutputSink* target) {
  settings = s;
  sink = target;
  buf.clear();
  bufBase = 0;
  pos = 0;
  if (settings.matches) head.assign(size_t{1} << MatchHashBits, 0);
  const bool reset = !(continueModel && enc.HasModel());
  return enc.StartBlock(reset, PpmEncoder::CodableOrder(settings.order), settings.memoryMb, escape) && Drain();
}

// The output is cleared even when the sink fails, and the sink's result is returned.
bool PpmStreamCoder::Drain() {
  if (sink == nullptr || out.empty()) return true;
  const bool ok = sink->WritePacked(out.data(), out.size());
  out.clear();
  return ok;
}

bool PpmStreamCoder::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    // Slices of at most 1 MB let Code trim the history between them; a 10 MB write runs Code ten
    // times.
    const size_t n = std::min(size, StepBytes);
    buf.insert(buf.end(), data, data + n);
    data += n;
    size -= n;
    if (!Code(false)) return false;
  }
  return true;
}

// The final Code call also codes the held-back lookahead bytes before the end command and the
// flush.
bool PpmStreamCoder::End() {
  if (!Code(true) || !enc.WriteEndOfFile()) return false;
  enc.FinishBlock();
  return Drain();
}

bool PpmStreamCoder::EndBlock() {
  if (!Code(true) || !enc.WriteNewBlock()) return false;
  enc.FinishBlock();
  return Drain();
}

bool PpmStreamCoder::Code(bool final) {
  const uint64_t end = bufBase + buf.size();
  // A match is extended at most LookaheadBytes, so coding stops that far
  // before the end of what arrived until the last bytes are in.
  const uint64_t stop = final ? end : (end > LookaheadBytes ? end - LookaheadBytes : 0);
  while (pos < stop) {
    const size_t i = static_cast<size_t>(pos - bufBase);
    const size_t avail = static_cast<size_t>(end - pos);
    // At least 64 readable bytes make the 4-byte hash safe and a worthwhile match possible.
    if (settings.matches && avail >= MinWorthwhileMatch) {
      const uint32_t h = Hash4(buf.data() + i);
      const uint32_t candidate = head[h];
      // Only the first position of each match is inserted; positions a match skips never enter the
      // table.
      head[h] = static_cast<uint32_t>(pos) + 1;
      // Slots hold the low 32 bits of position + 1; the distance they give is
      // checked against what the buffer holds and then verified byte by byte.
      const uint32_t distance = static_cast<uint32_t>(pos) + 1 - candidate;
      // The distance must be codable (at least 2), must lie inside the 4 MB history that is kept,
      // and must not reach before buf[0].
      if (candidate != 0 && distance >= PpmMinMatchDistance && distance < MaxMatchReach && distance <= i) {
        const uint8_t* from = buf.data() + i - distance;
        const uint8_t* cur = buf.data() + i;
        const size_t limit = std::min(avail, LookaheadBytes);
        size_t length = 0;
        while (length < limit && from[length] == cur[length]) ++length;
        if (length >= MinWorthwhileMatch) {
          // A long match is cut into pieces of at most 287. A length of 600 codes as 287 and 287,
          // and the last 26 bytes are coded on the next turns of the loop.
          while (length >= PpmMinMatchLength) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, PpmMaxMatchLength));
            if (!enc.WriteMatch(piece, distance)) return false;
            pos += piece;
            length -= piece;
          }
          continue;
        }
      }
    }
    if (!enc.WriteLiteral(buf[i])) return false;
    ++pos;
  }
  // Keep MaxMatchReach bytes of history before the next byte to code.
  const size_t coded = static_cast<size_t>(pos - bufBase);
  // Trimming waits until 1 MB beyond the 4 MB history has been coded, so the erase runs about once
  // per megabyte. It keeps exactly MaxMatchReach bytes before pos.
  if (coded > MaxMatchReach + StepBytes) {
    const size_t drop = coded - MaxMatchReach;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(drop));
    bufBase += drop;
  }
  return Drain();
}

bool EncodePpmFile(PpmEncoder& enc, const uint8_t* data, size_t size, const PpmSettings& settings,
                   bool continueModel) {
  // Without a sink the coded bytes stay in the encoder's output vector.
  PpmStreamCoder coder(enc);
  // The escape byte is chosen from the whole file, and the data goes in as one Write.
  return coder.Begin(settings, continueModel, ChoosePpmEscape(data, size), nullptr) &&
         coder.Write(data, size) && coder.End();
}
