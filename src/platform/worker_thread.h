// A second thread of the module and the one lock with a wake-up signal that
// its work is handed over with.
//
// Monitor: a lock and two signals, one for each of the two threads that share
// it. Wait(side) releases the lock, sleeps until the other thread calls
// Notify(side) (or wakes without cause) and takes the lock again, so every
// waiter rechecks its condition in a loop. Only one thread waits on a side;
// the Windows back end relies on it.
//
// Back ends: pthreads on POSIX; CreateThread, a critical section and an
// auto-reset event on Windows. Starting a thread may fail (no memory, a
// process limit); the caller then does the work on its own thread.
#pragma once

#include <cstdint>

class Monitor {
 public:
  Monitor();
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void Lock();
  void Unlock();
  // Call with the lock held; returns with it held. `side` is 0 or 1.
  void Wait(int side);
  // Wakes the thread waiting on `side`, if any. May be called with or
  // without the lock.
  void Notify(int side);

 private:
  // The system's objects, built in place (worker_thread_<system>.cpp).
  alignas(16) unsigned char storage[192];
};

struct WorkerThread {
  uintptr_t handle = 0;
  bool running = false;
};

// Runs body(argument) on a new thread; false when the system makes none.
bool StartWorkerThread(WorkerThread* thread, void (*body)(void*), void* argument);
// Waits for the thread's end and releases it.
void JoinWorkerThread(WorkerThread* thread);
