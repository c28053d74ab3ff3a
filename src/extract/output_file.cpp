// The replace question's answer logic, CreateOutputFile and
// ResolveShortNameClash; see output_file.h.
#include "extract/output_file.h"

#include <cstdio>

#include "platform/dir_scanner.h"
#include "platform/error_reporter.h"
#include "platform/file_os.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/random_bytes.h"
#include "platform/str_format.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/user_interface.h"

ReplaceAnswers replaceAnswers;

namespace {

// The answer letters. The first occurrence of an answer in this text selects
// the action by its position: 1 Yes, 2 No, 5 Rename, 6 Cancel.
constexpr char ReplaceAnswerLetters[] = "YNANRC";
constexpr int AnswerYes = 1;
constexpr int AnswerNo = 2;
constexpr int AnswerRename = 5;
constexpr int AnswerCancel = 6;
constexpr int MessageNotRegularFile = 180;

int AnswerPosition(char answer) {
  for (int i = 0; ReplaceAnswerLetters[i] != 0; ++i)
    if (ReplaceAnswerLetters[i] == answer) return i + 1;
  return 0;
}

// Spare names tried by ResolveShortNameClash: "rtmp0", "rtmp123", ...
constexpr int SpareNameStep = 123;
constexpr int SpareNameLimit = 10000;

bool RenameEntry(const char* from, const char* to) {
  char systemFrom[PathBufferChars];
  char systemTo[PathBufferChars];
  if (!ToSystemPath(from, systemFrom, sizeof(systemFrom)) ||
      !ToSystemPath(to, systemTo, sizeof(systemTo)))
    return false;
  return std::rename(systemFrom, systemTo) == 0;
}

}  // namespace

char AskReplace(char* name, const WideChar* wideName, uint64_t newSize, uint32_t newDosTime,
                char failedAnswer) {
  // The question shows 32-bit sizes only.
  const uint32_t shownSize = static_cast<uint32_t>(newSize);
  for (;;) {
    ReplaceChoice choice;
    if (replaceAnswers.overwriteAll) {
      choice = ReplaceYes;
    } else if (replaceAnswers.skipAll) {
      choice = ReplaceNo;
    } else {
      UserInterface* ui = CurrentUserInterface();
      BeforeQuestion("Replace the existing file?", name, MessageReplaceUnattended);
      choice = ui != nullptr ? ui->QueryReplace(name, shownSize, newDosTime) : ReplaceFailed;
      static const char* const ChoiceNames[] = {"(no answer)", "Yes", "No", "Yes to all",
                                                "Rename", "Cancel", "No to all"};
      AfterQuestion(choice >= ReplaceFailed && choice <= ReplaceNoToAll ? ChoiceNames[choice] : "?");
    }
    switch (choice) {
      case ReplaceYesToAll:
        replaceAnswers.overwriteAll = true;
        [[fallthrough]];
      case ReplaceYes:
        SetFileAttr(name, wideName, AttrNormal);
        return 'Y';
      case ReplaceNoToAll:
        replaceAnswers.skipAll = true;
        [[fallthrough]];
      case ReplaceNo:
        return 'N';
      case ReplaceRename: {
        UserInterface* ui = CurrentUserInterface();
        char newName[RenameChars + 1];
        StrCopyBounded(newName, name, sizeof(newName));
        if (ui != nullptr && ui->QueryRename(newName, sizeof(newName))) {
          newName[RenameChars] = 0;
          AfterQuestion(newName);
          StrCopyBounded(name, newName, PathBufferChars);
          return 'R';
        }
        continue;  // a cancelled rename asks the replace question again
      }
      case ReplaceCancel:
        runStatus.cancelState = CancelRequested;
        return 'C';
      default:
        return failedAnswer;
    }
  }
}

