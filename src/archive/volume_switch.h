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

// The wide name of the next volume: the tail of `nextName` from the character
// before its volume number's first digit replaces as many units at the end of
// `wideName` (WideBufferChars units), so that a Unicode folder part survives
// while the number and extension follow the narrow name.
void NextWideVolumeName(const char* nextName, WideChar* wideName);
