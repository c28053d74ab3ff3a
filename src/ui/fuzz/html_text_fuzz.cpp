// Fuzz target of the text functions: LooksLikeHtml, PlainTextToHtml in a
// buffer of exactly the documented size, and HtmlToPlainText.
//
// Properties: the HTML form fits its buffer (the buffer is a heap block of
// exactly HtmlBufferBytes, so a one-byte overrun is caught by ASan), starts
// with the style piece, and the plain form is never longer than its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "ui/html_text.h"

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

  (void)html;
  std::free(buffer);
  std::free(text);
  return 0;
}
