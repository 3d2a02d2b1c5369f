// Function analyser: follows every code path of a function with the decoder.
#include <windows.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zetDisAsm.h"
#include "zetDisAsmInt.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// Goes out in LastErrorNo when a walk meets bytes that cannot be code. The other failure, a
// function address that is null or not committed, reports ERROR_INVALID_PARAMETER instead.
constexpr uint32_t kInvalidCodeError = 0x770001;
constexpr uint32_t kAreaStep = 8;

// Yields 0 for a pointer above 4 GB. Zero means "no address" throughout the analyser, so such a
// routine simply never matches a branch target.
TAddr32 Addr32(const void* p) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return v > 0xFFFFFFFFu ? 0 : TAddr32(v);
}

// The run time's routines that never return, found once (at the crash engine's start, see
// PrepareFunctionAnalysis) and kept: a walk of a thread that faulted while another thread keeps
// the loader lock must not ask the loader for them. One not found yet is asked for through the
// loader gate, and goes without when the gate says no.
struct TExportSlot {
  const wchar_t* module;
  const char* name;
  std::atomic<TAddr32> address{0};
};
TExportSlot gThrowHalt{L"msvcrt.dll", "_CxxThrowException"};
TExportSlot gExitHalt{L"kernel32.dll", "ExitProcess"};

TAddr32 ExportOf(TExportSlot& slot) {
  TAddr32 found = slot.address.load();
  if (found) return found;
  auto lookUp = [&] {
    if (HMODULE m = GetModuleHandleW(slot.module)) found = Addr32(reinterpret_cast<const void*>(GetProcAddress(m, slot.name)));
  };
  ThroughLoaderGate(lookUp, L"calls that never return (the loader lock stayed held)");
  // Only a successful lookup is kept. A zero leaves the slot open, so the next call asks again.
  if (found) slot.address = found;
  return found;
}

bool IsReturn(uint16_t op) { return op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF; }

// Splits a function into areas of code and data by a worklist. MarkCodeArea opens an area with
// AreaEnd 0, Run picks open areas, and WalkArea decodes each one and sets its end. HandleBranch
// turns every branch met on the way into a new area, a far call or an unknown target. Registers
// are followed in state_, and an area is closed as soon as they change, so the Registers stored
// with it hold for each of its instructions. The object is set up by AnalyseFunctionEx and runs
// once; results go straight into info_.
class Analyser {
 public:
  Analyser(TFunctionInfo& info, TDATryRead tryRead) : info_(info), tryRead_(tryRead) {}

  TAddr32 anyExcept = 0, onExcept = 0, autoExcept = 0, finallyAddr = 0;
  TAddr32 halts[5] = {};
  TNeverReturns neverReturns;

  void Run(TAddr32 func);

 private:
  TFunctionInfo& info_;
  TDATryRead tryRead_;
  TAddr32 func_ = 0;
  uint64_t rangeBegin_ = 0, rangeEnd_ = 0;  // inclusive
  std::vector<TCodeArea>& areas() { return info_.CodeAreas; }
  TRegisterState state_{};
  // Index of the area being walked. MarkCodeArea moves it when it splits that very area, so
  // WalkArea must go through areas()[walking_] and not keep the index it was given.
  size_t walking_ = SIZE_MAX;
  TAddr32 lastNext_ = 0;
  int memFarCalls_ = 0;

  bool IsHalt(TAddr32 t) const {
    if (!t) return false;
    for (TAddr32 h : halts)
      if (h && h == t) return true;
    return false;
  }
  void Append(const TCodeArea& a) {
    auto& v = areas();
    if (v.size() == v.capacity()) v.reserve(v.empty() ? kAreaStep : v.size() * 2);
    v.push_back(a);
  }
  void MarkCodeArea(TAddr32 begin, TAddr32 caller);
  void MarkDataBlock(TAddr32 begin, uint32_t length, bool caseBlock, bool onExceptBlock);
  bool WalkArea(size_t index);
  void HandleBranch(const TInstructionInfo& ii);
  TAddr32 StubTarget(TAddr32 target);
  // Exclusive bound for the current walk: the begin of the nearest area behind it, or the end of
  // the range plus one. With areas at 0x1000, 0x1040 and 0x1080, a walk from 0x1000 has the limit
  // 0x1040. It is 64 bits wide because rangeEnd_ may be 0xFFFFFFFF.
  uint64_t Limit() {
    uint64_t limit = rangeEnd_ + 1;
    const TAddr32 start = areas()[walking_].AreaBegin;
    for (const TCodeArea& a : areas())
      if (a.AreaBegin > start && a.AreaBegin < limit) limit = a.AreaBegin;
    return limit;
  }
  bool FindGap(TAddr32& gap);
  void Interception();
};

