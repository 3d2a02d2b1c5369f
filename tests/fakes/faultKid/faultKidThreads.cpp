// faultKid's kinds for faults on every kind of thread, and for exceptions raised as other code
// raises them. Exit codes: 0 the faulting threads ended alone, with exit code -1, and the program
// went on, 5 they did not.
//   noncontworker   a CreateThread worker raises an exception noncontinuable
//   noncontmain     the main thread does
//   foreignthrow    a worker raises the throw record of another compiler's C++ run time
//   foreignbadinfo  the same record with a throw-information pointer that points nowhere
//   stdthreadav     a std::thread (a _beginthreadex thread) writes to address $10
//   storm           30 CreateThread workers write to address $10 at the same moment; the
//                   program ends normally while the first report is held and the other 29
//                   wait in the pipe. "<report file>.times" gets "end <tick count>" at the
//                   end's start and the tick count of each report.
//   stormend        10 CreateThread workers write to address $10 at the same moment and the
//                   program ends normally 300 ms later, however many of their requests are
//                   queued by then; an 11th worker faults 1.5 s into the end, while the first
//                   report is still held. Each landed worker's wrapper is delayed after its
//                   landing: the kid ends with 6 when the end returned before every delayed
//                   wrapper had left the engine. "<report file>.times" as for storm.
//   pluginend       a worker faults and the program ends normally while its report is queued;
//                   the report has forty plug-in sections of 3 s each, run at a tenth of the time
//                   with every stall limit of the engine and the report cut to a tenth as well.
//                   Exit code 6 when the end returned before the report was done
//   heaplock        a worker faults while it holds the process heap's lock and the run time's
//                   heap lock: the handling thread cannot take them, so the worker completes its
//                   report itself and the program closes (exit code 1; 5 when it went on)
//   heaplatestart   the same while the engine's handling thread is still to start, as on a
//                   machine whose cores are all busy: from before the engine's start, a thread
//                   holds the handling thread back as soon as it exists, and lets it go once the
//                   worker holds the heap's locks (or after 3 s). Exit code 1 with the worker's
//                   report; a start that went on without its thread left the worker's report
//                   waiting for the loader lock of that thread's start
//   threadend       workers throw and catch, the second throw inside a catch (the engine keeps
//                   the exception it superseded), and end. At each worker's end the run time
//                   first gives the thread's thread-local blocks back; a thread key that the kid
//                   took before the engine started then fills the freed heap blocks with
//                   addresses that point nowhere, as other threads that take those blocks do,
//                   before the thread-local destructors run. Then a thread key is taken and
//                   given back as the program's exit does: exit code 0, 6 when that waited
//                   (a thread's end left the run time's key lock taken), 5 when a worker did
//                   not end
#include <windows.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faultKid.h"
#include "flEvents.h"
#include "flException.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flStartup.h"

namespace {

constexpr DWORD kKidCode = 0xE04B4944;
constexpr DWORD kForeignThrowCode = 0xE06D7363;

// Waits for a thread that should end by its fault: true when it ended with exit code -1.
bool EndedByItsFault(HANDLE thread, DWORD ms) {
  DWORD code = 0;
  const bool ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &code);
  return ended && code == static_cast<DWORD>(-1);
}

__attribute__((noinline)) void WriteTen() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  Site(__LINE__ + 1);
  *p = 1;
}

