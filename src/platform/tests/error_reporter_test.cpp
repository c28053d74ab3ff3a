// ErrorReporter: the merge rule of exit codes, the fatal reports (message,
// exit code, the code the process ends with), the idle check's grace period
// and cancel, and the last-error value across the write-retry question.
#include "platform/error_reporter.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/file_os.h"
#include "platform/tests/file_test_util.h"

namespace {

using filetest::FatalExitSeen;
using filetest::Logged;
using filetest::RecordMessage;
using filetest::ThrowOnExit;

// Each case raises its codes in order on a fresh reporter. Read across the rows: 255 and 1 are
// kept against each other, and 2 replaces 1 but not 255. Each of 3, 5, 6, 8 and 9 replaces
// whatever is stored, so the last of them stands even when it is lower, as {9, 3} ends with 3.
TEST(ErrorReporterTest, RaiseExitCodeFollowsTheMergeRule) {
  struct Case {
    const char* name;
    std::vector<int> raised;
    int exitCode;
  };
  const Case cases[] = {
      {"nothing raised", {}, 0},
      {"warning after crc error leaves 3", {3, 1}, 3},
      {"crc error after warning gives 3", {1, 3}, 3},
      {"fatal after create error leaves 9", {9, 2}, 9},
      {"create error after fatal gives 9", {2, 9}, 9},
      {"break after warning leaves 1", {1, 255}, 1},
      {"warning after break leaves 255", {255, 1}, 255},
      {"fatal after warning gives 2", {1, 2}, 2},
      {"fatal twice stays 2", {1, 2, 2}, 2},
      {"fatal over break is not allowed", {255, 2}, 255},
      {"last of 3/5/6/8/9 stands, not the highest", {9, 3}, 3},
      {"write error after memory error", {8, 5}, 5},
      {"open error after crc error", {3, 6}, 6},
      {"crc error replaces a break", {255, 3}, 3},
      {"break alone", {255}, 255},
  };
  for (const Case& c : cases) {
    ErrorReporter reporter;
    for (int code : c.raised) reporter.RaiseExitCode(code);
    EXPECT_EQ(reporter.ExitCodeValue(), c.exitCode) << c.name;
    // ErrorCount counts every raise, also those that leave the code unchanged, so {1, 2, 2} gives
    // 3.
    EXPECT_EQ(reporter.ErrorCount(), c.raised.size()) << c.name;
    // Reset clears both the code and the count.
    reporter.Reset();
    EXPECT_EQ(reporter.ExitCodeValue(), 0) << c.name;
    EXPECT_EQ(reporter.ErrorCount(), 0u) << c.name;
  }
}

// Each fatal report logs one message, runs finishAfterFatalError once and ends through
// exitProcess. The code the process ends with can differ from the stored code, which still follows
// the merge rule.
TEST(ErrorReporterTest, FatalReportsLogTheirMessageAndEndWithTheirOwnCode) {
  enum Report { Memory, Close, Read, Write, Seek };
  struct Case {
    const char* name;
    Report report;
    int codeBefore;
    int messageId;
    bool evenIfCancelled;
    bool nameShown;
    int processCode;
    int exitCodeAfter;
  };
  const Case cases[] = {
      {"memory", Memory, 0, 107, true, false, 8, 8},
      {"close", Close, 0, 118, false, false, 2, 2},
      {"read after crc error ends with 2, code stays 3", Read, 3, 117, false, true, 2, 3},
      {"write", Write, 1, 116, false, true, 5, 5},
      {"seek", Seek, 0, 516, false, true, 2, 2},
  };
  for (const Case& c : cases) {
    ErrorReporter reporter;
    reporter.hooks.exitProcess = ThrowOnExit;
    reporter.hooks.logMessage = RecordMessage;
    int finished = 0;
    // The hook lambda captures nothing, so it reaches this case's counter through a static pointer
    // that is set anew for every case.
    static int* finishedCount;
    finishedCount = &finished;
    reporter.hooks.finishAfterFatalError = [] { ++*finishedCount; };
    Logged().clear();
    // A code raised first shows the split: the read report ends the process with 2, yet the stored
    // 3 is kept.
    if (c.codeBefore != 0) reporter.RaiseExitCode(c.codeBefore);
    try {
      // Each report leaves through the throwing exitProcess hook, so only the first call runs. A
      // report that returned would fall into the next one and log a second message, which fails
      // the size check below.
      switch (c.report) {
        case Memory: reporter.ReportMemoryError();
        case Close: reporter.ReportCloseError("f.bin");
        case Read: reporter.ReportReadError("f.bin");
        case Write: reporter.ReportWriteError("f.bin");
        case Seek: reporter.ReportSeekError("f.bin");
      }
    } catch (const FatalExitSeen& seen) {
      EXPECT_EQ(seen.code, c.processCode) << c.name;
    }
    EXPECT_EQ(reporter.ExitCodeValue(), c.exitCodeAfter) << c.name;
    EXPECT_EQ(finished, 1) << c.name;
    ASSERT_EQ(Logged().size(), 1u) << c.name;
    EXPECT_EQ(Logged()[0].id, c.messageId) << c.name;
    // Only the memory report is logged even for a cancelled run, and only the read, write and seek
    // reports carry the file name.
    EXPECT_EQ(Logged()[0].evenIfCancelled, c.evenIfCancelled) << c.name;
    EXPECT_EQ(Logged()[0].name, c.nameShown ? "f.bin" : "") << c.name;
  }
}

// Open and create failures are only logged with their id and name; the exit code stays 0.
TEST(ErrorReporterTest, LogOpenAndCreateErrorsLeaveTheExitCode) {
  ErrorReporter reporter;
  reporter.hooks.logMessage = RecordMessage;
  Logged().clear();
  reporter.LogOpenError("a");
  reporter.LogCreateError("b");
  ASSERT_EQ(Logged().size(), 2u);
  EXPECT_EQ(Logged()[0].id, 109);
  EXPECT_EQ(Logged()[0].name, "a");
  EXPECT_EQ(Logged()[1].id, 110);
  EXPECT_EQ(Logged()[1].name, "b");
  EXPECT_EQ(reporter.ExitCodeValue(), 0);
}

// Time is stepped through the tick hook: each row is one IdleCheck call at a
// tick, with the cancel state at that moment, and what must have happened.
uint32_t fakeNow = 0;
bool fakeCancelled = false;
int pumped = 0;

// The first call only stores the start tick. A call acts only once more than 100 ms have passed
// since that start, so 1100 does nothing and 1101 pumps. After that, each call pumps one message,
// or ends the process with 255 without pumping if the run is cancelled.
TEST(ErrorReporterTest, IdleCheckWaits100MsThenPumpsOneMessageOrEndsACancelledRun) {
  struct Step {
    uint32_t tick;
    bool cancelled;
    int pumpedTotal;
    int exitCode;  // -1: the call returned; else the process code
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Elapsed time is counted modulo 2^32 here: 0x40 is 80 ms after 0xFFFFFFF0, and 0x60 is 112 ms
  // after it. In the late-pump row, 1120 is 120 ms after 1000; had the start moved to 1060, it
  // would be only 60 ms.
  const Case cases[] = {
      {"first call notes the start, nothing within 100 ms",
       {{1000, false, 0, -1}, {1050, false, 0, -1}, {1100, false, 0, -1}}},
      {"after 100 ms each call pumps one message",
       {{1000, false, 0, -1}, {1101, false, 1, -1}, {1102, false, 2, -1}, {5000, false, 3, -1}}},
      {"a cancel within the grace is not noticed",
       {{1000, true, 0, -1}, {1099, true, 0, -1}}},
      {"a cancel after the grace ends the run with 255",
       {{1000, false, 0, -1}, {1200, false, 1, -1}, {1300, true, 1, 255}}},
      {"the start is never moved: a late first pump",
       {{1000, false, 0, -1}, {1060, false, 0, -1}, {1120, false, 1, -1}}},
      {"tick counter wrapping around",
       {{0xFFFFFFF0u, false, 0, -1}, {0x40u, false, 0, -1}, {0x60u, false, 1, -1}}},
  };
  for (const Case& c : cases) {
    ErrorReporter reporter;
    reporter.hooks.exitProcess = ThrowOnExit;
    // The hooks are captureless lambdas, so they read the file-level globals that each step sets
    // before its call.
    reporter.hooks.tickCountMs = [] { return fakeNow; };
    reporter.hooks.isCancelled = [] { return fakeCancelled; };
    reporter.hooks.pumpOneMessage = [] { ++pumped; };
    pumped = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      fakeNow = s.tick;
      fakeCancelled = s.cancelled;
      int code = -1;
      try {
        reporter.IdleCheck();
      } catch (const FatalExitSeen& seen) {
        code = seen.code;
      }
      EXPECT_EQ(code, s.exitCode) << c.name << " step " << i;
      EXPECT_EQ(pumped, s.pumpedTotal) << c.name << " step " << i;
      if (s.exitCode != -1) {
        EXPECT_EQ(reporter.ExitCodeValue(), s.exitCode) << c.name;
      }
    }
  }
}

// With 3 raised first, the cancel still ends the process with the break code, but the stored code
// stays 3.
TEST(ErrorReporterTest, CancelDoesNotHideAnEarlierError) {
  ErrorReporter reporter;
  reporter.hooks.exitProcess = ThrowOnExit;
  reporter.hooks.tickCountMs = [] { return fakeNow; };
  reporter.hooks.isCancelled = [] { return true; };
  reporter.RaiseExitCode(ExitCrcError);
  fakeNow = 10;
  // This first call only stores the start at 10, so the cancel is not seen yet; 500 is 490 ms
  // later.
  reporter.IdleCheck();
  fakeNow = 500;
  try {
    reporter.IdleCheck();
    FAIL() << "a cancelled run went on";
  } catch (const FatalExitSeen& seen) {
    EXPECT_EQ(seen.code, ExitUserBreak);
  }
  EXPECT_EQ(reporter.ExitCodeValue(), ExitCrcError);
}

uint32_t errorInsideBox = 0;

// The box hook sees the failed write's last error, and its answer is passed through. The last
// error is put back afterwards even though the box changed it.
TEST(ErrorReporterTest, AskWriteRetryKeepsTheLastErrorOfTheWrite) {
  struct Case {
    const char* name;
    bool answer;
  };
  for (const Case& c : {Case{"retry", true}, Case{"cancel", false}}) {
    ErrorReporter reporter;
    static bool answer;
    answer = c.answer;
    reporter.hooks.askWriteRetry = [](const char*) {
      errorInsideBox = OsLastError();
      OsSetLastError(1400);  // the window code changed it
      return answer;
    };
    OsSetLastError(OsErrorDiskFull);
    EXPECT_EQ(reporter.AskWriteRetry("f"), c.answer) << c.name;
    EXPECT_EQ(errorInsideBox, OsErrorDiskFull) << c.name;
    // Restored so that code after the question still reads the write's own error, not 1400.
    EXPECT_EQ(OsLastError(), OsErrorDiskFull) << c.name;
  }
  ErrorReporter noBox;
  // With no askWriteRetry hook set, the answer is Cancel.
  EXPECT_FALSE(noBox.AskWriteRetry("f")) << "without a user interface the write is cancelled";
}

}  // namespace
