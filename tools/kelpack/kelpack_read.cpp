// kelpack list and kelpack test; see kelpack_read.h.
//
// Both walk the archive with ArchiveFile::ReadHeader exactly as the module's
// extraction does. test decodes every file with the module's Decompressor (one
// decoder for the whole archive, so solid files continue their stream) and
// compares each CRC; messages of the reading code reach standard error through
// the packer's user interface, and its exit codes merge into the result.
#include "kelpack_read.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive_comment.h"
#include "archive/archive_file.h"
#include "archive/archive_stream.h"
#include "platform/error_reporter.h"
#include "platform/strings.h"
#include "unpack/decompressor.h"

namespace {

// A printable form of the current file header's name: the Unicode form when
// there is one, else the stored name converted to ANSI.
// On POSIX the stored "\\" separators are shown as "/".
std::string DisplayName(const FileHeader& header) {
  char text[4 * NameChars];
  std::string name = header.wideName[0] != 0 && WideToChar(header.wideName, text, sizeof(text))
                         ? std::string(text)
                         : std::string(OemToAnsiStatic(header.name));
#if !defined(_WIN32)
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  return name;
}

constexpr char DirectoryMark =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

std::string AttributeText(const FileHeader& header, bool directory) {
  if (header.hostSystem <= HostWindows) {
    std::string s = ".....";
    if (directory || (header.attributes & 0x10)) s[0] = 'D';
    if (header.attributes & 0x01) s[1] = 'R';
    if (header.attributes & 0x02) s[2] = 'H';
    if (header.attributes & 0x04) s[3] = 'S';
    if (header.attributes & 0x20) s[4] = 'A';
    return s;
  }
  const uint32_t mode = header.attributes;
  std::string s = directory ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? letters[i] : '-';
  return s;
}

bool OpenForReading(ArchiveFile& archive, const char* name) {
  errorReporter.Reset();
  return archive.OpenArchive(name, nullptr);
}

}  // namespace

int ListArchive(const char* name) {
  ArchiveFile archive;
  if (!OpenForReading(archive, name)) return ExitFatal;
  std::printf("%12s %12s %-19s %-10s %-2s %s\n", "Size", "Packed", "Modified", "Attr", "M",
              "Name");
  while (archive.ReadHeader() != 0) {
    if (archive.currentHeaderType == HeaderEnd) break;
    if (archive.currentHeaderType == HeaderFile) {
      const FileHeader& h = archive.fileHeader;
      const bool directory = archive.IsDirectory();
      const TimeRecord& t = h.mtime;
      std::printf("%12llu %12llu %04d-%02d-%02d %02d:%02d:%02d %-10s m%c %s%s\n",
                  static_cast<unsigned long long>(h.unpackedSize64),
                  static_cast<unsigned long long>(h.packedSize64), t.year, t.month, t.day, t.hour,
                  t.minute, t.second, AttributeText(h, directory).c_str(),
                  h.method >= MethodStore && h.method <= MethodBest ? h.method : '?',
                  DisplayName(h).c_str(), directory ? std::string(1, DirectoryMark).c_str() : "");
    }
    archive.SeekToNext();
  }
  return errorReporter.ExitCodeValue();
}

namespace {

class TestStream : public PackedDataStream {};

}  // namespace

int TestArchive(const char* name) {
  ArchiveFile archive;
  if (!OpenForReading(archive, name)) return ExitFatal;
  const int64_t archiveLength = archive.Length();

  if (archive.hasComment) {
    GrowBuffer<uint8_t> comment;
    if (!ReadComment(archive, comment, nullptr)) {
      std::fprintf(stderr, "kelpack: the archive comment is damaged or unreadable\n");
      errorReporter.RaiseExitCode(ExitCrcError);
    }
  }

  TestStream stream;
  std::unique_ptr<Decompressor> decompressor = std::make_unique<Decompressor>(&stream);
  decompressor->SetupWindow(nullptr);
  ArchivePackedSource source(archive);
  uint32_t files = 0;
  uint32_t failed = 0;
  uint32_t folders = 0;
  uint32_t services = 0;
  uint64_t bytes = 0;

  while (archive.ReadHeader() != 0) {
    if (archive.currentHeaderType == HeaderEnd) break;
    if (archive.currentHeaderType != HeaderFile) {
      services += archive.currentHeaderType == HeaderService;
      archive.SeekToNext();
      continue;
    }
    const FileHeader& h = archive.fileHeader;
    const std::string display = DisplayName(h);
    if (archive.IsDirectory()) {
      ++folders;
      archive.SeekToNext();
      continue;
    }
    ++files;
    if (h.flags & (FileSplitBefore | FileSplitAfter | FileEncrypted)) {
      std::fprintf(stderr, "kelpack: %s: split or encrypted entries cannot be tested\n",
                   display.c_str());
      errorReporter.RaiseExitCode(ExitWarning);
      archive.SeekToNext();
      continue;
    }
    const bool stored = h.method == MethodStore;
    if (!stored && h.unpackVersion != 29 && h.unpackVersion != 36) {
      std::fprintf(stderr, "kelpack: %s: unknown method\n", display.c_str());
      errorReporter.RaiseExitCode(ExitCrcError);
      ++failed;
      archive.SeekToNext();
      continue;
    }
    stream.ResetStream();
    stream.archiveLength = archiveLength;
    stream.suppressWrite = true;
    stream.packedRemaining = static_cast<int64_t>(h.packedSize64);
    stream.AttachFiles(&source, nullptr);
    if (stored) {
      CopyStored(stream, static_cast<int64_t>(h.unpackedSize64));
    } else {
      decompressor->expectedSize = static_cast<int64_t>(h.unpackedSize64);
      decompressor->Decompress(h.unpackVersion, (h.flags & FileSolid) != 0);
    }
    bytes += h.unpackedSize64;
    if (~stream.unpackedCrc != h.dataCrc) {
      std::fprintf(stderr, "kelpack: CRC failed in %s\n", display.c_str());
      errorReporter.RaiseExitCode(ExitCrcError);
      ++failed;
    }
    if (!archive.IsOpen()) break;
    archive.SeekToNext();
  }
  // What was checked: every file's data against its CRC (after decoding),
  // every header's CRC on the way, and the comment when there is one.
  std::printf("%u files (%.1f MB) decoded and checked against their CRC, %u folders, %u service "
              "records, headers checked%s: %s\n",
              files, static_cast<double>(bytes) / 1e6, folders, services,
              archive.hasComment ? ", comment decoded" : "",
              errorReporter.ExitCodeValue() == ExitSuccess ? "all OK"
                                                           : (std::to_string(failed) + " failed").c_str());
  return errorReporter.ExitCodeValue();
}
