// The script reader: lines, parameters and quoting, blocks, unescaping, the
// command table and the phase loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/heap.h"
#include "session/sfx_script.h"
#include "session/sfx_session_state.h"
#include "session/tests/script_test_support.h"

namespace {

// One ReadScriptLine case: the input text, whether a value is asked for, the keyword, value,
// hasValue and truncated results expected, and where the returned pointer should land.
struct LineCase {
  const char* name;
  std::string text;
  bool wantValue;
  std::string keyword;
  std::string value;
  bool hasValue;
  bool truncated;
  // Index in text where the next line starts. For "crlf", "Path=C:\x" is 9 characters and CR LF
  // brings it to 11.
  long nextOffset;  // -1: none
};

// A line stops at 4096 characters and the rest becomes the next line. In the last case, "K=" uses
// two of the 4096, so the value keeps 4094 'v's and the next line starts at 4096. After a lone CR
// the following character is skipped, so "a\rXb\n" resumes at offset 3, on "b".
TEST(ReadScriptLineTest, SplitsKeywordAndValueAndFindsTheNextLine) {
  const std::string longLine(5000, 'x');
  const std::string longValue = "K=" + std::string(5000, 'v');
  const LineCase cases[] = {
      {"crlf", "Path=C:\\x\r\nNext", true, "Path", "C:\\x", true, false, 11},
      {"lf", "Title=T\nNext", true, "Title", "T", true, false, 8},
      {"second equals is text", "Text=a=b\n", true, "Text", "a=b", true, false, 9},
      {"no equals", "Silent", true, "Silent", "", false, false, 6},
      {"space before keyword stays", " Path=x", true, " Path", "x", true, false, 7},
      {"space before equals stays", "Path =x ", true, "Path ", "x ", true, false, 8},
      {"empty value", "Overwrite=\n", true, "Overwrite", "", true, false, 11},
      {"empty line", "\nx", true, "", "", false, false, 1},
      {"lone CR loses the next character", "a\rXb\n", true, "a", "", false, false, 3},
      {"CR at the very end ends the text", "abc\r", true, "abc", "", false, false, 4},
      {"no value asked", "Key=val\r\n", false, "Key=val", "", false, false, 9},
      {"5000 characters", longLine + "\n", true, std::string(4096, 'x'), "", false, true, 4096},
      {"equals counts toward the limit", longValue, true, "K", std::string(4094, 'v'), true, true,
       4096},
  };
  ScriptLine line;
  for (const LineCase& c : cases) {
    const char* next = ReadScriptLine(c.text.c_str(), &line, c.wantValue);
    EXPECT_EQ(line.keyword, c.keyword) << c.name;
    EXPECT_EQ(line.value, c.value) << c.name;
    EXPECT_EQ(line.hasValue, c.hasValue) << c.name;
    EXPECT_EQ(line.truncated, c.truncated) << c.name;
    // Turns the returned pointer into an offset so that a null result compares as -1.
    EXPECT_EQ(next == nullptr ? -1 : next - c.text.c_str(), c.nextOffset) << c.name;
  }
}

TEST(ReadScriptLineTest, EndOfTextAndCutLinesContinue) {
  ScriptLine line;
  // Both a null pointer and an empty text mean there are no more lines.
  EXPECT_EQ(ReadScriptLine(nullptr, &line, true), nullptr);
  EXPECT_EQ(ReadScriptLine("", &line, true), nullptr);

  // A CR at the end stops at the terminator: nothing after the text is read.
  const char* text = "abc\r";
  const char* next = ReadScriptLine(text, &line, true);
  // "abc\r" returns offset 4, which is the terminator, so reading from there gives null instead of
  // running past the string.
  EXPECT_EQ(ReadScriptLine(next, &line, true), nullptr);

  // A 5000-character line is a line of 4096 and then one of 904.
  const std::string longLine = std::string(5000, 'y') + "\r\nZ";
  next = ReadScriptLine(longLine.c_str(), &line, true);
  // The first call keeps 4096 'y's and is truncated. The second returns the 904 left over (5000 -
  // 4096), and that piece is not truncated.
  next = ReadScriptLine(next, &line, true);
  EXPECT_EQ(std::string(line.keyword), std::string(904, 'y'));
  EXPECT_FALSE(line.truncated);
  // The CR LF after the 904-character piece was consumed, so this call reads "Z" and the one after
  // it reaches the end.
  next = ReadScriptLine(next, &line, true);
  EXPECT_STREQ(line.keyword, "Z");
  EXPECT_EQ(ReadScriptLine(next, &line, true), nullptr);
}

TEST(ReadScriptLineTest, ValuesExpandEnvironmentVariables) {
  // On POSIX the variable is also set with setenv. KELSFX_SCRIPT_UNSET is removed so that its
  // reference has nothing to expand to.
  SetEnvironmentValue("KELSFX_SCRIPT_VAR", "hello");
#ifndef _WIN32
  setenv("KELSFX_SCRIPT_VAR", "hello", 1);
  unsetenv("KELSFX_SCRIPT_UNSET");
#endif
  // A reference to an unset variable and a lone percent sign are both kept as written.
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"Text=%KELSFX_SCRIPT_VAR%\\x", "hello\\x"},
      {"Text=a %KELSFX_SCRIPT_UNSET% b", "a %KELSFX_SCRIPT_UNSET% b"},
      {"Text=100%", "100%"},
      {"%KELSFX_SCRIPT_VAR%=%KELSFX_SCRIPT_VAR%", "hello"},  // keywords are not expanded
  };
  ScriptLine line;
  for (const auto& c : cases) {
    ReadScriptLine(c.text, &line, true);
    EXPECT_STREQ(line.value, c.value) << c.text;
  }
  // Only the value is expanded. The keyword keeps its percent signs.
  ReadScriptLine("%KELSFX_SCRIPT_VAR%=x", &line, true);
  EXPECT_STREQ(line.keyword, "%KELSFX_SCRIPT_VAR%");
  // Without a value asked for, nothing is expanded.
  ReadScriptLine("Text=%KELSFX_SCRIPT_VAR%", &line, false);
  EXPECT_STREQ(line.keyword, "Text=%KELSFX_SCRIPT_VAR%");
}