// Makes begin the start of an area, in one of three ways: merge into the area that already starts
// there, split a walked area that contains it, or append an open one for Run to walk. The register
// state is taken from state_, so callers must have that set first.
void Analyser::MarkCodeArea(TAddr32 begin, TAddr32 caller) {
  auto& v = areas();
  for (TCodeArea& a : v) {
    if (a.AreaBegin != begin) continue;
    // Keeps the caller nearest to begin on the side of the first one seen. For begin 0x1050 and
    // CalledFrom 0x1010, a caller at 0x1030 replaces it, while one at 0x1060 does not.
    if (caller && (!a.CalledFrom || (a.CalledFrom < caller && caller < begin) ||
                   (begin < caller && caller < a.CalledFrom)))
      a.CalledFrom = caller;
    // Two paths meet here, so only register values on which both agree survive; 0 stands for a
    // value that is not known.
    for (int r = 0; r < 8; ++r)
      if (a.Registers.Reg[r] != state_.Reg[r]) a.Registers.Reg[r] = 0;
    return;
  }
  for (size_t i = 0; i < v.size(); ++i) {
    TCodeArea& a = v[i];
    // Open areas have no extent yet, and data blocks must stay whole, so neither is split.
    if (!a.AreaEnd || a.CaseBlock || a.OnExceptBlock || a.AreaBegin >= begin || a.AreaEnd < begin) continue;
    const TAddr32 oldEnd = a.AreaEnd;
    // 0x1000-0x103F split at 0x1020 gives 0x1000-0x101F and 0x1020-0x103F. The tail gets its end
    // at once and is therefore not walked a second time.
    a.AreaEnd = begin - 1;
    for (int r = 0; r < 8; ++r)
      if (state_.Reg[r] != a.Registers.Reg[r]) state_.Reg[r] = 0;
    // Append may move the vector's storage, so the reference a must not be used after this; that
    // is why oldEnd was copied.
    Append({begin, oldEnd, false, false, caller, state_});
    // A backward jump into the area being walked: the current instruction now lies in the tail, so
    // the walk has to extend that one.
    if (i == walking_) walking_ = areas().size() - 1;
    return;
  }
  Append({begin, 0, false, false, caller, state_});
}

// The end is set from the start, so Run never takes the block for an open area and its bytes are
// not decoded.
void Analyser::MarkDataBlock(TAddr32 begin, uint32_t length, bool caseBlock, bool onExceptBlock) {
  Append({begin, begin + length - 1, caseBlock, onExceptBlock, 0, {}});
}

// A jump stub to an exported routine is shown as that routine.
TAddr32 Analyser::StubTarget(TAddr32 target) {
  uint8_t first = 0;
  if (!target || !SafeRead(target, &first, 1, tryRead_)) return 0;
  if (first != 0x00 && first != 0x02 && first != 0x03 && first != 0xE9 && first != 0xEB && first != 0xFF)
    return 0;
  TInstructionInfo stub;
  DecodeInstrEx(target, nullptr, false, tryRead_, stub);
  return stub.IsValid ? stub.Target : 0;
}

