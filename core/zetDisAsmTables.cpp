// Opcode tables of the IA-32 decoder (x87, MMX, SSE to SSE3, 3DNow!).
#include "zetDisAsmInt.h"

namespace {

// Register operand kinds (bits 0-2). With ModRM they name the reg field's register class;
// without ModRM they name the implied operands.
constexpr uint16_t kR8 = 1, kR16 = 2, kSeg = 3, kR32 = 4, kMmx = 5, kSt = 6, kXmm = 7;
// These share bits 0-2 with the register kinds above, so a value means something only together
// with bits 3-5: 5 is an MMX register when a ModRM size is set, and a 16/32-bit register named by
// the low three opcode bits when those bits are zero. InstrToText makes that choice by calling
// ModRmOperands or PlainOperands. nAccDx takes the accumulator width from opcode bit 0: EC hex
// gives al, ED hex gives eax, both with dx.
constexpr uint16_t nAl = 1, nEax = 2, nOpR8 = 4, nOpR = 5, nEaxOpR = 6, nAccDx = 7;
// ModRM operand sizes (bits 3-5).
constexpr uint16_t mGrp = 0x08, mB = 0x10, mW = 0x18, mD = 0x20, mQ = 0x28, mT = 0x30, mO = 0x38;
// pReg and pRm let the operand-size prefix act on the two operands separately, which movzx needs:
// its destination shrinks to 16 bits while its byte source stays a byte. fSwap is set where the
// ModRM operand or the port comes first in the text, because the printer collects the register
// before it and then exchanges the first two operands.
constexpr uint16_t pReg = 0x40, pRm = 0x80, fShow = 0x100, fSwap = 0x200;
// The immediate size is a two-bit field and not three flags: i8 | i16 equals iZ, so an entry may
// hold one of them at most. iZ follows the operand size, four bytes or two with the 66 prefix.
// fRel marks the immediate as a distance from the next instruction, which the printer turns into
// an absolute address.
constexpr uint16_t i8 = 0x400, i16 = 0x800, iZ = 0xC00, fRel = 0x1000;
// Register effects (bits 13-15).
constexpr uint16_t eReg = 0x2000, eRm = 0x4000, eOpr = 0x6000, eEax = 0x8000, eRegRm = 0xA000,
                   eEaxRm = 0xC000, eEaxOpr = 0xE000;
// Equals kFlagInvalid. As each bit is set, a test for a single flag also succeeds on it, so code
// must compare the whole word first; otherwise an undefined opcode would seem to have a ModRM
// byte, a relative immediate and register effects.
constexpr uint16_t xBad = 0xFFFF;

// Common operand shapes.
constexpr uint16_t EbGb = mB | kR8 | fSwap, EvGv = mD | kR32 | pReg | pRm | fSwap;
// The same shapes as the two above without fSwap, so the register is printed first as the
// destination. GvEv comes to 20 + 4 + 40 + 80 = E4 hex, and EvGv to 2E4 hex. The effect bits are
// left out of the shapes because cmp and test use them too and write neither operand; the table
// rows add eReg or eRm where a result is stored.
constexpr uint16_t GbEb = mB | kR8, GvEv = mD | kR32 | pReg | pRm;
// AlIb carries no pReg, as the operand-size prefix does not change an 8-bit operation, whereas
// EaxIz turns into ax with a 16-bit immediate. The rows for cmp (3C, 3D hex) and test (A8, A9 hex)
// use them without eEax, since those leave the accumulator unchanged.
constexpr uint16_t AlIb = i8 | nAl, EaxIz = iZ | pReg | nEax;
// Short and near branches differ in the width of the distance alone. Neither has register bits or
// ModRM bits, so PlainOperands finds no operand and the distance is the whole operand text. Jb is
// 1400 hex, Jz 1C00 hex.
constexpr uint16_t Jb = fRel | i8, Jz = fRel | iZ;
// Both prefix bits are needed for the SSE2 form: pReg turns the register operand from mm into xmm,
// and pRm raises the ModRM operand from 8 to 16 bytes, which makes a register there print as xmm
// too. An entry with pReg alone, such as 0F 6E hex, changes its register and keeps its 4-byte
// source.
constexpr uint16_t Mmx = mQ | kMmx | pReg | pRm;  // MMX, or SSE2 on xmm with 66
// No prefix bits here, because the registers are xmm whatever the prefix. For these opcodes 66, F2
// and F3 select another operation, which shows in the mnemonic; ModRmOperands corrects the few
// conversions and moves whose operand classes change as well.
constexpr uint16_t Sse = mO | kXmm;

}  // namespace

