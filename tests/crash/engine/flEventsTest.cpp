// Handler events and thread pausing of the crash engine, in process: the walk rules of the
// handler lists, handlers that run on the main thread through its message-handler window, the
// follow-up action events, and which threads a pause holds.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deliveryPeers.h"
#include "flEvents.h"
#include "flExceptionBox.h"
#include "flMailAddr.h"
#include "flThreads.h"
#include "flWatchdog.h"
#include "testSupport.h"

using namespace testsupport;

namespace {

std::mutex gLock;
std::vector<std::string> gCalls;
std::string gSetsHandled;    // the handler of this name sets handled
std::string gClearsHandled;  // the handler of this name clears handled
std::atomic<DWORD> gSyncThread{0};
std::atomic<bool> gInHandlersSeen{false};

void Record(const std::string& name, bool& handled) {
  std::lock_guard<std::mutex> l(gLock);
  gCalls.push_back(name);
  if (name == gSetsHandled) handled = true;
  if (name == gClearsHandled) handled = false;
}

std::string Calls() {
  std::lock_guard<std::mutex> l(gLock);
  std::string r;
  for (const std::string& c : gCalls) r += (r.empty() ? "" : " ") + c;
  return r;
}

template <char A, char B>
void Named(IFLException*, bool& handled) {
  Record(std::string{A, B}, handled);
}
void Thrower(IFLException*, bool&) {
  bool ignored = false;
  Record("T", ignored);
  throw std::runtime_error("a failing handler");
}
void MethodNamed(void* object, IFLException*, bool& handled) { Record(static_cast<const char*>(object), handled); }
void OnMain(IFLException*, bool& handled) {
  gSyncThread = GetCurrentThreadId();
  gInHandlersSeen = MainThreadInHandlers();
  Record("S1", handled);
}
void OnMainOrHere(IFLException*, bool& handled) { Record("S2", handled); }

const char kM1[] = "M1", kM3[] = "M3";

void ActionNamed(TExceptAction action, IFLException*, bool& handled) { Record("A" + std::to_string(int(action)), handled); }

class FlEvents : public testing::Test {
 protected:
  void SetUp() override {
    ClearHandlerLists();
    ResetCalls();
  }
  static void ResetCalls() {
    std::lock_guard<std::mutex> l(gLock);
    gCalls.clear();
    gSetsHandled.clear();
    gClearsHandled.clear();
  }
  void TearDown() override { ClearHandlerLists(); }
  static ZetPtr<IFLException> Exception(TExceptType type = etNormal) {
    TFLExceptionInit init;
    init.exceptType = type;
    init.dontCompleteYet = true;
    return NewFLException(init);
  }
  // Fires on a thread of its own while this (the main) thread serves its messages or not.
  static bool FireElsewhere(IFLException* e, uint8_t kind, bool pump) {
    bool handled = false;
    std::atomic<bool> done{false};
    std::thread t([&] {
      FireHandlerEvent(nullptr, kind, eaSendBugReport, handled, e);
      done = true;
    });
    if (pump) WaitFor([&] { return done.load(); });
    t.join();
    return handled;
  }
};

// The plain and method lists of exception events, the way the walk treats them.
TEST_F(FlEvents, ExceptionHandlersRunInTheirPhaseMethodsFirstAndStopAtHandled) {
  RegisterExceptionHandler(&Named<'P', '2'>, stDontSync, epQuickFiltering);
  RegisterExceptionHandler(&Thrower, stDontSync, epMainPhase);
  RegisterExceptionHandler(&Named<'P', '1'>, stDontSync, epMainPhase);
  RegisterExceptionHandler(&Named<'P', '4'>, stDontSync, epPostProcessing);
  RegisterExceptionHandler(TExceptEventOO{&MethodNamed, const_cast<char*>(kM1)}, stDontSync, epMainPhase);
  RegisterExceptionHandler(TExceptEventOO{&MethodNamed, const_cast<char*>(kM3)}, stDontSync, epPostProcessing);
  // Registered again: moves to another phase, not a second entry.
  RegisterExceptionHandler(&Named<'P', '2'>, stDontSync, epQuickFiltering);
  struct Case {
    TExceptPhase phase;
    const char* setsHandled;
    const char* calls;
    bool handled;
  };
  const Case cases[] = {
      {epQuickFiltering, "", "P2", false},
      {epMainPhase, "", "M1 T P1", false},  // a handler that raises is skipped
      {epMainPhase, "M1", "M1", true},
      {epMainPhase, "P1", "M1 T P1", true},
      // From post-processing on every handler runs and handled is cleared at the end.
      {epPostProcessing, "M3", "M3 P4", false},
      {epCompleteReport, "", "", false},
  };
  for (const Case& c : cases) {
    ResetCalls();
    gSetsHandled = c.setsHandled;
    ZetPtr<IFLException> e = Exception();
    bool handled = false;
    e->FireHandlers(c.phase, handled);  // without the engine's hooks nothing fires
    EXPECT_EQ(Calls(), "");
    e->SetPhase(c.phase);
    FireHandlerEvent(nullptr, kExceptionEvent, eaSendBugReport, handled, e.get());
    EXPECT_EQ(Calls(), c.calls) << c.phase << " " << c.setsHandled;
    EXPECT_EQ(handled, c.handled) << c.phase << " " << c.setsHandled;
  }
  // The filters may switch handlers off for an exception.
  ResetCalls();
  ZetPtr<IFLException> e = Exception();
  e->SetPhase(epMainPhase);
  e->SetCallHandlers(false);
  bool handled = false;
  FireHandlerEvent(nullptr, kExceptionEvent, eaSendBugReport, handled, e.get());
  EXPECT_EQ(Calls(), "");
  UnregisterExceptionHandler(&Thrower);
  UnregisterExceptionHandler(TExceptEventOO{&MethodNamed, const_cast<char*>(kM1)});
  e->SetCallHandlers(true);
  FireHandlerEvent(nullptr, kExceptionEvent, eaSendBugReport, handled, e.get());
  EXPECT_EQ(Calls(), "P1");
  EXPECT_FALSE(HasCompletePhaseHandler());
  RegisterExceptionHandler(&Named<'C', 'R'>, stDontSync, epCompleteReport);
  EXPECT_TRUE(HasCompletePhaseHandler());
}

TEST_F(FlEvents, HiddenHandlersAllRunAndMayClearHandled) {
  RegisterHiddenExceptionHandler(&Named<'H', '1'>, stDontSync);
  RegisterHiddenExceptionHandler(&Named<'H', '2'>, stDontSync);
  gClearsHandled = "H1";
  gSetsHandled = "H2";
  ZetPtr<IFLException> e = Exception(etHidden);
  e->SetPhase(epQuickFiltering);
  bool handled = true;
  FireHandlerEvent(nullptr, kHiddenEvent, eaSendBugReport, handled, e.get());
  EXPECT_EQ(Calls(), "H1 H2");
  EXPECT_TRUE(handled);
  gSetsHandled.clear();
  handled = true;
  FireHandlerEvent(nullptr, kHiddenEvent, eaSendBugReport, handled, e.get());
  EXPECT_FALSE(handled);
}

// Send, save and print fire their follow-up action unless a handler took the action over.
TEST_F(FlEvents, ActionEventsAndTheirFollowUps) {
  RegisterExceptActionHandler(&ActionNamed, stDontSync);
  ZetPtr<IFLException> e = Exception();
  HWND parent = CreateWindowExW(0, L"Static", L"box", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    TExceptAction action;
    HWND parent;
    const char* setsHandled;
    const char* calls;
  };
  const Case cases[] = {
      {eaSendBugReport, nullptr, "", "A0 A3"},
      {eaSaveBugReport, nullptr, "", "A1 A4"},
      {eaPrintBugReport, nullptr, "", "A2 A5"},
      {eaSendBugReport, nullptr, "A0", "A0"},
      {eaSendBugReport, parent, "", "A0 A3"},
      {eaContinueApplication, nullptr, "", "A11"},
      {eaCloseApplication, parent, "", "A13"},
  };
  for (const Case& c : cases) {
    SetUp();
    RegisterExceptActionHandler(&ActionNamed, stDontSync);
    gSetsHandled = c.setsHandled;
    bool handled = false;
    FireHandlerEvent(c.parent, kActionEvent, c.action, handled, e.get());
    EXPECT_EQ(Calls(), c.calls) << int(c.action);
  }
  DestroyWindow(parent);
}

// Main-thread handlers: on the main thread when it answers; when it does not, only the ones
// that must always run, on the firing thread; a freeze never asks the main thread.
TEST_F(FlEvents, MainThreadHandlersRunThereOnlyWhenItAnswers) {
  OpenHandlerWindow();
  ASSERT_TRUE(MainHandlerWindow());
  RegisterExceptionHandler(&OnMain, stTrySyncCallOnSuccess, epMainPhase);
  RegisterExceptionHandler(&OnMainOrHere, stTrySyncCallAlways, epMainPhase);
  RegisterExceptionHandler(&Named<'B', 'G'>, stDontSync, epMainPhase);
  ZetPtr<IFLException> e = Exception();
  e->SetPhase(epMainPhase);

  FireElsewhere(e.get(), kExceptionEvent, true);
  EXPECT_EQ(Calls(), "BG S1 S2");
  EXPECT_EQ(gSyncThread.load(), GetCurrentThreadId());
  EXPECT_TRUE(gInHandlersSeen.load());
  EXPECT_FALSE(MainThreadInHandlers()) << "cleared after the walk";

  SetUp();
  RegisterExceptionHandler(&OnMain, stTrySyncCallOnSuccess, epMainPhase);
  RegisterExceptionHandler(&OnMainOrHere, stTrySyncCallAlways, epMainPhase);
  FireElsewhere(e.get(), kExceptionEvent, false);  // the main thread is busy: 1.5 s probe
  EXPECT_EQ(Calls(), "S2");

  SetUp();
  RegisterExceptionHandler(&OnMain, stTrySyncCallOnSuccess, epMainPhase);
  RegisterExceptionHandler(&OnMainOrHere, stTrySyncCallAlways, epMainPhase);
  ZetPtr<IFLException> frozen = Exception(etFrozen);
  frozen->SetPhase(epMainPhase);
  // The main thread serves its messages here: had it been asked, S1 would have run on it.
  FireElsewhere(frozen.get(), kExceptionEvent, true);
  EXPECT_EQ(Calls(), "S2") << "a frozen main thread is not asked";
  CloseHandlerWindow();
  EXPECT_FALSE(MainHandlerWindow());
}

// Whether the main thread's handler window answers a sent message within the time.
bool Answers(HWND window, UINT timeoutMs) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &r) != 0;
}

