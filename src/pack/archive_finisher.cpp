// ArchiveFinisher: encryption and volumes over a finished plain archive; see
// archive_finisher.h.
//
// One pass over the plain archive's blocks. For each file block a DataPump
// hands out the bytes to store (read, zero-padded and encrypted on the fly
// when the file is encrypted), and the block is written as one or more parts:
// a part's header is written with the part's final size first; a part that
// continues in the next volume has its header rewritten once its bytes (and
// so their CRC) are known, and the header's length never changes between the
// two writes.
#include "pack/archive_finisher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "crypt/aes_encrypt.h"
#include "crypt/crc32.h"
#include "crypt/secure_wipe.h"
#include "pack/archive_writer.h"
#include "platform/random_bytes.h"

namespace fs = std::filesystem;

namespace {

// Block type codes, read from byte 2 of each header. File and service blocks are rebuilt, the end
// block stops the pass, and any other type is copied through.
constexpr uint8_t TypeMain = 0x73;
constexpr uint8_t TypeFile = 0x74;
constexpr uint8_t TypeService = 0x7A;
constexpr uint8_t TypeEnd = 0x7B;

constexpr uint16_t MainVolume = 0x0001;
constexpr uint16_t MainSolid = 0x0008;
constexpr uint16_t MainNewNumbering = 0x0010;
constexpr uint16_t MainEncryptedHeaders = 0x0080;
constexpr uint16_t MainFirstVolume = 0x0100;
constexpr uint16_t MainHasEncryptionVersion = 0x0200;

constexpr uint16_t FileSplitBefore = 0x0001;
constexpr uint16_t FileSplitAfter = 0x0002;
constexpr uint16_t FileEncrypted = 0x0004;
// A file block counts as a folder only when all three bits are set, as WriteFileBlock tests with
// an equality. Folders are never encrypted or split.
constexpr uint16_t FileDirectory = 0x00E0;
constexpr uint16_t FileLargeSizes = 0x0100;
constexpr uint16_t FileHasSalt = 0x0400;
constexpr uint16_t HeaderHasDataSize = 0x8000;
constexpr uint16_t EndNextVolume = 0x0001;

// Used as the unpack version of every encrypted file part, and as the last byte of the main header
// when headers are encrypted.
constexpr uint8_t EncryptionVersion = 36;  // the newer key hashing
constexpr size_t SaltBytes = 8;
constexpr size_t CipherBlock = 16;
// This is both the signature's length and the size of a header's common start: CRC (2), type (1),
// flags (2) and size (2). An end header is exactly this long, which is why Room holds it back.
constexpr size_t BaseBytes = 7;
// Offsets 7 to 31 hold packed size, unpacked size, host, CRC, time, version, method, name length
// and attributes. Names therefore start at 32, or at 40 when LargeBytes follow.
constexpr size_t FixedBytes = 32;   // file/service header up to the name
constexpr size_t LargeBytes = 8;    // the two high size halves
constexpr size_t PumpChunkBytes = 1 << 16;
// Every full chunk is a whole number of cipher blocks, so Refill pads only the short last chunk,
// and rounding a chunk up never runs past the buffer.
static_assert(PumpChunkBytes % CipherBlock == 0);
// Written at the start of every volume, after any module, and compared by ReadMain against the
// plain archive.
constexpr uint8_t Signature[BaseBytes] = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00};

// Rounds up to a multiple of 16: 0 stays 0, 20 gives 32 and 32 stays 32.
uint64_t RoundToBlock(uint64_t n) { return (n + CipherBlock - 1) & ~uint64_t{CipherBlock - 1}; }

uint32_t Get16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool Seek(std::FILE* f, uint64_t pos) {
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(pos), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}

int64_t Tell(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return static_cast<int64_t>(ftello(f));
#endif
}

std::string Utf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

bool ReadExact(std::FILE* f, void* data, size_t size) {
  return size == 0 || std::fread(data, 1, size, f) == size;
}

// The test ignores case. For these extensions VolumeFileName uses "kel" or the letter 'k' instead
// of the extension itself.
bool IsFirstVolumeExtension(const std::string& ext) {
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "exe" || lower == "sfx") return true;
#if !defined(_WIN32)
  if (lower == "run") return true;
#endif
  return false;
}

