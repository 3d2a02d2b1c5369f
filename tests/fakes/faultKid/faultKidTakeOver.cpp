// faultKid's kinds for a worker that takes its request over from a handling side held by what
// the worker holds. Each ends with the worker's report, saved by the worker, and the program
// closes (exit code 1; 5 when the worker ended otherwise):
//   cachelock      the main thread's access violation is reported first; while the handling
//                  side holds the lock of the modules' map cache, a worker takes the process
//                  heap's lock and the run time's heap lock and writes to address $10, and the
//                  handling side then needs the heap with the cache's lock still taken. The
//                  worker's own report needs that cache
//   oncelock       the same, but the handling side needs the heap inside a one-time set-up of
//                  the process list (the report lists the processes): made at the engine's start,
//                  that set-up is not on the report's way any more, so the worker is never sent,
//                  and the main thread's report is saved whole (exit code 1)
//   lateheap       the main thread's fault calls a handler of the program that allocates from a
//                  heap made after the engine's start, whose lock a worker holds as it writes to
//                  address $10. The main thread keeps that heap's handle in a local: its report,
//                  taken over once the worker's is written, is still waited for
//   foreignlock    a worker takes a lock of the program (no heap's) and writes to address $10; a
//                  handler of the program that runs on the handling thread needs that lock. No
//                  proof can be made: the worker takes its request over as the last resort, after
//                  the handling side stood still for 8 s
//   foreignlock60  the same with the last resort's own limit
//   endownreport   as beganstall; once the handling thread has begun the main thread's report,
//                  another thread keeps the loader lock for 6 s and a worker reports a caught
//                  throw, on its own thread as the loader lock is held. Both reports are saved
//                  before the program closes
//   pipefull       as beganstall; once the handling thread has begun the main thread's report,
//                  65 workers throw and report the caught throw, one more than the request pipe
//                  holds. Each report notes its thread in "<report file>.made", and every one is
//                  saved before the program closes
//   overflowheap   the main thread takes the process heap's lock and runs out of stack; the
//                  handling thread's report of the overflow needs that heap. After the last
//                  resort's 3 s the main thread keeps a marked record of its overflow itself
//   overflowend    the main thread ends the program; once the end found no request left, a worker
//                  runs out of stack, and its overflow is reported before the program closes
//   endtie         as foreignlock, and the main thread ends the program as soon as the worker's
//                  request is queued; the end's give-up and the last resort are both 3 s, so
//                  that they meet. The worker's report is saved before the program closes
//   sendlock       as cachelock, but a handler of the program on the handling thread asks whether
//                  the process sends a report, and needs the heap with the lock of the process's
//                  send state taken. The worker's report and the program's end need that state
//   beganstall     the main thread writes to address $20; the handling thread, once it has begun
//                  that report (committed to it), stands still for good. After the last resort's
//                  3 s the main thread writes the report itself, marked as a possible copy
//   handlerworker  the main thread writes to address $20; a handler of the program on the
//                  handling thread starts a worker that takes the process heap's lock and the run
//                  time's heap lock and writes to address $10, and once the worker's request is
//                  queued the handler needs the heap. The worker's report names the handler's
//                  thread as its creator, and its main thread section holds the main thread's fault
//   endrace        the main thread writes to address $20; a handler of the program on the
//                  handling thread stands still for good. The main thread takes its request over
//                  after 3 s; a header item of its report starts a worker that writes to address
//                  $10 and returns once the worker's request is queued. Both reports are saved
//                  before the program closes
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "flBase.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flReportFile.h"
#include "flSettings.h"

namespace {

__attribute__((noinline)) void WriteTen() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  Site(__LINE__ + 1);
  *p = 1;
}

__attribute__((noinline)) void MainWriteTwenty() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x20));
  Site(__LINE__ + 1);
  *p = 1;
}

constexpr int kCrtHeapLock = 4;  // the run time's lock of its heap
constexpr DWORD kShortLastResortMs = 8000;
constexpr DWORD kShortTieMs = 3000;

// Waits for a worker that the engine ends by closing the program: 5 when it ends otherwise.
int AwaitWorker(HANDLE worker) {
  WaitForSingleObject(worker, kWorkerBound);
  CloseHandle(worker);
  return 5;
}

// ---- the handling side held inside a lock of the report's way ----

DWORD gMainThread = 0;
HANDLE gWorkerGo = nullptr;
std::atomic<bool> gArmed{false};

// Where the handling side holds the lock (on its first pass there, on any thread of it): the
// worker is sent, and once its request is queued the heap it holds is needed.
void NeedHeapHere() {
  if (GetCurrentThreadId() == gMainThread || !gArmed.exchange(false)) return;
  SetEvent(gWorkerGo);
  for (int i = 0; i < 3000 && PendingExceptionRequests() < 2; ++i) Sleep(10);
  HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
}

