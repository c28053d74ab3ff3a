// The session driver when the start window cannot be created: a silent run
// goes on through the windowless front end, every other run ends with the
// fatal exit code and says why.
#include <gtest/gtest.h>

#include <string>

#include "platform/error_reporter.h"
#include "session/sfx_main.h"
#include "session/sfx_session_state.h"
#include "session/tests/script_test_support.h"
#include "ui/info_log.h"
#include "ui/message_table.h"

namespace {

class NoStartWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSfxSession();
    runStatus = RunStatus{};
    errorReporter.Reset();
    window.startWindowResult = StartWindowNotCreated;
    windowless.startWindowResult = 1;
    SetUserInterface(&window);
  }
  void TearDown() override {
    SetUserInterface(nullptr);
    SetWindowlessUserInterface(nullptr);
    errorReporter.hooks.finishAfterFatalError = nullptr;
    ResetSfxSession();
    runStatus = RunStatus{};
    errorReporter.Reset();
  }
  int Run(const char* commandLine) {
    SfxStartup startup;
    startup.commandLine = commandLine;
    RunSession(startup);
    return errorReporter.ExitCodeValue();
  }

  ScriptUi window;
  ScriptUi windowless;
};

TEST_F(NoStartWindowTest, RunsThatNeedTheWindowEndFatallyAndSayWhy) {
  const struct {
    const char* commandLine;
    bool windowlessInstalled;
  } cases[] = {
      {"setup.exe", true},
      {"setup.exe -s2 -dC:\\x", true},
      {"setup.exe -s3", true},  // -s3 is no silent switch
      {"setup.exe -s", false},  // silent, but no front end without a window
  };
  for (const auto& c : cases) {
    SetUp();
    SetWindowlessUserInterface(c.windowlessInstalled ? &windowless : nullptr);
    window.errorBoxes.clear();
    windowless.startWindowSilentModes.clear();
    EXPECT_EQ(Run(c.commandLine), ExitFatal) << c.commandLine;
    ASSERT_EQ(window.errorBoxes.size(), 1u) << c.commandLine;
    EXPECT_EQ(window.errorBoxes[0].question, std::string(StringTableText(134)));
    EXPECT_EQ(window.errorBoxes[0].caption, "Error");
    EXPECT_TRUE(windowless.startWindowSilentModes.empty()) << c.commandLine;
    EXPECT_EQ(CurrentUserInterface(), &window);
  }
}

TEST_F(NoStartWindowTest, SilentRunGoesOnWithoutTheWindow) {
  SetWindowlessUserInterface(&windowless);
  for (const char* line : {"setup.exe -s", "setup.exe /S1 -dC:\\x"}) {
    SetUp();
    windowless.startWindowSilentModes.clear();
    EXPECT_EQ(Run(line), ExitSuccess) << line;
    EXPECT_EQ(windowless.startWindowSilentModes, std::vector<int>{1}) << line;
    EXPECT_EQ(CurrentUserInterface(), &windowless) << line;
    EXPECT_TRUE(window.errorBoxes.empty()) << line;
  }
}

TEST_F(NoStartWindowTest, WindowlessFrontEndThatFailsTooEndsFatally) {
  windowless.startWindowResult = StartWindowNotCreated;
  SetWindowlessUserInterface(&windowless);
  EXPECT_EQ(Run("setup.exe -s"), ExitFatal);
  EXPECT_EQ(windowless.errorBoxes.size(), 1u);
}

TEST_F(NoStartWindowTest, CreatedWindowKeepsTheRunsOwnCode) {
  // The window was created and the user cancelled (result 0, state Closing):
  // the cancel rule still applies, no error box.
  window.startWindowResult = 0;
  SetWindowlessUserInterface(&windowless);
  runStatus.cancelState = Closing;
  EXPECT_EQ(Run("setup.exe"), ExitUserBreak);
  EXPECT_TRUE(window.errorBoxes.empty());
  EXPECT_TRUE(windowless.startWindowSilentModes.empty());
}

}  // namespace
