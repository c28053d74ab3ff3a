// The script commands, each in its phases: texts, title, silent mode,
// overwrite answers, destination with Program Files and remembered
// destinations, TempMode's folder and question, license, deletion with its
// guards, and shortcuts.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <filesystem>
#include <string>

#include "platform/error_reporter.h"
#include "platform/heap.h"
#include "platform/strings.h"
#include "session/script_commands.h"
#include "session/session_os.h"
#include "session/setup_launcher.h"
#include "session/sfx_script.h"
#include "session/sfx_session_state.h"
#include "session/tests/script_test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Each test reads its results from ui (titles, destination, questions, end results) and from the
// shared sfxSession, runStatus and errorReporter. A Run therefore sees whatever earlier Runs in
// the same test left behind, unless the test first calls ResetSfxSession or clears the ui field it
// checks.
class ScriptCommandsTest : public SessionFolderTest {
 protected:
  ScriptUi ui;
  // Runs one phase of the script. The tests show that a command outside its phase is skipped:
  // Delete acts only in PhaseDelete and Shortcut only in PhaseShortcuts.
  void Run(const char* script, ScriptPhase phase) { RunScriptPhase(&ui, script, phase); }
};

TEST_F(ScriptCommandsTest, TextJoinsItsPiecesWithLineBreaks) {
  // Three pieces make up the text. "one", then "a=b" (everything after the first '=' is kept),
  // then a block whose trailing blanks are trimmed but whose line end stays. The pieces are joined
  // with "<br>".
  Run("Text=one\r\nText=a=b\r\nText\r\n{\r\nblock  \r\n}\r\n", PhaseStartWindow);
  ASSERT_NE(sfxSession.textHtml, nullptr);
  EXPECT_STREQ(sfxSession.textHtml, "one<br>a=b<br>block\r\n");
}

TEST_F(ScriptCommandsTest, TitleIsSetAlsoWhenEmpty) {
  // An empty Title still reaches the ui, so two titles are recorded, not one.
  Run("Title=My setup\r\nTitle=\r\n", PhaseStartWindow);
  EXPECT_EQ(ui.titles, (std::vector<std::string>{"My setup", ""}));
}

// The table shows the rules. A bare Silent, an empty value or a non-digit gives 2. A leading digit
// is taken as it is ("7x" gives 7). A mode of 1 that is already set is never replaced. The last
// line wins.
TEST_F(ScriptCommandsTest, SilentSetsTheModeUnlessItIsOne) {
  const struct {
    const char* name;
    int before;
    const char* script;
    int after;
  } cases[] = {
      {"alone", 0, "Silent", 2},
      {"empty value", 0, "Silent=", 2},
      {"zero", 2, "Silent=0", 0},
      {"one", 0, "Silent=1", 1},
      {"other digit", 0, "Silent=7x", 7},
      {"letter", 0, "Silent=yes", 2},
      {"mode one stays", 1, "Silent=0", 1},
      {"last line wins", 0, "Silent=2\r\nSilent=0", 0},
  };
  for (const auto& c : cases) {
    // Every case is checked in three phases, and the starting mode is set again before each one,
    // so no phase inherits another's result.
    for (const ScriptPhase phase : {PhaseSettings, PhaseShortcuts, PhaseSetup}) {
      sfxSession.silentMode = c.before;
      Run(c.script, phase);
      EXPECT_EQ(sfxSession.silentMode, c.after) << c.name << " phase " << phase;
    }
  }
}

// From the table: a bare switch, an empty value or 1 means replace all; 0 clears both answers; 2
// means skip all; 3 sets both. "x" sets skip and clears replace, whatever the answers were before.
TEST_F(ScriptCommandsTest, OverwriteSetsTheReplaceAnswers) {
  const struct {
    const char* script;
    bool overwriteAllBefore, skipAllBefore;
    bool overwriteAll, skipAll;
  } cases[] = {
      {"Overwrite", false, true, true, false},  {"Overwrite=", false, true, true, false},
      {"Overwrite=0", true, true, false, false}, {"Overwrite=1", false, true, true, false},
      {"Overwrite=2", true, false, false, true}, {"Overwrite=3", true, true, true, true},
      {"Overwrite=x", false, true, false, true},
  };
  for (const auto& c : cases) {
    sfxSession.overwriteAll = c.overwriteAllBefore;
    sfxSession.skipAll = c.skipAllBefore;
    Run(c.script, PhaseDelete);
    EXPECT_EQ(sfxSession.overwriteAll, c.overwriteAll) << c.script;
    EXPECT_EQ(sfxSession.skipAll, c.skipAll) << c.script;
  }
}

