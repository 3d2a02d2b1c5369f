#include "Menus2.h"

#include <cwctype>
#include <map>

#include "uiWnd.h"

TMenuItem* TMenuItem::Add() {
  Items.push_back(std::make_unique<TMenuItem>());
  Items.back()->Parent = this;
  return Items.back().get();
}

namespace {

// Integer in the menu language: decimal with an optional sign, or "$" and hexadecimal digits.
bool ParseMenuInt(const std::wstring& s, long long& out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == L'-' || s[0] == L'+') {
    neg = s[0] == L'-';
    i = 1;
  }
  int base = 10;
  if (i < s.size() && s[i] == L'$') {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return false;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    wchar_t c = s[i];
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFFFFFull) return false;
  }
  out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

// "FLAG." and a code of a few letters; a longer name between "[" and "]" is no flag.
constexpr size_t kMaxFlagName = 16;

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

HICON LoadSmallIcon(const wchar_t* name) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), name, IMAGE_ICON, 16, 16, 0));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parser

TMenuItem* AddMenuItemFromText(TMyPopupMenu& menu, TMenuItem& parent, const std::wstring& s, uint32_t& id) {
  size_t p = 0;
  bool checked = false, disabled = false;
  if (p < s.size() && s[p] == L'!') {
    checked = true;
    ++p;
  }
  if (p < s.size() && s[p] == L'#') {
    disabled = true;
    ++p;
  }
  if (!checked && p < s.size() && s[p] == L'!') {
    checked = true;
    ++p;
  }
  int image = -1;
  if (p < s.size() && s[p] == L'(') {
    size_t close = s.find(L')', p);
    if (close != std::wstring::npos) {
      std::wstring inner = s.substr(p + 1, close - p - 1);
      p = close + 1;
      long long n = 0;
      // The menu owns the icon handles it is given: each is copied into the list and destroyed.
      HICON icon = ParseMenuInt(inner, n) ? reinterpret_cast<HICON>(static_cast<intptr_t>(n)) : LoadSmallIcon(inner.c_str());
      if (icon) {
        image = menu.AddIcon(icon);
        DestroyIcon(icon);
      }
    }
  }
  std::string flag;
  if (s.compare(p, 6, L"[FLAG.") == 0) {
    // The code runs up to its "]": an empty code leaves the caption whole (the tray writes one
    // for a track without a flag beside tracks with one), and no longer name is a flag.
    size_t close = s.find(L']', p);
    if (close != std::wstring::npos && close - p - 1 <= kMaxFlagName) flag = Narrow(s.substr(p + 1, close - p - 1));
    p = close == std::wstring::npos ? s.size() : close + 1;
  }
  std::wstring rest = s.substr(std::min(p, s.size()));
  bool header = false;
  if (!rest.empty() && rest[0] == L'^') {
    header = true;
    rest.erase(0, 1);
  }
  bool haveId = false;
  long long braceId = 0;
  if (!rest.empty() && rest.back() == L'}') {
    size_t b = rest.find(L'{');
    if (b != std::wstring::npos && ParseMenuInt(rest.substr(b + 1, rest.size() - b - 2), braceId)) {
      haveId = true;
      rest.resize(b);
    }
  }
  TMenuItem* item = parent.Add();
  // Only an item that is nothing but "-", or nothing at all, is a line: one whose caption is
  // empty (a track without a name) can still be chosen and keeps its marks.
  if (s.empty() || s == L"-") {
    item->Separator = true;
    item->Caption = L"-";
    return item;
  }
  if (haveId) id = static_cast<uint32_t>(braceId);
  item->Caption = rest;
  item->Checked = checked;
  item->Enabled = !disabled;
  item->ImageIndex = image;
  item->Tag = id++;
  item->HeaderItem = header;
  item->Flag = flag;
  return item;
}

