// The common-control kinds with items: list view, tree view, page control and tab sheet.
#include "uiControls.h"

#include <uxtheme.h>

#include <algorithm>
#include <array>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// List view

ListView::ListView(Form* f, const ControlArgs& a) : Control(f, Kind::ListView, a) {
  DWORD style = LVS_REPORT | ((a.flags & cfMultiSelect) ? 0 : LVS_SINGLESEL) | LVS_SHOWSELALWAYS |
                ((a.flags & cfNoTabStop) ? 0 : WS_TABSTOP);
  if (a.flags & cfOwnerData) style |= LVS_OWNERDATA;
  if (a.flags & cfOwnerDraw) style |= LVS_OWNERDRAWFIXED;
  if (a.flags & cfNoHeader) style |= LVS_NOCOLUMNHEADER;
  CreateHandle(WC_LISTVIEWW, style, WS_EX_CLIENTEDGE, a);
  DWORD ex = LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER;
  if (a.flags & cfGridLines) ex |= LVS_EX_GRIDLINES;
  if (a.flags & cfCheckBoxes) ex |= LVS_EX_CHECKBOXES;
  SendMessageW(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
}

void ListView::AddColumn(const std::wstring& caption, int width, int align) {
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  c.fmt = align;
  c.cx = width;
  c.pszText = const_cast<wchar_t*>(caption.c_str());
  c.iSubItem = columns_;
  SendMessageW(Handle(), LVM_INSERTCOLUMNW, columns_++, reinterpret_cast<LPARAM>(&c));
}

int ListView::Count() const { return static_cast<int>(SendMessageW(Handle(), LVM_GETITEMCOUNT, 0, 0)); }

void ListView::Clear() { SendMessageW(Handle(), LVM_DELETEALLITEMS, 0, 0); }

int ListView::AddItem(const std::wstring& caption, intptr_t data, int image) {
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0);
  it.iItem = Count();
  it.pszText = const_cast<wchar_t*>(caption.c_str());
  it.lParam = data;
  it.iImage = image;
  return static_cast<int>(SendMessageW(Handle(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
}

void ListView::SetSubItem(int item, int column, const std::wstring& text) {
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(Handle(), LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&it));
}

std::wstring ListView::ItemText(int item, int column) const {
  if (OnData && (GetWindowLongW(Handle(), GWL_STYLE) & LVS_OWNERDATA))
    return OnData(*const_cast<ListView*>(this), item, column);
  wchar_t buf[1024] = {};
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = buf;
  it.cchTextMax = 1024;
  SendMessageW(Handle(), LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&it));
  return buf;
}

intptr_t ListView::ItemData(int item) const {
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  if (!SendMessageW(Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return 0;
  return it.lParam;
}

void ListView::SetCount(int n) { SendMessageW(Handle(), LVM_SETITEMCOUNT, n, LVSICF_NOSCROLL); }

int ListView::ItemIndex() const {
  return static_cast<int>(SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ListView::SetItemIndex(int i) {
  LVITEMW it{};
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  it.state = 0;
  SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it));
  if (i < 0) return;
  it.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(Handle(), LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&it));
}

std::vector<int> ListView::SelectedItems() const {
  std::vector<int> r;
  int i = -1;
  while ((i = static_cast<int>(SendMessageW(Handle(), LVM_GETNEXTITEM, i, LVNI_SELECTED))) >= 0) r.push_back(i);
  return r;
}

bool ListView::ItemChecked(int i) const {
  return ((SendMessageW(Handle(), LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1;
}

void ListView::SetItemChecked(int i, bool on) {
  LVITEMW it{};
  it.stateMask = LVIS_STATEIMAGEMASK;
  it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
  SendMessageW(Handle(), LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&it));
}

void ListView::ScrollIntoView(int i) { SendMessageW(Handle(), LVM_ENSUREVISIBLE, i, FALSE); }

void ListView::SetImages(HIMAGELIST small) {
  SendMessageW(Handle(), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
}

void ListView::Refresh() { InvalidateRect(Handle(), nullptr, TRUE); }

void ListView::DrawReportRow(int index, HDC dc, const RECT& rect, UINT state, COLORREF back, COLORREF text) {
  HBRUSH brush = CreateSolidBrush(back);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
  SetTextColor(dc, text);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, Application::DialogFont());
  HWND header = ListView_GetHeader(Handle());
  const int columns = header ? Header_GetItemCount(header) : 0;
  int x = rect.left;
  for (int c = 0; c < columns; ++c) {
    const int width = ListView_GetColumnWidth(Handle(), c);
    LVCOLUMNW col{};
    col.mask = LVCF_FMT;
    ListView_GetColumn(Handle(), c, &col);
    const bool centred = (col.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER;
    RECT r{x + (centred ? 0 : 2), rect.top, x + width - 2, rect.bottom};
    const std::wstring caption = ItemText(index, c);
    DrawTextW(dc, caption.c_str(), int(caption.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX | (centred ? DT_CENTER : DT_LEFT));
    x += width;
  }
  SelectObject(dc, oldFont);
  if (state & ODS_SELECTED) DrawFocusRect(dc, &rect);
}

bool ListView::HandleNotify(NMHDR* nm, LRESULT& result) {
  switch (nm->code) {
    case LVN_GETDISPINFOW: {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
      if ((di->item.mask & LVIF_TEXT) && OnData && di->item.cchTextMax > 0) {
        dataBuf_ = OnData(*this, di->item.iItem, di->item.iSubItem);
        size_t n = std::min<size_t>(dataBuf_.size(), static_cast<size_t>(di->item.cchTextMax) - 1);
        std::copy_n(dataBuf_.c_str(), n, di->item.pszText);
        di->item.pszText[n] = 0;
      }
      result = 0;
      return true;
    }
    case LVN_ITEMCHANGED: {
      auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
      if ((lv->uChanged & LVIF_STATE) && ((lv->uOldState ^ lv->uNewState) & LVIS_SELECTED)) {
        bool sel = (lv->uNewState & LVIS_SELECTED) != 0;
        if (OnSelectItem) OnSelectItem(*this, lv->iItem, sel);
        Fire(OnChange);
      } else if ((lv->uChanged & LVIF_STATE) && ((lv->uOldState ^ lv->uNewState) & LVIS_STATEIMAGEMASK)) {
        Fire(OnChange);
      }
      return true;
    }
    case LVN_ODSTATECHANGED:
      Fire(OnChange);
      return true;
    case NM_DBLCLK:
      Fire(OnDblClick);
      return true;
    case NM_CLICK:
      Fire(OnClick);
      return true;
  }
  return false;
}

bool ListView::HandleMeasureItem(MEASUREITEMSTRUCT* mis) {
  mis->itemHeight = ItemHeight > 0 ? ItemHeight : Application::DialogFontHeight() + 6;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tree view

TreeView::TreeView(Form* f, const ControlArgs& a) : Control(f, Kind::TreeView, a) {
  DWORD style = TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS |
                ((a.flags & cfNoTabStop) ? 0 : WS_TABSTOP);
  CreateHandle(WC_TREEVIEWW, style, WS_EX_CLIENTEDGE, a);
}

TreeNode TreeView::Add(TreeNode parent, const std::wstring& text, intptr_t data, int image, int selectedImage) {
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent ? parent : TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<wchar_t*>(text.c_str());
  ins.item.lParam = data;
  ins.item.iImage = image;
  ins.item.iSelectedImage = selectedImage >= 0 ? selectedImage : image;
  return reinterpret_cast<TreeNode>(SendMessageW(Handle(), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

void TreeView::Delete(TreeNode node) { SendMessageW(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(node)); }

void TreeView::Clear() { SendMessageW(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)); }

int TreeView::Count() const { return static_cast<int>(SendMessageW(Handle(), TVM_GETCOUNT, 0, 0)); }

std::wstring TreeView::Text(TreeNode node) const {
  wchar_t buf[1024] = {};
  TVITEMW it{};
  it.mask = TVIF_TEXT;
  it.hItem = node;
  it.pszText = buf;
  it.cchTextMax = 1024;
  SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  return buf;
}

namespace {

// Runs work on a tree whose scroll bars show, with the tree hidden from painting. The tree sets
// its scroll bars again whenever an item's text is set or it paints, and a shown scroll bar is
// then painted at once, even unchanged: with a long list that costs more than a frame, on every
// key of a rename. What waited to be painted stays waiting; a scroll bar that changed meanwhile
// is painted after. Showing the tree again marks its frame (edge and scroll bars) to be painted,
// which costs as much: that mark is dropped unless a bar changed.
template <class Work>
void HiddenFromPainting(HWND w, Work work) {
  auto bars = [w] {
    std::array<SCROLLINFO, 2> info{};
    for (int bar : {SB_HORZ, SB_VERT}) {
      info[bar] = {sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS};
      if (!GetScrollInfo(w, bar, &info[bar])) info[bar] = {};
    }
    return info;
  };
  const auto before = bars();
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  HRGN pending = CreateRectRgn(0, 0, 0, 0);
  const int kind = GetUpdateRgn(w, pending, FALSE);
  DefWindowProcW(w, WM_SETREDRAW, FALSE, 0);
  work();
  DefWindowProcW(w, WM_SETREDRAW, TRUE, 0);
  if (GetWindowLongW(w, GWL_STYLE) != style) {
    DeleteObject(pending);
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE);
    return;
  }
  RedrawWindow(w, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME | RDW_NOCHILDREN);
  if (kind != NULLREGION && kind != ERROR) InvalidateRgn(w, pending, TRUE);
  DeleteObject(pending);
  auto after = bars();
  for (int bar : {SB_HORZ, SB_VERT}) {
    const SCROLLINFO &a = before[bar], &b = after[bar];
    if (a.nMin != b.nMin || a.nMax != b.nMax || a.nPage != b.nPage || a.nPos != b.nPos)
      SetScrollInfo(w, bar, &after[bar], TRUE);
    // A tree scrolled meanwhile shows every row elsewhere.
    if (a.nPos != b.nPos) InvalidateRect(w, nullptr, TRUE);
  }
}

bool ScrollBarsShown(HWND w) {
  return IsWindowVisible(w) && (GetWindowLongW(w, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
}

}  // namespace

void TreeView::SetText(TreeNode node, const std::wstring& text) {
  if (!node || Text(node) == text) return;
  TVITEMW it{};
  it.mask = TVIF_TEXT;
  it.hItem = node;
  it.pszText = const_cast<wchar_t*>(text.c_str());
  const HWND w = Handle();
  if (!ScrollBarsShown(w)) {
    SendMessageW(w, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return;
  }
  // Where the node's row shows is asked first: a row scrolled away or inside a collapsed branch
  // is only relabelled, with nothing made for a print.
  RECT client{}, row{};
  GetClientRect(w, &client);
  auto rowOf = [w, node](RECT& r) {
    memcpy(&r, &node, sizeof node);  // the message takes the node in the rectangle's place
    return SendMessageW(w, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)) != 0;
  };
  if (!rowOf(row) || !IntersectRect(&row, &row, &client)) {
    HiddenFromPainting(w, [&] { SendMessageW(w, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)); });
    return;
  }
  // The tree's own paint would set (and so paint) its scroll bars again: the node's row is
  // printed while the tree is hidden from painting, and then put on the screen. A print draws
  // the whole client, so the other rows are skipped as they come, and the print's bitmap holds
  // the row alone (the rest falls outside it). A row that moved meanwhile is not put on the
  // screen: the tree is then painted again whole.
  const int width = row.right - row.left, height = row.bottom - row.top;
  HDC screen = GetDC(w);
  HDC print = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(print, bitmap);
  SetViewportOrgEx(print, -row.left, -row.top, nullptr);
  bool printed = false;
  HiddenFromPainting(w, [&] {
    SendMessageW(w, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    RECT now{};
    printed = rowOf(now) && now.top == row.top && now.bottom == row.bottom;
    printing_ = node;
    if (printed) SendMessageW(w, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(print), PRF_CLIENT | PRF_ERASEBKGND);
    printing_ = nullptr;
  });
  if (printed) BitBlt(screen, row.left, row.top, width, height, print, row.left, row.top, SRCCOPY);
  SelectObject(print, old);
  DeleteObject(bitmap);
  DeleteDC(print);
  ReleaseDC(w, screen);
}

intptr_t TreeView::Data(TreeNode node) const {
  TVITEMW it{};
  it.mask = TVIF_PARAM;
  it.hItem = node;
  if (!node || !SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return 0;
  return it.lParam;
}

static TreeNode NextOf(HWND w, UINT code, TreeNode node) {
  return reinterpret_cast<TreeNode>(SendMessageW(w, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(node)));
}

TreeNode TreeView::ParentOf(TreeNode node) const { return NextOf(Handle(), TVGN_PARENT, node); }
TreeNode TreeView::FirstChild(TreeNode node) const {
  return node ? NextOf(Handle(), TVGN_CHILD, node) : NextOf(Handle(), TVGN_ROOT, nullptr);
}
TreeNode TreeView::NextSibling(TreeNode node) const { return NextOf(Handle(), TVGN_NEXT, node); }
TreeNode TreeView::Selected() const { return NextOf(Handle(), TVGN_CARET, nullptr); }

void TreeView::Select(TreeNode node) { SendMessageW(Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node)); }

void TreeView::Expand(TreeNode node, bool expand) {
  SendMessageW(Handle(), TVM_EXPAND, expand ? TVE_EXPAND : TVE_COLLAPSE, reinterpret_cast<LPARAM>(node));
}

bool TreeView::Expanded(TreeNode node) const {
  return (SendMessageW(Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(node), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

void TreeView::SetNodeBold(TreeNode node, bool bold) {
  TVITEMW it{};
  it.mask = TVIF_STATE;
  it.hItem = node;
  it.stateMask = TVIS_BOLD;
  it.state = bold ? TVIS_BOLD : 0;
  SendMessageW(Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

void TreeView::SetImages(HIMAGELIST images) {
  SendMessageW(Handle(), TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
}

RECT TreeView::NodeRect(TreeNode node) const {
  RECT rc{};
  static_assert(sizeof(RECT) >= sizeof(TreeNode));
  memcpy(&rc, &node, sizeof node);  // the message takes the node in the rectangle's place
  if (!SendMessageW(Handle(), TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rc))) return RECT{};
  return rc;
}

TreeNode TreeView::NodeAt(POINT pt) const {
  TVHITTESTINFO hi{};
  hi.pt = pt;
  return reinterpret_cast<TreeNode>(SendMessageW(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)));
}

bool TreeView::HandleNotify(NMHDR* nm, LRESULT& result) {
  switch (nm->code) {
    case NM_CUSTOMDRAW: {
      auto& cd = *reinterpret_cast<NMTVCUSTOMDRAW*>(nm);
      const auto node = reinterpret_cast<TreeNode>(cd.nmcd.dwItemSpec);
      if (cd.nmcd.dwDrawStage == CDDS_PREPAINT)
        result = printing_ || OnCustomDrawItem ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
      else if (cd.nmcd.dwDrawStage == CDDS_ITEMPREPAINT && printing_ && node != printing_)
        result = CDRF_SKIPDEFAULT;
      else if (cd.nmcd.dwDrawStage == CDDS_ITEMPREPAINT && OnCustomDrawItem)
        result = OnCustomDrawItem(node, cd);
      else
        result = CDRF_DODEFAULT;
      return true;
    }
    case TVN_SELCHANGINGW: {
      auto* tv = reinterpret_cast<NMTREEVIEWW*>(nm);
      bool allow = true;
      if (OnChanging) OnChanging(*this, tv->itemNew.hItem, allow);
      result = allow ? FALSE : TRUE;
      return true;
    }
    case TVN_SELCHANGEDW:
      Fire(OnChange);
      result = 0;
      return true;
    case NM_DBLCLK:
      Fire(OnDblClick);
      return false;
    case NM_CLICK:
      Fire(OnClick);
      return false;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Page control and tab sheets

PageControl::PageControl(Form* f, const ControlArgs& a) : Control(f, Kind::PageControl, a) {
  CreateHandle(WC_TABCONTROLW, WS_CLIPCHILDREN | ((a.flags & cfNoTabStop) ? 0 : WS_TABSTOP), WS_EX_CONTROLPARENT, a);
}

void PageControl::AddSheet(TabSheet* s) {
  sheets_.push_back(s);
  if (!s->tabVisible_) {
    LayoutSheets();
    return;
  }
  if (!active_) active_ = s;
  Changed();
}

void PageControl::RemoveSheet(TabSheet* s) {
  sheets_.erase(std::remove(sheets_.begin(), sheets_.end(), s), sheets_.end());
  if (active_ == s) active_ = nullptr;
  if (shown_ == s) shown_ = nullptr;
  if (Handle()) Changed();
}

int PageControl::TabIndexOf(const TabSheet* sheet) const {
  int i = 0;
  for (TabSheet* s : sheets_) {
    if (!s->TabVisible()) continue;
    if (s == sheet) return i;
    ++i;
  }
  return -1;
}

void PageControl::BeginUpdate() { ++updating_; }

void PageControl::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0) Changed();
}

bool PageControl::SyncTabs() {
  // Only tabs whose text differs are set, so an unchanged strip is not touched at all.
  std::vector<std::wstring> wanted;
  for (TabSheet* s : sheets_)
    if (s->TabVisible()) wanted.push_back(s->Caption());
  if (wanted == tabTexts_) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    // A tab cut for the room of the strip before gets its whole caption again: the room changed.
    if (i < tabTexts_.size() && tabTexts_[i] == wanted[i] && !clipped_[i]) continue;
    TCITEMW it{};
    it.mask = TCIF_TEXT;
    it.pszText = wanted[i].data();
    SendMessageW(Handle(), i < tabTexts_.size() ? TCM_SETITEMW : TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&it));
  }
  for (size_t i = tabTexts_.size(); i > wanted.size(); --i) SendMessageW(Handle(), TCM_DELETEITEM, i - 1, 0);
  tabTexts_ = std::move(wanted);
  FitTabs();
  return true;
}

namespace {

// The longest start of text that fits into maxWidth pixels with "..." after it ("..." alone when
// none does), never ending inside an "&&".
std::wstring Shortened(const std::wstring& text, HFONT font, int maxWidth) {
  auto fits = [&](size_t n) {
    return Application::TextSize(text.substr(0, n) + L"...", font, true).cx <= maxWidth;
  };
  size_t lo = 0, hi = text.size();
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid - 1;
  }
  std::wstring head = text.substr(0, lo);
  size_t amps = 0;
  for (auto it = head.rbegin(); it != head.rend() && *it == L'&'; ++it) ++amps;
  if (amps % 2) head.pop_back();
  while (!head.empty() && head.back() == L' ') head.pop_back();
  return head + L"...";
}

}  // namespace

void PageControl::FitTabs() {
  const int count = static_cast<int>(tabTexts_.size());
  clipped_.assign(tabTexts_.size(), false);
  if (count == 0) return;
  std::vector<std::wstring> shown = tabTexts_;
  const auto font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
  // The chosen tab stands out a little at both sides; the strip ends inside the frame.
  const int limit = ClientRect().right - 4;
  for (int round = 0; round < count; ++round) {
    RECT last{};
    if (!SendMessageW(Handle(), TCM_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last))) return;
    const int excess = last.right - limit;
    if (excess <= 0) return;
    int widest = 0, widestWidth = -1;
    for (int i = 0; i < count; ++i) {
      RECT r{};
      SendMessageW(Handle(), TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
      if (r.right - r.left > widestWidth) {
        widestWidth = r.right - r.left;
        widest = i;
      }
    }
    const int textWidth = Application::TextSize(shown[widest], font, true).cx;
    std::wstring cut = Shortened(tabTexts_[widest], font, textWidth - excess);
    if (cut == shown[widest]) return;  // nothing shorter left
    shown[widest] = cut;
    clipped_[widest] = true;
    TCITEMW it{};
    it.mask = TCIF_TEXT;
    it.pszText = cut.data();
    SendMessageW(Handle(), TCM_SETITEMW, widest, reinterpret_cast<LPARAM>(&it));
  }
}

void PageControl::Changed() {
  if (updating_ > 0) return;
  if (active_ && !active_->TabVisible()) {
    // The active sheet lost its tab: the next visible one (or the previous) takes over.
    auto it = std::find(sheets_.begin(), sheets_.end(), active_);
    TabSheet* next = nullptr;
    for (auto j = it; j != sheets_.end() && !next; ++j)
      if ((*j)->TabVisible()) next = *j;
    for (auto j = it; j != sheets_.begin() && !next;)
      if ((*--j)->TabVisible()) next = *j;
    active_ = next;
  }
  const bool newSheet = shown_ != active_;
  // The sheets change with the page control's drawing off: the old sheet leaves and the new one
  // arrives without anything being painted, and the new sheet is then painted once, with all its
  // controls. The tab control keeps WM_SETREDRAW to itself; the default procedure's form hides
  // the window (and with it the sheets) from painting. Off also drops what was waiting to be
  // painted there, so it is used only when the sheet changes (and then all of it is painted).
  const bool drawing = newSheet && IsWindowVisible(Handle());
  if (drawing) DefWindowProcW(Handle(), WM_SETREDRAW, FALSE, 0);
  const bool strip = SyncTabs();
  // The focus on the page that goes waits on the strip and, when the strip is no stop of its
  // own, moves on to the page that comes.
  const HWND focus = newSheet && shown_ ? shown_->FocusWithin() : nullptr;
  if (focus) SetFocus();
  if (newSheet) {
    if (shown_) shown_->SetVisible(false);
    if (active_) active_->SetVisible(true);
    shown_ = active_;
  }
  const int tab = TabIndexOf(active_);
  const bool select = SendMessageW(Handle(), TCM_GETCURSEL, 0, 0) != tab;
  if (select) SendMessageW(Handle(), TCM_SETCURSEL, tab, 0);
  // A strip of another height moves every sheet.
  const bool moved = LayoutSheets();
  if (drawing) DefWindowProcW(Handle(), WM_SETREDRAW, TRUE, 0);
  // Only with drawing on again: off, the page control counts as hidden, and the walk to the next
  // stop would pass over the whole page that comes (to OK, say).
  if (focus && TabCount() < 2 && OwnerForm())
    if (HWND next = OwnerForm()->NextTabStop(Handle(), false)) Form::FocusTabStop(next);
  if (drawing) {
    if (moved) {
      RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
      return;
    }
    // The tab control's pane (its themed background is the costliest paint of a dialog)
    // stays as it is: the new sheet covers what the old one did, and of the control itself
    // only the strip above the pane is painted again, when it changed.
    if (active_) RedrawWindow(active_->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  // Also with drawing on, the whole strip: the tab control repaints a changed strip only up to
  // its new last tab, which leaves the end of a longer or removed tab standing.
  if (strip || (drawing && select)) {
    RECT band = ClientRect(), pane = ClientRect();
    SendMessageW(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&pane));
    band.bottom = pane.top;
    RedrawWindow(Handle(), &band, nullptr, RDW_INVALIDATE | RDW_ERASE);
  }
}

bool PageControl::LayoutSheets() {
  RECT rc = ClientRect();
  SendMessageW(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&rc));
  // Only sheets that are not yet where they belong move: moving a window costs a round trip to
  // the window server even when nothing changes.
  bool moved = false;
  for (TabSheet* s : sheets_) {
    if (EqualRect(&s->laidOut_, &rc)) continue;
    s->SetBounds(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    s->laidOut_ = rc;
    moved = moved || s == shown_;
  }
  return moved;
}

void PageControl::SetActivePage(TabSheet* sheet) {
  if (sheet && !sheet->TabVisible()) sheet = nullptr;
  active_ = sheet;
  Changed();
}

int PageControl::ActivePageIndex() const {
  auto it = std::find(sheets_.begin(), sheets_.end(), active_);
  return it == sheets_.end() ? -1 : static_cast<int>(it - sheets_.begin());
}

void PageControl::SetActivePageIndex(int i) {
  SetActivePage(i >= 0 && i < PageCount() ? sheets_[i] : nullptr);
}

bool PageControl::HandleNotify(NMHDR* nm, LRESULT& result) {
  if (nm->code == TCN_SELCHANGING) {
    bool allow = true;
    if (OnChanging) OnChanging(*this, allow);
    result = allow ? FALSE : TRUE;
    return true;
  }
  if (nm->code == TCN_SELCHANGE) {
    SetActivePage(SheetOfTab(static_cast<int>(SendMessageW(Handle(), TCM_GETCURSEL, 0, 0))));
    Fire(OnChange);
    result = 0;
    return true;
  }
  return false;
}

int PageControl::TabCount() const {
  return static_cast<int>(std::count_if(sheets_.begin(), sheets_.end(), [](TabSheet* s) { return s->TabVisible(); }));
}

TabSheet* PageControl::SheetOfTab(int tabIndex) const {
  for (TabSheet* s : sheets_)
    if (s->TabVisible() && tabIndex-- == 0) return s;
  return nullptr;
}

bool PageControl::SelectTab(int tabIndex) {
  TabSheet* target = SheetOfTab(tabIndex);
  if (!target || target == active_) return false;
  bool allow = true;
  if (OnChanging) OnChanging(*this, allow);
  if (!allow) return false;
  SetActivePage(target);
  Fire(OnChange);
  return true;
}

bool PageControl::StepTab(int delta, bool wrap) {
  const int count = TabCount(), now = TabIndexOf(active_);
  if (count < 2 || now < 0) return false;
  int to = now + delta;
  if (wrap) to = ((to % count) + count) % count;
  else if (to < 0 || to >= count) return false;
  return SelectTab(to);
}

LRESULT PageControl::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT && !wp) {
    Paint();
    return 0;
  }
  // The bitmap of the paint is erased; the window needs no erasing before.
  if (msg == WM_ERASEBKGND && beginning_) return 1;
  if (msg == WM_SIZE) {
    LRESULT r = Control::WndProc(msg, wp, lp);
    LayoutSheets();
    return r;
  }
  return Control::WndProc(msg, wp, lp);
}

// The control paints into a bitmap of the part to be painted, which then goes on the screen in
// one copy. A themed tab picture drawn onto the window's device context costs milliseconds under
// Wine (the chosen tab's the most: it is drawn with a transparent colour, through device
// contexts made for each piece); into a device-independent bitmap of the program's own it asks
// the window server a good deal less. The bitmap starts as the erased window would be, so what
// the control leaves undrawn looks as before.
void PageControl::Paint() {
  PAINTSTRUCT ps;
  beginning_ = true;
  HDC screen = BeginPaint(Handle(), &ps);
  beginning_ = false;
  const RECT& r = ps.rcPaint;
  const int width = r.right - r.left, height = r.bottom - r.top;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = width > 0 && height > 0 ? CreateCompatibleDC(nullptr) : nullptr;
  HBITMAP bitmap = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!bitmap) {
    // Nothing to paint, or no memory for the bitmap: the control paints the window itself.
    if (dc) DeleteDC(dc);
    DefProc(WM_PAINT, reinterpret_cast<WPARAM>(screen), 0);
    EndPaint(Handle(), &ps);
    return;
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  SetViewportOrgEx(dc, -r.left, -r.top, nullptr);
  DefProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  DefProc(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  BitBlt(screen, r.left, r.top, width, height, dc, r.left, r.top, SRCCOPY);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EndPaint(Handle(), &ps);
}

static ControlArgs SheetArgs(const ControlArgs& a) {
  ControlArgs b = a;
  if (!dynamic_cast<PageControl*>(a.parent)) throw std::logic_error("a tab sheet needs a page control as parent");
  return b;
}

TabSheet::TabSheet(Form* f, const ControlArgs& a)
    : Panel(f, Kind::TabSheet, SheetArgs(a)), pages_(static_cast<PageControl*>(a.parent)) {
  EnableThemeDialogTexture(Handle(), ETDT_ENABLETAB);
  tabVisible_ = !(a.flags & cfHidden);
  // Until the page control shows it, the sheet is hidden.
  if (tabVisible_) SetVisible(false);
  pages_->AddSheet(this);
}

TabSheet::~TabSheet() { pages_->RemoveSheet(this); }

void TabSheet::SetTabVisible(bool on) {
  if (tabVisible_ == on) return;
  tabVisible_ = on;
  if (on && !pages_->active_) pages_->active_ = this;
  pages_->Changed();
}

void TabSheet::SetCaption(const std::wstring& text) {
  if (text == Caption()) return;
  Control::SetCaption(text);
  // Only this sheet's tab changes its text.
  if (tabVisible_) pages_->Changed();
}

void TabSheet::SetPageIndex(int index) {
  auto& list = pages_->sheets_;
  list.erase(std::find(list.begin(), list.end(), this));
  list.insert(list.begin() + std::clamp(index, 0, static_cast<int>(list.size())), this);
  if (tabVisible_) pages_->Changed();
}

int TabSheet::PageIndex() const {
  for (int i = 0; i < pages_->PageCount(); ++i)
    if (pages_->Page(i) == this) return i;
  return -1;
}
