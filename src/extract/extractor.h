// Extractor: one extraction run over the archives named in ExtractOptions.
//
// The extractor is the run's PackedDataStream (every file's packed data flows
// through it into the output file) and owns the one Decompressor of the run,
// so that the files of a solid archive continue the decoder's state. For each
// archive it reads header after header and hands each to ProcessHeader: file
// headers extract a file or folder (extract_file.cpp), service and
// authenticity headers are noted, an end-of-archive header ends the archive.
//
// Run-wide state:
//   extractedCount     files and folders processed for extraction in this run;
//                      0 at the end raises exit code 1
//   password           password in use for encrypted files (zeroed at the end)
//   previousExtracted  the entry of the last file header was extracted, so the
//                      security data and streams after it belong to it
//   destName, destWideName  where that entry went (wide empty when the header
//                      had no Unicode name)
//   passwordCancelled  no password was given for an encrypted file; the
//                      archive's extraction ended there
//   signatureFound     an authenticity block was met: no later file header of
//                      this archive is processed
//
// Hooks left to the encryption and volume work (virtual, with defaults that
// keep an unencrypted single-volume archive whole): asking for a file's
// password, setting up the file's cipher, decrypting packed data, switching to
// the next volume, and applying "ACL"/"STM" service data.
#pragma once

#include <cstdint>

#include "archive/archive_file.h"
#include "archive/archive_stream.h"
#include "archive/extract_options.h"
#include "extract/output_writer.h"
#include "extract/unix_mode.h"
#include "platform/strings.h"
#include "unpack/decompressor.h"
#include "unpack/packed_data_stream.h"

class Extractor : public PackedDataStream {
 public:
  // Creates the decompressor with its window; a failed allocation is fatal.
  Extractor();
  // Destroys the decompressor and zeroes the password.
  ~Extractor() override;

  void RunExtraction(ExtractOptions& options);
  void ExtractArchive(ExtractOptions& options, const char* name, const WideChar* wideName);
  // One header; false ends the current archive.
  bool ProcessHeader(ExtractOptions& options, ArchiveFile& archive, int32_t headerSize);

  // ---- Hooks (see the file comment) ----
  // Puts a password for the encrypted file `name` into `password`
  // (PasswordChars bytes). The default knows none.
  virtual bool AskFilePassword(const char* name, char* output);
  // Prepares decryption of the next file's data; `salt` is null without one.
  virtual void SetupFileDecryption(const char* password, const uint8_t* salt, bool newKeyHashing);
  // Applies the data of the current service header ("ACL", "STM") to the
  // entry extracted last (security_data.h).
  virtual void ApplyServiceData(ExtractOptions& options, ArchiveFile& archive);
  // Opens the next volume of `archive` and reads its first header. The
  // default has no volumes.
  virtual bool SwitchArchiveVolume(ArchiveFile& archive);

  // PackedDataStream hooks.
  bool SwitchToNextVolume() override;
  void ReportProgress(int64_t position, int64_t total) override;

  Decompressor* decompressor = nullptr;
  uint32_t extractedCount = 0;
  char archiveName[PathBufferChars] = {};
  WideChar archiveWideName[WideBufferChars] = {};
  char password[PasswordChars] = {};
  bool previousExtracted = false;
  char destName[PathBufferChars] = {};
  WideChar destWideName[WideBufferChars] = {};
  bool passwordCancelled = false;
  bool signatureFound = false;
  // Writes the output files on a thread of its own while the run extracts
  // (output_writer.h); inactive when testing or without a thread.
  OutputWriter writer;
  // The mode limits of this process, read once per archive.
  UnixModeLimits modeLimits;

 private:
  bool ProcessFileHeader(ExtractOptions& options, ArchiveFile& archive);
  bool ExtractFolder(ExtractOptions& options, ArchiveFile& archive, const WideChar* wdest,
                     uint32_t unixMode);
  void SetEntryTimes(ExtractOptions& options, const FileHeader& header, FileHandle* file,
                     const char* name);

  ArchiveFile* currentArchive = nullptr;  // the archive being read
};
