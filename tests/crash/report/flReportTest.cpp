// The stack trace of a stopped thread and the bug report of an exception object. This program
// carries its own packed map (it links twice like the programs), so the frames below have
// source files and lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flBase.h"
#include "flException.h"
#include "flHooks.h"
#include "flPlugins.h"
#include "flThreads.h"
#include "testSupport.h"
#include "zetMapFile.h"
#include "zetStackTrace.h"
#include "zetStrings.h"
#include "zetTypes.h"

volatile int gSink = 0;
HANDLE gChainStop = nullptr;
HANDLE gChainReady = nullptr;
int gChainCallLine = 0;
int gRecursionLine = 0;

__attribute__((noinline, noclone)) void ChainC() {
  SetEvent(gChainReady);
  WaitForSingleObject(gChainStop, INFINITE);
  gSink = gSink + 1;
}

__attribute__((noinline, noclone)) void ChainB(int depth) {
  if (depth > 0) {
    gRecursionLine = __LINE__ + 1;
    ChainB(depth - 1);
  } else {
    gChainCallLine = __LINE__ + 1;
    ChainC();
  }
  gSink = gSink + 1;
}

__attribute__((noinline, noclone)) void ChainA() {
  ChainB(4);
  gSink = gSink + 1;
}

// A function and a part of it placed apart, named as the compiler names a cold part (the x86_64
// compiler makes none where exceptions unwind by the system's tables).
asm(R"(
        .text
        .globl fl_part_owner
fl_part_owner:
        ret
        .globl fl_part_owner.cold
fl_part_owner.cold:
        nop
        nop
        ret
)");
extern "C" char gPartOwner[] asm("fl_part_owner");

// A fault and a raise, each right after a call on the line before: a frame that is the fault's
// own instruction and one stepped back from a return address name different lines.
int gNotedLine = 0;
__attribute__((noinline, noclone)) void NoteLine(int line) { gNotedLine = line; }

__attribute__((noinline, noclone)) void WriteAfterCall(volatile int* p) {
  NoteLine(__LINE__ + 1);
  *p = 20;
  gSink = gSink + 1;
}

__attribute__((noinline, noclone)) void RaiseAfterCall(volatile int*) {
  NoteLine(__LINE__ + 1);
  RaiseException(0xE0001234, 0, 0, nullptr);
  gSink = gSink + 1;
}

namespace {

DWORD WINAPI ChainThread(void*) {
  ChainA();
  return 0;
}

// A thread stopped in ChainA -> ChainB (five times) -> ChainC.
class TChainThread {
 public:
  TChainThread() {
    gChainStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gChainReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &ChainThread, nullptr, 0, &id_);
    WaitForSingleObject(gChainReady, 5000);
    Sleep(100);  // into the wait
  }
  ~TChainThread() {
    SetEvent(gChainStop);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    CloseHandle(gChainStop);
    CloseHandle(gChainReady);
  }
  DWORD Id() const { return id_; }
  HANDLE Handle() const { return thread_; }

 private:
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wistringstream s(text);
  for (std::wstring l; std::getline(s, l);) {
    if (!l.empty() && l.back() == L'\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::wstring Section(const std::wstring& report, const std::wstring& name) {
  size_t at = report.find(L"\r\n\r\n" + name);
  if (at == std::wstring::npos) return {};
  at = report.find(L"\r\n", at + 4);
  size_t end = report.find(L"\r\n\r\n", at);
  return report.substr(at + 2, end == std::wstring::npos ? std::wstring::npos : end - at - 2);
}

std::wstring HeaderValue(const std::wstring& report, const std::wstring& name) {
  for (const std::wstring& l : Lines(report)) {
    if (l.empty()) break;
    if (l.compare(0, name.size(), name) == 0 && l.size() > name.size() && l[name.size()] == L' ') {
      size_t colon = l.find(L": ");
      return colon == std::wstring::npos ? L"" : l.substr(colon + 2);
    }
  }
  return L"<none>";
}

class FlReport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitLibraryModule();
    OpenThreadNameBuffer();
    MapFileInitialization();
  }
};

std::wstring gTestPluginText;
std::wstring TestPlugin() { return gTestPluginText; }

// A trace of a stopped thread from the state read of it.
TTraceRequest RequestFor(TThreadState& state) {
  TTraceRequest req;
  req.context = &state.context;
  req.stackTop = state.stackTop;
  return req;
}

}  // namespace

