// The session driver: the start window's flow from its creation to the exit
// code, written once against the user-interface seam. The Win32 dialogs and
// the console front end both run it.
//
// The window's creation reads the script from the archive comment and runs
// its phases 7, 0, 3 (license) and 1; Install checks and enters the
// destination, runs phases 5 and 2, extracts, then runs phase 6 and, when
// nothing failed and nothing was cancelled, phase 4 (the setup program).

#include <ctime>

#include "archive/archive_comment.h"
#include "archive/archive_file.h"
#include "archive/archive_walk.h"
#include "archive/ask_password.h"
#include "archive/extract_options.h"
#include "crypt/secure_wipe.h"
#include "extract/output_file.h"
#include "platform/error_reporter.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/folder_hold.h"
#include "platform/grow_buffer.h"
#include "platform/heap.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/str_format.h"
#include "platform/strings.h"
#include "platform/time_record.h"
#include "session/command_line.h"
#include "session/console_folder.h"
#include "session/created_folders.h"
#include "session/extract_all.h"
#include "session/script_commands.h"
#include "session/session_os.h"
#include "session/setup_launcher.h"
#include "session/sfx_main.h"
#include "session/sfx_script.h"
#include "session/sfx_session_state.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/run_log.h"
#include "ui/user_interface.h"

namespace {

constexpr int MessageSelectFolder = 100;
constexpr int MessageClose = 125;
constexpr int MessageErrorCaption = 126;
constexpr int MessageErrorsEncountered = 127;
constexpr int MessageFolderNotAccessible = 130;
constexpr int MessageCannotCreate = 131;
constexpr int MessageCannotCreatePosix = 181;  // no Windows to reboot
constexpr int MessageCorruptFiles = 132;
constexpr int MessageNoStartWindow = 134;
constexpr int MessageDefaultTextFirst = 150;
constexpr int MessageDefaultTextLast = 155;

constexpr uint32_t ElevatedIdleWaitMs = 10000;
constexpr uint32_t ElevatedSettleMs = 500;

constexpr int ErrorAccessDenied = 5;
constexpr int ErrorPathNotFound = 3;

UserInterface* ui = nullptr;

// The silent mode may change in the script's phases (Silent, TempMode); the
// front end always knows the current one.
void PassSilentMode() {
  if (ui == nullptr) return;
  ui->SetSilentMode(sfxSession.silentMode);
  runStatus.unattended = ui->NobodyToAsk(sfxSession.silentMode, sfxSession.silentFromCommandLine);
}

void RunPhase(UserInterface* window, ScriptPhase phase) {
  if (sfxSession.scriptText == nullptr) return;
  RunScriptPhase(window, sfxSession.scriptText, phase);
  PassSilentMode();
}

bool HideWindowHook() { return ui != nullptr && ui->HideStartWindow(); }
void ShowWindowHook() {
  if (ui != nullptr) ui->ShowStartWindow();
}

}  // namespace

namespace {

constexpr int MessageUnknownFormat = 120;
constexpr int MessageUnexpectedEnd = 103;
constexpr int MessageHeaderCorrupt = 104;

// True when the module's file holds an archive whose blocks all lie within
// the file with intact headers. Otherwise (a module without an archive, an
// installer cut short by a download that stopped early, a damaged header)
// says so before anything is asked, and the run ends with exit code 1. The
// walk reads the headers only (archive_walk.h); with encrypted headers the
// password is asked first, by the look-ahead of IsArchive.
bool ModuleHoldsArchive() {
  ArchiveFile archive;
  archive.reportErrors = false;
  // Header errors are said once, below; a wrong password for encrypted
  // headers is said when the script is read.
  archive.quiet = true;
  const bool found = archive.Open(sfxSession.moduleFileName, nullptr) && archive.IsArchive(true);
  // A wrong password for encrypted headers closes the archive; the walk is
  // left out then, as it cannot read anything.
  const BlockWalk walk = found ? WalkBlocks(archive) : BlockWalk();
  archive.Close();
  if (found && walk.result != BlockWalkResult::Truncated &&
      walk.result != BlockWalkResult::DamagedHeader)
    return true;
  errorReporter.RaiseExitCode(ExitWarning);
  char text[2 * MessageBufferBytes + NameChars];
  StrCopyBounded(text, LoadMessage(MessageUnknownFormat), sizeof(text));
  if (found) {
    // What the walk found, on a line of its own.
    char cause[MessageBufferBytes + NameChars];
    if (walk.result == BlockWalkResult::Truncated)
      StrCopyBounded(cause, LoadMessage(MessageUnexpectedEnd), sizeof(cause));
    else
      StrFormat(cause, sizeof(cause), LoadMessage(MessageHeaderCorrupt), ShownPath(walk.damagedName));
    StrFormat(text, sizeof(text), "%s\n%s", LoadMessage(MessageUnknownFormat), cause);
  }
  // A box in the GUI module, standard error in the console; nobody is
  // kept waiting for a box in an unattended run. The install log gets the
  // text once: the error line writes it there itself.
  if (runStatus.unattended) {
    ShowUncountedErrorLine(text);
  } else {
    RunLogText(text);
    ui->ShowErrorBox(text, LoadMessage(MessageErrorCaption));
  }
  return false;
}

}  // namespace

