// Fuzz target: the walk of the block headers that finds a cut or damaged
// archive before anything is asked (WalkBlocks).
//
// Properties: the walk leaves the file where it stood; it raises no exit
// code; and when it finds a plain archive whole, reading its headers as the
// extraction does meets no block reaching past the end of the file and no
// broken header before the end block.
#include <cstdint>
#include <cstdlib>

#include "archive/archive_file.h"
#include "archive/archive_walk.h"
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
    ExtractOptions options;
    StrCopyBounded(options.password, "fuzz password", sizeof(options.password));
    ArchiveFile archive(&options);
    if (!archive.Open(name, nullptr)) return 0;
    archive.quiet = true;
    if (!archive.IsArchive(true) || !archive.IsOpen()) return 0;
    errorReporter.Reset();
    const int64_t start = archive.Tell();
    const BlockWalk walk = WalkBlocks(archive);
    Check(errorReporter.ExitCodeValue() == ExitSuccess);
    if (!archive.IsOpen()) return 0;  // a header that failed its decryption
    Check(archive.Tell() == start);
    if (walk.result != BlockWalkResult::Whole || archive.encryptedHeaders) return 0;
    const uint64_t length = static_cast<uint64_t>(archive.Length());
    for (int headers = 0; headers < 4096; ++headers) {
      if (archive.ReadHeader() == 0) {
        Check(!archive.brokenHeader);
        break;
      }
      Check(!archive.brokenHeader && archive.nextBlockPos <= length);
      if (archive.currentHeaderType == HeaderEnd) break;
      archive.SeekToNext();
    }
  } catch (const FuzzFatalExit&) {
  }
  return 0;
}
