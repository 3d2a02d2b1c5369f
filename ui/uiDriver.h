// Acts on forms as a user would, through the window messages a real click, key or selection
// produces, so that tests exercise the same paths as people. Each action returns false when a
// user could not do it (control hidden or disabled) and pumps messages before returning.
#pragma once
#include <functional>
#include <string>

#include "uiControls.h"

class UiDriver {
 public:
  // Buttons, check boxes, radio buttons: BM_CLICK; other controls: a left click in the middle.
  static bool Click(Control& c);
  // Left click at a point of the control's client area.
  static bool ClickAt(Control& c, int x, int y);
  // Focuses the control, selects its text and types each character (one WM_CHAR each).
  static bool Type(Control& c, const std::wstring& text);
  // A key pressed while the control has the focus (through the message loop's key handling).
  static bool PressKey(Control& c, WORD vk, UINT shift = 0);
  // Picks an item from the drop-down list as a mouse choice would (selection + CBN_SELCHANGE).
  static bool Select(ComboBox& c, int index);
  static bool Select(TreeView& t, TreeNode node);
  static bool Select(ListView& l, int index);
  // Clicks the tab with this index among the visible tabs.
  static bool SelectTab(PageControl& p, int tabIndex);
  // Clicks the upper (or right) or the lower arrow.
  static bool ClickUpDown(UpDown& u, bool up);
  // Moves the thumb one line (arrow key) towards the end or the start.
  static bool StepTrackBar(TrackBar& t, bool forward);
  // The title bar's close button (system close command).
  static void CloseByUser(Form& f);
  // Pumps messages until cond holds or the time is out.
  static bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs = 5000);
  // Runs action on the next modal form shown (from inside its modal loop), once.
  static void OnNextModal(std::function<void(Form&)> action);
};

// While it lives, the exceptions caught at a window, timer or callback boundary come here
// instead of the program's handler; Last() is the text of the latest.
class CatchBoundaryExceptions {
 public:
  CatchBoundaryExceptions();
  ~CatchBoundaryExceptions();
  CatchBoundaryExceptions(const CatchBoundaryExceptions&) = delete;
  CatchBoundaryExceptions& operator=(const CatchBoundaryExceptions&) = delete;
  std::string Last() const { return last_; }

 private:
  std::string last_;
};
