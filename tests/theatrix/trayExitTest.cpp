// Exit, and the end of the session, while this PC's and a network PC's settings dialogs both hold
// changes not applied yet, driven as a user does: the boxes ticked and the buttons clicked with
// the mouse. A dialog closed while another asks is passed over, the end goes on with the ones
// that remain, and one question shows at a time.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the tree's virtual bases
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "settingsIntf.h"
#include "theatrixFixture.h"
#include "theatrixRegistry.h"
#include "zetStrings.h"

#include <commctrl.h>

using namespace testsupport;
using namespace thxtest;

namespace {

constexpr wchar_t kSmoothMotion[] = L"enable smooth motion frame rate conversion";
constexpr wchar_t kHome[] = L"\"HOME\" (127.0.0.1)", kDen[] = L"\"DEN\" (127.0.0.2)";
constexpr const char* kSpareDevices[] = {"devSpareA", "devSpareB"};

// The question names the PC whose settings it asks about.
std::wstring QuestionText(const std::wstring& pc) {
  return L"The changes made to the Ravelo settings of " + pc +
         L" were not applied yet.\r\n\r\nDo you want to save them before Theatrix closes?";
}

std::string Blob(const std::string& exported) { return std::string("zcfg\x01\0\0\0\0\0\0\0\0\0\0\0", 16) + exported; }

// The first shown descendant window for which this holds.
HWND ShownChildWhere(HWND parent, const std::function<bool(HWND)>& holds) {
  struct Look {
    const std::function<bool(HWND)>& holds;
    HWND found = nullptr;
  } look{holds};
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM lp) -> BOOL {
        auto* look = reinterpret_cast<Look*>(lp);
        if (!IsWindowVisible(w) || !look->holds(w)) return TRUE;
        look->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&look));
  return look.found;
}

// A child window whose text, without its access key mark, is this.
HWND ChildByText(HWND parent, const std::wstring& text) {
  return ShownChildWhere(parent, [&](HWND w) {
    wchar_t buf[256] = {};
    GetWindowTextW(w, buf, 256);
    std::wstring s(buf);
    s.erase(std::remove(s.begin(), s.end(), L'&'), s.end());
    return s == text;
  });
}

// A child window of this class.
HWND ChildOfClass(HWND parent, const wchar_t* cls) {
  return ShownChildWhere(parent, [&](HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    return wcscmp(name, cls) == 0;
  });
}

// A process's visible top-level windows, topmost first.
std::vector<HWND> ShownWindows(DWORD pid) {
  struct Look {
    DWORD pid;
    std::vector<HWND> found;
  } look{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* look = reinterpret_cast<Look*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == look->pid && IsWindowVisible(w)) look->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&look));
  return look.found;
}

std::wstring Caption(HWND w) {
  wchar_t caption[128] = {};
  GetWindowTextW(w, caption, 128);
  return caption;
}

// The visible question boxes of a process.
std::vector<HWND> Questions(DWORD pid) {
  std::vector<HWND> found;
  for (HWND w : ShownWindows(pid))
    if (Caption(w) == L"Question...") found.push_back(w);
  return found;
}

std::wstring BoxText(HWND box) {
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);
  return text;
}

// Why the question is not above this dialog, or "" when it is: by the z-order, and the window that
// a click on the question's middle meets.
std::string QuestionAbove(HWND box, HWND dialog) {
  bool above = false;
  for (HWND w = GetWindow(box, GW_HWNDNEXT); w && !above; w = GetWindow(w, GW_HWNDNEXT)) above = w == dialog;
  if (!above) return "the dialog lies above the question";
  RECT r{};
  GetWindowRect(box, &r);
  if (GetAncestor(WindowFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}), GA_ROOT) != box)
    return "a click on the question's middle meets another window";
  return "";
}

// The window that has the keyboard focus in the thread of another process's window.
HWND FocusOf(HWND wnd) {
  GUITHREADINFO info{sizeof info};
  return GetGUIThreadInfo(GetWindowThreadProcessId(wnd, nullptr), &info) ? info.hwndFocus : nullptr;
}

