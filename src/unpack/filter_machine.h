// FilterMachine: the small 32-bit register machine that runs the filter
// programs carried by packed data.
//
// A program arrives as bit-coded code. PrepareProgram checks its checksum
// byte, recognises the seven standard programs by length and CRC (they then
// run natively, standard_filters.h) and otherwise decodes the code once into a
// flat array of FilterInstruction whose operands already point at their
// storage. ExecuteInstructions interprets that array over the machine memory.
//
// Memory: MachineMemorySize bytes plus MachineSpareBytes spare bytes. Every
// address is masked with MachineAddressMask before use, so a 32-bit access at
// the top reaches at most into the spare bytes and no operand value can take
// an access outside the allocation. The memory is allocated and cleared by
// EnsureMemory, when the first filter record arrives; later runs see what
// earlier runs left there.
//
// Layout in use: 0x00000 up the block to filter and output areas of the
// program's choice; ParamAreaAddress..+ParamAreaSize the parameter area (its
// first FixedParamSize bytes are the fixed parameters, then global and static
// data); the stack grows down from 0x40000 through r7.
//
// Host byte order: the machine is little-endian and registers are read and
// written through their bytes (a byte-mode access to a register is its low
// byte), so the host must be little-endian as well.
#pragma once

#include <bit>
#include <cstdint>

#include "unpack/filter_array.h"
#include "unpack/filter_code_reader.h"

static_assert(std::endian::native == std::endian::little, "the machine's registers are accessed as little-endian bytes");

constexpr uint32_t MachineMemorySize = 0x40000;
constexpr uint32_t MachineAddressMask = 0x3FFFF;
constexpr uint32_t MachineSpareBytes = 4;
constexpr uint32_t ParamAreaAddress = 0x3C000;
constexpr uint32_t ParamAreaSize = 0x2000;
constexpr uint32_t FixedParamSize = 0x40;
// Fixed parameter offsets inside the parameter area.
constexpr uint32_t ParamResultLength = 0x1C;
constexpr uint32_t ParamResultAddress = 0x20;
constexpr uint32_t ParamProducedLow = 0x24;
constexpr uint32_t ParamProducedHigh = 0x28;
constexpr uint32_t ParamUseIndex = 0x2C;
constexpr uint32_t ParamKeepSize = 0x30;
// Global data a program may keep beyond the fixed parameters.
constexpr uint32_t MaxKeptDataBytes = 0x1FC0;
constexpr uint32_t ExecutionBudget = 25000000;

static_assert(ParamAreaAddress + ParamAreaSize <= MachineMemorySize);
static_assert(FixedParamSize + MaxKeptDataBytes == ParamAreaSize);
static_assert(MachineAddressMask + 1 == MachineMemorySize && MachineSpareBytes == sizeof(uint32_t) &&
              "a 32-bit access at the highest masked address ends inside the spare bytes");

// The machine's flags word.
constexpr uint32_t CarryFlag = 1;
constexpr uint32_t ZeroFlag = 2;
constexpr uint32_t SignFlag = 0x80000000u;

enum FilterOpcode : uint32_t {
  OpMov = 0, OpCmp, OpAdd, OpSub, OpJz, OpJnz, OpInc, OpDec, OpJmp, OpXor,
  OpAnd, OpOr, OpTest, OpJs, OpJns, OpJb, OpJbe, OpJa, OpJae, OpPush,
  OpPop, OpCall, OpRet, OpNot, OpShl, OpShr, OpSar, OpNeg, OpPusha, OpPopa,
  OpPushf, OpPopf, OpMovzx, OpMovsx, OpXchg, OpMul, OpDiv, OpAdc, OpSbb, OpPrint,
  OpStandard,  // produced only by recognition of a standard program
};
constexpr uint32_t CodedOpcodeCount = 40;

// The opcode table of the format, one byte per coded opcode: the operand count
// in bits 0-1, then the bits below. Only the count, OpByteMode and
// OpJump | OpCallRet steer the parser; the flag bits document the semantics.
enum OpcodeTraits : uint8_t {
  OpByteMode = 0x04,
  OpJump = 0x08,
  OpCallRet = 0x10,
  OpReadsFlags = 0x20,
  OpSetsFlags = 0x40,
};
extern const uint8_t OpcodeTable[CodedOpcodeCount];

