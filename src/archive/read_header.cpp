// ReadHeader and the header searches: reading one block header, checking it,
// decoding its name and times, and computing where the next block starts.
//
// Order of one ReadHeader call:
//   1. (encrypted headers) 8 bytes of salt, then a cipher for the header
//   2. the seven common bytes; none at all is the end of the archive
//   3. the rest of the header (six bytes only for the old comment forms)
//   4. the fields of its type; file and service headers also get their name,
//      Unicode name, salt, extended times and the size of their data
//   5. the CRC check (file and service headers; every type when encrypted)
//   6. the stop for a header that would not move the reading forward
#include <cstring>

#include "archive/archive_file.h"
#include "archive/packed_name.h"
#include "platform/error_reporter.h"
#include "ui/info_log.h"
#include "ui/message_table.h"

namespace {

constexpr int MessageUnexpectedEnd = 103;
constexpr int MessageHeaderCorrupt = 104;
constexpr int MessageEncryptedCrc = 112;

// The old comment forms carry six header bytes beyond the common seven.
constexpr int32_t OldCommentHeaderRestBytes = 6;
// Suffix of a service header name whose CRC failed.
constexpr char BrokenServiceSuffix[] = "- ???";
// Headers read between two idle checks of a search.
constexpr int SearchIdleInterval = 128;
// Seconds bit and fraction byte count of an extended-time group.
constexpr uint32_t TimePresent = 8;
constexpr uint32_t TimeOddSecond = 4;
constexpr uint32_t TimeFractionBytesMask = 3;

}  // namespace

void ArchiveFile::ReportCorruptHeader(const char* name) {
  if (!quiet) ReportErrorText(LoadMessage(MessageHeaderCorrupt), ShownPath(name));
}

void ArchiveFile::RaiseHeaderCode(int code) {
  if (!quiet) errorReporter.RaiseExitCode(code);
}

int32_t ArchiveFile::ReadHeader() {
  currentBlockPos = static_cast<uint64_t>(Tell());

  const bool decrypt = encryptedHeaders && currentBlockPos >= uint64_t{sfxOffset} + 20;
  if (decrypt) {
    if (Read(headerSalt, SaltBytes) != SaltBytes) return 0;
    if (!SetupHeaderDecryption()) return 0;
  }
  HeaderReader reader(*this, decrypt ? headerDecryptor : nullptr);

  reader.ReadBytes(BaseHeaderBytes);
  if (reader.DataSize() == 0) {
    const uint64_t length = static_cast<uint64_t>(Length());
    if ((currentBlockPos > length || nextBlockPos > length) && !quiet) {
      ReportErrorText("%s", LoadMessage(MessageUnexpectedEnd));
      errorReporter.RaiseExitCode(ExitWarning);
    }
    return 0;
  }

  BaseHeader base;
  base.crc = reader.GetWord();
  base.type = reader.GetByte();
  base.flags = reader.GetWord();
  base.size = reader.GetWord();
  currentHeader = base;
  if (base.size < BaseHeaderBytes) {
    ReportCorruptHeader("???");
    brokenHeader = true;
    RaiseHeaderCode(ExitCrcError);
    return 0;
  }

  const bool oldCommentForm =
      base.type == HeaderComment || (base.type == HeaderMain && (base.flags & MainOldComment));
  reader.ReadBytes(oldCommentForm ? OldCommentHeaderRestBytes : base.size - BaseHeaderBytes);
  nextBlockPos = currentBlockPos + base.size;

  switch (base.type) {
    case HeaderMain:
      mainHeader.crc = base.crc;
      mainHeader.type = base.type;
      mainHeader.flags = base.flags;
      mainHeader.size = base.size;
      mainHeader.avPositionHigh = reader.GetWord();
      mainHeader.avPosition = reader.GetDword();
      mainHeader.encryptionVersion =
          (base.flags & MainHasEncryptionVersion) ? reader.GetByte() : 0;
      break;
    case HeaderEnd:
      endHeader.crc = base.crc;
      endHeader.type = base.type;
      endHeader.flags = base.flags;
      endHeader.size = base.size;
      endHeader.archiveCrc = (base.flags & EndHasArchiveCrc) ? reader.GetDword() : 0;
      endHeader.volumeNumber = (base.flags & EndHasVolumeNumber) ? reader.GetWord() : 0;
      break;
    case HeaderFile:
    case HeaderService: {
      FileHeader& header = base.type == HeaderFile ? fileHeader : serviceHeader;
      header.crc = base.crc;
      header.type = base.type;
      header.flags = base.flags;
      header.size = base.size;
      ReadFileOrServiceFields(reader, header);
      nextBlockPos += header.packedSize64;

      const bool partial = (header.flags & FileOldComment) != 0;
      const uint16_t checked = static_cast<uint16_t>(~reader.HeaderCrc(partial));
      computedHeaderCrc = checked;
      if (checked != header.crc) {
        if (base.type == HeaderService) {
          const size_t length = StrLen(header.name);
          StrCopyBounded(header.name + length, BrokenServiceSuffix, sizeof(header.name) - length);
        }
        brokenHeader = true;
        RaiseHeaderCode(ExitWarning);
        ReportCorruptHeader(OemToAnsiStatic(header.name));
      }
      break;
    }
    default:
      if (base.flags & HeaderHasDataSize) nextBlockPos += reader.GetDword();
      break;
  }

  computedHeaderCrc = static_cast<uint16_t>(~reader.HeaderCrc(false));
  currentHeaderType = base.type;

  if (decrypt) {
    nextBlockPos += static_cast<uint64_t>(reader.BufferedBytes() - base.size) + SaltBytes;
    if (computedHeaderCrc != base.crc) {
      bool zeroPaddedEnd = false;
      if (base.type == HeaderEnd && (base.flags & EndZeroPadded)) {
        FilePositionSaver savedPosition(*this);
        const int64_t here = Tell();
        uint8_t tail[7] = {1};
        if (here >= 7 && Seek(SeekBegin, here - 7) && Read(tail, 7) == 7) {
          zeroPaddedEnd = true;
          for (uint8_t byte : tail) zeroPaddedEnd = zeroPaddedEnd && byte == 0;
        }
      }
      if (!zeroPaddedEnd) {
        if (!quiet) ReportErrorText(LoadMessage(MessageEncryptedCrc), FileName());
        Close();
        brokenHeader = true;
        RaiseHeaderCode(ExitCrcError);
        return 0;
      }
    }
  }

  if (!(nextBlockPos > currentBlockPos)) {
    ReportCorruptHeader("???");
    brokenHeader = true;
    RaiseHeaderCode(ExitCrcError);
    return 0;
  }
  return reader.DataSize();
}

