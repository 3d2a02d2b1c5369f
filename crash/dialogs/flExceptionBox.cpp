#include "flExceptionBox.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "flBase.h"
#include "flReportFile.h"
#include "flStall.h"
#include "flTrace.h"
#include "zetTools.h"

namespace {

const wchar_t* const kPictures[9] = {L"send", L"save", L"print", L"show", L"continue", L"restart", L"close",
                                     L"cantContinue", L"big"};
constexpr int kPicCantContinue = 7;
constexpr int kPicBig = 8;

void (*g_observer)(TExceptionBox&) = nullptr;

COLORREF Mix(COLORREF a, COLORREF b, int partA, int total) {
  auto ch = [&](int shift) {
    int va = (a >> shift) & 255, vb = (b >> shift) & 255;
    return static_cast<COLORREF>((va * partA + vb * (total - partA)) / total) << shift;
  };
  return ch(0) | ch(8) | ch(16);
}

// Lightens each channel by the step, or darkens when more than one channel would overflow.
COLORREF Step(COLORREF back, COLORREF step) {
  int over = 0;
  for (int s = 0; s < 24; s += 8)
    if (((back >> s) & 255) + ((step >> s) & 255) > 256) ++over;
  COLORREF out = 0;
  for (int s = 0; s < 24; s += 8) {
    int v = static_cast<int>((back >> s) & 255), d = static_cast<int>((step >> s) & 255);
    v = over <= 1 ? std::min(v + d, 255) : std::max(v - d, 0);
    out |= static_cast<COLORREF>(v) << s;
  }
  return out;
}

bool HighColour() {
  HDC dc = GetDC(nullptr);
  int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  ReleaseDC(nullptr, dc);
  return bits > 14;
}

// A picture resource: 40-byte header and size x size BGRA pixels, nothing else.
const BITMAPINFOHEADER* PictureResource(HMODULE module, int index, int size) {
  std::wstring name = std::wstring(L"fli") + kPictures[index];
  HRSRC res = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(2));
  if (!res || SizeofResource(module, res) != static_cast<DWORD>(size * size * 4 + 40)) return nullptr;
  HGLOBAL data = LoadResource(module, res);
  auto* header = data ? static_cast<const BITMAPINFOHEADER*>(LockResource(data)) : nullptr;
  if (!header || header->biWidth != size || std::abs(header->biHeight) != size || header->biBitCount != 32)
    return nullptr;
  return header;
}

struct TFoundBoxes {
  HWND self;
  bool othersOnly;
  std::vector<HWND> boxes;
};

BOOL CALLBACK CollectBox(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<TFoundBoxes*>(lp);
  wchar_t name[32] = {};
  GetClassNameW(w, name, 32);
  DWORD pid = 0;
  if (f->othersOnly) GetWindowThreadProcessId(w, &pid);
  if (w != f->self && IsWindowVisible(w) && lstrcmpW(name, L"FaultlineWndClass") == 0 &&
      !(f->othersOnly && pid == GetCurrentProcessId()))
    f->boxes.push_back(w);
  // Any number of programs may crash at once; a few dozen boxes are all that can be seen.
  return f->boxes.size() < 64;
}

// The crash boxes on screen other than `self`, of every program or of the others only, the
// top-most first.
std::vector<HWND> OtherBoxes(HWND self, bool othersOnly = false) {
  TFoundBoxes found{self, othersOnly, {}};
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&found));
  return found.boxes;
}

// The top-most of `boxes` becomes the active window, or, while it waits for its assistant or a
// message, that window.
void ActivateTopOf(const std::vector<HWND>& boxes) {
  if (boxes.empty()) return;
  HWND target = boxes.front();
  if (!IsWindowEnabled(target))
    if (HWND popup = GetWindow(target, GW_ENABLEDPOPUP)) target = popup;
  SetForegroundWindow(target);
}

BOOL CALLBACK FindKeyControl(HWND w, LPARAM lp) {
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  if ((style & WS_TABSTOP) && IsWindowVisible(w) && IsWindowEnabled(w)) *reinterpret_cast<bool*>(lp) = true;
  return !*reinterpret_cast<bool*>(lp);
}

