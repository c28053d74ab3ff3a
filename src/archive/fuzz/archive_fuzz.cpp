// Fuzz target: whole archives as the module meets them. The input file is
// tested as an archive (signature at 0 or found by the search), its comment is
// read (unpacked when packed), and every header is read to the end.
//
// Properties: a comment is only reported when its data CRC matched (a failed
// CRC never reports success), reading always moves forward, and the exit
// code stays one of the codes the reader may raise.
#include <cstdint>
#include <cstdlib>

#include "archive/archive_comment.h"
#include "archive/archive_file.h"
#include "crypt/crc32.h"
#include "fuzz_archive_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = WriteFuzzInput(data, size);
  if (name == nullptr) return 0;
  try {
    ArchiveFile archive;
    if (!archive.Open(name, nullptr)) return 0;
    if (!archive.IsArchive(true)) return 0;
    GrowBuffer<uint8_t> comment;
    GrowBuffer<WideChar> wideComment;
    if (ReadComment(archive, comment, &wideComment)) {
      Check(comment.size > 0);
      // Stored bytes arrive unchanged: the CRC of a non-Unicode comment is
      // that of the header.
      if (!(archive.serviceHeader.attributes & CommentUnicode)) {
        Check(Crc32(comment.data, static_cast<size_t>(comment.size)) ==
              archive.serviceHeader.dataCrc);
      }
    }
    for (int headers = 0; headers < 4096; ++headers) {
      if (archive.ReadHeader() == 0) break;
      Check(archive.nextBlockPos > archive.currentBlockPos);
      archive.SeekToNext();
    }
    const int code = errorReporter.ExitCodeValue();
    Check(code == ExitSuccess || code == ExitWarning || code == ExitCrcError);
  } catch (const FuzzFatalExit&) {
  }
  return 0;
}
