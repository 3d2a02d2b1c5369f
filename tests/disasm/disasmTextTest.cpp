// The text disassembler: single instructions and listings of fixture functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disasmFixture.h"

namespace {

// Compares the text disassembler's output with exact strings. Text decodes one instruction in
// scratch memory and drops the address column, so its rows hold wherever PutCode placed the bytes.
// Listing disassembles whole functions, mostly exports of the fixture DLL, whose expected texts
// contain absolute addresses and so depend on the image sitting at its base. Line numbers and
// routine names come from the two fake hooks, which a test installs before listing and the
// DisAsmListing fixture removes afterwards.
std::string Text(std::initializer_list<uint8_t> bytes) {
  const TAddr32 at = PutCode(bytes);
  std::string text;
  TInstructionInfo info;
  InstrToText(at, text, nullptr, false, info);
  // Eight address digits and three spaces make 11 characters. Shorter text is returned whole,
  // because substr would throw on a start beyond the end and hide the failed comparison.
  return text.size() > 11 ? text.substr(11) : text;
}

TEST(DisAsmText, Instructions) {
  struct Row {
    std::initializer_list<uint8_t> bytes;
    const char* text;
  };
  // The rows also pin the number format. A displacement is signed, so byte F6 is -10 and prints as
  // -$a, while values below ten usually go without the $ sign. Push and enter keep it: the same
  // byte FF reads -1 in an add but $ffffffff in a push.
  const Row rows[] = {
      {{0x8B, 0xC3}, "mov     eax, ebx"},
      {{0xF3, 0xA4}, "rep movsb"},
      {{0x66, 0x98}, "cbw"},
      {{0x98}, "cwde"},
      {{0xDD, 0xD8}, "fstp    st"},
      {{0xD9, 0xC1}, "fld     st(1)"},
      {{0x0F, 0xAE, 0x38}, "clflush [eax]"},
      {{0xD8, 0xE1}, "fsub    st, st(1)"},
      {{0xDC, 0xE1}, "fsubr   st(1), st"},
      {{0xDE, 0xF9}, "fdivp   st(1), st"},
      {{0xDD, 0x45, 0xF8}, "fld     qword ptr [ebp-8]"},
      {{0xDF, 0xE0}, "fnstsw  ax"},
      {{0xD9, 0xE8}, "fld1"},
      {{0xDB, 0xE3}, "fninit"},
      {{0xF3, 0x0F, 0x10, 0xC1}, "movss   xmm0, xmm1"},
      {{0x66, 0x0F, 0x58, 0x00}, "addpd   xmm0, [eax]"},
      {{0xF2, 0x0F, 0x2C, 0xC1}, "cvttsd2si eax, xmm1"},
      {{0xF3, 0x0F, 0x2A, 0xC0}, "cvtsi2ss xmm0, eax"},
      {{0x0F, 0xFC, 0xC1}, "paddb   mm0, mm1"},
      {{0x66, 0x0F, 0xFC, 0xC1}, "paddb   xmm0, xmm1"},
      {{0x66, 0x0F, 0x6E, 0xC0}, "movd    xmm0, eax"},
      {{0xF3, 0x0F, 0x7E, 0xC1}, "movq    xmm0, xmm1"},
      {{0x66, 0x0F, 0x73, 0xD9, 0x08}, "psrldq  xmm1, 8"},
      {{0x0F, 0x0F, 0xC1, 0x9E}, "pfadd   mm0, mm1"},
      {{0x6A, 0xFF}, "push    $ffffffff"},
      {{0x66, 0x6A, 0xFF}, "push    $ffff"},
      {{0xC8, 0x10, 0x00, 0x01}, "enter   $10, $1"},
      {{0x9A, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}, "call    $1234:$56789abc"},
      {{0x64, 0xA1, 0x30, 0, 0, 0}, "mov     eax, fs:[$30]"},
      {{0xA2, 0x05, 0, 0, 0}, "mov     [5], al"},
      {{0xE6, 0x20}, "out     $20, al"},
      {{0xEE}, "out     dx, al"},
      {{0x66, 0xED}, "in      ax, dx"},
      {{0x0F, 0xA5, 0xC8}, "shld    eax, ecx, cl"},
      {{0xD1, 0xE0}, "shl     eax, 1"},
      {{0xC1, 0xF8, 0x1F}, "sar     eax, $1f"},
      {{0x83, 0xC0, 0xFF}, "add     eax, -1"},
      {{0x81, 0x28, 0x45, 0x23, 0x01, 0x00}, "sub     dword ptr [eax], $12345"},
      {{0x69, 0xC1, 0x34, 0x12, 0, 0}, "imul    eax, ecx, $1234"},
      {{0x67, 0x8B, 0x06, 0x34, 0x12}, "mov     eax, [$1234]"},
      {{0x67, 0x8B, 0x40, 0xFE}, "mov     eax, [bx+si-2]"},
      {{0x8B, 0x44, 0x24, 0xF6}, "mov     eax, [esp-$a]"},
      {{0x8B, 0x04, 0x8D, 0x10, 0, 0, 0}, "mov     eax, [ecx*4+$10]"},
      {{0x66, 0x89, 0x08}, "mov     [eax], cx"},
      {{0x0F, 0x1F, 0x00}, "nop     dword ptr [eax]"},
      {{0x0F, 0x90, 0xC0}, "seto    al"},
      {{0x0F, 0x4F, 0xC1}, "cmovg   eax, ecx"},
      {{0x0F, 0xB7, 0x06}, "movzx   eax, word ptr [esi]"},
      {{0x06}, "push    es"},
      {{0x0F, 0xA1}, "pop     fs"},
      {{0xF0, 0x0F, 0xB1, 0x0A}, "lock cmpxchg [edx], ecx"},
      {{0x0F, 0xC7, 0x0E}, "cmpxchg8b qword ptr [esi]"},
      {{0x0F, 0x20, 0xC0}, "mov     eax, cr0"},
      {{0x0F, 0x23, 0xC1}, "mov     dr0, ecx"},
      {{0x8C, 0xD8}, "mov     ax, ds"},
      {{0x91}, "xchg    eax, ecx"},
      {{0xD4, 0x0A}, "aam"},
      {{0xD4, 0x10}, "aam     $10"},
      {{0x0F, 0xBA, 0xE0, 0x05}, "bt      eax, 5"},
      {{0xF7, 0xD8}, "neg     eax"},
      {{0xFF, 0x74, 0x24, 0x04}, "push    dword ptr [esp+4]"},
  };
  for (const Row& r : rows) EXPECT_EQ(Text(r.bytes), r.text);
  // The address column and the padding of the operands to column 19.
  const TAddr32 at = PutCode({0x8B, 0xC3});
  std::string line;
  TInstructionInfo info;
  InstrToText(at, line, nullptr, false, info);
  char addr[16];
  std::snprintf(addr, sizeof addr, "%08x", at);
  // The operands start at column 19 because the mnemonic field is eight wide: 8 + 3 + 8.
  EXPECT_EQ(line, std::string(addr) + "   mov     eax, ebx");
  // Relative branches: sign, displacement and destination.
  const TAddr32 jz = PutCode({0x74, 0xFE});
  // The displacement counts from the end of the two-byte jump, so -2 leads back to the jump itself
  // and its own address is the expected destination.
  InstrToText(jz, line, nullptr, false, info);
  std::snprintf(addr, sizeof addr, "%x", jz);
  EXPECT_EQ(line.substr(11), std::string("jz      -2 ($") + addr + ")");
  // Nothing decoded: no text.
  InstrToText(0, line, nullptr, false, info);
  // The string still held the jump's text, so this also proves that a failed decode clears it.
  EXPECT_EQ(line, "");
}

// An exceptAddr of 0 marks no line, and a limit of 0 lists the whole function. The function info
// is dropped; a test that needs it calls DisassembleFunction itself.
std::string Listing(TAddr32 func, TAddr32 exceptAddr, int limit, bool format) {
  std::string text;
  TFunctionInfo info;
  DisassembleFunction(func, text, exceptAddr, limit, format, info);
  std::string out;
  // The raw string literals below have bare newlines, so the carriage returns must go before
  // comparing.
  for (char ch : text)
    if (ch != '\r') out += ch;
  return out;
}

// Line numbers of the fake debug information: one source line per 16 bytes of the fixture.
void FakeLines(TAddr32 address, int32_t& line, TAddr32& rangeBegin, TAddr32& rangeEnd) {
  if (!address || (line && rangeBegin <= address && address < rangeEnd)) return;
  if (address < 0x10000000 || address >= 0x10010000) return;
  // Lines count from 1: address 0x100010E0 gives 0x10E0 / 16 + 1 = 271, the first number in the
  // listing of Forms.
  line = int32_t((address - 0x10000000) / 16 + 1);
  rangeBegin = address & ~15u;
  rangeEnd = rangeBegin + 16;
}

// Covers the 64 KB block that PutCode fills and names a routine by its offset there in decimal.
// Other addresses get an empty name.
void FakeNames(TAddr32 address, std::wstring& name) {
  name.clear();
  if (address >= 0x30000000 && address < 0x30010000) name = L"scratch.Routine" + std::to_wstring(address & 0xFFFF);
}

class DisAsmListing : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no listing is tried on an image that is not
  // mapped.
  void SetUp() override { ASSERT_NE(Fixture()["RetOnly"], 0u); }
  void TearDown() override {
    SetLineNumberHook(nullptr);
    SetProcNameHook(nullptr);
  }
};