// A window with a control that keys can reach: not one that only shows progress.
bool TakesKeys(HWND wnd) {
  bool found = false;
  EnumChildWindows(wnd, FindKeyControl, reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

void HandActivationOnAtEnd() {
  const std::vector<HWND> boxes = OtherBoxes(nullptr, true);
  if (boxes.empty()) return;
  DWORD boxOwner = 0;
  GetWindowThreadProcessId(boxes.front(), &boxOwner);
  // When this program's last window goes, the system may activate whatever lay beneath it, such
  // as the send box of the program whose crash box waits: a window that takes no keys, which the
  // user did not choose. Nor is the desktop, which the system activates when none is left.
  const auto notChosen = [boxOwner](HWND foreground) {
    DWORD owner = 0;
    if (foreground) GetWindowThreadProcessId(foreground, &owner);
    return !foreground || foreground == GetDesktopWindow() || owner == GetCurrentProcessId() ||
           (owner == boxOwner && !TakesKeys(foreground));
  };
  if (!notChosen(GetForegroundWindow())) return;
  ActivateTopOf(boxes);
  // This program's windows of other threads can still close meanwhile (a send's box whose Cancel
  // ended the wait), and the system then chooses the active window anew, over the box's. The
  // activation is watched until it has stayed for a moment (bounded), and handed on again. Each
  // turn counts as movement: this thread does not stand still meanwhile.
  constexpr DWORD kSettledMs = 500, kAgainMs = 100;
  const DWORD start = GetTickCount();
  DWORD handed = start, chosenSince = 0;
  bool chosen = false;
  while (GetTickCount() - start < kHandOverWatchMs) {
    TickMovement();
    Sleep(10);
    const DWORD now = GetTickCount();
    if (!notChosen(GetForegroundWindow())) {
      if (!chosen) chosenSince = now;
      chosen = true;
      if (now - chosenSince >= kSettledMs) break;
    } else {
      chosen = false;
      // The other program takes the activation on its own thread: no window is active until then.
      if (now - handed >= kAgainMs) {
        ActivateTopOf(boxes);
        handed = now;
      }
    }
  }
}

std::wstring BreakSentences(const std::wstring& message) {
  std::wstring text = message;
  int len = static_cast<int>(text.size());
  if (len <= 30) return text;
  for (int p = len - 10; p >= 20; --p) {  // 1-based position of the ". "
    if (p + 1 <= len && text[p - 1] == L'.' && text[p] == L' ') {
      text[p] = L'\r';
      text.insert(p + 1, 1, L'\n');
    }
  }
  return text;
}

TBoxLayout ComputeBoxLayout(const TBoxLayoutInput& in) {
  TBoxLayout out;
  const int* w = in.widths;
  int maxRight = std::max({w[bContinueApplication], w[bRestartApplication], w[bCloseApplication]});
  int count = (w[bContinueApplication] > 0) + (w[bRestartApplication] > 0) + (w[bCloseApplication] > 0);
  bool left = w[bSendBugReport] || w[bSaveBugReport] || w[bPrintBugReport] || w[bShowBugReport];
  int W, reserved;
  if (in.messageBox) {
    W = w[bContinueApplication] + 26 + (in.details ? 2 + w[bShowBugReport] : 0);
    reserved = 20;
  } else {
    if (count == 1) count = 2;
    out.stacked = count >= 2 && left;
    if (out.stacked) {
      W = w[0] + w[1] + w[2] + w[3] + 6 + maxRight + 2;
      reserved = maxRight + 34;
    } else {
      W = w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + 6 + 2;
      reserved = 20;
    }
  }
  if (in.picture) reserved += 40;
  SIZE text = in.measure ? in.measure(std::max(W, 664) - reserved) : SIZE{0, 0};
  out.clientWidth = std::max<int>(W, reserved + text.cx);
  out.top = in.picture && text.cy < 26 ? 31 : text.cy + 5;
  int step = in.btnHeight + 4;
  if (!in.messageBox) {
    int visibleRight = (w[4] > 0) + (w[5] > 0) + (w[6] > 0);
    if (out.stacked && visibleRight == 3) out.top = std::max(out.top - step, 7);
    if (!out.stacked && count == 3) count = 2;
  }
  out.count = count;
  if (in.picture)
    out.text = {51, 12 + (text.cy < 26 ? (26 - text.cy) / 2 : 0), 51 + text.cx,
                12 + (text.cy < 26 ? (26 - text.cy) / 2 : 0) + text.cy};
  else
    out.text = {11, 12, 11 + text.cx, 12 + text.cy};
  auto place = [&](int b, int x, int row, int width) {
    out.buttons[b] = {x, out.top + row * step, x + width - 4, out.top + row * step + in.btnHeight};
  };
  if (in.messageBox) {
    int ok = w[bContinueApplication], det = w[bShowBugReport];
    int x = (out.clientWidth - ok + 4 - (in.details ? det - 4 + 6 : 0)) / 2;
    place(bContinueApplication, x, 1, ok);
    if (in.details) place(bShowBugReport, x + ok - 4 + 2, 1, det);
    out.clientHeight = out.top + 2 * step + 7;
    return out;
  }
  int x = 6;
  for (int b = 0; b <= 3; ++b)
    if (w[b]) {
      place(b, x, count - 1, w[b]);
      x += w[b];
    }
  if (out.stacked) {
    int rx = out.clientWidth - maxRight - 2;
    if (w[bContinueApplication]) place(bContinueApplication, rx, 0, maxRight);
    if (w[bRestartApplication]) place(bRestartApplication, rx, w[bContinueApplication] ? 1 : 0, maxRight);
    if (w[bCloseApplication]) place(bCloseApplication, rx, count - 1, maxRight);
  } else {
    int rx = out.clientWidth - (w[4] + w[5] + w[6]) - 2;
    for (int b = 4; b <= 6; ++b)
      if (w[b]) {
        place(b, rx, 1, w[b]);
        rx += w[b];
      }
  }
  out.clientHeight = out.top + step * count + 2;
  return out;
}

void SetExceptionBoxObserver(void (*observer)(TExceptionBox&)) { g_observer = observer; }

HWND* TExceptionBox::ButtonSlot(TFLButton b) const {
  HWND* slots[7] = {const_cast<HWND*>(&FSend),     const_cast<HWND*>(&FSave),    const_cast<HWND*>(&FPrint),
                    const_cast<HWND*>(&FDetails),  const_cast<HWND*>(&FContinue), const_cast<HWND*>(&FRestart),
                    const_cast<HWND*>(&FClose)};
  return slots[b];
}

TExceptionBox::TExceptionBox(IFLException* exc, bool defaultMsgBox, bool detailsBtn, bool makeSound)
    : FDefaultMsgBox(defaultMsgBox), FExc(exc) {
  InitCommonControls();
  FImageList = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 1);
  if (!defaultMsgBox && exc->GetPropBool("AutoShowBugRep")) exc->SetPropBool("ShowBtnVis", false);
  bool canContinue = exc->GetCanContinue();
  bool full = !defaultMsgBox;
  bool showReport = full && exc->GetPropBool("AutoShowBugRep");
  FUgly = exc->GetPropBool("UglyBtns");
  bool vis[7] = {full && exc->GetPropBool("SendBtnVis"),  full && exc->GetPropBool("SaveBtnVis"),
                 full && exc->GetPropBool("PrintBtnVis"), full ? exc->GetPropBool("ShowBtnVis") : detailsBtn,
                 full ? exc->GetPropBool("ContinueBtnVis") : true, full && exc->GetPropBool("RestartBtnVis"),
                 full && exc->GetPropBool("CloseBtnVis")};
  uint32_t focused = exc->GetPropDw("FocusedBtn");
  if (AutoButtonDue(exc->GetPropDw("AutoClose")) && vis[bCloseApplication])
    focused = bCloseApplication;
  else if (AutoButtonDue(exc->GetPropDw("AutoRestart")) && vis[bRestartApplication])
    focused = bRestartApplication;
  else if (exc->GetPropBool("AutoContinue") && vis[bContinueApplication] && canContinue)
    focused = bContinueApplication;

  // The message and the title.
  std::wstring message = BreakSentences(exc->GetExceptMessage());
  bool frozen = exc->GetExceptType() == etFrozen;
  std::wstring text, title;
  if (full) {
    text = exc->GetPropStr(frozen ? "FrozenMsg" : "ExceptMsg");
    ExpandReportVariables(exc->Module(), text, exc->GetExceptClass(), message, L"", L"");
    title = exc->GetPropStr("TitleBar");
    ExpandReportVariables(exc->Module(), title, exc->GetExceptClass(), message, L"", L"");
  } else {
    if (frozen) {
      text = exc->GetPropStr("FrozenMsg");
      ExpandReportVariables(exc->Module(), text, exc->GetExceptClass(), message, L"", L"");
    } else {
      text = message;
    }
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    title = path;
    title = title.substr(title.find_last_of(L"\\/") + 1);
    title = title.substr(0, title.rfind(L'.'));
  }

  // The window.
  WNDCLASSW wc{};
  wc.style = CS_OWNDC | CS_PARENTDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"FaultlineWndClass";
  wc.hInstance = GetModuleHandleW(nullptr);
  RegisterClassW(&wc);
  DWORD style = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
  if (showReport) style |= WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  FMainWnd = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, L"FaultlineWndClass", title.c_str(), style, 0, 0,
                             100, 100, nullptr, nullptr, wc.hInstance, nullptr);
  SetWindowLongPtrW(FMainWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  FDialogWndProc = MakeMethodStub(this, reinterpret_cast<const void*>(&DialogStubTarget), 4);
  const void* proc = FDialogWndProc ? FDialogWndProc : reinterpret_cast<const void*>(&DialogProc);
  SetWindowLongPtrW(FMainWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  if (!showReport) {
    HMENU menu = GetSystemMenu(FMainWnd, FALSE);
    for (UINT cmd : {SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE, SC_SIZE}) DeleteMenu(menu, cmd, MF_BYCOMMAND);
  }

  // Fonts and the off-screen DC.
  FFont1 = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  if (!FFont1) FFont1 = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Sans Serif");
  FFont2 = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Courier New");
  FTmpDC = CreateCompatibleDC(nullptr);
  FOldFont = static_cast<HFONT>(SelectObject(FTmpDC, FFont1));
  SetBkMode(FTmpDC, TRANSPARENT);

  // Buttons: visibility, captions and widths.
  FBtnHeight = defaultMsgBox ? 23 : (FUgly ? 26 : 22);
  const char* captionKeys[7] = {"SendBtnTxt", "SaveBtnTxt",    "PrintBtnTxt", "ShowBtnTxt",
                                "ContinueBtnTxt", "RestartBtnTxt", "CloseBtnTxt"};
  std::wstring captions[7];
  for (int b = 0; b < 7; ++b) captions[b] = exc->GetPropStr(captionKeys[b]);
  if (defaultMsgBox) {
    captions[bContinueApplication] = exc->GetPropStr("OkBtnTxt");
    captions[bShowBugReport] = exc->GetPropStr("DetailsBtnTxt");
  }
  TBoxLayoutInput in;
  in.messageBox = defaultMsgBox;
  in.details = detailsBtn;
  in.btnHeight = FBtnHeight;
  for (int b = 0; b < 7; ++b) {
    if (!vis[b]) continue;
    RECT r{0, 0, 0, 0};
    DrawTextW(FTmpDC, captions[b].c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    in.widths[b] = r.right + 39;
    if (defaultMsgBox && (b == static_cast<int>(bContinueApplication) || b == static_cast<int>(bShowBugReport)) && in.widths[b] < 75) in.widths[b] = 79;
  }
  HMODULE module = exc->Module();
  in.picture = PictureResource(module, kPicBig, 32) != nullptr;
  in.measure = [&](int width) {
    RECT r{0, 0, width, 0};
    DrawTextW(FTmpDC, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    return SIZE{r.right, r.bottom};
  };
  int widest = *std::max_element(in.widths, in.widths + 7);
  FTmpWidth = std::max(widest - 4, 1);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), FTmpWidth, -FBtnHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  FTmpBmp = CreateDIBSection(FTmpDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  FTmpBits = static_cast<uint32_t*>(bits);
  FOldBmp = static_cast<HBITMAP>(SelectObject(FTmpDC, FTmpBmp));

  TBoxLayout lay = ComputeBoxLayout(in);
  int clientWidth = lay.clientWidth;
  if (showReport) {
    int screenLimit = GetSystemMetrics(SM_CXSCREEN) - 5 * GetSystemMetrics(SM_CYCAPTION);
    clientWidth = std::max(clientWidth, std::min(664, screenLimit));
    if (clientWidth != lay.clientWidth) {
      // The right-hand buttons keep to the right edge.
      for (int b = 4; b <= 6; ++b)
        if (vis[b]) OffsetRect(&lay.buttons[b], clientWidth - lay.clientWidth, 0);
    }
  }
  if (in.picture) {
    FIcoWnd = CreateWindowExW(0, L"Button", L"", WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_OWNERDRAW, 9, 10, 32, 32,
                              FMainWnd, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(FIcoWnd, GWLP_USERDATA, kPicBig);
  }
  HWND firstFocus = nullptr;
  for (int b = 0; b < 7; ++b) {
    if (!vis[b]) continue;
    const RECT& r = lay.buttons[b];
    DWORD bs = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (full && !FUgly ? BS_OWNERDRAW : 0);
    HWND h = CreateWindowExW(0, L"Button", captions[b].c_str(), bs, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, FMainWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + b)),
                             nullptr, nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FFont1), FALSE);
    SetWindowLongPtrW(h, GWLP_USERDATA, b);
    *ButtonSlot(static_cast<TFLButton>(b)) = h;
    if (!firstFocus && (defaultMsgBox ? b == static_cast<int>(bContinueApplication) : static_cast<uint32_t>(b) == focused)) firstFocus = h;
  }
  if (FContinue && !canContinue && (FRestart || FClose)) {
    EnableWindow(FContinue, FALSE);
    SetWindowLongPtrW(FContinue, GWLP_USERDATA, kPicCantContinue);
  }
  HWND label = CreateWindowExW(0, L"Static", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, lay.text.left,
                               lay.text.top, lay.text.right - lay.text.left, lay.text.bottom - lay.text.top, FMainWnd,
                               nullptr, nullptr, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(FFont1), FALSE);

  int clientHeight = lay.clientHeight;
  int screenHeight = GetSystemMetrics(SM_CYSCREEN) - 5 * GetSystemMetrics(SM_CYCAPTION);
  if (showReport) {
    int old = clientHeight;
    clientHeight += 491;
    clientHeight = std::min(clientHeight, screenHeight);
    FTabs = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 5,
                            old + 2, clientWidth - 9, clientHeight - old - 6, FMainWnd, nullptr, nullptr, nullptr);
    SendMessageW(FTabs, WM_SETFONT, reinterpret_cast<WPARAM>(FFont1), FALSE);
    SetWindowLongPtrW(FTabs, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    FOldListViewWndProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(FTabs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListViewProc)));
    CheckTabs();
    CheckCurrentTab();
    // The first tab's list grows the box when a little more room shows it whole.
    if (FEdit && !FView.columns.empty()) {
      RECT vr;
      GetClientRect(FEdit, &vr);
      DWORD need = static_cast<DWORD>(SendMessageW(FEdit, LVM_APPROXIMATEVIEWRECT, FView.items.size(), MAKELPARAM(-1, -1)));
      int missing = HIWORD(need) - vr.bottom;
      if (missing > 0 && missing < vr.bottom && clientHeight + missing <= screenHeight) {
        clientHeight += missing;
        RECT tr;
        GetWindowRect(FTabs, &tr);
        SetWindowPos(FTabs, nullptr, 0, 0, tr.right - tr.left, tr.bottom - tr.top + missing, SWP_NOMOVE | SWP_NOZORDER);
        GetWindowRect(FEdit, &tr);
        SetWindowPos(FEdit, nullptr, 0, 0, tr.right - tr.left, tr.bottom - tr.top + missing, SWP_NOMOVE | SWP_NOZORDER);
      }
    }
  }
  clientHeight = std::min(clientHeight, screenHeight);

  // Size the frame around the client area and centre it.
  RECT wr{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&wr, style, FALSE, WS_EX_DLGMODALFRAME | WS_EX_TOPMOST);
  int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
  SetWindowPos(FMainWnd, nullptr, 0, 0, ww, wh, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT cr;
  GetClientRect(FMainWnd, &cr);
  ww += clientWidth - cr.right;
  wh += clientHeight - cr.bottom;
  SetWindowPos(FMainWnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - ww) / 2, (GetSystemMetrics(SM_CYSCREEN) - wh) / 2,
               ww, wh, SWP_NOZORDER | SWP_NOACTIVATE);
  FMinWidth = ww;
  FMinHeight = wh;
  GetWindowRect(FMainWnd, &FLastWindow);
  FSizingDone = true;

  // The countdown.
  if (full) {
    if (AutoButtonDue(exc->GetPropDw("AutoClose")) && FClose)
      FTimerBtn = FClose;
    else if (AutoButtonDue(exc->GetPropDw("AutoRestart")) && FRestart)
      FTimerBtn = FRestart;
    else if (exc->GetPropBool("AutoContinue") && FContinue && canContinue)
      FTimerBtn = FContinue;
    if (FTimerBtn) {
      FTime = GetTickCount();
      SetTimer(FMainWnd, kBoxTimerId, 10, nullptr);
    }
  }
  SetTimer(FMainWnd, kBoxSaveTimerId, 250, nullptr);
  // A send of this report that runs already (started from another box) shows from the start:
  // the box never appears with an enabled send button that does nothing.
  WatchSend();
  if (makeSound) MessageBeep(MB_ICONHAND);
  // A frozen main thread that serves its messages again closes the box (WM_NULL 777/777).
  if (frozen) EnginePostFreezeProbe(FMainWnd);
  // Known before the box is shown: its activation puts the focus there.
  if (firstFocus) {
    SetWindowLongPtrW(firstFocus, GWL_STYLE, GetWindowLongPtrW(firstFocus, GWL_STYLE) | (full && !FUgly ? 0 : BS_DEFPUSHBUTTON));
    SendMessageW(FMainWnd, DM_SETDEFID, GetDlgCtrlID(firstFocus), 0);
    FFocusBtn = firstFocus;
    // While a send runs, a box that would start on send or on a button that ends it starts
    // where Return ends nothing.
    if (FSend && !IsWindowEnabled(FSend) &&
        (firstFocus == FSend || firstFocus == FContinue || firstFocus == FRestart || firstFocus == FClose))
      FSendStandIn = SendStandIn();
  }
  // Boxes of programs that crash at once are placed one after the other, each seeing the boxes
  // already shown, so that none opens exactly over another.
  HANDLE placing = CreateMutexW(nullptr, FALSE, L"Local\\FaultlineBoxPlacement");
  const DWORD placed = placing ? WaitForSingleObject(placing, 2000) : WAIT_FAILED;
  PlaceBesideOtherBoxes();
  SetWindowPos(FMainWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
  if (placed == WAIT_OBJECT_0 || placed == WAIT_ABANDONED) ReleaseMutex(placing);
  if (placing) CloseHandle(placing);
  if (IsIconic(FMainWnd)) ShowWindow(FMainWnd, SW_RESTORE);
  BringWindowToTop(FMainWnd);
  SetForegroundWindow(FMainWnd);
  if (firstFocus) SetFocus(FSendStandIn ? FSendStandIn : firstFocus);
  FCallback.object = this;
  FCallback.code = [](void* object, bool complete, const std::wstring& report, IFLException* e) {
    static_cast<TExceptionBox*>(object)->BugReportChanged(complete, report, e);
  };
  exc->RegisterBugReportCallback(FCallback, false);
  NoteOccurrence();
  // The box runs in a fault guard: a fault that lands past its loop destroys it as its end does.
  // Noted once built: a throw above leaves no note behind.
  NoteScope(this);
}

namespace {

// The occurrences whose reports an open box shows: a notice of such a report is that box's to
// tell.
SRWLOCK gOpenBoxesLock = SRWLOCK_INIT;
std::vector<std::wstring> gOpenBoxes;

void NoteOpenBox(const std::wstring& occurrence, bool open) {
  AcquireSRWLockExclusive(&gOpenBoxesLock);
  const auto at = std::find(gOpenBoxes.begin(), gOpenBoxes.end(), occurrence);
  if (open) gOpenBoxes.push_back(occurrence);
  else if (at != gOpenBoxes.end()) gOpenBoxes.erase(at);
  ReleaseSRWLockExclusive(&gOpenBoxesLock);
}

bool ShownInABox(const std::wstring& occurrence) {
  AcquireSRWLockShared(&gOpenBoxesLock);
  const bool shown = std::find(gOpenBoxes.begin(), gOpenBoxes.end(), occurrence) != gOpenBoxes.end();
  ReleaseSRWLockShared(&gOpenBoxesLock);
  return shown;
}

std::wstring MovedText(const TSaveNotice& n) {
  return L"The bug report " + n.name + L" could not be saved to\r\n" + n.setPlace + L"\r\n(" + n.reason +
         L").\r\n\r\nIt was saved to this file instead:\r\n" + n.savedTo;
}

std::wstring LostText(const TSaveNotice& n) {
  return L"The bug report " + n.name + L" could not be saved. None of these files could be written:\r\n\r\n" +
         n.places;
}

}  // namespace

TExceptionBox::~TExceptionBox() {
  NoteReleased(this);
  if (!FOccurrence.empty()) NoteOpenBox(FOccurrence, false);
  FExc->UnregisterBugReportCallback(FCallback);
  if (FMainWnd && IsWindow(FMainWnd)) CloseMainWnd();
  if (FTmpDC) {
    SelectObject(FTmpDC, FOldBmp);
    SelectObject(FTmpDC, FOldFont);
    DeleteDC(FTmpDC);
  }
  if (FTmpBmp) DeleteObject(FTmpBmp);
  for (HFONT f : {FFont1, FFont2, FBoldFont})
    if (f) DeleteObject(f);
  if (FImageList) ImageList_Destroy(FImageList);
  // A window that outlived its box must not call into freed code or a freed box.
  if (FMainWnd && IsWindow(FMainWnd)) {
    SetWindowLongPtrW(FMainWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
    SetWindowLongPtrW(FMainWnd, GWLP_USERDATA, 0);
  }
  if (FDialogWndProc) VirtualFree(FDialogWndProc, 0, MEM_RELEASE);
}

void TExceptionBox::BugReportChanged(bool, const std::wstring&, IFLException*) {
  if (FMainWnd) PostMessageW(FMainWnd, kBoxReportChanged, 0, 0);
}

void TExceptionBox::DoDetails() {
  FireFLAction(FExc.get(), eaShowBugReport, FMainWnd);
  FReshow = true;
  CloseMainWnd();
}

void TExceptionBox::CloseMainWnd() {
  if (FShuttingDown) return;
  FShuttingDown = true;
  KillTimer(FMainWnd, kBoxTimerId);
  if (FEdit) {
    ListView_SetImageList(FEdit, nullptr, LVSIL_SMALL);
    DestroyWindow(FEdit);
    FEdit = nullptr;
  }
  // The system may hand the activation to a window of this program (a send's) or to none; a box
  // of another crash beneath would then take no keys until a click. The box shown again with its
  // details keeps the activation here, and so does an end that waits for this program's send:
  // its send's box takes the keys for its Cancel, and the program's end hands them on.
  HWND foreground = GetForegroundWindow();
  DWORD owner = 0;
  if (foreground) GetWindowThreadProcessId(foreground, &owner);
  const HWND sendsBox = !FReshow && FEnding ? SendsBox() : nullptr;
  const bool handOn = !FReshow && !sendsBox && (!foreground || owner == GetCurrentProcessId());
  // The send's box takes the activation before this box goes. Else the system hands it to the
  // window beneath, another program's box among them, whose thread takes it only when it next
  // reads its messages: after the send's box offered its Cancel, whose keys would then go nowhere.
  if (sendsBox && foreground == FMainWnd) SetForegroundWindow(sendsBox);
  DestroyWindow(FMainWnd);
  if (handOn) ActivateTopOf(OtherBoxes(FMainWnd));
}

// Another box that stands where this one would open (the same place, or so near that this one
// would hide its caption) moves this one by a caption's height and more, down and right, or up and
// left where the screen ends, until it covers no other box's top left corner.
void TExceptionBox::PlaceBesideOtherBoxes() {
  const std::vector<HWND> boxes = OtherBoxes(FMainWnd);
  if (boxes.empty()) return;
  std::vector<POINT> corners;
  for (HWND b : boxes) {
    RECT r{};
    if (GetWindowRect(b, &r)) corners.push_back({r.left, r.top});
  }
  RECT mine{};
  GetWindowRect(FMainWnd, &mine);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(MonitorFromWindow(FMainWnd, MONITOR_DEFAULTTOPRIMARY), &mi)) return;
  const RECT& work = mi.rcWork;
  const int step = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME) + 8;
  auto clear = [&](int x, int y) {
    if (x < work.left || y < work.top || x + (mine.right - mine.left) > work.right ||
        y + (mine.bottom - mine.top) > work.bottom)
      return false;
    for (const POINT& c : corners)
      if (std::abs(c.x - x) < step && std::abs(c.y - y) < step) return false;
    return true;
  };
  if (clear(mine.left, mine.top)) return;
  for (int k = 1; k <= 16; ++k)
    for (int dir : {1, -1}) {
      const int x = mine.left + dir * k * step, y = mine.top + dir * k * step;
      if (clear(x, y)) {
        SetWindowPos(FMainWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetWindowRect(FMainWnd, &FLastWindow);
        return;
      }
    }
}

void TExceptionBox::CopyToClipboard() {
  if (FExc->GetPropBool("AutoShowBugRep"))
    CopyTextToClipboard(FExc->GetBugReport(false));
  else
    CopyTextToClipboard(FExc->GetExceptMessage());
}

void TExceptionBox::OnClose() {
  switch (FExc->GetPropDw("FocusedBtn")) {
    case bContinueApplication: return FExc->ContinueApplication(FMainWnd);
    case bRestartApplication: return EndProgram(true);
    case bCloseApplication: return EndProgram(false);
    default: break;
  }
  if (FContinue && FExc->GetCanContinue())
    FExc->ContinueApplication(FMainWnd);
  else if (FClose)
    EndProgram(false);
  else if (FRestart)
    EndProgram(true);
  else if (FDefaultMsgBox)
    EndProgram(false);
}

HWND TExceptionBox::SendsBox() const {
  if (!FExc->SendRunning()) return nullptr;
  const HANDLE thread = FExc->DuplicateSendThread();
  if (!thread) return nullptr;
  HWND shown = nullptr;
  struct TSeen {
    static BOOL CALLBACK Visible(HWND w, LPARAM lp) {
      if (!IsWindowVisible(w)) return TRUE;
      *reinterpret_cast<HWND*>(lp) = w;
      return FALSE;
    }
  };
  EnumThreadWindows(GetThreadId(thread), TSeen::Visible, reinterpret_cast<LPARAM>(&shown));
  CloseHandle(thread);
  return shown;
}

void TExceptionBox::EndProgram(bool restart) {
  FEnding = true;
  if (restart) FExc->RestartApplication(FMainWnd);
  else FExc->CloseApplication(FMainWnd);
  // An action handler took the end over: the box stays.
  FEnding = false;
}

void TExceptionBox::StopCountdown() {
  if (!FTime) return;
  FTime = 0;
  KillTimer(FMainWnd, kBoxTimerId);
  InvalidateRect(FTimerBtn, nullptr, FALSE);
}

void TExceptionBox::OnCommand(HWND button) {
  StopCountdown();
  bool ownerDrawn = !FDefaultMsgBox && !FUgly;
  if (ownerDrawn && (button == FDetails || GetTickCount() - FLastFocusTime > 200)) {
    FlashButton(button, false);
    if (button != FDetails) FlashButton(button, true);
  }
  if (button == FDetails) return DoDetails();
  if (button == FClose || (button == FContinue && !FExc->GetCanContinue())) return EndProgram(false);
  if (button == FRestart) return EndProgram(true);
  if (button == FContinue) return FExc->ContinueApplication(FMainWnd);
  if (button == FSend) FExc->SendBugReport(FMainWnd);
  else if (button == FSave) FExc->SaveBugReport(FMainWnd);
  else if (button == FPrint) FExc->PrintBugReport(FMainWnd);
  else return;
  TakeBackFocus(button);
  if (button == FSend) WatchSend();
}

// After an action's assistant, file dialog or message the box is the active window again, with
// the focus on the button that was pressed, as a dialog is: a page that went away may leave no
// window active at all, and then no key would work.
void TExceptionBox::TakeBackFocus(HWND button) {
  if (FShuttingDown || !IsWindow(FMainWnd) || !IsWindowEnabled(FMainWnd)) return;
  HWND foreground = GetForegroundWindow();
  DWORD owner = 0;
  if (foreground) GetWindowThreadProcessId(foreground, &owner);
  // Another program that the user went to keeps the foreground.
  if (foreground && owner != GetCurrentProcessId()) return;
  if (foreground != FMainWnd) SetForegroundWindow(FMainWnd);
  if (IsWindowEnabled(button)) SetFocus(button);
}

// While a send of this report runs, its button is disabled, from the box's start on when the
// send began before the box or as soon as a send starts while the box is open; the timer gives it
// back when the send has ended without a server's confirmation. A disabled button would take the
// focus nowhere and leave every key without effect, so the focus stands meanwhile where Return
// ends nothing (the report view, else a button that acts on the report) and comes back unless the
// user moved it: a Return pressed twice or held must not restart or close the program in the
// middle of its send. The buttons that end the box stay one Tab away.
HWND TExceptionBox::SendStandIn() const {
  for (HWND w : {FEdit, FDetails, FSave, FPrint})
    if (w && IsWindowEnabled(w)) return w;
  return FMainWnd;
}

// The box walks its own Tab order: the report list and its tabs lie inside the tab control, where
// the system's walk of the box's children never goes, and a walk that leaves the list must find
// its way back. The list stands between the buttons that act on the report and those that end the
// box, so that from the list (where the focus waits during a send) the ends are one Tab away.
bool TExceptionBox::TabFrom(HWND from, bool back) {
  if (!from || (from != FMainWnd && !IsChild(FMainWnd, from))) return false;
  std::vector<HWND> order;
  for (HWND w : {FSend, FSave, FPrint, FDetails, FTabs, FEdit, FContinue, FRestart, FClose})
    if (w && IsWindowVisible(w) && IsWindowEnabled(w)) order.push_back(w);
  if (order.empty()) return true;
  const int n = static_cast<int>(order.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (order[i] == from || (order[i] != FTabs && IsChild(order[i], from))) at = i;
  const int next = at < 0 ? (back ? n - 1 : 0) : (at + (back ? n - 1 : 1)) % n;
  SetFocus(order[next]);
  return true;
}

// Where the focus belongs when the box becomes active: where the user left it, else where it
// stands in for a disabled send, else on the focused button, else on the first enabled button.
// Never on the box itself, where no key has an effect.
HWND TExceptionBox::FocusTarget() const {
  auto usable = [&](HWND w) { return w && IsWindow(w) && IsChild(FMainWnd, w) && IsWindowEnabled(w); };
  for (HWND w : {FLastFocus, FSendStandIn, FFocusBtn})
    if (usable(w)) return w;
  for (HWND b : {FSend, FSave, FPrint, FDetails, FContinue, FRestart, FClose})
    if (usable(b)) return b;
  return nullptr;
}

void TExceptionBox::WatchSend() {
  if (!FSend || !IsWindow(FMainWnd)) return;
  const bool sending = SendUnderWay(FExc.get());
  if (sending || FExc->GetMailWasSent()) {
    if (IsWindowEnabled(FSend)) {
      const bool focused = GetFocus() == FSend;
      if (focused || FLastFocus == FSend) {
        FSendStandIn = SendStandIn();
        if (FLastFocus == FSend) FLastFocus = FSendStandIn;
      }
      EnableWindow(FSend, FALSE);
      if (focused) SetFocus(FSendStandIn);
    }
    if (sending) SetTimer(FMainWnd, kBoxSendTimerId, 200, nullptr);
    else KillTimer(FMainWnd, kBoxSendTimerId);
    return;
  }
  KillTimer(FMainWnd, kBoxSendTimerId);
  if (IsWindowEnabled(FSend)) return;
  EnableWindow(FSend, TRUE);
  if (FSendStandIn) {
    HWND focus = GetFocus();
    if (focus == FSendStandIn || (FSendStandIn == FMainWnd && !focus && GetForegroundWindow() == FMainWnd))
      SetFocus(FSend);
    else if (FLastFocus == FSendStandIn)
      FLastFocus = FSend;
    FSendStandIn = nullptr;
  }
}

// The occurrence is in the report's header from its start; it is read when the box stands and
// again on each change of the report until it could be had (the report's lock may be held by its
// completion for a moment), never by polling: building the report's text is not free.
void TExceptionBox::NoteOccurrence() {
  if (!FOccurrence.empty() || FShuttingDown) return;
  FOccurrence = ReportOccurrence(FExc->GetBugReport(false, 0));
  if (!FOccurrence.empty()) NoteOpenBox(FOccurrence, true);
}

// What the saves did that the user has to learn of, told while the box is open: of its own report
// (a save found no place, or went to another file than the set one), and of reports that no box
// shows any more, each named. A report that no place took is not lost without a word.
void TExceptionBox::TellSaveNotices() {
  if (FShuttingDown || FOccurrence.empty()) return;
  const std::vector<TSaveNotice> notices = TakeSaveNotices(
      [&](const std::wstring& occurrence) { return occurrence == FOccurrence || !ShownInABox(occurrence); }, false);
  if (notices.empty()) return;
  wchar_t title[256] = {};
  GetWindowTextW(FMainWnd, title, 256);
  HWND focus = GetFocus();
  for (const TSaveNotice& n : notices) {
    const bool own = n.occurrence == FOccurrence;
    if (!n.lost) {
      MessageBoxW(FMainWnd, MovedText(n).c_str(), title, MB_OK | MB_ICONINFORMATION);
    } else if (own) {
      const std::wstring text = L"The bug report could not be saved. None of these files could be written:\r\n\r\n" +
                                n.places + L"\r\n\r\nThe report can still be copied (Ctrl+C), shown or sent from this window.";
      MessageBoxW(FMainWnd, text.c_str(), title, MB_OK | MB_ICONWARNING);
    } else {
      // No window holds that report any more: copying it is all that is left.
      const std::wstring text = LostText(n) + L"\r\n\r\nNo window shows this report any more. Copy it to the clipboard?";
      if (MessageBoxW(FMainWnd, text.c_str(), title, MB_YESNO | MB_ICONWARNING) == IDYES) CopyTextToClipboard(n.report);
    }
    if (FShuttingDown || !IsWindow(FMainWnd)) return;
  }
  if (IsWindow(focus) && IsChild(FMainWnd, focus) && IsWindowEnabled(focus)) SetFocus(focus);
}

void TellSaveNoticesAtEnd(IFLException* exc) {
  const std::vector<TSaveNotice> notices = TakeSaveNotices([](const std::wstring&) { return true; }, true);
  if (notices.empty()) return;
  std::wstring text, reports;
  int lost = 0;
  for (const TSaveNotice& n : notices) {
    text += (n.lost ? LostText(n) : MovedText(n)) + L"\r\n\r\n";
    if (n.lost && !n.report.empty()) {
      ++lost;
      reports += n.report + L"\r\n\r\n";
    }
  }
  if (lost) text += lost == 1 ? L"The program ends now, and the report with it. Copy the report to the clipboard?"
                              : L"The program ends now, and these reports with it. Copy them to the clipboard?";
  else text.resize(text.size() - 4);
  std::wstring title = exc ? exc->GetPropStr("TitleBar") : L"";
  if (exc) ExpandReportVariables(exc->Module(), title, exc->GetExceptClass(), exc->GetExceptMessage(), L"", L"");
  const UINT type = (lost ? MB_YESNO | MB_ICONWARNING : MB_OK | MB_ICONINFORMATION) | MB_TOPMOST | MB_SETFOREGROUND;
  if (MessageBoxW(nullptr, text.c_str(), title.c_str(), type) == IDYES) CopyTextToClipboard(reports);
}

void TExceptionBox::OnTimer() {
  if (!FTime || !FTimerBtn) return;
  RECT r;
  GetClientRect(FTimerBtn, &r);
  long long w = r.right, e = static_cast<DWORD>(GetTickCount() - FTime), d = FExc->GetPropDw("AutoDelay");
  if (d == 0) return;
  int x = FUgly ? static_cast<int>((e * (w - 11) + d * 500) / (d * 1000)) + 5
                : static_cast<int>((e * w + d * 500) / (d * 1000));
  if (x == FOldX) return;
  if (FUgly ? x > w - 6 : x > w) {
    FTime = 0;
    KillTimer(FMainWnd, kBoxTimerId);
    PostMessageW(FMainWnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(FTimerBtn), BN_CLICKED),
                 reinterpret_cast<LPARAM>(FTimerBtn));
    return;
  }
  HDC dc = GetDC(FTimerBtn);
  DrawLook(FTimerBtn, dc, true, x);
  ReleaseDC(FTimerBtn, dc);
}

bool TExceptionBox::DrawGraphic(HDC dc, int x, int y, int index, COLORREF back) {
  int size = index == kPicBig ? 32 : 16;
  const BITMAPINFOHEADER* pic = PictureResource(FExc->Module(), index, size);
  if (!pic) return false;
  const uint32_t* src = reinterpret_cast<const uint32_t*>(pic + 1);
  bool bottomUp = pic->biHeight > 0;
  // Blend over what is beneath: the off-screen DIB when drawing there, else the back colour.
  bool offScreen = dc == FTmpDC && FTmpBits;
  for (int row = 0; row < size; ++row) {
    const uint32_t* line = src + (bottomUp ? size - 1 - row : row) * size;
    for (int col = 0; col < size; ++col) {
      uint32_t p = line[col];
      int a = static_cast<int>(p >> 24) + 1;
      uint32_t under;
      uint32_t* target = nullptr;
      if (offScreen) {
        if (x + col >= FTmpWidth || y + row >= FBtnHeight) continue;
        target = FTmpBits + (y + row) * FTmpWidth + x + col;
        under = *target;
      } else {
        under = (GetRValue(back) << 16) | (GetGValue(back) << 8) | GetBValue(back);
      }
      uint32_t out = 0;
      for (int s = 0; s < 24; s += 8) {
        uint32_t v = (((under >> s) & 255) * (256 - a) + ((p >> s) & 255) * a) / 256;
        out |= v << s;
      }
      if (target)
        *target = out;
      else
        SetPixelV(dc, x + col, y + row, RGB((out >> 16) & 255, (out >> 8) & 255, out & 255));
    }
  }
  return true;
}

void TExceptionBox::DrawButton(COLORREF text, COLORREF back, COLORREF step, HWND wnd, HDC dc, int newX,
                               const RECT* rect, bool pushed, bool focused) {
  bool enabled = IsWindowEnabled(wnd);
  if (step != CLR_INVALID && HighColour()) {
    COLORREF s = enabled ? step : ((step >> 1) & 0x7F7F7F);
    back = Step(back, s);
  }
  RECT r;
  if (rect)
    r = *rect;
  else
    GetClientRect(wnd, &r);
  int w = std::min<int>(r.right - r.left, FTmpWidth), h = std::min<int>(r.bottom - r.top, FBtnHeight);
  RECT local{0, 0, w, h};
  COLORREF line;
  int inset;
  GdiFlush();
  if (FUgly) {
    FillRect(FTmpDC, &local, GetSysColorBrush(COLOR_BTNFACE));
    DrawFrameControl(FTmpDC, &local, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    line = GetSysColor(COLOR_3DDKSHADOW);
    inset = 2;
  } else {
    HBRUSH b = CreateSolidBrush(back);
    FillRect(FTmpDC, &local, b);
    DeleteObject(b);
    line = GetSysColor(COLOR_BTNFACE);
    inset = 0;
  }
  if (wnd == FTimerBtn && FTime) {
    if (newX >= 0) FOldX = newX;
    int x = FOldX;
    if (x >= 0) {
      auto vline = [&](int xx, COLORREF c) {
        HPEN pen = CreatePen(PS_SOLID, 1, c);
        HGDIOBJ old = SelectObject(FTmpDC, pen);
        MoveToEx(FTmpDC, xx, 2 * inset, nullptr);
        LineTo(FTmpDC, xx, h - 2 * inset);
        SelectObject(FTmpDC, old);
        DeleteObject(pen);
      };
      vline(x, line);
      if (HighColour())
        for (int i = 1; i <= 3; ++i) {
          COLORREF c = Mix(line, back, 4 - i, 4);
          vline(x - i, c);
          vline(x + i, c);
        }
    }
  }
  if (FUgly && focused) {
    RECT f = local;
    InflateRect(&f, -3, -3);
    DrawFocusRect(FTmpDC, &f);
  }
  GdiFlush();
  int index = static_cast<int>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (index >= 0 && index < kPicBig) DrawGraphic(FTmpDC, inset + 3, inset + 3, index, back);
  wchar_t caption[100] = {};
  GetWindowTextW(wnd, caption, 100);
  SIZE ts{};
  GetTextExtentPoint32W(FTmpDC, caption, static_cast<int>(wcslen(caption)), &ts);
  int tx = (w - ts.cx - 35) / 2 + 27, ty = inset + 4;
  if (!enabled) {
    SetTextColor(FTmpDC, RGB(255, 255, 255));
    TextOutW(FTmpDC, tx + 1, ty + 1, caption, static_cast<int>(wcslen(caption)));
    SetTextColor(FTmpDC, GetSysColor(COLOR_3DDKSHADOW));
  } else {
    SetTextColor(FTmpDC, text);
  }
  TextOutW(FTmpDC, tx, ty, caption, static_cast<int>(wcslen(caption)));
  BitBlt(dc, r.left, r.top, w, h, FTmpDC, 0, 0, SRCCOPY);
}

void TExceptionBox::DrawLook(HWND wnd, HDC dc, bool focused, int newX) {
  if (FUgly)
    DrawButton(RGB(0, 0, 0), GetSysColor(COLOR_BTNFACE), 0x101010, wnd, dc, newX, nullptr, false, focused);
  else if (focused)
    DrawButton(RGB(255, 255, 255), GetSysColor(COLOR_3DDKSHADOW), CLR_INVALID, wnd, dc, newX, nullptr, false, true);
  else
    DrawButton(RGB(0, 0, 0), GetSysColor(COLOR_BTNFACE), 0x101010, wnd, dc, newX, nullptr, false, false);
}

void TExceptionBox::FlashButton(HWND wnd, bool toFocused) {
  COLORREF t1 = RGB(0, 0, 0), b1 = GetSysColor(COLOR_BTNFACE);
  COLORREF t2 = RGB(255, 255, 255), b2 = GetSysColor(COLOR_3DDKSHADOW);
  if (HighColour()) b1 = Step(b1, 0x101010);
  if (!toFocused) {
    std::swap(t1, t2);
    std::swap(b1, b2);
  }
  HDC dc = GetDC(wnd);
  for (int n = 7; n >= 0; --n) {
    DrawButton(Mix(t1, t2, n, 8), Mix(b1, b2, n, 8), CLR_INVALID, wnd, dc, -1, nullptr, false, false);
    GdiFlush();
    Sleep(10);
  }
  ReleaseDC(wnd, dc);
  FLastFocusTime = GetTickCount();
}

LRESULT WINAPI TExceptionBox::DialogStubTarget(TExceptionBox* box, HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    return box->DialogWndMethod(wnd, msg, wp, lp);
  } catch (...) {
    return 0;
  }
}

LRESULT CALLBACK TExceptionBox::DialogProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = reinterpret_cast<TExceptionBox*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  return box ? DialogStubTarget(box, wnd, msg, wp, lp) : DefWindowProcW(wnd, msg, wp, lp);
}