TEST_F(FlReport, StoppedThreadShowsItsChainWithFilesAndLinesRecursionFolded) {
  TChainThread chain;
  TThreadState state;
  ASSERT_TRUE(ReadThreadState(chain.Id(), state));
  TTraceRequest req = RequestFor(state);
  TTraceResult r;
  TraceStack(req, r);
  ASSERT_FALSE(r.text.empty());
  int a = 0, b = 0, c = 0;
  bool sawCall = false, sawRecursion = false;
  for (const TStackItem& it : r.items) {
    if (it.FunctionName.find(L"ChainA") == 0) ++a;
    if (it.FunctionName.find(L"ChainC") == 0) ++c;
    if (it.FunctionName.find(L"ChainB") != 0) continue;
    ++b;
    EXPECT_EQ(it.ModuleName, L"flReportTest.exe");
    EXPECT_EQ(it.UnitName, L"flReportTest.cpp");
    const int line = it.Line ? it.Line : it.relLine;
    sawCall |= line == gChainCallLine;
    sawRecursion |= line == gRecursionLine;
  }
  EXPECT_EQ(a, 1) << r.text;
  EXPECT_EQ(c, 1) << r.text;
  // Five calls of ChainB: the recursion shows once, plus the call into ChainC.
  EXPECT_EQ(b, 2) << r.text;
  EXPECT_TRUE(sawCall && sawRecursion) << r.text;
  EXPECT_TRUE(r.hasLines);
  EXPECT_NE(r.crc1, 0u);
  // The text's columns: 16-digit address, relative offset, module, unit, lines, name.
  bool found = false;
  for (const std::wstring& l : Lines(r.text))
    if (l.find(L"ChainA") != std::wstring::npos) {
      found = true;
      EXPECT_TRUE(std::regex_search(l, std::wregex(L"^[0-9a-f]{16} \\+[0-9a-f]+ flReportTest\\.exe +flReportTest\\.cpp +\\d+ +\\+\\d+ ChainA")))
          << l;
    }
  EXPECT_TRUE(found) << r.text;
}

// The trace tells its position from start to end, also while a stage works through the items:
// whoever waits for a report sees a long trace move.
TEST_F(FlReport, TraceTellsItsPositionAsItMovesOn) {
  TChainThread chain;
  TThreadState state;
  ASSERT_TRUE(ReadThreadState(chain.Id(), state));
  TTraceRequest req = RequestFor(state);
  std::vector<int> told;
  req.progress = [&](int position) { told.push_back(position); };
  TTraceResult r;
  TraceStack(req, r);
  ASSERT_NE(r.text.find(L"ChainC"), std::wstring::npos) << r.text;
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), 0);
  EXPECT_EQ(told.back(), 1000);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_GE(std::count_if(told.begin(), told.end(), [](int p) { return p > 25 && p < 650; }), 3)
      << "positions inside the naming of the frames";
}

// A stage of the trace that faults (here on the abort flag it polls) ends the trace in the
// internal error, with where the traced thread's exception was.
TEST_F(FlReport, AFaultingStageGivesTheInternalErrorWithTheOriginalLocation) {
  TChainThread chain;
  TThreadState state;
  ASSERT_TRUE(ReadThreadState(chain.Id(), state));
  TTraceRequest req = RequestFor(state);
  req.exception = req.external = true;
  req.currentAddr = reinterpret_cast<uintptr_t>(&ChainC);
  req.abort = reinterpret_cast<const std::atomic<bool>*>(uintptr_t(0x18));
  TTraceResult r;
  TraceStack(req, r);
  const std::vector<std::wstring> lines = Lines(r.text);
  ASSERT_EQ(lines.size(), 3u) << r.text;
  EXPECT_EQ(lines[0], L">> internal error in CollectPossibleStackItems");
  EXPECT_EQ(lines[1], L">> original exception location: ");
  EXPECT_TRUE(std::regex_search(lines[2], std::wregex(L"^[0-9a-f]{16} \\+0 flReportTest\\.exe flReportTest\\.cpp \\d+ \\+0 ChainC")))
      << lines[2];
  EXPECT_TRUE(r.items.empty());
  // A place in a function's cold part is the function's, its relative line counted from the
  // function's first.
  const TMapFilePtr map = MapFileOfAddress(gPartOwner);
  ASSERT_TRUE(map && map->IsValid());
  uintptr_t cold = 0;
  for (size_t i = 0; i < map->PublicCount() && !cold; ++i)
    if (map->PublicAt(i).Name == "fl_part_owner.cold") cold = uintptr_t(map->PublicAt(i).Address);
  ASSERT_EQ(cold, reinterpret_cast<uintptr_t>(gPartOwner) + 1) << "the part's public";
  req.currentAddr = cold + 1;
  TraceStack(req, r);
  const std::vector<std::wstring> coldLines = Lines(r.text);
  ASSERT_EQ(coldLines.size(), 3u) << r.text;
  EXPECT_TRUE(std::regex_search(coldLines[2], std::wregex(L"^[0-9a-f]{16} \\+2 flReportTest\\.exe .* fl_part_owner$")))
      << coldLines[2];
}

