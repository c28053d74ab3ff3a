// HeaderReader: the bounded reader of one block header.
//
// ReadBytes appends header bytes from the archive file (decrypting them when a
// cipher is set); the Get operations take little-endian values from them.
// A value that would reach beyond the bytes read so far yields 0 and leaves
// the position where it was, so a header that is shorter than its fields (or
// than its own `size`) reads its missing fields as zeros instead of reading
// the next block.
//
// State:
//   buffer    the header bytes; with a cipher it may hold decrypted bytes
//             beyond dataSize (a cipher works in 16-byte blocks)
//   dataSize  header bytes that count as read
//   readPos   next byte the Get operations return; readPos <= dataSize
//   cipher    null for a plain header
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/grow_buffer.h"

class FileHandle;

// The seam for encrypted headers: decrypts whole 16-byte blocks in place,
// continuing the chaining state from the previous call.
class HeaderCipher {
 public:
  virtual void DecryptBlocks(uint8_t* data, size_t size) = 0;

 protected:
  ~HeaderCipher() = default;
};

constexpr int32_t CipherBlockBytes = 16;

class HeaderReader {
 public:
  HeaderReader(FileHandle& file, HeaderCipher* cipher) : file(&file), cipher(cipher) {}

  // Appends `count` header bytes from the file; returns the number of bytes
  // that now count as read beyond the old dataSize.
  int32_t ReadBytes(int32_t count);
  uint8_t GetByte();
  uint16_t GetWord();
  uint32_t GetDword();
  // `count` bytes to `dst`, or zeros (position unchanged) when they would
  // reach beyond dataSize.
  void GetBytes(void* dst, int32_t count);
  // CRC-32 register (no final complement) from all ones over the bytes from
  // offset 2 to dataSize (or readPos); all ones when dataSize is below 3.
  uint32_t HeaderCrc(bool upToReadPos) const;

  int32_t DataSize() const { return dataSize; }
  int32_t ReadPos() const { return readPos; }
  // Bytes taken from the file, decrypted ones beyond dataSize included.
  int32_t BufferedBytes() const { return buffer.size; }

 private:
  bool Available(int32_t count) const { return count <= dataSize - readPos; }

  GrowBuffer<uint8_t> buffer;
  FileHandle* file;
  int32_t dataSize = 0;
  int32_t readPos = 0;
  HeaderCipher* cipher;
};
