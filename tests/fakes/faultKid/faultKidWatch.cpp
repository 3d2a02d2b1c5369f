// faultKid's kinds for the watchdog, the handler events and thread pausing. Every exception
// event of the main phase appends "<exception class> <ms since the kind began>" to
// "<report file>.events".
//   freeze        the main thread stops serving messages until two freeze reports came;
//                 "<report file>.spans" gets "start <ms>", "misses <count>" and
//                 "interval <ms between probes>" as each report begins and "action <ms>" for
//                 each of its actions
//   freezeanswer  twice: the main thread misses nine probes, then answers the tenth as it comes
//                 (no report expected; 8: no probe came, 9: the answer was not taken)
//   freezehold    a caught exception whose report takes longer than the freeze time-out
//   freezestart   the same on a worker, handed over before the watchdog starts; the main thread
//                 serves no message until that report is done (5: the report never came)
//   pause         a worker's exception while PauseThreads is on: the main thread's loop makes no
//                 pass while another thread of the kid goes on (10: it was not held, 11: it
//                 was not released)
//   pauseheld     the same with workers waiting for thread messages; "<report file>.held" gets
//                 "<worker> <processed during the report> <processed afterwards>" per worker and
//                 "engine <1 when the handling thread's own message call returned at once>"
//   bench         twenty waiting threads, then an access violation; "<report file>.bench" gets the
//                 milliseconds from the fault to the saved complete report, then to each phase's
//                 first event: the hand-over (quick filtering), the report built (main phase), the
//                 post-processing
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "faultKid.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flWatchdog.h"
#include "zetTools.h"
#include "../../bench/crashPeer.h"
#include "uiWnd.h"

namespace {

DWORD gStart = 0;
std::atomic<int> gEvents{0};

void LogEvent(IFLException* e, bool&) {
  std::string cls;
  for (wchar_t c : e->GetExceptClass()) cls += static_cast<char>(c);
  AppendBeside(L".events", cls + " " + std::to_string(GetTickCount() - gStart) + "\n");
  ++gEvents;
}

// The watchdog counts its probes again once a report's last action is done: a report's own
// time is logged apart, so that the test can compare the probing alone.
// The watchdog waits in its report, so its count and its interval are still the round's own.
void SpanStarts(IFLException*, bool&) {
  AppendBeside(L".spans", "start " + std::to_string(GetTickCount() - gStart) + "\nmisses " +
                              std::to_string(FreezeMisses()) + "\ninterval " + std::to_string(FreezeProbeInterval()) +
                              "\n");
}

// The number of the newest report that an action was taken on: its text is made by then.
std::atomic<int> gActedOn{0};
// Set once an action was taken on the second report.
HANDLE gSecondActedOn = nullptr;

void SpanAction(TExceptAction, IFLException*, bool&) {
  AppendBeside(L".spans", "action " + std::to_string(GetTickCount() - gStart) + "\n");
  gActedOn = gEvents.load();
  if (gActedOn >= 2 && gSecondActedOn) SetEvent(gSecondActedOn);
}

void WatchFreezes(uint32_t timeout) {
  ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
  settings->SetPropBool("CheckFreeze", true);
  settings->SetPropInt("FreezeTimeout", static_cast<int32_t>(timeout));
  gStart = GetTickCount();
  StartAntiFreeze();
}

void Pump(DWORD ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
}

// The next message posted to the window (a probe of the watchdog); false when none came within
// 40 s.
bool NextProbe(HWND window, MSG& msg) {
  const DWORD start = GetTickCount();
  while (!PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= 40000) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 40000 - spent, QS_POSTMESSAGE);
  }
  return true;
}

__attribute__((noinline)) void Throw() {
  Site(__LINE__ + 1);
  throw std::runtime_error("faultKid throws");
}

std::wstring SlowPlugin() {
  Sleep(2600);
  return L"slow";
}

std::wstring SlowerPlugin() {
  Sleep(5000);
  return L"slower";
}