namespace {

// A thread whose exception waits in a handler of the process (below the system's dispatch of
// it): the write goes to a read-only page, which the handler makes writable once let go.
class TWaitingInItsDispatch {
 public:
  explicit TWaitingInItsDispatch(void (*body)(volatile int*)) : body_(body) {
    page_ = static_cast<volatile int*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY));
    inHandler_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    current_ = this;
    handler_ = AddVectoredExceptionHandler(1, &Handler);
    thread_ = CreateThread(nullptr, 0, &Run, this, 0, &id_);
  }
  ~TWaitingInItsDispatch() {
    SetEvent(release_);
    WaitForSingleObject(thread_, 10000);
    RemoveVectoredExceptionHandler(handler_);
    current_ = nullptr;
    CloseHandle(thread_);
    CloseHandle(inHandler_);
    CloseHandle(release_);
    VirtualFree(const_cast<int*>(page_), 0, MEM_RELEASE);
  }
  bool InHandler() const { return WaitForSingleObject(inHandler_, 20000) == WAIT_OBJECT_0; }
  DWORD Id() const { return id_; }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* me = static_cast<TWaitingInItsDispatch*>(self);
    me->body_(me->page_);
    return 0;
  }
  static LONG CALLBACK Handler(EXCEPTION_POINTERS* e) {
    TWaitingInItsDispatch* me = current_;
    if (!me || GetCurrentThreadId() != me->id_) return EXCEPTION_CONTINUE_SEARCH;
    SetEvent(me->inHandler_);
    WaitForSingleObject(me->release_, INFINITE);
    DWORD old = 0;
    if (e->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
      VirtualProtect(const_cast<int*>(me->page_), 4096, PAGE_READWRITE, &old);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  static inline TWaitingInItsDispatch* current_ = nullptr;
  void (*body_)(volatile int*);
  volatile int* page_ = nullptr;
  HANDLE inHandler_ = nullptr, release_ = nullptr, thread_ = nullptr;
  PVOID handler_ = nullptr;
  DWORD id_ = 0;
};

}  // namespace

// Below the system's dispatch of an exception the frame is the place the exception's context
// names: a processor fault's own instruction (the write, not the call before it), a raise's
// call.
TEST_F(FlReport, AThreadWaitingInItsExceptionsDispatchShowsTheLineThatFaulted) {
  const struct {
    const char* name;
    void (*body)(volatile int*);
    const wchar_t* function;
  } cases[] = {{"write", &WriteAfterCall, L"WriteAfterCall"}, {"raise", &RaiseAfterCall, L"RaiseAfterCall"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gNotedLine = 0;
    TWaitingInItsDispatch thread(c.body);
    ASSERT_TRUE(thread.InHandler());
    TThreadState state;
    ASSERT_TRUE(ReadThreadState(thread.Id(), state));
    TTraceRequest req = RequestFor(state);
    req.exception = req.external = true;
    TTraceResult r;
    TraceStack(req, r);
    const TStackItem* frame = nullptr;
    for (const TStackItem& it : r.items)
      if (!frame && it.FunctionName.find(c.function) == 0) frame = &it;
    ASSERT_TRUE(frame) << r.text;
    EXPECT_EQ(frame->UnitName, L"flReportTest.cpp");
    EXPECT_EQ(frame->Line ? frame->Line : frame->relLine, gNotedLine) << r.text;
  }
}

TEST_F(FlReport, ThreadStateIsReadWhileSuspendedAndLeavesTheCountAlone) {
  TChainThread chain;
  ASSERT_NE(SuspendThread(chain.Handle()), DWORD(-1));
  TThreadState state;
  ASSERT_TRUE(ReadThreadState(chain.Id(), state));
  EXPECT_TRUE(state.suspended);
  EXPECT_GT(state.stackTop, state.stackBottom);
  EXPECT_EQ(ResumeThread(chain.Handle()), 1u);  // our own suspension only
  ASSERT_TRUE(ReadThreadState(chain.Id(), state));
  EXPECT_FALSE(state.suspended);
}

TEST_F(FlReport, ChecksumOfUnnamedLinesIsModuleRelative) {
  const auto here = reinterpret_cast<uintptr_t>(&ChainA);
  EXPECT_EQ(ModuleRelative(here), uint32_t(here - reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr))));
}

