// Fuzz target: ReadHeader on encrypted headers with a known password.
//
// The input is the plaintext of the headers; the target encrypts it the way
// an archive with encrypted headers stores it, so the fuzzer explores the
// header reader behind the cipher instead of the cipher itself:
//   byte 0       bit 0: key hashing of version 36 (else 29); bit 1: seal each
//                header's CRC (so that most headers pass their check)
//   records      a header's plaintext, as long as its own size field says (7
//                to 1024 bytes), then as many bytes of data as the header
//                announces (file and service headers: packedSize; others
//                with flag 0x8000: the dword at offset 7), at most 4096, taken
//                from the input; each header becomes the salt and its
//                plaintext zero-padded to 16 and encrypted as a CBC stream of
//                its own, its data is stored as it is
// One salt serves every header, so the key is derived once per hashing
// variant and then comes from the key cache. (A header that the reader finds
// elsewhere than the layout put one reads its salt from other bytes and
// derives a key for it: slow, but a real path.)
//
// Properties: reading always moves forward; a header returned from an
// encrypted archive passed its CRC check (or is the end header with flag
// 0x0004 and zeros before it); names stay terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/archive_file.h"
#include "crypt/aes_encrypt.h"
#include "crypt/crc32.h"
#include "fuzz_archive_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr char FuzzPassword[] = "fuzz password";
constexpr uint8_t FuzzSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr size_t MaxHeaderBytes = 1024;
constexpr size_t MaxDataBytes = 4096;

void Put(std::vector<uint8_t>& out, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool newHashing = (data[0] & 1) != 0;
  const bool sealCrc = (data[0] & 2) != 0;
  const uint8_t version = newHashing ? 36 : 29;

  std::vector<uint8_t> image = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00};
  uint8_t main[14] = {0, 0, 0x73, 0x80, 0x02, 14, 0, 0, 0, 0, 0, 0, 0, version};
  const uint32_t mainCrc = ~Crc32Update(0xFFFFFFFFu, main + 2, sizeof(main) - 2);
  main[0] = static_cast<uint8_t>(mainCrc);
  main[1] = static_cast<uint8_t>(mainCrc >> 8);
  Put(image, main, sizeof(main));

  size_t pos = 1;
  while (pos + 7 <= size) {
    size_t length = data[pos + 5] | (data[pos + 6] << 8);
    if (length < 7) length = 7;
    if (length > MaxHeaderBytes) length = MaxHeaderBytes;
    const size_t taken = length < size - pos ? length : size - pos;
    std::vector<uint8_t> plain(data + pos, data + pos + taken);
    pos += taken;
    const uint8_t type = plain[2];
    const uint16_t flags = static_cast<uint16_t>(plain[3] | (plain[4] << 8));
    size_t dataBytes = 0;
    if (plain.size() >= 11 && (type == 0x74 || type == 0x7A || (flags & 0x8000))) {
      dataBytes = plain[7] | (plain[8] << 8) | (size_t{plain[9]} << 16) | (size_t{plain[10]} << 24);
      if (dataBytes > MaxDataBytes) dataBytes = MaxDataBytes;
    }
    if (sealCrc) {
      size_t headerSize = plain[5] | (plain[6] << 8);
      if (headerSize > plain.size()) headerSize = plain.size();
      if (headerSize >= 7) {
        const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, plain.data() + 2, headerSize - 2);
        plain[0] = static_cast<uint8_t>(crc);
        plain[1] = static_cast<uint8_t>(crc >> 8);
      }
    }
    plain.resize((plain.size() + 15) & ~size_t{15}, 0);
    AesCipher cipher;
    SetupAesEncryptKey(&cipher, FuzzPassword, FuzzSalt, newHashing);
    AesEncryptCbc(&cipher, plain.data(), static_cast<int32_t>(plain.size()));
    Put(image, FuzzSalt, sizeof(FuzzSalt));
    Put(image, plain.data(), plain.size());
    const size_t dataTaken = dataBytes < size - pos ? dataBytes : size - pos;
    Put(image, data + pos, dataTaken);
    image.resize(image.size() + (dataBytes - dataTaken), 0);
    pos += dataTaken;
  }

  const char* name = WriteFuzzInput(image.data(), image.size());
  if (name == nullptr) return 0;
  try {
    ExtractOptions options;
    std::strcpy(options.password, FuzzPassword);
    ArchiveFile archive(&options);
    if (!archive.Open(name, nullptr)) return 0;
    if (!archive.IsArchive(true) || !archive.IsOpen()) return 0;
    Check(archive.encryptedHeaders);
    for (int headers = 0; headers < 64; ++headers) {
      const int32_t read = archive.ReadHeader();
      if (read == 0) break;
      Check(archive.nextBlockPos > archive.currentBlockPos);
      const bool zeroPaddedEnd = archive.currentHeaderType == HeaderEnd &&
                                 (archive.currentHeader.flags & EndZeroPadded) != 0;
      Check(archive.computedHeaderCrc == archive.currentHeader.crc || zeroPaddedEnd);
      Check(StrLen(archive.fileHeader.name) < NameChars);
      Check(StrLen(archive.serviceHeader.name) < NameChars);
      archive.SeekToNext();
    }
  } catch (const FuzzFatalExit&) {
  }
  return 0;
}
