#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "flBase.h"
#include "flDelivery.h"
#include "flEvents.h"
#include "flException.h"
#include "flExceptionBox.h"
#include "flPresentation.h"
#include "flThreads.h"
#include "testSupport.h"
#include "zetMapFile.h"
#include "zetNotedLock.h"
#include "zetTypes.h"

using namespace testsupport;

namespace {

// What the boxes asked the program to do.
class TRecorder : public TFLPresentation {
 public:
  std::vector<std::wstring> calls;
  void RestartProcess(IFLException*) override { calls.push_back(L"restart"); }
  void TerminateWithExitCode(IFLException*, UINT code) override { calls.push_back(L"exit " + std::to_wstring(code)); }
  ZetPtr<INVBitmap> CaptureScreen(bool) override { return nullptr; }
};

std::vector<TExceptAction> gActions;
void RecordAction(IFLException*, TExceptAction action, HWND, bool&) { gActions.push_back(action); }

class FlExceptionBox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitLibraryModule();
    OpenThreadNameBuffer();
    MapFileInitialization();
  }
  void SetUp() override {
    SetFLPresentation(&rec);
    TFLEngineHooks hooks;
    hooks.fireAction = &RecordAction;
    SetFLEngineHooks(hooks);
    gActions.clear();
  }
  void TearDown() override {
    SetFLEngineHooks(TFLEngineHooks());
    SetFLPresentation(nullptr);
  }
  ZetPtr<IFLException> Exception(bool canContinue = true, TExceptType type = etNormal, bool complete = true,
                                 HMODULE module = nullptr) {
    TFLExceptionInit init;
    init.module = module;
    init.exceptObject = new ZetException(L"The tray menu could not be built. The settings file is damaged.");
    init.canContinue = canContinue;
    init.exceptType = type;
    init.dontCompleteYet = true;
    ZetPtr<IFLException> e = NewFLException(init);
    e->SetPropStr("Plugins", L"");
    e->SetPropBool("AutoSave", false);
    e->SetPropBool("AutoClip", false);
    if (complete) e->GetBugReport(true);
    return e;
  }
  static void Pump(DWORD ms = 100) {
    WaitFor([] { return false; }, ms);
  }
  TRecorder rec;
};

SIZE FixedText(int) { return SIZE{300, 13}; }

struct LayoutCase {
  const char* name;
  bool messageBox, details, picture;
  int widths[7];
  bool stacked;
  int count, top;
  // rows of the visible buttons (-1 hidden)
  int rows[7];
};

