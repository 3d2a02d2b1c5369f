/*
 * Checks the test support code itself. One test runs harnessChild.exe through RunChild with
 * different arguments and tells a normal exit, a crash, a hang and a failed start apart by the
 * result's fields. The other shows a window of its own, painted by PaintRed, and checks that
 * SaveWindowPng leaves a PNG file behind.
 */
#include <gtest/gtest.h>

#include "testSupport.h"

using namespace testsupport;

TEST(Harness, ChildExitCodesAndTimeouts) {
  auto r = RunChild(L"harnessChild.exe", L"exit 7");
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(7u, r.exitCode);

  // A crash must end the child instead of waiting in a debugger.
  r = RunChild(L"harnessChild.exe", L"crash", 20000);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_NE(0u, r.exitCode);

  // The child sleeps without end, so RunChild can only come back through the limit of 300 and has
  // to report that as timedOut.
  r = RunChild(L"harnessChild.exe", L"hang", 300);
  EXPECT_TRUE(r.timedOut);

  EXPECT_FALSE(RunChild(L"noSuchProgram.exe", L"").started);
}

static LRESULT CALLBACK PaintRed(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint also validates the window's update region; without it Windows would keep sending
    // WM_PAINT.
    HDC dc = BeginPaint(w, &ps);
    // Red with a blue square in a black frame: a picture, not a plain surface, which is what
    // the screenshot waits for.
    RECT all;
    GetClientRect(w, &all);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &all, red);
    // FillRect leaves out the right and bottom edges, so this is 40 by 40 pixels inside the 120 by
    // 80 popup.
    RECT square{20, 20, 60, 60};
    FillRect(dc, &square, blue);
    FrameRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    DeleteObject(red);
    DeleteObject(blue);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST(Harness, ScreenshotIsAPngOfTheWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PaintRed;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"harnessRed";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, L"harnessRed", L"red", WS_POPUP | WS_VISIBLE, 50, 50, 120, 80, nullptr,
                           nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(w);
  std::wstring path = SaveWindowPng(w, L"harness-red");
  ASSERT_FALSE(path.empty());
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  unsigned char sig[8] = {};
  DWORD got = 0;
  ReadFile(f, sig, 8, &got, nullptr);
  CloseHandle(f);
  EXPECT_EQ(8u, got);
  // A PNG file starts with 0x89 followed by the letters PNG.
  EXPECT_EQ(0x89, sig[0]);
  EXPECT_EQ('P', sig[1]);
  DestroyWindow(w);
}
