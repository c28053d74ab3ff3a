// The script checker: reads a comment script with the module's own script
// reader and warns about what the installer would silently do otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Checks the script `comment` (as LoadComment gives it) of the file `name`.
// Warns on standard error, each with its line number, about unknown
// commands, values outside their range, a Setup or Presetup whose program
// is no file among `stored` (when given: the stored names of the archive's
// files, "\" separators), and texts too long for their dialog or line.
// Returns ExitSuccess, ExitWarning, or ExitFatal when `strict` and there
// were warnings.
int CheckScript(const std::string& name, const std::vector<uint8_t>& comment, bool utf16,
                const std::vector<std::u16string>* stored, bool strict);

// kelpack check-script FILE: the checker alone (no Setup check).
int CheckScriptFile(const std::string& name, bool strict);