TEST(FlExceptionBoxLayout, ButtonArrangements) {
  const LayoutCase cases[] = {
      // send, show, continue, restart, close: the right column stacks, send and show on the last row
      {"stacked", false, false, false, {120, 0, 0, 130, 150, 140, 135}, true, 3, 7, {2, -1, -1, 2, 0, 1, 2}},
      // only close on the right: one row, one button height + 4 below the text
      {"close only", false, false, false, {120, 110, 0, 0, 0, 0, 135}, true, 2, 18, {1, 1, -1, -1, -1, -1, 1}},
      {"right only", false, false, false, {0, 0, 0, 0, 150, 140, 135}, false, 2, 18, {-1, -1, -1, -1, 1, 1, 1}},
      {"message box", true, true, false, {0, 0, 0, 79, 79, 0, 0}, false, 0, 18, {-1, -1, -1, 1, 1, -1, -1}},
      {"picture", true, false, true, {0, 0, 0, 0, 79, 0, 0}, false, 0, 31, {-1, -1, -1, -1, 1, -1, -1}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBoxLayoutInput in;
    in.messageBox = c.messageBox;
    in.details = c.details;
    in.picture = c.picture;
    std::copy(c.widths, c.widths + 7, in.widths);
    in.btnHeight = 22;
    in.measure = &FixedText;
    TBoxLayout l = ComputeBoxLayout(in);
    EXPECT_EQ(l.stacked, c.stacked);
    if (!c.messageBox) {
      EXPECT_EQ(l.count, c.count);
    }
    EXPECT_EQ(l.top, c.top);
    for (int b = 0; b < 7; ++b) {
      if (c.rows[b] < 0) {
        EXPECT_EQ(l.buttons[b].right, 0) << b;
        continue;
      }
      EXPECT_EQ(l.buttons[b].top, l.top + c.rows[b] * 26) << b;
      EXPECT_GE(l.buttons[b].left, 0) << b;
      EXPECT_LE(l.buttons[b].right, l.clientWidth) << b;
    }
    if (c.stacked) {
      // the right column shares x and width
      if (c.widths[4]) EXPECT_EQ(l.buttons[4].left, l.buttons[6].left);
      EXPECT_EQ(l.buttons[6].right, l.clientWidth - 2 - 4);
    }
  }
}

TEST(FlExceptionBoxLayout, SentencesGoOnSeparateLinesExceptNearTheEnds) {
  EXPECT_EQ(BreakSentences(L"The tray menu could not be built. The settings file is damaged."),
            L"The tray menu could not be built.\r\nThe settings file is damaged.");
  EXPECT_EQ(BreakSentences(L"Short one. Then a much longer second sentence. Ok. X"),
            L"Short one. Then a much longer second sentence. Ok. X");
  EXPECT_EQ(BreakSentences(L"Short. Text."), L"Short. Text.");
}

TEST_F(FlExceptionBox, FullBoxShowsEveryReportTab) {
  ZetPtr<IFLException> e = Exception();
  e->SetPropBool("AutoShowBugRep", true);
  TExceptionBox box(e.get(), false, false, false);
  Pump();
  ASSERT_TRUE(box.Tabs());
  EXPECT_FALSE(box.Button(bShowBugReport)) << "the report is shown: no show button";
  int tabs = TabCtrl_GetItemCount(box.Tabs());
  ASSERT_GE(tabs, 3);
  for (int i = 0; i < tabs; ++i) {
    TabCtrl_SetCurSel(box.Tabs(), i);
    NMHDR nm{box.Tabs(), 0, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(box.Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    Pump(50);
    ASSERT_TRUE(box.View());
    wchar_t name[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = name;
    item.cchTextMax = 64;
    SendMessageW(box.Tabs(), TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
    std::wstring tab = name;
    for (auto& ch : tab)
      if (ch == L' ') ch = L'_';
    EXPECT_FALSE(SaveWindowPng(box.Window(), L"exceptionBox_full_" + tab).empty());
    if (i == 0) {
      EXPECT_EQ(box.CurrentView().builder, L"header");
      EXPECT_GT(ListView_GetItemCount(box.View()), 5);
    }
    if (i == 1) {
      EXPECT_EQ(box.CurrentView().builder, L"stack");
    }
  }
}

TEST_F(FlExceptionBox, TabsFollowAReportThatGrowsWhileShown) {
  ZetPtr<IFLException> e = Exception(true, etNormal, false);
  e->SetPropBool("AutoShowBugRep", true);
  e->SetPropBool("ShowModules", true);
  TExceptionBox box(e.get(), false, false, false);
  Pump();
  TabCtrl_SetCurSel(box.Tabs(), 1);
  NMHDR nm{box.Tabs(), 0, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(box.Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  Pump(50);
  std::wstring before = box.CurrentView().builder;
  e->GetBugReport(true);  // completes: the callback posts the change to the box
  EXPECT_TRUE(WaitFor([&] { return box.CurrentView().builder == L"stack" && ListView_GetItemCount(box.View()) > 0; }, 5000))
      << "was " << std::string(before.begin(), before.end());
}

TEST_F(FlExceptionBox, MessageBoxesAndTheFrozenBox) {
  // A module of its own without the pictures.
  HMODULE bare = LoadLibraryW(L"flFixture.dll");
  ASSERT_TRUE(bare);
  struct Case {
    const wchar_t* name;
    bool msgBox, details;
    TExceptType type;
    HMODULE module;
  } cases[] = {{L"detail", true, true, etNormal, nullptr},
               {L"simple", true, false, etNormal, nullptr},
               {L"frozen", true, false, etFrozen, nullptr},
               {L"full_plain", false, false, etNormal, nullptr},
               {L"no_pictures", false, false, etNormal, bare}};
  for (const Case& c : cases) {
    ZetPtr<IFLException> e = Exception(true, c.type, true, c.module);
    TExceptionBox box(e.get(), c.msgBox, c.details, false);
    Pump();
    EXPECT_FALSE(SaveWindowPng(box.Window(), std::wstring(L"exceptionBox_") + c.name).empty());
    EXPECT_TRUE(box.Button(bContinueApplication));
    EXPECT_EQ(box.Button(bShowBugReport) != nullptr, c.details || !c.msgBox);
    EXPECT_EQ(box.Picture() != nullptr, c.module == nullptr) << "the test program carries the pictures";
    wchar_t text[256] = {};
    GetWindowTextW(box.Button(bContinueApplication), text, 256);
    EXPECT_EQ(std::wstring(text), c.msgBox ? L"&OK" : L"continue application");
  }
  FreeLibrary(bare);
}

TEST_F(FlExceptionBox, ClosingTheBoxFollowsCanContinue) {
  {
    ZetPtr<IFLException> e = Exception(false);
    TExceptionBox box(e.get(), false, false, false);
    Pump();
    EXPECT_FALSE(IsWindowEnabled(box.Button(bContinueApplication))) << "cannot continue";
    SendMessageW(box.Window(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindow(box.Window()));
  }
  EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"exit 1"}));
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaCloseApplication}));
  rec.calls.clear();
  gActions.clear();
  {
    ZetPtr<IFLException> e = Exception(true);
    TExceptionBox box(e.get(), false, false, false);
    SendMessageW(box.Window(), WM_COMMAND, MAKEWPARAM(104, BN_CLICKED),
                 reinterpret_cast<LPARAM>(box.Button(bRestartApplication)));
    Pump();
    EXPECT_FALSE(IsWindow(box.Window()));
  }
  EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"restart"}));
}

