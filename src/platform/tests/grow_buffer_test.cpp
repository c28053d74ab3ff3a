// GrowBuffer: growth steps, SetSize, Push, AllocExact, Assign and the fatal
// path when the heap refuses to grow.
#include "platform/grow_buffer.h"
#include "platform/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Thrown in place of the process exit, so the test survives the fatal path and can read the exit
// code it was given.
struct FatalExitSeen {
  int code;
};

[[noreturn]] void ThrowOnExit(int code) { throw FatalExitSeen{code}; }

// Growth takes the old capacity plus a quarter plus 32, or the needed size when that is larger.
// From 32 to 33 elements this gives 32+8+32=72, and from 72 it gives 72+18+32=122; a first Add of
// 100 takes 100 exactly.
TEST(GrowBufferTest, CapacityFollowsQuarterPlus32) {
  struct Case {
    const char* name;
    std::vector<int32_t> adds;  // Add calls on a new buffer, in order
    int32_t size;
    int32_t capacity;
  };
  const Case cases[] = {
      {"first element gives 32", {1}, 1, 32},
      {"33rd element gives 32+8+32", {1, 32}, 33, 72},
      {"large first add takes the size", {100}, 100, 100},
      {"grows from 72 to 72+18+32", {72, 1}, 73, 122},
      {"add of zero allocates nothing", {0}, 0, 0},
  };
  for (const Case& c : cases) {
    GrowBuffer<uint8_t> buffer;
    for (int32_t n : c.adds) buffer.Add(n);
    EXPECT_EQ(buffer.size, c.size) << c.name;
    EXPECT_EQ(buffer.capacity, c.capacity) << c.name;
    // No block is allocated until the capacity is nonzero, and a block always exists once it is.
    EXPECT_EQ(buffer.data == nullptr, c.capacity == 0) << c.name;
  }
}

TEST(GrowBufferTest, SetSizeKeepsBlockWhenShrinkingAndGrowsPastCapacity) {
  GrowBuffer<int32_t> buffer;
  buffer.SetSize(40);
  EXPECT_EQ(buffer.capacity, 40);
  for (int32_t i = 0; i < 40; ++i) buffer[i] = i * 3;
  int32_t* const block = buffer.data;
  buffer.SetSize(5);
  EXPECT_EQ(buffer.size, 5);
  EXPECT_EQ(buffer.capacity, 40);
  EXPECT_EQ(buffer.data, block);
  buffer.SetSize(40);  // within the capacity: contents untouched
  // 39*3 = 117: shrinking and regrowing within the capacity kept the old value.
  EXPECT_EQ(buffer[39], 117);
  buffer.SetSize(41);  // past it: grows by the rule, 40 + 10 + 32
  EXPECT_EQ(buffer.capacity, 82);
  EXPECT_EQ(buffer[39], 117);
}

TEST(GrowBufferTest, PushKeepsEveryElementAcrossGrowth) {
  GrowBuffer<uint8_t> buffer;
  // Three hundred pushes cross several growths; the uint8_t cast wraps i*7 modulo 256 on both
  // sides of the comparison.
  for (int i = 0; i < 300; ++i) buffer.Push(static_cast<uint8_t>(i * 7));
  ASSERT_EQ(buffer.size, 300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i * 7)) << i;
}

TEST(GrowBufferTest, AllocExactAssignAndReset) {
  GrowBuffer<WideChar> source;
  source.AllocExact(3);
  EXPECT_EQ(source.size, 3);
  EXPECT_EQ(source.capacity, 3);
  // The zero in the last place ends the string that WcsCmp reads.
  source[0] = u'a', source[1] = u'b', source[2] = 0;

  GrowBuffer<WideChar> copy;
  copy.Push(u'x');
  // Assign drops the earlier "x" and takes the size and contents of source.
  copy.Assign(source);
  EXPECT_EQ(copy.size, 3);
  EXPECT_NE(copy.data, source.data);  // its own block, never shared
  EXPECT_EQ(WcsCmp(copy.data, u"ab"), 0);

  copy.Reset();
  EXPECT_EQ(copy.data, nullptr);
  EXPECT_EQ(copy.size, 0);
  EXPECT_EQ(copy.capacity, 0);
  // An exact allocation of zero leaves no block.
  source.AllocExact(0);
  EXPECT_EQ(source.data, nullptr);
}

TEST(GrowBufferTest, FailedGrowthEndsTheRunWithCode8) {
  struct Case {
    const char* name;
    void (*grow)(GrowBuffer<uint32_t>&);
  };
  const Case cases[] = {
      {"Add", [](GrowBuffer<uint32_t>& b) { b.Add(1); }},
      {"Push past capacity", [](GrowBuffer<uint32_t>& b) { b.Push(7); }},
      {"AllocExact", [](GrowBuffer<uint32_t>& b) { b.AllocExact(10); }},
  };
  for (const Case& c : cases) {
    errorReporter.Reset();
    const ErrorHooks saved = errorReporter.hooks;
    // The hooks are cleared and exitProcess is replaced, so a fatal error throws FatalExitSeen
    // instead of ending the test binary.
    errorReporter.hooks = ErrorHooks{};
    errorReporter.hooks.exitProcess = ThrowOnExit;
    GrowBuffer<uint32_t> buffer;
    // Armed so that the growth done inside c.grow meets a refused allocation.
    heapFaults.Arm(1, false);
    int code = -1;
    try {
      c.grow(buffer);
    } catch (const FatalExitSeen& seen) {
      code = seen.code;
    }
    // Disarmed and restored right after the call, so the later cases and tests allocate and exit
    // normally.
    heapFaults.Disarm();
    errorReporter.hooks = saved;
    EXPECT_EQ(code, ExitMemoryError) << c.name;
    EXPECT_EQ(errorReporter.ExitCodeValue(), ExitMemoryError) << c.name;
    // After the failed growth, the buffer holds no block.
    EXPECT_EQ(buffer.data, nullptr) << c.name;
    errorReporter.Reset();
  }
}

TEST(GrowBufferTest, MemFreeOfNullDoesNothing) {
  MemFree(nullptr);
  // A null pointer makes MemRealloc act as a fresh allocation of 16 bytes.
  void* block = MemRealloc(nullptr, 16);  // allocates for a null pointer
  ASSERT_NE(block, nullptr);
  MemFree(block);
}

}  // namespace