// Formatted output puts an empty address row before each new block and adds a separator line where
// control cannot fall through, as after the jmp, the table or a ret. After the conditional ja
// there is only the empty row. The table holds four entries, matching the compare with 3, and its
// last one is at 10001020 + 3 * 4 = 1000102c.
TEST_F(DisAsmListing, CaseTableFormatted) {
  EXPECT_EQ(Listing(Fixture()["CaseFunc"], 0, 0, true), R"(10001010 public CaseFunc:                 ; function entry point
10001010   mov     eax, [esp+4]
10001014   cmp     eax, 3
10001017   ja      loc_10001048
10001019
10001019   jmp     dword ptr [eax*4+$10001020]
10001020
10001020 ; ---------------------------------------------------------
10001020
10001020   dd loc_10001030                ; case jump table
10001024   dd loc_10001036
10001028   dd loc_1000103c
1000102c   dd loc_10001042
10001030
10001030 ; ---------------------------------------------------------
10001030
10001030 loc_10001030:
10001030   mov     eax, $a
10001035   ret
10001036
10001036 ; ---------------------------------------------------------
10001036
10001036 loc_10001036:
10001036   mov     eax, $b
1000103b   ret
1000103c
1000103c ; ---------------------------------------------------------
1000103c
1000103c loc_1000103c:
1000103c   mov     eax, $c
10001041   ret
10001042
10001042 ; ---------------------------------------------------------
10001042
10001042 loc_10001042:
10001042   mov     eax, $d
10001047   ret
10001048
10001048 ; ---------------------------------------------------------
10001048
10001048 loc_10001048:
10001048   xor     eax, eax
1000104a   ret)");
}

