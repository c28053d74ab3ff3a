// Fuzz target: ReadHeader on arbitrary header bytes, and DecodePackedName on
// arbitrary name fields.
//
// The input is read as a sequence of headers from offset 0 (the archive state
// is that of an archive without encrypted headers). Properties checked:
// reading always moves forward, names stay terminated within their buffers,
// and the decoded compact name never exceeds its capacity.
#include <cstdint>
#include <cstdlib>

#include "archive/archive_file.h"
#include "archive/packed_name.h"
#include "fuzz_archive_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // DecodePackedName: the first byte splits the input into field and data.
  if (size > 0) {
    const size_t split = size > 1 ? data[0] % size : 0;
    WideChar out[64];
    const size_t capacity = 1 + data[size - 1] % 64;
    const size_t units =
        DecodePackedName(data + 1, split, data + split, size - split, out, capacity);
    Check(units < capacity && out[units] == 0);
  }

  const char* name = WriteFuzzInput(data, size);
  if (name == nullptr) return 0;
  try {
    ArchiveFile archive;
    if (!archive.Open(name, nullptr)) return 0;
    for (int headers = 0; headers < 64; ++headers) {
      const int32_t read = archive.ReadHeader();
      if (read == 0) break;
      Check(archive.nextBlockPos > archive.currentBlockPos);
      Check(StrLen(archive.fileHeader.name) < NameChars);
      Check(WcsLen(archive.fileHeader.wideName) < NameChars);
      Check(StrLen(archive.serviceHeader.name) < NameChars);
      archive.SeekToNext();
    }
  } catch (const FuzzFatalExit&) {
  }
  return 0;
}
