// The two small dialogs of the custom mode road: the 30-second countdown while an NVIDIA custom
// timing is on trial (keep it or go back), and the resolution and refresh rate of a new mode.
#pragma once
#include <windows.h>

#include <cstdint>

#include "uiControls.h"

class TFTryForm : public Form {
 public:
  explicit TFTryForm(HWND ownerWindow);
  void Timer1Timer();
  void StopTimerBtnClick();

  HWND FOwnerWindow;
};

class TFAddCustomMode : public Form {
 public:
  explicit TFAddCustomMode(HWND ownerWindow);
  void EditChange(Edit& edit);

  HWND FOwnerWindow;
};

// True when the user keeps the timing on trial (Yes); No, Escape and the timeout give false.
bool ShowTryForm(HWND owner);
// On OK: width, height and refreshRate from the edits; otherwise width and height keep their values.
bool ShowAddCustomModeForm(HWND owner, int32_t& width, int32_t& height, int32_t& refreshRate);