LRESULT TExceptionBox::DialogWndMethod(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == SC_CLOSE) {
        OnClose();
        return 0;
      }
      break;
    case WM_NULL:
      if (wp == 777 && lp == 777) CloseMainWnd();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      FMainWnd = wnd;  // still valid until the loop sees it gone
      break;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      mm->ptMinTrackSize = {FMinWidth, FMinHeight};
      return 0;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (di->hwndItem == FIcoWnd) {
        HBRUSH b = GetSysColorBrush(COLOR_BTNFACE);
        FillRect(di->hDC, &di->rcItem, b);
        DrawGraphic(di->hDC, 0, 0, kPicBig, GetSysColor(COLOR_BTNFACE));
        return TRUE;
      }
      bool focused = (di->itemState & ODS_FOCUS) != 0;
      if (di->itemAction == ODA_FOCUS) {
        // Focus returning to the same button (activation) is no change.
        if (focused && di->hwndItem != FFocusBtn) {
          StopCountdown();
          FFocusBtn = di->hwndItem;
          FlashButton(di->hwndItem, true);
        } else if (!focused && GetParent(GetFocus()) == FMainWnd && GetFocus() != di->hwndItem) {
          FlashButton(di->hwndItem, false);
        }
      }
      DrawLook(di->hwndItem, di->hDC, focused || (di->hwndItem == FTimerBtn && FTime));
      return TRUE;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* wpos = reinterpret_cast<WINDOWPOS*>(lp);
      LRESULT res = DefWindowProcW(wnd, msg, wp, lp);
      if (FSizingDone && !(wpos->flags & SWP_NOSIZE) && wpos->cy >= FMinHeight &&
          FLastWindow.bottom - FLastWindow.top >= FMinHeight) {
        int dw = wpos->cx - (FLastWindow.right - FLastWindow.left);
        int dh = wpos->cy - (FLastWindow.bottom - FLastWindow.top);
        if (dw || dh) {
          for (HWND b : {FContinue, FRestart, FClose}) {
            if (!b) continue;
            RECT r;
            GetWindowRect(b, &r);
            MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&r), 2);
            SetWindowPos(b, nullptr, r.left + dw, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          }
          for (HWND c : {FTabs, FEdit}) {
            if (!c) continue;
            RECT r;
            GetWindowRect(c, &r);
            SetWindowPos(c, nullptr, 0, 0, r.right - r.left + dw, r.bottom - r.top + dh, SWP_NOMOVE | SWP_NOZORDER);
          }
        }
      }
      if (!(wpos->flags & SWP_NOSIZE)) GetWindowRect(wnd, &FLastWindow);
      return res;
    }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      if (nm->hwndFrom == FTabs && nm->code == TCN_SELCHANGE) CheckCurrentTab();
      break;
    }
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(lp);
      if (LOWORD(wp) == IDOK && !from) from = GetFocus();
      for (HWND b : {FSend, FSave, FPrint, FDetails, FClose, FRestart, FContinue})
        if (b && b == from) {
          OnCommand(b);
          return 0;
        }
      break;
    }
    case WM_TIMER:
      if (wp == kBoxTimerId) OnTimer();
      if (wp == kBoxSendTimerId) WatchSend();
      if (wp == kBoxSaveTimerId) TellSaveNotices();
      return 0;
    case WM_ACTIVATE:
      // A plain window takes the focus itself when it becomes active, and forgets its focused
      // child while another window is active (an assistant, the save dialog, a message box): the
      // box puts the focus on a button as a dialog does, so that Return and Space work at once,
      // also when the activation comes after the box was shown.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(wnd, focus)) FLastFocus = focus;
      } else if (!HIWORD(wp)) {
        if (HWND target = FocusTarget()) {
          SetFocus(target);
          return 0;
        }
      }
      break;
    case kBoxReportChanged:
      if (FTabs && !FShuttingDown) {
        CheckTabs();
        CheckCurrentTab();
      }
      NoteOccurrence();
      // The complete report starts the automatic send before this notice is posted.
      if (!FShuttingDown) WatchSend();
      return 0;
    case kBoxShowDetails:
      DoDetails();
      return 0;
    case kBoxClose:
      CloseMainWnd();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

