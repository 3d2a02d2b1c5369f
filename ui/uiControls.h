// The control kinds of the window layer. Every control is made by its form
// (form->Add<Button>(args) or a layout table) and found again by name.
// Events fired by changes made in code, as the programs expect them:
//   CheckBox::SetChecked      OnClick when the state changes
//   RadioButton::SetChecked   true: unchecks the sibling radios (same parent), OnClick when it changes
//   Edit/Memo::SetText        OnChange when the text differs
//   TrackBar::SetPosition     OnChange when the position changes
//   ComboBox::SetItemIndex, UpDown::SetPosition, PageControl::SetActivePage: nothing
//   TreeView::Select, ListView::SetItemIndex: OnChange / OnSelectItem (the control notifies)
#pragma once
#include "uiWnd.h"

// A plain container; draws its caption centred when it has one.
class Panel : public Control {
 public:
  Panel(Form* f, const ControlArgs& a);
  PaintEvent OnPaint;

 protected:
  Panel(Form* f, Kind k, const ControlArgs& a);
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// A framed container with a title; its children move with it.
class GroupBox : public Control {
 public:
  GroupBox(Form* f, const ControlArgs& a);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// Static text. A width or height of 0 follows the caption (one line, in the label's font), also
// when it changes, as an auto-sized label does; a given size stays. OnClick works. A label made
// with cfLink is a link: a tab stop that shows its focus, clicked by Return and Space as well.
class Label : public Control {
 public:
  Label(Form* f, const ControlArgs& a);
  void SetCaption(const std::wstring& text) override;
  bool IsLink() const { return link_; }
  // What a click does.
  void Click() { Fire(OnClick); }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  bool HandleCommand(WORD code) override;

 private:
  bool autoWidth_, autoHeight_;
  bool link_;
};

// Push button. Click() does what a user click does: sets the form's ModalResult, then OnClick.
class Button : public Control {
 public:
  Button(Form* f, const ControlArgs& a);
  void Click();
  int ModalResult = mrNone;

 protected:
  bool HandleCommand(WORD code) override;
};

class CheckBox : public Control {
 public:
  CheckBox(Form* f, const ControlArgs& a);
  bool Checked() const;
  void SetChecked(bool on);  // fires OnClick when it changes

 protected:
  bool HandleCommand(WORD code) override;
};

// Exclusive among the radio buttons of one parent.
class RadioButton : public Control {
 public:
  RadioButton(Form* f, const ControlArgs& a);
  bool Checked() const;
  void SetChecked(bool on);  // true: siblings off, OnClick when it changes
  std::vector<RadioButton*> Siblings() const;

 protected:
  bool HandleCommand(WORD code) override;
};

class UpDown;

class Edit : public Control {
 public:
  Edit(Form* f, const ControlArgs& a);
  // The up-down made right beside this edit, whose value it shows (null: none).
  UpDown* UpDownBeside() const { return upDown_; }
  std::wstring Text() const { return Caption(); }
  void SetText(const std::wstring& text);  // OnChange when it differs
  void SetCaption(const std::wstring& text) override { SetText(text); }
  void SetReadOnly(bool on);
  void SetMaxLength(int n);
  void SelectAll();

 protected:
  bool HandleCommand(WORD code) override;
  HBRUSH HandleCtlColor(HDC dc, UINT msg) override;

 private:
  friend class Memo;
  friend class UpDown;
  Edit(Form* f, Kind k, const ControlArgs& a, DWORD style);
  bool quiet_ = false;
  UpDown* upDown_ = nullptr;
};

// Multi-line edit; lines are separated by CR LF.
class Memo : public Edit {
 public:
  Memo(Form* f, const ControlArgs& a);
  void AddLine(const std::wstring& line);
  std::vector<std::wstring> Lines() const;
  bool WantReturns = true;
};

// Drop-down list (or drop-down with an edit field with cfEditable); owner draw with cfOwnerDraw.
// OnChange fires on user selection (and typing, when editable).
class ComboBox : public Control {
 public:
  ComboBox(Form* f, const ControlArgs& a);
  int Count() const;
  void Clear();
  int AddItem(const std::wstring& text, intptr_t data = 0);
  void SetItems(const std::vector<std::wstring>& items);
  std::wstring Item(int i) const;
  intptr_t ItemData(int i) const;
  int ItemIndex() const;
  void SetItemIndex(int i);  // no event
  std::wstring Text() const;
  void SetText(const std::wstring& text);  // editable: sets the edit text; list: selects the item
  bool DroppedDown() const;
  void SetDropDownCount(int n);
  // Widens the drop-down list (never below the box's width) so that its longest item shows whole
  // where the box cannot hold it.
  void FitDroppedWidth();