// Needs state_ to be the register state at the branch, since the areas it marks inherit it. Also
// called by Run for a branch whose target became known later.
void Analyser::HandleBranch(const TInstructionInfo& ii) {
  if (!ii.Call && !ii.IsJump) return;
  auto& unknown = info_.UnknownTargets;
  // The destination cannot be told yet, for instance a call through a register. It is listed once
  // per instruction, and Run tries it again when no open area is left.
  if ((!ii.PTarget && !ii.PPTarget) || !ii.Target) {
    const bool listed = std::any_of(unknown.begin(), unknown.end(),
                                    [&](const TUnknownTarget& u) { return u.CodeAddr1 == ii.InstrAddr; });
    if (!listed) unknown.push_back({ii.Call, ii.InstrAddr, ii.NextInstr});
    return;
  }
  const TAddr32 t = ii.Target;
  bool special = false;
  if (anyExcept && t == anyExcept) {
    special = true;
    MarkCodeArea(ii.NextInstr, 0);
  } else if (finallyAddr && t == finallyAddr) {
    special = true;
    MarkCodeArea(ii.NextInstr, 0);
    TInstructionInfo back;
    DecodeInstrEx(ii.NextInstr, nullptr, false, tryRead_, back);
    const TAddr32 t2 = back.Target;
    uint8_t push = 0;
    uint32_t pushed = 0;
    // When the code behind the call jumps back into the function, the five bytes before the jump's
    // target are checked for a push of an address, which is then walked too. For a target of
    // 0x1050 the push opcode is at 0x104B and its operand at 0x104C.
    if (back.IsValid && back.IsJump && t2 > func_ && t2 < ii.InstrAddr && SafeRead(t2 - 5, &push, 1, tryRead_) &&
        push == 0x68 && SafeRead(t2 - 4, &pushed, 4, tryRead_) && pushed > func_)
      MarkCodeArea(pushed, 0);
  } else if (onExcept && t == onExcept) {
    special = true;
    uint32_t count = 0;
    // The call is followed by a count and then eight bytes per entry, with the handler in the
    // second half. A count of 2 makes a block of 20 bytes with handlers at offsets 8 and 16. The
    // cap on the count keeps stray bytes from being read as a huge table.
    if (SafeRead(ii.NextInstr, &count, 4, tryRead_) && count < 256) {
      MarkDataBlock(ii.NextInstr, count * 8 + 4, false, true);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t handler = 0;
        if (SafeRead(ii.NextInstr + 4 + i * 8 + 4, &handler, 4, tryRead_) && handler)
          MarkCodeArea(handler, ii.InstrAddr);
      }
    }
  } else if (autoExcept && t == autoExcept) {
    special = true;
  }
  const bool outside = t < rangeBegin_ || t > rangeEnd_;
  // Calls with a long displacement are recorded and not followed, so the analysis stays within one
  // function. A jump inside the range counts as part of the function, unless it goes to one of the
  // exception routines.
  if (ii.TargetLen > 3 && (ii.Call || outside || special)) {
    TFarCall fc{ii.Call, ii.InstrAddr, ii.NextInstr, t, ii.RelTarget, ii.PTarget, ii.PPTarget};
    if (const TAddr32 t2 = StubTarget(t)) {
      TModule32 m1, m2;
      const bool named1 = ModuleOfAddress32(t, m1) && !ExportNameOf32(m1, t).empty();
      const bool named2 = ModuleOfAddress32(t2, m2) && !ExportNameOf32(m2, t2).empty();
      // The target is replaced only when the stub itself has no export name and its destination
      // has one.
      if (!named1 && named2) fc.Target = t2;
    }
    auto& farCalls = info_.FarCalls;
    if (std::none_of(farCalls.begin(), farCalls.end(), [&](const TFarCall& f) { return f.CodeAddr2 == fc.CodeAddr2; })) {
      farCalls.push_back(fc);
      // Counts the calls through memory, for which Run adds room to Copy.BufferLen.
      if (fc.PPTarget) ++memFarCalls_;
    }
  } else {
    MarkCodeArea(t, ii.InstrAddr);
  }
  for (size_t i = 0; i < unknown.size(); ++i) {
    if (unknown[i].CodeAddr1 == ii.InstrAddr) {
      // The target is known now. The last entry fills the hole, so the order of the list changes;
      // Run's loop over it relies on going downwards.
      unknown[i] = unknown.back();
      unknown.pop_back();
      break;
    }
  }
}

