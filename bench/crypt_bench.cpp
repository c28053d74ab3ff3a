// Key derivation and AES-128 CBC decryption against OpenSSL doing the same
// work, in one run.
//
//   derivation  DeriveAesKey versus OpenSSL's SHA-1 running the same 262144
//               rounds of two updates and 16 intermediate finals (the results
//               are compared too). Targets: ours <= 1.2 x OpenSSL's time.
//   AES-CBC     AesDecryptCbc over 16 MB versus OpenSSL on the same kind of
//               path: EVP (AES-NI) for the hardware path, the low-level
//               AES_cbc_encrypt (table code) for ours with AesAllowHardware
//               (false). Target: ours >= 0.8 x OpenSSL's throughput.
//
// The portable SHA-1 is compared with OpenSSL's SHA-1 without the SHA
// extensions, which OpenSSL only allows to be switched off through the
// OPENSSL_ia32cap environment variable before it starts: the program runs
// itself once more with that variable set and "--child".
//
// Timings are the best thread processor times of several runs, ours and
// OpenSSL's alternating so that a busy machine slows both alike.
//
// bench/CMakeLists.txt links it with OpenSSL::Crypto (native build with
// KEL_BENCH); by hand, from the repository root after a native build:
//   g++ -O2 -std=c++20 -Isrc bench/crypt_bench.cpp -Lbuild/native/src/crypt
//       -Lbuild/native/src/platform -lkel_crypt -lkel_platform -lcrypto
// POSIX only (thread processor time, the second run through system()).
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

#include "crypt/aes.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"

namespace {

// The thread's processor time, which a machine shared with other jobs
// disturbs far less than wall-clock time.
double ThreadMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

template <typename F>
double TimeMs(F f) {
  const double t0 = ThreadMs();
  f();
  return ThreadMs() - t0;
}

// Best times of f and g over `runs` alternating runs.
template <typename F, typename G>
void BestPair(int runs, F f, G g, double& fMs, double& gMs) {
  fMs = gMs = 1e30;
  for (int r = 0; r < runs; ++r) {
    fMs = std::min(fMs, TimeMs(f));
    gMs = std::min(gMs, TimeMs(g));
  }
}

// The derivation's work done with OpenSSL's SHA-1 (newer hashing: the working
// buffer is never changed).
void OpensslDerive(const std::vector<uint8_t>& b, uint8_t key[16], uint8_t iv[16]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  uint8_t digest[20];
  for (uint32_t i = 0; i < KeyDerivationRounds; ++i) {
    SHA1_Update(&ctx, b.data(), b.size());
    const uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                static_cast<uint8_t>(i >> 16)};
    SHA1_Update(&ctx, counter, 3);
    if (i % 16384 == 0) {
      SHA_CTX copy = ctx;
      SHA1_Final(digest, &copy);
      iv[i / 16384] = digest[19];  // low byte of h4
    }
  }
  SHA1_Final(digest, &ctx);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) key[4 * k + m] = digest[4 * k + 3 - m];
}

void BenchDerivation(const char* label) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const char* password : {"password", "a much longer pass phrase!"}) {
    std::vector<uint8_t> b;
    for (const char* p = password; *p; ++p) {
      b.push_back(static_cast<uint8_t>(*p));
      b.push_back(0);
    }
    b.insert(b.end(), salt, salt + 8);
    uint8_t k1[16], v1[16], k2[16], v2[16];
    double ours, oursOld, theirs, unused;
    BestPair(9, [&] { DeriveAesKey(password, salt, true, k1, v1); },
             [&] { OpensslDerive(b, k2, v2); }, ours, theirs);
    BestPair(3, [&] { DeriveAesKey(password, salt, false, k1, v1); }, [] {}, oursOld, unused);
    DeriveAesKey(password, salt, true, k1, v1);
    const bool same = memcmp(k1, k2, 16) == 0 && memcmp(v1, v2, 16) == 0;
    printf("derivation %-8s n=%3zu  ours %7.2f ms (older hashing %7.2f ms)  OpenSSL %7.2f ms  "
           "ratio %.2f (target <= 1.2)%s\n",
           label, b.size(), ours, oursOld, theirs, ours / theirs, same ? "" : "  RESULTS DIFFER");
  }
}

constexpr size_t AesBenchBytes = 16 << 20;

void BenchAes(bool hardware) {
  std::vector<uint8_t> data(AesBenchBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                           0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  const uint8_t iv[16] = {};
  std::vector<uint8_t> ours = data, theirs = data;

  AesCipher cipher;
  AesInit(&cipher, AesModeDecrypt, key, iv);
  auto oursRun = [&] {
    AesAllowHardware(hardware);
    AesDecryptCbc(&cipher, ours.data(), static_cast<int32_t>(ours.size()));
    AesAllowHardware(true);
  };
  double oursMs, theirsMs;
  if (hardware) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    BestPair(7, oursRun, [&] {
      int outLen = 0;
      EVP_DecryptUpdate(ctx, theirs.data(), &outLen, theirs.data(), static_cast<int>(theirs.size()));
    }, oursMs, theirsMs);
    EVP_CIPHER_CTX_free(ctx);
  } else {
    AES_KEY k;
    AES_set_decrypt_key(key, 128, &k);
    uint8_t chain[16] = {};
    BestPair(5, oursRun, [&] {
      AES_cbc_encrypt(theirs.data(), theirs.data(), theirs.size(), &k, chain, AES_DECRYPT);
    }, oursMs, theirsMs);
  }
  const double mb = AesBenchBytes / 1e6;
  const double oursRate = mb / oursMs, theirsRate = mb / theirsMs;
  printf("AES-CBC decrypt %-8s ours %8.1f MB/s  OpenSSL %-14s %8.1f MB/s  ratio %.2f (target >= 0.8)\n",
         hardware ? "AES-NI" : "tables", oursRate * 1000, hardware ? "(EVP, AES-NI)" : "(AES_cbc_encrypt)",
         theirsRate * 1000, oursRate / theirsRate);
  // Sanity: one CBC stream of seven passes each; both sides must agree.
  if (ours != theirs) printf("  AES RESULTS DIFFER\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--child") == 0) {
    Sha1AllowHardware(false);
    BenchDerivation("portable");
    return 0;
  }
  printf("SHA extensions: %s, AES instructions: %s\n", Sha1HardwareAvailable() ? "yes" : "no",
         AesHardwareAvailable() ? "yes" : "no");
  if (Sha1HardwareAvailable()) BenchDerivation("SHA-NI");
  if (AesHardwareAvailable()) BenchAes(true);
  BenchAes(false);
  fflush(stdout);
  // The portable SHA-1 against OpenSSL without the SHA extensions.
  const std::string child = std::string("OPENSSL_ia32cap=:~0x20000000 '") + argv[0] + "' --child";
  return system(child.c_str()) == 0 ? 0 : 1;
}
