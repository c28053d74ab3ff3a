// OutputWriter: writes extracted files on a thread of their own, so that the
// next file decodes while the last one is written, closed and moved into
// place.
//
// The extracting thread owns every decision and everything the user sees:
// it creates each output file (the temporary file beside the entry's name,
// CreateOutputFile), copies the decoded bytes into a ring of RingBytes and
// hands them over in writes of up to WriteBytes, checks the CRC, and only
// then hands over the file's end: its times, its mode, the close and the move
// onto its name (prepared here: PrepareMove). The writer thread does only
// system calls on the open file and that move; it asks nothing and reports
// nothing. What went wrong there comes back to the extracting thread:
//   - a failed write stops the writer; the extracting thread asks Retry or
//     Cancel for the entry of that file the next time it hands something
//     over or waits, rewinds what the failed write left and writes the bytes
//     again itself (with the usual question on each further failure), then
//     lets the writer go on;
//   - a failed move is retried by name (a read-only file in the way is made
//     writable, as FinishOutputFile does) when the file's slot is taken
//     back; failing that, the file is removed and "Cannot create" is logged
//     for its entry.
// Drain waits for everything handed over and takes every slot back; the
// extraction drains at every file header, before anything of the entry is
// shown or created (so messages keep their order, and at most one temporary
// file exists at a time: a crash leaves no more than one), before the
// service data of the last file, before a question, and at the end of each
// archive. So the writer's gain is within a file: its bytes are written
// while the rest of it decodes.
// Files below MinFileBytes are not handed over at all.
//
// Stopping: Stop drains and ends the thread. A fatal exit stops it through
// beforeCloseAllFiles: the writer finishes what was handed over (unless a
// write has failed) and ends, then CloseAllFiles removes the files still
// open.
//
// Without a thread (the system made none, KELSFX_WRITER_THREAD=0 in the
// environment, or a build with KEL_WRITER_THREAD off) Active() is false and
// the extraction writes on its own thread as before.
#pragma once

#include <cstdint>

#include "platform/file_handle.h"
#include "platform/file_os.h"
#include "platform/strings.h"
#include "platform/worker_thread.h"

struct TimeRecord;

#ifdef KEL_NO_WRITER_THREAD

// The build without the thread: never active, the extraction writes itself.
class OutputWriter {
 public:
  static constexpr bool Built = false;
  static constexpr int Slots = 4;
  static constexpr uint64_t MinFileBytes = 256u << 10;
  static constexpr uint32_t RingBytes = 4u << 20;
  static constexpr uint32_t WriteBytes = 1u << 20;

  bool Start() { return false; }
  bool Active() const { return false; }
  void Stop() {}
  FileHandle* Acquire() { return nullptr; }
  void Write(FileHandle*, const void*, uint32_t) {}
  bool Finish(FileHandle*, const TimeRecord*, const TimeRecord*, const TimeRecord*, bool, uint32_t,
              const char*, const WideChar*, bool, uint32_t) {
    return false;
  }
  void Release(FileHandle*) {}
  bool Drain() { return true; }
  void SetEntryName(FileHandle*, const char*) {}
};

#else

class OutputWriter {
 public:
  static constexpr bool Built = true;
  static constexpr int Slots = 4;
  // Files below this size are not handed over.
  static constexpr uint64_t MinFileBytes = 256u << 10;
  static constexpr uint32_t RingBytes = 4u << 20;
  static constexpr uint32_t WriteBytes = 1u << 20;
  static constexpr int QueueOps = 64;
  // A waiting writer is woken when this many operations or bytes are queued
  // (or when the extracting thread itself has to wait).
  static constexpr uint32_t WakeOps = 12;
  static constexpr uint32_t WakeBytes = 512u << 10;

  OutputWriter() = default;
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Starts the thread; false (and Active() false) when there is none.
  bool Start();
  bool Active() const { return thread.running; }
  // Drains and ends the thread.
  void Stop();

  // A file object for the next output file, on the extracting thread; it
  // stays with the writer until Finish or Release.
  FileHandle* Acquire();
  // Hands over `size` bytes of `file` (copied).
  void Write(FileHandle* file, const void* data, uint32_t size);
  // The file is complete and checked: its times (each null or unset is left
  // alone), its mode (`mode`, or with `creationMode` that of any new file),
  // the close, and the move onto `name`. False when the move cannot be
  // handed over (see PrepareMove): nothing was handed over then, the caller
  // finishes the file itself after WaitIdle.
  bool Finish(FileHandle* file, const TimeRecord* modification, const TimeRecord* creation,
              const TimeRecord* access, bool creationMode, uint32_t mode, const char* name,
              const WideChar* wideName, bool setAttributes, uint32_t attributes);
  // The file will not be finished: waits for its writes and gives it back,
  // open, to its usual end (Close or CloseAndDelete by the caller).
  void Release(FileHandle* file);
  // Waits until every handed-over write and finish is done and takes every
  // finished slot back. True when the last file finished was moved into
  // place.
  bool Drain();
  // The name of the entry written into `file`, for the messages about it.
  void SetEntryName(FileHandle* file, const char* entry);

 private:
  enum SlotState : uint8_t { SlotFree, SlotClaimed, SlotFinishing, SlotDone };
  enum OpKind : uint8_t { OpData, OpFinish };
  struct Slot {
    FileHandle file;
    SlotState state = SlotFree;
    bool written = false;  // data was handed over
    bool moveFailed = false;
    bool setAttributes = false;
    bool creationMode = false;
    uint32_t mode = 0;
    uint32_t attributes = 0;
    uint64_t times[3] = {};
    bool timeUsed[3] = {};
    OsMovePin pin;
    char entry[PathBufferChars] = {};
    char name[PathBufferChars] = {};
    WideChar wideName[WideBufferChars] = {};
  };
  struct Op {
    OpKind kind;
    uint8_t slot;
    uint32_t offset;   // in the ring
    uint32_t size;
    uint64_t end;      // ring position after the data
  };

  static void ThreadBody(void* self);
  static void StopForFatalExit();
  void Run();
  bool DoOp(const Op& op, uint32_t* written);
  int SlotOf(const FileHandle* file) const;
  // Queues an operation (extracting thread); waits for room.
  void Push(const Op& op);
  void FlushPending();
  // With the lock held: answers a failed write. Returns with the lock held.
  void AnswerFailure();
  // Takes finished slots back (extracting thread, lock not held).
  void Reclaim();
  void WaitIdle();
  // Monitor::Wait for the extracting thread, waking the writer first.
  void WaitLocked();

  Monitor monitor;
  WorkerThread thread;
  Slot* slots = nullptr;
  uint8_t* ring = nullptr;
  Op queue[QueueOps] = {};
  // Shared, under the lock.
  uint32_t queueHead = 0;   // next op to fill (extracting thread)
  uint32_t queueTail = 0;   // next op to do (writer)
  uint64_t consumed = 0;    // ring bytes written out
  bool busy = false;        // the writer is doing an op
  bool waiting = false;     // the writer waits for work
  bool extractorWaiting = false;
  uint32_t queuedBytes = 0; // data queued since the writer was last woken
  bool failed = false;      // the op at queueTail failed
  uint32_t failedWritten = 0;
  uint32_t failedError = 0;
  bool stopping = false;
  // Extracting thread only.
  uint64_t produced = 0;
  int pendingSlot = -1;
  uint32_t pendingBytes = 0;
  bool lastMoved = true;
  int lastFinished = -1;
};

#endif  // KEL_NO_WRITER_THREAD
