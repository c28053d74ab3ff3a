// The information window's rules: the first line, error lines and their
// count, dropping after a cancel, the status line, progress figures, volume
// lines, and the error reporter's hooks into the log.
#include "ui/info_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/error_reporter.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ui/run_log.h"
#include "ui/ui_error_hooks.h"
#include "ui_test_support.h"

namespace {

class InfoLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runStatus = RunStatus{};
    SetUserInterface(&ui);
  }
  void TearDown() override {
    SetUserInterface(nullptr);
    errorReporter.hooks = ErrorHooks{};
    runStatus = RunStatus{};
  }
  RecordingUi ui;
};

TEST_F(InfoLogTest, FirstLineStartsTheLogOnce) {
  EXPECT_FALSE(runStatus.logActive);
  LogLine("Extracting %s", "a.txt");
  LogText("plain");
  EXPECT_TRUE(runStatus.logActive);
  EXPECT_EQ(ui.logStarts, 1);
  EXPECT_EQ(ui.lines, (std::vector<LoggedLine>{{"Extracting a.txt", false}, {"plain", false}}));
}

TEST_F(InfoLogTest, ErrorLinesAreCounted) {
  LogErrorLine(nullptr);  // counts without writing
  EXPECT_EQ(runStatus.loggedErrors, 1u);
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_FALSE(runStatus.logActive);
  LogErrorLine("%s", "");  // an empty line is still a line
  // An empty format (a missing message's text) is nothing. Called through a
  // pointer: the text is not a literal, as with a loaded message.
  void (*const logError)(const char*, ...) = LogErrorLine;
  logError("");
  EXPECT_EQ(runStatus.loggedErrors, 2u);
  LogErrorLine("CRC failed in %s", "b.bin");
  LogLine("normal");
  EXPECT_EQ(runStatus.loggedErrors, 3u);
  EXPECT_EQ(ui.lines, (std::vector<LoggedLine>{
                          {"", true}, {"CRC failed in b.bin", true}, {"normal", false}}));
}

TEST_F(InfoLogTest, ReportErrorTextDropsAfterCancelAndKeepsLastError) {
  SetLastSystemError(5);
  ReportErrorText("Cannot open %s", "x");
  EXPECT_EQ(GetLastSystemError(), 5);  // the UI cleared it; it was restored
  void (*const reportError)(const char*, ...) = ReportErrorText;
  reportError("");
  EXPECT_EQ(runStatus.loggedErrors, 1u);

  for (int state : {CancelRequested, Closing}) {
    runStatus.cancelState = state;
    ReportErrorText("Cannot open %s", "y");
  }
  EXPECT_EQ(ui.lines, (std::vector<LoggedLine>{{"Cannot open x", true}}));
  EXPECT_EQ(runStatus.loggedErrors, 1u);
  LogErrorLine("Not enough memory");  // logged directly, even now
  EXPECT_EQ(runStatus.loggedErrors, 2u);
}

TEST_F(InfoLogTest, LongLinesAreCut) {
  const std::string name(3000, 'n');
  LogLine("%s", name.c_str());
  ReportErrorText("%s!", name.c_str());
  ASSERT_EQ(ui.lines.size(), 2u);
  EXPECT_EQ(ui.lines[0].text, name.substr(0, LogLineBytes - 1));
  EXPECT_EQ(ui.lines[1].text, name.substr(0, LogLineBytes - 1));
}

TEST_F(InfoLogTest, ShowFileStatusPumpsAndReportsCancel) {
  EXPECT_TRUE(ShowFileStatus("dir\\a.txt", false));
  EXPECT_TRUE(ShowFileStatus("b.txt", true));
  EXPECT_EQ(ui.pumps, 2);
  ui.cancelOnPump = true;  // Cancel pressed while the message is dispatched
  EXPECT_FALSE(ShowFileStatus("c.txt", false));
  ReportErrorText("CRC failed in %s", "c.txt");
  // Names are shown as the system writes paths.
  const std::string first = SlashIsRoot ? "Extracting dir/a.txt" : "Extracting dir\\a.txt";
  EXPECT_EQ(ui.lines, (std::vector<LoggedLine>{{first, false},
                                               {"Skipping b.txt", false},
                                               {"Extracting c.txt", false}}));
  EXPECT_FALSE(ShowFileStatus("d.txt", false));
}