DWORD WINAPI NoncontinuableWorker(void*) {
  Mark("noncontworker");
  Site(__LINE__ + 1);
  RaiseException(kKidCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 0;
}

// ---- another compiler's throw record ----

// The layout that compiler's run time gives a throw: the thrown object, the throw information
// with the thrown type's catchable types, and (64-bit) the image base that its 32-bit offsets
// count from.
struct TForeignTypeDescriptor {
  const void* vtable;
  void* spare;
  char name[24];
};
#pragma pack(push, 4)
struct TForeignCatchableType {
  uint32_t properties;
  int32_t type;
  int32_t memberDisplacement, vbaseTable, vbaseDisplacement;
  int32_t size;
  int32_t copy;
};
struct TForeignCatchableTypes {
  int32_t count;
  int32_t types[1];
};
struct TForeignThrowInfo {
  uint32_t attributes;
  int32_t unwind;
  int32_t forwardCompat;
  int32_t catchableTypes;
};
#pragma pack(pop)

TForeignTypeDescriptor gForeignType = {nullptr, nullptr, ".?AVkid_error@@"};
TForeignCatchableType gForeignCatchable = {};
TForeignCatchableTypes gForeignCatchables = {};
TForeignThrowInfo gForeignThrowInfo = {};
struct {
  const void* vtable;
  const char* what;
} gForeignObject = {nullptr, "kid_error from another run time"};
bool gBadThrowInfo = false;

// An offset from the image base on 64-bit, an address on 32-bit.
int32_t ForeignRef(const void* p) {
#ifdef _WIN64
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
#else
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
#endif
}

DWORD WINAPI ForeignThrowWorker(void*) {
  gForeignCatchable.type = ForeignRef(&gForeignType);
  gForeignCatchable.size = sizeof gForeignObject;
  gForeignCatchables.count = 1;
  gForeignCatchables.types[0] = ForeignRef(&gForeignCatchable);
  gForeignThrowInfo.catchableTypes = ForeignRef(&gForeignCatchables);
  ULONG_PTR info[4] = {0x19930520, reinterpret_cast<ULONG_PTR>(&gForeignObject),
                       gBadThrowInfo ? ULONG_PTR(0x10) : reinterpret_cast<ULONG_PTR>(&gForeignThrowInfo),
                       gBadThrowInfo ? ULONG_PTR(0) : reinterpret_cast<ULONG_PTR>(GetModuleHandleW(nullptr))};
  Mark(gBadThrowInfo ? "foreignbadinfo" : "foreignthrow");
  Site(__LINE__ + 1);
  RaiseException(kForeignThrowCode, EXCEPTION_NONCONTINUABLE, sizeof(void*) == 8 ? 4 : 3, info);
  return 0;
}

// A frame of its own on both targets: the report names it as the thread's creator.
__attribute__((noinline)) int WorkerEnds(LPTHREAD_START_ROUTINE proc) {
  HANDLE t = CreateThread(nullptr, 0, proc, nullptr, 0, nullptr);
  const bool alone = EndedByItsFault(t, kWorkerBound);
  CloseHandle(t);
  return alone ? 0 : 5;
}

// ---- std::thread ----

HANDLE gStdThreadHandle = nullptr;

int StdThreadEnds() {
  std::thread t([] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gStdThreadHandle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    Mark("stdthreadav");
    WriteTen();
    // No tail call on either target: the thread's own routine keeps its frame in the report.
    asm volatile("" ::: "memory");
  });
  // Joined only once it ended: a thread that never ends leaves the kid with 5, not hanging.
  for (int i = 0; i < 3000 && !gStdThreadHandle; ++i) Sleep(10);
  const bool alone = gStdThreadHandle && EndedByItsFault(gStdThreadHandle, kWorkerBound);
  if (alone) t.join();
  else t.detach();
  return alone ? 0 : 5;
}

// ---- many faults at once ----

constexpr int kStormWorkers = 30;
HANDLE gStormGo = nullptr, gStormEnd = nullptr;

// One line, written once as the site of all the workers' faults.
constexpr int kStormFaultLine = __LINE__ + 1;
__attribute__((noinline)) void StormFault() { *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10)) = 1; }

DWORD WINAPI StormWorker(void*) {
  WaitForSingleObject(gStormGo, INFINITE);
  StormFault();
  return 0;
}

// The first report waits until the program has begun its normal end with all the others queued.
void NoteStormReport(IFLException*, bool&) {
  static bool first = true;
  if (first) WaitForSingleObject(gStormEnd, 60000);
  first = false;
  AppendBeside(L".times", std::to_string(GetTickCount()) + "\n");
}

