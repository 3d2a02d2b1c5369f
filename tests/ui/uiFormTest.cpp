// Forms: modal and modeless life, close actions, key handling, lookup, layout tables, timers.
#include <gtest/gtest.h>

#include "testSupport.h"
#include "uiControls.h"
#include "uiDriver.h"
#include "uiPrompts.h"

namespace {

// Shown at once, so that tests can look at its enabled state and its place on the screen. The
// caller owns the form.
std::unique_ptr<Form> OwnerForm() {
  auto f = std::make_unique<Form>(FormArgs{.name = "OwnerForm", .caption = L"Owner", .clientWidth = 300,
                                           .clientHeight = 200, .position = FormPosition::Designed});
  f->Show();
  return f;
}

// The order of the rows is also the tab order. cfDefault and cfCancel name the buttons that Enter
// and Escape click; neither button gets a click handler here, yet they end ShowModal with mrOk and
// mrCancel.
const ControlDef kDialog[] = {
    {Kind::Label, "MainLabel", L"Text", 12, 12, 0, 0},
    {Kind::Edit, "NameEdit", L"", 12, 36, 200, 23},
    {Kind::Memo, "NotesMemo", L"", 12, 66, 200, 60},
    {Kind::Button, "OkBtn", L"OK", 60, 140, 75, 25, "", cfDefault},
    {Kind::Button, "CancelBtn", L"Cancel", 140, 140, 75, 25, "", cfCancel},
};

// Returns a plain pointer that the caller has to take over: most tests put it into a unique_ptr,
// while the CloseAction::Free test leaves the deletion to the form.
Form* NewDialog(HWND owner) {
  auto* f = new Form(FormArgs{.name = "Dlg", .caption = L"Dialog", .clientWidth = 230, .clientHeight = 180,
                              .owner = owner});
  f->Build(kDialog);
  return f;
}

}  // namespace

TEST(UiForm, ModalFormDisablesItsOwnerUntilItCloses) {
  auto owner = OwnerForm();
  std::unique_ptr<Form> dlg(NewDialog(owner->Handle()));
  // Starts as true, so the test fails if the callback never runs.
  bool ownerEnabledInside = true;
  // Has to be registered before ShowModal, which does not return until the dialog closes.
  UiDriver::OnNextModal([&](Form& f) {
    ownerEnabledInside = IsWindowEnabled(owner->Handle()) != 0;
    EXPECT_TRUE(IsWindowVisible(f.Handle()));
    EXPECT_TRUE(UiDriver::Click(f.Ctl<Button>("OkBtn")));
  });
  EXPECT_EQ(mrOk, dlg->ShowModal());
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_TRUE(IsWindowEnabled(owner->Handle()));
  EXPECT_FALSE(IsWindowVisible(dlg->Handle()));
}

TEST(UiForm, ModalResultsByKeysAndByTheCloseCommand) {
  struct Case {
    const char* what;
    std::function<void(Form&)> act;
    int want;
  } cases[] = {
      {"Enter in an edit clicks the default button",
       [](Form& f) { UiDriver::PressKey(f.Ctl<Edit>("NameEdit"), VK_RETURN); }, mrOk},
      {"Escape clicks the cancel button", [](Form& f) { UiDriver::PressKey(f.Ctl<Edit>("NameEdit"), VK_ESCAPE); },
       mrCancel},
      {"Enter on a focused button clicks that button",
       [](Form& f) { UiDriver::PressKey(f.Ctl<Button>("CancelBtn"), VK_RETURN); }, mrCancel},
      {"close command", [](Form& f) { UiDriver::CloseByUser(f); }, mrCancel},
      {"Enter in a memo stays in the memo, then OK",
       [](Form& f) {
         UiDriver::PressKey(f.Ctl<Memo>("NotesMemo"), VK_RETURN);
         // Without this check the case would prove nothing, since an Enter that wrongly clicked
         // the default button would also end in mrOk.
         EXPECT_EQ(mrNone, f.ModalResult());
         UiDriver::Click(f.Ctl<Button>("OkBtn"));
       },
       mrOk},
  };
  for (auto& c : cases) {
    std::unique_ptr<Form> dlg(NewDialog(nullptr));
    UiDriver::OnNextModal(c.act);
    EXPECT_EQ(c.want, dlg->ShowModal()) << c.what;
  }
}

