// IA-32 instruction decoder and guarded reads of the 32-bit address space.
#include "zetDisAsm.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "zetDisAsmInt.h"
#include "zetStrings.h"
#include "zetTools.h"

// ---- guarded copy ----
//
// A fault inside this copy loop is caught by a vectored handler that resumes at the fault label,
// so that the routine answers the bytes copied so far. MinGW has no structured exception syntax;
// this keeps the exception frame to the few instructions that may fault.

extern "C" uint32_t zetGuardedCopyLoop(void* dest, const void* src, uint32_t count);
// Declared as an array so that the bare name yields the label's address. That address closes the
// guarded instruction range and is also where a faulted copy resumes.
extern "C" char zetGuardedCopyFault[];

#if defined(__x86_64__)
// Windows x64 passes dest in RCX, src in RDX and count in R8D. EAX is raised after the store, so
// at a fault it holds exactly the number of bytes copied. The loop leaves the stack untouched, so
// the fault label needs nothing but a return.
asm(R"(
  .text
  .p2align 4
  .globl zetGuardedCopyLoop
zetGuardedCopyLoop:
  xorl %eax, %eax
1:
  cmpl %r8d, %eax
  jae 2f
  movzbl (%rdx,%rax), %r9d
  movb %r9b, (%rcx,%rax)
  incl %eax
  jmp 1b
2:
  ret
  .globl zetGuardedCopyFault
zetGuardedCopyFault:
  ret
)");
#else
// The arguments sit at 12, 16 and 20 because two pushes and the return address lie below them. The
// fault label repeats the pops, since a fault in the loop leaves ESI and EDI, which the caller
// expects unchanged, still on the stack.
asm(R"(
  .text
  .p2align 4
  .globl _zetGuardedCopyLoop
_zetGuardedCopyLoop:
  pushl %esi
  pushl %edi
  movl 12(%esp), %edi
  movl 16(%esp), %esi
  movl 20(%esp), %ecx
  xorl %eax, %eax
1:
  cmpl %ecx, %eax
  jae 2f
  movb (%esi,%eax), %dl
  movb %dl, (%edi,%eax)
  incl %eax
  jmp 1b
2:
  popl %edi
  popl %esi
  ret
  .globl _zetGuardedCopyFault
_zetGuardedCopyFault:
  popl %edi
  popl %esi
  ret
)");
#endif

namespace {

// The handler sees exceptions from the whole process, so it claims one only when both the code and
// the instruction pointer match the copy loop. It doesn't ask which side faulted: a bad
// destination ends the copy just as a bad source does.
LONG CALLBACK GuardedCopyHandler(PEXCEPTION_POINTERS ep) {
  const DWORD code = ep->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_GUARD_PAGE &&
      code != EXCEPTION_IN_PAGE_ERROR)
    return EXCEPTION_CONTINUE_SEARCH;
#if defined(__x86_64__)
  DWORD64& ip = ep->ContextRecord->Rip;
#else
  DWORD& ip = ep->ContextRecord->Eip;
#endif
  const uintptr_t begin = reinterpret_cast<uintptr_t>(&zetGuardedCopyLoop);
  const uintptr_t end = reinterpret_cast<uintptr_t>(zetGuardedCopyFault);
  if (ip < begin || ip >= end) return EXCEPTION_CONTINUE_SEARCH;
  // Only the instruction pointer changes; EAX keeps the byte count, which becomes the routine's
  // return value.
  ip = end;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The local static registers the handler on the first call and not again, even with several
// threads arriving at once. The argument 1 puts it at the front of the vectored handler list at
// that moment.
void EnsureGuardHandler() {
  static const PVOID handler = AddVectoredExceptionHandler(1, GuardedCopyHandler);
  (void)handler;
}

// Whether execute-only pages are still tried with a plain read. SafeRead clears it for the whole
// process after the first such read that falls short; SetExecOnlyPlainReads can set it again.
std::atomic<bool> gExecOnlyPlainReads{true};

// Readability of a region by the system's memory query.
uint8_t ClassifyRegion(const MEMORY_BASIC_INFORMATION& mbi) {
  // A guard page counts as unreadable because touching it would raise its exception and use up the
  // guard.
  if (mbi.State != MEM_COMMIT || (mbi.Protect & PAGE_GUARD) || !(mbi.Protect & 0x7E)) return 0;
  // Of the bits accepted above, 0x6E leaves out just PAGE_EXECUTE (0x10). So 2 means readable, as
  // for PAGE_EXECUTE_READ (0x20), and 1 means execute-only, which SafeRead treats separately.
  return (mbi.Protect & 0x6E) ? 2 : 1;
}

// Highest address (exclusive) of the snapshot: the system's limit, within 32 bits.
uint64_t AddressSpaceLimit() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  uint64_t top = uint64_t(reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress)) + 1;
  return std::min<uint64_t>(top, 0x100000000ull);
}

}  // namespace