// One block of the plain archive.
struct Block {
  uint8_t type = 0;
  uint16_t flags = 0;
  // Holds all `size` header bytes, so that PassThrough can write an unrebuilt block exactly as it
  // was read.
  std::vector<uint8_t> raw;  // the header as read (blocks passed through)
  // For a non-file block this is read only when HeaderHasDataSize is set; Run skips this many
  // bytes after the header.
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint8_t hostSystem = 0;
  uint32_t dataCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  uint32_t attributes = 0;
  std::vector<uint8_t> name;
  std::vector<uint8_t> rest;  // file: extended times; service: service data
  uint64_t dataPos = 0;       // where the data starts in the plain archive
};

// The stored bytes of one block's data: read from the plain archive and, when
// encrypting, padded with zeros to whole cipher blocks and encrypted.
// `buffer` (PumpChunkBytes) is the finisher's, shared by all blocks.
class DataPump {
 public:
  // The pump reads from wherever `in` stands, so the caller must leave it at the block's data:
  // ReadBlock leaves it there and WriteFileBlock seeks to it. `left` counts the plain bytes still
  // unread.
  DataPump(std::FILE* in, const Block& block, AesCipher* cipher, std::vector<uint8_t>& buffer)
      : in(in), left(block.packedSize), cipher(cipher), buffer(buffer) {}

  // Up to `size` next bytes into `out`; the count, 0 at the end, -1 on a
  // read error.
  int64_t Next(uint8_t* out, size_t size) {
    // At the end Refill succeeds with nothing read, so `have` stays 0 and Next returns 0.
    if (pos == have && !Refill()) return -1;
    const size_t n = std::min(size, have - pos);
    std::memcpy(out, buffer.data() + pos, n);
    pos += n;
    return static_cast<int64_t>(n);
  }

 private:
  bool Refill() {
    pos = 0;
    have = 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, PumpChunkBytes));
    if (take > 0 && !ReadExact(in, buffer.data(), take)) return false;
    left -= take;
    have = take;
    // When encrypting, the short last chunk is zero-padded, for example from 5003 bytes to 5008.
    // The pump therefore yields RoundToBlock(packedSize) bytes in all, which is the `stored` count
    // WriteFileBlock loops over.
    if (cipher != nullptr && have > 0) {
      const size_t padded = static_cast<size_t>(RoundToBlock(have));
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(have),
                buffer.begin() + static_cast<std::ptrdiff_t>(padded), uint8_t{0});
      AesEncryptCbc(cipher, buffer.data(), static_cast<int32_t>(padded));
      have = padded;
    }
    return true;
  }

  std::FILE* in;
  uint64_t left;
  AesCipher* cipher;
  std::vector<uint8_t>& buffer;
  size_t pos = 0;
  size_t have = 0;
};

class Finisher {
 public:
  Finisher(const FinishOptions& options, const std::string& output)
      : options(options), output(output) {}
  // Runs on every exit path. Unless Run reached its end, the temporary volumes written so far are
  // removed; the salts are wiped in every case.
  ~Finisher() {
    if (out != nullptr) std::fclose(out);
    if (in != nullptr) std::fclose(in);
    if (!committed) {
      std::error_code ignored;
      for (const std::string& t : temps) fs::remove(fs::u8path(t), ignored);
    }
    SecureWipe(headerSalt, sizeof(headerSalt));
    SecureWipe(dataSalt, sizeof(dataSalt));
  }

  bool Run(const std::string& plainPath, uint64_t prefixBytes, std::vector<std::string>& written);

  std::string error;

 private:
  bool Fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }
  bool ReadMain();
  bool ReadBlock(Block& block);
  bool OpenVolume();
  bool CloseVolume(bool last);
  bool WriteBytes(const void* data, size_t size);
  bool WriteHeader(const std::vector<uint8_t>& header);
  // The on-disk length of a header of `size` bytes: a 40-byte header takes 8 + 48 = 56 bytes when
  // headers are encrypted.
  uint64_t HeaderBytesOnDisk(size_t size) const {
    return options.encryptHeaders ? SaltBytes + RoundToBlock(size) : size;
  }
  uint64_t Room() const;
  bool SetUpCiphers();
  bool WriteFileBlock(const Block& block);
  bool PassThrough(const Block& block);
  std::vector<uint8_t> BuildHeader(const Block& block, uint16_t flags, uint64_t packedSize,
                                   uint32_t dataCrc, uint8_t version, const uint8_t* salt) const;

  const FinishOptions& options;
  const std::string& output;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  uint64_t prefix = 0;
  uint16_t plainMainFlags = 0;
  uint32_t volumeIndex = 0;
  // Counts the bytes in the current volume so far, module included; Room measures from this count.
  uint64_t volumeWritten = 0;
  // Keeps a volume from being closed before it holds any block.
  bool volumeHasBlocks = false;
  // The archive's salts and the ciphers set up once from them; each header
  // and each file restarts the CBC stream at the derived IV.
  uint8_t headerSalt[SaltBytes] = {};
  AesCipher headerCipher;
  uint8_t dataSalt[SaltBytes] = {};  // unused with saltPerFile
  AesCipher dataCipher;
  // Allocated once: an archive may hold thousands of small files.
  std::vector<uint8_t> pumpBuffer = std::vector<uint8_t>(PumpChunkBytes);
  std::vector<uint8_t> chunk = std::vector<uint8_t>(PumpChunkBytes);
  std::vector<std::string> temps;
  std::vector<std::string> finals;
  bool committed = false;
};