// A bare name lands under Program Files, with or without quotes. ".\" makes it relative and drops
// the prefix. A leading backslash or drive is kept as written. Each case starts from a reset
// session so that exactly one destination choice is listed.
TEST_F(ScriptCommandsTest, PathResolvesTheDestination) {
  char programFiles[PathBufferChars];
  ASSERT_TRUE(GetProgramFilesFolder(programFiles, sizeof(programFiles)));
  const std::string underProgramFiles = std::string(programFiles) + SystemPathDiv + "My App";
  const struct {
    const char* script;
    std::string destination;
  } cases[] = {
      {"Path=My App", underProgramFiles},
      {"Path=\"My App\"", underProgramFiles},
      {"Path=.\\sub dir", "sub dir"},
      {"Path=\\root\\x", "\\root\\x"},
      {"Path=C:\\Games\\x", "C:\\Games\\x"},
      {"Path=\"C:\\Quoted Dir\"", "C:\\Quoted Dir"},
#ifndef _WIN32
      {"Path=./rel", "rel"},
      {"Path=/srv/app", "/srv/app"},
#endif
  };
  for (const auto& c : cases) {
    ResetSfxSession();
    ui.destination.clear();
    Run(c.script, PhaseStartWindow);
    EXPECT_EQ(ui.destination, c.destination) << c.script;
    EXPECT_EQ(sfxSession.scriptPath, c.destination) << c.script;
    EXPECT_EQ(sfxSession.destinationChoiceCount, 1) << c.script;
    EXPECT_EQ(sfxSession.destinationChoices[0], c.destination) << c.script;
  }
}

// A destination from the command line wins: Path changes nothing and scriptPath stays empty.
// Because scriptPath is empty, SaveDestination then writes nothing, even though savePath is set.
TEST_F(ScriptCommandsTest, PathDoesNothingWithACommandLineDestinationOrAnOverlongValue) {
  StrCopyBounded(sfxSession.commandLineDestination, "D:\\given", PathBufferChars);
  sfxSession.savePath = true;
  Run("Path=C:\\x", PhaseStartWindow);
  EXPECT_EQ(ui.destination, "");
  EXPECT_STREQ(sfxSession.scriptPath, "");
  SaveDestination("D:\\given");  // nothing is remembered without a script path
  EXPECT_FALSE(fs::exists(root / "home" / ".config" / "kelsfx" / "destinations"));

  sfxSession.commandLineDestination[0] = 0;
  // One backslash plus PathBufferChars letters cannot fit in a PathBufferChars buffer together
  // with its terminator, so the whole value is dropped rather than cut.
  const std::string script = "Path=\\" + std::string(PathBufferChars, 'x');
  Run(script.c_str(), PhaseStartWindow);
  EXPECT_EQ(ui.destination, "");
  EXPECT_STREQ(sfxSession.scriptPath, "");
}

