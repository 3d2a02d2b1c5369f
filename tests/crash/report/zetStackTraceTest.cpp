// The 32-bit stack scan on code and a stack mapped low, at the addresses they name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../disasm/disasmFixture.h"
#include "zetDisAsm.h"
#include "zetMapFile.h"
#include "zetStackTrace.h"

namespace {

constexpr TAddr32 kCode = 0x32000000, kStack = 0x32100000;

class TLowPages {
 public:
  TLowPages() {
    code_ = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(uintptr_t(kCode)), 0x1000,
                                               MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    stack_ = static_cast<uint32_t*>(VirtualAlloc(reinterpret_cast<void*>(uintptr_t(kStack)), 0x1000,
                                                 MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  ~TLowPages() {
    if (code_) VirtualFree(code_, 0, MEM_RELEASE);
    if (stack_) VirtualFree(stack_, 0, MEM_RELEASE);
  }
  bool Ok() const { return code_ && stack_; }
  void Code(TAddr32 at, std::initializer_list<uint8_t> bytes) { memcpy(code_ + (at - kCode), bytes.begin(), bytes.size()); }
  void Slot(TAddr32 at, uint32_t value) { stack_[(at - kStack) / 4] = value; }

 private:
  uint8_t* code_ = nullptr;
  uint32_t* stack_ = nullptr;
};

struct TEntry {
  bool frameSlot;
  uintptr_t address;
  bool operator==(const TEntry&) const = default;
};

std::vector<TEntry> Entries(const std::string& prepared) {
  std::vector<TEntry> out;
  const std::vector<uintptr_t> addrs = PreparedStackAddresses(prepared);
  for (size_t i = 0; i < addrs.size(); ++i) out.push_back({prepared[4 + i * (1 + sizeof(uintptr_t))] != 0, addrs[i]});
  return out;
}

}  // namespace

TEST(ZetStackScan, CallInstructionTest) {
  TLowPages pages;
  ASSERT_TRUE(pages.Ok());
  pages.Code(kCode + 0x10, {0xE8, 0, 0, 0, 0});                  // relative call
  pages.Code(kCode + 0x30, {0xFF, 0xD0});                        // call eax
  pages.Code(kCode + 0x50, {0xFF, 0x15, 0x44, 0x33, 0x22, 0x11});  // call [address]
  pages.Code(kCode + 0x70, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90});
  pages.Code(kCode + 0x90, {0x9A, 1, 2, 3, 4, 5, 6});             // far call
  pages.Code(kCode + 0xB0, {0xFF, 0xE0});                        // jmp eax: no call
  const struct {
    TAddr32 r;
    bool call;
  } cases[] = {{kCode + 0x15, true}, {kCode + 0x32, true}, {kCode + 0x56, true}, {kCode + 0x78, false},
               {kCode + 0x97, true}, {kCode + 0xB2, false}, {kCode + 3, false}};
  TDATryRead snap = BeginGuardedReads();
  for (const auto& c : cases) EXPECT_EQ(LooksLikeReturnAddress(c.r, snap), c.call) << std::hex << c.r;
  EndGuardedReads(snap);
}

TEST(ZetStackScan, PreparedStackFlagsFrameSlotsAndKeepsStaleCalls) {
  TLowPages pages;
  ASSERT_TRUE(pages.Ok());
  pages.Code(kCode + 0x10, {0xE8, 0, 0, 0, 0});
  pages.Code(kCode + 0x30, {0xFF, 0xD0});
  pages.Code(kCode + 0x50, {0xFF, 0x15, 0x44, 0x33, 0x22, 0x11});
  const TAddr32 r1 = kCode + 0x15, r2 = kCode + 0x32, r3 = kCode + 0x56, noCall = kCode + 0x78;
  // Frames at +100, +200 and +300, each saved frame pointer followed by its return address.
  pages.Slot(kStack + 0x100, kStack + 0x200), pages.Slot(kStack + 0x104, r1);
  pages.Slot(kStack + 0x200, kStack + 0x300), pages.Slot(kStack + 0x204, r2);
  pages.Slot(kStack + 0x300, 0), pages.Slot(kStack + 0x304, r3);
  pages.Slot(kStack + 0x180, noCall);
  pages.Slot(kStack + 0x190, r2);  // stale, but it passes the call test
  TDATryRead snap = BeginGuardedReads();
  EXPECT_EQ(ListEbpFrames(kStack + 0x100, kStack + 0x80, kStack + 0x1000, snap),
            (std::vector<TAddr32>{kStack + 0x104, kStack + 0x204, kStack + 0x304}));
  const std::string prepared = PrepareStack32(kStack + 0x1000, kStack + 0x80, kStack + 0x100, false, 0, snap);
  EXPECT_EQ(Entries(prepared), (std::vector<TEntry>{{true, r3}, {true, r2}, {false, r2}, {true, r1}}));
  // With a stop address the scan ends before the slot that holds it.
  const std::string stopped = PrepareStack32(kStack + 0x1000, kStack + 0x80, kStack + 0x100, true, r2, snap);
  EXPECT_EQ(Entries(stopped), (std::vector<TEntry>{{true, r3}}));
  // An unreadable stack gives no entries and no fault.
  EXPECT_TRUE(Entries(PrepareStack32(0x7000, 0x1000, 0x1000, false, 0, snap)).empty());
  EndGuardedReads(snap);
}

TEST(ZetStackScan, PreparedStackOfThisThreadListsItsCallers) {
  const std::string prepared = PrepareStack(0, 0, 0, false, 0);
  const std::vector<uintptr_t> addrs = PreparedStackAddresses(prepared);
  ASSERT_GE(addrs.size(), 3u);
  // Oldest first: the newest entry returns into this test's body.
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(addrs.back()), &module);
  EXPECT_EQ(module, GetModuleHandleW(nullptr));
}

// ---- the heuristic trace over the fixture image mapped at its own address ----

namespace {

const FixtureImage& StackFixture() {
  static FixtureImage image;
  static const bool loaded = image.Load(L"stackFixture.dll", L"crash");
  (void)loaded;
  return image;
}

TAddr32 Fn(const char* name) {
  const FixtureImage& f = StackFixture();
  if (TAddr32 a = f[name]) return a;
  return f[std::string("_") + name];
}

// The address after the first call instruction in fn, and that instruction's start.
struct TCall {
  TAddr32 site, ret;
};
TCall FirstCall(TAddr32 fn) {
  for (TAddr32 at = fn; at < fn + 64;) {
    TInstructionInfo ii;
    DecodeInstr(at, ii);
    if (!ii.IsValid) break;
    if (ii.Call) return {at, ii.NextInstr};
    at = ii.NextInstr;
  }
  return {0, 0};
}

std::vector<TTraced32> Trace(TTrace32Request q) {
  TDATryRead snap = BeginGuardedReads();
  std::vector<TTraced32> out = TraceStack32(q, snap);
  EndGuardedReads(snap);
  return out;
}

std::vector<TAddr32> Sites(const std::vector<TTraced32>& items) {
  std::vector<TAddr32> out;
  for (const TTraced32& t : items) out.push_back(t.codeAddr);
  return out;
}

}  // namespace

class ZetStackTrace32 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pages_.Ok());
    ASSERT_NE(Fn("Leaf"), 0u) << "stack fixture not mapped";
    base_ = FirstCall(Fn("Base"));
    outer_ = FirstCall(Fn("Outer"));
    middle_ = FirstCall(Fn("Middle"));
    inner_ = FirstCall(Fn("Inner"));
    stale_ = FirstCall(Fn("Stale"));
    ASSERT_EQ(middle_.ret - middle_.site, 2u);  // FF D0
    ASSERT_EQ(inner_.ret - inner_.site, 6u);    // FF 15
  }
  // Base -> Outer (frame) -> Middle (frameless) -> Inner (frame) -> Leaf, stopped at Leaf + 1.
  TTrace32Request CallChain() {
    pages_.Slot(kStack + 0xF04, base_.ret);
    pages_.Slot(kStack + 0xF00, 0);  // Outer's saved frame pointer
    pages_.Slot(kStack + 0xEFC, outer_.ret);
    pages_.Slot(kStack + 0xEF8, 0x1234);  // Middle's saved esi
    pages_.Slot(kStack + 0xEF4, middle_.ret);
    pages_.Slot(kStack + 0xEF0, kStack + 0xF00);  // Inner's frame
    pages_.Slot(kStack + 0xEEC, inner_.ret);
    TTrace32Request q;
    q.stackTop = kStack + 0x1000;
    q.stackBottom = kStack + 0xEEC;
    q.framePointer = kStack + 0xEF0;
    q.currentAddr = Fn("Leaf") + 1;
    return q;
  }
  // A stack laid out from the slot at top down, one value a slot, traced up to Leaf + 1.
  TTrace32Request Stack(TAddr32 top, std::initializer_list<uint32_t> values, TAddr32 framePointer = 0) {
    TAddr32 at = top;
    for (const uint32_t v : values) pages_.Slot(at, v), at -= 4;
    TTrace32Request q;
    q.stackTop = kStack + 0x1000;
    q.stackBottom = at + 4;
    q.framePointer = framePointer;
    q.currentAddr = Fn("Leaf") + 1;
    return q;
  }
  std::vector<TAddr32> ExpectedChain() {
    return {base_.site, outer_.site, middle_.site, inner_.site, Fn("Leaf") + 1};
  }
  TLowPages pages_;
  TCall base_{}, outer_{}, middle_{}, inner_{}, stale_{};
};