void ArchiveFile::ReadFileOrServiceFields(HeaderReader& reader, FileHeader& header) {
  header.packedSize = reader.GetDword();
  header.unpackedSize = reader.GetDword();
  header.hostSystem = reader.GetByte();
  header.dataCrc = reader.GetDword();
  header.dosTime = reader.GetDword();
  header.unpackVersion = reader.GetByte();
  header.method = reader.GetByte();
  header.nameLength = reader.GetWord();
  header.attributes = reader.GetDword();
  if (header.flags & FileLargeSizes) {
    header.packedSizeHigh = reader.GetDword();
    header.unpackedSizeHigh = reader.GetDword();
  } else {
    header.packedSizeHigh = 0;
    header.unpackedSizeHigh = 0;
    // An unknown size: larger than any real file.
    if (header.unpackedSize == 0xFFFFFFFFu) {
      header.unpackedSize = 0;
      header.unpackedSizeHigh = 0x7FFFFFFFu;
    }
  }
  header.packedSize64 = (uint64_t{header.packedSizeHigh} << 32) | header.packedSize;
  header.unpackedSize64 = (uint64_t{header.unpackedSizeHigh} << 32) | header.unpackedSize;

  // The name field: at most NameFieldMaxBytes of it are read.
  uint8_t field[NameFieldMaxBytes + 1];
  const int32_t fieldBytes =
      header.nameLength < NameFieldMaxBytes ? header.nameLength : NameFieldMaxBytes;
  reader.GetBytes(field, fieldBytes);
  field[fieldBytes] = 0;
  const char* fieldText = reinterpret_cast<const char*>(field);
  StrCopyBounded(header.name, fieldText, sizeof(header.name));

  if (header.type == HeaderService) {
    int32_t extraBytes = int32_t{header.size} - header.nameLength - FileHeaderFixedBytes;
    if (header.flags & FileHasSalt) extraBytes -= SaltBytes;
    if (extraBytes > 0) {
      header.extraData.SetSize(extraBytes);
      reader.GetBytes(header.extraData.data, extraBytes);
    } else {
      header.extraData.SetSize(0);
    }
  }

  if (header.type == HeaderFile) {
    header.wideName[0] = 0;
    if (header.flags & FileUnicodeName) {
      const size_t narrowLength = StrLen(fieldText);
      if (narrowLength == header.nameLength) {
        // No zero byte in the field: the whole field is UTF-8.
        Utf8ToWide(fieldText, header.wideName, NameChars);
        if (!WideToChar(header.wideName, header.name, sizeof(header.name))) header.name[0] = 0;
        AnsiToOem(header.name, header.name, sizeof(header.name));
      } else {
        // The narrow name, a zero byte, then the compact form. What lies
        // beyond the bytes read reads as zeros, which add nothing to the name.
        const size_t dataStart = narrowLength + 1;
        const size_t dataLength =
            dataStart < static_cast<size_t>(fieldBytes) ? fieldBytes - dataStart : 0;
        DecodePackedName(field, static_cast<size_t>(fieldBytes), field + dataStart, dataLength,
                         header.wideName, NameChars);
      }
      if (header.wideName[0] == 0) header.flags &= static_cast<uint16_t>(~FileUnicodeName);
    }
    if (header.unpackVersion < 20 && (header.attributes & AttrDirectory)) {
      header.flags |= FileDirectory;
    }
    if (header.hostSystem >= 6) {
      header.attributes = (header.flags & FileDirectory) == FileDirectory ? AttrDirectory : AttrArchive;
    }
    for (char* p = header.name; *p != 0; p = const_cast<char*>(NextCharPos(p))) {
      if (*p == '/') *p = '\\';
    }
    for (WideChar* p = header.wideName; *p != 0; ++p) {
      if (*p == u'/') *p = u'\\';
    }
  }

  if (header.flags & FileHasSalt) reader.GetBytes(header.salt, SaltBytes);

  // Times always describe the file header; service header times are not used.
  TimeFromDos(fileHeader.mtime, header.dosTime);
  fileHeader.ctime = TimeRecord();
  fileHeader.atime = TimeRecord();
  fileHeader.archivingTime = TimeRecord();
  if (header.flags & FileExtendedTimes) ReadExtendedTimes(reader);
}