// clang-format off
constexpr uint16_t kOneByteFlags[256] = {
  // 00
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv, eEax | AlIb, eEax | EaxIz, 0, 0,
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv, eEax | AlIb, eEax | EaxIz, 0, 0,
  // 10
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv, eEax | AlIb, eEax | EaxIz, 0, 0,
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv, eEax | AlIb, eEax | EaxIz, 0, 0,
  // 20
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv, eEax | AlIb, eEax | EaxIz, 0, eEax,
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv, eEax | AlIb, eEax | EaxIz, 0, eEax,
  // 30
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv, eEax | AlIb, eEax | EaxIz, 0, eEax,
  EbGb, EvGv, GbEb, GvEv, AlIb, EaxIz, 0, eEax,
  // 40 inc, dec
  eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR,
  eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR,
  eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR,
  eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR,
  // 50 push, pop
  pReg | nOpR, pReg | nOpR, pReg | nOpR, pReg | nOpR, pReg | nOpR, pReg | nOpR, pReg | nOpR, pReg | nOpR,
  eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR,
  eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR, eOpr | pReg | nOpR,
  // 60
  0, 0, GvEv, eRm | mW | kR16 | fSwap, 0, 0, 0, 0,
  iZ, eReg | iZ | GvEv, i8, eReg | i8 | GvEv, 0, 0, 0, 0,
  // 70
  Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb, Jb,
  // 80
  fShow | i8 | mB, fShow | iZ | pRm | mD, fShow | i8 | mB, fShow | i8 | pRm | mD,
  EbGb, EvGv, eRegRm | EbGb, eRegRm | EvGv,
  eRm | EbGb, eRm | EvGv, eReg | GbEb, eReg | GvEv,
  eRm | mW | kSeg | fSwap, eReg | GvEv, mW | kSeg, eRm | fShow | pRm | mD,
  // 90
  0, eEaxOpr | pReg | nEaxOpR, eEaxOpr | pReg | nEaxOpR, eEaxOpr | pReg | nEaxOpR,
  eEaxOpr | pReg | nEaxOpR, eEaxOpr | pReg | nEaxOpR, eEaxOpr | pReg | nEaxOpR, eEaxOpr | pReg | nEaxOpR,
  eEax, 0, 0, 0, 0, 0, 0, eEax,
  // A0
  eEax | fShow | nAl, eEax | fShow | pReg | nEax, fShow | fSwap | nAl, fShow | fSwap | pReg | nEax,
  0, 0, 0, 0, AlIb, EaxIz, 0, 0, eEax, eEax, 0, 0,
  // B0
  eOpr | i8 | nOpR8, eOpr | i8 | nOpR8, eOpr | i8 | nOpR8, eOpr | i8 | nOpR8,
  eOpr | i8 | nOpR8, eOpr | i8 | nOpR8, eOpr | i8 | nOpR8, eOpr | i8 | nOpR8,
  eOpr | iZ | pReg | nOpR, eOpr | iZ | pReg | nOpR, eOpr | iZ | pReg | nOpR, eOpr | iZ | pReg | nOpR,
  eOpr | iZ | pReg | nOpR, eOpr | iZ | pReg | nOpR, eOpr | iZ | pReg | nOpR, eOpr | iZ | pReg | nOpR,
  // C0
  eRm | fShow | i8 | mB, eRm | fShow | i8 | pRm | mD, i16, 0, eReg | GvEv, eReg | GvEv,
  eRm | fShow | i8 | mB, eRm | fShow | iZ | pRm | mD,
  0, 0, i16, 0, 0, i8, 0, 0,
  // D0
  eRm | fShow | mB, eRm | fShow | pRm | mD, eRm | fShow | mB, eRm | fShow | pRm | mD,
  eEax | i8, eEax | i8, eEax, eEax,
  mGrp, mGrp, mGrp, mGrp, mGrp, mGrp, mGrp, mGrp,
  // E0
  Jb, Jb, Jb, Jb, eEax | AlIb, eEax | i8 | pReg | nEax, fSwap | AlIb, fSwap | i8 | pReg | nEax,
  Jz, Jz, 0, Jb, eEax | nAccDx, eEax | pReg | nAccDx, fSwap | nAccDx, fSwap | pReg | nAccDx,
  // F0
  0, 0, 0, 0, 0, 0, mGrp, mGrp, 0, 0, 0, 0, 0, 0, eRm | fShow | mB, fShow | pRm | mD,
};

