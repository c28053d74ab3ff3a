// Deterministic test inputs for the PPM tests: English-like text, C-like
// source, structured binary records and random bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ppmtest {

// One step of a linear congruential generator whose state wraps modulo 2^32; the returned value
// drops the low 8 bits, so it lies in 0..16777215, and the same starting state always gives the
// same sequence.
inline uint32_t NextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Builds sentences from the word list: each sentence's first word gets a capital, words are
// separated by a space or, about one time in 13, by a comma and a space, and a sentence ends with
// a full stop followed by a newline one time in five, else a space.
inline std::vector<uint8_t> MakeText(size_t size, uint32_t seed = 1) {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
      "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
      "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
      "more", "when", "will", "would", "who", "so", "no", "archive", "window", "decoder", "context",
      "symbol", "frequency", "memory", "extraction", "volume", "program", "setup", "destination"};
  std::vector<uint8_t> out;
  uint32_t r = seed;
  size_t sentence = 0;
  while (out.size() < size) {
    std::string w = words[NextRandom(r) % (sizeof words / sizeof words[0])];
    // Every listed word starts with a lowercase letter, so this shift turns "the" into "The".
    if (sentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    out.insert(out.end(), w.begin(), w.end());
    // sentence counts the words written so far; with a draw of 0 the sentence ends after its 7th
    // word, with 9 after its 16th.
    if (++sentence > 6 + NextRandom(r) % 10) {
      out.push_back('.');
      out.push_back(NextRandom(r) % 5 == 0 ? '\n' : ' ');
      sentence = 0;
    } else {
      out.push_back(NextRandom(r) % 13 == 0 ? ',' : ' ');
      if (out.back() == ',') out.push_back(' ');
    }
  }
  // The last word usually overshoots, so the result is cut to exactly size bytes and may end
  // mid-word.
  out.resize(size);
  return out;
}

// Concatenates whole lines picked at random; after about one line in seven comes a decimal number
// from 0 to 99999 on a line of its own.
inline std::vector<uint8_t> MakeSource(size_t size, uint32_t seed = 2) {
  static const char* const lines[] = {
      "  for (uint32_t i = 0; i < count; ++i) {\n", "    total += table[i] * weight;\n", "  }\n",
      "  if (!(distance <= written)) return false;\n", "static int Decode(const uint8_t* data, size_t size) {\n",
      "  const uint32_t v = input.PeekBits();\n", "  // Refill before the next symbol.\n", "  return result;\n",
      "}\n\n", "#include \"unpack/decompressor.h\"\n", "  window[decodePos++] = static_cast<uint8_t>(c);\n"};
  std::vector<uint8_t> out;
  uint32_t r = seed;
  while (out.size() < size) {
    const std::string line = lines[NextRandom(r) % (sizeof lines / sizeof lines[0])];
    out.insert(out.end(), line.begin(), line.end());
    if (NextRandom(r) % 7 == 0) {
      const std::string num = std::to_string(NextRandom(r) % 100000);
      out.insert(out.end(), num.begin(), num.end());
      out.push_back('\n');
    }
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> MakeBinary(size_t size, uint32_t seed = 3) {
  std::vector<uint8_t> out;
  uint32_t r = seed;
  uint32_t counter = 0;
  while (out.size() < size) {
    // 16-byte records: a counter, a small type, a random-ish field, padding.
    counter += 1 + NextRandom(r) % 3;
    // The counter rises by 1 to 3 per record and is written low byte first, so the first bytes of
    // neighbouring records differ little.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    out.push_back(static_cast<uint8_t>(NextRandom(r) % 6));
    const uint32_t field = NextRandom(r);
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(field >> (8 * i)));
    // Each record ends with two 0xFF bytes and six zeros, giving 4 + 1 + 3 + 8 = 16 bytes; the
    // final resize may cut the last record short.
    for (int i = 0; i < 8; ++i) out.push_back(i < 2 ? 0xFF : 0);
  }
  out.resize(size);
  return out;
}

// The top byte of the generator's state: its lower bytes repeat every
// 65536 values, which LZ finds (and the store decision's trial too).
inline std::vector<uint8_t> MakeRandom(size_t size, uint32_t seed = 4) {
  std::vector<uint8_t> out(size);
  uint32_t r = seed;
  // Equal seeds give equal bytes, which is how two MakeRandom calls with one seed make a repeated
  // block.
  for (uint8_t& b : out) b = static_cast<uint8_t>(NextRandom(r) >> 16);
  return out;
}

}  // namespace ppmtest
