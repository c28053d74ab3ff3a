// OutputWriter; see output_writer.h.
#include "extract/output_writer.h"

#ifndef KEL_NO_WRITER_THREAD

#include <cstdlib>
#include <new>

#include "platform/error_reporter.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "platform/time_record.h"

namespace {

// The two sides of the monitor: who waits.
constexpr int WriterSide = 0;
constexpr int ExtractorSide = 1;

// The writer whose thread runs; a fatal exit stops it.
OutputWriter* runningWriter = nullptr;

bool ThreadWanted() {
#ifdef KEL_NO_WRITER_THREAD
  return false;
#else
  const char* setting = std::getenv("KELSFX_WRITER_THREAD");
  return setting == nullptr || setting[0] != '0';
#endif
}

}  // namespace

OutputWriter::~OutputWriter() {
  Stop();
  if (slots != nullptr) {
    for (int i = 0; i < Slots; ++i) slots[i].~Slot();
    MemFree(slots);
  }
  MemFree(ring);
}

bool OutputWriter::Start() {
  if (thread.running) return true;
  if (!ThreadWanted()) return false;
  if (slots == nullptr) {
    void* block = MemAlloc(sizeof(Slot) * Slots);
    if (block == nullptr) return false;
    slots = static_cast<Slot*>(block);
    for (int i = 0; i < Slots; ++i) new (&slots[i]) Slot;
  }
  if (ring == nullptr) {
    ring = static_cast<uint8_t*>(MemAlloc(RingBytes));
    if (ring == nullptr) return false;
  }
  stopping = false;
  failed = false;
  if (!StartWorkerThread(&thread, ThreadBody, this)) return false;
  runningWriter = this;
  beforeCloseAllFiles = StopForFatalExit;
  return true;
}

void OutputWriter::Stop() {
  if (!thread.running) return;
  Drain();
  monitor.Lock();
  stopping = true;
  monitor.Notify(WriterSide);
  monitor.Unlock();
  JoinWorkerThread(&thread);
  runningWriter = nullptr;
  beforeCloseAllFiles = nullptr;
}

void OutputWriter::StopForFatalExit() {
  OutputWriter* writer = runningWriter;
  if (writer == nullptr || !writer->thread.running) return;
  writer->monitor.Lock();
  writer->stopping = true;
  writer->monitor.Notify(WriterSide);
  writer->monitor.Unlock();
  JoinWorkerThread(&writer->thread);
  runningWriter = nullptr;
  beforeCloseAllFiles = nullptr;
}

void OutputWriter::ThreadBody(void* self) { static_cast<OutputWriter*>(self)->Run(); }

void OutputWriter::Run() {
  monitor.Lock();
  for (;;) {
    // Stopping ends the thread once the queue is empty, or at once after a
    // failed write (nobody will answer it any more).
    while (!(stopping && (failed || queueTail == queueHead)) &&
           (failed || queueTail == queueHead)) {
      waiting = true;
      monitor.Wait(WriterSide);
      waiting = false;
    }
    if (stopping && (failed || queueTail == queueHead)) break;
    const Op op = queue[queueTail % QueueOps];
    busy = true;
    monitor.Unlock();
    uint32_t written = 0;
    const bool done = DoOp(op, &written);
    const uint32_t error = done ? 0 : OsLastError();
    monitor.Lock();
    busy = false;
    if (done) {
      ++queueTail;
      if (op.kind == OpData) consumed = op.end;
      if (op.kind == OpFinish) slots[op.slot].state = SlotDone;
    } else {
      failed = true;
      failedWritten = written;
      failedError = error;
    }
    if (extractorWaiting) monitor.Notify(ExtractorSide);
  }
  monitor.Unlock();
}

bool OutputWriter::DoOp(const Op& op, uint32_t* written) {
  Slot& slot = slots[op.slot];
  FileHandle& file = slot.file;
  if (op.kind == OpData) return file.WriteOnce(ring + op.offset, op.size, written);
  // The end of a checked file: times and mode on the open file, never through
  // its name; then the close and the move within the folder pinned when the
  // file was handed over.
  const uint64_t* used[3] = {};
  bool anyTime = false;
  for (int i = 0; i < 3; ++i) {
    if (slot.timeUsed[i]) {
      used[i] = &slot.times[i];
      anyTime = true;
    }
  }
  if (anyTime) OsSetFileTimes(file.handle, used[0], used[1], used[2]);
  if (slot.creationMode)
    file.SetCreationMode();
  else
    file.SetMode(slot.mode);
  file.Close();
  // Read by the extracting thread only after it saw SlotDone under the lock.
  slot.moveFailed = !OsPinnedMove(&slot.pin);
  return true;
}

int OutputWriter::SlotOf(const FileHandle* file) const {
  for (int i = 0; i < Slots; ++i)
    if (&slots[i].file == file) return i;
  return -1;
}

