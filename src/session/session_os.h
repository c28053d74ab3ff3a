// The system services the script commands and the setup launcher need beyond
// the platform layer: the current and temporary folders, the private folder
// of TempMode, environment expansion, the Program Files folder, remembered
// destinations, special folders and shortcuts, and starting and waiting for
// programs.
//
// Back ends:
//   win32  the Win32 calls the module has always used (GetTempPathA,
//          ExpandEnvironmentStringsA, the registry, SHGetSpecialFolderLocation,
//          the shell link object, ShellExecuteExA, ...).
//   posix  "/" is the path character; Program Files is /opt for root and
//          ~/.local/opt otherwise; remembered destinations are lines
//          "name=folder" in $XDG_CONFIG_HOME/kelsfx/destinations; shortcuts
//          are freedesktop ".desktop" launchers; programs are started
//          directly (never through a shell command line): an executable as it
//          is, a ".sh" file through /bin/sh, any other existing file through
//          xdg-open. For root, and for any settings folder or file that is
//          not the user's own or that others may write, the XDG variables
//          and files are ignored in favour of the account's home folder (see
//          session_os_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/sfx_session_state.h"

// The separator the system's own paths use: "\" on Windows, "/" on POSIX.
extern const char SystemPathDiv;
// The extension of a shortcut file, without its dot: "lnk" or "desktop".
extern const char* const ShortcutExtension;
// True where "/" starts a switch in a command ("prog/S"), so that the setup
// split and the shortcut split treat it as a split point (Windows only).
extern const bool SlashStartsSwitch;

// The current folder into `path` (size bytes); false and empty when unknown.
bool GetCurrentFolder(char* path, size_t size);
bool SetCurrentFolder(const char* path);
// The temporary-files folder, ending with SystemPathDiv. Windows: GetTempPathA;
// POSIX: $TMPDIR when it is an absolute path, else /tmp.
bool GetTempFolder(char* path, size_t size);
// Creates one folder that must not exist yet; a name that exists (a folder, a
// file or a link) is refused with OsErrorAlreadyExists as the last error. On
// POSIX the folder gets mode 0700, so no other user can enter it.
bool CreatePrivateFolder(const char* path);
// Creates the TempMode folder under `base` (GetTempFolder's folder), a new
// name starting with `prefix`, and puts its path into `folder`. Windows: the
// first free "<prefix><N>", N = 0, 1, ... POSIX: mkdtemp's random name, mode
// 0700, checked to be a folder of the effective user and kept open. False
// (folder empty) when none could be created.
bool CreateTempFolder(const char* base, const char* prefix, char* folder, size_t size);
// Makes the TempMode folder the current folder: on POSIX through the
// descriptor kept since its creation, never by its name.
bool EnterTempFolder(const char* folder);
// True while `folder` still names the folder CreateTempFolder made (POSIX:
// the same folder, not a link or another folder put in its place).
bool IsTempFolderIntact(const char* folder);
// Lets go of the TempMode folder (POSIX: closes its descriptor).
void CloseTempFolder();
// True when `path` is itself a link to elsewhere: a symbolic link on POSIX, a
// reparse point (symbolic link or junction) on Windows.
bool IsLinkEntry(const char* path);
// Removes an empty folder.
bool RemoveEmptyFolder(const char* path);
// Creates every missing folder of a shortcut folder `path` ("\" and, on
// POSIX, "/" separate). POSIX: only below the home folder or a settings
// folder, and without following a link below it.
bool CreateFolderPath(const char* path);
// Renames a file or folder; false when the target exists.
bool MoveEntry(const char* from, const char* to);
// Schedules a file for deletion at the next restart (Windows NT); false where
// the system has no such facility.
bool DeleteAtRestart(const char* path);

// Expands %NAME% references to environment variables into dst (size bytes,
// the result cut to size - 1 characters). A reference to a variable that is
// not set stays as written.
void ExpandEnvironment(const char* src, char* dst, size_t size);

// The folder under which a bare Path name is placed, without a trailing
// separator; false when the system does not tell.
bool GetProgramFilesFolder(char* path, size_t size);
// The remembered destination stored under `name`; false when there is none.
bool ReadRememberedDestination(const char* name, char* path, size_t size);
bool WriteRememberedDestination(const char* name, const char* path);

// Shell special-folder ids of the Shortcut command's folder kinds.
enum SpecialFolderId : int {
  FolderPrograms = 2,          // CSIDL_PROGRAMS
  FolderStartup = 7,           // CSIDL_STARTUP
  FolderStartMenu = 11,        // CSIDL_STARTMENU
  FolderDesktopDirectory = 16  // CSIDL_DESKTOPDIRECTORY
};
// The folder's path into `path` (PathBufferChars bytes); empty when unknown.
// POSIX: the desktop (XDG_DESKTOP_DIR of user-dirs.dirs, read as text, else
// ~/Desktop), the applications menu ~/.local/share/applications for Programs
// and Start menu, and ~/.config/autostart for Startup.
void SpecialFolderPath(char* path, int folderId);
// POSIX: the home folder of the effective user's account, which root's
// settings always come from; null asks the password database. Tests point it
// at a folder of their own.
extern bool (*accountHomeFolder)(char* path, size_t size);

