// The cipher of encrypted headers: AES-128 CBC behind the header reader's
// HeaderCipher seam. ArchiveFile keeps one and sets it up again before every
// encrypted header (each header starts a CBC stream of its own from the key
// and IV of its salt).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/header_reader.h"
#include "crypt/aes.h"

class AesHeaderCipher final : public HeaderCipher {
 public:
  void DecryptBlocks(uint8_t* data, size_t size) override;

  AesCipher cipher;
};