// Why the question is not the active window, or "" when it is. On a loaded machine the X
// server's focus events reach Wine late, and one that tells of a window gone from the focus can
// leave the system with no active window after the question took it: then the question must
// still be its thread's active window (a click on it, above everything, gives it the keys back).
std::string QuestionActive(HWND box) {
  const HWND active = GetForegroundWindow();
  if (active == box) return "";
  if (!active) {
    GUITHREADINFO info{sizeof info};
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info) && info.hwndActive == box) return "";
    return "no window is active, and the question is not its thread's active window";
  }
  wchar_t cls[64] = {};
  GetClassNameW(active, cls, 64);
  return "the question is not the active window, \"" + Utf16ToUtf8(Caption(active)) + "\" (" + Utf16ToUtf8(cls) +
         ") is";
}

// The same, and the question lies above the dialog.
std::string QuestionInFront(HWND box, HWND dialog) {
  const std::string active = QuestionActive(box);
  return active.empty() ? QuestionAbove(box, dialog) : active;
}

// The screen as it shows a window's rectangle now (or the rectangle that holds two windows), with
// what lies above the window (a picture of the window alone would lift it above everything first).
void SaveScreenOf(HWND w, const std::wstring& name, HWND also = nullptr) {
  WaitFor([] { return false; }, 500);  // painted
  RECT r{}, r2{};
  if (also && GetWindowRect(also, &r2) && GetWindowRect(w, &r)) UnionRect(&r, &r, &r2);
  std::vector<unsigned char> px;
  if ((also || GetWindowRect(w, &r)) && CaptureScreenRect(r, px))
    WritePng(ArtifactDir() + name + L".png", px, r.right - r.left, r.bottom - r.top);
}

void ClickMiddle(HWND w) {
  RECT rc{};
  GetClientRect(w, &rc);
  SendClick(w, POINT{rc.right / 2, rc.bottom / 2});
}

// Keys as a user presses them, one chord after the other.
using Keys = std::vector<std::vector<WORD>>;
const std::vector<WORD> kTab{VK_TAB};

// Answers a message box with real keys: the box must be the active window, and each Tab moves
// its focus on to another of its buttons; then the box goes.
void AnswerWithKeys(HWND box, const Keys& keys, const std::string& what) {
  ASSERT_TRUE(WaitFor([&] { return QuestionActive(box).empty(); }, 15000)) << what << ": " << QuestionActive(box);
  if (!GetForegroundWindow()) {
    // Keys go to the foreground window; with none a user clicks the box's text first.
    std::cout << what << ": no window active, a click on the box's text\n";
    ClickMiddle(GetDlgItem(box, 0xFFFF));
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == box; }, 15000)) << what;
  }
  for (const auto& chord : keys) {
    const HWND before = FocusOf(box);
    SendChord(chord);
    if (chord == kTab) {
      EXPECT_TRUE(WaitFor([&] {
        const HWND now = FocusOf(box);
        return now && now != before && GetParent(now) == box;
      }, 15000)) << what << ": Tab moves on to the next button";
    }
  }
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }, 15000)) << what << ": the keys did not answer the box";
}