DWORD WINAPI HeapHoldingWorker(void* kind) {
  if (WaitForSingleObject(gWorkerGo, 120000) != WAIT_OBJECT_0) return 0;
  using TLock = void(__cdecl*)(int);
  const auto lock = reinterpret_cast<TLock>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_lock")));
  Mark(static_cast<const char*>(kind));
  HeapLock(GetProcessHeap());
  if (lock) lock(kCrtHeapLock);
  WriteTen();
  return 0;
}

}  // namespace

int HeldInsideLock(const char* kind, void (*&seam)(), bool mainReported) {
  gMainThread = GetCurrentThreadId();
  gWorkerGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastResortLimit(kShortLastResortMs);
  seam = &NeedHeapHere;
  gArmed = true;
  CloseHandle(CreateThread(nullptr, 0, &HeapHoldingWorker, const_cast<char*>(kind), 0, nullptr));
  if (mainReported) Mark(kind);
  MainWriteTwenty();
  return 4;
}

namespace {

// ---- the process's send state held by the handling thread ----

void AskWhetherTheProcessSends(IFLException*, bool&) {
  if (GetCurrentThreadId() != gMainThread) ProcessSendException();
}

// The last resort keeps its own limit: the main thread, which waits as well, does not take its
// request over before the worker, which holds the heap, has done so.
int SendStateHeld() {
  gMainThread = GetCurrentThreadId();
  gWorkerGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FaultSeams().sendStateLocked = &NeedHeapHere;
  gArmed = true;
  RegisterExceptionHandler(&AskWhetherTheProcessSends, stDontSync, epQuickFiltering);
  CloseHandle(CreateThread(nullptr, 0, &HeapHoldingWorker, const_cast<char*>("sendlock"), 0, nullptr));
  MainWriteTwenty();
  return 4;
}

// ---- a heap made after the start ----

HANDLE gLateHeap = nullptr;
HANDLE gLateHeld = nullptr, gLateNeeded = nullptr;

void NeedLateHeap(IFLException*, bool&) {
  if (!gArmed.exchange(false)) return;
  SetEvent(gLateNeeded);
  HeapFree(gLateHeap, 0, HeapAlloc(gLateHeap, 0, 64));
}

DWORD WINAPI LateHeapWorker(void*) {
  HeapLock(gLateHeap);
  SetEvent(gLateHeld);
  WaitForSingleObject(gLateNeeded, 120000);
  Mark("lateheap");
  WriteTen();
  return 0;
}

// The main thread keeps the heap it made in a local of its own, as a program does that frees it
// later: its stack holds the heap's address while its report is made.
int LateHeap() {
  SetLastResortLimit(kShortLastResortMs);
  volatile HANDLE heap = HeapCreate(0, 0, 0);
  gLateHeap = heap;
  gLateHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gLateNeeded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RegisterExceptionHandler(&NeedLateHeap, stDontSync, epQuickFiltering);
  gArmed = true;
  CloseHandle(CreateThread(nullptr, 0, &LateHeapWorker, nullptr, 0, nullptr));
  WaitForSingleObject(gLateHeld, 60000);
  MainWriteTwenty();
  HeapDestroy(heap);
  return 4;
}

// ---- a lock of the program ----

CRITICAL_SECTION gProgramLock;

void NeedProgramLock(IFLException*, bool&) {
  if (!gArmed.exchange(false)) return;
  EnterCriticalSection(&gProgramLock);
  LeaveCriticalSection(&gProgramLock);
}

DWORD WINAPI ProgramLockWorker(void* kind) {
  EnterCriticalSection(&gProgramLock);
  Mark(static_cast<const char*>(kind));
  WriteTen();
  return 0;
}

int ForeignLock(bool ownLimit) {
  if (!ownLimit) SetLastResortLimit(kShortLastResortMs);
  InitializeCriticalSection(&gProgramLock);
  RegisterExceptionHandler(&NeedProgramLock, stDontSync, epQuickFiltering);
  gArmed = true;
  return AwaitWorker(CreateThread(nullptr, 0, &ProgramLockWorker, const_cast<char*>("foreignlock"), 0, nullptr));
}

// The program's end and the worker's last resort, with one limit, meet: the end's drain gives up
// on the handling thread held in the handler at about the moment the worker takes its request
// over. The kid's entry ends the program (its exit code 0, no report, when the end did not wait).
int EndTie() {
  SetLastResortLimit(kShortTieMs);
  SetEngineStallLimits(kShortTieMs, kShortTieMs);
  InitializeCriticalSection(&gProgramLock);
  RegisterExceptionHandler(&NeedProgramLock, stDontSync, epQuickFiltering);
  gArmed = true;
  CloseHandle(CreateThread(nullptr, 0, &ProgramLockWorker, const_cast<char*>("endtie"), 0, nullptr));
  for (int i = 0; i < 6000 && PendingExceptionRequests() < 1; ++i) Sleep(10);
  return 0;
}

// ---- a worker that a handler of the program starts ----

// On the handling thread, for the main thread's fault: the worker faults holding the heap, and
// once its request is queued the heap is needed here.
void StartHeapHoldingWorker(IFLException*, bool&) {
  if (GetCurrentThreadId() == gMainThread || !gArmed.exchange(false)) return;
  CloseHandle(CreateThread(nullptr, 0, &HeapHoldingWorker, const_cast<char*>("handlerworker"), 0, nullptr));
  for (int i = 0; i < 3000 && PendingExceptionRequests() < 2; ++i) Sleep(10);
  HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
}

int HandlerWorker() {
  gMainThread = GetCurrentThreadId();
  gWorkerGo = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // the worker goes as soon as it starts
  SetLastResortLimit(kShortLastResortMs);
  RegisterExceptionHandler(&StartHeapHoldingWorker, stDontSync, epQuickFiltering);
  gArmed = true;
  MainWriteTwenty();
  return 4;
}

// ---- a handling thread that stands still for good ----

constexpr DWORD kQuickLastResortMs = 3000;
HANDLE gNever = nullptr;  // never set: the handling thread stands still on it

// The quick last resort applies only from here on: on a loaded machine the handling thread's
// steps before it (the report, the handlers) may stand still for seconds, and a take-over then
// would come before the shape the kind is about.
void StandStill() {
  if (!gArmed.exchange(false)) return;
  SetLastResortLimit(kQuickLastResortMs);
  WaitForSingleObject(gNever, 2 * kWorkerBound);
}

int BeganStall() {
  gNever = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EndSeams().requestCommitted = &StandStill;
  gArmed = true;
  Mark("beganstall");
  MainWriteTwenty();
  return 4;
}

void StandStillInHandler(IFLException*, bool&) { StandStill(); }

DWORD WINAPI LateWorker(void*) {
  Mark("endrace");
  WriteTen();
  return 0;
}

// In the main thread's own report, once: the worker faults, and its request is queued.
std::wstring StartLateWorker() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return L"started";
  CloseHandle(CreateThread(nullptr, 0, &LateWorker, nullptr, 0, nullptr));
  for (int i = 0; i < 6000 && PendingExceptionRequests() < 2; ++i) Sleep(10);
  return L"started";
}