// Decodes from the start of an open area until the path ends, the registers change or the next
// area begins. False means that the bytes are no valid code or that an instruction runs into
// another area; Run then gives up the function, or just the gap it was trying.
bool Analyser::WalkArea(size_t index) {
  walking_ = index;
  state_ = areas()[index].Registers;
  TAddr32 addr = areas()[index].AreaBegin;
  uint64_t limit = Limit();
  TAddr32 pushedHandler = 0;
  bool pushPending = false;
  int caseState = 0;  // 1 compared, 2 armed
  int32_t caseCount = 0;
  int caseReg = -1;
  for (;;) {
    const TRegisterState before = state_;
    TInstructionInfo ii;
    TInstrDetails d;
    DecodeInstrCore(addr, &state_, false, tryRead_, ii, d);
    lastNext_ = ii.NextInstr;
    if (!ii.IsValid) {
      // ud2 faults on purpose (a trap that the compiler or the program placed): the path ends
      // there, as at a return. Any other invalid code is no function.
      uint8_t bytes[2] = {};
      if (!SafeRead(addr, bytes, 2, tryRead_) || bytes[0] != 0x0F || bytes[1] != 0x0B) return false;
      lastNext_ = addr + 2;
      if (lastNext_ > limit) return false;
      areas()[walking_].AreaEnd = addr + 1;
      break;
    }
    if (ii.NextInstr > limit) return false;
    // Must come before HandleBranch: MarkCodeArea finds a jump back into this area only if its end
    // already covers the current instruction.
    areas()[walking_].AreaEnd = ii.NextInstr - 1;
    const uint16_t op = ii.OpcodeId;
    if (IsReturn(op)) break;

    // Installation of an exception frame: the pushed handler is code of this function.
    if (pushPending) {
      // Matches a push of fs:[0], either with a 32-bit displacement of zero (seven bytes) or
      // through a register whose tracked value is 0 (three bytes). It has to follow the push of
      // the handler directly.
      const bool fsPush = d.segPrefix == 5 && op == 0xFF && d.regField == 6 && d.memOperand &&
                          ((ii.NextInstr - ii.InstrAddr == 3 && (d.modRm & 0xC0) == 0 && d.modRmReg >= 0 &&
                            !before.Reg[d.modRmReg]) ||
                           (ii.NextInstr - ii.InstrAddr == 7 && d.modRm == 0x35 && d.dispU == 0));
      if (fsPush) MarkCodeArea(pushedHandler, 0);
      pushPending = false;
    }
    if (op == 0x68 && ii.NextInstr - ii.InstrAddr == 5) {
      uint8_t next = 0;
      if (SafeRead(ii.NextInstr, &next, 1, tryRead_) && next == 0x64) {
        pushedHandler = uint32_t(d.immValue);
        pushPending = true;
      }
    }

    // Case tables: cmp reg, imm8; ja/jg (or jae/jge); jmp [table + reg*4] with the table behind.
    if (caseState == 2) {
      caseState = 0;
      if (op == 0xFF && d.modRm == 0x24 && (d.sib & 0xC7) == 0x85 && d.sibIndex == caseReg &&
          d.sibScale == 4 && d.dispU == ii.NextInstr && caseCount > 0) {
        // cmp eax, 5 with ja lets 0 to 5 through, so the count was raised to 6 and the table takes
        // 24 bytes; with jae it stays at 5. Leaving here also keeps the jump out of the unknown
        // targets.
        for (int32_t i = 0; i < caseCount; ++i) {
          uint32_t entry = 0;
          if (SafeRead(ii.NextInstr + 4 * i, &entry, 4, tryRead_)) MarkCodeArea(entry, ii.InstrAddr);
        }
        MarkDataBlock(ii.NextInstr, uint32_t(caseCount) * 4, true, false);
        break;
      }
    } else if (caseState == 1) {
      if (op == 0x77 || op == 0x7F || op == 0xF87 || op == 0xF8F) {
        ++caseCount;
        caseState = 2;
      } else if (op == 0x73 || op == 0x7D || op == 0xF83 || op == 0xF8D) {
        caseState = 2;
      } else {
        caseState = 0;
        caseCount = 0;
      }
    }
    if (op == 0x83 && d.modRm >= 0xF8) {
      caseCount = d.immValue;
      caseReg = d.modRm & 7;
      caseState = 1;
    }

    const size_t areasBefore = areas().size();
    HandleBranch(ii);
    // A new area may lie ahead, or a split may have moved walking_. After a forward jump to 0x1040
    // the walk must stop there.
    if (areas().size() != areasBefore) limit = Limit();

    // Nothing behind such a call is reached, and decoding on could run into data or the next
    // function. Jumps and calls through a stub are checked by the stub's destination.
    if (IsHalt(ii.Target) || ((ii.Call || ii.IsJump) && IsHalt(StubTarget(ii.Target)))) break;
    if (ii.Call && neverReturns && neverReturns(ii.InstrAddr, ii.Target, ii.NextInstr)) break;
    // Unconditional jumps do not fall through; HandleBranch has dealt with the target already.
    if (op == 0xE9 || op == 0xEA || op == 0xEB || (op == 0xFF && (d.regField == 4 || d.regField == 5))) break;

    // Closing the area at each register change is what lets Run decode any instruction later with
    // just the Registers of its area. At the limit, the same call merges this path's registers
    // into the area that starts there.
    const bool changed = memcmp(&before, &state_, sizeof before) != 0;
    if (changed || ii.NextInstr >= limit) {
      MarkCodeArea(ii.NextInstr, 0);
      break;
    }
    addr = ii.NextInstr;
  }
  return lastNext_ <= limit;
}