class TrayExit : public testing::Test {
 protected:
  void SetUp() override {
    UseFreePort();
    SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "ShowTrayIcon", 1);
    // Both dialogs open on the smooth motion page.
    SetRegString(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", L"LastSettingsKey", L"rendering\\smoothMotion");
    dir_ = MakeTempDir(L"trayexit");
    ZetPtr<IFolder> root;
    CreateDefaultSettings(root);
    // Two devices that no display matches, which the user may delete.
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
    ASSERT_TRUE(devices);
    for (const char* id : kSpareDevices) {
      ZetPtr<IFolder> device;
      NewDeviceFolder(devices.get(), id, "beamer", AnsiToWide(id), device);
      ASSERT_TRUE(device && devices->AddFolder(device));
    }
    WriteBytes(dir_ + L"blob.bin", Blob(root->Export()));
    auto smooth = ZetCast<IBooleanValue>(root->FindValue("smoothMotionEnabled", true));
    ASSERT_TRUE(smooth);
    smooth->SetValue(!smooth->GetValue());
    ticked_ = Blob(root->Export());

    const std::wstring settings = L" --settings \"" + dir_ + L"blob.bin\"";
    ASSERT_TRUE(local_.Start(dir_, L"local", L"--computer HOME" + settings));
    ASSERT_TRUE(den_.Start(dir_, L"den", L"--bind 127.0.0.2 --computer DEN" + settings));
    ASSERT_TRUE(tray_.Start(L"Theatrix.exe", L""));
    ASSERT_TRUE(WaitFor([&] { return local_.Count("connected") == 1 && den_.Count("connected") == 1; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return (handler_ = FindProcessWindowOfClass(tray_.Pid(), L"zetToolsMsgHandlerWindow", false)); }));

    // This PC's settings are the menu's first item, the network PC's the first of its submenu.
    local_dialog_ = OpenSettings(L"e", L"Ravelo settings - \"HOME\" (127.0.0.1)");
    ASSERT_TRUE(local_dialog_);
    den_dialog_ = OpenSettings(L"de", L"Ravelo settings - \"DEN\" (127.0.0.2)");
    ASSERT_TRUE(den_dialog_);
    // Side by side, as a user would drag them: both open in the middle of the screen.
    SetWindowPos(local_dialog_, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(den_dialog_, nullptr, 830, 520, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND d : {local_dialog_, den_dialog_}) {
      HWND check = ChildByText(d, kSmoothMotion), apply = ChildByText(d, L"Apply");
      ASSERT_TRUE(check && apply);
      SendClick(check, POINT{8, 8});
      ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(apply) != FALSE; })) << "the tick enables Apply";
    }
  }

  void TearDown() override {
    if (TrayRunning()) RunChild(L"Theatrix.exe", L"quit", 15000);
    WaitFor([] { return !TrayRunning(); }, 15000);
    DeleteRegEntry(HKEY_CURRENT_USER, "Software\\pelmor\\Ravelo", "LastSettingsKey");
  }

  // Opens the tray menu and chooses with the items' access keys (a submenu's key opens it).
  void Menu(const std::wstring& keys) {
    PostMessageW(handler_, 1067, 1, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (menu = FindProcessWindowOfClass(tray_.Pid(), L"#32768", true)); }, 15000));
    for (wchar_t k : keys) PostMessageW(menu, WM_CHAR, k, 0);
    ASSERT_TRUE(WaitFor([&] { return !FindProcessWindowOfClass(tray_.Pid(), L"#32768", true); }, 15000));
  }

  // Chooses a settings item and waits for its dialog. The program asks the PC for its settings
  // with a time-out of three seconds; on a loaded machine the answer can come later, and the
  // program says so in a box: a user would close it and choose again, and so does this (twice at
  // most), saying so in the output. Any other outcome fails with the windows the program shows.
  HWND OpenSettings(const std::wstring& keys, const std::wstring& caption) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      Menu(keys);
      if (HasFatalFailure()) return nullptr;
      HWND dialog = nullptr, box = nullptr;
      WaitFor([&] {
        dialog = FindProcessWindow(tray_.Pid(), caption, 0);
        box = FindProcessWindow(tray_.Pid(), L"zet home cinema control...", 0);
        return dialog || box;
      }, 30000);
      if (dialog) return dialog;
      if (!box || attempt == 3) break;
      std::cout << "attempt " << attempt << " of " << Utf16ToUtf8(caption) << ": \"" << Utf16ToUtf8(BoxText(box)) << "\"\n";
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      WaitFor([&] { return !IsWindow(box); }, 15000);
    }
    std::string shown;
    for (HWND w : ShownWindows(tray_.Pid())) shown += " \"" + Utf16ToUtf8(Caption(w)) + "\"";
    ADD_FAILURE() << "no dialog " << Utf16ToUtf8(caption) << "; the program shows:" << shown;
    return nullptr;
  }

  // Waits until the program's main thread has handled what came before (it answers a sent
  // message only from a message loop).
  bool Settled() {
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(handler_, WM_NULL, 0, 0, SMTO_NORMAL, 15000, &r) != 0;
  }

  // The one question that shows, asked by this dialog of that PC.
  HWND AwaitQuestion(HWND asker, const wchar_t* pc = kHome) {
    std::vector<HWND> boxes;
    EXPECT_TRUE(WaitFor([&] { return !(boxes = Questions(tray_.Pid())).empty(); }, 15000));
    EXPECT_TRUE(Settled());
    boxes = Questions(tray_.Pid());
    EXPECT_EQ(boxes.size(), 1u) << "one question at a time";
    if (boxes.empty()) return nullptr;
    EXPECT_EQ(BoxText(boxes[0]), QuestionText(pc));
    EXPECT_EQ(GetWindow(boxes[0], GW_OWNER), asker) << "the dialog that holds the changes asks";
    return boxes[0];
  }

  // The program ended by itself, with exit code 0.
  void EndsWithZero() {
    DWORD code = 99;
    EXPECT_TRUE(tray_.Wait(20000, &code)) << "Theatrix stayed";
    EXPECT_EQ(code, 0u);
  }

  std::wstring dir_;
  std::string ticked_;  // the settings blob with the box ticked
  TFake local_, den_;
  Child tray_;
  HWND handler_ = nullptr, local_dialog_ = nullptr, den_dialog_ = nullptr;
};