bool Finisher::WriteBytes(const void* data, size_t size) {
  errno = 0;
  if (size > 0 && std::fwrite(data, 1, size, out) != size) {
    return Fail(errno != 0 ? std::string("write error: ") + std::strerror(errno) : std::string("write error"));
  }
  // Bytes are counted even when they overwrite earlier ones, which is why a header rewrite
  // restores volumeWritten afterwards.
  volumeWritten += size;
  return true;
}

// Writes a header, encrypted when headers are: 8 bytes of salt, then the
// header zero-padded to whole cipher blocks as one CBC stream of its own.
bool Finisher::WriteHeader(const std::vector<uint8_t>& header) {
  if (!options.encryptHeaders) return WriteBytes(header.data(), header.size());
  // Example: the 7-byte end header becomes 16 bytes of cipher text after its 8-byte salt, 24 bytes
  // in all.
  std::vector<uint8_t> block(header);
  block.resize(static_cast<size_t>(RoundToBlock(block.size())), 0);
  std::memcpy(headerCipher.chain, headerCipher.derivedIv, CipherBlock);
  AesEncryptCbc(&headerCipher, block.data(), static_cast<int32_t>(block.size()));
  return WriteBytes(headerSalt, SaltBytes) && WriteBytes(block.data(), block.size());
}

uint64_t Finisher::Room() const {
  if (options.volumeBytes == 0) return UINT64_MAX;
  // The end header's on-disk size is held back, so a volume always has room to be closed. With
  // volumeBytes 1000, 900 bytes written and plain headers, Room is 1000 - 907 = 93; it drops to 0
  // once the reserve is reached.
  const uint64_t used = volumeWritten + HeaderBytesOnDisk(BaseBytes);
  return options.volumeBytes > used ? options.volumeBytes - used : 0;
}

// Checks the signature and that a main header follows it, keeps that header's flags, and moves
// `in` past the header by its own size to the first block.
bool Finisher::ReadMain() {
  if (!Seek(in, prefix)) return Fail("cannot read the plain archive");
  uint8_t head[BaseBytes * 2];
  if (!ReadExact(in, head, sizeof(head)) || std::memcmp(head, Signature, BaseBytes) != 0 ||
      head[BaseBytes + 2] != TypeMain) {
    return Fail("the plain archive is not one");
  }
  plainMainFlags = static_cast<uint16_t>(Get16(head + BaseBytes + 3));
  const uint32_t size = Get16(head + BaseBytes + 5);
  return Seek(in, prefix + BaseBytes + size) ? true : Fail("cannot read the plain archive");
}

