// The block headers of an archive: their type bytes, their flags and the
// in-memory records that hold the last header of each kind.
//
// Every block starts with seven bytes:
//   offset 0  crc    16  low 16 bits of the CRC-32 of the header bytes from
//                        offset 2 to the end of the checked range
//   offset 2  type    8  HeaderMain, HeaderFile, ... (other values are skipped)
//   offset 3  flags  16  per type; HeaderHasDataSize in every type
//   offset 5  size   16  whole header size, these seven bytes included
// All numbers are little-endian.
//
// File header (0x74) and service header (0x7A) share one layout after that:
//   7 packedSize 32, 11 unpackedSize 32, 15 hostSystem 8, 16 dataCrc 32,
//   20 dosTime 32, 24 unpackVersion 8, 25 method 8, 26 nameLength 16,
//   28 attributes 32, [32 packedSizeHigh 32, 36 unpackedSizeHigh 32 with
//   FileLargeSizes], name (nameLength bytes), extra data (service headers:
//   size - nameLength - 32, less 8 with FileHasSalt), [salt 8 with
//   FileHasSalt], [extended times with FileExtendedTimes].
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "platform/grow_buffer.h"
#include "platform/strings.h"
#include "platform/time_record.h"

enum HeaderType : uint8_t {
  HeaderMain = 0x73,
  HeaderFile = 0x74,
  HeaderComment = 0x75,  // old-style comment inside the main header
  HeaderOldAuthenticity = 0x76,
  HeaderOldService = 0x77,
  HeaderOldRecovery = 0x78,
  HeaderOldSignature = 0x79,
  HeaderService = 0x7A,
  HeaderEnd = 0x7B,
};

constexpr int32_t BaseHeaderBytes = 7;
// Main header size without the optional encryption version byte.
constexpr int32_t MainHeaderBytes = 13;
// Fixed part of file and service headers, without the 64-bit size halves.
constexpr int32_t FileHeaderFixedBytes = 32;
constexpr int32_t SaltBytes = 8;

// Flags of every header type.
constexpr uint16_t HeaderHasDataSize = 0x8000;

// Main header flags.
constexpr uint16_t MainVolume = 0x0001;
constexpr uint16_t MainOldComment = 0x0002;
constexpr uint16_t MainLocked = 0x0004;
constexpr uint16_t MainSolid = 0x0008;
constexpr uint16_t MainNewNumbering = 0x0010;
constexpr uint16_t MainRecoveryRecord = 0x0040;
constexpr uint16_t MainEncryptedHeaders = 0x0080;
constexpr uint16_t MainFirstVolume = 0x0100;
constexpr uint16_t MainHasEncryptionVersion = 0x0200;

// File and service header flags.
constexpr uint16_t FileSplitBefore = 0x0001;
constexpr uint16_t FileSplitAfter = 0x0002;
constexpr uint16_t FileEncrypted = 0x0004;
constexpr uint16_t FileOldComment = 0x0008;
constexpr uint16_t FileSolid = 0x0010;
constexpr uint16_t FileWindowMask = 0x00E0;  // all bits set: a folder
constexpr uint16_t FileDirectory = 0x00E0;
constexpr uint16_t FileLargeSizes = 0x0100;
constexpr uint16_t FileUnicodeName = 0x0200;
constexpr uint16_t FileHasSalt = 0x0400;
constexpr uint16_t FileVersion = 0x0800;
constexpr uint16_t FileExtendedTimes = 0x1000;

// End-of-archive header flags.
constexpr uint16_t EndNextVolume = 0x0001;
constexpr uint16_t EndHasArchiveCrc = 0x0002;
constexpr uint16_t EndZeroPadded = 0x0004;  // last 7 bytes may be zeros
constexpr uint16_t EndHasVolumeNumber = 0x0008;

// Host systems of file headers.
enum HostSystem : uint8_t {
  HostMsDos = 0,
  HostOs2 = 1,
  HostWindows = 2,
  HostUnix = 3,
  HostMacOs = 4,
  HostBeOs = 5,
};

// Method bytes: "0" stored, "1" to "5" packed.
constexpr uint8_t MethodStore = 0x30;
constexpr uint8_t MethodBest = 0x35;

// The highest unpack version the decoders handle.
constexpr uint8_t MaxUnpackVersion = 36;

// Name field and name buffers.
constexpr int32_t NameFieldMaxBytes = 4095;  // bytes of the field that are read
constexpr int32_t NameChars = 1024;          // name and wideName buffers

// DOS attribute bits used by the reader (AttrDirectory and AttrArchive come
// from platform/file_system.h).
constexpr uint32_t AttrVolumeLabel = 0x08;

// Service names.
constexpr char ServiceComment[] = "CMT";
constexpr char ServiceSecurity[] = "ACL";
constexpr char ServiceStream[] = "STM";
constexpr char ServiceAuthenticity[] = "AV";

// The common start of the header read last.
struct BaseHeader {
  uint16_t crc = 0;
  uint32_t type = 0;
  uint16_t flags = 0;
  uint16_t size = 0;
};

struct MainHeader {
  uint16_t crc = 0;
  uint32_t type = 0;
  uint16_t flags = 0;
  uint16_t size = 0;
  uint16_t avPositionHigh = 0;
  uint32_t avPosition = 0;
  uint8_t encryptionVersion = 0;
};

// A file header; the same record holds service headers (ServiceHeader).
struct FileHeader {
  uint16_t crc = 0;
  uint32_t type = 0;
  uint16_t flags = 0;
  uint16_t size = 0;
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  uint8_t hostSystem = 0;
  uint32_t dataCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  uint16_t nameLength = 0;
  uint32_t attributes = 0;
  uint32_t packedSizeHigh = 0;
  uint32_t unpackedSizeHigh = 0;
  char name[NameChars] = {};          // OEM code page, as stored
  WideChar wideName[NameChars] = {};  // empty without a Unicode form
  GrowBuffer<uint8_t> extraData;      // service headers only
  uint8_t salt[SaltBytes] = {};
  TimeRecord mtime;
  TimeRecord ctime;
  TimeRecord atime;
  TimeRecord archivingTime;
  uint64_t packedSize64 = 0;
  uint64_t unpackedSize64 = 0;
};

using ServiceHeader = FileHeader;

struct EndHeader {
  uint16_t crc = 0;
  uint32_t type = 0;
  uint16_t flags = 0;
  uint16_t size = 0;
  uint32_t archiveCrc = 0;
  uint16_t volumeNumber = 0;
};