// Without formatting, the label rows, empty rows and separators vanish, but branches still name
// loc_ targets, to be found by the address column. A branch to the entry uses the function's name.
TEST_F(DisAsmListing, PlainListingLabelsOnlyTheEntry) {
  EXPECT_EQ(Listing(Fixture()["LoopFunc"], 0, 0, false), R"(100010d0 public LoopFunc:                 ; function entry point
100010d0   dec     ecx
100010d1   jnz     LoopFunc
100010d3   ret)");
  EXPECT_EQ(Listing(Fixture()["CaseFunc"], 0, 0, false), R"(10001010 public CaseFunc:                 ; function entry point
10001010   mov     eax, [esp+4]
10001014   cmp     eax, 3
10001017   ja      loc_10001048
10001019   jmp     dword ptr [eax*4+$10001020]
10001020   dd loc_10001030                ; case jump table
10001024   dd loc_10001036
10001028   dd loc_1000103c
1000102c   dd loc_10001042
10001030   mov     eax, $a
10001035   ret
10001036   mov     eax, $b
1000103b   ret
1000103c   mov     eax, $c
10001041   ret
10001042   mov     eax, $d
10001047   ret
10001048   xor     eax, eax
1000104a   ret)");
}

TEST_F(DisAsmListing, OperandFormsCommentsMarkAndLineNumbers) {
  SetLineNumberHook(FakeLines);
  EXPECT_EQ(Listing(Fixture()["Forms"], Fixture()["Forms"] + 0x22, 0, true),
            R"(100010e0 271 public Forms:                    ; function entry point
100010e0       push    ebp
100010e1       mov     ebp, esp
100010e3       mov     eax, [ebx+esi*4+$10]
100010e7       mov     ecx, [ebp-8]
100010ea       mov     dword ptr [ebp+8], $12345678
100010f1 272   add     byte ptr [eax], 5
100010f4       sub     esp, $c
100010f7       cmp     eax, -$14
100010fa       mov     al, fs:[$20]
10001100 273   push    $ffffffff
10001102     > push    $10002008              ; 'Hello, fixture world'
10001107       mov     edx, [$10002004]       ; 'Hello, fixture world'
1000110d       movzx   eax, byte ptr [ecx]
10001110 274   rep movsb
10001112       cbw
10001114       cwde
10001115       fld     st(1)
10001117       fstp    st
10001119       clflush [eax]
1000111c       shl     eax, 1
1000111e       sar     edx, cl
10001120 275   in      al, dx
10001121       out     dx, eax
10001122       lea     esi, [esi+esi*2]
10001125       mov     eax, [eax*8]
1000112c       call    -$131 ($10001000)      ; RetOnly
10001131 276
10001131       test    al, al
10001133       jz      loc_10001137
10001135
10001135       xor     eax, eax
10001137
10001137     loc_10001137:
10001137       leave
10001138       ret     4)");
}