// A thread that waits for its report is not frozen, also when its wait began before the
// watchdog's start: the watchdog starts held. The report takes 5 s, twice the time-out.
int HeldBeforeTheWatchdogStarts() {
  AddBugReportPlugin(L"kidslower", L"a slower plug-in", &SlowerPlugin, true);
  ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
  settings->SetPropStr("Plugins", L"kidslower");
  settings->SetPropBool("CheckFreeze", true);
  settings->SetPropInt("FreezeTimeout", 2000);
  std::thread worker([] {
    try {
      Throw();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
  });
  for (int i = 0; i < 3000 && PendingExceptionRequests() < 1; ++i) Sleep(10);
  const bool handedOver = PendingExceptionRequests() > 0;
  StartAntiFreeze();
  worker.join();
  Pump(600);
  return handedOver && gEvents > 0 ? 0 : 5;
}

// Pausing: the main thread's loop marks each of its passes, and a second thread of the kid,
// which calls no message function and so is never held, marks its steps.
HWND gMainWnd = nullptr;
std::atomic<int> gHeld{-1}, gReleased{-1};
std::atomic<unsigned> gMainPasses{0}, gMoverSteps{0};
std::atomic<bool> gMoverStop{false};

bool Answers(HWND window, UINT timeoutMs) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(window, WM_USER + 5, 0, 0, SMTO_NORMAL, timeoutMs, &r) != 0;
}

DWORD WINAPI Mover(void*) {
  while (!gMoverStop.load()) {
    ++gMoverSteps;
    Sleep(5);
  }
  return 0;
}

// Holding is cooperative: the main thread stops when it next passes a message function, so the
// hold takes effect a moment after the handler begins. Held: the main thread's loop made no pass
// while the second thread went on for fifty steps; a main thread that kept passing beside it for
// far longer than a hold needs to take effect was never held.
void WatchMainThread(IFLException*, bool&) {
  gHeld = 0;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 20000) {
    const unsigned passes = gMainPasses.load(), steps = gMoverSteps.load();
    while (gMoverSteps.load() - steps < 50 && gMainPasses.load() == passes && GetTickCount() - start < 20000)
      Sleep(5);
    if (gMainPasses.load() == passes && gMoverSteps.load() - steps >= 50) {
      gHeld = 1;
      return;
    }
  }
}

DWORD WINAPI PausingWorker(void*) {
  try {
    Throw();
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  gReleased = Answers(gMainWnd, 20000) ? 1 : 0;
  PostMessageW(gMainWnd, WM_USER + 6, 0, 0);
  return 0;
}

int Pausing() {
  MainModuleSettings()->SetSuspendThreads(true);
  RegisterExceptionHandler(&WatchMainThread, stDontSync, epMainPhase);
  Application::EnsureStarted();
  auto* form = new Form(FormArgs{.name = "faultKidForm", .caption = L"faultKid"});
  gMainWnd = form->Handle();
  form->OnMessage = [](Control&, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER + 6) PostQuitMessage(0);
    return false;
  };
  HANDLE mover = CreateThread(nullptr, 0, &Mover, nullptr, 0, nullptr);
  CloseHandle(CreateThread(nullptr, 0, &PausingWorker, nullptr, 0, nullptr));
  for (bool quit = false; !quit;) {
    ++gMainPasses;
    MSG msg;
    while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      quit = msg.message == WM_QUIT;
      DispatchMessageW(&msg);
    }
    if (!quit) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  gMoverStop = true;
  WaitForSingleObject(mover, 5000);
  CloseHandle(mover);
  delete form;
  if (gHeld != 1) return 10;
  return gReleased == 1 ? 0 : 11;
}

// Pausing with the message hooks: the handler of a worker's exception posts a marked message
// to three waiting workers, one in GetMessage started through the program's CreateThread, one
// polling PeekMessage in a std::thread and one started around the hooks (no creator recorded).
constexpr UINT kMarked = WM_USER + 7;

struct THeldWorker {
  const char* name;
  std::atomic<DWORD> id{0};
  std::atomic<bool> got{false}, during{false};
};
THeldWorker gWaiting[3] = {{"getmessage"}, {"peekmessage"}, {"unhooked"}};
std::atomic<bool> gEngineRanOn{false};

