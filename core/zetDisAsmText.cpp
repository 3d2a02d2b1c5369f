// Text disassembler: one instruction as Intel-order assembler text, and listings of functions.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "zetDisAsm.h"
#include "zetDisAsmInt.h"
#include "zetStrings.h"

namespace {

// Atomic because a hook may be set while another thread disassembles. HookName loads it once into
// a local, so the null test and the call use the same pointer.
std::atomic<TProcNameHook> gProcNameHook{nullptr};
std::atomic<TLineNumberHook> gLineNumberHook{nullptr};

// Indexed by the register number in the instruction. For bytes, 4 to 7 are the high halves of the
// first four registers, not parts of esp to edi.
const char* const kReg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const kReg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const kReg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
// Serves both the three-bit register field and segPrefix - 1, so its order must match the
// numbering of segPrefix. Fields 6 and 7 name no segment register.
const char* const kSegReg[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"};
// Indexed by the low four opcode bits; an odd entry is the negation of the even one before it.
const char* const kConditions[16] = {"o", "no", "b", "nb", "z", "nz", "be", "a",
                                     "s", "ns", "p", "np", "l", "ge", "le", "g"};

struct ThreeDNowName {
  uint8_t suffix;
  const char* name;
};
constexpr ThreeDNowName k3DNowNames[] = {
    {0x0C, "pi2fw"},   {0x0D, "pi2fd"},    {0x1C, "pf2iw"},    {0x1D, "pf2id"},   {0x8A, "pfnacc"},
    {0x8E, "pfpnacc"}, {0x90, "pfcmpge"},  {0x94, "pfmin"},    {0x96, "pfrcp"},   {0x97, "pfrsqrt"},
    {0x9A, "pfsub"},   {0x9E, "pfadd"},    {0xA0, "pfcmpgt"},  {0xA4, "pfmax"},   {0xA6, "pfrcpit1"},
    {0xA7, "pfrsqit1"}, {0xAA, "pfsubr"},  {0xAE, "pfacc"},    {0xB0, "pfcmpeq"}, {0xB4, "pfmul"},
    {0xB6, "pfrcpit2"}, {0xB7, "pmulhrw"}, {0xBB, "pswapd"},   {0xBF, "pavgusb"},
};

const char kSeparator[] = "; ---------------------------------------------------------";

std::string Hex(uint32_t v) { return UInt32ToHexA(v); }
std::string Hex8(uint32_t v) { return PadTextA(UInt32ToHexA(v), 8, '0'); }
// "$" hexadecimal above 9, decimal up to 9.
std::string Number(uint32_t v) { return v > 9 ? IntToHexTextA(v) : CardToTextA(v); }
void PadTo(std::string& s, size_t width) { s = PadTextA(s, -int(width)); }

// Narrows a pattern in a fixed order: opcode text, prefix, reg field, ModRM form, then the capital
// placeholders. The letters come last because the prefix may first choose another name that holds
// placeholders of its own.
std::string Mnemonic(const TInstrDetails& d) {
  if (d.mnemonic == 0) {
    if (d.opcode == 0xF0F)
      for (const auto& n : k3DNowNames)
        if (n.suffix == uint8_t(d.immValue)) return n.name;
    return "???";
  }
  std::string m = kMnemonicPatterns[d.mnemonic];
  ReplaceAllA(m, "%cc", kConditions[d.opcode & 15], false);
  ReplaceAllA(m, "%seg", kSegReg[(d.opcode >> 3) & 7], false);
  // 66 wins over F2, and F2 over F3. An empty or absent alternative falls back to the first name:
  // "movsd/movsw" with rep asks for field 4, finds none and stays movsd, while InstrToText prints
  // the rep itself.
  if (m.find('/') != std::string::npos) {
    int pick = 1;
    if (d.opSizePrefix)
      pick = 2;
    else if (d.repnePrefix)
      pick = 3;
    else if (d.repPrefix)
      pick = 4;
    const std::string chosen = GetFieldA(m, pick, '/');
    m = chosen.empty() ? GetFieldA(m, 1, '/') : chosen;
  }
  // Eight names or fewer serve memory and register forms alike; longer patterns have the register
  // forms from field 9 on. D9 E8 hex has reg 5 and low bits 0: field 14 is the list that begins
  // with ld1, its first part is ld1, and the x87 step below makes it fld1.
  if (m.find('|') != std::string::npos) {
    const int reg = d.regField;
    // The register forms of D8 hex carry the same operations as its memory forms; the second
    // half of the shared pattern describes DC hex.
    if (FieldCountA(m, '|') < 9 || d.memOperand || d.opcode == 0xD8) {
      m = GetFieldA(m, reg + 1, '|');
    } else {
      m = GetFieldA(m, reg + 9, '|');
      if (m.find('-') != std::string::npos) m = GetFieldA(m, (d.modRm & 7) + 1, '-');
    }
  }
  if (const size_t colon = m.find(':'); colon != std::string::npos)
    m = d.memOperand ? m.substr(colon + 1) : m.substr(0, colon);
  // S gives the element type and P packed or scalar. addPS becomes addps without a prefix, addpd
  // with 66, addss with F3 and addsd with F2, which sets both letters.
  for (char& ch : m) {
    if (ch == 'S') ch = (d.opSizePrefix || d.repnePrefix) ? 'd' : 's';
    if (ch == 'P') ch = (d.repnePrefix || d.repPrefix) ? 's' : 'p';
  }
  if (d.opcode >= 0xD8 && d.opcode <= 0xDF) m = "f" + m;
  return m;
}

std::string StRegister(int n) { return n == 0 ? "st" : "st(" + IntToTextA(n) + ")"; }

std::string SizeWord(int bytes) {
  switch (bytes) {
    case 1: return "byte";
    case 2: return "word";
    case 4: return "dword";
    case 8: return "qword";
    case 10: return "tbyte";
    default: return "oword";
  }
}

// The caller leaves out a zero displacement, which would come out as "-$0". The negation runs in
// 64 bits because the lowest 32-bit value has no positive counterpart in 32 bits. 9 gives "+9", 10
// gives "+$A", -16 gives "-$10".
std::string SignedDisp(int32_t v) {
  if (v >= 1 && v <= 9) return "+" + IntToTextA(v);
  if (v >= 10) return "+$" + Hex(uint32_t(v));
  if (v <= -1 && v >= -9) return "-" + IntToTextA(-v);
  return "-$" + Hex(uint32_t(-int64_t(v)));
}

// An empty string means that the instruction has no such operand; InstrToText skips it when it
// builds the list.
struct Operands {
  std::string reg, rm, imm;
  std::string second;  // "dx" of in/out
};

void ModRmOperands(const TInstrDetails& d, Operands& ops) {
  uint16_t f = d.flags;
  int kind = f & kFlagKindMask;
  int sizeClass = f & kFlagModRmMask;
  const uint16_t op = d.opcode;
  const bool x87 = op >= 0xD8 && op <= 0xDF;
  // F2 and F3 change operand classes here without the table knowing. For 0F 2A hex the source
  // becomes a 32-bit general register or dword; for 2C and 2D hex the destination becomes a
  // general register, as in cvttss2si.
  if (d.repPrefix || d.repnePrefix) {
    if (op == 0xF2A || op == 0xF2C || op == 0xF2D) {
      if (sizeClass == 0x28)
        sizeClass = 0x20;
      else
        kind = 4;
    } else if (op == 0xF6F || op == 0xF70 || op == 0xF7E || op == 0xF7F) {
      sizeClass = 0x38;
      kind = 7;
    } else if (op == 0xFD6) {
      if (d.repPrefix)
        sizeClass = 0x38;
      else
        kind = 7;
    }
  }
  // Register operand.
  const int reg = d.regField;
  // True when the operand-size prefix acts on the register operand: a general register then
  // shrinks to 16 bits, but an mm register grows to xmm.
  const bool wideReg = d.opSizePrefix && (f & kFlagRegPrefix);
  switch (kind) {
    case 1: ops.reg = kReg8[reg]; break;
    case 2: ops.reg = kReg16[reg]; break;
    case 3:
      if (op >= 0xF20 && op <= 0xF23)
        ops.reg = std::string((op & 1) ? "dr" : "cr") + IntToTextA(reg);
      else
        ops.reg = kSegReg[reg];
      break;
    case 4: ops.reg = wideReg ? kReg16[reg] : kReg32[reg]; break;
    case 5: ops.reg = wideReg ? "xmm" + IntToTextA(reg) : "mm" + IntToTextA(reg); break;
    case 6: ops.reg = x87 ? "st" : StRegister(reg); break;
    case 7: ops.reg = "xmm" + IntToTextA(reg); break;
    default: break;
  }
  if (kind == 4 && wideReg && sizeClass >= 0x28) ops.reg = "xmm" + IntToTextA(reg);

  // Operand size of the ModRM operand.
  int size;
  // The same prefix halves a general operand to 2 bytes and doubles an MMX one to 16. The size
  // test is needed for entries without a register kind, such as the shifts at 0F 71 hex.
  if (d.opSizePrefix && (f & kFlagRmPrefix)) {
    size = (kind > 4 || sizeClass > 0x20) ? 16 : 2;
  } else {
    switch (sizeClass) {
      case 0x10: size = 1; break;
      case 0x18: size = 2; break;
      case 0x20: size = 4; break;
      case 0x28: size = 8; break;
      case 0x30: size = 10; break;
      default: size = 16; break;
    }
  }
  if (!d.memOperand) {
    const int rm = d.modRmReg;
    if (op == 0xFAE) return;  // the fences name no operand
    if (x87)
      ops.rm = StRegister(rm);
    else if (size == 1)
      ops.rm = kReg8[rm];
    else if (size == 2)
      ops.rm = kReg16[rm];
    else if (size == 8)
      ops.rm = "mm" + IntToTextA(rm);
    else if (size == 16)
      ops.rm = "xmm" + IntToTextA(rm);
    else
      ops.rm = kReg32[rm];
    return;
  }
  const char* const* names = d.addrSizePrefix ? kReg16 : kReg32;
  std::string in;
  if (d.modRmReg >= 0) in = names[d.modRmReg];
  // Scale 0 means no index, and a scale of 1 is not printed. Without a base the text starts with
  // "+", which is removed further down, so an index eax scaled by 4 reads "eax*4".
  if (d.sibScale) {
    in += "+";
    in += names[d.sibIndex];
    if (d.sibScale > 1) in += "*" + IntToTextA(d.sibScale);
  }
  // With neither base nor index the displacement is an address and is printed unsigned; next to a
  // register it is an offset and gets a sign.
  if (d.modRmReg < 0 && !d.sibScale) {
    in = Number(d.dispU);
  } else if (d.dispLen && d.dispS) {
    in += SignedDisp(d.dispS);
  }
  if (!in.empty() && in[0] == '+') in.erase(0, 1);
  std::string text = "[" + in + "]";
  if (d.segPrefix) text = std::string(kSegReg[d.segPrefix - 1]) + ":" + text;
  if (f & kFlagShowSize) text = SizeWord(size) + " ptr " + text;
  ops.rm = text;
}

// Handles instructions without a ModRM byte, whose registers are fixed or sit in the low opcode
// bits: 91 hex gives eax and ecx, or ax and cx with the operand-size prefix.
void PlainOperands(const TInstrDetails& d, Operands& ops) {
  const uint16_t f = d.flags;
  const int r = d.opcode & 7;
  const bool wide = d.opSizePrefix && (f & kFlagRegPrefix);
  switch (f & kFlagKindMask) {
    case 1: ops.reg = "al"; break;
    case 2: ops.reg = wide ? "ax" : "eax"; break;
    case 4: ops.reg = kReg8[r]; break;
    case 5: ops.reg = wide ? kReg16[r] : kReg32[r]; break;
    case 6:
      ops.reg = wide ? "ax" : "eax";
      ops.second = wide ? kReg16[r] : kReg32[r];
      break;
    case 7:
      ops.reg = (d.opcode & 1) ? (wide ? "ax" : "eax") : "al";
      ops.second = "dx";
      break;
    default: break;
  }
}

std::string ImmediateText(const TInstrDetails& d, const TInstructionInfo& info) {
  const uint16_t op = d.opcode;
  // The 3DNow! suffix has already gone into the mnemonic. For aam and aad the base 10 is the usual
  // one and is left out, so D4 0A hex prints as plain "aam".
  if (op == 0xF0F) return {};
  if ((op == 0xD4 || op == 0xD5) && d.immValue == 0x0A) return {};
  const bool rel = (d.flags & kFlagRel) != 0;
  // These immediates read best with a sign. A branch also shows its destination, computed modulo
  // 2^32 from the next instruction: EB FE hex at $401000 has distance -2 and next address $401002,
  // which gives "-2 ($401000)".
  if (rel || op == 0x69 || op == 0x6B || (op >= 0x80 && op <= 0x83)) {
    const int32_t v = d.immValue;
    std::string s;
    const uint32_t mag = uint32_t(v < 0 ? -int64_t(v) : v);
    s = (v < 0) ? "-" : (rel ? "+" : "");
    s += Number(mag);
    if (rel) s += " ($" + Hex(info.NextInstr + uint32_t(v)) + ")";
    return s;
  }
  switch (d.immLen) {
    case 1:
      // A pushed byte is extended to the stack slot, so -1 prints as $FFFFFFFF, or as $FFFF with
      // the operand-size prefix, and not as $FF.
      if (op == 0x6A) return Number(d.opSizePrefix ? uint32_t(uint16_t(int16_t(d.immValue))) : uint32_t(d.immValue));
      return Number(uint8_t(d.immValue));
    case 2: return Number(uint16_t(d.immValue));
    // A 16-bit value followed by a byte, the operands of enter. The bytes are read again from the
    // code; if that fails, the zeroed buffer prints as zeros.
    case 3: {
      uint8_t raw[3] = {};
      GuardedCopy(d.immPos, raw, 3);
      return "$" + Hex(raw[0] | (raw[1] << 8)) + ", $" + Hex(raw[2]);
    }
    case 4:
      // The offset lies before the selector in memory but is printed after it.
      if (op == 0x9A || op == 0xEA) {  // far pointer with a 16-bit offset
        uint8_t raw[4] = {};
        GuardedCopy(d.immPos, raw, 4);
        return "$" + Hex(raw[2] | (raw[3] << 8)) + ":$" + Hex(raw[0] | (raw[1] << 8));
      }
      return Number(uint32_t(d.immValue));
    case 6: {
      uint8_t raw[6] = {};
      GuardedCopy(d.immPos, raw, 6);
      uint32_t off;
      memcpy(&off, raw, 4);
      return "$" + Hex(raw[4] | (raw[5] << 8)) + ":$" + Hex(off);
    }
    default: return {};
  }
}

std::string HookName(TAddr32 address) {
  const TProcNameHook hook = gProcNameHook;
  if (!hook) return {};
  std::wstring name;
  // An exception from the hook costs the name and nothing else; the listing goes on as if the
  // address had none.
  try {
    hook(address, name);
  } catch (...) {
    return {};
  }
  return WideToAnsiBytes(name.c_str());
}

// Export name or debug name of exactly this address.
std::string NameOf(TAddr32 address, TModule32& module, bool& haveModule) {
  // An export name goes before a name from the hook. The module is filled in even when no name is
  // found, since the caller needs its bounds to follow a stub.
  haveModule = ModuleOfAddress32(address, module);
  std::string name;
  if (haveModule) name = ExportNameOf32(module, address);
  if (name.empty()) name = HookName(address);
  return name;
}

std::string FileNameOnly(const std::string& path) {
  const size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

bool CommentFunctionName(TAddr32 address, std::string& line) {
  TModule32 module;
  bool haveModule = false;
  std::string name = NameOf(address, module, haveModule);
  // Restricted to addresses inside an image; the subtraction keeps base plus size from wrapping.
  // One step is followed, and the module is replaced along with the name, so that the file name
  // belongs to the routine shown.
  if (name.empty() && haveModule && module.imageSize && address >= module.base &&
      address - module.base < module.imageSize) {
    // A jump stub shows the routine it leads to.
    TInstructionInfo stub;
    DecodeInstr(address, stub);
    if (stub.IsValid && stub.Target) {
      TModule32 m2;
      bool have2 = false;
      std::string n2 = NameOf(stub.Target, m2, have2);
      if (have2 && !n2.empty()) {
        name = n2;
        module = m2;
      }
    }
  }
  if (name.empty()) return false;
  if (haveModule && module.base != OwnModule32() && name.find('(') == std::string::npos &&
      !module.fileName.empty())
    name += " (" + FileNameOnly(module.fileName) + ")";
  PadTo(line, 40);
  line += "  ; " + name;
  return true;
}

void CommentStringData(TAddr32 value, bool followPointer, TAddr32 instrAddr, std::string& line) {
  TModule32 module;
  if (!ModuleOfAddress32(instrAddr, module) || !module.imageSize) return;
  const uint64_t lo = module.base, hi = uint64_t(module.base) + module.imageSize;
  // Asks for 100 bytes before the end of the image, the length read as text below. The sum is
  // 64-bit, so an address near 4 GB does not wrap to a small one.
  auto inside = [&](TAddr32 v) { return v >= lo && uint64_t(v) + 100 <= hi; };
  if (!inside(value)) return;
  // The operand may be a variable that holds a pointer to the text. The pointer is followed if it
  // stays in the same image; otherwise the address itself is examined.
  if (followPointer) {
    uint32_t p = 0;
    if (SafeRead(value, &p, 4, nullptr) && inside(p)) value = p;
  }
  if (CommentFunctionName(value, line)) return;
  char chars[100];
  const uint32_t got = GuardedCopy(value, chars, sizeof chars);
  int a = 0, b = 0, c = 0, dd = 0;
  std::string text;
  // Counts character classes up to a zero, line feed or form feed: a for letters, digits and
  // spaces, b for common punctuation, c for the rest up to 5D hex, dd for what lies above. Another
  // control character means that this is no text.
  for (uint32_t i = 0; i < got; ++i) {
    const uint8_t ch = uint8_t(chars[i]);
    if (ch == 0 || ch == 0x0A || ch == 0x0C) break;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ')
      ++a;
    else if (ch == ',' || ch == '.' || ch == ':' || ch == '\\')
      ++b;
    else if (ch >= 0x21 && ch <= 0x5D)
      ++c;
    else if (ch >= 0x5E)
      ++dd;
    else
      return;
    text += char(ch);
  }
  // Takes the bytes for text if letters clearly prevail. "Can't open file." has a = 14, b = 1, c =
  // 1, dd = 0 and passes: 28 > 5, 14 > 8, 14 > 0. "%s: %d" has a = 3, b = 1, c = 2 and fails at 3
  // > 16.
  if (text.size() > 4 && 2 * a > 5 * b && a + b / 2 > 8 * c && a + b / 2 + c / 4 > 10 * dd) {
    PadTo(line, 40);
    line += "  ; '" + text + "'";
  }
}

}  // namespace

void SetProcNameHook(TProcNameHook hook) { gProcNameHook = hook; }
void SetLineNumberHook(TLineNumberHook hook) { gLineNumberHook = hook; }

void InstrToText(TAddr32 code, std::string& text, TRegisterState* regState, bool useRegState,
                 TInstructionInfo& info) {
  TInstrDetails d;
  DecodeInstrCore(code, regState, useRegState, nullptr, info, d);
  text.clear();
  // No progress means that nothing was decoded. The empty text tells the caller to stop;
  // DisassembleFunction relies on it to leave its loop.
  if (info.NextInstr == info.InstrAddr) return;
  text = Hex8(info.InstrAddr) + "   ";
  if (d.lockPrefix) text += "lock ";
  // For two-byte opcodes F2 and F3 are part of the instruction and have already shaped the
  // mnemonic, so they are not printed as words.
  if (d.opcode < 0xFF) {
    if (d.repnePrefix) text += "repne ";
    if (d.repPrefix) text += "rep ";
  }
  text += Mnemonic(d);

  Operands ops;
  // Must come first: the invalid word has the ModRM bits set too and would be taken for a real
  // operand.
  if (d.flags == kFlagInvalid) {
  } else if (d.flags & kFlagModRmMask) {
    ModRmOperands(d, ops);
  } else {
    PlainOperands(d, ops);
  }
  if (d.flags != kFlagInvalid && d.immLen > 0) {
    ops.imm = ImmediateText(d, info);
    if (!ops.imm.empty() && !(d.flags & kFlagModRmMask) && (d.flags & kFlagShowSize)) {
      ops.imm = "[" + ops.imm + "]";
      if (d.segPrefix) ops.imm = std::string(kSegReg[d.segPrefix - 1]) + ":" + ops.imm;
    }
  }
  std::vector<std::string> list;
  for (const std::string* s : {&ops.reg, &ops.second, &ops.rm, &ops.imm})
    if (!s->empty()) list.push_back(*s);
  const uint16_t op = d.opcode;
  // F3 0F 7E loads an xmm register: its operands are in reg, ModRM order unlike movd's store.
  const bool swap = (d.flags & kFlagSwap) && !(op == 0xF7E && d.repPrefix);
  // Swapping before the implied counts are added keeps 1 or cl at the end. For out, the list al,
  // dx turns into dx, al.
  if (swap && d.flags != kFlagInvalid && list.size() >= 2) std::swap(list[0], list[1]);
  if (d.flags != kFlagInvalid) {
    if (op == 0xD0 || op == 0xD1) list.push_back("1");
    if (op == 0xD2 || op == 0xD3 || op == 0xFA5 || op == 0xFAD) list.push_back("cl");
  }
  if (!list.empty()) {
    // Eight address digits and three blanks put the mnemonic at column 11 and the operands at 19.
    // DisassembleFunction counts on both when it replaces a branch operand.
    PadTo(text, 19);
    if (text.back() != ' ') text += ' ';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) text += ", ";
      text += list[i];
    }
  }
  if (info.Target) {
    CommentFunctionName(info.Target, text);
  } else if (d.flags != kFlagInvalid) {
    if (d.hasModRm && d.memOperand && d.dispLen == 4)
      CommentStringData(d.dispU, true, info.InstrAddr, text);
    else if (d.immLen == 4)
      CommentStringData(uint32_t(d.immValue), (d.flags & kFlagShowSize) != 0, info.InstrAddr, text);
  }
}

