// faultKid's kinds for a handling thread that is slow or held while a worker waits for its
// report:
//   heapbox     the main thread's access violation is shown in the crash dialog (attended);
//               meanwhile a worker takes the process heap's lock and the run time's heap lock
//               and writes to address $10, and the dialog's thread then needs the heap. The
//               worker's report is saved by the worker and the program closes (exit code 1);
//               the dialog's own report cannot be made any more
//   heaphandler the same unattended: the main thread's access violation goes to a program
//               handler that runs on the handling thread (stDontSync, main phase, while the
//               report completes beside it); the handler starts that worker once and, when the
//               worker's request waits, needs a block of the process heap.
//               The worker's report is saved by the worker and the program closes (exit code 1)
//   loaderheap  a worker takes the process heap's lock and the run time's heap lock; another
//               thread takes the loader lock and then needs the heap, as a thread's start or end
//               does; then the worker writes to address $10. Nothing the worker's report needs
//               may wait for the loader lock: the report is saved by the worker and the program
//               closes (exit code 1; 5 when the worker ended otherwise)
//   loaderheapover  the same after the worker's request was queued: the main thread's access
//               violation goes to a program handler on the handling thread, which starts the
//               worker and, once its request waits, has the loader lock taken by that other
//               thread and needs the heap itself. The worker takes its request over
//   loaderlockover  the same, but the handler then needs the loader lock, not the heap: no proof
//               sees that wait, the worker takes its request over as the last resort (after 8 s)
//   loaderhardware  loaderheapover in a program that lists the hardware in its reports (its
//               library found at the engine's start): the hardware's enumeration asks the loader
//               for a module by name, so the worker's taken-over report leaves the hardware out
//               and says so
//   loaderhardwarelate  the same, but the program asks for the hardware list only after the
//               engine's start: the library is not loaded on a take-over, the hardware is left out
//   headerslow  a header plug-in takes twelve seconds while a CreateThread worker's access
//               violation is reported: one report, the worker ends alone with -1 and the
//               program goes on (exit code 0; 5 when the worker did not end)
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "faultKid.h"
#include "flBase.h"
#include "flEvents.h"
#include "flExceptionBox.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flPresentation.h"
#include "flSettings.h"

namespace {

__attribute__((noinline)) void WriteTen() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  Site(__LINE__ + 1);
  *p = 1;
}

// ---- a fault under the heap's lock while a dialog is shown ----

constexpr int kCrtHeapLock = 4;
constexpr UINT kNeedHeapMessage = WM_APP + 78;
WNDPROC gBoxProc = nullptr;

// The worker's first steps: its kind marked, then the process heap's lock and the run time's
// heap lock taken, and neither let go.
void TakeHeapLocks(const char* kind) {
  using TLock = void(__cdecl*)(int);
  const auto lock = reinterpret_cast<TLock>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_lock")));
  Mark(kind);
  HeapLock(GetProcessHeap());
  if (lock) lock(kCrtHeapLock);
}

DWORD WINAPI HeapLockWorker(void* kind) {
  TakeHeapLocks(static_cast<const char*>(kind));
  WriteTen();
  return 0;
}

// On the dialog's thread, once the worker's report is asked for: a block of the process heap,
// which the worker holds.
LRESULT CALLBACK NeedHeapBoxProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kNeedHeapMessage) {
    for (int i = 0; i < 3000 && PendingExceptionRequests() < 2; ++i) Sleep(10);
    HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
    return 0;
  }
  return CallWindowProcW(gBoxProc, wnd, msg, wp, lp);
}

void StartHeapWorker(TExceptionBox& box) {
  gBoxProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(box.Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NeedHeapBoxProc)));
  CloseHandle(CreateThread(nullptr, 0, &HeapLockWorker, const_cast<char*>("heapbox"), 0, nullptr));
  PostMessageW(box.Window(), kNeedHeapMessage, 0, 0);
}

// ---- the same under a program handler, unattended ----

// The main thread's report only: the worker's own report, made by the worker, runs the handler
// too.
void StartHeapWorkerThenNeedHeap(IFLException*, bool&) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  CloseHandle(CreateThread(nullptr, 0, &HeapLockWorker, const_cast<char*>("heaphandler"), 0, nullptr));
  for (int i = 0; i < 3000 && PendingExceptionRequests() < 2; ++i) Sleep(10);
  HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
}

// ---- the loader lock held by a thread that waits for the heap ----

HANDLE gTakeLoaderLock = nullptr;
HANDLE gHolderReady = nullptr;
DWORD gLoaderHolder = 0;

