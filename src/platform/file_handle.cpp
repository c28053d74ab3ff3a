// FileHandle, the OpenFileTable and CloseAllFiles: see file_handle.h.
//
// Everything here is portable; the back ends (posix/file_posix.cpp,
// win32/file_win32.cpp) each turn one request into one system call. The fault
// injector is consulted here, in front of the system call, so both back ends
// are tested through the same paths.
#include "platform/file_handle.h"

#include "platform/error_reporter.h"
#include "platform/file_system.h"
#include "platform/time_record.h"

FileHandle* OpenFileTable[OpenFileTableSlots] = {};
FileFaults fileFaults;

namespace {

// Number of CloseAllFiles calls running; while it is nonzero a failed close
// leaves the table slot to CloseAllFiles.
int closeAllRunning = 0;

// Larger reads of a device or pipe that failed are retried with this many
// bytes (pipes refuse reads beyond their buffer on some systems).
constexpr int32_t DeviceRetryReadBytes = 20000;

// The output writer's thread closes files while this thread creates others:
// a slot is only ever filled by the creating thread and emptied by the
// closing one, each with a single store.
FileHandle* LoadSlot(FileHandle* const& slot) { return __atomic_load_n(&slot, __ATOMIC_ACQUIRE); }

void StoreSlot(FileHandle*& slot, FileHandle* file) {
  __atomic_store_n(&slot, file, __ATOMIC_RELEASE);
}

void AddToTable(FileHandle* file) {
  for (FileHandle*& slot : OpenFileTable) {
    if (LoadSlot(slot) == file) return;
  }
  for (FileHandle*& slot : OpenFileTable) {
    if (LoadSlot(slot) == nullptr) {
      StoreSlot(slot, file);
      return;
    }
  }
  // All slots taken: the file works but CloseAllFiles will not see it.
}

void RemoveFromTable(const FileHandle* file) {
  for (FileHandle*& slot : OpenFileTable) {
    if (LoadSlot(slot) == file) StoreSlot(slot, nullptr);
  }
}

// A failure injected in front of a system call reads like the system's own.
bool InjectedFailure(FaultInjector& faults, uint32_t error) {
  if (!faults.ShouldFail()) return false;
  OsSetLastError(error);
  return true;
}

}  // namespace

OsName ChooseName(const char* name, const WideChar* wideName) {
  OsName chosen;
  if (WinNtVersion() != 0 && wideName != nullptr && wideName[0] != 0) {
    chosen.wide = wideName;
  } else {
    chosen.narrow = name != nullptr ? name : "";
  }
  return chosen;
}

uint32_t WinNtVersion() {
  static const uint32_t version = OsQueryNtVersion();
  return version;
}

FileHandle::~FileHandle() {
  if (IsOpen()) {
    if (created) {
      CloseAndDelete();
    } else {
      Close();
    }
  }
  // A slot left by a close that failed during CloseAllFiles must not outlive
  // the object it points to.
  RemoveFromTable(this);
}

void FileHandle::StoreNames(const char* name, const WideChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) {
    WcsCopyBounded(wideFileName, wideName, WideBufferChars);
  } else {
    wideFileName[0] = 0;
  }
  if (name != nullptr) {
    StrCopyBounded(fileName, name, PathBufferChars);
  } else if (wideName != nullptr) {
    if (!WideToChar(wideName, fileName, PathBufferChars)) fileName[0] = 0;
  } else {
    fileName[0] = 0;
  }
}

bool FileHandle::Open(const char* name, const WideChar* wideName, bool update,
                      bool shareWriteArg) {
  OsFile opened = InvalidOsFile;
  if (!InjectedFailure(fileFaults.open, OsErrorFileNotFound)) {
    opened = OsOpenFile(ChooseName(name, wideName), update, shareWriteArg || shareWrite);
  }
  created = false;
  if (opened == InvalidOsFile) return false;
  handle = opened;
  StoreNames(name, wideName);
  AddToTable(this);
  return true;
}

