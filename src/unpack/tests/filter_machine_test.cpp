// FilterMachine: the number coding, program preparation (checksum, standard
// recognition, jump targets) and the interpreter's semantics, budget and
// memory bounds.
#include "unpack/filter_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unpack/filter_code_reader.h"
#include "unpack/tests/filter_test_assembler.h"
#include "unpack/standard_filters.h"

namespace {

using namespace filtertest;

struct NumberCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t value;
  uint32_t bitsConsumed;
};

// Each case's trailing comment spells out its bits, and the first two bits pick the form. In the
// 0xFFFFFF00 case, "01" is followed by a zero nibble, so the next eight bits, 0000 1010, give
// 0x0A. That makes 0xFFFFFF0A after 2 + 4 + 8 = 14 bits.
TEST(FilterCodeReader, ReadNumberForms) {
  const NumberCase cases[] = {
      {"00: four bits", {0x2C}, 0xB, 6},                                     // 00 1011
      {"01: eight bits with a nonzero top nibble", {0x4A, 0x40}, 0x29, 10},  // 01 0010 1001
      {"01 0000: 0xFFFFFF00 + eight bits", {0x40, 0x28}, 0xFFFFFF0A, 14},    // 01 0000 0000 1010
      {"10: sixteen bits", {0x92, 0x34, 0x40}, 0x48D1, 18},                  // 10 0100 1000 1101 0001
      {"11: 32 bits, high half first", {0xC4, 0x8D, 0x15, 0x9E, 0x26}, 0x12345678, 34},
  };
  // One reader serves every case. The expected bit count is measured from each case's first byte,
  // so each LoadFilterCode must reset the read position.
  BitReader reader;
  for (const auto& c : cases) {
    LoadFilterCode(reader, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(ReadNumber(reader), c.value) << c.name;
    EXPECT_EQ(reader.bytePos * 8 + reader.bitPos, static_cast<int32_t>(c.bitsConsumed)) << c.name;
  }
  // The writer used by every other test agrees with the reader.
  for (uint32_t v : {0u, 15u, 16u, 255u, 256u, 0xFFFFu, 0x10000u, 0xFFFFFEFFu, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    BitWriter w;
    w.PutNumber(v);
    LoadFilterCode(reader, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    EXPECT_EQ(ReadNumber(reader), v);
  }
}

// The reader pads the loaded bytes with zeros and keeps its reads inside its own buffer. This
// holds even when the code is longer than the buffer or the position runs far past it.
TEST(FilterCodeReader, ReadsZerosPastTheDataAndNeverLeavesItsBuffer) {
  std::vector<uint8_t> ones(ReaderBufferBytes + 100, 0xFF);
  BitReader reader;
  LoadFilterCode(reader, ones.data(), static_cast<uint32_t>(ones.size()));
  // After the 16 skipped bits, the peek sees the third 0xFF byte and then a zero. A leftover 0xFF
  // from the longer load would show there instead.
  LoadFilterCode(reader, ones.data(), 3);  // stale bytes of the longer load are cleared
  reader.SkipBits(16);
  EXPECT_EQ(reader.PeekBits(), 0xFF00u);
  LoadFilterCode(reader, ones.data(), static_cast<uint32_t>(ones.size()));  // cut at the buffer size
  reader.bytePos = ReaderBufferBytes - 1;
  EXPECT_EQ(reader.PeekBits(), 0xFF00u);  // the last data byte, then the zero pad
  // 20000 skips of 16 bits move the position about 40000 bytes beyond the data. Peeking still
  // yields only zeros.
  for (int i = 0; i < 20000; ++i) reader.SkipBits(16);  // far past the pad
  EXPECT_EQ(reader.PeekBits(), 0u);
  EXPECT_TRUE(reader.NearEnd(3));
}

// The machine and the prepared program persist across every Prepare and Run within one test. Later
// programs therefore see registers and memory left by earlier ones.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.EnsureMemory();
    machine.r[7] = MachineMemorySize;  // an empty stack: the final RET ends the program
  }

  void Prepare(const std::vector<uint8_t>& code) {
    machine.PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
  }
  // The result is false when execution stops on the instruction budget, as the budget test shows.
  bool Run(const Assembler& a) {
    Prepare(a.Code());
    return machine.ExecuteInstructions(program.instructions.Data(), program.instructionCount);
  }

  FilterMachine machine;
  FilterProgram program;
};

// Flipping one bit of the first code byte breaks the checksum. The preparer then gives a single
// RET and no static data, so running it does nothing.
TEST_F(MachineTest, BadChecksumPreparesALoneRet) {
  Assembler a;
  a.Emit(OpMov, R(0), I(5));
  std::vector<uint8_t> code = a.Code();
  code[0] ^= 1;
  Prepare(code);
  ASSERT_EQ(program.instructionCount, 1u);
  EXPECT_EQ(program.instructions[0].opcode, OpRet);
  EXPECT_TRUE(program.constData.Empty());
}

// M(2, 0x1234) is a register-based memory operand: value holds the register index, base holds the
// displacement, and address points at r[2]. For the absolute operand A(0x3C000), address points at
// the operand's own value field. The three bytes passed to Code become constData. A RET is
// appended after the last emitted instruction.
TEST_F(MachineTest, DecodesOperandsStaticDataAndEndsWithRet) {
  Assembler a;
  a.Emit(OpMov, M(2, 0x1234), A(0x3C000));
  a.Byte(OpAdd, M(5), I(0x9C));
  a.Emit(OpXchg, R(6), I(0xFFFFFF07));
  Prepare(a.Code({1, 2, 3}));
  ASSERT_GE(program.instructionCount, 4u);
  const FilterInstruction* ins = program.instructions.Data();
  EXPECT_EQ(ins[0].opcode, OpMov);
  EXPECT_EQ(ins[0].op1.kind, MemoryOperand);
  EXPECT_EQ(ins[0].op1.value, 2u);
  EXPECT_EQ(ins[0].op1.base, 0x1234u);
  EXPECT_EQ(ins[0].op1.address, reinterpret_cast<uint8_t*>(&machine.r[2]));
  EXPECT_EQ(ins[0].op2.kind, MemoryOperand);
  EXPECT_EQ(ins[0].op2.base, 0x3C000u);
  EXPECT_EQ(ins[0].op2.address, reinterpret_cast<const uint8_t*>(&ins[0].op2.value));
  EXPECT_TRUE(ins[1].byteMode);
  EXPECT_EQ(ins[1].op2.value, 0x9Cu);
  EXPECT_EQ(ins[2].op2.value, 0xFFFFFF07u);
  EXPECT_EQ(program.instructions[program.instructionCount - 1].opcode, OpRet);
  ASSERT_EQ(program.constData.Size(), 3u);
  EXPECT_EQ(program.constData[2], 3);
}

// A JMP or CALL whose coded operand is placed at instruction index `index` must be prepared to the
// instruction index `target`.
struct JumpCase {
  const char* name;
  uint32_t index;  // of the jump
  uint32_t coded;
  uint32_t target;
};

// Codes below 256 are relative to the jump's own index. For example, 16 at index 5 gives 5 + 16 −
// 8 = 13, and 255 at index 20 gives 20 + 255 − 264 = 11. Codes of 256 and above are absolute
// indexes: 300 − 256 = 44.
TEST_F(MachineTest, JumpTargetsBecomeInstructionIndexes) {
  const JumpCase cases[] = {
      {"136 is i - 128", 130, 136, 2},  {"15 is i - 1", 5, 15, 4},      {"16 is i + 8", 5, 16, 13},
      {"255 is i - 9", 20, 255, 11},    {"256 is instruction 0", 7, 256, 0}, {"300 is absolute 44", 7, 300, 44},
      {"8 is i - 8", 9, 8, 1},          {"7 is i + 7", 3, 7, 10},
  };
  for (const auto& c : cases) {
    Assembler a;
    // These PRINT fillers place the JMP at index `index`, so the CALL lands at index + 1 and the
    // PUSH at index + 2.
    for (uint32_t i = 0; i < c.index; ++i) a.Emit(OpPrint);
    a.Emit(OpJmp, I(c.coded));
    a.Emit(OpCall, I(c.coded));  // CALL converts the same way, one index later
    a.Emit(OpPush, I(c.coded));  // not a jump: left as it is
    Prepare(a.Code());
    ASSERT_GT(program.instructionCount, c.index + 2) << c.name;
    EXPECT_EQ(program.instructions[c.index].op1.value, c.target) << c.name;
    // Relative codes are counted from the CALL's own index, which is one higher than the JMP's.
    // Absolute codes give the same index for both.
    const uint32_t callTarget = c.coded >= 256 ? c.target : c.target + 1;
    EXPECT_EQ(program.instructions[c.index + 1].op1.value, callTarget) << c.name;
    EXPECT_EQ(program.instructions[c.index + 2].op1.value, c.coded) << c.name;
  }
}

// ForceLengthAndCrc shapes the code to the length and CRC pair that the preparer recognises. The
// whole program then becomes one OpStandard of kind E8, followed by RET.
TEST_F(MachineTest, RecognisesStandardCodeByLengthAndCrcOnly) {
  Assembler a;
  a.Emit(OpMov, A(0x3C020), I(7));
  a.Emit(OpRet);
  std::vector<uint8_t> code = a.Code();
  ASSERT_TRUE(ForceLengthAndCrc(code, 53, 0xAD576887u));
  Prepare(code);
  ASSERT_EQ(program.instructionCount, 2u);
  EXPECT_EQ(program.instructions[0].opcode, OpStandard);
  EXPECT_EQ(program.instructions[0].op1.value, static_cast<uint32_t>(StandardFilterKind::E8));
  EXPECT_EQ(program.instructions[1].opcode, OpRet);

  // One byte changed (checksum still right): the code is interpreted.
  code[1] ^= 0x40;
  Assembler::FixChecksum(code);
  Prepare(code);
  EXPECT_NE(program.instructions[0].opcode, OpStandard);
  EXPECT_GT(program.instructionCount, 2u);
}

// Each case runs one instruction on r0 (and on r1 as its second operand). It then checks r0 and
// the complete flags word; flag bits set on entry but absent from flagsOut must be cleared.
struct SemanticsCase {
  const char* name;
  uint32_t opcode;
  bool byteMode;
  uint32_t a;         // r0 before
  uint32_t b;         // r1
  uint32_t flagsIn;
  uint32_t result;    // r0 after
  uint32_t flagsOut;
};

// In byte mode only the low byte of r0 changes, and the flags come from that byte. For example,
// 0x12345670 + 0x10 gives 0x12345680, with SF set from bit 7 of 0x80.
TEST_F(MachineTest, InstructionSemanticsAndFlags) {
  const SemanticsCase cases[] = {
      {"CMP byte 1,2: -1 sets SF and CF", OpCmp, true, 1, 2, 0, 1, SignFlag | CarryFlag},
      {"CMP equal sets ZF only", OpCmp, false, 9, 9, CarryFlag, 9, ZeroFlag},
      {"ADD byte FF+1: 0 with CF and ZF", OpAdd, true, 0xFF, 1, 0, 0, CarryFlag | ZeroFlag},
      {"ADD byte keeps the other register bytes", OpAdd, true, 0x12345670, 0x10, 0, 0x12345680, SignFlag},
      {"ADD 32-bit carry", OpAdd, false, 0xFFFFFFFF, 2, 0, 1, CarryFlag},
      {"SUB borrow", OpSub, false, 1, 2, 0, 0xFFFFFFFF, CarryFlag | SignFlag},
      {"ADC byte never sets SF", OpAdc, true, 0x7F, 0, CarryFlag, 0x80, 0},
      {"ADC byte wraps to 0 with carry in", OpAdc, true, 0xFF, 0, CarryFlag, 0, CarryFlag | ZeroFlag},
      {"ADC 32-bit r = a with carry", OpAdc, false, 5, 0xFFFFFFFF, CarryFlag, 5, CarryFlag},
      {"SBB byte borrow", OpSbb, true, 0, 0, CarryFlag, 0xFF, CarryFlag},
      {"DEC byte 0: FF and SF", OpDec, true, 0xAB00, 0, 0, 0xABFF, SignFlag},
      {"INC byte FF: 0 and ZF", OpInc, true, 0xFF, 0, 0, 0, ZeroFlag},
      {"INC 32-bit to sign", OpInc, false, 0x7FFFFFFF, 0, 0, 0x80000000, SignFlag},
      {"SHL by 0: value kept, CF = bit 0", OpShl, false, 3, 0, 0, 3, CarryFlag},
      {"SHL by 0 of an even value", OpShl, false, 2, 0, 0, 2, 0},
      {"SHL by 33 is by 1, CF from bit 31", OpShl, false, 0x80000001, 33, 0, 2, CarryFlag},
      {"SHR CF is the last bit out", OpShr, false, 6, 2, 0, 1, CarryFlag},
      {"SAR fills with the sign", OpSar, false, 0x80000000, 4, 0, 0xF8000000, SignFlag},
      {"SAR byte is zero-extended", OpSar, true, 0x80, 7, 0, 1, 0},
      {"NEG 1", OpNeg, false, 1, 0, 0, 0xFFFFFFFF, CarryFlag | SignFlag},
      {"NEG 0", OpNeg, false, 0, 0, CarryFlag, 0, ZeroFlag},
      {"XOR to zero", OpXor, false, 0x55, 0x55, CarryFlag, 0, ZeroFlag},
      {"TEST leaves op1", OpTest, false, 0x80000001, 0x80000000, 0, 0x80000001, SignFlag},
      {"NOT keeps flags", OpNot, true, 0x1200, 0, CarryFlag, 0x12FF, CarryFlag},
      {"MUL low 32 bits, flags kept", OpMul, false, 0x10001, 0x10001, ZeroFlag, 0x20001, ZeroFlag},
      {"DIV unsigned", OpDiv, false, 0xFFFFFFFF, 16, 0, 0x0FFFFFFF, 0},
      {"DIV by zero does nothing", OpDiv, false, 77, 0, 0, 77, 0},
      {"MOVSX", OpMovsx, false, 0, 0x1280, 0, 0xFFFFFF80, 0},
      {"MOVZX", OpMovzx, false, 0xFFFFFFFF, 0x1280, 0, 0x80, 0},
  };
  for (const auto& c : cases) {
    Assembler a;
    // r1 is given as a second operand only when the opcode's table entry has its low two bits
    // equal to 2. Other instructions get an empty operand.
    a.Emit(c.opcode, R(0), (OpcodeTable[c.opcode] & 3) == 2 ? R(1) : Opnd{Opnd::None, 0, 0}, c.byteMode);
    Prepare(a.Code());
    machine.r[0] = c.a;
    machine.r[1] = c.b;
    machine.flags = c.flagsIn;
    ASSERT_TRUE(machine.ExecuteInstructions(program.instructions.Data(), program.instructionCount)) << c.name;
    EXPECT_EQ(machine.r[0], c.result) << c.name;
    EXPECT_EQ(machine.flags, c.flagsOut) << c.name;
  }
}

// The subroutine adds 3 on each of four calls while r1 counts 4 down to 0. The final jump to index
// 1000 lies past the program, which ends the run successfully.
TEST_F(MachineTest, StackCallsAndConditionalJumps) {
  // r0 = 3 * 4 through a subroutine called in a loop; PUSHA/POPA and
  // PUSHF/POPF around it must preserve r1 and the flags.
  Assembler a;
  a.Emit(OpMov, R(0), I(0));         // 0
  a.Emit(OpMov, R(1), I(4));         // 1
  a.Emit(OpCall, To(7));             // 2
  a.Emit(OpDec, R(1));               // 3
  a.Emit(OpJnz, To(2));              // 4
  // Storing r7 here records whether the four CALL/RET pairs and the PUSH/POP pairs left the stack
  // exactly where it started.
  a.Emit(OpMov, A(0x100), R(7));     // 5: stack pointer after the loop
  a.Emit(OpJmp, To(1000));           // 6: beyond the end: success
  a.Emit(OpPushf);                   // 7
  a.Emit(OpPusha);                   // 8
  a.Emit(OpMov, R(1), I(99));        // 9
  // r1 is saved to memory before POPA, showing that it really was 99 inside the subroutine until
  // POPA restored it.
  a.Emit(OpMov, A(0x104), R(1));     // 10
  a.Emit(OpPopa);                    // 11
  a.Emit(OpPopf);                    // 12
  a.Emit(OpAdd, R(0), I(3));         // 13
  a.Emit(OpRet);                     // 14
  machine.r[7] = MachineMemorySize;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(machine.r[0], 12u);
  EXPECT_EQ(machine.r[1], 0u);
  EXPECT_EQ(machine.LoadWord(0x100), MachineMemorySize);
  EXPECT_EQ(machine.LoadWord(0x104), 99u);
  // PUSHA stored r0..r7 downwards from r7 - 4; the last call pushed ip 3.
  EXPECT_EQ(machine.LoadWord(MachineMemorySize - 4), 3u);
}

// PUSH lowers r7 by 4 before storing. So pushing r7 stores MachineMemorySize − 4, and the two pops
// bring r7 back to MachineMemorySize.
TEST_F(MachineTest, PushAndPopOrderWithTheStackPointer) {
  Assembler a;
  a.Emit(OpPush, I(0xAABBCCDD));
  a.Emit(OpPop, R(2));
  a.Emit(OpPush, R(7));  // stores r7 after the decrement
  a.Emit(OpPop, R(3));
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(machine.r[2], 0xAABBCCDDu);
  EXPECT_EQ(machine.r[3], MachineMemorySize - 4);
  EXPECT_EQ(machine.r[7], MachineMemorySize);
}

// There are three ways to finish: RET with an empty stack, a jump past the last instruction, and a
// return to an index past it. r0 keeps the 1 from the first program because the jump and far
// programs never reach their MOV.
TEST_F(MachineTest, RetWithEmptyStackAndJumpsPastTheEndFinish) {
  Assembler ret;
  ret.Emit(OpMov, R(0), I(1));
  ret.Emit(OpRet);
  ret.Emit(OpMov, R(0), I(2));
  machine.r[7] = MachineMemorySize;
  EXPECT_TRUE(Run(ret));
  EXPECT_EQ(machine.r[0], 1u);

  Assembler jump;
  jump.Emit(OpJmp, To(5000));
  jump.Emit(OpMov, R(0), I(3));
  EXPECT_TRUE(Run(jump));
  EXPECT_EQ(machine.r[0], 1u);

  // A return address beyond the program ends it as well.
  Assembler far;
  far.Emit(OpPush, I(4000));
  far.Emit(OpRet);
  far.Emit(OpMov, R(0), I(4));
  EXPECT_TRUE(Run(far));
  EXPECT_EQ(machine.r[0], 1u);
}

// With r0 at 12,500,000, the last DEC reaches zero and its JNZ is not taken. That leaves
// 12,499,999 taken jumps. One more start value adds one taken jump, which exceeds the budget.
TEST_F(MachineTest, BudgetCountsInstructionsAndFailsAtTakenJumps) {
  // DEC + taken JNZ cost two units per turn: 12,499,999 taken jumps fit the
  // budget of 25,000,000, one more does not.
  Assembler a;
  a.Emit(OpDec, R(0));
  a.Emit(OpJnz, To(0));
  machine.r[0] = 12500000;
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(machine.r[0], 0u);
  machine.r[0] = 12500001;
  EXPECT_FALSE(Run(a));

  Assembler forever;
  forever.Emit(OpJmp, To(0));
  EXPECT_FALSE(Run(forever));
}

// Immediates live in the prepared instructions and can be written. On the first run, XCHG gives r0
// = 10 and stores 1 into the immediate, and INC raises the counter to 1. The second run swaps that
// 1 back into r0 and raises the counter to 2.
TEST_F(MachineTest, WritesToImmediatesChangeTheProgram) {
  Assembler a;
  a.Emit(OpXchg, R(0), I(10));  // r0 takes 10, the immediate takes the old r0
  a.Emit(OpInc, I(0));          // a counter kept in the program itself
  Prepare(a.Code());
  machine.r[0] = 1;
  ASSERT_TRUE(machine.ExecuteInstructions(program.instructions.Data(), program.instructionCount));
  EXPECT_EQ(machine.r[0], 10u);
  ASSERT_TRUE(machine.ExecuteInstructions(program.instructions.Data(), program.instructionCount));
  EXPECT_EQ(machine.r[0], 1u);  // the second run read the changed immediate
  EXPECT_EQ(program.instructions[1].op1.value, 2u);
}

// Register plus displacement wraps in 32 bits: 0xFFFFFFFF + 1 is address 0. A word store at
// 0x3FFFF writes its upper three bytes into the spare bytes past memory. 0x7FFFF is masked to
// 0x3FFFF, and PUSH with r7 = 0x40001 stores at 0x3FFFD.
TEST_F(MachineTest, AddressesWrapAndTopAccessesStayInTheSpareBytes) {
  Assembler a;
  a.Emit(OpMov, M(1, 1), I(0x44332211));   // r1 = 0xFFFFFFFF: address 0
  a.Emit(OpMov, A(0x3FFFF), I(0xDDCCBBAA));  // last byte plus three spare bytes
  a.Emit(OpMov, R(2), A(0x7FFFF));         // masked to 0x3FFFF
  a.Emit(OpPush, I(0x55));                 // r7 = 1: the word at 0x3FFFD (masked)
  machine.r[1] = 0xFFFFFFFF;
  machine.r[7] = 0x40001;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(machine.LoadWord(0), 0x44332211u);
  EXPECT_EQ(machine.r[2] & 0xFF, 0xAAu);
  EXPECT_EQ(machine.Memory()[0x3FFFD], 0x55);
}

}  // namespace