namespace {

// The temporary name of an output file: "__kel_", 16 random hex digits and
// ".tmp", in the folder of the name. Names beginning with "__kel_" are never
// extracted, so it cannot clash with an entry of the archive, and no other
// user can guess it, so nothing planted at it beforehand can stand in the
// way. False when the result does not fit.
bool MakeTemporaryName(const char* name, const WideChar* wideName, char* temp,
                       WideChar* wideTemp) {
  // The system's random source; should it fail, the names still differ (the
  // exclusive create is what keeps them safe) but can be guessed.
  static uint64_t fallback = 0x9E3779B97F4A7C15u;
  uint32_t random[2];
  if (!FillRandomBytes(random, sizeof(random))) {
    fallback = fallback * 6364136223846793005u + 1442695040888963407u;
    random[0] = static_cast<uint32_t>(fallback >> 32);
    random[1] = static_cast<uint32_t>(fallback);
  }
  char part[40];
  StrFormat(part, sizeof(part), "__kel_%08x%08x.tmp", static_cast<unsigned>(random[0]),
            static_cast<unsigned>(random[1]));
  const size_t folderBytes = static_cast<size_t>(PointToName(name) - name);
  if (folderBytes + StrLen(part) >= PathBufferChars) return false;
  MemCpy(temp, name, folderBytes);
  StrCopyBounded(temp + folderBytes, part, PathBufferChars - folderBytes);
  wideTemp[0] = 0;
  if (wideName != nullptr && wideName[0] != 0) {
    size_t folderUnits = 0;
    for (size_t i = 0; wideName[i] != 0; ++i)
      if (wideName[i] == u'\\' || wideName[i] == u'/') folderUnits = i + 1;
    const size_t partUnits = StrLen(part);
    if (folderUnits + partUnits >= WideBufferChars) return false;
    for (size_t i = 0; i < folderUnits; ++i) wideTemp[i] = wideName[i];
    for (size_t i = 0; i <= partUnits; ++i)
      wideTemp[folderUnits + i] = static_cast<WideChar>(part[i]);
  }
  return true;
}

// Temporary names tried before the creation counts as failed: another name
// is drawn only when one was taken.
constexpr int TemporaryNameAttempts = 4;

}  // namespace

bool CreateOutputFile(FileHandle* file, char* name, WideChar* wideName, uint32_t dosTime,
                      uint64_t size, bool* userReject) {
  *userReject = false;
  auto wide = [&]() -> const WideChar* {
    return wideName != nullptr && wideName[0] != 0 ? wideName : nullptr;
  };
  bool firstTime = true;
  char temp[PathBufferChars];
  WideChar wideTemp[WideBufferChars];
  // The folders of the name were checked for links (below) and the name has
  // not changed since.
  bool linksChecked = false;
  if (file != nullptr) {
    if (PathCrossesLink(name, wide(), false)) return false;
    linksChecked = true;
  }
  bool exists = false;
  for (;;) {
    // A link among the folders of the name would take the file, or the
    // deletion of one in the way, outside the destination.
    if (!linksChecked && PathCrossesLink(name, wide(), file == nullptr)) return false;
    linksChecked = false;
    exists = FileExists(name, wide());
    if (!exists) break;
    if (file != nullptr && !WritesIntoDevices && IsDeviceName(name, wide())) {
      // A pipe, socket or device is no file this entry may replace or write
      // into: opening a pipe would block, and a name another user put there
      // may be swapped for anything. The entry is left out.
      ReportErrorText(LoadMessage(MessageNotRegularFile), name);
      return false;
    }
    if (firstTime) {
      firstTime = false;
      if (ResolveShortNameClash(name, wide())) continue;
    }
    char answerName[PathBufferChars];
    StrCopyBounded(answerName, name, sizeof(answerName));
    // A question that cannot be shown keeps the existing file.
    const char answer = AskReplace(answerName, wide(), size, dosTime, 'N');
    switch (AnswerPosition(answer)) {
      case AnswerYes:
        break;
      case AnswerRename: {
        // A bare name stays in the entry's folder; a name with a folder part
        // replaces the whole path.
        if (PointToName(answerName) == answerName) {
          char* namePart = PointToName(name);
          const size_t room = PathBufferChars - static_cast<size_t>(namePart - name);
          StrCopyBounded(namePart, answerName, room);
        } else {
          StrCopyBounded(name, answerName, PathBufferChars);
        }
        if (wideName != nullptr) wideName[0] = 0;
        continue;
      }
      case AnswerCancel:
        errorReporter.FatalExit(ExitUserBreak);
      case AnswerNo:
      default:
        *userReject = true;
        return false;
    }
    break;
  }
  if (file == nullptr) {
    // A folder goes where a file stands: the file is deleted.
    ClearFileAttr(name, wide());
    CreatePath(name, wide(), true);
    return DelFile(name, wide());
  }

  // The data goes into a new private temporary file beside the name, which
  // FinishOutputFile moves into place once the data is complete and checked.
  // Two names are written directly instead: a device where devices take
  // output (Windows), which is opened itself so that the run ends there, and
  // a name too long to have a temporary one beside it (unless the name is a
  // link, which that would follow).
  if ((exists && WritesIntoDevices && IsDeviceName(name, wide())) ||
      !MakeTemporaryName(name, wide(), temp, wideTemp)) {
    if (PathCrossesLink(name, wide(), true)) return false;
    if (file->Create(name, wide())) return true;
    ClearFileAttr(name, wide());
    CreatePath(name, wide(), true);
    return file->Create(name, wide());
  }
  bool pathMade = false;
  for (int attempt = 0;;) {
    if (file->CreateNew(temp, wideTemp[0] != 0 ? wideTemp : nullptr)) return true;
    if (OsLastError() == OsErrorFileExists) {
      // Taken: another name.
      if (++attempt == TemporaryNameAttempts) return false;
    } else if (pathMade) {
      return false;
    } else {
      // The folders of the name may be missing.
      CreatePath(name, wide(), true);
      pathMade = true;
    }
    if (!MakeTemporaryName(name, wide(), temp, wideTemp)) return false;
  }
}

