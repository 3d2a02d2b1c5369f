// The simple control kinds: containers, labels, buttons, edits, combo box, up-down, track
// bar, progress bar, paint box and image.
#include "uiControls.h"

#include <uxtheme.h>

#include <algorithm>
#include <cstdlib>

namespace {
constexpr wchar_t kPanelClass[] = L"uiPanel";

// The result is joined into the window style at creation, so cfNoTabStop keeps a control out of
// the Tab order from the start.
DWORD TabStop(const ControlArgs& a) { return (a.flags & cfNoTabStop) ? 0 : WS_TABSTOP; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Panel, group box

Panel::Panel(Form* f, const ControlArgs& a) : Panel(f, Kind::Panel, a) {}

Panel::Panel(Form* f, Kind k, const ControlArgs& a) : Control(f, k, a) {
  // WS_EX_CONTROLPARENT lets Tab navigation go down into the panel's children, and WS_CLIPCHILDREN
  // keeps the panel's own painting off the area they cover.
  CreateHandle(kPanelClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT | ((a.flags & cfBorder) ? WS_EX_STATICEDGE : 0), a);
}

LRESULT Panel::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    std::wstring text = Caption();
    // Classes that use the constructor with a kind of their own share this procedure, but only a
    // true panel draws its caption in its middle.
    if (!text.empty() && GetKind() == Kind::Panel) {
      RECT rc = ClientRect();
      HGDIOBJ old = SelectObject(dc, Application::DialogFont());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, FontColor() == CLR_DEFAULT ? GetSysColor(COLOR_BTNTEXT) : FontColor());
      DrawTextW(dc, text.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      // The font goes back before the handler runs; after a drawn caption the text colour and the
      // transparent mode stay set in the DC that OnPaint receives.
      SelectObject(dc, old);
    }
    // Runs after the caption, so the handler draws over it. BeginPaint and EndPaint surround it
    // even when there is no handler, since otherwise the area would stay invalid and WM_PAINT
    // would come again and again.
    if (OnPaint) OnPaint(*this, dc);
    EndPaint(Handle(), &ps);
    return 0;
  }
  if (msg == WM_SETTEXT) {
    LRESULT r = Control::WndProc(msg, wp, lp);
    // A tab sheet's caption is its tab's, drawn by the page control: the sheet stays as it is.
    if (GetKind() == Kind::Panel) Invalidate();
    return r;
  }
  return Control::WndProc(msg, wp, lp);
}

GroupBox::GroupBox(Form* f, const ControlArgs& a) : Control(f, Kind::GroupBox, a) {
  CreateHandle(L"Button", BS_GROUPBOX | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, a);
}

LRESULT GroupBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The button class answers HTTRANSPARENT, which would send clicks on children's gaps to the
  // form; a container has to own its area.
  if (msg == WM_NCHITTEST) return HTCLIENT;
  // A group box button draws just its frame and text, so the inside is filled here; returning 1
  // tells Windows that the background is done.
  if (msg == WM_ERASEBKGND) {
    RECT rc = ClientRect();
    FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
    return 1;
  }
  return Control::WndProc(msg, wp, lp);
}

// ---------------------------------------------------------------------------------------------
// Label

namespace {
// Made on the first call from the dialog font of that moment and then shared by all link labels,
// so no label may delete it.
HFONT LinkFont() {
  static HFONT font = [] {
    LOGFONTW lf{};
    GetObjectW(Application::DialogFont(), sizeof lf, &lf);
    lf.lfUnderline = TRUE;
    return CreateFontIndirectW(&lf);
  }();
  return font;
}
}  // namespace

