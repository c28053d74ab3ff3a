// The script commands. See script_commands.h.
#include "session/script_commands.h"

#include "platform/dir_scanner.h"
#include "platform/error_reporter.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "extract/unix_mode.h"
#include "platform/paths.h"
#include "session/session_os.h"
#include "session/setup_launcher.h"
#include "session/sfx_session_state.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/user_interface.h"

namespace {

// The message-table entry loaded by RunTempFolder when no temporary folder could be made; the
// folder name is filled into its text.
constexpr int MessageCannotCreateFolder = 111;

// The TempMode question is cut to this many characters.
constexpr size_t TempQuestionChars = 2048;
// Delete tries "name.N.tmp" for N up to this bound before it gives up.
constexpr int RenameAttempts = 100000;

// Appends SystemPathDiv unless `path` is empty or ends in a separator. False
// when it does not fit in `size` bytes.
bool AddPathDiv(char* path, size_t size) {
  const size_t length = StrLen(path);
  if (length > 0 && IsPathDiv(*PointToLastChar(path))) return true;
  // Room is needed for the separator and the terminator: with size 10 a path of 8 characters fits
  // (bytes 8 and 9), one of 9 does not.
  if (length + 2 > size) return false;
  path[length] = SystemPathDiv;
  path[length + 1] = 0;
  return true;
}

// Appends `tail`; false (and `path` unchanged) when it does not fit.
bool AppendBounded(char* path, size_t size, const char* tail) {
  const size_t length = StrLen(path);
  const size_t tailLength = StrLen(tail);
  // The copy includes tail's terminator, so the bound counts it: "ab" plus "cd" needs 5 bytes.
  if (length + tailLength + 1 > size) return false;
  MemCpy(path + length, tail, tailLength + 1);
  return true;
}

// The text after the last "\" or "/".
const char* NamePart(const char* path) {
  const char* name = path;
  // Stepping with NextCharPos keeps the scan on character boundaries, so only a real separator
  // moves the start of the name.
  for (const char* p = path; *p != 0; p = NextCharPos(p)) {
    if (IsPathDiv(*p)) name = p + 1;
  }
  return name;
}

// ---- Delete ----------------------------------------------------------------

// A name that cannot be deleted is moved to the first free "name.N.tmp" and
// scheduled for deletion at the next restart.
void MoveAsideForRestart(const char* name) {
  char aside[FormatOutputChars];
  // Each N is tried in turn; the first name that does not exist yet gets the one move attempt, and
  // the loop ends there whether the move worked or not.
  for (int n = 0; n < RenameAttempts; ++n) {
    FormatString(aside, "%s.%d.tmp", name, n);
    // A name too long for a path buffer ends the search, since larger N only make it longer.
    if (StrLen(aside) >= PathBufferChars) return;
    if (FileExists(aside, nullptr)) continue;
    // Deletion at restart is scheduled only after a successful move and only where WinNtVersion
    // reports an NT system.
    if (MoveEntry(name, aside) && WinNtVersion() != 0) DeleteAtRestart(aside);
    return;
  }
}

// True when a folder on the way to the last part of `value` (relative to the
// current folder) is a link: through it a mask would reach files outside the
// destination.
bool PassesThroughLink(const char* value) {
  char prefix[PathBufferChars];
  for (const char* p = value; *p != 0; p = NextCharPos(p)) {
    if (!IsPathDiv(*p)) continue;
    const size_t length = static_cast<size_t>(p - value);
    // An empty prefix (a leading separator) or one too long for the buffer is skipped rather than
    // tested.
    if (length == 0 || length >= sizeof(prefix)) continue;
    MemCpy(prefix, value, length);
    prefix[length] = 0;
    if (IsLinkEntry(prefix)) return true;
  }
  return false;
}

void RunDelete(const char* value) {
  // Empty values, names that leave the current folder, and names routed through a link all make
  // Delete do nothing.
  if (value[0] == 0 || !IsConfinedName(value) || PassesThroughLink(value)) return;
  char folder[PathBufferChars];
  if (!GetCurrentFolder(folder, sizeof(folder))) return;
  char mask[PathBufferChars];
  StrCopyBounded(mask, folder, sizeof(mask));
  // The mask is the current folder, one separator and the value; a result that does not fit in the
  // buffer cancels the command.
  if (!AddPathDiv(mask, sizeof(mask)) || !AppendBounded(mask, sizeof(mask), value)) return;

  // The guard against a wildcard emptying a drive or share: in a root folder
  // (shorter than 4 characters, or no longer than its root) a mask stops at
  // the first folder it meets.
  char root[PathBufferChars];
  GetPathRoot(folder, root);
  AddPathDiv(root, sizeof(root));
  const size_t folderLength = StrLen(folder);
  // "C:\" is 3 characters, so it counts as a root; "C:\Games" is 8 against a root "C:\" of 3, so
  // it does not.
  const bool inRoot = folderLength < 4 || folderLength <= StrLen(root);
  const bool wildcard = IsWildcard(value);

  DirScanner scanner;
  scanner.SetMask(mask);
  FindData* const found = static_cast<FindData*>(MemAlloc(sizeof(FindData)));
  if (found == nullptr) errorReporter.ReportMemoryError();
  while (scanner.Next(found)) {
    // Attributes are reset first so that a read-only entry can still be deleted.
    SetFileAttr(found->name, found->wideName, AttrNormal);
    if (found->isDir && WinNtVersion() != 4) {
      // A wildcard in a root folder ends the whole scan at the first folder found instead of
      // removing that folder's tree.
      if (wildcard && inRoot) break;
      DeleteTree(found->name, found->wideName);
    }
    // Checked after DeleteTree too, so a folder still present afterwards gets a DelFile attempt;
    // whatever then stays is moved aside.
    if (FileExists(found->name, found->wideName) && !DelFile(found->name, found->wideName)) {
      MoveAsideForRestart(found->name);
    }
  }
  MemFree(found);
}

// ---- Text, Title, Silent, Overwrite ---------------------------------------

void RunText(const ScriptCommandLine& command) {
  char* block = nullptr;
  const char* added = command.line.value;
  // Without a value on the command line, the text is the block following it, read from the cursor
  // and freed at the end.
  if (!command.line.hasValue) added = block = ReadScriptBlock(command.cursor);

  constexpr char Separator[] = "<br>";
  const size_t oldLength = sfxSession.textHtml != nullptr ? StrLen(sfxSession.textHtml) : 0;
  // The separator is added only between texts: old "Hi" and added "there" give 2 + 4 + 5 + 1 = 12
  // bytes, "Hi<br>there"; the first Text has no separator.
  const size_t separatorLength = sfxSession.textHtml != nullptr ? sizeof(Separator) - 1 : 0;
  const size_t addedLength = StrLen(added);
  char* const grown = static_cast<char*>(
      MemRealloc(sfxSession.textHtml, oldLength + separatorLength + addedLength + 1));
  if (grown == nullptr) errorReporter.ReportMemoryError();
  MemCpy(grown + oldLength, Separator, separatorLength);
  MemCpy(grown + oldLength + separatorLength, added, addedLength + 1);
  sfxSession.textHtml = grown;
  MemFree(block);
}

void RunSilent(const char* value) {
  if (sfxSession.silentMode == 1) return;  // the script never lowers mode 1
  // A leading digit gives that mode ("Silent=1" gives 1); an empty or non-digit value gives 2.
  sfxSession.silentMode = IsDigit(value[0]) ? value[0] - '0' : 2;
}

void RunOverwrite(const char* value) {
  switch (value[0]) {
    // An empty value acts like "1"; any character other than 0, 1 or 2 leaves both flags as they
    // were.
    case 0:
    case '1':
      sfxSession.overwriteAll = true;
      sfxSession.skipAll = false;
      break;
    case '0':
      sfxSession.overwriteAll = false;
      sfxSession.skipAll = false;
      break;
    case '2':
      sfxSession.overwriteAll = false;
      sfxSession.skipAll = true;
      break;
    default:
      break;
  }
}

// ---- Path ------------------------------------------------------------------

// A value that names its folder itself rather than one under Program Files.
bool IsRootedPath(const char* path) {
  // A leading "\" covers both a rooted path and a share ("\\server\...").
  if (path[0] == '\\') return true;
  if (path[0] != 0 && path[1] == ':') return true;
  return SystemPathDiv == '/' && path[0] == '/';
}

void RunPath(UserInterface* window, const char* value) {
  // A destination given on the command line takes precedence, and every Path command is then
  // ignored.
  if (sfxSession.commandLineDestination[0] != 0) return;
  // Only the leading quote is dropped here; a trailing one is removed after the path is built.
  if (value[0] == '"') ++value;
  if (StrLen(value) >= PathBufferChars) return;

  char result[PathBufferChars];
  // ".\App" becomes "App": kept relative to the current folder and not placed under Program Files.
  if (value[0] == '.' && (value[1] == '\\' || (SystemPathDiv == '/' && value[1] == '/'))) {
    StrCopyBounded(result, value + 2, sizeof(result));
  } else if (IsRootedPath(value)) {
    StrCopyBounded(result, value, sizeof(result));
  } else {
    char programFiles[PathBufferChars];
    if (GetProgramFilesFolder(programFiles, sizeof(programFiles))) {
      StrCopyBounded(result, programFiles, sizeof(result));
      AddPathDiv(result, sizeof(result));
      // "C:\Program Files" and "App" give "C:\Program Files\App"; if the join is too long, the
      // result stays the Program Files folder with its separator.
      if (StrLen(result) + StrLen(value) < PathBufferChars - 1) StrCat(result, value);
    } else {
      StrCopyBounded(result, value, sizeof(result));
    }
  }
  char* const lastQuote = StrRChrMb(result, '"');
  if (lastQuote != nullptr && lastQuote[1] == 0) *lastQuote = 0;

  // scriptPath keeps the path the script named; LoadSavedDestination may then replace result with
  // a remembered folder.
  StrCopyBounded(sfxSession.scriptPath, result, sizeof(sfxSession.scriptPath));
  LoadSavedDestination(result);

  StrCopyBounded(sfxSession.destinationChoices[0], sfxSession.scriptPath, PathBufferChars);
  sfxSession.destinationChoiceCount = 1;
  // The script's folder is always the first choice; a remembered folder that differs from it is
  // offered second.
  if (StrCmp(result, sfxSession.scriptPath) != 0) {
    StrCopyBounded(sfxSession.destinationChoices[1], result, PathBufferChars);
    sfxSession.destinationChoiceCount = 2;
  }
  if (window != nullptr) window->SetDestinationText(result);
}

// ---- TempMode --------------------------------------------------------------

void AskTempQuestion(UserInterface* window, const ScriptCommandLine& command) {
  const char* const value = command.line.value;
  // No question is asked for an empty value, a silent mode given on the command line, or a run
  // without a window.
  if (value[0] == 0 || sfxSession.silentFromCommandLine || window == nullptr) return;

  char question[ScriptLineChars];
  char caption[ScriptLineChars];
  caption[0] = 0;
  // The form "question@caption" is read only when the value has no comma; otherwise, or when no
  // caption follows "@", P0 and P1 are the question and caption.
  if (StrChr(value, ',') == nullptr) {
    const char* const at = StrChr(value, '@');
    if (at != nullptr) {
      StrCopyBounded(caption, at + 1, sizeof(caption));
      const size_t questionLength = static_cast<size_t>(at - value);
      MemCpy(question, value, questionLength);
      question[questionLength] = 0;
    }
  }
  if (caption[0] == 0) {
    StrCopyBounded(question, command.params[0], sizeof(question));
    StrCopyBounded(caption, command.params[1], sizeof(caption));
  }
  UnescapeScriptText(question);
  // The question is cut after unescaping, so the limit counts characters as they will be shown.
  if (StrLen(question) > TempQuestionChars) question[TempQuestionChars] = 0;

  BeforeQuestion("TempMode:", question, MessageQuestionUnattended);
  const bool yes = window->AskYesNo(question, caption);
  AfterQuestion(yes ? "Yes" : "No");
  if (yes) return;
  // Declining cancels the run and removes the folder that was just created, then closes the start
  // window with 1.
  sfxSession.tempDeclined = true;
  runStatus.cancelState = CancelRequested;
  // The folder chosen a moment ago stays unused: this run removes it now.
  DiscardTempFolder();
  window->EndStartWindow(1);
}

void RunTempFolder(UserInterface* window, const ScriptCommandLine& command) {
  char folder[PathBufferChars];
  if (!ChooseTempFolder(folder, sizeof(folder))) {
    // No folder of this run's own: nothing is extracted anywhere else.
    if (runStatus.cancelState != Running) return;
    ReportErrorText(LoadMessage(MessageCannotCreateFolder), folder);
    errorReporter.RaiseExitCode(ExitCreateError);
    runStatus.cancelState = CancelRequested;
    // The start window is closed with 0 here, whereas a declined question closes it with 1.
    if (window != nullptr) window->EndStartWindow(0);
    return;
  }
  if (window != nullptr) window->SetDestinationText(folder);
  AskTempQuestion(window, command);
}

// ---- License ---------------------------------------------------------------

void RunLicense(const ScriptCommandLine& command) {
  // An empty value keeps the caption set earlier.
  if (command.line.value[0] != 0) {
    StrCopyBounded(sfxSession.licenseCaption, command.line.value,
                   sizeof(sfxSession.licenseCaption));
  }
  // Each License command replaces the text of any earlier one.
  MemFree(sfxSession.licenseText);
  sfxSession.licenseText = nullptr;
  sfxSession.licenseText = ReadScriptBlock(command.cursor);
}

// ---- Shortcut --------------------------------------------------------------

int ShortcutFolderId(const char* where) {
  // Only the first letter counts, in either case; any other letter, or an empty value, selects the
  // desktop.
  switch (where[0]) {
    case 'P':
    case 'p':
      return FolderPrograms;
    case 'S':
    case 's':
      return FolderStartMenu;
    case 'T':
    case 't':
      return FolderStartup;
    default:
      return FolderDesktopDirectory;
  }
}

void RunShortcut(const ScriptCommandLine& command) {
  const char* const where = command.params[0];
  const char* const targetText = command.params[1];
  const char* const subfolder = command.params[2];
  const char* const description = command.params[3];
  const char* const shortcutName = command.params[4];
  const char* const iconFile = command.params[5];

  char target[ScriptLineChars];
  char arguments[ScriptLineChars];
  SplitShortcutTarget(targetText, target, arguments);
  // Only a target that fits in a path buffer is made a full path; a longer one stays as written.
  if (StrLen(target) < PathBufferChars) ConvertToFullPath(target, target);

  // The folder: the special folder, then the subfolder inside it.
  char folder[PathBufferChars];
  SpecialFolderPath(folder, ShortcutFolderId(where));
  if (folder[0] == 0) return;  // no such folder here: no shortcut at a root
  if (!AddPathDiv(folder, sizeof(folder))) return;
  if (subfolder[0] != 0) {
    // A subfolder that leaves the special folder, or names a drive or root, cancels the shortcut.
    if (!IsConfinedName(subfolder)) return;
    if (!AppendBounded(folder, sizeof(folder), subfolder) || !AddPathDiv(folder, sizeof(folder))) {
      return;
    }
  }

  char path[PathBufferChars];
  StrCopyBounded(path, folder, sizeof(path));
  // Without P4 the name is the last part of P1: "C:\Tools\app.exe" gives "app.exe", then
  // "app.exe.lnk" on Windows.
  const char* const name = NamePart(shortcutName[0] != 0 ? shortcutName : targetText);
  if (!AppendBounded(path, sizeof(path), name)) return;
  // The extension is appended only when missing, so a name already ending in it is not doubled.
  if (!CmpExt(path, ShortcutExtension)) {
    if (!AppendBounded(path, sizeof(path), ".") ||
        !AppendBounded(path, sizeof(path), ShortcutExtension)) {
      return;
    }
  }

  // The folders are created before the shortcut file is written into them.
  CreateFolderPath(folder);
  const ShortcutResult result =
      CreateShortcut(target, path, description[0] != 0 ? description : nullptr,
                     arguments[0] != 0 ? arguments : nullptr, iconFile[0] != 0 ? iconFile : nullptr);
  // Only a foreign file is reported; other results give no message and leave the exit code
  // unchanged.
  if (result == ShortcutForeign) {
    // Another program's launcher (or anything else not written by an
    // installer of this module) stays; the run says so and ends with a
    // warning.
    LogLine("Not replaced (not made by this installer): %s", path);
    errorReporter.RaiseExitCode(ExitWarning);
  }
  NotifyFolderChanged(folder);
}

}  // namespace