TEST_F(FlReport, ReportOfAThreadWithPlaceholdersThenComplete) {
  TChainThread chain;
  TThreadState state;
  ASSERT_TRUE(ReadThreadState(chain.Id(), state));
  ZetException* thrown = new ZetException(L"Line one\r\nline  two");
  TFLExceptionInit init;
  init.exceptObject = thrown;
  init.crashedThreadId = chain.Id();
  init.context = &state.context;
  init.exceptAddr = state.instructionPointer;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  gTestPluginText = L"first\r\n\r\nthird";
  AddBugReportPlugin(L"testlist", L"a test section", &TestPlugin, true);
  ASSERT_TRUE(e->SetPropStr("Plugins", L"testlist"));
  const uint64_t before = ExceptionCount();

  const std::wstring early = e->GetBugReport(false);
  EXPECT_EQ(HeaderValue(early, L"callstack crc"), L"will be calculated soon");
  EXPECT_EQ(HeaderValue(early, L"exception number"), std::to_wstring(before + 1));
  EXPECT_EQ(HeaderValue(early, L"exception class"), L"ZetException");
  EXPECT_EQ(HeaderValue(early, L"exception message"), L"Line one line two.");
  EXPECT_EQ(Section(early, L"testlist"), L">> will be calculated soon");
  EXPECT_EQ(Section(early, L"cpu registers"), L">> will be calculated soon");
  EXPECT_NE(early.find(L">> stack will be calculated soon"), std::wstring::npos);
  // Every header name is padded to the longest plus one.
  size_t colon = std::wstring::npos;
  for (const std::wstring& l : Lines(early)) {
    if (l.empty()) break;
    size_t c = l.find(L": ");
    if (colon == std::wstring::npos) colon = c;
    EXPECT_EQ(c, colon) << l;
    EXPECT_NE(l[c - 1], L':');
  }
  EXPECT_EQ(colon, std::wstring(L"largest free block").size() + 1) << early;
  EXPECT_TRUE(std::regex_match(HeaderValue(early, L"exec. date/time"), std::wregex(L"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")));
  EXPECT_EQ(Lines(early)[0].find(L"date/time"), 0u);

  const std::wstring report = e->GetBugReport(true);
  const std::wstring crc = HeaderValue(report, L"callstack crc");
  EXPECT_TRUE(std::regex_match(crc, std::wregex(L"\\$[0-9a-f]{8}, \\$[0-9a-f]{8}, \\$[0-9a-f]{8}"))) << crc;
  wchar_t first[16];
  swprintf(first, 16, L"$%08x", e->GetCallstackCrc(0));
  EXPECT_EQ(crc.substr(0, 9), first);
  EXPECT_EQ(e->GetCallstackCrc(3), 0u);
  EXPECT_EQ(Section(report, L"testlist"), L"first\r\n.\r\nthird");
  const std::wstring regs = Section(report, L"cpu registers");
  EXPECT_TRUE(std::regex_search(regs, std::wregex(L"rip = [0-9a-f]{16}"))) << regs;
  EXPECT_EQ(Lines(regs).size(), 17u);
  EXPECT_TRUE(std::regex_search(Section(report, L"stack dump"), std::wregex(L"^[0-9a-f]{16}  [0-9a-f]{2} "))) << report;
  EXPECT_NE(report.find(L"ChainB"), std::wstring::npos) << report;
  EXPECT_NE(report.find(L"main thread ($"), std::wstring::npos) << report;
  EXPECT_EQ(report.find(L"will be calculated soon"), std::wstring::npos) << report;
  EXPECT_FALSE(e->GetCallstack(0).empty());
  RemoveBugReportPlugin(L"testlist");
  e = nullptr;
  delete thrown;
}

TEST_F(FlReport, ListThreadsOffKeepsOnlyTheCrashedThread) {
  TChainThread chain;
  TThreadState state;
  ASSERT_TRUE(ReadThreadState(chain.Id(), state));
  TFLExceptionInit init;
  init.crashedThreadId = chain.Id();
  init.context = &state.context;
  init.exceptAddr = state.instructionPointer;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  ASSERT_TRUE(e->SetPropBool("ListThreads", false));
  ASSERT_TRUE(e->SetPropStr("Plugins", L""));
  const std::wstring report = e->GetBugReport(true);
  EXPECT_EQ(report.find(L"main thread"), std::wstring::npos) << report;
  ZetPtr<IFLFields> sections = e->GetBugReportSections();
  EXPECT_EQ(sections->GetItemCount(), 4) << report;  // the thread, registers, stack dump, code
  EXPECT_EQ(e->GetThreadId(0), chain.Id());
  EXPECT_EQ(e->GetThreadId(1), 0u);
}

namespace {
ZetPtr<IFLException> FrozenMainThread() {
  TFLExceptionInit init;
  init.exceptType = etFrozen;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->SetPropStr("Plugins", L"");
  return e;
}
}  // namespace

