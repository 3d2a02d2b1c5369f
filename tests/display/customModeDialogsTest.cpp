// The try countdown and the add-mode dialog, driven through window messages.
#include <gtest/gtest.h>

#include "TryForm.h"
#include "testSupport.h"
#include "uiDriver.h"
#include "zetStrings.h"

namespace {

// The add-mode dialog shows validity through the font colour of each edit: green for accepted,
// maroon for refused or empty.
constexpr COLORREF kGreen = RGB(0, 128, 0), kMaroon = RGB(128, 0, 0);

TEST(TryForm, CountsDownAndRevertsAtTheEnd) {
  TFTryForm form(nullptr);
  auto& label = form.Ctl<Label>("MainLabel");
  EXPECT_EQ(label.Caption(),
            L"The selected custom timings have been activated. The original mode will be restored in 30 seconds.");
  // The real timer is stopped so that only the direct calls below advance the countdown.
  form.FindTimer("Timer1")->SetEnabled(false);
  // 29 ticks take the count from 30 to 1. The 30th changes the text to "now" but leaves the form
  // open.
  for (int i = 1; i < 30; ++i) form.Timer1Timer();
  EXPECT_EQ(label.Caption(),
            L"The selected custom timings have been activated. The original mode will be restored in 1 seconds.");
  form.Timer1Timer();
  EXPECT_EQ(label.Caption(),
            L"The selected custom timings have been activated. The original mode will be restored now.");
  EXPECT_EQ(form.ModalResult(), mrNone);
  form.Timer1Timer();  // the 31st tick closes
  EXPECT_EQ(form.ModalResult(), mrCancel);
}

TEST(TryForm, ModalRunsEndAsTheUserSays) {
  // Nobody answers: a fast clock runs out and the trial is not kept.
  int ticksSeen = 0;
  // ShowTryForm blocks until the dialog closes, so what happens inside has to be registered
  // beforehand; the callback serves one dialog and is set again for the next.
  UiDriver::OnNextModal([&](Form& f) {
    testsupport::SaveWindowPng(f.Handle(), L"try-form");
    f.FindTimer("Timer1")->SetInterval(5);
    // Records that the callback ran, so the false result cannot come from a dialog that never
    // appeared.
    ticksSeen = 1;
  });
  // At full speed a 30 second countdown would break the 10 second limit. The unsigned subtraction
  // stays right when the tick count wraps.
  const DWORD start = GetTickCount();
  EXPECT_FALSE(ShowTryForm(nullptr));
  EXPECT_EQ(ticksSeen, 1);
  EXPECT_LT(GetTickCount() - start, 10000u);

  // Yes keeps it; No and Escape do not.
  UiDriver::OnNextModal([](Form& f) { UiDriver::Click(f.Ctl<Button>("YesBtn")); });
  EXPECT_TRUE(ShowTryForm(nullptr));
  UiDriver::OnNextModal([](Form& f) { UiDriver::Click(f.Ctl<Button>("NoBtn")); });
  EXPECT_FALSE(ShowTryForm(nullptr));
  // Escape is sent to the Yes button itself, to show that it declines even there.
  UiDriver::OnNextModal([](Form& f) { UiDriver::PressKey(f.Ctl<Button>("YesBtn"), VK_ESCAPE); });
  EXPECT_FALSE(ShowTryForm(nullptr));

  // Stopping the timer waits for an answer however long it takes.
  UiDriver::OnNextModal([](Form& f) {
    // The short interval comes before the stop, so a timer that kept running would soon tick.
    f.FindTimer("Timer1")->SetInterval(5);
    UiDriver::Click(f.Ctl<Button>("StopTimerBtn"));
    EXPECT_FALSE(f.Ctl<Button>("StopTimerBtn").Enabled());
    EXPECT_EQ(f.Ctl<ProgressBar>("ProgressBar").Position(), 0);
    EXPECT_EQ(f.Ctl<Label>("MainLabel").Caption(),
              L"The selected custom timings have been activated. The timer was stopped.");
    // The clicked button is now disabled and cannot keep the focus, so the focus has to move to
    // Yes for the keyboard to go on working.
    EXPECT_TRUE(f.Ctl<Button>("YesBtn").Focused());
    testsupport::SaveWindowPng(f.Handle(), L"try-form-stopped");
    Sleep(300);
    // Sleep handles no messages; a tick still waiting would be delivered only here.
    Application::ProcessMessages();
    EXPECT_EQ(f.ModalResult(), mrNone);
    // With the countdown stopped nothing else ends the modal loop, so the callback has to answer.
    UiDriver::Click(f.Ctl<Button>("YesBtn"));
  });
  EXPECT_TRUE(ShowTryForm(nullptr));
}

TEST(AddCustomModeForm, EditChecks) {
  TFAddCustomMode form(nullptr);
  auto& x = form.Ctl<Edit>("XEdit");
  auto& y = form.Ctl<Edit>("YEdit");
  auto& rr = form.Ctl<Edit>("RREdit");
  auto& add = form.Ctl<Button>("AddBtn");
  x.SetText(L"1920");
  y.SetText(L"1080");
  EXPECT_FALSE(add.Enabled());  // the refresh rate is still empty
  EXPECT_EQ(rr.FontColor(), kMaroon);
  // Widths must be even and from 320 to 8192: 1921 is odd, while 318 and 8194 are even but out of
  // range. Heights run from 200 to 4320 and rates from 1 to 999, whole numbers only, so 23.976 is
  // refused. Spaces around a number are ignored.
  struct {
    Edit* edit;
    const wchar_t* text;
    bool valid;
  } cases[] = {
      {&x, L"1921", false}, {&x, L"8194", false}, {&x, L"318", false}, {&x, L"320", true},
      {&x, L"8192", true},  {&x, L" 3840 ", true}, {&x, L"abc", false}, {&y, L"4320", true},
      {&y, L"4321", false}, {&y, L"199", false},  {&y, L"200", true},   {&rr, L"0", false},
      {&rr, L"1000", false}, {&rr, L"1", true},   {&rr, L"999", true},  {&rr, L"23.976", false},
  };
  for (auto& c : cases) {
    c.edit->SetText(c.text);
    EXPECT_EQ(c.edit->FontColor(), c.valid ? kGreen : kMaroon) << WideToAnsi(c.text);
    // Texts stay in the edits from case to case, so the button's expected state follows from all
    // three colours and not from c.valid alone.
    const bool all = x.FontColor() == kGreen && y.FontColor() == kGreen && rr.FontColor() == kGreen;
    EXPECT_EQ(add.Enabled(), all) << WideToAnsi(c.text);
    // Add is the default button only while all three edits are valid, so Enter cannot submit a
    // refused value.
    EXPECT_EQ(form.DefaultButton == &add, all);
  }
}

TEST(AddCustomModeForm, ShownModally) {
  // The variables are both input and output. Width and height arrive filled in, and with the rate
  // at 0 the focus starts in the rate edit.
  int32_t w = 3840, h = 2160, rr = 0;
  UiDriver::OnNextModal([](Form& f) {
    EXPECT_EQ(f.Ctl<Edit>("XEdit").Text(), L"3840");
    EXPECT_TRUE(f.Ctl<Edit>("RREdit").Focused());
    UiDriver::Type(f.Ctl<Edit>("RREdit"), L"24");
    testsupport::SaveWindowPng(f.Handle(), L"add-custom-mode");
    UiDriver::PressKey(f.Ctl<Edit>("RREdit"), VK_RETURN);  // Add is the default button now
  });
  EXPECT_TRUE(ShowAddCustomModeForm(nullptr, w, h, rr));
  EXPECT_EQ(w, 3840);
  EXPECT_EQ(h, 2160);
  EXPECT_EQ(rr, 24);

  UiDriver::OnNextModal([](Form& f) {
    UiDriver::Type(f.Ctl<Edit>("XEdit"), L"1280");
    UiDriver::Type(f.Ctl<Edit>("RREdit"), L"50");
    UiDriver::Click(f.Ctl<Button>("CancelBtn"));
  });
  // Cancel must leave the caller's size alone although the edits held 1280 by then.
  EXPECT_FALSE(ShowAddCustomModeForm(nullptr, w, h, rr));
  EXPECT_EQ(w, 3840);
  EXPECT_EQ(h, 2160);
}

}  // namespace