// Clips the range at 4 GB, so the answer can be less than count even without a fault: source
// 0xFFFFFFF0 with count 32 copies at most 16 bytes.
uint32_t GuardedCopy(TAddr32 source, void* destination, uint32_t count) {
  if (uint64_t(source) + count > 0x100000000ull) count = uint32_t(0x100000000ull - source);
  return GuardedCopyPtr(HostPtr(source), destination, count);
}

// Answers the number of bytes copied, so a caller that needs all of them must compare it with
// count. The wrap test clips a range that would run past the top of the pointer range.
uint32_t GuardedCopyPtr(const void* source, void* destination, uint32_t count) {
  if (!count) return 0;
  EnsureGuardHandler();
  const uintptr_t s = reinterpret_cast<uintptr_t>(source);
  if (s + count < s) count = static_cast<uint32_t>(UINTPTR_MAX - s + 1);
  return zetGuardedCopyLoop(destination, source, count);
}

void SetExecOnlyPlainReads(bool on) { gExecOnlyPlainReads = on; }

// Walks the address space region by region and merges neighbours with equal flags. Unreadable
// regions are listed too, with flags 0. The caller owns the list and hands it to EndGuardedReads.
// It describes one moment, but SafeRead still copies under the guard, so a page that has since
// vanished gives a failed read and not a crash.
TDATryRead BeginGuardedReads() {
  auto* list = new std::vector<TTryRead>();
  list->reserve(64);
  const uint64_t limit = AddressSpaceLimit();
  uint64_t addr = 0;
  while (addr < limit) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(reinterpret_cast<void*>(uintptr_t(addr)), &mbi, sizeof mbi)) break;
    const uint64_t begin = uint64_t(reinterpret_cast<uintptr_t>(mbi.BaseAddress));
    uint64_t end = begin + mbi.RegionSize;
    // A region that doesn't advance the address would keep the loop running for ever.
    if (end <= addr) break;
    const uint8_t flags = ClassifyRegion(mbi);
    // The last byte of the 4 GB space stays outside: the end is stored in 32 bits.
    const uint32_t end32 = uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFull));
    // Areas are half-open, so the next region touches the last one when its begin equals that
    // one's end. Merging by flags and not by protection lets a later read cross from, say, a
    // read-only into a writable region.
    if (!list->empty() && list->back().flags == flags && list->back().areaEnd == uint32_t(begin)) {
      list->back().areaEnd = end32;
    } else {
      if (list->size() == list->capacity()) list->reserve(list->size() + list->size() / 2);
      list->push_back({uint32_t(begin), end32, flags});
    }
    addr = end;
  }
  list->shrink_to_fit();
  return list;
}

void EndGuardedReads(TDATryRead snapshot) {
  try {
    delete snapshot;
  } catch (...) {
  }
}

// The range has to lie within one merged area. With areas 0x1000 to 0x3000 (flags 2) and 0x3000 to
// 0x4000 (flags 1), four bytes at 0x2FFE end at 0x3002 and answer 0. No snapshot, an empty one, or
// an address before the first area answers 0 as well.
uint8_t SnapshotRangeFlags(TDATryRead snapshot, TAddr32 address, uint32_t length) {
  if (!snapshot || snapshot->empty()) return 0;
  const std::vector<TTryRead>& v = *snapshot;
  // Last region that begins at or before the address.
  auto it = std::upper_bound(v.begin(), v.end(), address,
                             [](TAddr32 a, const TTryRead& r) { return a < r.areaBegin; });
  if (it == v.begin()) return 0;
  --it;
  if (uint64_t(it->areaEnd) >= uint64_t(address) + length) return it->flags;
  return 0;
}