// ---- the end's storm ----

constexpr int kEndStormWorkers = 10;
HANDLE gLateGo = nullptr, gEndBegan = nullptr;
std::atomic<int> gFaulted{0}, gWrappersDelayed{0}, gWrappersLeft{0};
DWORD gEndTick = 0;

DWORD WINAPI EndStormWorker(void* late) {
  WaitForSingleObject(late ? gLateGo : gStormGo, INFINITE);
  ++gFaulted;
  StormFault();
  return 0;
}

// The first report waits until the end has begun with every fault inside the engine, and 1.5 s
// more, then lets the late worker fault while it still holds the handling thread.
void HoldFirstEndReport(IFLException*, bool&) {
  static bool first = true;
  if (first) {
    first = false;
    WaitForSingleObject(gEndBegan, 60000);
    for (int i = 0; i < 6000 && gFaulted.load() < kEndStormWorkers; ++i) Sleep(10);
    // Read once: a second reading past the moment would make the sleep's length wrap around.
    const int32_t untilLate = int32_t(gEndTick + 1500 - GetTickCount());
    if (untilLate > 0) Sleep(DWORD(untilLate));
    const int queued = PendingExceptionRequests();
    SetEvent(gLateGo);
    for (int i = 0; i < 6000 && PendingExceptionRequests() <= queued; ++i) Sleep(10);
  }
  AppendBeside(L".times", std::to_string(GetTickCount()) + "\n");
}

void DelayLandedWrapper() {
  ++gWrappersDelayed;
  Sleep(200);
  ++gWrappersLeft;
}

int EndStorm() {
  RegisterExceptionHandler(&HoldFirstEndReport, stDontSync, epMainPhase);
  EndSeams().landedWrapperExit = &DelayLandedWrapper;
  Site(kStormFaultLine);
  gStormGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gLateGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gEndBegan = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE workers[kEndStormWorkers + 1];
  for (int i = 0; i <= kEndStormWorkers; ++i)
    workers[i] = CreateThread(nullptr, 0, &EndStormWorker, i == kEndStormWorkers ? &gLateGo : nullptr, 0, nullptr);
  SetEvent(gStormGo);
  Sleep(300);
  gEndTick = GetTickCount();
  AppendBeside(L".times", "end " + std::to_string(gEndTick) + "\n");
  SetEvent(gEndBegan);
  StopCrashHandling();
  const bool waited = gWrappersLeft.load() == gWrappersDelayed.load();
  bool alone = WaitForMultipleObjects(kEndStormWorkers + 1, workers, TRUE, 30000) == WAIT_OBJECT_0;
  for (HANDLE t : workers) alone = EndedByItsFault(t, 0) && alone;
  if (!alone) return 5;
  return waited ? 0 : 6;
}

// ---- a queued report with slow parts at the end ----

// Each part moves the report on; none finishes the request. The stall limit is the end's own at a
// tenth, twenty times a part (so that a loaded machine's pauses between two movements stay far
// below it) and half of all parts: an end that waited only while requests finished would give
// up long before the report was done, one that waits while the report moves never does.
constexpr int kSlowParts = 40;
constexpr DWORD kSlowPartMs = 300;  // 3 s at a tenth of the time
constexpr DWORD kStallMs = 6000;

std::wstring SlowSection() {
  Sleep(kSlowPartMs);
  return L"done after 3 s";
}

DWORD WINAPI PluginEndWorker(void*) {
  Mark("pluginend");
  WriteTen();
  return 0;
}

