// The process-wide cache of the last four key derivations.
//
// A derivation costs about half a million SHA-1 updates, and an archive uses
// one password and salt for many files and headers, so SetupAesKey keeps the
// last four distinct (password, salt, newKeyHashing) combinations, replacing
// the oldest first. Slots are never cleared during the run; WipeKeyCache (also
// run when the process ends normally) overwrites them with zeros.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int KeyCacheSlots = 4;
// A cached password is at most 127 bytes plus its terminator. Longer passwords
// are derived every time and never cached, so no two long passwords that share
// their first 127 bytes can be taken for one another.
constexpr size_t KeyCachePasswordBytes = 128;

struct KeyCacheSlot {
  uint8_t key[16];
  uint8_t iv[16];
  char password[KeyCachePasswordBytes];  // empty = slot unused
  bool saltPresent;
  uint8_t salt[8];
  bool newKeyHashing;
};

struct KeyCache {
  KeyCacheSlot slots[KeyCacheSlots] = {};
  uint32_t nextSlot = 0;
  ~KeyCache();  // wipes
};

extern KeyCache keyCache;

// Copies key and IV of the first slot that matches and returns true.
bool KeyCacheLookup(const char* password, const uint8_t* salt, bool newKeyHashing,
                    uint8_t key[16], uint8_t iv[16]);
// Stores a result in the next slot (round robin). Passwords of 128 bytes or
// more are not stored.
void KeyCacheStore(const char* password, const uint8_t* salt, bool newKeyHashing,
                   const uint8_t key[16], const uint8_t iv[16]);
// Overwrites every slot with zeros and starts again at slot 0.
void WipeKeyCache();
