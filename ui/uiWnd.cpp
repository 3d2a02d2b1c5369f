// Control base, form, timer and message loop of the window layer.
#include "uiWnd.h"

#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <unordered_map>

#include "uiControls.h"

namespace {

constexpr wchar_t kFormClass[] = L"uiForm";
constexpr wchar_t kPanelClass[] = L"uiPanel";
// Posted to a form that closed with action Free; the form is deleted outside any handler.
constexpr UINT kReleaseMsg = WM_APP + 0x3F0;

HFONT gFont = nullptr;
HFONT gBoldFont = nullptr;
int gFontHeight = 12;
std::function<void(std::exception_ptr)> gExceptionHandler;
int gDispatchDepth = 0;
int gFreeHolds = 0;
std::vector<Form*> gPendingFree;

// Each window's object, kept in the process. The window's own user data would do, but setting it
// is a round trip to the window server for every control made.
SRWLOCK gBoundLock = SRWLOCK_INIT;
std::unordered_map<HWND, Control*>& BoundObjects() {
  static auto* objects = new std::unordered_map<HWND, Control*>;
  return *objects;
}

void Bind(HWND wnd, Control* c) {
  AcquireSRWLockExclusive(&gBoundLock);
  if (c) BoundObjects()[wnd] = c;
  else BoundObjects().erase(wnd);
  ReleaseSRWLockExclusive(&gBoundLock);
}

Control* BoundObject(HWND wnd) {
  AcquireSRWLockShared(&gBoundLock);
  auto& objects = BoundObjects();
  auto it = objects.find(wnd);
  Control* c = it == objects.end() ? nullptr : it->second;
  ReleaseSRWLockShared(&gBoundLock);
  return c;
}

int CALLBACK FaceExists(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool HasFace(const wchar_t* face) {
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(lf.lfFaceName, face);
  bool found = false;
  EnumFontFamiliesExW(dc, &lf, FaceExists, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

HFONT MakeFont(const wchar_t* face, int height, int weight) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  wcscpy_s(lf.lfFaceName, face);
  return CreateFontIndirectW(&lf);
}

UINT ShiftNow() {
  UINT s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  return s;
}

void FlushPendingFree() {
  if (gFreeHolds > 0) return;
  while (!gPendingFree.empty()) {
    Form* f = gPendingFree.back();
    gPendingFree.pop_back();
    delete f;
  }
}

}  // namespace

LRESULT UiDispatch(Control* c, HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  ++gDispatchDepth;
  LRESULT r = 0;
  try {
    if (!c->OnMessage || !c->OnMessage(*c, msg, wp, lp, r)) r = c->WndProc(msg, wp, lp);
  } catch (...) {
    Application::HandleException(std::current_exception());
    r = 0;
  }
  // The window is gone; the object no longer answers for its handle (FromHandle compares it).
  if (msg == WM_NCDESTROY) {
    c->hwnd_ = nullptr;
    Bind(wnd, nullptr);
  }
  if (--gDispatchDepth == 0) FlushPendingFree();
  return r;
}

LRESULT CALLBACK UiWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  Control* c = nullptr;
  if (msg == WM_NCCREATE) {
    c = static_cast<Control*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    if (c) {
      c->hwnd_ = wnd;
      Bind(wnd, c);
    }
  } else {
    c = Control::FromHandle(wnd);
  }
  if (!c) return DefWindowProcW(wnd, msg, wp, lp);
  return UiDispatch(c, wnd, msg, wp, lp);
}

// The procedure of a system control of ours: its object, then the class's own procedure. The
// object is found in the process's own table, without asking the window server (a property, as
// the common controls' subclass list keeps, costs a round trip there on every message).
LRESULT CALLBACK UiControlProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  Control* c = Control::FromHandle(wnd);
  if (!c || !c->baseProc_) return DefWindowProcW(wnd, msg, wp, lp);
  return UiDispatch(c, wnd, msg, wp, lp);
}

// ---------------------------------------------------------------------------------------------
// Application

std::function<void(Form&)> Application::OnModalShown;

namespace {
std::function<HWND()> gQuestionInFront;
HHOOK gQuestionLoopKeys = nullptr;

// The question's loop (a message box's) hands the keys of other windows straight to them; the
// keys of a form used meanwhile take the way of the program's own loop, so that Tab, Return, Esc
// and the access keys work there as always. A box keeps its own keys: it is no form of ours,
// though the climb to a control would lead from it to the form that owns it.
LRESULT CALLBACK QuestionLoopKeys(int code, WPARAM wp, LPARAM lp) {
  if (code == MSGF_DIALOGBOX || code == MSGF_MESSAGEBOX) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    const Control* top = Control::FromHandle(GetAncestor(msg->hwnd, GA_ROOT));
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && top && top->GetKind() == Kind::Form) {
      Application::HandleMessage(*msg);
      return TRUE;
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}
}  // namespace

void Application::SetQuestionInFront(std::function<HWND()> find) {
  gQuestionInFront = std::move(find);
  if (gQuestionInFront && !gQuestionLoopKeys) {
    gQuestionLoopKeys = SetWindowsHookExW(WH_MSGFILTER, QuestionLoopKeys, nullptr, GetCurrentThreadId());
  } else if (!gQuestionInFront && gQuestionLoopKeys) {
    UnhookWindowsHookEx(gQuestionLoopKeys);
    gQuestionLoopKeys = nullptr;
  }
}

HWND Application::QuestionShowing() {
  const HWND question = gQuestionInFront ? gQuestionInFront() : nullptr;
  return question && IsWindowVisible(question) ? question : nullptr;
}

