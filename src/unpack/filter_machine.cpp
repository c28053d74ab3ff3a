// FilterMachine: program preparation and the interpreter. See filter_machine.h.
#include "unpack/filter_machine.h"

#include <cassert>
#include <cstring>

#include "unpack/standard_filters.h"

// Indexed by the coded opcode. The low two bits give the operand count, OpByteMode says a
// byte-mode bit follows, and OpJump or OpCallRet mark a one-operand form whose immediate target
// PrepareProgram converts.
const uint8_t OpcodeTable[CodedOpcodeCount] = {
    /* MOV  */ 2 | OpByteMode,
    /* CMP  */ 2 | OpByteMode | OpSetsFlags,
    /* ADD  */ 2 | OpByteMode | OpSetsFlags,
    /* SUB  */ 2 | OpByteMode | OpSetsFlags,
    /* JZ   */ 1 | OpJump | OpReadsFlags,
    /* JNZ  */ 1 | OpJump | OpReadsFlags,
    /* INC  */ 1 | OpByteMode | OpSetsFlags,
    /* DEC  */ 1 | OpByteMode | OpSetsFlags,
    /* JMP  */ 1 | OpJump,
    /* XOR  */ 2 | OpByteMode | OpSetsFlags,
    /* AND  */ 2 | OpByteMode | OpSetsFlags,
    /* OR   */ 2 | OpByteMode | OpSetsFlags,
    /* TEST */ 2 | OpByteMode | OpSetsFlags,
    /* JS   */ 1 | OpJump | OpReadsFlags,
    /* JNS  */ 1 | OpJump | OpReadsFlags,
    /* JB   */ 1 | OpJump | OpReadsFlags,
    /* JBE  */ 1 | OpJump | OpReadsFlags,
    /* JA   */ 1 | OpJump | OpReadsFlags,
    /* JAE  */ 1 | OpJump | OpReadsFlags,
    /* PUSH */ 1,
    /* POP  */ 1,
    /* CALL */ 1 | OpCallRet,
    /* RET  */ 0 | OpCallRet,
    /* NOT  */ 1 | OpByteMode,
    /* SHL  */ 2 | OpByteMode | OpSetsFlags,
    /* SHR  */ 2 | OpByteMode | OpSetsFlags,
    /* SAR  */ 2 | OpByteMode | OpSetsFlags,
    /* NEG  */ 1 | OpByteMode | OpSetsFlags,
    /* PUSHA*/ 0,
    /* POPA */ 0,
    /* PUSHF*/ 0 | OpReadsFlags,
    /* POPF */ 0 | OpSetsFlags,
    /* MOVZX*/ 2,
    /* MOVSX*/ 2,
    /* XCHG */ 2 | OpByteMode,
    /* MUL  */ 2 | OpByteMode,
    /* DIV  */ 2 | OpByteMode,
    /* ADC  */ 2 | OpByteMode | OpReadsFlags | OpSetsFlags,
    /* SBB  */ 2 | OpByteMode | OpReadsFlags | OpSetsFlags,
    /* PRINT*/ 0,
};

namespace {

// Reads four bytes at any alignment in host byte order, as every word access of the machine does.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ZF when r is 0, else r's sign bit.
inline uint32_t ZeroOrSign(uint32_t r) { return r == 0 ? ZeroFlag : (r & SignFlag); }

}  // namespace

FilterMachine::~FilterMachine() { MemFree(memory); }

// The memory is allocated once and reused by later runs. The spare bytes past MachineMemorySize
// are where a word access at a masked address near the end reaches.
void FilterMachine::EnsureMemory() {
  if (memory != nullptr) return;
  memory = static_cast<uint8_t*>(MemAlloc(MachineMemorySize + MachineSpareBytes));
  if (memory == nullptr) errorReporter.ReportMemoryError();
  std::memset(memory, 0, MachineMemorySize + MachineSpareBytes);
}

// Copies are cut at the end of machine memory. memmove allows a source inside that memory, and a
// source already at the destination is left alone.
void FilterMachine::CopyToMemory(uint32_t address, const uint8_t* source, uint32_t size) {
  if (size == 0 || address >= MachineMemorySize || source == memory + address) return;
  const uint32_t room = MachineMemorySize - address;
  std::memmove(memory + address, source, size < room ? size : room);
}