// True means that all count bytes were read; after false the destination may hold a part of them.
// A count of 0 succeeds without looking at the address.
bool SafeRead(TAddr32 source, void* destination, uint32_t count, TDATryRead snapshot) {
  if (!count) return true;
  uint8_t flags;
  if (snapshot) {
    flags = SnapshotRangeFlags(snapshot, source, count);
  } else {
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(HostPtr(source), &mbi, sizeof mbi)) return false;
    const uint64_t end = uint64_t(reinterpret_cast<uintptr_t>(mbi.BaseAddress)) + mbi.RegionSize;
    // The query describes a single region, so a range that runs into the next one is refused here
    // even if that one is readable. A snapshot, with its merged areas, can accept the same range.
    flags = (uint64_t(source) + count > end) ? 0 : ClassifyRegion(mbi);
  }
  if (flags == 0) return false;
  if (flags == 2) return GuardedCopy(source, destination, count) == count;
  // Whether an execute-only page can be read directly depends on the processor and system, so it
  // is tried once. After a short copy this and later calls go straight to changing the protection.
  if (gExecOnlyPlainReads) {
    if (GuardedCopy(source, destination, count) == count) return true;
    gExecOnlyPlainReads = false;
  }
  DWORD old;
  void* p = const_cast<void*>(HostPtr(source));
  // The temporary protection keeps the execute right, since other threads may be running code in
  // these pages. It applies to whole pages, and the old value is put back below whether or not the
  // copy succeeded.
  if (!VirtualProtect(p, count, PAGE_EXECUTE_READ, &old)) return false;
  const bool ok = GuardedCopy(source, destination, count) == count;
  DWORD dummy;
  VirtualProtect(p, count, old, &dummy);
  return ok;
}

// ---- decoder ----

namespace {

// Reads the code bytes in chunks; a fault stops the reads.
struct CodeCursor {
  // pos is the next address to read, base the address of buf[0] and len the number of valid bytes
  // in buf. A short fill is no error: when 5 bytes remain before an unreadable page, the fault is
  // set only when a sixth is asked for.
  TAddr32 pos;
  TAddr32 base;
  uint32_t len = 0;
  bool fault = false;
  uint8_t buf[32];

