// ExtractAll: the extraction of the module's own archive into the current
// folder, with the settings every run of the module uses.
#pragma once

// Resets the ErrorReporter (a code raised while the script was read does not
// count), then extracts: command "X", the mask "*", the module's file as the
// only archive, security data on, all three times restored.
void ExtractAll(const char* moduleFileName);