// The extended-time block: a word T with one 4-bit group per time (highest
// group first: modification, creation, access, archiving). In a group, bit 8
// marks the time present, bit 4 adds one second, and the low two bits count
// the fraction bytes that follow: the K most significant bytes of a 24-bit
// fraction in 100 ns units, least significant first. Every time but the
// modification time (which comes from the DOS time) starts with its own DOS
// date and time.
void ArchiveFile::ReadExtendedTimes(HeaderReader& reader) {
  const uint32_t groups = reader.GetWord();
  TimeRecord* const times[4] = {&fileHeader.mtime, &fileHeader.ctime, &fileHeader.atime,
                                &fileHeader.archivingTime};
  for (int n = 0; n < 4; ++n) {
    const uint32_t group = (groups >> (12 - 4 * n)) & 0xF;
    if (!(group & TimePresent)) continue;
    TimeRecord& time = *times[n];
    if (n != 0) TimeFromDos(time, reader.GetDword());
    if (group & TimeOddSecond) time.second += 1;
    const uint32_t count = group & TimeFractionBytesMask;
    uint32_t fraction = 0;
    for (uint32_t j = 0; j < count; ++j) {
      fraction |= uint32_t{reader.GetByte()} << (8 * (j + 3 - count));
    }
    time.fraction = static_cast<int32_t>(fraction);
  }
}

int32_t ArchiveFile::SearchHeader(uint8_t type) {
  for (int count = 1;; ++count) {
    const int32_t size = ReadHeader();
    if (size == 0) return 0;
    if (currentHeaderType == type) return size;
    if (currentHeaderType == HeaderEnd) return 0;
    SeekToNext();
    if (count % SearchIdleInterval == 0) errorReporter.IdleCheck();
  }
}

int32_t ArchiveFile::SearchService(const char* name) {
  for (;;) {
    const int32_t size = SearchHeader(HeaderService);
    if (size == 0) return 0;
    if (StrCmp(serviceHeader.name, name) == 0) return size;
    SeekToNext();
  }
}

bool ArchiveFile::IsDirectory() const {
  return (fileHeader.flags & FileDirectory) == FileDirectory;
}

bool ArchiveFile::IsVolumeLabel() const {
  return fileHeader.hostSystem <= HostWindows && (fileHeader.attributes & AttrVolumeLabel) != 0;
}

void ArchiveFile::NormalizeAttributes() {
  if (fileHeader.hostSystem >= HostUnix) {
    fileHeader.attributes = IsDirectory() ? AttrDirectory : AttrArchive;
  }
}
