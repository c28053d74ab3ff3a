// The texts of the start window and the license dialog may be written as HTML
// or as plain text. These three pure functions decide which, turn plain text
// into the HTML the viewer loads, and render either form as plain text for an
// edit control when the browser cannot be used.
//
// All three work on zero-terminated 8-bit text in the ANSI code page and look
// only at ASCII bytes (`<`, `>`, `&`, `;`, CR, LF, space), which never occur
// as trail bytes of a multi-byte character, so they step byte by byte.
#pragma once

#include <cstddef>

// A plain text of n characters grows to at most HtmlBufferBytes(n) bytes in
// PlainTextToHtml: each character becomes at most 6 bytes ("&nbsp;"), and the
// fixed pieces of a page take less than the 256 bytes of slack.
constexpr size_t HtmlExpansionFactor = 6;
constexpr size_t HtmlSlackBytes = 256;
constexpr size_t HtmlBufferBytes(size_t textLength) {
  return HtmlExpansionFactor * textLength + HtmlSlackBytes;
}

// True when some "</" has a ">" 2 to 19 characters after its "<" (a closing
// tag with a name of up to 17 characters). Never reads past the terminator.
bool LooksLikeHtml(const char* text);

// Replaces the text in `buffer` by its HTML form in place. `buffer` must hold
// HtmlBufferBytes(its text length) bytes. Empty lines become "<br>", a space
// after a space becomes "&nbsp;", a style for plain text goes first, and
// markup characters pass unescaped.
void PlainTextToHtml(char* buffer);

// The text as plain text for an edit control: tags dropped ("</p>" and "<br>"
// become line breaks, a style element vanishes), runs of spaces shrunk to one,
// and in an HTML text line ends turned into spaces and entities dropped. The
// result is allocated with MemAlloc (the caller frees it with MemFree) and is
// never longer than the input. An allocation failure is fatal (exit code 8).
char* HtmlToPlainText(const char* text);
