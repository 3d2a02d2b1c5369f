// The crash dialog: the full exception box with its buttons and report tabs, and the small
// message box with OK and optionally details. Raw Win32 and GDI: it must work when the program's
// window layer is what failed. Windows find their box through GWLP_USERDATA (the box window, the
// tab control and the report control); buttons keep their picture index there.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "flException.h"
#include "flReportViews.h"

// Private messages of the box.
constexpr UINT kBoxReportChanged = 1801;
constexpr UINT kBoxShowDetails = 1802;
constexpr UINT kBoxClose = 1803;
constexpr UINT_PTR kBoxTimerId = 777;
// Watches a running send, whose button stays disabled until it ends.
constexpr UINT_PTR kBoxSendTimerId = 778;
// Looks for saves that found no place while the box is open.
constexpr UINT_PTR kBoxSaveTimerId = 779;

// The button arrangement, computed apart from the windows so that its cases can be checked.
struct TBoxLayoutInput {
  bool messageBox = false;
  bool details = false;      // message box: the details button is shown
  int widths[7] = {};        // TFLButton order; 0 = hidden
  int btnHeight = 22;
  bool picture = false;
  // The text's size when word-wrapped in the given width.
  std::function<SIZE(int width)> measure;
};
struct TBoxLayout {
  int clientWidth = 0, clientHeight = 0, top = 0, count = 0;
  bool stacked = false;
  RECT buttons[7] = {};      // empty rectangles for hidden buttons
  RECT text = {};
};
TBoxLayout ComputeBoxLayout(const TBoxLayoutInput& in);

// The exception message with its sentences on separate lines (not near either end).
std::wstring BreakSentences(const std::wstring& message);

// At a program's end: the top-most crash box of another program takes the activation, unless
// the user went to a window of another program meanwhile (the system's choice of that crash box's
// send box, which takes no keys, is no such window).
void HandActivationOnAtEnd();

class TExceptionBox {
 public:
  TExceptionBox(IFLException* exc, bool defaultMsgBox, bool detailsBtn, bool makeSound);
  ~TExceptionBox();
  TExceptionBox(const TExceptionBox&) = delete;
  TExceptionBox& operator=(const TExceptionBox&) = delete;

  HWND Window() const { return FMainWnd; }
  bool Reshow() const { return FReshow; }
  HWND Button(TFLButton b) const { return *ButtonSlot(b); }
  HWND TimerButton() const { return FTimerBtn; }
  bool CountdownRuns() const { return FTime != 0; }
  HWND Tabs() const { return FTabs; }
  HWND View() const { return FEdit; }
  HWND Picture() const { return FIcoWnd; }
  const TReportView& CurrentView() const { return FView; }
  // The report control gets messages straight; everything else is a dialog message first.
  bool IsReportControl(HWND wnd) const { return wnd && (wnd == FEdit || IsChild(FEdit, wnd)); }
  void CopyToClipboard();
  // Tab (or Shift+Tab with back) pressed on a window of the box: the focus goes to the next
  // control of the box's order. False for a window that is not the box's.
  bool TabFrom(HWND from, bool back);

 private:
  // The box's window procedure is a stub (MakeMethodStub) that calls this with the box; without
  // one (no executable memory left) DialogProc finds the box in the window's user data.
  static LRESULT WINAPI DialogStubTarget(TExceptionBox* box, HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT DialogWndMethod(HWND, UINT, WPARAM, LPARAM);
  LRESULT EditWndMethod(HWND, UINT, WPARAM, LPARAM);
  LRESULT ListViewWndMethod(HWND, UINT, WPARAM, LPARAM);
  void BugReportChanged(bool complete, const std::wstring& report, IFLException* exc);
  HWND* ButtonSlot(TFLButton b) const;
  void DoDetails();
  void CloseMainWnd();
  void PlaceBesideOtherBoxes();
  void EndProgram(bool restart);
  // The box that this report's running send shows, which the end's wait offers the keys to, or
  // nullptr.
  HWND SendsBox() const;
  void OnClose();
  void OnCommand(HWND button);
  void WatchSend();
  void TakeBackFocus(HWND button);
  void OnTimer();
  void StopCountdown();
  void DrawButton(COLORREF text, COLORREF back, COLORREF step, HWND wnd, HDC dc, int newX, const RECT* rect,
                  bool pushed, bool focused);
  void DrawLook(HWND wnd, HDC dc, bool focused, int newX = -1);
  void FlashButton(HWND wnd, bool toFocused);
  bool DrawGraphic(HDC dc, int x, int y, int index, COLORREF back);
  void CheckTabs();
  void CheckCurrentTab();
  RECT ReportRect();
  void DrawListRow(const DRAWITEMSTRUCT& di);

  HDC FTmpDC = nullptr;
  HBITMAP FTmpBmp = nullptr, FOldBmp = nullptr;
  HFONT FFont1 = nullptr, FFont2 = nullptr, FBoldFont = nullptr, FOldFont = nullptr;
  int FTmpWidth = 0;
  uint32_t* FTmpBits = nullptr;
  HWND FMainWnd = nullptr, FTabs = nullptr, FEdit = nullptr;
  HWND FSend = nullptr, FSave = nullptr, FPrint = nullptr, FDetails = nullptr, FClose = nullptr,
       FRestart = nullptr, FContinue = nullptr;
  HWND FTimerBtn = nullptr, FIcoWnd = nullptr, FFocusBtn = nullptr;
  // Where the focus stands while the send button is disabled: the next enabled button.
  HWND SendStandIn() const;
  // The control that gets the focus when the box becomes active.
  HWND FocusTarget() const;
  void* FDialogWndProc = nullptr;
  // The control that had the focus when the box was last deactivated.
  HWND FLastFocus = nullptr;
  // The button that holds the focus for the send button while a send runs.
  HWND FSendStandIn = nullptr;
  DWORD FLastFocusTime = 0;
  // The occurrence of the box's report, once its report names it.
  std::wstring FOccurrence;
  void TellSaveNotices();
  void NoteOccurrence();
  bool FDefaultMsgBox = false, FReshow = false, FSizingDone = false, FShuttingDown = false, FUgly = false;
  // The user ended the program here (close, restart): its end may still wait for a send.
  bool FEnding = false;
  int FBtnHeight = 22;
  DWORD FTime = 0;
  int FOldX = -1;
  ZetPtr<IFLException> FExc;
  int FMinWidth = 0, FMinHeight = 0;
  RECT FLastWindow = {};
  HIMAGELIST FImageList = nullptr;
  WNDPROC FPrevEditWndProc = nullptr, FOldListViewWndProc = nullptr;
  int FCurrentTab = -2;
  std::wstring FCurrentTabContent;
  TReportView FView;
  TBugReportCallbackOO FCallback;
  std::vector<std::wstring> FTabNames;
};

// The modes of the crash dialog.
enum class TBoxMode { full, detail, simple };
// Runs the box's modal loop on this thread until its window is gone; shows the full box again
// when details asked for it.
void RunExceptionBox(IFLException* exc, TBoxMode mode, bool makeSound);
// The program ends: what the saves did that nobody was told yet, and every report that no place
// took, in one message that offers to copy those reports.
void TellSaveNoticesAtEnd(IFLException* exc);
// Tests: called with each box right after it is shown (the loop runs on).
void SetExceptionBoxObserver(void (*observer)(TExceptionBox& box));