bool Application::KeepQuestionInFront() {
  const HWND question = QuestionShowing();
  if (!question) return false;
  // Above every window kept on top (the settings dialogs are), and the one that has the keys.
  SetWindowPos(question, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(question);
  return true;
}

Application::FreeHold::FreeHold() { ++gFreeHolds; }

Application::FreeHold::~FreeHold() {
  if (--gFreeHolds == 0 && gDispatchDepth == 0) FlushPendingFree();
}

void Application::EnsureStarted() {
  static bool started = false;
  if (started) return;
  started = true;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES |
                                           ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = UiWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kFormClass;
  wc.style = CS_DBLCLKS;
  wc.hIcon = LoadIconW(wc.hInstance, L"MAINICON");
  RegisterClassExW(&wc);
  wc.hIcon = nullptr;
  wc.lpszClassName = kPanelClass;
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  RegisterClassExW(&wc);
  // One dialog font for every window: Segoe UI 9 pt where it exists, else the shell's
  // dialog face at the same size.
  const wchar_t* face = HasFace(L"Segoe UI") ? L"Segoe UI" : L"MS Shell Dlg 2";
  gFontHeight = -12;
  gFont = MakeFont(face, gFontHeight, FW_NORMAL);
  gBoldFont = MakeFont(face, gFontHeight, FW_BOLD);
}

HFONT Application::DialogFont() {
  EnsureStarted();
  return gFont;
}

HFONT Application::BoldDialogFont() {
  EnsureStarted();
  return gBoldFont;
}

int Application::DialogFontHeight() {
  EnsureStarted();
  return -gFontHeight;
}

SIZE Application::TextSize(const std::wstring& text, bool bold) {
  return TextSize(text, bold ? BoldDialogFont() : DialogFont(), true);
}

SIZE Application::TextSize(const std::wstring& text, HFONT font, bool prefix) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rc{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc,
            DT_CALCRECT | DT_SINGLELINE | (prefix ? 0 : DT_NOPREFIX));
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

void Application::SetExceptionHandler(std::function<void(std::exception_ptr)> h) {
  gExceptionHandler = std::move(h);
}

void Application::HandleException(std::exception_ptr e) {
  if (gExceptionHandler) {
    try {
      gExceptionHandler(e);
    } catch (...) {
    }
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    OutputDebugStringA(x.what());
    fprintf(stderr, "ui: exception in a window procedure: %s\n", x.what());
  } catch (...) {
    fprintf(stderr, "ui: unknown exception in a window procedure\n");
  }
}

namespace {

// The nearest object of ours that a message for wnd concerns (a combo box's inner edit
// belongs to the combo box).
Control* TargetOf(HWND wnd) {
  for (HWND w = wnd; w; w = GetParent(w))
    if (Control* c = Control::FromHandle(w)) return c;
  return nullptr;
}

// The order Tab takes through a form is the dialog manager's: the windows in z-order, each one
// followed by what lies inside it when it is a container a user can reach. One addition: a
// page control that shows more than one tab is a stop itself, before its page, so that the
// keyboard reaches the companion pages.
bool IsContainer(HWND w) { return (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0; }

bool IsOpen(HWND w) {
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool Entered(HWND form, HWND w) { return w == form || (IsContainer(w) && IsOpen(w)); }

bool IsTabStop(HWND form, HWND w) {
  if (!(GetWindowLongW(w, GWL_STYLE) & WS_TABSTOP)) return false;
  if (IsContainer(w)) {
    Control* c = Control::FromHandle(w);
    if (!c || c->GetKind() != Kind::PageControl || static_cast<PageControl*>(c)->TabCount() < 2) return false;
  }
  for (HWND x = w; x && x != form; x = GetParent(x))
    if (!IsOpen(x)) return false;
  return true;
}

// The window after w in that order; nullptr past the last one.
HWND WalkForward(HWND form, HWND w) {
  if (Entered(form, w))
    if (HWND child = GetWindow(w, GW_CHILD)) return child;
  for (; w && w != form; w = GetParent(w))
    if (HWND next = GetWindow(w, GW_HWNDNEXT)) return next;
  return nullptr;
}

// The last window of that order within w (w itself when nothing inside it counts).
HWND LastWithin(HWND form, HWND w) {
  while (Entered(form, w)) {
    HWND child = GetWindow(w, GW_CHILD);
    if (!child) break;
    w = GetWindow(child, GW_HWNDLAST);
  }
  return w;
}

// The window before w; nullptr before the first one.
HWND WalkBackward(HWND form, HWND w) {
  if (w == form) {
    HWND last = LastWithin(form, form);
    return last == form ? nullptr : last;
  }
  if (HWND prev = GetWindow(w, GW_HWNDPREV)) return LastWithin(form, prev);
  HWND parent = GetParent(w);
  return parent == form ? nullptr : parent;
}

bool WantsKey(Control* c, WORD key) {
  if (!c) return false;
  if (auto* m = dynamic_cast<Memo*>(c)) return key == VK_RETURN && m->WantReturns;
  if (auto* cb = dynamic_cast<ComboBox*>(c)) return cb->DroppedDown();
  return false;
}

// Page Up and Page Down in an up-down's edit take this many steps at once.
constexpr int kPageSteps = 10;

// Up, Down, Page Up and Page Down in the edit beside an up-down: what clicks on its arrows do.
bool UpDownKey(Control* target, WORD key) {
  auto* edit = dynamic_cast<Edit*>(target);
  UpDown* u = edit ? edit->UpDownBeside() : nullptr;
  if (!u || !u->Reachable()) return false;
  int steps = 0;
  switch (key) {
    case VK_UP: steps = 1; break;
    case VK_DOWN: steps = -1; break;
    case VK_PRIOR: steps = kPageSteps; break;
    case VK_NEXT: steps = -kPageSteps; break;
    default: return false;
  }
  u->Step(steps);
  // The value stays marked, as Tab left it, so that the focus still shows.
  if (edit->Focused()) edit->SelectAll();
  return true;
}

// The arrow keys on a radio button or a check box move to the previous or next one of the same
// kind and parent that a user can reach, round the group; a radio button is chosen as it is
// reached, a check box keeps its state.
bool GroupArrowKey(Control* target, WORD key) {
  const Kind kind = target ? target->GetKind() : Kind::Form;
  if ((kind != Kind::RadioButton && kind != Kind::CheckBox) || !target->Parent()) return false;
  std::vector<Control*> group;
  for (Control* c : target->Parent()->Children())
    if (c->GetKind() == kind && (c == target || c->Reachable())) group.push_back(c);
  auto it = std::find(group.begin(), group.end(), target);
  if (it == group.end() || group.size() < 2) return true;
  const size_t n = group.size();
  size_t i = it - group.begin();
  i = (key == VK_UP || key == VK_LEFT) ? (i + n - 1) % n : (i + 1) % n;
  group[i]->SetFocus();
  if (auto* r = dynamic_cast<RadioButton*>(group[i])) r->SetChecked(true);
  return true;
}

// Ctrl+Tab and Ctrl+Page Down choose the next tab of the page control that holds the focus (or
// of the form's only one), Ctrl+Shift+Tab and Ctrl+Page Up the previous one, round the strip.
bool PageKey(Form* form, Control* target, WORD key, UINT shift) {
  int step = 0;
  if (key == VK_TAB) step = (shift & ssShift) ? -1 : 1;
  else if (key == VK_NEXT) step = 1;
  else if (key == VK_PRIOR) step = -1;
  else return false;
  PageControl* pages = nullptr;
  for (Control* c = target; c && !pages; c = c->Parent())
    if (c->GetKind() == Kind::PageControl) pages = static_cast<PageControl*>(c);
  if (!pages) {
    for (const auto& c : form->Controls()) {
      if (c->GetKind() != Kind::PageControl || !c->Reachable()) continue;
      if (pages) return false;  // which one is meant is not clear
      pages = static_cast<PageControl*>(c.get());
    }
  }
  if (!pages || !pages->Reachable() || pages->TabCount() < 2) return false;
  pages->StepTab(step, true);
  return true;
}

// Return and Space on a link that has the focus click it.
bool LinkKey(Control* target) {
  auto* link = dynamic_cast<Label*>(target);
  if (!link || !link->IsLink() || !link->Reachable()) return false;
  link->Click();
  return true;
}

bool DialogKey(Form* form, Control* target, HWND from, WORD key, UINT shift) {
  if ((shift & (ssCtrl | ssAlt)) == ssCtrl && PageKey(form, target, key, shift)) return true;
  if (UpDownKey(target, key)) return true;
  switch (key) {
    case VK_TAB: {
      if (shift & (ssCtrl | ssAlt)) return false;
      // From the window the key came to: the focus may have gone with an activation meanwhile.
      if (HWND next = form->NextTabStop(from, (shift & ssShift) != 0)) Form::FocusTabStop(next);
      return true;
    }
    case VK_RETURN: {
      if (WantsKey(target, key)) return false;
      if (auto* b = dynamic_cast<Button*>(target); b && b->Reachable()) {
        b->Click();
        return true;
      }
      if (LinkKey(target)) return true;
      if (form->DefaultButton && form->DefaultButton->Reachable()) {
        form->DefaultButton->Click();
        return true;
      }
      return false;
    }
    case VK_SPACE:
      return (shift & (ssCtrl | ssAlt)) == 0 && LinkKey(target);
    case VK_ESCAPE:
      if (WantsKey(target, key)) return false;
      if (form->CancelButton && form->CancelButton->Reachable()) {
        form->CancelButton->Click();
        return true;
      }
      return false;
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
      // On a focused tab strip the arrows move between the tabs, as far as the strip goes.
      if (target && target->GetKind() == Kind::PageControl) {
        static_cast<PageControl*>(target)->StepTab(key == VK_RIGHT || key == VK_DOWN ? 1 : -1, false);
        return true;
      }
      return GroupArrowKey(target, key);
  }
  return false;
}

}  // namespace

namespace {
bool AccessKey(Form* form, wchar_t key);

// The key that opened a context menu from the keyboard, until it is released.
WORD gContextKey = 0;

// Shift+F10 and the Menu key ask the focused control for its context menu as the keyboard does
// (at -1, -1, so that the control places it beside what is selected), once per press; their
// release, which the system could take for a second request or for the menu bar, goes nowhere.
bool ContextMenuKey(const MSG& msg, WORD key, UINT shift) {
  if (key != VK_APPS && !(key == VK_F10 && (shift & (ssShift | ssCtrl | ssAlt)) == ssShift)) return false;
  gContextKey = key;
  // A key held down repeats: one menu.
  if (!(msg.lParam & (1 << 30))) SendMessageW(msg.hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(msg.hwnd), MAKELPARAM(-1, -1));
  return true;
}
}  // namespace

void Application::HandleMessage(MSG& msg) {
  // A form that this message closed goes once it is handled, whichever way that took: a key may
  // click a button with no window procedure around it, and a release's wake-up comes here alone.
  struct FreeAfter {
    ~FreeAfter() {
      if (gDispatchDepth == 0) FlushPendingFree();
    }
  } freeAfter;
  if (msg.message == kReleaseMsg && msg.hwnd == nullptr) return;
  if ((msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) && gContextKey && msg.wParam == gContextKey) {
    gContextKey = 0;
    return;
  }
  if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN || msg.message == WM_CHAR ||
      msg.message == WM_KEYUP) {
    Control* target = TargetOf(msg.hwnd);
    Form* form = target ? target->OwnerForm() : nullptr;
    if (form && form->Reachable()) {
      try {
        if (msg.message == WM_CHAR) {
          auto key = static_cast<wchar_t>(msg.wParam);
          if (form->KeyPreview && form->OnKeyPress && target != form) form->OnKeyPress(*form, key);
          if (key && target->OnKeyPress) target->OnKeyPress(*target, key);
          if (!key) return;
          msg.wParam = key;
        } else {
          auto key = static_cast<WORD>(msg.wParam);
          UINT shift = ShiftNow();
          const KeyEvent& ev = msg.message == WM_KEYUP ? form->OnKeyUp : form->OnKeyDown;
          if (form->KeyPreview && ev && target != form) ev(*form, key, shift);
          const KeyEvent& own = msg.message == WM_KEYUP ? target->OnKeyUp : target->OnKeyDown;
          if (key && own) own(*target, key, shift);
          if (!key) return;
          if (msg.message != WM_KEYUP && ContextMenuKey(msg, key, shift)) return;
          if (msg.message == WM_KEYDOWN && DialogKey(form, target, msg.hwnd, key, shift)) return;
          msg.wParam = key;
        }
      } catch (...) {
        HandleException(std::current_exception());
        return;
      }
    }
  }
  if (msg.message == WM_SYSCHAR) {
    Control* target = TargetOf(msg.hwnd);
    Form* form = target ? target->OwnerForm() : nullptr;
    if (form && form->Reachable() && AccessKey(form, static_cast<wchar_t>(msg.wParam))) return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// ---------------------------------------------------------------------------------------------
// Access keys

namespace {

bool IsClickedByKey(const Control& c) {
  const Kind k = c.GetKind();
  return k == Kind::Button || k == Kind::CheckBox || k == Kind::RadioButton;
}

// A label that shows its "&" as an underline; its key leads to the control that follows it.
bool IsKeyedLabel(const Control& c) {
  return c.GetKind() == Kind::Label && c.Handle() && !(GetWindowLongW(c.Handle(), GWL_STYLE) & SS_NOPREFIX);
}

bool TakesAccessKey(const Control& c) { return IsClickedByKey(c) || IsKeyedLabel(c); }

// Alt and a key: the reachable control of the form whose caption carries that key is clicked,
// as a click of the user would (a check box toggles, a radio button is chosen); a label's key
// moves the focus to the next stop after the label, as the system does for static text.
bool AccessKey(Form* form, wchar_t key) {
  key = static_cast<wchar_t>(towupper(key));
  // Alt+Space is the window's menu, whatever a caption's "& " says.
  if (!iswalnum(key)) return false;
  for (const auto& c : form->Controls()) {
    if (!TakesAccessKey(*c) || !c->Reachable() || AccessKeyOf(c->Caption()) != key) continue;
    if (c->GetKind() == Kind::Label) {
      if (HWND next = form->NextTabStop(c->Handle(), false)) Form::FocusTabStop(next);
      return true;
    }
    SetFocus(c->Handle());
    SendMessageW(c->Handle(), BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

// Takes the "&" of a caption's key away ("&&" stays).
void DropAccessKey(std::wstring& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != L'&') continue;
    if (caption[i + 1] == L'&') {
      ++i;
      continue;
    }
    caption.erase(i, 1);
    return;
  }
}

// The page (tab sheet) a control lies on; nullptr when it lies on none.
const Control* PageOf(const Control& c) {
  for (const Control* p = c.Parent(); p; p = p->Parent())
    if (p->GetKind() == Kind::TabSheet) return p;
  return nullptr;
}

}  // namespace

std::wstring AccessKeysBeside(const Control& c) {
  std::wstring used;
  Form* form = c.OwnerForm();
  if (!form) return used;
  // The keys of the controls on the same page, and of those on no page (the dialog's own):
  // pages show one at a time, so their keys may repeat from page to page.
  const Control* page = PageOf(c);
  for (const auto& other : form->Controls()) {
    if (other.get() == &c || !TakesAccessKey(*other)) continue;
    const Control* otherPage = PageOf(*other);
    if (otherPage && otherPage != page) continue;
    if (wchar_t key = AccessKeyOf(other->Caption()); key && used.find(key) == std::wstring::npos) used += key;
  }
  return used;
}

wchar_t AccessKeyOf(std::wstring_view caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != L'&') continue;
    if (caption[i + 1] != L'&') return static_cast<wchar_t>(towupper(caption[i + 1]));
    ++i;
  }
  return 0;
}

bool InsertAccessKey(std::wstring& caption, std::wstring& used) {
  if (wchar_t key = AccessKeyOf(caption)) {
    if (used.find(key) == std::wstring::npos) used += key;
    return true;
  }
  for (size_t i = 0; i < caption.size(); ++i) {
    const wchar_t u = static_cast<wchar_t>(towupper(caption[i]));
    if (iswalnum(u) && used.find(u) == std::wstring::npos) {
      used += u;
      caption.insert(i, 1, L'&');
      return true;
    }
  }
  return false;
}

void AssignAccessKeys(Form& form, const Control* within, std::wstring& used, std::wstring_view reserved) {
  // Labels take part with the keys they carry: none of them is given one.
  std::vector<Control*> mine;
  for (Control* c : form.Descendants(within))
    if (IsClickedByKey(*c) || (IsKeyedLabel(*c) && AccessKeyOf(c->Caption()))) mine.push_back(c);
  // Keys that the captions carry already go first, so that no new key takes them; a caption
  // whose key is reserved, or carried by an earlier control of the same group, gives its key
  // up and gets another like the rest.
  std::vector<Control*> rest;
  std::wstring carried(reserved);
  for (Control* c : mine) {
    const wchar_t key = AccessKeyOf(c->Caption());
    if (key && carried.find(key) == std::wstring::npos) {
      carried += key;
      if (used.find(key) == std::wstring::npos) used += key;
    } else {
      rest.push_back(c);
    }
  }
  for (Control* c : rest) {
    std::wstring caption = c->Caption();
    DropAccessKey(caption);
    if (!InsertAccessKey(caption, used) && caption == c->Caption()) continue;
    // The caption as given here: a key taken away for a clash stays away.
    SetWindowTextW(c->Handle(), caption.c_str());
  }
}

namespace {

// Set by Terminate on this thread. The quit message alone can be lost: a loop nested in a
// message's handling (a message box, a menu, the system's own) may take it before it reaches Run.
thread_local bool gTerminated = false;
thread_local int gTerminateCode = 0;

}  // namespace

int Application::Run() {
  EnsureStarted();
  MSG msg;
  for (;;) {
    if (gTerminated) {
      gTerminated = false;
      // The quit message, when still waiting, belongs to this end and must not end a later loop.
      PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
      return gTerminateCode;
    }
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0) {
      gTerminated = false;
      return static_cast<int>(msg.wParam);
    }
    if (r < 0) return -1;
    HandleMessage(msg);
  }
}

void Application::Terminate(int exitCode) {
  gTerminated = true;
  gTerminateCode = exitCode;
  PostQuitMessage(exitCode);
}

void Application::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    HandleMessage(msg);
  }
}

