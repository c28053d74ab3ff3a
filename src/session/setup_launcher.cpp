// Setup programs and the temporary folder. See setup_launcher.h.
#include "session/setup_launcher.h"

#include "platform/error_reporter.h"
#include "platform/file_os.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "session/sfx_session_state.h"
#include "ui/info_log.h"
#include "ui/run_log.h"

SetupLaunchHooks setupLaunchHooks;

namespace {

constexpr char TempFolderPrefix[] = "KelSFX";

}  // namespace

bool SplitSetupCommand(const char* command, SetupCommandParts* parts) {
  parts->file[0] = 0;
  parts->parameters[0] = 0;
  parts->secondFile[0] = 0;
  const size_t length = StrLen(command);
  if (length >= SetupCommandMaxChars) return false;

  // `cut` is the command as the scan rewrites it: a closing quote becomes a
  // space, and a space that starts the parameters becomes the terminator.
  char cut[PathBufferChars];
  MemCpy(cut, command, length + 1);
  const size_t fileStart = cut[0] == '"' ? 1 : 0;
  size_t fileEnd = length;
  const char* parameters = "";
  for (char* p = cut; *p != 0; p = const_cast<char*>(NextCharPos(p))) {
    if (*p == '"') {
      char* const close = StrChr(p + 1, '"');
      if (close != nullptr) {
        *close = ' ';
        p = close;
      }
    }
    if (*p == ' ') {
      parameters = p + 1;
      *p = 0;
      fileEnd = static_cast<size_t>(p - cut);
      break;
    }
    if (SlashStartsSwitch && p[1] == '/') {
      // "prog/S": the parameters start at the "/", and the program name ends
      // before it.
      parameters = p + 1;
      fileEnd = static_cast<size_t>(p + 1 - cut);
      break;
    }
  }
  MemCpy(parts->file, cut + fileStart, fileEnd - fileStart);
  parts->file[fileEnd - fileStart] = 0;
  StrCopyBounded(parts->parameters, parameters, sizeof(parts->parameters));
  StrCopyBounded(parts->secondFile, cut, sizeof(parts->secondFile));
  if (sfxSession.setupParameters[0] != 0) {
    StrCopyBounded(parts->parameters, sfxSession.setupParameters, sizeof(parts->parameters));
  }
  return true;
}

void RunSetupCommand(const char* command, bool preSetup) {
  SetupCommandParts parts;
  if (!SplitSetupCommand(command, &parts)) return;

  const char* const verb = CmpExt(parts.file, "inf") ? "Install" : nullptr;
  if (FileExists(parts.file, nullptr)) {
    ConvertToFullPath(parts.file, parts.file);
  } else if (preSetup) {
    // A Presetup program is run only when it can be found, as named or with
    // ".exe" added; the launch still uses the name as written.
    char withExe[PathBufferChars + 4];
    StrCopyBounded(withExe, parts.file, PathBufferChars);
    StrCat(withExe, ".exe");
    if (!FileExists(withExe, nullptr)) return;
  }

  char refusal[LaunchRefusalBytes];
  refusal[0] = 0;
  LaunchRequest request;
  request.file = parts.file;
  request.parameters = parts.parameters;
  request.verb = verb;
  request.refusal = refusal;
  ProcessHandle process = setupLaunchHooks.launch(request);
  if (process == NoProcess && refusal[0] != 0) {
    // Not started for a reason of trust (run as root or elevated): no second
    // attempt, which might reach another file; the log says why and the run
    // ends with a fatal exit code (and without its Setup program).
    char shown[PathBufferChars];
    if (!ToSystemPath(parts.file, shown, sizeof(shown))) StrCopyBounded(shown, parts.file, sizeof(shown));
    LogErrorLine("Not started: %s (%s)", shown, refusal);
    errorReporter.RaiseExitCode(ExitFatal);
    sfxSession.programRefused = true;
    return;
  }
  if (process == NoProcess) {
    request.refusal = nullptr;
    request.file = parts.secondFile;
    request.showErrors = true;
    process = setupLaunchHooks.launch(request);
    if (process == NoProcess) return;
  }

  RunLogNote("%s started: %s %s", preSetup ? "Presetup program" : "Setup program", request.file,
             request.parameters != nullptr ? request.parameters : "");
  bool hidden = false;
  if (sfxSession.tempMode || preSetup) {
    if (setupLaunchHooks.hideStartWindow != nullptr) hidden = setupLaunchHooks.hideStartWindow();
    setupLaunchHooks.waitForInputIdle(process, SetupInputIdleMs);
    setupLaunchHooks.waitForProcess(process);
    RunLogNote("It ended with exit code %d", LastWaitedExitCode());
  }
  setupLaunchHooks.closeProcess(process);

  // A document or script may hand its work to another program and end at
  // once; a pause gives that program time to open its files.
  if (!CmpExt(parts.file, "exe")) {
    const uint32_t pause = preSetup             ? SetupPausePresetupMs
                           : sfxSession.tempMode ? SetupPauseTempModeMs
                                                 : SetupPauseMs;
    setupLaunchHooks.sleep(pause);
  }
  if (hidden && setupLaunchHooks.showStartWindow != nullptr) setupLaunchHooks.showStartWindow();
}

