// ExtractOptions: see extract_options.h.
#include "archive/extract_options.h"

#include "archive/ask_password.h"
#include "crypt/secure_wipe.h"

ExtractOptions::ExtractOptions() {
  mtimeMode = 4;
  // The fatal path leaves without running this record's destructor.
  RegisterSecret(password, sizeof(password));
}

ExtractOptions::~ExtractOptions() {
  SecureWipe(password, sizeof(password));
  UnregisterSecret(password);
  command = 0;
  restoreSecurity = false;
  mtimeMode = ctimeMode = atimeMode = 0;
  shareWrite = false;
  fileMasks.Reset();
  archiveNames.Reset();
}
