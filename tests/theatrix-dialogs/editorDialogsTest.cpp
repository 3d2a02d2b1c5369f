// The check-box list dialog and the eeColor LUT primaries dialog of the settings editor.
#include <gtest/gtest.h>

#include "checkboxForm.h"
#include "importEeLutForm.h"
#include "testSupport.h"
#include "uiDriver.h"

namespace {

struct Seen {
  bool okEnabled = false;
  std::vector<bool> enabled, checked, visible;
  std::vector<std::wstring> captions;
  RECT client{};
};

Seen Look(TFCheckBoxForm& f) {
  Seen s;
  s.okEnabled = f.Ctl<Button>("OkBtn").Enabled();
  for (int i = 1; i <= 7; ++i) {
    s.enabled.push_back(f.Check(i).Enabled());
    s.checked.push_back(f.Check(i).Checked());
    s.visible.push_back(f.Check(i).Visible());
    s.captions.push_back(f.Check(i).Caption());
  }
  GetClientRect(f.Handle(), &s.client);
  return s;
}

// Runs the dialog, looks at it, then acts inside its modal loop.
int RunDialog(bool needOne, int highIndex, const std::vector<std::wstring>& items, Seen& seen,
        std::function<void(TFCheckBoxForm&)> act, const wchar_t* text = L"Please select:") {
  UiDriver::OnNextModal([&](Form& f) {
    auto& cf = dynamic_cast<TFCheckBoxForm&>(f);
    seen = Look(cf);
    act(cf);
  });
  return ShowCheckBoxDialog(nullptr, L"Create profile group...", text, needOne, highIndex, items);
}

}  // namespace

TEST(CheckBoxDialog, MarkersInEitherOrderDisableAndCheckTheBox) {
  Seen s;
  int mask = RunDialog(false, 4, {L"#!both", L"!#other", L"!on", L"#off", L"plain"}, s,
                 [](TFCheckBoxForm& f) { UiDriver::Click(f.Ctl<Button>("OkBtn")); });
  EXPECT_EQ((std::vector<std::wstring>{L"both", L"other", L"on", L"off", L"plain", L"", L""}), s.captions);
  EXPECT_EQ((std::vector<bool>{false, false, true, false, true, true, true}), s.enabled);
  EXPECT_EQ((std::vector<bool>{true, true, true, false, false, false, false}), s.checked);
  EXPECT_EQ(0b00111, mask);
}

TEST(CheckBoxDialog, NeedOneKeepsOkDisabledUntilABoxIsChecked) {
  Seen s;
  bool afterCheck = false, afterUncheck = true;
  int mask = RunDialog(true, 2, {L"a", L"b", L"c"}, s, [&](TFCheckBoxForm& f) {
    UiDriver::Click(f.Check(2));
    afterCheck = f.Ctl<Button>("OkBtn").Enabled();
    UiDriver::Click(f.Check(2));
    afterUncheck = f.Ctl<Button>("OkBtn").Enabled();
    UiDriver::Click(f.Check(3));
    UiDriver::Click(f.Ctl<Button>("OkBtn"));
  });
  EXPECT_FALSE(s.okEnabled);
  EXPECT_TRUE(afterCheck);
  EXPECT_FALSE(afterUncheck);
  EXPECT_EQ(0b100, mask);
  // A preset box enables OK at once.
  RunDialog(true, 1, {L"a", L"!b"}, s, [](TFCheckBoxForm& f) { UiDriver::Click(f.Ctl<Button>("Button2")); });
  EXPECT_TRUE(s.okEnabled);
}

TEST(CheckBoxDialog, UnusedBoxesAreHiddenAndTheFormShrinks) {
  Seen s;
  RunDialog(false, 2, {L"a", L"b", L"c"}, s, [](TFCheckBoxForm& f) {
    testsupport::SaveWindowPng(f.Handle(), L"checkbox-dialog");
    UiDriver::Click(f.Ctl<Button>("Button2"));
  }, L"Please select the settings you want to create a profile group for:");
  EXPECT_EQ((std::vector<bool>{true, true, true, false, false, false, false}), s.visible);
  EXPECT_EQ(TFCheckBoxForm::kDesignedHeight - 80, s.client.bottom);
  const int tw = Application::TextSize(L"Please select the settings you want to create a profile group for:").cx;
  EXPECT_EQ(tw + 20 + 20, s.client.right);  // content width = text + 20, form = content + 20
  // A short text gives the minimum content width of 200; a long item widens it.
  RunDialog(false, 0, {L"x"}, s, [](TFCheckBoxForm& f) { UiDriver::Click(f.Ctl<Button>("Button2")); }, L"Hi");
  EXPECT_EQ(220, s.client.right);
  const std::wstring longItem = L"A rather long option text that is wider than the explanation above";
  RunDialog(false, 0, {L"!" + longItem}, s, [](TFCheckBoxForm& f) { UiDriver::Click(f.Ctl<Button>("Button2")); }, L"Hi");
  EXPECT_EQ(Application::TextSize(L"!" + longItem).cx + 32 + 40 + 20, s.client.right);
}