  explicit CodeCursor(TAddr32 at) : pos(at), base(at) {}
  uint8_t Byte() {
    uint32_t off = pos - base;
    if (off >= len) {
      if (fault) return 0;
      base = pos;
      len = GuardedCopy(pos, buf, sizeof buf);
      off = 0;
      if (!len) {
        fault = true;
        return 0;
      }
    }
    ++pos;
    return buf[off];
  }
  // Assembles a little-endian value. After a fault the remaining bytes count as 0, so callers must
  // test fault before they use the result.
  uint32_t Bytes(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(Byte()) << (8 * i);
    return v;
  }
};

// A one-byte 0xF0 becomes -16. Lengths other than 1, 2 and 4 give 0, so the 3-byte operand of
// opcode C8 and a 6-byte far pointer leave immValue at 0.
int32_t SignExtend(uint32_t v, int len) {
  if (len == 1) return int8_t(v);
  if (len == 2) return int16_t(v);
  if (len == 4) return int32_t(v);
  return 0;
}

bool In(uint8_t b, std::initializer_list<uint8_t> set) {
  return std::find(set.begin(), set.end(), b) != set.end();
}

// Refuses encodings that the flag tables can't rule out by opcode alone, because validity depends
// on the ModRM byte, a prefix or the immediate. Two-byte opcodes are written as 0xF00 plus the
// second byte.
bool IsValidInstr(const TInstrDetails& d) {
  const uint16_t op = d.opcode;
  const int reg = d.regField;
  const bool mem = d.memOperand;
  const uint8_t m = d.modRm;
  switch (op) {
    case 0x62: case 0x8D: case 0xC4: case 0xC5: return mem;
    case 0x8C: case 0x8E: return reg < 6;
    case 0xD9: return mem || !((m >= 0xD1 && m <= 0xD7) || In(m, {0xE2, 0xE3, 0xE6, 0xE7, 0xEF}));
    case 0xDA: return mem || !(m == 0xE8 || (m >= 0xEA && m <= 0xEF));
    case 0xDB: return mem || !(m >= 0xE5 && m <= 0xE7);
    case 0xDF: return mem || !(m >= 0xE1 && m <= 0xE7);
    case 0xFE: return reg < 2;
    // Forms 3 and 5 are the far call and jump, whose pointer must come from memory. FF D8
    // (register form, field 3) is therefore refused.
    case 0xFF: return reg < 7 && (mem || (reg != 3 && reg != 5));
    case 0xF00: return reg < 6;
    case 0xF01: return reg != 5 && (reg > 3 || mem);
    case 0xF0D: return mem && reg < 2;
    case 0xF0F:
      // In 3DNow! instructions the operation code follows the operands and arrives here as the
      // immediate. The cast undoes its sign extension.
      return In(uint8_t(d.immValue), {0x0C, 0x0D, 0x1C, 0x1D, 0x8A, 0x8E, 0x90, 0x94, 0x96, 0x97, 0x9A,
                                      0x9E, 0xA0, 0xA4, 0xA6, 0xA7, 0xAA, 0xAE, 0xB0, 0xB4, 0xB6, 0xB7,
                                      0xBB, 0xBF});
    case 0xF18: return mem && reg < 4;
    case 0xF20: case 0xF21: case 0xF22: case 0xF23: return !mem;
    case 0xF6C: case 0xF6D: return d.opSizePrefix;
    case 0xF71: case 0xF72: return !mem && (reg == 2 || reg == 4 || reg == 6);
    case 0xF73: return !mem && (reg == 2 || reg == 3 || reg == 6 || reg == 7);
    case 0xF7C: case 0xF7D: case 0xFD0: return d.opSizePrefix || d.repnePrefix;
    case 0xFAE: return reg == 7 || (reg <= 3 && mem) || ((reg == 5 || reg == 6) && !mem);
    case 0xFB2: case 0xFB4: case 0xFB5: case 0xFC3: case 0xFC7: return mem;
    case 0xFBA: return reg > 3;
    case 0xFD6: case 0xFE6: return d.opSizePrefix || d.repnePrefix || d.repPrefix;
    case 0xFF0: return d.repnePrefix;
    default: return true;
  }
}

void Forget(TRegisterState* rs, int r) { rs->Reg[r & 7] = 0; }

// Reg[n] holds the address at which the register's 32-bit value lies, not the value itself; 0
// means unknown. Whatever the instruction overwrites is cleared first, by the table's effect bits,
// and then the switch records new locations or clears registers that are written implicitly.
// Setting before clearing would lose the new location.
void UpdateRegisters(const TInstrDetails& d, TRegisterState* rs) {
  const uint16_t f = d.flags;
  const uint16_t effect = f & kFlagEffectMask;
  const uint16_t op = d.opcode;
  const bool regForm = d.hasModRm && !d.memOperand;
  const int kind = f & kFlagKindMask;
  // An 8-bit register lives inside EAX..EBX: index 4 to 7 are AH to BH.
  auto wide = [](int r, bool byteReg) { return byteReg ? (r & 3) : r; };
  // The effect is a code, not a set of independent bits: 0xA000 clears the r/m register and the
  // reg field's register, not EAX. 0xC000 adds the r/m register to EAX, and 0xE000 adds the
  // register in the opcode's low three bits.
  if (effect == 0x8000 || effect == 0xC000 || effect == 0xE000) Forget(rs, 0);
  if (regForm && (effect == 0x4000 || effect == 0xA000 || effect == 0xC000))
    Forget(rs, wide(d.modRmReg, (f & kFlagModRmMask) == 0x10));
  if (effect == 0x2000 || effect == 0xA000) Forget(rs, wide(d.regField, kind == 1));
  if (effect == 0x6000 || effect == 0xE000) Forget(rs, wide(op & 7, kind == 4 && !d.hasModRm));

  const int reg = d.regField;
  switch (op) {
    case 0x8B:
      if (regForm) {
        rs->Reg[reg] = rs->Reg[d.modRmReg];
      } else if (d.memOperand && d.modRmReg < 0 && d.sibScale == 0 && d.dispLen == 4 && !d.segPrefix &&
                 !d.opSizePrefix && !d.addrSizePrefix) {
        // A load from a fixed address (an import's slot, a routine pointer): the value lies
        // there, as a constant lies in the code, and a call through the register reaches it.
        rs->Reg[reg] = d.dispU;
      }
      break;
    case 0xA1:  // mov eax, [address]
      if (!d.segPrefix && !d.opSizePrefix && !d.addrSizePrefix) rs->Reg[0] = uint32_t(d.immValue);
      break;
    case 0x61:
      for (auto& r : rs->Reg) r = 0;
      break;
    case 0x99: Forget(rs, 2); break;
    case 0xA4: case 0xA5: case 0xA6: case 0xA7: Forget(rs, 6); Forget(rs, 7); break;
    case 0xAA: case 0xAB: case 0xAE: case 0xAF: case 0x6C: case 0x6D: Forget(rs, 7); break;
    case 0xAC: case 0xAD: case 0x6E: case 0x6F: Forget(rs, 6); break;
    case 0xC7:
      // The constant lies in the instruction itself, so the register's value is found at the
      // immediate's address.
      if (regForm && !d.opSizePrefix) rs->Reg[d.modRmReg] = d.immPos;
      break;
    case 0xC8: case 0xC9: Forget(rs, 5); break;
    case 0xDF:
      if (d.modRm == 0xE0) Forget(rs, 0);
      break;
    case 0xE0: case 0xE1: case 0xE2: Forget(rs, 1); break;
    case 0xF7:
      // Forms 4 to 7 multiply or divide and also write EDX.
      if (reg >= 4) Forget(rs, 2);
      break;
    case 0xFF:
      if (reg <= 1 && regForm) Forget(rs, d.modRmReg);
      break;
    case 0x80: case 0x81: case 0x82: case 0x83:
      // Form 7 is a compare, which changes flags only, so the register keeps its known location.
      if (regForm && reg != 7) Forget(rs, d.modRmReg);
      break;
    case 0xFA2: for (int r = 0; r < 4; ++r) Forget(rs, r); break;
    case 0xFBA:
      if (reg > 4 && regForm) Forget(rs, d.modRmReg);
      break;
    case 0xFC7: case 0xF31: case 0xF32: case 0xF33: Forget(rs, 2); break;
    case 0xF7E: case 0xF7F:
      if (!d.repPrefix && regForm) Forget(rs, d.modRmReg);
      break;
    case 0xF00:
      if (reg <= 1 && regForm) Forget(rs, d.modRmReg);
      break;
    case 0xF01:
      if (reg == 4 && regForm) Forget(rs, d.modRmReg);
      break;
    case 0xF2C: case 0xF2D:
      // Without an F3 or F2 prefix the destination is an MMX register and the general registers
      // stay as they were.
      if (d.repPrefix || d.repnePrefix) Forget(rs, reg);
      break;
    default:
      // For B8 78 56 34 12 at 0x401000, Reg[0] becomes 0x401001. A following FF D0 (call eax) then
      // reads 0x12345678 from there as its target.
      if (op >= 0xB8 && op <= 0xBF && !d.opSizePrefix) rs->Reg[op & 7] = d.immPos;
      break;
  }
}

}  // namespace