TEST_F(InfoLogTest, ProgressPercent) {
  const struct {
    const char* name;
    uint64_t total, position;
    int percent;
  } cases[] = {
      {"half of four million", 4000000, 2000000, 50},
      {"total zero", 0, 0, 0},
      {"total zero, position set", 0, 500, 0},
      {"position beyond total", 1000, 1001, 100},
      {"start", 1000, 0, 0},
      {"rounded down", 300, 100, 33},
      {"just below the total", 1000100, 1000000, 99},
      {"large figures are not rounded up to 100", 1000100, 1000001, 99},
      {"low 32 bits of the total", (1ull << 32) + 1000, 500, 50},
      {"low 32 bits of both", (1ull << 33) + 4000000, (1ull << 32) + 1000000, 25},
      {"largest 32-bit figures", 0xFFFFFFFFu, 0xFFFFFFFEu, 99},
      {"equal largest figures", 0xFFFFFFFFu, 0xFFFFFFFFu, 100},
      {"three quarters", 2000000, 1500000, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressPercent(c.total, c.position), c.percent);
  }
  SetProgress(4000000, 1000000);
  EXPECT_EQ(ui.progress, 25);
}

TEST_F(InfoLogTest, VolumeChangeLogsNamePartUnchanged) {
  LogVolumeChange('X', "C:\\setup\\data 100%s.part2.kel");
  LogVolumeChange('X', "/media/disk/vol.part3.kel");
  LogVolumeChange('X', "plain.kel");
  LogVolumeChange('T', "C:\\x.kel");  // the test command's message has no text
  EXPECT_EQ(ui.lines, (std::vector<LoggedLine>{{"Extracting from data 100%s.part2.kel", false},
                                               {"Extracting from vol.part3.kel", false},
                                               {"Extracting from plain.kel", false},
                                               {"", false}}));
  EXPECT_EQ(runStatus.loggedErrors, 0u);
}

TEST_F(InfoLogTest, LogWithoutInterfaceOnlyCounts) {
  SetUserInterface(nullptr);
  LogErrorLine("x");
  SetProgress(10, 5);
  EXPECT_EQ(runStatus.loggedErrors, 1u);
  EXPECT_TRUE(ShowFileStatus("a", false));
}

TEST_F(InfoLogTest, ErrorReporterHooks) {
  InstallErrorHooks(nullptr);
  errorReporter.LogOpenError("a.txt");
  errorReporter.LogCreateError("dir\\b.txt");
  EXPECT_EQ(runStatus.loggedErrors, 2u);
  runStatus.cancelState = CancelRequested;
  errorReporter.LogOpenError("dropped.txt");
  // Names as the system writes paths.
  EXPECT_EQ(ui.lines, (std::vector<LoggedLine>{
                          {"Cannot open a.txt", true},
                          {SlashIsRoot ? "Cannot create dir/b.txt" : "Cannot create dir\\b.txt", true}}));
  EXPECT_TRUE(errorReporter.hooks.isCancelled());
  runStatus.cancelState = Running;
  EXPECT_FALSE(errorReporter.hooks.isCancelled());

  errorReporter.hooks.pumpOneMessage();
  EXPECT_EQ(ui.pumps, 1);

  for (bool answer : {true, false}) {
    ui.retryAnswer = answer;
    SetLastSystemError(112);
    EXPECT_EQ(errorReporter.AskWriteRetry("out.bin"), answer);
    EXPECT_EQ(GetLastSystemError(), 112);
  }
  EXPECT_EQ(ui.retryText, "Write error in the file out.bin. Probably the disk is full");
  EXPECT_EQ(ui.retryCaption, "Error");
  // Where nobody can answer, the failure is the answer: nothing is asked.
  runStatus.unattended = true;
  ui.retryAnswer = true;
  ui.retryText.clear();
  EXPECT_FALSE(errorReporter.AskWriteRetry("out.bin"));
  EXPECT_EQ(ui.retryText, "");
}