TEST(CheckBoxDialog, CancelAndTheCloseCommandReturnZeroEvenWithCheckedBoxes) {
  Seen s;
  EXPECT_EQ(0, RunDialog(false, 1, {L"!a", L"!b"}, s, [](TFCheckBoxForm& f) { UiDriver::Click(f.Ctl<Button>("Button2")); }));
  EXPECT_EQ(0, RunDialog(false, 1, {L"!a", L"!b"}, s, [](TFCheckBoxForm& f) { UiDriver::CloseByUser(f); }));
  EXPECT_EQ(0, RunDialog(false, 1, {L"!a", L"!b"}, s,
                   [](TFCheckBoxForm& f) { UiDriver::PressKey(f.Check(1), VK_ESCAPE); }));
  EXPECT_EQ(3, RunDialog(false, 1, {L"!a", L"!b"}, s, [](TFCheckBoxForm& f) { UiDriver::PressKey(f.Check(1), VK_RETURN); }));
}

// As in a native dialog: the arrow keys move the focus round the boxes a user can reach and
// leave their states alone; Space checks the focused box. Pressed as real keys.
TEST(CheckBoxDialog, ArrowKeysMoveBetweenTheBoxes) {
  Seen s;
  std::vector<int> focus;
  const int mask = RunDialog(false, 3, {L"first", L"#second", L"third", L"fourth"}, s, [&](TFCheckBoxForm& f) {
    auto focused = [&f] {
      for (int i = 1; i <= TFCheckBoxForm::kChecks; ++i)
        if (f.Check(i).Focused()) return i;
      return 0;
    };
    UiDriver::WaitFor([&] { return focused() == 1; });
    focus.push_back(focused());
    for (WORD key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_UP, VK_LEFT, VK_RIGHT, VK_LEFT}) {
      const int before = focused();
      testsupport::SendKey(key);
      UiDriver::WaitFor([&] { return focused() != before; });
      focus.push_back(focused());
    }
    testsupport::SendKey(VK_SPACE);
    UiDriver::WaitFor([&] { return f.Check(3).Checked(); });
    testsupport::SendKey(VK_RETURN);
    UiDriver::WaitFor([&] { return f.ModalResult() != mrNone; });
  });
  // The disabled second box and the hidden ones are passed over.
  EXPECT_EQ((std::vector<int>{1, 3, 4, 1, 4, 3, 4, 3}), focus);
  EXPECT_EQ(0b0100, mask);
}

TEST(CheckBoxDialog, IsATopmostPopupOwnedByTheGivenWindow) {
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
  std::unique_ptr<TFCheckBoxForm> f(TFCheckBoxForm::CreateOwned(owner));
  bool ownerDisabled = false;
  UiDriver::OnNextModal([&](Form& d) {
    ownerDisabled = !IsWindowEnabled(owner);
    EXPECT_TRUE(GetWindowLongW(d.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(GetWindowLongW(d.Handle(), GWL_STYLE) & WS_POPUP);
    EXPECT_EQ(owner, GetWindow(d.Handle(), GW_OWNER));
    d.Close();
  });
  f->ShowModal();
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

TEST(ImportEeLut, ConfirmedAtOnceGivesOkWithBt709AndEscapeCancels) {
  std::unique_ptr<TFImportEeLut> f(TFImportEeLut::CreateOwned(nullptr));
  UiDriver::OnNextModal([](Form& d) {
    testsupport::SaveWindowPng(d.Handle(), L"import-eecolor-lut");
    UiDriver::PressKey(d.Ctl<RadioButton>("Bt709Radio"), VK_RETURN);
  });
  EXPECT_EQ(mrOk, f->ShowModal());
  EXPECT_TRUE(f->Ctl<RadioButton>("Bt709Radio").Checked());
  EXPECT_EQ(0, f->CheckedPrimaries());

  std::unique_ptr<TFImportEeLut> g(TFImportEeLut::CreateOwned(nullptr));
  UiDriver::OnNextModal([](Form& d) {
    UiDriver::Click(d.Ctl<RadioButton>("DciRadio"));
    UiDriver::PressKey(d.Ctl<RadioButton>("DciRadio"), VK_ESCAPE);
  });
  EXPECT_EQ(mrCancel, g->ShowModal());
  EXPECT_EQ(4, g->CheckedPrimaries());
  EXPECT_FALSE(GetWindowLongW(g->Handle(), GWL_STYLE) & WS_SYSMENU);
}

TEST(ImportEeLut, EscapeAsACharacterIsConsumedByTheFormAndCancels) {
  std::unique_ptr<TFImportEeLut> f(TFImportEeLut::CreateOwned(nullptr));
  bool reachedControl = false;
  f->Ctl<RadioButton>("EbuRadio").OnKeyPress = [&](Control&, wchar_t&) { reachedControl = true; };
  UiDriver::OnNextModal([](Form& d) {
    d.Ctl<RadioButton>("EbuRadio").SetFocus();
    PostMessageW(d.Ctl<RadioButton>("EbuRadio").Handle(), WM_CHAR, 27, 1);
  });
  EXPECT_EQ(mrCancel, f->ShowModal());
  EXPECT_FALSE(reachedControl);
}