 protected:
  bool HandleCommand(WORD code) override;
  bool HandleMeasureItem(MEASUREITEMSTRUCT* mis) override;

 private:
  int dropDownCount_ = 12;
};

// Arrow pair without a buddy. OnClick fires after a user click moved the position.
// An edit made just before it, on its row and ending where it begins, is its associate: the
// edit is enabled with the up-down (it only shows the value, so it stays read-only), and Up,
// Down, Page Up and Page Down in the edit step the up-down as its arrows do (Application).
class UpDown : public Control {
 public:
  UpDown(Form* f, const ControlArgs& a);
  void SetEnabled(bool on) override;
  Edit* Associate() const { return associate_; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Position() const;
  void SetPosition(int p);  // no event
  void SetIncrement(int n);
  bool LastClickUp() const { return lastUp_; }  // direction of the last click
  // What `steps` clicks on one arrow do (up when positive): the position moves by the
  // increment within Min..Max, then OnClick fires, also when a bound held the position.
  void Step(int steps);

 protected:
  bool HandleNotify(NMHDR* nm, LRESULT& result) override;
  void HandleScroll(WORD code) override;

 private:
  int min_ = 0, max_ = 100;
  int increment_ = 1;
  bool lastUp_ = true;
  Edit* associate_ = nullptr;
};

class TrackBar : public Control {
 public:
  TrackBar(Form* f, const ControlArgs& a);
  int Min() const;
  int Max() const;
  void SetRange(int min, int max);
  int Position() const;
  void SetPosition(int p);  // OnChange when it changes
  void SetFrequency(int n);
  void SetPageSize(int n);

 protected:
  void HandleScroll(WORD code) override;

 private:
  int last_ = 0;
};

class ProgressBar : public Control {
 public:
  ProgressBar(Form* f, const ControlArgs& a);
  void SetRange(int min, int max);
  int Position() const;
  void SetPosition(int p);
};

// Drawn by its owner in OnPaint; OnClick on a left click.
class PaintBox : public Control {
 public:
  PaintBox(Form* f, const ControlArgs& a);
  PaintEvent OnPaint;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// Shows a bitmap or an icon (not owned unless said so); OnClick on a left click.
class Image : public Control {
 public:
  Image(Form* f, const ControlArgs& a);
  ~Image() override;
  void SetBitmap(HBITMAP bmp, bool owned);
  void SetIcon(HICON icon, bool owned);
  bool Stretch = false, Center = false;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Free();
  HBITMAP bmp_ = nullptr;
  HICON icon_ = nullptr;
  bool owned_ = false;
};

// Report-style list. Owner data (cfOwnerData): SetCount and OnData give the texts.
// Owner draw (cfOwnerDraw): OnDrawItem draws whole rows.
class ListView : public Control {
 public:
  ListView(Form* f, const ControlArgs& a);
  void AddColumn(const std::wstring& caption, int width, int align = LVCFMT_LEFT);
  int Count() const;
  void Clear();
  int AddItem(const std::wstring& caption, intptr_t data = 0, int image = -1);
  void SetSubItem(int item, int column, const std::wstring& text);
  std::wstring ItemText(int item, int column = 0) const;
  intptr_t ItemData(int item) const;
  void SetCount(int n);  // owner data
  int ItemIndex() const;
  void SetItemIndex(int i);  // selects and focuses; fires OnSelectItem
  std::vector<int> SelectedItems() const;
  bool ItemChecked(int i) const;
  void SetItemChecked(int i, bool on);
  void ScrollIntoView(int i);
  void SetImages(HIMAGELIST small);
  void Refresh();
  // Draws one row of an owner-drawn list: the background, each column's text (from ItemText)
  // 2 pixels in, centred columns centred, and a focus rectangle when state has ODS_SELECTED.
  void DrawReportRow(int index, HDC dc, const RECT& rect, UINT state, COLORREF back, COLORREF text);
  std::function<std::wstring(ListView& sender, int item, int column)> OnData;
  std::function<void(ListView& sender, int item, bool selected)> OnSelectItem;

 protected:
  bool HandleNotify(NMHDR* nm, LRESULT& result) override;
  bool HandleMeasureItem(MEASUREITEMSTRUCT* mis) override;