TEST_F(FlReport, FreezeHasNoClassAndTheFrozenMessage) {
  ZetPtr<IFLException> e = FrozenMainThread();
  const std::wstring report = e->GetBugReport(true);
  EXPECT_EQ(HeaderValue(report, L"exception class"), L"<none>");
  EXPECT_EQ(HeaderValue(report, L"exception message"), e->GetFrozenMsg());
  EXPECT_EQ(e->GetExceptClass(), L"EFrozen");
  EXPECT_NE(report.find(L"main thread ($"), std::wstring::npos) << report;
  EXPECT_EQ(report.find(L"cpu registers"), std::wstring::npos);
}

// The frozen main thread is the point of a freeze report: it is there with its stack also when
// the other threads are not listed.
TEST_F(FlReport, FreezeWithoutListedThreadsStillTracesTheMainThread) {
  ZetPtr<IFLException> e = FrozenMainThread();
  ASSERT_TRUE(e->SetPropBool("ListThreads", false));
  ASSERT_TRUE(e->SetShowPleaseWaitBox(false));
  TDACardinal ids;
  ListProcessThreads(ids);
  ASSERT_FALSE(ids.empty());
  wchar_t name[48];
  swprintf(name, 48, L"main thread ($%x):", ids[0]);
  const std::wstring report = e->GetBugReport(true);
  const std::wstring main = Section(report, name);
  ASSERT_FALSE(main.empty()) << report;
  EXPECT_NE(main.find(L"flReportTest.exe"), std::wstring::npos) << main;
  EXPECT_NE(main.find(L"FreezeWithoutListedThreadsStillTracesTheMainThread"), std::wstring::npos) << main;
  EXPECT_EQ(e->GetThreadId(0), ids[0]);
  EXPECT_EQ(e->GetThreadId(1), 0u) << "no other thread";
}

// The frozen thread is the main thread as the engine recorded it at start-up, whichever thread
// the system lists first; it comes first, and once, also among the listed threads.
TEST_F(FlReport, FreezeReportsTheMainThreadTheEngineRecorded) {
  TChainThread chain;
  TFLEngineHooks hooks;
  hooks.mainThreadId = chain.Id();
  SetFLEngineHooks(hooks);
  wchar_t name[48];
  swprintf(name, 48, L"thread $%x:", chain.Id());
  for (const bool listThreads : {false, true}) {
    SCOPED_TRACE(listThreads ? "threads listed" : "threads not listed");
    ZetPtr<IFLException> e = FrozenMainThread();
    ASSERT_TRUE(e->SetPropBool("ListThreads", listThreads));
    ASSERT_TRUE(e->SetShowPleaseWaitBox(false));
    const std::wstring report = e->GetBugReport(true);
    EXPECT_EQ(e->GetThreadId(0), chain.Id());
    const std::wstring frozen = Section(report, name);
    EXPECT_NE(frozen.find(L"ChainC"), std::wstring::npos) << report;
    EXPECT_EQ(report.find(name), report.rfind(name)) << report;
    // The listed threads follow it, this one among them.
    EXPECT_EQ(e->GetThreadId(1) != 0, listThreads);
    const size_t sections = report.find(L"\r\n\r\n");
    EXPECT_EQ(report.find(L"FreezeReportsTheMainThreadTheEngineRecorded", sections) != std::wstring::npos, listThreads)
        << report;
  }
  SetFLEngineHooks(TFLEngineHooks());
}

TEST_F(FlReport, ObjectRulesOfContinuePhaseAndOneShots) {
  TFLExceptionInit init;
  init.canContinue = false;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->SetCanContinue(true);
  EXPECT_FALSE(e->GetCanContinue());
  EXPECT_TRUE(e->FirstAutoSave());
  EXPECT_FALSE(e->FirstAutoSave());
  ASSERT_TRUE(e->SetPropStr("Plugins", L""));
  e->GetBugReport(true);
  e->SetPhase(epPostProcessing);
  EXPECT_EQ(e->GetPhase(), epCompleteReport);
  // A setting changed on the exception stays with it.
  ZetPtr<IFLException> other = NewFLException(init);
  EXPECT_TRUE(e->SetPropBool("HideUglyItems", true));
  EXPECT_TRUE(e->GetHideUglyItems());
  EXPECT_FALSE(other->GetHideUglyItems());
}

namespace {
std::atomic<int> gCalls{0}, gCompleteCalls{0};
HANDLE gCompleted = nullptr;
void CountingCallback(bool complete, const std::wstring&, IFLException*) {
  ++gCalls;
  if (complete && ++gCompleteCalls == 1) SetEvent(gCompleted);
}
}  // namespace