bool Finisher::ReadBlock(Block& b) {
  b = Block();
  b.raw.resize(BaseBytes);
  if (!ReadExact(in, b.raw.data(), BaseBytes)) return Fail("the plain archive ends early");
  b.type = b.raw[2];
  b.flags = static_cast<uint16_t>(Get16(b.raw.data() + 3));
  const uint32_t size = Get16(b.raw.data() + 5);
  if (size < BaseBytes) return Fail("the plain archive has a broken header");
  b.raw.resize(size);
  if (!ReadExact(in, b.raw.data() + BaseBytes, size - BaseBytes)) {
    return Fail("the plain archive ends early");
  }
  const uint8_t* h = b.raw.data();
  if (b.type == TypeFile || b.type == TypeService) {
    if (size < FixedBytes) return Fail("the plain archive has a broken header");
    const bool large = (b.flags & FileLargeSizes) != 0;
    // With large sizes the high halves sit at 32 and 36 and the name starts at 40, so a 5-byte
    // name needs a header of at least 45 bytes.
    const size_t fixedEnd = FixedBytes + (large ? LargeBytes : 0);
    b.packedSize = Get32(h + 7) | (large ? uint64_t{Get32(h + 32)} << 32 : 0);
    b.unpackedSize = Get32(h + 11) | (large ? uint64_t{Get32(h + 36)} << 32 : 0);
    b.hostSystem = h[15];
    b.dataCrc = Get32(h + 16);
    b.dosTime = Get32(h + 20);
    b.unpackVersion = h[24];
    b.method = h[25];
    const uint32_t nameLength = Get16(h + 26);
    b.attributes = Get32(h + 28);
    if (fixedEnd + nameLength > size) return Fail("the plain archive has a broken header");
    b.name.assign(h + fixedEnd, h + fixedEnd + nameLength);
    b.rest.assign(h + fixedEnd + nameLength, h + size);
  } else if (b.type != TypeEnd && (b.flags & HeaderHasDataSize) && size >= BaseBytes + 4) {
    b.packedSize = Get32(h + 7);
  }
  const int64_t here = Tell(in);
  b.dataPos = here < 0 ? 0 : static_cast<uint64_t>(here);
  return true;
}

// Lays out the fields at the same offsets ReadBlock reads them from. The header's length therefore
// depends only on the large-size flag, the name, the rest and the salt, and never on the size or
// CRC values passed in.
std::vector<uint8_t> Finisher::BuildHeader(const Block& b, uint16_t flags, uint64_t packedSize,
                                           uint32_t dataCrc, uint8_t version,
                                           const uint8_t* salt) const {
  const bool large = (flags & FileLargeSizes) != 0;
  std::vector<uint8_t> h;
  Put16(h, 0);  // CRC, sealed below
  h.push_back(b.type);
  Put16(h, flags);
  Put16(h, 0);  // size, set below
  Put32(h, static_cast<uint32_t>(packedSize));
  Put32(h, static_cast<uint32_t>(b.unpackedSize));
  h.push_back(b.hostSystem);
  Put32(h, dataCrc);
  Put32(h, b.dosTime);
  h.push_back(version);
  h.push_back(b.method);
  Put16(h, static_cast<uint32_t>(b.name.size()));
  Put32(h, b.attributes);
  if (large) {
    Put32(h, static_cast<uint32_t>(packedSize >> 32));
    Put32(h, static_cast<uint32_t>(b.unpackedSize >> 32));
  }
  h.insert(h.end(), b.name.begin(), b.name.end());
  // A service header's data comes before the salt; a file header's extended
  // times come after it.
  if (b.type == TypeService) h.insert(h.end(), b.rest.begin(), b.rest.end());
  if (salt != nullptr) h.insert(h.end(), salt, salt + SaltBytes);
  if (b.type != TypeService) h.insert(h.end(), b.rest.begin(), b.rest.end());
  // The size field is set after every part is appended, so it also counts the salt and the rest;
  // only its low 16 bits are stored.
  h[5] = static_cast<uint8_t>(h.size());
  h[6] = static_cast<uint8_t>(h.size() >> 8);
  SealHeader(h);
  return h;
}

