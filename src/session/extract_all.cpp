// ExtractAll; see extract_all.h.
#include "session/extract_all.h"

#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "platform/error_reporter.h"

namespace {

// The time setting that restores a time as exactly as the archive keeps it.
constexpr uint32_t MostExactTimeMode = 4;

}  // namespace

void ExtractAll(const char* moduleFileName) {
  errorReporter.Reset();
  ExtractOptions options;
  options.command = 'X';
  options.fileMasks.AddString("*");
  options.archiveNames.AddString(moduleFileName);
  options.restoreSecurity = true;
  options.mtimeMode = MostExactTimeMode;
  options.ctimeMode = MostExactTimeMode;
  options.atimeMode = MostExactTimeMode;
  Extractor extractor;
  extractor.RunExtraction(options);
}
