// Name-based file-system operations: folders, attributes, deletion, folder
// times and full path names.
//
// Every operation takes the name in two forms, narrow (ANSI) and wide
// (UTF-16), and uses the wide system call with the wide name when
// WinNtVersion() is nonzero and the wide name is non-empty, else the narrow
// call with the narrow name. A null wide name always means the narrow call.
// None of them reports to the ErrorReporter: each returns its result and
// leaves the system's last-error value (OsLastError) for the caller.
#pragma once

#include <cstdint>

#include "platform/file_os.h"
#include "platform/strings.h"

struct TimeRecord;

// Win32 attribute bits the module names.
constexpr uint32_t AttrReadOnly = 0x01;
constexpr uint32_t AttrHidden = 0x02;
constexpr uint32_t AttrSystem = 0x04;
constexpr uint32_t AttrDirectory = 0x10;
constexpr uint32_t AttrArchive = 0x20;
constexpr uint32_t AttrNormal = 0x80;
// GetFileAttr's value for a name that does not exist.
constexpr uint32_t InvalidAttributes = 0xFFFFFFFFu;

// Results of MakeDir.
enum MakeDirResult : int {
  MakeDirCreated = 0,        // the folder was created
  MakeDirFailed = 1,         // creation failed; an existing folder gives this too
  MakeDirParentMissing = 2,  // the system reported file or path not found
};

// While the current folder is held, the POSIX back end reaches every relative
// name it creates, changes or removes (not names it only opens for reading)
// through descriptors below that folder, one folder at a time, never
// following a link on the way: a folder on the way that is or becomes a link
// is never entered, and a name checked once is not looked up again by the
// call that uses it. Extraction holds the destination. An absolute name or
// one with a ".." component is used as it is. The Windows back end keeps
// names as they are. False when the folder could not be opened (nothing is
// held then).
bool HoldCurrentFolder();
void ReleaseCurrentFolder();
// Holds the current folder for its lifetime (when `hold` is set).
class CurrentFolderHold {
 public:
  explicit CurrentFolderHold(bool hold) : held(hold && HoldCurrentFolder()) {}
  ~CurrentFolderHold() {
    if (held) ReleaseCurrentFolder();
  }
  CurrentFolderHold(const CurrentFolderHold&) = delete;
  CurrentFolderHold& operator=(const CurrentFolderHold&) = delete;

 private:
  bool held;
};
// An existing device, pipe or socket under an entry's name is written into
// (Windows: a name such as NUL is that device, and writing to it ends the
// run), or refused with a reason (POSIX: opening a pipe blocks, and such a
// name is no file of the archive's).
extern const bool WritesIntoDevices;

// Creates one folder (no security attributes); on success always applies
// SetFileAttr with `attributes`, also when they are 0, and tells
// folderCreatedHook.
int MakeDir(const char* name, const WideChar* wideName, uint32_t attributes);
// Called with each folder MakeDir (and so CreatePath) has created; null when
// nobody keeps count. The session notes the folders of an installation, to
// remove the ones left empty when it fails.
extern void (*folderCreatedHook)(const char* name, const WideChar* wideName);
// Creates every folder along the path: at each backslash the prefix before
// it, then (unless skipLast, or the narrow path ends with "\" or "/") the
// whole path. "/" is not a separator here. True only when every folder was
// newly created, so an existing component (a drive, a folder that was there)
// makes it false; the last-error value is the last failing call's.
bool CreatePath(const char* path, const WideChar* widePath, bool skipLast);
// The attributes of the name can be read.
bool FileExists(const char* name, const WideChar* wideName);
// InvalidAttributes when the name does not exist.
uint32_t GetFileAttr(const char* name, const WideChar* wideName);
bool SetFileAttr(const char* name, const WideChar* wideName, uint32_t attributes);
bool ClearFileAttr(const char* name, const WideChar* wideName);
// Not InvalidAttributes and the directory bit set.
bool IsDirAttr(uint32_t attributes);
// Deletes a file (not a folder).
bool DelFile(const char* name, const WideChar* wideName);
// Removes a folder and everything below it without following links or
// junctions, so nothing outside the folder is touched; false when something
// could not be removed.
bool DeleteTree(const char* name, const WideChar* wideName);
// Moves the file `from` to `to`, replacing a file there in one step, so the
// name holds either the old file or the new one, never a part of either.
// False when that could not be done (the target is a folder, or a file in use
// on Windows).
bool MoveReplacing(const char* from, const WideChar* wideFrom, const char* to,
                   const WideChar* wideTo);
// MoveReplacing in two halves (OsPrepareMove, OsPinnedMove in file_os.h):
// prepared here, on the thread that creates and names files, and done later
// by the thread that finishes them.
bool PrepareMove(const char* from, const WideChar* wideFrom, const char* to,
                 const WideChar* wideTo, OsMovePin* pin);
// The name itself is a character device, a pipe or a socket (a link at the
// name is not followed and is no device).
bool IsDeviceName(const char* name, const WideChar* wideName);
// A relative path leads through a symbolic link or a junction (any reparse
// point): one of its folder components, and with `includeLast` its last
// component too, exists as a link. Creating or changing anything by such a
// path would reach wherever the link points. "\" and "/" both separate.
bool PathCrossesLink(const char* path, const WideChar* widePath, bool includeLast);
// The system's full path name of src into dst (PathBufferChars bytes); src
// unchanged when the call fails or the result does not fit. src and dst may
// be the same buffer.
void ConvertToFullPath(const char* src, char* dst);
// Sets the times of a file or folder by its narrow name; null pointers and
// unset times (year 0) leave that time unchanged. A read-only file has the
// attribute removed for the change and restored afterwards. Does nothing on a
// system outside the NT family.
void SetTimesByName(const char* name, const TimeRecord* modification,
                    const TimeRecord* creation, const TimeRecord* access);
