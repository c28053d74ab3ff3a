// The setup launcher: the split of a command into program and parameters,
// the -sp replacement, the verb, the waits and pauses, the Presetup lookup,
// the second attempt; the temporary folder's removal and its mended fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/strings.h"
#include "session/script_commands.h"
#include "session/setup_launcher.h"
#include "session/sfx_script.h"
#include "session/sfx_session_state.h"
#include "session/tests/script_test_support.h"

namespace fs = std::filesystem;

namespace {

// Each row gives the expected program, parameters and the secondFile form. secondFile keeps the
// command's first word as written, opening quote included, for the retry. For example, "\"C:\\My
// Prog\\setup.exe\" /S /v" gives file C:\My Prog\setup.exe, parameters " /S /v" with the leading
// space kept, and secondFile with the opening quote but without the closing one.
TEST(SplitSetupCommandTest, ProgramAndParameters) {
  const struct {
    const char* name;
    const char* command;
    const char* file;
    const char* parameters;
    // The file text the second attempt hands over when the first launch fails; see the
    // SecondAttemptShowsErrors test.
    const char* secondFile;
  } cases[] = {
      {"quoted program with spaces", "\"C:\\My Prog\\setup.exe\" /S /v", "C:\\My Prog\\setup.exe",
       " /S /v", "\"C:\\My Prog\\setup.exe"},
      {"plain program", "setup.exe -q x", "setup.exe", "-q x", "setup.exe"},
      {"document alone", "readme.txt", "readme.txt", "", "readme.txt"},
      {"quote inside a word", "a\"b c\"d e", "a\"b c", "d e", "a\"b c"},
      {"unpartnered quote", "\"prog -x", "prog", "-x", "\"prog"},
      {"empty", "", "", "", ""},
#ifdef _WIN32
      {"switch right after the name", "prog/S x", "prog", "/S x", "prog/S x"},
#else
      {"slash is a path character", "bin/prog -x", "bin/prog", "-x", "bin/prog"},
#endif
  };
  for (const auto& c : cases) {
    SetupCommandParts parts;
    // ASSERT stops the test at the first command that fails to split; c.name marks which row
    // failed.
    ASSERT_TRUE(SplitSetupCommand(c.command, &parts)) << c.name;
    EXPECT_STREQ(parts.file, c.file) << c.name;
    EXPECT_STREQ(parts.parameters, c.parameters) << c.name;
    EXPECT_STREQ(parts.secondFile, c.secondFile) << c.name;
  }
}

TEST(SplitSetupCommandTest, LengthLimitAndCommandLineParameters) {
  SetupCommandParts parts;
  // SetupCommandMaxChars - 1 characters still fit with their terminator; one more is refused.
  const std::string longest(SetupCommandMaxChars - 1, 'x');
  EXPECT_TRUE(SplitSetupCommand(longest.c_str(), &parts));
  EXPECT_EQ(std::string(parts.file), longest);
  const std::string tooLong(SetupCommandMaxChars, 'x');
  EXPECT_FALSE(SplitSetupCommand(tooLong.c_str(), &parts));

  // sfxSession is shared by every test, so it is reset before and after to keep these -sp
  // parameters from leaking.
  ResetSfxSession();
  StrCopyBounded(sfxSession.setupParameters, "/silent", PathBufferChars);
  // The parameters given on the command line replace the command's own "-q". They also fill in
  // parameters for a command that had none.
  ASSERT_TRUE(SplitSetupCommand("setup.exe -q", &parts));
  EXPECT_STREQ(parts.parameters, "/silent");
  ASSERT_TRUE(SplitSetupCommand("setup.exe", &parts));
  EXPECT_STREQ(parts.parameters, "/silent");
  ResetSfxSession();
}

// What the launcher asked of the system, in order.
struct LaunchLog {
  // One recorded launch. operator== lets EXPECT_EQ compare whole requests, and PrintTo lets gtest
  // show a failed one.
  struct Request {
    std::string file, parameters, verb;
    bool showErrors;
    bool operator==(const Request&) const = default;
    friend void PrintTo(const Request& r, std::ostream* os) {
      *os << "{" << r.file << " | " << r.parameters << " | " << r.verb << " | " << r.showErrors
          << "}";
    }
  };
  std::vector<Request> requests;
  std::vector<std::string> events;  // "idle", "wait", "close", "sleep N"
  // Each launch made while this is positive uses up one and returns NoProcess. A value of 1 makes
  // only the first attempt fail.
  int failLaunches = 0;             // the first N launches fail
};
// Global because the hooks carry no context argument; every fixture resets it before use.
LaunchLog launchLog;

// A null verb is logged as "" so rows can expect an empty verb. 42 is the fake process that later
// events name.
ProcessHandle RecordLaunch(const LaunchRequest& request) {
  launchLog.requests.push_back({request.file, request.parameters,
                                request.verb != nullptr ? request.verb : "", request.showErrors});
  if (launchLog.failLaunches > 0) {
    --launchLog.failLaunches;
    return NoProcess;
  }
  return 42;
}
// For example, an idle wait on process 42 for 2000 ms logs "idle 42 2000".
void RecordIdle(ProcessHandle process, uint32_t ms) {
  launchLog.events.push_back("idle " + std::to_string(process) + " " + std::to_string(ms));
}
void RecordWait(ProcessHandle process) {
  launchLog.events.push_back("wait " + std::to_string(process));
}
void RecordClose(ProcessHandle process) {
  launchLog.events.push_back("close " + std::to_string(process));
}
void RecordSleep(uint32_t ms) { launchLog.events.push_back("sleep " + std::to_string(ms)); }

class RunSetupCommandTest : public SessionFolderTest {
 protected:
  // All five hooks record instead of acting, so no process is started and no time passes.
  void SetUp() override {
    SessionFolderTest::SetUp();
    launchLog = LaunchLog{};
    setupLaunchHooks.launch = RecordLaunch;
    setupLaunchHooks.waitForInputIdle = RecordIdle;
    setupLaunchHooks.waitForProcess = RecordWait;
    setupLaunchHooks.closeProcess = RecordClose;
    setupLaunchHooks.sleep = RecordSleep;
  }
  void TearDown() override {
    // Default hooks come back before the base teardown, so later tests see nothing of this log.
    setupLaunchHooks = SetupLaunchHooks{};
    SessionFolderTest::TearDown();
  }
  // The full path as the module writes it (on POSIX the module's own form,
  // with "\" after the root).
  static std::string Full(const char* name) {
    // The expected request file for a program that exists, in the same form the launcher produces.
    char full[PathBufferChars];
    ConvertToFullPath(name, full);
    return full;
  }
};

// Three of the rows cover TempMode waits, ".inf" and a Presetup hit. In TempMode, a document is
// waited on (idle 2000, wait, close) and then paused 7000 ms. An ".inf" gets the verb Install. A
// Presetup "tool" found as tool.exe is still handed over as "tool", waited for, and followed by
// 200 ms.
TEST_F(RunSetupCommandTest, RequestsWaitsAndPauses) {
  WriteFile(root / "dest" / "readme.txt", "r");
  WriteFile(root / "dest" / "driver.INF", "i");
  // Only these three files exist, so "setup.exe" in the first row is not found and is passed on as
  // written.
  WriteFile(root / "dest" / "tool.exe", "t");
  using Request = LaunchLog::Request;
  const struct {
    const char* name;
    const char* command;
    bool preSetup;
    bool tempMode;
    Request request;
    std::vector<std::string> events;
  } cases[] = {
      {"program not found is still started", "setup.exe -q", false, false,
       {"setup.exe", "-q", "", false}, {"close 42"}},
      {"document opens and pauses", "readme.txt", false, false,
       {Full("readme.txt"), "", "", false}, {"close 42", "sleep 1000"}},
      {"document in TempMode is waited for", "readme.txt", false, true,
       {Full("readme.txt"), "", "", false},
       {"idle 42 2000", "wait 42", "close 42", "sleep 7000"}},
      {"inf installs", "driver.INF", false, false,
       {Full("driver.INF"), "", "Install", false}, {"close 42", "sleep 1000"}},
      {"existing exe, no pause", "tool.exe /x", false, false,
       {Full("tool.exe"), "/x", "", false}, {"close 42"}},
      {"presetup found with .exe is waited for", "tool -a", true, false,
       {"tool", "-a", "", false}, {"idle 42 2000", "wait 42", "close 42", "sleep 200"}},
  };
  for (const auto& c : cases) {
    // The log and tempMode are set afresh for each row, so every row must produce exactly one
    // request.
    launchLog = LaunchLog{};
    sfxSession.tempMode = c.tempMode;
    RunSetupCommand(c.command, c.preSetup);
    ASSERT_EQ(launchLog.requests.size(), 1u) << c.name;
    EXPECT_EQ(launchLog.requests[0], c.request) << c.name;
    EXPECT_EQ(launchLog.events, c.events) << c.name;
  }
}

TEST_F(RunSetupCommandTest, StartWindowIsHiddenWhileTheProgramIsWaitedFor) {
  WriteFile(root / "dest" / "setup.exe", "s");
  // Returning true reports that the start window was visible; only then is it shown again after
  // the close.
  setupLaunchHooks.hideStartWindow = [] {
    launchLog.events.push_back("hide");
    return true;
  };
  setupLaunchHooks.showStartWindow = [] { launchLog.events.push_back("show"); };
  sfxSession.tempMode = true;
  RunSetupCommand("setup.exe", false);
  EXPECT_EQ(launchLog.events,
            (std::vector<std::string>{"hide", "idle 42 2000", "wait 42", "close 42", "show"}));

  // Not waited for: never hidden. A window that was not visible is not shown.
  launchLog = LaunchLog{};
  sfxSession.tempMode = false;
  RunSetupCommand("setup.exe", false);
  EXPECT_EQ(launchLog.events, std::vector<std::string>{"close 42"});
  launchLog = LaunchLog{};
  // The window reports it was not visible, so no "show" follows the wait. This lambda logs
  // nothing, so no "hide" appears either.
  setupLaunchHooks.hideStartWindow = [] { return false; };
  RunSetupCommand("setup.exe", true);
  EXPECT_EQ(launchLog.events, (std::vector<std::string>{"idle 42 2000", "wait 42", "close 42"}));
}

TEST_F(RunSetupCommandTest, PresetupThatCannotBeFoundIsSkipped) {
  // A Presetup whose program cannot be found leads to no launch, no wait and no pause, with or
  // without an extension.
  RunSetupCommand("missing -a", true);
  RunSetupCommand("missing.exe", true);
  EXPECT_TRUE(launchLog.requests.empty());
  EXPECT_TRUE(launchLog.events.empty());
  // A Setup command is handed to the system all the same.
  RunSetupCommand("missing -a", false);
  EXPECT_EQ(launchLog.requests.size(), 1u);
}

TEST_F(RunSetupCommandTest, SecondAttemptShowsErrorsWithTheCommandAsWritten) {
  // The first launch fails, so the retry uses the secondFile text with showErrors set. The
  // parameters keep their leading space.
  launchLog.failLaunches = 1;
  RunSetupCommand("\"My Setup.exe\" -q", false);
  using Request = LaunchLog::Request;
  EXPECT_EQ(launchLog.requests, (std::vector<Request>{{"My Setup.exe", " -q", "", false},
                                                      {"\"My Setup.exe", " -q", "", true}}));
  EXPECT_EQ(launchLog.events, std::vector<std::string>{"close 42"});

  // Both attempts failing: nothing is waited for, closed or paused.
  launchLog = LaunchLog{};
  // Both attempts fail, so even TempMode produces no wait, close or pause, since no process
  // exists.
  launchLog.failLaunches = 2;
  sfxSession.tempMode = true;
  RunSetupCommand("readme.txt", false);
  EXPECT_EQ(launchLog.requests.size(), 2u);
  EXPECT_TRUE(launchLog.events.empty());
}

TEST_F(RunSetupCommandTest, CommandLineParametersReplaceThoseOfEveryCommand) {
  WriteFile(root / "dest" / "tool.exe", "t");
  StrCopyBounded(sfxSession.setupParameters, "-from-cmdline", PathBufferChars);
  const char* script = "Presetup=tool.exe -a\r\nSetup=tool.exe -b\r\nSetup=other\r\n";
  // Each phase runs only its own lines: one Presetup plus two Setup lines give three requests.
  RunScriptPhase(nullptr, script, PhasePresetup);
  RunScriptPhase(nullptr, script, PhaseSetup);
  ASSERT_EQ(launchLog.requests.size(), 3u);
  for (const auto& request : launchLog.requests) EXPECT_EQ(request.parameters, "-from-cmdline");
  // Only the parameters are replaced; the program still comes from the script line.
  EXPECT_EQ(launchLog.requests[2].file, "other");
}

class TempFolderTest : public SessionFolderTest {};

TEST_F(TempFolderTest, RemovesTheFolderThisRunCreatedWithItsContents) {
  sfxSession.tempMode = true;
  char folder[PathBufferChars];
  // The folder is made under root/tmp, which the test takes to be the temporary folder.
  ASSERT_TRUE(ChooseTempFolder(folder, sizeof(folder)));
  const fs::path created = folder;
  EXPECT_EQ(created.parent_path(), root / "tmp");
  EXPECT_TRUE(fs::is_directory(created));
  // A second TempMode line gets the same folder.
  char again[PathBufferChars];
  ChooseTempFolder(again, sizeof(again));
  EXPECT_STREQ(again, folder);

  WriteFile(created / "setup.exe", "s");
  WriteFile(created / "sub" / "data.bin", "d");
  // Entering the created folder makes the removal step out of it first. The current folder ends at
  // its parent, which is kept.
  fs::current_path(created);
  RemoveTempFolder();
  EXPECT_FALSE(fs::exists(created));
  EXPECT_EQ(fs::current_path(), root / "tmp");
  EXPECT_TRUE(fs::exists(root / "tmp"));
}

// Mended fault: the removal used to go by the current folder's name alone, so
// a TempMode run that ended before Install (Cancel, declined license, failed
// destination check, fatal error) deleted the folder it was started from
// whenever that name began with "KelSFX".
TEST_F(TempFolderTest, RunThatNeverCreatedItsFolderKeepsTheFolderItStartedIn) {
  // The name starts like the module's temporary folders, so a removal that went by name alone
  // would take it.
  const fs::path start = root / "dest" / "KelSFX7";
  WriteFile(start / "precious.txt", "p");
  fs::current_path(start);
  sfxSession.tempMode = true;
  RemoveTempFolder();
  EXPECT_TRUE(fs::exists(start / "precious.txt"));
  EXPECT_EQ(fs::current_path(), start);

  // Chosen but the run ended before Install entered it: only the new folder
  // goes, the starting folder stays.
  char folder[PathBufferChars];
  // Chosen but never entered: the new folder goes and the current folder is left alone.
  ChooseTempFolder(folder, sizeof(folder));
  RemoveTempFolder();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(start / "precious.txt"));
}

