// SwitchToNextVolume and the missing-volume question; see volume_switch.h.
//
// Order of one switch:
//   1. a finished part of a split file has its packed-data CRC checked
//   2. the current volume is closed (its position remembered)
//   3. the next name is opened; when that fails, once, the old-numbering name,
//      then the user is asked until the volume opens or the user gives up
//   4. the new volume is checked as an archive and the change is logged
//   5. the continuation header is found and the stream set up for its data
#include "archive/volume_switch.h"

#include "archive/archive_file.h"
#include "archive/volume_name.h"
#include "platform/error_reporter.h"
#include "platform/paths.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/user_interface.h"
#include "unpack/packed_data_stream.h"

namespace {

constexpr int MessagePackedCrcFailed = 114;
constexpr int MessageVolumeAbsent = 119;

// The first unpack version whose split parts carry a packed-data CRC.
constexpr uint8_t FirstPartCrcVersion = 20;
// A dataCrc of all ones marks a part without a packed-data CRC.
constexpr uint32_t NoPartCrc = 0xFFFFFFFFu;

}  // namespace

bool AskNextVolume(char* name, size_t size) {
  UserInterface* ui = CurrentUserInterface();
  BeforeQuestion("Next volume", name, MessageVolumeUnattended);
  const bool again = ui != nullptr && ui->QueryNextVolume(name, size);
  AfterQuestion(again ? name : "Cancel");
  return again;
}

void NextWideVolumeName(const char* currentName, const char* nextName, WideChar* wideName) {
  char number[PathBufferChars];
  StrCopyBounded(number, nextName, sizeof(number));
  const char* p = VolumeNumberPart(number);
  while (p > number && IsDigit(static_cast<unsigned char>(*p)) &&
         IsDigit(static_cast<unsigned char>(p[-1]))) {
    --p;
  }
  if (p > number) --p;
  const size_t tailChars = StrLen(p);
  const size_t nextLength = StrLen(nextName);
  const size_t currentLength = StrLen(currentName);
  const size_t wideLength = WcsLen(wideName);
  WideChar tail[WideBufferChars];
  // The characters before the tail are the same in both names; what the
  // wide name holds after them is replaced.
  const size_t prefixChars = nextLength - tailChars;
  if (!CharToWide(p, tail, WideBufferChars) || prefixChars > currentLength ||
      currentLength - prefixChars > wideLength) {
    wideName[0] = 0;
    return;
  }
  const size_t start = wideLength - (currentLength - prefixChars);
  WcsCopyBounded(wideName + start, tail, WideBufferChars - start);
}

bool SwitchToNextVolume(ArchiveFile& archive, PackedDataStream* stream, char command) {
  const uint32_t typeInHand = archive.currentHeaderType;
  const bool fileOrService = typeInHand == HeaderFile || typeInHand == HeaderService;
  const FileHeader& inHand = typeInHand == HeaderService ? archive.serviceHeader : archive.fileHeader;
  const bool split = fileOrService && (inHand.flags & FileSplitAfter) != 0;

  // A part that continues carries the CRC of its own packed data.
  if (stream != nullptr && split && inHand.unpackVersion >= FirstPartCrcVersion &&
      inHand.dataCrc != NoPartCrc && stream->packedCrc != ~inHand.dataCrc) {
    ReportErrorText(LoadMessage(MessagePackedCrcFailed), ShownPath(OemToAnsiStatic(inHand.name)));
  }

  char previousName[PathBufferChars];
  WideChar previousWide[WideBufferChars];
  StrCopyBounded(previousName, archive.FileName(), sizeof(previousName));
  WcsCopyBounded(previousWide, archive.WideFileName(), WideBufferChars);
  const int64_t previousPos = archive.Tell();
  archive.Close();

  const bool oldNumbering = (archive.mainHeader.flags & MainNewNumbering) == 0;
  char nextName[PathBufferChars];
  WideChar nextWide[WideBufferChars] = {};
  StrCopyBounded(nextName, previousName, sizeof(nextName));
  NextVolumeName(nextName, sizeof(nextName), oldNumbering);
  if (previousWide[0] != 0) {
    WcsCopyBounded(nextWide, previousWide, WideBufferChars);
    NextWideVolumeName(previousName, nextName, nextWide);
  }

  bool triedOldName = false;
  while (!archive.Open(nextName, nextWide[0] != 0 ? nextWide : nullptr)) {
    if (!triedOldName) {
      // A set written with the new numbering may still name its volumes
      // the old way.
      triedOldName = true;
      char oldName[PathBufferChars];
      StrCopyBounded(oldName, previousName, sizeof(oldName));
      NextVolumeName(oldName, sizeof(oldName), true);
      if (archive.Open(oldName, nullptr)) break;
    }
    if (!AskNextVolume(nextName, sizeof(nextName))) {
      ReportErrorText("%s", LoadMessage(MessageVolumeAbsent));
      if (archive.Open(previousName, previousWide[0] != 0 ? previousWide : nullptr)) {
        archive.Seek(SeekBegin, previousPos);
      }
      return false;
    }
    nextWide[0] = 0;
  }

  archive.IsArchiveOrFatal(true);
  LogVolumeChange(command, archive.FileName());

  const int32_t found = split ? archive.SearchHeader(static_cast<uint8_t>(typeInHand))
                              : archive.ReadHeader();
  if (found != 0 && archive.currentHeaderType == HeaderFile) {
    archive.NormalizeAttributes();
    archive.Seek(SeekBegin,
                 static_cast<int64_t>(archive.nextBlockPos - archive.fileHeader.packedSize64));
  }

  if (stream != nullptr) {
    const FileHeader& now = typeInHand == HeaderService ? archive.serviceHeader : archive.fileHeader;
    const bool continuation = found != 0 && archive.currentHeaderType == now.type;
    // Without a continuation header there is nothing more to read for the
    // file; its CRC check then reports it.
    stream->splitContinues =
        typeInHand != HeaderEnd && continuation && (now.flags & FileSplitAfter) != 0;
    stream->packedRemaining = continuation ? static_cast<int64_t>(now.packedSize64) : 0;
    stream->archiveLength = archive.Length();
    stream->packedReadCount = 0;
    stream->packedCrc = 0xFFFFFFFFu;
  }
  return true;
}
