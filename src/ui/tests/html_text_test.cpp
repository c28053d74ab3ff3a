// LooksLikeHtml, PlainTextToHtml and HtmlToPlainText.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "ui/html_text.h"

namespace {

// Style is the prefix that PlainTextToHtml puts before every converted text, even an empty one, so
// each expected HTML result below starts with it.
const std::string Style = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

// The cases bound the reach: 17 characters between "</" and ">" still count as a closing tag, 18
// do not, and spaces count like letters.
TEST(LooksLikeHtmlTest, ClosingTagWithinReach) {
  const struct {
    const char* name;
    std::string text;
    bool html;
  } cases[] = {
      {"bold closing tag", "some <b>bold</b> text", true},
      {"opening tag only", "some <b>bold", false},
      {"empty closing tag", "</>", true},
      {"17-character name", "</" + std::string(17, 'a') + ">", true},
      {"18-character name", "</" + std::string(18, 'a') + ">", false},
      {"closing bracket 20 characters later", "x</" + std::string(17, ' ') + " >", false},
      {"ends after the slash", "text </", false},
      {"slash without bracket", "a </ b", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeHtml(c.text.c_str()), c.html) << c.name;
}

// The buffer is sized by HtmlBufferBytes because conversion runs in place and grows the text. The
// copy includes the terminator, and the result is read up to its first zero byte.
std::string ToHtml(const std::string& text) {
  std::vector<char> buffer(HtmlBufferBytes(text.size()));
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  PlainTextToHtml(buffer.data());
  return buffer.data();
}

TEST(PlainTextToHtmlTest, LineBreaksAndSpaces) {
  const struct {
    const char* name;
    std::string text;
    std::string html;
  } cases[] = {
      {"single break joins, empty line breaks", "one\r\ntwo\r\n\r\nthree",
       "one\r\ntwo<br>three"},
      {"two empty lines", "x\r\n\r\n\r\ny", "x<br><br>y"},
      {"three spaces", "a   b", "a &nbsp;&nbsp;b"},
      {"leading space stays plain", " a", " a"},
      {"markup passes", "a<br>b & <i>c", "a<br>b & <i>c"},
      {"lone LF copied", "a\nb", "a\nb"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHtml(c.text), Style + c.html) << c.name;
}

// For 1000 spaces the first stays a space and each of the other 999 becomes "&nbsp;", so the
// length is Style.size() + 1 + 5994.
TEST(PlainTextToHtmlTest, WorstCaseFillsItsBufferWithoutOverrun) {
  // Every space after the first grows six-fold; the vector is exactly the
  // documented size, so an overrun is caught by the sanitizer build.
  const std::string spaces(1000, ' ');
  const std::string html = ToHtml(spaces);
  EXPECT_EQ(html.size(), Style.size() + 1 + 999 * 6);
  // The + 1 is the terminator, which must also fit in the buffer.
  EXPECT_LE(html.size() + 1, HtmlBufferBytes(spaces.size()));
}

// HtmlToPlainText returns a new buffer; it is copied into the string and then released with
// MemFree.
std::string ToPlain(const std::string& text) {
  char* plain = HtmlToPlainText(text.c_str());
  std::string result = plain;
  MemFree(plain);
  return result;
}

// Inputs without a closing tag keep their line ends and entities, but tags still turn into breaks
// and runs of spaces still shrink to one. An entity is removed only when its ';' lies within 19
// characters after the '&'.
TEST(HtmlToPlainTextTest, TagsEntitiesAndSpaces) {
  const struct {
    const char* name;
    std::string text;
    std::string plain;
  } cases[] = {
      {"entity then a later semicolon", "<b>x</b> a &nbsp; b; c", "x a b; c"},
      {"paragraphs and breaks", "<p>one</P>two<BR>three</i>", "one\r\n\r\ntwo\r\nthree"},
      {"style element vanishes", "<STYLE>body{}</style>text</b>", "text"},
      {"unclosed style hides the rest", "shown<style>hidden</b> more", "shown"},
      {"line ends become one space", "line1\r\nline2</b>", "line1 line2"},
      {"line end after a space", "a \r\nb</b>", "a b"},
      {"entity out of reach stays", "&" + std::string(19, 'x') + ";</b>",
       "&" + std::string(19, 'x') + ";"},
      {"entity at the reach", "&" + std::string(18, 'x') + ";y</b>", "y"},
      {"ampersand without semicolon", "a & b</b>", "a & b"},
      {"unclosed tag runs to the end", "a</b>b<i", "ab"},
      {"plain text keeps breaks and entities", "a\r\nb  c &amp;", "a\r\nb c &amp;"},
      {"plain text drops tags too", "x<br>y", "x\r\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToPlain(c.text), c.plain) << c.name;
}

// The HTML here is "one\r\ntwo<br>three &nbsp;&nbsp;four" after Style. The line end becomes a
// space, "<br>" becomes "\r\n", and the hard spaces vanish.
TEST(HtmlToPlainTextTest, FallbackOfAConvertedPlainText) {
  // What the edit-control fallback shows for a plain text: single breaks as
  // spaces, empty lines as breaks, no style, hard spaces dropped.
  EXPECT_EQ(ToPlain(ToHtml("one\r\ntwo\r\n\r\nthree   four")), "one two\r\nthree four");
}

// These inputs are made only of paragraph ends, breaks, line ends or spaces, where "</p>" yields
// "\r\n\r\n" and "<br>" yields "\r\n".
TEST(HtmlToPlainTextTest, NeverLongerThanTheInput) {
  const char* texts[] = {"</p></p></p>", "<br><br></b>", "\r\n\r\n</b>", "a    b", ""};
  for (const char* text : texts) EXPECT_LE(ToPlain(text).size(), std::strlen(text)) << text;
}

}  // namespace
