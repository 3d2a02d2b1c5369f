/*
 * Drives controls the way a user does, by sending or posting the window messages that mouse and
 * keyboard input would produce and then pumping the queue so their handlers run before the call
 * returns. List rows, tree nodes, tabs and arrows are turned into a client point and go through
 * ClickAt; keys go through PressKey. A false result means the control was not reachable or the
 * target did not exist, while true says only that the input was delivered. CatchBoundaryExceptions
 * is separate: while it lives, it records the text of exceptions handed to the two handlers it
 * installs.
 */
#include "uiDriver.h"

#include <memory>

namespace {

void Pump() { Application::ProcessMessages(); }

// Builds the key message's lParam: repeat count 1, the scan code from bit 16 and, for a release,
// bits 30 and 31. Scan code 0x1C gives 0x001C0001 down and 0xC01C0001 up.
LPARAM KeyLParam(WORD vk, bool up) {
  UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  LPARAM lp = 1 | (static_cast<LPARAM>(scan) << 16);
  if (up) lp |= (1u << 30) | (1u << 31);
  return lp;
}

}  // namespace

bool UiDriver::Click(Control& c) {
  if (!c.Reachable()) return false;
  switch (c.GetKind()) {
    case Kind::Button:
    case Kind::CheckBox:
    case Kind::RadioButton:
      // BM_CLICK may do nothing when the button's dialog is not the active window.
      SetActiveWindow(GetAncestor(c.Handle(), GA_ROOT));
      SendMessageW(c.Handle(), BM_CLICK, 0, 0);
      Pump();
      return true;
    default: {
      RECT rc = c.ClientRect();
      return ClickAt(c, rc.right / 2, rc.bottom / 2);
    }
  }
}

bool UiDriver::ClickAt(Control& c, int x, int y) {
  if (!c.Reachable()) return false;
  HWND w = c.Handle();
  LPARAM lp = MAKELPARAM(x, y);
  // The release is queued first: controls that track the mouse after a press (tree view, up-down)
  // wait in their own loop for it.
  PostMessageW(w, WM_LBUTTONUP, 0, lp);
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, lp);
  Pump();
  return true;
}

bool UiDriver::Type(Control& c, const std::wstring& text) {
  if (!c.Reachable()) return false;
  c.SetFocus();
  // Selects the old text so that the first character replaces it; an empty text therefore deletes
  // nothing.
  SendMessageW(c.Handle(), EM_SETSEL, 0, -1);
  for (wchar_t ch : text) {
    PostMessageW(c.Handle(), WM_CHAR, ch, 1);
    Pump();
  }
  return true;
}

bool UiDriver::PressKey(Control& c, WORD vk, UINT shift) {
  if (!c.Reachable()) return false;
  // Keys are posted to the focused window; the foreground is taken only when focusing fails
  // (another program on the display is active), as a user would click the window first.
  c.SetFocus();
  if (GetFocus() != c.Handle() && !IsChild(c.Handle(), GetFocus())) {
    SetForegroundWindow(GetAncestor(c.Handle(), GA_ROOT));
    c.SetFocus();
  }
  BYTE state[256];
  GetKeyboardState(state);
  BYTE saved[256];
  memcpy(saved, state, sizeof state);
  if (shift & ssShift) state[VK_SHIFT] = 0x80;
  if (shift & ssCtrl) state[VK_CONTROL] = 0x80;
  if (shift & ssAlt) state[VK_MENU] = 0x80;
  // Posted keys do not change the thread's key state, so the modifiers are set here for handlers
  // that ask GetKeyState. It must stay set until both messages are pumped.
  SetKeyboardState(state);
  // The control itself (or its inner edit, as in an editable combo box), even when another
  // program's activation took this thread's focus meanwhile.
  HWND target = (GetFocus() && IsChild(c.Handle(), GetFocus())) ? GetFocus() : c.Handle();
  PostMessageW(target, WM_KEYDOWN, vk, KeyLParam(vk, false));
  Pump();
  PostMessageW(target, WM_KEYUP, vk, KeyLParam(vk, true));
  Pump();
  SetKeyboardState(saved);
  return true;
}

