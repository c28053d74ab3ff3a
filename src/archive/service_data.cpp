// ReadServiceData: unpacking the data of a service block (the comment, and
// security data and streams for the extraction) into memory or a file.
#include <cstdint>
#include <new>

#include "archive/archive_file.h"
#include "platform/error_reporter.h"
#include "platform/heap.h"
#include "unpack/decompressor.h"

bool ArchiveFile::ReadServiceData(GrowBuffer<uint8_t>* buffer, FileHandle* destFile) {
  ServiceHeader& header = serviceHeader;
  if (computedHeaderCrc != header.crc) {
    errorReporter.RaiseExitCode(ExitCrcError);
    return false;
  }
  if (header.method < MethodStore || header.method > MethodBest ||
      header.unpackVersion > MaxUnpackVersion) {
    return false;
  }
  if (buffer != nullptr) buffer->SetSize(0);
  if (header.packedSize == 0 && !(header.flags & FileSplitAfter)) return true;

  dataStream.ResetStream();
  FileUnpackedSink sink(destFile != nullptr ? *destFile : *this);
  if (destFile == nullptr) {
    // The buffer's element count is 32-bit signed; a larger size cannot be
    // held in memory by this module at all.
    if (header.unpackedSize > static_cast<uint32_t>(INT32_MAX)) errorReporter.ReportMemoryError();
    if (buffer == nullptr) return false;
    buffer->SetSize(static_cast<int32_t>(header.unpackedSize));
    dataStream.DirectOutputToMemory(buffer->data, buffer->size);
  }
  if (header.flags & FileEncrypted) {
    // Without a password the data cannot be read; nothing is reported.
    if (options->password[0] == 0) return false;
    dataStream.SetupDecryption(header.unpackVersion, options->password,
                               (header.flags & FileHasSalt) ? header.salt : nullptr,
                               header.unpackVersion >= 36);
  }
  dataStream.packedRemaining = header.packedSize;
  dataStream.AttachFiles(&packedSource, destFile != nullptr ? &sink : nullptr);
  dataStream.splitContinues = (header.flags & FileSplitAfter) != 0;
  dataStream.hasSubBlockHeader = true;
  dataStream.subBlockFlags = header.flags;

  if (header.method == MethodStore) {
    CopyStored(dataStream, header.unpackedSize);
  } else {
    // The decoder is large (tables and input buffer), so it lives on the heap.
    void* block = MemAlloc(sizeof(Decompressor));
    if (block == nullptr) errorReporter.ReportMemoryError();
    Decompressor* decompressor = new (block) Decompressor(&dataStream);
    decompressor->SetupWindow(nullptr);
    decompressor->expectedSize = header.unpackedSize;
    decompressor->Decompress(header.unpackVersion, false);
    decompressor->~Decompressor();
    MemFree(block);
  }

  // Data shorter than its header claims leaves the rest of the buffer
  // unwritten: the comment is only what was delivered.
  if (buffer != nullptr && dataStream.unpackedWriteCount < static_cast<uint64_t>(buffer->size)) {
    buffer->SetSize(static_cast<int32_t>(dataStream.unpackedWriteCount));
  }
  if (~dataStream.unpackedCrc != header.dataCrc) {
    errorReporter.RaiseExitCode(ExitCrcError);
    if (buffer != nullptr) buffer->SetSize(0);
    return false;
  }
  return true;
}
