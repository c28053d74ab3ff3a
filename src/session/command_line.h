// The switches of the module's command line that the console flow uses.
//
// A command line given as one text (Windows) is split into words as the
// module splits every command line: blanks and tabs
// separate them, a double quote switches quoting on and off and is dropped, a
// word keeps at most CommandWordBytes - 1 bytes. The first word (the program)
// is skipped; a switch begins with "/" or "-" and its letter counts in any
// case: -d<path>, -el, -p<password>, -s or -s1, -s2, -sp<text>, -o+ and -o-
// (replace or keep every existing file), -log and -log=<file>. The
// destination is also written as admins type it elsewhere: "-d=<path>" (and
// "/D=<path>") drops the "=", and a bare "-d" takes the next word, which on
// POSIX may begin with "/" (a path) and elsewhere is taken unless it is a
// switch itself (begins with "-" or "/"). Whole words
// ask for something other than an installation: "-?", "/?", "-h" (or "/h",
// either case) and "--help" for the help, "--list" and "--check" for a look
// into the archive (the entry decides whether it offers them). Anything else
// is ignored, and later switches override earlier ones.
#pragma once

#include <cstdint>

#include "platform/strings.h"

constexpr size_t CommandWordBytes = 1024;

// What the run does instead of the installation, when anything.
enum CommandAction : int {
  ActionInstall = 0,
  ActionHelp = 1,   // show the switches, extract nothing
  ActionList = 2,   // list the entries
  ActionCheck = 3,  // test every file's CRC without writing anything
};

// What the command line says about existing files; the script's Overwrite
// decides when it says nothing.
enum CommandOverwrite : int {
  OverwriteAsScript = 0,
  OverwriteReplaceAll = 1,  // -o+
  OverwriteKeepAll = 2,     // -o-
};

struct CommandLineSwitches {
  char destination[PathBufferChars] = {};      // -d; empty when not given
  char setupParameters[PathBufferChars] = {};  // -sp
  char password[PasswordChars + 1] = {};       // -p, at most 128 bytes
  int silentMode = 0;                          // 1 for -s and -s1, 2 for -s2
  bool silentFromCommandLine = false;
  bool elevated = false;                       // -el
  CommandAction action = ActionInstall;        // help wins, else the last word
  CommandOverwrite overwrite = OverwriteAsScript;
  bool logRequested = false;                   // -log or -log=<file>
  char logFile[PathBufferChars] = {};          // -log=<file>; empty for -log alone
};

void ParseCommandLineSwitches(const char* line, CommandLineSwitches& switches);
// The same switches from words that are already apart (the argument vector of
// a POSIX process): each word is taken as it is, quotes and blanks included,
// cut to CommandWordBytes - 1 bytes; words[0] is the program.
void ParseCommandWords(int count, const char* const* words, CommandLineSwitches& switches);
