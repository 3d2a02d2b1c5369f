// The tray icon settings dialog: a small modeless dialog in which the user picks the tray icon
// policy (0 never, 1 while a renderer runs on this PC, 2 anywhere on the LAN, 3 always).
#pragma once
#include "theatrixState.h"
#include "uiControls.h"

using TOnTrayIconSettingChanged = void (*)(int newShowTrayIcon);

class TFTrayIconSettings : public Form {
 public:
  TFTrayIconSettings();
  TOnTrayIconSettingChanged FOnChanged = nullptr;
  // Checks the radio of a stored policy; unknown values mean "always".
  void CheckPolicy(int showTrayIcon);
  // The policy of the checked radio.
  int CheckedPolicy() const;

 private:
  void OkBtnClick();
  void CancelBtnClick();
  void FormClose(CloseAction& action);
  // An open dialog keeps the program from ending (the 5-second end of a "normal" start, a
  // policy that shows no icon); the program checks again once the dialog is gone.
  TBusyScope busy_;
};

// Opens a new dialog (modeless, it frees itself) for showTrayIcon; onChanged gets the new policy
// on OK. Sets the tray-settings-open flag, which the dialog clears when it closes. The tray
// program takes it as its entry: SetShowTrayIconSettings(ShowTrayIconSettings).
void ShowTrayIconSettings(int showTrayIcon, TOnTrayIconSettingChanged onChanged);