// No executable memory for the box's window procedure stub (an exhausted address space): the
// box still answers the mouse through a procedure that finds it in the window's user data.
TEST_F(FlExceptionBox, WithoutAMethodStubTheButtonsStillWork) {
  gCoreFaultSeams.refuseMethodStubs = true;
  {
    ZetPtr<IFLException> e = Exception(true);
    TExceptionBox box(e.get(), false, false, false);
    gCoreFaultSeams.refuseMethodStubs = false;
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == box.Window(); }, 10000));
    HWND cont = box.Button(bContinueApplication);
    RECT r{};
    GetClientRect(cont, &r);
    SendClick(cont, POINT{r.right / 2, r.bottom / 2});
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(box.Window()); }, 10000)) << "the click continued";
  }
  gCoreFaultSeams.refuseMethodStubs = false;
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaContinueApplication}));
}

TEST_F(FlExceptionBox, CountdownClicksByItselfAndAFocusChangeStopsIt) {
  // The picture of a countdown under way: a tenth of a delay of 20 s has gone by. A box that clicks
  // in a second could be gone before a loaded machine takes its picture.
  {
    ZetPtr<IFLException> e = Exception();
    e->SetPropInt("AutoClose", 1);
    e->SetPropInt("AutoDelay", 20);
    TExceptionBox box(e.get(), false, false, false);
    Pump(2000);
    ASSERT_TRUE(box.CountdownRuns());
    EXPECT_FALSE(SaveWindowPng(box.Window(), L"exceptionBox_countdown").empty());
  }
  EXPECT_TRUE(rec.calls.empty());
  {
    ZetPtr<IFLException> e = Exception();
    e->SetPropInt("AutoClose", 1);
    e->SetPropInt("AutoDelay", 1);
    TExceptionBox box(e.get(), false, false, false);
    EXPECT_EQ(box.TimerButton(), box.Button(bCloseApplication));
    EXPECT_EQ(GetFocus(), box.Button(bCloseApplication));
    // A delay of one second, not the default minute: the box is gone long before half of that.
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(box.Window()); }, 30000));
  }
  EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"exit 1"}));
  rec.calls.clear();
  {
    ZetPtr<IFLException> e = Exception();
    e->SetPropInt("AutoClose", 1);
    e->SetPropInt("AutoDelay", 1);
    TExceptionBox box(e.get(), false, false, false);
    Pump(50);
    SetFocus(box.Button(bContinueApplication));
    Pump(50);
    EXPECT_FALSE(box.CountdownRuns());
    Pump(1300);
    EXPECT_TRUE(IsWindow(box.Window()));
  }
  EXPECT_TRUE(rec.calls.empty());
}

// The loop: Esc closes, Ctrl+C copies, details reopens the full box.
std::vector<HWND> gBoxes;
std::vector<bool> gReportShown;
int gStep = 0;
void Observer(TExceptionBox& box) {
  gBoxes.push_back(box.Window());
  gReportShown.push_back(box.Tabs() != nullptr);
  HWND target = GetFocus();
  if (gStep == 0) {  // Esc
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0);
  } else if (gStep == 1) {  // details, then close the full box
    if (gBoxes.size() == 1)
      PostMessageW(box.Window(), WM_COMMAND, MAKEWPARAM(103, BN_CLICKED),
                   reinterpret_cast<LPARAM>(box.Button(bShowBugReport)));
    else
      PostMessageW(box.Window(), WM_CLOSE, 0, 0);
  }
}

