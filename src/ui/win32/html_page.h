// The page that the HTML viewer hands to the browser control: the text placed
// into a fixed frame of html, head and style pieces, plain text turned into
// HTML, and the whole converted from the ANSI code page to UTF-8 with a
// byte-order mark where the system understands it.
#pragma once

#include <cstddef>

// Converts `length` bytes of ANSI text to UTF-8 into `out` (`outSize` bytes).
// Returns the bytes written, or 0 when the conversion failed or did not fit.
using AnsiToUtf8Function = size_t (*)(const char* text, size_t length, char* out,
                                      size_t outSize);

// Fills `block` (`blockSize` bytes, zero-filled by the caller, at least
// HtmlBufferBytes(strlen(text))) with the page of `text`. `looksHtml` is
// LooksLikeHtml(text). `utf8` chooses the UTF-8 page; `convert` does the
// conversion. When it fails the page stays in the ANSI code page and its
// declared charset is spoilt ("_tf-8") so that the browser ignores it. The
// page never runs past `blockSize` - 1 bytes; the rest of the block stays
// zero. Returns the page length in bytes.
size_t BuildHtmlPageWith(char* block, size_t blockSize, const char* text, bool looksHtml,
                         bool utf8, AnsiToUtf8Function convert);

// The module's form (html_viewer.cpp): UTF-8 except on Windows 95 before
// build 1998, converted through the system's code-page functions.
size_t BuildHtmlPage(char* block, size_t blockSize, const char* text, bool looksHtml);