TEST_F(ScriptCommandsTest, SavePathRemembersTheConfirmedDestinationPerPath) {
  // A name of its own for every run: remembered destinations outlive the test
  // on Windows (the registry).
  const std::string scriptPath =
      "C:\\Apps\\Tool" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string script = "Path=" + scriptPath + "\r\nSavePath\r\n";
  // PhaseSettings runs before PhaseStartWindow so that SavePath is in effect when Path resolves.
  // The last part of the test shows that without SavePath nothing remembered is offered.
  Run(script.c_str(), PhaseSettings);
  Run(script.c_str(), PhaseStartWindow);
  EXPECT_EQ(ui.destination, scriptPath);  // nothing remembered yet
  // This stands for the user confirming a different folder than the script's.
  SaveDestination("E:\\Elsewhere");

  // The next run offers the remembered folder and lists both.
  ResetSfxSession();
  Run(script.c_str(), PhaseSettings);
  // The remembered folder is offered, but scriptPath keeps the script's value. The choices list
  // the script's path first and the remembered one second.
  Run(script.c_str(), PhaseStartWindow);
  EXPECT_EQ(ui.destination, "E:\\Elsewhere");
  EXPECT_EQ(sfxSession.scriptPath, scriptPath);
  ASSERT_EQ(sfxSession.destinationChoiceCount, 2);
  EXPECT_EQ(sfxSession.destinationChoices[0], scriptPath);
  EXPECT_STREQ(sfxSession.destinationChoices[1], "E:\\Elsewhere");

  // Without SavePath the remembered value is neither read nor written.
  ResetSfxSession();
  Run(("Path=" + scriptPath).c_str(), PhaseStartWindow);
  EXPECT_EQ(ui.destination, scriptPath);

  char name[PathBufferChars];
  // ':', '\' and '/' each become '%'. "C:\a/b" is traced as C, %, %, a, %, b, which gives
  // "C%%a%b".
  RememberedValueName("C:\\a/b", name);
  EXPECT_STREQ(name, "C%%a%b");
#ifndef _WIN32
  // On POSIX all remembered destinations share one file below home's .config, with one
  // "name=value" line each.
  RememberedValueName(scriptPath.c_str(), name);
  EXPECT_EQ(ReadFile(root / "home" / ".config" / "kelsfx" / "destinations"),
            std::string(name) + "=E:\\Elsewhere\n");
#endif
}

TEST_F(ScriptCommandsTest, TempModeSetsTheModeThenCreatesAPrivateFolder) {
  // TempMode in PhaseSettings turns on tempMode and, like Silent, sets mode 2 unless mode 1 is
  // already set.
  Run("TempMode", PhaseSettings);
  EXPECT_TRUE(sfxSession.tempMode);
  EXPECT_EQ(sfxSession.silentMode, 2);
  sfxSession.silentMode = 1;
  Run("TempMode", PhaseSettings);
  EXPECT_EQ(sfxSession.silentMode, 1);

  // Names another user placed beforehand do not matter: the folder is new,
  // this run's own, and no name that existed is ever taken.
  fs::create_directory(root / "tmp" / "KelSFX0");
  WriteFile(root / "tmp" / "KelSFX1", "file");
#ifndef _WIN32
  fs::create_directory(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "tmp" / "KelSFX2");
#endif
  const std::set<fs::path> before(fs::directory_iterator(root / "tmp"), fs::directory_iterator());
  // An ordinary run (Wine runs every process elevated, where the name is
  // random: privileged_launch_test.cpp).
  privilegedRunOverride = 0;
  Run("TempMode", PhaseTempFolder);
  privilegedRunOverride = -1;
  const std::string made = ui.destination;
  EXPECT_TRUE(sfxSession.tempFolderCreated);
  EXPECT_STREQ(sfxSession.tempFolder, made.c_str());
  EXPECT_EQ(fs::path(made).parent_path(), root / "tmp");
  EXPECT_EQ(fs::path(made).filename().string().rfind("KelSFX", 0), 0u);
  EXPECT_EQ(before.count(fs::path(made)), 0u);
  // symlink_status makes sure the result is a real folder, not a link such as KelSFX2 on POSIX.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(made)));
  EXPECT_TRUE(ui.questions.empty());
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  // The folder is the user's only (mode 0700, owned by the effective user), and the link's target
  // is left empty.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  // Random, not numbered: the part after the prefix is mkdtemp's.
  EXPECT_EQ(fs::path(made).filename().string().size(), 12u);
#else
  // On Windows an ordinary run numbers its folders: with KelSFX0 and KelSFX1 taken, the first free
  // name is KelSFX2.
  EXPECT_EQ(fs::path(made), root / "tmp" / "KelSFX2");
#endif
}