// Indexed by the byte after 0F; the opcode number used elsewhere is F00 hex plus that byte. Some
// entries bend the general meaning: 20 to 23 hex use kSeg for control and debug registers, which
// ModRmOperands tells apart by opcode, and 71 to 73 hex name no register kind because their reg
// field selects the operation. In 0F hex (3DNow!) the immediate byte is not an operand but the
// last part of the opcode. Movzx from a byte, B6 hex, comes to 2154 hex: effect on reg, shown
// size, pReg, byte source, 32-bit register.
constexpr uint16_t kTwoByteFlags[256] = {
  // 0F 00
  mW, mW, eReg | pReg | mW | kR32, eReg | pReg | mW | kR32, xBad, 0, 0, 0,
  0, 0, xBad, xBad, xBad, mB, 0, fShow | i8 | mQ | kMmx,
  // 0F 10
  Sse, fSwap | Sse, Sse, fSwap | Sse, Sse, Sse, Sse, fSwap | Sse,
  mB, xBad, xBad, xBad, xBad, xBad, xBad, fShow | pRm | mD,
  // 0F 20
  eRm | fSwap | mD | kSeg, eRm | fSwap | mD | kSeg, mD | kSeg, mD | kSeg, xBad, xBad, xBad, xBad,
  Sse, fSwap | Sse, mQ | kXmm, fSwap | Sse, mO | kMmx, mO | kMmx, Sse, Sse,
  // 0F 30
  0, eEax, eEax, eEax, 0, 0, xBad, xBad, xBad, xBad, xBad, xBad, xBad, xBad, xBad, xBad,
  // 0F 40 cmovcc
  eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv,
  eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv, eReg | GvEv,
  // 0F 50
  eReg | mO | kR32, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse, Sse,
  // 0F 60
  Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, pReg | mD | kMmx, Mmx,
  // 0F 70
  i8 | Mmx, i8 | pRm | mQ, i8 | pRm | mQ, i8 | pRm | mQ, Mmx, Mmx, Mmx, 0,
  xBad, xBad, xBad, xBad, Sse, Sse, fSwap | pReg | mD | kMmx, fSwap | Mmx,
  // 0F 80 jcc
  Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz, Jz,
  // 0F 90 setcc
  eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB,
  eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB,
  eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB,
  eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB, eRm | fShow | mB,
  // 0F A0
  0, 0, 0, EvGv, eRm | i8 | EvGv, eRm | EvGv, xBad, xBad,
  0, 0, 0, eRm | EvGv, eRm | i8 | EvGv, eRm | EvGv, mD, eReg | GvEv,
  // 0F B0
  eEaxRm | EbGb, eEaxRm | EvGv, eReg | GvEv, eRm | EvGv, eReg | GvEv, eReg | GvEv,
  eReg | fShow | pReg | mB | kR32, eReg | fShow | pReg | mW | kR32,
  xBad, xBad, fShow | i8 | pRm | mD, eRm | EvGv, eReg | GvEv, eReg | GvEv,
  eReg | fShow | pReg | mB | kR32, eReg | fShow | pReg | mW | kR32,
  // 0F C0
  eRegRm | EbGb, eRegRm | EvGv, i8 | Sse, fSwap | mD | kR32, i8 | pReg | mD | kMmx,
  eReg | i8 | pRm | mQ | kR32, i8 | Sse, eEax | fShow | mQ,
  eOpr | nOpR, eOpr | nOpR, eOpr | nOpR, eOpr | nOpR, eOpr | nOpR, eOpr | nOpR, eOpr | nOpR, eOpr | nOpR,
  // 0F D0
  Sse, Mmx, Mmx, Mmx, Mmx, Mmx, fSwap | Mmx, eReg | pRm | mQ | kR32,
  Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx,
  // 0F E0
  Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Sse, fSwap | Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx,
  // 0F F0
  Sse, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, Mmx, xBad,
};