std::wstring Clipboard() {
  std::wstring out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    out = static_cast<const wchar_t*>(GlobalLock(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

TEST_F(FlExceptionBox, LoopEscDetailsAndCtrlC) {
  SetExceptionBoxObserver(&Observer);
  gBoxes.clear();
  gStep = 0;
  ZetPtr<IFLException> e = Exception();
  RunExceptionBox(e.get(), TBoxMode::simple, false);
  EXPECT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(rec.calls, std::vector<std::wstring>{}) << "continue closes without ending the program";
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaContinueApplication}));

  gBoxes.clear();
  gReportShown.clear();
  gStep = 1;
  gActions.clear();
  e->SetPropInt("AutoClose", 1);
  RunExceptionBox(e.get(), TBoxMode::detail, false);
  ASSERT_EQ(gBoxes.size(), 2u);
  EXPECT_EQ(gReportShown, (std::vector<bool>{false, true}));
  EXPECT_TRUE(e->GetPropBool("AutoShowBugRep"));
  EXPECT_EQ(e->GetPropDw("AutoClose"), 0u) << "no countdown in the reopened box";
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaShowBugReport, eaContinueApplication}));
  SetExceptionBoxObserver(nullptr);

  // Ctrl+C in the report control: the report as far as it is, or only the message.
  for (bool showReport : {false, true}) {
    ZetPtr<IFLException> x = Exception();
    x->SetPropBool("AutoShowBugRep", true);
    TExceptionBox box(x.get(), false, false, false);
    Pump();
    x->SetPropBool("AutoShowBugRep", showReport);
    SetFocus(box.View());
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(box.View(), WM_KEYDOWN, 'C', 0);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    std::wstring clip = Clipboard();
    if (showReport)
      EXPECT_NE(clip.find(L"exception message"), std::wstring::npos);
    else
      EXPECT_EQ(clip, L"The tray menu could not be built. The settings file is damaged.");
  }
}

