// The crash dialog in a crashing program (boxKid): what each way out of the box does to the
// process, the countdown, the keys of the box's loop, the detail box turning into the full box,
// and the assistant whose answers reach the saved report.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crashBoxDriver.h"
#include "flReportFile.h"
#include "testSupport.h"

using namespace testsupport;

namespace {

std::wstring Clipboard() {
  std::wstring out;
  for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(50);
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    out = static_cast<const wchar_t*>(GlobalLock(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

void ClearClipboard() {
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
}

// The window that has the keyboard focus in the thread of `wnd`.
HWND FocusOf(HWND wnd) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(wnd, nullptr), &info);
  return info.hwndFocus;
}

// The same, once a freshly shown box has given the focus to one of its windows.
HWND AwaitFocus(HWND wnd) {
  HWND focus = nullptr;
  WaitFor([&] { return (focus = FocusOf(wnd)) != nullptr; }, 3000);
  return focus;
}

constexpr char kMessage[] = "The schedule could not be read. Its third line is damaged.";

class FlBoxChild : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir(L"boxChild");
    report_ = dir_ + L"report.txt";
  }
  // Starts the kid with its settings and answers its box (or page, for kPageClass).
  HWND Start(const std::wstring& settings, const wchar_t* cls = kBoxClass) {
    if (!kid_.Start(L"boxKid.exe", L"\"" + report_ + L"\" " + settings)) return nullptr;
    return WaitForClassWindow(kid_.Pid(), cls);
  }
  // Starts the kid with its capture panel and presses the mouse on the panel until done() (a
  // press that reaches the panel before it is on screen is lost); false when it never was.
  template <class F>
  bool PressCapturePanel(const std::wstring& args, F done) {
    if (!kid_.Start(L"boxKid.exe", L"\"" + report_ + L"\" capture " + args)) return false;
    HWND form = WaitForClassWindow(kid_.Pid(), L"uiForm");
    HWND panel = form ? FindWindowExW(form, nullptr, L"uiPanel", nullptr) : nullptr;
    if (!panel) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      SendClick(panel, POINT{150, 100});
      if (WaitFor(done, 5000)) return true;
    }
    return false;
  }
  DWORD ExitCode(DWORD timeoutMs = 20000) {
    DWORD code = 0xDEAD;
    if (!kid_.Wait(timeoutMs, &code)) return 0xDEAD;
    return code;
  }
  std::wstring dir_, report_;
  Child kid_;
};

