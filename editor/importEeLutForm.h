// Asks for which primaries an imported eeColor 3DLUT was made.
#pragma once
#include "uiControls.h"

class TFImportEeLut : public Form {
 public:
  static TFImportEeLut* CreateOwned(HWND ownerWindow);
  explicit TFImportEeLut(HWND ownerWindow);
  HWND FOwnerWindow;
  // 0 BT.709, 1 SMPTE C, 2 EBU/PAL, 3 BT.2020, 4 DCI-P3.
  int CheckedPrimaries() const;

 private:
  void FormKeyPress(wchar_t& key);
};