Label::Label(Form* f, const ControlArgs& a)
    : Control(f, Kind::Label, a), autoWidth_(a.w == 0), autoHeight_(a.h == 0), link_((a.flags & cfLink) != 0) {
  // Without SS_NOTIFY a static sends no STN_CLICKED or STN_DBLCLK, and HandleCommand would have
  // nothing to turn into OnClick and OnDblClick. Only a link can be reached with Tab.
  DWORD style = SS_NOTIFY | (link_ ? WS_TABSTOP : 0);
  // The first matching flag wins: cfRight before cfCenter before cfWordWrap. With none of them the
  // text stays on one line and is cut off at the edge.
  if (a.flags & cfRight) style |= SS_RIGHT;
  else if (a.flags & cfCenter) style |= SS_CENTER;
  else if (a.flags & cfWordWrap) style |= SS_LEFT;
  else style |= SS_LEFTNOWORDWRAP;
  if (a.flags & cfNoPrefix) style |= SS_NOPREFIX;
  if (a.flags & cfBorder) style |= SS_SUNKEN;
  // Only a side given as 0 is replaced by the measured one: w = 0 and h = 20 gives the width of
  // the text and a height of 20.
  ControlArgs b = a;
  if (autoWidth_ || autoHeight_) {
    // An empty caption is measured as one blank, so that the label keeps the height of a line
    // instead of shrinking to nothing.
    const SIZE s = Application::TextSize(a.caption.empty() ? L" " : a.caption,
                                         (a.flags & cfBold) ? Application::BoldDialogFont() : Application::DialogFont(),
                                         !(a.flags & cfNoPrefix));
    if (autoWidth_) b.w = s.cx;
    if (autoHeight_) b.h = s.cy;
  }
  CreateHandle(L"Static", style, 0, b);
  if (link_) {
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(LinkFont()), FALSE);
    SetFontColor(RGB(0, 0, 255));
  }
}

LRESULT Label::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (!link_) return Control::WndProc(msg, wp, lp);
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // the hand
      return TRUE;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      const LRESULT r = Control::WndProc(msg, wp, lp);
      // A static does not repaint when the focus moves, so without this the focus rectangle would
      // neither appear nor go away.
      Invalidate();
      return r;
    }
    case WM_PAINT: {
      // The static paints its text; a link that has the keys says so as a button does. All of
      // it is painted, so that the rectangle drawn over it shows whole.
      if (Focused()) InvalidateRect(Handle(), nullptr, TRUE);
      const LRESULT r = Control::WndProc(msg, wp, lp);
      if (Focused()) {
        HDC dc = GetDC(Handle());
        RECT rc = ClientRect();
        // DrawFocusRect inverts pixels, so a second call over the same rectangle removes it. That
        // is why the whole label is invalidated before the static paints. It needs a DC of its own
        // because the static has finished its painting by now.
        DrawFocusRect(dc, &rc);
        ReleaseDC(Handle(), dc);
      }
      return r;
    }
  }
  return Control::WndProc(msg, wp, lp);
}

void Label::SetCaption(const std::wstring& text) {
  Control::SetCaption(text);
  if (autoWidth_ || autoHeight_) {
    // In the label's own font, which code may have changed since.
    const SIZE s = Application::TextSize(text.empty() ? L" " : text,
                                         reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0)),
                                         !(GetWindowLongW(Handle(), GWL_STYLE) & SS_NOPREFIX));
    const RECT rc = Bounds();
    // The top left corner stays, and only the sides that were 0 at creation follow the text; a
    // side given then keeps its present size.
    SetBounds(rc.left, rc.top, autoWidth_ ? s.cx : rc.right - rc.left, autoHeight_ ? s.cy : rc.bottom - rc.top);
  }
  Invalidate();
}