// Decodes prefixes, opcode, ModRM with displacement, and immediate in that order, then works out a
// branch target. regState carries knowledge from one instruction to the next, so calls must follow
// the code in sequence. It is updated whenever it is given; useRegState only decides whether it
// may resolve a target. Address 0 returns blank results.
void DecodeInstrCore(TAddr32 code, TRegisterState* regState, bool useRegState, TDATryRead tryRead,
                     TInstructionInfo& info, TInstrDetails& d) {
  info = TInstructionInfo{};
  d = TInstrDetails{};
  if (!code) return;
  info.InstrAddr = code;
  d.opSize = 4;
  d.modRmReg = -1;
  CodeCursor c(code);

  uint8_t b;
  for (;;) {
    b = c.Byte();
    if (c.fault) goto fault;
    if (b == 0x66) {
      d.opSizePrefix = true;
      d.opSize = 2;
    } else if (b == 0x67) {
      d.addrSizePrefix = true;
    } else if (b == 0xF0) {
      d.lockPrefix = true;
    } else if (b == 0xF2 || b == 0xF3) {
      if (b == 0xF2)
        d.repnePrefix = true;
      else
        d.repPrefix = true;
      if (regState) {
        // Peek: a string instruction with a repeat prefix counts ECX down.
        const TAddr32 save = c.pos;
        const uint8_t next = c.Byte();
        c.pos = save;
        // A following 0F means that the prefix belongs to a two-byte opcode and doesn't count ECX
        // down.
        if (!c.fault && next != 0x0F) Forget(regState, 1);
        // A failed peek isn't final: the loop's next read tries the same address again and takes
        // the fault path itself.
        c.fault = false;
      }
    } else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E) {
      // Maps 26, 2E, 36 and 3E to 1 to 4; 64 and 65 become 5 and 6 below. 0 stays free for no
      // prefix.
      d.segPrefix = ((b >> 3) & 3) + 1;
    } else if (b == 0x64 || b == 0x65) {
      d.segPrefix = b - 0x64 + 5;
    } else {
      break;
    }
  }

  if (b == 0x0F) {
    b = c.Byte();
    if (c.fault) goto fault;
    d.flags = kTwoByteFlags[b];
    d.mnemonic = kTwoByteMnemonics[b];
    d.opcode = 0xF00 + b;
  } else {
    d.flags = kOneByteFlags[b];
    d.mnemonic = kOneByteMnemonics[b];
    d.opcode = b;
  }

  if (d.flags != kFlagInvalid && (d.flags & kFlagModRmMask)) {
    d.hasModRm = true;
    const uint8_t modrm = c.Byte();
    if (c.fault) goto fault;
    d.modRm = modrm;
    const int mod = modrm >> 6;
    d.regField = (modrm >> 3) & 7;
    int rm = modrm & 7;
    d.memOperand = mod != 3;
    if (mod == 1) d.dispLen = 1;
    if (mod == 2) d.dispLen = d.addrSizePrefix ? 2 : 4;
    if (d.memOperand && d.addrSizePrefix) {
      // In 16-bit addressing, forms 0 to 3 add SI or DI to a base. Form 2, for example, gets base
      // 5 (BP) from the table below and index 6 (SI).
      if (rm <= 3) {
        d.sibIndex = (rm & 1) ? 7 : 6;
        d.sibScale = 1;
      }
      if (mod == 0 && rm == 6) {
        d.dispLen = 2;
        rm = -1;
      } else {
        static constexpr int kBase16[8] = {3, 3, 5, 5, 6, 7, 5, 3};
        rm = kBase16[rm];
      }
    } else if (d.memOperand) {
      if (rm == 4) {
        const uint8_t sib = c.Byte();
        if (c.fault) goto fault;
        d.sib = sib;
        rm = sib & 7;
        // Index 4 means no index. sibScale then stays 0, which the target code below relies on to
        // recognise a plain address.
        if (((sib >> 3) & 7) != 4) {
          d.sibScale = 1 << (sib >> 6);
          d.sibIndex = (sib >> 3) & 7;
        }
      }
      // Tested after the SIB byte so that it covers both encodings of a bare 32-bit address: FF 15
      // directly, and FF 14 25 through SIB base 5. modRmReg -1 then marks that there is no base
      // register.
      if (mod == 0 && rm == 5) {
        d.dispLen = 4;
        rm = -1;
      }
    }
    d.modRmReg = rm;
    d.dispPos = c.pos;
    if (d.dispLen) {
      d.dispU = c.Bytes(d.dispLen);
      if (c.fault) goto fault;
      d.dispS = SignExtend(d.dispU, d.dispLen);
    }
    info.ModRmByte = modrm;
    // The reg field selects the real instruction of a group. A row holds the opcode, eight entries
    // for memory forms and eight for register forms: FF 15 uses row[3], FF D0 row[11]. This must
    // precede the immediate, whose length can differ within a group.
    if ((d.flags & kFlagModRmMask) == kFlagGroup) {
      for (const auto& row : kGroupRows) {
        if (row[0] == d.opcode) {
          d.flags = row[1 + d.regField + (d.memOperand ? 0 : 8)];
          break;
        }
      }
    }
  }

  {
    // Immediate.
    int immLen = 0;
    const uint16_t immBits = d.flags == kFlagInvalid ? 0 : (d.flags & kFlagImmMask);
    if (immBits == 0x400)
      immLen = 1;
    else if (immBits == 0x800)
      immLen = 2;
    else if (immBits == 0xC00)
      immLen = d.opSize;
    else if (d.flags != kFlagInvalid) {
      // A far pointer is an offset of operand size plus a 2-byte selector, hence 6 bytes, or 4
      // with a 66 prefix.
      if (d.opcode == 0x9A || d.opcode == 0xEA)
        immLen = d.opSize + 2;
      else if (d.opcode >= 0xA0 && d.opcode <= 0xA3)
        immLen = d.addrSizePrefix ? 2 : 4;
      else if (d.opcode == 0xC8)
        immLen = 3;
    }
    d.immLen = immLen;
    d.immPos = c.pos;
    if (immLen) {
      const uint32_t raw = c.Bytes(immLen <= 4 ? immLen : 4);
      // The selector's bytes are read just to move the position past them.
      if (immLen > 4) c.Bytes(immLen - 4);
      if (c.fault) {
        // Puts NextInstr at the start of the immediate that couldn't be read in full.
        c.pos = d.immPos;
        goto fault;
      }
      d.immValue = SignExtend(raw, immLen);
    }
  }

  if (d.flags != kFlagInvalid && IsValidInstr(d)) {
    info.IsValid = true;
    const uint16_t op = d.opcode;
    const TAddr32 next = c.pos;
    if (d.flags & kFlagRel) {
      info.RelTarget = true;
      info.PTarget = d.immPos;
      // Relative to the following instruction, modulo 2^32: E8 FB FF FF FF at 0x401000 has next
      // 0x401005 and displacement -5, so its target is 0x401000.
      info.Target = next + uint32_t(d.immValue);
      info.TargetLen = d.immLen;
      // E0 to E3 (the loops and the jump on zero ECX) exist only with an 8-bit displacement.
      info.Widenable = !(op >= 0xE0 && op <= 0xE3);
      if (op == 0xE8)
        info.Call = true;
      else
        info.IsJump = true;
    } else if (op == 0xFF && d.regField >= 2 && d.regField <= 5) {
      info.Call = d.regField <= 3;
      info.IsJump = !info.Call;
      // A call or jump through a fixed address, typically an import slot. PPTarget is where the
      // slot's address stands in the code, and Target is the slot's content. An unreadable slot
      // makes the instruction invalid. With a segment prefix the address is relative to that
      // segment, so no target is read.
      if (d.memOperand && d.modRmReg < 0 && d.sibScale == 0 && d.dispLen == 4) {
        info.PPTarget = d.dispPos;
        info.TargetLen = 4;
        info.Widenable = true;
        if (!d.segPrefix) {
          uint32_t t = 0;
          info.IsValid = SafeRead(d.dispU, &t, 4, tryRead);
          if (info.IsValid) info.Target = t;
        }
      } else if (useRegState && regState && d.modRmReg >= 0 && regState->Reg[d.modRmReg] &&
                 d.sibScale == 0 && d.dispLen == 0) {
        // loc is where the register's value lies. In the register form that value is the target;
        // in the memory form it is the address of a pointer, which takes one more read. If loc
        // itself can't be read, the instruction stays valid without a target.
        const TAddr32 loc = regState->Reg[d.modRmReg];
        uint32_t value = 0;
        if (SafeRead(loc, &value, 4, tryRead)) {
          info.TargetLen = 4;
          if (d.memOperand) {
            info.PPTarget = loc;
            uint32_t t = 0;
            if (!d.segPrefix) {
              info.IsValid = SafeRead(value, &t, 4, tryRead);
              if (info.IsValid) info.Target = t;
            }
          } else {
            info.PTarget = loc;
            info.Target = value;
          }
        }
      }
    } else if (op == 0x9A) {
      info.Call = true;
    } else if (op == 0xEA) {
      info.IsJump = true;
    }
    // Must come after the target has been worked out, which needs the registers as they were
    // before this instruction.
    if (regState) UpdateRegisters(d, regState);
  }
  info.OpcodeId = d.opcode;
  info.NextInstr = c.pos;
  // A branch to the next instruction, such as E8 00 00 00 00, goes nowhere; code uses it to learn
  // its own address. It stays valid but is reported as neither call nor jump.
  if ((info.Call || info.IsJump) && info.Target == info.NextInstr) {
    info.Call = info.IsJump = info.RelTarget = info.Widenable = false;
    info.Target = info.PTarget = info.PPTarget = 0;
    info.TargetLen = 0;
  }
  return;

