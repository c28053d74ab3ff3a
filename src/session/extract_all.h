// ExtractAll: the extraction of the module's own archive into the current
// folder, with the settings every run of the module uses.
#pragma once

// Resets the ErrorReporter (a code raised while the script was read does not
// count), then extracts: command "X", the mask "*", the module's file as the
// only archive, security data on, all three times restored.
void ExtractAll(const char* moduleFileName);

// --list: one line per entry of the module's archive (size, modification
// date, name; folders end in the separator), read without writing anything.
// Resets the ErrorReporter first; header errors raise their codes.
void ListAll(const char* moduleFileName);

// --check: the extraction's reading of every file (command "T", mask "*"),
// each file's data decoded and its CRC compared, nothing created. The exit
// code is the one an extraction would give; without errors a last line says
// how many entries were checked.
void CheckAll(const char* moduleFileName);