int EndRace() {
  gNever = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RegisterExceptionHandler(&StandStillInHandler, stDontSync, epQuickFiltering);
  AddBugReportPlugin(L"kidworker", L"starts a worker that faults", &StartLateWorker, false);
  MainModuleSettings()->SetPropStr("Plugins", L"kidworker");
  gArmed = true;
  Mark("endrace");
  MainWriteTwenty();
  return 4;
}

// ---- a report made on its own thread while another thread's request is taken over ----

constexpr DWORD kLoaderHeldMs = 6000;
HANDLE gThrowGo = nullptr;

__attribute__((noinline)) void WorkerThrow() {
  Site(__LINE__ + 1);
  throw std::runtime_error("faultKid's worker throws.");
}

// Started before the loader lock is taken (a thread's start needs it), and told to throw once it
// is: its report is made on its own thread and waits for the loader lock.
DWORD WINAPI OwnReportWorker(void*) {
  if (WaitForSingleObject(gThrowGo, 120000) != WAIT_OBJECT_0) return 0;
  Mark("ownreport");
  try {
    WorkerThrow();
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  return 0;
}

DWORD WINAPI HoldLoaderLock(void* held) {
  EnterCriticalSection(LoaderLockSection());
  SetEvent(held);
  Sleep(kLoaderHeldMs);
  LeaveCriticalSection(LoaderLockSection());
  return 0;
}

// On the handling thread, once it committed to the main thread's report: the loader lock is taken
// for a while, the worker throws, and the handling thread stands still for good.
void ReportOnOwnThreadAndStandStill() {
  if (!gArmed.load()) return;
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, &HoldLoaderLock, held, 0, nullptr));
  WaitForSingleObject(held, 30000);
  SetEvent(gThrowGo);
  StandStill();
}

int EndOwnReport() {
  gNever = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gThrowGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, &OwnReportWorker, nullptr, 0, nullptr));
  EndSeams().requestCommitted = &ReportOnOwnThreadAndStandStill;
  gArmed = true;
  Mark("ownreport");
  MainWriteTwenty();
  return 4;
}