TEST_F(ZetStackTrace32, FramesAndFramelessCallsFormOneChain) {
  const std::vector<TTraced32> items = Trace(CallChain());
  EXPECT_EQ(Sites(items), ExpectedChain());
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(items.back().topItem);
  EXPECT_EQ(items.back().afterInstr, Fn("Leaf") + 2);  // after the current nop
  for (size_t i = 0; i + 1 < items.size(); ++i) EXPECT_FALSE(items[i].topItem);
}

TEST_F(ZetStackTrace32, StaleReturnAddressesOffTheChainAreDropped) {
  TTrace32Request q = CallChain();
  pages_.Slot(kStack + 0xEF8, stale_.ret);  // where Middle saved esi: an earlier call's leftover
  pages_.Slot(kStack + 0xF80, stale_.ret);  // above the oldest frame
  pages_.Slot(kStack + 0xF40, 0x7FFE0000);  // no code there
  const std::vector<TTraced32> items = Trace(q);
  std::vector<TAddr32> sites = Sites(items);
  EXPECT_EQ(std::count(sites.begin(), sites.end(), stale_.site), 0) << "stale call kept";
  EXPECT_EQ(sites, ExpectedChain());
}

TEST_F(ZetStackTrace32, RecursionKeepsOneCopyOfTheRepeatedCalls) {
  const TCall self = FirstCall(Fn("Recurse")), start = FirstCall(Fn("StartRecurse"));
  // StartRecurse's frame calls Recurse, which calls itself four times.
  pages_.Slot(kStack + 0xF04, base_.ret);
  pages_.Slot(kStack + 0xF00, 0);
  TAddr32 frame = kStack + 0xF00, slot = kStack + 0xEFC;
  std::vector<TAddr32> rets{start.ret, self.ret, self.ret, self.ret, self.ret};
  for (TAddr32 r : rets) {
    pages_.Slot(slot, r);
    pages_.Slot(slot - 4, frame);
    frame = slot - 4;
    slot -= 8;
  }
  TTrace32Request q;
  q.stackTop = kStack + 0x1000;
  q.stackBottom = slot + 4;
  q.framePointer = frame;
  q.currentAddr = Fn("Recurse") + 3;  // dec ecx in the newest call
  const std::vector<TAddr32> sites = Sites(Trace(q));
  EXPECT_EQ(sites, (std::vector<TAddr32>{base_.site, start.site, self.site, Fn("Recurse") + 3}));
}

TEST_F(ZetStackTrace32, UnreadableStackOrCodeRemovesOnlyCandidates) {
  // An unreadable stack: only the top item.
  TTrace32Request q;
  q.stackTop = 0x7000;
  q.stackBottom = 0x1000;
  q.framePointer = 0x1000;
  q.currentAddr = Fn("Leaf");
  EXPECT_EQ(Sites(Trace(q)), (std::vector<TAddr32>{Fn("Leaf")}));
  // An external exception at an address that cannot be read still gives its top line.
  q = CallChain();
  q.exception = q.external = true;
  q.currentAddr = 0x00050000;
  const std::vector<TTraced32> items = Trace(q);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().codeAddr, 0x00050000u);
  EXPECT_TRUE(items.back().topItem);
}

TEST_F(ZetStackTrace32, PreparedStackGivesTheCandidates) {
  TTrace32Request q = CallChain();
  TDATryRead snap = BeginGuardedReads();
  q.preparedStack = PrepareStack32(q.stackTop, q.stackBottom, q.framePointer, false, 0, snap);
  EndGuardedReads(snap);
  q.stackBottom = q.stackTop - 8;  // the scan must not be what finds them
  EXPECT_EQ(Sites(Trace(q)), ExpectedChain());
}

// Traces run side by side (a report's threads, a trace of the process during a report): each
// must come out whole, and none may damage the heap under another.
TEST_F(ZetStackTrace32, TracesSideBySideEachGetTheWholeChain) {
  const TTrace32Request q = CallChain();
  const std::vector<TAddr32> expected = ExpectedChain();
  std::atomic<int> wrong{0}, done{0}, ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // All start together: the first traces of a process fill the catalogs.
      ++ready;
      while (ready.load() < 8) Sleep(0);
      for (int i = 0; i < 200; ++i) {
        TDATryRead snap = BeginGuardedReads();
        const std::vector<TTraced32> items = TraceStack32(q, snap);
        EndGuardedReads(snap);
        if (Sites(items) != expected) ++wrong;
        ++done;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), 8 * 200);
  EXPECT_EQ(wrong.load(), 0);
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  for (DWORD i = 0; i < count && i < 256; ++i) EXPECT_TRUE(HeapValidate(heaps[i], 0, nullptr)) << "heap " << i;
}

namespace {
std::vector<std::wstring> Names(const std::vector<TTraced32>& items) {
  std::vector<std::wstring> out;
  for (const TTraced32& t : items) out.push_back(t.functionName);
  return out;
}
}  // namespace