// Opens volume `volumeIndex` under a temporary name beside its final one, refusing an existing
// final name unless forced. It then writes the module (first volume only), the signature and a
// fresh main header.
bool Finisher::OpenVolume() {
  const std::string name =
      options.volumeBytes == 0 ? output : VolumeFileName(output, volumeIndex, options.oldVolumeNames);
  std::error_code ec;
  if (!options.force && fs::exists(fs::u8path(name), ec)) {
    return Fail(name + " exists (use -f to replace it)");
  }
  // Not the plain archive's own temporary name (OUTPUT.kelpack-tmp).
  const std::string temp = name + ".kelpack-part";
  errno = 0;
#if defined(_WIN32)
  out = _wfopen(fs::u8path(temp).wstring().c_str(), L"w+b");
#else
  out = std::fopen(temp.c_str(), "w+b");
#endif
  if (out == nullptr) {
    return Fail("cannot create " + name + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
  }
  temps.push_back(temp);
  finals.push_back(name);
  volumeWritten = 0;
  volumeHasBlocks = false;

  // The module is read from the start of the plain archive, and the read position is restored
  // afterwards so the block pass continues where it was.
  if (volumeIndex == 0 && prefix > 0) {
    std::vector<uint8_t> module(static_cast<size_t>(prefix));
    const int64_t readPos = Tell(in);
    if (readPos < 0 || !Seek(in, 0) || !ReadExact(in, module.data(), module.size()) ||
        !Seek(in, static_cast<uint64_t>(readPos))) {
      return Fail("cannot read the module");
    }
    if (!WriteBytes(module.data(), module.size())) return false;
  }
  uint16_t flags = plainMainFlags & MainSolid;
  if (options.volumeBytes != 0) {
    flags |= MainVolume;
    if (!options.oldVolumeNames) flags |= MainNewNumbering;
    if (volumeIndex == 0) flags |= MainFirstVolume;
  }
  if (options.encryptHeaders) flags |= MainEncryptedHeaders | MainHasEncryptionVersion;
  // The main header is written in the clear even when headers are encrypted. It is 13 bytes, or 14
  // with the version byte, so its size fits in byte 5.
  std::vector<uint8_t> main;
  Put16(main, 0);
  main.push_back(TypeMain);
  Put16(main, flags);
  Put16(main, 0);
  Put16(main, 0);  // avPositionHigh
  Put32(main, 0);  // avPosition
  if (options.encryptHeaders) main.push_back(EncryptionVersion);
  main[5] = static_cast<uint8_t>(main.size());
  SealHeader(main);
  return WriteBytes(Signature, BaseBytes) && WriteBytes(main.data(), main.size());
}

// Writes the end header through WriteHeader, so it is encrypted along with the other headers. It
// then closes the file and advances volumeIndex, which names the next volume.
bool Finisher::CloseVolume(bool last) {
  std::vector<uint8_t> end;
  Put16(end, 0);
  end.push_back(TypeEnd);
  Put16(end, last ? 0 : EndNextVolume);
  Put16(end, BaseBytes);
  SealHeader(end);
  if (!WriteHeader(end)) return false;
  const bool closed = std::fclose(out) == 0;
  out = nullptr;
  if (!closed) return Fail("write error");
  ++volumeIndex;
  return true;
}

// The header as read goes out through WriteHeader, and the data is copied unchanged from where
// ReadBlock left `in`; such blocks are never split across volumes.
bool Finisher::PassThrough(const Block& b) {
  if (!WriteHeader(b.raw)) return false;
  DataPump pump(in, b, nullptr, pumpBuffer);
  for (;;) {
    const int64_t got = pump.Next(chunk.data(), chunk.size());
    if (got < 0) return Fail("cannot read the plain archive");
    if (got == 0) break;
    if (!WriteBytes(chunk.data(), static_cast<size_t>(got))) return false;
  }
  volumeHasBlocks = true;
  return true;
}

// Draws the archive's salts and derives their keys, once per run: the file
// data's (unless every file gets its own) and the headers'. The two salts
// differ, so that headers and data never share key and IV.
bool Finisher::SetUpCiphers() {
  // Run has already refused encrypted headers without a password, so the header key below always
  // gets one.
  const char* password = options.password.c_str();
  if (!options.password.empty() && !options.saltPerFile) {
    if (!FillRandomBytes(dataSalt, SaltBytes)) return Fail("the system's random source failed");
    SetupAesEncryptKey(&dataCipher, password, dataSalt, true);
  }
  if (options.encryptHeaders) {
    // Draws again while the header salt equals the data salt. With saltPerFile the data salt goes
    // unused, so the first draw is kept.
    do {
      if (!FillRandomBytes(headerSalt, SaltBytes)) return Fail("the system's random source failed");
    } while (!options.saltPerFile && std::memcmp(headerSalt, dataSalt, SaltBytes) == 0);
    SetupAesEncryptKey(&headerCipher, password, headerSalt, true);
  }
  return true;
}

bool Finisher::WriteFileBlock(const Block& b) {
  // Only file blocks that are not folders are encrypted or split; service blocks and folders keep
  // their data as it is.
  const bool isData = b.type == TypeFile && (b.flags & FileDirectory) != FileDirectory;
  const bool encrypt = isData && !options.password.empty();
  uint8_t salt[SaltBytes] = {};
  AesCipher ownCipher;
  AesCipher* cipher = &dataCipher;
  if (encrypt && options.saltPerFile) {
    if (!FillRandomBytes(salt, sizeof(salt))) return Fail("the system's random source failed");
    SetupAesEncryptKey(&ownCipher, options.password.c_str(), salt, true);
    cipher = &ownCipher;
  } else if (encrypt) {
    // Without per-file salts, every file header carries the archive's one data salt.
    std::memcpy(salt, dataSalt, SaltBytes);
    std::memcpy(dataCipher.chain, dataCipher.derivedIv, CipherBlock);
  }
  const uint64_t stored = encrypt ? RoundToBlock(b.packedSize) : b.packedSize;
  uint16_t flags = b.flags;
  uint8_t version = b.unpackVersion;
  if (encrypt) {
    flags |= FileEncrypted | FileHasSalt;
    version = EncryptionVersion;
  }
  // Padding can cross the 32-bit limit: a packedSize of 0xFFFFFFF8 stores 0x100000000 bytes and so
  // needs the high halves.
  if (stored > 0xFFFFFFFFull) flags |= FileLargeSizes;
  const bool splittable = isData && options.volumeBytes != 0;

  if (!Seek(in, b.dataPos)) return Fail("cannot read the plain archive");
  DataPump pump(in, b, encrypt ? cipher : nullptr, pumpBuffer);
  uint64_t offset = 0;
  do {
    uint16_t partFlags = flags | (offset > 0 ? FileSplitBefore : 0);
    const uint64_t remaining = stored - offset;
    // Measured with a placeholder size and CRC. The length does not depend on their values, only
    // on flags fixed before the loop, so the real header has the same length.
    const uint64_t headerBytes =
        HeaderBytesOnDisk(BuildHeader(b, partFlags, remaining, 0, version, encrypt ? salt : nullptr)
                              .size());
    // A splittable part is started only if its header and at least one data byte fit. Any other
    // block needs its header and all of its data to fit.
    const uint64_t needed = headerBytes + (splittable ? std::min<uint64_t>(remaining, 1) : remaining);
    // Example with plain headers, volumeBytes 1000 and no module: the volume starts at 20 bytes,
    // and a 37-byte header leaves 973 - 37 = 936 bytes of data. The first part is 936 bytes with
    // SplitAfter; Room then drops to 0, and the end header closes the volume at exactly 1000
    // bytes.
    if (options.volumeBytes != 0 && volumeHasBlocks && Room() < needed) {
      if (!CloseVolume(false) || !OpenVolume()) return false;
    }
    // A volume with no blocks yet has no room for one header and one byte once its module, main
    // header and reserve are counted.
    if (splittable && Room() < needed) {
      return Fail("the volume size is too small for the module and one header");
    }
    const uint64_t part = splittable ? std::min(remaining, Room() - headerBytes) : remaining;
    if (part < remaining) partFlags |= FileSplitAfter;

    // A part that continues carries the CRC of its own stored bytes, known
    // only once they are written; the last (or only) part the file's.
    const bool continues = (partFlags & FileSplitAfter) != 0;
    const int64_t headerPos = Tell(out);
    if (headerPos < 0) return Fail("cannot tell the output position");
    const std::vector<uint8_t> first =
        BuildHeader(b, partFlags, part, continues ? 0 : b.dataCrc, version, encrypt ? salt : nullptr);
    if (!WriteHeader(first)) return false;
    // A running CRC-32 over this part's stored bytes, which are cipher text when encrypting; it is
    // inverted at the end in the usual way.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t left = part; left > 0;) {
      const int64_t got = pump.Next(chunk.data(), static_cast<size_t>(std::min<uint64_t>(left, chunk.size())));
      // If the pump runs dry before `part` bytes, the plain archive is shorter than its header
      // claims.
      if (got <= 0) return Fail("cannot read the plain archive");
      if (continues) crc = Crc32Update(crc, chunk.data(), static_cast<size_t>(got));
      if (!WriteBytes(chunk.data(), static_cast<size_t>(got))) return false;
      left -= static_cast<uint64_t>(got);
    }
    if (continues) {
      // Uses the same flags, size and salt as `first`, so the header has the same on-disk length
      // and overwrites it exactly; only the CRC differs.
      const std::vector<uint8_t> final = BuildHeader(b, partFlags, part, ~crc, version, encrypt ? salt : nullptr);
      const int64_t endPos = Tell(out);
      const uint64_t savedWritten = volumeWritten;
      if (endPos < 0 || !Seek(out, static_cast<uint64_t>(headerPos)) || !WriteHeader(final) ||
          !Seek(out, static_cast<uint64_t>(endPos))) {
        return Fail("write error");
      }
      // The rewrite overwrote bytes that were already counted, so the count is put back.
      volumeWritten = savedWritten;
    }
    offset += part;
    volumeHasBlocks = true;
  } while (offset < stored);
  SecureWipe(salt, sizeof(salt));
  return true;
}