// The OK click is refused, the timer then clicks Cancel, and that second query is allowed.
// ShowModal must therefore return mrCancel, not the mrOk of the refused attempt.
TEST(UiForm, CloseQueryCanKeepAModalFormOpen) {
  std::unique_ptr<Form> dlg(NewDialog(nullptr));
  int asked = 0;
  bool visibleAfterRefusal = false;
  Timer later("Later", 30);
  // The second click comes from a timer, so it runs from the message loop after the refused close
  // has been dealt with. The timer switches itself off first and so clicks once.
  later.OnTimer = [&](Timer& t) {
    t.SetEnabled(false);
    visibleAfterRefusal = IsWindowVisible(dlg->Handle()) != 0;
    UiDriver::Click(dlg->Ctl<Button>("CancelBtn"));
  };
  dlg->OnCloseQuery = [&](Form&, bool& can) {
    // The first query gives 1 > 1, a refusal; the second gives 2 > 1 and lets the form close.
    can = ++asked > 1;
    if (!can) later.SetEnabled(true);
  };
  UiDriver::OnNextModal([](Form& f) { UiDriver::Click(f.Ctl<Button>("OkBtn")); });
  EXPECT_EQ(mrCancel, dlg->ShowModal());
  EXPECT_EQ(2, asked);
  EXPECT_TRUE(visibleAfterRefusal);
}

TEST(UiForm, CloseActionFreeDeletesTheFormAfterTheClosingEvent) {
  bool destroyed = false;
  // No unique_ptr here: the form deletes itself, and a second owner would delete it again.
  Form* f = NewDialog(nullptr);
  f->OnClose = [](Form&, CloseAction& a) { a = CloseAction::Free; };
  f->OnDestroy = [&](Control&) { destroyed = true; };
  // Close is called while the click handler of a button that belongs to the closing form is still
  // running.
  f->Ctl<Button>("CancelBtn").OnClick = [f](Control&) { f->Close(); };
  f->Show();
  // Copied now, because f may no longer be used once the form is gone; the last check needs the
  // window handle alone.
  HWND w = f->Handle();
  ASSERT_TRUE(UiDriver::Click(f->Ctl<Button>("CancelBtn")));
  EXPECT_TRUE(UiDriver::WaitFor([&] { return destroyed; }));
  EXPECT_FALSE(IsWindow(w));
}

// With no OnClose handler set, a close by the user hides the form, and both window and object live
// on.
TEST(UiForm, CloseActionHideKeepsTheForm) {
  std::unique_ptr<Form> f(NewDialog(nullptr));
  f->Show();
  UiDriver::CloseByUser(*f);
  EXPECT_FALSE(IsWindowVisible(f->Handle()));
  EXPECT_TRUE(IsWindow(f->Handle()));
}

TEST(UiForm, KeyPreviewSeesKeysBeforeTheControlAndCanConsumeThem) {
  std::unique_ptr<Form> f(NewDialog(nullptr));
  std::string order;
  f->KeyPreview = true;
  f->OnKeyDown = [&](Control&, WORD& key, UINT) {
    order += "form ";
    // Setting the key to 0 consumes it, so the edit's handler never sees F5. F6 passes through and
    // reaches both, the form first.
    if (key == VK_F5) key = 0;
  };
  // Function keys produce no character message, so "formchar " must not turn up in any of the
  // expected strings.
  f->OnKeyPress = [&](Control&, wchar_t& ch) { order += "formchar "; if (ch == 27) ch = 0; };
  auto& e = f->Ctl<Edit>("NameEdit");
  e.OnKeyDown = [&](Control&, WORD&, UINT) { order += "edit "; };
  f->Show();
  UiDriver::PressKey(e, VK_F5);
  EXPECT_EQ("form ", order);
  order.clear();
  UiDriver::PressKey(e, VK_F6);
  EXPECT_EQ("form edit ", order);
  // Without preview the form does not see its controls' keys.
  f->KeyPreview = false;
  order.clear();
  UiDriver::PressKey(e, VK_F6);
  EXPECT_EQ("edit ", order);
}

