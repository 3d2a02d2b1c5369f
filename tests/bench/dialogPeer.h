// What the settings dialog benchmark measures against: a bare Win32 window of the dialog's size
// with a tree view, a tab control, the dialog's buttons and pages that hold the same windows as
// the dialog's pages (class, style, place, text, font, items, check and range), in the same
// program, so with the same font, theme and manifest. The windows' descriptions are read from a
// dialog once, before any timing; the peer then only does what Windows must do: create, fill,
// show, hide and paint. It keeps no settings, loads and writes nothing, and subclasses nothing.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>

#include <map>
#include <string>
#include <vector>

#include "uiControls.h"

namespace dialogpeer {

// One window as it was in the dialog.
struct Wnd {
  int parent = -1;  // index of the parent in the same list; -1: the container
  std::wstring cls, text;
  DWORD style = 0, exStyle = 0;
  RECT rc{};  // in the parent's client coordinates
  HFONT font = nullptr;
  int check = -1;                                     // buttons
  std::vector<std::wstring> items;                    // combo boxes
  int sel = -1;                                       // combo boxes
  bool ranged = false;                                // up-downs and track bars
  int lo = 0, hi = 0, pos = 0;                        // up-downs and track bars
  std::vector<std::pair<std::wstring, int>> columns;  // list views: caption, width
  std::vector<std::vector<std::wstring>> rows;        // list views: the cells
  DWORD listEx = 0;                                   // list views
};

// One tree item as the user sees it.
struct Item {
  int parent = -1;
  std::wstring text;
  int image = -1, selectedImage = -1;
  bool expanded = false;
  intptr_t data = 0;  // the dialog's data of the item: says which peer item a folder has
};

// A page: its windows and the tabs shown with it.
struct Page {
  std::string name;
  Wnd sheet;
  std::vector<Wnd> windows;
  std::vector<std::wstring> tabs;
  int activeTab = -1;
};

// A whole dialog.
struct Dialog {
  std::wstring caption;
  DWORD style = 0, exStyle = 0;
  RECT client{};
  std::vector<Wnd> frame;  // buttons and labels of the form
  Wnd tree, tabs;
  std::vector<Item> items;
  int imageCount = 0;
  std::vector<DWORD> strip;  // 16 x (16 * imageCount) pixels of the tree's pictures on the key colour
};

constexpr COLORREF kKey = RGB(255, 0, 255);

inline std::wstring ClassOf(const Control& c) {
  switch (c.GetKind()) {
    case Kind::Panel:
    case Kind::TabSheet:
    case Kind::PaintBox:
    case Kind::Image:
      return L"ThxPeerPanel";
    default: {
      wchar_t name[64] = {};
      GetClassNameW(c.Handle(), name, 64);
      return name;
    }
  }
}

inline std::wstring TextOf(HWND w) {
  std::wstring s(size_t(GetWindowTextLengthW(w)) + 1, L'\0');
  s.resize(size_t(GetWindowTextW(w, s.data(), int(s.size()))));
  return s;
}

inline Wnd Describe(const Control& c) {
  HWND h = c.Handle();
  Wnd w;
  w.cls = ClassOf(c);
  w.text = TextOf(h);
  w.style = DWORD(GetWindowLongW(h, GWL_STYLE));
  w.exStyle = DWORD(GetWindowLongW(h, GWL_EXSTYLE));
  GetWindowRect(h, &w.rc);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&w.rc), 2);
  w.font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  switch (c.GetKind()) {
    case Kind::CheckBox:
    case Kind::RadioButton:
      w.check = int(SendMessageW(h, BM_GETCHECK, 0, 0));
      break;
    case Kind::ComboBox: {
      // Owner-drawn lists draw their own items in the peer.
      w.style &= ~DWORD(CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE);
      RECT dropped{};
      SendMessageW(h, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
      w.rc.bottom = w.rc.top + (dropped.bottom - dropped.top);
      const int n = int(SendMessageW(h, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) {
        std::wstring s(size_t(SendMessageW(h, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        s.resize(size_t(SendMessageW(h, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(s.data()))));
        w.items.push_back(s);
      }
      w.sel = int(SendMessageW(h, CB_GETCURSEL, 0, 0));
      break;
    }
    case Kind::UpDown:
      w.ranged = true;
      SendMessageW(h, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&w.lo), reinterpret_cast<LPARAM>(&w.hi));
      w.pos = int(SendMessageW(h, UDM_GETPOS32, 0, 0));
      break;
    case Kind::TrackBar:
      w.ranged = true;
      w.lo = int(SendMessageW(h, TBM_GETRANGEMIN, 0, 0));
      w.hi = int(SendMessageW(h, TBM_GETRANGEMAX, 0, 0));
      w.pos = int(SendMessageW(h, TBM_GETPOS, 0, 0));
      break;
    case Kind::ListView: {
      w.style &= ~DWORD(LVS_OWNERDRAWFIXED);
      w.listEx = DWORD(SendMessageW(h, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
      for (int col = 0;; ++col) {
        wchar_t text[256] = {};
        LVCOLUMNW lc{};
        lc.mask = LVCF_TEXT | LVCF_WIDTH;
        lc.pszText = text;
        lc.cchTextMax = 256;
        if (!SendMessageW(h, LVM_GETCOLUMNW, col, reinterpret_cast<LPARAM>(&lc))) break;
        w.columns.emplace_back(text, lc.cx);
      }
      const int n = int(SendMessageW(h, LVM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) {
        std::vector<std::wstring> row;
        for (size_t col = 0; col < w.columns.size(); ++col) {
          wchar_t text[256] = {};
          LVITEMW li{};
          li.iSubItem = int(col);
          li.pszText = text;
          li.cchTextMax = 256;
          SendMessageW(h, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&li));
          row.push_back(text);
        }
        w.rows.push_back(std::move(row));
      }
      break;
    }
    default:
      break;
  }
  return w;
}

inline bool IsGroupBox(const Wnd& w) { return w.cls == L"Button" && (w.style & BS_TYPEMASK) == BS_GROUPBOX; }

// The windows under root (not root itself) in the order the form made them, laid out as a plain
// Win32 page is: a group box is a transparent sibling drawn around its controls, not their
// parent, and controls do not clip their siblings.
inline std::vector<Wnd> DescribeUnder(const Form& form, const Control* root) {
  std::vector<Wnd> list;
  std::map<const Control*, int> index;
  for (Control* c : form.Descendants(root)) {
    int parent = c->Parent() == root ? -1 : index.at(c->Parent());
    Wnd w = Describe(*c);
    w.style &= ~DWORD(WS_CLIPSIBLINGS);
    while (parent >= 0 && IsGroupBox(list[size_t(parent)])) {
      OffsetRect(&w.rc, list[size_t(parent)].rc.left, list[size_t(parent)].rc.top);
      parent = list[size_t(parent)].parent;
    }
    if (IsGroupBox(w)) {
      w.style &= ~DWORD(WS_CLIPCHILDREN);
      w.exStyle = (w.exStyle & ~DWORD(WS_EX_CONTROLPARENT)) | WS_EX_TRANSPARENT;
    }
    w.parent = parent;
    index[c] = int(list.size());
    list.push_back(w);
  }
  return list;
}

// The items of a tree as the user sees them; collapsed items are opened to read their children
// and closed again.
inline void DescribeItems(HWND tree, HTREEITEM parentItem, int parent, std::vector<Item>& out) {
  auto next = [tree](UINT how, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(from)));
  };
  for (HTREEITEM n = parentItem ? next(TVGN_CHILD, parentItem) : next(TVGN_ROOT, nullptr); n; n = next(TVGN_NEXT, n)) {
    wchar_t text[512] = {};
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM | TVIF_CHILDREN;
    it.hItem = n;
    it.pszText = text;
    it.cchTextMax = 512;
    it.stateMask = TVIS_EXPANDED;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    Item item;
    item.parent = parent;
    item.text = text;
    item.image = it.iImage;
    item.selectedImage = it.iSelectedImage;
    item.expanded = (it.state & TVIS_EXPANDED) != 0;
    item.data = intptr_t(it.lParam);
    const int me = int(out.size());
    out.push_back(item);
    const bool open = item.expanded;
    if (!open) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(n));
    DescribeItems(tree, n, me, out);
    if (!open) SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(n));
  }
}

inline Dialog DescribeDialog(const Form& form, TreeView& tree, PageControl& pages, HIMAGELIST images) {
  Dialog d;
  HWND h = form.Handle();
  d.caption = TextOf(h);
  d.style = DWORD(GetWindowLongW(h, GWL_STYLE)) & ~DWORD(WS_VISIBLE);
  d.exStyle = DWORD(GetWindowLongW(h, GWL_EXSTYLE));
  GetClientRect(h, &d.client);
  for (const auto& c : form.Controls())
    if (c->Parent() == &form && c.get() != &tree && c.get() != &pages) d.frame.push_back(Describe(*c));
  d.tree = Describe(tree);
  d.tabs = Describe(pages);
  DescribeItems(tree.Handle(), nullptr, -1, d.items);
  d.imageCount = ImageList_GetImageCount(images);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 16 * d.imageCount, -16, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 16 * d.imageCount, 16};
  HBRUSH key = CreateSolidBrush(kKey);
  FillRect(dc, &all, key);
  DeleteObject(key);
  for (int i = 0; i < d.imageCount; ++i) ImageList_Draw(images, i, dc, 16 * i, 0, ILD_NORMAL);
  GdiFlush();
  d.strip.assign(static_cast<DWORD*>(bits), static_cast<DWORD*>(bits) + 16 * 16 * d.imageCount);
  // No alpha, as pictures drawn with GDI have none: the list masks them by the key colour.
  for (DWORD& px : d.strip) px &= 0x00FFFFFF;
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return d;
}

