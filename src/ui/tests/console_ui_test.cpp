// The console front end: answers to every question, end of input as Cancel,
// where log lines go, silent mode 1, and the start-window dialogue.
#include "ui/console/console_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error_reporter.h"
#include "platform/heap.h"
#include "platform/paths.h"
#include "ui/info_log.h"
#include "ui/ui_error_hooks.h"

namespace {

// Scripted input; what was written, with red text marked as [red]...[/red].
class ScriptedConsole final : public ConsoleIo {
 public:
  explicit ScriptedConsole(std::deque<std::string> lines) : input(std::move(lines)) {}
  void Write(ConsoleStream stream, const char* text, bool red) override {
    std::string& out = stream == ConsoleOut ? stdoutText : stderrText;
    out += red ? "[red]" + std::string(text) + "[/red]" : std::string(text);
  }
  bool ReadLine(char* line, size_t size, bool echo) override {
    echoes.push_back(echo);
    if (input.empty()) return false;
    std::string next = input.front();
    input.pop_front();
    if (next.size() >= size) next.resize(size - 1);
    std::memcpy(line, next.c_str(), next.size() + 1);
    return true;
  }
  // The answers come from a terminal unless a test says otherwise.
  bool IsTerminal(ConsoleStream stream) override { return stream == ConsoleIn && inputIsTerminal; }
  std::deque<std::string> input;
  bool inputIsTerminal = true;
  std::string stdoutText, stderrText;
  std::vector<bool> echoes;
};

TEST(ConsoleUiTest, ReplaceAnswers) {
  const struct {
    std::deque<std::string> input;
    ReplaceChoice choice;
  } cases[] = {
      {{"y"}, ReplaceYes},       {{"N"}, ReplaceNo},        {{"a"}, ReplaceYesToAll},
      {{"e"}, ReplaceNoToAll},   {{"r"}, ReplaceRename},    {{"c"}, ReplaceCancel},
      {{}, ReplaceCancel},       {{"  yes"}, ReplaceYes},   {{"x", "", "n"}, ReplaceNo},
      {{"q"}, ReplaceCancel},  // asked again, then the input ends
  };
  for (const auto& c : cases) {
    ScriptedConsole io(c.input);
    ConsoleUi ui(io);
    EXPECT_EQ(ui.QueryReplace("dir\\file.txt", 1234, 0), c.choice)
        << (c.input.empty() ? "<end>" : c.input.front());
    // The name as the system writes paths.
    EXPECT_NE(io.stderrText.find(SlashIsRoot ? "dir/file.txt" : "dir\\file.txt"), std::string::npos);
    EXPECT_NE(io.stderrText.find("1234 bytes"), std::string::npos);
  }
}

// Without a terminal nobody can free space and retry: the write error is not
// asked about, and nothing is read. A silent run without one has nobody to
// ask at all; a run with a terminal, or one that is not silent, has.
TEST(ConsoleUiTest, WithoutATerminal) {
  ScriptedConsole io({"r"});
  io.inputIsTerminal = false;
  ConsoleUi ui(io);
  EXPECT_FALSE(ui.AskWriteRetry("Write error in the file f", "Error"));
  EXPECT_EQ(io.stderrText, "");
  EXPECT_EQ(io.input.size(), 1u);
  EXPECT_TRUE(ui.NobodyToAsk(1, true));
  EXPECT_TRUE(ui.NobodyToAsk(2, false));
  EXPECT_FALSE(ui.NobodyToAsk(0, false));
  io.inputIsTerminal = true;
  EXPECT_FALSE(ui.NobodyToAsk(1, true));
  EXPECT_TRUE(ui.AskWriteRetry("Write error in the file f", "Error"));
}

TEST(ConsoleUiTest, RetryYesNoAndLicenseAnswers) {
  const struct {
    const char* name;
    std::deque<std::string> input;
    bool retry, yes, license;
  } cases[] = {
      {"first letters", {"r", "y", "a"}, true, true, true},
      {"negative letters", {"c", "n", "d"}, false, false, false},
      {"end of input", {}, false, false, false},
      {"unknown letters asked again", {"y", "r", "r", "y", "x", "a"}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole io(c.input);
    ConsoleUi ui(io);
    EXPECT_EQ(ui.AskWriteRetry("Write error in the file f", "Error"), c.retry);
    EXPECT_EQ(ui.AskYesNo("Extract to a temporary folder?", "Setup"), c.yes);
    EXPECT_EQ(ui.QueryLicense("Terms", "<b>text</b>"), c.license);
  }
}

TEST(ConsoleUiTest, PasswordIsReadWithoutEcho) {
  const struct {
    const char* name;
    std::deque<std::string> input;
    bool ok;
    const char* password;
  } cases[] = {
      {"typed", {"s3cret word"}, true, "s3cret word"},
      {"empty OK", {""}, true, ""},
      {"end of input cancels", {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole io(c.input);
    ConsoleUi ui(io);
    char password[128] = "old";
    EXPECT_EQ(ui.QueryPassword(PasswordForFile, "a.bin", password, sizeof(password)), c.ok);
    EXPECT_STREQ(password, c.password);
    EXPECT_EQ(io.echoes, std::vector<bool>{false});
    EXPECT_EQ(io.stdoutText.find("s3cret"), std::string::npos);
    EXPECT_EQ(io.stderrText.find("s3cret"), std::string::npos);
  }
  ScriptedConsole io({std::string(300, 'p')});
  ConsoleUi ui(io);
  char small[8];
  EXPECT_TRUE(ui.QueryPassword(PasswordForHeaders, "x", small, sizeof(small)));
  EXPECT_STREQ(small, "ppppppp");
}

TEST(ConsoleUiTest, NextVolumeAndRename) {
  const struct {
    const char* name;
    std::deque<std::string> input;
    bool ok;
    const char* result;
  } cases[] = {
      {"Enter retries the shown name", {""}, true, "/media/a.part2.kel"},
      {"a typed path is tried", {"/tmp/b.part2.kel"}, true, "/tmp/b.part2.kel"},
      {"end of input gives up", {}, false, "/media/a.part2.kel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole io(c.input);
    ConsoleUi ui(io);
    char volume[1024] = "/media/a.part2.kel";
    EXPECT_EQ(ui.QueryNextVolume(volume, sizeof(volume)), c.ok);
    EXPECT_STREQ(volume, c.result);
    EXPECT_NE(io.stderrText.find("/media/a.part2.kel"), std::string::npos);

    ScriptedConsole renameIo(c.input);
    ConsoleUi renameUi(renameIo);
    char name[1024] = "/media/a.part2.kel";
    EXPECT_EQ(renameUi.QueryRename(name, sizeof(name)), c.ok);
    EXPECT_STREQ(name, c.result);
  }
}

TEST(ConsoleUiTest, LogLinesByStreamAndSilentMode) {
  for (int silent : {0, 1, 2}) {
    SCOPED_TRACE(silent);
    ScriptedConsole io({});
    ConsoleUi ui(io);
    ui.SetSilentMode(silent);
    ui.AppendLogLine("Extracting 100% a.txt", false);
    ui.AppendLogLine("CRC failed in a.txt", true);
    EXPECT_EQ(io.stdoutText, silent == 1 ? "" : "Extracting 100% a.txt\n");
    EXPECT_EQ(io.stderrText, "[red]CRC failed in a.txt[/red]\n");
  }
}

TEST(ConsoleUiTest, ControlCharactersAreShownEscaped) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"a\x1b]0;owned\x07" "b", "a\\x1B]0;owned\\x07b"},  // retitles the window
      {"\x1b[2J\x1b[8mhidden", "\\x1B[2J\\x1B[8mhidden"},  // clears, then hides
      {"over\rwrite\bx\x7f", "over\\x0Dwrite\\x08x\\x7F"},
      {"line\n\ttab", "line\n\ttab"},
      {"Gr\xc3\xbc\xc3\x9f \xc2\xa0", "Gr\xc3\xbc\xc3\x9f \xc2\xa0"},  // UTF-8 letters stay
      {"", ""},
  };
  for (const auto& c : cases) {
    char* shown = EscapeTerminalText(c.text);
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown, c.shown);
    MemFree(shown);
  }
  // The C1 control CSI (U+009B) starts a sequence as ESC [ does on a UTF-8
  // terminal; in the ANSI code pages of Windows its bytes are letters.
  char* csi = EscapeTerminalText("\xc2\x9b" "2J");
  EXPECT_STREQ(csi, ConsoleTextIsUtf8 ? "\\xC2\\x9B" "2J" : "\xc2\x9b" "2J");
  MemFree(csi);

  // Every way a text of the archive or the script reaches the terminal.
  ScriptedConsole io({"", "a", "y"});
  ConsoleUi ui(io);
  ui.SetStartWindowTitle("T\x1b]0;x\x07");
  ui.ShowHtmlText(ViewerStart, "text\x1b[2J");
  EXPECT_TRUE(ui.QueryLicense("cap\x1b[8m", "license\x1b[8m"));
  EXPECT_EQ(ui.QueryReplace("name\x1b[1A", 1, 0), ReplaceYes);
  ui.AppendLogLine("Extracting \x1b[31mx", false);
  ui.AppendLogLine("CRC failed in \x1b[2K", true);
  ui.ShowErrorBox("box\x1b[2K", "Error\x1b[2K");
  const std::string all = io.stdoutText + io.stderrText;
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
  for (const char* seen : {"T\\x1B]0;x\\x07", "text\\x1B[2J", "cap\\x1B[8m", "license\\x1B[8m",
                           "name\\x1B[1A", "Extracting \\x1B[31mx", "CRC failed in \\x1B[2K",
                           "box\\x1B[2K"}) {
    EXPECT_NE(all.find(seen), std::string::npos) << seen;
  }
}

// Session events recorded, acting as the driver does on each.
class FakeEvents final : public StartWindowEvents {
 public:
  explicit FakeEvents(ConsoleUi& ui) : ui(ui) {}
  void OnCreate() override {
    log += "create;";
    ui.SetDestinationText("/opt/app");
    if (autoInstall) ui.PressInstall(synchronousInstall);
  }
  void OnInstall() override {
    log += "install;";
    if (installErrors && !finished) {
      finished = true;
      ui.SetInstallButtonText("Close");
      return;
    }
    ui.EndStartWindow(1);
  }
  void OnBrowse() override { log += "browse;"; }
  void OnCancel() override {
    log += "cancel;";
    if (cancelEnds) ui.EndStartWindow(0);
  }
  ConsoleUi& ui;
  std::string log;
  bool autoInstall = false, synchronousInstall = true, installErrors = false;
  bool finished = false, cancelEnds = true;
};

TEST(ConsoleUiTest, StartWindowDialogue) {
  const struct {
    const char* name;
    int silent;
    std::deque<std::string> input;
    bool autoInstall, synchronous, installErrors, cancelEnds;
    const char* events;
    int result;
    size_t inputLeft;
  } cases[] = {
      {"Enter keeps the destination and installs", 0, {"", ""}, false, true, false, true,
       "create;install;", 1, 0},
      {"C cancels", 0, {"", "c"}, false, true, false, true, "create;cancel;", 0, 0},
      {"end of input cancels", 0, {}, false, true, false, true, "create;cancel;", 0, 0},
      {"end of input after the destination cancels", 0, {""}, false, true, false, true,
       "create;cancel;", 0, 0},
      {"a cancel that does not end still ends", 0, {}, false, true, false, false,
       "create;cancel;", 0, 0},
      {"silent 1 installs without asking", 1, {"c"}, true, true, false, true,
       "create;install;", 1, 1},
      {"silent 1 closes after errors", 1, {"c"}, true, true, true, true,
       "create;install;install;", 1, 1},
      {"silent 2 posted install", 2, {"c"}, true, false, false, true, "create;install;", 1, 1},
      {"silent 2 closes after errors without asking", 2, {"c"}, true, false, true, true,
       "create;install;install;", 1, 1},
      {"errors: Enter closes", 0, {"", "", ""}, false, true, true, true,
       "create;install;install;", 1, 0},
      {"errors: end of input closes", 0, {"", ""}, false, true, true, true,
       "create;install;cancel;", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole io(c.input);
    ConsoleUi ui(io);
    ui.SetSilentMode(c.silent);
    FakeEvents events(ui);
    events.autoInstall = c.autoInstall;
    events.synchronousInstall = c.synchronous;
    events.installErrors = c.installErrors;
    events.cancelEnds = c.cancelEnds;
    EXPECT_EQ(ui.RunStartWindow(events), c.result);
    EXPECT_EQ(events.log, c.events);
    EXPECT_EQ(io.input.size(), c.inputLeft);
    EXPECT_STREQ(ui.Destination(), "/opt/app");
    // Only an interactive Install without errors ends with the closing line.
    EXPECT_EQ(io.stdoutText.find("The files are in /opt/app") != std::string::npos,
              c.silent == 0 && std::string(c.events) == "create;install;");
  }
}

// The start dialogue: title and text (as plain text, the newest replacing an
// unshown one) before the first question, a typed folder or a numbered choice
// replacing the destination, a disabled destination not asked for, and the
// closing line.
TEST(ConsoleUiTest, StartDialogueShowsTextAndChangesDestination) {
  const struct {
    const char* name;
    std::deque<std::string> input;
    bool destinationEnabled;
    const char* destination;
  } cases[] = {
      {"Enter keeps", {"", ""}, true, "/opt/app"},
      {"typed folder", {"/srv/other dir", ""}, true, "/srv/other dir"},
      {"numbered choice", {"2", ""}, true, "/home/u/.local/opt/App"},
      {"number beyond the choices is a folder name", {"3", ""}, true, "3"},
      {"disabled destination is only shown", {""}, false, "/opt/app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole io(c.input);
    ConsoleUi ui(io);
    FakeEvents events(ui);
    struct Creating final : StartWindowEvents {
      ConsoleUi& ui;
      FakeEvents& inner;
      bool enabled;
      Creating(ConsoleUi& ui, FakeEvents& inner, bool enabled)
          : ui(ui), inner(inner), enabled(enabled) {}
      void OnCreate() override {
        inner.OnCreate();
        ui.SetStartWindowTitle("App Setup");
        ui.ShowHtmlText(ViewerStart, "default <b>text</b>");
        ui.ShowHtmlText(ViewerStart, "<p>Script text</p>\r\n");
        const char* list[] = {"/opt/app", "/home/u/.local/opt/App"};
        ui.SetDestinationChoices(list, 2);
        ui.EnableControl(ControlDestination, enabled);
      }
      void OnInstall() override { inner.OnInstall(); }
      void OnBrowse() override {}
      void OnCancel() override { inner.OnCancel(); }
    } creating(ui, events, c.destinationEnabled);
    EXPECT_EQ(ui.RunStartWindow(creating), 1);
    // A typed folder is resolved against the current folder; a choice stays.
    const std::string expected = std::string(c.name) == "numbered choice" ||
                                         !c.destinationEnabled || c.input.front().empty()
                                     ? c.destination
                                     : std::filesystem::absolute(c.destination).string();
    EXPECT_EQ(ui.Destination(), expected);
    // A successful run ends by naming the chosen destination; a fixed one
    // (a temporary folder) is not named.
    EXPECT_EQ(io.stdoutText, "== App Setup ==\nScript text\n\n" +
                                 (c.destinationEnabled ? "The files are in " + expected + "\n"
                                                       : std::string()));
    EXPECT_EQ(io.input.size(), 0u);
    // The current destination is not offered again as a choice.
    EXPECT_EQ(io.stderrText.find("[1] /opt/app"), std::string::npos);
    EXPECT_EQ(io.stderrText.find("[2] /home/u/.local/opt/App") != std::string::npos,
              c.destinationEnabled);
  }
}

// A progress bar only on a terminal, erased before other output, never in
// silent mode 1.
TEST(ConsoleUiTest, ProgressBarOnTerminalOnly) {
  struct TerminalConsole final : ConsoleIo {
    bool terminal = true;
    std::string err, out;
    void Write(ConsoleStream stream, const char* text, bool) override {
      (stream == ConsoleErr ? err : out) += text;
    }
    bool ReadLine(char*, size_t, bool) override { return false; }
    bool IsTerminal(ConsoleStream) override { return terminal; }
  };
  for (int silent : {0, 1}) {
    for (bool terminal : {true, false}) {
      SCOPED_TRACE(std::to_string(silent) + (terminal ? " terminal" : " pipe"));
      TerminalConsole io;
      io.terminal = terminal;
      ConsoleUi ui(io);
      ui.SetSilentMode(silent);
      ui.SetProgressPosition(50);
      ui.SetProgressPosition(50);  // unchanged: not drawn again
      ui.AppendLogLine("Extracting b", false);
      const bool drawn = terminal && silent == 0;
      EXPECT_EQ(io.err.find("[###############---------------]  50%") != std::string::npos, drawn);
      if (drawn) {
        // Drawn, erased for the line, drawn again after it.
        EXPECT_EQ(io.err.rfind("\r["), io.err.find("\r[", io.err.find("\r[") + 1));
        EXPECT_NE(io.err.find("\r "), std::string::npos);
      } else {
        EXPECT_EQ(io.err, "");
      }
    }
  }
}

TEST(ConsoleUiTest, ErrorBoxAndChoosers) {
  ScriptedConsole io({"/srv/dest", "", "/tmp/vol.kel"});
  ConsoleUi ui(io);
  ui.ShowErrorBox("\"/root\"\nfolder is not accessible", "Error");
  EXPECT_EQ(io.stderrText.substr(0, 5), "[red]");
  EXPECT_NE(io.stderrText.find("folder is not accessible"), std::string::npos);
  char path[1024] = "keep";
  EXPECT_TRUE(ui.ChooseFolder("Select destination folder", path, sizeof(path)));
  EXPECT_STREQ(path, "/srv/dest");
  EXPECT_FALSE(ui.ChooseFolder("Select destination folder", path, sizeof(path)));
  EXPECT_STREQ(path, "/srv/dest");
  EXPECT_TRUE(ui.ChooseFile("Next volume", path, sizeof(path), false, "vol.kel"));
  EXPECT_STREQ(path, "/tmp/vol.kel");
  EXPECT_FALSE(ui.ChooseFile("Next volume", path, sizeof(path), false, nullptr));
}

}  // namespace

namespace {

struct FatalExitCaught {
  int code;
};
[[noreturn]] void ThrowFatalExit(int code) { throw FatalExitCaught{code}; }

}  // namespace

// Every way a run fails for good says why on the console, with the file's
// name where the message has one; a failed creation, which only raises the
// code, says why too. An empty message text here would end the run with a
// bare exit code.
TEST(ConsoleUiTest, EveryFatalPathPrintsItsReason) {
  enum Path { Memory, Read, Seek, Close, Write, Create };
  const struct {
    const char* name;
    Path path;
    int code;
    const char* reason;
  } cases[] = {
      {"memory", Memory, ExitMemoryError, "Not enough memory"},
      {"read", Read, ExitFatal, "Read error in the file f.bin"},
      {"seek", Seek, ExitFatal, "Seek error in the file f.bin"},
      {"close", Close, ExitFatal, "File close error"},
      {"write, retry refused", Write, ExitWriteError,
       "Write error in the file f.bin. Probably the disk is full"},
      {"create", Create, ExitCreateError, "Cannot create f.bin"},
  };
  const ErrorHooks savedHooks = errorReporter.hooks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole io({"c"});  // Cancel to the write-retry question
    ConsoleUi ui(io);
    ui.SetSilentMode(1);  // even a silent run
    SetUserInterface(&ui);
    InstallErrorHooks(nullptr);
    errorReporter.hooks.exitProcess = ThrowFatalExit;
    errorReporter.Reset();
    runStatus = RunStatus{};
    int code = 0;
    try {
      switch (c.path) {
        case Memory: errorReporter.ReportMemoryError();
        case Read: errorReporter.ReportReadError("f.bin");
        case Seek: errorReporter.ReportSeekError("f.bin");
        case Close: errorReporter.ReportCloseError("f.bin");
        case Write:
          if (!errorReporter.AskWriteRetry("f.bin")) errorReporter.ReportWriteError("f.bin");
          break;
        case Create:
          errorReporter.LogCreateError("f.bin");
          errorReporter.RaiseExitCode(ExitCreateError);
          code = errorReporter.ExitCodeValue();
          break;
      }
    } catch (const FatalExitCaught& seen) {
      code = seen.code;
    }
    SetUserInterface(nullptr);
    EXPECT_EQ(code, c.code);
    EXPECT_NE(io.stderrText.find(std::string("[red]") + c.reason), std::string::npos)
        << io.stderrText;
    EXPECT_EQ(runStatus.loggedErrors, 1u);
  }
  errorReporter.hooks = savedHooks;
  runStatus = RunStatus{};
}

namespace {

// A folder typed at the prompt is read as a shell reads it ("~" is the home
// folder on POSIX) and relative to the current folder, and the folder that
// results is shown before Enter installs there.
TEST(ConsoleUiTest, TypedDestinationIsShownResolvedBeforeInstall) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  struct Case {
    const char* typed;
    std::string resolved;
  };
  std::vector<Case> cases = {
      {"sub dir", std::filesystem::absolute("sub dir").string()},
      {"  sub", std::filesystem::absolute("sub").string()},
  };
#ifndef _WIN32
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome != nullptr ? savedHome : "";
  setenv("HOME", "/home/tester", 1);
  cases.push_back({"~/myapp", "/home/tester/myapp"});
  cases.push_back({"~", "/home/tester"});
  cases.push_back({"sub/../other", (cwd / "other").string()});
  cases.push_back({"~other", (cwd / "~other").string()});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedConsole io({c.typed, ""});
    ConsoleUi ui(io);
    ui.SetDestinationText("/opt/app");
    FakeEvents events(ui);
    EXPECT_EQ(ui.RunStartWindow(events), 1);
    EXPECT_EQ(ui.Destination(), c.resolved);
    EXPECT_NE(io.stderrText.find("Destination folder: " + c.resolved +
                                 "\nPress Enter to install or C to cancel: "),
              std::string::npos)
        << io.stderrText;
  }
#ifndef _WIN32
  setenv("HOME", saved.c_str(), 1);
#endif
}

}  // namespace