void OutputWriter::AnswerFailure() {
  // The failed op stays at the tail while the question is asked; the writer
  // waits.
  const Op op = queue[queueTail % QueueOps];
  const uint32_t written = failedWritten;
  const uint32_t error = failedError;
  monitor.Unlock();
  Slot& slot = slots[op.slot];
  FileHandle& file = slot.file;
  const char* savedEntry = errorReporter.entryBeingWritten;
  errorReporter.entryBeingWritten = slot.entry;
  OsSetLastError(error);
  file.reportErrors = true;
  // As FileHandle::Write after its first failed attempt: the question, the
  // rewind of what the failed call wrote, and the whole buffer again (with
  // the question on every further failure).
  if (!errorReporter.AskWriteRetry(file.FileName()))
    errorReporter.ReportWriteError(file.FileName());
  if (written > 0 && written < op.size)
    file.Seek(SeekBegin, file.Tell() - static_cast<int64_t>(written));
  file.Write(ring + op.offset, op.size);
  file.reportErrors = false;
  errorReporter.entryBeingWritten = savedEntry;
  monitor.Lock();
  failed = false;
  ++queueTail;
  consumed = op.end;
  monitor.Notify(WriterSide);
}

void OutputWriter::Push(const Op& op) {
  monitor.Lock();
  for (;;) {
    if (failed) {
      AnswerFailure();
      continue;
    }
    if (queueHead - queueTail < static_cast<uint32_t>(QueueOps)) break;
    WaitLocked();
  }
  queue[queueHead % QueueOps] = op;
  ++queueHead;
  if (op.kind == OpData) queuedBytes += op.size;
  // A sleeping writer is woken for a batch, not for every small file: each
  // wake-up costs both threads a system call.
  const bool wake = waiting && (queueHead - queueTail >= WakeOps || queuedBytes >= WakeBytes);
  if (wake) queuedBytes = 0;
  monitor.Unlock();
  if (wake) monitor.Notify(WriterSide);
}

void OutputWriter::WaitLocked() {
  // Whatever is queued must get done for this thread's wait to end.
  queuedBytes = 0;
  if (waiting) monitor.Notify(WriterSide);
  extractorWaiting = true;
  monitor.Wait(ExtractorSide);
  extractorWaiting = false;
}

void OutputWriter::FlushPending() {
  if (pendingBytes == 0) return;
  Op op;
  op.kind = OpData;
  op.slot = static_cast<uint8_t>(pendingSlot);
  op.offset = static_cast<uint32_t>((produced - pendingBytes) % RingBytes);
  op.size = pendingBytes;
  op.end = produced;
  pendingBytes = 0;
  pendingSlot = -1;
  Push(op);
}

FileHandle* OutputWriter::Acquire() {
  for (;;) {
    Reclaim();
    for (int i = 0; i < Slots; ++i) {
      Slot& slot = slots[i];
      monitor.Lock();
      const bool free = slot.state == SlotFree;
      if (free) slot.state = SlotClaimed;
      monitor.Unlock();
      if (!free) continue;
      slot.written = false;
      slot.moveFailed = false;
      slot.entry[0] = 0;
      slot.file.allowDelete = true;
      slot.file.reportErrors = true;
      return &slot.file;
    }
    // Every slot is being finished: wait for one.
    FlushPending();
    monitor.Lock();
    for (;;) {
      if (failed) {
        AnswerFailure();
        continue;
      }
      bool anyDone = false;
      for (int i = 0; i < Slots; ++i) anyDone = anyDone || slots[i].state == SlotDone;
      if (!anyDone && queueTail == queueHead && !busy) break;  // nothing more will end
      if (anyDone) break;
      WaitLocked();
    }
    monitor.Unlock();
  }
}

void OutputWriter::SetEntryName(FileHandle* file, const char* entry) {
  const int index = SlotOf(file);
  if (index >= 0) StrCopyBounded(slots[index].entry, entry, PathBufferChars);
}

void OutputWriter::Write(FileHandle* file, const void* data, uint32_t size) {
  const int index = SlotOf(file);
  if (index < 0 || size == 0) return;
  Slot& slot = slots[index];
  if (!slot.written) {
    slot.written = true;
    // From here on the writer closes the file; a failure there is no reason
    // to end the run from the wrong thread.
    slot.file.reportErrors = false;
  }
  if (pendingSlot != index) FlushPending();
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    uint32_t chunk = WriteBytes - pendingBytes;
    if (chunk > size) chunk = size;
    const uint32_t position = static_cast<uint32_t>(produced % RingBytes);
    // An op never wraps around the ring's end.
    if (chunk > RingBytes - position) chunk = RingBytes - position;
    monitor.Lock();
    for (;;) {
      if (failed) {
        AnswerFailure();
        continue;
      }
      if (produced + chunk - consumed <= RingBytes) break;
      // The bytes still waiting for the writer include those not handed over
      // yet: hand them over before waiting.
      if (pendingBytes > 0 && queueTail == queueHead && !busy) {
        monitor.Unlock();
        FlushPending();
        monitor.Lock();
        continue;
      }
      WaitLocked();
    }
    monitor.Unlock();
    MemCpy(ring + position, bytes, chunk);
    produced += chunk;
    pendingBytes += chunk;
    pendingSlot = index;
    bytes += chunk;
    size -= chunk;
    if (pendingBytes == WriteBytes || produced % RingBytes == 0) FlushPending();
  }
}

