// The process-wide session state. See sfx_session_state.h.
#include "session/sfx_session_state.h"

#include "crypt/secure_wipe.h"
#include "extract/unix_mode.h"
#include "platform/heap.h"

SfxSession sfxSession{};

void ResetSfxSession() {
  MemFree(sfxSession.scriptText);
  MemFree(sfxSession.textHtml);
  MemFree(sfxSession.licenseText);
  SecureWipe(sfxSession.password, sizeof(sfxSession.password));
  SecureWipe(sfxSession.typedPassword, sizeof(sfxSession.typedPassword));
  sfxSession = SfxSession{};
  keepSharedWriteBits = false;  // SharedWrite's setting lives with the extraction
}