class TrayExitAnswer : public TrayExit, public testing::WithParamInterface<int> {};

// The end of the Windows session as the system asks it: one window after the other, each answer
// awaited; the answer, or -1 when none came.
std::future<LRESULT> QueryEndSession(HWND w) {
  return std::async(std::launch::async, [w] {
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &r) ? LRESULT(r)
                                                                                                       : LRESULT(-1);
  });
}

LRESULT Answer(std::future<LRESULT>& f) {
  return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? f.get() : LRESULT(-2);
}

}  // namespace

// The tray's Exit asks this PC's dialog first. While it asks, the network PC's dialog is closed
// with its Cancel button (and, before No, Exit is chosen once more: no second question comes);
// the answer decides this PC's changes, the closed dialog is passed over, and the program ends.
TEST_P(TrayExitAnswer, ADialogClosedWhileAnotherAsksIsPassedOverAndTheExitGoesOn) {
  const int answer = GetParam();
  ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
  HWND box = AwaitQuestion(local_dialog_);
  ASSERT_TRUE(box);
  SaveWindowPng(box, answer == IDYES ? L"tray-exit-question-yes" : L"tray-exit-question-no");
  if (answer == IDNO) {
    ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Questions(tray_.Pid()).size(), 1u) << "a second Exit asked over the first";
  }

  ClickMiddle(ChildByText(den_dialog_, L"Cancel"));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(den_dialog_); }, 15000));
  ClickMiddle(GetDlgItem(box, answer));
  EndsWithZero();
  EXPECT_EQ(local_.Count("cmd 1 SetSettings"), answer == IDYES ? 1u : 0u);
  if (answer == IDYES) {
    EXPECT_EQ(local_.Count("cmd 1 SetSettings " + Hex(ticked_)), 1u) << "the ticked box was saved";
  }
  EXPECT_EQ(den_.Count("cmd 1 SetSettings"), 0u) << "the closed dialog's changes went with it";
}

INSTANTIATE_TEST_SUITE_P(NoAndYes, TrayExitAnswer, testing::Values(IDNO, IDYES));

// The session's end asks this PC's dialog; the network PC's dialog is closed meanwhile, and the
// system then finds no window of it to ask. Later, while the Exit asks, the session's end is
// refused without a second question, and the Exit goes on.
TEST_F(TrayExit, TheSessionsEndAsksOneQuestionAtATime) {
  std::future<LRESULT> local = QueryEndSession(local_dialog_);
  HWND box = AwaitQuestion(local_dialog_);
  ASSERT_TRUE(box);
  ClickMiddle(ChildByText(den_dialog_, L"Cancel"));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(den_dialog_); }, 15000));
  ClickMiddle(GetDlgItem(box, IDNO));
  EXPECT_EQ(Answer(local), TRUE);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(den_dialog_); }, 15000)) << "the closed dialog is freed";
  // No saves nothing and keeps the dialog until the session ends the program.
  EXPECT_FALSE(tray_.Wait(0));
  EXPECT_TRUE(IsWindowVisible(local_dialog_));
  EXPECT_TRUE(IsWindowEnabled(ChildByText(local_dialog_, L"Apply")));

  ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
  box = AwaitQuestion(local_dialog_);
  ASSERT_TRUE(box);
  std::future<LRESULT> during = QueryEndSession(local_dialog_);
  EXPECT_EQ(Answer(during), FALSE) << "the question that shows decides";
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Questions(tray_.Pid()).size(), 1u);
  ClickMiddle(GetDlgItem(box, IDNO));
  EndsWithZero();
  EXPECT_EQ(local_.Count("cmd 1 SetSettings"), 0u);
  EXPECT_EQ(den_.Count("cmd 1 SetSettings"), 0u);
}