#ifndef _WIN32
// A temporary-files folder another user could change (writable by all, not
// sticky) is not used: /tmp is.
TEST_F(ScriptCommandsTest, TempModeNeverFallsBackToAFolderItDidNotMake) {
  fs::create_directory(root / "shared");
  // A folder writable by all without the sticky bit counts as changeable by others. The module
  // then makes its folder under /tmp, and RemoveTempFolder takes it away again.
  fs::permissions(root / "shared", fs::perms::all);  // 0777 without the sticky bit
  SaveAndSet("TMPDIR", (root / "shared").string());
  Run("TempMode", PhaseTempFolder);
  ASSERT_TRUE(sfxSession.tempFolderCreated);
  const fs::path made = sfxSession.tempFolder;
  EXPECT_EQ(made.parent_path(), "/tmp");
  EXPECT_TRUE(fs::is_empty(root / "shared"));
  RemoveTempFolder();
  EXPECT_FALSE(fs::exists(made));
}
#endif

// '@' or ',' ends the question. A quoted question may hold a comma, and the caption after it may
// hold an '@'. "\n" becomes a line break and "\\" a single backslash. A yes answer leaves
// cancelState at Running.
TEST_F(ScriptCommandsTest, TempModeQuestionForms) {
  const struct {
    const char* script;
    ScriptUi::Question question;
  } cases[] = {
      {"TempMode=Install now?@My caption", {"Install now?", "My caption"}},
      {"TempMode=Install now?,My caption", {"Install now?", "My caption"}},
      {"TempMode=\"Now, really?\",Cap@x", {"Now, really?", "Cap@x"}},
      {"TempMode=Line 1\\nLine 2\\\\end", {"Line 1\nLine 2\\end", ""}},
  };
  for (const auto& c : cases) {
    ResetSfxSession();
    ui.questions.clear();
    Run(c.script, PhaseTempFolder);
    ASSERT_EQ(ui.questions.size(), 1u) << c.script;
    EXPECT_EQ(ui.questions[0], c.question) << c.script;
    EXPECT_EQ(runStatus.cancelState, Running);
  }
  // A long question is cut to 2048 characters.
  ResetSfxSession();
  ui.questions.clear();
  // 3000 question characters come back as 2048; the caption after '@' is still split off.
  const std::string longScript = "TempMode=" + std::string(3000, 'q') + "@C";
  Run(longScript.c_str(), PhaseTempFolder);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0].question.size(), 2048u);

  // A silent switch on the command line suppresses the question.
  ResetSfxSession();
  ui.questions.clear();
  // This flag, not silentMode, is what suppresses the question here.
  sfxSession.silentFromCommandLine = true;
  Run("TempMode=Sure?", PhaseTempFolder);
  EXPECT_TRUE(ui.questions.empty());
}

TEST_F(ScriptCommandsTest, TempModeAnsweredNoCancelsAndLeavesNoFolder) {
  // A no answer sets tempDeclined and requests a cancel. It reports end result 1 to the ui, makes
  // no folder, and leaves the current folder at root/dest.
  ui.answerYes = false;
  Run("TempMode=Extract?", PhaseTempFolder);
  EXPECT_TRUE(sfxSession.tempDeclined);
  EXPECT_EQ(runStatus.cancelState, CancelRequested);
  EXPECT_EQ(ui.endResults, std::vector<int>{1});
  EXPECT_FALSE(sfxSession.tempFolderCreated);
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  EXPECT_EQ(fs::current_path(), root / "dest");
}

TEST_F(ScriptCommandsTest, LicenseTakesCaptionAndBlock) {
  // Of two License blocks the second wins for both caption and text. Trailing blanks in the block
  // are trimmed, and the line end is kept.
  Run("License=First\r\n{\r\nold\r\n}\r\nLicense=Terms of use\r\n{\r\nYou agree.  \r\n}\r\n",
      PhaseLicense);
  EXPECT_STREQ(sfxSession.licenseCaption, "Terms of use");
  ASSERT_NE(sfxSession.licenseText, nullptr);
  EXPECT_STREQ(sfxSession.licenseText, "You agree.\r\n");

  // As the last line of the script it gives an empty text, still present.
  ResetSfxSession();
  // With no block after it, the text is an empty string rather than null, so a license is still
  // shown.
  Run("Text=x\r\nLicense=Caption", PhaseLicense);
  ASSERT_NE(sfxSession.licenseText, nullptr);
  EXPECT_STREQ(sfxSession.licenseText, "");
  EXPECT_STREQ(sfxSession.licenseCaption, "Caption");
}