enum OperandKind : uint32_t {
  RegisterOperand = 0,
  ImmediateOperand = 1,
  MemoryOperand = 2,
  NoOperand = 3,
};

// One operand of a prepared instruction.
//   kind     what the operand is
//   value    register number (register and register-based memory operands),
//            the constant (immediates; jump targets hold an instruction index),
//            0 for absolute memory operands and absent operands
//   base     memory operands: the constant added to the register (or to 0)
//   address  the operand's storage: the register for register and
//            register-based memory operands, else this operand's own `value`
//            (so an absolute memory operand adds base to a stored 0, and a
//            write to an immediate changes the prepared program)
struct Operand {
  OperandKind kind;
  uint32_t value;
  uint32_t base;
  uint8_t* address;
};

struct FilterInstruction {
  uint32_t opcode;
  bool byteMode;
  Operand op1;
  Operand op2;
};

// A prepared program (catalog entries) or one pending run of it; see
// filter_records.h for how the fields are used.
struct FilterProgram {
  FilterArray<FilterInstruction> instructions;
  FilterInstruction* sharedInstructions = nullptr;
  uint32_t instructionCount = 0;
  FilterArray<uint8_t> paramArea;
  FilterArray<uint8_t> constData;
  uint32_t startRegisters[7] = {};
  uint8_t* resultData = nullptr;
  uint32_t resultSize = 0;
};

class FilterMachine {
 public:
  FilterMachine() = default;
  ~FilterMachine();
  FilterMachine(const FilterMachine&) = delete;
  FilterMachine& operator=(const FilterMachine&) = delete;

  // Allocates and clears the memory on the first call (fatal memory error on
  // failure).
  void EnsureMemory();
  bool HasMemory() const { return memory != nullptr; }
  uint8_t* Memory() { return memory; }

  // Fills `program`'s instructions, instructionCount and constData from
  // `size` code bytes. Never fails: bad code becomes a lone RET.
  void PrepareProgram(const uint8_t* code, uint32_t size, FilterProgram& program);

  // Interprets `count` prepared instructions from the current registers and
  // flags. True when the program ended, false when the budget ran out.
  bool ExecuteInstructions(FilterInstruction* code, uint32_t count);

  // Loads the registers and the parameter area of a pending run, executes its
  // shared instructions (disabling them for good when they exhaust the
  // budget), and sets resultData, resultSize and the kept paramArea.
  // `block`, when given, is the run's block of `blockSize` bytes still
  // outside the memory, for a run that FiltersFromSource accepted: the
  // standard routine then reads it from there while putting it at address 0,
  // and the memory ends exactly as after copying the block first.
  void RunProgram(FilterProgram& run, const uint8_t* block = nullptr, uint32_t blockSize = 0);

  // Whether RunProgram can take this run's block of `blockSize` bytes from
  // where it is: the program is a lone standard E8 or E8E9 routine (the
  // prepared STANDARD and RET) whose length register r4 is the block size,
  // below the parameter area. Its result is the block in place, so copying
  // the block and converting it can be one pass.
  bool FiltersFromSource(const FilterProgram& run, uint32_t blockSize) const;

  // Copies min(size, MachineMemorySize - address) bytes to memory + address;
  // nothing when address >= MachineMemorySize or source is already there.
  void CopyToMemory(uint32_t address, const uint8_t* source, uint32_t size);
  void StoreWord(uint32_t address, uint32_t value);
  uint32_t LoadWord(uint32_t address) const;

  // Lowers the budget so that fuzzing does not spend seconds per endless
  // loop; the format's value is ExecutionBudget.
  void SetBudgetForFuzzing(uint32_t budget) { executionBudget = budget; }

  uint32_t r[8] = {};
  uint32_t flags = 0;

 private:
  void DecodeOperand(Operand& op, bool byteMode);

  BitReader codeReader;
  uint8_t* memory = nullptr;
  uint32_t executionBudget = ExecutionBudget;
};