#ifndef _WIN32
// The folder is entered through what was created, and what stands under its
// name later (another folder put there after it was moved away) is never
// removed.
TEST_F(TempFolderTest, EnteredAndRemovedOnlyAsCreated) {
  sfxSession.tempMode = true;
  char folder[PathBufferChars];
  ASSERT_TRUE(ChooseTempFolder(folder, sizeof(folder)));
  const fs::path created = folder;
  const fs::path moved = root / "moved";
  // The created folder moves away and a different folder with other contents is put under the old
  // name.
  fs::rename(created, moved);
  WriteFile(created / "theirs.txt", "t");
  // Entering reaches the moved folder, the one that was created, not whatever now stands under the
  // name.
  ASSERT_TRUE(EnterTempFolder(folder));
  EXPECT_EQ(fs::current_path(), moved);
  EXPECT_FALSE(IsTempFolderIntact(folder));
  RemoveTempFolder();
  EXPECT_TRUE(fs::exists(created / "theirs.txt"));
  // The created-folder flag is cleared even though nothing under the name was removed.
  EXPECT_FALSE(sfxSession.tempFolderCreated);
}
#endif

TEST_F(TempFolderTest, DeclinedFolderIsNotRemoved) {
  char folder[PathBufferChars];
  ChooseTempFolder(folder, sizeof(folder));
  WriteFile(fs::path(folder) / "x", "x");
  // A declined folder stays with its contents, even though this run created it.
  sfxSession.tempDeclined = true;
  RemoveTempFolder();
  EXPECT_TRUE(fs::exists(fs::path(folder) / "x"));
}