TEST_F(DisAsmListing, LimitKeepsTheLinesAroundTheException) {
  const TAddr32 f = Fixture()["LongFunc"];
  const std::string text = Listing(f, f + 90 * 3, 20, false);
  std::vector<std::string> lines;
  // The listing has no newline at its end, so the last line is stored before the loop stops. A
  // trailing newline would add an empty entry and upset the count below.
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Twenty lines on each side of the exception, the marked line and two cut marks make 43. Every
  // instruction here is three bytes long, so entries 1, 21 and 41 are instructions 70, 90 and 110.
  ASSERT_EQ(lines.size(), 43u);
  EXPECT_EQ(lines.front(), "[...]");
  char expect[64];
  std::snprintf(expect, sizeof expect, "%08x   add     eax, 1", f + 70 * 3);
  EXPECT_EQ(lines[1], expect);
  std::snprintf(expect, sizeof expect, "%08x > add     eax, 1", f + 90 * 3);
  EXPECT_EQ(lines[21], expect);
  std::snprintf(expect, sizeof expect, "%08x   add     eax, 1", f + 110 * 3);
  EXPECT_EQ(lines[41], expect);
  EXPECT_EQ(lines.back(), "[...]");

  // Without an exception address: the first lines, then the end mark.
  const std::string head = Listing(f, 0, 20, false);
  EXPECT_EQ(head.rfind("[...]"), head.size() - 5);
  // Together with the rfind above, this proves that there is a single mark and that it ends the
  // text.
  EXPECT_EQ(head.find("[...]"), head.size() - 5);
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 21);
  // A short function is not cut.
  EXPECT_EQ(Listing(Fixture()["LoopFunc"], Fixture()["LoopFunc"] + 3, 20, false).find("[...]"), std::string::npos);
}

TEST_F(DisAsmListing, NamesFromTheHookAndWithout) {
  // A routine in memory without an image: "sub_" name, or the name hook's answer.
  const TAddr32 callee = PutCode({0xC3});
  const TAddr32 f = PutCode({0xE8, 0, 0, 0, 0, 0xC3});
  // The call's own address is known only after PutCode returns, so the displacement is patched in
  // afterwards. It counts from the end of the five-byte call: a callee 16 bytes before f gives
  // -21.
  const int32_t rel = int32_t(callee - (f + 5));
  memcpy(reinterpret_cast<void*>(uintptr_t(f + 1)), &rel, 4);
  char addr[16];
  std::snprintf(addr, sizeof addr, "%x", f);
  std::string text = Listing(f, 0, 0, false);
  // The name follows the eight address digits and a space directly: a made-up name is not
  // announced as public.
  EXPECT_EQ(text.substr(9, 4 + strlen(addr) + 1), std::string("sub_") + addr + ":");
  EXPECT_EQ(text.find(';'), 42u);  // the entry comment
  EXPECT_EQ(text.find(';', 43), std::string::npos);  // no name for the call
  SetProcNameHook(FakeNames);
  text = Listing(f, 0, 0, false);
  EXPECT_NE(text.find("public scratch.Routine" + std::to_string(f & 0xFFFF) + ":"), std::string::npos);
  EXPECT_NE(text.find("  ; scratch.Routine" + std::to_string(callee & 0xFFFF)), std::string::npos);
}

TEST_F(DisAsmListing, CallThroughAStubNamesTheRoutine) {
  // The operand keeps the address really called, 10001355 + 1 = 10001356, while the comment names
  // the routine that the stub there jumps to.
  EXPECT_EQ(Listing(Fixture()["StubCall"], 0, 0, false), R"(10001350 public StubCall:                 ; function entry point
10001350   call    +1 ($10001356)         ; RetOnly
10001355   ret)");
}

TEST_F(DisAsmListing, InvalidFunctionGivesNoText) {
  // Starts with old content to show that a failed analysis empties the text instead of leaving it.
  std::string text = "old";
  TFunctionInfo info;
  DisassembleFunction(Fixture()["Overlap"], text, 0, 0, true, info);
  EXPECT_FALSE(info.IsValid);
  EXPECT_EQ(text, "");
}

}  // namespace
