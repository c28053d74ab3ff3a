// ExtractOptions: see extract_options.h.
#include "archive/extract_options.h"

#include "archive/ask_password.h"

ExtractOptions::ExtractOptions() {
  mtimeMode = 4;
  // The fatal path leaves without running this record's destructor.
  RegisterSecret(password, sizeof(password));
}

ExtractOptions::~ExtractOptions() {
  WipeBytes(password, sizeof(password));
  UnregisterSecret(password);
  command = 0;
  restoreSecurity = false;
  mtimeMode = ctimeMode = atimeMode = 0;
  shareWrite = false;
  fileMasks.Reset();
  archiveNames.Reset();
}

void WipeBytes(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}