// A throw's place is the return address of its call. Where the call ends its function (a
// noexcept function, a call that never returns), that address is the next function's first
// byte: the top line must still be the call, and the callers must link to it.
TEST_F(ZetStackTrace32, ThrowAtTheEndOfAFunctionStartsAtItsCall) {
  const TCall calls = FirstCall(Fn("CallsNoReturn")), noReturn = FirstCall(Fn("NoReturn"));
  ASSERT_EQ(noReturn.ret, Fn("AfterNoReturn"));
  pages_.Slot(kStack + 0xF00, 0);
  pages_.Slot(kStack + 0xEFC, calls.ret);
  pages_.Slot(kStack + 0xEF8, kStack + 0xF00);  // NoReturn's frame
  pages_.Slot(kStack + 0xEF4, noReturn.ret);    // the throw's call
  pages_.Slot(kStack + 0xEF0, 0x1111);          // the thrower's machinery below it
  pages_.Slot(kStack + 0xEEC, stale_.ret);
  TTrace32Request q;
  q.stackTop = kStack + 0x1000;
  q.stackBottom = kStack + 0xEEC;
  q.framePointer = 0;  // code without frame pointers: the links alone prove the callers
  q.exception = true;
  q.returnAddress = true;
  q.currentAddr = noReturn.ret;
  const std::vector<TTraced32> items = Trace(q);
  EXPECT_EQ(Sites(items), (std::vector<TAddr32>{calls.site, noReturn.site}));
  EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsNoReturn", L"NoReturn"}));
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(items.back().topItem);
  EXPECT_EQ(items.back().functionEntry, Fn("NoReturn"));
}

// A window procedure called by a system module: the export that the program calls, a routine
// of the module that exports nothing and calls the procedure through a register, then the
// procedure. No frame pointer covers them; a stale return address of another such routine lies
// between them and is not a frame.
TEST_F(ZetStackTrace32, CallsThroughASystemModulesInnerRoutinesKeepTheirCallers) {
  const TCall start = FirstCall(Fn("StartLoop")), loop = FirstCall(Fn("MessageLoop")),
              dispatch = FirstCall(Fn("Dispatch")), wndProc = FirstCall(Fn("WndProc"));
  const TCall inner = FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
  const TAddr32 staleRet = *reinterpret_cast<const uint32_t*>(uintptr_t(Fn("OtherInternalRet")));
  ASSERT_EQ(inner.ret - inner.site, 2u);  // call edi
  pages_.Slot(kStack + 0xF04, start.ret);
  pages_.Slot(kStack + 0xF00, 0);  // MessageLoop's frame
  pages_.Slot(kStack + 0xEFC, Fn("WndProc"));
  pages_.Slot(kStack + 0xEF8, loop.ret);
  pages_.Slot(kStack + 0xEF4, 0x1234);  // Dispatch's saved esi
  pages_.Slot(kStack + 0xEF0, dispatch.ret);
  pages_.Slot(kStack + 0xEEC, staleRet);  // where the inner routine saved edi
  pages_.Slot(kStack + 0xEE8, inner.ret);
  pages_.Slot(kStack + 0xEE4, 0x5678);  // the window procedure's saved esi
  pages_.Slot(kStack + 0xEE0, wndProc.ret);
  TTrace32Request q;
  q.stackTop = kStack + 0x1000;
  q.stackBottom = kStack + 0xEE0;
  q.framePointer = kStack + 0xF00;
  q.currentAddr = Fn("Leaf") + 1;
  const std::vector<TTraced32> items = Trace(q);
  EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, loop.site, dispatch.site, inner.site, wndProc.site,
                                                Fn("Leaf") + 1}));
  EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"StartLoop", L"MessageLoop", L"Dispatch", L"", L"WndProc",
                                                     L"Leaf"}));
}

// A processor fault two routines deep in a system module (a heap block freed twice): the
// routines that export nothing, the export the program called and the program's own call.
TEST_F(ZetStackTrace32, FaultInsideASystemModuleKeepsItsCallers) {
  auto at = [](const char* name) { return *reinterpret_cast<const uint32_t*>(uintptr_t(Fn(name))); };
  const TCall calls = FirstCall(Fn("CallsFree")), block = FirstCall(Fn("FreeBlock")),
              inner = FirstCall(at("FreeInternal"));
  const TAddr32 fault = at("FreeCheck") + 2;  // mov [eax], ecx
  pages_.Slot(kStack + 0xF00, 0);
  pages_.Slot(kStack + 0xEFC, 0);  // the pushed argument
  pages_.Slot(kStack + 0xEF8, calls.ret);
  pages_.Slot(kStack + 0xEF4, 0x1234);  // FreeBlock's saved esi
  pages_.Slot(kStack + 0xEF0, block.ret);
  pages_.Slot(kStack + 0xEEC, 0x5678);  // the inner routine's saved edi
  pages_.Slot(kStack + 0xEE8, inner.ret);
  TTrace32Request q;
  q.stackTop = kStack + 0x1000;
  q.stackBottom = kStack + 0xEE8;
  q.exception = q.external = true;
  q.currentAddr = fault;
  const std::vector<TTraced32> items = Trace(q);
  EXPECT_EQ(Sites(items), (std::vector<TAddr32>{calls.site, block.site, inner.site, fault}));
  EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsFree", L"FreeBlock", L"", L""}));
}

// A window procedure entered through a callback of the system (DispatchMessageW's way on this
// system): no call links the callback dispatcher to the call into the system above it. Both
// parts of the stack are shown, with or without a frame pointer that makes the oldest part
// certain, and the stale return address in the gap between them is not.
TEST_F(ZetStackTrace32, CallbackOfTheSystemKeepsTheCallsBeforeIt) {
  const TCall start = FirstCall(Fn("StartSysLoop")), loop = FirstCall(Fn("SysLoop")),
              sys = FirstCall(Fn("SysCall")), dispatcher = FirstCall(Fn("CallbackDispatcher")),
              wndProc = FirstCall(Fn("WndProc"));
  const TAddr32 staleRet = *reinterpret_cast<const uint32_t*>(uintptr_t(Fn("OtherInternalRet")));
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xF00), TAddr32(0)}) {
    pages_.Slot(kStack + 0xF04, start.ret);
    pages_.Slot(kStack + 0xF00, 0);  // SysLoop's frame
    pages_.Slot(kStack + 0xEFC, loop.ret);
    pages_.Slot(kStack + 0xEF8, sys.ret);  // where the system left this stack
    pages_.Slot(kStack + 0xEF4, 0);
    pages_.Slot(kStack + 0xEF0, staleRet);
    pages_.Slot(kStack + 0xEEC, 0x77);  // the callback's arguments
    pages_.Slot(kStack + 0xEE8, Fn("WndProc"));
    pages_.Slot(kStack + 0xEE4, dispatcher.ret);
    pages_.Slot(kStack + 0xEE0, 0x5678);  // the window procedure's saved esi
    pages_.Slot(kStack + 0xEDC, wndProc.ret);
    TTrace32Request q;
    q.stackTop = kStack + 0x1000;
    q.stackBottom = kStack + 0xEDC;
    q.framePointer = framePointer;
    q.currentAddr = Fn("Leaf") + 1;
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, loop.site, sys.site, dispatcher.site, wndProc.site,
                                                  Fn("Leaf") + 1}))
        << "frame pointer " << std::hex << framePointer;
  }
}

namespace {
// Debug information for the fixture's code as a linker's map gives it: a public for every
// exported routine.
std::shared_ptr<TMapFile> FixtureDebugInfo() {
  auto map = std::make_shared<TMapFile>();
  for (const auto& [name, address] : StackFixture().exports) map->AddPublic(true, name, address, false);
  map->SortItems();
  map->SetValid(true);
  return map;
}

// The same with a line at every exported routine, in one unit that spans the code; the routine
// at `noLines` starts a stretch without lines, as a library built without line information.
std::shared_ptr<TMapFile> FixtureDebugInfoWithLines(TAddr32 noLines) {
  auto map = std::make_shared<TMapFile>();
  std::vector<TAddr32> starts;
  for (const auto& [name, address] : StackFixture().exports) {
    map->AddPublic(true, name, address, false);
    starts.push_back(address);
  }
  starts.push_back(noLines);
  std::sort(starts.begin(), starts.end());
  map->AddSegment(true, false, true, false, "fixture.cpp", starts.back() + 0x100 - starts.front(), starts.front());
  for (size_t i = 0; i < starts.size(); ++i) map->AddLine(starts[i] == noLines ? 0 : int32_t(10 + i), starts[i], true);
  map->SortItems();
  map->SetValid(true);
  return map;
}

// Code of a system module, without debug information.
const FixtureImage& SystemFixture() {
  static FixtureImage image;
  static const bool loaded = image.Load(L"stackSystem.dll", L"crash");
  (void)loaded;
  return image;
}
}  // namespace

