// The run's passwords and the password question; see ask_password.h.
#include "archive/ask_password.h"

#include <cstdlib>

#include "crypt/key_cache.h"
#include "crypt/secure_wipe.h"
#include "ui/info_log.h"

namespace {

struct SecretEntry {
  void* data;
  size_t bytes;
};
// The fixed table behind RegisterSecret; an entry with null data is a free slot.
SecretEntry secretList[SecretSlots];

// Wipes everything when the process leaves through exit(), which is also how
// FatalExit ends it. Registered once, at the first registration or question.
void WipeAtExit() {
  WipeRegisteredSecrets();
  WipeKeyCache();
}

// The static flag makes sure atexit gets WipeAtExit only once per process.
void EnsureExitWipe() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(WipeAtExit);
}

// Stops at `limit` so that a source with no terminator inside the limit is never read past it.
size_t BoundedLength(const char* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

// Copies at most size - 1 bytes of src and terminates (size > 0).
void CopyPassword(char* dst, const char* src, size_t size) {
  // For example, with size 4 and src "secret", n is 3 and dst becomes "sec".
  const size_t n = BoundedLength(src, size - 1);
  MemCpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

SessionPasswords sessionPasswords;

SessionPasswords::~SessionPasswords() {
  SecureWipe(password, sizeof(password));
  SecureWipe(typedPassword, sizeof(typedPassword));
}

void SetSessionPassword(const char* password) {
  EnsureExitWipe();
  CopyPassword(sessionPasswords.password, password, sizeof(sessionPasswords.password));
}

bool AskPassword(PasswordMode mode, const char* name, char* output, size_t size) {
  if (size == 0) return false;
  EnsureExitWipe();
  SessionPasswords& s = sessionPasswords;
  // The password in force answers with no question; it is cut to `size` - 1 bytes if it is longer.
  if (s.password[0] != 0) {
    CopyPassword(output, s.password, size);
    return output[0] != 0;
  }

  // A password typed earlier in this run is used again without asking.
  bool answered = s.typedPassword[0] != 0;
  if (!answered) {
    UserInterface* ui = CurrentUserInterface();
    char typed[PasswordChars] = {};
    BeforeQuestion("Password for", name, MessagePasswordUnattended);
    if (ui != nullptr && ui->QueryPassword(mode, name, typed, sizeof(typed))) {
      CopyPassword(s.typedPassword, typed, sizeof(s.typedPassword));
      answered = true;
    }
    AfterQuestion(answered ? "(a password, not written here)" : "Cancel");
    SecureWipe(typed, sizeof(typed));
  }
  if (answered) {
    CopyPassword(output, s.typedPassword, size);
  } else {
    // No user interface, or a refused question, counts as Cancel.
    output[0] = 0;
    runStatus.cancelState = CancelRequested;
  }
  // The first non-empty answer becomes the password in force, so later calls return at the first
  // branch. An empty OK leaves typedPassword empty, and the next call asks again.
  if (output[0] != 0) CopyPassword(s.password, output, sizeof(s.password));
  return output[0] != 0;
}

void RegisterSecret(void* data, size_t bytes) {
  EnsureExitWipe();
  // Takes the first free slot. When all slots are used the buffer is not listed, and the same
  // pointer registered twice takes two slots.
  for (SecretEntry& entry : secretList) {
    if (entry.data == nullptr) {
      entry.data = data;
      entry.bytes = bytes;
      return;
    }
  }
}

void UnregisterSecret(void* data) {
  for (SecretEntry& entry : secretList) {
    // Clears every slot that holds this pointer.
    if (entry.data == data) entry = SecretEntry{nullptr, 0};
  }
}

void WipeRegisteredSecrets() {
  for (SecretEntry& entry : secretList) {
    if (entry.data != nullptr) SecureWipe(entry.data, entry.bytes);
  }
  SecureWipe(sessionPasswords.password, sizeof(sessionPasswords.password));
  SecureWipe(sessionPasswords.typedPassword, sizeof(sessionPasswords.typedPassword));
}

ScopedSecret::ScopedSecret(void* data, size_t bytes) : data(data), bytes(bytes) {
  RegisterSecret(data, bytes);
}

ScopedSecret::~ScopedSecret() {
  SecureWipe(data, bytes);
  UnregisterSecret(data);
}