void FilterMachine::StoreWord(uint32_t address, uint32_t value) { Store32(memory + (address & MachineAddressMask), value); }

uint32_t FilterMachine::LoadWord(uint32_t address) const { return Load32(memory + (address & MachineAddressMask)); }

// Relies on op.address starting null: immediates and the [base] form leave it so, and
// PrepareProgram then points it at op.value, so at run time [base] adds base to that 0. Example: a
// peek of 0xB000 (1 011) is register 3, with four bits consumed.
void FilterMachine::DecodeOperand(Operand& op, bool byteMode) {
  const uint32_t v = codeReader.PeekBits();
  op.base = 0;
  if (v & 0x8000) {  // 1 rrr: register
    op.kind = RegisterOperand;
    op.value = (v >> 12) & 7;
    op.address = reinterpret_cast<uint8_t*>(&r[op.value]);
    codeReader.SkipBits(4);
  } else if ((v & 0xC000) == 0) {  // 00: immediate
    op.kind = ImmediateOperand;
    if (byteMode) {
      op.value = (v >> 6) & 0xFF;
      codeReader.SkipBits(10);
    } else {
      codeReader.SkipBits(2);
      op.value = ReadNumber(codeReader);
    }
  } else {  // 01: memory
    op.kind = MemoryOperand;
    if ((v & 0x2000) == 0) {  // 01 0 rrr: [r]
      op.value = (v >> 10) & 7;
      op.address = reinterpret_cast<uint8_t*>(&r[op.value]);
      codeReader.SkipBits(6);
    } else if ((v & 0x1000) == 0) {  // 01 10 rrr: [r + base]
      op.value = (v >> 9) & 7;
      op.address = reinterpret_cast<uint8_t*>(&r[op.value]);
      codeReader.SkipBits(7);
      op.base = ReadNumber(codeReader);
    } else {  // 01 11: [base]
      op.value = 0;
      codeReader.SkipBits(4);
      op.base = ReadNumber(codeReader);
    }
  }
}