bool FinishOutputFile(FileHandle& file, const char* name, const WideChar* wideName) {
  const WideChar* wide = wideName != nullptr && wideName[0] != 0 ? wideName : nullptr;
  // The file object keeps its names after the close.
  const char* temp = file.FileName();
  const WideChar* wtemp = file.WideFileName()[0] != 0 ? file.WideFileName() : nullptr;
  // Written directly (see CreateOutputFile): nothing to move.
  if (StrCmp(temp, name) == 0) return file.Close();
  file.Close();
  if (MoveReplacing(temp, wtemp, name, wide)) return true;
  // A read-only file in the way (Windows refuses to replace one) is made
  // writable and tried once more.
  if (FileExists(name, wide) && !IsDirAttr(GetFileAttr(name, wide))) {
    ClearFileAttr(name, wide);
    if (MoveReplacing(temp, wtemp, name, wide)) return true;
  }
  DelFile(temp, wtemp);
  return false;
}

bool ResolveShortNameClash(const char* name, const WideChar* wideName) {
  FindData found;
  if (!FindOne(name, wideName, &found)) return false;
  const char* longPart = PointToName(found.name);
  if (longPart[0] == 0 || found.shortName[0] == 0) return false;
  if (CompareNames(longPart, found.shortName, false) == 0) return false;
  if (CompareNames(PointToName(name), found.shortName, false) != 0) return false;

  // The other file's long name in the requested folder, and a free spare name
  // beside it.
  char folder[PathBufferChars];
  GetFilePath(name, folder, sizeof(folder));
  char otherName[PathBufferChars];
  StrCopyBounded(otherName, folder, sizeof(otherName));
  if (StrLen(otherName) + StrLen(longPart) >= sizeof(otherName)) return false;
  StrCat(otherName, longPart);
  char spareName[PathBufferChars];
  bool haveSpare = false;
  for (int n = 0; n < SpareNameLimit; n += SpareNameStep) {
    char part[16];
    StrFormat(part, sizeof(part), "rtmp%d", n);
    if (StrLen(folder) + StrLen(part) >= sizeof(spareName)) return false;
    StrCopyBounded(spareName, folder, sizeof(spareName));
    StrCat(spareName, part);
    if (!FileExists(spareName, nullptr)) {
      haveSpare = true;
      break;
    }
  }
  if (!haveSpare || !RenameEntry(otherName, spareName)) return false;

  // A placeholder under the requested name keeps the system from giving the
  // other file the same alias again when it is renamed back.
  FileHandle placeholder;
  placeholder.reportErrors = false;
  const bool havePlaceholder = !FileExists(name, wideName) && placeholder.Create(name, wideName);
  RenameEntry(spareName, otherName);
  if (havePlaceholder) {
    placeholder.Close();
    DelFile(name, wideName);
  }
  return true;
}