// ---------------------------------------------------------------------------------------------
// Control

Control::Control(Form* form, Kind kind, const ControlArgs& a)
    : Tag(a.tag), form_(form), kind_(kind), name_(a.name), parent_(a.parent) {
  if (!parent_ && form_ && static_cast<Control*>(form_) != this) parent_ = form_;
  enabled_ = !(a.flags & cfDisabled);
  visible_ = !(a.flags & cfHidden);
}

Control::~Control() {
  if (hwnd_) {
    const HWND wnd = hwnd_;
    DestroyWindow(wnd);
    // A window that went without its last message (its thread ended) leaves no entry behind.
    if (BoundObject(wnd) == this) Bind(wnd, nullptr);
  }
  if (boldFont_) boldFont_ = nullptr;  // shared font, not owned
}

Control* Control::FromHandle(HWND wnd) {
  if (!wnd) return nullptr;
  // Only windows of ours are in the table, so a foreign window finds nothing.
  Control* c = BoundObject(wnd);
  if (c && c->hwnd_ == wnd) return c;
  return nullptr;
}

HWND Control::ParentHandle() const { return parent_ ? parent_->hwnd_ : nullptr; }

void Control::CreateHandle(const wchar_t* cls, DWORD style, DWORD exStyle, const ControlArgs& a) {
  Application::EnsureStarted();
  const bool ours = wcscmp(cls, kPanelClass) == 0 || wcscmp(cls, kFormClass) == 0;
  HWND parentWnd = ParentHandle();
  style |= WS_CHILD | WS_CLIPSIBLINGS;
  if (visible_) style |= WS_VISIBLE;
  if (!enabled_) style |= WS_DISABLED;
  if (form_) form_->creating_ = this;
  int id = form_ ? form_->nextId_++ : 0;
  hwnd_ = CreateWindowExW(exStyle, cls, a.caption.c_str(), style, a.x, a.y, a.w, a.h, parentWnd,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                          ours ? this : nullptr);
  if (form_) form_->creating_ = nullptr;
  if (!hwnd_) throw std::runtime_error("cannot create control " + name_);
  if (!ours) {
    Bind(hwnd_, this);
    baseProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiControlProc)));
  }
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>((a.flags & cfBold) ? Application::BoldDialogFont()
                                                                              : Application::DialogFont()),
               FALSE);
}