// Names and masks resolve against the current folder, root/dest. The match on "b.TMP" is checked
// only on Windows. A named folder goes with its contents. A mask in a subfolder removes matches
// but keeps the subfolder. A read-only file is removed too. All three names that point outside are
// refused.
TEST_F(ScriptCommandsTest, DeleteRemovesMatchesInTheDestinationOnly) {
  WriteFile(root / "dest" / "a.tmp", "a");
  WriteFile(root / "dest" / "b.TMP", "b");
  WriteFile(root / "dest" / "keep.txt", "k");
  WriteFile(root / "dest" / "old" / "inner.txt", "i");
  WriteFile(root / "dest" / "sub" / "c.tmp", "c");
  WriteFile(root / "outside.tmp", "o");
  WriteFile(root / "dest" / "readonly.log", "r");
  fs::permissions(root / "dest" / "readonly.log", fs::perms::owner_read);
  Run("Delete=*.tmp\r\nDelete=old\r\nDelete=sub\\*.tmp\r\nDelete=readonly.log\r\n"
      "Delete=..\\outside.tmp\r\nDelete=../outside.tmp\r\nDelete=\\outside.tmp\r\n",
      PhaseDelete);
  EXPECT_FALSE(fs::exists(root / "dest" / "a.tmp"));
#ifdef _WIN32
  EXPECT_FALSE(fs::exists(root / "dest" / "b.TMP"));
#endif
  EXPECT_TRUE(fs::exists(root / "dest" / "keep.txt"));
  EXPECT_FALSE(fs::exists(root / "dest" / "old"));
  EXPECT_FALSE(fs::exists(root / "dest" / "sub" / "c.tmp"));
  EXPECT_TRUE(fs::is_directory(root / "dest" / "sub"));
  EXPECT_FALSE(fs::exists(root / "dest" / "readonly.log"));
  EXPECT_TRUE(fs::exists(root / "outside.tmp"));

#ifndef _WIN32
  // A link to a folder outside goes, the folder it points to stays whole.
  WriteFile(root / "outside" / "kept.txt", "k");
  // On POSIX a link in dest points at root/outside, which holds files a mask could reach.
  fs::create_directory_symlink(root / "outside", root / "dest" / "link");
  // A name or mask whose folders pass through a link is refused.
  WriteFile(root / "outside" / "kept.tmp", "k");
  // Every one of these names passes through the link, even "link/../link", so nothing behind it is
  // deleted.
  Run("Delete=link/*\r\nDelete=link\\kept.txt\r\nDelete=link/../link/*.tmp\r\n", PhaseDelete);
  EXPECT_EQ(ReadFile(root / "outside" / "kept.txt"), "k");
  EXPECT_EQ(ReadFile(root / "outside" / "kept.tmp"), "k");
  // A mask in dest itself that matches the link removes the link entry only; the files it points
  // to stay.
  Run("Delete=li*", PhaseDelete);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dest" / "link")));
  EXPECT_EQ(ReadFile(root / "outside" / "kept.txt"), "k");
  WriteFile(root / "dest" / "real" / "x.tmp", "x");
  fs::create_directory_symlink(root / "outside", root / "dest" / "real" / "deeper");
  // A link deeper inside a real subfolder is refused in the same way, while a plain mask in that
  // subfolder still deletes.
  Run("Delete=real/deeper/*\r\nDelete=real/*.tmp\r\n", PhaseDelete);
  EXPECT_EQ(ReadFile(root / "outside" / "kept.tmp"), "k");
  EXPECT_FALSE(fs::exists(root / "dest" / "real" / "x.tmp"));
#endif

  // Outside PhaseDelete nothing is touched.
  WriteFile(root / "dest" / "z.tmp", "z");
  Run("Delete=*.tmp", PhaseShortcuts);
  EXPECT_TRUE(fs::exists(root / "dest" / "z.tmp"));
}