int PluginEnd() {
  std::wstring plugins;
  for (int i = 1; i <= kSlowParts; ++i) {
    const std::wstring name = L"kidslow" + std::to_wstring(i);
    AddBugReportPlugin(name, L"a plug-in of 3 s", &SlowSection, true);
    plugins += (i > 1 ? L"|" : L"") + name;
  }
  MainModuleSettings()->SetPropStr("Plugins", plugins);
  static_assert(kStallMs >= 20 * kSlowPartMs && kSlowParts * kSlowPartMs >= 2 * kStallMs, "margins");
  SetCompletionStallLimit(kStallMs);
  SetEngineStallLimits(10000, kStallMs);
  HANDLE worker = CreateThread(nullptr, 0, &PluginEndWorker, nullptr, 0, nullptr);
  for (int i = 0; i < 6000 && PendingExceptionRequests() < 1; ++i) Sleep(10);
  StopCrashHandling();
  const bool waited = PendingExceptionRequests() == 0;
  const bool alone = EndedByItsFault(worker, 30000);
  CloseHandle(worker);
  if (!alone) return 5;
  return waited ? 0 : 6;
}

// ---- a fault under the heap's lock ----

constexpr int kHeapLock = 4;  // the run time's lock of its heap

DWORD WINAPI HeapLockWorker(void*) {
  using TLock = void(__cdecl*)(int);
  const auto lock = reinterpret_cast<TLock>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_lock")));
  Mark("heaplock");
  HeapLock(GetProcessHeap());
  if (lock) lock(kHeapLock);
  WriteTen();
  return 0;
}

int HeapLockFault() {
  HANDLE worker = CreateThread(nullptr, 0, &HeapLockWorker, nullptr, 0, nullptr);
  WaitForSingleObject(worker, 120000);
  return 5;
}

// ---- a fault under the heap's lock while the handling thread is still to start ----

HANDLE gHeapHeld = nullptr;

DWORD WINAPI HeapLockWorkerTells(void*) {
  using TLock = void(__cdecl*)(int);
  const auto lock = reinterpret_cast<TLock>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_lock")));
  Mark("heaplatestart");
  HeapLock(GetProcessHeap());
  if (lock) lock(kHeapLock);
  SetEvent(gHeapHeld);
  WriteTen();
  return 0;
}

// Started before the engine: holds the handling thread still from the moment it exists, as a
// scheduler with no core free does, until the worker holds the heap's locks.
DWORD WINAPI HoldHandlingThreadBack(void*) {
  DWORD id = 0;
  for (const DWORD start = GetTickCount(); !(id = HandleExceptionThreadId()) && GetTickCount() - start < 30000;)
    YieldProcessor();
  HANDLE thread = id ? OpenThread(THREAD_SUSPEND_RESUME, FALSE, id) : nullptr;
  if (!thread) return 0;
  SuspendThread(thread);
  WaitForSingleObject(gHeapHeld, 3000);
  ResumeThread(thread);
  CloseHandle(thread);
  // Not ended while the worker holds the heap: a thread's end takes the loader lock and then
  // gives its blocks back to the heap.
  Sleep(kWorkerBound);
  return 0;
}

// Not inlined: the 32-bit compiler would merge its tail with the other heap-lock kind's, and the
// creator's call would carry that kind's line.
__attribute__((noinline)) int HeapLockFaultBeforeHandlingStarts() {
  HANDLE worker = CreateThread(nullptr, 0, &HeapLockWorkerTells, nullptr, 0, nullptr);
  WaitForSingleObject(worker, kWorkerBound);
  return 5;
}

// ---- the end of threads with thread-local state ----

pthread_key_t gFillKey;
thread_local int tTouched = 0;

// At a worker's end, after the run time freed the thread's thread-local blocks: heap blocks of
// every size up to 16 KB, taken and filled with ascending addresses that point nowhere, then
// given back, so that freed memory reads as garbage to whatever reads it later.
void FillFreedBlocks(void*) {
  std::vector<void*> blocks;
  for (size_t size = 16; size <= 16384; size += 16) {
    auto* block = static_cast<uintptr_t*>(malloc(size));
    if (!block) continue;
    for (size_t i = 0; i < size / sizeof(uintptr_t); ++i) block[i] = 0x00006ff000000000ull + i * 0x100;
    blocks.push_back(block);
  }
  for (void* block : blocks) free(block);
}

