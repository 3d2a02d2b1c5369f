// Changes made by code and by user actions against the events they fire.
#include <gtest/gtest.h>

#include <map>

#include "testSupport.h"
#include "uiControls.h"
#include "uiDriver.h"

namespace {

// A form with one control of each kind that fires events, every event counted by name.
struct EventForm {
  std::unique_ptr<Form> form;
  // A key such as "Check.OnClick" appears once that event has fired, so an empty map means that no
  // counted event came.
  std::map<std::string, int> fired;

  EventForm() {
    form = std::make_unique<Form>(FormArgs{.name = "EventForm", .caption = L"Events", .clientWidth = 420,
                                           .clientHeight = 300});
    // Radio1 to Radio3 name Group as their parent and Radio1 starts checked; Other names no parent
    // and so belongs to the form itself. The radio button tests rely on this split.
    static const ControlDef defs[] = {
        {Kind::CheckBox, "Check", L"Check", 12, 12, 120, 19},
        {Kind::GroupBox, "Group", L"Group", 12, 40, 180, 100},
        {Kind::RadioButton, "Radio1", L"One", 10, 20, 120, 19, "Group", cfChecked},
        {Kind::RadioButton, "Radio2", L"Two", 10, 44, 120, 19, "Group"},
        {Kind::RadioButton, "Radio3", L"Three", 10, 68, 120, 19, "Group"},
        {Kind::RadioButton, "Other", L"Other parent", 12, 150, 120, 19},
        {Kind::Edit, "Edit", L"", 210, 12, 120, 23},
        {Kind::ComboBox, "Combo", L"", 210, 44, 120, 23},
        {Kind::UpDown, "UpDown", L"", 340, 12, 17, 23},
        {Kind::TrackBar, "Track", L"", 210, 80, 150, 30},
        {Kind::Memo, "Memo", L"", 210, 120, 150, 60},
        {Kind::Button, "Btn", L"Button", 210, 200, 75, 25},
    };
    form->Build(defs);
    // The handlers are attached before the values are set below, so the setup itself can raise
    // counts. Each lambda copies the name, because n ends with its pass of the loop, and keeps
    // this, so an EventForm must stay at its address while the handlers can run.
    for (const auto& c : form->Controls()) {
      std::string n = c->Name();
      c->OnClick = [this, n](Control&) { ++fired[n + ".OnClick"]; };
      c->OnChange = [this, n](Control&) { ++fired[n + ".OnChange"]; };
    }
    form->Ctl<ComboBox>("Combo").SetItems({L"a", L"b", L"c"});
    form->Ctl<UpDown>("UpDown").SetRange(0, 10);
    form->Ctl<UpDown>("UpDown").SetPosition(5);
    form->Ctl<TrackBar>("Track").SetRange(0, 10);
    form->Show();
    // Drops whatever the setup and Show fired, so a test counts its own actions only. The tests
    // then start with Radio1 checked, UpDown at 5 and Track at the low end of its range, 0.
    fired.clear();
  }
};

struct Case {
  const char* what;
  std::function<void(Form&)> act;
  std::vector<std::string> expect;  // events fired, in any order, each once
};

}  // namespace