// While the Exit asks, the question stays in front of the settings dialogs and keeps the keys:
// after another dialog closes it is the active window again, a dialog opened from the tray
// meanwhile opens below it, and "Edit Ravelo Settings..." for the dialog that asks does not
// raise that dialog over it.
TEST_F(TrayExit, TheQuestionStaysInFrontOfTheDialogsMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
  HWND box = AwaitQuestion(local_dialog_);
  ASSERT_TRUE(box);
  ClickMiddle(ChildByText(den_dialog_, L"Cancel"));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(den_dialog_); }, 15000));
  EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == box; }, 15000)) << "after the other dialog closed";

  ASSERT_NO_FATAL_FAILURE(Menu(L"de"));
  const HWND den = FindProcessWindow(tray_.Pid(), L"Ravelo settings - \"DEN\" (127.0.0.2)", 20000);
  ASSERT_TRUE(den && den != den_dialog_);
  ASSERT_TRUE(Settled());
  // Over the question, as both open in the middle of the screen (this PC's dialog, which the
  // question is centred on, was moved aside).
  RECT q{}, r{};
  GetWindowRect(box, &q);
  GetWindowRect(den, &r);
  SetWindowPos(den, nullptr, std::max<int>(0, (q.left + q.right - (r.right - r.left)) / 2),
               std::max<int>(0, (q.top + q.bottom - (r.bottom - r.top)) / 2), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(WaitFor([&] { return QuestionInFront(box, den).empty(); }, 15000))
      << "a dialog opened meanwhile: " << QuestionInFront(box, den);
  SaveScreenOf(den, L"tray-exit-question-over-new-dialog");

  ASSERT_NO_FATAL_FAILURE(Menu(L"e"));
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(WaitFor([&] { return QuestionInFront(box, local_dialog_).empty(); }, 15000))
      << "the dialog that asks, chosen again: " << QuestionInFront(box, local_dialog_);
  EXPECT_EQ(Questions(tray_.Pid()).size(), 1u);

  ClickMiddle(GetDlgItem(box, IDNO));
  EndsWithZero();
  EXPECT_EQ(local_.Count("cmd 1 SetSettings"), 0u);
  EXPECT_EQ(den_.Count("cmd 1 SetSettings"), 0u);
}

// While the Exit asks for this PC's settings, the network PC's dialog stays fully usable by mouse
// and keys, and the question comes back in front of it the moment it is left: for the dialog that
// asks (a click on it), or for another program. Each PC's question names its PC.
TEST_F(TrayExit, AnotherDialogStaysUsableWhileTheQuestionWaitsAndTheQuestionComesBackWhenItIsLeft) {
  ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
  HWND box = AwaitQuestion(local_dialog_);
  ASSERT_TRUE(box);
  // The network PC's dialog with its corner at the question's middle: raised, it covers the
  // question's lower right quarter; the dialog that asks shows at the upper left.
  RECT q{};
  GetWindowRect(box, &q);
  SetWindowPos(den_dialog_, nullptr, (q.left + q.right) / 2, (q.top + q.bottom) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(Settled());
  // A click on an empty spot of the dialog, beside its buttons, raises it over the question.
  auto clickDen = [&] {
    SendClick(den_dialog_, POINT{400, 432});
    return WaitFor([&] { return GetForegroundWindow() == den_dialog_; }, 15000);
  };
  ASSERT_TRUE(clickDen()) << "a click into the other dialog activates it";
  EXPECT_TRUE(WaitFor([&] { return !QuestionAbove(box, den_dialog_).empty(); }, 15000))
      << "the dialog is in front while it is used";
  SaveScreenOf(den_dialog_, L"tray-exit-other-dialog-used", local_dialog_);

  // Its keys: Tab moves on within the dialog, Alt+A applies its change.
  const HWND apply = ChildByText(den_dialog_, L"Apply"), check = ChildByText(den_dialog_, kSmoothMotion);
  ASSERT_TRUE(apply && check);
  const HWND before = FocusOf(den_dialog_);
  SendKey(VK_TAB);
  EXPECT_TRUE(WaitFor([&] {
    const HWND now = FocusOf(den_dialog_);
    return now && now != before && GetAncestor(now, GA_ROOT) == den_dialog_;
  }, 15000)) << "Tab in the other dialog";
  SendChord({VK_MENU, 'A'});
  EXPECT_TRUE(WaitFor([&] { return den_.Count("cmd 1 SetSettings") == 1; }, 15000)) << "Alt+A in the other dialog";
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(apply); }, 15000));
  // And its mouse: the box unticked again is a change to apply.
  SendClick(check, POINT{8, 8});
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 15000));

  // Left for the dialog that asks: a click on it brings the question, active.
  SendClick(local_dialog_, POINT{30, 30});
  EXPECT_TRUE(WaitFor([&] { return QuestionInFront(box, den_dialog_).empty(); }, 15000))
      << "after a click on the dialog that asks: " << QuestionInFront(box, den_dialog_);
  SaveScreenOf(den_dialog_, L"tray-exit-question-back-for-asker", local_dialog_);

  // Left for another program: the question comes in front of the dialog, and that program keeps
  // the activation.
  ASSERT_TRUE(clickDen());
  const HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 1250, 40, 300,
                                     200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  SendClick(other, POINT{20, 20});
  EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == other; }, 15000));
  EXPECT_TRUE(WaitFor([&] { return QuestionAbove(box, den_dialog_).empty(); }, 15000))
      << "after a click on another program: " << QuestionAbove(box, den_dialog_);
  SaveScreenOf(den_dialog_, L"tray-exit-question-back-for-other-program", local_dialog_);
  DestroyWindow(other);

  // No for this PC; then the network PC asks in its own words.
  ClickMiddle(GetDlgItem(box, IDNO));
  HWND denBox = nullptr;
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }, 15000));
  denBox = AwaitQuestion(den_dialog_, kDen);
  ASSERT_TRUE(denBox);
  SaveWindowPng(denBox, L"tray-exit-question-den");
  ClickMiddle(GetDlgItem(denBox, IDNO));
  EndsWithZero();
  EXPECT_EQ(local_.Count("cmd 1 SetSettings"), 0u);
  EXPECT_EQ(den_.Count("cmd 1 SetSettings"), 1u) << "the change applied with Alt+A, not the one after it";
}