// A rejected program (empty, or with a wrong check byte) becomes just the closing RET. A
// recognised standard filter becomes STANDARD then RET, the shape FiltersFromSource looks for.
void FilterMachine::PrepareProgram(const uint8_t* code, uint32_t size, FilterProgram& program) {
  program.instructions.Clear();
  program.constData.Clear();
  LoadFilterCode(codeReader, code, size);

  // The XOR of all bytes after byte 0 must equal byte 0, which SkipBits(8) then steps past.
  uint8_t xorSum = 0;
  for (uint32_t i = 1; i < size; ++i) xorSum ^= code[i];
  codeReader.SkipBits(8);

  if (size != 0 && xorSum == code[0]) {
    // Code beyond the reader's buffer cannot be read; it is never accepted by
    // the record reader either.
    int32_t codeEnd = size < static_cast<uint32_t>(ReaderBufferBytes) ? static_cast<int32_t>(size) : ReaderBufferBytes;
    // A codeEnd of 0 also empties the constant-data loop below: its flag and count are still read,
    // but no byte is kept.
    const StandardFilterKind kind = IdentifyStandardFilter(code, size);
    if (kind != StandardFilterKind::None) {
      FilterInstruction standard{};
      standard.opcode = OpStandard;
      standard.op1 = {NoOperand, static_cast<uint32_t>(kind), 0, nullptr};
      standard.op2 = {NoOperand, 0, 0, nullptr};
      program.instructions.Append(standard);
      codeEnd = 0;  // the rest counts as empty
    }
    // The count is ReadNumber + 1, so at least one byte, but reading stops at codeEnd.
    if (codeReader.ReadBits(1)) {
      const uint32_t staticBytes = ReadNumber(codeReader) + 1;
      for (uint32_t i = 0; i < staticBytes && codeReader.bytePos < codeEnd; ++i) {
        program.constData.Append(static_cast<uint8_t>(codeReader.ReadBits(8)));
      }
    }
    while (codeReader.bytePos < codeEnd) {
      FilterInstruction ins{};
      const uint32_t v = codeReader.PeekBits();
      // PeekBits gives 16 bits. The form 0xxx is opcode 0..7; the form 1xxxxx gives (v >> 10) of
      // 32..63, and minus 24 that is 8..39. A peek starting 100000 gives opcode 8.
      if ((v & 0x8000) == 0) {
        ins.opcode = v >> 12;
        codeReader.SkipBits(4);
      } else {
        ins.opcode = (v >> 10) - 24;
        codeReader.SkipBits(6);
      }
      const uint8_t traits = OpcodeTable[ins.opcode];
      ins.byteMode = (traits & OpByteMode) ? codeReader.ReadBits(1) != 0 : false;
      ins.op1 = {NoOperand, 0, 0, nullptr};
      ins.op2 = {NoOperand, 0, 0, nullptr};
      const uint32_t operandCount = traits & 3;
      if (operandCount >= 1) DecodeOperand(ins.op1, ins.byteMode);
      if (operandCount == 2) DecodeOperand(ins.op2, ins.byteMode);
      // Only immediate targets are converted; register or memory targets are used unchanged as
      // indexes. Example: at instruction 5, d = 12 gives 1 and d = 300 gives 44. A result that
      // wraps below zero is at or past count, so it ends the program when taken.
      if (operandCount == 1 && (traits & (OpJump | OpCallRet)) && ins.op1.kind == ImmediateOperand) {
        // Jump targets become instruction indexes: 256 and up are absolute,
        // smaller values are relative to this instruction in four ranges.
        const uint32_t d = ins.op1.value;
        const uint32_t i = program.instructions.Size();
        if (d >= 256) {
          ins.op1.value = d - 256;
        } else if (d >= 136) {
          ins.op1.value = i + d - 264;
        } else if (d >= 16) {
          ins.op1.value = i + d - 8;
        } else if (d >= 8) {
          ins.op1.value = i + d - 16;
        } else {
          ins.op1.value = i + d;
        }
      }
      program.instructions.Append(ins);
    }
  }

  // RunProgram starts r[7] at MachineMemorySize, so this RET ends the run once the stack is back
  // at its start.
  FilterInstruction ret{};
  ret.opcode = OpRet;
  ret.op1 = {NoOperand, 0, 0, nullptr};
  ret.op2 = {NoOperand, 0, 0, nullptr};
  program.instructions.Append(ret);
  // The array is complete and never grows again, so pointers into it stay valid.
  for (uint32_t i = 0; i < program.instructions.Size(); ++i) {
    FilterInstruction& ins = program.instructions[i];
    if (ins.op1.address == nullptr) ins.op1.address = reinterpret_cast<uint8_t*>(&ins.op1.value);
    if (ins.op2.address == nullptr) ins.op2.address = reinterpret_cast<uint8_t*>(&ins.op2.value);
  }
  program.instructionCount = program.instructions.Size();
}