bool IsConfinedName(const char* name) {
  // A leading separator (root or share) or a drive letter makes the name leave the folder.
  if (IsPathDiv(name[0])) return false;
  if (name[0] != 0 && IsDriveDiv(name[1])) return false;
  // No component may be made only of dots and spaces ("." and ".." as the
  // system reads them).
  const char* p = name;
  while (*p != 0) {
    bool dotsAndSpaces = true;
    bool hasDot = false;
    const char* q = p;
    for (; *q != 0 && !IsPathDiv(*q); q = NextCharPos(q)) {
      if (*q == '.') {
        hasDot = true;
      } else if (*q != ' ') {
        dotsAndSpaces = false;
      }
    }
    // ".." and ". ." are refused; "a..b" is accepted because of its letters, and a component of
    // spaces only is accepted because it has no dot.
    if (dotsAndSpaces && hasDot) return false;
    // The scan moves past the separator to the next component, or stops on the terminator.
    p = *q != 0 ? q + 1 : q;
  }
  return true;
}

void SplitShortcutTarget(const char* p1, char* target, char* arguments) {
  arguments[0] = 0;
  if (p1[0] == '"') {
    const char* const start = p1 + 1;
    // The closing quote is searched from the target's second character on.
    const char* const from = *start != 0 ? NextCharPos(start) : start;
    const char* const close = StrChrMb(from, '"');
    if (close == nullptr) {
      StrCopyBounded(target, start, ScriptLineChars);
      return;
    }
    const size_t length = static_cast<size_t>(close - start);
    MemCpy(target, start, length);
    target[length] = 0;
    // Arguments are everything after the closing quote, a leading space included.
    StrCopyBounded(arguments, close + 1, ScriptLineChars);
    return;
  }
  StrCopyBounded(target, p1, ScriptLineChars);
  // When P1 as a whole exists, there are no arguments.
  if (FileExists(p1, nullptr)) return;

  // Every space (and "/" where it starts a switch) is a possible end of the
  // target; the last one before which an existing name ends wins.
  char prefix[ScriptLineChars];
  // Every split point is tried, not just the first: with "C:\Tools\run.exe -a b" and only
  // "C:\Tools\run.exe" existing, the target is that file and the arguments are "-a b".
  for (const char* p = p1; *p != 0; p = NextCharPos(p)) {
    if (!(*p == ' ' || (SlashStartsSwitch && *p == '/'))) continue;
    const size_t length = static_cast<size_t>(p - p1);
    MemCpy(prefix, p1, length);
    prefix[length] = 0;
    if (length == 0 || !FileExists(prefix, nullptr)) continue;
    MemCpy(target, prefix, length + 1);
    const char* rest = p;
    // Spaces at the split are dropped from the arguments; a "/" split point stays as their first
    // character.
    if (*rest == ' ') {
      while (*rest == ' ') ++rest;
    }
    StrCopyBounded(arguments, rest, ScriptLineChars);
  }
}

