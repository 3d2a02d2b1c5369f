// The try countdown and the add-mode dialog.
#include "TryForm.h"

#include "zetStrings.h"

namespace {

// Serves as the progress bar's range and as the number of one-second ticks before the text says
// that the time is up.
constexpr int kTrySeconds = 30;
constexpr COLORREF kGreen = RGB(0, 128, 0), kMaroon = RGB(128, 0, 0);

std::wstring Countdown(int left) {
  return L"The selected custom timings have been activated. The original mode will be restored in " +
         Int32ToDecW(left) + L" seconds.";
}

}  // namespace

TFTryForm::TFTryForm(HWND ownerWindow)
    : Form(FormArgs{.name = "FTryForm", .caption = L"Custom timings", .clientWidth = 392, .clientHeight = 150,
                    .owner = ownerWindow, .position = FormPosition::ScreenCenter, .topmost = true}),
      FOwnerWindow(ownerWindow) {
  static const ControlDef layout[] = {
      {Kind::Label, "MainLabel", L"", 16, 14, 360, 34, "", cfWordWrap},
      {Kind::Label, "Label2", L"Do you want to keep these timings?", 16, 54, 360, 17},
      {Kind::ProgressBar, "ProgressBar", L"", 16, 78, 360, 16},
      {Kind::Button, "StopTimerBtn", L"&Stop timer", 16, 112, 90, 25},
      {Kind::Button, "YesBtn", L"&Yes", 206, 112, 80, 25},
      {Kind::Button, "NoBtn", L"&No", 296, 112, 80, 25, "", cfCancel},
  };
  Build(layout);
  // ShowTryForm compares the modal result with mrOk, so this assignment is what makes Yes mean
  // keep.
  Ctl<Button>("YesBtn").ModalResult = mrOk;
  Ctl<Label>("MainLabel").SetCaption(Countdown(kTrySeconds));
  Ctl<ProgressBar>("ProgressBar").SetRange(0, kTrySeconds);
  Ctl<Button>("StopTimerBtn").OnClick = [this](Control&) { StopTimerBtnClick(); };
  AddTimer("Timer1", 1000)->OnTimer = [this](Timer&) { Timer1Timer(); };
}

// The bar's position is the count of elapsed seconds; there is no other counter. Tick 1 sets it to
// 1 and shows 29 seconds left, tick 30 sets it to 30 and shows the final text, and tick 31 closes
// the form. The extra tick gives that last text a second on screen.
void TFTryForm::Timer1Timer() {
  auto& bar = Ctl<ProgressBar>("ProgressBar");
  if (bar.Position() >= kTrySeconds) {
    // The timer is stopped before the form is told to close, so no further tick sets the result
    // again.
    FindTimer("Timer1")->SetEnabled(false);
    SetModalResult(mrCancel);
    return;
  }
  bar.SetPosition(bar.Position() + 1);
  Ctl<Label>("MainLabel").SetCaption(
      bar.Position() >= kTrySeconds
          ? L"The selected custom timings have been activated. The original mode will be restored now."
          : Countdown(kTrySeconds - bar.Position()));
}

// After this the form waits for an answer without a time limit, as nothing turns the timer on
// again. Focus moves to Yes because the button just pressed is now disabled.
void TFTryForm::StopTimerBtnClick() {
  FindTimer("Timer1")->SetEnabled(false);
  Ctl<ProgressBar>("ProgressBar").SetPosition(0);
  Ctl<Button>("StopTimerBtn").SetEnabled(false);
  Ctl<Button>("YesBtn").SetFocus();
  Ctl<Label>("MainLabel").SetCaption(L"The selected custom timings have been activated. The timer was stopped.");
}

bool ShowTryForm(HWND owner) {
  TFTryForm form(owner);
  return form.ShowModal() == mrOk;
}