// An unattended run ends at a question with exit code 255 and a line that
// names the switch; the question is never put to the front end.
TEST_F(InfoLogTest, QuestionsInAnUnattendedRun) {
  struct Exited {
    int code;
  };
  errorReporter.Reset();
  errorReporter.hooks.exitProcess = [](int code) { throw Exited{code}; };
  const struct {
    int message;
    const char* name;
    const char* line;
  } cases[] = {
      {MessageReplaceUnattended, "a.txt",
       "a.txt already exists and nobody can be asked: run with -o+ to replace existing files or "
       "-o- to keep them"},
      {MessagePasswordUnattended, "s.bin", "s.bin needs a password and nobody can be asked: run with -p<password>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.lines.clear();
    runStatus = RunStatus{};
    runStatus.unattended = true;
    int code = -1;
    try {
      BeforeQuestion("?", c.name, c.message);
    } catch (const Exited& e) {
      code = e.code;
    }
    EXPECT_EQ(code, ExitUserBreak);
    EXPECT_EQ(ui.lines, (std::vector<LoggedLine>{{c.line, true}}));
    EXPECT_EQ(runStatus.cancelState, CancelRequested);
  }
  // Someone is there: the question goes on, nothing is logged on screen.
  ui.lines.clear();
  runStatus = RunStatus{};
  BeforeQuestion("?", "a.txt", MessageReplaceUnattended);
  EXPECT_TRUE(ui.lines.empty());
  errorReporter.Reset();
}

// The install log: every shown line and the notes, each a line of UTF-8,
// appended to what the file held; a file that cannot be opened is reported
// once (not counted as an error) and the run goes on.
TEST_F(InfoLogTest, RunLogFile) {
  const std::string path = ::testing::TempDir() + "kel-run-log-test.log";
  std::remove(path.c_str());
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("earlier run\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(OpenRunLog(path.c_str()));
  LogLine("Extracting %s", "a.txt");
  LogErrorLine("CRC failed in %s", "b.txt");
  RunLogNote("Question: %s", "x");
  EndRunLog(3);
  LogLine("after the end");
  std::string text;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[512];
    size_t n = std::fread(buffer, 1, sizeof(buffer), f);
    std::fclose(f);
    text.assign(buffer, n);
  }
  const std::string eol = SlashIsRoot ? "\n" : "\r\n";
  EXPECT_EQ(text, "earlier run\nExtracting a.txt" + eol + "CRC failed in b.txt" + eol + "Question: x" + eol +
                      "Exit code 3: damaged data (CRC error or wrong password)" + eol);
  std::remove(path.c_str());

  ui.lines.clear();
  runStatus = RunStatus{};
  const std::string missing = ::testing::TempDir() + "no-such-folder-kel/x.log";
  EXPECT_FALSE(OpenRunLog(missing.c_str()));
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0].text, "The log file " + missing + " cannot be written; the installation goes on without it");
  EXPECT_TRUE(ui.lines[0].isError);
  EXPECT_EQ(runStatus.loggedErrors, 0u);
}

// ANSI texts become UTF-8; where ANSI is UTF-8 they stay as they are.
TEST(RunLogTest, Utf8) {
  char out[64];
  AnsiToUtf8("plain", out, sizeof(out));
  EXPECT_STREQ(out, "plain");
  if (SlashIsRoot) {
    AnsiToUtf8("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", out, sizeof(out));
    EXPECT_STREQ(out, "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
  }
  AnsiToUtf8("abcdef", out, 4);  // cut, terminated
  EXPECT_STREQ(out, "abc");
}

}  // namespace
