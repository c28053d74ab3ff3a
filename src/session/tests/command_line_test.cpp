// The module's command line: word splitting with quotes, the 1023-byte cut,
// the switches in both prefixes and any case, and what is ignored.
#include "session/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CommandLineTest, Switches) {
  const struct {
    const char* line;
    int silent;
    bool fromCommandLine, elevated;
    const char* destination;
    const char* password;
    const char* setup;
  } cases[] = {
      {"setup.exe", 0, false, false, "", "", ""},
      {"setup.exe -s", 1, true, false, "", "", ""},
      {"setup.exe /s1", 1, true, false, "", "", ""},
      {"setup.exe -S2", 2, true, false, "", "", ""},
      {"setup.exe -s3", 0, false, false, "", "", ""},
      {"setup.exe -s1x", 1, true, false, "", "", ""},
      {"setup.exe -s2 -s", 1, true, false, "", "", ""},
      {"setup.exe \"-dC:\\My Apps\\X\"", 0, false, false, "C:\\My Apps\\X", "", ""},
      {"setup.exe -d\"/opt/my app\"\t-Pse cret", 0, false, false, "/opt/my app", "se", ""},
      {"setup.exe \"-psec ret\" -SPa b", 0, false, false, "", "sec ret", "a"},
      {"setup.exe \"-spa b\" -sp", 0, false, false, "", "", ""},
      {"setup.exe -EL", 0, false, true, "", "", ""},
      {"setup.exe -elx -el2", 0, false, false, "", "", ""},
      {"setup.exe d:\\x s -x -", 0, false, false, "", "", ""},
      {"-s", 0, false, false, "", "", ""},  // the program's own name
      {"", 0, false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLineSwitches s;
    ParseCommandLineSwitches(c.line, s);
    EXPECT_EQ(s.silentMode, c.silent);
    EXPECT_EQ(s.silentFromCommandLine, c.fromCommandLine);
    EXPECT_EQ(s.elevated, c.elevated);
    EXPECT_STREQ(s.destination, c.destination);
    EXPECT_STREQ(s.password, c.password);
    EXPECT_STREQ(s.setupParameters, c.setup);
  }
}

// Whole words ask for help, a list or a check; near misses stay unknown
// switches and are ignored. Help wins whatever its place; the other settings
// are still taken.
TEST(CommandLineTest, ActionWords) {
  const struct {
    const char* line;
    CommandAction action;
  } cases[] = {
      {"setup -?", ActionHelp},
      {"setup /?", ActionHelp},
      {"setup -h", ActionHelp},
      {"setup /H", ActionHelp},
      {"setup --help", ActionHelp},
      {"setup --list", ActionList},
      {"setup --check", ActionCheck},
      {"setup --list --check", ActionCheck},
      {"setup --help --list", ActionHelp},
      {"setup --list -?", ActionHelp},
      {"setup -hx -h2 --helpme -?x /-help", ActionInstall},
      {"setup -list --lis --checks", ActionInstall},
      {"setup \"--list\" x", ActionList},
      {"--help", ActionInstall},  // the program's own name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLineSwitches s;
    ParseCommandLineSwitches(c.line, s);
    EXPECT_EQ(s.action, c.action);
    // The same words handed over apart.
    char copy[256];
    std::snprintf(copy, sizeof(copy), "%s", c.line);
    std::vector<char*> words;
    for (char* w = std::strtok(copy, " "); w != nullptr; w = std::strtok(nullptr, " ")) words.push_back(w);
    if (c.line[0] == 's' && std::strchr(c.line, '"') == nullptr) {
      CommandLineSwitches v;
      ParseCommandWords(static_cast<int>(words.size()), words.data(), v);
      EXPECT_EQ(v.action, c.action);
    }
  }
  CommandLineSwitches s;
  ParseCommandLineSwitches("setup -s2 -? -dX -pY", s);
  EXPECT_EQ(s.action, ActionHelp);
  EXPECT_EQ(s.silentMode, 2);
  EXPECT_STREQ(s.destination, "X");
  EXPECT_STREQ(s.password, "Y");
}

// The destination as admins type it, the replace switches and the log, from a
// Windows command line (a word beginning with "/" is a switch) and from a
// POSIX word vector (after a bare -d it is a path).
TEST(CommandLineTest, DeploymentSwitches) {
  const struct {
    const char* line;  // words split at blanks for the vector form
    const char* textDestination;
    const char* wordsDestination;
    CommandOverwrite overwrite;
    bool log;
    const char* logFile;
    int silent;
  } cases[] = {
      {"setup -d /opt/x -s", "", "/opt/x", OverwriteAsScript, false, "", 1},
      {"setup -d C:\\x -s", "C:\\x", "C:\\x", OverwriteAsScript, false, "", 1},
      {"setup /D=C:\\x", "C:\\x", "C:\\x", OverwriteAsScript, false, "", 0},
      {"setup -d=/opt/y", "/opt/y", "/opt/y", OverwriteAsScript, false, "", 0},
      {"setup -d= -s2", "", "", OverwriteAsScript, false, "", 2},
      {"setup -d -s", "", "", OverwriteAsScript, false, "", 1},
      {"setup -s -d", "", "", OverwriteAsScript, false, "", 1},
      {"setup -dA -d B", "B", "B", OverwriteAsScript, false, "", 0},
      {"setup -o+", "", "", OverwriteReplaceAll, false, "", 0},
      {"setup /O- -s", "", "", OverwriteKeepAll, false, "", 1},
      {"setup -o+ -o-", "", "", OverwriteKeepAll, false, "", 0},
      {"setup -o -o+x -o++ -overwrite", "", "", OverwriteAsScript, false, "", 0},
      {"setup -log", "", "", OverwriteAsScript, true, "", 0},
      {"setup /LOG=C:\\i.log", "", "", OverwriteAsScript, true, "C:\\i.log", 0},
      {"setup -log=/tmp/i.log -log", "", "", OverwriteAsScript, true, "", 0},
      {"setup -logx -lo -l", "", "", OverwriteAsScript, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = c.line;
    CommandLineSwitches t;
    ParseCommandLineSwitches(line.c_str(), t);
    char copy[256];
    std::snprintf(copy, sizeof(copy), "%s", line.c_str());
    std::vector<char*> words;
    for (char* w = std::strtok(copy, " "); w != nullptr; w = std::strtok(nullptr, " ")) words.push_back(w);
    CommandLineSwitches v;
    ParseCommandWords(static_cast<int>(words.size()), words.data(), v);
    for (const CommandLineSwitches* s : {&t, &v}) {
      const bool text = s == &t;
      const std::string want = text ? c.textDestination : c.wordsDestination;
      EXPECT_EQ(std::string(s->destination), want) << (text ? "text" : "words");
      EXPECT_EQ(s->overwrite, c.overwrite);
      EXPECT_EQ(s->logRequested, c.log);
      EXPECT_EQ(std::string(s->logFile), c.logFile);
      EXPECT_EQ(s->silentMode, c.silent);
    }
  }
}

// A word keeps 1023 bytes; the rest of it is dropped and the next word is
// still a switch. A password keeps 128 bytes.
TEST(CommandLineTest, LongWordsAreCut) {
  const std::string path(2000, 'x');
  CommandLineSwitches s;
  ParseCommandLineSwitches(("setup -d" + path + " -s2 -p" + std::string(300, 'p')).c_str(), s);
  EXPECT_EQ(std::string(s.destination), path.substr(0, 1021));  // 1023 minus "-d"
  EXPECT_EQ(s.silentMode, 2);
  EXPECT_EQ(std::string(s.password), std::string(128, 'p'));
}

}  // namespace