DWORD WINAPI ThreadEndWorker(void*) {
  pthread_setspecific(gFillKey, &gFillKey);
  try {
    try {
      throw std::runtime_error("first");
    } catch (const std::exception&) {
      throw std::logic_error("second");
    }
  } catch (const std::exception&) {
  }
  return 0;
}

DWORD WINAPI TakeAndGiveBackKey(void*) {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) == 0) pthread_key_delete(key);
  return 0;
}

int ThreadEnd() {
  constexpr int kWorkers = 8;
  HANDLE workers[kWorkers];
  for (HANDLE& t : workers) t = CreateThread(nullptr, 0, &ThreadEndWorker, nullptr, 0, nullptr);
  const bool ended = WaitForMultipleObjects(kWorkers, workers, TRUE, 30000) == WAIT_OBJECT_0;
  HANDLE helper = CreateThread(nullptr, 0, &TakeAndGiveBackKey, nullptr, 0, nullptr);
  if (WaitForSingleObject(helper, 30000) != WAIT_OBJECT_0) {
    // The program's exit would wait for the same lock: the kid ends without it.
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 6);
  }
  return ended ? 0 : 5;
}

int Storm() {
  RegisterExceptionHandler(&NoteStormReport, stDontSync, epMainPhase);
  Site(kStormFaultLine);
  gStormGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gStormEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE workers[kStormWorkers];
  for (HANDLE& t : workers) t = CreateThread(nullptr, 0, &StormWorker, nullptr, 0, nullptr);
  SetEvent(gStormGo);
  for (int i = 0; i < 6000 && PendingExceptionRequests() < kStormWorkers; ++i) Sleep(10);
  const bool allQueued = PendingExceptionRequests() == kStormWorkers;
  AppendBeside(L".times", "end " + std::to_string(GetTickCount()) + "\n");
  SetEvent(gStormEnd);
  StopCrashHandling();
  bool alone = WaitForMultipleObjects(kStormWorkers, workers, TRUE, 30000) == WAIT_OBJECT_0;
  for (HANDLE t : workers) alone = EndedByItsFault(t, 0) && alone;
  return allQueued && alone ? 0 : 5;
}

}  // namespace

bool RunThreadKind(const std::wstring& kind, int& code) {
  if (kind == L"noncontworker") {
    code = WorkerEnds(&NoncontinuableWorker);
  } else if (kind == L"noncontmain") {
    Mark("noncontmain");
    Site(__LINE__ + 1);
    RaiseException(kKidCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    code = 4;
  } else if (kind == L"foreignthrow" || kind == L"foreignbadinfo") {
    gBadThrowInfo = kind == L"foreignbadinfo";
    code = WorkerEnds(&ForeignThrowWorker);
  } else if (kind == L"stdthreadav") {
    code = StdThreadEnds();
  } else if (kind == L"storm") {
    code = Storm();
  } else if (kind == L"stormend") {
    code = EndStorm();
  } else if (kind == L"pluginend") {
    code = PluginEnd();
  } else if (kind == L"heaplock") {
    code = HeapLockFault();
  } else if (kind == L"heaplatestart") {
    code = HeapLockFaultBeforeHandlingStarts();
  } else if (kind == L"threadend") {
    code = ThreadEnd();
  } else {
    return false;
  }
  return true;
}

void PrepareThreadKind(const std::wstring& kind) {
  if (kind == L"heaplatestart") {
    gHeapHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, &HoldHandlingThreadBack, nullptr, 0, nullptr));
    return;
  }
  if (kind != L"threadend") return;
  // Taken after the run time's own key for thread-local blocks (made by the first thread-local
  // use) and before any that the engine's first use of its thread state could make: its end
  // routine runs between the freeing of the blocks and the thread-local destructors.
  tTouched = 1;
  pthread_key_create(&gFillKey, &FillFreedBlocks);
}
