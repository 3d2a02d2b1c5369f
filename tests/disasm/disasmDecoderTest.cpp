// The IA-32 decoder: table rows, lengths, validity, branches, register tracking, guarded reads,
// and a differential run against the reference disassembler over an assembled corpus.
#include <gtest/gtest.h>

#include <sstream>

#include "disasmFixture.h"
#include "zetDisAsmInt.h"

namespace {

TEST(DisAsmTables, TellingFlagRows) {
  struct Row { uint16_t op; uint16_t flags; } rows[] = {
      {0x00, 0x4211}, {0x01, 0x42E4}, {0x03, 0x20E4}, {0x05, 0x8C42}, {0x68, 0x0C00}, {0x89, 0x42E4},
      {0x8B, 0x20E4}, {0xA0, 0x8101}, {0xC2, 0x0800}, {0xC8, 0x0000}, {0xE8, 0x1C00}, {0xE9, 0x1C00},
      {0xEB, 0x1400}, {0xFF, 0x01A0}, {0xF0F, 0x052D}};
  for (const Row& r : rows) {
    // Two-byte opcodes are written with 0xF in front, so 0xF0F selects entry 0x0F of the two-byte
    // table, and 0x0F alone would select the one-byte table.
    const uint16_t got = r.op > 0xFF ? kTwoByteFlags[r.op & 0xFF] : kOneByteFlags[r.op];
    EXPECT_EQ(got, r.flags) << std::hex << r.op;
  }
  for (int op = 0x40; op <= 0x47; ++op) EXPECT_EQ(kOneByteFlags[op], 0x6045);
  for (int op = 0x50; op <= 0x57; ++op) EXPECT_EQ(kOneByteFlags[op], 0x0045);
  for (int op = 0x70; op <= 0x7F; ++op) EXPECT_EQ(kOneByteFlags[op], 0x1400);
  for (int op = 0x91; op <= 0x97; ++op) EXPECT_EQ(kOneByteFlags[op], 0xE046);
  for (int op = 0xB8; op <= 0xBF; ++op) EXPECT_EQ(kOneByteFlags[op], 0x6C45);
  for (int op = 0xD8; op <= 0xDF; ++op) EXPECT_EQ(kOneByteFlags[op], 0x0008);
  for (int op = 0x80; op <= 0x8F; ++op) EXPECT_EQ(kTwoByteFlags[op], 0x1C00);
  // 0xFFFF marks an entry without an instruction. The one-byte table has none, so an invalid
  // one-byte instruction, such as lea with a register operand, must be found by later checks.
  for (int op = 0; op < 256; ++op) EXPECT_NE(kOneByteFlags[op], 0xFFFF) << op;
  // F6/F7 reg 1 is no instruction, in both forms.
  EXPECT_EQ(kGroupRows[0][2], 0xFFFF);
  EXPECT_EQ(kGroupRows[1][10], 0xFFFF);
}

TEST(DisAsmTables, InvalidTwoByteOpcodes) {
  const int invalid[] = {0x04, 0x0A, 0x0B, 0x0C, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x24, 0x25,
                         0x26, 0x27, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
                         0x78, 0x79, 0x7A, 0x7B, 0xB8, 0xB9};
  for (int op : invalid) EXPECT_EQ(kTwoByteFlags[op], 0xFFFF) << std::hex << op;
  // Mostly the neighbours of the invalid runs above: 0x18 and 0x1F enclose 0x19 to 0x1E, and 0xB7
  // and 0xBA enclose 0xB8 and 0xB9. A run that is one entry too long fails here.
  for (int op : {0x05, 0x0D, 0x18, 0x1F, 0x35, 0x77, 0x7C, 0xB7, 0xBA, 0xFE})
    EXPECT_NE(kTwoByteFlags[op], 0xFFFF) << std::hex << op;
  TInstructionInfo info;
  DecodeInstr(PutCode({0x0F, 0x0B, 0x90}), info);
  EXPECT_FALSE(info.IsValid);
  // An invalid opcode still has a length, here its two opcode bytes without the nop, so a linear
  // decode can go on behind it.
  EXPECT_EQ(info.NextInstr - info.InstrAddr, 2u);
}

// The opcode tables refer to patterns by position, so a string added or dropped in the middle
// would rename the instructions after it. These samples, spread over the table, show such a shift.
TEST(DisAsmTables, MnemonicIndexes) {
  EXPECT_STREQ(kMnemonicPatterns[1], "aaa");
  EXPECT_STREQ(kMnemonicPatterns[65], "sysret");
  EXPECT_STREQ(kMnemonicPatterns[151], "push");
  EXPECT_STREQ(kMnemonicPatterns[190], "cwde/cbw");
  // One pattern can hold the names of a whole group. The eight names stand in the order of the reg
  // field, so reg 0 is add and reg 7 is cmp.
  EXPECT_STREQ(kMnemonicPatterns[222], "add|or|adc|sbb|and|sub|xor|cmp");
  EXPECT_STREQ(kMnemonicPatterns[237], "andPS");
  EXPECT_STREQ(kMnemonicPatterns[241], "lddqu");
  // 0F is the escape to the two-byte table and 66 the operand-size prefix, so neither has a name
  // of its own.
  EXPECT_EQ(kOneByteMnemonics[0x0F], 0);
  EXPECT_EQ(kOneByteMnemonics[0x66], 0);
  EXPECT_EQ(kTwoByteMnemonics[0x0F], 0);
}

TEST(DisAsmDecode, NilCodeGivesZeros) {
  TInstructionInfo info;
  // Filled with a non-zero pattern first, so that a field the decoder leaves alone is seen in the
  // comparison.
  memset(&info, 0xAB, sizeof info);
  DecodeInstr(0, info);
  const TInstructionInfo zero{};
  EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
}

// One instruction and what the decoder must say about it. An invalid instruction has an expected
// length too, because callers use it to step on.
struct Case {
  std::vector<uint8_t> bytes;
  uint32_t len;
  bool valid;
  bool call, jump;
  int64_t target;  // relative to the instruction; INT64_MIN: none
};

// Puts each row into the code buffer, decodes it there and compares all results. The row of
// fifteen 66 prefixes and a nop is expected to be valid with 16 bytes, so the decoder does not
// apply the processor's limit of 15.
TEST(DisAsmDecode, LengthsValidityAndBranches) {
  const int64_t none = INT64_MIN;
  // Targets count from the first byte: length plus displacement. E8 with 0x10 gives 5 + 0x10 =
  // 0x15, EB FE gives 2 - 2 = 0, a jump to itself, and E2 FC gives 2 - 4 = -2. Prefixes change
  // lengths: 66 cuts the immediate of B8 to two bytes, 4 in all, and 67 selects 16-bit addressing,
  // where ModRM 06 means a bare 16-bit address, 5 in all.
  const Case cases[] = {
      {{0xE8, 0, 0, 0, 0}, 5, true, false, false, none},  // call to the next instruction: no call
      {{0xE8, 0x10, 0, 0, 0}, 5, true, true, false, 0x15},
      {{0xEB, 0xFE}, 2, true, false, true, 0},
      {{0x66, 0xB8, 0x34, 0x12}, 4, true, false, false, none},
      {{0xB8, 0x78, 0x56, 0x34, 0x12}, 5, true, false, false, none},
      {{0x67, 0x8B, 0x06, 0x34, 0x12}, 5, true, false, false, none},
      {{0x8D, 0xC0}, 2, false, false, false, none},  // lea with a register operand
      {{0x0F, 0x0F, 0xC1, 0x9E}, 4, true, false, false, none},
      {{0x0F, 0x0F, 0xC1, 0x9F}, 4, false, false, false, none},
      {{0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90},
       16, true, false, false, none},
      {{0xC8, 0x10, 0x00, 0x01}, 4, true, false, false, none},
      {{0x9A, 1, 2, 3, 4, 5, 6}, 7, true, true, false, none},
      {{0x66, 0x9A, 1, 2, 3, 4}, 6, true, true, false, none},
      {{0xA1, 1, 2, 3, 4}, 5, true, false, false, none},
      {{0x67, 0xA1, 1, 2}, 4, true, false, false, none},
      {{0xE2, 0xFC}, 2, true, false, true, -2},
      {{0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}, 6, true, false, true, 0x106},
      {{0x8B, 0x04, 0x24}, 3, true, false, false, none},
      {{0x8B, 0x44, 0x24, 0x08}, 4, true, false, false, none},
      {{0x8B, 0x84, 0x24, 1, 2, 3, 4}, 7, true, false, false, none},
      {{0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7, true, false, false, none},
      {{0xFF, 0xE0}, 2, true, false, true, none},  // jmp eax, register not known
      {{0xFF, 0xD8}, 2, false, false, false, none},  // far call needs memory
      {{0xFF, 0xF8}, 2, false, false, false, none},
      {{0xFE, 0x10}, 2, false, false, false, none},
      {{0xF6, 0x08, 0x12}, 2, false, false, false, none},  // F6 reg 1
      {{0xD9, 0xD1}, 2, false, false, false, none},
      {{0xDF, 0xE0}, 2, true, false, false, none},
      {{0xDF, 0xE1}, 2, false, false, false, none},
      {{0x0F, 0x6C, 0xC1}, 3, false, false, false, none},
      {{0x66, 0x0F, 0x6C, 0xC1}, 4, true, false, false, none},
      {{0x0F, 0x71, 0xD0, 0x03}, 4, true, false, false, none},
      {{0x0F, 0x71, 0x10, 0x03}, 4, false, false, false, none},
      {{0x0F, 0xAE, 0x38}, 3, true, false, false, none},
      {{0x0F, 0xAE, 0xE8}, 3, true, false, false, none},
      {{0x0F, 0xAE, 0xC0}, 3, false, false, false, none},
      {{0x0F, 0xBA, 0xE0, 0x05}, 4, true, false, false, none},
      {{0x0F, 0xBA, 0xD0, 0x05}, 4, false, false, false, none},
      {{0xF2, 0x0F, 0xF0, 0x00}, 4, true, false, false, none},
      {{0x0F, 0xF0, 0x00}, 3, false, false, false, none},
  };
  for (const Case& c : cases) {
    const TAddr32 at = PutCode({});
    // The rows are vectors and not braced lists, so their bytes are copied to the address that the
    // empty PutCode returns.
    std::copy(c.bytes.begin(), c.bytes.end(), reinterpret_cast<uint8_t*>(uintptr_t(at)));
    TInstructionInfo info;
    DecodeInstr(at, info);
    std::ostringstream what;
    // Without the cast a uint8_t would be printed as a character.
    for (uint8_t b : c.bytes) what << std::hex << int(b) << ' ';
    SCOPED_TRACE(what.str());
    EXPECT_EQ(info.InstrAddr, at);
    EXPECT_EQ(info.NextInstr - at, c.len);
    EXPECT_EQ(info.IsValid, c.valid);
    EXPECT_EQ(info.Call, c.call);
    EXPECT_EQ(info.IsJump, c.jump);
    // Rows without a target need Target to be 0. For the others a negative offset wraps as
    // intended: -2 becomes 0xFFFFFFFE, and the 32-bit sum is at - 2.
    if (c.target == none)
      EXPECT_EQ(info.Target, 0u);
    else
      EXPECT_EQ(info.Target, at + uint32_t(c.target));
    PutCode({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // keep cases apart
  }
}

TEST(DisAsmDecode, OpcodeIdAndRelativeFields) {
  TInstructionInfo info;
  const TAddr32 at = PutCode({0x0F, 0x80, 0x10, 0, 0, 0});
  DecodeInstr(at, info);
  // The escape byte is folded into the id as 0xF, so 0F 80 becomes 0xF80.
  EXPECT_EQ(info.OpcodeId, 0xF80);
  EXPECT_TRUE(info.RelTarget);
  // PTarget is the address of the displacement field, behind the two opcode bytes, and not the
  // destination.
  EXPECT_EQ(info.PTarget, at + 2);
  EXPECT_EQ(info.TargetLen, 4u);
  EXPECT_TRUE(info.Widenable);
  const TAddr32 loop = PutCode({0xE3, 0x10});
  DecodeInstr(loop, info);
  // jecxz exists only with an 8-bit displacement, so there is no longer form to change it to.
  EXPECT_FALSE(info.Widenable);
  EXPECT_EQ(info.TargetLen, 1u);
}

TEST(DisAsmDecode, CallThroughMemoryCell) {
  // The cell holds the destination; the absolute address comes from the instruction.
  const TAddr32 cell = PutCode({0x78, 0x56, 0x34, 0x12});
  // Views the address of the cell as bytes, low byte first, which is the order the instruction
  // needs for its operand.
  const uint8_t* c = reinterpret_cast<const uint8_t*>(&cell);
  TInstructionInfo info;
  const TAddr32 at = PutCode({0xFF, 0x15, c[0], c[1], c[2], c[3]});
  DecodeInstr(at, info);
  EXPECT_TRUE(info.IsValid);
  EXPECT_TRUE(info.Call);
  // The value comes from the cell itself, read as little-endian: 78 56 34 12 gives 0x12345678.
  EXPECT_EQ(info.Target, 0x12345678u);
  // PPTarget is the address of the operand that names the cell, so the destination is two reads
  // away from it.
  EXPECT_EQ(info.PPTarget, at + 2);
  EXPECT_TRUE(info.Widenable);
  EXPECT_EQ(info.TargetLen, 4u);
  // With a segment prefix the cell is not read and the instruction stays valid.
  const TAddr32 fs = PutCode({0x64, 0xFF, 0x15, c[0], c[1], c[2], c[3]});
  DecodeInstr(fs, info);
  EXPECT_TRUE(info.IsValid);
  // An fs address counts from the segment base, so reading the cell at the plain offset would give
  // a wrong destination. PPTarget is still set, one byte further on because of the prefix.
  EXPECT_EQ(info.Target, 0u);
  EXPECT_EQ(info.PPTarget, fs + 3);
  // An unreadable cell: the branch fields stay, the instruction is invalid.
  const TAddr32 bad = PutCode({0xFF, 0x25, 0x00, 0x10, 0x00, 0x00});
  DecodeInstr(bad, info);
  EXPECT_FALSE(info.IsValid);
  EXPECT_TRUE(info.IsJump);
  EXPECT_EQ(info.PPTarget, bad + 2);
}

TEST(DisAsmDecode, RegisterTracking) {
  TRegisterState rs{};
  TInstructionInfo info;
  const TAddr32 mov = PutCode({0xB8, 0x78, 0x56, 0x34, 0x12});
  DecodeInstrEx(mov, &rs, false, nullptr, info);
  // Reg keeps the address of the immediate in the code and not the immediate: B8 is at mov, its
  // operand at mov + 1. Zero means that nothing is known. The index is the processor's register
  // number, so 0 is eax, 1 ecx, 2 edx, 3 ebx and 6 esi.
  EXPECT_EQ(rs.Reg[0], mov + 1);
  const TAddr32 mov16 = PutCode({0x66, 0xB8, 0x34, 0x12});
  DecodeInstrEx(mov16, &rs, false, nullptr, info);
  // The 16-bit form replaces only the low half of eax, so the remembered 32-bit immediate no
  // longer describes the register.
  EXPECT_EQ(rs.Reg[0], 0u);

  // mov esi, imm through C7; mov ecx, esi copies; a byte write to CH forgets ECX.
  const TAddr32 c7 = PutCode({0xC7, 0xC6, 1, 2, 3, 4});
  DecodeInstrEx(c7, &rs, false, nullptr, info);
  // C7 has a ModRM byte between the opcode and the immediate, hence + 2.
  EXPECT_EQ(rs.Reg[6], c7 + 2);
  DecodeInstrEx(PutCode({0x8B, 0xCE}), &rs, false, nullptr, info);
  EXPECT_EQ(rs.Reg[1], c7 + 2);
  DecodeInstrEx(PutCode({0xB5, 0x01}), &rs, false, nullptr, info);  // mov ch, 1
  // Register number 5 in a byte instruction is CH, a part of ecx, so entry 1 must be cleared and
  // not entry 5, which is ebp.
  EXPECT_EQ(rs.Reg[1], 0u);
  EXPECT_EQ(rs.Reg[6], c7 + 2);
  DecodeInstrEx(PutCode({0xF3, 0xA4}), &rs, false, nullptr, info);  // rep movsb
  // The string move advances esi, though esi is not named in the instruction bytes.
  EXPECT_EQ(rs.Reg[6], 0u);

  TRegisterState all{};
  // Each register gets its own non-zero value, so a clear or a copy that hits the wrong one is
  // visible.
  for (int r = 0; r < 8; ++r) all.Reg[r] = 0x1000 + r;
  TRegisterState s = all;
  DecodeInstrEx(PutCode({0x0F, 0xA2}), &s, false, nullptr, info);  // cpuid
  // The OR is zero only when all four are zero; cpuid writes eax, ebx, ecx and edx.
  EXPECT_EQ(s.Reg[0] | s.Reg[1] | s.Reg[2] | s.Reg[3], 0u);
  EXPECT_EQ(s.Reg[5], 0x1005u);
  s = all;
  DecodeInstrEx(PutCode({0x83, 0xF9, 0x05}), &s, false, nullptr, info);  // cmp ecx, 5
  // cmp and add share opcode 83 and differ in the reg field of ModRM, 7 against 0. cmp only sets
  // flags, so the tracking has to look at that field before it forgets the operand.
  EXPECT_EQ(s.Reg[1], 0x1001u);
  DecodeInstrEx(PutCode({0x83, 0xC1, 0x05}), &s, false, nullptr, info);  // add ecx, 5
  EXPECT_EQ(s.Reg[1], 0u);
  s = all;
  DecodeInstrEx(PutCode({0xF7, 0xE3}), &s, false, nullptr, info);  // mul ebx
  // mul writes its result to edx:eax and only reads ebx, so the named operand survives and two
  // unnamed registers are cleared.
  EXPECT_EQ(s.Reg[0], 0u);
  EXPECT_EQ(s.Reg[2], 0u);
  EXPECT_EQ(s.Reg[3], 0x1003u);
}

TEST(DisAsmDecode, CallThroughRegisterLoadedFromCode) {
  // mov eax, <cell>; call [eax] and mov edx, <routine>; call edx.
  const TAddr32 routine = PutCode({0xC3});
  const uint8_t* r = reinterpret_cast<const uint8_t*>(&routine);
  const TAddr32 cell = PutCode({r[0], r[1], r[2], r[3]});
  const uint8_t* c = reinterpret_cast<const uint8_t*>(&cell);
  // Offsets in this code: mov eax at 0 with its operand at 1, call [eax] at 5, mov edx at 7 with
  // its operand at 8, call edx at 12.
  const TAddr32 code = PutCode({0xB8, c[0], c[1], c[2], c[3], 0xFF, 0x10, 0xBA, r[0], r[1], r[2], r[3], 0xFF, 0xD2});
  TRegisterState rs{};
  TInstructionInfo info;
  DecodeInstrEx(code, &rs, true, nullptr, info);
  // The state in rs carries the operand address from one call to the next, so the instructions
  // must be decoded in order and with the same rs.
  DecodeInstrEx(info.NextInstr, &rs, true, nullptr, info);
  EXPECT_TRUE(info.Call);
  EXPECT_EQ(info.Target, routine);
  // eax leads to the operand at code + 1, that to the cell, and the cell to the routine. With this
  // extra step through memory the operand is reported as PPTarget.
  EXPECT_EQ(info.PPTarget, code + 1);
  DecodeInstrEx(info.NextInstr, &rs, true, nullptr, info);
  DecodeInstrEx(info.NextInstr, &rs, true, nullptr, info);
  EXPECT_EQ(info.Target, routine);
  // edx holds the destination itself, so there is no cell and the operand at code + 8 is reported
  // as PTarget.
  EXPECT_EQ(info.PTarget, code + 8);
  // Without useRegState the state is kept but not used for targets.
  rs = {};
  DecodeInstrEx(code, &rs, false, nullptr, info);
  DecodeInstrEx(info.NextInstr, &rs, false, nullptr, info);
  EXPECT_TRUE(info.Call);
  // The call is still recognised, since that needs only the instruction bytes; just the
  // destination stays unknown.
  EXPECT_EQ(info.Target, 0u);
}

// Two pages: the first readable (code at its end), the second as the test sets it.
struct PagePair {
  uint8_t* p = nullptr;
  explicit PagePair(DWORD secondProtect) {
    p = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(uintptr_t(0x31000000)), 0x2000,
                                           MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    // Must come before the protection changes, because the second page may not be writable
    // afterwards.
    memset(p, 0x90, 0x2000);
    // VirtualProtect fails when it gets no place for the old protection, even if nobody reads it.
    DWORD old;
    VirtualProtect(p + 0x1000, 0x1000, secondProtect, &old);
  }
  ~PagePair() { VirtualFree(p, 0, MEM_RELEASE); }
  TAddr32 At(uint32_t off) const { return TAddr32(reinterpret_cast<uintptr_t>(p)) + off; }
};

TEST(DisAsmGuarded, NoAccessPage) {
  PagePair pages(PAGE_NOACCESS);
  ASSERT_NE(pages.p, nullptr);
  uint8_t buf[16];
  // GuardedCopy returns how many bytes it got: from 0xFFC up to the border at 0x1000 that is 4 of
  // 16.
  EXPECT_EQ(GuardedCopy(pages.At(0xFFC), buf, 16), 4u);
  // SafeRead wants the whole range, so the 4 readable bytes are not enough. The next read, 0xFF8 +
  // 8, ends exactly at the border and succeeds.
  EXPECT_FALSE(SafeRead(pages.At(0xFFC), buf, 8, nullptr));
  EXPECT_TRUE(SafeRead(pages.At(0xFF8), buf, 8, nullptr));
  // mov eax, imm32 whose immediate runs into the no-access page.
  pages.p[0xFFE] = 0xB8;
  pages.p[0xFFF] = 0x78;
  TInstructionInfo info;
  DecodeInstr(pages.At(0xFFE), info);
  EXPECT_FALSE(info.IsValid);
  // Only the opcode byte counts towards the length when the immediate cannot be read completely,
  // so NextInstr is one byte on.
  EXPECT_EQ(info.NextInstr, pages.At(0xFFF));
  DecodeInstr(pages.At(0x1000), info);
  EXPECT_FALSE(info.IsValid);
  // With no readable byte NextInstr does not move, so a loop over code has to step on by itself.
  EXPECT_EQ(info.NextInstr, pages.At(0x1000));

  // Taken after PagePair has set the protection, so that the regions reflect it.
  TDATryRead snap = BeginGuardedReads();
  ASSERT_NE(snap, nullptr);
  // The flags tell how a whole range can be read: 2 for the ordinary page, 0 for the no-access
  // page. A range across the border, two bytes on each side, gets 0.
  EXPECT_EQ(SnapshotRangeFlags(snap, pages.At(0), 0x1000), 2);
  EXPECT_EQ(SnapshotRangeFlags(snap, pages.At(0x1000), 4), 0);
  EXPECT_EQ(SnapshotRangeFlags(snap, pages.At(0xFFE), 4), 0);
  EXPECT_FALSE(SafeRead(pages.At(0xFFC), buf, 8, snap));
  EXPECT_TRUE(SafeRead(pages.At(0xFF0), buf, 16, snap));
  // Sorted, merged regions within the 32-bit space.
  for (size_t i = 1; i < snap->size(); ++i) {
    EXPECT_LE((*snap)[i - 1].areaEnd, (*snap)[i].areaBegin);
    // Regions that touch must differ in their flags; with equal flags they should have become one.
    EXPECT_FALSE((*snap)[i - 1].flags == (*snap)[i].flags && (*snap)[i - 1].areaEnd == (*snap)[i].areaBegin);
  }
  EndGuardedReads(snap);
}

TEST(DisAsmGuarded, ExecuteOnlyPage) {
  PagePair pages(PAGE_EXECUTE);
  ASSERT_NE(pages.p, nullptr);
  TDATryRead snap = BeginGuardedReads();
  // Execute-only memory has its own value, 1, between unreadable and plainly readable.
  EXPECT_EQ(SnapshotRangeFlags(snap, pages.At(0x1000), 16), 1);
  uint32_t v = 0;
  EXPECT_TRUE(SafeRead(pages.At(0x1000), &v, 4, snap));
  EXPECT_EQ(v, 0x90909090u);
  // The path for systems where execute-only memory faults: protection changed and restored.
  SetExecOnlyPlainReads(false);
  // Cleared so that the second read cannot pass with the value left by the first.
  v = 0;
  EXPECT_TRUE(SafeRead(pages.At(0x1004), &v, 4, nullptr));
  EXPECT_EQ(v, 0x90909090u);
  MEMORY_BASIC_INFORMATION mbi;
  // Asks the system for the protection after the read, which must be execute-only again and not a
  // readable one left behind.
  VirtualQuery(pages.p + 0x1000, &mbi, sizeof mbi);
  EXPECT_EQ(mbi.Protect, DWORD(PAGE_EXECUTE));
  // The switch is not tied to an object, so it is set back here to keep later tests on the plain
  // path.
  SetExecOnlyPlainReads(true);
  EndGuardedReads(snap);
}

TEST(DisAsmGuarded, SnapshotLimitComesFromTheSystem) {
  TDATryRead snap = BeginGuardedReads();
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  // In a 64-bit process the highest address is far above 4 GB, so it is cut to 32 bits. The check
  // below accepts an end at 0xFFFFF000, as a 32-bit areaEnd cannot hold 0x100000000.
  const uint64_t top = std::min<uint64_t>(uint64_t(uintptr_t(si.lpMaximumApplicationAddress)), 0xFFFFFFFFull);
  // front() and back() below need at least one region.
  ASSERT_FALSE(snap->empty());
  // The list starts at address 0, although nothing is mapped there, so the unreadable low area is
  // covered too.
  EXPECT_EQ(snap->front().areaBegin, 0u);
  // The scan reaches the top of what the system gives, not a fixed 2 GB line.
  EXPECT_GE(uint64_t(snap->back().areaEnd), std::min<uint64_t>(top, 0xFFFFF000ull));
  EndGuardedReads(snap);
}

// ---- differential run ----

struct RefInstr {
  uint32_t addr;
  uint32_t len;
  bool bad;
  std::string text;
  int64_t target;  // -1 none
};

// Turns lines of address, colon, tab, hex bytes, tab and text into records. The line "20000000:",
// "e8 10 00 00 00", "call 0x20000015" gives addr 0x20000000, len 5 and target 0x20000015.
std::vector<RefInstr> ParseDump(const std::string& dump) {
  std::vector<RefInstr> out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    const size_t t1 = line.find('\t');
    // Passes over headings, labels and blank lines: without a colon find gives npos, which is
    // greater than any tab position.
    if (t1 == std::string::npos || line.find(':') > t1) continue;
    const size_t t2 = line.find('\t', t1 + 1);
    RefInstr r{};
    r.addr = uint32_t(std::stoul(line.substr(0, line.find(':')), nullptr, 16));
    // Without a second tab the rest of the line is taken as bytes and the text stays empty.
    std::istringstream bytes(line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1));
    std::string b;
    while (bytes >> b) ++r.len;
    r.text = t2 == std::string::npos ? "" : line.substr(t2 + 1);
    r.bad = r.text.find("(bad)") != std::string::npos;
    r.target = -1;
    std::istringstream words(r.text);
    std::string mnem, operand;
    words >> mnem >> operand;
    // An empty mnemonic is fine here, as index 0 of an empty std::string yields a null character.
    // rfind with position 0 tests for a prefix.
    const bool branch = mnem[0] == 'j' || mnem.rfind("call", 0) == 0 || mnem.rfind("loop", 0) == 0;
    // Only a plain address counts as a target. Branches through a register or memory do not start
    // with 0x, and far ones contain a colon, so both keep -1.
    if (branch && operand.rfind("0x", 0) == 0 && operand.find(':') == std::string::npos)
      r.target = int64_t(std::stoul(operand, nullptr, 16));
    if (r.len) out.push_back(r);
  }
  return out;
}

// Known, deliberate differences from the reference (its answer noted for each).
struct KnownDiff {
  std::vector<uint8_t> bytes;
  uint32_t ourLen;
  bool ourValid;
  // For the reader only; the tests compare ourLen and ourValid and do not look at this text.
  const char* reference;
  const char* why;
};
// The corpus test matches these bytes as a prefix, so the row D6 leaves out each corpus
// instruction that starts with D6. A short row therefore excludes more than a long one.
const KnownDiff kKnownDiffs[] = {
    {{0xD6}, 1, true, "(bad)", "salc is an instruction of the one-byte table"},
    {{0x0F, 0x0B}, 2, false, "ud2, valid", "the two-byte table marks 0F 0B invalid: it exists to fault"},
    {{0x0F, 0x1E, 0xC0}, 2, false, "nop eax, 3 bytes", "0F 19-1E are reserved in the two-byte table"},
    {{0x0F, 0x01, 0xC8}, 3, false, "monitor", "0F 01 reg 0-3 only with a memory operand"},
    {{0x0F, 0x01, 0xC9}, 3, false, "mwait", "0F 01 reg 0-3 only with a memory operand"},
    {{0xF6, 0xC8, 0x12}, 2, false, "test al,0x12", "F6 reg 1 is an unused group entry"},
    {{0xC6, 0xC8, 0x05}, 3, true, "(bad), 1 byte", "C6 does not check its reg field"},
    {{0x0F, 0x18, 0xE0}, 3, false, "nop eax", "0F 18 only with a memory operand and reg < 4"},
};

// The corpus test skips these encodings, so this test fixes our answer for them; otherwise a
// change there would go unnoticed.
TEST(DisAsmDifferential, KnownDifferencesAreDeliberate) {
  for (const KnownDiff& k : kKnownDiffs) {
    SCOPED_TRACE(k.why);
    const TAddr32 at = PutCode({});
    std::copy(k.bytes.begin(), k.bytes.end(), reinterpret_cast<uint8_t*>(uintptr_t(at)));
    TInstructionInfo info;
    DecodeInstr(at, info);
    EXPECT_EQ(info.NextInstr - at, k.ourLen);
    EXPECT_EQ(info.IsValid, k.ourValid);
    PutCode({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
}

TEST(DisAsmDifferential, CorpusAgreesWithReference) {
  const std::vector<uint8_t> bin = ReadFixtureFile(L"corpus.bin");
  const std::vector<uint8_t> dumpBytes = ReadFixtureFile(L"corpus.dump");
  // An empty or cut fixture would let the loop below pass without comparing much, so the sizes are
  // checked first.
  ASSERT_GT(bin.size(), 1000u);
  const std::vector<RefInstr> ref = ParseDump(std::string(dumpBytes.begin(), dumpBytes.end()));
  ASSERT_GT(ref.size(), 1000u);
  // Must be the start address used in the dump: r.addr is decoded as it stands, and r.addr - base
  // is the index into bin.
  const TAddr32 base = 0x20000000;
  ASSERT_TRUE(MapAt(base, (bin.size() + 0xFFFF) & ~size_t(0xFFFF), bin));

  int compared = 0, branches = 0;
  for (const RefInstr& r : ref) {
    const uint8_t* at = bin.data() + (r.addr - base);
    bool known = false;
    // The length is compared first, so that std::equal does not read past the end of bin for an
    // instruction near its end.
    for (const KnownDiff& k : kKnownDiffs)
      known |= size_t(bin.data() + bin.size() - at) >= k.bytes.size() &&
               std::equal(k.bytes.begin(), k.bytes.end(), at);
    if (known) continue;
    TInstructionInfo info;
    DecodeInstr(r.addr, info);
    SCOPED_TRACE(r.text);
    EXPECT_EQ(info.NextInstr - info.InstrAddr, r.len) << std::hex << r.addr;
    EXPECT_EQ(info.IsValid, !r.bad) << std::hex << r.addr;
    if (r.target == int64_t(r.addr) + r.len) {
      // A branch to the next instruction is no branch for us.
      EXPECT_FALSE(info.Call || info.IsJump) << std::hex << r.addr;
    } else if (r.target >= 0) {
      ++branches;
      EXPECT_TRUE(info.Call || info.IsJump) << std::hex << r.addr;
      // With the operand-size prefix the reference cuts the destination to 16 bits; we keep
      // the full sum of the 32-bit address and the displacement.
      const uint32_t mask = at[0] == 0x66 ? 0xFFFF : 0xFFFFFFFF;
      EXPECT_EQ(info.Target & mask, uint32_t(r.target)) << std::hex << r.addr;
    } else if (info.RelTarget) {
      // Catches the opposite error, where we report a relative branch and the reference names no
      // destination.
      ADD_FAILURE() << "relative branch the reference does not see at " << std::hex << r.addr;
    }
    ++compared;
  }
  // Skipped encodings are not counted, so this shows that enough instructions were really
  // compared; the next line does the same for branches with a known target.
  EXPECT_GT(compared, 1000);
  EXPECT_GT(branches, 40);
}

}  // namespace
