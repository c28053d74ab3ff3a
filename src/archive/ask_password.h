// The password of the run and the answer logic of the password question.
//
// The run keeps two passwords (sessionPasswords):
//   password       the password in force: from the command line (-p), or the
//                  first non-empty password typed in this run; once set, no
//                  later file or header asks again
//   typedPassword  what was last typed into the question
// Both live below the session because the header reader (encrypted headers)
// and the extraction (encrypted files) ask for them; the session driver sets
// `password` from its command line.
//
// Every buffer that holds a password is overwritten with zeros when its owner
// ends. Owners whose end the fatal path skips (objects on the stack of an
// extraction that FatalExit leaves behind) register their buffers with
// RegisterSecret; WipeRegisteredSecrets overwrites every registered buffer
// and the session's passwords, and runs when the process ends (normally or
// through the fatal path, which leaves through exit()).
#pragma once

#include <cstddef>

#include "platform/strings.h"
#include "ui/user_interface.h"

struct SessionPasswords {
  char password[PasswordChars] = {};
  char typedPassword[PasswordChars] = {};
  ~SessionPasswords();  // wipes both
};

extern SessionPasswords sessionPasswords;

// Puts `password` in force for the run (the -p switch); at most
// PasswordChars - 1 bytes are kept.
void SetSessionPassword(const char* password);

// Answers the password question for `name`: the password in force when there
// is one (no question), else the one typed before, else the user's answer
// (mode PasswordForFile or PasswordForHeaders). The result goes to `output`
// (`size` bytes, always terminated). True when `output` is not empty. OK with
// an empty field gives false and leaves the run going; Cancel gives false and
// sets the cancel state to CancelRequested.
bool AskPassword(PasswordMode mode, const char* name, char* output, size_t size);

// Keeps `data` (`bytes` long) on the list of buffers that WipeRegisteredSecrets
// overwrites; UnregisterSecret takes it off again (call it before the buffer
// goes away). The list holds SecretSlots buffers; a buffer that finds no free
// slot is not listed (its owner still wipes it when it ends normally).
constexpr int SecretSlots = 16;
void RegisterSecret(void* data, size_t bytes);
void UnregisterSecret(void* data);
// Overwrites every listed buffer and the session's passwords with zeros.
void WipeRegisteredSecrets();

// Registers a buffer for its own lifetime: wipes and unregisters it at the end
// of the scope.
class ScopedSecret {
 public:
  ScopedSecret(void* data, size_t bytes);
  ~ScopedSecret();
  ScopedSecret(const ScopedSecret&) = delete;
  ScopedSecret& operator=(const ScopedSecret&) = delete;

 private:
  void* data;
  size_t bytes;
};