TEST_F(FlReport, CompletionThreadCallsBackOnceCompleteAndEndsWhenTheOwnerLetsGo) {
  gCompleted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TFLExceptionInit init;
  {
    ZetPtr<IFLException> e = NewFLException(init);
    e->SetPropStr("Plugins", L"");
    e->RegisterBugReportCallback(&CountingCallback, false);
    e->RegisterBugReportCallback(&CountingCallback, true);  // one entry, now critical
    EXPECT_TRUE(e->CriticalBugReportCallbackExists());
    EXPECT_NE(e->GetCompleteThreadId(), 0u);  // a registered callback completes on a thread
    EXPECT_EQ(WaitForSingleObject(gCompleted, 20000), WAIT_OBJECT_0);
    Sleep(100);
    EXPECT_EQ(gCompleteCalls.load(), 1);
    EXPECT_EQ(e->GetBugReport(true).find(L"will be calculated soon"), std::wstring::npos);
  }
  CloseHandle(gCompleted);
  // The thread holds its own reference: the owner letting go neither kills it nor waits on it.
  HANDLE thread = nullptr;
  {
    ZetPtr<IFLException> e = NewFLException(init);
    e->SetPropStr("Plugins", L"modules|processes");
    e->RegisterBugReportCallback(&CountingCallback, false);
    thread = OpenThread(SYNCHRONIZE, FALSE, e->GetCompleteThreadId());
    ASSERT_NE(thread, nullptr);
  }
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

namespace {
HANDLE gGateEntered = nullptr, gGateOpen = nullptr, gCompleteReported = nullptr;
std::wstring gCompleteReport;
std::wstring GatePlugin() {
  SetEvent(gGateEntered);
  WaitForSingleObject(gGateOpen, 30000);
  return L"through the gate";
}
void KeepCompleteReport(bool complete, const std::wstring& report, IFLException*) {
  if (!complete) return;
  gCompleteReport = report;
  SetEvent(gCompleteReported);
}
}  // namespace

// A part that stalls longer than the limit: the waiter takes the report with the part's
// internal-error line and goes; the completion goes on, also after the owner let go, and when the
// part returns the report completes with the part's own text and the callbacks get it.
TEST_F(FlReport, AWaitGivenUpLeavesTheCompletionToFinishAndCallBack) {
  gGateEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gGateOpen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gCompleteReported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  AddBugReportPlugin(L"gate", L"a plug-in that waits", &GatePlugin, true);
  SetCompletionStallLimit(1000);
  {
    TFLExceptionInit init;
    ZetPtr<IFLException> e = NewFLException(init);
    ASSERT_TRUE(e->SetPropStr("Plugins", L"gate"));
    ASSERT_TRUE(e->SetPropBool("ListThreads", false));
    ASSERT_TRUE(e->SetShowPleaseWaitBox(false));
    e->RegisterBugReportCallback(&KeepCompleteReport, true);
    ASSERT_EQ(WaitForSingleObject(gGateEntered, 20000), WAIT_OBJECT_0);
    const std::wstring given = e->GetBugReport(true);
    EXPECT_EQ(Section(given, L"gate"), L">> internal error in plugin") << given;
    EXPECT_EQ(HeaderValue(given, L"callstack crc"), L"will be calculated soon");
    EXPECT_EQ(WaitForSingleObject(gCompleteReported, 0), WAIT_TIMEOUT);
    // A later waiter does not wait again for the same stall.
    EXPECT_EQ(Section(e->GetBugReport(true), L"gate"), L">> internal error in plugin");
  }
  SetEvent(gGateOpen);
  ASSERT_EQ(WaitForSingleObject(gCompleteReported, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(Section(gCompleteReport, L"gate"), L"through the gate") << gCompleteReport;
  EXPECT_TRUE(std::regex_match(HeaderValue(gCompleteReport, L"callstack crc"),
                               std::wregex(L"\\$[0-9a-f]{8}, \\$[0-9a-f]{8}, \\$[0-9a-f]{8}")))
      << gCompleteReport;
  SetCompletionStallLimit(45000);
  RemoveBugReportPlugin(L"gate");
  for (HANDLE h : {gGateEntered, gGateOpen, gCompleteReported}) CloseHandle(h);
}

TEST_F(FlReport, ModulesAndProcessesSections) {
  const std::wstring modules = ListModules();
  const auto exe = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  wchar_t addr[32];
  swprintf(addr, 32, L"%016llx flReportTest.exe", static_cast<unsigned long long>(exe));
  EXPECT_NE(modules.find(addr), std::wstring::npos) << modules;
  const std::wstring processes = ListProcesses();
  wchar_t pid[16];
  swprintf(pid, 16, L"%x ", GetCurrentProcessId());
  bool own = false;
  for (const std::wstring& l : Lines(processes)) {
    size_t z = l.find_first_not_of(L'0');
    own |= l.compare(z, wcslen(pid), pid) == 0 && l.find(L"flReportTest.exe") != std::wstring::npos;
  }
  EXPECT_TRUE(own) << processes;
}

namespace {

// What the presentation side was asked to do.
class TRecordingPresentation : public TFLPresentation {
 public:
  std::vector<std::wstring> calls;
  std::wstring sentReport;
  bool SendBugReport(IFLException*, const std::wstring& report, const ZetPtr<INVBitmap>&, HWND, HANDLE*,
                     bool background) override {
    calls.push_back(background ? L"send background" : L"send");
    sentReport = report;
    return true;
  }
  void RunAutoActions(IFLException*, bool wait) override { calls.push_back(wait ? L"auto wait" : L"auto"); }
  void RestartProcess(IFLException*) override { calls.push_back(L"restart"); }
  void TerminateWithExitCode(IFLException*, UINT code) override { calls.push_back(L"exit " + std::to_wstring(code)); }
  ZetPtr<INVBitmap> CaptureScreen(bool) override {
    calls.push_back(L"capture");
    return nullptr;
  }
};

std::vector<TExceptAction> gActions;
bool gHandleActions = false;
void RecordAction(IFLException*, TExceptAction action, HWND, bool& handled) {
  gActions.push_back(action);
  handled = gHandleActions;
}

UINT gBoxMessage = 0;
LRESULT CALLBACK BoxProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == 1803) gBoxMessage = m;
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

TEST_F(FlReport, ActionsGoThroughTheEventsAndThePresentation) {
  TRecordingPresentation rec;
  SetFLPresentation(&rec);
  TFLEngineHooks hooks;
  hooks.fireAction = &RecordAction;
  SetFLEngineHooks(hooks);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &BoxProc;
  wc.lpszClassName = L"flReportTestBox";
  RegisterClassW(&wc);
  HWND box = CreateWindowExW(0, L"flReportTestBox", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

  TFLExceptionInit init;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->SetPropStr("Plugins", L"");
  e->SendBugReport(box);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0], L"capture");  // no picture: the screenshot is off from now on
  EXPECT_FALSE(e->GetCreateScreenShot());
  EXPECT_EQ(rec.sentReport.find(L"will be calculated soon"), std::wstring::npos);
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaSendBugReport, eaSendBugReport3}));

  // A handled restart neither closes the box nor restarts; continue closes it even when handled.
  rec.calls.clear();
  gActions.clear();
  gHandleActions = true;
  e->RestartApplication(box);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(gBoxMessage, 0u);
  e->ContinueApplication(box);
  EXPECT_EQ(gBoxMessage, 1803u);
  gHandleActions = false;
  gBoxMessage = 0;
  e->CloseApplication(box);
  EXPECT_EQ(gBoxMessage, 1803u);
  EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"auto wait", L"exit 1"}));

  DestroyWindow(box);
  SetFLEngineHooks(TFLEngineHooks());
  SetFLPresentation(nullptr);
}

