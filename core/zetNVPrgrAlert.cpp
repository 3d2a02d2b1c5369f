#include "zetNVPrgrAlert.h"

#include <commctrl.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "zetNotedLock.h"
#include "zetTypes.h"

namespace {

constexpr wchar_t kClassName[] = L"prgrAlertWndClass";
constexpr int kPictureResourceSize = 40 + 32 * 32 * 4;
constexpr wchar_t kAlertProp[] = L"prgrAlertObject";
// Another thread moved the bar; the timer ends the pause before the next such notice.
constexpr UINT kPositionNotice = WM_APP + 0x2C1;
constexpr UINT_PTR kNoticeTimer = 0x2C1;
constexpr UINT kNoticePauseMs = 20;
// A program's end asks the alert to show its Cancel button (OfferProgressCancel).
constexpr UINT kOfferCancel = WM_APP + 0x2C2;
constexpr wchar_t kCancelProcProp[] = L"prgrAlertCancelProc";
constexpr int kCancelWidth = 75, kCancelHeight = 23;
// The thread whose alerts show the Cancel button (0: none).
std::atomic<DWORD> gCancelThread{0};

struct TArea {
  int64_t before;
  int64_t weight;  // "this" of the area record
  std::wstring text;
};

class TIProgressAlert;

thread_local bool tPaintOnly = false;

LRESULT CALLBACK AlertWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

bool CancelShown(HWND wnd) { return GetDlgItem(wnd, IDCANCEL) != nullptr; }

// The box is gone for the user at once; what waited for it goes on without the send.
void PressCancel(HWND wnd) {
  SetEvent(ProgressCancelEvent());
  ShowWindow(wnd, SW_HIDE);
}

// The keys that press Cancel where the box is no dialog: Return on the focused button (Space it
// takes itself) and Esc.
LRESULT CALLBACK CancelButtonProc(HWND button, UINT msg, WPARAM wp, LPARAM lp) {
  const auto old = reinterpret_cast<WNDPROC>(GetPropW(button, kCancelProcProp));
  if (msg == WM_KEYDOWN && (wp == VK_ESCAPE || wp == VK_RETURN)) {
    PressCancel(GetParent(button));
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    RemovePropW(button, kCancelProcProp);
    SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  }
  return old ? CallWindowProcW(old, button, msg, wp, lp) : DefWindowProcW(button, msg, wp, lp);
}

RECT WorkArea() {
  RECT work{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = RECT{0, 0, GetSystemMetrics(SM_CXFULLSCREEN),
                GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION)};
  return work;
}

class TIProgressAlert : public IProgressAlert {
 public:
  TIProgressAlert(const std::wstring& title, HMODULE bmpModule, const std::wstring& bmpName)
      : FTitle(title), FBmpModule(bmpModule ? bmpModule : GetModuleHandleW(nullptr)), FBmpName(bmpName) {}

  ~TIProgressAlert() override {
    Close();
    if (FPosEvent) CloseHandle(FPosEvent);
    if (FTmpDC) {
      if (FOldFont) SelectObject(FTmpDC, FOldFont);
      DeleteDC(FTmpDC);
    }
    if (FFont) DeleteObject(FFont);
  }

  std::wstring GetTitle() override {
    std::lock_guard<TLock> g(FLock);
    return FTitle;
  }

  void SetTitle(const std::wstring& t) override { SetShownText(FTitle, FMainWnd, t); }

  int GetPosition() override { return FPosition; }