// Finds the first address not covered by the areas, counted from the lowest one. 0x1000-0x103F and
// 0x1060-0x108F give 0x1040. Needs at least one area, and all of them walked.
bool Analyser::FindGap(TAddr32& gap) {
  std::vector<const TCodeArea*> sorted;
  for (const TCodeArea& a : areas()) sorted.push_back(&a);
  std::sort(sorted.begin(), sorted.end(),
            [](const TCodeArea* x, const TCodeArea* y) { return x->AreaBegin < y->AreaBegin; });
  uint64_t highest = 0;
  for (const TCodeArea* a : sorted) highest = std::max<uint64_t>(highest, a->AreaEnd);
  uint64_t cur = sorted.front()->AreaBegin;
  for (const TCodeArea* a : sorted) {
    if (a->AreaBegin > cur) break;
    cur = std::max<uint64_t>(cur, uint64_t(a->AreaEnd) + 1);
  }
  // No gap if the areas join up to the highest end, or if that end is 1024 bytes or more past the
  // hole.
  if (cur >= highest + 1 || highest >= cur + 1024) return false;
  gap = TAddr32(cur);
  return true;
}

// Adds up the bytes that follow the entry without a break. Area 0 is the entry, since Run marks it
// first and a split leaves the front part in place.
void Analyser::Interception() {
  const auto& v = areas();
  uint64_t sum = 0;
  const TCodeArea* prev = &v[0];
  sum = uint64_t(prev->AreaEnd) - prev->AreaBegin + 1;
  for (bool found = true; found;) {
    found = false;
    for (const TCodeArea& a : v) {
      if (a.AreaBegin == uint64_t(prev->AreaEnd) + 1) {
        // The run ends at data and at an area that a branch leads to; an area reached only by
        // falling through has no CalledFrom and still counts.
        if (a.CaseBlock || a.OnExceptBlock || a.CalledFrom) break;
        sum += uint64_t(a.AreaEnd) - a.AreaBegin + 1;
        prev = &a;
        found = true;
        break;
      }
    }
  }
  // At least six bytes are needed. An entry area of 3 bytes with 4 more behind it passes.
  if (sum <= 5) return;
  info_.Interceptable = true;
  for (TAddr32 at = func_; at - func_ < 6;) {
    TInstructionInfo ii;
    DecodeInstrEx(at, nullptr, false, tryRead_, ii);
    // A short branch that cannot be widened, starting within the first six bytes, rules
    // interception out.
    if ((ii.Call || ii.IsJump) && (ii.PTarget || ii.PPTarget) && !ii.Widenable && ii.TargetLen < 4) {
      info_.Interceptable = false;
      return;
    }
    // Without progress, as after a failed decode, the loop would not end.
    if (ii.NextInstr <= at) break;
    at = ii.NextInstr;
  }
}

