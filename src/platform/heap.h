// Heap routines: all dynamic memory of the system comes from the process heap
// through these three calls, so that one place can count, fail and report it.
//
// MemAlloc and MemRealloc return null on failure and leave the decision to the
// caller; most callers turn null into ReportMemoryError (exit code 8).
//
// Fault injection: tests arm HeapFaultInjector so that the Nth allocation (and
// optionally every later one) fails. The check is one predictable branch per
// allocation and is compiled into every build, so the tested code is the
// shipped code.
#pragma once

#include <cstddef>
#include <cstdint>

void* MemAlloc(size_t bytes);
void MemFree(void* block);
void* MemRealloc(void* block, size_t bytes);

struct FaultInjector {
  // Calls counted since Arm; 0 = disarmed.
  uint32_t failAt = 0;
  // After the failing call, fail every later call too.
  bool failForever = false;
  uint32_t calls = 0;
  bool fired = false;

  void Arm(uint32_t n, bool forever) {
    failAt = n;
    failForever = forever;
    calls = 0;
    fired = false;
  }
  void Disarm() { failAt = 0; }
  // True when this call must fail.
  bool ShouldFail() {
    if (failAt == 0) return false;
    ++calls;
    if (calls == failAt || (failForever && calls > failAt)) {
      fired = true;
      return true;
    }
    return false;
  }
};

extern FaultInjector heapFaults;