  void SetPosition(int p) override {
    HWND bar, wnd = nullptr;
    int value;
    {
      std::lock_guard<TLock> g(FLock);
      if (void (*seam)() = gCoreFaultSeams.progressLocked) seam();
      FPosition = p;
      value = BarValue();
      bar = FBar;
      if (!bar) return;
      // Another thread's bar gets one notice at a time: the window takes the newest value when
      // it handles the notice, and holds the next one back for a moment. A job that reports
      // every step must not wait for the window's thread at each of them.
      if (GetWindowThreadProcessId(bar, nullptr) != GetCurrentThreadId()) {
        if (FNoticePending || value == FShownValue) return;
        FNoticePending = true;
        wnd = FMainWnd;
      }
    }
    if (wnd) {
      if (!PostMessageW(wnd, kPositionNotice, 0, 0)) {
        std::lock_guard<TLock> g(FLock);
        FNoticePending = false;
      }
      return;
    }
    ShowValue(bar, value);
    ProcessMessages();
  }

  // On the window's thread: a notice, or the end of the pause after one.
  void TakeNotice(HWND wnd, bool pauseOver) {
    HWND bar;
    int value;
    {
      std::lock_guard<TLock> g(FLock);
      bar = FBar;
      value = BarValue();
      if (!bar || (pauseOver && value == FShownValue)) {
        FNoticePending = false;
        KillTimer(wnd, kNoticeTimer);
        return;
      }
    }
    ShowValue(bar, value);
    SetTimer(wnd, kNoticeTimer, kNoticePauseMs, nullptr);
  }

  void AddArea(const std::wstring& text, int64_t weight) override {
    std::wstring shown;
    HWND label = nullptr;
    {
      std::lock_guard<TLock> g(FLock);
      TArea a{FSum, weight, text};
      if (a.text.empty() && !FAreas.empty()) a.text = FAreas.back().text;
      FAreas.push_back(a);
      FSum += weight;
      if (FAreas.size() == 1) {
        label = FLabel;
        shown = FAreas[0].text;
      }
    }
    if (label) SetWindowTextW(label, shown.c_str());
  }

  void ClearAreas() override {
    std::lock_guard<TLock> g(FLock);
    FAreas.clear();
    FAreaText.clear();
    FCurrentArea = 0;
    FSum = 0;
  }

  void SetAreaText(const std::wstring& text) override {
    SetShownText(FAreaText, FLabel, text);
    FitLabelTo(text);
  }

  void AreaDone() override { SetCurrentArea(GetCurrentArea() + 1); }

  int GetCurrentArea() override {
    std::lock_guard<TLock> g(FLock);
    return FCurrentArea;
  }

  void SetCurrentArea(int i) override {
    std::wstring text;
    HWND label;
    bool allDone;
    {
      std::lock_guard<TLock> g(FLock);
      const int n = static_cast<int>(FAreas.size());
      if (i == FCurrentArea || i < 0 || i > n) return;
      allDone = i == n;
      const std::wstring shown =
          FAreaText.empty() ? FAreas[static_cast<size_t>(FCurrentArea)].text : FAreaText;
      FAreaText.clear();
      FCurrentArea = allDone ? i - 1 : i;
      text = FAreas[static_cast<size_t>(FCurrentArea)].text;
      // A label of another thread's window costs a round trip to that thread: only a new text.
      label = text == shown ? nullptr : FLabel;
    }
    SetPosition(allDone ? 1000 : 0);
    if (label) SetWindowTextW(label, text.c_str());
  }