LRESULT Control::DefProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (baseProc_) return CallWindowProcW(baseProc_, hwnd_, msg, wp, lp);
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

bool Control::HandleDrawItem(DRAWITEMSTRUCT* dis) {
  if (!OnDrawItem) return false;
  OnDrawItem(*this, static_cast<int>(dis->itemID), dis->hDC, dis->rcItem, dis->itemState);
  return true;
}

HBRUSH Control::HandleCtlColor(HDC dc, UINT msg) {
  (void)msg;
  if (fontColor_ != CLR_DEFAULT) SetTextColor(dc, fontColor_);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return GetSysColorBrush(COLOR_BTNFACE);
}

LRESULT Control::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (lp) {
        Control* child = FromHandle(reinterpret_cast<HWND>(lp));
        if (child && child != this && child->HandleCommand(HIWORD(wp))) return 0;
      }
      break;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      Control* child = FromHandle(nm->hwndFrom);
      LRESULT r = 0;
      if (child && child != this) {
        if (child->OnNotify && child->OnNotify(*child, nm, r)) return r;
        if (child->HandleNotify(nm, r)) return r;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (dis->CtlType != ODT_MENU) {
        Control* child = FromHandle(dis->hwndItem);
        if (child && child->HandleDrawItem(dis)) return TRUE;
      }
      break;
    }
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (mis->CtlType != ODT_MENU) {
        Control* child = FromHandle(GetDlgItem(hwnd_, static_cast<int>(mis->CtlID)));
        if (!child && form_) child = form_->creating_;
        if (child && child != this && child->HandleMeasureItem(mis)) return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX: {
      Control* child = TargetOf(reinterpret_cast<HWND>(lp));
      if (child && child != this) return reinterpret_cast<LRESULT>(child->HandleCtlColor(reinterpret_cast<HDC>(wp), msg));
      break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (lp) {
        Control* child = FromHandle(reinterpret_cast<HWND>(lp));
        if (child && child != this) {
          child->HandleScroll(LOWORD(wp));
          return 0;
        }
      }
      break;
    case WM_SETFOCUS: {
      LRESULT r = DefProc(msg, wp, lp);
      Fire(OnEnter);
      return r;
    }
    case WM_KILLFOCUS: {
      LRESULT r = DefProc(msg, wp, lp);
      Fire(OnExit);
      return r;
    }
    case WM_CONTEXTMENU: {
      // Windows sends a control's request to the control, whose default procedure passes it to
      // the parent when nobody takes it; Wine's tree view sends a right click's request straight
      // to its parent. A request for a control below that has not had it yet goes there first,
      // so that the control sees it once, and before its parents, either way.
      const HWND from = reinterpret_cast<HWND>(wp);
      if (Control* child = from != hwnd_ ? FromHandle(from) : nullptr; child && !child->inContextPopup_) {
        for (const Control* p = child->parent_; p; p = p->parent_)
          if (p == this) return SendMessageW(from, msg, wp, lp);
      }
      struct Mark {
        bool& on;
        ~Mark() { on = false; }
      } mark{inContextPopup_ = true};
      if (OnContextPopup) {
        bool handled = false;
        OnContextPopup(*this, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, handled);
        if (handled) return 0;
      }
      return DefProc(msg, wp, lp);
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      const MouseEvent& e = (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) ? OnMouseDown : OnMouseUp;
      if (e) {
        UINT shift = ((wp & MK_SHIFT) ? ssShift : 0) | ((wp & MK_CONTROL) ? ssCtrl : 0);
        e(*this, (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) ? 0 : 1, shift,
          static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      }
      break;
    }
  }
  return DefProc(msg, wp, lp);
}

// A control that is disabled or hidden while it holds the focus would take the keys with it: no
// window of the dialog would have them, and Tab, Space and the arrows would do nothing. The
// focus moves on to the next stop of the dialog instead, whichever handler made the change.
HWND Control::FocusLeaving(bool wasOn) const {
  if (!wasOn || kind_ == Kind::Form || !form_ || !hwnd_ || !IsWindowVisible(hwnd_)) return nullptr;
  return FocusWithin();
}

void Control::FocusMovesOn(HWND from) {
  if (HWND next = form_->NextTabStop(from, false)) Form::FocusTabStop(next);
}

void Control::SetEnabled(bool on) {
  const HWND focus = on ? nullptr : FocusLeaving(enabled_);
  enabled_ = on;
  if (hwnd_) EnableWindow(hwnd_, on);
  if (focus) FocusMovesOn(focus);
}

void Control::SetVisible(bool on) {
  const HWND focus = on ? nullptr : FocusLeaving(visible_);
  visible_ = on;
  if (hwnd_) ShowWindow(hwnd_, on ? SW_SHOWNA : SW_HIDE);
  if (focus) FocusMovesOn(focus);
}

bool Control::Reachable() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->enabled_ || !c->visible_) return false;
  return hwnd_ && IsWindowVisible(hwnd_) && IsWindowEnabled(hwnd_);
}