inline Page DescribePage(const Form& form, const TabSheet& sheet) {
  Page p;
  p.name = sheet.Name();
  p.sheet = Describe(sheet);
  p.sheet.style &= ~DWORD(WS_VISIBLE);
  p.windows = DescribeUnder(form, &sheet);
  HWND tabs = sheet.Pages()->Handle();
  const int n = int(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    TCITEMW it{};
    it.mask = TCIF_TEXT;
    it.pszText = text;
    it.cchTextMax = 256;
    SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&it));
    p.tabs.push_back(text);
  }
  p.activeTab = int(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
  return p;
}

// ---------------------------------------------------------------------------------------------
// The bare window

inline std::map<HWND, const Wnd*>& ListRows() {
  static std::map<HWND, const Wnd*> rows;
  return rows;
}

// Containers give their controls their own background and answer the list views' questions for
// their cells; everything else is the default.
inline LRESULT CALLBACK PanelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORBTN) {
    SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  if (msg == WM_NOTIFY) {
    auto* nm = reinterpret_cast<NMHDR*>(lp);
    if (nm->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
      auto it = ListRows().find(nm->hwndFrom);
      if (it != ListRows().end() && (di->item.mask & LVIF_TEXT) && di->item.iItem >= 0 &&
          size_t(di->item.iItem) < it->second->rows.size() && size_t(di->item.iSubItem) < it->second->columns.size())
        lstrcpynW(di->item.pszText, it->second->rows[size_t(di->item.iItem)][size_t(di->item.iSubItem)].c_str(),
                  di->item.cchTextMax);
      return 0;
    }
  }
  return DefWindowProcW(w, msg, wp, lp);
}

