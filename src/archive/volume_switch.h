// Moving an open archive on to the next volume of its set.
//
// Two callers switch: the packed data stream, when the data of the file being
// extracted runs out in the middle of the file (it passes itself), and the
// extraction between headers (no stream), at an end-of-archive header that
// announces another volume or when a volume's headers run out while the last
// file continues.
//
// The ArchiveFile object stays the same; its file, names and header records
// change. When the next volume cannot be found and the user gives up, the
// previous volume is open again at the position it had.
#pragma once

#include <cstddef>

#include "platform/strings.h"

class ArchiveFile;
class PackedDataStream;

// The missing-volume question: `name` (`size` bytes) is shown and may be
// edited (or browsed for). True to try again with the name as it now stands,
// false to give up. Without a user interface the answer is false.
bool AskNextVolume(char* name, size_t size);

// Closes the current volume and opens the next one (see the file comment);
// `command` is the extraction's command letter for the log line. False when
// the volume is missing (message 119). A next file that is not an archive ends
// the run (message 120, exit code 2).
bool SwitchToNextVolume(ArchiveFile& archive, PackedDataStream* stream, char command);

// The wide name of the next volume, from the wide name of the current one
// (`wideName`, WideBufferChars units, changed in place): the tail of
// `nextName` from the character before its volume number's first digit
// replaces the part of the wide name that corresponds to it in `currentName`,
// so that a Unicode folder or name part survives while the number and the
// extension follow the narrow name. The replaced part is as long as the tail
// less what the name grew by ("part9.exe" to "part10.kel" replaces six units
// with seven). When the change does not lie within that tail, the wide name
// is emptied and the narrow name is used alone.
void NextWideVolumeName(const char* currentName, const char* nextName, WideChar* wideName);