// The three ways out of the full box, and Esc, which closes the box as its focused-button
// setting or its continue button says.
TEST_F(FlBoxChild, EveryWayOutOfTheBoxEndsTheProgramAsAsked) {
  struct Case {
    const wchar_t* name;
    const wchar_t* settings;
    int button;  // -1: Esc
    DWORD exitCode;
  } cases[] = {
      {L"close", L"", boxClose, 1},
      {L"continue", L"", boxContinue, 0},
      // With the other threads paused meanwhile the box still answers and the program goes on.
      {L"pausedContinue", L"PauseThreads=true", boxContinue, 0},
      {L"restart", L"", boxRestart, 2},
      {L"esc", L"", -1, 0},
      {L"escFocusedClose", L"FocusedBtn=6", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(report_.c_str());
    DeleteFileW((report_ + L".restart").c_str());
    HWND box = Start(c.settings);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(GetDlgItem(box, 100 + boxClose), nullptr);
    if (c.button == boxClose) EXPECT_FALSE(SaveWindowPng(box, L"boxChild_full").empty());
    if (c.button < 0) {
      HWND focus = AwaitFocus(box);
      ASSERT_NE(focus, nullptr);
      PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    } else {
      ClickBoxButton(box, static_cast<TBoxButton>(c.button));
    }
    EXPECT_EQ(ExitCode(), c.exitCode);
    // Whichever way: the report is in the bug report file.
    EXPECT_NE(ReadFileBytes(report_).find(kMessage), std::string::npos);
    if (c.exitCode == 2) {
      // The new process was started with the same command line and holds the time ring.
      EXPECT_TRUE(WaitFor([&] { return !ReadFileBytes(report_ + L".restart").empty(); }, 15000));
      EXPECT_EQ(ReadFileBytes(report_ + L".restart"), "restarted 1\n");
    }
  }
}

// A control that took the mouse (a drag, a slider move) and threw out of its window procedure:
// the box comes up, and once the user continues the control no longer holds the mouse.
TEST_F(FlBoxChild, AControlThatThrewHoldingTheMouseLetsItGo) {
  HWND box = nullptr;
  ASSERT_TRUE(PressCapturePanel(L"", [&] { return (box = WaitForClassWindow(kid_.Pid(), kBoxClass, 100)) != nullptr; }))
      << "no box came";
  ClickBoxButton(box, boxContinue);
  EXPECT_EQ(ExitCode(), 0u) << "4: the control still held the mouse";
  EXPECT_NE(ReadFileBytes(report_).find(kMessage), std::string::npos);
}

// The same control throwing again when its mode is cancelled, with nobody to answer a box: the
// report of the press's throw comes once, the cancel's throw at most once (it is not cancelled
// again from inside its own cancel), the control no longer holds the mouse, and the program goes
// on.
TEST_F(FlBoxChild, AControlThatThrowsAgainOnTheCancelIsCancelledOnce) {
  ASSERT_TRUE(PressCapturePanel(L"cancelthrows GnShowCfg=4 AutoSave=true",
                                [&] { return !ReadFileBytes(report_).empty(); }))
      << "no report came";
  EXPECT_EQ(ExitCode(), 0u) << "4: the control still held the mouse";
  // Each report of the file with its count (a report saved again counts once more).
  const std::string file = ReadFileBytes(report_);
  const std::wstring text(file.begin(), file.end());
  int pressThrows = 0, cancelThrows = 0;
  for (size_t at = text.find(L"date/time"); at != std::wstring::npos;) {
    const size_t next = text.find(L"\r\ndate/time", at + 2);
    const std::wstring report = text.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
    const std::wstring count = ReportHeaderField(report, L"count");
    const int n = count.empty() ? 1 : _wtoi(count.c_str());
    const std::wstring message = ReportHeaderField(report, L"exception message");
    if (message == L"The schedule could not be read. Its third line is damaged.") pressThrows += n;
    else if (message == L"The drag could not be cancelled.") cancelThrows += n;
    else ADD_FAILURE() << "another report: " << std::string(message.begin(), message.end());
    at = next;
  }
  EXPECT_EQ(pressThrows, 1) << file.substr(0, 2000);
  EXPECT_LE(cancelThrows, 1) << file.substr(0, 2000);
}

TEST_F(FlBoxChild, CountdownClicksByItselfAndAFocusChangeStopsIt) {
  HWND box = Start(L"AutoClose=1 AutoDelay=1");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(ExitCode(30000), 1u) << "the countdown closes the program";

  // Ten seconds leave a busy machine far more than it needs to move the focus before the
  // countdown ends; the wait after the move outlasts what was left of it (the countdown began
  // before the box was found).
  box = Start(L"AutoClose=1 AutoDelay=10");
  const DWORD shown = GetTickCount();
  ASSERT_NE(box, nullptr);
  HWND focused = GetDlgItem(box, 100 + boxClose);
  EXPECT_TRUE(WaitFor([&] { return FocusOf(box) == focused; }, 9000)) << "the counting button has the focus";
  PostMessageW(focused, WM_KEYDOWN, VK_TAB, 0);
  PostMessageW(focused, WM_KEYUP, VK_TAB, 0);
  EXPECT_TRUE(WaitFor([&] { return FocusOf(box) != focused; }, 9000));
  const DWORD left = 12000 - std::min<DWORD>(GetTickCount() - shown, 10000);
  EXPECT_EQ(WaitForSingleObject(kid_.Process(), left), static_cast<DWORD>(WAIT_TIMEOUT)) << "the countdown went on";
  ClickBoxButton(box, boxContinue);
  EXPECT_EQ(ExitCode(), 0u);
}

// Ctrl+C in the box copies the report as far as it is when the box shows it, else the message.
TEST_F(FlBoxChild, CtrlCCopiesTheReportOrOnlyTheMessage) {
  for (bool showReport : {false, true}) {
    SCOPED_TRACE(showReport ? "AutoShowBugRep on" : "AutoShowBugRep off");
    ClearClipboard();
    HWND box = Start(showReport ? L"AutoShowBugRep=true" : L"AutoShowBugRep=false");
    ASSERT_NE(box, nullptr);
    // The keys go to the foreground window's focus: both are waited for.
    SetForegroundWindow(box);
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == box && FocusOf(box) != nullptr; }, 20000));
    // A chord that the system may have cut is pressed again if nothing was copied.
    std::wstring clip;
    for (int press = 0; press < 3; ++press) {
      const bool whole = SendChord({VK_CONTROL, 'C'});
      if (WaitFor([&] { return !(clip = Clipboard()).empty(); }, whole ? 20000 : 5000) || whole) break;
    }
    if (showReport) {
      EXPECT_NE(clip.find(L"exception message"), std::wstring::npos) << clip.substr(0, 200);
      EXPECT_NE(clip.find(L"main thread"), std::wstring::npos);
    } else {
      EXPECT_EQ(clip, L"The schedule could not be read. Its third line is damaged.");
    }
    ClickBoxButton(box, boxContinue);
    EXPECT_EQ(ExitCode(), 0u);
  }
}

TEST_F(FlBoxChild, DetailsTurnTheDetailBoxIntoTheFullBox) {
  HWND small = Start(L"GnShowCfg=2");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(FindWindowExW(small, nullptr, WC_TABCONTROLW, nullptr), nullptr);
  EXPECT_FALSE(SaveWindowPng(small, L"boxChild_detail").empty());
  ClickBoxButton(small, boxDetails);
  HWND full = WaitForClassWindow(kid_.Pid(), kBoxClass, 10000, small);
  ASSERT_NE(full, nullptr);
  EXPECT_NE(FindWindowExW(full, nullptr, WC_TABCONTROLW, nullptr), nullptr) << "the report tabs show";
  EXPECT_FALSE(SaveWindowPng(full, L"boxChild_fullAfterDetails").empty());
  ClickBoxButton(full, boxClose);
  EXPECT_EQ(ExitCode(), 1u);
}

