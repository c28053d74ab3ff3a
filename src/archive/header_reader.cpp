// HeaderReader: see header_reader.h.
#include "archive/header_reader.h"

#include <cstring>

#include "crypt/crc32.h"
#include "platform/file_handle.h"

// On the plain path the return value is the number of bytes the file delivered, which may be fewer
// than `count`.
int32_t HeaderReader::ReadBytes(int32_t count) {
  if (count <= 0) return 0;
  if (cipher == nullptr) {
    const int32_t start = dataSize;
    buffer.SetSize(start + count);
    const int32_t got = file->Read(buffer.data + start, count);
    if (got <= 0) return 0;
    dataSize += got;
    return got;
  }
  // Decrypted bytes already in the buffer are used first; the rest is read in
  // whole cipher blocks.
  int32_t need = count - (buffer.size - dataSize);
  if (need <= 0) {
    dataSize += count;
    return count;
  }
  need = (need + CipherBlockBytes - 1) & ~(CipherBlockBytes - 1);
  const int32_t start = buffer.size;
  buffer.Add(need);
  // A short read leaves zeros rather than stale heap bytes to decrypt.
  std::memset(buffer.data + start, 0, static_cast<size_t>(need));
  const int32_t got = file->Read(buffer.data + start, need);
  // The full `count` is returned because whole blocks were decrypted, even if the read was short
  // and zeros filled the rest.
  if (got <= 0) return 0;
  cipher->DecryptBlocks(buffer.data + start, static_cast<size_t>(need));
  dataSize += count;
  return count;
}

uint8_t HeaderReader::GetByte() {
  // A shortfall returns 0 and leaves readPos unchanged.
  if (!Available(1)) return 0;
  return buffer.data[readPos++];
}

uint16_t HeaderReader::GetWord() {
  if (!Available(2)) return 0;
  const uint8_t* p = buffer.data + readPos;
  readPos += 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t HeaderReader::GetDword() {
  if (!Available(4)) return 0;
  const uint8_t* p = buffer.data + readPos;
  readPos += 4;
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
         (uint32_t{p[3]} << 24);
}

void HeaderReader::GetBytes(void* dst, int32_t count) {
  if (count <= 0) return;
  if (!Available(count)) {
    std::memset(dst, 0, static_cast<size_t>(count));
    return;
  }
  std::memcpy(dst, buffer.data + readPos, static_cast<size_t>(count));
  readPos += count;
}

uint32_t HeaderReader::HeaderCrc(bool upToReadPos) const {
  const int32_t end = upToReadPos ? readPos : dataSize;
  // The CRC starts at offset 2 because the first two bytes hold the header's own CRC.
  if (dataSize < 3 || end < 2) return 0xFFFFFFFFu;
  return Crc32Update(0xFFFFFFFFu, buffer.data + 2, static_cast<size_t>(end - 2));
}