// Holding is cooperative: the main thread stops only when it next passes a message function,
// and a probe that reaches it before then is answered. So probes go on until the hold has taken
// effect, and the hold counts only when the next, longer probe goes unanswered too (a single
// late answer on a busy machine proves nothing). False when the main thread kept answering
// for far longer than a hold needs to take effect: it was never held.
bool MainThreadHeld(HWND window) {
  const DWORD start = GetTickCount();
  do {
    if (!Answers(window, 300) && !Answers(window, 1000)) return true;
    Sleep(20);
  } while (GetTickCount() - start < 10000);
  return false;
}

// A thread that waits at its message calls while paused.
struct TWaiter {
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  std::atomic<DWORD> id{0};
  std::thread thread;
  void Start() {
    thread = std::thread([this] {
      id = GetCurrentThreadId();
      while (!stop) {
        WaitWhilePaused();
        ++passes;
        Sleep(10);
      }
    });
    while (!id) Sleep(1);
  }
  // Two passes at least: one may have been under way when the pause came. A thread that runs
  // makes them in a few tens of milliseconds; a held one never does. A thread that must move is
  // given far longer than a busy machine needs (kMoves); one that must stand still a second.
  static constexpr DWORD kMoves = 20000, kStands = 1000;
  bool Moves(DWORD withinMs) {
    const int before = passes;
    const DWORD start = GetTickCount();
    while (passes - before < 2) {
      if (GetTickCount() - start > withinMs) return false;
      Sleep(5);
    }
    return true;
  }
  ~TWaiter() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// Pausing holds the main thread and the threads that a module with a packed map created; the
// thread left out by name and threads without a recorded creator run on.
TEST_F(FlEvents, PausingHoldsTheMainThreadAndLinkedThreadsUntilReleased) {
  ASSERT_TRUE(OpenThreadNameBuffer().opened);
  OpenHandlerWindow();
  TWaiter linked, unlinked, spared;
  for (TWaiter* w : {&linked, &unlinked, &spared}) w->Start();
  // Created by this program (which carries a packed map), as the thread hooks record it.
  void* creator = reinterpret_cast<void*>(&OpenHandlerWindow);
  StoreThreadInfo(linked.id, nullptr, L"linked", L"", creator, GetCurrentThreadId());
  StoreThreadInfo(spared.id, nullptr, L"spared", L"", creator, GetCurrentThreadId());
  WaitWhilePaused();  // before the first pause nothing waits

  std::atomic<bool> checked{false}, linkedMoved{true}, unlinkedMoved{false}, sparedMoved{false};
  std::atomic<bool> unpaused{false}, unpausedTwice{true};
  std::atomic<int> mainHeld{-1}, mainBack{-1}, heldAgain{-1};
  std::thread handler([&] {
    PauseOtherThreads(true, spared.id);
    mainHeld = MainThreadHeld(MainHandlerWindow()) ? 1 : 0;
    linkedMoved = linked.Moves(TWaiter::kStands);
    unlinkedMoved = unlinked.Moves(TWaiter::kMoves);
    sparedMoved = spared.Moves(TWaiter::kMoves);
    // Let the main thread run for a while (a mail call), then hold it again.
    unpaused = UnpauseMainThread();
    unpausedTwice = UnpauseMainThread();
    mainBack = Answers(MainHandlerWindow(), 10000) ? 1 : 0;
    PauseMainThread();
    heldAgain = MainThreadHeld(MainHandlerWindow()) ? 1 : 0;
    PauseOtherThreads(false, 0);
    checked = true;
  });
  // The main thread serves its messages: the pause reaches it there.
  WaitFor([&] { return checked.load(); }, 60000);
  handler.join();
  EXPECT_FALSE(linkedMoved);
  EXPECT_TRUE(unlinkedMoved);
  EXPECT_TRUE(sparedMoved);
  EXPECT_TRUE(unpaused);
  EXPECT_FALSE(unpausedTwice);
  EXPECT_EQ(mainHeld, 1);
  EXPECT_EQ(mainBack, 1);
  EXPECT_EQ(heldAgain, 1);
  EXPECT_TRUE(linked.Moves(TWaiter::kMoves)) << "released";
  WaitFor([] { return false; }, 50);
  ClosePausing();
  CloseHandlerWindow();
  for (TWaiter* w : {&linked, &spared}) StoreThreadInfo(w->id, nullptr, L"", L"", nullptr, 0);
}

// MAPI while the crash handler holds the main thread. The system's mapi32 wins unless the
// process starts with the fake as native, so the calls run in a child: this program again, with
// FL_MAPI_CHILD set and only the child test selected.
TEST(FlMapiPausedChild, TheMailCallRunsTheMainThread) {
  if (GetEnvironmentVariableW(L"FL_MAPI_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "runs as a child only";
  wchar_t dir[MAX_PATH] = {};
  GetEnvironmentVariableW(L"FAKE_MAPI_DIR", dir, MAX_PATH);
  OpenHandlerWindow();
  ASSERT_TRUE(MainHandlerWindow());
  // The fake needs its owner window's thread: the main thread's handler window.
  std::ofstream((std::wstring(dir) + L"\\answer.txt").c_str(), std::ios::binary) << "main";
  std::atomic<int> sent{-1}, heldAfter{-1};
  std::atomic<bool> done{false};
  std::thread handler([&] {
    PauseOtherThreads(true, 0);
    Sleep(100);
    sent = SendViaMapi(L"dev@maker.test", L"Crash report", L"Body", true, MainHandlerWindow(), {}, {});
    heldAfter = MainThreadHeld(MainHandlerWindow()) ? 1 : 0;
    PauseOtherThreads(false, 0);
    done = true;
  });
  WaitFor([&] { return done.load(); }, 40000);
  handler.join();
  std::ofstream((std::wstring(dir) + L"\\results.txt").c_str(), std::ios::binary)
      << "sent=" << sent << " heldAfter=" << heldAfter;
  ClosePausing();
  CloseHandlerWindow();
}

TEST(FlMapiPaused, TheMailCallRunsThePausedMainThreadAndHoldsItAgain) {
  if (GetEnvironmentVariableW(L"FL_MAPI_CHILD", nullptr, 0) != 0) GTEST_SKIP();
  const std::wstring dir = MakeTempDir(L"mapipaused");
  ASSERT_TRUE(deliverytest::RunWithFakeMapi(L"FlMapiPausedChild.*", dir.substr(0, dir.size() - 1)));
  EXPECT_EQ(ReadFileBytes(dir + L"results.txt"), "sent=1 heldAfter=1") << "1: sent, and held again afterwards";
  EXPECT_NE(ReadFileBytes(dir + L"mapi.log").find("owner answered\n"), std::string::npos)
      << ReadFileBytes(dir + L"mapi.log");
}

}  // namespace

namespace {

// The crash dialog of a freeze asks the main thread for an answer, through the probe the engine
// registers for the dialogs, and closes when it comes.
TEST(FlWatchdogLink, TheFrozenBoxClosesOnceTheMainThreadAnswers) {
  TFLEngineHooks hooks;
  hooks.postFreezeProbe = &PostFreezeProbe;
  SetFLEngineHooks(hooks);
  StartAntiFreeze();
  ASSERT_TRUE(AntiFreezeThreadId());
  TFLExceptionInit init;
  init.exceptType = etFrozen;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  {
    TExceptionBox box(e.get(), true, false, false);
    ASSERT_TRUE(IsWindow(box.Window()));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(box.Window()); }, 3000)) << "answered on the first message loop pass";
  }
  StopAntiFreeze();
  SetFLEngineHooks(TFLEngineHooks());
  EXPECT_EQ(AntiFreezeThreadId(), 0u);
  EXPECT_FALSE(PostFreezeProbe(nullptr)) << "no watchdog, no probe";
}

}  // namespace