TEST(UiForm, CentredOnTheScreenOrOnItsOwner) {
  std::unique_ptr<Form> f(NewDialog(nullptr));
  f->Show();
  RECT wr, work;
  GetWindowRect(f->Handle(), &wr);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The centre is that of the work area, which leaves out the taskbar, not of the full screen. The
  // tolerance of 1 allows for halving odd sizes.
  EXPECT_NEAR((work.left + work.right) / 2, (wr.left + wr.right) / 2, 1);
  EXPECT_NEAR((work.top + work.bottom) / 2, (wr.top + wr.bottom) / 2, 1);

  auto owner = OwnerForm();
  // The owner's centre is then 100 + 500 / 2 = 350 across and 100 + 400 / 2 = 300 down, the values
  // expected below.
  SetWindowPos(owner->Handle(), nullptr, 100, 100, 500, 400, SWP_NOZORDER);
  auto* d = new Form(FormArgs{.name = "D", .clientWidth = 100, .clientHeight = 80, .owner = owner->Handle(),
                              .position = FormPosition::OwnerCenter});
  // Declared after owner, so the owned form is destroyed first; destroying an owner window takes
  // its owned windows with it.
  std::unique_ptr<Form> dd(d);
  d->Show();
  GetWindowRect(d->Handle(), &wr);
  EXPECT_NEAR(350, (wr.left + wr.right) / 2, 1);
  EXPECT_NEAR(300, (wr.top + wr.bottom) / 2, 1);
  EXPECT_EQ(owner->Handle(), GetWindow(d->Handle(), GW_OWNER));
}

TEST(UiForm, LookupByNameAndLayoutTables) {
  std::unique_ptr<Form> f(NewDialog(nullptr));
  EXPECT_NE(nullptr, f->Find<Edit>("NameEdit"));
  EXPECT_EQ(nullptr, f->Find<Button>("NameEdit"));  // wrong kind
  EXPECT_EQ(nullptr, f->Find("Missing"));
  // Find answers a wrong kind with nullptr, but Ctl throws, so its result can be used without a
  // check.
  EXPECT_THROW(f->Ctl<CheckBox>("OkBtn"), std::logic_error);
  EXPECT_EQ(f.get(), f->Find("Dlg"));
  RECT r = f->Find("NameEdit")->Bounds();
  EXPECT_EQ(12, r.left);
  EXPECT_EQ(36, r.top);
  EXPECT_EQ(200, r.right - r.left);
  EXPECT_EQ(f->DefaultButton, f->Find("OkBtn"));
  EXPECT_EQ(f->CancelButton, f->Find("CancelBtn"));
  // A parent name that matches no control is an error in the table and must throw, not put the
  // control on the form itself.
  const ControlDef bad[] = {{Kind::Label, "L", L"x", 0, 0, 10, 10, "NoSuchPanel"}};
  EXPECT_THROW(f->Build(bad), std::logic_error);
  // Tab order follows the table.
  f->Show();
  int memoEntered = 0;
  f->Find("NotesMemo")->OnEnter = [&](Control&) { ++memoEntered; };
  UiDriver::PressKey(*f->Find("NameEdit"), VK_TAB);
  EXPECT_GE(memoEntered, 1);  // again when another program's window took the activation meanwhile
}

TEST(UiForm, TimerFiresFromTheMessageLoopUntilDisabled) {
  std::unique_ptr<Form> f(NewDialog(nullptr));
  Timer* t = f->AddTimer("Tick", 20);
  int n = 0;
  t->OnTimer = [&](Timer& s) {
    if (++n == 3) s.SetEnabled(false);
  };
  EXPECT_EQ(t, f->FindTimer("Tick"));
  EXPECT_TRUE(UiDriver::WaitFor([&] { return n == 3; }, 3000));
  // The condition is never true, so this waits the full 100 ms, time for about five more ticks of
  // 20 ms if the timer had not stopped.
  UiDriver::WaitFor([] { return false; }, 100);
  EXPECT_EQ(3, n);
}

TEST(UiForm, ExceptionsInHandlersStopAtTheWindowBoundary) {
  std::unique_ptr<Form> f(NewDialog(nullptr));
  CatchBoundaryExceptions caught;
  f->Ctl<Button>("OkBtn").OnClick = [](Control&) { throw std::runtime_error("boom"); };
  f->Show();
  // The click still counts as done: the exception ends at the window procedure and does not come
  // out of the driver's call.
  EXPECT_TRUE(UiDriver::Click(f->Ctl<Button>("OkBtn")));
  EXPECT_EQ("boom", caught.Last());
}