fault:
  info.IsValid = false;
  info.OpcodeId = d.opcode;
  info.NextInstr = c.pos;
}

void DecodeInstrEx(TAddr32 code, TRegisterState* regState, bool useRegState, TDATryRead tryRead,
                   TInstructionInfo& info) {
  TInstrDetails d;
  DecodeInstrCore(code, regState, useRegState, tryRead, info, d);
}

// With no register state, calls through a register get no target. With no snapshot, pointer reads
// query the memory at that moment.
void DecodeInstr(TAddr32 code, TInstructionInfo& info) {
  DecodeInstrEx(code, nullptr, false, nullptr, info);
}

void DecodeInstrGuarded(TAddr32 code, TDATryRead tryRead, TInstructionInfo& info) {
  DecodeInstrEx(code, nullptr, false, tryRead, info);
}

// ---- modules of the 32-bit address space ----

namespace {

template <class T>
bool Read32(TAddr32 a, T& v) {
  return SafeRead(a, &v, sizeof v, nullptr);
}

// Address of the PE32 NT headers of an image base, 0 when there are none.
TAddr32 NtHeaders32(TAddr32 base) {
  uint16_t mz = 0;
  uint32_t lfanew = 0, sig = 0;
  if (!Read32(base, mz) || mz != 0x5A4D || !Read32(base + 60, lfanew) || lfanew > 0x10000000)
    return 0;
  uint16_t magic = 0;
  // The optional header's magic follows the 4-byte signature and the file header. Requiring 0x10B
  // rejects 64-bit images, whose headers are laid out differently from the structures read here.
  if (!Read32(base + lfanew, sig) || sig != 0x4550 ||
      !Read32(base + lfanew + 4 + sizeof(IMAGE_FILE_HEADER), magic) || magic != 0x10B)
    return 0;
  return base + lfanew;
}

}  // namespace