namespace {
std::string PluginOldA() { return "8-bit caf\xe9"; }
std::wstring PluginOldW() { return L"wide text"; }
std::string PluginNewA(IFLException* e) { return "class " + WideToAnsi(e->GetExceptClass()); }
std::wstring PluginNewW(IFLException* e) { return L"message " + e->GetExceptMessage(); }
}  // namespace

TEST_F(FlReport, EveryFormOfPluginFillsItsFieldOrSection) {
  TChainThread chain;
  ZetException thrown(L"from the plug-in test.");
  TFLExceptionInit init;
  init.exceptObject = &thrown;
  init.crashedThreadId = chain.Id();
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  AddBugReportPlugin(L"oldA", L"8-bit field", &PluginOldA, false);
  AddBugReportPlugin(L"oldW", L"wide section", &PluginOldW, true);
  AddBugReportPlugin(L"newA", L"8-bit section with the exception", &PluginNewA, true);
  AddBugReportPlugin(L"newW", L"wide field with the exception", &PluginNewW, false);
  ASSERT_TRUE(e->SetPropStr("Plugins", L"oldA|oldW|newA|newW"));
  ASSERT_TRUE(e->SetPropBool("ListThreads", false));
  const std::wstring report = e->GetBugReport(true);
  for (const wchar_t* name : {L"oldA", L"oldW", L"newA", L"newW"}) RemoveBugReportPlugin(name);
  EXPECT_EQ(HeaderValue(report, L"oldA"), L"8-bit caf\u00e9") << report;
  EXPECT_EQ(Section(report, L"oldW"), L"wide text") << report;
  EXPECT_EQ(Section(report, L"newA"), L"class ZetException") << report;
  EXPECT_EQ(HeaderValue(report, L"newW"), L"message from the plug-in test.") << report;
  e = nullptr;
}

namespace {

int gChanges = 0;
void CountChange(bool, const std::wstring&, IFLException*) { ++gChanges; }

__attribute__((noinline)) void FaultInStep() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x18));
  *p = 1;
}

