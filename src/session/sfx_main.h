// The process entry of every module: the start-up steps that come before the
// start window, then the session, then the exit code.
//
// Start-up: the DLL search is restricted, the lead-byte table is built, the
// command line is published as "sfxcmd" (with the password masked) and the
// module's full path as "sfxname"; programs started later inherit both.
#pragma once

#include <cstddef>

constexpr size_t ModulePathBytes = 1024;
// Room for the longest command line Windows passes (32767 characters).
constexpr size_t CommandLineBytes = 32768;

struct SfxStartup {
  char moduleFileName[ModulePathBytes] = {};
  // The command line as the process received it (the password unmasked: the
  // session parses it), empty when there is none.
  const char* commandLine = "";
  // The command line as programs started later see it ("sfxcmd": the password
  // masked), for the install log.
  const char* publishedCommandLine = "";
  // Where the system hands the words over apart (POSIX): argv as it is, and
  // commandLine stays empty.
  int wordCount = 0;
  char** words = nullptr;
  // --list and --check, where the module answers them (the console modules);
  // null elsewhere: the words are then ignored like any unknown switch, and
  // the module carries no code for them.
  void (*listArchive)(const char* moduleFileName) = nullptr;
  void (*checkArchive)(const char* moduleFileName) = nullptr;
};

// Steps 1 to 3 of the entry. Fills `startup`.
void StartProcess(int argc, char** argv, SfxStartup& startup);

// The session after start-up: the command line's switches, the start window's
// flow through the installed user interface, the clean-up and the exit code's
// cancel rule.
void RunSession(const SfxStartup& startup);

// Reads the archive comment of `moduleFileName` into sfxSession's script
// (scriptText, scriptLength); logs why when the file holds no archive.
void LoadScript(const char* moduleFileName);

// The start window's end after a fatal error: lets the user read the log,
// then removes the temporary folder. Installed as the ErrorReporter's hook.
void FinishAfterFatalError();

// The whole run; returns the ErrorReporter's exit code for the process.
// `listArchive`, `checkArchive`: see SfxStartup.
int SfxMain(int argc, char** argv, void (*listArchive)(const char*) = nullptr,
            void (*checkArchive)(const char*) = nullptr);