 private:
  int columns_ = 0;
  std::wstring dataBuf_;
};

using TreeNode = HTREEITEM;

// Tree of text nodes with a data value each. OnChange fires when the selection changed
// (by user or code); OnChanging may refuse a change.
class TreeView : public Control {
 public:
  TreeView(Form* f, const ControlArgs& a);
  TreeNode Add(TreeNode parent, const std::wstring& text, intptr_t data = 0, int image = -1,
               int selectedImage = -1);
  void Delete(TreeNode node);
  void Clear();
  int Count() const;
  std::wstring Text(TreeNode node) const;
  void SetText(TreeNode node, const std::wstring& text);
  intptr_t Data(TreeNode node) const;
  TreeNode ParentOf(TreeNode node) const;
  TreeNode FirstChild(TreeNode node) const;  // node nullptr: first root
  TreeNode NextSibling(TreeNode node) const;
  TreeNode Selected() const;
  void Select(TreeNode node);
  void Expand(TreeNode node, bool expand = true);
  bool Expanded(TreeNode node) const;
  void SetNodeBold(TreeNode node, bool bold);
  void SetImages(HIMAGELIST images);
  RECT NodeRect(TreeNode node) const;
  TreeNode NodeAt(POINT clientPt) const;
  std::function<void(TreeView& sender, TreeNode newNode, bool& allow)> OnChanging;
  // Decides a node's font and colour as it is painted: returns CDRF_NEWFONT when it changed the
  // font, and may change the text colour.
  std::function<LRESULT(TreeNode node, NMTVCUSTOMDRAW& draw)> OnCustomDrawItem;

 protected:
  bool HandleNotify(NMHDR* nm, LRESULT& result) override;

 private:
  TreeNode printing_ = nullptr;  // while set, a paint draws this node's row alone
};

class TabSheet;

// Tabs over sheets. A sheet can be hidden (TabVisible false) without changing the order of the
// others. OnChanging and OnChange fire on user changes only. The strip stays within the control:
// captions too long for it are cut with an ellipsis, the longest first (Caption() stays whole).
class PageControl : public Control {
 public:
  PageControl(Form* f, const ControlArgs& a);
  int PageCount() const { return static_cast<int>(sheets_.size()); }
  TabSheet* Page(int i) const { return sheets_[i]; }
  TabSheet* ActivePage() const { return active_; }
  void SetActivePage(TabSheet* sheet);  // no event
  int ActivePageIndex() const;
  void SetActivePageIndex(int i);
  // Index of the sheet's tab among the visible tabs, -1 when hidden.
  int TabIndexOf(const TabSheet* sheet) const;
  // The number of visible tabs.
  int TabCount() const;
  // Chooses a tab as a user does (OnChanging may refuse, then OnChange); false when nothing
  // changed.
  bool SelectTab(int tabIndex);
  // The tab `delta` places on from the active one, round the strip with wrap, else only within it.
  bool StepTab(int delta, bool wrap);
  // Changes of tabs, captions and the active page made between BeginUpdate and EndUpdate reach
  // the window together at EndUpdate: the strip is set once, and of the sheets only the one that
  // was shown and the one that is shown now are touched.
  void BeginUpdate();
  void EndUpdate();
  std::function<void(PageControl& sender, bool& allow)> OnChanging;

 protected:
  bool HandleNotify(NMHDR* nm, LRESULT& result) override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  friend class TabSheet;
  void AddSheet(TabSheet* s);
  void RemoveSheet(TabSheet* s);
  void Changed();
  bool SyncTabs();
  void FitTabs();
  TabSheet* SheetOfTab(int tabIndex) const;
  bool LayoutSheets();
  void Paint();
  std::vector<TabSheet*> sheets_;
  TabSheet* active_ = nullptr;
  TabSheet* shown_ = nullptr;           // the sheet whose window is visible
  std::vector<std::wstring> tabTexts_;  // the strip as the window has it, before FitTabs
  std::vector<bool> clipped_;           // the tabs that FitTabs cut
  int updating_ = 0;
  bool beginning_ = false;  // within BeginPaint of Paint
};

// One page of a PageControl (its parent). Controls on the page take it as parent. A sheet made
// with cfHidden starts without its tab (TabVisible false), so making it changes nothing on screen.
class TabSheet : public Panel {
 public:
  TabSheet(Form* f, const ControlArgs& a);
  ~TabSheet() override;
  PageControl* Pages() const { return pages_; }
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool on);
  void SetCaption(const std::wstring& text) override;
  int PageIndex() const;
  // Moves the sheet to that place among the pages (its tab follows).
  void SetPageIndex(int index);

 private:
  friend class PageControl;
  PageControl* pages_;
  bool tabVisible_ = true;
  RECT laidOut_{};  // where the page control last put the sheet
};
