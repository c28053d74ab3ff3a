// The four-slot key cache (key_cache.h).
#include "crypt/key_cache.h"

#include <cstring>

#include "crypt/secure_wipe.h"

KeyCache keyCache;

KeyCache::~KeyCache() { SecureWipe(this, sizeof(*this)); }

namespace {

// Length of password when it fits a slot (1..127 bytes), else 0.
size_t CacheableLength(const char* password) {
  if (password == nullptr) return 0;
  const size_t length = strnlen(password, KeyCachePasswordBytes);
  return length < KeyCachePasswordBytes ? length : 0;
}

}  // namespace

bool KeyCacheLookup(const char* password, const uint8_t* salt, bool newKeyHashing,
                    uint8_t key[16], uint8_t iv[16]) {
  const size_t length = CacheableLength(password);
  if (length == 0) return false;
  for (const KeyCacheSlot& slot : keyCache.slots) {
    // memcmp over length + 1 bytes compares the terminator too, so a slot
    // holding a longer password with this one as its prefix does not match.
    if (memcmp(slot.password, password, length + 1) != 0) continue;
    if (slot.saltPresent != (salt != nullptr)) continue;
    if (salt != nullptr && memcmp(slot.salt, salt, sizeof(slot.salt)) != 0) continue;
    if (slot.newKeyHashing != newKeyHashing) continue;
    memcpy(key, slot.key, 16);
    memcpy(iv, slot.iv, 16);
    return true;
  }
  return false;
}

void KeyCacheStore(const char* password, const uint8_t* salt, bool newKeyHashing,
                   const uint8_t key[16], const uint8_t iv[16]) {
  const size_t length = CacheableLength(password);
  if (length == 0) return;
  KeyCacheSlot& slot = keyCache.slots[keyCache.nextSlot];
  SecureWipe(&slot, sizeof(slot));
  memcpy(slot.password, password, length + 1);
  slot.saltPresent = salt != nullptr;
  if (salt != nullptr) memcpy(slot.salt, salt, sizeof(slot.salt));
  slot.newKeyHashing = newKeyHashing;
  memcpy(slot.key, key, 16);
  memcpy(slot.iv, iv, 16);
  keyCache.nextSlot = (keyCache.nextSlot + 1) % KeyCacheSlots;
}

void WipeKeyCache() {
  SecureWipe(&keyCache.slots, sizeof(keyCache.slots));
  keyCache.nextSlot = 0;
}
