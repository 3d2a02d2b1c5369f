// The function analyser on fixture functions of a real 32-bit image.
#include <gtest/gtest.h>

#include <algorithm>

#include "disasmFixture.h"

namespace {

const TCodeArea* AreaAt(const TFunctionInfo& info, TAddr32 begin) {
  for (const TCodeArea& a : info.CodeAreas)
    if (a.AreaBegin == begin) return &a;
  return nullptr;
}

class FuncAnalyse : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Fixture()["RetOnly"], 0u) << "fixture image not mapped"; }
  static TAddr32 F(const char* name) { return Fixture()[name]; }
  static void Analyse(const char* name, TFunctionInfo& info, TAddr32 halt = 0) {
    AnalyseFunctionEx(F(name), nullptr, 0, 0, 0, 0, halt, info);
  }
};

TEST_F(FuncAnalyse, SingleReturn) {
  TFunctionInfo info;
  Analyse("RetOnly", info);
  ASSERT_TRUE(info.IsValid);
  ASSERT_EQ(info.CodeAreas.size(), 1u);
  EXPECT_EQ(info.EntryPoint, F("RetOnly"));
  EXPECT_EQ(info.CodeBegin, F("RetOnly"));
  EXPECT_EQ(info.CodeLen, 1);
  EXPECT_FALSE(info.Interceptable);
  EXPECT_TRUE(info.Copy.IsValid);
  EXPECT_EQ(info.Copy.BufferLen, 5);
}