  void ProcessMessages() override {
    HWND wnd = FMainWnd;
    if (!wnd || GetWindowThreadProcessId(wnd, nullptr) != GetCurrentThreadId()) return;
    if (tPaintOnly) {
      // Only this window's paint messages are taken from the queue: nothing else of the thread
      // runs, and yet the thread reads its queue, so that the system does not mark its windows
      // as not responding while a long work runs here. A procedure that leaves its window
      // invalid would be asked again and again: the loop is bounded.
      MSG msg;
      for (int i = 0; i < 64 && PeekMessageW(&msg, wnd, 0, 0, PM_REMOVE | PM_QS_PAINT); ++i) {
        if (msg.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(msg.wParam));
          break;
        }
        DispatchMessageW(&msg);
      }
      return;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  bool Show(HWND parentWindow, bool activate) override;
  void Close() override;
  void DrawPicture(HDC dc);

 private:
  SIZE Measure(const std::wstring& text) {
    RECT rc{0, 0, 420, 0};
    DrawTextW(FTmpDC, text.c_str(), -1, &rc, DT_CALCRECT | DT_WORDBREAK);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
  }

  // The bar's value for the current area and position. Under FLock.
  int BarValue() const {
    int64_t value = FPosition;
    if (FSum != 0 && FCurrentArea >= 0 && FCurrentArea < static_cast<int>(FAreas.size())) {
      const TArea& a = FAreas[static_cast<size_t>(FCurrentArea)];
      value = (a.weight * FPosition / 1000 + a.before) * 1000 / FSum;
    }
    return static_cast<int>(value);
  }

  void ShowValue(HWND bar, int value) {
    {
      std::lock_guard<TLock> g(FLock);
      FShownValue = value;
    }
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(value), 0);
  }

  // Keeps a text under the lock and shows it in its window outside it: a window of another
  // thread must not be waited for while the lock is held.
  // A text given after the window was sized (a sender's own) gets the room that the areas'
  // texts got: the label, the bar below it and the window grow as far as it needs.
  void FitLabelTo(const std::wstring& text) {
    HWND wnd, label, bar;
    SIZE need;
    {
      std::lock_guard<TLock> g(FLock);
      wnd = FMainWnd, label = FLabel, bar = FBar;
      if (!wnd || !label || !FTmpDC) return;
      need = Measure(text);
    }
    RECT r{};
    GetWindowRect(label, &r);
    const LONG dw = std::max<LONG>(0, need.cx - (r.right - r.left));
    const LONG dh = std::max<LONG>(0, need.cy - (r.bottom - r.top));
    if (!dw && !dh) return;
    constexpr UINT kOnlySize = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    SetWindowPos(label, nullptr, 0, 0, r.right - r.left + dw, r.bottom - r.top + dh, kOnlySize);
    if (bar) {
      RECT b{};
      GetWindowRect(bar, &b);
      MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&b), 2);
      SetWindowPos(bar, nullptr, b.left, b.top + dh, b.right - b.left + dw, b.bottom - b.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Grow(wnd, dw, dh);
    // A box in the screen's corner grows to the left, which moves its client area: what the
    // label showed before at its old place must not stay on the screen.
    RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }

  // The box grows to the left and upwards: its right and bottom edges stay where they were,
  // inside the work area beside the other alerts of the corner, and it never runs off the screen.
  static void Grow(HWND wnd, LONG dw, LONG dh) {
    RECT w{};
    GetWindowRect(wnd, &w);
    const RECT work = WorkArea();
    const LONG width = w.right - w.left + dw, height = w.bottom - w.top + dh;
    const LONG right = std::min(w.right, work.right), bottom = std::min(w.bottom, work.bottom);
    const LONG left = std::max(right - width, work.left), top = std::max(bottom - height, work.top);
    SetWindowPos(wnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

 public:
  // On the window's thread: a Cancel button below the bar, at its right end, and the keyboard.
  void OfferCancel() {
    HWND wnd, bar;
    {
      std::lock_guard<TLock> g(FLock);
      wnd = FMainWnd, bar = FBar;
    }
    if (!wnd || !bar || CancelShown(wnd)) return;
    RECT b{};
    GetWindowRect(bar, &b);
    MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&b), 2);
    RECT c{};
    GetClientRect(wnd, &c);
    const LONG margin = c.bottom - b.bottom;
    HWND button = CreateWindowExW(0, L"Button", L"Cancel", WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                  b.right - kCancelWidth, b.bottom + margin, kCancelWidth, kCancelHeight, wnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)),
                                  GetModuleHandleW(nullptr), nullptr);
    if (!button) return;
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), 0);
    SetPropW(button, kCancelProcProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(button, GWLP_WNDPROC)));
    SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CancelButtonProc));
    Grow(wnd, 0, kCancelHeight + margin);
    ShowWindow(button, SW_SHOWNA);
    ShowWindow(wnd, SW_SHOWNORMAL);
    SetForegroundWindow(wnd);
    SetFocus(button);
  }

 private:

  void SetShownText(std::wstring& field, const HWND& window, const std::wstring& text) {
    HWND wnd;
    {
      std::lock_guard<TLock> g(FLock);
      if (text == field) return;
      field = text;
      wnd = window;
    }
    if (wnd) SetWindowTextW(wnd, text.c_str());
  }

  // Taken inside the crash handler's guarded steps too: a fault there gives it back.
  using TLock = TNotedLock<std::recursive_mutex>;
  TLock FLock;
  // Shown in place of the current area's text until the next area begins (empty: none).
  std::wstring FAreaText;
  HWND FParentWindow = nullptr;
  std::wstring FTitle;
  HDC FTmpDC = nullptr;
  HFONT FFont = nullptr;
  HGDIOBJ FOldFont = nullptr;
  HWND FMainWnd = nullptr, FBmpWnd = nullptr, FLabel = nullptr, FBar = nullptr;
  std::vector<TArea> FAreas;
  int64_t FSum = 0;
  int FCurrentArea = 0;
  int FPosition = 0;
  int FShownValue = -1;
  bool FNoticePending = false;
  HMODULE FBmpModule;
  std::wstring FBmpName;
  HANDLE FPosEvent = nullptr;
  int FPosSlot = 0;
};