// The program's own window on the thread that completes the report, with a timer: a tick
// dispatched inside the trace would fault there.
std::atomic<int> gProgramRanInCompletion{0};
LRESULT CALLBACK ProgramWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) {
    if (InReportCompletion()) {
      ++gProgramRanInCompletion;
      FaultInStep();
    }
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace

// A landing inside the exception object's update bracket ends the bracket: a later change
// still reaches the callbacks (a late completion, an automatic send).
TEST_F(FlReport, ALandingInsideAnUpdateLeavesChangesHeard) {
  TFLExceptionInit init;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->RegisterBugReportCallback(&CountChange, false);
  gChanges = 0;
  EXPECT_FALSE(RunGuarded([&] {
    e->BeginUpdate();
    FaultInStep();
  }));
  e->GetBugReportSections()->SetContent(L"late", L"a late part");
  EXPECT_EQ(gChanges, 1) << "the change after the landing is heard";
  e->UnregisterBugReportCallback(&CountChange);
  e = nullptr;
}

// A change made while another thread holds the object's update bracket (the completion's last
// step, while the user's answers are stored after an assistant) is in the next text read; only its
// change event waits for the bracket's end, and comes once.
TEST_F(FlReport, AChangeWhileAnotherThreadHoldsTheUpdateBracketIsInTheNextText) {
  TFLExceptionInit init;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->RegisterBugReportCallback(&CountChange, false);
  ASSERT_EQ(e->GetBugReport(false).find(L"Ada Walker"), std::wstring::npos);
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    e->BeginUpdate();
    SetEvent(opened);
    WaitForSingleObject(release, 30000);
    e->EndUpdate();
  });
  ASSERT_EQ(WaitForSingleObject(opened, 30000), WAIT_OBJECT_0);
  gChanges = 0;
  e->GetBugReportHeader()->SetContent(L"contact name", L"Ada Walker");
  EXPECT_EQ(HeaderValue(e->GetBugReport(false), L"contact name"), L"Ada Walker") << "the text from before the change";
  EXPECT_EQ(gChanges, 0) << "the event waits for the bracket";
  SetEvent(release);
  holder.join();
  CloseHandle(opened);
  CloseHandle(release);
  EXPECT_EQ(gChanges, 1);
  EXPECT_EQ(HeaderValue(e->GetBugReport(false), L"contact name"), L"Ada Walker");
  e->UnregisterBugReportCallback(&CountChange);
  e = nullptr;
}

// A throw out of a step between a field list's raw Lock and Unlock (the report's text growing
// past the memory left) gives back both what Lock took: another thread reads the list, and the
// next change reaches the callbacks.
TEST_F(FlReport, AThrowInsideARawLockGivesTheListAndTheUpdateBack) {
  TFLExceptionInit init;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  ZetPtr<IFLFields> header = e->GetBugReportHeader();
  e->RegisterBugReportCallback(&CountChange, false);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> count{-1};
  std::thread other([&] {
    WaitForSingleObject(go, INFINITE);
    count = header->GetItemCount();
  });
  EXPECT_FALSE(RunGuarded([&] {
    header->Lock();
    throw std::bad_alloc();
  }));
  SetEvent(go);
  const bool read = testsupport::WaitFor([&] { return count.load() >= 0; }, 10000);
  if (!read) {
    other.detach();
    FAIL() << "the list's section stayed taken";
  }
  other.join();
  CloseHandle(go);
  gChanges = 0;
  header->SetContent(L"after the throw", L"heard");
  EXPECT_EQ(gChanges, 1) << "the update bracket stayed open";
  e->UnregisterBugReportCallback(&CountChange);
  e = nullptr;
}

// The report completed on the thread that shows the please-wait window: the window moves and is
// painted, but none of the thread's other windows runs inside the trace.
TEST_F(FlReport, ACompletionOnTheWindowsThreadRunsNoneOfTheProgramsWindows) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ProgramWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"flReportProgramWindow";
  RegisterClassW(&wc);
  HWND program = CreateWindowExW(0, wc.lpszClassName, L"program", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                 nullptr, wc.hInstance, nullptr);
  ASSERT_NE(program, nullptr);
  TChainThread chain;
  TFLExceptionInit init;
  init.crashedThreadId = chain.Id();
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->SetShowPleaseWaitBox(true);
  gProgramRanInCompletion = 0;
  SetTimer(program, 1, 1, nullptr);
  const std::wstring report = e->GetBugReport(true);
  KillTimer(program, 1);
  EXPECT_EQ(gProgramRanInCompletion.load(), 0) << "the program's window ran inside the trace";
  EXPECT_EQ(report.find(L"internal error"), std::wstring::npos) << report;
  EXPECT_NE(report.find(L"ChainB"), std::wstring::npos) << report;
  e = nullptr;
  DestroyWindow(program);
}