TEST_F(FuncAnalyse, CaseTableBehindTheJump) {
  TFunctionInfo info;
  Analyse("CaseFunc", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  const TAddr32 f = F("CaseFunc");
  const TAddr32 jump = f + 9, table = f + 0x10;
  int caseBlocks = 0;
  for (const TCodeArea& a : info.CodeAreas) {
    if (!a.CaseBlock) continue;
    ++caseBlocks;
    EXPECT_EQ(a.AreaBegin, table);
    EXPECT_EQ(a.AreaEnd, table + 15);
  }
  EXPECT_EQ(caseBlocks, 1);
  for (TAddr32 entry : {f + 0x20, f + 0x26, f + 0x2C, f + 0x32}) {
    const TCodeArea* a = AreaAt(info, entry);
    ASSERT_NE(a, nullptr) << std::hex << entry;
    EXPECT_EQ(a->CalledFrom, jump);
    EXPECT_EQ(a->AreaEnd, entry + 4);  // the load of EAX ends the area; the return is the next
  }
  ASSERT_NE(AreaAt(info, f + 0x38), nullptr);  // the default branch
  EXPECT_EQ(AreaAt(info, f + 0x38)->CalledFrom, f + 7);
  EXPECT_EQ(info.CodeLen, 0x3B);
  EXPECT_TRUE(info.UnknownTargets.empty());
  EXPECT_TRUE(info.Interceptable);
}

TEST_F(FuncAnalyse, HaltRoutineEndsThePath) {
  TFunctionInfo info;
  Analyse("HaltFunc", info, F("FixtureHalt"));
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  EXPECT_EQ(info.CodeLen, 0xC);
  for (const TCodeArea& a : info.CodeAreas)  // the two bytes behind the call are no code
    EXPECT_FALSE(a.AreaBegin <= F("HaltFunc") + 9 && a.AreaEnd >= F("HaltFunc") + 9);
  ASSERT_EQ(info.FarCalls.size(), 1u);
  EXPECT_EQ(info.FarCalls[0].Target, F("FixtureHalt"));
  EXPECT_TRUE(info.FarCalls[0].RelTarget);

  // Without knowing the halt routine the path runs into the bytes behind the call.
  Analyse("HaltFunc", info);
  EXPECT_FALSE(info.IsValid);
  EXPECT_EQ(info.LastErrorNo, 0x770001u);
  EXPECT_EQ(info.LastErrorStr, "Invalid code!");
}

TEST_F(FuncAnalyse, TrapInstructionEndsThePath) {
  // The compiler's and the program's traps (ud2) sit in ordinary functions, whose calls the
  // 32-bit stack walk must still prove.
  TFunctionInfo info;
  Analyse("TrapFunc", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  const TAddr32 f = F("TrapFunc");
  EXPECT_EQ(info.CodeLen, 9);
  for (const TCodeArea& a : info.CodeAreas)  // the two bytes behind the trap are no code
    EXPECT_FALSE(a.AreaBegin <= f + 6 && a.AreaEnd >= f + 6) << std::hex << a.AreaBegin << "-" << a.AreaEnd;
  ASSERT_NE(AreaAt(info, f + 8), nullptr);
  EXPECT_EQ(AreaAt(info, f + 8)->CalledFrom, f + 2);
}

TEST_F(FuncAnalyse, RegisterJumpResolvedOnRevisit) {
  TFunctionInfo info;
  Analyse("RegJump", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  const TAddr32 f = F("RegJump");
  const TCodeArea* target = AreaAt(info, f + 0xA);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->CalledFrom, f + 5);
  EXPECT_TRUE(info.UnknownTargets.empty());
  EXPECT_EQ(info.CodeLen, 0x10);
  // The jump's area starts behind the load and knows where EAX came from.
  const TCodeArea* jumpArea = AreaAt(info, f + 5);
  ASSERT_NE(jumpArea, nullptr);
  EXPECT_EQ(jumpArea->Registers.Reg[0], f + 1);
}

TEST_F(FuncAnalyse, JumpIntoAnInstructionIsInvalidCode) {
  TFunctionInfo info;
  Analyse("Overlap", info);
  EXPECT_FALSE(info.IsValid);
  EXPECT_EQ(info.LastErrorNo, 7798785u);
  EXPECT_EQ(info.LastErrorStr, "Invalid code!");
  EXPECT_EQ(info.LastErrorAddr, F("Overlap") + 9);
}

TEST_F(FuncAnalyse, ExceptionFrameHandlerIsCode) {
  TFunctionInfo info;
  Analyse("SehFunc", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  const TAddr32 handler = F("SehFunc") + 0x23;
  ASSERT_NE(AreaAt(info, handler), nullptr);
  EXPECT_EQ(AreaAt(info, handler)->AreaEnd, handler + 2);
  EXPECT_EQ(info.CodeLen, 0x26);
}

TEST_F(FuncAnalyse, FarCallsAndUnknownTargets) {
  TFunctionInfo info;
  Analyse("FarCalls", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  const TAddr32 f = F("FarCalls");
  ASSERT_EQ(info.FarCalls.size(), 2u);
  const TFarCall& mem = info.FarCalls[0];
  EXPECT_TRUE(mem.Call);
  EXPECT_EQ(mem.CodeAddr1, f + 1);
  EXPECT_EQ(mem.CodeAddr2, f + 7);
  EXPECT_EQ(mem.Target, 0x7ff01234u);
  EXPECT_EQ(mem.PPTarget, f + 3);
  EXPECT_FALSE(mem.RelTarget);
  EXPECT_EQ(info.FarCalls[1].Target, F("RetOnly"));
  EXPECT_TRUE(info.FarCalls[1].RelTarget);
  ASSERT_EQ(info.UnknownTargets.size(), 1u);
  EXPECT_TRUE(info.UnknownTargets[0].Call);
  EXPECT_EQ(info.UnknownTargets[0].CodeAddr1, f + 7);
  EXPECT_EQ(info.UnknownTargets[0].CodeAddr2, f + 9);
  EXPECT_EQ(info.Copy.BufferLen, info.CodeLen + 4 + 4);
}

TEST_F(FuncAnalyse, LoopToEntryAndInterception) {
  TFunctionInfo info;
  Analyse("LoopFunc", info);
  ASSERT_TRUE(info.IsValid);
  EXPECT_EQ(info.CodeLen, 4);
  EXPECT_EQ(AreaAt(info, F("LoopFunc"))->CalledFrom, F("LoopFunc") + 1);
  EXPECT_FALSE(info.Interceptable);  // four bytes are too few for the jump
  Analyse("Forms", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  EXPECT_TRUE(info.Interceptable);
}

TEST_F(FuncAnalyse, CompiledFunction) {
  TFunctionInfo info;
  Analyse("Compiled", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr << " at " << std::hex << info.LastErrorAddr;
  EXPECT_EQ(info.CodeBegin, F("Compiled"));
  EXPECT_GT(info.CodeLen, 20);
  // Areas never overlap.
  std::vector<TCodeArea> v = info.CodeAreas;
  std::sort(v.begin(), v.end(), [](const TCodeArea& a, const TCodeArea& b) { return a.AreaBegin < b.AreaBegin; });
  for (size_t i = 1; i < v.size(); ++i) EXPECT_GT(v[i].AreaBegin, v[i - 1].AreaEnd);
}

TEST_F(FuncAnalyse, UnknownJumpFillsTheGaps) {
  TFunctionInfo info;
  Analyse("GapFunc", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  const TAddr32 f = F("GapFunc");
  EXPECT_EQ(info.CodeLen, 0x1F);
  ASSERT_NE(AreaAt(info, f + 0x10), nullptr);
  ASSERT_NE(AreaAt(info, f + 0x16), nullptr);
  EXPECT_EQ(AreaAt(info, f + 0x10)->CalledFrom, 0u);  // found as a gap, not as a branch target
  for (const TCodeArea& a : info.CodeAreas) EXPECT_FALSE(a.CaseBlock);  // the table is elsewhere
  ASSERT_EQ(info.UnknownTargets.size(), 1u);
  EXPECT_FALSE(info.UnknownTargets[0].Call);

  // A gap that does not decode is left out; everything found before stays.
  Analyse("GapFail", info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  const TAddr32 g = F("GapFail");
  EXPECT_EQ(info.CodeLen, 9);
  ASSERT_EQ(info.CodeAreas.size(), 2u);
  EXPECT_EQ(AreaAt(info, g)->AreaEnd, g + 5);
  EXPECT_EQ(AreaAt(info, g + 8)->AreaEnd, g + 8);
}

TEST_F(FuncAnalyse, ExceptionHelpersOfTheRunTime) {
  const TAddr32 any = F("HandleAnyException"), on = F("HandleOnException"), fin = F("HandleFinally");
  TFunctionInfo info;
  // Any-exception: the except block behind the jump is code; the jump counts as far.
  TAddr32 f = F("AnyExceptFunc");
  AnalyseFunctionEx(f, nullptr, any, on, 0, fin, 0, info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  ASSERT_NE(AreaAt(info, f + 0xA), nullptr);
  EXPECT_EQ(info.CodeLen, 0x10);
  ASSERT_EQ(info.FarCalls.size(), 1u);
  EXPECT_EQ(info.FarCalls[0].Target, any);
  EXPECT_FALSE(info.FarCalls[0].Call);
  // Without the helper known the jump is a near one and the bytes behind it are not reached.
  AnalyseFunction(f, info);
  ASSERT_TRUE(info.IsValid);
  EXPECT_EQ(AreaAt(info, f + 0xA), nullptr);
  EXPECT_NE(AreaAt(info, any), nullptr);

  // On-exception: a table of count and (class, handler) pairs; each handler is code.
  f = F("OnExceptFunc");
  AnalyseFunctionEx(f, nullptr, any, on, 0, fin, 0, info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  int tables = 0;
  for (const TCodeArea& a : info.CodeAreas)
    if (a.OnExceptBlock) {
      ++tables;
      EXPECT_EQ(a.AreaBegin, f + 0xA);
      EXPECT_EQ(a.AreaEnd, f + 0xA + 2 * 8 + 4 - 1);
    }
  EXPECT_EQ(tables, 1);
  ASSERT_NE(AreaAt(info, f + 0x1E), nullptr);
  ASSERT_NE(AreaAt(info, f + 0x24), nullptr);
  EXPECT_EQ(AreaAt(info, f + 0x1E)->CalledFrom, f + 5);
  EXPECT_EQ(info.CodeLen, 0x2A);

  // Finally: the jump back behind the helper leads to a push whose value is code as well.
  f = F("FinallyFunc");
  AnalyseFunctionEx(f, nullptr, any, on, 0, fin, 0, info);
  ASSERT_TRUE(info.IsValid) << info.LastErrorStr;
  ASSERT_NE(AreaAt(info, f + 0x14), nullptr);  // the jump back
  ASSERT_NE(AreaAt(info, f + 0x16), nullptr);  // the pushed continuation
  EXPECT_EQ(info.CodeLen, 0x1C);
}

TEST_F(FuncAnalyse, JumpStubShownAsItsRoutine) {
  TFunctionInfo info;
  Analyse("StubCall", info);
  ASSERT_TRUE(info.IsValid);
  ASSERT_EQ(info.FarCalls.size(), 1u);
  EXPECT_EQ(info.FarCalls[0].Target, F("RetOnly"));
  EXPECT_EQ(info.CodeLen, 6);
}

TEST_F(FuncAnalyse, EntryInUnallocatedMemory) {
  TFunctionInfo info;
  AnalyseFunction(0x7FF00000, info);
  EXPECT_FALSE(info.IsValid);
  EXPECT_EQ(info.LastErrorNo, 87u);
  EXPECT_EQ(info.LastErrorAddr, 0x7FF00000u);
  EXPECT_FALSE(info.LastErrorStr.empty());
  EXPECT_TRUE(info.CodeAreas.empty());
}

}  // namespace