inline void RegisterClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = PanelProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpszClassName = L"ThxPeerPanel";
  RegisterClassExW(&wc);
  wc.style = CS_DBLCLKS;
  wc.lpszClassName = L"ThxPeerForm";
  RegisterClassExW(&wc);
}

inline HWND Create(const Wnd& w, HWND parent, DWORD hide = 0) {
  HWND h = CreateWindowExW(w.exStyle, w.cls.c_str(), w.text.c_str(), w.style & ~hide, w.rc.left, w.rc.top,
                           w.rc.right - w.rc.left, w.rc.bottom - w.rc.top, parent, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
  if (w.font) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.font), FALSE);
  if (w.check >= 0) SendMessageW(h, BM_SETCHECK, w.check, 0);
  for (const std::wstring& s : w.items) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
  if (w.sel >= 0) SendMessageW(h, CB_SETCURSEL, w.sel, 0);
  if (w.ranged) {
    if (w.cls == UPDOWN_CLASSW) {
      SendMessageW(h, UDM_SETRANGE32, w.lo, w.hi);
      SendMessageW(h, UDM_SETPOS32, 0, w.pos);
    } else {
      SendMessageW(h, TBM_SETRANGEMIN, FALSE, w.lo);
      SendMessageW(h, TBM_SETRANGEMAX, FALSE, w.hi);
      SendMessageW(h, TBM_SETPOS, FALSE, w.pos);
    }
  }
  if (!w.columns.empty()) {
    SendMessageW(h, LVM_SETEXTENDEDLISTVIEWSTYLE, w.listEx, w.listEx);
    for (size_t i = 0; i < w.columns.size(); ++i) {
      LVCOLUMNW lc{};
      lc.mask = LVCF_TEXT | LVCF_WIDTH;
      lc.pszText = const_cast<wchar_t*>(w.columns[i].first.c_str());
      lc.cx = w.columns[i].second;
      SendMessageW(h, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&lc));
    }
    ListRows()[h] = &w;
    if (w.style & LVS_OWNERDATA) {
      SendMessageW(h, LVM_SETITEMCOUNT, w.rows.size(), 0);
    } else {
      for (size_t i = 0; i < w.rows.size(); ++i) {
        LVITEMW li{};
        li.mask = LVIF_TEXT;
        li.iItem = int(i);
        li.pszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(h, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&li));
      }
    }
  }
  return h;
}

inline void CreateAll(const std::vector<Wnd>& list, HWND container) {
  std::vector<HWND> made;
  made.reserve(list.size());
  for (const Wnd& w : list) made.push_back(Create(w, w.parent < 0 ? container : made[size_t(w.parent)]));
}

