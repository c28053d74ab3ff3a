// The file-header branch of ProcessHeader: one archived file or folder.
//
// Names: the stored name (OEM, converted to ANSI) and, when the header has
// one, its Unicode form are both made safe (no drive, no network prefix, no
// leading separator, no "." or ".." component) before anything is created, so
// neither form can reach outside the current folder, which the session has
// made the destination. The Unicode form's ANSI conversion replaces the
// narrow name when every character survived it.
//
// Solid archives: an entry that is not written (not selected, not creatable,
// declined) is still decoded without output, because the entries after it
// continue its decoder state. In a non-solid archive it is passed over.
//
// Output files are written under a temporary name beside the entry's name
// and moved into place only once their CRC has been checked, replacing an
// existing file in one step: an interrupted or failed run leaves the old file
// whole, never a file with its name and wrong or missing content. The
// temporary file is created with allowDelete set: one that is not finished
// at the end of this branch (a CRC error, a missing volume, a fatal error,
// a cancel) is deleted. It is private while it is written (no other user can
// open it) and gets its mode, the stored one or that of any new file, only
// once its data is complete and checked.
//
// Links: a symbolic link or junction among the folders of an entry's name
// (below the destination; the destination itself may be one) is never
// followed. Such an entry is not created (exit code 9), so nothing is
// written outside the destination. While extracting, the destination is held
// (HoldCurrentFolder): on POSIX every name below it is reached through
// folder descriptors, so a folder swapped for a link after the check is not
// followed either.
#include "archive/archive_stream.h"
#include "extract/extractor.h"
#include "extract/file_selection.h"
#include "extract/output_file.h"
#include "extract/output_writer.h"
#include "extract/unix_mode.h"
#include "platform/error_reporter.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "ui/info_log.h"
#include "ui/message_table.h"

namespace {

constexpr int MessageUnknownMethod = 108;
constexpr int MessageCannotCreateFolder = 111;
constexpr int MessageEncryptedCrcFailed = 112;
constexpr int MessageCrcFailed = 113;
constexpr int MessageWrongPassword = 115;

// Unpack versions the decoder handles; stored data can be copied from any.
bool IsKnownUnpackVersion(uint8_t version) { return version == 29 || version == 36; }

// Preallocation only for entries whose size is plausible for their packed
// data: at most 2048 times the packed size, and a large entry only when the
// archive file really holds more than its packed data. A small file is
// written in one or two calls and gains nothing from it but four system
// calls.
constexpr uint64_t PreallocateRatio = 2048;
constexpr uint64_t PreallocateLargeBytes = 100000000;
constexpr uint64_t PreallocateMinBytes = 1u << 20;

bool ShouldPreallocate(const FileHeader& header, int64_t archiveLength) {
  const uint64_t packed = header.packedSize64;
  const uint64_t unpacked = header.unpackedSize64;
  const bool ratioHolds = packed > UINT64_MAX / PreallocateRatio || packed * PreallocateRatio > unpacked;
  return ratioHolds && unpacked >= PreallocateMinBytes &&
         (unpacked < PreallocateLargeBytes ||
          (archiveLength >= 0 && static_cast<uint64_t>(archiveLength) > packed));
}

// The decoded bytes of an output file, handed to the output writer.
class WriterSink : public UnpackedSink {
 public:
  WriterSink(OutputWriter& writer, FileHandle& file) : writer(writer), file(file) {}
  void Write(const void* data, uint32_t size) override { writer.Write(&file, data, size); }

 private:
  OutputWriter& writer;
  FileHandle& file;
};

// An output file object lent by the output writer for one entry: given back
// when the entry is done with it, and then closed (deleted when it was
// created and not finished), as a file object of its own would be at the end
// of the entry.
class LentOutput {
 public:
  LentOutput(OutputWriter& writer, FileHandle* file) : writer(writer), file(file) {}
  ~LentOutput() {
    if (file == nullptr || handedOver) return;
    GiveBack();
    if (file->IsOpen()) {
      if (file->created)
        file->CloseAndDelete();
      else
        file->Close();
    }
  }
  LentOutput(const LentOutput&) = delete;
  LentOutput& operator=(const LentOutput&) = delete;
  // Waits for the writes handed over; the file is the caller's from here on.
  void GiveBack() {
    if (file != nullptr && !givenBack) writer.Release(file);
    givenBack = true;
  }
  bool Lent() const { return file != nullptr && !givenBack; }