TEST(UiPrompts, ScriptedPromptsRecordTextsAndAnswerFromTheScript) {
  ScriptedPrompts p;
  // No answer is scripted yet, so the default button decides: Yes here, and No in the next call
  // because of MB_DEFBUTTON2.
  EXPECT_EQ(IDYES, MessagePrompt(nullptr, "Delete?", "Question...", MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(IDNO, Prompts().Message(nullptr, L"Again?", L"Question...", MB_YESNO | MB_DEFBUTTON2));
  p.AnswerMessage(IDCANCEL);
  EXPECT_EQ(IDCANCEL, Prompts().Message(nullptr, L"Sure?", L"Warning...", MB_OKCANCEL));
  std::wstring v = L"old";
  p.AnswerInput(true, L"new");
  EXPECT_TRUE(Prompts().Input(nullptr, L"Name", L"Enter a name:", v));
  EXPECT_EQ(L"new", v);
  EXPECT_FALSE(Prompts().Input(nullptr, L"Name", L"Enter a name:", v));  // unscripted: cancelled
  std::wstring path;
  p.AnswerFile(true, L"C:\\x.3dlut");
  EXPECT_TRUE(Prompts().SaveFile(nullptr, {.title = L"Save"}, path));
  EXPECT_EQ(L"C:\\x.3dlut", path);
  EXPECT_TRUE(Prompts().OpenUrl(nullptr, L"https://example.invalid/help"));
  auto log = p.Log();
  // Three messages, two inputs, one file prompt and one URL make seven entries in call order, so
  // the file prompt is entry 5 and the URL entry 6.
  ASSERT_EQ(7u, log.size());
  EXPECT_EQ(L"Delete?", log[0].text);
  EXPECT_EQ(L"Question...", log[0].caption);
  EXPECT_EQ(UINT(MB_YESNO | MB_ICONQUESTION), log[0].flags);
  EXPECT_EQ(IDCANCEL, log[2].result);
  EXPECT_EQ(ScriptedPrompts::Kind::SaveFile, log[5].kind);
  EXPECT_EQ(L"https://example.invalid/help", log[6].text);
}

TEST(UiPrompts, TheRealInputBoxIsAFormOfTheLayer) {
  std::wstring v = L"before";
  UiDriver::OnNextModal([](Form& f) {
    testsupport::SaveWindowPng(f.Handle(), L"ui-input-box");
    UiDriver::Type(f.Ctl<Edit>("ValueEdit"), L"after");
    UiDriver::Click(f.Ctl<Button>("OkBtn"));
  });
  // Goes to the real prompts and not through Prompts(), so an actual modal form opens and the
  // callback above has to close it. The typed text must replace the offered "before", not be added
  // to it.
  EXPECT_TRUE(WindowsPrompts().Input(nullptr, L"Profile name", L"Please enter the new profile name:", v));
  EXPECT_EQ(L"after", v);
}

// Terminate asked inside a message's handling ends the loop even when a loop nested in that
// handling (a message box's, a menu's) takes the quit message first.
TEST(ApplicationLoop, TerminateEndsRunEvenWhenANestedLoopTookTheQuitMessage) {
  // Static, because a timer procedure has to be a lambda without captures. It is reset below since
  // it would keep its value if the test ran again in the same process.
  static bool reached = false;
  reached = false;
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    reached = true;
    Application::Terminate(7);
    MSG msg;
    // Plays the nested loop: it removes every waiting message, a quit message included, and
    // dispatches none. Run then has to end by what Terminate recorded, not by a message in the
    // queue.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  });
  // A way out for the old loop, far beyond the normal time: a second quit message.
  const UINT_PTR wayOut = SetTimer(nullptr, 0, 20000, [](HWND, UINT, UINT_PTR id, DWORD) {
    // The exit code 99 differs from the expected 7, so an end by this way out fails the test
    // instead of hanging it.
    KillTimer(nullptr, id);
    PostQuitMessage(99);
  });
  const int code = Application::Run();
  // Left running, the timer would post its quit message into the loop of a later test.
  KillTimer(nullptr, wayOut);
  EXPECT_TRUE(reached);
  EXPECT_EQ(code, 7);
}
