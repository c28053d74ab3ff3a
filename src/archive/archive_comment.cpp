// ReadComment and ReadCommentData: see archive_comment.h.
#include "archive/archive_comment.h"

#include "archive/archive_file.h"
#include "platform/error_reporter.h"

namespace {

// Offset of the old-form comment header from the signature: the signature
// and the main header's first 13 bytes.
constexpr int64_t OldCommentHeaderOffset = 20;

}  // namespace

bool ReadComment(ArchiveFile& archive, GrowBuffer<uint8_t>& buffer,
                 GrowBuffer<WideChar>* wideBuffer) {
  // Without the main header's flag or a "CMT" header seen by IsArchive, nothing is searched.
  if (!archive.hasComment) return false;
  FilePositionSaver savedPosition(archive);
  // The old form's header is read, which moves past it, yet no comment comes from it.
  if (archive.mainHeader.flags & MainOldComment) {
    archive.Seek(SeekBegin, archive.sfxOffset + OldCommentHeaderOffset);
    archive.ReadHeader();
    return false;
  }
  // Skips the seven-byte signature and the main header, so the search starts at the first header
  // after it.
  archive.Seek(SeekBegin, int64_t{archive.sfxOffset} + 7 + archive.mainHeader.size);
  if (archive.SearchService(ServiceComment) == 0) return false;
  return ReadCommentData(archive, buffer, wideBuffer) != 0;
}

int32_t ReadCommentData(ArchiveFile& archive, GrowBuffer<uint8_t>& buffer,
                        GrowBuffer<WideChar>* wideBuffer) {
  const bool unicode = (archive.serviceHeader.attributes & CommentUnicode) != 0;
  if (!archive.ReadServiceData(&buffer, nullptr)) return 0;

  if (unicode) {
    // For example, 9 bytes give 4 units.
    const int32_t units = buffer.size / 2;  // an odd last byte is dropped
    GrowBuffer<WideChar> wide;
    wide.SetSize(units + 1);
    RawToWide(buffer.data, wide.data, static_cast<size_t>(units));
    wide.data[units] = 0;
    // Room for the longest ANSI form of every unit, and the terminator.
    const int64_t ansiBytes = int64_t{4} * units + 1;
    // Four bytes per unit: a comment above about 536 million units cannot be sized in an int32 and
    // is reported as out of memory.
    if (ansiBytes > INT32_MAX) errorReporter.ReportMemoryError();
    buffer.SetSize(static_cast<int32_t>(ansiBytes));
    if (!WideToChar(wide.data, reinterpret_cast<char*>(buffer.data),
                    static_cast<size_t>(buffer.size))) {
      // A failed conversion leaves an empty comment, so ReadComment returns false.
      buffer.data[0] = 0;
    }
    // The size becomes the ANSI length up to the first zero, which is what ReadCommentData
    // returns.
    buffer.SetSize(static_cast<int32_t>(StrLen(reinterpret_cast<const char*>(buffer.data))));
    if (wideBuffer != nullptr) {
      wideBuffer->SetSize(units + 1);
      WcsCpy(wideBuffer->data, wide.data);
      wideBuffer->SetSize(static_cast<int32_t>(WcsLen(wide.data)));
    }
  } else if (wideBuffer != nullptr) {
    const int32_t length = buffer.size;
    GrowBuffer<char> text;
    text.SetSize(length + 1);
    MemCpy(text.data, buffer.data, static_cast<size_t>(length));
    text.data[length] = 0;
    wideBuffer->SetSize(length + 1);
    // The ANSI bytes in `buffer` stay as read; only the wide copy is converted.
    if (!CharToWide(text.data, wideBuffer->data, static_cast<size_t>(wideBuffer->size))) {
      wideBuffer->data[0] = 0;
    }
    wideBuffer->SetSize(static_cast<int32_t>(WcsLen(wideBuffer->data)));
  }
  return buffer.size;
}
