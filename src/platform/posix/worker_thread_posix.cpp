// Monitor and WorkerThread on pthreads; see worker_thread.h.
#include <pthread.h>

#include <new>

#include "platform/heap.h"
#include "platform/worker_thread.h"

namespace {

// The mutex and two condition variables of a Monitor, built in place in its storage bytes; both
// conditions share the one mutex, and Wait and Notify pick one by side.
struct MonitorObjects {
  pthread_mutex_t mutex;
  pthread_cond_t condition[2];
};
// The build stops when the platform's pthread objects together exceed 192 bytes.
static_assert(sizeof(MonitorObjects) <= 192, "Monitor storage too small");

MonitorObjects& Objects(unsigned char* storage) {
  return *reinterpret_cast<MonitorObjects*>(storage);
}

struct StartBlock {
  void (*body)(void*);
  void* argument;
};

// Copies the start block onto this thread's stack and frees the heap copy before the body runs, so
// nothing stays allocated for the body's lifetime.
void* ThreadEntry(void* start) {
  const StartBlock block = *static_cast<StartBlock*>(start);
  MemFree(start);
  block.body(block.argument);
  return nullptr;
}

}  // namespace

// Placement new builds the objects in storage, and every other member reaches them through
// Objects; the destructor destroys both conditions before the mutex.
Monitor::Monitor() {
  auto* objects = new (storage) MonitorObjects;
  pthread_mutex_init(&objects->mutex, nullptr);
  pthread_cond_init(&objects->condition[0], nullptr);
  pthread_cond_init(&objects->condition[1], nullptr);
}

Monitor::~Monitor() {
  pthread_cond_destroy(&Objects(storage).condition[0]);
  pthread_cond_destroy(&Objects(storage).condition[1]);
  pthread_mutex_destroy(&Objects(storage).mutex);
}

void Monitor::Lock() { pthread_mutex_lock(&Objects(storage).mutex); }

void Monitor::Unlock() { pthread_mutex_unlock(&Objects(storage).mutex); }

// The mutex must be held: pthread_cond_wait releases it while waiting and holds it again on
// return; POSIX allows a return without any Notify, so the awaited state is to be tested again
// afterwards.
void Monitor::Wait(int side) {
  pthread_cond_wait(&Objects(storage).condition[side], &Objects(storage).mutex);
}

// Wakes at most one waiter on that side; with none waiting the signal is lost.
void Monitor::Notify(int side) { pthread_cond_signal(&Objects(storage).condition[side]); }

bool StartWorkerThread(WorkerThread* thread, void (*body)(void*), void* argument) {
  // The block lives on the heap because the new thread reads it after this function returns;
  // ThreadEntry frees it on success, a failed create frees it here.
  auto* block = static_cast<StartBlock*>(MemAlloc(sizeof(StartBlock)));
  if (block == nullptr) return false;
  block->body = body;
  block->argument = argument;
  pthread_t id;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The worker needs little stack; musl's default is small enough already.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  const int error = pthread_create(&id, &attributes, ThreadEntry, block);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    MemFree(block);
    return false;
  }
  // handle holds the pthread_t as an integer, which JoinWorkerThread casts back.
  thread->handle = static_cast<uintptr_t>(id);
  thread->running = true;
  return true;
}

void JoinWorkerThread(WorkerThread* thread) {
  // running stops a join of a thread never started or already joined.
  if (!thread->running) return;
  pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
  thread->running = false;
}