void RememberedValueName(const char* scriptPath, char* name) {
  StrCopyBounded(name, scriptPath, PathBufferChars);
  // "C:\Apps\X" becomes "C%%Apps%X"; NextCharPos keeps multibyte characters whole.
  for (char* p = name; *p != 0; p = const_cast<char*>(NextCharPos(p))) {
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
  }
}

void SaveDestination(const char* destination) {
  // Saving needs both SavePath and a path from the Path command.
  if (!sfxSession.savePath || sfxSession.scriptPath[0] == 0) return;
  char name[PathBufferChars];
  RememberedValueName(sfxSession.scriptPath, name);
  WriteRememberedDestination(name, destination);
}

void LoadSavedDestination(char* path) {
  if (!sfxSession.savePath) return;
  char name[PathBufferChars];
  RememberedValueName(path, name);
  char remembered[PathBufferChars];
  // Without a remembered value, path stays as it was.
  if (ReadRememberedDestination(name, remembered, sizeof(remembered))) {
    StrCopyBounded(path, remembered, PathBufferChars);
  }
}

void RunScriptCommand(UserInterface* window, ScriptCommand command, ScriptPhase phase,
                      const ScriptCommandLine& commandLine) {
  const char* const value = commandLine.line.value;
  // Silent and Overwrite act in every phase; TempMode acts in two; every other command acts only
  // in its own phase.
  switch (command) {
    case CommandDelete:
      if (phase == PhaseDelete) RunDelete(value);
      break;
    case CommandText:
      if (phase == PhaseStartWindow) RunText(commandLine);
      break;
    case CommandTitle:
      if (phase == PhaseStartWindow && window != nullptr) window->SetStartWindowTitle(value);
      break;
    case CommandPath:
      if (phase == PhaseStartWindow) RunPath(window, value);
      break;
    case CommandSilent:
      RunSilent(value);
      break;
    case CommandOverwrite:
      RunOverwrite(value);
      break;
    case CommandSetup:
      if (phase == PhaseSetup) RunSetupCommand(value, false);
      break;
    case CommandTempMode:
      if (phase == PhaseSettings) {
        sfxSession.tempMode = true;
        // TempMode raises silent mode 0 to 2 and leaves a mode already set as it is.
        if (sfxSession.silentMode == 0) sfxSession.silentMode = 2;
      } else if (phase == PhaseTempFolder) {
        RunTempFolder(window, commandLine);
      }
      break;
    case CommandLicense:
      if (phase == PhaseLicense) RunLicense(commandLine);
      break;
    case CommandPresetup:
      if (phase == PhasePresetup) RunSetupCommand(value, true);
      break;
    case CommandShortcut:
      if (phase == PhaseShortcuts) RunShortcut(commandLine);
      break;
    case CommandSavePath:
      if (phase == PhaseSettings) sfxSession.savePath = true;
      break;
    case CommandSharedWrite:
      // SharedWrite sets a flag kept outside SfxSession rather than a session field.
      if (phase == PhaseSettings) keepSharedWriteBits = true;
      break;
    case CommandNone:
      break;
  }
}
