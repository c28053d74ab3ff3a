// Monitor and WorkerThread on Win32: a critical section, an auto-reset event
// for each side (one waiter each, see worker_thread.h) and CreateThread.
#include <windows.h>

#include <new>

#include "platform/heap.h"
#include "platform/worker_thread.h"

namespace {

struct MonitorObjects {
  CRITICAL_SECTION section;
  HANDLE event[2];
};
static_assert(sizeof(MonitorObjects) <= 128, "Monitor storage too small");

MonitorObjects& Objects(unsigned char* storage) {
  return *reinterpret_cast<MonitorObjects*>(storage);
}

// CreateThread passes one pointer, so body and argument go in a heap block that ThreadEntry copies
// and frees before running the body; the starter need not wait for it.
struct StartBlock {
  void (*body)(void*);
  void* argument;
};

DWORD WINAPI ThreadEntry(LPVOID start) {
  const StartBlock block = *static_cast<StartBlock*>(start);
  MemFree(start);
  block.body(block.argument);
  return 0;
}

}  // namespace

Monitor::Monitor() {
  auto* objects = new (storage) MonitorObjects;
  InitializeCriticalSection(&objects->section);
  // Auto-reset and initially unset: a Notify before the Wait stays pending, several collapse into
  // one, and each sets free a single waiter. A failed creation leaves null, which the destructor
  // skips.
  objects->event[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  objects->event[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

Monitor::~Monitor() {
  for (HANDLE event : Objects(storage).event)
    if (event != nullptr) CloseHandle(event);
  DeleteCriticalSection(&Objects(storage).section);
}

void Monitor::Lock() { EnterCriticalSection(&Objects(storage).section); }

void Monitor::Unlock() { LeaveCriticalSection(&Objects(storage).section); }

void Monitor::Wait(int side) {
  // Leaving the section and waiting are two steps, but a Notify between them leaves the event set,
  // so the wake-up is not lost.
  LeaveCriticalSection(&Objects(storage).section);
  WaitForSingleObject(Objects(storage).event[side], INFINITE);
  EnterCriticalSection(&Objects(storage).section);
}

void Monitor::Notify(int side) { SetEvent(Objects(storage).event[side]); }

bool StartWorkerThread(WorkerThread* thread, void (*body)(void*), void* argument) {
  auto* block = static_cast<StartBlock*>(MemAlloc(sizeof(StartBlock)));
  if (block == nullptr) return false;
  block->body = body;
  block->argument = argument;
  DWORD id = 0;
  // 256 KiB of stack is reserved, not committed.
  HANDLE handle = CreateThread(nullptr, 256 * 1024, ThreadEntry, block,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  // The thread never ran, so the block is freed here.
  if (handle == nullptr) {
    MemFree(block);
    return false;
  }
  thread->handle = reinterpret_cast<uintptr_t>(handle);
  thread->running = true;
  return true;
}

void JoinWorkerThread(WorkerThread* thread) {
  if (!thread->running) return;
  HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  // With running cleared, a second join returns at once instead of waiting on the closed handle.
  thread->running = false;
}
