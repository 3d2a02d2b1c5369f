// The progress alert window: weighted areas, positions and screen slots, closing rules.
// Runs alone: the screen slots are named objects shared by every process of the session.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <thread>

#include "testSupport.h"
#include "zetNVPrgrAlert.h"

using testsupport::Child;

namespace {

HWND AlertWindow(const std::wstring& title) { return FindWindowW(L"prgrAlertWndClass", title.c_str()); }

int BarPos(HWND alert) {
  HWND bar = FindWindowExW(alert, nullptr, PROGRESS_CLASSW, nullptr);
  return bar ? static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)) : -1;
}

std::wstring LabelText(HWND alert) {
  HWND label = FindWindowExW(alert, nullptr, L"Static", nullptr);
  wchar_t buf[256] = {};
  GetWindowTextW(label, buf, 256);
  return buf;
}

RECT Work() {
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

}  // namespace

TEST(ProgressAlert, WeightedAreasDriveTheBar) {
  auto a = CreateProgressAlert(L"Areas", nullptr, L"");
  a->AddArea(L"Reading the file...", 500);
  a->AddArea(L"", 5000);  // repeats the previous text
  ASSERT_TRUE(a->Show(nullptr, false));
  EXPECT_FALSE(a->Show(nullptr, false));  // exists already
  HWND w = AlertWindow(L"Areas");
  ASSERT_TRUE(w);
  a->SetPosition(500);
  EXPECT_EQ(45, BarPos(w));  // 250 of 5500
  a->AreaDone();
  EXPECT_EQ(1, a->GetCurrentArea());
  EXPECT_EQ(L"Reading the file...", LabelText(w));
  a->SetPosition(500);
  EXPECT_EQ(545, BarPos(w));  // (5000 x 500 / 1000 + 500) x 1000 / 5500
  EXPECT_EQ(500, a->GetPosition());
  a->SetCurrentArea(3);
  a->SetCurrentArea(-1);
  EXPECT_EQ(1, a->GetCurrentArea());
  EXPECT_EQ(545, BarPos(w));
  a->AreaDone();  // the last one: bar full, last area stays current
  EXPECT_EQ(1, a->GetCurrentArea());
  EXPECT_EQ(1000, BarPos(w));
  a->SetCurrentArea(0);
  EXPECT_EQ(0, BarPos(w));
  // From another thread the position is posted and arrives with the next pump.
  std::thread([&] { a->SetPosition(1000); }).join();
  a->ProcessMessages();
  EXPECT_EQ(90, BarPos(w));
  a->ClearAreas();
  a->SetPosition(321);  // without areas the position goes straight to the bar
  EXPECT_EQ(321, BarPos(w));
  testsupport::SaveWindowPng(w, L"progress-alert");
  a->Close();
  EXPECT_FALSE(IsWindow(w));
}

// Pumps this thread's messages for ms milliseconds (timers included); counts those posted in
// the private range.
int Pump(DWORD ms) {
  int posted = 0;
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message >= WM_USER && msg.message < 0xC000) ++posted;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  } while (GetTickCount() - start < ms);
  return posted;
}

TEST(ProgressAlert, AJobOnAnotherThreadMovesTheBarWithoutAMessageForEveryStep) {
  auto a = CreateProgressAlert(L"Steps", nullptr, L"");
  ASSERT_TRUE(a->Show(nullptr, false));
  HWND w = AlertWindow(L"Steps");
  ASSERT_TRUE(w);
  Pump(50);
  // A thousand steps while the window's thread is busy: one notice waits, and it brings the
  // newest position.
  std::thread([&] {
    for (int p = 1; p <= 1000; ++p) a->SetPosition(p);
  }).join();
  EXPECT_LE(Pump(0), 1);
  EXPECT_EQ(1000, BarPos(w));
  // Steps while the window's thread takes its messages: after the last one the bar shows it,
  // also when it came during the pause after a notice.
  std::atomic<bool> done{false};
  std::thread job([&] {
    for (int p = 0; p <= 300; ++p) {
      a->SetPosition(p);
      if (p % 10 == 0) Sleep(1);
    }
    a->SetPosition(777);
    done = true;
  });
  int posted = 0;
  while (!done) posted += Pump(5);
  job.join();
  posted += Pump(200);
  EXPECT_EQ(777, BarPos(w));
  EXPECT_LT(posted, 150);
  a->Close();
}