// Reads the archive comment of the module's file into the session's script.
void LoadScript(const char* moduleFileName) {
  errorReporter.Reset();
  ArchiveFile archive;
  // Logs "Cannot open" or the unknown-format message itself, and closes a
  // file that holds no archive.
  const bool isArchive = archive.OpenArchive(moduleFileName, nullptr);
  GrowBuffer<uint8_t> comment;
  if (isArchive && ReadComment(archive, comment, nullptr)) {
    sfxSession.scriptLength = static_cast<uint32_t>(comment.size);
    char* text = static_cast<char*>(MemAlloc(static_cast<size_t>(comment.size) + 1));
    if (text != nullptr) {
      MemCpy(text, comment.data, static_cast<size_t>(comment.size));
      text[comment.size] = 0;
    }
    sfxSession.scriptText = text;
  }
  archive.Close();
}

namespace {

class StartWindow final : public StartWindowEvents {
 public:
  void OnCreate() override;
  void OnInstall() override;
  void OnBrowse() override;
  void OnCancel() override;

 private:
  // The destination check of Install; false when the window was ended.
  bool CheckDestination(const char* destination);
  void ShowClosingMessage();
};

void StartWindow::OnCreate() {
  // Destination: the -d switch, else the current folder.
  char destination[PathBufferChars] = {};
  // "-d~/app" reaches the module as it was typed (the shell expands "~" only
  // at the start of a word), so "~" is read here as the shell would.
  if (sfxSession.commandLineDestination[0] != 0)
    ExpandHomeFolder(sfxSession.commandLineDestination, destination, sizeof(destination));
  else
    GetCurrentFolder(destination, sizeof(destination));
  ui->SetDestinationText(destination);

  // A module without its archive (a download cut short) says so before it
  // asks anything, and the run ends.
  if (!ModuleHoldsArchive()) {
    ui->EndStartWindow(0);
    return;
  }
  runStatus.logActive = false;
  LoadScript(sfxSession.moduleFileName);
  if (sfxSession.scriptLength >= 1) RunPhase(ui, PhaseSettings);

  if (!runStatus.logActive) {
    int first = MessageDefaultTextFirst;
    int last = MessageDefaultTextLast;
    ui->StartTextMessages(&first, &last);
    if (last - first > MessageDefaultTextLast - MessageDefaultTextFirst)
      last = first + MessageDefaultTextLast - MessageDefaultTextFirst;
    char text[(MessageDefaultTextLast - MessageDefaultTextFirst + 1) * (MessageBufferBytes + 1) + 1];
    text[0] = 0;
    for (int id = first; id <= last; ++id) {
      StrCat(text, " ");
      StrCat(text, LoadMessage(id));
    }
    if (sfxSession.silentMode == 0) ui->ShowHtmlText(ViewerStart, text);
  }

  if (sfxSession.scriptLength >= 1) {
    RunPhase(ui, PhaseStartWindow);
    if (sfxSession.destinationChoiceCount > 0) {
      const char* choices[DestinationChoiceCount];
      for (int i = 0; i < sfxSession.destinationChoiceCount; ++i)
        choices[i] = sfxSession.destinationChoices[i];
      ui->SetDestinationChoices(choices, sfxSession.destinationChoiceCount);
    }
    if (sfxSession.textHtml != nullptr && sfxSession.silentMode == 0) {
      ui->ShowHtmlText(ViewerStart, sfxSession.textHtml);
    }
    MemFree(sfxSession.textHtml);
    sfxSession.textHtml = nullptr;

    if (sfxSession.silentMode != 1) {
      // The license dialog: the License command gives its caption and text;
      // without one there is nothing to accept.
      RunPhase(ui, PhaseLicense);
      if (sfxSession.licenseText != nullptr) {
        BeforeQuestion("Accept the license?", sfxSession.licenseCaption, MessageLicenseUnattended);
        const bool accepted = ui->QueryLicense(sfxSession.licenseCaption, sfxSession.licenseText);
        AfterQuestion(accepted ? "Accept" : "Decline");
        MemFree(sfxSession.licenseText);
        sfxSession.licenseText = nullptr;
        if (!accepted) {
          runStatus.cancelState = CancelRequested;
          ui->EndStartWindow(1);
          return;
        }
      }
    }
    RunPhase(ui, PhaseTempFolder);
  }

  if (sfxSession.silentMode == 2) ui->EnableControl(ControlDestination, false);
  if (sfxSession.tempMode) {
    ui->EnableControl(ControlBrowse, false);
    ui->EnableControl(ControlDestination, false);
  }
  if (sfxSession.silentMode != 0 && runStatus.cancelState == Running)
    ui->PressInstall(sfxSession.silentMode == 1);
}

void StartWindow::OnBrowse() {
  char folder[PathBufferChars] = {};
  ui->GetDestinationText(folder, sizeof(folder));
  if (ui->ChooseFolder(LoadMessage(MessageSelectFolder), folder, sizeof(folder)))
    ui->SetDestinationText(folder);
}

void StartWindow::OnCancel() {
  if (sfxSession.extracting) runStatus.cancelState = CancelRequested;
  if (!sfxSession.extracting || runStatus.loggedErrors == 0) {
    runStatus.cancelState = Closing;
    ui->EndStartWindow(0);
  }
}

bool StartWindow::CheckDestination(const char* typed) {
  char destination[PathBufferChars];
  StrCopyBounded(destination, typed, sizeof(destination));
  // Folders are split at backslashes; on POSIX the system form turns them
  // back into slashes.
  SlashToBackslash(destination, destination, sizeof(destination));

  bool denied = false;
  bool ok = false;
  if (sfxSession.tempFolderCreated && StrCmp(typed, sfxSession.tempFolder) == 0) {
    // The TempMode folder this run made is entered as made, never by a name
    // that could lead elsewhere by now.
    ok = EnterTempFolder(sfxSession.tempFolder);
  } else {
    char refusal[LaunchRefusalBytes];
    if (!CheckDestinationLink(destination, refusal)) {
      // Run as root or elevated, a link that another user could point
      // elsewhere is not followed.
      errorReporter.RaiseExitCode(ExitWarning);
      ++runStatus.loggedErrors;
      char text[PathBufferChars + LaunchRefusalBytes + 8];
      FormatString(text, "\"%s\"\n%s", typed, refusal);
      ui->ShowErrorBox(text, LoadMessage(MessageErrorCaption));
      ui->EndStartWindow(0);
      return false;
    }
    if (!CreatePath(destination, nullptr, false)) {
      const int error = GetLastSystemError();
      if (error == ErrorAccessDenied || error == ErrorPathNotFound) denied = true;
    }
    ok = EnterCurrentFolder(destination);
    if (!ok && GetLastSystemError() == ErrorAccessDenied) denied = true;
    if (ok && !EnteredCheckedDestination()) {
      errorReporter.RaiseExitCode(ExitWarning);
      LogErrorLine("The destination link %s changed while it was checked", typed);
      ui->EndStartWindow(0);
      return false;
    }
  }

  if (ok && !sfxSession.elevated && WinNtVersion() != 0) {
    // The probe is created only when its name is free, so nothing already
    // there is truncated or followed; destroying the object deletes it.
    char probeName[64];
    FormatString(probeName, "__tmp_kel_sfx_access_check_%u", static_cast<unsigned>(TickCountMs()));
    FileHandle probe;
    ok = probe.CreateNew(probeName, nullptr);
    if (!ok && GetLastSystemError() == ErrorAccessDenied) denied = true;
  }
  if (ok) return true;

  if (sfxSession.elevated) denied = false;  // a restarted copy never restarts again
  bool showError = !denied;
  if (denied) {
    const ProcessHandle process = StartElevatedCopy(typed);
    if (process != NoProcess) {
      WaitForInputIdle(process, ElevatedIdleWaitMs);
      SleepMilliseconds(ElevatedSettleMs);
      sfxSession.elevatedProcess = process;
    } else {
      showError = true;
    }
  }
  if (showError) {
    errorReporter.RaiseExitCode(ExitWarning);
    char text[PathBufferChars + MessageBufferBytes + 8];
    FormatString(text, "\"%s\"\n%s", typed, LoadMessage(MessageFolderNotAccessible));
    ui->ShowErrorBox(text, LoadMessage(MessageErrorCaption));
    ++runStatus.loggedErrors;
  }
  ui->EndStartWindow(0);
  return false;
}

void StartWindow::OnInstall() {
  char destination[PathBufferChars] = {};
  ui->GetDestinationText(destination, sizeof(destination));
  if (sfxSession.finished) {
    if (sfxSession.fatalFinish) runStatus.cancelState = Closing;
    ui->EndStartWindow(1);
    return;
  }
  if (runStatus.loggedErrors == 0) ui->ClearTextArea();
  ui->FocusTextArea();

  // The folders this installation creates, the destination included, are
  // noted: one broken off removes those it left empty.
  StartNotingFolders();
  if (!CheckDestination(destination)) {
    StopNotingFolders();
    ForgetNotedFolders();
    return;
  }
  SaveDestination(destination);
  {
    char shown[PathBufferChars];
    if (!ToSystemPath(destination, shown, sizeof(shown))) StrCopyBounded(shown, destination, sizeof(shown));
    RunLogNote("Destination: %s", shown);
  }

  sfxSession.extracting = true;
  ui->EnableControl(ControlBrowse, false);
  ui->EnableControl(ControlDestination, false);
  ui->EnableControl(ControlInstall, false);

  RunPhase(ui, PhasePresetup);
  RunPhase(ui, PhaseDelete);
  // The script's Overwrite answers are the extraction's "all" answers.
  replaceAnswers.overwriteAll = sfxSession.overwriteAll;
  replaceAnswers.skipAll = sfxSession.skipAll;
  // -o+ and -o- win over the script.
  if (sfxSession.commandLineOverwrite != OverwriteAsScript) {
    replaceAnswers.overwriteAll = sfxSession.commandLineOverwrite == OverwriteReplaceAll;
    replaceAnswers.skipAll = sfxSession.commandLineOverwrite == OverwriteKeepAll;
  }
  // Extraction starts its own count; a Presetup program refused before it
  // still ends the run with its code.
  // Elevated on Windows, the folders written into are held (folder_hold.h).
  const bool hold = IsPrivilegedRun();
  if (hold) HoldFoldersWhileWriting(true);
  ExtractAll(sfxSession.moduleFileName);
  if (hold) HoldFoldersWhileWriting(false);
  if (sfxSession.programRefused) errorReporter.RaiseExitCode(ExitFatal);
  StopNotingFolders();
  TakeInterruption();
  // A run broken off (a Cancel here, a fatal error in FinishAfterFatalError)
  // is no installation: the folders it made and left empty go. One that went
  // to the end keeps what it made, also where single entries failed.
  if (runStatus.cancelState != Running)
    RemoveEmptyNotedFolders();
  else
    ForgetNotedFolders();
  RunPhase(ui, PhaseShortcuts);
  // An interruption after the last file still keeps the setup program from
  // starting.
  TakeInterruption();
  if (runStatus.cancelState == Running && runStatus.loggedErrors == 0 &&
      sfxSession.elevatedProcess == NoProcess)
    RunPhase(nullptr, PhaseSetup);

  ui->EnableControl(ControlInstall, true);
  sfxSession.extracting = false;
  ShowClosingMessage();
}

void StartWindow::ShowClosingMessage() {
  if (runStatus.loggedErrors == 0 || runStatus.cancelState != Running) {
    ui->EndStartWindow(1);
    return;
  }
  sfxSession.finished = true;
  ui->SetInstallButtonText(LoadMessage(MessageClose));
  int message = MessageErrorsEncountered;
  if (errorReporter.ExitCodeValue() == ExitCreateError)
    message = SlashIsRoot ? MessageCannotCreatePosix : MessageCannotCreate;
  if (errorReporter.ExitCodeValue() == ExitCrcError) message = MessageCorruptFiles;
  ui->ShowErrorBox(LoadMessage(message), LoadMessage(MessageErrorCaption));
}

StartWindow startWindowEvents;
bool startWindowOpen = false;

}  // namespace