// A space or tab right after a comma is skipped, but spaces elsewhere stay. Quotes group text and
// are removed, a doubled quote gives one literal quote, and an unmatched quote is kept. Each case
// reads ScriptParameterCount parameters, so in "more than six" the seventh is never read.
TEST(NextParameterTest, SplitsAtCommasOutsideQuotes) {
  const struct {
    const char* name;
    const char* value;
    const char* params[ScriptParameterCount];
  } cases[] = {
      {"space after first comma only", "one, two,three", {"one", "two", "three", "", "", ""}},
      {"quotes keep commas and spaces", "\"a, b\",c", {"a, b", "c", "", "", "", ""}},
      {"doubled quote is literal", "a\"\"b,c", {"a\"b", "c", "", "", "", ""}},
      {"doubled quote inside quotes", "\"x\"\"y\",z", {"x\"y", "z", "", "", "", ""}},
      {"two quotes alone are empty", "\"\",x", {"", "x", "", "", "", ""}},
      {"two quotes at the end", "\"\"", {"", "", "", "", "", ""}},
      {"single quote stays", "say \"hi,x", {"say \"hi", "x", "", "", "", ""}},
      {"leading space stays", " lead,b", {" lead", "b", "", "", "", ""}},
      {"trailing space stays", "a ,b ", {"a ", "b ", "", "", "", ""}},
      {"tabs after comma skipped", "a,\t \tb", {"a", "b", "", "", "", ""}},
      {"empty parameters", ",,x", {"", "", "x", "", "", ""}},
      {"more than six", "1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
      {"quoted program with switch", "P,\"C:\\a b\\p.exe\" /s,S",
       {"P", "C:\\a b\\p.exe /s", "S", "", "", ""}},
  };
  // The output buffer holds as many characters as a script line.
  char out[ScriptLineChars];
  for (const auto& c : cases) {
    const char* rest = c.value;
    for (int i = 0; i < ScriptParameterCount; ++i) {
      // Once the parameters run out, rest is null and every later call yields an empty string.
      rest = NextParameter(rest, out);
      EXPECT_STREQ(out, c.params[i]) << c.name << " P" << i;
    }
  }
}

// A null or empty rest returns null and clears the output, so stale text in out never looks like a
// parameter.
TEST(NextParameterTest, AbsentOrEmptyRestGivesNone) {
  char out[ScriptLineChars] = "junk";
  EXPECT_EQ(NextParameter(nullptr, out), nullptr);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  EXPECT_EQ(NextParameter("", out), nullptr);
  EXPECT_STREQ(out, "");
  // The last parameter returns the end; the call after it gives none.
  const char* text = "a";
  // The last parameter returns a pointer to the terminator rather than null. It takes one more
  // call to get null.
  const char* rest = NextParameter(text, out);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(*rest, 0);
  EXPECT_EQ(NextParameter(rest, out), nullptr);
}

// ReadScriptBlock skips leading "{" lines and stops at a line starting with "}", dropping any text
// after either brace. It trims trailing spaces and ends each kept line with CR LF. A "{" after an
// empty first line counts as text. Variables are not expanded here. A 5000-character line is read
// as 4096 and 904 characters joined with no break between them.
TEST(ReadScriptBlockTest, BlocksOfLines) {
  const std::string longLine(5000, 'a');
  const struct {
    const char* name;
    std::string text;
    std::string block;
  } cases[] = {
      {"braces and trailing spaces", "{\r\nline one   \r\nline two\r\n}\r\nafter",
       "line one\r\nline two\r\n"},
      {"no braces runs to the end", "a\r\nb", "a\r\nb\r\n"},
      {"text after the brace is lost", "{text\r\nx\r\n} tail\r\ny", "x\r\n"},
      {"several opening braces", "{\r\n{\r\nx\r\n}", "x\r\n"},
      {"brace after an empty first line is text", "\r\n{\r\nx\r\n}", "\r\n{\r\nx\r\n"},
      {"closing brace at once", "}\r\nx", ""},
      {"end of the script", "", ""},
      {"no variables, no equals", "{\r\nA=%PATH%\r\n}", "A=%PATH%\r\n"},
      {"cut line joins without a break", longLine + "\r\n}", longLine + "\r\n"},
      {"lone CR", "ab\rXcd\r\n}", "ab\r\ncd\r\n"},
  };
  for (const auto& c : cases) {
    // The block is heap memory, and the caller frees it with MemFree.
    char* block = ReadScriptBlock(c.text.c_str());
    EXPECT_EQ(std::string(block), c.block) << c.name;
    MemFree(block);
  }
}

TEST(ReadScriptBlockTest, StopsBeforeTheLineThatPassesTheLimit) {
  // 16 lines of 4000 characters keep 16 * 4002 = 64032 characters; the 17th
  // would pass 65531, so it and every later line (even a short one) are out.
  std::string text;
  // Each line uses its own letter, so the test shows exactly which line was left out.
  for (int i = 0; i < 17; ++i) text += std::string(4000, static_cast<char>('a' + i)) + "\r\n";
  // The short line after the 17th checks that reading stops at the limit rather than skipping the
  // long line and going on.
  text += "short\r\n";
  char* block = ReadScriptBlock(text.c_str());
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += std::string(4000, static_cast<char>('a' + i)) + "\r\n";
  EXPECT_EQ(std::string(block), expected);
  MemFree(block);

  // Cut pieces that end in spaces do not let the text outgrow its buffer.
  std::string spaces;
  // 40 pieces of 4096 spaces make 163840 characters. Trimming happens per piece, and the result
  // must still fit within ScriptBlockMaxChars.
  for (int i = 0; i < 40; ++i) spaces += std::string(4096, ' ');
  block = ReadScriptBlock(spaces.c_str());
  EXPECT_LE(std::strlen(block), ScriptBlockMaxChars);
  MemFree(block);
}

// UnescapeScriptText rewrites the text in place. "\\" becomes one backslash and "\n" becomes a
// newline, while any other pair and a final lone backslash stay. Pairs are taken from left to
// right, so "\\\\n" ends as "\\n" and not as a newline.
TEST(UnescapeScriptTextTest, BackslashPairs) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\\\b", "a\\b"},     {"l1\\nl2", "l1\nl2"}, {"\\x", "\\x"},
      {"end\\", "end\\"},     {"\\\\n", "\\n"},      {"", ""},
  };
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.in);
    UnescapeScriptText(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

// A keyword matches only as a whole word, ignoring case. Added spaces, prefixes and longer words
// all give CommandNone.
TEST(LookupCommandTest, WholeKeywordIgnoringCase) {
  const struct {
    const char* keyword;
    ScriptCommand command;
  } cases[] = {
      {"Delete", CommandDelete},     {"path", CommandPath},         {"PATH", CommandPath},
      {"savepath", CommandSavePath}, {"Presetup", CommandPresetup}, {"TempMode", CommandTempMode},
      {"Shortcut", CommandShortcut}, {"Path ", CommandNone},        {" Path", CommandNone},
      {"Pat", CommandNone},          {"", CommandNone},             {"Setups", CommandNone},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupCommand(c.keyword), c.command) << c.keyword;
}

// Each test starts in a fresh folder with the session state reset, and both are restored
// afterwards.
class RunScriptPhaseTest : public SessionFolderTest {};

TEST_F(RunScriptPhaseTest, AbsentAndEmptyScriptsDoNothing) {
  ScriptUi ui;
  // Phase values 0 through 7 are each run with a null script and an empty one, and no state may
  // change.
  for (int phase = 0; phase <= 7; ++phase) {
    RunScriptPhase(&ui, nullptr, static_cast<ScriptPhase>(phase));
    RunScriptPhase(&ui, "", static_cast<ScriptPhase>(phase));
  }
  EXPECT_EQ(sfxSession.silentMode, 0);
  EXPECT_EQ(sfxSession.textHtml, nullptr);
  EXPECT_FALSE(sfxSession.tempMode);
  EXPECT_TRUE(ui.titles.empty());
  EXPECT_TRUE(ui.destination.empty());
}

// A line starting with ';' is skipped. "Text" with no value takes the following block. The block's
// lines are then read again as commands, so Silent=1 inside it takes effect. "title" matches
// regardless of case, but "Title " with its trailing space is no command.
TEST_F(RunScriptPhaseTest, BlockLinesAreReadAgainAsCommands) {
  ScriptUi ui;
  const char* script =
      ";comment line\r\n"
      "Text\r\n{\r\nWelcome\r\nSilent=1\r\n}\r\n"
      "title=Setup\r\n"
      "Title =ignored\r\n";
  RunScriptPhase(&ui, script, PhaseStartWindow);
  ASSERT_NE(sfxSession.textHtml, nullptr);
  EXPECT_STREQ(sfxSession.textHtml, "Welcome\r\nSilent=1\r\n");
  EXPECT_EQ(sfxSession.silentMode, 1);  // the block's Silent line ran too
  EXPECT_EQ(ui.titles, std::vector<std::string>{"Setup"});
}

// The same script is run in three phases. Settings applies only SavePath and TempMode. License
// takes the caption "Cap" and the block that follows, which runs to the end without braces.
// StartWindow applies Title and the Text value.
TEST_F(RunScriptPhaseTest, CommandsActOnlyInTheirPhases) {
  ScriptUi ui;
  const char* script = "Title=T\r\nText=x\r\nSavePath\r\nTempMode\r\nLicense=Cap\r\nL\r\n";
  RunScriptPhase(&ui, script, PhaseSettings);
  EXPECT_TRUE(ui.titles.empty());
  EXPECT_EQ(sfxSession.textHtml, nullptr);
  EXPECT_TRUE(sfxSession.savePath);
  EXPECT_TRUE(sfxSession.tempMode);
  EXPECT_EQ(sfxSession.licenseText, nullptr);
  RunScriptPhase(&ui, script, PhaseLicense);
  EXPECT_STREQ(sfxSession.licenseCaption, "Cap");
  ASSERT_NE(sfxSession.licenseText, nullptr);
  EXPECT_STREQ(sfxSession.licenseText, "L\r\n");
  EXPECT_TRUE(ui.titles.empty());
  RunScriptPhase(&ui, script, PhaseStartWindow);
  EXPECT_EQ(ui.titles, std::vector<std::string>{"T"});
  EXPECT_STREQ(sfxSession.textHtml, "x");
}

}  // namespace