bool FileHandle::OpenOrReport(const char* name, const WideChar* wideName) {
  if (Open(name, wideName, false, false)) return true;
  errorReporter.LogOpenError(name);
  return false;
}

bool FileHandle::FinishCreate(OsFile newHandle, const char* name, const WideChar* wideName) {
  handle = newHandle;
  created = true;
  StoreNames(name, wideName);
  if (!IsOpen()) return false;
  AddToTable(this);
  return true;
}

bool FileHandle::Create(const char* name, const WideChar* wideName) {
  OsFile made = InvalidOsFile;
  if (!InjectedFailure(fileFaults.create, OsErrorAccessDenied)) {
    made = OsCreateFile(ChooseName(name, wideName), false);
  }
  return FinishCreate(made, name, wideName);
}

bool FileHandle::CreateNew(const char* name, const WideChar* wideName) {
  OsFile made = InvalidOsFile;
  if (!InjectedFailure(fileFaults.create, OsErrorAccessDenied)) {
    made = OsCreateFile(ChooseName(name, wideName), true);
  }
  return FinishCreate(made, name, wideName);
}

bool FileHandle::CreateOrReport(const char* name, const WideChar* wideName) {
  if (Create(name, wideName)) return true;
  errorReporter.RaiseExitCode(ExitCreateError);
  errorReporter.LogCreateError(name);
  return false;
}

bool FileHandle::Close() {
  bool closed = true;
  if (IsOpen()) {
    const bool injected = InjectedFailure(fileFaults.close, OsErrorAccessDenied);
    // Closed from here on: an interruption that ends the run at once while
    // this file is being closed takes it for finished.
    const OsFile closing = handle;
    handle = InvalidOsFile;
    // An injected failure still releases the handle, as a failed close does
    // on both systems.
    closed = OsCloseFile(closing) && !injected;
    if (closed || closeAllRunning == 0) RemoveFromTable(this);
  }
  ++closeCount;
  if (!closed && reportErrors) errorReporter.ReportCloseError(fileName);
  return closed;
}

bool FileHandle::CloseAndDelete() {
  if (IsOpen()) Close();
  if (!allowDelete) return false;
  return DelFile(fileName, wideFileName);
}

int32_t FileHandle::RawRead(void* buffer, int32_t count) {
  if (count < 0) count = 0;
  uint32_t done = 0;
  bool ok = false;
  if (!InjectedFailure(fileFaults.read, OsErrorAccessDenied)) {
    ok = OsReadFile(handle, buffer, static_cast<uint32_t>(count), &done);
  }
  if (ok) return static_cast<int32_t>(done);
  if (IsDevice() && count > DeviceRetryReadBytes) {
    if (OsReadFile(handle, buffer, DeviceRetryReadBytes, &done)) {
      return static_cast<int32_t>(done);
    }
  }
  return -1;
}

int32_t FileHandle::Read(void* buffer, int32_t count) {
  const int32_t got = RawRead(buffer, count);
  if (got != -1 || !reportErrors) return got;
  errorReporter.ReportReadError(fileName);
}

bool FileHandle::WriteOnce(const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  if (fileFaults.write.ShouldFail()) {
    // A full disk: part of the buffer may reach the file before the failure.
    const uint32_t partial =
        fileFaults.writePartialBytes < count ? fileFaults.writePartialBytes : count - 1;
    if (partial > 0) OsWriteFile(handle, buffer, partial, written);
    OsSetLastError(OsErrorDiskFull);
    return false;
  }
  return OsWriteFile(handle, buffer, count, written) && *written == count;
}

