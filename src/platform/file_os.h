// The thin system layer under FileHandle and the file-system operations.
//
// The portable code decides everything that the module's behaviour depends on
// (which name form to use, the retry of a write, the open-file table, the
// order of the checks); the two back ends only translate one request into one
// system call:
//   win32  the narrow (A) or wide (W) Win32 call, chosen by the OsName passed;
//   posix  UTF-8 names ("ANSI" is UTF-8, wide names are converted to it), "\"
//          turned into "/" at the system boundary, errno mapped to the Win32
//          error numbers the callers test (2, 3, 5, 80, 112, 183).
// File times cross this layer as 64-bit Win32 file times (100 ns units since
// 1601-01-01 UTC) on both back ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

// An open file: the HANDLE value on Windows, the descriptor on POSIX. -1 is
// INVALID_HANDLE_VALUE on Windows and never a descriptor.
using OsFile = intptr_t;
constexpr OsFile InvalidOsFile = -1;

// The one name form a system call receives: exactly one pointer is non-null.
struct OsName {
  const char* narrow = nullptr;
  const WideChar* wide = nullptr;
};

// The rule for every name-based call: the wide call with the wide name when
// the system is of the NT family and the wide name is present and non-empty,
// else the narrow call with the narrow name (an absent narrow name counts as
// empty).
OsName ChooseName(const char* name, const WideChar* wideName);

uint32_t OsQueryNtVersion();

// The system's last-error value as a Win32 error number. The POSIX back end
// stores the Win32 number of each failure in errno (ENOENT becomes 2 or 3,
// EACCES 5, EEXIST 183 ...), so the callers' tests read the same on both.
constexpr uint32_t OsErrorFileNotFound = 2;
constexpr uint32_t OsErrorPathNotFound = 3;
constexpr uint32_t OsErrorAccessDenied = 5;
constexpr uint32_t OsErrorFileExists = 80;
constexpr uint32_t OsErrorDiskFull = 112;
constexpr uint32_t OsErrorAlreadyExists = 183;
uint32_t OsLastError();
void OsSetLastError(uint32_t error);

// Existing file; read access, plus write with `write`. Read sharing, plus
// write sharing with `shareWrite`. Sequential-scan hint.
OsFile OsOpenFile(OsName name, bool write, bool shareWrite);
// Read and write access, read sharing. `exclusive` fails when the name exists
// (never follows a link) and makes a file no other user can open (POSIX:
// 0600) until OsSetFileMode or OsSetCreationMode gives it its mode; otherwise
// an existing file is truncated.
OsFile OsCreateFile(OsName name, bool exclusive);
bool OsCloseFile(OsFile file);
// One read; *done is the number of bytes read (0 at the end of the file).
bool OsReadFile(OsFile file, void* buffer, uint32_t count, uint32_t* done);
// Writes the whole buffer; false when not all of it could be written, with
// *done the bytes that did reach the file.
bool OsWriteFile(OsFile file, const void* buffer, uint32_t count, uint32_t* done);
// Moves the file pointer; origin 0 begin, 1 current, 2 end. *newPos gets the
// new position on success.
bool OsSeekFile(OsFile file, int64_t offset, int origin, int64_t* newPos);
// Sets the end of the file at the current position.
bool OsTruncateFile(OsFile file);
// 1 disk file, 2 character device, 3 pipe (or socket), 0 unknown or error.
int OsFileType(OsFile file);
// Null pointers leave that time as it is. Creation time has no POSIX
// counterpart and is ignored there.
bool OsSetFileTimes(OsFile file, const uint64_t* creation, const uint64_t* access,
                    const uint64_t* modification);
// Sets the permission bits of the open file (POSIX fchmod); false where the
// system has no mode bits.
bool OsSetFileMode(OsFile file, uint32_t mode);
// Gives the open file the permission bits a file created by name gets (POSIX:
// 0666 less the umask, less group and other write for root); true where the
// system has no mode bits.
bool OsSetCreationMode(OsFile file);

// Name-based calls of the file-system operations.
bool OsMakeDir(OsName name);
uint32_t OsGetAttributes(OsName name);  // all ones when the name does not exist
bool OsSetAttributes(OsName name, uint32_t attributes);
bool OsDeleteFile(OsName name);
// Removes a folder with everything in it (read-only files included); a link
// or junction inside is removed itself, never followed. A file name removes
// that file. False when anything remained.
bool OsDeleteTree(OsName name);
// Moves a file to `to` in one step, replacing a file there: rename on POSIX,
// MoveFileExW with replace on Windows (a narrow name is converted). False when it could not be done (the
// target is a folder, or a file in use on Windows).
bool OsMoveReplacing(OsName from, OsName to);
// A move onto a name in the same folder prepared on one thread and done on
// another: the preparation reaches the folder as OsMoveReplacing would (POSIX:
// a descriptor of the folder, reached below the held folder; Windows: the
// folders held and the names in their final wide form), so the move itself
// touches no state shared with the preparing thread. `names` holds both
// names as the move needs them.
struct OsMovePin {
  intptr_t folder = -1;
  char names[2048];
};
// False when the move cannot be prepared this way (the names lie in
// different folders, nothing is held, a name does not fit): move by name.
bool OsPrepareMove(OsName from, OsName to, OsMovePin* pin);
// The prepared move, replacing a file at the target; releases the pin.
bool OsPinnedMove(OsMovePin* pin);
// Releases a pin whose move is not done.
void OsReleaseMovePin(OsMovePin* pin);
// The name itself (never followed) is a symbolic link, a junction or another
// reparse point.
bool OsIsLink(OsName name);
// The name itself (never followed) is a character or block device, a pipe or
// a socket.
bool OsIsDevice(OsName name);
// Full path of `src` into dst (dstSize bytes); false when the call fails or
// the result does not fit.
bool OsFullPathName(const char* src, char* dst, size_t dstSize);
// Opens the narrow name for writing with read and write sharing and backup
// semantics (so folders open too) and sets the given times; false when the
// name could not be opened.
bool OsSetTimesByName(const char* name, const uint64_t* creation,
                      const uint64_t* access, const uint64_t* modification);

// One directory entry as the system's find calls report it. A narrow search
// fills `name` and `shortName`; a wide one fills `wideName` and
// `wideShortName`.
struct OsFindEntry {
  char name[PathBufferChars];
  char shortName[PathBufferChars];
  WideChar wideName[WideBufferChars];
  WideChar wideShortName[WideBufferChars];
  uint64_t size;
  uint32_t attributes;
  uint64_t fileTimes[3];  // creation, last access, last write (UTC)
};
using OsFind = intptr_t;
constexpr OsFind InvalidOsFind = -1;
OsFind OsFindFirst(OsName mask, OsFindEntry* entry);
bool OsFindNext(OsFind find, bool wide, OsFindEntry* entry);
void OsFindClose(OsFind find);