  OutputWriter& writer;
  FileHandle* file;
  bool givenBack = false;
  bool handedOver = false;  // Finish took it: the writer ends it
};

}  // namespace

void Extractor::SetEntryTimes(ExtractOptions& options, const FileHeader& header, FileHandle* file,
                              const char* name) {
  const TimeRecord* m = options.mtimeMode != 0 ? &header.mtime : nullptr;
  const TimeRecord* c = options.ctimeMode != 0 ? &header.ctime : nullptr;
  const TimeRecord* a = options.atimeMode != 0 ? &header.atime : nullptr;
  if (file != nullptr)
    file->SetTimes(m, c, a);
  else
    SetTimesByName(name, m, c, a);
}

bool Extractor::ExtractFolder(ExtractOptions& options, ArchiveFile& archive, const WideChar* wdest,
                              uint32_t unixMode) {
  FileHeader& header = archive.fileHeader;
  ++extractedCount;
  // A link standing at the folder's name or among its parents is never
  // followed: the folder counts as not created.
  if (PathCrossesLink(destName, wdest, true)) {
    ReportErrorText(LoadMessage(MessageCannotCreateFolder), ShownPath(destName));
    errorReporter.RaiseExitCode(ExitCreateError);
    return true;
  }
  bool made = MakeDir(destName, wdest, header.attributes) == MakeDirCreated;
  bool existed = false;
  if (!made) {
    existed = FileExists(destName, wdest);
    if (existed && !IsDirAttr(GetFileAttr(destName, wdest))) {
      // A file stands where the folder goes: a Yes removes it.
      bool userReject = false;
      CreateOutputFile(nullptr, destName, destWideName, header.dosTime, header.unpackedSize64,
                       &userReject);
      wdest = destWideName[0] != 0 ? destWideName : nullptr;
      existed = false;
    }
    CreatePath(destName, wdest, true);
    made = MakeDir(destName, wdest, header.attributes) == MakeDirCreated;
  }
  if (made) {
    previousExtracted = true;
  } else if (existed) {
    SetFileAttr(destName, wdest, header.attributes);
    previousExtracted = true;
  } else {
    ReportErrorText(LoadMessage(MessageCannotCreateFolder), ShownPath(destName));
    errorReporter.RaiseExitCode(ExitCreateError);
  }
  if (previousExtracted) {
    if (header.hostSystem == HostUnix) ApplyUnixMode(destName, wdest, unixMode, true, modeLimits);
    SetEntryTimes(options, header, nullptr, destName);
  }
  return true;
}