DWORD WINAPI GetMessageWorker(void* p) {
  auto* w = static_cast<THeldWorker*>(p);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  w->id = GetCurrentThreadId();
  while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    if (msg.message == kMarked) w->got = true;
  return 0;
}

void PeekMessageWorker(THeldWorker* w) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  w->id = GetCurrentThreadId();
  for (;;) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return;
      if (msg.message == kMarked) w->got = true;
    }
    Sleep(5);
  }
}

void PostMarked(IFLException*, bool&) {
  for (THeldWorker& w : gWaiting) PostThreadMessageW(w.id, kMarked, 0, 0);
  // The handling thread is the engine's: its own message calls are never held. A held call
  // would return only after this report, which waits for this very callback: any return
  // before the bound, far above a busy machine's scheduling, shows that it was not held.
  const DWORD start = GetTickCount();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  gEngineRanOn = GetCurrentThreadId() == HandleExceptionThreadId() && GetTickCount() - start < 10000;
  // The thread without a recorded creator runs on and takes its message; the held ones, which
  // poll or wait as often as it does, had the same time to take theirs.
  const DWORD posted = GetTickCount();
  while (!gWaiting[2].got && GetTickCount() - posted < 20000) Sleep(10);
  Sleep(50);
  for (THeldWorker& w : gWaiting) w.during = w.got.load();
}

