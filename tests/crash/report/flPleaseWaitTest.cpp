// The please-wait window: shown while someone waits for a report that its own thread completes,
// with the settings' title and text, the "FLIPLWAIT" picture and one progress area per thread
// weighted by its stack. A plug-in of the report looks at the window from the completion thread
// while the main thread waits behind it. This program carries its own crash settings.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "flBase.h"
#include "flException.h"
#include "flPlugins.h"
#include "flThreads.h"
#include "testSupport.h"
#include "zetMapFile.h"

namespace {

// A thread that has used much of its stack before it waits: its area outweighs the others.
HANDLE gDeepReady = nullptr, gDeepStop = nullptr;
constexpr size_t kDeepBytes = 512 * 1024;

__attribute__((noinline)) void DeepWait() {
  volatile char buffer[kDeepBytes];
  for (size_t i = 0; i < kDeepBytes; i += 4096) buffer[i] = 1;
  SetEvent(gDeepReady);
  WaitForSingleObject(gDeepStop, INFINITE);
  buffer[0] = buffer[kDeepBytes - 1];
}

DWORD WINAPI DeepThread(void*) {
  DeepWait();
  return 0;
}

// What the plug-in saw of the window.
struct TSeen {
  HWND window = nullptr;
  std::wstring caption, text, picture, shot;
  int position = -1, priority = 0;
  bool ownedByWaiter = false;
} gSeen;
DWORD gWaiter = 0;

HWND FindChild(HWND parent, const wchar_t* className) {
  return FindWindowExW(parent, nullptr, className, nullptr);
}

std::wstring Text(HWND wnd) {
  wchar_t buf[256] = {};
  GetWindowTextW(wnd, buf, 256);
  return buf;
}

std::wstring LookAtTheWindow() {
  gSeen.priority = GetThreadPriority(GetCurrentThread());
  HWND wnd = FindWindowW(L"prgrAlertWndClass", nullptr);
  gSeen.window = wnd;
  if (!wnd) return L"no window";
  gSeen.ownedByWaiter = GetWindowThreadProcessId(wnd, nullptr) == gWaiter;
  gSeen.caption = Text(wnd);
  gSeen.text = Text(FindChild(wnd, L"Static"));
  if (HWND picture = FindChild(wnd, L"Button"))
    gSeen.picture = (GetWindowLongW(picture, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW ? L"drawn" : L"plain";
  // The bar stands where the crashed thread's area ends; the waiter's loop answers at once. The
  // trace's own steps reach the bar as posted messages, which a sent question overtakes: the
  // bar is read until it has taken them.
  testsupport::WaitFor([&] {
    DWORD_PTR position = 0;
    if (SendMessageTimeoutW(FindChild(wnd, PROGRESS_CLASSW), PBM_GETPOS, 0, 0, SMTO_NORMAL, 2000, &position))
      gSeen.position = static_cast<int>(position);
    return gSeen.position >= 800;
  }, 3000);
  gSeen.shot = testsupport::SaveWindowPng(wnd, L"flPleaseWait");
  return L"looked";
}

void NoCallback(bool, const std::wstring&, IFLException*) {}

TEST(FlPleaseWait, TheWaiterShowsTheWindowWithOneAreaPerThreadWeightedByItsStack) {
  InitLibraryModule();
  OpenThreadNameBuffer();
  MapFileInitialization();
  gDeepReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gDeepStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD deepId = 0;
  HANDLE deep = CreateThread(nullptr, 2 << 20, &DeepThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &deepId);
  ASSERT_EQ(WaitForSingleObject(gDeepReady, 5000), WAIT_OBJECT_0);
  Sleep(50);
  TThreadState state;
  ASSERT_TRUE(ReadThreadState(deepId, state));
  AddBugReportPlugin(L"pleasewait", L"looks at the please-wait window", &LookAtTheWindow, true);
  gWaiter = GetCurrentThreadId();
  {
    TFLExceptionInit init;
    init.crashedThreadId = deepId;
    init.context = &state.context;
    init.exceptAddr = state.instructionPointer;
    ZetPtr<IFLException> e = NewFLException(init);
    ASSERT_TRUE(e->SetPropStr("Plugins", L"pleasewait"));
    // A report callback completes the report on a thread of its own.
    e->RegisterBugReportCallback(&NoCallback, false);
    ASSERT_NE(e->GetCompleteThreadId(), 0u);
    const std::wstring report = e->GetBugReport(true);
    EXPECT_NE(report.find(L"\r\n\r\npleasewait:\r\nlooked"), std::wstring::npos) << report;
    EXPECT_EQ(report.find(L"will be calculated soon"), std::wstring::npos) << report;
  }
  RemoveBugReportPlugin(L"pleasewait");
  SetEvent(gDeepStop);
  WaitForSingleObject(deep, 5000);
  CloseHandle(deep);

  ASSERT_NE(gSeen.window, nullptr) << "the waiter showed no window";
  EXPECT_TRUE(gSeen.ownedByWaiter);
  EXPECT_FALSE(IsWindow(gSeen.window)) << "closed when the report was complete";
  EXPECT_EQ(gSeen.caption, L"Report in work");
  EXPECT_EQ(gSeen.text, L"Tracing the threads...");
  EXPECT_EQ(gSeen.picture, L"drawn");
  EXPECT_EQ(gSeen.priority, THREAD_PRIORITY_HIGHEST) << "the completion runs first while a user waits";
  // Equal areas would leave the bar at half or less with two threads or more.
  EXPECT_GE(gSeen.position, 800);
  EXPECT_LT(gSeen.position, 1000);
  EXPECT_FALSE(gSeen.shot.empty());
}

}  // namespace