std::wstring Control::Caption() const {
  if (!hwnd_) return {};
  int n = GetWindowTextLengthW(hwnd_);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd_, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

void Control::SetCaption(const std::wstring& text) {
  if (!hwnd_) return;
  // A caption that changes while the control is used (a button that reads "edit" and then
  // "save") keeps the control reachable by Alt and a key: a control that had a key gets one
  // again, by the rule its page gave it when it loaded. A key that the caption brings and that
  // another control beside it carries gives way too: the keys of a page stay unique.
  if (TakesAccessKey(*this)) {
    const wchar_t brought = AccessKeyOf(text);
    std::wstring used;
    bool rekey = false;
    if (brought) {
      used = AccessKeysBeside(*this);
      rekey = used.find(brought) != std::wstring::npos;
    } else if (std::wstring shown = Caption(); AccessKeyOf(shown)) {
      // The same text again keeps the key it has.
      DropAccessKey(shown);
      if (shown == text) return;
      used = AccessKeysBeside(*this);
      rekey = true;
    }
    if (rekey) {
      std::wstring keyed = text;
      DropAccessKey(keyed);
      InsertAccessKey(keyed, used);
      SetWindowTextW(hwnd_, keyed.c_str());
      return;
    }
  }
  SetWindowTextW(hwnd_, text.c_str());
}

void Control::SetFontColor(COLORREF c) {
  if (fontColor_ == c) return;
  fontColor_ = c;
  Invalidate();
}

void Control::SetBold(bool bold) {
  if (hwnd_)
    SendMessageW(hwnd_, WM_SETFONT,
                 reinterpret_cast<WPARAM>(bold ? Application::BoldDialogFont() : Application::DialogFont()), TRUE);
}

RECT Control::Bounds() const {
  RECT rc{};
  if (!hwnd_) return rc;
  GetWindowRect(hwnd_, &rc);
  HWND p = GetParent(hwnd_);
  if (p && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_CHILD)) MapWindowPoints(nullptr, p, reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

int Control::Width() const {
  RECT rc = Bounds();
  return rc.right - rc.left;
}

int Control::Height() const {
  RECT rc = Bounds();
  return rc.bottom - rc.top;
}

RECT Control::ClientRect() const {
  RECT rc{};
  if (hwnd_) GetClientRect(hwnd_, &rc);
  return rc;
}

void Control::SetBounds(int x, int y, int w, int h) {
  if (hwnd_) SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::SetFocus() {
  if (hwnd_) ::SetFocus(hwnd_);
}

bool Control::Focused() const { return hwnd_ && GetFocus() == hwnd_; }

HWND Control::FocusWithin() const {
  if (!hwnd_) return nullptr;
  HWND f = GetFocus();
  return f && (f == hwnd_ || IsChild(hwnd_, f)) ? f : nullptr;
}

void Control::Invalidate() {
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

// ---------------------------------------------------------------------------------------------
// Form

Form::Form(const FormArgs& a)
    : Control(nullptr, Kind::Form, ControlArgs{a.name, a.caption}), owner_(a.owner), position_(a.position) {
  Application::EnsureStarted();
  KeyPreview = a.keyPreview;
  form_ = this;
  parent_ = nullptr;
  visible_ = false;
  DWORD style = WS_POPUP | WS_CLIPCHILDREN;
  DWORD ex = WS_EX_CONTROLPARENT;
  switch (a.border) {
    case FormBorder::Dialog:
      style |= WS_CAPTION;
      ex |= WS_EX_DLGMODALFRAME;
      break;
    case FormBorder::Sizeable:
      style |= WS_CAPTION | WS_THICKFRAME;
      break;
    case FormBorder::Single:
      style |= WS_CAPTION | WS_BORDER;
      break;
    case FormBorder::ToolWindow:
      style |= WS_CAPTION;
      ex |= WS_EX_TOOLWINDOW;
      break;
    case FormBorder::None:
      break;
  }
  if (a.border != FormBorder::None && a.systemMenu) style |= WS_SYSMENU;
  if (a.minimizeBox) style |= WS_MINIMIZEBOX;
  if (a.maximizeBox) style |= WS_MAXIMIZEBOX;
  if (a.topmost) ex |= WS_EX_TOPMOST;
  RECT rc{0, 0, a.clientWidth, a.clientHeight};
  AdjustWindowRectEx(&rc, style, FALSE, ex);
  int x = a.position == FormPosition::Designed ? a.x : CW_USEDEFAULT;
  int y = a.position == FormPosition::Designed ? a.y : CW_USEDEFAULT;
  if (a.position == FormPosition::Default) placed_ = true;
  if (a.position == FormPosition::ScreenCenter) {
    // Made where it will show: moving it there on its first show costs a trip to the window
    // server of its own.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    x = std::max<int>(work.left, work.left + ((work.right - work.left) - w) / 2);
    y = std::max<int>(work.top, work.top + ((work.bottom - work.top) - h) / 2);
    placed_ = true;
  }
  CreateWindowExW(ex, kFormClass, a.caption.c_str(), style, x, y, rc.right - rc.left, rc.bottom - rc.top, owner_,
                  nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) throw std::runtime_error("cannot create form " + a.name);
  if (a.border == FormBorder::Dialog && a.systemMenu) {
    // A dialog frame cannot be sized; its system menu says so too.
    HMENU m = GetSystemMenu(hwnd_, FALSE);
    DeleteMenu(m, SC_SIZE, MF_BYCOMMAND);
    DeleteMenu(m, SC_MAXIMIZE, MF_BYCOMMAND);
    DeleteMenu(m, SC_MINIMIZE, MF_BYCOMMAND);
    DeleteMenu(m, SC_RESTORE, MF_BYCOMMAND);
  }
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(Application::DialogFont()), FALSE);
}

Form::~Form() {
  if (OnDestroy) {
    try {
      OnDestroy(*this);
    } catch (...) {
      Application::HandleException(std::current_exception());
    }
  }
  gPendingFree.erase(std::remove(gPendingFree.begin(), gPendingFree.end(), this), gPendingFree.end());
  timers_.clear();
  if (modal_) {
    modal_ = false;
  }
  if (hwnd_) {
    HWND w = hwnd_;
    DestroyWindow(w);
  }
  // Child windows went with the form's window; the objects follow in reverse order.
  while (!controls_.empty()) controls_.pop_back();
}

void Form::Adopt(std::unique_ptr<Control> c) {
  c->order_ = controls_.size();
  if (c->parent_) c->parent_->children_.push_back(c.get());
  if (!c->name_.empty()) byName_.emplace(c->name_, c.get());
  controls_.push_back(std::move(c));
}

std::vector<Control*> Form::Descendants(const Control* root) const {
  if (!root) root = this;
  std::vector<Control*> all;
  std::vector<const Control*> open{root};
  while (!open.empty()) {
    const Control* c = open.back();
    open.pop_back();
    for (Control* child : c->children_) {
      all.push_back(child);
      open.push_back(child);
    }
  }
  std::sort(all.begin(), all.end(), [](const Control* a, const Control* b) { return a->order_ < b->order_; });
  return all;
}

Control* Form::Add(Kind kind, const ControlArgs& a) {
  switch (kind) {
    case Kind::Panel: return Add<Panel>(a);
    case Kind::GroupBox: return Add<GroupBox>(a);
    case Kind::Label: return Add<Label>(a);
    case Kind::Button: return Add<Button>(a);
    case Kind::CheckBox: return Add<CheckBox>(a);
    case Kind::RadioButton: return Add<RadioButton>(a);
    case Kind::Edit: return Add<Edit>(a);
    case Kind::Memo: return Add<Memo>(a);
    case Kind::ComboBox: return Add<ComboBox>(a);
    case Kind::UpDown: return Add<UpDown>(a);
    case Kind::TrackBar: return Add<TrackBar>(a);
    case Kind::ProgressBar: return Add<ProgressBar>(a);
    case Kind::PaintBox: return Add<PaintBox>(a);
    case Kind::Image: return Add<Image>(a);
    case Kind::ListView: return Add<ListView>(a);
    case Kind::TreeView: return Add<TreeView>(a);
    case Kind::PageControl: return Add<PageControl>(a);
    case Kind::TabSheet: return Add<TabSheet>(a);
    case Kind::Form: break;
  }
  throw std::logic_error("a form cannot be added to a form");
}

void Form::Build(std::span<const ControlDef> defs) {
  for (const ControlDef& d : defs) {
    ControlArgs a;
    a.name = d.name ? d.name : "";
    a.caption = d.caption ? d.caption : L"";
    a.x = d.x;
    a.y = d.y;
    a.w = d.w;
    a.h = d.h;
    a.flags = d.flags;
    a.tag = d.tag;
    if (d.parent && *d.parent) {
      a.parent = Find(d.parent);
      if (!a.parent) throw std::logic_error(std::string("layout: unknown parent ") + d.parent);
    }
    Add(d.kind, a);
  }
}

Control* Form::Find(std::string_view name) const {
  if (name == Name()) return const_cast<Form*>(this);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

Timer* Form::AddTimer(const std::string& name, UINT interval, bool enabled) {
  timers_.push_back(std::make_unique<Timer>(name, interval));
  Timer* t = timers_.back().get();
  t->SetEnabled(enabled);
  return t;
}

Timer* Form::FindTimer(std::string_view name) const {
  for (const auto& t : timers_)
    if (t->Name() == name) return t.get();
  return nullptr;
}

void Form::PlaceOnFirstShow() {
  if (placed_) return;
  placed_ = true;
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  RECT area{};
  if (position_ == FormPosition::OwnerCenter && owner_ && IsWindowVisible(owner_)) {
    GetWindowRect(owner_, &area);
  } else if (position_ == FormPosition::Designed) {
    return;
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - h) / 2;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::FocusFirst() {
  if (activeControl_ && activeControl_->Reachable()) {
    activeControl_->SetFocus();
    return;
  }
  if (HWND first = NextTabStop(nullptr, false)) ::SetFocus(first);
}

HWND Form::NextTabStop(HWND from, bool backward) const {
  const HWND form = hwnd_;
  if (!form) return nullptr;
  // A window inside a control (a combo box's edit) stands for that control.
  if (from && from != form && IsChild(form, from)) {
    for (HWND p = GetParent(from); p && p != form && !IsContainer(p); p = GetParent(p)) from = p;
  } else {
    from = form;
  }
  HWND w = from;
  int ends = 0;
  for (;;) {
    HWND next = backward ? WalkBackward(form, w) : WalkForward(form, w);
    if (!next) {
      // Round the form once; a form without a stop gives none.
      if (++ends > 1) return nullptr;
      w = form;
      continue;
    }
    if (next == from) return IsTabStop(form, from) ? from : nullptr;
    if (IsTabStop(form, next)) return next;
    w = next;
  }
}

void Form::FocusTabStop(HWND stop) {
  ::SetFocus(stop);
  if (auto* e = dynamic_cast<Edit*>(Control::FromHandle(stop)); e && !dynamic_cast<Memo*>(e)) e->SelectAll();
}

void Form::SetActiveControl(Control* c) {
  activeControl_ = c;
  if (c && hwnd_ && IsWindowVisible(hwnd_) && c->Reachable()) c->SetFocus();
}

Control* Form::ActiveControl() const {
  Control* c = TargetOf(GetFocus());
  if (c && c->OwnerForm() == this && c != this) return c;
  return activeControl_;
}

void Form::Show() {
  if (!hwnd_) return;
  Fire(OnShow);
  PlaceOnFirstShow();
  visible_ = true;
  if (Application::KeepQuestionInFront()) {
    // Opened while a question waits for its answer: right below it, and the keys stay there.
    // The form's first stop takes the focus once the user activates the form.
    SetWindowPos(hwnd_, Application::QuestionShowing(), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (!activeControl_ || !activeControl_->Reachable())
      if (HWND first = NextTabStop(nullptr, false)) activeControl_ = TargetOf(first);
    return;
  }
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  FocusFirst();
}

namespace {

struct NextActive {
  HWND leaving;
  HWND found = nullptr;
};

BOOL CALLBACK LookForNextActive(HWND w, LPARAM p) {
  auto* look = reinterpret_cast<NextActive*>(p);
  return GuardCallback(FALSE, [&] {
    if (w == look->leaving || !IsWindowVisible(w) || !IsWindowEnabled(w) ||
        (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
      return TRUE;
    // Nor a tip or a menu that shows.
    wchar_t cls[32] = {};
    GetClassNameW(w, cls, 32);
    if (_wcsicmp(cls, TOOLTIPS_CLASSW) == 0 || wcscmp(cls, L"#32768") == 0) return TRUE;
    look->found = w;
    return FALSE;
  });
}

// The window of this thread that takes the activation from a form that goes: its owner, or else
// the uppermost other window shown that takes it; none when the form was the last one.
HWND NextActiveAfter(HWND leaving) {
  if (HWND owner = GetWindow(leaving, GW_OWNER); owner && IsWindowVisible(owner) && IsWindowEnabled(owner) &&
                                                   GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId())
    return owner;
  NextActive look{leaving};
  EnumThreadWindows(GetCurrentThreadId(), LookForNextActive, reinterpret_cast<LPARAM>(&look));
  return look.found;
}

}  // namespace

void Form::Hide() {
  visible_ = false;
  if (!hwnd_ || !IsWindowVisible(hwnd_)) return;
  // The active form hands the activation on to a window of the program that stays. The system
  // would activate the next window in the z-order, which may be another program's (the
  // notification area's); that program takes the activation on its own thread when it comes to
  // it, from whatever window of ours was activated meanwhile (the next question of an Exit,
  // whose keys then go nowhere).
  if (GetForegroundWindow() == hwnd_)
    if (HWND next = NextActiveAfter(hwnd_)) SetForegroundWindow(next);
  ShowWindow(hwnd_, SW_HIDE);
  // Otherwise the system hands the activation to some other window, or to none.
  Application::KeepQuestionInFront();
}

namespace {

struct DisabledWindows {
  HWND keep;
  std::vector<HWND> list;
};

BOOL CALLBACK DisableOne(HWND w, LPARAM p) {
  auto* d = reinterpret_cast<DisabledWindows*>(p);
  return GuardCallback(FALSE, [&] {
    if (w != d->keep && IsWindowVisible(w) && IsWindowEnabled(w)) {
      d->list.push_back(w);
      EnableWindow(w, FALSE);
    }
    return TRUE;
  });
}

}  // namespace

int Form::ShowModal() {
  if (modal_ || !hwnd_) throw std::logic_error("form is already modal");
  // Every other window of this thread, and the owner, waits for the modal form.
  DisabledWindows disabled{hwnd_, {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&disabled));
  if (owner_ && IsWindowEnabled(owner_) &&
      std::find(disabled.list.begin(), disabled.list.end(), owner_) == disabled.list.end()) {
    disabled.list.push_back(owner_);
    EnableWindow(owner_, FALSE);
  }
  modal_ = true;
  modalResult_ = mrNone;
  HWND self = hwnd_;
  Show();
  if (Application::OnModalShown) {
    auto hook = Application::OnModalShown;
    hook(*this);
  }
  MSG msg;
  while (IsWindow(self)) {
    if (modalResult_ != mrNone) {
      // As a user close: the form may refuse (OnCloseQuery) or keep itself open (action None).
      CloseAction action = CloseAction::None;
      if (CloseQuery()) {
        action = CloseAction::Hide;
        if (OnClose) OnClose(*this, action);
      }
      if (action == CloseAction::None) {
        modalResult_ = mrNone;
        continue;
      }
      break;
    }
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0) {
      if (r == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      if (modalResult_ == mrNone) modalResult_ = mrCancel;
      break;
    }
    Application::HandleMessage(msg);
  }
  for (HWND w : disabled.list) EnableWindow(w, TRUE);
  modal_ = false;
  if (IsWindow(self)) {
    Hide();
    if (owner_ && IsWindow(owner_)) SetActiveWindow(owner_);
  }
  return modalResult_;
}

bool Form::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(*this, can);
  return can;
}

void Form::Close() {
  if (modal_) {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  CloseAction action = CloseAction::Hide;
  if (OnClose) OnClose(*this, action);
  switch (action) {
    case CloseAction::None: break;
    case CloseAction::Hide: Hide(); break;
    case CloseAction::Minimize: ShowWindow(hwnd_, SW_MINIMIZE); break;
    case CloseAction::Free:
      Hide();
      Release();
      break;
  }
}

void Form::Release() {
  if (released_) return;
  released_ = true;
  gPendingFree.push_back(this);
  // Wakes the loop so that the form goes even when nothing else happens.
  PostThreadMessageW(GetCurrentThreadId(), kReleaseMsg, 0, 0);
}

void Form::SetTopmost(bool on) {
  SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Form::SetClientSize(int w, int h) {
  RECT rc{0, 0, w, h};
  AdjustWindowRectEx(&rc, GetWindowLongW(hwnd_, GWL_STYLE), FALSE, GetWindowLongW(hwnd_, GWL_EXSTYLE));
  SetWindowPos(hwnd_, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Form::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      Close();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) {
        Fire(OnActivate);
        if (activeControl_ && activeControl_->Reachable()) {
          activeControl_->SetFocus();
        } else if (activeControl_ && activeControl_->Handle()) {
          // It was disabled or hidden while another window was active.
          if (HWND next = NextTabStop(activeControl_->Handle(), false)) FocusTabStop(next);
        }
      } else {
        HWND f = GetFocus();
        Control* c = TargetOf(f);
        if (c && c->OwnerForm() == this && c != this) activeControl_ = c;
        // Left for another program (or for nothing) while a question waits: the question comes
        // back in front of the forms, without taking the activation from that program.
        const HWND next = reinterpret_cast<HWND>(lp);
        if (HWND question = Application::QuestionShowing();
            question && (!next || GetWindowThreadProcessId(next, nullptr) != GetCurrentThreadId()))
          SetWindowPos(question, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      }
      return 0;
    case WM_SETCURSOR:
      // A click on a form that a question disables (the form that asks) brings the question.
      if (static_cast<short>(LOWORD(lp)) == HTERROR && (HIWORD(lp) == WM_LBUTTONDOWN || HIWORD(lp) == WM_RBUTTONDOWN) &&
          Application::KeepQuestionInFront())
        return TRUE;
      break;
    case WM_SIZE:
      Fire(OnResize);
      break;
  }
  return Control::WndProc(msg, wp, lp);
}

// ---------------------------------------------------------------------------------------------
// Timer

namespace {
std::map<UINT_PTR, Timer*>& TimerMap() {
  static std::map<UINT_PTR, Timer*> m;
  return m;
}
}  // namespace

Timer::~Timer() { SetEnabled(false); }

void Timer::SetEnabled(bool on) {
  if (on == (id_ != 0)) return;
  if (on) {
    id_ = SetTimer(nullptr, 0, interval_, Proc);
    if (id_) TimerMap()[id_] = this;
  } else {
    KillTimer(nullptr, id_);
    TimerMap().erase(id_);
    id_ = 0;
  }
}

void Timer::SetInterval(UINT ms) {
  interval_ = ms;
  if (id_) {
    SetEnabled(false);
    SetEnabled(true);
  }
}

void CALLBACK Timer::Proc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = TimerMap().find(id);
  if (it == TimerMap().end()) return;
  Timer* t = it->second;
  ++gDispatchDepth;
  try {
    if (t->OnTimer) t->OnTimer(*t);
  } catch (...) {
    Application::HandleException(std::current_exception());
  }
  if (--gDispatchDepth == 0) FlushPendingFree();
}