namespace {

// Shutdown ends the watchdog by its stop event wherever it waits: for the watchdog mutex that
// another module's watchdog holds, or while counting is held. It returns by itself (exit 0).
TEST(FlWatchdogLink, StopEndsTheWatchdogWhereverItWaits) {
  ASSERT_TRUE(OpenThreadNameBuffer().opened);
  HANDLE mutex = WatchdogMutex();
  ASSERT_TRUE(mutex);
  for (int waitsFor = 0; waitsFor < 2; ++waitsFor) {
    std::atomic<bool> held{false}, release{false};
    std::thread other([&] {
      if (waitsFor == 0) WaitForSingleObject(mutex, INFINITE);
      held = true;
      while (!release) Sleep(5);
      if (waitsFor == 0) ReleaseMutex(mutex);
    });
    while (!held) Sleep(1);
    StartAntiFreeze();
    ASSERT_TRUE(AntiFreezeThreadId());
    HANDLE watchdog = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, AntiFreezeThreadId());
    if (waitsFor == 1) HoldFreezeCheck(true);
    Sleep(100);
    StopAntiFreeze();
    // Every wait of the watchdog is endless but for the stop event: a thread that missed it
    // would still run after Stop's own wait.
    EXPECT_EQ(WaitForSingleObject(watchdog, 0), WAIT_OBJECT_0) << waitsFor;
    DWORD code = 99;
    GetExitCodeThread(watchdog, &code);
    EXPECT_EQ(code, 0u) << "returned, not killed";
    CloseHandle(watchdog);
    release = true;
    other.join();
  }
}

}  // namespace