// Opcode, 8 memory forms by reg field, 8 register forms by reg field.
constexpr uint16_t kGroupRows[10][17] = {
  {0xF6, fShow | i8 | mB, xBad, eRm | fShow | mB, eRm | fShow | mB,
         eEax | fShow | mB, eEax | fShow | mB, eEax | fShow | mB, eEax | fShow | mB,
         fShow | i8 | mB, xBad, eRm | fShow | mB, eRm | fShow | mB,
         eEax | fShow | mB, eEax | fShow | mB, eEax | fShow | mB, eEax | fShow | mB},
  {0xF7, fShow | iZ | pRm | mD, xBad, eRm | fShow | pRm | mD, eRm | fShow | pRm | mD,
         eEax | fShow | pRm | mD, eEax | fShow | pRm | mD, eEax | fShow | pRm | mD, eEax | fShow | pRm | mD,
         fShow | iZ | pRm | mD, xBad, eRm | fShow | pRm | mD, eRm | fShow | pRm | mD,
         eEax | fShow | pRm | mD, eEax | fShow | pRm | mD, eEax | fShow | pRm | mD, eEax | fShow | pRm | mD},
  // x87: register forms with only "st(i)" use mD alone; forms without operands have no ModRM size.
  {0xD8, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD,
         mD | kSt, mD | kSt, mD, mD, mD | kSt, mD | kSt, mD | kSt, mD | kSt},
  {0xD9, fShow | mD, xBad, fShow | mD, fShow | mD, mD, fShow | mW, mD, fShow | mW,
         mD, mD, 0, mD, 0, 0, 0, 0},
  {0xDA, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD, fShow | mD,
         mD | kSt, mD | kSt, mD | kSt, mD | kSt, xBad, 0, xBad, xBad},
  {0xDB, fShow | mD, fShow | mD, fShow | mD, fShow | mD, xBad, fShow | mT, xBad, fShow | mT,
         mD | kSt, mD | kSt, mD | kSt, mD | kSt, 0, mD | kSt, mD | kSt, xBad},
  {0xDC, fShow | mQ, fShow | mQ, fShow | mQ, fShow | mQ, fShow | mQ, fShow | mQ, fShow | mQ, fShow | mQ,
         fSwap | mD | kSt, fSwap | mD | kSt, mD, mD, fSwap | mD | kSt, fSwap | mD | kSt,
         fSwap | mD | kSt, fSwap | mD | kSt},
  {0xDD, fShow | mQ, fShow | mQ, fShow | mQ, fShow | mQ, mD, xBad, mD, fShow | mW,
         mD, mD, mD, mD, mD, mD, xBad, xBad},
  {0xDE, fShow | mW, fShow | mW, fShow | mW, fShow | mW, fShow | mW, fShow | mW, fShow | mW, fShow | mW,
         fSwap | mD | kSt, fSwap | mD | kSt, mD, 0, fSwap | mD | kSt, fSwap | mD | kSt,
         fSwap | mD | kSt, fSwap | mD | kSt},
  {0xDF, fShow | mW, fShow | mW, fShow | mW, fShow | mW, fShow | mT, fShow | mQ, fShow | mT, fShow | mQ,
         mD, mD, mD, mD, 0, mD | kSt, mD | kSt, xBad},
};