TEST_F(FlExceptionBox, RunAutoActionsBoundsTheSendWaitThenSavesUnsent) {
  ZetPtr<IFLException> e = Exception();
  std::wstring dir = MakeTempDir(L"autoActions");
  e->SetPropBool("AutoSave", true);
  e->SetPropBool("AutoSaveIfNotSent", true);
  e->SetPropStr("BugRepFile", dir + L"\\report.txt");
  // A send whose thread takes 20 s.
  auto slowSend = [](HANDLE* thread) {
    *thread = CreateThread(nullptr, 0, [](void*) -> DWORD { Sleep(20000); return 0; }, nullptr, 0, nullptr);
  };
  ASSERT_TRUE(e->StartSend(slowSend, false));
  SetAutoSendWaitLimit(200);
  const DWORD start = GetTickCount();
  RunAutoActions(e.get(), true);
  EXPECT_LT(GetTickCount() - start, 15000u) << "not until the send thread's 20 s are over";
  EXPECT_EQ(e->DuplicateSendThread(), nullptr) << "the thread's handle let go";
  EXPECT_NE(GetFileAttributesW((dir + L"\\report.txt").c_str()), INVALID_FILE_ATTRIBUTES) << "saved as unsent";
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaSaveBugReport, eaSaveBugReport3}));
  // Later calls do nothing: the first auto save was this one.
  gActions.clear();
  ApplyAutoSave(e.get(), true);
  EXPECT_TRUE(gActions.empty());

  // Without the automatic save, the report that a cut-off wait keeps is saved as any save is:
  // with its events.
  ZetPtr<IFLException> unsaved = Exception();
  unsaved->SetPropBool("AutoSave", false);
  unsaved->SetPropStr("BugRepFile", dir + L"\\unsaved.txt");
  ASSERT_TRUE(unsaved->StartSend(slowSend, false));
  gActions.clear();
  RunAutoActions(unsaved.get(), true);
  EXPECT_NE(GetFileAttributesW((dir + L"\\unsaved.txt").c_str()), INVALID_FILE_ATTRIBUTES) << "kept as unsent";
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaSaveBugReport, eaSaveBugReport3}));
  SetAutoSendWaitLimit(0);

  // Sent before the final call: no save.
  ZetPtr<IFLException> sent = Exception();
  sent->SetPropBool("AutoSave", true);
  sent->SetPropStr("BugRepFile", dir + L"\\sent.txt");
  sent->SetMailWasSent(true);
  RunAutoActions(sent.get(), true);
  EXPECT_EQ(GetFileAttributesW((dir + L"\\sent.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// An automatic save that comes while the report's send runs waits for that send's end: the
// report is saved then when the send did not deliver it, and not at all when it did.
TEST_F(FlExceptionBox, TheAutomaticSaveWaitsForTheReportsOwnSend) {
  const std::wstring dir = MakeTempDir(L"saveAfterSend");
  struct TSend {
    HANDLE go;
    IFLException* e;
    bool delivered;
  };
  for (const bool delivered : {true, false}) {
    SCOPED_TRACE(delivered ? "delivered" : "not delivered");
    ZetPtr<IFLException> e = Exception();
    const std::wstring file = dir + (delivered ? L"delivered.txt" : L"failed.txt");
    e->SetPropBool("AutoSave", true);
    e->SetPropBool("AutoSaveIfNotSent", true);
    e->SetPropStr("BugRepFile", file);
    // A send thread that ends when the test says, as delivery's send thread ends.
    TSend send{CreateEventW(nullptr, TRUE, FALSE, nullptr), e.get(), delivered};
    ASSERT_TRUE(e->StartSend(
        [&](HANDLE* thread) {
          *thread = CreateThread(
              nullptr, 0,
              [](void* p) -> DWORD {
                auto* s = static_cast<TSend*>(p);
                WaitForSingleObject(s->go, 30000);
                if (s->delivered) s->e->SetMailWasSent(true);
                dynamic_cast<IFLDeliveryReport*>(s->e)->SendEnded();
                return 0;
              },
              &send, 0, nullptr);
        },
        false));
    ApplyAutoSave(e.get(), true);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "not saved beside its own send";
    const HANDLE thread = e->DuplicateSendThread();
    SetEvent(send.go);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(send.go);
    EXPECT_EQ(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES, !delivered) << "saved only when not sent";
    const std::vector<TExceptAction> saveEvents{eaSaveBugReport, eaSaveBugReport3};
    EXPECT_EQ(gActions, delivered ? std::vector<TExceptAction>() : saveEvents);
    gActions.clear();
  }
}

// A send thread that the test lets go: it delivers (or not) and ends as delivery's send thread
// does, then says so.
struct THeldSend {
  IFLException* e;
  bool delivered;
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~THeldSend() {
    CloseHandle(go);
    CloseHandle(ended);
  }
  bool Start() {
    return e->StartSend(
        [this](HANDLE* thread) {
          *thread = CreateThread(
              nullptr, 0,
              [](void* p) -> DWORD {
                auto* s = static_cast<THeldSend*>(p);
                WaitForSingleObject(s->go, 30000);
                if (s->delivered) s->e->SetMailWasSent(true);
                dynamic_cast<IFLDeliveryReport*>(s->e)->SendEnded();
                SetEvent(s->ended);
                return 0;
              },
              this, 0, nullptr);
        },
        false);
  }
};

// The send delivers the report and ends just as the automatic save decides (the seam lets it
// end there): the save sees that the report went out and leaves it out of the file.
THeldSend* gSendToEnd = nullptr;
TEST_F(FlExceptionBox, TheAutomaticSaveSeesASendThatDeliversJustBeforeIt) {
  const std::wstring file = MakeTempDir(L"saveDecision") + L"report.txt";
  ZetPtr<IFLException> e = Exception();
  e->SetPropBool("AutoSave", true);
  e->SetPropBool("AutoSaveIfNotSent", true);
  e->SetPropStr("BugRepFile", file);
  THeldSend send{e.get(), true};
  ASSERT_TRUE(send.Start());
  gSendToEnd = &send;
  SetAutoSaveDecisionSeam([](IFLException*) {
    SetEvent(gSendToEnd->go);
    WaitForSingleObject(gSendToEnd->ended, 30000);
  });
  ApplyAutoSave(e.get(), true);
  SetAutoSaveDecisionSeam(nullptr);
  EXPECT_EQ(WaitForSingleObject(send.ended, 0), WAIT_OBJECT_0) << "the send ended inside the decision";
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "the delivered report is not saved";
  EXPECT_TRUE(gActions.empty());
  if (HANDLE thread = e->DuplicateSendThread()) {
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
  }
}

// The program's end stops waiting for a send and keeps its report; the send's thread ends
// after that, while the end tears the presentation down: that thread's end runs nothing of
// it (no deferred save, no automatic actions) and the report stays saved once.
TEST_F(FlExceptionBox, AfterTheEndCutASendOffTheSendsOwnEndDoesNothing) {
  const std::wstring file = MakeTempDir(L"cutOff") + L"report.txt";
  ZetPtr<IFLException> e = Exception();
  e->SetPropBool("AutoSave", true);
  e->SetPropBool("AutoSaveIfNotSent", true);
  e->SetPropStr("BugRepFile", file);
  THeldSend send{e.get(), false};
  ASSERT_TRUE(send.Start());
  // The program went on: the automatic save waits for the send.
  RunAutoActions(e.get(), false);
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  SetAutoSendWaitLimit(200);
  RunAutoActions(e.get(), true);
  SetAutoSendWaitLimit(0);
  const std::string saved = ReadFileBytes(file);
  EXPECT_EQ(Occurrences(saved, "The tray menu could not be built."), 1) << "kept at the cut-off";
  EXPECT_EQ(gActions, (std::vector<TExceptAction>{eaSaveBugReport, eaSaveBugReport3}));
  EXPECT_EQ(ProcessSendException(), nullptr) << "the process sends nothing any more";

  class TEnding : public TRecorder {
   public:
    std::atomic<int> autoActions{0};
    void RunAutoActions(IFLException*, bool) override { ++autoActions; }
  } ending;
  SetFLPresentation(&ending);
  gActions.clear();
  SetEvent(send.go);
  ASSERT_EQ(WaitForSingleObject(send.ended, 30000), WAIT_OBJECT_0);
  SetFLPresentation(&rec);
  EXPECT_EQ(ending.autoActions.load(), 0) << "the send's end ran the automatic actions";
  EXPECT_TRUE(gActions.empty());
  EXPECT_EQ(ReadFileBytes(file), saved);
}

// A handler of the complete report runs before the automatic actions let the exception go,
// unless the exception calls no handlers.
std::atomic<int> gCompleteHandlerRuns{0};
void CompleteHandler(IFLException*, bool&) { ++gCompleteHandlerRuns; }

TEST_F(FlExceptionBox, RunAutoActionsWaitsForHandlersOfTheCompleteReport) {
  TFLEngineHooks hooks;
  hooks.fireAction = &RecordAction;
  hooks.fireException = &FireExceptionEventHook;
  hooks.completeReportAwaited = &CompleteReportAwaited;
  SetFLEngineHooks(hooks);
  RegisterExceptionHandler(&CompleteHandler, stDontSync, epCompleteReport);
  for (const bool callHandlers : {true, false}) {
    SCOPED_TRACE(callHandlers ? "handlers called" : "handlers off");
    gCompleteHandlerRuns = 0;
    ZetPtr<IFLException> e = Exception(true, etNormal, false);
    e->SetCallHandlers(callHandlers);
    e->SetPhase(epPostProcessing);  // the program's handlers have had the exception
    ZetPtr<IFLException> engine = e;  // the handling thread holds it too
    RunAutoActions(e.get(), false);
    EXPECT_EQ(gCompleteHandlerRuns.load(), callHandlers ? 1 : 0);
  }
  UnregisterExceptionHandler(&CompleteHandler);
}

TEST_F(FlExceptionBox, AutoClipCopiesOnlyWhenOnAndOnce) {
  ZetPtr<IFLException> e = Exception();
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  AutoSendCallback(true, L"report one", e.get());  // AutoClip off (the programs' setting)
  EXPECT_EQ(Clipboard(), L"");
  ZetPtr<IFLException> on = Exception();
  on->SetPropBool("AutoClip", true);
  AutoSendCallback(false, L"not yet", on.get());
  EXPECT_EQ(Clipboard(), L"");
  AutoSendCallback(true, L"report two", on.get());
  EXPECT_EQ(Clipboard(), L"report two");
  AutoSendCallback(true, L"report three", on.get());
  EXPECT_EQ(Clipboard(), L"report two") << "only the first complete call acts";
}

}  // namespace