// ---- report views ----

namespace {

TNamedTexts Named(const ZetPtr<IFLFields>& fields) {
  TNamedTexts out;
  if (!fields) return out;
  TFLListLock<IFLFields> l(fields.get());
  for (int i = 0; i < fields->GetItemCount(); ++i) {
    std::wstring name = fields->GetItem(i);
    out.emplace_back(name, fields->GetContent(name));
  }
  return out;
}

}  // namespace

void TExceptionBox::CheckTabs() {
  std::vector<std::wstring> wanted = WantedTabs(Named(FExc->GetBugReportHeader()), Named(FExc->GetBugReportSections()));
  bool changed = false;
  for (int i = static_cast<int>(FTabNames.size()) - 1; i >= 0; --i)
    if (std::find(wanted.begin(), wanted.end(), FTabNames[i]) == wanted.end()) {
      TabCtrl_DeleteItem(FTabs, i);
      FTabNames.erase(FTabNames.begin() + i);
      changed = true;
    }
  for (size_t i = 0; i < wanted.size(); ++i)
    if (std::find(FTabNames.begin(), FTabNames.end(), wanted[i]) == FTabNames.end()) {
      size_t at = std::min(i, FTabNames.size());
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<wchar_t*>(wanted[i].c_str());
      SendMessageW(FTabs, TCM_INSERTITEMW, at, reinterpret_cast<LPARAM>(&item));
      FTabNames.insert(FTabNames.begin() + at, wanted[i]);
      changed = true;
    }
  if (changed) InvalidateRect(FTabs, nullptr, TRUE);
}