void Analyser::Run(TAddr32 func) {
  func_ = func;
  MEMORY_BASIC_INFORMATION mbi;
  if (!func || !VirtualQuery(HostPtr(func), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) {
    info_.IsValid = false;
    info_.LastErrorAddr = func;
    info_.LastErrorNo = ERROR_INVALID_PARAMETER;
    info_.LastErrorStr = ErrorTextA(ERROR_INVALID_PARAMETER);
    return;
  }
  const uint64_t allocBase = uint64_t(reinterpret_cast<uintptr_t>(mbi.AllocationBase));
  TAddr32 b = 0, e = 0;
  if (allocBase <= 0xFFFFFFFFu && ModuleCodeRange32(TAddr32(allocBase), b, e)) {
    rangeBegin_ = b;
    rangeEnd_ = e;
  } else {
    rangeBegin_ = allocBase;
    rangeEnd_ = std::min<uint64_t>(allocBase + mbi.RegionSize, 0x100000000ull) - 1;
  }
  info_.EntryPoint = func;
  info_.Interceptable = false;
  info_.Copy.IsValid = true;

  areas().reserve(kAreaStep);
  state_ = {};
  MarkCodeArea(func, 0);
  bool ok = true;
  for (;;) {
    // Searched from the start on every round, because each walk may append or split areas.
    size_t next = SIZE_MAX;
    for (size_t i = 0; i < areas().size() && next == SIZE_MAX; ++i)
      if (!areas()[i].AreaEnd) next = i;
    if (next == SIZE_MAX) {
      // Revisit branches whose destination was unknown, now with the register state of their area.
      auto& unknown = info_.UnknownTargets;
      for (size_t k = unknown.size(); k-- > 0 && next == SIZE_MAX;) {
        // A copy, because HandleBranch removes the entry once it is resolved. The last entry then
        // moves into slot k, which has been tried already as the loop counts down.
        const TUnknownTarget u = unknown[k];
        for (const TCodeArea& a : areas()) {
          if (!a.AreaEnd || a.CaseBlock || a.OnExceptBlock || u.CodeAddr1 < a.AreaBegin || u.CodeAddr1 > a.AreaEnd)
            continue;
          TRegisterState regs = a.Registers;
          TInstructionInfo ii;
          DecodeInstrEx(u.CodeAddr1, &regs, true, tryRead_, ii);
          if (ii.IsValid && ii.Target) {
            state_ = regs;
            const size_t before = areas().size();
            HandleBranch(ii);
            for (size_t i = before; i < areas().size(); ++i)
              if (!areas()[i].AreaEnd) next = i;
          }
          // Besides ending the search, this leaves the loop before a is touched again:
          // HandleBranch may have moved the vector's storage.
          break;
        }
      }
    }
    if (next == SIZE_MAX) {
      const bool anyJump = std::any_of(info_.UnknownTargets.begin(), info_.UnknownTargets.end(),
                                       [](const TUnknownTarget& u) { return !u.Call; });
      TAddr32 gap = 0;
      // Gaps are tried only while a jump with unknown destination remains, as such a jump may lead
      // there. An unknown call gives no reason to.
      if (!anyJump || !FindGap(gap)) break;
      const size_t areasBefore = areas().size();
      const auto areasSaved = areas();
      const auto unknownBefore = info_.UnknownTargets;
      const auto farBefore = info_.FarCalls;
      const int memFarBefore = memFarCalls_;
      state_ = {};
      MarkCodeArea(gap, 0);
      bool gapOk = true;
      // Walk the gap and whatever it reaches; a failure drops all of it.
      for (size_t i = areasBefore; i < areas().size() && gapOk; ++i)
        if (!areas()[i].AreaEnd) gapOk = WalkArea(i);
      if (!gapOk) {
        // Back to the state before the gap: a failed walk may also have split earlier areas.
        areas() = areasSaved;
        info_.UnknownTargets = unknownBefore;
        info_.FarCalls = farBefore;
        memFarCalls_ = memFarBefore;
        break;
      }
      continue;
    }
    if (!WalkArea(next)) {
      ok = false;
      break;
    }
  }
  areas().shrink_to_fit();
  if (!ok) {
    info_.IsValid = false;
    info_.LastErrorAddr = lastNext_;
    info_.LastErrorNo = kInvalidCodeError;
    info_.LastErrorStr = "Invalid code!";
    return;
  }
  info_.IsValid = true;
  // The entry need not be the lowest address, since a jump may lead to code before it. CodeLen
  // spans from the lowest to the highest byte, holes included.
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const TCodeArea& a : areas()) {
    lo = std::min<uint64_t>(lo, a.AreaBegin);
    hi = std::max<uint64_t>(hi, a.AreaEnd);
  }
  info_.CodeBegin = TAddr32(lo);
  info_.CodeLen = int32_t(hi - lo + 1);
  // A length of 0x90 with two calls through memory gives 144 + 4 + 8 = 156 bytes.
  info_.Copy.BufferLen = info_.CodeLen + 4 + 4 * memFarCalls_;
  Interception();
}

}  // namespace