enum ShortcutResult : int {
  ShortcutSaved,
  ShortcutFailed,
  // POSIX: a file of that name exists that this module did not write (a
  // launcher of another program, a link, ...); it was left as it is.
  ShortcutForeign,
};
// Creates a shortcut file: a ".lnk" through the shell link object on Windows,
// a ".desktop" launcher on POSIX (with a marker line; only a launcher that
// has it is ever replaced). `description`, `arguments` and `iconFile` may be
// null.
ShortcutResult CreateShortcut(const char* target, const char* shortcutPath,
                              const char* description, const char* arguments,
                              const char* iconFile);
// Tells the shell that a folder's contents changed (Windows only).
void NotifyFolderChanged(const char* folder);

// True when the run has rights other users lack: POSIX, effective user root;
// Windows, an elevated token (or the -el restart). Programs are then started
// only from files and folders no other user can change (LaunchProgram).
bool IsPrivilegedRun();
// Tests fix the answer with 1 or 0; -1 (the default) asks the system.
extern int privilegedRunOverride;

// Why a program was not started: the reason is written here (the launcher
// logs it). Empty when the program was started or its start merely failed.
constexpr size_t LaunchRefusalBytes = 1024;

// One program start.
struct LaunchRequest {
  const char* file = "";        // the program or document
  const char* parameters = "";  // its parameters as one text
  const char* verb = nullptr;   // "Install" for an ".inf", else null (the default)
  bool showErrors = false;      // let the system show its error dialogs
  // Where a refusal's reason goes (LaunchRefusalBytes bytes); may be null.
  char* refusal = nullptr;
};
// Starts the program; NoProcess when that failed. In a privileged run the
// program file and every folder on its way (links included) must be ones no
// other user can change, or it is not started and `request.refusal` says
// why. POSIX then starts it through the descriptor that was checked
// (fexecve), so its name cannot be swapped after the check; a ".sh" file
// runs through /bin/sh with its checked text.
ProcessHandle LaunchProgram(const LaunchRequest& request);

// Run as root or elevated: a destination that is itself a link is followed
// only when the link and every folder on the way to its target belong to
// root (Administrators) or the running user. False with the reason in
// `reason` (LaunchRefusalBytes bytes) otherwise; always true in an ordinary
// run or for a destination that is no link.
bool CheckDestinationLink(const char* path, char* reason);
// After the destination was entered: true when the current folder is the one
// CheckDestinationLink last checked (true when it checked no link).
bool EnteredCheckedDestination();
// Waits until the program is ready for input, at most `timeoutMs` (Windows).
void WaitForInputIdle(ProcessHandle process, uint32_t timeoutMs);
// Waits for the program to end, looking every 10 ms and taking one pending
// window message off the queue between looks. An invalid handle returns.
void WaitForProcessEnd(ProcessHandle process);
// The exit code of the program WaitForProcessEnd waited for last; -1 when it
// is not known (none waited for, ended by a signal).
int LastWaitedExitCode();
void CloseProcess(ProcessHandle process);
void SleepMilliseconds(uint32_t ms);

// ---- The elevated restart ----
// Starts a copy of the module with administrator rights (verb "runas"),
// shown normally, with "." as its working folder; NoProcess when it did not
// start (refused, or POSIX, which has no such restart).
ProcessHandle StartElevated(const char* moduleFile, const char* parameters);
uint32_t ProcessIdOf(ProcessHandle process);
uint32_t CurrentProcessId();

// The password never stands on the restarted copy's command line, where every
// program of the user can read it. The module opens a channel under a random
// name (Windows: a local named pipe that only one client may open), names it
// on the command line, and writes the password only to a client whose process
// id is that of the copy it started.
constexpr size_t PasswordChannelNameBytes = 64;
struct PasswordChannel {
  intptr_t pipe = -1;
  intptr_t event = 0;
  char name[PasswordChannelNameBytes] = {};  // "kelsfx-" and 32 hex digits
};
bool OpenPasswordChannel(PasswordChannel* channel);
// Waits at most `timeoutMs` for the client, checks its process id, writes the
// password. False when nothing was written.
bool SendPassword(PasswordChannel* channel, uint32_t clientProcessId, const char* password,
                  uint32_t timeoutMs);
void ClosePasswordChannel(PasswordChannel* channel);
// The restarted copy's side: connects to the channel `name` (a name that is
// not of the form OpenPasswordChannel makes is refused); -1 on failure.
intptr_t ConnectPasswordChannel(const char* name);
// Reads the password (at most size - 1 bytes) and closes the connection.
bool ReadPasswordChannel(intptr_t connection, char* password, size_t size);