bool Label::HandleCommand(WORD code) {
  if (code == STN_CLICKED) Fire(OnClick);
  else if (code == STN_DBLCLK) Fire(OnDblClick);
  else return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Buttons

Button::Button(Form* f, const ControlArgs& a) : Control(f, Kind::Button, a) {
  CreateHandle(L"Button", ((a.flags & cfDefault) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | TabStop(a), 0, a);
  if (a.flags & cfDefault) {
    f->DefaultButton = this;
    ModalResult = mrOk;
  }
  // Tested after cfDefault, so a button with both flags is the form's default and cancel button
  // alike but ends with mrCancel as its result.
  if (a.flags & cfCancel) {
    f->CancelButton = this;
    ModalResult = mrCancel;
  }
}

void Button::Click() {
  // The form gets the result before OnClick runs, so a result that the handler sets on the form
  // comes later than this one.
  if (Form* f = OwnerForm()) f->SetModalResult(ModalResult);
  Fire(OnClick);
}

bool Button::HandleCommand(WORD code) {
  if (code != BN_CLICKED) return false;
  Click();
  return true;
}

CheckBox::CheckBox(Form* f, const ControlArgs& a) : Control(f, Kind::CheckBox, a) {
  CreateHandle(L"Button", BS_AUTOCHECKBOX | TabStop(a), 0, a);
  // BM_SETCHECK sends no BN_CLICKED, so starting out checked raises no OnClick.
  if (a.flags & cfChecked) SendMessageW(Handle(), BM_SETCHECK, BST_CHECKED, 0);
}

bool CheckBox::Checked() const { return SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void CheckBox::SetChecked(bool on) {
  // Setting the state it already has does nothing, so a handler that writes the same value back
  // does not call itself endlessly. A real change fires OnClick just as a user's click does.
  if (Checked() == on) return;
  SendMessageW(Handle(), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  Fire(OnClick);
}

bool CheckBox::HandleCommand(WORD code) {
  if (code != BN_CLICKED) return false;
  Fire(OnClick);  // the auto check box has toggled itself already
  return true;
}

RadioButton::RadioButton(Form* f, const ControlArgs& a) : Control(f, Kind::RadioButton, a) {
  // The manual style: exclusivity is ours (siblings of one parent), not the dialog manager's.
  CreateHandle(L"Button", BS_RADIOBUTTON | TabStop(a), 0, a);
  // The form adopts a control only after making it, so Siblings finds the buttons made earlier and
  // this call clears them. Of several created with cfChecked in one group, the last one made stays
  // checked.
  if (a.flags & cfChecked) SetChecked(true);
}

bool RadioButton::Checked() const { return SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The group is made of the radio buttons that share one parent. The list holds this button too,
// once the form has adopted it, so callers have to skip it themselves.
std::vector<RadioButton*> RadioButton::Siblings() const {
  std::vector<RadioButton*> r;
  // The parent's own children: a form's other pages are not walked.
  if (Parent()) {
    for (Control* c : Parent()->Children())
      if (auto* rb = dynamic_cast<RadioButton*>(c)) r.push_back(rb);
    return r;
  }
  // For a button placed straight on the form the group is the form's controls without a parent;
  // those inside panels or group boxes are left out.
  for (const auto& c : OwnerForm()->Controls())
    if (!c->Parent())
      if (auto* rb = dynamic_cast<RadioButton*>(c.get())) r.push_back(rb);
  return r;
}

void RadioButton::SetChecked(bool on) {
  if (Checked() == on) return;
  SendMessageW(Handle(), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  // Unchecking from code fires nothing and may leave the group with no button checked.
  if (!on) return;
  // The others are cleared by message and not through SetChecked, so they raise no OnClick. The
  // one event comes from the newly checked button, when the group is already consistent.
  for (RadioButton* s : Siblings())
    if (s != this) SendMessageW(s->Handle(), BM_SETCHECK, BST_UNCHECKED, 0);
  Fire(OnClick);
}

bool RadioButton::HandleCommand(WORD code) {
  if (code != BN_CLICKED) return false;
  // BS_RADIOBUTTON does not check itself on a click, so it is done here. Clicking the button that
  // is already checked changes nothing and fires nothing.
  SetChecked(true);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Edit, memo

Edit::Edit(Form* f, const ControlArgs& a) : Edit(f, Kind::Edit, a, ES_AUTOHSCROLL) {}

Edit::Edit(Form* f, Kind k, const ControlArgs& a, DWORD style) : Control(f, k, a) {
  style |= TabStop(a);
  if (a.flags & cfReadOnly) style |= ES_READONLY;
  if (a.flags & cfPassword) style |= ES_PASSWORD;
  if (a.flags & cfNumber) style |= ES_NUMBER;
  if (a.flags & cfRight) style |= ES_RIGHT;
  // While quiet_ is set, HandleCommand swallows EN_CHANGE, so making the window and giving it its
  // first text does not count as a change.
  quiet_ = true;
  CreateHandle(L"Edit", style, WS_EX_CLIENTEDGE, a);
  quiet_ = false;
}

void Edit::SetText(const std::wstring& text) {
  if (Caption() == text) return;
  // A single-line edit reports EN_CHANGE for SetWindowTextW, while a multi-line one does not.
  // Holding the notification back and firing by hand gives one OnChange in both cases, and also
  // for Memo, which inherits this method.
  quiet_ = true;
  SetWindowTextW(Handle(), text.c_str());
  quiet_ = false;
  Fire(OnChange);
}

void Edit::SetReadOnly(bool on) { SendMessageW(Handle(), EM_SETREADONLY, on, 0); }

// The limit applies to what the user enters; SetText can still put in a longer text. 0 stands for
// the control's own maximum.
void Edit::SetMaxLength(int n) { SendMessageW(Handle(), EM_LIMITTEXT, n, 0); }

void Edit::SelectAll() { SendMessageW(Handle(), EM_SETSEL, 0, -1); }

bool Edit::HandleCommand(WORD code) {
  if (code != EN_CHANGE) return false;
  if (!quiet_) Fire(OnChange);
  // The notification counts as handled even when quiet_ has kept OnChange from firing.
  return true;
}

HBRUSH Edit::HandleCtlColor(HDC dc, UINT msg) {
  if (msg == WM_CTLCOLORSTATIC) return Control::HandleCtlColor(dc, msg);  // read-only or disabled
  if (FontColor() != CLR_DEFAULT) SetTextColor(dc, FontColor());
  // The colour behind the letters and the returned brush have to match, or the text would stand on
  // differently coloured strips. The brush belongs to the system and must not be deleted.
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return GetSysColorBrush(COLOR_WINDOW);
}

// Without cfWordWrap the horizontal scroll styles let long lines run on; leaving them out is what
// makes the edit control wrap. ES_WANTRETURN keeps Enter for a new line where a dialog would press
// its default button.
Memo::Memo(Form* f, const ControlArgs& a)
    : Edit(f, Kind::Memo, a,
           ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_WANTRETURN |
               ((a.flags & cfWordWrap) ? 0 : (ES_AUTOHSCROLL | WS_HSCROLL))) {}

void Memo::AddLine(const std::wstring& line) {
  // The whole text is read and set again, so each added line gives one OnChange. The first line
  // gets no break before it, and an empty line added to an empty memo changes nothing.
  std::wstring t = Text();
  if (!t.empty()) t += L"\r\n";
  SetText(t + line);
}

std::vector<std::wstring> Memo::Lines() const {
  std::vector<std::wstring> r;
  std::wstring t = Text();
  size_t start = 0;
  // Empty lines in the middle are kept, but a break at the very end opens no further line:
  // "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n" gives just "a". An empty text gives no
  // lines.
  while (start <= t.size()) {
    size_t e = t.find(L"\r\n", start);
    if (e == std::wstring::npos) {
      if (start < t.size()) r.push_back(t.substr(start));
      break;
    }
    r.push_back(t.substr(start, e - start));
    start = e + 2;
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Combo box

namespace {
// A combo box's window height: its box of at least 21 pixels and the drop-down list below.
int ComboHeight(int box, int count) { return std::max(box, 21) + 2 + count * (Application::DialogFontHeight() + 4); }
}  // namespace

ComboBox::ComboBox(Form* f, const ControlArgs& a) : Control(f, Kind::ComboBox, a) {
  DWORD style = WS_VSCROLL | TabStop(a) | ((a.flags & cfEditable) ? CBS_DROPDOWN | CBS_AUTOHSCROLL : CBS_DROPDOWNLIST);
  // CBS_HASSTRINGS makes an owner-drawn box keep the strings itself; without it Item and the text
  // search in SetText would not get them.
  if (a.flags & cfOwnerDraw) style |= CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
  ControlArgs b = a;
  // The window height includes the drop-down list; the themed combo box counts items instead.
  b.h = ComboHeight(a.h, dropDownCount_);
  CreateHandle(L"ComboBox", style, 0, b);
  SendMessageW(Handle(), CB_SETMINVISIBLE, dropDownCount_, 0);
}

int ComboBox::Count() const { return static_cast<int>(SendMessageW(Handle(), CB_GETCOUNT, 0, 0)); }

void ComboBox::Clear() { SendMessageW(Handle(), CB_RESETCONTENT, 0, 0); }

int ComboBox::AddItem(const std::wstring& text, intptr_t data) {
  int i = static_cast<int>(SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
  // A negative result is an error from the list, so there is no item to attach the data to; the
  // caller receives that value as it is.
  if (i >= 0) SendMessageW(Handle(), CB_SETITEMDATA, i, data);
  return i;
}

void ComboBox::SetItems(const std::vector<std::wstring>& items) {
  int keep = ItemIndex();
  Clear();
  for (const auto& s : items) AddItem(s);
  // The selection is kept by position, not by text. If the new list is too short for it, nothing
  // is selected, because Clear has dropped the old selection; a former -1 stays -1.
  if (keep < Count()) SetItemIndex(keep);
}

std::wstring ComboBox::Item(int i) const {
  LRESULT n = SendMessageW(Handle(), CB_GETLBTEXTLEN, i, 0);
  // An index outside the list gives CB_ERR, which is negative, and thus an empty string.
  if (n < 0) return {};
  // One character more than the length, for the terminating null that CB_GETLBTEXT writes; the
  // resize below cuts it off again.
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(Handle(), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
  return s;
}

intptr_t ComboBox::ItemData(int i) const { return SendMessageW(Handle(), CB_GETITEMDATA, i, 0); }

int ComboBox::ItemIndex() const { return static_cast<int>(SendMessageW(Handle(), CB_GETCURSEL, 0, 0)); }

void ComboBox::SetItemIndex(int i) { SendMessageW(Handle(), CB_SETCURSEL, i, 0); }

std::wstring ComboBox::Text() const { return Caption(); }

void ComboBox::SetText(const std::wstring& text) {
  // The two low bits hold the kind as a number, not as separate flags: CBS_DROPDOWN is 2 and
  // CBS_DROPDOWNLIST is 3, so both bits have to be compared.
  if ((GetWindowLongW(Handle(), GWL_STYLE) & 3) == CBS_DROPDOWNLIST) {
    // The search covers the whole list and ignores case. A text that is not in it gives -1, which
    // clears the selection.
    SetItemIndex(static_cast<int>(SendMessageW(Handle(), CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>(text.c_str()))));
  } else {
    SetWindowTextW(Handle(), text.c_str());
  }
}

bool ComboBox::DroppedDown() const { return SendMessageW(Handle(), CB_GETDROPPEDSTATE, 0, 0) != 0; }

void ComboBox::SetDropDownCount(int n) {
  // Sizing a combo box lays out its list again (all of it, once filled): only a new count does.
  if (n == dropDownCount_) return;
  dropDownCount_ = n;
  SendMessageW(Handle(), CB_SETMINVISIBLE, n, 0);
  RECT rc = Bounds();
  // The full window height is set again, list included: with a dialog font 13 pixels high and n =
  // 10 it is 21 + 2 + 10 * 17 = 193.
  SetBounds(rc.left, rc.top, rc.right - rc.left, ComboHeight(21, n));
}

void ComboBox::FitDroppedWidth() {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
  int widest = 0;
  for (int i = 0; i < Count(); ++i) widest = std::max<int>(widest, Application::TextSize(Item(i), font, false).cx);
  // The list's border and the items' margins, and the scroll bar of a list longer than it shows.
  const int scrollBar = Count() > dropDownCount_ ? GetSystemMetrics(SM_CXVSCROLL) : 0;
  // The list is never made narrower than the box. With a box of 120, a widest item of 150 and a
  // scroll bar of 17 it becomes 150 + 10 + 17 = 177.
  SendMessageW(Handle(), CB_SETDROPPEDWIDTH, std::max(Width(), widest + 10 + scrollBar), 0);
}

bool ComboBox::HandleCommand(WORD code) {
  // Windows sends CBN_SELCHANGE for the user's choice but not for CB_SETCURSEL, so SetItemIndex
  // and SetItems raise no OnChange.
  if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE) {
    Fire(OnChange);
    return true;
  }
  return false;
}

bool ComboBox::HandleMeasureItem(MEASUREITEMSTRUCT* mis) {
  mis->itemHeight = ItemHeight > 0 ? ItemHeight : Application::DialogFontHeight() + 6;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Up-down, track bar, progress bar

UpDown::UpDown(Form* f, const ControlArgs& a) : Control(f, Kind::UpDown, a) {
  CreateHandle(UPDOWN_CLASSW, ((a.flags & cfHorizontal) ? UDS_HORZ : 0) | UDS_ARROWKEYS, 0, a);
  // Sent at once so that the control and the members SetPosition clamps by agree from the start.
  SendMessageW(Handle(), UDM_SETRANGE32, min_, max_);
  // The form adopts a control after making it: the parent's last child is the one made before.
  if (Parent() && !Parent()->Children().empty()) {
    Control* before = Parent()->Children().back();
    const RECT e = before->Bounds();
    // An edit counts as belonging to this control when it was made just before it and stands
    // directly to its left, at nearly the same height. An edit ending at 100 is taken for an
    // up-down at x = 102, but not for one at 105, where the gap of 5 exceeds 4.
    if (before->GetKind() == Kind::Edit && std::abs(e.top - a.y) <= 2 && e.right <= a.x && a.x - e.right <= 4) {
      associate_ = static_cast<Edit*>(before);
      associate_->upDown_ = this;
      // The edit takes over the enabled state right away; SetEnabled keeps the two alike from then
      // on.
      associate_->SetEnabled(Enabled());
    }
  }
}

void UpDown::SetEnabled(bool on) {
  Control::SetEnabled(on);
  // Without its edit the keyboard could not reach the value.
  if (associate_) associate_->SetEnabled(on);
}

void UpDown::Step(int steps) {
  if (steps == 0) return;
  // Set before OnClick fires, so that a handler can ask for the direction. OnClick also comes when
  // the limit stops the value: from 98 with an increment of 5 and a maximum of 100, one step up
  // gives 100, and the next leaves it there.
  lastUp_ = steps > 0;
  SetPosition(Position() + steps * increment_);
  Fire(OnClick);
}

void UpDown::SetRange(int mn, int mx) {
  min_ = mn;
  max_ = mx;
  SendMessageW(Handle(), UDM_SETRANGE32, mn, mx);
}

int UpDown::Position() const { return static_cast<int>(SendMessageW(Handle(), UDM_GETPOS32, 0, 0)); }

// The range may run backwards, with min_ above max_, and std::clamp is undefined for such bounds,
// so they are put in order first.
void UpDown::SetPosition(int p) { SendMessageW(Handle(), UDM_SETPOS32, 0, std::clamp(p, std::min(min_, max_), std::max(min_, max_))); }

void UpDown::SetIncrement(int n) {
  increment_ = n;
  // A single entry that applies from second 0: holding the arrow down repeats the same increment
  // and never speeds up. Step uses increment_ for the same size of step.
  UDACCEL acc{0, static_cast<UINT>(n)};
  SendMessageW(Handle(), UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&acc));
}

bool UpDown::HandleNotify(NMHDR* nm, LRESULT& result) {
  if (nm->code != UDN_DELTAPOS) return false;
  // UDN_DELTAPOS comes before the position changes, so only the direction is noted here; OnClick
  // follows from HandleScroll, when the new value can be read. A result of 0 lets the change go
  // ahead.
  lastUp_ = reinterpret_cast<NMUPDOWN*>(nm)->iDelta > 0;
  result = 0;
  return true;
}

void UpDown::HandleScroll(WORD code) {
  // The control sends SB_THUMBPOSITION with a change and SB_ENDSCROLL when it is over; taking just
  // the first avoids an extra OnClick at the end.
  if (code == SB_THUMBPOSITION) Fire(OnClick);
}

TrackBar::TrackBar(Form* f, const ControlArgs& a) : Control(f, Kind::TrackBar, a) {
  // TBS_AUTOTICKS is also what makes SetFrequency work, as the control ignores a tick frequency
  // without it.
  CreateHandle(TRACKBAR_CLASSW, ((a.flags & cfVertical) ? TBS_VERT : TBS_HORZ) | TBS_AUTOTICKS | TabStop(a), 0, a);
}

int TrackBar::Min() const { return static_cast<int>(SendMessageW(Handle(), TBM_GETRANGEMIN, 0, 0)); }
int TrackBar::Max() const { return static_cast<int>(SendMessageW(Handle(), TBM_GETRANGEMAX, 0, 0)); }

void TrackBar::SetRange(int mn, int mx) {
  // The minimum is set without a redraw and the maximum with one, so the bar is painted once for
  // both.
  SendMessageW(Handle(), TBM_SETRANGEMIN, FALSE, mn);
  SendMessageW(Handle(), TBM_SETRANGEMAX, TRUE, mx);
  // A new range can push the slider to another position. Reading it back here keeps that shift
  // from being reported later as a change.
  last_ = Position();
}

int TrackBar::Position() const { return static_cast<int>(SendMessageW(Handle(), TBM_GETPOS, 0, 0)); }

void TrackBar::SetPosition(int p) {
  SendMessageW(Handle(), TBM_SETPOS, TRUE, p);
  // Read back because the control limits p to its range: with a range of 0 to 10 and the slider at
  // 10, setting 15 leaves 10 and fires nothing. TBM_SETPOS itself notifies nobody, hence the
  // OnChange below.
  int now = Position();
  if (now == last_) return;
  last_ = now;
  Fire(OnChange);
}

void TrackBar::SetFrequency(int n) { SendMessageW(Handle(), TBM_SETTICFREQ, n, 0); }
void TrackBar::SetPageSize(int n) { SendMessageW(Handle(), TBM_SETPAGESIZE, 0, n); }

void TrackBar::HandleScroll(WORD) {
  // The scroll code does not matter: one drag sends several messages, some at an unchanged
  // position, and the comparison with last_ leaves one OnChange per real move.
  int now = Position();
  if (now == last_) return;
  last_ = now;
  Fire(OnChange);
}

ProgressBar::ProgressBar(Form* f, const ControlArgs& a) : Control(f, Kind::ProgressBar, a) {
  CreateHandle(PROGRESS_CLASSW, 0, 0, a);
}

void ProgressBar::SetRange(int mn, int mx) { SendMessageW(Handle(), PBM_SETRANGE32, mn, mx); }
int ProgressBar::Position() const { return static_cast<int>(SendMessageW(Handle(), PBM_GETPOS, 0, 0)); }
void ProgressBar::SetPosition(int p) { SendMessageW(Handle(), PBM_SETPOS, p, 0); }

// ---------------------------------------------------------------------------------------------
// Paint box, image

PaintBox::PaintBox(Form* f, const ControlArgs& a) : Control(f, Kind::PaintBox, a) {
  CreateHandle(kPanelClass, 0, (a.flags & cfBorder) ? WS_EX_CLIENTEDGE : 0, a);
}

LRESULT PaintBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      if (OnPaint) {
        // The handler starts with the dialog font and may select others; the DC's original font is
        // put back before EndPaint.
        HGDIOBJ old = SelectObject(dc, Application::DialogFont());
        OnPaint(*this, dc);
        SelectObject(dc, old);
      }
      EndPaint(Handle(), &ps);
      return 0;
    }
    case WM_LBUTTONUP: {
      LRESULT r = Control::WndProc(msg, wp, lp);
      Fire(OnClick);
      return r;
    }
    case WM_LBUTTONDBLCLK:
      // The release after the second press still arrives as WM_LBUTTONUP, so a double click gives
      // OnClick, OnDblClick and OnClick again.
      Fire(OnDblClick);
      return 0;
  }
  return Control::WndProc(msg, wp, lp);
}

Image::Image(Form* f, const ControlArgs& a) : Control(f, Kind::Image, a) {
  CreateHandle(kPanelClass, 0, (a.flags & cfBorder) ? WS_EX_CLIENTEDGE : 0, a);
  Center = (a.flags & cfCenter) != 0;
}

Image::~Image() { Free(); }

void Image::Free() {
  // One flag covers both handles, which is enough because each setter calls Free first and so at
  // most one of them is set. Clearing them below makes a repeated call harmless.
  if (owned_) {
    if (bmp_) DeleteObject(bmp_);
    if (icon_) DestroyIcon(icon_);
  }
  bmp_ = nullptr;
  icon_ = nullptr;
}

void Image::SetBitmap(HBITMAP bmp, bool owned) {
  // The old picture goes first, so bmp must not be the handle this image already owns. With owned
  // false the caller has to keep the bitmap alive for as long as it is shown here.
  Free();
  bmp_ = bmp;
  owned_ = owned;
  Invalidate();
}

void Image::SetIcon(HICON icon, bool owned) {
  Free();
  icon_ = icon;
  owned_ = owned;
  Invalidate();
}

LRESULT Image::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      RECT rc = ClientRect();
      int cw = rc.right, ch = rc.bottom;
      if (bmp_) {
        BITMAP bm{};
        GetObjectW(bmp_, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, bmp_);
        if (Stretch) {
          SetStretchBltMode(dc, HALFTONE);
          StretchBlt(dc, 0, 0, cw, ch, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        } else {
          // A picture larger than the control gets a negative offset, so its middle shows: in a
          // width of 100, a bitmap of 32 starts at 34 and one of 140 at -20.
          int x = Center ? (cw - bm.bmWidth) / 2 : 0, y = Center ? (ch - bm.bmHeight) / 2 : 0;
          BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        }
        // The bitmap has to leave the memory DC, as GDI does not delete a bitmap that is still
        // selected into one, and Free may have to later.
        SelectObject(mem, old);
        DeleteDC(mem);
      } else if (icon_) {
        ICONINFO ii{};
        // The size used when the icon has no colour bitmap, as with a monochrome one, or when its
        // data cannot be read.
        int iw = 32, ih = 32;
        if (GetIconInfo(icon_, &ii)) {
          BITMAP bm{};
          if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof bm, &bm)) {
            iw = bm.bmWidth;
            ih = bm.bmHeight;
          }
          // GetIconInfo makes new copies of both bitmaps for the caller; without deleting them
          // every repaint would leak GDI objects.
          if (ii.hbmColor) DeleteObject(ii.hbmColor);
          if (ii.hbmMask) DeleteObject(ii.hbmMask);
        }
        if (Stretch) DrawIconEx(dc, 0, 0, icon_, cw, ch, 0, nullptr, DI_NORMAL);
        else DrawIconEx(dc, Center ? (cw - iw) / 2 : 0, Center ? (ch - ih) / 2 : 0, icon_, iw, ih, 0, nullptr, DI_NORMAL);
      }
      EndPaint(Handle(), &ps);
      return 0;
    }
    case WM_LBUTTONUP: {
      LRESULT r = Control::WndProc(msg, wp, lp);
      Fire(OnClick);
      return r;
    }
  }
  return Control::WndProc(msg, wp, lp);
}
