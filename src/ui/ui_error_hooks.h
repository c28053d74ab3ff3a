// Connects the platform's ErrorReporter to the log and the user interface.
#pragma once

// Installs the hooks of errorReporter: messages go to the log (dropped after a
// cancel unless they must be shown), the write-retry question and the message
// pump go to the current UserInterface, and a cancelled run is read from
// runStatus. `finishAfterFatalError` (may be null) is the session's wait after
// a fatal error.
void InstallErrorHooks(void (*finishAfterFatalError)());
