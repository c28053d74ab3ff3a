// Fuzz target: the browser page and the plain-text fallback on hostile text.
//
// The input is split into one flag byte (bit 0: UTF-8 page, bit 1: the
// conversion fails) and the text. The page block sits right before a guard
// area of 64 known bytes: BuildHtmlPageWith must never write into it, must
// leave the block terminated within the block, and a UTF-8 page starts with
// the byte-order mark. HtmlToPlainText of the text and of the page never
// grows beyond its input.
//
// Built on Linux (the page builder has no Windows dependency):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     src/ui/win32/fuzz/html_page_fuzz.cpp src/ui/win32/html_page.cpp \
//     <build>/src/ui/libkel_ui.a <build>/src/crypt/libkel_crypt.a \
//     <build>/src/platform/libkel_platform.a -o html_page_fuzz
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "ui/html_text.h"
#include "ui/win32/html_page.h"

namespace {

constexpr size_t GuardBytes = 64;
constexpr uint8_t GuardValue = 0xA5;

size_t Latin1ToUtf8(const char* text, size_t length, char* out, size_t outSize) {
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t need = c < 0x80 ? 1 : 2;
    if (used + need > outSize) return 0;
    if (c < 0x80) {
      out[used++] = static_cast<char>(c);
    } else {
      out[used++] = static_cast<char>(0xC0 | (c >> 6));
      out[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return used;
}

size_t FailingConversion(const char*, size_t, char*, size_t) { return 0; }

void CheckPlain(const char* text) {
  char* plain = HtmlToPlainText(text);
  if (std::strlen(plain) > std::strlen(text)) std::abort();
  MemFree(plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* textZ = text.c_str();  // cut at the first NUL, as the module's texts are
  const size_t textLength = std::strlen(textZ);

  const size_t blockSize = HtmlBufferBytes(textLength);
  std::vector<uint8_t> block(blockSize + GuardBytes, 0);
  std::memset(block.data() + blockSize, GuardValue, GuardBytes);
  const bool utf8 = (flags & 1) != 0;
  const size_t length =
      BuildHtmlPageWith(reinterpret_cast<char*>(block.data()), blockSize, textZ,
                        LooksLikeHtml(textZ), utf8, (flags & 2) ? FailingConversion : Latin1ToUtf8);
  for (size_t i = 0; i < GuardBytes; ++i)
    if (block[blockSize + i] != GuardValue) std::abort();
  if (length >= blockSize || block[length] != 0) std::abort();
  const bool bom = block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF;
  if (bom != (utf8 && !(flags & 2))) std::abort();

  CheckPlain(textZ);
  CheckPlain(reinterpret_cast<const char*>(block.data() + (bom ? 3 : 0)));
  return 0;
}