// Sets up the keys, reads the plain main header and opens the first volume. It then rebuilds or
// copies each block up to the end block, closes the last volume and renames every temporary volume
// into place.
bool Finisher::Run(const std::string& plainPath, uint64_t prefixBytes,
                   std::vector<std::string>& written) {
  prefix = prefixBytes;
  if (options.encryptHeaders && options.password.empty()) return Fail("-hp needs a password");
  if (!SetUpCiphers()) return false;
#if defined(_WIN32)
  in = _wfopen(fs::u8path(plainPath).wstring().c_str(), L"rb");
#else
  in = std::fopen(plainPath.c_str(), "rb");
#endif
  if (in == nullptr) return Fail("cannot read " + plainPath);
  if (!ReadMain() || !OpenVolume()) return false;
  for (;;) {
    Block block;
    if (!ReadBlock(block)) return false;
    if (block.type == TypeEnd) break;
    const bool ok = block.type == TypeFile || block.type == TypeService ? WriteFileBlock(block)
                                                                        : PassThrough(block);
    if (!ok) return false;
    // Seeks past the data by the size in the block's header, so the next header is found however
    // much the writer consumed.
    if (!Seek(in, block.dataPos + block.packedSize)) return Fail("cannot read the plain archive");
  }
  if (!CloseVolume(true)) return false;

  for (size_t i = 0; i < temps.size(); ++i) {
    std::error_code ec;
    fs::rename(fs::u8path(temps[i]), fs::u8path(finals[i]), ec);
    if (ec && options.force) {
      fs::remove(fs::u8path(finals[i]), ec);
      ec.clear();
      fs::rename(fs::u8path(temps[i]), fs::u8path(finals[i]), ec);
    }
    if (ec) {
      const std::string why = ec.message();
      // Volumes already renamed are removed too: a partial set is no use.
      for (size_t k = 0; k < i; ++k) fs::remove(fs::u8path(finals[k]), ec);
      return Fail("cannot put " + finals[i] + " in place: " + why);
    }
  }
  // From here the destructor leaves the files alone. On the failure above, it removes the
  // temporaries that were not yet renamed.
  committed = true;
  written = finals;
  return true;
}

}  // namespace