// Returns true when the program ends and false when executionBudget runs out. Each step costs one,
// but the budget is tested only on taken transfers, because without them ip only rises until it
// reaches count.
bool FilterMachine::ExecuteInstructions(FilterInstruction* code, uint32_t count) {
  uint8_t* const mem = memory;
  int32_t budget = static_cast<int32_t>(executionBudget);
  uint32_t ip = 0;

  // Where an operand lives: register or own value field, or the masked
  // memory address (a stored 0 plus base for the absolute form).
  const auto place = [mem](const Operand& op) -> uint8_t* {
    // The register or value field is read at run time, base is added and the sum is masked, so
    // every memory access stays at a masked address.
    if (op.kind == MemoryOperand) return mem + ((Load32(op.address) + op.base) & MachineAddressMask);
    return op.address;
  };
  // Byte mode reads and writes only the low byte, keeping the rest of a register or word.
  const auto get = [](const uint8_t* p, bool byteMode) -> uint32_t { return byteMode ? p[0] : Load32(p); };
  const auto set = [](uint8_t* p, bool byteMode, uint32_t v) {
    if (byteMode) {
      p[0] = static_cast<uint8_t>(v);
    } else {
      Store32(p, v);
    }
  };
  const auto stackWord = [mem](uint32_t address) -> uint8_t* { return mem + (address & MachineAddressMask); };

  if (count == 0 || code == nullptr) return true;
  for (;;) {
    FilterInstruction& ins = code[ip];
    const bool bm = ins.byteMode;
    uint8_t* const p1 = place(ins.op1);
    uint8_t* const p2 = place(ins.op2);
    uint32_t target = 0;
    bool transfer = false;

    switch (ins.opcode) {
      case OpMov:
        set(p1, bm, get(p2, bm));
        break;
      case OpCmp: {
        const uint32_t a = get(p1, bm);
        const uint32_t res = a - get(p2, bm);
        // CF means a borrow: 1 - 2 gives 0xFFFFFFFF, which is above 1, so CF and SF are set. In
        // byte mode the difference is not cut to eight bits, so SF comes from bit 31.
        flags = res == 0 ? ZeroFlag : ((res > a ? CarryFlag : 0) | (res & SignFlag));
        break;
      }
      case OpAdd: {
        const uint32_t a = get(p1, bm);
        uint32_t res = a + get(p2, bm);
        // Example in byte mode: 0xF0 + 0x20 is cut to 0x10, which is below 0xF0, so CF is set; SF
        // is then bit 7.
        if (bm) res &= 0xFF;
        const uint32_t sign = bm ? ((res & 0x80) ? SignFlag : 0) : (res & SignFlag);
        flags = (res < a ? CarryFlag : 0) | (res == 0 ? ZeroFlag : sign);
        set(p1, bm, res);
        break;
      }
      case OpSub: {
        const uint32_t a = get(p1, bm);
        const uint32_t res = a - get(p2, bm);
        flags = res == 0 ? ZeroFlag : ((res > a ? CarryFlag : 0) | (res & SignFlag));
        set(p1, bm, res);
        break;
      }
      case OpJz: transfer = (flags & ZeroFlag) != 0; break;
      case OpJnz: transfer = (flags & ZeroFlag) == 0; break;
      case OpJs: transfer = (flags & SignFlag) != 0; break;
      case OpJns: transfer = (flags & SignFlag) == 0; break;
      case OpJb: transfer = (flags & CarryFlag) != 0; break;
      case OpJae: transfer = (flags & CarryFlag) == 0; break;
      case OpJbe: transfer = (flags & (CarryFlag | ZeroFlag)) != 0; break;
      case OpJa: transfer = (flags & (CarryFlag | ZeroFlag)) == 0; break;
      case OpJmp: transfer = true; break;
      // INC and DEC replace all flags, which clears CF.
      case OpInc: {
        uint32_t res = get(p1, bm) + 1;
        if (bm) res &= 0xFF;
        set(p1, bm, res);
        flags = ZeroOrSign(res);
        break;
      }
      // In byte mode, 0 - 1 sets SF from bit 31 while the stored byte is 0xFF.
      case OpDec: {
        const uint32_t res = get(p1, bm) - 1;
        set(p1, bm, res);
        flags = ZeroOrSign(res);
        break;
      }
      case OpXor: case OpAnd: case OpOr: {
        const uint32_t a = get(p1, bm);
        const uint32_t b = get(p2, bm);
        const uint32_t res = ins.opcode == OpXor ? (a ^ b) : ins.opcode == OpAnd ? (a & b) : (a | b);
        flags = ZeroOrSign(res);
        set(p1, bm, res);
        break;
      }
      case OpTest:
        flags = ZeroOrSign(get(p1, bm) & get(p2, bm));
        break;
      case OpNot:
        set(p1, bm, ~get(p1, bm));
        break;
      // CF is set whenever the operand was not 0.
      case OpNeg: {
        const uint32_t res = 0u - get(p1, bm);
        flags = res == 0 ? ZeroFlag : (CarryFlag | (res & SignFlag));
        set(p1, bm, res);
        break;
      }
      // CF is the last bit shifted out: 0x80000001 << 1 gives 2 with CF set. Counts use only their
      // low five bits, and a count of 0 takes CF from bit 0.
      case OpShl: {
        const uint32_t a = get(p1, bm);
        const uint32_t b = get(p2, bm);
        const uint32_t res = a << (b & 31);
        flags = ZeroOrSign(res) | (((a << ((b - 1) & 31)) & 0x80000000u) ? CarryFlag : 0);
        set(p1, bm, res);
        break;
      }
      // CF is bit b - 1 of the operand: 6 >> 1 gives 3 with CF clear.
      case OpShr: case OpSar: {
        const uint32_t a = get(p1, bm);
        const uint32_t b = get(p2, bm);
        const uint32_t res = ins.opcode == OpShr ? (a >> (b & 31))
                                                 : static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
        flags = ZeroOrSign(res) | (((a >> ((b - 1) & 31)) & 1) ? CarryFlag : 0);
        set(p1, bm, res);
        break;
      }
      // The second test catches a carry that wraps the sum back to a: 5 + 0xFFFFFFFF + 1 gives 5
      // with CF set.
      case OpAdc: {
        const uint32_t a = get(p1, bm);
        const uint32_t c = flags & CarryFlag;
        uint32_t res = a + get(p2, bm) + c;
        if (bm) res &= 0xFF;
        flags = ((res < a || (res == a && c)) ? CarryFlag : 0) | ZeroOrSign(res);
        set(p1, bm, res);
        break;
      }
      case OpSbb: {
        const uint32_t a = get(p1, bm);
        const uint32_t c = flags & CarryFlag;
        uint32_t res = a - get(p2, bm) - c;
        if (bm) res &= 0xFF;
        flags = ((res > a || (res == a && c)) ? CarryFlag : 0) | ZeroOrSign(res);
        set(p1, bm, res);
        break;
      }
      // MUL and DIV leave the flags alone, and division by zero leaves the operand unchanged.
      case OpMul:
        set(p1, bm, get(p1, bm) * get(p2, bm));
        break;
      case OpDiv: {
        const uint32_t b = get(p2, bm);
        if (b != 0) set(p1, bm, get(p1, bm) / b);
        break;
      }
      case OpMovzx:
        Store32(p1, p2[0]);
        break;
      case OpMovsx:
        Store32(p1, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p2[0]))));
        break;
      case OpXchg: {
        const uint32_t a = get(p1, bm);
        const uint32_t b = get(p2, bm);
        set(p1, bm, b);
        set(p2, bm, a);
        break;
      }
      // The stack is machine memory at r[7], masked on each access; the first push from the
      // starting r[7] writes the last word.
      case OpPush:
        r[7] -= 4;
        Store32(stackWord(r[7]), Load32(p1));
        break;
      case OpPop:
        Store32(p1, Load32(stackWord(r[7])));
        r[7] += 4;
        break;
      // r[0] goes highest and r[7] lowest, so the lowest word holds the stack pointer from before
      // the push.
      case OpPusha: {
        const uint32_t sp = r[7];
        for (uint32_t i = 0; i < 8; ++i) Store32(stackWord(sp - 4 * (i + 1)), r[i]);
        r[7] = sp - 32;
        break;
      }
      // Reading upwards restores r[7] first, from that lowest word, which brings back the old
      // stack pointer instead of adding 32.
      case OpPopa: {
        const uint32_t s = r[7];
        for (uint32_t i = 0; i < 8; ++i) r[7 - i] = Load32(stackWord(s + 4 * i));
        break;
      }
      case OpPushf:
        r[7] -= 4;
        Store32(stackWord(r[7]), flags);
        break;
      case OpPopf:
        flags = Load32(stackWord(r[7]));
        r[7] += 4;
        break;
      // The pushed index of the next instruction is the target that RET later pops.
      case OpCall:
        r[7] -= 4;
        Store32(stackWord(r[7]), ip + 1);
        transfer = true;
        break;
      // A stack pointer at or above MachineMemorySize means there is no return index, so the
      // program ends; it also ends for a popped index at or past count.
      case OpRet: {
        if (r[7] >= MachineMemorySize) return true;
        target = Load32(stackWord(r[7]));
        if (target >= count) return true;
        if (--budget <= 0) return false;
        r[7] += 4;
        ip = target;
        continue;
      }
      case OpStandard:
        RunStandardFilter(ins.op1.value, mem, r);
        break;
      case OpPrint:
      default:
        break;
    }

    // A taken jump to an index at or past count ends the program normally.
    if (transfer) {
      target = Load32(p1);
      if (target >= count) return true;
      if (--budget <= 0) return false;
      ip = target;
    } else {
      --budget;
      // The last prepared instruction is always RET, so ip + 1 stays inside
      // the program; a shorter array handed in by a caller ends it here.
      if (++ip >= count) return true;
    }
  }
}

