// faultKid's kinds for the program's own end.
//   exitguard   a worker waits inside a guarded step while the program returns from its entry;
//               once the program's static destructors (the crash library's among them) have
//               run, the step writes to address $10. "<report file>.exit" gets "landed <1 when
//               the step ended by its fault>" and "heap <1 when the process heap validates>";
//               the program's exit code is its entry's: 0 (5 when the worker never got
//               inside its step).
//   exitreport  a worker throws and reports the caught throw (the program may go on); once the
//               handling thread has committed to that report, and while it still takes a while
//               to save it, the main thread calls ExitProcess(6) itself. The report is saved
//               once, and the exit code is the program's: 6 (with AutoClose, 6 or the report's
//               own close's 1, whichever came first)
//   exitqueued  the same, but the worker's request waits in the pipe behind the main thread's
//               own caught throw, whose report is the one the handling thread is making: both
//               reports are saved, and the exit code is 6
//   exittakeover  a handler of the program on the handling thread stands still for good while a
//               worker's caught throw waits for its report; after the last resort's 3 s the
//               worker takes its request over, and while it writes that report the main thread
//               calls ExitProcess(6). The worker's report is saved once, marked as taken over,
//               and the program closes (exit code 6, or 1 when the take-over's end came first)
//   restarttakeover  the same, but the main thread restarts the program (RestartProcess with its
//               own command line, at once): the worker's report is saved once, the new process
//               writes "restarted 2" (the request's time as the handling thread counted it, and
//               the take-over's), and the old one ends with the restart's 2
//   softrestarttakeover  the same through the orderly exit
//   closethenrestart  the same, but the main thread restarts the program only once the worker's
//               end (a close) runs the program's end step, and that step goes on once the restart
//               waits for it: the program ends with the close's 1, and no new process starts
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "flBase.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flRestart.h"
#include "flSettings.h"

namespace {

HANDLE gStepEntered = nullptr, gStepGo = nullptr, gStepDone = nullptr;
// The file name outlives the kid's own strings, which the static destructors take away.
wchar_t gExitFile[MAX_PATH + 8] = {};

void WriteExitFile(const char* text) {
  HANDLE f = CreateFileW(gExitFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(f);
}

DWORD WINAPI StepAtExit(void*) {
  const bool returned = RunGuarded([] {
    SetEvent(gStepEntered);
    WaitForSingleObject(gStepGo, INFINITE);
    *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10)) = 1;
  });
  char text[64];
  snprintf(text, sizeof text, "landed %d\nheap %d\n", returned ? 0 : 1,
           HeapValidate(GetProcessHeap(), 0, nullptr) ? 1 : 0);
  WriteExitFile(text);
  SetEvent(gStepDone);
  // Still running when the process ends.
  Sleep(INFINITE);
  return 0;
}

void AfterStaticDestructors() {
  if (!gStepGo) return;
  SetEvent(gStepGo);
  WaitForSingleObject(gStepDone, 20000);
}

// Registered before any object of default priority is built, the library's too: the program's
// exit runs it after all their destructors, the last thing before the system ends its threads.
struct TRegisterFirst {
  TRegisterFirst() { atexit(&AfterStaticDestructors); }
};
__attribute__((init_priority(101))) TRegisterFirst gRegisterFirst;

// ---- the program's own ExitProcess while a report is made ----

// How long the handling thread goes on making the report after the main thread was told: a
// report on a slow machine, far longer than the system takes to end a process.
constexpr DWORD kSlowReportMs = 1500;
HANDLE gCommitted = nullptr, gWorkerQueued = nullptr;
bool gQueueBehind = false;

__attribute__((noinline)) void ThrowAtExit(const char* what) {
  Site(__LINE__ + 1);
  throw std::runtime_error(what);
}