// The table fixes which changes by code are silent. Setting the index of the combo box or the
// position of the up-down fires nothing even when the value changes, while a check box, an edit, a
// memo and a track bar do fire. When the check moves between radio buttons, the one that gains it
// fires and the one that loses it does not.
TEST(UiEvents, ChangesByCodeAndByUserFireTheEventsTheProgramsExpect) {
  auto C = [](Form& f, const char* n) -> Control& { return *f.Find(n); };
  const Case cases[] = {
      {"check box checked by code", [](Form& f) { f.Ctl<CheckBox>("Check").SetChecked(true); }, {"Check.OnClick"}},
      {"check box set to its own state", [](Form& f) { f.Ctl<CheckBox>("Check").SetChecked(false); }, {}},
      {"check box clicked", [&](Form& f) { UiDriver::Click(C(f, "Check")); }, {"Check.OnClick"}},
      {"radio checked by code", [](Form& f) { f.Ctl<RadioButton>("Radio2").SetChecked(true); }, {"Radio2.OnClick"}},
      {"radio already checked", [](Form& f) { f.Ctl<RadioButton>("Radio1").SetChecked(true); }, {}},
      {"radio unchecked by code", [](Form& f) { f.Ctl<RadioButton>("Radio1").SetChecked(false); }, {}},
      {"radio clicked", [&](Form& f) { UiDriver::Click(C(f, "Radio3")); }, {"Radio3.OnClick"}},
      {"radio moved by arrow key", [&](Form& f) { UiDriver::PressKey(C(f, "Radio1"), VK_DOWN); }, {"Radio2.OnClick"}},
      {"edit text by code", [](Form& f) { f.Ctl<Edit>("Edit").SetText(L"x"); }, {"Edit.OnChange"}},
      {"edit text unchanged", [](Form& f) { f.Ctl<Edit>("Edit").SetText(L""); }, {}},
      {"memo text by code", [](Form& f) { f.Ctl<Memo>("Memo").SetText(L"line"); }, {"Memo.OnChange"}},
      {"combo index by code", [](Form& f) { f.Ctl<ComboBox>("Combo").SetItemIndex(2); }, {}},
      {"combo chosen by user", [](Form& f) { UiDriver::Select(f.Ctl<ComboBox>("Combo"), 1); }, {"Combo.OnChange"}},
      {"up-down position by code", [](Form& f) { f.Ctl<UpDown>("UpDown").SetPosition(7); }, {}},
      {"up-down clicked", [](Form& f) { UiDriver::ClickUpDown(f.Ctl<UpDown>("UpDown"), true); }, {"UpDown.OnClick"}},
      {"track bar position by code", [](Form& f) { f.Ctl<TrackBar>("Track").SetPosition(4); }, {"Track.OnChange"}},
      {"track bar same position", [](Form& f) { f.Ctl<TrackBar>("Track").SetPosition(0); }, {}},
      {"track bar moved by key", [](Form& f) { UiDriver::StepTrackBar(f.Ctl<TrackBar>("Track"), true); }, {"Track.OnChange"}},
      {"button clicked", [&](Form& f) { UiDriver::Click(C(f, "Btn")); }, {"Btn.OnClick"}},
      {"button clicked by code", [](Form& f) { f.Ctl<Button>("Btn").Click(); }, {"Btn.OnClick"}},
  };
  for (const Case& c : cases) {
    // A fresh form for each case keeps the cases independent: "radio already checked", for
    // example, needs Radio1 still checked, which an earlier case has changed on its own form.
    EventForm ef;
    c.act(*ef.form);
    std::map<std::string, int> want;
    for (const auto& e : c.expect) want[e] = 1;
    // Comparing whole maps catches a missing event, an unexpected one and one that fired twice,
    // since a count of 2 differs from the wanted 1.
    EXPECT_EQ(want, ef.fired) << c.what;
  }
}

TEST(UiEvents, UserTypingFiresOnChangePerCharacter) {
  EventForm ef;
  auto& e = ef.form->Ctl<Edit>("Edit");
  ASSERT_TRUE(UiDriver::Type(e, L"abc"));
  EXPECT_EQ(L"abc", e.Text());
  // Each typed character is a change of its own, so "abc" counts 3, where one SetText counts 1.
  // Indexing the map yields 0 for an event that never fired.
  EXPECT_EQ(3, ef.fired["Edit.OnChange"]);
}

TEST(UiEvents, RadioButtonsAreExclusiveAmongSiblingsOfOneParentOnly) {
  EventForm ef;
  Form& f = *ef.form;
  // Radio1 is checked from the layout table, so this would clear it if exclusion reached across
  // parents.
  f.Ctl<RadioButton>("Other").SetChecked(true);
  EXPECT_TRUE(f.Ctl<RadioButton>("Radio1").Checked());  // other parent: untouched
  f.Ctl<RadioButton>("Radio3").SetChecked(true);
  EXPECT_FALSE(f.Ctl<RadioButton>("Radio1").Checked());
  EXPECT_FALSE(f.Ctl<RadioButton>("Radio2").Checked());
  EXPECT_TRUE(f.Ctl<RadioButton>("Radio3").Checked());
  EXPECT_TRUE(f.Ctl<RadioButton>("Other").Checked());
}

TEST(UiEvents, UpDownClickMovesOneStepWithinItsRangeBeforeOnClick) {
  EventForm ef;
  auto& u = ef.form->Ctl<UpDown>("UpDown");
  // Lies outside the range 0 to 10, so a handler that never ran cannot pass for a position.
  int seen = -1;
  // Replaces the counting handler of EventForm. Reading the position inside the handler shows that
  // the step is already made when OnClick runs: 5 becomes 6, then 5 again.
  u.OnClick = [&](Control&) { seen = u.Position(); };
  ASSERT_TRUE(UiDriver::ClickUpDown(u, true));
  EXPECT_EQ(6, seen);
  EXPECT_TRUE(u.LastClickUp());
  ASSERT_TRUE(UiDriver::ClickUpDown(u, false));
  EXPECT_EQ(5, seen);
  EXPECT_FALSE(u.LastClickUp());
  u.SetPosition(10);
  // At the upper limit of 10 a click upwards must neither pass the limit nor wrap round to 0.
  UiDriver::ClickUpDown(u, true);
  EXPECT_EQ(10, u.Position());
}