// Only a STANDARD-then-RET program for E8 or E8E9 qualifies. It also needs its r[4] start value to
// equal blockSize, the block to be under InPlaceFilterMaxBytes and the parameter area to be
// non-empty.
bool FilterMachine::FiltersFromSource(const FilterProgram& run, uint32_t blockSize) const {
  const FilterInstruction* code = run.sharedInstructions;
  if (code == nullptr || run.instructionCount != 2 || code[0].opcode != OpStandard || code[1].opcode != OpRet)
    return false;
  const auto kind = static_cast<StandardFilterKind>(code[0].op1.value);
  return (kind == StandardFilterKind::E8 || kind == StandardFilterKind::E8E9) && run.startRegisters[4] == blockSize &&
         blockSize < static_cast<uint32_t>(InPlaceFilterMaxBytes) && !run.paramArea.Empty();
}

// r[0] to r[6] come from the run, r[7] is the empty stack and flags start at 0. The constant data
// follows the parameters, both within ParamAreaSize, so 20 parameter bytes put it at
// ParamAreaAddress + 20.
void FilterMachine::RunProgram(FilterProgram& run, const uint8_t* block, uint32_t blockSize) {
  for (int i = 0; i < 7; ++i) r[i] = run.startRegisters[i];
  r[7] = MachineMemorySize;
  flags = 0;

  const uint32_t paramBytes = run.paramArea.Size() < ParamAreaSize ? run.paramArea.Size() : ParamAreaSize;
  CopyToMemory(ParamAreaAddress, run.paramArea.Data(), paramBytes);
  const uint32_t constRoom = ParamAreaSize - paramBytes;
  CopyToMemory(ParamAreaAddress + paramBytes, run.constData.Data(),
               run.constData.Size() < constRoom ? run.constData.Size() : constRoom);

  bool done = false;
  if (block != nullptr) {
    assert(FiltersFromSource(run, blockSize));
    // STANDARD then RET: the routine is the whole program, and the RET at the
    // stack's start ends it. Where the routine declines, the block is copied
    // (below the parameter area) and the program runs as usual.
    done = RunStandardFilterFromSource(run.sharedInstructions[0].op1.value, memory, block, blockSize, r);
    // The fallback copy goes to address 0 and is cut at the end of machine memory.
    if (!done) CopyToMemory(0, block, blockSize);
  }
  if (!done && run.instructionCount != 0 && run.sharedInstructions != nullptr &&
      !ExecuteInstructions(run.sharedInstructions, run.instructionCount)) {
    // Out of budget: this program does nothing for as long as it lives.
    run.sharedInstructions[0].opcode = OpRet;
  }

  // Start and size are masked, and both are refused together when their sum reaches
  // MachineMemorySize, even exactly. The result therefore lies inside machine memory, and it holds
  // only until the next run writes that memory.
  uint32_t start = LoadWord(ParamAreaAddress + ParamResultAddress) & MachineAddressMask;
  uint32_t size = LoadWord(ParamAreaAddress + ParamResultLength) & MachineAddressMask;
  if (start + size >= MachineMemorySize) start = size = 0;
  run.resultData = memory + start;
  run.resultSize = size;

  // Clearing first leaves the area empty when keep is 0, which makes FiltersFromSource refuse the
  // next run. Otherwise the fixed parameters plus up to MaxKeptDataBytes are copied back for that
  // run.
  run.paramArea.Clear();
  uint32_t keep = LoadWord(ParamAreaAddress + ParamKeepSize);
  if (keep > MaxKeptDataBytes) keep = MaxKeptDataBytes;
  if (keep > 0) run.paramArea.Assign(memory + ParamAreaAddress, keep + FixedParamSize);
}