// New-style names: "a.kel" gives "a.part1.kel", "a.part2.kel", and so on, while "a.exe" gives
// "a.part1.exe" and then "a.part2.kel". Only the file name is split at its last dot.
std::string VolumeFileName(const std::string& output, uint32_t index, bool oldNames) {
  const fs::path path = fs::u8path(output);
  const std::string file = Utf8(path.filename());
  const size_t dot = file.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
  const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  const bool firstKind = IsFirstVolumeExtension(ext);
  std::string name;
  if (oldNames) {
    // Old-style names keep the output name for the first volume. Volume n takes a letter plus n-1
    // as two digits, so "a.kel" gives "a.k00", "a.k01", and index 101 moves on to "a.l00".
    if (index == 0) return output;
    const uint32_t n = index - 1;
    const char letter = static_cast<char>((firstKind ? 'k' : ext[0]) + n / 100);
    char number[3];
    std::snprintf(number, sizeof(number), "%02u", n % 100);
    name = stem + "." + letter + number;
  } else {
    const std::string volumeExt = index == 0 ? (ext.empty() ? "kel" : ext) : firstKind ? "kel" : ext;
    name = stem + ".part" + std::to_string(index + 1) + "." + volumeExt;
  }
  return Utf8(path.parent_path() / fs::u8path(name));
}

// `error` is set only when the run fails; the finisher's destructor removes any temporary volumes
// left behind.
bool FinishArchive(const std::string& plainPath, uint64_t prefixBytes, const std::string& output,
                   const FinishOptions& options, std::vector<std::string>& written,
                   std::string& error) {
  Finisher finisher(options, output);
  const bool ok = finisher.Run(plainPath, prefixBytes, written);
  if (!ok) error = finisher.error;
  return ok;
}
