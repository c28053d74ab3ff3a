// PackedDataStream: the one bridge between the packed bytes of a file in the
// archive and the unpacked bytes that reach the destination.
//
// The input side reads the current file's packed data from a PackedSource,
// keeps a CRC32 of the packed bytes of split files, decrypts what it read and
// reports progress; the output side takes unpacked bytes, writes them to an
// UnpackedSink or into a memory buffer, counts them and keeps their CRC32.
// The decoders see only these two calls, so they do not depend on archive
// code: the archive's file and the destination file come in through the two
// small interfaces below.
//
// Three hooks are virtual so that the object that drives an extraction (it
// derives from this class) can supply them: the volume switch, decryption and
// the progress display. By default there is no next volume, data is decrypted
// with the stream's own cipher, and progress goes nowhere.
#pragma once

#include <cstdint>

#include "crypt/aes.h"

// Where packed bytes come from: the archive file, positioned at the packed
// data of the current file.
class PackedSource {
 public:
  virtual ~PackedSource() = default;
  // False when the file is not open (invalid handle).
  virtual bool IsOpen() const = 0;
  // Reads up to `count` bytes; the number read (0 at the end), or -1.
  virtual int32_t Read(void* buffer, uint32_t count) = 0;
  // Flags of the archive's current file header (0x02: continues in the next
  // volume).
  virtual uint32_t CurrentFileFlags() const = 0;
  // Offset of the header being processed, the base of the progress position.
  virtual int64_t CurrentBlockPosition() const = 0;
};

// Where unpacked bytes go: the destination file. Write failures are handled
// by the file object behind it.
class UnpackedSink {
 public:
  virtual ~UnpackedSink() = default;
  virtual void Write(const void* data, uint32_t size) = 0;
};

// Flag of a file or service header: the packed data continues in the next
// volume.
constexpr uint32_t HeaderFlagSplitAfter = 0x02;

class PackedDataStream {
 public:
  PackedDataStream();
  virtual ~PackedDataStream() = default;
  PackedDataStream(const PackedDataStream&) = delete;
  PackedDataStream& operator=(const PackedDataStream&) = delete;

  // Sets every field to its reset value (the memory buffer and archiveLength
  // are kept).
  void ResetStream();
  // Each non-null argument replaces the current source or destination.
  void AttachFiles(PackedSource* archive, UnpackedSink* dest);
  void DirectOutputToMemory(void* buffer, int32_t size);
  // decryptMethod = `method` (the unpack version of an encrypted file, 0 when
  // it is not encrypted) when `password` is not empty, else 0; then sets the
  // decryptor up from the password and `salt` (8 bytes or null). No key is
  // derived for versions below 29; the decryptor keeps its state then.
  void SetupDecryption(uint32_t method, const char* password, const uint8_t* salt,
                       bool newKeyHashing);

  // Reads up to `count` packed bytes into `buffer`: bytes read, or -1. One call
  // reads at most one chunk unless it crosses into the next volume; fewer
  // bytes than asked come only at the end of the file part, at the end of the
  // archive file, or on a read error. With decryption on, `buffer` must have
  // room for `count` rounded up to 16.
  int32_t ReadPacked(void* buffer, uint32_t count);
  // Delivers unpacked bytes: to the memory buffer (a chunk that does not fit
  // is dropped whole) or the destination, then counts and checksums them.
  void WriteUnpacked(const void* data, uint32_t size);

  // Hooks (see the file comment).
  // Opens the next volume and updates splitContinues, packedRemaining,
  // archiveLength, packedReadCount and packedCrc; false when it is missing.
  virtual bool SwitchToNextVolume() { return false; }
  // Decrypts `size` bytes (a multiple of 16) in place with `decryptor`,
  // continuing its CBC stream.
  virtual void DecryptPacked(uint8_t* buffer, uint32_t size);
  // Shows `position` of `total` and dispatches one waiting window message.
  virtual void ReportProgress(int64_t /*position*/, int64_t /*total*/) {}

  bool memoryOutput = false;
  int32_t memoryOutputLeft = 0;
  uint8_t* memoryOutputPtr = nullptr;
  int64_t packedRemaining = 0;
  bool progressEnabled = true;
  bool suppressWrite = false;
  bool suppressCrc = false;
  PackedSource* sourceArchive = nullptr;
  UnpackedSink* destFile = nullptr;
  // When hasSubBlockHeader is set, subBlockFlags (the flags of the service
  // header being read, a comment's for example) replace those of the
  // archive's current file header in the packed-CRC decision.
  bool hasSubBlockHeader = false;
  uint32_t subBlockFlags = 0;
  char commandCode = 0;
  bool splitContinues = false;
  bool volumeMissing = false;
  int64_t archiveLength = 0;
  int64_t packedReadCount = 0;
  uint64_t unpackedWriteCount = 0;
  uint32_t unpackedCrc = 0xFFFFFFFFu;
  uint32_t packedCrc = 0xFFFFFFFFu;
  // 0: no decryption; else the unpack version of the encrypted file.
  uint32_t decryptMethod = 0;
  // The cipher of the current file's data (set up by SetupDecryption).
  AesCipher decryptor;
};
