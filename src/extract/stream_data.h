// Alternate data streams: the "STM" service data of the file extracted last.
//
// The stream's name comes from the archive (the service header's extra data,
// UTF-16 starting with ":"), so it is made safe before use. It may only name
// a stream of the file it follows, never another file, a folder, a device or
// the file's own main data:
//   - the name must start with ":";
//   - a trailing stream type ":$DATA" (any case) is dropped, as that is the
//     type every named stream has;
//   - parent references, drive and network prefixes, leading separators and
//     dots are removed from the rest (ConvertToSafePath);
//   - what remains must be non-empty and hold no separator ("\" or "/"), no
//     further ":" and no control character (below 32); otherwise the stream
//     is refused like a name without ":" (exit code 3, no message).
// An empty name is refused because "file::$DATA" and "file:" name the file's
// main data; a second colon could name another stream type.
//
// The target "file:stream" is built in StreamTargetUnits units. A one-letter
// file name "a" becomes ".\a" first, so that "a:stream" is not read as a
// drive. Writing the stream must not change the file: a read-only file loses
// the attribute for the write and gets its attributes and its three times
// back afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_file.h"
#include "platform/strings.h"

// Units for the target name, its terminator included. A file name and a
// stream name of together StreamTargetUnits units or more are refused.
constexpr size_t StreamTargetUnits = 1026;

// Builds the target "file:stream" from the file's names (`wideName` used when
// non-null and non-empty, else `name` converted) and the stored stream name
// (`extraBytes` bytes of UTF-16LE). False when the stream name is refused.
bool BuildStreamTarget(const char* name, const WideChar* wideName, const uint8_t* extra,
                       size_t extraBytes, WideChar target[StreamTargetUnits]);

// Writes the current service header's data into the stream `target` of the
// file `name`/`wideName` (the steps after the name is built): read-only
// attribute lifted, stream written (a failed read deletes it), the file's
// times and attributes restored.
void WriteStream(ArchiveFile& archive, const WideChar* target, const char* name,
                 const WideChar* wideName);

// The whole "STM" handling: nothing on systems without named streams;
// a refused name raises exit code 3.
void ExtractStream(ArchiveFile& archive, const char* name, const WideChar* wideName);
