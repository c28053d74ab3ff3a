// ArchiveFile: opening an archive and finding its signature; see
// archive_file.h.
#include "archive/archive_file.h"

#include <cstdint>

#include "archive/archive_signature.h"
#include "platform/error_reporter.h"
#include "platform/heap.h"
#include "ui/info_log.h"
#include "ui/message_table.h"

namespace {

constexpr int MessageNotArchive = 120;
constexpr int MessageMainHeaderCorrupt = 124;

// Frees the search buffer on every way out.
struct SearchBuffer {
  uint8_t* data;
  explicit SearchBuffer(size_t bytes) : data(static_cast<uint8_t*>(MemAlloc(bytes))) {}
  ~SearchBuffer() { MemFree(data); }
  SearchBuffer(const SearchBuffer&) = delete;
  SearchBuffer& operator=(const SearchBuffer&) = delete;
};

}  // namespace

ArchiveFile::ArchiveFile(ExtractOptions* givenOptions)
    : options(givenOptions != nullptr ? givenOptions : &defaultOptions) {
  shareWrite = options->shareWrite;
}

ArchiveFile::~ArchiveFile() = default;

void ArchiveFile::SeekToNext() {
  // A block may announce more data than the file holds, even more than any
  // file can hold. Where the system cannot go to its end, the archive simply
  // ends: the position goes to the file's end, where the next ReadHeader
  // finds no bytes and reports the unexpected end, and the entries before
  // stay as they were extracted.
  if (nextBlockPos <= static_cast<uint64_t>(INT64_MAX) &&
      RawSeek(SeekBegin, static_cast<int64_t>(nextBlockPos)))
    return;
  Seek(SeekEnd, 0);
}

bool ArchiveFile::FindSignature() {
  SearchBuffer search(SignatureSearchBufferBytes);
  if (search.data == nullptr) errorReporter.ReportMemoryError();
  const int64_t start = Tell();
  const int32_t got = Read(search.data, SignatureSearchReadBytes);
  if (got < static_cast<int32_t>(SignatureBytes)) return false;
  uint8_t signature[SignatureBytes];
  BuildSignature(signature);
  const int32_t lastStart = got - static_cast<int32_t>(SignatureBytes);
  for (int32_t i = 0; i <= lastStart; ++i) {
    if (search.data[i] != signature[0] || !IsSignature(search.data + i)) continue;
    sfxOffset = static_cast<uint32_t>(start + i);
    Seek(SeekBegin, sfxOffset);
    uint8_t again[SignatureBytes];
    if (Read(again, SignatureBytes) != static_cast<int32_t>(SignatureBytes)) return false;
    return true;
  }
  return false;
}

bool ArchiveFile::IsArchive(bool tolerateDamagedMainHeader) {
  encryptedHeaders = false;
  uint8_t marker[SignatureBytes];
  if (Read(marker, SignatureBytes) != static_cast<int32_t>(SignatureBytes)) return false;
  sfxOffset = 0;
  if (!IsSignature(marker) && !FindSignature()) return false;

  // A signature followed by something other than a main header is no archive:
  // the main header record would otherwise keep the values of no header.
  if (ReadHeader() == 0 || currentHeaderType != HeaderMain) return false;
  SeekToNext();

  if (computedHeaderCrc != mainHeader.crc) {
    ReportErrorText("%s", LoadMessage(MessageMainHeaderCorrupt));
    if (!tolerateDamagedMainHeader) return false;
  }
  volume = (mainHeader.flags & MainVolume) != 0;
  solid = (mainHeader.flags & MainSolid) != 0;
  hasComment = (mainHeader.flags & MainOldComment) != 0;
  encryptedHeaders = (mainHeader.flags & MainEncryptedHeaders) != 0;

  if (mainHeader.encryptionVersion > MaxUnpackVersion) {
    errorReporter.RaiseExitCode(ExitWarning);
    return false;
  }

  // Look ahead for a "CMT" service header among the headers that follow the
  // main header: it marks a comment even without the main header's flag.
  {
    FilePositionSaver savedPosition(*this);
    const uint64_t savedCurrent = currentBlockPos;
    const uint64_t savedNext = nextBlockPos;
    while (ReadHeader() != 0 && currentHeaderType == HeaderService) {
      if (StrCmp(serviceHeader.name, ServiceComment) == 0) hasComment = true;
      SeekToNext();
    }
    currentBlockPos = savedCurrent;
    nextBlockPos = savedNext;
  }
  return true;
}

bool ArchiveFile::OpenArchive(const char* name, const WideChar* wideName) {
  if (!OpenOrReport(name, wideName)) return false;
  if (IsArchive(false)) return true;
  ReportErrorText("%s", LoadMessage(MessageNotArchive));
  Close();
  return false;
}

bool ArchiveFile::IsArchiveOrFatal(bool tolerateDamagedMainHeader) {
  if (IsArchive(tolerateDamagedMainHeader)) return true;
  ReportErrorText("%s", LoadMessage(MessageNotArchive));
  errorReporter.FatalExit(ExitFatal);
}