void FileHandle::Write(const void* buffer, uint32_t count) {
  if (count == 0) return;
  for (;;) {
    uint32_t written = 0;
    if (WriteOnce(buffer, count, &written)) return;
    if (!reportErrors) return;
    if (!errorReporter.AskWriteRetry(fileName)) errorReporter.ReportWriteError(fileName);
    if (written > 0 && written < count) {
      Seek(SeekBegin, Tell() - static_cast<int64_t>(written));
    }
  }
}

bool FileHandle::Seek(SeekOrigin origin, int64_t offset) {
  if (RawSeek(origin, offset)) return true;
  if (reportErrors) errorReporter.ReportSeekError(fileName);
  return false;
}

bool FileHandle::RawSeek(SeekOrigin origin, int64_t offset) {
  if (!IsOpen()) return true;
  if (offset < 0 && origin != SeekBegin) {
    offset += origin == SeekCurrent ? Tell() : Length();
    origin = SeekBegin;
  }
  if (InjectedFailure(fileFaults.seek, OsErrorAccessDenied)) return false;
  int64_t newPos = 0;
  return OsSeekFile(handle, offset, origin, &newPos);
}

int64_t FileHandle::Tell() {
  int64_t pos = 0;
  if (!InjectedFailure(fileFaults.seek, OsErrorAccessDenied) &&
      OsSeekFile(handle, 0, SeekCurrent, &pos)) {
    return pos;
  }
  if (reportErrors) errorReporter.ReportSeekError(fileName);
  return -1;
}

int64_t FileHandle::Length() {
  FilePositionSaver saver(*this);
  Seek(SeekEnd, 0);
  return Tell();
}

uint8_t FileHandle::ReadByte() {
  uint8_t byte = 0;
  return Read(&byte, 1) == 1 ? byte : 0;
}

bool FileHandle::Truncate() { return OsTruncateFile(handle); }

void FileHandle::Preallocate(int64_t size) {
  if (!RawSeek(SeekBegin, size)) return;
  Truncate();
  Seek(SeekBegin, 0);
}

bool FileHandle::SetTimes(const TimeRecord* modification, const TimeRecord* creation,
                          const TimeRecord* access) {
  uint64_t times[3] = {};
  const TimeRecord* records[3] = {creation, access, modification};
  const uint64_t* used[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (records[i] != nullptr && records[i]->year != 0) {
      // A time the system cannot convert is left unchanged, like an unset one.
      if (TimeToFileTime(*records[i], &times[i])) used[i] = &times[i];
    }
  }
  return OsSetFileTimes(handle, used[0], used[1], used[2]);
}

bool FileHandle::SetMode(uint32_t mode) { return IsOpen() && OsSetFileMode(handle, mode); }

bool FileHandle::SetCreationMode() { return IsOpen() && OsSetCreationMode(handle); }

bool FileHandle::SetAttributes(uint32_t attributes) {
  return SetFileAttr(fileName, wideFileName, attributes);
}

bool FileHandle::IsDevice() {
  if (!IsOpen()) return false;
  const int type = OsFileType(handle);
  return type == 2 || type == 3;
}

FilePositionSaver::FilePositionSaver(FileHandle& f)
    : file(&f), savedPos(f.Tell()), savedCloseCount(f.CloseCount()) {}

FilePositionSaver::~FilePositionSaver() {
  if (file->CloseCount() == savedCloseCount) file->Seek(SeekBegin, savedPos);
}

void (*beforeCloseAllFiles)() = nullptr;

bool CloseAllFiles() {
  // Another thread writing into listed files stops first.
  if (beforeCloseAllFiles != nullptr) beforeCloseAllFiles();
  ++closeAllRunning;
  bool allClosed = true;
  for (FileHandle*& slot : OpenFileTable) {
    FileHandle* file = slot;
    if (file == nullptr) continue;
    file->reportErrors = false;
    const bool closed = file->created ? file->CloseAndDelete() : file->Close();
    if (closed) {
      slot = nullptr;
    } else {
      allClosed = false;
    }
  }
  --closeAllRunning;
  return allClosed;
}