TFAddCustomMode::TFAddCustomMode(HWND ownerWindow)
    : Form(FormArgs{.name = "FAddCustomMode", .caption = L"Add custom mode", .clientWidth = 300, .clientHeight = 124,
                    .owner = ownerWindow, .position = FormPosition::ScreenCenter, .topmost = true}),
      FOwnerWindow(ownerWindow) {
  static const ControlDef layout[] = {
      {Kind::Label, "ResLabel", L"&Resolution:", 16, 19, 80, 17},
      {Kind::Edit, "XEdit", L"", 104, 16, 60, 23, "", cfRight},
      {Kind::Label, "ByLabel", L"x", 164, 19, 16, 17, "", cfCenter},
      {Kind::Edit, "YEdit", L"", 180, 16, 60, 23, "", cfRight},
      {Kind::Label, "RRLabel", L"Refresh rate:", 16, 52, 80, 17},
      {Kind::Edit, "RREdit", L"", 104, 49, 60, 23, "", cfRight},
      {Kind::Label, "HzLabel", L"Hz", 170, 52, 30, 17},
      {Kind::Button, "AddBtn", L"&Add", 124, 88, 80, 25, "", cfDisabled},
      {Kind::Button, "CancelBtn", L"Cancel", 210, 88, 80, 25, "", cfCancel},
  };
  Build(layout);
  Ctl<Button>("AddBtn").ModalResult = mrOk;
  // The font colour doubles as each edit's validity flag: green is valid, maroon is not. Width and
  // height start green because ShowAddCustomModeForm fills them in, while the empty refresh rate
  // starts maroon, in step with the disabled Add button.
  Ctl<Edit>("XEdit").SetFontColor(kGreen);
  Ctl<Edit>("YEdit").SetFontColor(kGreen);
  Ctl<Edit>("RREdit").SetFontColor(kMaroon);
  for (const char* name : {"XEdit", "YEdit", "RREdit"}) {
    Edit& e = Ctl<Edit>(name);
    // Capturing e by reference binds to the control itself and not to the loop's local name, so
    // the handler still works after the loop has ended.
    e.OnChange = [this, &e](Control&) { EditChange(e); };
  }
  SetActiveControl(&Ctl<Edit>("RREdit"));
}

void TFAddCustomMode::EditChange(Edit& edit) {
  // The fallback -777 lies outside all three ranges, so empty or non-numeric text is refused by
  // the same checks. Widths must also be even: 1366 passes, 1367 does not.
  const int32_t v = StrToIntDefW(TrimTextW(edit.Text()), -777);
  bool valid;
  if (edit.Name() == "XEdit")
    valid = v >= 320 && v <= 8192 && v % 2 == 0;
  else if (edit.Name() == "YEdit")
    valid = v >= 200 && v <= 4320;
  else
    valid = v >= 1 && v <= 999;
  edit.SetFontColor(valid ? kGreen : kMaroon);
  bool all = true;
  // The other edits are judged by the colour from their own last change, so this edit's colour has
  // to be set before the loop.
  for (const char* name : {"XEdit", "YEdit", "RREdit"}) all = all && Ctl<Edit>(name).FontColor() == kGreen;
  Button& add = Ctl<Button>("AddBtn");
  add.SetEnabled(all);
  // The default button is withdrawn along with Add while any field is invalid.
  DefaultButton = all ? &add : nullptr;
}

// The refreshRate argument is output alone: its incoming value is not shown, and the user has to
// type one.
bool ShowAddCustomModeForm(HWND owner, int32_t& width, int32_t& height, int32_t& refreshRate) {
  TFAddCustomMode form(owner);
  form.Ctl<Edit>("XEdit").SetText(Int32ToDecW(width));
  form.Ctl<Edit>("YEdit").SetText(Int32ToDecW(height));
  if (form.ShowModal() != mrOk) return false;
  // The fallbacks 1920, 1080 and 59 apply to text that is not a number, for which EditChange keeps
  // Add disabled.
  width = StrToIntDefW(TrimTextW(form.Ctl<Edit>("XEdit").Text()), 1920);
  height = StrToIntDefW(TrimTextW(form.Ctl<Edit>("YEdit").Text()), 1080);
  refreshRate = StrToIntDefW(TrimTextW(form.Ctl<Edit>("RREdit").Text()), 59);
  return true;
}