bool Extractor::ProcessFileHeader(ExtractOptions& options, ArchiveFile& archive) {
  // The file before this one is in place (or its failure reported) before
  // anything of this entry is shown or created: the messages keep their
  // order, and at most one temporary file exists at a time, so a crash leaves
  // no more than one.
  writer.Drain();
  previousExtracted = false;
  if (signatureFound) return false;
  FileHeader& header = archive.fileHeader;

  // Names.
  OemToAnsi(header.name, header.name, sizeof(header.name));
  char arcName[PathBufferChars];
  StrCopyBounded(arcName, header.name, sizeof(arcName));
  WideChar arcWideName[WideBufferChars] = {};
  bool selected = IsSelected(options, arcName, header.wideName);
  const bool useWide = (header.flags & FileUnicodeName) != 0;
  if (useWide) {
    ConvertToSafePath(header.wideName, arcWideName);
    char converted[PathBufferChars];
    if (WideToChar(arcWideName, converted, sizeof(converted)) && IsValidName(converted))
      StrCopyBounded(arcName, converted, sizeof(arcName));
  }
  {
    char safe[PathBufferChars];
    ConvertToSafePath(arcName, safe);
    StrCopyBounded(arcName, safe, sizeof(arcName));
  }

  // A volume label is no entry. Its data, if any, is passed over so that the
  // next header is read where it starts.
  if (archive.IsVolumeLabel()) {
    archive.SeekToNext();
    return true;
  }
  if (header.flags & FileVersion) selected = false;
  // The stored mode bits, before they are normalised to DOS attributes.
  const uint32_t unixMode = header.attributes;
  archive.NormalizeAttributes();

  splitContinues = (header.flags & FileSplitAfter) != 0;
  volumeMissing = false;
  archive.Seek(SeekBegin, static_cast<int64_t>(archive.nextBlockPos - header.packedSize64));

  bool skipSolid = false;
  bool dataRead = false;
  if (!selected) {
    skipSolid = archive.solid;
    if (!skipSolid) {
      archive.SeekToNext();
      return true;
    }
  }
  // Testing ('T') reads and checks every file and creates nothing.
  const bool testing = options.command == 'T';
  if (!ShowFileStatus(arcName, skipSolid, testing && !skipSolid)) return false;

  if ((header.flags & FileEncrypted) && password[0] == 0) {
    if (!AskFilePassword(arcName, password) || password[0] == 0) {
      password[0] = 0;
      LogErrorLine(nullptr);
      LogErrorLine(LoadMessage(MessageWrongPassword), ShownPath(arcName));
      passwordCancelled = true;
      return false;
    }
  }

  StrCopyBounded(destName, arcName, sizeof(destName));
  if (useWide)
    WcsCopyBounded(destWideName, arcWideName, WideBufferChars);
  else
    destWideName[0] = 0;
  const WideChar* wdest = destWideName[0] != 0 ? destWideName : nullptr;

  bool extract = !skipSolid && !(header.flags & FileSplitBefore);
  if (!IsKnownUnpackVersion(header.unpackVersion) && header.method != MethodStore) {
    ReportErrorText(LoadMessage(MessageUnknownMethod), ShownPath(arcName));
    extract = false;
    errorReporter.RaiseExitCode(ExitWarning);
  }

  if (archive.IsDirectory()) {
    // Folders carry no data; the position is moved past whatever the header
    // announced so that the next header is read where it starts.
    if (extract && !skipSolid && testing) ++extractedCount;
    if (extract && !skipSolid && !testing) ExtractFolder(options, archive, wdest, unixMode);
    archive.SeekToNext();
    return true;
  }

  // The output file object: lent by the output writer when it runs and the
  // file is large enough for the hand-over to pay (a small file is written,
  // closed and moved here, with no thread to wake).
  FileHandle ownOutput;
  const bool useWriter = writer.Active() && extract && !testing &&
                         header.unpackedSize64 >= OutputWriter::MinFileBytes;
  LentOutput lent(writer, useWriter ? writer.Acquire() : nullptr);
  FileHandle& output = lent.file != nullptr ? *lent.file : ownOutput;
  FileUnpackedSink sink(output);
  WriterSink writerSink(writer, output);
  bool testOnly = false;
  if (extract && testing) {
    testOnly = true;
  } else if (extract) {
    bool userReject = false;
    if (!CreateOutputFile(&output, destName, destWideName, header.dosTime, header.unpackedSize64,
                          &userReject)) {
      extract = false;
      if (!userReject) {
        errorReporter.LogCreateError(destName);
        errorReporter.RaiseExitCode(ExitCreateError);
        if (!IsValidName(destName)) {
          // A name this file system refuses: try it with the offending
          // characters replaced.
          MakeNameUsable(destName, true);
          destWideName[0] = 0;
          CreatePath(destName, nullptr, true);
          if (CreateOutputFile(&output, destName, destWideName, header.dosTime,
                               header.unpackedSize64, &userReject))
            extract = true;
          else
            errorReporter.LogCreateError(destName);
        }
      }
    }
  }
  if (!extract && archive.solid) {
    skipSolid = true;
    testOnly = true;
    extract = true;
  }

  if (extract) {
    if (!skipSolid) {
      // (A temporary file was created new and cannot be a device.)
      if (!testOnly && StrCmp(output.FileName(), destName) == 0 && output.IsDevice())
        errorReporter.ReportWriteError(destName);
      ++extractedCount;
    }

    packedReadCount = 0;
    unpackedWriteCount = 0;
    unpackedCrc = 0xFFFFFFFFu;
    packedCrc = 0xFFFFFFFFu;
    const bool encrypted = (header.flags & FileEncrypted) != 0;
    decryptMethod = encrypted && password[0] != 0 ? header.unpackVersion : 0;
    if (encrypted)
      SetupFileDecryption(password, (header.flags & FileHasSalt) ? header.salt : nullptr,
                          header.unpackVersion >= 36);
    packedRemaining = static_cast<int64_t>(header.packedSize64 > INT64_MAX ? INT64_MAX
                                                                           : header.packedSize64);
    hasSubBlockHeader = false;
    sourceArchive = &archive.packedSource;
    if (lent.Lent() && !testOnly) {
      writer.SetEntryName(&output, destName);
      destFile = &writerSink;
    } else {
      destFile = &sink;
    }
    suppressWrite = testOnly;
    suppressCrc = skipSolid;

    if (!testOnly && !archive.brokenHeader && ShouldPreallocate(header, archiveLength))
      output.Preallocate(static_cast<int64_t>(header.unpackedSize64));
    output.allowDelete = true;
    // A full disk names the entry, not the temporary file being written.
    if (!testOnly) errorReporter.entryBeingWritten = destName;

    if (!(header.flags & FileSplitBefore)) {
      if (header.method == MethodStore) {
        CopyStored(*this, static_cast<int64_t>(header.unpackedSize64));
      } else {
        decompressor->expectedSize = static_cast<int64_t>(header.unpackedSize64);
        decompressor->Decompress(header.unpackVersion, (header.flags & FileSolid) != 0);
      }
      if (archive.IsOpen()) archive.SeekToNext();
      dataRead = true;
    }

    if (!skipSolid) {
      bool brokenFile = false;
      if (~unpackedCrc != header.dataCrc) {
        ReportErrorText(LoadMessage(encrypted ? MessageEncryptedCrcFailed : MessageCrcFailed),
                        ShownPath(arcName));
        brokenFile = true;
        errorReporter.RaiseExitCode(ExitCrcError);
      }
      const bool unixModes = header.hostSystem == HostUnix && SystemHasUnixModes();
      const WideChar* wfinal = destWideName[0] != 0 ? destWideName : nullptr;
      if (!testOnly && !brokenFile && lent.Lent() && StrCmp(output.FileName(), destName) != 0) {
        // The writer ends the file: times, mode, close and move, in this
        // order, as below.
        lent.handedOver = writer.Finish(
            &output, options.mtimeMode != 0 ? &header.mtime : nullptr,
            options.ctimeMode != 0 ? &header.ctime : nullptr,
            options.atimeMode != 0 ? &header.atime : nullptr, !unixModes,
            unixModes ? UnixModeToApply(unixMode, false, modeLimits) : 0, destName, wfinal,
            !unixModes, header.attributes);
        if (lent.handedOver) previousExtracted = true;
      }
      if (!lent.handedOver) lent.GiveBack();
      if (!testOnly && !brokenFile && !lent.handedOver) {
        // Times and stored mode bits go to the open file, never through its
        // name, which a link put in its place could redirect.
        SetEntryTimes(options, header, &output, destName);
        if (unixModes)
          output.SetMode(UnixModeToApply(unixMode, false, modeLimits));
        else
          output.SetCreationMode();
        if (FinishOutputFile(output, destName, wfinal)) {
          if (!unixModes) SetFileAttr(destName, wfinal, header.attributes);
          previousExtracted = true;
        } else {
          // The existing file could not be replaced (a folder now stands
          // there, or the file is in use): as a file that cannot be created.
          errorReporter.LogCreateError(destName);
          errorReporter.RaiseExitCode(ExitCreateError);
        }
      }
    }
  }
  // The sink dies with this call.
  destFile = nullptr;
  errorReporter.entryBeingWritten = nullptr;

  if (volumeMissing || !archive.IsOpen()) return false;
  if (!dataRead) archive.SeekToNext();
  return true;
}
