// The archive's side of the packed data stream; see archive_stream.h.
#include "archive/archive_stream.h"

#include "archive/archive_file.h"
#include "platform/error_reporter.h"
#include "platform/heap.h"

bool ArchivePackedSource::IsOpen() const { return archive->IsOpen(); }

int32_t ArchivePackedSource::Read(void* buffer, uint32_t count) {
  // FileHandle reads take a signed count; the stream asks for at most a
  // buffer's worth at a time.
  const uint32_t limited = count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count;
  return archive->Read(buffer, static_cast<int32_t>(limited));
}

uint32_t ArchivePackedSource::CurrentFileFlags() const { return archive->fileHeader.flags; }

int64_t ArchivePackedSource::CurrentBlockPosition() const {
  return static_cast<int64_t>(archive->currentBlockPos);
}

void FileUnpackedSink::Write(const void* data, uint32_t size) { file->Write(data, size); }

void CopyStored(PackedDataStream& stream, int64_t size) {
  // The buffer is owned by a scope guard: a fatal report inside the loop never
  // returns here, and a test's exit hook unwinds through this frame.
  struct Buffer {
    uint8_t* data = static_cast<uint8_t*>(MemAlloc(CopyStoredBufferBytes));
    ~Buffer() { MemFree(data); }
  } buffer;
  if (buffer.data == nullptr) errorReporter.ReportMemoryError();
  for (;;) {
    const int32_t got = stream.ReadPacked(buffer.data, CopyStoredBufferBytes);
    if (got <= 0) break;
    uint32_t piece = static_cast<uint32_t>(got);
    if (size >= 0) {
      if (static_cast<int64_t>(piece) > size) piece = static_cast<uint32_t>(size);
      size -= piece;
    }
    stream.WriteUnpacked(buffer.data, piece);
  }
}