// The assistant of the show setting runs instead of the box; its answers go into the report.
// An assistant the settings do not define shows the full box.
TEST_F(FlBoxChild, TheAssistantsAnswersReachTheReport) {
  HWND page = Start(L"GnShowCfg=1 GnAssis=SendAssistant", kPageClass);
  ASSERT_NE(page, nullptr);
  std::vector<HWND> edits = ChildrenOfClass(page, L"Edit");
  ASSERT_EQ(edits.size(), 2u);
  TypeText(edits[0], L"Ada Walker");
  TypeText(edits[1], L"ada@example.org");
  WaitFor([] { return false; }, 300);
  EXPECT_FALSE(SaveWindowPng(page, L"boxChild_assistantContact").empty());
  ASSERT_TRUE(ClickPageButton(page, L"Continue"));
  HWND details = WaitForClassWindow(kid_.Pid(), kPageClass, 10000, page);
  ASSERT_NE(details, nullptr);
  edits = ChildrenOfClass(details, L"Edit");
  ASSERT_EQ(edits.size(), 2u);
  TypeText(edits[0], L"It happened while the schedule was loading.");
  WaitFor([] { return false; }, 300);
  EXPECT_FALSE(ClickPageButton(details, L"Continue", 2000)) << "both answers are needed";
  TypeText(edits[1], L"Every time.");
  WaitFor([] { return false; }, 300);
  EXPECT_FALSE(SaveWindowPng(details, L"boxChild_assistantDetails").empty());
  ASSERT_TRUE(ClickPageButton(details, L"Continue"));
  EXPECT_EQ(ExitCode(), 0u) << "after the assistant the program goes on";
  const std::string report = ReadFileBytes(report_);
  // One-line answers are header fields, the multi-line ones sections of their own.
  const size_t name = report.find("contact name");
  ASSERT_NE(name, std::string::npos) << report.substr(0, 1500);
  const std::string nameLine = report.substr(name, report.find("\r\n", name) - name);
  EXPECT_NE(nameLine.find(": Ada Walker"), std::string::npos) << nameLine;
  EXPECT_NE(report.find("ada@example.org"), std::string::npos);
  EXPECT_NE(report.find("\r\n\r\nerror details:\r\nIt happened while the schedule was loading.\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\n\r\nreproducible:\r\nEvery time."), std::string::npos);

  HWND box = Start(L"GnShowCfg=1 GnAssis=NoSuchAssistant");
  ASSERT_NE(box, nullptr);
  ClickBoxButton(box, boxClose);
  EXPECT_EQ(ExitCode(), 1u);
}

// "send bug report" runs the send assistant over the box first; cancelling it sends nothing and
// the box stays. What was typed on a finished page is offered again by the next assistant.
TEST_F(FlBoxChild, TheSendButtonsAssistantRemembersWhatWasTyped) {
  HWND box = Start(L"");
  ASSERT_NE(box, nullptr);
  ClickBoxButton(box, boxSend);
  HWND page = WaitForClassWindow(kid_.Pid(), kPageClass);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(GetWindow(page, GW_OWNER), box);
  EXPECT_EQ(GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "the box does not cover its assistant";
  std::vector<HWND> edits = ChildrenOfClass(page, L"Edit");
  ASSERT_EQ(edits.size(), 2u);
  TypeText(edits[0], L"Ada Walker");
  TypeText(edits[1], L"ada@example.org");
  ASSERT_TRUE(ClickPageButton(page, L"Continue"));
  HWND details = WaitForClassWindow(kid_.Pid(), kPageClass, 10000, page);
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(ClickPageButton(details, L"Cancel"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(details); }, 5000));
  EXPECT_TRUE(IsWindow(box)) << "a cancelled assistant cancels the send only";
  EXPECT_TRUE(WaitFor([&] { return (GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }, 3000));

  ClickBoxButton(box, boxSend);
  page = WaitForClassWindow(kid_.Pid(), kPageClass);
  ASSERT_NE(page, nullptr);
  edits = ChildrenOfClass(page, L"Edit");
  ASSERT_EQ(edits.size(), 2u);
  // Another process's edit tells its text only when asked with a message.
  wchar_t text[64] = {};
  SendMessageW(edits[0], WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, L"Ada Walker");
  SendMessageW(edits[1], WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, L"ada@example.org");
  EXPECT_FALSE(SaveWindowPng(page, L"boxChild_sendAssistantRemembered").empty());
  ASSERT_TRUE(ClickPageButton(page, L"Cancel"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(page); }, 5000));
  ClickBoxButton(box, boxClose);
  EXPECT_EQ(ExitCode(), 1u);
}

}  // namespace