// A fault at a trap that the compiler or the program placed (ud2), right behind a call whose
// return address is still on the stack: the top line is the trap, and the call of the trap's
// function is linked to it.
TEST_F(ZetStackTrace32, FaultAtATrapKeepsItsCallers) {
  const TCall calls = FirstCall(Fn("CallsTrap")), before = FirstCall(Fn("Trap"));
  const TAddr32 trap = before.ret;
  for (const bool leftOver : {true, false}) {
    pages_.Slot(kStack + 0xF00, 0);
    pages_.Slot(kStack + 0xEFC, calls.ret);
    pages_.Slot(kStack + 0xEF8, 0x1234);  // the trap's function saved esi
    pages_.Slot(kStack + 0xEF4, leftOver ? before.ret : 0);
    TTrace32Request q;
    q.stackTop = kStack + 0x1000;
    q.stackBottom = kStack + 0xEF4;
    q.exception = q.external = true;
    q.currentAddr = trap;
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{calls.site, trap})) << "return address left over: " << leftOver;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsTrap", L"Trap"})) << "left over: " << leftOver;
  }
}

// A call in a part of a function that the compiler placed apart from its body (the cold part of
// a split function, entered only by a jump from the body). With debug information the public
// there names the part: the frame is the function's, proven by the function's own code, also
// where its caller calls through a pointer. Without, the caller's direct call names it.
TEST_F(ZetStackTrace32, CallInAFunctionsColdPartKeepsItsFrame) {
  const TCall rare = FirstCall(Fn("Split.cold"));
  ASSERT_NE(rare.site, 0u);
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  struct TCase {
    const char* caller;
    bool withDebugInfo;
    const wchar_t* name;  // of the frame in the cold part
  };
  for (const TCase& c : {TCase{"CallsSplit", true, L"Split"}, TCase{"CallsSplit", false, L"Split"},
                         TCase{"CallsArgument", true, L"Split"}, TCase{"CallsArgument", false, L""}}) {
    const TCall calls = FirstCall(Fn(c.caller));
    TTrace32Request q = Stack(kStack + 0xF08, {Fn("Split"),  // the pointer argument
                                               0, 0,         // the caller's return address and frame
                                               calls.ret,
                                               0x1234,  // the split function's saved esi
                                               rare.ret});
    if (c.withDebugInfo) q.debugInfo = [&](TAddr32) { return debugInfo; };
    const std::vector<TTraced32> items = Trace(q);
    const std::string what = std::string(c.caller) + (c.withDebugInfo ? " with" : " without") + " debug information";
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{calls.site, rare.site, Fn("Leaf") + 1})) << what;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{std::wstring(c.caller, c.caller + strlen(c.caller)), c.name,
                                                       L"Leaf"}))
        << what;
    ASSERT_EQ(items.size(), 3u) << what;
    if (*c.name) EXPECT_EQ(items[1].functionEntry, Fn("Split")) << what;
  }
}

// The program, with debug information, calls the system's dispatcher through a pointer (an
// import in a register); the dispatcher's routines, without any, call the program's window
// procedure through a register. Neither call names its target: the procedure's frame, proven
// by the program's own debug information, still takes the system's routine as its caller. The
// return address that an earlier call of a system stub left between the frames is no frame: the
// stub's call reaches the syscall routine, no code of the program.
TEST_F(ZetStackTrace32, WindowProcedureOfAProgramWithDebugInformationKeepsTheSystemsCallers) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysDispatch"], 0u) << "system fixture not mapped";
  const TCall start = FirstCall(Fn("StartPtrLoop")), loop = FirstCall(Fn("PtrLoop")),
              dispatch = FirstCall(system["SysDispatch"]), stub = FirstCall(system["SysStub"]),
              wndProc = FirstCall(Fn("WndProc"));
  const TCall inner = FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
  ASSERT_EQ(stub.ret - stub.site, 2u);  // call edx
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  pages_.Slot(kStack + 0xF08, system["SysDispatch"]);
  pages_.Slot(kStack + 0xF04, start.ret);
  pages_.Slot(kStack + 0xF00, 0);  // PtrLoop's frame
  pages_.Slot(kStack + 0xEFC, Fn("WndProc"));
  pages_.Slot(kStack + 0xEF8, loop.ret);
  pages_.Slot(kStack + 0xEF4, stub.ret);  // left by the program's earlier call of the stub
  pages_.Slot(kStack + 0xEF0, 0x1234);    // the dispatcher's saved esi
  pages_.Slot(kStack + 0xEEC, dispatch.ret);
  pages_.Slot(kStack + 0xEE8, 0x4321);  // its inner routine's saved edi
  pages_.Slot(kStack + 0xEE4, inner.ret);
  pages_.Slot(kStack + 0xEE0, 0x5678);  // the window procedure's saved esi
  pages_.Slot(kStack + 0xEDC, wndProc.ret);
  TTrace32Request q;
  q.stackTop = kStack + 0x1000;
  q.stackBottom = kStack + 0xEDC;
  q.currentAddr = Fn("Leaf") + 1;
  q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
  const std::vector<TTraced32> items = Trace(q);
  EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, loop.site, dispatch.site, inner.site, wndProc.site,
                                                Fn("Leaf") + 1}));
  EXPECT_EQ(Names(items),
            (std::vector<std::wstring>{L"StartPtrLoop", L"PtrLoop", L"SysDispatch", L"", L"WndProc", L"Leaf"}));
}

// A thread started through the thread hook: the system's start routine calls the wrapper, which
// keeps a copy of the start block in its frame, the creator's return address among it, and calls
// the procedure through the copy. The copy is no frame: the creator's call runs on another
// thread, and the report names it once, as the creator.
TEST_F(ZetStackTrace32, AWrappersCopyOfItsCreatorsReturnAddressIsNoFrame) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysThreadStart"], 0u) << "system fixture not mapped";
  const TCall creator = FirstCall(Fn("CreatesThread")), start = FirstCall(system["SysThreadStart"]),
              wrapper = FirstCall(Fn("ThreadWrapper")), proc = FirstCall(Fn("ThreadProc"));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xEFC), TAddr32(0)}) {
    TTrace32Request q = Stack(kStack + 0xF08,
                              {0x1234,          // the start routine's saved esi
                               kStack + 0xF80,  // the start block's address
                               start.ret,
                               0,                            // the wrapper's frame
                               creator.ret, 0x99, Fn("ThreadProc"),  // the copied block
                               0x99, wrapper.ret,
                               0x5678,  // the procedure's saved esi
                               proc.ret},
                              framePointer);
    q.creatorAddr = creator.ret;
    q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{creator.site, start.site, wrapper.site, proc.site, Fn("Leaf") + 1}))
        << "frame pointer " << std::hex << framePointer;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CreatesThread", L"SysThreadStart", L"ThreadWrapper",
                                                       L"ThreadProc", L"Leaf"}))
        << "frame pointer " << std::hex << framePointer;
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items.front().creator);
  }
}