// Per the table, a confined name is relative with no drive, root, UNC prefix or ".." part. A part
// made only of dots, or of dots and blanks (".", "...", ". ."), is refused too. Dots inside a
// longer part, as in "a..b" or ".hidden", are fine.
TEST(IsConfinedNameTest, NamesThatStayInsideTheirFolder) {
  const struct {
    const char* name;
    bool confined;
  } cases[] = {
      {"*.tmp", true},       {"sub\\*.log", true}, {"a..b", true},        {".hidden", true},
      {"..\\x", false},      {"../x", false},      {"a\\..\\..\\x", false}, {"\\x", false},
      {"/etc/x", false},     {"C:x", false},       {"\\\\srv\\s", false},   {". .", false},
      {"sub\\.\\x", false},  {"...", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsConfinedName(c.name), c.confined) << c.name;
}

// A quoted target ends at its closing quote, and the rest, leading blank included, is the
// arguments. Unquoted text is split at blanks, and the last split whose target exists in dest is
// kept. With no file found, the whole text is the target. Only on Windows does '/' also start the
// arguments.
TEST_F(ScriptCommandsTest, ShortcutTargetSplit) {
  WriteFile(root / "dest" / "prog", "#!/bin/sh\n");
  WriteFile(root / "dest" / "my dir" / "app", "x");
  const struct {
    const char* p1;
    const char* target;
    const char* arguments;
  } cases[] = {
      {"\"my dir/app\" -x", "my dir/app", " -x"},
      {"\"unterminated", "unterminated", ""},
      {"\"\"", "\"", ""},  // the closing quote is searched from the second character
      {"prog", "prog", ""},
      {"prog -a -b", "prog", "-a -b"},
      {"missing -a", "missing -a", ""},
      {"my dir/app --x y", "my dir/app", "--x y"},  // the last working split wins
#ifndef _WIN32
      {"prog   -a", "prog", "-a"},  // spaces before the arguments are dropped
#endif
#ifdef _WIN32
      {"prog/S", "prog", "/S"},
#else
      {"prog/S", "prog/S", ""},
#endif
  };
  for (const auto& c : cases) {
    char target[ScriptLineChars];
    char arguments[ScriptLineChars];
    SplitShortcutTarget(c.p1, target, arguments);
    EXPECT_STREQ(target, c.target) << c.p1;
    EXPECT_STREQ(arguments, c.arguments) << c.p1;
  }
}

#ifndef _WIN32
TEST_F(ScriptCommandsTest, ShortcutWritesDesktopLaunchers) {
  WriteFile(root / "dest" / "prog", "#!/bin/sh\n");
  fs::permissions(root / "dest" / "prog", fs::perms::owner_all);
  WriteFile(root / "dest" / "readme.txt", "r");
  const std::string full = (root / "dest" / "prog").string();
  const std::string apps = (root / "home" / ".local" / "share" / "applications").string();
  // Fields are type, target with arguments, subfolder, comment, name and icon, and doubled quotes
  // become one. P writes to the applications menu, T to autostart, D (in either case) to the
  // Desktop. The "x" line's subfolder climbs out and yields no file.
  Run("Shortcut=P,prog -a \"\"b c\"\" 100%,Sub,My \"\"tool\"\",,icon.png\r\n"
      "Shortcut=T,readme.txt,,,Read Me.DESKTOP\r\n"
      "Shortcut=x,prog,..\\..\\escape,,,\r\n"
      "Shortcut=d,prog /opt\r\n",
      PhaseShortcuts);

  // With no name given, the launcher is named after P1 as written. Exec quotes each word and
  // doubles '%'. Path is the destination, and the marker line lets a later run recognise its own
  // file.
  EXPECT_EQ(ReadFile(apps + "/Sub/prog -a \"b c\" 100%.desktop"),
            "[Desktop Entry]\nType=Application\nName=prog -a \"b c\" 100%\n"
            "Comment=My \"tool\"\n"
            "Exec=\"" + full + "\" \"-a\" \"b c\" \"100%%\"\n"
            "Icon=icon.png\nPath=" + (root / "dest").string() + "\nTerminal=false\n"
            "X-KelSFX-Launcher=true\n");
  // A name that already ends in ".DESKTOP", in any case, is kept. Name= drops that ending, and a
  // file that is not executable is opened through xdg-open.
  EXPECT_EQ(ReadFile(root / "home" / ".config" / "autostart" / "Read Me.DESKTOP"),
            "[Desktop Entry]\nType=Application\nName=Read Me\n"
            "Exec=xdg-open \"" + (root / "dest" / "readme.txt").string() + "\"\n"
            "Path=" + (root / "dest").string() + "\nTerminal=false\nX-KelSFX-Launcher=true\n");
  // Without a name the shortcut is named after the last part of P1 as
  // written: "prog /opt" gives "opt".
  EXPECT_TRUE(fs::exists(root / "home" / "Desktop" / "opt.desktop"));
  EXPECT_FALSE(fs::exists(root / "escape"));
  EXPECT_FALSE(fs::exists(root / "home" / "escape"));
  size_t desktopFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "home" / "Desktop")) {
    (void)entry;
    ++desktopFiles;
  }
  EXPECT_EQ(desktopFiles, 1u);  // the escaping subfolder made nothing

  // Outside PhaseShortcuts nothing is written.
  fs::remove_all(root / "home" / "Desktop");
  // Shortcut outside PhaseShortcuts writes nothing, not even the Desktop folder.
  Run("Shortcut=D,prog", PhaseSetup);
  EXPECT_FALSE(fs::exists(root / "home" / "Desktop"));
}