void WaitForProcess(ProcessHandle process) { WaitForProcessEnd(process); }

bool ChooseTempFolder(char* folder, size_t size) {
  if (sfxSession.tempFolderCreated) {
    StrCopyBounded(folder, sfxSession.tempFolder, size);
    return true;
  }
  char base[PathBufferChars];
  if (!GetTempFolder(base, sizeof(base))) base[0] = 0;
  char created[PathBufferChars];
  if (!CreateTempFolder(base, TempFolderPrefix, created, sizeof(created))) {
    // Never a folder this run did not make: the caller stops the run.
    FormatString(created, "%s%s", base, TempFolderPrefix);
    StrCopyBounded(folder, created, size);
    return false;
  }
  StrCopyBounded(sfxSession.tempFolder, created, sizeof(sfxSession.tempFolder));
  sfxSession.tempFolderCreated = true;
  StrCopyBounded(folder, created, size);
  return true;
}

namespace {

// Moves the current folder to the temporary folder's parent, so that the
// folder is not in use when it is removed.
void LeaveTempFolder() {
  char parent[PathBufferChars];
  StrCopyBounded(parent, sfxSession.tempFolder, sizeof(parent));
  RemoveNameFromPath(parent);
  if (parent[0] != 0) SetCurrentFolder(parent);
}

}  // namespace

void DiscardTempFolder() {
  if (!sfxSession.tempFolderCreated) return;
  if (IsTempFolderIntact(sfxSession.tempFolder)) RemoveEmptyFolder(sfxSession.tempFolder);
  CloseTempFolder();
  sfxSession.tempFolderCreated = false;
}

void RemoveTempFolder() {
  if (!sfxSession.tempFolderCreated || sfxSession.tempDeclined) return;
  LeaveTempFolder();
  // Only while the name still leads to the folder this run made: what stands
  // there instead is not this run's to delete.
  if (IsTempFolderIntact(sfxSession.tempFolder)) DeleteTree(sfxSession.tempFolder, nullptr);
  CloseTempFolder();
  sfxSession.tempFolderCreated = false;
}

namespace {

// The restarted copy connects, then the module waits for it this long.
constexpr uint32_t PasswordHandOverMs = 10000;

}  // namespace

void BuildElevatedParameters(const char* destination, const char* channelName, char* out,
                             size_t size) {
  char text[3 * PathBufferChars + PasswordChannelNameBytes + 64];
  StrCopyBounded(text, "-el -s2 \"-d", sizeof(text));
  StrCat(text, destination);
  StrCat(text, "\" \"-sp");
  StrCat(text, sfxSession.setupParameters);
  StrCat(text, "\"");
  if (channelName != nullptr && channelName[0] != 0) {
    StrCat(text, " ");
    StrCat(text, PasswordChannelSwitch);
    StrCat(text, channelName);
  }
  StrCopyBounded(out, text, size);
}

ProcessHandle StartElevatedCopy(const char* destination) {
  char module[PathBufferChars];
  if (!GetModulePath(module, sizeof(module))) {
    StrCopyBounded(module, sfxSession.moduleFileName, sizeof(module));
  }

  PasswordChannel channel;
  const bool handOver = sfxSession.password[0] != 0 && OpenPasswordChannel(&channel);
  char parameters[3 * PathBufferChars + PasswordChannelNameBytes + 64];
  BuildElevatedParameters(destination, handOver ? channel.name : nullptr, parameters,
                          sizeof(parameters));
  const ProcessHandle process = StartElevated(module, parameters);
  if (handOver) {
    if (process != NoProcess) {
      SendPassword(&channel, ProcessIdOf(process), sfxSession.password, PasswordHandOverMs);
    }
    ClosePasswordChannel(&channel);
  }
  return process;
}

bool ReceiveElevatedPassword(const char* commandLine, char* password, size_t size) {
  password[0] = 0;
  // The words as the command line is split: blanks and tabs separate them, a
  // double quote switches quoting and is dropped.
  const size_t switchLength = sizeof(PasswordChannelSwitch) - 1;
  char word[PathBufferChars];
  const char* p = commandLine;
  while (*p != 0) {
    while (*p == ' ' || *p == '\t') ++p;
    size_t length = 0;
    bool inQuotes = false;
    for (; *p != 0 && (inQuotes || (*p != ' ' && *p != '\t')); ++p) {
      if (*p == '"') {
        inQuotes = !inQuotes;
      } else if (length + 1 < sizeof(word)) {
        word[length++] = *p;
      }
    }
    word[length] = 0;
    if (length > switchLength && (word[0] == '-' || word[0] == '/') &&
        StrNICmp(word + 1, PasswordChannelSwitch + 1, switchLength - 1) == 0) {
      const intptr_t connection = ConnectPasswordChannel(word + switchLength);
      return connection != -1 && ReadPasswordChannel(connection, password, size);
    }
  }
  return false;
}