// Takes the start of the memory allocation as the module's base. True says only that the address
// is committed: an allocation without PE32 headers also succeeds, but gets no image size.
bool ModuleOfAddress32(TAddr32 address, TModule32& module) {
  module = TModule32{};
  MEMORY_BASIC_INFORMATION mbi;
  if (!address || !VirtualQuery(HostPtr(address), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT ||
      !mbi.AllocationBase)
    return false;
  const uintptr_t base = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
  if (base > 0xFFFFFFFFu) return false;
  module.base = TAddr32(base);
  if (const TAddr32 nt = NtHeaders32(module.base)) {
    IMAGE_NT_HEADERS32 h;
    if (Read32(nt, h)) module.imageSize = h.OptionalHeader.SizeOfImage;
  }
  for (wchar_t c : ModuleFileNameW(static_cast<HMODULE>(mbi.AllocationBase))) module.fileName += char(c);
  return true;
}

// Finds the function slot whose address matches, then searches the name ordinals for that slot's
// index. An export without a name gives its ordinal: base 1 and slot 4 give "#5". No match, or
// unreadable tables, gives an empty string.
std::string ExportNameOf32(const TModule32& module, TAddr32 address) {
  const TAddr32 nt = NtHeaders32(module.base);
  if (!nt) return {};
  IMAGE_NT_HEADERS32 h;
  if (!Read32(nt, h) || h.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return {};
  const IMAGE_DATA_DIRECTORY dir = h.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!dir.VirtualAddress) return {};
  IMAGE_EXPORT_DIRECTORY ed;
  if (!Read32(module.base + dir.VirtualAddress, ed)) return {};
  const uint32_t count = std::min<uint32_t>(ed.NumberOfFunctions, 65536);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t rva = 0;
    if (!Read32(module.base + ed.AddressOfFunctions + 4 * i, rva)) return {};
    if (!rva || module.base + rva != address) continue;
    const uint32_t names = std::min<uint32_t>(ed.NumberOfNames, 65536);
    for (uint32_t k = 0; k < names; ++k) {
      uint16_t ord = 0;
      uint32_t nameRva = 0;
      if (!Read32(module.base + ed.AddressOfNameOrdinals + 2 * k, ord)) break;
      // The name ordinal table stores the slot index without the export base, so it is compared
      // with i directly.
      if (ord != i) continue;
      if (!Read32(module.base + ed.AddressOfNames + 4 * k, nameRva)) break;
      std::string name;
      char ch;
      for (int n = 0; n < 512 && Read32(module.base + nameRva + n, ch) && ch; ++n) name += ch;
      return name;
    }
    return "#" + CardToTextA(ed.Base + i);
  }
  return {};
}