// A thread's procedure starts the next worker from the very call that started its own thread, and
// the thread faults inside that call: below the wrapper's copy of the creator's return address the
// same value is a frame of this thread, and is shown as one between the procedure's caller and the
// routine it called.
TEST_F(ZetStackTrace32, AThreadInsideTheCallThatCreatedItKeepsThatFrame) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysThreadStart"], 0u) << "system fixture not mapped";
  const TCall creator = FirstCall(Fn("StartsWorker")), start = FirstCall(system["SysThreadStart"]),
              wrapper = FirstCall(Fn("ThreadWrapper")), worker = FirstCall(Fn("CreateWorker"));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xEE4), TAddr32(0)}) {
    TTrace32Request q = Stack(kStack + 0xF08,
                              {0x1234,          // the start routine's saved esi
                               kStack + 0xF80,  // the start block's address
                               start.ret,
                               0,                                         // the wrapper's frame
                               creator.ret, 0x99, Fn("StartsWorker"),  // the copied block
                               0x99, wrapper.ret,
                               kStack + 0xEFC,  // the procedure's frame
                               creator.ret,     // its call, the creator's
                               0x5678,          // the worker routine's saved esi
                               worker.ret},
                              framePointer);
    q.creatorAddr = creator.ret;
    q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{creator.site, start.site, wrapper.site, creator.site, worker.site,
                                                  Fn("Leaf") + 1}))
        << "frame pointer " << std::hex << framePointer;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"StartsWorker", L"SysThreadStart", L"ThreadWrapper",
                                                       L"StartsWorker", L"CreateWorker", L"Leaf"}))
        << "frame pointer " << std::hex << framePointer;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(items.front().creator);
    EXPECT_FALSE(items[3].creator);
  }
}

// A message loop calls the system's dispatcher through a register loaded from the import's slot;
// the dispatcher calls the window procedure. Between the loop's frame and the dispatcher's lies a
// return address that an earlier call left: the loop's message hook waiting through a routine
// pointer, or another routine's call of the dispatcher. Neither is a frame: the loop's call
// reaches the dispatcher directly, also where the dispatcher could reach any routine below it.
TEST_F(ZetStackTrace32, AStaleReturnAddressBelowADispatcherCalledThroughARegisterIsNoFrame) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysDispatchJump"], 0u) << "system fixture not mapped";
  const TCall start = FirstCall(Fn("CallsArgument")), loop = FirstCall(Fn("RegLoop")),
              hook = FirstCall(Fn("MessageHook")), other = FirstCall(Fn("OtherDispatch")),
              wndProc = FirstCall(Fn("WndProc"));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  uint32_t& dispatchPtr = *reinterpret_cast<uint32_t*>(uintptr_t(Fn("DispatchPtr")));
  for (const char* dispatcher : {"SysDispatch", "SysDispatchJump"})
    for (const TCall stale : {hook, other}) {
      dispatchPtr = system[dispatcher];
      const TCall dispatch = FirstCall(system[dispatcher]);
      const TCall inner =
          FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
      TTrace32Request q = Stack(kStack + 0xF0C, {Fn("RegLoop"),  // the pointer the loop is called through
                                                 0, start.ret,
                                                 0x1111,  // the loop's saved edi
                                                 Fn("WndProc"), loop.ret, stale.ret,
                                                 0x1234,  // the dispatcher's saved esi
                                                 dispatch.ret,
                                                 0x4321,  // its inner routine's saved edi
                                                 inner.ret,
                                                 0x5678,  // the window procedure's saved esi
                                                 wndProc.ret});
      q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
      const std::vector<TTraced32> items = Trace(q);
      const std::string what = std::string(dispatcher) + (stale.ret == hook.ret ? ", the hook's" : ", another's");
      EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, loop.site, dispatch.site, inner.site, wndProc.site,
                                                    Fn("Leaf") + 1}))
          << what;
      EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsArgument", L"RegLoop",
                                                         std::wstring(dispatcher, dispatcher + strlen(dispatcher)),
                                                         L"", L"WndProc", L"Leaf"}))
          << what;
    }
  dispatchPtr = 0;
}

// A window procedure entered again while it runs: its handler sends the window a message, and the
// system's send calls the procedure on the same stack. The procedure's call of its handler, and
// the system's routine that calls the procedure, each lie on the stack twice, with the send
// between them: both calls are frames. The inner handler calls on from its body, or from its
// catch in its cold part, which only the unwinder enters (the window layer's catch of a throw on
// a message that a form sent itself): the outer call of the handler then reaches that call
// directly too, past the send, and still the send's frames stay.
TEST_F(ZetStackTrace32, AWindowProcedureEnteredAgainKeepsBothOfItsFrames) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysSend"], 0u) << "system fixture not mapped";
  const TCall start = FirstCall(Fn("CallsArgument")), loop = FirstCall(Fn("RegLoop")),
              dispatch = FirstCall(system["SysDispatch"]), send = FirstCall(system["SysSend"]);
  const TCall inner = FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
  const TCall reSends = FirstCall(Fn("ReHandler"));
  TCall reLeaf{};
  for (TAddr32 at = reSends.ret; at < reSends.ret + 32 && !reLeaf.site;) {
    TInstructionInfo ii;
    DecodeInstr(at, ii);
    if (ii.Call) reLeaf = {at, ii.NextInstr};
    at = ii.NextInstr;
  }
  ASSERT_NE(reLeaf.site, 0u);
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  uint32_t& dispatchPtr = *reinterpret_cast<uint32_t*>(uintptr_t(Fn("DispatchPtr")));
  uint32_t& sendPtr = *reinterpret_cast<uint32_t*>(uintptr_t(Fn("SendPtr")));
  dispatchPtr = system["SysDispatch"];
  sendPtr = system["SysSend"];
  // The part is known as its function's by the debug information alone.
  const struct {
    const char *proc, *handler;
    TCall leaf;
    bool withoutDebugInfo;
  } shapes[] = {{"ReWndProc", "ReHandler", reLeaf, true},
                {"SendingProc", "SendingHandler", FirstCall(Fn("SendingHandler.cold")), false}};
  for (const auto& shape : shapes)
    for (const bool withDebugInfo : {true, false}) {
      if (!withDebugInfo && !shape.withoutDebugInfo) continue;
      const TCall wndProc = FirstCall(Fn(shape.proc)), sends = FirstCall(Fn(shape.handler));
      TTrace32Request q = Stack(kStack + 0xF0C, {Fn("RegLoop"),  // the pointer the loop is called through
                                                 0, start.ret,
                                                 0x1111,  // the loop's saved edi
                                                 Fn(shape.proc), loop.ret,
                                                 0x1234,  // the dispatcher's saved esi
                                                 dispatch.ret,
                                                 0x4321,  // its inner routine's saved edi
                                                 inner.ret,
                                                 0x5678,  // the procedure's saved esi
                                                 wndProc.ret,
                                                 0x2222,  // the handler's saved ebx
                                                 Fn(shape.proc), sends.ret,
                                                 0x1235,  // the send's saved esi
                                                 send.ret,
                                                 0x4322,  // the inner routine's saved edi, again
                                                 inner.ret,
                                                 0x5679,  // the procedure's saved esi, again
                                                 wndProc.ret,
                                                 0x2223,  // the handler's saved ebx, again
                                                 shape.leaf.ret});
      if (withDebugInfo) q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
      const std::vector<TTraced32> items = Trace(q);
      const std::string what =
          std::string(shape.proc) + (withDebugInfo ? " with debug information" : " without debug information");
      EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, loop.site, dispatch.site, inner.site, wndProc.site,
                                                    sends.site, send.site, inner.site, wndProc.site, shape.leaf.site,
                                                    Fn("Leaf") + 1}))
          << what;
      const std::wstring proc(shape.proc, shape.proc + strlen(shape.proc)),
          handler(shape.handler, shape.handler + strlen(shape.handler));
      EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsArgument", L"RegLoop", L"SysDispatch", L"", proc, handler,
                                                         L"SysSend", L"", proc, handler, L"Leaf"}))
          << what;
    }
  dispatchPtr = sendPtr = 0;
}

