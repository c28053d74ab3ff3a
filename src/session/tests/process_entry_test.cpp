// The process entry: the published command line with the password masked,
// the POSIX quoting of argv, and the variables a started program inherits.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.h"
#include "session/command_line.h"
#include "session/published_command_line.h"
#include "session/sfx_main.h"

namespace {

TEST(PublishedCommandLineTest, PasswordValueIsMasked) {
  const struct {
    const char* line;
    const char* published;
  } cases[] = {
      {"setup.exe -pSecret -s", "setup.exe -p****** -s"},
      {"setup.exe /PSecret", "setup.exe /P******"},
      {"setup.exe \"-pmy pass\" -d\"C:\\x y\"", "setup.exe \"-p*******\" -d\"C:\\x y\""},
      {"setup.exe -p\"a b\"c", "setup.exe -p\"***\"*"},
      {"setup.exe\t-pab\t-s2", "setup.exe\t-p**\t-s2"},
      {"setup.exe -pa -pbc", "setup.exe -p* -p**"},
      {"\"C:\\my -p dir\\-pprog.exe\" -pq", "\"C:\\my -p dir\\-pprog.exe\" -p*"},
      {"-pprog -px", "-pprog -p*"},                 // the first word is the program
      {"setup.exe -sp-pfoo -el", "setup.exe -sp-pfoo -el"},  // setup parameters
      {"setup.exe -dC:\\-pdir", "setup.exe -dC:\\-pdir"},
      {"setup.exe x-pfoo p -p", "setup.exe x-pfoo p -p"},
      {"setup.exe \"\"-pquoted", "setup.exe \"\"-p******"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char line[256];
    std::strcpy(line, c.line);
    MaskPasswordSwitches(line);
    EXPECT_STREQ(line, c.published) << c.line;
  }
}

#ifndef _WIN32
// The words are quoted for a shell so that they come back exactly, and a word
// that does not fit is left out whole.
TEST(PublishedCommandLineTest, ArgvIsQuotedForTheShell) {
  const char* words[] = {"/opt/kel sfx/kelsfx", "-dmy dir", "-pa\tb", "-s1", "x\"y", "it's", "", "*"};
  char line[256];
  ASSERT_TRUE(GetCommandLineText(8, const_cast<char**>(words), line, sizeof(line)));
  EXPECT_STREQ(line, "'/opt/kel sfx/kelsfx' '-dmy dir' '-pa\tb' -s1 'x\"y' 'it'\\''s' '' '*'");
  char small[30];
  ASSERT_TRUE(GetCommandLineText(8, const_cast<char**>(words), small, sizeof(small)));
  EXPECT_STREQ(small, "'/opt/kel sfx/kelsfx'");
}

TEST(ProcessEntryTest, PublishesCommandAndModuleName) {
  // A quote inside the password is part of it: the whole value is masked and
  // the session parses the word as it is.
  const char* words[] = {"kelsfx", "-d/tmp/a b", "-pab\"c d", "/Px'y", "-s", "-p"};
  SfxStartup startup;
  StartProcess(6, const_cast<char**>(words), startup);
  char value[1024];
  ASSERT_TRUE(GetEnvironmentValue("sfxcmd", value, sizeof(value)));
  EXPECT_STREQ(value, "kelsfx '-d/tmp/a b' '-p******' '/P***' -s -p");
  ASSERT_EQ(startup.words, const_cast<char**>(words));
  CommandLineSwitches switches;
  ParseCommandWords(startup.wordCount, startup.words, switches);
  EXPECT_STREQ(switches.destination, "/tmp/a b");
  EXPECT_STREQ(switches.password, "");  // the last -p, empty, wins
  ParseCommandWords(3, startup.words, switches);
  EXPECT_STREQ(switches.password, "ab\"c d");
  ASSERT_TRUE(GetEnvironmentValue("sfxname", value, sizeof(value)));
  char self[1024];
  ASSERT_TRUE(GetModulePath(self, sizeof(self)));
  EXPECT_STREQ(value, self);
  EXPECT_STREQ(startup.moduleFileName, self);
  EXPECT_EQ(value[0], '/');
}
#else
TEST(ProcessEntryTest, PublishesCommandAndModuleName) {
  SfxStartup startup;
  StartProcess(0, nullptr, startup);
  char value[CommandLineBytes];
  ASSERT_TRUE(GetEnvironmentValue("sfxcmd", value, sizeof(value)));
  char expected[CommandLineBytes];
  ASSERT_TRUE(GetCommandLineText(0, nullptr, expected, sizeof(expected)));
  MaskPasswordSwitches(expected);
  EXPECT_STREQ(value, expected);
  ASSERT_TRUE(GetEnvironmentValue("sfxname", value, sizeof(value)));
  EXPECT_STREQ(value, startup.moduleFileName);
  EXPECT_NE(std::strchr(value, '\\'), nullptr);
}
#endif

#ifdef KELSFX_MODULE_PATH
// The release module: small enough that an archive appended to it lies inside
// the 512 KB searched for one (and within the modules' size budget: 220 KB on
// Windows, 256 KB for the Linux module, which carries its C library), and
// free of the message-block marker and of the archive signature.
TEST(ModuleFileTest, ConsoleModuleIsSmallAndHoldsNoMarker) {
  std::ifstream in(KELSFX_MODULE_PATH, std::ios::binary);
  ASSERT_TRUE(in.good()) << KELSFX_MODULE_PATH;
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef _WIN32
  EXPECT_LT(image.size(), 220u * 1024u);
#else
  EXPECT_LT(image.size(), 256u * 1024u);
#endif
  const std::string marker = std::string(2, '*') + "*messages**";
  EXPECT_EQ(image.find(marker), std::string::npos);
  // The archive search would find the module itself before the archive.
  const std::string signaturePrefix = std::string("Kel!") + '\x1A' + '\x07';
  EXPECT_EQ(image.find(signaturePrefix), std::string::npos);
}
#endif

}  // namespace
