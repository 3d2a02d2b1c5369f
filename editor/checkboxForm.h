// A small modal dialog for choosing some of up to seven options with check boxes.
#pragma once
#include <string>
#include <vector>

#include "uiControls.h"

class TFCheckBoxForm : public Form {
 public:
  // Owned by ownerWindow (a top-level pop-up of it), stays on top, centred on the screen.
  static TFCheckBoxForm* CreateOwned(HWND ownerWindow);
  explicit TFCheckBoxForm(HWND ownerWindow);
  HWND FOwnerWindow;
  bool FNeedOne = false;
  CheckBox& Check(int i) const;  // 1..7
  static constexpr int kChecks = 7;
  static constexpr int kCheckDistance = 20;  // between Check1 and Check2
  static constexpr int kDesignedHeight = 228;

 private:
  void FormShow();
  void Check1Click();
};

// Item i (0..highIndex, at most 7) becomes box i; an item may begin with "#" (box disabled) and
// "!" (box checked), in either order. Returns the bit mask of the checked boxes on OK, else 0.
int ShowCheckBoxDialog(HWND owner, const std::wstring& caption, const std::wstring& text, bool needOne,
                       int highIndex, const std::vector<std::wstring>& items);
