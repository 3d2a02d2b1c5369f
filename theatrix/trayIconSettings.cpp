/*
 * Runs the modeless dialog that maps four radio buttons to the policies 0 to 3.
 * ShowTrayIconSettings raises the shared open flag, checks the current policy and shows the form;
 * OK reports the choice through the callback, Cancel reports nothing. Both then close the form,
 * which lowers the flag and frees it.
 */
#include "trayIconSettings.h"

#include "theatrixState.h"

namespace {

const ControlDef kLayout[] = {
    {Kind::RadioButton, "DontShowRadio", L"&Never show the tray icon", 16, 14, 313, 19},
    {Kind::RadioButton, "LocalPcRadio", L"Show it while Ravelo runs on &this PC", 16, 38, 313, 19},
    {Kind::RadioButton, "LanRadio", L"Show it while Ravelo runs anywhere in the &LAN", 16, 62, 313, 19},
    {Kind::RadioButton, "AlwaysRadio", L"&Always show the tray icon", 16, 86, 313, 19},
    {Kind::Button, "OkBtn", L"OK", 173, 106, 75, 25, "", cfDefault},
    {Kind::Button, "CancelBtn", L"Cancel", 254, 106, 75, 25, "", cfCancel},
};

}  // namespace

TFTrayIconSettings::TFTrayIconSettings()
    : Form(FormArgs{.name = "FTrayIconSettings", .caption = L"Tray icon settings", .clientWidth = 341,
                    .clientHeight = 140}) {
  Build(kLayout);
  Ctl<Button>("OkBtn").OnClick = [this](Control&) { OkBtnClick(); };
  Ctl<Button>("CancelBtn").OnClick = [this](Control&) { CancelBtnClick(); };
  OnClose = [this](Form&, CloseAction& a) { FormClose(a); };
  OnMessage = [](Control&, UINT msg, WPARAM, LPARAM lp, LRESULT&) {
    if (msg == WM_WINDOWPOSCHANGING) {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lp);
      // The added bit 0x4 is SWP_NOZORDER; other flag combinations pass unchanged.
      if (wp->flags == 0x213) wp->flags = 0x217;  // keep the z-order for this particular change
    }
    return false;
  };
}

void TFTrayIconSettings::CheckPolicy(int showTrayIcon) {
  const char* name = showTrayIcon == 0   ? "DontShowRadio"
                     : showTrayIcon == 1 ? "LocalPcRadio"
                     : showTrayIcon == 2 ? "LanRadio"
                                         : "AlwaysRadio";
  RadioButton& r = Ctl<RadioButton>(name);
  r.SetChecked(true);
  SetActiveControl(&r);
}

int TFTrayIconSettings::CheckedPolicy() const {
  if (Ctl<RadioButton>("DontShowRadio").Checked()) return 0;
  if (Ctl<RadioButton>("LocalPcRadio").Checked()) return 1;
  if (Ctl<RadioButton>("LanRadio").Checked()) return 2;
  return 3;
}

void TFTrayIconSettings::OkBtnClick() {
  // The callback runs while busy_ is still held, so a policy that calls for ending the program
  // cannot end it under the open dialog.
  if (FOnChanged) FOnChanged(CheckedPolicy());
  Close();
}

void TFTrayIconSettings::CancelBtnClick() { Close(); }

void TFTrayIconSettings::FormClose(CloseAction& action) {
  // This only requests the release. The flag below is therefore already clear when busy_ is
  // destroyed and the idle callback can run.
  action = CloseAction::Free;
  TraySettingsOpen = false;
}

void ShowTrayIconSettings(int showTrayIcon, TOnTrayIconSettingChanged onChanged) {
  TraySettingsOpen = true;
  auto* f = new TFTrayIconSettings();
  f->FOnChanged = onChanged;
  f->CheckPolicy(showTrayIcon);
  f->Show();
}