DWORD WINAPI HeldFaultingWorker(void*) {
  try {
    Throw();
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  return 0;
}

int PausingHeld() {
  MainModuleSettings()->SetSuspendThreads(true);
  RegisterExceptionHandler(&PostMarked, stDontSync, epMainPhase);
  CloseHandle(CreateThread(nullptr, 0, &GetMessageWorker, &gWaiting[0], 0, nullptr));
  std::thread peeker(&PeekMessageWorker, &gWaiting[1]);
  using TCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
  const auto unhooked = reinterpret_cast<TCreateThread>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateThread")));
  CloseHandle(unhooked(nullptr, 0, &GetMessageWorker, &gWaiting[2], 0, nullptr));
  auto allStarted = [] {
    for (const THeldWorker& w : gWaiting)
      if (!w.id) return false;
    return true;
  };
  const DWORD started = GetTickCount();
  while (!allStarted() && GetTickCount() - started < 5000) Sleep(1);
  if (!allStarted()) {
    peeker.detach();
    return 12;
  }
  Sleep(100);  // the workers sit in their message calls
  HANDLE faulting = CreateThread(nullptr, 0, &HeldFaultingWorker, nullptr, 0, nullptr);
  // The main thread serves its messages meanwhile (it is held in the handler callback).
  while (MsgWaitForMultipleObjects(1, &faulting, FALSE, 20000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CloseHandle(faulting);
  const DWORD start = GetTickCount();
  auto all = [] {
    for (const THeldWorker& w : gWaiting)
      if (!w.got) return false;
    return true;
  };
  while (!all() && GetTickCount() - start < 3000) Sleep(10);
  std::string lines;
  for (THeldWorker& w : gWaiting) {
    lines += std::string(w.name) + " " + (w.during ? "1" : "0") + " " + (w.got ? "1" : "0") + "\n";
    PostThreadMessageW(w.id, WM_QUIT, 0, 0);
  }
  lines += std::string("engine ") + (gEngineRanOn ? "1" : "0") + "\n";
  AppendBeside(L".held", lines);
  peeker.join();
  return 0;
}

LARGE_INTEGER gFaultTime;
double gPhaseAt[3] = {};  // quick filtering, main phase, post-processing

double MsSinceFault() {
  LARGE_INTEGER now, freq;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&freq);
  return double(now.QuadPart - gFaultTime.QuadPart) * 1000.0 / double(freq.QuadPart);
}

// The first event of each phase: the handling thread has the request, has built the report,
// goes on to post-process it.
template <int kPhase>
void BenchPhase(IFLException*, bool&) {
  if (gPhaseAt[kPhase] == 0) gPhaseAt[kPhase] = MsSinceFault();
}

void BenchDone(TExceptAction action, IFLException*, bool&) {
  if (action != eaCloseApplication) return;
  char text[96];
  snprintf(text, sizeof text, "%.1f %.1f %.1f %.1f\n", MsSinceFault(), gPhaseAt[0], gPhaseAt[1], gPhaseAt[2]);
  AppendBeside(L".bench", text);
}

}  // namespace

// The report is saved before the close action fires, so the close handler stops the clock.
bool RunWatchKind(const std::wstring& kind, int& code) {
  gStart = GetTickCount();
  code = 0;
  RegisterExceptionHandler(&LogEvent, stDontSync, epMainPhase);
  if (kind == L"freeze") {
    RegisterExceptionHandler(&SpanStarts, stDontSync, epQuickFiltering);
    RegisterExceptActionHandler(&SpanAction, stDontSync);
    gSecondActedOn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WatchFreezes(2000);
    // Frozen: no message is taken from the queue. Two rounds take some 5 s on a quiet machine,
    // and under the 32-bit lane's emulator on a loaded machine one report alone took 57 s. The
    // thread has no bound of its own: one that gave up after 40 s left its freeze while the
    // first report was still made, which then found it stopping the watchdog, and no second
    // report came. The runner's bound ends a kid whose watchdog never reports. The
    // thread stays here until the second report is made, not only counted: the report walks
    // this thread's stack after its main phase, and a thread that had gone on to the program's
    // end then showed another stack than the first report's. It waits in one call, so that both
    // reports find it at the same place: a loop of short sleeps was found now inside its sleep,
    // now at its test, and the second report was not the first's again.
    Site(__LINE__ + 1);
    WaitForSingleObject(gSecondActedOn, INFINITE);
  } else if (kind == L"freezeanswer") {
    // Each probe is taken from the queue as it comes and dropped while fewer than nine were
    // missed. The watchdog counts the ninth miss before it posts the next probe, which the main
    // thread answers at once. The probe after the answer comes with the count reset, as the
    // answer resets it; a report would have reset it too, so one counts as a failure.
    WatchFreezes(10000);
    const HWND probes = GetHandlerWindow(0);
    for (int round = 0; round < 2 && !code; ++round) {
      bool answered = false;
      for (;;) {
        MSG msg;
        if (!NextProbe(probes, msg)) {
          code = 8;
          break;
        }
        const int misses = FreezeMisses();
        if (gEvents > 0) {
          code = 9;
          break;
        }
        if (answered) {
          if (misses != 0) code = 9;
          break;  // the probe is the next round's first miss
        }
        if (misses == 9) {
          DispatchMessageW(&msg);
          answered = true;
        }
      }
    }
  } else if (kind == L"freezehold") {
    AddBugReportPlugin(L"kidslow", L"a slow plug-in", &SlowPlugin, true);
    MainModuleSettings()->SetPropStr("Plugins", L"kidslow");
    WatchFreezes(2000);
    try {
      Throw();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    Pump(600);
  } else if (kind == L"freezestart") {
    code = HeldBeforeTheWatchdogStarts();
  } else if (kind == L"pause") {
    code = Pausing();
  } else if (kind == L"pauseheld") {
    code = PausingHeld();
  } else if (kind == L"bench") {
    RegisterExceptionHandler(&BenchPhase<0>, stDontSync, epQuickFiltering);
    RegisterExceptionHandler(&BenchPhase<1>, stDontSync, epMainPhase);
    RegisterExceptionHandler(&BenchPhase<2>, stDontSync, epPostProcessing);
    RegisterExceptActionHandler(&BenchDone, stDontSync);
    // A complete report as the programs write it, with the standard plug-ins.
    MainModuleSettings()->SetPropStr("Plugins", L"modules|processes|hardware");
    // The process the minidump peer of the benchmarks writes: twenty threads 10 to 40 frames deep.
    crashpeer::StartThreads();
    QueryPerformanceCounter(&gFaultTime);
    volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
    *p = 1;
    code = 4;
  } else {
    return false;
  }
  StopAntiFreeze();
  return true;
}