// From the tray menu's Exit to its last question the program keeps the activation for its own
// windows: no other program's window (the notification area's) is handed it when the menu goes
// or when a dialog closes after its Yes. Such a program takes the activation on its own thread
// when it comes to it, on a loaded machine after the next question showed, whose keys then went
// nowhere.
TEST_F(TrayExit, TheActivationStaysWithTheProgramFromTheMenuToTheLastQuestion) {
  testsupport::ForegroundLog foregrounds;
  ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
  HWND box = AwaitQuestion(local_dialog_);
  ASSERT_TRUE(box);
  // Yes: this PC's dialog saves and closes.
  ASSERT_NO_FATAL_FAILURE(AnswerWithKeys(box, {{VK_RETURN}}, "this PC's question"));
  EXPECT_TRUE(WaitFor([&] { return local_.Count("cmd 1 SetSettings " + Hex(ticked_)) == 1; }, 15000));
  HWND denBox = AwaitQuestion(den_dialog_, kDen);
  ASSERT_TRUE(denBox);
  // Cancel: the program stays, with the network PC's dialog and its change.
  ASSERT_NO_FATAL_FAILURE(AnswerWithKeys(denBox, {{VK_ESCAPE}}, "the network PC's question"));
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == den_dialog_; }, 15000)) << "the dialog has the keys again";
  EXPECT_EQ(foregrounds.Stop(tray_.Pid()), "") << "windows of other programs were activated";
  EXPECT_TRUE(IsWindowEnabled(ChildByText(den_dialog_, L"Apply")));
  EXPECT_FALSE(tray_.Wait(0));
  EXPECT_EQ(den_.Count("cmd 1 SetSettings"), 0u);
}

namespace {

// One step of an Exit answered by keys: the PC whose question shows next, the keys pressed on
// it and the answer they give; a step without a PC chooses Exit again. Each script begins with
// an Exit.
struct KeyStep {
  const wchar_t* pc;
  Keys keys;
  int answer;
};

struct KeyScript {
  const char* name;
  std::vector<KeyStep> steps;
  size_t homeSaves, denSaves;  // the applies each PC gets by the end of the program
};

const KeyScript kKeyScripts[] = {
    // Esc calls the Exit off, Tab and Space answer No, and the network PC's Esc is its
    // question's Cancel, never the Cancel of the dialog behind it; n answers No, Return the
    // default button, Yes.
    {"CancelNoAndYes",
     {{kHome, {{VK_ESCAPE}}, IDCANCEL},
      {nullptr, {}, 0},
      {kHome, {kTab, {VK_SPACE}}, IDNO},
      {kDen, {{VK_ESCAPE}}, IDCANCEL},
      {nullptr, {}, 0},
      {kHome, {{'N'}}, IDNO},
      {kDen, {{VK_RETURN}}, IDYES}},
     0, 1},
    // The access keys, and Tab then Return.
    {"AccessKeysAndTab", {{kHome, {{VK_MENU, 'Y'}}, IDYES}, {kDen, {kTab, {VK_RETURN}}, IDNO}}, 1, 0},
};

void PrintTo(const KeyScript& script, std::ostream* os) { *os << script.name; }

class TrayExitKeys : public TrayExit, public testing::WithParamInterface<KeyScript> {};

}  // namespace