size_t AddMenuItemsFromText(TMyPopupMenu& menu, TMenuItem& parent, const std::wstring& text, uint32_t& id,
                            size_t start) {
  const size_t n = text.size();
  auto at = [&](size_t i) { return text[i - 1]; };  // 1-based
  auto build = [&](size_t from, size_t to) -> TMenuItem* {  // text[from..to], 1-based, inclusive
    return AddMenuItemFromText(menu, parent, to >= from ? text.substr(from - 1, to - from + 1) : std::wstring(), id);
  };
  size_t last = start - 1;
  for (size_t i = start; i <= n; ++i) {
    wchar_t c = at(i);
    if (c == L'[' && i > 2 && at(i - 1) == L'>' && at(i - 2) == L'-') {
      TMenuItem* item = build(last + 1, i - 3);
      size_t p = AddMenuItemsFromText(menu, *item, text, id, i + 1);
      if (p < n && at(p + 1) == L'|') p = p + 1;
      last = p;
      i = p;
      continue;
    }
    if (c == L']' && &parent != &menu.Items && (i == n || at(i + 1) == L'|' || at(i + 1) == L']')) {
      build(last + 1, i - 1);
      return i;
    }
    if (c == L'|') {
      build(last + 1, i - 1);
      last = i;
    }
  }
  build(last + 1, n);
  return n + 1;
}

// ---------------------------------------------------------------------------------------------
// Menu

TMyPopupMenu::~TMyPopupMenu() { FreeOwnImages(); }

void TMyPopupMenu::FreeOwnImages() {
  if (ownImages_ && Images) ImageList_Destroy(Images);
  if (ownImages_) Images = nullptr;
  ownImages_ = false;
}

int TMyPopupMenu::AddIcon(HICON icon) {
  if (!icon) return -1;
  if (!Images) {
    Images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 32, 32);
    ownImages_ = true;
  }
  return Images ? ImageList_AddIcon(Images, icon) : -1;
}

void TMyPopupMenu::ItemClick(TMenuItem& item) {
  if (item.Items.empty()) FResult = item.Tag;
}

COLORREF MenuHeaderColor(COLORREF menuBar, COLORREF menu) {
  if (menuBar != menu) return menuBar;
  int ch[3] = {GetRValue(menuBar), GetGValue(menuBar), GetBValue(menuBar)};
  int bright = 0;
  for (int c : ch)
    if (c > 0x80) ++bright;
  for (int& c : ch) {
    if (bright >= 2) {
      if (c > 0x20) c -= 0x20;
    } else if (c < 0xE0) {
      c += 0x20;
    }
  }
  return RGB(ch[0], ch[1], ch[2]);
}

void AddAutoHotkeys(TMenuItem& parent) {
  std::wstring used;
  for (auto& it : parent.Items) {
    size_t amp = it->Caption.find(L'&');
    if (amp != std::wstring::npos && amp + 1 < it->Caption.size()) used += static_cast<wchar_t>(towupper(it->Caption[amp + 1]));
  }
  for (auto& it : parent.Items) {
    if (it->Separator) continue;
    if (it->Caption.find(L'&') == std::wstring::npos) InsertAccessKey(it->Caption, used);
    AddAutoHotkeys(*it);
  }
}