TEST(ProgressAlert, ActivatedAlertIsCentredAndWithoutAreasSaysPleaseWait) {
  auto a = CreateProgressAlert(L"Centred", nullptr, L"");
  ASSERT_TRUE(a->Show(nullptr, true));
  HWND w = AlertWindow(L"Centred");
  ASSERT_TRUE(w);
  EXPECT_EQ(L"Please wait...", LabelText(w));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_NEAR(GetSystemMetrics(SM_CXSCREEN) / 2, (r.left + r.right) / 2, 1);
  EXPECT_NEAR(GetSystemMetrics(SM_CYSCREEN) / 2, (r.top + r.bottom) / 2, 1);
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST(ProgressAlert, AlertsOfSeveralProcessesStackInTheirScreenSlots) {
  RECT work = Work();
  Child c[3];
  std::vector<RECT> rects;
  for (int i = 0; i < 3; ++i) {
    std::wstring title = L"stack" + std::to_wstring(i);
    ASSERT_TRUE(c[i].Start(L"prgrAlertChild.exe", title));
    HWND w = testsupport::FindProcessWindow(c[i].Pid(), title);
    ASSERT_TRUE(w) << i;
    RECT r;
    GetWindowRect(w, &r);
    rects.push_back(r);
  }
  const int h = rects[0].bottom - rects[0].top;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(work.right - 2, rects[i].right) << i;
    EXPECT_EQ(work.bottom - 2 - i * h, rects[i].bottom) << i;
  }
  // A slot freed by an ended process is taken again by the next alert.
  c[1].Kill();
  c[1].Wait(5000);
  auto a = CreateProgressAlert(L"refill", nullptr, L"");
  ASSERT_TRUE(a->Show(nullptr, false));
  RECT r;
  GetWindowRect(AlertWindow(L"refill"), &r);
  EXPECT_EQ(work.bottom - 2 - h, r.bottom);
}

// A text given after the box was sized widens it: the box grows to the left, its right and
// bottom edges stay in their place of the corner, and two stacked boxes both stay whole on the
// screen.
TEST(ProgressAlert, ALongerTextKeepsTheBoxInsideTheWorkArea) {
  const RECT work = Work();
  const std::wstring longest = L"Waiting for the server to confirm the report and its attachments...";
  ZetPtr<IProgressAlert> alerts[2];
  RECT before[2];
  for (int i = 0; i < 2; ++i) {
    const std::wstring title = L"Growing" + std::to_wstring(i);
    alerts[i] = CreateProgressAlert(title, nullptr, L"");
    alerts[i]->AddArea(L"Sending bug report...", 1000);
    ASSERT_TRUE(alerts[i]->Show(nullptr, false));
    GetWindowRect(AlertWindow(title), &before[i]);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::wstring title = L"Growing" + std::to_wstring(i);
    alerts[i]->SetAreaText(longest);
    alerts[i]->ProcessMessages();
    HWND w = AlertWindow(title);
    RECT r;
    GetWindowRect(w, &r);
    ASSERT_GT(r.right - r.left, before[i].right - before[i].left) << "the text widened the box";
    EXPECT_EQ(before[i].right, r.right);
    EXPECT_EQ(before[i].bottom, r.bottom);
    EXPECT_GE(r.left, work.left);
    EXPECT_GE(r.top, work.top);
    EXPECT_LE(r.right, work.right);
    EXPECT_LE(r.bottom, work.bottom);
    EXPECT_EQ(longest, LabelText(w));
    testsupport::SaveWindowPng(w, L"progress-alert-grown" + std::to_wstring(i));
  }
  for (auto& a : alerts) a->Close();
}

TEST(ProgressAlert, WithEverySlotTakenAnAlertSharesSlotZero) {
  std::vector<HANDLE> held;
  for (int i = 0; i < 8; ++i)
    held.push_back(CreateEventW(nullptr, FALSE, FALSE, (L"zetProgressAlertPos" + std::to_wstring(i)).c_str()));
  auto a = CreateProgressAlert(L"ninth", nullptr, L"");
  ASSERT_TRUE(a->Show(nullptr, false));
  RECT r;
  GetWindowRect(AlertWindow(L"ninth"), &r);
  EXPECT_EQ(Work().bottom - 2, r.bottom);
  for (HANDLE e : held) CloseHandle(e);
}

TEST(ProgressAlert, OwnerIsDisabledWhileShownAndTheUserCannotClose) {
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  auto a = CreateProgressAlert(L"Owned", nullptr, L"");
  ASSERT_TRUE(a->Show(owner, true));
  HWND w = AlertWindow(L"Owned");
  EXPECT_FALSE(IsWindowEnabled(owner));
  EXPECT_EQ(owner, GetWindow(w, GW_OWNER));
  SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  SendMessageW(w, WM_CLOSE, 0, 0);
  PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
  a->ProcessMessages();
  EXPECT_TRUE(IsWindow(w));
  // A worker closes it; the owning thread keeps pumping until the worker is done, as the
  // owners of workers do (the close and the owner's re-enabling are sent to this thread).
  std::atomic<bool> done{false};
  std::thread worker([&] {
    a->Close();
    done = true;
  });
  EXPECT_TRUE(testsupport::WaitFor([&] { return done.load(); }, 5000));
  worker.join();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

namespace {
HHOOK gHook;
LRESULT CALLBACK RefuseAlertWindows(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_CREATEWND) {
    auto* cw = reinterpret_cast<CBT_CREATEWNDW*>(lp);
    if (!IS_INTRESOURCE(cw->lpcs->lpszClass) && wcscmp(cw->lpcs->lpszClass, L"prgrAlertWndClass") == 0) return 1;
  }
  return CallNextHookEx(gHook, code, wp, lp);
}
}  // namespace

