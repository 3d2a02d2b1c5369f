#include "flSession.h"

#include <atomic>
#include <utility>

#include "flBase.h"
#include "flBounds.h"
#include "flException.h"
#include "flReportFile.h"
#include "flStall.h"

namespace {

HANDLE gThread = nullptr;
HANDLE gStop = nullptr;
std::atomic<DWORD> gThreadId{0};

constexpr wchar_t kWindowClass[] = L"TFLSessionWindow";
constexpr wchar_t kBlockReason[] = L"Saving an error report";

// Every report that the session's end must not lose: those under way and the running send's.
constexpr int kMaxOwed = kMaxReportsUnderWay + 1;
int OwedReports(ZetPtr<IFLException> (&owed)[kMaxOwed]) {
  ZetPtr<IZetRef> underWay[kMaxReportsUnderWay];
  const int found = ReportsUnderWay(underWay);
  int n = 0;
  auto add = [&](ZetPtr<IFLException> e) {
    for (int i = 0; i < n; ++i)
      if (owed[i] == e) return;
    owed[n++] = std::move(e);
  };
  for (int i = 0; i < found; ++i)
    if (auto* e = dynamic_cast<IFLException*>(underWay[i].get())) add(ZetPtr<IFLException>(e));
  if (ZetPtr<IFLException> sending = ProcessSendException()) add(std::move(sending));
  return n;
}

// A report already in the file (saved, or kept there for its send) or delivered stays as it is;
// any other is saved as it stands: the session ends before the user decides or the report
// completes.
DWORD WINAPI KeepOwedReports(void*) {
  ZetPtr<IFLException> owed[kMaxOwed];
  const int n = OwedReports(owed);
  for (int i = 0; i < n; ++i) {
    IFLException* e = owed[i].get();
    if (!e->GetCreateBugReport() || e->GetMailWasSent() || e->GetMailWasSaved()) continue;
    SaveBugReportFile(L"", e->GetBugReport(false, 0), nullptr, ZetPtr<IFLSettings>(e), true);
  }
  return 0;
}

using TBlockReasonCreate = BOOL(WINAPI*)(HWND, LPCWSTR);
using TBlockReasonDestroy = BOOL(WINAPI*)(HWND);
template <class T>
T User32Routine(const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

LRESULT CALLBACK SessionWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_QUERYENDSESSION) {
    // The session may always end; while reports are owed the user is told why this program
    // takes a moment.
    ZetPtr<IFLException> owed[kMaxOwed];
    if (OwedReports(owed) > 0)
      if (auto create = User32Routine<TBlockReasonCreate>("ShutdownBlockReasonCreate")) create(wnd, kBlockReason);
    return TRUE;
  }
  if (msg == WM_ENDSESSION) {
    if (wParam) {
      // The system ends the process soon after this returns, whatever still runs; a save that
      // waits for a lock a faulting thread keeps must not keep this window from returning.
      if (HANDLE keeper = CreateThread(nullptr, 0, &KeepOwedReports, nullptr, 0, nullptr)) {
        WaitForSingleObject(keeper, kSessionKeepMs);
        CloseHandle(keeper);
      } else {
        KeepOwedReports(nullptr);
      }
    }
    if (auto destroy = User32Routine<TBlockReasonDestroy>("ShutdownBlockReasonDestroy")) destroy(wnd);
    return 0;
  }
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

DWORD WINAPI SessionThread(void* stop) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &SessionWindowProc;
  wc.hInstance = LibraryModule();
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
  HWND wnd = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             LibraryModule(), nullptr);
  for (;;) {
    const DWORD w = MsgWaitForMultipleObjectsEx(1, reinterpret_cast<HANDLE*>(&stop), INFINITE, QS_ALLINPUT,
                                                MWMO_INPUTAVAILABLE);
    if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  if (wnd) DestroyWindow(wnd);
  UnregisterClassW(kWindowClass, LibraryModule());
  return 0;
}

}  // namespace

void StartSessionWatch() {
  // One copy of the library answers for the process: that of the program itself.
  if (gThread || LibraryModule() != GetModuleHandleW(nullptr)) return;
  gStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!gStop) return;
  DWORD id = 0;
  gThread = CreateThread(nullptr, 0, &SessionThread, gStop, 0, &id);
  if (!gThread) {
    CloseHandle(gStop);
    gStop = nullptr;
    return;
  }
  gThreadId = id;
}

void StopSessionWatch() {
  if (!gThread) return;
  SetEvent(gStop);
  // A thread that does not end (a save at a log-off that waits for good) keeps what it uses.
  if (WaitForSingleObject(gThread, kThreadSetUpMs) != WAIT_OBJECT_0) return;
  CloseHandle(gThread);
  CloseHandle(gStop);
  gThread = gStop = nullptr;
  gThreadId = 0;
}

DWORD SessionWatchThreadId() { return gThreadId.load(); }