// The password is set but must appear nowhere in the restart parameters.
TEST(ElevatedRestartTest, ParametersCarryNoPassword) {
  ResetSfxSession();
  StrCopyBounded(sfxSession.password, "secret", sizeof(sfxSession.password));
  StrCopyBounded(sfxSession.setupParameters, "/q", PathBufferChars);
  char parameters[4096];
  BuildElevatedParameters("C:\\Program Files\\App", "kelsfx-00ff", parameters,
                          sizeof(parameters));
  // Destination and -sp parameters are quoted so spaces survive. -elpipe: is appended only when a
  // channel name is given.
  EXPECT_STREQ(parameters, "-el -s2 \"-dC:\\Program Files\\App\" \"-sp/q\" -elpipe:kelsfx-00ff");
  BuildElevatedParameters("D:\\x", nullptr, parameters, sizeof(parameters));
  EXPECT_STREQ(parameters, "-el -s2 \"-dD:\\x\" \"-sp/q\"");
  ResetSfxSession();
}

TEST(ElevatedRestartTest, ForeignChannelNamesAreRefused) {
  const char* lines[] = {
      "setup.exe -el",
      "setup.exe -el \"-elpipe:\\\\server\\pipe\\x\"",
      "setup.exe -elpipe:kelsfx-0123",
      "setup.exe -elpipe:..\\..\\file",
  };
  for (const char* line : lines) {
    // Prefilled with "junk" to show that a refusal also empties the buffer.
    char password[PasswordChars + 1] = "junk";
    EXPECT_FALSE(ReceiveElevatedPassword(line, password, sizeof(password))) << line;
    EXPECT_STREQ(password, "") << line;
  }
}