DWORD WINAPI ExitReportWorker(void*) {
  Mark("exitworker");
  try {
    ThrowAtExit("faultKid's worker throws before the program ends.");
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  return 0;
}

// On the handling thread, at the first report it committed to: with exitqueued, that is the
// main thread's, and the worker's request is written behind it first.
void SlowReport() {
  static bool once = false;
  if (once) return;
  once = true;
  if (gQueueBehind) {
    CloseHandle(CreateThread(nullptr, 0, &ExitReportWorker, nullptr, 0, nullptr));
    while (PendingExceptionRequests() < 2) Sleep(5);
  }
  SetEvent(gCommitted);
  Sleep(kSlowReportMs);
}

DWORD WINAPI ExitWhileCommitted(void*) {
  if (WaitForSingleObject(gCommitted, kWorkerBound) != WAIT_OBJECT_0) ExitProcess(5);
  ExitProcess(6);
}

int ExitWhileReporting(bool queued) {
  gCommitted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gQueueBehind = queued;
  EndSeams().requestCommitted = &SlowReport;
  if (!queued) {
    CloseHandle(CreateThread(nullptr, 0, &ExitReportWorker, nullptr, 0, nullptr));
    if (WaitForSingleObject(gCommitted, kWorkerBound) != WAIT_OBJECT_0) return 5;
    ExitProcess(6);
  }
  // The main thread waits for its own report: another thread of the program ends it meanwhile.
  CloseHandle(CreateThread(nullptr, 0, &ExitWhileCommitted, nullptr, 0, nullptr));
  Mark("exitmain");
  try {
    ThrowAtExit("faultKid's main thread throws before the program ends.");
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  Sleep(kWorkerBound);
  return 5;
}

// ---- the program's own ExitProcess while a worker writes the report it took over ----

HANDLE gNeverSet = nullptr, gTakeOverWrites = nullptr;
std::atomic<DWORD> gTakeOverThread{0};

void StandStillForGood(IFLException*, bool&) {
  SetLastResortLimit(3000);
  WaitForSingleObject(gNeverSet, 2 * kWorkerBound);
}

DWORD WINAPI TakeOverWorker(void*) {
  gTakeOverThread = GetCurrentThreadId();
  return ExitReportWorker(nullptr);
}

// A header item of the report: on the worker taking over, the main thread is told, and the
// report goes on a while.
std::wstring TellTheMainThread() {
  if (GetCurrentThreadId() != gTakeOverThread.load()) return L"";
  SetEvent(gTakeOverWrites);
  Sleep(kSlowReportMs);
  return L"told";
}

// With closethenrestart: on the worker's end running the end step, the main thread is told, and
// the step goes on once the main thread's restart waits for it.
HANDLE gTakeOverEnds = nullptr;
DWORD gMainThread = 0;
void TellAtTheEndStep() {
  if (GetCurrentThreadId() != gTakeOverThread.load()) return;
  SetEvent(gTakeOverEnds);
  for (const DWORD start = GetTickCount(); !AwaitsEndStep(gMainThread) && GetTickCount() - start < kWorkerBound;)
    Sleep(5);
}

// The main thread ends the program (ExitProcess(6), or a restart) while the worker writes its
// report, or restarts it while the worker's end runs.
enum class TEndWhileTakingOver { exit, restart, softRestart, restartAfterClose };

int EndWhileTakingOver(TEndWhileTakingOver end) {
  gNeverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gTakeOverWrites = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gTakeOverEnds = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gMainThread = GetCurrentThreadId();
  if (end == TEndWhileTakingOver::restartAfterClose) FaultSeams().endStepRunning = &TellAtTheEndStep;
  RegisterExceptionHandler(&StandStillForGood, stDontSync, epQuickFiltering);
  AddBugReportPlugin(L"kidexit", L"tells the main thread", &TellTheMainThread, false);
  MainModuleSettings()->SetPropStr("Plugins", L"kidexit");
  CloseHandle(CreateThread(nullptr, 0, &TakeOverWorker, nullptr, 0, nullptr));
  if (WaitForSingleObject(gTakeOverWrites, kWorkerBound) != WAIT_OBJECT_0) return 5;
  if (end == TEndWhileTakingOver::restartAfterClose && WaitForSingleObject(gTakeOverEnds, kWorkerBound) != WAIT_OBJECT_0)
    return 5;
  if (end != TEndWhileTakingOver::exit) RestartProcess(L"", end != TEndWhileTakingOver::softRestart);
  ExitProcess(6);
}

}  // namespace

bool RunEndKind(const std::wstring& kind, int& code) {
  if (kind == L"exitreport" || kind == L"exitqueued") {
    code = ExitWhileReporting(kind == L"exitqueued");
    return true;
  }
  if (kind == L"exittakeover" || kind == L"restarttakeover" || kind == L"softrestarttakeover" ||
      kind == L"closethenrestart") {
    code = EndWhileTakingOver(kind == L"exittakeover"          ? TEndWhileTakingOver::exit
                              : kind == L"restarttakeover"     ? TEndWhileTakingOver::restart
                              : kind == L"softrestarttakeover" ? TEndWhileTakingOver::softRestart
                                                               : TEndWhileTakingOver::restartAfterClose);
    return true;
  }
  if (kind != L"exitguard") return false;
  const std::wstring file = gReportFile + L".exit";
  if (file.size() >= MAX_PATH) return false;
  wcscpy(gExitFile, file.c_str());
  gStepEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gStepGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gStepDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, &StepAtExit, nullptr, 0, nullptr));
  // The program returns once the worker is inside its step.
  code = WaitForSingleObject(gStepEntered, 20000) == WAIT_OBJECT_0 ? 0 : 5;
  return true;
}