RECT TExceptionBox::ReportRect() {
  RECT r;
  GetClientRect(FTabs, &r);
  TabCtrl_AdjustRect(FTabs, FALSE, &r);
  OffsetRect(&r, -1, 2);
  InflateRect(&r, -3, -3);
  return r;
}

void TExceptionBox::CheckCurrentTab() {
  int selected = FShuttingDown ? -1 : TabCtrl_GetCurSel(FTabs);
  int t;
  std::wstring name;
  std::wstring text = TabContent(Named(FExc->GetBugReportHeader()), Named(FExc->GetBugReportSections()), selected,
                                 &t, &name);
  if (selected == FCurrentTab && text == FCurrentTabContent) return;
  // A view that the focus or the stand-in for a disabled send rests on hands them to its successor.
  const HWND oldView = FEdit;
  const bool viewFocused = oldView && GetFocus() == oldView;
  if (FEdit) {
    ListView_SetImageList(FEdit, nullptr, LVSIL_SMALL);
    DestroyWindow(FEdit);
    FEdit = nullptr;
  }
  struct TViewSuccessor {
    TExceptionBox& box;
    HWND old;
    bool focused;
    ~TViewSuccessor() {
      if (!old) return;
      for (HWND* w : {&box.FSendStandIn, &box.FLastFocus})
        if (*w == old) *w = box.FEdit ? box.FEdit : box.SendStandIn();
      if (focused && box.FSendStandIn) SetFocus(box.FSendStandIn);
      else if (focused && box.FEdit) SetFocus(box.FEdit);
    }
  } successor{*this, oldView, viewFocused};
  FView = TReportView();
  FCurrentTab = selected;
  FCurrentTabContent = text;
  if (t < 0) return;
  BuildTabView(FView, t, name, text);
  RECT r = ReportRect();
  HFONT font = FView.monospaced ? FFont2 : FFont1;
  if (!FView.columns.empty() && !FView.items.empty()) {
    DWORD style = WS_CHILD | LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDRAWFIXED | LVS_NOSORTHEADER | WS_BORDER |
                  WS_HSCROLL | WS_VSCROLL | (FView.headers ? 0 : LVS_NOCOLUMNHEADER);
    FEdit = CreateWindowExW(0, WC_LISTVIEWW, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, FTabs,
                            nullptr, nullptr, nullptr);
    ListView_SetExtendedListViewStyle(FEdit, LVS_EX_DOUBLEBUFFER);
    SendMessageW(FEdit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ListView_SetImageList(FEdit, FImageList, LVSIL_SMALL);
    for (size_t c = 0; c < FView.columns.size(); ++c) {
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
      col.fmt = FView.columns[c].format ? LVCFMT_RIGHT : LVCFMT_LEFT;
      col.pszText = const_cast<wchar_t*>(FView.columns[c].caption.c_str());
      col.cx = 50;
      SendMessageW(FEdit, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
    }
    for (size_t i = 0; i < FView.items.size(); ++i) {
      std::vector<std::wstring> cells = RowCells(FView, FView.items[i]);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = const_cast<wchar_t*>(cells[0].c_str());
      SendMessageW(FEdit, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      for (size_t c = 1; c < cells.size(); ++c)
      {
        LVITEMW sub{};
        sub.iSubItem = static_cast<int>(c);
        sub.pszText = const_cast<wchar_t*>(cells[c].c_str());
        SendMessageW(FEdit, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
      }
    }
    for (size_t c = 0; c < FView.columns.size(); ++c) {
      ListView_SetColumnWidth(FEdit, static_cast<int>(c), LVSCW_AUTOSIZE_USEHEADER);
      // Owner-drawn cells have 4 pixels of room on each side.
      ListView_SetColumnWidth(FEdit, static_cast<int>(c), ListView_GetColumnWidth(FEdit, static_cast<int>(c)) + 8);
    }
  } else {
    FView.columns.clear();
    FView.items.clear();
    std::wstring shown = text;
    FEdit = CreateWindowExW(0, L"Edit", shown.c_str(),
                            WS_CHILD | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, r.left,
                            r.top, r.right - r.left, r.bottom - r.top, FTabs, nullptr, nullptr, nullptr);
    SendMessageW(FEdit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  SetWindowLongPtrW(FEdit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  FPrevEditWndProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(FEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
  ShowWindow(FEdit, SW_SHOW);
}

LRESULT CALLBACK TExceptionBox::EditProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = reinterpret_cast<TExceptionBox*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  try {
    return box->EditWndMethod(wnd, msg, wp, lp);
  } catch (...) {
    return 0;
  }
}

LRESULT TExceptionBox::EditWndMethod(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN && wp == 'C' && (GetKeyState(VK_CONTROL) & 0x8000)) {
    CopyToClipboard();
    return 0;
  }
  if (msg == WM_CHAR && wp == 3) return 0;  // the Ctrl+C character of the swallowed key
  return CallWindowProcW(FPrevEditWndProc, wnd, msg, wp, lp);
}

LRESULT CALLBACK TExceptionBox::ListViewProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = reinterpret_cast<TExceptionBox*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  try {
    return box->ListViewWndMethod(wnd, msg, wp, lp);
  } catch (...) {
    return 0;
  }
}

void TExceptionBox::DrawListRow(const DRAWITEMSTRUCT& di) {
  const TItem& item = FView.items[di.itemID];
  bool high = HighColour();
  bool selected = item.forceColor != kViewWhite &&
                  (ListView_GetItemState(FEdit, di.itemID, LVIS_SELECTED) & LVIS_SELECTED) != 0;
  HDC dc = di.hDC;
  RECT row = di.rcItem;
  int columns = static_cast<int>(FView.columns.size());
  auto solid = [&](COLORREF c) -> COLORREF {
    if (high) return selected ? (c - 0x101010) : c;
    if (c == kViewCrashRed) return selected ? RGB(128, 0, 0) : RGB(255, 0, 0);
    if (c == kViewLightRed) return selected ? RGB(0, 128, 128) : RGB(0, 255, 255);
    if (c == kViewLightBlue) return selected ? RGB(128, 128, 0) : RGB(255, 255, 0);
    return selected ? RGB(192, 192, 192) : RGB(255, 255, 255);
  };
  SetBkMode(dc, TRANSPARENT);
  if (item.captions.compare(0, 2, L">>") == 0) {
    HBRUSH b = CreateSolidBrush(solid(item.forceColor ? item.forceColor : kViewWhite));
    FillRect(dc, &row, b);
    DeleteObject(b);
    RECT tr{row.left + 6, row.top + 2, row.right - 4, row.bottom};
    std::wstring text = item.captions.size() > 3 ? item.captions.substr(3) : L"";
    if (item.title) {
      if (!FBoldFont) {
        LOGFONTW lf{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(FEdit, WM_GETFONT, 0, 0)), sizeof lf, &lf);
        lf.lfWeight = FW_BOLD;
        FBoldFont = CreateFontIndirectW(&lf);
      }
      HGDIOBJ old = SelectObject(dc, FBoldFont);
      SetTextColor(dc, RGB(0, 0, 0));
      DrawTextW(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
      SelectObject(dc, old);
      RECT band{row.left, row.bottom - 2, row.right, row.bottom};
      HBRUSH hb = CreateSolidBrush(selected ? kViewHeadingSel : kViewHeading);
      FillRect(dc, &band, hb);
      DeleteObject(hb);
    } else {
      SetTextColor(dc, kViewGreyText);
      DrawTextW(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    return;
  }
  int x = row.left;
  for (int c = 0; c < columns; ++c) {
    int w = ListView_GetColumnWidth(FEdit, c);
    COLORREF back;
    if (item.forceColor)
      back = item.forceColor;
    else if (c % 2 == 1 || columns == 1)
      back = kViewWhite;
    else
      back = c % 4 == 0 ? kViewLightBlue : kViewLightRed;
    RECT cell{x, row.top, x + w, row.bottom};
    HBRUSH b = CreateSolidBrush(solid(back));
    FillRect(dc, &cell, b);
    DeleteObject(b);
    wchar_t text[261] = {};
    LVITEMW get{};
    get.iSubItem = c;
    get.pszText = text;
    get.cchTextMax = 260;
    SendMessageW(FEdit, LVM_GETITEMTEXTW, di.itemID, reinterpret_cast<LPARAM>(&get));
    RECT tr{x + 4 + (c == 0 ? 2 : 0), row.top + 2, x + w - 4, row.bottom};
    bool path = iswalpha(text[0]) && text[1] == L':' && text[2] == L'\\';
    UINT fmt = DT_SINGLELINE | DT_NOPREFIX | (path ? DT_PATH_ELLIPSIS : DT_END_ELLIPSIS) |
               (FView.columns[c].format ? DT_RIGHT : DT_LEFT);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextW(dc, text, -1, &tr, fmt);
    x += w;
  }
  if (selected) {
    HBRUSH fb = CreateSolidBrush(high ? kViewSelFrame : RGB(128, 128, 128));
    FrameRect(dc, &row, fb);
    DeleteObject(fb);
  } else {
    bool nextHeading = di.itemID + 1 < FView.items.size() && FView.items[di.itemID + 1].title;
    if (!nextHeading) {
      RECT line{row.left, row.bottom - 1, row.right, row.bottom};
      HBRUSH lb = CreateSolidBrush(high ? kViewRowLine : RGB(255, 255, 255));
      FillRect(dc, &line, lb);
      DeleteObject(lb);
    }
  }
}

LRESULT TExceptionBox::ListViewWndMethod(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DRAWITEM) {
    auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
    if (di->hwndItem == FEdit && di->itemID < FView.items.size()) {
      DrawListRow(*di);
      return TRUE;
    }
  }
  if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLOREDIT) return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
  if (msg == WM_NOTIFY) {
    auto* nm = reinterpret_cast<NMHDR*>(lp);
    if (nm->hwndFrom == FEdit && nm->code == NM_DBLCLK && FCurrentTab == 1) {
      int sel = ListView_GetNextItem(FEdit, -1, LVNI_SELECTED);
      if (sel >= 1 && sel < static_cast<int>(FView.items.size())) {
        std::wstring line = FView.items[sel].captions;
        if (!line.empty() && line != L">") {
          std::replace(line.begin(), line.end(), L'\t', L' ');
          SetWindowPos(FMainWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
          JumpToIdeLine(line);
        }
      }
    }
  }
  return CallWindowProcW(FOldListViewWndProc, wnd, msg, wp, lp);
}

// ---- the loop ----

void RunExceptionBox(IFLException* exc, TBoxMode mode, bool makeSound) {
  bool reshow = false;
  {
    TExceptionBox box(exc, mode != TBoxMode::full, mode == TBoxMode::detail, makeSound);
    HWND main = box.Window();
    if (g_observer) g_observer(box);
    MSG msg;
    while (IsWindow(main) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB &&
          box.TabFrom(msg.hwnd, (GetKeyState(VK_SHIFT) & 0x8000) != 0))
        continue;
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
        msg.hwnd = main;
        msg.message = WM_CLOSE;
        msg.wParam = msg.lParam = 0;
      } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1) {
        FireFLAction(exc, eaHelp, main);
      } else if (msg.message == WM_KEYDOWN && msg.wParam == 'C' && (GetKeyState(VK_CONTROL) & 0x8000)) {
        msg.wParam = 0;
        box.CopyToClipboard();
      }
      if (box.IsReportControl(msg.hwnd) || !IsDialogMessageW(main, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    reshow = box.Reshow();
  }
  if (reshow && mode != TBoxMode::simple) {
    exc->SetPropBool("AutoShowBugRep", true);
    exc->SetPropBool("AutoContinue", false);
    exc->SetPropInt("AutoRestart", 0);
    exc->SetPropInt("AutoClose", 0);
    RunExceptionBox(exc, TBoxMode::full, false);
  }
}