#ifdef _WIN32
// The password reaches the started copy (here: a thread of this process,
// whose process id is the expected one) and nobody else.
TEST(ElevatedRestartTest, PasswordGoesThroughTheChannelToTheExpectedProcessOnly) {
  // The copy is a thread, so its process id is CurrentProcessId(). Adding 4 gives another id,
  // whose send must fail.
  for (const bool rightProcess : {true, false}) {
    PasswordChannel channel;
    ASSERT_TRUE(OpenPasswordChannel(&channel));
    // The channel switch is also accepted as "/ELPIPE:".
    const std::string line = std::string("kelsfx.exe -el -s2 \"-dC:\\x\" /ELPIPE:") + channel.name;
    char received[PasswordChars + 1] = "junk";
    bool receivedOk = false;
    std::thread copy([&] { receivedOk = ReceiveElevatedPassword(line.c_str(), received, sizeof(received)); });
    const uint32_t client = rightProcess ? CurrentProcessId() : CurrentProcessId() + 4;
    // The send waits up to 10000 ms for the copy to connect. It then checks the connecting process
    // id before writing anything.
    EXPECT_EQ(SendPassword(&channel, client, "pass word", 10000), rightProcess);
    // Closing before the join ends the reader, which reads until the pipe yields no more bytes.
    ClosePasswordChannel(&channel);
    copy.join();
    EXPECT_EQ(receivedOk, rightProcess);
    EXPECT_STREQ(received, rightProcess ? "pass word" : "");
  }
}
#else
TEST(ElevatedRestartTest, NoRestartOnPosix) {
  ResetSfxSession();
  StrCopyBounded(sfxSession.password, "secret", sizeof(sfxSession.password));
  // On POSIX no elevated copy is started, whatever the session holds.
  EXPECT_EQ(StartElevatedCopy("/opt/app"), NoProcess);
  ResetSfxSession();
}
#endif