namespace {

enum class LineKind { Code, Empty, Separator, Other };

struct ListingLine {
  TAddr32 addr;
  std::string text;
  LineKind kind;
};

// The run time's class records keep a pointer to their length-prefixed name at this offset.
constexpr int32_t kClassNameSlot = -44;

// The length byte limits the name to 255 characters, so the buffer holds it. An unreadable or
// empty name gives "EUnknown".
std::string ClassName(TAddr32 cls) {
  uint32_t namePtr = 0;
  uint8_t len = 0;
  char buf[256];
  if (!SafeRead(cls + kClassNameSlot, &namePtr, 4, nullptr) || !SafeRead(namePtr, &len, 1, nullptr) || !len ||
      !SafeRead(namePtr + 1, buf, len, nullptr))
    return "EUnknown";
  return std::string(buf, len);
}

// Collects the lines before any text is joined, because the exception mark, the line numbers and
// the cut all need to look at single lines again. Each line starts with eight address digits; what
// follows the blank starts at column 9, where the later steps write.
class Listing {
 public:
  std::vector<ListingLine> lines;
  LineKind Last() const { return lines.empty() ? LineKind::Other : lines.back().kind; }
  bool SeparatorJustWritten() const {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->kind == LineKind::Empty) continue;
      return it->kind == LineKind::Separator;
    }
    return false;
  }
  void Add(TAddr32 addr, const std::string& text, LineKind kind) {
    lines.push_back({addr, Hex8(addr) + (text.empty() ? "" : " " + text), kind});
  }
  void Empty(TAddr32 addr) { lines.push_back({addr, Hex8(addr), LineKind::Empty}); }
  void EmptyAfterCode(TAddr32 addr) {
    if (Last() == LineKind::Code) Empty(addr);
  }
  void Separator(TAddr32 addr) { Add(addr, kSeparator, LineKind::Separator); }
};