void FinishAfterFatalError() {
  // The files are closed (an unfinished one removed); folders the failed
  // installation made and left empty go too.
  RemoveEmptyNotedFolders();
  sfxSession.finished = true;
  if (startWindowOpen && ui != nullptr) ui->SetInstallButtonText(LoadMessage(MessageClose));
  sfxSession.extracting = false;
  sfxSession.fatalFinish = true;
  // Where nobody is there to read the log (an unattended run), the run ends
  // at once.
  if (startWindowOpen && ui != nullptr && !runStatus.unattended) {
    ui->ShowStartWindow();
    if (sfxSession.scriptLength == 0 && !runStatus.logActive) {
      ui->PressInstall(true);
    } else {
      ui->WaitAfterFatalError();
    }
  }
  runStatus.cancelState = Closing;
  if (sfxSession.tempMode) RemoveTempFolder();
}

namespace {

// The start window could not be created (no window system, no display), so
// nothing has happened yet. Silent mode 1 never shows the window: the same
// run goes on through the windowless front end. Every other run needs the
// window; it ends with a fatal exit code and says why, never with 0 as if
// nothing had been asked of it.
void RunWithoutStartWindow() {
  UserInterface* windowless = WindowlessUserInterface();
  if (sfxSession.silentMode == 1 && windowless != nullptr && windowless != ui) {
    ui = windowless;
    SetUserInterface(ui);
    PassSilentMode();
    startWindowOpen = true;
    const int result = ui->RunStartWindow(startWindowEvents);
    startWindowOpen = false;
    if (result != StartWindowNotCreated) return;
  }
  errorReporter.RaiseExitCode(ExitFatal);
  ++runStatus.loggedErrors;
  ui->ShowErrorBox(LoadMessage(MessageNoStartWindow), LoadMessage(MessageErrorCaption));
}

constexpr int MessageUsage = 160;
constexpr int MessageHelpListSwitch = 166;
constexpr int MessageHelpCheckSwitch = 167;
constexpr int MessageHelpCaption = 169;
// The switch lines in the order shown, then the license line.
constexpr int HelpLines[] = {161, 162, 163, 164, 165, 179, 182, 166, 167, 168, 183};

// The switches, one a line, in a box or on standard output; nothing else of
// the run happens.
void ShowHelp(bool listAndCheck) {
  constexpr size_t LineCount = sizeof(HelpLines) / sizeof(HelpLines[0]);
  char text[(LineCount + 1) * (MessageBufferBytes + 1) + PathBufferChars];
  FormatString(text, LoadMessage(MessageUsage), PointToName(sfxSession.moduleFileName));
  for (const int id : HelpLines) {
    if (!listAndCheck && (id == MessageHelpListSwitch || id == MessageHelpCheckSwitch)) continue;
    StrCat(text, "\n");
    StrCat(text, LoadMessage(id));
  }
  ui->ShowInformation(text, LoadMessage(MessageHelpCaption));
}

// -log: the file named, else one named after the installer in the temporary
// folder. Its first lines: when, which installer, which switches.
void StartRunLog(const CommandLineSwitches& switches, const SfxStartup& startup) {
  if (!switches.logRequested) return;
  char path[PathBufferChars];
  if (switches.logFile[0] != 0) {
    ExpandHomeFolder(switches.logFile, path, sizeof(path));
  } else {
    char name[PathBufferChars];
    StrCopyBounded(name, PointToName(sfxSession.moduleFileName), sizeof(name));
    if (char* dot = StrRChr(name, '.'); dot != nullptr && dot != name) *dot = 0;
    if (!GetTempFolder(path, sizeof(path)) || StrLen(path) + StrLen(name) + 4 >= sizeof(path))
      return;
    StrCat(path, name);
    StrCat(path, ".log");
  }
  if (!OpenRunLog(path)) return;
  char when[32];
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr || std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", local) == 0)
    when[0] = 0;
  RunLogNote("==== %s: start of the installation", when);
  RunLogNote("Installer: %s", sfxSession.moduleFileName);
  RunLogNote("Command line: %s", startup.publishedCommandLine != nullptr ? startup.publishedCommandLine : "");
  char current[PathBufferChars] = {};
  GetCurrentFolder(current, sizeof(current));
  RunLogNote("Current folder: %s", current);
}

}  // namespace