// The main function made an earlier call, then entered the system, which came back on the same
// stack through a callback: no call links the callback to main's frame. The return address of
// the earlier call, left below main's current one, has the same callers; main is shown at the
// call it is in.
TEST_F(ZetStackTrace32, AStaleReturnAddressIntoMainFromAnEarlierCallIsNoFrame) {
  const TCall start0 = FirstCall(Fn("StartMain0")), start1 = FirstCall(Fn("StartMain1")),
              early = FirstCall(Fn("MainLike")), enter = FirstCall(early.ret),
              dispatcher = FirstCall(Fn("CallbackDispatcher")), wndProc = FirstCall(Fn("WndProc"));
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xF04), TAddr32(0)}) {
    const TTrace32Request q = Stack(kStack + 0xF0C,
                                    {start0.ret, start1.ret,
                                     0,  // main's frame
                                     enter.ret, 0x77,
                                     early.ret,       // left by the earlier call
                                     Fn("WndProc"),  // the callback's argument
                                     dispatcher.ret,
                                     0x5678,  // the window procedure's saved esi
                                     wndProc.ret},
                                    framePointer);
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start0.site, start1.site, enter.site, dispatcher.site, wndProc.site,
                                                  Fn("Leaf") + 1}))
        << "frame pointer " << std::hex << framePointer;
  }
}

// A function with a frame larger than a page probed its pages by a call before it allocated the
// frame, then entered the system, which came back on the same stack through a callback. The
// probe's return address lies above the frame, older than the call the function is in, and has
// the same callers: the function is shown at the call it is in, not at its opening.
TEST_F(ZetStackTrace32, AProbeOfALargeFramesPagesIsNoFrameAboveTheCallItIsIn) {
  const TCall start0 = FirstCall(Fn("StartBig0")), start1 = FirstCall(Fn("StartBig1")),
              probe = FirstCall(Fn("BigFrame")), enter = FirstCall(probe.ret),
              dispatcher = FirstCall(Fn("CallbackDispatcher")), wndProc = FirstCall(Fn("WndProc"));
  ASSERT_EQ(enter.site, probe.ret + 2);  // sub esp, eax
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  for (const bool withDebugInfo : {true, false})
    for (const TAddr32 framePointer : {TAddr32(kStack + 0xF04), TAddr32(0)}) {
      TTrace32Request q = Stack(kStack + 0xF0C,
                                {start0.ret, start1.ret,
                                 0,          // the function's frame
                                 probe.ret,  // left by the probe, above the frame
                                 0x11, 0x22, 0x33,  // the frame
                                 enter.ret,
                                 Fn("WndProc"),  // the callback's argument
                                 dispatcher.ret,
                                 0x5678,  // the window procedure's saved esi
                                 wndProc.ret},
                                framePointer);
      if (withDebugInfo) q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
      const std::vector<TTraced32> items = Trace(q);
      const std::string what = std::string(withDebugInfo ? "with" : "without") + " debug information, frame pointer " +
                               std::to_string(framePointer);
      EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start0.site, start1.site, enter.site, dispatcher.site,
                                                    wndProc.site, Fn("Leaf") + 1}))
          << what;
      EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"StartBig0", L"StartBig1", L"BigFrame", L"CallbackDispatcher",
                                                         L"WndProc", L"Leaf"}))
          << what;
    }
}

// A thread's start in the C++ run time: its routine has no public and no lines, only a record in
// the module's unwind table, and both its caller (the thread library's wrapper) and its callee
// (the thread's run routine) call through pointers. The table proves the routine's call: its
// frame stands between the two, which have lines, as on the 64-bit stack; its name is left to
// the debug information's public before it.
TEST_F(ZetStackTrace32, ARunTimeRoutineThatOnlyTheUnwindTableKnowsKeepsItsFrame) {
  const TAddr32 native = *reinterpret_cast<const uint32_t*>(uintptr_t(Fn("NativeRoutine")));
  const TCall start = FirstCall(Fn("CallsArgument")), wrapper = FirstCall(Fn("StartWrapper")),
              routine = FirstCall(native), run = FirstCall(Fn("RunLike"));
  ASSERT_EQ(routine.ret - routine.site, 3u);  // call [eax + 8]
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfoWithLines(native);
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xED4), TAddr32(0)}) {
    TTrace32Request q = Stack(kStack + 0xF10, {Fn("StartWrapper"),  // the pointer the wrapper is called through
                                               0, 0, start.ret,
                                               0x1111,          // the wrapper's saved ebx
                                               kStack + 0xF80,  // the thread object
                                               wrapper.ret,
                                               0x2222, 0x3333,  // the routine's saved esi and ebx
                                               kStack + 0xF80, 0, 0, 0, 0, routine.ret,
                                               0,  // the run routine's frame
                                               run.ret},
                              framePointer);
    q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, wrapper.site, routine.site, run.site, Fn("Leaf") + 1}))
        << "frame pointer " << std::hex << framePointer;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsArgument", L"StartWrapper", L"", L"RunLike", L"Leaf"}))
        << "frame pointer " << std::hex << framePointer;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[2].functionEntry, native);
  }
}

// A thread's routine raises through an exported stub, which it calls through its import slot;
// the stub jumps on into another module, to the raising routine, which keeps a copy of the
// routine's return address as a frame of its own. The exception's place is inside the raising
// routine: the routine's call returns from there, so its frame is proven between the raise and
// its caller, which called it through a pointer.
TEST_F(ZetStackTrace32, ACallOfAStubThatJumpsOnReachesTheRoutineItJumpsTo) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysRaise"], 0u) << "system fixture not mapped";
  const TCall start = FirstCall(Fn("CallsArgument")), worker = FirstCall(Fn("RaisingWorker")),
              raise = FirstCall(system["SysRaise"]);
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  uint32_t& raiseSlot = *reinterpret_cast<uint32_t*>(uintptr_t(Fn("RaiseSlot")));
  raiseSlot = system["SysRaise"];
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xEC8), TAddr32(0)}) {
    TTrace32Request q = Stack(kStack + 0xF10, {Fn("RaisingWorker"),  // the pointer the routine is called through
                                               0, kStack + 0xF80, start.ret,
                                               0, 0, 0, 0, 0, 0, 0,               // the routine's locals
                                               0x3BF7FD88, 3, 1, 0xE06D7363,  // the raise's arguments
                                               worker.ret,
                                               kStack + 0xF08,  // the raise's frame
                                               worker.ret, kStack + 0xF08,  // its copy of the caller's
                                               0, 0, 0, 0, raise.ret},
                              framePointer);
    q.exception = q.external = true;
    q.currentAddr = raise.ret;
    q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, worker.site, raise.ret}))
        << "frame pointer " << std::hex << framePointer;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsArgument", L"RaisingWorker", L"SysRaise"}))
        << "frame pointer " << std::hex << framePointer;
  }
  raiseSlot = 0;
}