#ifndef _WIN32
// Real programs: a Presetup shell script is run through /bin/sh with its
// parameters as separate words and waited for; an executable runs directly.
TEST_F(TempFolderTest, PresetupScriptRunsAndIsWaitedFor) {
  // The pauses after a program are skipped so the test does not sleep.
  setupLaunchHooks.sleep = [](uint32_t) {};
  // The script sleeps before writing its marker, so the marker can only be there if the launcher
  // waited for the script.
  WriteFile(root / "dest" / "pre.sh",
            "sleep 0.2\nprintf '%s|' \"$@\" \"$sfxname\" > marker.txt\n");
  SetVariable("sfxname", "/path/of/module");
  RunScriptPhase(nullptr, "Presetup=pre.sh one \"two words\" '$HOME'\r\n", PhasePresetup);
  // "two words" arrives as one word, '$HOME' keeps its quotes and is not expanded, and sfxname
  // reaches the script's environment.
  EXPECT_EQ(ReadFile(root / "dest" / "marker.txt"), "one|two words|'$HOME'|/path/of/module|");

  WriteFile(root / "dest" / "run", "#!/bin/sh\necho ran > ran.txt\n");
  // owner_all sets the execute bit, so the file runs directly rather than through /bin/sh.
  fs::permissions(root / "dest" / "run", fs::perms::owner_all);
  sfxSession.tempMode = true;  // a Setup program is waited for in TempMode
  RunScriptPhase(nullptr, "Setup=run\r\n", PhaseSetup);
  EXPECT_EQ(ReadFile(root / "dest" / "ran.txt"), "ran\n");
  // Restores the default hooks, since this test replaced the sleep hook.
  setupLaunchHooks = SetupLaunchHooks{};
}
#endif

}  // namespace
