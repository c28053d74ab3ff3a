// Fuzz target for filter records, filter programs and the filter machine.
//
// Input: byte 0 chooses the mode. Mode "code" (bit 0 set) prepares the rest as
// program code and runs it on memory filled from the input with registers
// from the input, then runs the standard routine chosen by the code's first
// byte with those registers. Otherwise the rest is a script of steps over a 64 KB window:
//   0x00-0x7F  a record of (byte & 0x7F) + 1 bytes follows; it is added at the
//              current decode position
//   0x80-0xBF  the decode position advances by ((byte & 0x3F) + 1) * 97 bytes
//              and the window is flushed when the decoder would flush
//   0xC0-0xFF  the window is flushed now
// The E8/E8E9 routines are also run on a block read from elsewhere and must
// leave the memory as filtering a copy in place does.
// Asserted: delivered filter results lie inside the machine memory, the
// window is never changed by filtering, flushedPos ends at decodePos or at a
// pending run's block start, and the machine memory's spare bytes are the
// only bytes beyond it that programs touch (guarded by ASan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unpack/filter_machine.h"
#include "unpack/filter_records.h"
#include "unpack/standard_filters.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr uint32_t FuzzWindowSize = 0x10000;
constexpr uint32_t FuzzWindowMask = FuzzWindowSize - 1;
constexpr uint32_t FuzzBudget = 200000;

struct CheckingOutput : FilterOutput {
  explicit CheckingOutput(const uint8_t* memory) : memory(memory) {}
  void DeliverWindow(uint32_t start, uint32_t end) override {
    Check(start < FuzzWindowSize && end < FuzzWindowSize);
    produced += (end - start) & FuzzWindowMask;
  }
  void DeliverFilterResult(const uint8_t* data, uint32_t size) override {
    Check(data >= memory && data + size <= memory + MachineMemorySize);
    produced += size;
  }
  uint64_t ProducedSize() const override { return produced; }
  const uint8_t* memory;
  uint64_t produced = 0;
};

void RunCode(FilterMachine& machine, const uint8_t* data, size_t size) {
  machine.EnsureMemory();
  FilterProgram program;
  machine.PrepareProgram(data, static_cast<uint32_t>(size), program);
  Check(program.instructionCount >= 1);
  Check(program.instructions[program.instructionCount - 1].opcode == OpRet);
  uint8_t* mem = machine.Memory();
  for (uint32_t i = 0; i < MachineMemorySize; i += 4096) mem[i] = data[i % size];
  for (uint32_t i = 0; i < 7; ++i) {
    machine.r[i] = 0;
    if (size >= 4 * i + 4) std::memcpy(&machine.r[i], data + 4 * i, 4);
  }
  machine.r[7] = MachineMemorySize;
  machine.flags = 0;
  machine.ExecuteInstructions(program.instructions.Data(), program.instructionCount);
  // The native routines with the same hostile registers; r4 (the block
  // length) mostly small so that they do their work.
  const uint32_t kind = data[0] & 7;
  if (!(data[0] & 8)) machine.r[4] &= 0x3FFFF;
  RunStandardFilter(kind, mem, machine.r);

  // E8/E8E9 reading their block from elsewhere leave the memory exactly as
  // copying the block in and filtering it there.
  const uint32_t blockSize = machine.r[4];
  if ((kind == 1 || kind == 2) && blockSize > 0 && blockSize < 0x3C000) {
    static std::vector<uint8_t> block;
    static std::vector<uint8_t> expected;
    block.resize(blockSize);
    for (uint32_t i = 0; i < blockSize; ++i) block[i] = data[(i * 7 + (i >> 5)) % size];
    std::memcpy(mem, block.data(), blockSize);
    RunStandardFilter(kind, mem, machine.r);
    expected.assign(mem, mem + MachineMemorySize + MachineSpareBytes);
    std::memset(mem, 0xE8, blockSize);
    if (RunStandardFilterFromSource(kind, mem, block.data(), blockSize, machine.r))
      Check(std::memcmp(mem, expected.data(), expected.size()) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static FilterMachine* machine = nullptr;
  static std::vector<uint8_t>* window = nullptr;
  if (machine == nullptr) {
    machine = new FilterMachine;
    machine->SetBudgetForFuzzing(FuzzBudget);
    window = new std::vector<uint8_t>(FuzzWindowSize);
    for (uint32_t i = 0; i < FuzzWindowSize; ++i) (*window)[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  }
  if (data[0] & 1) {
    RunCode(*machine, data + 1, size - 1);
    return 0;
  }

  static std::vector<uint8_t> windowCopy;
  windowCopy = *window;
  FilterSet filters(*machine, FuzzWindowMask);
  machine->EnsureMemory();
  CheckingOutput output(machine->Memory());
  uint32_t decodePos = 0;
  uint32_t flushedPos = 0;
  const auto flush = [&]() {
    filters.FlushWindow(window->data(), flushedPos, decodePos, output);
    bool atBlock = flushedPos == decodePos;
    for (uint32_t i = 0; i < filters.pendingFilters.Size() && !atBlock; ++i) {
      const FilterEntry* run = filters.pendingFilters[i];
      atBlock = run != nullptr && run->spanStart == flushedPos;
    }
    Check(atBlock);
    Check(*window == windowCopy);
  };

  size_t pos = 1;
  while (pos < size) {
    const uint8_t step = data[pos++];
    if (step < 0x80) {
      const size_t length = (step & 0x7F) + 1u;
      const size_t available = size - pos < length ? size - pos : length;
      if (!filters.ReadFilterRecord(data + pos, static_cast<uint32_t>(available), decodePos, flushedPos)) {
        pos += available;
        continue;
      }
      pos += available;
    } else if (step < 0xC0) {
      decodePos = (decodePos + ((step & 0x3Fu) + 1) * 97) & FuzzWindowMask;
      if (((flushedPos - decodePos) & FuzzWindowMask) < 260 && flushedPos != decodePos) flush();
    } else {
      flush();
    }
  }
  flush();
  return 0;
}