TEST(ProgressAlert, OwnerIsEnabledAgainWhenTheWindowCannotBeCreated) {
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  gHook = SetWindowsHookExW(WH_CBT, RefuseAlertWindows, nullptr, GetCurrentThreadId());
  ASSERT_TRUE(gHook);
  auto a = CreateProgressAlert(L"Refused", nullptr, L"");
  EXPECT_FALSE(a->Show(owner, true));
  UnhookWindowsHookEx(gHook);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(AlertWindow(L"Refused"));
  // A later attempt works normally.
  EXPECT_TRUE(a->Show(owner, true));
  a->Close();
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

namespace {
COLORREF ScreenPixel(HWND w, int x, int y) {
  POINT p{x, y};
  ClientToScreen(w, &p);
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, p.x, p.y);
  ReleaseDC(nullptr, dc);
  return c;
}
}  // namespace

TEST(ProgressAlert, OnlyAPictureResourceOfTheExactSizeIsDrawn) {
  struct Case {
    const wchar_t* res;
    bool red;
  } cases[] = {{L"ALERTALPHA", true}, {L"ALERTODD", false}};
  for (const Case& c : cases) {
    std::wstring title = std::wstring(L"Picture ") + c.res;
    auto a = CreateProgressAlert(title, nullptr, c.res);
    a->AddArea(L"Packing the attachments...", 1);
    ASSERT_TRUE(a->Show(nullptr, true));
    HWND w = AlertWindow(title);
    HWND pic = FindWindowExW(w, nullptr, L"Button", nullptr);
    ASSERT_TRUE(pic);  // the button takes its place either way
    RECT r;
    GetWindowRect(pic, &r);
    EXPECT_EQ(32, r.right - r.left);
    HWND label = FindWindowExW(w, nullptr, L"Static", nullptr);
    GetWindowRect(label, &r);
    POINT lp{r.left, r.top};
    ScreenToClient(w, &lp);
    EXPECT_EQ(51, lp.x);
    // What the button's drawing puts on a surface of a colour of its own: the picture, or
    // nothing at all (a screen that was not painted yet would show no red either).
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP surface = CreateCompatibleBitmap(screen, 32, 32);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, surface);
    const RECT all{0, 0, 32, 32};
    HBRUSH mark = CreateSolidBrush(RGB(1, 2, 3));
    FillRect(mem, &all, mark);
    DeleteObject(mark);
    DRAWITEMSTRUCT dis{ODT_BUTTON, UINT(GetDlgCtrlID(pic)), 0, ODA_DRAWENTIRE, 0, pic, mem, all, 0};
    SendMessageW(w, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    const COLORREF drawn = GetPixel(mem, 16, 16);
    SelectObject(mem, old);
    DeleteObject(surface);
    DeleteDC(mem);
    if (c.red) {
      EXPECT_EQ(RGB(255, 0, 0), drawn);
      // And the user sees it: the window shows the red picture once painted.
      RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      EXPECT_TRUE(testsupport::WaitFor([&] { return ScreenPixel(pic, 16, 16) == RGB(255, 0, 0); }, 10000));
      testsupport::SaveWindowPng(w, L"progress-alert-picture");
    } else {
      EXPECT_EQ(RGB(1, 2, 3), drawn) << "nothing drawn over the button";
    }
  }
}

// A long work on the alert's own thread that may run none of the program's code (paint-only
// mode): the alert is painted from the queue, the thread reads its queue all the while so that
// the system does not take its windows for hung after five seconds, and no other message of the
// thread runs, the alert's own neither.
TEST(ProgressAlert, PaintOnlyWorkReadsOnlyTheAlertsPaintMessages) {
  auto a = CreateProgressAlert(L"PaintOnly", nullptr, L"");
  ASSERT_TRUE(a->Show(nullptr, false));
  HWND w = AlertWindow(L"PaintOnly");
  ASSERT_TRUE(w);
  HWND other = CreateWindowExW(0, L"Static", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  PostMessageW(other, WM_USER + 5, 0, 0);
  PostMessageW(w, WM_USER + 6, 0, 0);
  bool hung = true, stayedInvalid = false;
  {
    TProgressPaintOnly paintOnly;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 6000) {
      InvalidateRect(w, nullptr, TRUE);
      a->ProcessMessages();
      stayedInvalid |= GetUpdateRect(w, nullptr, FALSE) != FALSE;
      Sleep(100);
    }
    hung = IsHungAppWindow(w);
  }
  EXPECT_FALSE(hung) << "the thread read no message for six seconds";
  EXPECT_FALSE(stayedInvalid) << "the alert was not painted";
  EXPECT_TRUE(PeekMessageW(&m, other, WM_USER + 5, WM_USER + 5, PM_REMOVE)) << "the other window's message ran";
  EXPECT_TRUE(PeekMessageW(&m, w, WM_USER + 6, WM_USER + 6, PM_REMOVE)) << "the alert's posted message ran";
  DestroyWindow(other);
  a->Close();
}