TEST(UiEvents, DisabledOrHiddenControlsCannotBeReachedByTheUser) {
  EventForm ef;
  Form& f = *ef.form;
  f.Find("Check")->SetEnabled(false);
  EXPECT_FALSE(UiDriver::Click(*f.Find("Check")));
  f.Find("Group")->SetVisible(false);
  EXPECT_TRUE(f.Find("Radio2")->Visible());  // own flag kept
  // Visible reports the control's own flag, while Reachable also takes the hidden parent into
  // account, so the two differ here.
  EXPECT_FALSE(f.Find("Radio2")->Reachable());
  EXPECT_FALSE(UiDriver::Click(*f.Find("Radio2")));
  EXPECT_TRUE(ef.fired.empty());
}

namespace {
void CALLBACK ThrowingTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  // Must come before the throw, which leaves the function at once; a timer still running would
  // throw again at every period.
  KillTimer(nullptr, id);
  throw std::runtime_error("from a timer");
}
}  // namespace

TEST(UiEvents, AnExceptionInAThreadTimerGoesToTheExceptionHandler) {
  CatchBoundaryExceptions caught;
  // A timer without a window has its procedure called straight from DispatchMessage, with no
  // window procedure of the form layer in between to catch the exception. The guard template
  // therefore wraps the procedure itself. Windows ignores the id 0 given here and passes the real
  // one to the callback.
  SetTimer(nullptr, 0, 1, GuardedTimerProc<ThrowingTimerProc>);
  UiDriver::WaitFor([&] { return !caught.Last().empty(); }, 2000);
  EXPECT_EQ("from a timer", caught.Last());
}

TEST(UiEvents, AccessKeysAreGivenWithoutClashesAndAltClicksTheirControl) {
  EventForm f;
  Form& form = *f.form;
  form.Ctl<RadioButton>("Radio2").SetCaption(L"&Two");  // a key of its own stays
  std::wstring used = L"C";                              // taken by the dialog around
  // Inside the group, One gets O and Two keeps its T, so Three has to move on to its second
  // letter, h.
  AssignAccessKeys(form, &form.Ctl<GroupBox>("Group"), used);
  EXPECT_EQ(L"&One", form.Ctl<RadioButton>("Radio1").Caption());
  EXPECT_EQ(L"&Two", form.Ctl<RadioButton>("Radio2").Caption());
  EXPECT_EQ(L"T&hree", form.Ctl<RadioButton>("Radio3").Caption());
  EXPECT_EQ(L"Check", form.Ctl<CheckBox>("Check").Caption());  // outside the group
  // The second pass covers the rest of the form and must avoid the keys of the first. In Check, C
  // is reserved and h belongs to Radio3, which leaves e; in Other parent, the letters O, t, h and
  // e are gone, so r is next.
  AssignAccessKeys(form, nullptr, used);
  EXPECT_EQ(L"Ch&eck", form.Ctl<CheckBox>("Check").Caption());
  EXPECT_EQ(L"Othe&r parent", form.Ctl<RadioButton>("Other").Caption());
  EXPECT_EQ(L"&Button", form.Ctl<Button>("Btn").Caption());
  EXPECT_EQ(L'E', AccessKeyOf(L"Ch&eck"));
  // A doubled ampersand shows a plain one in the caption and marks no key.
  EXPECT_EQ(L'\0', AccessKeyOf(L"R&&D"));

  // Alt and the key, wherever the focus is on the form.
  auto alt = [&](wchar_t key) {
    // Bit 29 of lParam says that Alt is held down. The message is posted, not sent, so that it
    // passes through the message loop, and it goes to the edit to show that the focused control
    // need not be the target.
    PostMessageW(form.Ctl<Edit>("Edit").Handle(), WM_SYSCHAR, key, 1 << 29);
    Application::ProcessMessages();
  };
  f.fired.clear();
  alt(L'h');
  EXPECT_TRUE(form.Ctl<RadioButton>("Radio3").Checked());
  alt(L'e');
  EXPECT_TRUE(form.Ctl<CheckBox>("Check").Checked());
  alt(L'b');
  EXPECT_EQ(1, f.fired["Btn.OnClick"]);
  EXPECT_EQ(GetFocus(), form.Ctl<Button>("Btn").Handle());
}