// A window procedure's throw below a message pump whose cold part ends in the unwinder's
// resumption, a call that never returns, right before the throwing function's first byte. The
// pump's code ends at that call: its call does not reach the throw, and the window procedure,
// the dispatcher that calls it through a register and the pump stay between the throw and the
// pump's caller, with or without debug information (the resumption named by its public or by
// its export), with or without a frame pointer.
TEST_F(ZetStackTrace32, ACallThatNeverReturnsEndsItsFunctionsCode) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysDispatch"], 0u) << "system fixture not mapped";
  const TCall start = FirstCall(Fn("StartUnwindPump")), pump = FirstCall(Fn("UnwindPump")),
              dispatch = FirstCall(system["SysDispatch"]), wndProc = FirstCall(Fn("ThrowingWndProc")),
              thrower = FirstCall(Fn("ThrowRuntime")), resume = FirstCall(Fn("UnwindPump.cold"));
  ASSERT_EQ(resume.ret, Fn("ThrowRuntime"));
  const TCall inner = FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  uint32_t& dispatchPtr = *reinterpret_cast<uint32_t*>(uintptr_t(Fn("DispatchPtr")));
  dispatchPtr = system["SysDispatch"];
  for (const bool withDebugInfo : {true, false})
    for (const TAddr32 framePointer : {TAddr32(kStack + 0xEE4), TAddr32(0)}) {
      TTrace32Request q = Stack(kStack + 0xF0C, {start.ret,
                                                 0,  // the pump's frame
                                                 Fn("ThrowingWndProc"), pump.ret,
                                                 0x1234,  // the dispatcher's saved esi
                                                 dispatch.ret,
                                                 0x4321,  // its inner routine's saved edi
                                                 inner.ret,
                                                 0x5678,  // the window procedure's saved esi
                                                 wndProc.ret,
                                                 kStack + 0xF08,  // the thrower's frame
                                                 thrower.ret},
                                framePointer);
      if (withDebugInfo) q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
      const std::vector<TTraced32> items = Trace(q);
      const std::string what = std::string(withDebugInfo ? "with" : "without") + " debug information, frame pointer " +
                               std::to_string(framePointer);
      EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, pump.site, dispatch.site, inner.site, wndProc.site,
                                                    thrower.site, Fn("Leaf") + 1}))
          << what;
      EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"StartUnwindPump", L"UnwindPump", L"SysDispatch", L"",
                                                         L"ThrowingWndProc", L"ThrowRuntime", L"Leaf"}))
          << what;
    }
  dispatchPtr = 0;
}

// A recursion through a call through a pointer: the walk calls its visitor through the
// visitor's table, the visitor calls the walk again, and the inner walk faults. The outer
// walk's call, the visitor's and the caller's all stay: the caller's call proves that it reaches
// the walk's code, but so does the chain through the visitor.
TEST_F(ZetStackTrace32, ARecursionThroughACallThroughAPointerKeepsItsFrames) {
  const TCall calls = FirstCall(Fn("CallsWalk")), visit = FirstCall(Fn("Visit"));
  TCall walk{};
  for (TAddr32 at = Fn("Walk"); at < Fn("Walk") + 64 && !walk.site;) {
    TInstructionInfo ii;
    DecodeInstr(at, ii);
    if (ii.Call) walk = {at, ii.NextInstr};
    at = ii.NextInstr;
  }
  ASSERT_EQ(walk.ret - walk.site, 2u);  // call [eax]
  const TAddr32 fault = *reinterpret_cast<const uint32_t*>(uintptr_t(Fn("WalkFaultAt")));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  for (const bool withDebugInfo : {true, false})
    for (const TAddr32 framePointer : {TAddr32(kStack + 0xEEC), TAddr32(0)}) {
      TTrace32Request q = Stack(kStack + 0xF0C, {kStack + 0xF80,  // the root node
                                                 calls.ret,
                                                 0,               // the outer walk's frame
                                                 kStack + 0xF80,  // the visitor's argument
                                                 walk.ret,
                                                 0x1234,          // the visitor's saved esi
                                                 kStack + 0xF90,  // the child node
                                                 visit.ret,
                                                 kStack + 0xF04},  // the inner walk's frame
                                framePointer);
      q.exception = q.external = true;
      q.currentAddr = fault;
      if (withDebugInfo) q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
      const std::vector<TTraced32> items = Trace(q);
      const std::string what = std::string(withDebugInfo ? "with" : "without") + " debug information, frame pointer " +
                               std::to_string(framePointer);
      EXPECT_EQ(Sites(items), (std::vector<TAddr32>{calls.site, walk.site, visit.site, fault})) << what;
      EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsWalk", L"Walk", L"Visit", L"Walk"})) << what;
    }
}

// A call in a function's cold part that only the unwinder enters (a catch block): the unwind
// table knows the part as a routine of its own, and the debug information names the part's
// function. The frame is the function's, its entry the function's first byte, as on the 64-bit
// stack.
TEST_F(ZetStackTrace32, ACatchInAColdPartIsNamedByItsFunction) {
  const TCall start = FirstCall(Fn("CallsArgument")), pad = FirstCall(Fn("CatchingProc.cold"));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xF04), TAddr32(0)}) {
    TTrace32Request q = Stack(kStack + 0xF0C, {Fn("CatchingProc"),  // the pointer the procedure is called through
                                               start.ret,
                                               kStack + 0xF80,  // the procedure's frame
                                               0x1111,          // the landing pad's saved value
                                               pad.ret},
                              framePointer);
    q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, pad.site, Fn("Leaf") + 1}))
        << "frame pointer " << std::hex << framePointer;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CallsArgument", L"CatchingProc", L"Leaf"}))
        << "frame pointer " << std::hex << framePointer;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].functionEntry, Fn("CatchingProc"));
  }
}

// A caller's call reaches the faulting function two ways: through the callee's tail jump (its
// other path ends by `return Target(22)`), and through the callee's own call of a message pump,
// the system's dispatcher and the window procedure that calls it. Where the callee's frame and
// the pump's lie on the stack, the jump never happened: the chain of proven calls through the
// dispatcher stays whole, and no call of the caller's into the faulting function is shown. Where
// the callee did jump, the caller's frame is the faulting function's caller.
TEST_F(ZetStackTrace32, ATailJumpDoesNotOutweighTheCalleesOwnFrames) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysDispatch"], 0u) << "system fixture not mapped";
  const TCall start = FirstCall(Fn("StartTailRun")), run = FirstCall(Fn("TailRun")),
              pumpOrTail = FirstCall(Fn("PumpOrTail")), pump = FirstCall(Fn("TailPump")),
              dispatch = FirstCall(system["SysDispatch"]), wndProc = FirstCall(Fn("TailWndProc"));
  const TCall inner = FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
  const TAddr32 fault = *reinterpret_cast<const uint32_t*>(uintptr_t(Fn("TailFaultAt")));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  uint32_t& dispatchPtr = *reinterpret_cast<uint32_t*>(uintptr_t(Fn("DispatchPtr")));
  dispatchPtr = system["SysDispatch"];
  for (const bool jumped : {false, true})
    for (const bool withDebugInfo : {true, false})
      for (const bool framePointer : {true, false}) {
        TTrace32Request q =
            jumped ? Stack(kStack + 0xF0C, {start.ret,
                                            0,   // the run's frame
                                            22,  // the argument the jump left
                                            run.ret,
                                            kStack + 0xF08},  // the faulting function's frame
                           framePointer ? kStack + 0xEFC : 0)
                   : Stack(kStack + 0xF0C, {start.ret,
                                            0,  // the run's frame
                                            1, run.ret,
                                            0x1234,  // the callee's saved esi
                                            pumpOrTail.ret, Fn("TailWndProc"), pump.ret,
                                            0x4444,  // the dispatcher's saved esi
                                            dispatch.ret,
                                            0x4321,  // its inner routine's saved edi
                                            inner.ret,
                                            0x5678,  // the window procedure's saved esi
                                            7, wndProc.ret,
                                            kStack + 0xF08},  // the faulting function's frame
                           framePointer ? kStack + 0xED0 : 0);
        q.exception = q.external = true;
        q.currentAddr = fault;
        if (withDebugInfo) q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
        const std::vector<TTraced32> items = Trace(q);
        const std::string what = std::string(jumped ? "jumped" : "pumping") + (withDebugInfo ? ", with" : ", without") +
                                 " debug information" + (framePointer ? ", frame pointer" : "");
        if (jumped) {
          EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, run.site, fault})) << what;
          EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"StartTailRun", L"TailRun", L"TailTarget"})) << what;
        } else {
          EXPECT_EQ(Sites(items), (std::vector<TAddr32>{start.site, run.site, pumpOrTail.site, pump.site, dispatch.site,
                                                        inner.site, wndProc.site, fault}))
              << what;
          EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"StartTailRun", L"TailRun", L"PumpOrTail", L"TailPump",
                                                             L"SysDispatch", L"", L"TailWndProc", L"TailTarget"}))
              << what;
        }
      }
  dispatchPtr = 0;
}