// The bounds are inclusive: base 0x400000 with a first code section at 0x1000 of size 0x5000 gives
// 0x401000 to 0x405FFF. Only the first two sections are examined. If the first isn't code, the
// optional header's code fields serve instead.
bool ModuleCodeRange32(TAddr32 base, TAddr32& begin, TAddr32& end) {
  const TAddr32 nt = NtHeaders32(base);
  if (!nt) return false;
  IMAGE_NT_HEADERS32 h;
  if (!Read32(nt, h)) return false;
  // The section table starts after the optional header, whose real size is given in the file
  // header.
  const TAddr32 secs = nt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + h.FileHeader.SizeOfOptionalHeader;
  IMAGE_SECTION_HEADER s[2] = {};
  const int n = std::min<int>(h.FileHeader.NumberOfSections, 2);
  for (int i = 0; i < n; ++i)
    if (!Read32(secs + i * sizeof(IMAGE_SECTION_HEADER), s[i])) return false;
  auto isCode = [](const IMAGE_SECTION_HEADER& x) { return (x.Characteristics & IMAGE_SCN_CNT_CODE) != 0; };
  if (n >= 1 && isCode(s[0])) {
    begin = base + s[0].VirtualAddress;
    end = begin + s[0].Misc.VirtualSize - 1;
    if (n >= 2 && isCode(s[1])) end = base + s[1].VirtualAddress + s[1].Misc.VirtualSize - 1;
  } else {
    begin = base + h.OptionalHeader.BaseOfCode;
    end = begin + h.OptionalHeader.SizeOfCode - 1;
  }
  const TAddr32 dataBegin = base + h.OptionalHeader.BaseOfData;
  const TAddr32 dataEnd = dataBegin + h.OptionalHeader.SizeOfInitializedData +
                          h.OptionalHeader.SizeOfUninitializedData - 1;
  // The range is widened to take in the data areas the header declares, so it can reach beyond
  // code. A data base of 0 is taken as not given.
  if (h.OptionalHeader.BaseOfData) {
    begin = std::min(begin, dataBegin);
    end = std::max(end, dataEnd);
  }
  return true;
}

// Answers 0 when the program's own image lies above 4 GB and has no 32-bit address, so callers
// must test for 0.
TAddr32 OwnModule32() {
  const uintptr_t own = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  return own > 0xFFFFFFFFu ? 0 : TAddr32(own);
}
