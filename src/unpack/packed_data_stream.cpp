// PackedDataStream: chunked packed reads with the packed CRC of split files,
// volume following through the hook, decryption of whole 16-byte blocks, and
// the unpacked side with its counters and CRC.
#include "unpack/packed_data_stream.h"

#include <cstring>

#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "platform/error_reporter.h"

PackedDataStream::PackedDataStream() { ResetStream(); }

// Both CRCs start at all ones and are complemented by whoever reads the result; the memory
// pointer, its room and archiveLength keep their values.
void PackedDataStream::ResetStream() {
  memoryOutput = false;
  packedRemaining = 0;
  progressEnabled = true;
  suppressWrite = false;
  suppressCrc = false;
  sourceArchive = nullptr;
  destFile = nullptr;
  hasSubBlockHeader = false;
  subBlockFlags = 0;
  commandCode = 0;
  splitContinues = false;
  volumeMissing = false;
  packedReadCount = 0;
  unpackedWriteCount = 0;
  unpackedCrc = 0xFFFFFFFFu;
  packedCrc = 0xFFFFFFFFu;
  decryptMethod = 0;
}

void PackedDataStream::AttachFiles(PackedSource* archive, UnpackedSink* dest) {
  if (archive != nullptr) sourceArchive = archive;
  if (dest != nullptr) destFile = dest;
}

// A negative size makes WriteUnpacked drop every chunk while still counting it.
void PackedDataStream::DirectOutputToMemory(void* buffer, int32_t size) {
  memoryOutput = true;
  memoryOutputPtr = static_cast<uint8_t*>(buffer);
  memoryOutputLeft = size;
}

void PackedDataStream::SetupDecryption(uint32_t method, const char* password,
                                       const uint8_t* salt, bool newKeyHashing) {
  // An empty password turns decryption off, yet the key is still set up below.
  decryptMethod = password[0] != 0 ? method : 0;
  // Versions below 29 carry no key derivation of their own.
  constexpr uint32_t FirstDerivingVersion = 29;
  SetupAesKey(&decryptor, password, salt, newKeyHashing, method < FirstDerivingVersion);
}

void PackedDataStream::DecryptPacked(uint8_t* buffer, uint32_t size) {
  AesDecryptCbc(&decryptor, buffer, static_cast<int32_t>(size));
}

int32_t PackedDataStream::ReadPacked(void* buffer, uint32_t count) {
  auto* dest = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  int32_t last = 0;
  // Each pass reads at most what is left of the file part; the loop goes round again only when the
  // part ends, more volumes follow and bytes are still wanted: count 100 with 30 left reads 30,
  // switches volume, then reads up to 70 more.
  while (count > 0) {
    uint32_t chunk = count;
    if (packedRemaining < static_cast<int64_t>(chunk))
      chunk = packedRemaining > 0 ? static_cast<uint32_t>(packedRemaining) : 0;
    if (sourceArchive == nullptr || !sourceArchive->IsOpen()) return -1;
    // At the end of a file's packed data the decoder still asks for more;
    // there is nothing to read then, and no call to make.
    last = chunk > 0 ? sourceArchive->Read(dest, chunk) : 0;
    // A read error ends the loop; the result is then -1 and nothing is decrypted.
    if (last == -1) break;
    const uint32_t flags = hasSubBlockHeader ? subBlockFlags : sourceArchive->CurrentFileFlags();
    if (flags & HeaderFlagSplitAfter) packedCrc = Crc32Update(packedCrc, dest, static_cast<size_t>(last));
    packedReadCount += last;
    total += last;
    dest += last;
    count -= static_cast<uint32_t>(last);
    packedRemaining -= last;
    if (packedRemaining == 0 && splitContinues) {
      if (!SwitchToNextVolume()) {
        volumeMissing = true;
        return -1;
      }
      if (count > 0) continue;
    }
    break;
  }
  // The progress position is the header's offset plus all packed bytes read so far.
  if (sourceArchive != nullptr && progressEnabled)
    ReportProgress(sourceArchive->CurrentBlockPosition() + packedReadCount, archiveLength);
  int32_t result = -1;
  if (last != -1) {
    if (decryptMethod != 0)
      DecryptPacked(static_cast<uint8_t*>(buffer), static_cast<uint32_t>((total + 15) & ~int64_t{15}));
    result = static_cast<int32_t>(total);
  }
  errorReporter.IdleCheck();
  return result;
}

void PackedDataStream::WriteUnpacked(const void* data, uint32_t size) {
  if (memoryOutput) {
    // A chunk that does not fit is dropped whole yet still counted and checksummed below: 10 bytes
    // of room and a 20-byte chunk write nothing and leave the room at 10; suppressWrite does not
    // apply to memory output.
    if (memoryOutputLeft >= 0 && size <= static_cast<uint32_t>(memoryOutputLeft)) {
      if (size > 0) std::memcpy(memoryOutputPtr, data, size);
      memoryOutputPtr += size;
      memoryOutputLeft -= static_cast<int32_t>(size);
    }
  } else if (!suppressWrite && destFile != nullptr) {
    destFile->Write(data, size);
  }
  unpackedWriteCount += size;
  if (!suppressCrc) unpackedCrc = Crc32Update(unpackedCrc, data, size);
  errorReporter.IdleCheck();
}
