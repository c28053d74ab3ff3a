// ArchiveFile: an open archive (or volume), found at the start of a file or
// inside a self-extracting module, read block header by block header.
//
// The archive object is a FileHandle on the archive's file with the state of
// the reading: where the header read last starts (currentBlockPos) and where
// the block after it starts (nextBlockPos, past the header and its data), the
// offset of the signature, the archive's properties from the main header, and
// the last header of each kind. After every header that ReadHeader returns,
// nextBlockPos > currentBlockPos, so reading always moves forward.
//
// Finding the archive (IsArchive): the signature at offset 0, or the first one
// found in the 524272 bytes from offset 7. A signature at offsets 1 to 6, or
// one that does not lie wholly within the first 524279 bytes, is never found.
//
// Encrypted headers: every header after the main header is preceded by an
// 8-byte salt and stored in whole 16-byte cipher blocks. SetupHeaderDecryption
// (aes_header_cipher.cpp) sets headerCipher up for each of them from the
// password (asking for it when none is known) and that salt.
#pragma once

#include <cstdint>

#include "archive/aes_header_cipher.h"
#include "archive/archive_stream.h"
#include "archive/extract_options.h"
#include "archive/header_reader.h"
#include "archive/header_records.h"
#include "platform/file_handle.h"
#include "unpack/packed_data_stream.h"

// Bytes of the search window for the signature, and the bytes of the buffer
// that are never compared as data.
constexpr int32_t SignatureSearchBufferBytes = 524288;
constexpr int32_t SignatureSearchSpareBytes = 16;
constexpr int32_t SignatureSearchReadBytes =
    SignatureSearchBufferBytes - SignatureSearchSpareBytes;
// The last offset at which the search still finds a signature.
constexpr int64_t LastSignatureOffset = 7 + SignatureSearchReadBytes - 7;
static_assert(LastSignatureOffset == 524272);

class ArchiveFile : public FileHandle {
 public:
  // With null options, `options` points to defaultOptions.
  explicit ArchiveFile(ExtractOptions* options = nullptr);
  ~ArchiveFile() override;

  // Finds and checks the archive in the open file and reads its properties.
  bool IsArchive(bool tolerateDamagedMainHeader);
  // OpenOrReport, then IsArchive(false); a file that is not an archive is
  // reported (message 120) and closed.
  bool OpenArchive(const char* name, const WideChar* wideName);
  // IsArchive; a failure is reported (message 120) and ends the run (exit 2).
  bool IsArchiveOrFatal(bool tolerateDamagedMainHeader);
  void SeekToNext();

  // Reads the header at the current position; the number of header bytes
  // read, or 0 at the end of the archive or on an error.
  int32_t ReadHeader();
  // Reads headers, skipping each, until one of `type`; 0 at the end, on an
  // error, or at the end-of-archive header (unless that is the type asked).
  int32_t SearchHeader(uint8_t type);
  // Like SearchHeader for a service header named `name` (byte for byte).
  int32_t SearchService(const char* name);
  // Unpacks the data of the current service header into `buffer` (resized to
  // the unpacked size) or into `destFile`.
  bool ReadServiceData(GrowBuffer<uint8_t>* buffer, FileHandle* destFile);

  bool IsDirectory() const;
  bool IsVolumeLabel() const;
  // Host system 3 and above: attributes 0x10 for a folder, else 0x20.
  void NormalizeAttributes();

  // Sets headerCipher up for the header about to be read from the password
  // and headerSalt and installs it as headerDecryptor. Without a password it
  // asks for one; when none comes, the archive is closed and the run ends
  // (exit code 255).
  bool SetupHeaderDecryption();

  HeaderCipher* headerDecryptor = nullptr;
  AesHeaderCipher headerCipher;
  // Unpacks service data (the comment); reads through packedSource.
  PackedDataStream dataStream;
  ArchivePackedSource packedSource{*this};
  ExtractOptions* options;
  ExtractOptions defaultOptions;
  uint8_t headerSalt[SaltBytes] = {};
  uint64_t currentBlockPos = 0;
  uint64_t nextBlockPos = 0;
  uint32_t currentHeaderType = 0;
  BaseHeader currentHeader;  // common start of the header read last
  MainHeader mainHeader;
  FileHeader fileHeader;
  ServiceHeader serviceHeader;
  EndHeader endHeader;
  uint16_t computedHeaderCrc = 0;
  uint32_t sfxOffset = 0;
  bool volume = false;
  bool solid = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  bool brokenHeader = false;
  // Set while the headers are only walked (archive_walk.h): ReadHeader then
  // logs nothing and raises no exit code; brokenHeader still tells.
  bool quiet = false;

 private:
  bool FindSignature();
  void ReadFileOrServiceFields(HeaderReader& reader, FileHeader& header);
  void ReadExtendedTimes(HeaderReader& reader);
  void ReportCorruptHeader(const char* name);
  void RaiseHeaderCode(int code);
};
