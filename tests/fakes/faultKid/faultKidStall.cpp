// faultKid's kinds for a handling thread that is slow or held while a worker waits for its
// report:
//   heapbox     the main thread's access violation is shown in the crash dialog (attended);
//               meanwhile a worker takes the process heap's lock and the run time's heap lock
//               and writes to address $10, and the dialog's thread then needs the heap. The
//               worker's report is saved by the worker and the program closes (exit code 1);
//               the dialog's own report cannot be made any more
//   headerslow  a header plug-in takes twelve seconds while a CreateThread worker's access
//               violation is reported: one report, the worker ends alone with -1 and the
//               program goes on (exit code 0; 5 when the worker did not end)
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "faultKid.h"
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

DWORD WINAPI HeapLockWorker(void*) {
  using TLock = void(__cdecl*)(int);
  const auto lock = reinterpret_cast<TLock>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_lock")));
  Mark("heapbox");
  HeapLock(GetProcessHeap());
  if (lock) lock(kCrtHeapLock);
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
  CloseHandle(CreateThread(nullptr, 0, &HeapLockWorker, nullptr, 0, nullptr));
  PostMessageW(box.Window(), kNeedHeapMessage, 0, 0);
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