// ---- a full request pipe ----

// One more than the request pipe holds while the handling thread stands still.
constexpr int kPipeFullWorkers = 65;

CRITICAL_SECTION gMadeLock;

DWORD WINAPI PipeFullWorker(void*) {
  if (WaitForSingleObject(gThrowGo, 120000) != WAIT_OBJECT_0) return 0;
  // Lines appended by many threads at once could get lost.
  EnterCriticalSection(&gMadeLock);
  Mark("pipefull");
  LeaveCriticalSection(&gMadeLock);
  try {
    WorkerThrow();
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  return 0;
}

// A header item of every report: which thread made it ("<id>" lines in "<report file>.made").
// The file keeps alike reports as one, so the file alone cannot tell that each was made.
std::wstring NoteReportingThread() {
  EnterCriticalSection(&gMadeLock);
  AppendBeside(L".made", std::to_string(GetCurrentThreadId()) + "\n");
  LeaveCriticalSection(&gMadeLock);
  return L"noted";
}

void ThrowEverywhereAndStandStill() {
  if (!gArmed.load()) return;
  SetEvent(gThrowGo);
  StandStill();
}

int PipeFull() {
  // 66 reports are saved at once: each saver waits for the others' turns with the file.
  SetReportFileOpenWait(2 * kWorkerBound);
  InitializeCriticalSection(&gMadeLock);
  AddBugReportPlugin(L"kidmade", L"notes the reporting thread", &NoteReportingThread, false);
  MainModuleSettings()->SetPropStr("Plugins", L"kidmade");
  gNever = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gThrowGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < kPipeFullWorkers; ++i)
    CloseHandle(CreateThread(nullptr, 0, &PipeFullWorker, nullptr, 0, nullptr));
  EndSeams().requestCommitted = &ThrowEverywhereAndStandStill;
  gArmed = true;
  Mark("pipefull");
  MainWriteTwenty();
  return 4;
}

// ---- a stack overflow ----

int OverflowHoldingTheHeap() {
  SetLastResortLimit(kQuickLastResortMs);
  // The handling thread notes the bug report file while it waits for work, a tenth of a second
  // at a time: the kid's own file is noted before the heap is taken.
  Sleep(1000);
  Mark("overflowheap");
  SiteOfRecurse();
  HeapLock(GetProcessHeap());
  return Recurse(0);
}

HANDLE gOverflowParked = nullptr;

DWORD WINAPI OverflowWorker(void*) {
  Mark("overflowend");
  SiteOfRecurse();
  return static_cast<DWORD>(Recurse(0));
}

// On the handling thread, once the end found no request: a worker overflows, and the end goes on
// once its overflow is parked for the handling thread.
void OverflowAsTheEndDrains() {
  if (!gArmed.exchange(false)) return;
  CloseHandle(CreateThread(nullptr, 0, &OverflowWorker, nullptr, 0, nullptr));
  WaitForSingleObject(gOverflowParked, 20000);
}

int OverflowAtTheEnd() {
  gOverflowParked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EndSeams().overflowParked = [] { SetEvent(gOverflowParked); };
  EndSeams().endFoundPipeEmpty = &OverflowAsTheEndDrains;
  gArmed = true;
  return 0;
}

}  // namespace

bool RunTakeOverKind(const std::wstring& kind, int& code) {
  if (kind == L"cachelock") {
    code = HeldInsideLock("cachelock", FaultSeams().mapCacheLocked, false);
  } else if (kind == L"oncelock") {
    MainModuleSettings()->SetPropStr("Plugins", L"processes");
    code = HeldInsideLock("oncelock", FaultSeams().onceSetUp, true);
  } else if (kind == L"sendlock") {
    code = SendStateHeld();
  } else if (kind == L"lateheap") {
    code = LateHeap();
  } else if (kind == L"beganstall") {
    code = BeganStall();
  } else if (kind == L"handlerworker") {
    code = HandlerWorker();
  } else if (kind == L"endrace") {
    code = EndRace();
  } else if (kind == L"overflowheap") {
    code = OverflowHoldingTheHeap();
  } else if (kind == L"overflowend") {
    code = OverflowAtTheEnd();
  } else if (kind == L"pipefull") {
    code = PipeFull();
  } else if (kind == L"endownreport") {
    code = EndOwnReport();
  } else if (kind == L"endtie") {
    code = EndTie();
  } else if (kind == L"foreignlock" || kind == L"foreignlock60") {
    code = ForeignLock(kind == L"foreignlock60");
  } else {
    return false;
  }
  return true;
}