// Each entry is an index into kMnemonicPatterns, and 0 means no name of its own, as for the
// prefixes 26, 2E, 66 and F0 hex and the escape 0F hex. Opcodes with one pattern share an index:
// 70 to 7F hex all hold 54, "j%cc", and the condition comes from the opcode itself. D8 and DC hex
// both hold 226, whose pattern has a second half for the register forms of DC hex.
constexpr uint8_t kOneByteMnemonics[256] = {
  6, 6, 6, 6, 6, 6, 195, 192, 87, 87, 87, 87, 87, 87, 195, 0,
  5, 5, 5, 5, 5, 5, 195, 192, 162, 162, 162, 162, 162, 162, 195, 192,
  8, 8, 8, 8, 8, 8, 0, 36, 173, 173, 173, 173, 173, 173, 0, 37,
  188, 188, 188, 188, 188, 188, 0, 1, 26, 26, 26, 26, 26, 26, 0, 4,
  46, 46, 46, 46, 46, 46, 46, 46, 38, 38, 38, 38, 38, 38, 38, 38,
  151, 151, 151, 151, 151, 151, 151, 151, 124, 124, 124, 124, 124, 124, 124, 124,
  196, 193, 11, 10, 0, 0, 0, 0, 151, 44, 151, 44, 47, 199, 90, 198,
  54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54,
  222, 222, 222, 222, 178, 178, 186, 186, 74, 74, 74, 74, 74, 60, 74, 124,
  86, 186, 186, 186, 186, 186, 186, 186, 190, 191, 19, 182, 197, 194, 160, 57,
  74, 74, 74, 74, 82, 200, 28, 201, 178, 178, 172, 203, 66, 202, 163, 204,
  74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74,
  224, 224, 157, 157, 62, 59, 74, 74, 41, 61, 157, 157, 49, 48, 51, 53,
  224, 224, 224, 224, 3, 2, 161, 187, 226, 231, 232, 233, 226, 234, 235, 236,
  69, 68, 67, 55, 45, 45, 89, 89, 19, 56, 56, 56, 45, 45, 89, 89,
  0, 50, 0, 0, 43, 24, 225, 225, 20, 169, 22, 171, 21, 170, 223, 223,
};

constexpr uint8_t kTwoByteMnemonics[256] = {
  214, 213, 58, 70, 0, 175, 23, 65, 52, 183, 0, 0, 0, 211, 42, 0,
  210, 210, 227, 78, 181, 180, 228, 77, 229, 0, 0, 0, 0, 0, 0, 86,
  74, 74, 74, 74, 0, 0, 0, 0, 75, 75, 33, 81, 35, 34, 179, 31,
  184, 156, 154, 155, 176, 177, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25,
  79, 168, 159, 153, 237, 9, 88, 189, 7, 85, 220, 219, 174, 73, 39, 72,
  147, 149, 148, 92, 109, 111, 110, 93, 143, 146, 144, 91, 150, 145, 76, 209,
  212, 218, 216, 217, 106, 108, 107, 40, 0, 0, 0, 0, 239, 240, 206, 209,
  54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54,
  164, 164, 164, 164, 164, 164, 164, 164, 164, 164, 164, 164, 164, 164, 164, 164,
  195, 192, 32, 15, 165, 165, 0, 0, 195, 192, 158, 18, 166, 166, 230, 44,
  29, 29, 71, 17, 63, 64, 84, 84, 0, 0, 215, 16, 12, 13, 83, 83,
  185, 185, 27, 80, 113, 112, 167, 30, 14, 14, 14, 14, 14, 14, 14, 14,
  238, 134, 132, 133, 96, 122, 208, 119, 140, 141, 118, 102, 99, 100, 116, 103,
  104, 131, 130, 105, 120, 121, 221, 207, 138, 139, 117, 125, 97, 98, 115, 152,
  241, 129, 127, 128, 123, 114, 126, 205, 135, 142, 136, 137, 94, 101, 95, 0,
};

