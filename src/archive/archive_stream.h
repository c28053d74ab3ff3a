// The archive's side of the packed data stream: the archive file as the source
// of packed bytes, a FileHandle as the sink of unpacked bytes, and the copy
// loop for stored data.
//
// The decoders only know PackedSource and UnpackedSink (src/unpack/), so the
// archive and extraction code connect their files through these adapters.
#pragma once

#include <cstdint>

#include "unpack/packed_data_stream.h"

class ArchiveFile;
class FileHandle;

class ArchivePackedSource : public PackedSource {
 public:
  explicit ArchivePackedSource(ArchiveFile& archive) : archive(&archive) {}
  bool IsOpen() const override;
  int32_t Read(void* buffer, uint32_t count) override;
  // Flags of the archive's current file header.
  uint32_t CurrentFileFlags() const override;
  int64_t CurrentBlockPosition() const override;

 private:
  ArchiveFile* archive;
};

class FileUnpackedSink : public UnpackedSink {
 public:
  explicit FileUnpackedSink(FileHandle& file) : file(&file) {}
  void Write(const void* data, uint32_t size) override;

 private:
  FileHandle* file;
};

// The buffer of the stored-data copy.
constexpr uint32_t CopyStoredBufferBytes = 65536;

// Copies stored data from the stream's input to its output. With `size` not
// negative at most `size` bytes are delivered, although the stream is still
// read until it reports 0 (or -1); a negative size copies everything.
void CopyStored(PackedDataStream& stream, int64_t size);