bool TIProgressAlert::Show(HWND parentWindow, bool activate) {
  if (FMainWnd) return false;
  FParentWindow = parentWindow;
  if (parentWindow) EnableWindow(parentWindow, FALSE);
  {
    std::lock_guard<TLock> g(FLock);
    if (FAreas.empty()) {
      FAreas.push_back(TArea{0, 1000, L"Please wait..."});
      FSum = 1000;
    }
  }
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.style = 0xC0;
  wc.lpfnWndProc = AlertWndProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // fails harmlessly when the class exists
  HWND wnd = CreateWindowExW(0x89, kClassName, FTitle.c_str(), 0xC00000, 0, 0, 100, 100, parentWindow, nullptr,
                             inst, nullptr);
  if (!wnd) {
    // Without a window nobody would ever enable the owner again.
    if (parentWindow) EnableWindow(parentWindow, TRUE);
    FParentWindow = nullptr;
    return false;
  }
  HMENU sys = GetSystemMenu(wnd, FALSE);
  for (UINT cmd : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}) DeleteMenu(sys, cmd, MF_BYCOMMAND);

  if (!FFont) {
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(lf.lfFaceName, L"Tahoma");
    FFont = CreateFontIndirectW(&lf);
    if (!FFont) {
      lf.lfHeight = -12;
      wcscpy_s(lf.lfFaceName, L"MS Sans Serif");
      FFont = CreateFontIndirectW(&lf);
    }
  }
  if (!FTmpDC) {
    FTmpDC = CreateCompatibleDC(nullptr);
    FOldFont = SelectObject(FTmpDC, FFont);
  }

  std::wstring current;
  SIZE box{0, 0};
  {
    std::lock_guard<TLock> g(FLock);
    if (FCurrentArea >= static_cast<int>(FAreas.size())) FCurrentArea = static_cast<int>(FAreas.size()) - 1;
    current = FAreas[static_cast<size_t>(FCurrentArea)].text;
    box = Measure(current);
    for (size_t i = static_cast<size_t>(FCurrentArea) + 1; i < FAreas.size(); ++i) {
      SIZE s = Measure(FAreas[i].text);
      box.cx = std::max(box.cx, s.cx);
      box.cy = std::max(box.cy, s.cy);
    }
  }
  POINT labelPos{11, 12};
  if (!FBmpName.empty() && FindResourceW(FBmpModule, FBmpName.c_str(), MAKEINTRESOURCEW(2))) {
    box.cx += 40;
    FBmpWnd = CreateWindowExW(0, L"Button", L"", 0x5800000B, 9, 9, 32, 32, wnd, nullptr, inst, nullptr);
    if (FBmpWnd) SetWindowLongPtrW(FBmpWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    labelPos = POINT{51, 12};
    if (box.cy < 26) {
      labelPos.y += (26 - box.cy) / 2;
      box.cy = 26;
    }
  }
  box.cx = std::max<LONG>(box.cx, 220);
  // Beside the picture the label ends where the bar ends: a text that a sender gives later
  // (FitLabelTo) measures its room by the label, and no part of it lies outside the box.
  HWND label = CreateWindowExW(0, L"Static", current.c_str(), WS_CHILD | WS_VISIBLE, labelPos.x, labelPos.y,
                               box.cx - (labelPos.x - 11), box.cy, wnd, nullptr, inst, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), 0);
  const int arrow = GetSystemMetrics(SM_CYVSCROLL);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 11, box.cy + 24, box.cx, arrow, wnd,
                             nullptr, inst, nullptr);
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
  const int w = box.cx + 22 + 2 * GetSystemMetrics(SM_CXDLGFRAME);
  const int h = box.cy + 24 + GetSystemMetrics(SM_CYSMCAPTION) + arrow + 12 + 2 * GetSystemMetrics(SM_CYDLGFRAME);
  SetWindowPos(wnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (IsIconic(wnd)) ShowWindow(wnd, SW_RESTORE);
  SetPropW(wnd, kAlertProp, this);
  {
    std::lock_guard<TLock> g(FLock);
    FMainWnd = wnd;
    FLabel = label;
    FBar = bar;
    FShownValue = -1;
    FNoticePending = false;
  }

  if (activate) {
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    SetWindowPos(wnd, nullptr, (sw - w) / 2, (sh - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(wnd, SW_SHOWNORMAL);
    BringWindowToTop(wnd);
    SetForegroundWindow(wnd);
  } else {
    const RECT work = WorkArea();
    int slot = 0;
    if (!FPosEvent) {
      for (int i = 0; i < 8; ++i) {
        std::wstring name = L"zetProgressAlertPos" + std::to_wstring(i);
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        if (!e) continue;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
          CloseHandle(e);
          continue;
        }
        FPosEvent = e;
        FPosSlot = i;
        break;
      }
    }
    if (FPosEvent) slot = FPosSlot;
    SetWindowPos(wnd, nullptr, work.right - 2 - w, work.bottom - 2 - h - slot * h, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(wnd, SW_SHOWNOACTIVATE);
  }
  if (gCancelThread.load() == GetCurrentThreadId()) OfferCancel();
  SetPosition(FPosition);
  return true;
}

void TIProgressAlert::Close() {
  HWND wnd;
  {
    std::lock_guard<TLock> g(FLock);
    wnd = FMainWnd;
    if (!wnd) return;
    if (FBmpWnd) SetWindowLongPtrW(FBmpWnd, GWLP_USERDATA, 0);
    FMainWnd = nullptr;
    FLabel = nullptr;
    FBar = nullptr;
    FBmpWnd = nullptr;
  }
  if (GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId()) {
    DestroyWindow(wnd);
  } else {
    // Only the owning thread may destroy the window: it closes itself on this command.
    SetWindowLongPtrW(wnd, GWLP_USERDATA, 1);
    SendMessageW(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  if (FParentWindow) {
    EnableWindow(FParentWindow, TRUE);
    SetActiveWindow(FParentWindow);
  }
}

void TIProgressAlert::DrawPicture(HDC dc) {
  HRSRC res = FindResourceW(FBmpModule, FBmpName.c_str(), MAKEINTRESOURCEW(2));
  if (!res || SizeofResource(FBmpModule, res) != kPictureResourceSize) return;
  HGLOBAL mem = LoadResource(FBmpModule, res);
  auto* data = mem ? static_cast<const BYTE*>(LockResource(mem)) : nullptr;
  if (!data) return;
  BITMAPINFO bi{};
  memcpy(&bi.bmiHeader, data, sizeof(BITMAPINFOHEADER));
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // COLORREF is 0x00BBGGRR; the pixels are 0xAARRGGBB.
  const uint32_t bg = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib) return;
  auto* out = static_cast<uint32_t*>(bits);
  const BYTE* px = data + 40;
  for (int i = 0; i < 32 * 32; ++i) {
    uint32_t p;
    memcpy(&p, px + i * 4, 4);
    const uint32_t a = (p >> 24) + 1;
    const uint32_t rb = (((256 - a) * (bg & 0xFF00FF) + a * (p & 0xFF00FF)) >> 8) & 0xFF00FF;
    const uint32_t g = (((256 - a) * (bg & 0xFF00) + a * (p & 0xFF00)) >> 8) & 0xFF00;
    out[i] = rb | g;
  }
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, dib);
  BitBlt(dc, 0, 0, 32, 32, src, 0, 0, SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
  DeleteObject(dib);
}

LRESULT CALLBACK AlertWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      auto* alert = reinterpret_cast<TIProgressAlert*>(GetWindowLongPtrW(dis->hwndItem, GWLP_USERDATA));
      if (!alert) break;
      try {
        alert->DrawPicture(dis->hDC);
        return 1;
      } catch (...) {
        HandleCallbackException();
        break;
      }
    }
    case kPositionNotice:
    case WM_TIMER:
      if (msg == WM_TIMER && wp != kNoticeTimer) break;
      if (auto* alert = static_cast<TIProgressAlert*>(GetPropW(wnd, kAlertProp))) {
        alert->TakeNotice(wnd, msg == WM_TIMER);
      } else {
        KillTimer(wnd, kNoticeTimer);
      }
      return 0;
    case kOfferCancel:
      if (auto* alert = static_cast<TIProgressAlert*>(GetPropW(wnd, kAlertProp))) alert->OfferCancel();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL && CancelShown(wnd)) PressCancel(wnd);
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE && CancelShown(wnd)) PressCancel(wnd);
      break;
    case WM_NCDESTROY:
      RemovePropW(wnd, kAlertProp);
      break;
    case WM_CLOSE:
      if (GetWindowLongPtrW(wnd, GWLP_USERDATA) == 0) return 0;
      break;
    case WM_SYSCOMMAND:
      // Only the alert's owner closes it (Close); the user's close is the Cancel where one is offered.
      if ((wp & 0xFFF0) == SC_CLOSE && GetWindowLongPtrW(wnd, GWLP_USERDATA) == 0) {
        if (CancelShown(wnd)) PressCancel(wnd);
        return 0;
      }
      break;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace

namespace {
BOOL CALLBACK AskForCancel(HWND wnd, LPARAM) {
  wchar_t name[64];
  if (GetClassNameW(wnd, name, 64) && wcscmp(name, kClassName) == 0) PostMessageW(wnd, kOfferCancel, 0, 0);
  return TRUE;
}
}  // namespace

HANDLE ProgressCancelEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void OfferProgressCancel(DWORD threadId) {
  gCancelThread = threadId;
  if (!threadId) return;
  // An alert that the thread shows from now on offers it itself; one shown already is asked.
  EnumThreadWindows(threadId, AskForCancel, 0);
}

TProgressPaintOnly::TProgressPaintOnly() : outer_(tPaintOnly) { tPaintOnly = true; }
TProgressPaintOnly::~TProgressPaintOnly() { tPaintOnly = outer_; }

ZetPtr<IProgressAlert> CreateProgressAlert(const std::wstring& title, HMODULE bmpModule, const std::wstring& bmpName) {
  return ZetPtr<IProgressAlert>(new TIProgressAlert(title, bmpModule, bmpName));
}