// The bare window of a dialog, open on one page.
class Window {
 public:
  Window(const Dialog& d, const std::vector<Page>& pages) : d_(d), pages_(pages), sheets_(pages.size()) {}
  ~Window() {
    if (wnd_) DestroyWindow(wnd_);
    if (images_) ImageList_Destroy(images_);
  }
  HWND Handle() const { return wnd_; }

  // The steps of opening, apart so that each can be timed: the window with its buttons, tree
  // view and tab control; the tree's pictures; the tree's items; the first page (Switch); show.
  void Open(size_t page, intptr_t data) {
    Frame();
    Images();
    Items();
    Switch(page, data);
    Show();
  }

  void Frame() {
    RegisterClasses();
    RECT r = d_.client;
    AdjustWindowRectEx(&r, d_.style, FALSE, d_.exStyle);
    const int w = r.right - r.left, h = r.bottom - r.top;
    wnd_ = CreateWindowExW(d_.exStyle, L"ThxPeerForm", d_.caption.c_str(), d_.style,
                           (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    tree_ = Create(d_.tree, wnd_);
    tabs_ = Create(d_.tabs, wnd_);
    CreateAll(d_.frame, wnd_);
  }

  void Images() {
    images_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, d_.imageCount, 8);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 16 * d_.imageCount, -16, 1, 32, BI_RGB};
    HDC screen = GetDC(nullptr);
    HBITMAP strip = CreateDIBitmap(screen, &bi.bmiHeader, CBM_INIT, d_.strip.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    ImageList_AddMasked(images_, strip, kKey);
    DeleteObject(strip);
    SendMessageW(tree_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
  }

  void Items() {
    std::vector<HTREEITEM> made;
    for (const Item& it : d_.items) {
      TVINSERTSTRUCTW ins{};
      ins.hParent = it.parent < 0 ? TVI_ROOT : made[size_t(it.parent)];
      ins.hInsertAfter = TVI_LAST;
      ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM;
      ins.item.pszText = const_cast<wchar_t*>(it.text.c_str());
      ins.item.iImage = it.image;
      ins.item.iSelectedImage = it.selectedImage;
      ins.item.state = it.expanded ? TVIS_EXPANDED : 0;
      ins.item.stateMask = TVIS_EXPANDED;
      ins.item.lParam = it.data;
      made.push_back(reinterpret_cast<HTREEITEM>(SendMessageW(tree_, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins))));
      items_[it.data] = made.back();
    }
  }

  void Show() {
    ShowWindow(wnd_, SW_SHOW);
    SetFocus(tree_);
  }

  // A page's sheet and windows, hidden.
  void MakePage(size_t page) {
    if (sheets_[page]) return;
    sheets_[page] = Create(pages_[page].sheet, tabs_);
    EnableThemeDialogTexture(sheets_[page], ETDT_ENABLETAB);
    CreateAll(pages_[page].windows, sheets_[page]);
  }

  // Selects the item and shows the page: made on its first visit, the old page hidden, the
  // tab strip set to the page's tabs.
  void Switch(size_t page, intptr_t data) {
    if (auto it = items_.find(data); it != items_.end())
      SendMessageW(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(it->second));
    const Page& p = pages_[page];
    MakePage(page);
    if (shown_ != page && shown_ < sheets_.size()) ShowWindow(sheets_[shown_], SW_HIDE);
    for (size_t i = 0; i < p.tabs.size(); ++i) {
      TCITEMW it{};
      it.mask = TCIF_TEXT;
      it.pszText = const_cast<wchar_t*>(p.tabs[i].c_str());
      if (i >= tabTexts_.size()) {
        SendMessageW(tabs_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&it));
        tabTexts_.push_back(p.tabs[i]);
      } else if (tabTexts_[i] != p.tabs[i]) {
        SendMessageW(tabs_, TCM_SETITEMW, i, reinterpret_cast<LPARAM>(&it));
        tabTexts_[i] = p.tabs[i];
      }
    }
    while (tabTexts_.size() > p.tabs.size()) {
      SendMessageW(tabs_, TCM_DELETEITEM, tabTexts_.size() - 1, 0);
      tabTexts_.pop_back();
    }
    SendMessageW(tabs_, TCM_SETCURSEL, p.activeTab, 0);
    ShowWindow(sheets_[page], SW_SHOW);
    shown_ = page;
  }

 private:
  const Dialog& d_;
  const std::vector<Page>& pages_;
  HWND wnd_ = nullptr, tree_ = nullptr, tabs_ = nullptr;
  HIMAGELIST images_ = nullptr;
  std::map<intptr_t, HTREEITEM> items_;
  std::vector<HWND> sheets_;
  std::vector<std::wstring> tabTexts_;
  size_t shown_ = size_t(-1);
};

}  // namespace dialogpeer