// Mnemonic expands these. "%cc" and "%seg" take their text from opcode bits. "/" parts the names
// for no prefix, 66, F2 and F3. "|" parts names by reg field, with fields 9 to 16, where present,
// for register forms. "-" parts names by the low three ModRM bits. ":" puts the register form
// before the memory form. Capital S and P are placeholders, so a name must not hold them for
// another reason. Positions are the indices in both mnemonic tables: add at the end and raise the
// size here and in the header, or the later names shift.
constexpr const char* kMnemonicPatterns[242] = {
  "",
  "aaa", "aad", "aam", "aas", "adc", "add", "addPS", "and", "andnPS", "arpl",
  "bound", "bsf", "bsr", "bswap", "bt", "btc", "btr", "bts", "call", "clc",
  "cld", "cli", "clts", "cmc", "cmov%cc", "cmp", "cmpPS", "cmpsb", "cmpxchg", "cmpxchg8b",
  "comisS", "cpuid", "cvtPi2PS", "cvtPS2Pi", "cvttPS2Pi", "daa", "das", "dec", "divPS", "emms",
  "enter", "femms", "hlt", "imul", "in", "inc", "insb", "int", "int     3", "int01",
  "into", "invd", "iret", "j%cc", "jecxz", "jmp", "lahf", "lar", "lds", "lea",
  "leave", "les", "lfs", "lgs", "sysret", "lodsb", "loop", "loope", "loopne", "lsl",
  "lss", "maxPS", "minPS", "mov", "movaPS", "movd", "movhPS", "movlPS", "movmskPS", "movnti",
  "movntPS", "movsb", "movsx", "movzx", "mulPS", "nop", "or", "orPS", "out", "outsb",
  "packssdw", "packsswb", "packuswb", "paddb", "paddd", "paddq", "paddsb", "paddsw", "paddusb", "paddusw",
  "paddw", "pand", "pandn", "pavgb", "pavgw", "pcmpeqb", "pcmpeqd", "pcmpeqw", "pcmpgtb", "pcmpgtd",
  "pcmpgtw", "pextrw", "pinsrw", "pmaddwd", "pmaxsw", "pmaxub", "pminsw", "pminub", "pmovmskb", "pmulhuw",
  "pmulhw", "pmullw", "pmuludq", "pop", "por", "psadbw", "pslld", "psllq", "psllw", "psrad",
  "psraw", "psrld", "psrlq", "psrlw", "psubb", "psubd", "psubq", "psubsb", "psubsw", "psubusb",
  "psubusw", "psubw", "punpckhbw", "punpckhdq", "punpckhqdq", "punpckhwd", "punpcklbw", "punpckldq", "punpcklwd", "punpcklqdq",
  "push", "pxor", "rcpPS", "rdmsr", "rdpmc", "rdtsc", "ret", "rsm", "rsqrtPS", "sahf",
  "salc", "sbb", "scasb", "set%cc", "shld", "shrd", "shufPS", "sqrtPS", "stc", "std",
  "sti", "stosb", "sub", "subPS", "syscall", "sysenter", "sysexit", "test", "ucomisS", "unpckhPS",
  "unpcklPS", "wait", "wbinvd", "wrmsr", "xadd", "xchg", "xlat", "xor", "xorPS", "cwde/cbw",
  "cdq/cwd", "pop     %seg", "popad/popa", "popfd/popf", "push    %seg", "pushad/pusha", "pushfd/pushf",
  "outsd/outsw", "insd/insw", "movsd/movsw",
  "cmpsd/cmpsw", "lodsd/lodsw", "stosd/stosw", "scasd/scasw", "maskmovq/maskmovdqu", "movd///movq",
  "movntq/movntdq", "movq//movdq2q/movq2dq", "movq/movdqa//movdqu", "movuPS//movPS/movPS",
  "prefetch|prefetchw", "pshufw/pshufd/pshuflw/pshufhw", "sgdt|sidt|lgdt|lidt|smsw||lmsw|invlpg",
  "sldt|str|lldt|ltr|verr|verw", "||||bt|bts|btr|btc", "||psrld||psrad||pslld",
  "||psrlq|psrldq|||psllq|pslldq", "||psrlw||psraw||psllw", "cvtdq2ps/cvtps2dq//cvttps2dq",
  "cvtPs2Pd/cvtPd2Ps/cvtPd2Ps",
  "cvttpd2dq//cvtpd2dq/cvtdq2pd", "add|or|adc|sbb|and|sub|xor|cmp", "inc|dec|call|call|jmp|jmp|push",
  "rol|ror|rcl|rcr|shl|shr|sal|sar", "test||not|neg|mul|imul|div|idiv",
  "add|mul|com|comp|sub|subr|div|divr|add|mul|com|comp|subr|sub|divr|div",
  "movhlPS:movlPS/movlPS/movddup/movsldup", "movlhPS:movhPS/movhPS/movlhPS:movhPS/movshdup",
  "prefetchnta|prefetcht0|prefetcht1|prefetcht2|prefetcht3",
  "fxsave|fxrstor|ldmxcsr|stmxcsr||lfence|mfence|sfence:clflush",
  "ld||st|stp|ldenv|ldcw|nstenv|nstcw|ld|xch|nop|stp1|chs-abs---tst-xam|ld1-ldl2t-ldl2e-ldpi-ldlg2-ldln2-ldz|2xm1-yl2x-ptan-patan-xtract-prem1-decstp-incstp|prem-yl2xp1-sqrt-sincos-rndint-scale-sin-cos",
  "iadd|imul|icom|icomp|isub|isubr|idiv|idivr|cmovb|cmove|cmovbe|cmovu||ucompp",
  "ild|isttp|ist|istp||ld||stp|cmovnb|cmovne|cmovnbe|cmovnu|neni-ndisi-nclex-ninit-nsetpm|ucomi|comi",
  "ld|isttp|st|stp|rstor||nsave|nstsw|free|xch4|st|stp|ucom|ucomp",
  "iadd|imul|icom|icomp|isub|isubr|idiv|idivr|addp|mulp|comp5|compp|subrp|subp|divrp|divp",
  "ild|isttp|ist|istp|bld|ild|bstp|istp|freep|xch7|stp8|stp9|nstsw  ax|ucomip|comip",
  "andPS", "addsubpd", "haddpd", "hsubpd", "lddqu",
};
// clang-format on

static_assert(sizeof(kMnemonicPatterns) / sizeof(kMnemonicPatterns[0]) == 242);

// Telling rows of the flag-word layout, checked where the tables are made.
static_assert(kOneByteFlags[0x00] == 0x4211 && kOneByteFlags[0x01] == 0x42E4 && kOneByteFlags[0x05] == 0x8C42);
// FF hex is the last entry, so this also catches a dropped one: a short initializer list compiles,
// with zeros filled in at the end, and the check would then find 0 instead of 100 + 80 + 20 = 1A0
// hex. B8 hex is 6000 + C00 + 40 + 5: writes the register in the opcode, full immediate,
// prefix-sensitive, register from the opcode.
static_assert(kOneByteFlags[0xA0] == 0x8101 && kOneByteFlags[0xB8] == 0x6C45 && kOneByteFlags[0xFF] == 0x01A0);
// 0F hex closes the first row and 80 hex opens the ninth, so an entry lost or added before them
// moves a different value into their places and stops the build. The first is 100 + 400 + 28 + 5 =
// 52D hex, the second the bare Jz shape.
static_assert(kTwoByteFlags[0x0F] == 0x052D && kTwoByteFlags[0x80] == 0x1C00);