bool UiDriver::Select(ComboBox& c, int index) {
  if (!c.Reachable() || index < 0 || index >= c.Count()) return false;
  SendMessageW(c.Handle(), CB_SETCURSEL, index, 0);
  // CB_SETCURSEL sends no notification, so the parent is told by hand, as after a user's choice.
  SendMessageW(GetParent(c.Handle()), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c.Handle()), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(c.Handle()));
  Pump();
  return true;
}

bool UiDriver::Select(TreeView& t, TreeNode node) {
  if (!t.Reachable() || !node) return false;
  t.SetFocus();
  SendMessageW(t.Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
  RECT rc = t.NodeRect(node);
  if (rc.right <= rc.left) return false;
  return ClickAt(t, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
}

bool UiDriver::Select(ListView& l, int index) {
  if (!l.Reachable() || index < 0 || index >= l.Count()) return false;
  l.SetFocus();
  l.ScrollIntoView(index);
  RECT rc{};
  // On input, left tells LVM_GETITEMRECT which part of the row to measure.
  rc.left = LVIR_LABEL;
  SendMessageW(l.Handle(), LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rc));
  return ClickAt(l, rc.left + 4, (rc.top + rc.bottom) / 2);
}

bool UiDriver::SelectTab(PageControl& p, int tabIndex) {
  if (!p.Reachable()) return false;
  RECT rc{};
  if (!SendMessageW(p.Handle(), TCM_GETITEMRECT, tabIndex, reinterpret_cast<LPARAM>(&rc))) return false;
  return ClickAt(p, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
}

bool UiDriver::ClickUpDown(UpDown& u, bool up) {
  if (!u.Reachable()) return false;
  RECT rc = u.ClientRect();
  bool horz = (GetWindowLongW(u.Handle(), GWL_STYLE) & UDS_HORZ) != 0;
  // For a vertical pair 16 by 24, up is clicked at (8, 6) and down at (8, 18); in a horizontal
  // pair the right arrow is up.
  int x = horz ? (up ? rc.right * 3 / 4 : rc.right / 4) : rc.right / 2;
  int y = horz ? rc.bottom / 2 : (up ? rc.bottom / 4 : rc.bottom * 3 / 4);
  return ClickAt(u, x, y);
}

bool UiDriver::StepTrackBar(TrackBar& t, bool forward) {
  return PressKey(t, forward ? VK_RIGHT : VK_LEFT);
}

void UiDriver::CloseByUser(Form& f) {
  SendMessageW(f.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
}

bool UiDriver::WaitFor(const std::function<bool()>& cond, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    Pump();
    if (cond()) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The condition is tested once even with a timeout of 0.
    if (GetTickCount() - start > timeoutMs) return false;
    // Wakes after 10 ms even without input, so a condition that changes without a message is still
    // noticed.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void UiDriver::OnNextModal(std::function<void(Form&)> action) {
  auto shared = std::make_shared<std::function<void(Form&)>>(std::move(action));
  Application::OnModalShown = [shared](Form& f) {
    Application::OnModalShown = nullptr;
    (*shared)(f);
  };
}

namespace {
CatchBoundaryExceptions* gCatching = nullptr;

// The text of the exception of the calling catch block.
std::string CaughtText() {
  try {
    throw;
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "?";
  }
}
}  // namespace

CatchBoundaryExceptions::CatchBoundaryExceptions() {
  // Only one instance may live at a time: a second takes over the handlers, and destroying either
  // one removes them.
  gCatching = this;
  Application::SetExceptionHandler([this](std::exception_ptr e) {
    try {
      // Rethrown because CaughtText needs a current exception; its bare throw outside a catch
      // block would end the program.
      std::rethrow_exception(e);
    } catch (...) {
      last_ = CaughtText();
    }
  });
  SetCallbackExceptionHandler([] {
    if (gCatching) gCatching->last_ = CaughtText();
  });
}

CatchBoundaryExceptions::~CatchBoundaryExceptions() {
  Application::SetExceptionHandler(nullptr);
  SetCallbackExceptionHandler(nullptr);
  gCatching = nullptr;
}
