// Text to HTML and back. See html_text.h.
#include "ui/html_text.h"

#include "platform/error_reporter.h"
#include "platform/heap.h"
#include "platform/strings.h"

namespace {

constexpr char PlainTextStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr char LineBreak[] = "<br>";
constexpr char HardSpace[] = "&nbsp;";

static_assert(sizeof(PlainTextStyle) - 1 < HtmlSlackBytes,
              "the style piece must fit in the slack of a converted text");
static_assert(sizeof(HardSpace) - 1 <= HtmlExpansionFactor,
              "one input character grows to at most HtmlExpansionFactor bytes");

// A closing tag's ">" stands this many characters after its "<" at most.
constexpr size_t ClosingTagReach = 19;
// An entity's ";" stands within this many characters after its "&".
constexpr size_t EntityReach = 19;

char LowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

// `text` starts with `prefix`, ignoring the case of ASCII letters.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text == 0 || LowerAscii(*text) != LowerAscii(*prefix)) return false;
  }
  return true;
}

// The first place at or after `text` that starts with `needle` (ASCII case
// ignored), or null.
const char* FindNoCase(const char* text, const char* needle) {
  for (; *text != 0; ++text) {
    if (StartsWithNoCase(text, needle)) return text;
  }
  return nullptr;
}

char* Append(char* out, const char* piece) {
  while (*piece != 0) *out++ = *piece++;
  return out;
}

}  // namespace

bool LooksLikeHtml(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (!(p[0] == '<' && p[1] == '/')) continue;
    // p[1] is "/", so p[2] exists; the reach check stops at the terminator.
    for (size_t k = 2; k <= ClosingTagReach && p[k] != 0; ++k) {
      if (p[k] == '>') return true;
    }
  }
  return false;
}

void PlainTextToHtml(char* buffer) {
  const size_t length = StrLen(buffer);
  const size_t bytes = HtmlBufferBytes(length);
  char* const converted = static_cast<char*>(MemAlloc(bytes));
  if (converted == nullptr) errorReporter.ReportMemoryError();

  char* out = Append(converted, PlainTextStyle);
  const char* in = buffer;
  while (*in != 0) {
    if (in[0] == '\r' && in[1] == '\n') {
      // One line break is copied; every further pair of a run is one "<br>".
      size_t pairs = 0;
      while (in[0] == '\r' && in[1] == '\n') {
        ++pairs;
        in += 2;
      }
      if (pairs == 1) {
        *out++ = '\r';
        *out++ = '\n';
      } else {
        for (size_t i = 1; i < pairs; ++i) out = Append(out, LineBreak);
      }
      continue;
    }
    if (in[0] == ' ' && in > buffer && in[-1] == ' ') {
      out = Append(out, HardSpace);
    } else {
      *out++ = *in;
    }
    ++in;
  }
  *out = 0;
  // Each input byte grew to at most HtmlExpansionFactor bytes (a CR LF pair
  // to at most 4), after a style piece shorter than the slack.
  MemCpy(buffer, converted, static_cast<size_t>(out - converted) + 1);
  MemFree(converted);
}

char* HtmlToPlainText(const char* text) {
  const size_t length = StrLen(text);
  char* const result = static_cast<char*>(MemAlloc(length + 1));
  if (result == nullptr) errorReporter.ReportMemoryError();
  const bool html = LooksLikeHtml(text);

  // Every write below consumes at least as many input bytes as it writes: one
  // byte per byte copied, a space for a CR or LF, 4 bytes of CR LF CR LF for
  // the 4 bytes of "</p>", 2 bytes for the 4 bytes of "<br>". So the result
  // never outgrows length + 1 bytes.
  size_t outLength = 0;
  const char* in = text;
  const auto endsInSpace = [&] { return outLength > 0 && result[outLength - 1] == ' '; };
  while (*in != 0) {
    while (*in != 0 && *in != '<') {
      const char ch = *in;
      if (html && (ch == '\r' || ch == '\n')) {
        if (!endsInSpace()) result[outLength++] = ' ';
        ++in;
        continue;
      }
      if (html && ch == '&') {
        const char* semicolon = nullptr;
        for (size_t k = 1; k <= EntityReach && in[k] != 0; ++k) {
          if (in[k] == ';') {
            semicolon = in + k;
            break;
          }
        }
        if (semicolon != nullptr) {
          in = semicolon + 1;
          continue;
        }
      }
      if (ch == ' ' && endsInSpace()) {
        ++in;
        continue;
      }
      result[outLength++] = ch;
      ++in;
    }
    if (*in == 0) break;

    // A tag.
    if (StartsWithNoCase(in, "</p>")) {
      result[outLength++] = '\r';
      result[outLength++] = '\n';
      result[outLength++] = '\r';
      result[outLength++] = '\n';
    } else if (StartsWithNoCase(in, "<br>")) {
      result[outLength++] = '\r';
      result[outLength++] = '\n';
    }
    if (StartsWithNoCase(in, "<style>")) {
      const char* end = FindNoCase(in, "</style>");
      in = end != nullptr ? end + 8 : in + StrLen(in);
    } else {
      const char* close = StrChr(in, '>');
      in = close != nullptr ? close + 1 : in + StrLen(in);
    }
  }
  result[outLength] = 0;
  return result;
}
