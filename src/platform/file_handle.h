// FileHandle: the one object through which the module reads and writes files
// (its own file with the attached archive, further volumes, extracted files).
//
// It wraps one system file handle and keeps the narrow (ANSI) and the wide
// (UTF-16) form of the file's name. Every failure goes either back to the
// caller as a result or, while `reportErrors` is set, to the ErrorReporter,
// which ends the run for close, read, write and seek failures. Every object
// holding an open handle is listed in the OpenFileTable, so that a fatal exit
// can close them all and remove files that were created but not finished.
//
// Choice of system call: the wide call with the wide name when WinNtVersion()
// is nonzero and a non-empty wide name was given, else the narrow call with
// the narrow name.
//
// Fault injection: `fileFaults` makes the Nth call of one kind fail (open,
// create, read, write, seek, close), so tests can drive the retry and the
// fatal paths with real files. A failing write may first let
// `writePartialBytes` bytes reach the file, as a full disk does.
#pragma once

#include <cstdint>

#include "platform/file_os.h"
#include "platform/heap.h"
#include "platform/strings.h"

struct TimeRecord;

enum SeekOrigin : int {
  SeekBegin = 0,
  SeekCurrent = 1,
  SeekEnd = 2,
};

// The major Windows version on an NT-family system, 0 otherwise; asked once.
// The POSIX back end reports 10, so the NT paths are taken.
uint32_t WinNtVersion();

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // Closes a handle that is still open; a created file is deleted then
  // (subject to allowDelete).
  virtual ~FileHandle();

  // Opens an existing file: read access (plus write with `update`), read
  // sharing (plus write sharing when the argument or the field shareWrite is
  // set). On failure the handle is left as it was.
  bool Open(const char* name, const WideChar* wideName, bool update = false,
            bool shareWriteArg = false);
  // Open without update or write sharing; logs "Cannot open %s" on failure.
  bool OpenOrReport(const char* name, const WideChar* wideName);
  // Creates or truncates a file for reading and writing (read sharing only).
  bool Create(const char* name, const WideChar* wideName);
  // Create; on failure raises exit code 9 and logs "Cannot create %s".
  bool CreateOrReport(const char* name, const WideChar* wideName);
  // Like Create, but fails when the name exists (a file, a folder or a link),
  // so nothing already there is truncated or followed, and the file is
  // private (POSIX: 0600) until SetMode or SetCreationMode. Used for probe
  // files and the temporary files of extraction.
  bool CreateNew(const char* name, const WideChar* wideName);

  // False only when the system close failed; a closed object gives true.
  // closeCount grows in every case.
  bool Close();
  // Close, then delete the file by its stored names when allowDelete is set;
  // the result is that of the deletion (false when deletion is not allowed).
  bool CloseAndDelete();

  // Bytes read (0 at the end), or -1 when reportErrors is clear; a failure
  // with reportErrors set ends the run (exit code 2).
  int32_t Read(void* buffer, int32_t count);
  // One read call; a failed read of a device or pipe above 20000 bytes is
  // retried once with 20000 bytes. -1 on failure.
  int32_t RawRead(void* buffer, int32_t count);
  // Writes every byte. A failure asks Retry/Cancel (reportErrors set): Retry
  // rewinds what the failed call wrote and writes the whole buffer again;
  // Cancel ends the run with exit code 5.
  void Write(const void* buffer, uint32_t count);
  // One attempt of Write, without a question: true when every byte was
  // written; else `written` bytes reached the file and the last error is set.
  // Fault injection applies as to Write.
  bool WriteOnce(const void* buffer, uint32_t count, uint32_t* written);
  // RawSeek; a failure with reportErrors set ends the run (exit code 2).
  bool Seek(SeekOrigin origin, int64_t offset);
  // Moves the file pointer; a closed object gives true. A negative offset
  // from Current or End becomes an absolute position first.
  bool RawSeek(SeekOrigin origin, int64_t offset);
  // Current position, or -1 (reportErrors clear).
  int64_t Tell();
  // Length of the file; the position is kept.
  int64_t Length();
  // One byte; 0 when nothing could be read.
  uint8_t ReadByte();
  bool Truncate();
  // Gives the file its final size, then moves back to the start.
  void Preallocate(int64_t size);
  // Each time counts only when non-null with a nonzero year.
  bool SetTimes(const TimeRecord* modification, const TimeRecord* creation,
                const TimeRecord* access);
  bool SetAttributes(uint32_t attributes);
  // The permission bits of the open file (POSIX), never set through its name;
  // false when not open or the system has no mode bits.
  bool SetMode(uint32_t mode);
  // The permission bits a file created by name gets (OsSetCreationMode), for
  // a file that CreateNew made private; true where there are no mode bits.
  bool SetCreationMode();
  // The open handle is a character device or a pipe.
  bool IsDevice();

  bool IsOpen() const { return handle != InvalidOsFile; }
  uint32_t CloseCount() const { return closeCount; }
  const char* FileName() const { return fileName; }
  const WideChar* WideFileName() const { return wideFileName; }

  // The fields the other parts of the module set or read directly.
  OsFile handle = InvalidOsFile;
  bool created = false;      // the handle came from Create
  bool allowDelete = true;   // CloseAndDelete may delete the file
  bool reportErrors = true;  // failures go to the ErrorReporter
  bool shareWrite = false;   // Open lets other processes write too

 private:
  friend bool CloseAllFiles();
  void StoreNames(const char* name, const WideChar* wideName);
  bool FinishCreate(OsFile newHandle, const char* name, const WideChar* wideName);

  char fileName[PathBufferChars] = {};
  WideChar wideFileName[WideBufferChars] = {};
  uint32_t closeCount = 0;
};

// Remembers a file's position and moves back to it when it goes out of scope,
// unless the file was closed (and perhaps reopened) in between.
class FilePositionSaver {
 public:
  explicit FilePositionSaver(FileHandle& file);
  ~FilePositionSaver();
  FilePositionSaver(const FilePositionSaver&) = delete;
  FilePositionSaver& operator=(const FilePositionSaver&) = delete;

 private:
  FileHandle* file;
  int64_t savedPos;
  uint32_t savedCloseCount;
};

// Every FileHandle with an open handle, in the first free slot; a file opened
// while all slots are taken works but is not listed.
constexpr int OpenFileTableSlots = 256;
extern FileHandle* OpenFileTable[OpenFileTableSlots];

// Closes every listed file without reporting errors; a created file is closed
// and deleted. Slots whose close failed stay; the result is false then.
bool CloseAllFiles();
// Called first by CloseAllFiles when set: the output writer stops its thread
// there, so no listed file is written to while it is closed and deleted.
extern void (*beforeCloseAllFiles)();

struct FileFaults {
  FaultInjector open;
  FaultInjector create;
  FaultInjector read;
  FaultInjector write;
  FaultInjector seek;
  FaultInjector close;
  // Bytes a failing write still puts into the file before it fails.
  uint32_t writePartialBytes = 0;

  void DisarmAll() {
    open.Disarm();
    create.Disarm();
    read.Disarm();
    write.Disarm();
    seek.Disarm();
    close.Disarm();
    writePartialBytes = 0;
  }
};
extern FileFaults fileFaults;
