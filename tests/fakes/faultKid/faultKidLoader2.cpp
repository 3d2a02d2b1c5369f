// faultKid's kinds for a report made while another thread keeps the loader lock for good: what
// the report asks of the loader is asked within a bound or found at the engine's start.
//   loaderhardware  the program lists the hardware in its reports (its library found at the
//               engine's start). The main thread's access violation goes to a program handler on
//               the handling thread, which starts a worker that takes the process heap's lock
//               and the run time's heap lock and writes to address $10; once the worker's
//               request waits, another thread takes the loader lock and then needs the heap, as a
//               thread's start or end does, and the handler needs the heap too. The worker takes
//               its request over and makes its report; the hardware's enumeration asks the loader
//               for a module by name, so the report leaves the hardware out and says so; the
//               program closes (exit code 1)
//   loaderhardwarelate  the same, but the program asks for the hardware list only after the
//               engine's start: the library is not loaded on a take-over, the hardware is left out
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "faultKid.h"
#include "flBase.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flSettings.h"

namespace {

__attribute__((noinline)) void WriteTen() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  Site(__LINE__ + 1);
  *p = 1;
}

__attribute__((noinline)) void MainWriteTwenty() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x20));
  *p = 1;
}

constexpr int kCrtHeapLock = 4;  // the run time's lock of its heap

const char* gKind = "";
HANDLE gHolderGo = nullptr, gHolderReady = nullptr;
DWORD gHolder = 0;

// Takes the loader lock when told and then needs the heap, as a thread's start or end does.
DWORD WINAPI LoaderLockHolder(void*) {
  SetEvent(gHolderReady);
  WaitForSingleObject(gHolderGo, INFINITE);
  EnterCriticalSection(LoaderLockSection());
  HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
  LeaveCriticalSection(LoaderLockSection());
  return 0;
}

DWORD WINAPI HeapHoldingWorker(void*) {
  using TLock = void(__cdecl*)(int);
  const auto lock = reinterpret_cast<TLock>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_lock")));
  Mark(gKind);
  HeapLock(GetProcessHeap());
  if (lock) lock(kCrtHeapLock);
  WriteTen();
  return 0;
}

// On the handling thread, for the main thread's report only: the worker is started, and once its
// request waits the loader lock is taken by the holder (which stays inside the heap) and the heap
// is needed here.
void StartWorkerThenKeepLoaderLock(IFLException*, bool&) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  CloseHandle(CreateThread(nullptr, 0, &HeapHoldingWorker, nullptr, 0, nullptr));
  for (int i = 0; i < 3000 && PendingExceptionRequests() < 2; ++i) Sleep(10);
  SetEvent(gHolderGo);
  const RTL_CRITICAL_SECTION* loader = LoaderLockSection();
  const ULONGLONG until = GetTickCount64() + 20000;
  while (reinterpret_cast<uintptr_t>(loader->OwningThread) != gHolder && GetTickCount64() < until) Sleep(1);
  HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 64));
}

int LoaderLockKeptDuringTakeOver(const char* kind) {
  gKind = kind;
  gHolderGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gHolderReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Started, and its own start (which needs the heap) over, before anybody holds the heap.
  CloseHandle(CreateThread(nullptr, 0, &LoaderLockHolder, nullptr, 0, &gHolder));
  WaitForSingleObject(gHolderReady, 30000);
  RegisterExceptionHandler(&StartWorkerThenKeepLoaderLock, stDontSync);
  MainWriteTwenty();
  return 4;
}

}  // namespace

bool RunLoaderKind(const std::wstring& kind, int& code) {
  if (kind == L"loaderhardware" || kind == L"loaderhardwarelate") {
    const bool atStart = kind == L"loaderhardware";
    // As the engine's start does for a program whose settings list the hardware.
    if (atStart) PrepareStandardPlugins(L"hardware");
    MainModuleSettings()->SetPropStr("Plugins", L"hardware");
    code = LoaderLockKeptDuringTakeOver(atStart ? "loaderhardware" : "loaderhardwarelate");
  } else {
    return false;
  }
  return true;
}