// A window procedure calls a function directly whose catch, in its cold part, reports: the
// unwinder entered the catch, no jump of the function's body. The system's dispatcher that called
// the procedure through a register could reach the catch directly, but the procedure's frame lies
// between them: its call entered the function the catch belongs to.
TEST_F(ZetStackTrace32, ACatchInAColdPartKeepsTheFrameThatCalledItsFunction) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["SysDispatch"], 0u) << "system fixture not mapped";
  const TCall pump = FirstCall(Fn("CatchPump")), dispatch = FirstCall(system["SysDispatch"]),
              calls = FirstCall(Fn("CallsCatchingProc")), pad = FirstCall(Fn("CatchingProc.cold"));
  const TCall inner = FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  uint32_t& dispatchPtr = *reinterpret_cast<uint32_t*>(uintptr_t(Fn("DispatchPtr")));
  dispatchPtr = system["SysDispatch"];
  for (const TAddr32 framePointer : {TAddr32(kStack + 0xEEC), TAddr32(0)}) {
    TTrace32Request q = Stack(kStack + 0xF0C, {pump.ret,
                                               0x4444,  // the dispatcher's saved esi
                                               dispatch.ret,
                                               0x4321,  // its inner routine's saved edi
                                               inner.ret,
                                               0x5678,  // the window procedure's saved esi
                                               calls.ret,
                                               kStack + 0xF80,  // the function's frame
                                               0x1111,          // the landing pad's saved value
                                               pad.ret},
                              framePointer);
    q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
    const std::vector<TTraced32> items = Trace(q);
    EXPECT_EQ(Sites(items),
              (std::vector<TAddr32>{pump.site, dispatch.site, inner.site, calls.site, pad.site, Fn("Leaf") + 1}))
        << "frame pointer " << std::hex << framePointer;
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"CatchPump", L"SysDispatch", L"", L"CallsCatchingProc",
                                                       L"CatchingProc", L"Leaf"}))
        << "frame pointer " << std::hex << framePointer;
  }
  dispatchPtr = 0;
}

// A thread that faulted and now waits in a handler that the system's dispatch of the exception
// called: no call enters the dispatcher, so no link joins it to the faulting function. The
// system left the exception's context below the faulting frame and the dispatcher's pointers to
// it above its own frame: the fault's place, read from there, is a frame and its callers are kept.
// A processor's fault stops at the instruction; a raise's context holds its call's return address.
TEST_F(ZetStackTrace32, AFaultWaitingInItsDispatchKeepsTheFaultsFrames) {
  const FixtureImage& system = SystemFixture();
  ASSERT_NE(system["KiUserExceptionDispatcher"], 0u) << "system fixture not mapped";
  const TCall dispatch = FirstCall(system["KiUserExceptionDispatcher"]);
  const TCall inner = FirstCall(dispatch.site + 5 + *reinterpret_cast<const int32_t*>(uintptr_t(dispatch.site + 1)));
  const struct {
    const char* what;
    uint32_t code;
    TAddr32 eip, place;
  } exceptions[] = {{"a fault, ", 0xC0000005, Fn("Middle") + 1, Fn("Middle") + 1},  // after Middle saved esi
                    {"a raise, ", 0xE06D7363, middle_.ret, middle_.site}};
  uint32_t& handlerPtr = *reinterpret_cast<uint32_t*>(uintptr_t(system["SysHandlerPtr"]));
  handlerPtr = Fn("Inner");
  const std::shared_ptr<TMapFile> debugInfo = FixtureDebugInfo();
  constexpr TAddr32 kFaultEsp = kStack + 0xF00, kContext = kFaultEsp - 0x2CC, kRecord = kContext - 0x50;
  for (const auto& e : exceptions)
    for (const bool withDebugInfo : {true, false})
      for (const bool staleInContext : {false, true}) {
        for (TAddr32 at = kStack + 0xB00; at < kStack + 0x1000; at += 4) pages_.Slot(at, 0);
        pages_.Slot(kStack + 0xF0C, base_.ret);
        pages_.Slot(kStack + 0xF08, 0);  // Outer's saved frame pointer
        pages_.Slot(kStack + 0xF04, outer_.ret);
        pages_.Slot(kFaultEsp, 0x1234);  // Middle's saved esi
        pages_.Slot(kContext + 0x00, 0x1003F);
        pages_.Slot(kContext + 0xB4, kStack + 0xF08);  // Ebp
        pages_.Slot(kContext + 0xB8, e.eip);
        pages_.Slot(kContext + 0xC4, kFaultEsp);       // Esp
        // A return address that an earlier call left where the system then wrote the context.
        if (staleInContext) pages_.Slot(kContext + 0x40, inner_.ret);
        pages_.Slot(kRecord + 0x00, e.code);
        pages_.Slot(kRecord + 0x0C, e.eip);
        pages_.Slot(kRecord - 0x04, kContext);  // the dispatcher's entry: the record's and the context's
        pages_.Slot(kRecord - 0x08, kRecord);
        pages_.Slot(kRecord - 0x0C, kContext);  // pushed again for its inner routine
        pages_.Slot(kRecord - 0x10, kRecord);
        pages_.Slot(kRecord - 0x14, dispatch.ret);
        pages_.Slot(kRecord - 0x18, 0x5678);  // the inner routine's saved esi
        pages_.Slot(kRecord - 0x1C, inner.ret);
        pages_.Slot(kRecord - 0x20, kRecord - 0x100);  // the handler's frame
        pages_.Slot(kRecord - 0x24, inner_.ret);
        TTrace32Request q;
        q.stackTop = kStack + 0x1000;
        q.stackBottom = kRecord - 0x24;
        q.framePointer = kRecord - 0x20;
        q.currentAddr = Fn("Leaf") + 1;
        if (withDebugInfo)
          q.debugInfo = [&](TAddr32 base) { return base == StackFixture().base ? debugInfo : nullptr; };
        const std::vector<TTraced32> items = Trace(q);
        const std::string what = e.what + std::string(withDebugInfo ? "with" : "without") + " debug information" +
                                 (staleInContext ? ", a stale return address in the context" : "");
        EXPECT_EQ(Sites(items), (std::vector<TAddr32>{base_.site, outer_.site, e.place, dispatch.site, inner.site,
                                                      inner_.site, Fn("Leaf") + 1}))
            << what;
        EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"Base", L"Outer", L"Middle", L"KiUserExceptionDispatcher",
                                                           L"", L"Inner", L"Leaf"}))
            << what;
      }
  handlerPtr = 0;
}
