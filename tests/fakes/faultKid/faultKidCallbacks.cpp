// faultKid's kinds for procedures that the system calls back. Each throws once from inside its
// procedure, after marking its thread and the throw's site, and then shows what the program did
// next by its exit code: 0 it went on (the procedure was called again, or the call that made the
// callbacks returned), 5 it did not.
//   timer       a thread timer without window (SetTimer with a procedure)
//   msghandler  a handler of the thread's message-handler window
//   enumwindows a window enumeration procedure
//   baretimer   a thread timer whose procedure runs without the callback guard: the system's own
//               guard of timer procedures takes the throw, nobody reports it
//   sehcaught   a throw taken by a C module's structured handler, which unwinds it by the
//               system's routine: nobody reports it, the call returns
#include <windows.h>

#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "faultKidStructured.h"
#include "zetTools.h"
#include "zetTypes.h"

namespace {

// The throw has a line of its own.
constexpr int kThrowLine = __LINE__ + 1;
__attribute__((noinline)) void ThrowNow() { throw std::runtime_error("faultKid's callback throws"); }

__attribute__((noinline)) void Throw(const char* kind) {
  Mark(kind);
  Site(kThrowLine);
  ThrowNow();
}

// Runs the thread's messages until done() holds or ms have passed.
template <typename F>
bool PumpUntil(F done, DWORD ms) {
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

int gTicks = 0;
void CALLBACK ThrowingTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (gTicks++ == 0) Throw("timer");
}

int gBareTicks = 0;
void CALLBACK ThrowingBareTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (gBareTicks++ == 0) Throw("baretimer");
}

void ThrowingCall() { Throw("sehcaught"); }

int gHandled = 0;
void ThrowingHandler(HWND, UINT, WPARAM, LPARAM, LRESULT&) {
  if (gHandled++ == 0) Throw("msghandler");
}

BOOL CALLBACK ThrowingEnumProc(HWND, LPARAM calls) {
  return GuardCallback(FALSE, [&] {
    ++*reinterpret_cast<int*>(calls);
    Throw("enumwindows");
    return TRUE;
  });
}

}  // namespace

// False when kind is not one of these.
bool RunCallbackKind(const std::wstring& kind, int& code) {
  if (kind == L"timer") {
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, GuardedTimerProc<ThrowingTimer>);
    // The first tick throws and is reported within its dispatch, however long the report takes
    // on a slow machine; the timer then ticks on.
    const bool reported = PumpUntil([] { return gTicks >= 1; }, 120000);
    code = reported && PumpUntil([] { return gTicks >= 3; }, 20000) ? 0 : 5;
    KillTimer(nullptr, timer);
    return true;
  }
  if (kind == L"baretimer") {
    // The throw passes frames of the system's only: what they do with it is theirs.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, ThrowingBareTimer);
    code = PumpUntil([] { return gBareTicks >= 3; }, 20000) ? 0 : 5;
    KillTimer(nullptr, timer);
    return true;
  }
  if (kind == L"sehcaught") {
    code = CallUnderStructuredHandler(ThrowingCall) == 1 ? 0 : 5;
    return true;
  }
  if (kind == L"msghandler") {
    const UINT msg = RegisterMsgCallback(ThrowingHandler, 0, 0);
    HWND window = GetHandlerWindow();
    PostMessageW(window, msg, 0, 0);
    PostMessageW(window, msg, 0, 0);
    code = PumpUntil([] { return gHandled >= 2; }, 20000) ? 0 : 5;
    UnregisterMsgCallback(ThrowingHandler, msg, 0);
    return true;
  }
  if (kind == L"enumwindows") {
    // Two windows of this thread: the enumeration stops at the first, whose procedure threw.
    HWND first = CreateWindowExW(0, L"STATIC", L"one", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindowExW(0, L"STATIC", L"two", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    int calls = 0;
    EnumThreadWindows(GetCurrentThreadId(), ThrowingEnumProc, reinterpret_cast<LPARAM>(&calls));
    code = calls == 1 ? 0 : 5;
    DestroyWindow(second);
    DestroyWindow(first);
    return true;
  }
  return false;
}
