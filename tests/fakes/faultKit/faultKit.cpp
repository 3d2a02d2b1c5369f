// faultKit.dll: started by CreateRemoteThread in a program that carries the crash engine.
//   FaultKitWindowFault: the first visible (else first hidden) top-level window of the thread
//     whose id is the parameter (the main thread) gets a procedure that makes an access violation
//     on a posted message, on that thread.
//   FaultKitWindowThrow: the same window's procedure throws a C++ exception on the main thread
//     (the kit's own run time: nothing of the program catches it on the way out).
//   FaultKitThreadThrow: starts a thread through the program's own CreateThread import slot
//     whose procedure throws; answers the thread's exit code.
#include <windows.h>

#include <stdexcept>

namespace {

WNDPROC gOldProc = nullptr;
constexpr UINT kFaultMessage = WM_APP + 0x3A7;

constexpr UINT kThrowMessage = WM_APP + 0x3A8;

LRESULT CALLBACK FaultingProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kFaultMessage) *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x20)) = 1;
  if (msg == kThrowMessage) throw std::runtime_error("faultKit throws in a window procedure");
  return CallWindowProcW(gOldProc, wnd, msg, wp, lp);
}

struct TFirstWindows {
  HWND shown = nullptr, hidden = nullptr;
};

BOOL CALLBACK FirstWindowOfThread(HWND wnd, LPARAM lp) {
  auto* found = reinterpret_cast<TFirstWindows*>(lp);
  if (!IsWindowVisible(wnd)) {
    if (!found->hidden) found->hidden = wnd;
    return TRUE;
  }
  found->shown = wnd;
  return FALSE;
}

// The program's import slot of a kernel32 routine (the value the loader wrote into it).
FARPROC ProgramImport(const char* dll, const char* name) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    if (lstrcmpiA(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<char*>(byName->Name), name) == 0)
        return reinterpret_cast<FARPROC>(slots->u1.Function);
    }
  }
  return nullptr;
}

DWORD WINAPI ThrowingThread(void*) { throw std::runtime_error("faultKit throws in a thread"); }

// Subclasses the first window of a thread and posts the message to it. The caller names the
// thread: a window of the process may belong to any thread, and a thread that takes no messages
// would never make the fault.
DWORD PostToFirstWindow(UINT message, DWORD threadId) {
  TFirstWindows found;
  EnumThreadWindows(threadId, &FirstWindowOfThread, reinterpret_cast<LPARAM>(&found));
  HWND wnd = found.shown ? found.shown : found.hidden;
  if (!wnd) return 1;
  if (!gOldProc)
    gOldProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaultingProc)));
  if (!gOldProc) return 2;
  return PostMessageW(wnd, message, 0, 0) ? 0 : 3;
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI FaultKitWindowFault(void* threadId) {
  return PostToFirstWindow(kFaultMessage, static_cast<DWORD>(reinterpret_cast<uintptr_t>(threadId)));
}

extern "C" __declspec(dllexport) DWORD WINAPI FaultKitWindowThrow(void* threadId) {
  return PostToFirstWindow(kThrowMessage, static_cast<DWORD>(reinterpret_cast<uintptr_t>(threadId)));
}

extern "C" __declspec(dllexport) DWORD WINAPI FaultKitThreadThrow(void*) {
  using TCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
  auto create = reinterpret_cast<TCreateThread>(ProgramImport("kernel32.dll", "CreateThread"));
  if (!create) return 0x100;
  HANDLE t = create(nullptr, 0, &ThrowingThread, nullptr, 0, nullptr);
  if (!t) return 0x101;
  WaitForSingleObject(t, 30000);
  DWORD code = 0x102;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  return code;
}