// The questions of the Exit answer to the keys of a message box, for this PC and for the network
// PC, whichever dialogs are open, and no key of a question reaches the dialog behind it.
TEST_P(TrayExitKeys, TheQuestionsAnswerToTheirKeys) {
  const KeyScript& script = GetParam();
  ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
  int step = 0;
  for (const KeyStep& s : script.steps) {
    const std::string what = "step " + std::to_string(++step);
    if (!s.pc) {
      ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
      continue;
    }
    const bool home = s.pc == kHome;
    const HWND asker = home ? local_dialog_ : den_dialog_;
    TFake& fake = home ? local_ : den_;
    const size_t saves = fake.Count("cmd 1 SetSettings");
    HWND box = AwaitQuestion(asker, s.pc);
    ASSERT_TRUE(box) << what;
    if (step == 1) SaveWindowPng(box, L"tray-exit-question-keys-" + AnsiToWide(script.name));
    ASSERT_NO_FATAL_FAILURE(AnswerWithKeys(box, s.keys, what));
    // The last answer lets the Exit go on to its end: the program and its windows go at once, and
    // what the answer did is checked by the end's counts below.
    if (&s == &script.steps.back()) break;
    ASSERT_TRUE(Settled());
    if (s.answer == IDYES) {
      EXPECT_TRUE(WaitFor([&] { return fake.Count("cmd 1 SetSettings") == saves + 1; }, 15000)) << what;
      EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(asker); }, 15000)) << what << ": Yes saves and closes";
    } else {
      EXPECT_EQ(fake.Count("cmd 1 SetSettings"), saves) << what;
      EXPECT_TRUE(IsWindowVisible(asker)) << what;
      EXPECT_TRUE(IsWindowEnabled(ChildByText(asker, L"Apply"))) << what << ": the change is still there";
    }
    if (s.answer == IDCANCEL) {
      // The Exit is called off: no question follows, and the program stays.
      EXPECT_TRUE(Questions(tray_.Pid()).empty()) << what;
      EXPECT_FALSE(tray_.Wait(0)) << what;
    }
  }
  EndsWithZero();
  EXPECT_EQ(local_.Count("cmd 1 SetSettings"), script.homeSaves);
  if (script.homeSaves) {
    EXPECT_EQ(local_.Count("cmd 1 SetSettings " + Hex(ticked_)), 1u) << "the ticked box was saved";
  }
  EXPECT_EQ(den_.Count("cmd 1 SetSettings"), script.denSaves);
}

INSTANTIATE_TEST_SUITE_P(Scripts, TrayExitKeys, testing::ValuesIn(kKeyScripts),
                         [](const testing::TestParamInfo<KeyScript>& info) { return std::string(info.param.name); });