// Zero turns the matching test in HandleBranch off, so these exception routines are recognised
// only when the caller of AnalyseFunctionEx passes their addresses.
TAddr32 AnyExceptHandlerAddr() { return 0; }
TAddr32 OnExceptHandlerAddr() { return 0; }
TAddr32 AutoExceptHandlerAddr() { return 0; }
TAddr32 FinallyHandlerAddr() { return 0; }
TAddr32 HaltRoutineAddr() { return Addr32(reinterpret_cast<const void*>(&abort)); }

// Clears info first, so nothing of an earlier result remains. An address of 0 selects the default
// routine. All of the analyser's addresses must be set before Run, which reads them on every
// branch.
void AnalyseFunctionEx(TAddr32 func, TDATryRead tryRead, TAddr32 anyExceptAddr, TAddr32 onExceptAddr,
                       TAddr32 autoExceptAddr, TAddr32 finallyAddr, TAddr32 haltAddr, TFunctionInfo& info,
                       const TNeverReturns& neverReturns) {
  info = TFunctionInfo{};
  Analyser a(info, tryRead);
  a.anyExcept = anyExceptAddr ? anyExceptAddr : AnyExceptHandlerAddr();
  a.onExcept = onExceptAddr ? onExceptAddr : OnExceptHandlerAddr();
  a.autoExcept = autoExceptAddr ? autoExceptAddr : AutoExceptHandlerAddr();
  a.finallyAddr = finallyAddr ? finallyAddr : FinallyHandlerAddr();
  // The run time's routines that never return end a code path like the halt routine.
  a.halts[0] = haltAddr ? haltAddr : HaltRoutineAddr();
  a.halts[1] = ExportOf(gThrowHalt);
  a.halts[2] = Addr32(reinterpret_cast<const void*>(&__cxxabiv1::__cxa_throw));
  a.halts[3] = ExportOf(gExitHalt);
  // Keeps abort as an end of path even when the caller gave a halt routine of its own in the first
  // slot.
  a.halts[4] = HaltRoutineAddr();
  a.neverReturns = neverReturns;
  a.Run(func);
}

// The results are not needed here; the calls fill the two slots, so that later analyses read the
// addresses without the loader. May be called again, and then looks up only what is still missing.
void PrepareFunctionAnalysis() {
  ExportOf(gThrowHalt);
  ExportOf(gExitHalt);
}

void AnalyseFunction(TAddr32 func, TFunctionInfo& info) { AnalyseFunctionEx(func, nullptr, 0, 0, 0, 0, 0, info); }
