// ArchiveFinisher: turns a plain archive written by ArchiveWriter into the
// packer's final output: file data encrypted (-p), headers encrypted as well
// (-hp), and the whole split into volumes (-v).
//
// Why a second pass: ArchiveWriter streams each entry once and rewrites its
// header in place when the data is done. Encryption pads the data and adds a
// salt, and a volume boundary can fall anywhere in an entry's data, so both
// are easiest to do over the finished archive, block by block. The plain
// archive is only read; the output is written to temporary names that are
// renamed into place when every volume is complete.
//
// What is written:
//   - encrypted file data: AES-128 CBC with a key from the password and a
//     random salt, padded with zeros to a multiple of 16; header flags 0x0004
//     (encrypted) and 0x0400 (salt, 8 bytes after the name), unpack version
//     36 (the newer key hashing), packedSize the padded size. Each file is a
//     CBC stream of its own. Folders carry no data and are not marked. The
//     comment stays readable without the password, so the module can show
//     its script.
//   - encrypted headers: main header flags 0x0080 and 0x0200 with encryption
//     version 36; every later header is an 8-byte salt (one random salt for
//     the archive, drawn apart from the file data's) followed by the header
//     encrypted in whole 16-byte blocks, each header a CBC stream of its own.
//
// Salts: a key derivation costs 262,144 rounds of SHA-1, and the reader keeps
// the keys of the last few (password, salt) pairs. By default every file of
// the archive shares one salt drawn for the run, so the packer derives the
// data key once and the reader once (and once more for the headers with
// -hp), instead of once per file on both sides. A random salt per archive
// still defeats tables precomputed for a password. The price: the files share
// key and IV, so two files whose stored data begins with the same 16-byte
// blocks show that much (CBC hides equality only from the first block that
// differs). `saltPerFile` draws a fresh salt for every file instead, at the
// cost of one derivation per file when packing and when extracting.
//   - volumes: each has the signature and a main header with flag 0x0001
//     (0x0010 for the new numbering, 0x0100 on the first). A file whose data
//     does not fit continues in the next volume: its part headers carry flag
//     0x0002 (continues) and 0x0001 (continued), the whole file's unpacked
//     size, its salt, and as dataCrc the CRC-32 of that part's stored bytes
//     (the last part: the file's CRC). Every end header but the last has flag
//     0x0001. Service blocks (the comment) and folders are never split. The
//     volume size counts every byte of the file, the module's included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FinishOptions {
  std::string password;          // non-empty: file data is encrypted
  bool encryptHeaders = false;   // needs a password
  bool saltPerFile = false;      // a fresh salt (and key) for every file
  uint64_t volumeBytes = 0;      // 0: one output file
  bool oldVolumeNames = false;   // x.kel, x.k00, ... instead of x.part1.kel
  bool force = false;            // replace existing outputs
};

// The name of volume `index` (0 = the first) of OUTPUT. New numbering:
// "x.exe" gives "x.part1.exe", "x.part2.kel", ...; a name without extension
// ends in ".kel". Old numbering: "x.exe" (or "x.kel") itself, then "x.k00" ...
// "x.k99", "x.l00".
std::string VolumeFileName(const std::string& output, uint32_t index, bool oldNames);

// Reads the plain archive `plainPath`, whose first `prefixBytes` bytes (the
// module) are copied to the front of the first volume, and writes the final
// output for `output`. On success `written` lists the files made; on failure
// `error` says why and nothing is left behind.
bool FinishArchive(const std::string& plainPath, uint64_t prefixBytes, const std::string& output,
                   const FinishOptions& options, std::vector<std::string>& written,
                   std::string& error);