// While the Exit asks, a box that another dialog opens (the question whether to delete a device)
// answers to its own keys, as it does at any other time: n and Esc keep the device, Tab moves on
// to No, Return takes the default button, Yes, and so does Alt+Y; no key of the box reaches the
// dialog behind it. That dialog's own keys still work meanwhile: its tree takes the arrows and
// Delete, and Return is its OK.
TEST_F(TrayExit, ABoxOpenedMeanwhileAnswersToItsKeys) {
  ASSERT_NO_FATAL_FAILURE(Menu(L"x"));
  HWND question = AwaitQuestion(local_dialog_);
  ASSERT_TRUE(question);
  const HWND tree = ChildOfClass(den_dialog_, L"SysTreeView32");
  ASSERT_TRUE(tree);
  POINT treeAt{40, 8};
  ClientToScreen(tree, &treeAt);
  // The question lies partly over the tree. On a loaded machine the display's note that the
  // question had the focus can reach Wine after the click that activated the dialog, and lift
  // the question again: a user who sees it come back clicks the dialog once more. A question
  // that keeps coming back in front of the dialog the user works in fails here.
  bool active = false;
  for (int click = 0; click < 3 && !active; ++click) {
    SendClick(den_dialog_, POINT{400, 432});
    active = WaitFor([&] { return GetForegroundWindow() == den_dialog_; }, 15000) && Settled() &&
             WaitFor([&] { return GetForegroundWindow() == den_dialog_; }, 1000) &&
             GetAncestor(WindowFromPoint(treeAt), GA_ROOT) == den_dialog_;
  }
  ASSERT_TRUE(active) << "a click activates the dialog, above the question";
  // The devices come first in the tree: its first item, opened afresh, and its first device.
  SendClick(tree, POINT{40, 8});
  if (!WaitFor([&] { return FocusOf(den_dialog_) == tree; }, 15000)) {
    auto name = [](HWND w) {
      wchar_t cls[64] = {};
      if (w) GetClassNameW(w, cls, 64);
      return "\"" + Utf16ToUtf8(w ? Caption(w) : L"") + "\" (" + Utf16ToUtf8(cls) + ")";
    };
    SaveScreenOf(den_dialog_, L"tray-exit-tree-click-lost", question);
    FAIL() << "a click into the tree focuses it; focus " << name(FocusOf(den_dialog_)) << ", foreground "
           << name(GetForegroundWindow()) << ", at the click " << name(GetAncestor(WindowFromPoint(treeAt), GA_ROOT));
  }
  auto selectFirstDevice = [&] {
    for (WORD key : {VK_HOME, VK_LEFT, VK_RIGHT, VK_DOWN}) SendKey(key);
    ASSERT_TRUE(Settled());
  };
  auto deviceCount = [&] {
    const auto devices = reinterpret_cast<LPARAM>(TreeView_GetRoot(tree));
    int n = 0;
    for (auto item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, devices); item;
         item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, item))
      ++n;
    return n;
  };
  int expected = 0;

  struct Case {
    const char* name;
    Keys keys;
    bool deletes;
  } cases[] = {{"n", {{'N'}}, false},
               {"Esc", {{VK_ESCAPE}}, false},
               {"Tab, Return", {kTab, {VK_RETURN}}, false},
               {"Return", {{VK_RETURN}}, true},
               {"Alt+Y", {{VK_MENU, 'Y'}}, true}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(selectFirstDevice());
    if (!expected) expected = deviceCount();
    EXPECT_EQ(deviceCount(), expected) << c.name;
    SendKey(VK_DELETE);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindProcessWindow(tray_.Pid(), L"Confirmation...", 0)); }, 15000)) << c.name;
    EXPECT_EQ(BoxText(box), L"Do you really want to delete this device?") << c.name;
    EXPECT_EQ(GetWindow(box, GW_OWNER), den_dialog_) << c.name;
    if (&c == cases) SaveScreenOf(den_dialog_, L"tray-exit-delete-box-meanwhile", box);
    ASSERT_NO_FATAL_FAILURE(AnswerWithKeys(box, c.keys, c.name));
    ASSERT_TRUE(Settled());
    if (c.deletes) --expected;
    // The dialog behind stays, with its other change, and the question still waits.
    EXPECT_TRUE(IsWindowVisible(den_dialog_)) << c.name;
    EXPECT_TRUE(IsWindowEnabled(ChildByText(den_dialog_, L"Apply"))) << c.name;
    EXPECT_EQ(Questions(tray_.Pid()), std::vector<HWND>{question}) << c.name;
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == den_dialog_ && FocusOf(den_dialog_) == tree; }, 15000))
        << c.name << ": the dialog has the keys again";
  }

  ASSERT_NO_FATAL_FAILURE(selectFirstDevice());
  EXPECT_EQ(deviceCount(), expected);

  // Return is the dialog's OK: it applies both deletes and the tick, and closes.
  SendKey(VK_RETURN);
  EXPECT_TRUE(WaitFor([&] { return den_.Count("cmd 1 SetSettings") == 1; }, 15000)) << "Return is the dialog's OK";
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(den_dialog_); }, 15000));
  for (const std::string& line : den_.Lines())
    if (line.rfind("cmd 1 SetSettings", 0) == 0)
      for (const char* id : kSpareDevices) {
        EXPECT_EQ(line.find(Hex(id)), std::string::npos) << id << " was deleted";
      }

  ASSERT_NO_FATAL_FAILURE(AnswerWithKeys(question, {{'N'}}, "the question"));
  EndsWithZero();
  EXPECT_EQ(local_.Count("cmd 1 SetSettings"), 0u);
}