namespace {

constexpr wchar_t kMenuOwnerClass[] = L"uiMenuOwner";

struct Tracking {
  TMyPopupMenu* menu;
  std::vector<TMenuItem*> byCommand;  // command index - 1 -> item
};

bool OwnerDrawn(const TMyPopupMenu& m) { return m.Images != nullptr || m.OwnerDraw; }

// The items a level shows: menu texts are put together from pieces, and a separator that
// comes first, last or right after another would show as a stray or doubled line.
std::vector<TMenuItem*> ShownItems(TMenuItem& parent) {
  std::vector<TMenuItem*> out;
  for (auto& up : parent.Items) {
    if (up->Separator && (out.empty() || out.back()->Separator)) continue;
    out.push_back(up.get());
  }
  if (!out.empty() && out.back()->Separator) out.pop_back();
  return out;
}

HMENU BuildMenu(Tracking& t, TMenuItem& parent, bool ownerDraw) {
  HMENU h = CreatePopupMenu();
  for (TMenuItem* shown : ShownItems(parent)) {
    TMenuItem& it = *shown;
    MENUITEMINFOW mi{sizeof mi};
    if (it.Separator) {
      mi.fMask = MIIM_FTYPE;
      mi.fType = MFT_SEPARATOR;
    } else {
      mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_STRING;
      mi.fType = ownerDraw ? MFT_OWNERDRAW : MFT_STRING;
      mi.fState = (it.Checked ? MFS_CHECKED : 0) | (it.Enabled ? 0 : MFS_DISABLED);
      t.byCommand.push_back(&it);
      mi.wID = static_cast<UINT>(t.byCommand.size());
      mi.dwItemData = reinterpret_cast<ULONG_PTR>(&it);
      // An item without a name still takes its line in a menu the system draws.
      static wchar_t blank[] = L" ";
      mi.dwTypeData = it.Caption.empty() ? blank : it.Caption.data();
      if (!it.Items.empty()) {
        mi.fMask |= MIIM_SUBMENU;
        mi.hSubMenu = BuildMenu(t, it, ownerDraw);
      }
    }
    InsertMenuItemW(h, GetMenuItemCount(h), TRUE, &mi);
  }
  return h;
}

void MeasureItem(TMyPopupMenu& m, MEASUREITEMSTRUCT* mis) {
  auto* it = reinterpret_cast<TMenuItem*>(mis->itemData);
  SIZE s = Application::TextSize(it ? it->Caption : L" ");
  mis->itemWidth = static_cast<UINT>(28 + s.cx + 16);
  mis->itemHeight = static_cast<UINT>(std::max<int>(20, s.cy + 6));
  (void)m;
}

void DrawItem(TMyPopupMenu& m, DRAWITEMSTRUCT* dis) {
  auto* it = reinterpret_cast<TMenuItem*>(dis->itemData);
  if (!it) return;
  HDC dc = dis->hDC;
  RECT rc = dis->rcItem;
  bool selected = (dis->itemState & ODS_SELECTED) && !it->HeaderItem;
  COLORREF back = it->HeaderItem ? MenuHeaderColor(GetSysColor(COLOR_MENUBAR), GetSysColor(COLOR_MENU))
                                 : GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
  HBRUSH b = CreateSolidBrush(back);
  FillRect(dc, &rc, b);
  DeleteObject(b);
  // Headers read as normal text even when disabled.
  bool grey = !it->Enabled && !it->HeaderItem;
  int imgX = rc.left + 4, imgY = rc.top + (rc.bottom - rc.top - 16) / 2;
  if (it->ImageIndex >= 0 && m.Images) {
    if (it->Checked) {
      RECT fr{imgX - 2, imgY - 2, imgX + 18, imgY + 18};
      DrawEdge(dc, &fr, BDR_SUNKENOUTER, BF_RECT);
    }
    ImageList_DrawEx(m.Images, it->ImageIndex, dc, imgX, imgY, 16, 16, CLR_NONE, CLR_NONE,
                     grey ? ILD_BLEND50 : ILD_NORMAL);
  } else if (it->Checked) {
    RECT cr{imgX, imgY, imgX + 16, imgY + 16};
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateBitmap(16, 16, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(mem, bmp);
    RECT r0{0, 0, 16, 16};
    DrawFrameControl(mem, &r0, DFC_MENU, DFCS_MENUCHECK);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    SetBkColor(dc, back);
    BitBlt(dc, cr.left, cr.top, 16, 16, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
  RECT tr = rc;
  tr.left += 28;
  if (!it->Flag.empty()) {
    std::wstring wflag(it->Flag.begin(), it->Flag.end());
    if (HICON fi = LoadSmallIcon(wflag.c_str())) {
      DrawIconEx(dc, tr.left, rc.top + 2, fi, 16, 16, 0, nullptr, DI_NORMAL);
      DestroyIcon(fi);
    }
    tr.left += 23;
  }
  HGDIOBJ oldFont = SelectObject(dc, Application::DialogFont());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(grey ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  UINT fmt = DT_SINGLELINE | DT_VCENTER | ((dis->itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0);
  DrawTextW(dc, it->Caption.c_str(), -1, &tr, fmt);
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK MenuOwnerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* t = reinterpret_cast<Tracking*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  try {
    if (t && msg == WM_MEASUREITEM && reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->CtlType == ODT_MENU) {
      MeasureItem(*t->menu, reinterpret_cast<MEASUREITEMSTRUCT*>(lp));
      return TRUE;
    }
    if (t && msg == WM_DRAWITEM && reinterpret_cast<DRAWITEMSTRUCT*>(lp)->CtlType == ODT_MENU) {
      DrawItem(*t->menu, reinterpret_cast<DRAWITEMSTRUCT*>(lp));
      return TRUE;
    }
  } catch (...) {
    Application::HandleException(std::current_exception());
    return TRUE;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

uint32_t TMyPopupMenu::Popup(int x, int y) {
  Application::EnsureStarted();
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = MenuOwnerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kMenuOwnerClass;
    RegisterClassW(&wc);
    registered = true;
  }
  if (AutoHotkeys) AddAutoHotkeys(Items);
  Tracking t{this, {}};
  HMENU menu = BuildMenu(t, Items, OwnerDrawn(*this));
  // The menu of a window (a dialog's tree) hands the keyboard back to that window and control
  // when it closes, whatever was chosen. The tray's menu comes from a hidden window of ours,
  // which takes no keys back.
  const HWND before = GetActiveWindow();
  HWND back = before;
  if (back && !IsWindowVisible(back)) back = nullptr;
  const HWND backFocus = back ? GetFocus() : nullptr;
  // A hidden tool window of ours owns the menu, so that tray callers without a window work too.
  HWND owner = CreateWindowExW(WS_EX_TOOLWINDOW, kMenuOwnerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&t));
  SetForegroundWindow(owner);
  UINT cmd = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN, x, y, owner, nullptr);
  PostMessageW(owner, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (cmd > 0 && cmd <= t.byCommand.size()) ItemClick(*t.byCommand[cmd - 1]);
  // Back before the owner goes: the system would otherwise leave no window of ours active.
  if (back && IsWindow(back)) {
    SetForegroundWindow(back);
    if (backFocus && IsWindow(backFocus) && (backFocus == back || IsChild(back, backFocus)) &&
        IsWindowVisible(backFocus) && IsWindowEnabled(backFocus))
      SetFocus(backFocus);
  } else if (before && IsWindow(before) && GetForegroundWindow() == owner) {
    // The hidden window takes the activation back too. An owner that goes while it is active
    // would have the system activate the next window in its place, another program's (the
    // notification area's) among them; that program takes the activation on its own thread
    // when it comes to it, from whatever window of ours the choice has shown meanwhile (a
    // question whose keys then go nowhere).
    SetForegroundWindow(before);
  }
  SetWindowLongPtrW(owner, GWLP_USERDATA, 0);
  DestroyWindow(owner);
  return FResult;
}

uint32_t ShowPopupMenuFromText(const std::wstring& text, int x, int y, bool autoHotkeys, HIMAGELIST images) {
  if (text.empty()) return 0;
  TMyPopupMenu menu;
  menu.Images = images;
  menu.AutoHotkeys = autoHotkeys;
  uint32_t id = 1;
  AddMenuItemsFromText(menu, menu.Items, text, id, 1);
  if (x == -1) {
    POINT pt{};
    GetCursorPos(&pt);
    x = pt.x;
    y = pt.y;
  }
  menu.Popup(x, y);
  menu.FreeOwnImages();
  Application::ProcessMessages();
  return menu.Result();
}