// Root's settings come from its account's home whatever HOME and the XDG
// variables say; another user's XDG folder counts only while it is theirs
// and no one else may write in it.
TEST_F(ScriptCommandsTest, XdgFoldersCountOnlyForTheirOwnerAndNeverForRoot) {
  fs::create_directories(root / "xdg");
  fs::create_directories(root / "env-home");
  // While XDG_CONFIG_HOME is owner-only, a non-root user's autostart folder is taken from it.
  fs::permissions(root / "xdg", fs::perms::owner_all);
  SaveAndSet("XDG_CONFIG_HOME", (root / "xdg").string());
  SaveAndSet("HOME", (root / "env-home").string());
  const bool isRoot = geteuid() == 0;
  char path[PathBufferChars];
  SpecialFolderPath(path, FolderStartup);
  EXPECT_EQ(fs::path(path), isRoot ? root / "home" / ".config" / "autostart" : root / "xdg" / "autostart");
  // Once that folder is writable by all it no longer counts, and HOME/.config is used. Root gets
  // root/home/.config in both cases.
  fs::permissions(root / "xdg", fs::perms::all);
  SpecialFolderPath(path, FolderStartup);
  EXPECT_EQ(fs::path(path),
            isRoot ? root / "home" / ".config" / "autostart" : root / "env-home" / ".config" / "autostart");
}

// An existing launcher that this module did not write is left alone and the
// run ends with a warning; one it wrote (the marker line) is replaced.
TEST_F(ScriptCommandsTest, ForeignLaunchersStayAndAreReported) {
  WriteFile(root / "dest" / "prog", "#!/bin/sh\n");
  fs::permissions(root / "dest" / "prog", fs::perms::owner_all);
  const fs::path apps = root / "home" / ".local" / "share" / "applications";
  const std::string victim = "[Desktop Entry]\nType=Application\nName=Victim\nExec=victim\n";
  WriteFile(apps / "Victim.desktop", victim);
  fs::create_directories(root / "home" / "Desktop");
  // A dangling link stands where a launcher would go. The test proves that writing never follows
  // it to create its target.
  fs::create_symlink(root / "elsewhere.desktop", root / "home" / "Desktop" / "Dangling.desktop");
  errorReporter.Reset();
  Run("Shortcut=P,prog,,,Victim.desktop\r\nShortcut=D,prog,,,Dangling\r\nShortcut=P,prog,,,Mine\r\n",
      PhaseShortcuts);
  // The foreign launcher and the link both stay. The run ends with ExitWarning but logs no error,
  // so setup still goes on, and the third line's own launcher is still written.
  EXPECT_EQ(ReadFile(apps / "Victim.desktop"), victim);
  EXPECT_FALSE(fs::exists(root / "elsewhere.desktop"));
  EXPECT_TRUE(fs::is_symlink(root / "home" / "Desktop" / "Dangling.desktop"));
  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitWarning);
  EXPECT_EQ(runStatus.loggedErrors, 0u);  // a warning: the setup program still runs

  // The run's own launcher from before is replaced.
  const std::string mine = ReadFile(apps / "Mine.desktop");
  ASSERT_NE(mine.find("X-KelSFX-Launcher=true\n"), std::string::npos);
  // With the marker line present the file counts as the module's own. It is rewritten to the same
  // content as before, and no warning follows.
  WriteFile(apps / "Mine.desktop", "old\nX-KelSFX-Launcher=true\n");
  errorReporter.Reset();
  Run("Shortcut=P,prog,,,Mine\r\n", PhaseShortcuts);
  EXPECT_EQ(ReadFile(apps / "Mine.desktop"), mine);
  EXPECT_EQ(errorReporter.ExitCodeValue(), 0);
}