bool OutputWriter::Finish(FileHandle* file, const TimeRecord* modification,
                          const TimeRecord* creation, const TimeRecord* access, bool creationMode,
                          uint32_t mode, const char* name, const WideChar* wideName,
                          bool setAttributes, uint32_t attributes) {
  const int index = SlotOf(file);
  if (index < 0) return false;
  Slot& slot = slots[index];
  const WideChar* wfrom = file->WideFileName()[0] != 0 ? file->WideFileName() : nullptr;
  if (!PrepareMove(file->FileName(), wfrom, name, wideName, &slot.pin)) return false;
  const TimeRecord* records[3] = {creation, access, modification};
  for (int i = 0; i < 3; ++i) {
    slot.timeUsed[i] = records[i] != nullptr && records[i]->year != 0 &&
                       TimeToFileTime(*records[i], &slot.times[i]);
  }
  slot.creationMode = creationMode;
  slot.mode = mode;
  slot.setAttributes = setAttributes;
  slot.attributes = attributes;
  StrCopyBounded(slot.name, name, PathBufferChars);
  if (wideName != nullptr)
    WcsCopyBounded(slot.wideName, wideName, WideBufferChars);
  else
    slot.wideName[0] = 0;
  slot.file.reportErrors = false;
  monitor.Lock();
  slot.state = SlotFinishing;
  monitor.Unlock();
  lastFinished = index;
  lastMoved = true;
  FlushPending();
  Op op = {};
  op.kind = OpFinish;
  op.slot = static_cast<uint8_t>(index);
  Push(op);
  return true;
}

void OutputWriter::WaitIdle() {
  // After a fatal exit stopped the thread nothing is waited for (a test's
  // fatal exit unwinds through here).
  if (!thread.running) return;
  FlushPending();
  monitor.Lock();
  for (;;) {
    if (failed) {
      AnswerFailure();
      continue;
    }
    if (queueTail == queueHead && !busy) break;
    WaitLocked();
  }
  monitor.Unlock();
}

void OutputWriter::Release(FileHandle* file) {
  const int index = SlotOf(file);
  if (index < 0) return;
  Slot& slot = slots[index];
  if (slot.written) WaitIdle();
  if (!thread.running) pendingBytes = 0;
  slot.file.reportErrors = true;
  lastMoved = true;
  lastFinished = -1;
  // The caller ends the file (closes or deletes it); the slot is free for
  // the next file once it is closed.
  slot.state = SlotFree;
}

void OutputWriter::Reclaim() {
  if (slots == nullptr) return;
  for (int i = 0; i < Slots; ++i) {
    Slot& slot = slots[i];
    monitor.Lock();
    const bool done = slot.state == SlotDone;
    monitor.Unlock();
    if (!done) continue;
    const WideChar* wide = slot.wideName[0] != 0 ? slot.wideName : nullptr;
    bool moved = !slot.moveFailed;
    if (!moved) {
      // As FinishOutputFile: a read-only file in the way is made writable and
      // the move tried once more; else the temporary file goes.
      const char* temp = slot.file.FileName();
      const WideChar* wtemp = slot.file.WideFileName()[0] != 0 ? slot.file.WideFileName() : nullptr;
      if (FileExists(slot.name, wide) && !IsDirAttr(GetFileAttr(slot.name, wide))) {
        ClearFileAttr(slot.name, wide);
        moved = MoveReplacing(temp, wtemp, slot.name, wide);
      }
      if (!moved) {
        DelFile(temp, wtemp);
        errorReporter.LogCreateError(slot.name);
        errorReporter.RaiseExitCode(ExitCreateError);
      }
    }
    if (moved && slot.setAttributes) SetFileAttr(slot.name, wide, slot.attributes);
    if (i == lastFinished) lastMoved = moved;
    slot.file.reportErrors = true;
    monitor.Lock();
    slot.state = SlotFree;
    monitor.Unlock();
  }
}

bool OutputWriter::Drain() {
  if (!thread.running) return true;
  WaitIdle();
  Reclaim();
  const bool moved = lastMoved;
  lastMoved = true;
  lastFinished = -1;
  return moved;
}

#endif  // KEL_NO_WRITER_THREAD
