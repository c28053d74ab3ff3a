// Fuzz target of the text functions: LooksLikeHtml, PlainTextToHtml in a
// buffer of exactly the documented size, HtmlToPlainText, and the terminal
// form of the console front end (EscapeTerminalText).
//
// Properties: the HTML form fits its buffer (the buffer is a heap block of
// exactly HtmlBufferBytes, so a one-byte overrun is caught by ASan), starts
// with the style piece, and the plain form is never longer than its input;
// the terminal form holds no control character but line feed and tab.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "ui/console/console_ui.h"
#include "ui/html_text.h"

namespace {

void CheckTerminalForm(const char* text) {
  char* shown = EscapeTerminalText(text);
  if (shown == nullptr) std::abort();
  for (const char* p = shown; *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) std::abort();
    const auto next = static_cast<unsigned char>(p[1]);
    if (ConsoleTextIsUtf8 && c == 0xC2 && next >= 0x80 && next <= 0x9F) std::abort();
  }
  MemFree(shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The texts are zero-terminated: the input is cut at its first zero byte.
  char* text = static_cast<char*>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = 0;
  const size_t length = std::strlen(text);

  const bool html = LooksLikeHtml(text);

  char* buffer = static_cast<char*>(std::malloc(HtmlBufferBytes(length)));
  std::memcpy(buffer, text, length + 1);
  PlainTextToHtml(buffer);
  const size_t htmlLength = std::strlen(buffer);
  if (!(htmlLength < HtmlBufferBytes(length))) std::abort();
  if (std::strncmp(buffer, "<style>", 7) != 0) std::abort();

  char* plain = HtmlToPlainText(text);
  if (!(std::strlen(plain) <= length)) std::abort();
  MemFree(plain);

  // The page of a plain text always counts as HTML (it holds "</style>").
  if (!LooksLikeHtml(buffer)) std::abort();
  char* fallback = HtmlToPlainText(buffer);
  if (!(std::strlen(fallback) <= htmlLength)) std::abort();
  MemFree(fallback);

  CheckTerminalForm(text);

  (void)html;
  std::free(buffer);
  std::free(text);
  return 0;
}