// Takes the loader lock when told and then needs the heap, as a thread's start or end takes
// blocks under it.
DWORD WINAPI LoaderLockHolder(void*) {
  SetEvent(gHolderReady);
  WaitForSingleObject(gTakeLoaderLock, INFINITE);
  EnterCriticalSection(LoaderLockSection());
  HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
  LeaveCriticalSection(LoaderLockSection());
  return 0;
}

// Has the holder take the loader lock and waits until it holds it (and stays inside the heap).
void LoaderLockTakenByHolder() {
  SetEvent(gTakeLoaderLock);
  const RTL_CRITICAL_SECTION* loader = LoaderLockSection();
  const ULONGLONG until = GetTickCount64() + 20000;
  while (reinterpret_cast<uintptr_t>(loader->OwningThread) != gLoaderHolder && GetTickCount64() < until) Sleep(1);
}

// The holder is started and waits for its turn before anybody takes the heap's lock: its start
// (the system's and the thread hooks') needs the heap.
void StartLoaderLockHolder() {
  gTakeLoaderLock = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gHolderReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, &LoaderLockHolder, nullptr, 0, &gLoaderHolder));
  WaitForSingleObject(gHolderReady, 30000);
}

DWORD WINAPI LoaderHeapWorker(void*) {
  TakeHeapLocks("loaderheap");
  LoaderLockTakenByHolder();
  WriteTen();
  return 0;
}

// The main thread's report only, on the handling thread: starts the worker of gOverKind, then
// needs the heap, or with gNeedLoaderLock the loader lock.
const char* gOverKind = "";
bool gNeedLoaderLock = false;
void StartWorkerThenTakeLoaderLock(IFLException*, bool&) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  CloseHandle(CreateThread(nullptr, 0, &HeapLockWorker, const_cast<char*>(gOverKind), 0, nullptr));
  for (int i = 0; i < 3000 && PendingExceptionRequests() < 2; ++i) Sleep(10);
  LoaderLockTakenByHolder();
  if (gNeedLoaderLock) GetModuleHandleW(L"kernel32.dll");
  else HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
}

__attribute__((noinline)) void MainAccessViolation() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x20));
  *p = 1;
}

// ---- a slow header item ----

std::wstring TwelveSecondItem() {
  Sleep(12000);
  return L"done after 12 s";
}

DWORD WINAPI HeaderSlowWorker(void*) {
  Mark("headerslow");
  WriteTen();
  return 0;
}

}  // namespace

bool RunStallKind(const std::wstring& kind, int& code) {
  if (kind == L"heapbox") {
    InstallProgramPresentation();
    MainModuleSettings()->SetGeneralShowSetting(ssFullBox);
    SetExceptionBoxObserver(&StartHeapWorker);
    MainAccessViolation();
    code = 4;
  } else if (kind == L"heaphandler") {
    RegisterExceptionHandler(&StartHeapWorkerThenNeedHeap, stDontSync);
    MainAccessViolation();
    code = 4;
  } else if (kind == L"loaderheap") {
    StartLoaderLockHolder();
    HANDLE worker = CreateThread(nullptr, 0, &LoaderHeapWorker, nullptr, 0, nullptr);
    WaitForSingleObject(worker, kWorkerBound);
    CloseHandle(worker);
    code = 5;
  } else if (kind == L"loaderheapover" || kind == L"loaderlockover" || kind == L"loaderhardware" ||
             kind == L"loaderhardwarelate") {
    static const std::string narrow(kind.begin(), kind.end());
    gOverKind = narrow.c_str();
    gNeedLoaderLock = kind == L"loaderlockover";
    if (gNeedLoaderLock) SetLastResortLimit(8000);
    if (kind == L"loaderhardware") PrepareStandardPlugins(L"hardware");  // as the engine's start does
    if (kind == L"loaderhardware" || kind == L"loaderhardwarelate") MainModuleSettings()->SetPropStr("Plugins", L"hardware");
    StartLoaderLockHolder();
    RegisterExceptionHandler(&StartWorkerThenTakeLoaderLock, stDontSync);
    MainAccessViolation();
    code = 4;
  } else if (kind == L"headerslow") {
    AddBugReportPlugin(L"kidtwelve", L"a header item of 12 s", &TwelveSecondItem, false);
    MainModuleSettings()->SetPropStr("Plugins", L"kidtwelve");
    HANDLE worker = CreateThread(nullptr, 0, &HeaderSlowWorker, nullptr, 0, nullptr);
    DWORD exitCode = 0;
    const bool alone = WaitForSingleObject(worker, 60000) == WAIT_OBJECT_0 && GetExitCodeThread(worker, &exitCode) &&
                       exitCode == static_cast<DWORD>(-1);
    CloseHandle(worker);
    code = alone ? 0 : 5;
  } else {
    return false;
  }
  return true;
}