void RunSession(const SfxStartup& startup) {
  ui = CurrentUserInterface();
  StrCopyBounded(sfxSession.moduleFileName, startup.moduleFileName,
                 sizeof(sfxSession.moduleFileName));

  CommandLineSwitches switches;
  if (startup.words != nullptr)
    ParseCommandWords(startup.wordCount, startup.words, switches);
  else if (startup.commandLine != nullptr && startup.commandLine[0] != 0)
    ParseCommandLineSwitches(startup.commandLine, switches);
  StrCopyBounded(sfxSession.commandLineDestination, switches.destination,
                 sizeof(sfxSession.commandLineDestination));
  StrCopyBounded(sfxSession.setupParameters, switches.setupParameters,
                 sizeof(sfxSession.setupParameters));
  StrCopyBounded(sfxSession.password, switches.password, sizeof(sfxSession.password));
  SecureWipe(switches.password, sizeof(switches.password));
  sfxSession.silentMode = switches.silentMode;
  sfxSession.silentFromCommandLine = switches.silentFromCommandLine;
  sfxSession.elevated = switches.elevated;
  sfxSession.commandLineOverwrite = switches.overwrite;
  // The restarted copy gets the password through the channel its starter
  // named, never on its command line.
  if (sfxSession.elevated && startup.commandLine != nullptr)
    ReceiveElevatedPassword(startup.commandLine, sfxSession.password, sizeof(sfxSession.password));
  if (sfxSession.password[0] != 0) SetSessionPassword(sfxSession.password);

  errorReporter.hooks.finishAfterFatalError = FinishAfterFatalError;
  setupLaunchHooks.hideStartWindow = HideWindowHook;
  setupLaunchHooks.showStartWindow = ShowWindowHook;

  PassSilentMode();
  if (switches.action != ActionHelp) StartRunLog(switches, startup);
  if (switches.action == ActionHelp) {
    if (ui != nullptr) ShowHelp(startup.listArchive != nullptr);
  } else if (ui == nullptr) {
    // Nothing to show anything with.
  } else if ((startup.listArchive != nullptr && switches.action == ActionList) ||
             (startup.checkArchive != nullptr && switches.action == ActionCheck)) {
    if (ModuleHoldsArchive()) {
      if (switches.action == ActionList) {
        // The list is what was asked for, silent or not.
        ui->SetSilentMode(0);
        startup.listArchive(sfxSession.moduleFileName);
      } else {
        startup.checkArchive(sfxSession.moduleFileName);
      }
    }
  } else {
    startWindowOpen = true;
    const int result = ui->RunStartWindow(startWindowEvents);
    startWindowOpen = false;
    if (result == StartWindowNotCreated) RunWithoutStartWindow();
  }
  setupLaunchHooks.hideStartWindow = nullptr;
  setupLaunchHooks.showStartWindow = nullptr;

  if (sfxSession.tempMode) RemoveTempFolder();
  SecureWipe(sfxSession.typedPassword, sizeof(sfxSession.typedPassword));
  SecureWipe(sfxSession.password, sizeof(sfxSession.password));
  WipeRegisteredSecrets();
  if (sfxSession.scriptLength > 0) {
    MemFree(sfxSession.scriptText);
    sfxSession.scriptText = nullptr;
  }
  if (errorReporter.ExitCodeValue() == 0 && runStatus.cancelState != Running)
    errorReporter.RaiseExitCode(ExitUserBreak);
  runStatus.cancelState = Closing;
  if (sfxSession.elevatedProcess != NoProcess) {
    WaitForProcess(sfxSession.elevatedProcess);
    CloseProcess(sfxSession.elevatedProcess);
    sfxSession.elevatedProcess = NoProcess;
  }
}