bool IsReturnOp(uint16_t op) { return op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF; }

}  // namespace

// Analyses the function, orders its areas by address, turns them into lines, then marks
// exceptAddr, adds source line numbers and cuts to limit. For an invalid function the text stays
// empty and info holds the error.
void DisassembleFunction(TAddr32 func, std::string& text, TAddr32 exceptAddr, int32_t limit, bool format,
                         TFunctionInfo& info) {
  text.clear();
  AnalyseFunction(func, info);
  if (!info.IsValid) return;

  TModule32 module;
  std::string bare;
  if (ModuleOfAddress32(func, module)) {
    bare = ExportNameOf32(module, func);
    if (bare.empty()) bare = HookName(func);
  }
  const std::string name = bare.empty() ? "sub_" + Hex(func) : "public " + bare;
  const std::string entryLabel = bare.empty() ? "sub_" + Hex(func) : bare;

  const TLineNumberHook lineHook = gLineNumberHook;
  int width = 0;
  if (lineHook) {
    int32_t line = 0;
    TAddr32 rb = 0, re = 0;
    // The line of the last code byte sets the number of digits. Without one, the line of
    // exceptAddr times 10 leaves a spare digit. Width 0 switches the numbering off.
    lineHook(info.CodeBegin + uint32_t(info.CodeLen) - 1, line, rb, re);
    if (!line && exceptAddr) {
      TAddr32 rb2 = 0, re2 = 0;
      lineHook(exceptAddr, line, rb2, re2);
      line *= 10;
    }
    if (line) width = int(IntToTextA(line).size());
  }

  std::vector<const TCodeArea*> order;
  for (const TCodeArea& a : info.CodeAreas) order.push_back(&a);
  std::sort(order.begin(), order.end(),
            [](const TCodeArea* x, const TCodeArea* y) { return x->AreaBegin < y->AreaBegin; });
  for (size_t i = 1; i < order.size(); ++i) {
    // AreaEnd is the last byte of an area, so an equal start is already an overlap; 0 marks an
    // area that was not walked.
    if (order[i]->AreaBegin <= order[i - 1]->AreaEnd || !order[i]->AreaEnd) {
      text = "Internal error in ParseFunction while composing the disassembling string...  :-(";
      return;
    }
  }
  auto areaAt = [&](TAddr32 a) -> const TCodeArea* {
    for (const TCodeArea* x : order)
      if (x->AreaBegin == a) return x;
    return nullptr;
  };

  Listing out;
  for (size_t k = 0; k < order.size(); ++k) {
    const TCodeArea& a = *order[k];
    const bool entry = a.AreaBegin == func;
    if (entry || (format && a.CalledFrom && !a.CaseBlock && !a.OnExceptBlock)) {
      out.EmptyAfterCode(a.AreaBegin);
      std::string label;
      if (entry) {
        label = name + ":";
        PadTo(label, 31);
        label += "  ; function entry point";
      } else {
        label = "loc_" + Hex(a.AreaBegin) + ":";
      }
      out.Add(a.AreaBegin, label, LineKind::Other);
    }
    if (a.CaseBlock) {
      if (format) {
        out.EmptyAfterCode(a.AreaBegin);
        if (!out.SeparatorJustWritten()) {
          out.Separator(a.AreaBegin);
          out.Empty(a.AreaBegin);
        }
      }
      // The end is inclusive: an area from $401000 to $401007 yields the entries at $401000 and
      // $401004. The 64-bit sum avoids a wrap at the top of the address space.
      for (TAddr32 at = a.AreaBegin; uint64_t(at) + 3 <= a.AreaEnd; at += 4) {
        uint32_t entryValue = 0;
        SafeRead(at, &entryValue, 4, nullptr);
        std::string t = "  dd loc_" + Hex(entryValue);
        if (at == a.AreaBegin) {
          PadTo(t, 31);
          t += "  ; case jump table";
        }
        out.Add(at, t, LineKind::Other);
      }
    } else if (a.OnExceptBlock) {
      // The block is a count followed by pairs of class and handler, 8 bytes a pair. A count above
      // 256 is cut there, and class 0 stands for the else branch.
      uint32_t count = 0;
      SafeRead(a.AreaBegin, &count, 4, nullptr);
      std::vector<std::pair<std::string, uint32_t>> pairs;
      size_t longest = 0;
      for (uint32_t i = 0; i < count && i < 256; ++i) {
        uint32_t cls = 0, handler = 0;
        SafeRead(a.AreaBegin + 4 + 8 * i, &cls, 4, nullptr);
        SafeRead(a.AreaBegin + 8 + 8 * i, &handler, 4, nullptr);
        pairs.push_back({cls ? ClassName(cls) : std::string(), handler});
        longest = std::max(longest, pairs.back().first.size());
      }
      for (uint32_t i = 0; i < pairs.size(); ++i) {
        std::string t;
        if (!pairs[i].first.empty()) {
          std::string cls = pairs[i].first;
          PadTo(cls, longest);
          t = "  on " + cls + " do";
        } else {
          t = "  else" + std::string(longest + 2, ' ');
        }
        t += " loc_" + Hex(pairs[i].second);
        out.Add(a.AreaBegin + 4 + 8 * i, t, LineKind::Other);
      }
    }
    if (a.CaseBlock || a.OnExceptBlock) {
      if (format) {
        out.Empty(a.AreaEnd + 1);
        out.Separator(a.AreaEnd + 1);
        out.Empty(a.AreaEnd + 1);
      }
      continue;
    }
    // A copy, as decoding updates it from one instruction to the next and info must keep the state
    // at the start of the area.
    TRegisterState regs = a.Registers;
    const bool lastArea = k + 1 == order.size();
    for (TAddr32 at = a.AreaBegin; at <= a.AreaEnd;) {
      TInstructionInfo ii;
      std::string line;
      InstrToText(at, line, &regs, true, ii);
      if (ii.NextInstr <= at || line.empty()) break;
      if (ii.RelTarget && ii.Target) {
        // A destination that starts an area of this function gets a label: the operand, with any
        // comment after it, is cut off behind the mnemonic and replaced.
        if (const TCodeArea* dest = areaAt(ii.Target)) {
          const size_t blank = line.find(' ', 11);
          if (blank != std::string::npos) line.resize(blank);
          PadTo(line, 19);
          if (line.back() != ' ') line += ' ';
          line += dest->AreaBegin == func ? entryLabel : "loc_" + Hex(dest->AreaBegin);
        }
      }
      out.lines.push_back({at, line, LineKind::Code});
      const uint16_t op = ii.OpcodeId;
      const bool moreCode = !(lastArea && ii.NextInstr > a.AreaEnd);
      if (format && moreCode && (ii.Call || ii.IsJump || IsReturnOp(op))) {
        out.Empty(ii.NextInstr);
        const TAddr32 t = ii.Target;
        // The test of t matters because the handler addresses are 0 where the run time has none. A
        // jump to one of these handlers gets a blank line but no separator.
        const bool toHandler = t && (t == AnyExceptHandlerAddr() || t == OnExceptHandlerAddr() ||
                                     t == FinallyHandlerAddr());
        const bool uncond = ii.IsJump && (op == 0xE9 || op == 0xEA || op == 0xEB || op == 0xFF);
        if ((uncond && !toHandler) || IsReturnOp(op)) {
          out.Separator(ii.NextInstr);
          out.Empty(ii.NextInstr);
        }
      }
      at = ii.NextInstr;
    }
  }

  std::vector<ListingLine>& lines = out.lines;
  // Must run before the numbering, which inserts text at the same column and would move the place
  // for the mark.
  if (exceptAddr)
    for (ListingLine& l : lines)
      if (l.kind == LineKind::Code && l.addr == exceptAddr && l.text.size() > 9) l.text[9] = '>';

  if (width) {
    int32_t line = 0, previous = 0;
    TAddr32 rb = 0, re = 0;
    for (ListingLine& l : lines) {
      lineHook(l.addr, line, rb, re);
      const bool changed = line != previous && line != 0;
      previous = line;
      const std::string num = IntToTextA(line, width, '0');
      if (l.text.size() > 9)
        l.text.insert(9, changed ? num + " " : std::string(width + 1, ' '));
      else if (changed)
        l.text += " " + num;
    }
  }

  size_t first = 0, last = lines.size();
  bool cutFront = false, cutBack = false;
  if (limit > 0) {
    size_t k = 0;
    if (exceptAddr) {
      // If no line lies at or after exceptAddr, k stays past the end and nothing is cut. Without
      // exceptAddr k is 0, and the listing keeps its first limit + 1 lines.
      k = lines.size();
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].addr >= exceptAddr) {
          k = i;
          break;
        }
    }
    if (k < lines.size()) {
      if (k + 1 > size_t(limit) * 12 / 10) {
        first = k - size_t(limit);
        cutFront = true;
      }
      if (k + 1 + size_t(limit) < lines.size()) {
        last = k + 1 + size_t(limit);
        cutBack = true;
      }
    }
  }
  text.reserve(200);
  if (cutFront) text += "[...]\r\n";
  for (size_t i = first; i < last; ++i) {
    text += lines[i].text;
    text += "\r\n";
  }
  if (cutBack) text += "[...]\r\n";
  if (text.size() >= 2) text.resize(text.size() - 2);
}
