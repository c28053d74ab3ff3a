// AesHeaderCipher and the archive's key setup for encrypted headers.
#include "archive/aes_header_cipher.h"

#include "archive/archive_file.h"
#include "archive/ask_password.h"
#include "crypt/key_derivation.h"
#include "platform/error_reporter.h"

namespace {

// Encryption versions from which keys use the newer hashing.
constexpr uint8_t NewKeyHashingVersion = 36;

}  // namespace

void AesHeaderCipher::DecryptBlocks(uint8_t* data, size_t size) {
  // Header reads come in whole cipher blocks of at most a header's size.
  AesDecryptCbc(&cipher, data, static_cast<int32_t>(size));
}

bool ArchiveFile::SetupHeaderDecryption() {
  if (options->password[0] == 0 &&
      !AskPassword(PasswordForHeaders, FileName(), options->password, sizeof(options->password))) {
    // Without the password nothing of the archive can be read.
    Close();
    errorReporter.FatalExit(ExitUserBreak);
  }
  SetupAesKey(&headerCipher.cipher, options->password, headerSalt,
              mainHeader.encryptionVersion >= NewKeyHashingVersion, false);
  headerDecryptor = &headerCipher;
  return true;
}
