// The browser page. See html_page.h.
//
// The frame pieces never expand in PlainTextToHtml (no doubled spaces, no
// line breaks), so a block of HtmlBufferBytes(n) bytes holds the page of a
// text of n characters: at most 6 bytes for each text character, fewer than
// 256 for the pieces and the style. In UTF-8 a character of the ANSI code page
// takes at most 3 bytes, so the converted page fits the block as well; it is
// still converted into a separate buffer and copied only when it fits, so a
// failed conversion leaves the ANSI page intact.
#include "ui/win32/html_page.h"

#include <cstring>

#include "platform/heap.h"
#include "ui/html_text.h"

namespace {

constexpr char PageStart[] = "<html>";
constexpr char HeadFirst[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
constexpr char HeadSecond[] = "utf-8\"></head>";
constexpr char PageEnd[] = "</html>";
constexpr size_t ByteOrderMarkBytes = 3;
// The style piece PlainTextToHtml puts first.
constexpr size_t PlainStyleBytes = 54;
static_assert(sizeof(PageStart) - 1 + sizeof(HeadFirst) - 1 + sizeof(HeadSecond) - 1 +
                      sizeof(PageEnd) - 1 + PlainStyleBytes <
                  HtmlSlackBytes,
              "the frame and the style fit in the slack of the page block");

struct PageWriter {
  char* block;
  size_t limit;  // bytes that may hold page text (the terminator follows)
  size_t used = 0;

  void Append(const char* text, size_t length) {
    if (length > limit - used) length = limit - used;
    std::memcpy(block + used, text, length);
    used += length;
    block[used] = 0;
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
};

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

}  // namespace

size_t BuildHtmlPageWith(char* block, size_t blockSize, const char* text, bool looksHtml,
                         bool utf8, AnsiToUtf8Function convert) {
  if (blockSize == 0) return 0;
  block[0] = 0;
  PageWriter page{block, blockSize - 1};
  page.Append(PageStart);
  if (utf8) {
    page.Append(HeadFirst);

    page.Append(HeadSecond);
  }
  const char* body = text;
  while (*body == ' ') ++body;
  if (StartsWithNoCase(body, "<html>")) {
    // The text brings its own page frame and closing tag.
    page.Append(body + 6);
  } else {
    page.Append(text);
    page.Append(PageEnd);
  }
  size_t length = page.used;
  // PlainTextToHtml grows each text character to at most 6 bytes and copies
  // the frame pieces unchanged after its style piece: see the assertion
  // below. A block smaller than the caller's contract is left as it is.
  if (!looksHtml && blockSize >= HtmlBufferBytes(std::strlen(text))) {
    PlainTextToHtml(block);
    length = std::strlen(block);
  }
  if (!utf8) return length;

  const size_t utf8Bytes = blockSize - ByteOrderMarkBytes;
  char* converted = static_cast<char*>(MemAlloc(utf8Bytes));
  size_t written = 0;
  if (converted != nullptr && convert != nullptr)
    written = convert(block, length, converted, utf8Bytes - 1);
  if (written > 0 && written <= utf8Bytes - 1) {
    block[0] = static_cast<char>(0xEF);
    block[1] = static_cast<char>(0xBB);
    block[2] = static_cast<char>(0xBF);
    std::memcpy(block + ByteOrderMarkBytes, converted, written);
    std::memset(block + ByteOrderMarkBytes + written, 0,
                blockSize - ByteOrderMarkBytes - written);
    length = ByteOrderMarkBytes + written;
  } else {
    // Kept in the ANSI code page: the declared charset must not claim UTF-8.
    // The plain-text style (when added) went before the page start, which
    // moved the charset name by its length.
    const char* charset = std::strstr(block, HeadFirst);
    if (charset != nullptr) block[charset - block + std::strlen(HeadFirst)] = '_';
  }
  if (converted != nullptr) MemFree(converted);
  return length;
}
