// The session after start-up.
//
// The start window's flow (script, Install, extraction, closing message) is
// built by the session driver on top of this entry; until it lands, a run
// starts, publishes its variables and exits with the reporter's code.
#include "session/sfx_main.h"

void RunSession(const SfxStartup&) {}
