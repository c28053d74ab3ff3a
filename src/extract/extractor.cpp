// The extraction driver: the run over the archives, one archive header by
// header, and every header type except the file header (extract_file.cpp).
#include "extract/extractor.h"

#include <new>

#include "archive/ask_password.h"
#include "archive/volume_switch.h"
#include "crypt/secure_wipe.h"
#include "extract/security_data.h"
#include "platform/error_reporter.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/paths.h"
#include "ui/info_log.h"
#include "ui/user_interface.h"

Extractor::Extractor() {
  // The decoder is large (window pointer, tables, input buffer and filter
  // machine), so it lives on the heap like the rest of the module's memory.
  void* block = MemAlloc(sizeof(Decompressor));
  if (block == nullptr) errorReporter.ReportMemoryError();
  decompressor = new (block) Decompressor(this);
  decompressor->SetupWindow(nullptr);
  // The fatal path leaves without running the destructor.
  RegisterSecret(password, sizeof(password));
}

Extractor::~Extractor() {
  decompressor->~Decompressor();
  MemFree(decompressor);
  decompressor = nullptr;
  SecureWipe(password, sizeof(password));
  UnregisterSecret(password);
}

void Extractor::RunExtraction(ExtractOptions& options) {
  passwordCancelled = false;
  commandCode = options.command;
  // Everything written goes below the current folder, reached through it
  // (see file_system.h); a test writes nothing.
  const CurrentFolderHold hold(options.command != 'T');
  if (options.command != 'T') writer.Start();
  options.archiveNames.Rewind();
  const char* name = nullptr;
  const WideChar* wideName = nullptr;
  while (options.archiveNames.NextString(&name, &wideName)) {
    // A password typed for one archive's encrypted headers does not carry
    // over to the next archive.
    char savedPassword[PasswordChars];
    MemCpy(savedPassword, options.password, sizeof(savedPassword));
    ExtractArchive(options, name, wideName);
    MemCpy(options.password, savedPassword, sizeof(savedPassword));
    SecureWipe(savedPassword, sizeof(savedPassword));
  }
  // Every file in place before the destination is let go.
  writer.Stop();
  // Nothing extracted is a warning. (Its message has no text, so nothing is
  // logged.)
  if (extractedCount == 0) errorReporter.RaiseExitCode(ExitWarning);
}

void Extractor::ExtractArchive(ExtractOptions& options, const char* name,
                               const WideChar* wideName) {
  StrCopyBounded(archiveName, name, sizeof(archiveName));
  WcsCopyBounded(archiveWideName, NullToEmptyWide(wideName), WideBufferChars);

  ArchiveFile archive(&options);
  if (!archive.OpenOrReport(name, wideName)) {
    errorReporter.RaiseExitCode(ExitOpenError);
    return;
  }
  if (!archive.IsArchive(true)) {
    // A file that claims to be an archive by its extension is a warning; a
    // module without an attached archive ends quietly.
    if (CmpExt(name, "kel")) errorReporter.RaiseExitCode(ExitWarning);
    return;
  }
  // A wrong password for encrypted headers closes the archive.
  if (!archive.IsOpen()) return;

  archiveLength = archive.Length();
  if (options.password[0] != 0) StrCopyBounded(password, options.password, sizeof(password));
  splitContinues = false;
  modeLimits = CurrentUnixModeLimits();
  previousExtracted = false;
  signatureFound = false;

  currentArchive = &archive;
  for (;;) {
    const int32_t headerSize = archive.ReadHeader();
    if (!ProcessHeader(options, archive, headerSize)) break;
  }
  writer.Drain();
  currentArchive = nullptr;
  // The stream must not keep pointing into the archive object.
  sourceArchive = nullptr;
  destFile = nullptr;
}

bool Extractor::ProcessHeader(ExtractOptions& options, ArchiveFile& archive, int32_t headerSize) {
  if (headerSize == 0) {
    if (!splitContinues) return false;
    // The last file continues in the next volume although this one has no
    // end-of-archive header: follow it.
    if (!SwitchArchiveVolume(archive)) {
      errorReporter.RaiseExitCode(ExitWarning);
      return false;
    }
    signatureFound = false;
  }

  switch (archive.currentHeaderType) {
    case HeaderFile:
      return ProcessFileHeader(options, archive);
    case HeaderService:
      if (StrCmp(archive.serviceHeader.name, ServiceAuthenticity) == 0) signatureFound = true;
      // The service data belongs to the file extracted last: it is in place
      // first (and counts as not extracted if its move failed).
      if (previousExtracted && !writer.Drain()) previousExtracted = false;
      if (previousExtracted) ApplyServiceData(options, archive);
      archive.SeekToNext();
      return true;
    case HeaderOldAuthenticity:
    case HeaderOldSignature:
      signatureFound = true;
      archive.SeekToNext();
      return true;
    case HeaderEnd:
      if (!(archive.endHeader.flags & EndNextVolume)) return false;
      if (!SwitchArchiveVolume(archive)) {
        errorReporter.RaiseExitCode(ExitWarning);
        return false;
      }
      signatureFound = false;
      // The switch has read the new volume's first header; read it again.
      archive.Seek(SeekBegin, static_cast<int64_t>(archive.currentBlockPos));
      return true;
    default:
      archive.SeekToNext();
      return true;
  }
}

bool Extractor::AskFilePassword(const char* name, char* output) {
  return AskPassword(PasswordForFile, name, output, PasswordChars);
}

void Extractor::SetupFileDecryption(const char* filePassword, const uint8_t* salt,
                                    bool newKeyHashing) {
  SetupDecryption(decryptMethod, filePassword, salt, newKeyHashing);
}

void Extractor::ApplyServiceData(ExtractOptions& options, ArchiveFile& archive) {
  ::ApplyServiceData(options, archive, destName, destWideName[0] != 0 ? destWideName : nullptr);
}

bool Extractor::SwitchArchiveVolume(ArchiveFile& archive) {
  // The switch may ask for the next volume: what was written is done first.
  writer.Drain();
  return ::SwitchToNextVolume(archive, nullptr, commandCode);
}

bool Extractor::SwitchToNextVolume() {
  // From inside the stream: the volume switch also sets the stream up for
  // the continued data.
  if (currentArchive == nullptr) return false;
  writer.Drain();
  return ::SwitchToNextVolume(*currentArchive, this, commandCode);
}

void Extractor::ReportProgress(int64_t position, int64_t total) {
  SetProgress(static_cast<uint64_t>(total), static_cast<uint64_t>(position));
  if (UserInterface* ui = CurrentUserInterface()) ui->PumpOneMessage();
}
