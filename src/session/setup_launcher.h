// Running the setup programs of the script, and the temporary folder of
// TempMode from its creation to its removal.
//
// A setup command is taken apart into the program and its parameters (a
// quoted program name may hold spaces; a space, or on Windows a "/" right
// after the name, starts the parameters), the -sp switch replaces the
// parameters, and the program is started through the system (session_os.h).
// A Presetup program is always waited for, a Setup program only in TempMode,
// where the folder is removed right after the run.
//
// The temporary folder is created by this run the moment it is chosen, under
// the temporary-files folder, exclusively: on Windows the first free
// "KelSFX<N>", on POSIX "KelSFX" and a random part (mkdtemp) with mode 0700,
// checked to be the user's own, so no other user can place a folder of theirs
// there first or guess the name. When no folder can be created the run stops
// with a reason; it never falls back to a name it did not create. Its name is
// kept in SfxSession, and only that folder is ever removed, and only when
// this run created it and the name still leads to it: a run that ends before
// Install entered it (Cancel, a declined license, a failed destination check,
// a fatal error) never removes the folder it was started from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/session_os.h"

// Commands of this many characters or more are ignored.
constexpr size_t SetupCommandMaxChars = 1014;
// Waits and pauses around a started program.
constexpr uint32_t SetupInputIdleMs = 2000;
constexpr uint32_t SetupPauseTempModeMs = 7000;
constexpr uint32_t SetupPausePresetupMs = 200;
constexpr uint32_t SetupPauseMs = 1000;

// The calls the launcher makes into the system; tests replace them to see the
// requests and the pauses without starting programs or sleeping.
struct SetupLaunchHooks {
  ProcessHandle (*launch)(const LaunchRequest& request) = LaunchProgram;
  void (*waitForInputIdle)(ProcessHandle process, uint32_t timeoutMs) = WaitForInputIdle;
  void (*waitForProcess)(ProcessHandle process) = WaitForProcessEnd;
  void (*closeProcess)(ProcessHandle process) = CloseProcess;
  void (*sleep)(uint32_t ms) = SleepMilliseconds;
  // The start window while a program is waited for: hides it when it exists
  // and is visible and tells whether it did; shows it again. Installed by the
  // session driver; null (no window) by default.
  bool (*hideStartWindow)() = nullptr;
  void (*showStartWindow)() = nullptr;
};
extern SetupLaunchHooks setupLaunchHooks;

// The program part and the parameter part of a setup command, as the launcher
// starts it. `secondFile` is the file of the second attempt: the command from
// its first character up to the cut, an opening quote included.
struct SetupCommandParts {
  char file[PathBufferChars];
  char parameters[PathBufferChars];
  char secondFile[PathBufferChars];
};
// Takes `command` apart; false when it is too long to run.
bool SplitSetupCommand(const char* command, SetupCommandParts* parts);

// Runs one Setup (preSetup false) or Presetup command. A failed start is not
// reported; a program refused in a privileged run (see LaunchProgram) is: an
// error line with the reason, and the exit code is raised to ExitFatal.
void RunSetupCommand(const char* command, bool preSetup);

// Returns when the process has ended (or the handle is not valid).
void WaitForProcess(ProcessHandle process);

// Creates the temporary folder of TempMode (once per run; a second call gives
// the same folder) and puts its name into `folder` (size bytes). False when
// no folder could be created: `folder` then names where it was tried, and
// nothing is recorded, so nothing is removed at the end.
bool ChooseTempFolder(char* folder, size_t size);
// Removes the temporary folder at once when it is still empty (the
// temporary-folder question was answered No).
void DiscardTempFolder();
// At the end of the run: removes the folder this run created, with all its
// contents, unless the question was answered No. The current folder is moved
// out of it first.
void RemoveTempFolder();

// The word by which the restarted copy learns the password channel's name:
// "-elpipe:<name>". A command-line parser that knows only "-el" ignores it,
// as it ignores every longer word after "-el".
constexpr char PasswordChannelSwitch[] = "-elpipe:";
// The parameters of the restarted copy: -el -s2 "-d<destination>"
// "-sp<setupParameters>", and the channel word when a channel is given.
void BuildElevatedParameters(const char* destination, const char* channelName, char* out,
                             size_t size);
// Starts the copy with administrator rights for `destination` and hands it the
// session's password through a channel. NoProcess when it did not start.
ProcessHandle StartElevatedCopy(const char* destination);
// In the restarted copy: finds the channel word on `commandLine` and reads the
// password from it into `password` (size bytes). False when there is none.
bool ReceiveElevatedPassword(const char* commandLine, char* password, size_t size);