// Launcher folders are opened without following a link below the home
// folder, and user-dirs.dirs is read as text: what it holds never runs.
TEST_F(ScriptCommandsTest, LauncherFoldersAndDesktopAreTakenLiterally) {
  WriteFile(root / "dest" / "prog", "#!/bin/sh\n");
  fs::permissions(root / "dest" / "prog", fs::perms::owner_all);
  fs::create_directories(root / "home" / ".local" / "share");
  fs::create_directories(root / "system-apps");
  // applications is a link to another folder. Menu launchers, with or without a subfolder, must
  // not be written through it, so system-apps stays empty.
  fs::create_directory_symlink(root / "system-apps",
                               root / "home" / ".local" / "share" / "applications");
  const std::string ran = (root / "ran").string();
  // $HOME in user-dirs.dirs is replaced as text, so "Desk top" lands under home. A "$(...)" value
  // is never run, which the missing ran file confirms.
  WriteFile(root / "home" / ".config" / "user-dirs.dirs",
            "# written by hand\nXDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
            "XDG_DOCUMENTS_DIR=\"$(touch " + ran + ")\"\n");
  fs::permissions(root / "home" / ".config" / "user-dirs.dirs", fs::perms::owner_read | fs::perms::owner_write);
  Run("Shortcut=P,prog,,,Menu\r\nShortcut=P,prog,Sub,,Menu\r\nShortcut=D,prog,,,Here\r\n",
      PhaseShortcuts);
  EXPECT_TRUE(fs::is_empty(root / "system-apps"));
  EXPECT_TRUE(fs::exists(root / "home" / "Desk top" / "Here.desktop"));
  EXPECT_FALSE(fs::exists(ran));

  WriteFile(root / "home" / ".config" / "user-dirs.dirs",
            "XDG_DESKTOP_DIR=\"$(touch " + ran + ")\"\n");
  // A desktop entry that cannot be used as a folder falls back to home/Desktop.
  Run("Shortcut=D,prog,,,There\r\n", PhaseShortcuts);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_TRUE(fs::exists(root / "home" / "Desktop" / "There.desktop"));
}

TEST_F(ScriptCommandsTest, ExecQuotingKeepsBackslashesAndDollarsLiteral) {
  WriteFile(root / "dest" / "tool", "#!/bin/sh\n");
  fs::permissions(root / "dest" / "tool", fs::perms::owner_all);
  Run("Shortcut=D,tool a\\b $HOME `x`,,,Q", PhaseShortcuts);
  const std::string entry = ReadFile(root / "home" / "Desktop" / "Q.desktop");
  // One backslash becomes four: Exec quoting doubles it, and the desktop file's string escaping
  // doubles it again. '$' and '`' each get an Exec backslash, which that second escaping doubles,
  // so a shell never expands them.
  EXPECT_NE(entry.find("\" \"a\\\\\\\\b\" \"\\\\$HOME\" \"\\\\`x\\\\`\"\n"), std::string::npos)
      << entry;
}
#endif

}  // namespace
