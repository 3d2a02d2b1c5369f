// Popup menus written as one line of text, built, shown at the mouse and answered with the
// chosen command id in one call. The menu text language:
//   items separated by "|"; "caption->[" children "]" opens a submenu;
//   per item: "!" checked, "#" disabled, "(n)" icon handle or "(NAME)" icon resource,
//   "[FLAG.xx]" a flag icon, "^" a section header, "{n}" command id (decimal or $hex) at the end,
//   "-" or an empty item a separator. Ids count from 1 per menu, each {n} sets the counter.
// Positions in the parser are 1-based, as the language was defined on them.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TMyPopupMenu;

// One menu item; HeaderItem and Flag are drawn when the menu is owner-drawn.
struct TMenuItem {
  std::wstring Caption;
  bool Checked = false;
  bool Enabled = true;
  bool Separator = false;
  int ImageIndex = -1;
  uint32_t Tag = 0;  // the command id
  bool HeaderItem = false;
  std::string Flag;  // name of a 16x16 icon resource drawn before the caption
  TMenuItem* Parent = nullptr;
  std::vector<std::unique_ptr<TMenuItem>> Items;

  TMenuItem* Add();
  int Count() const { return static_cast<int>(Items.size()); }
  TMenuItem& operator[](int i) const { return *Items[static_cast<size_t>(i)]; }
};

class TMyPopupMenu {
 public:
  TMyPopupMenu() = default;
  ~TMyPopupMenu();
  TMyPopupMenu(const TMyPopupMenu&) = delete;
  TMyPopupMenu& operator=(const TMyPopupMenu&) = delete;

  TMenuItem Items;  // the root; its children are the top level
  HIMAGELIST Images = nullptr;  // the caller's, or the menu's own (made on the first icon)
  bool AutoHotkeys = true;
  bool OwnerDraw = false;

  // Adds a copy of icon to the image list (making the menu's own list when needed).
  int AddIcon(HICON icon);
  // Shows the menu at (x, y) and tracks it; returns the result (0 when nothing was chosen).
  uint32_t Popup(int x, int y);
  void ItemClick(TMenuItem& item);
  uint32_t Result() const { return FResult; }
  // Drops the menu's own image list (the caller's list is never freed).
  void FreeOwnImages();

 private:
  uint32_t FResult = 0;
  bool ownImages_ = false;
};

uint32_t ShowPopupMenuFromText(const std::wstring& text, int x, int y, bool autoHotkeys, HIMAGELIST images);
size_t AddMenuItemsFromText(TMyPopupMenu& menu, TMenuItem& parent, const std::wstring& text, uint32_t& id,
                            size_t start);
TMenuItem* AddMenuItemFromText(TMyPopupMenu& menu, TMenuItem& parent, const std::wstring& itemText, uint32_t& id);

// The background of a header item: the menu-bar colour, shaded when it equals the menu colour.
COLORREF MenuHeaderColor(COLORREF menuBar, COLORREF menu);
// Captions with "&" accelerators on the first free letter of each item of one level.
void AddAutoHotkeys(TMenuItem& parent);
