// Popup menus from text: the parser over a table of menu texts, and one real menu under Wine.
#include <gtest/gtest.h>

#include "Menus2.h"
#include "testSupport.h"
#include "uiWnd.h"

namespace {

// One line per item in a readable form: depth, caption, id, and the marks.
std::vector<std::string> Flatten(const TMenuItem& parent, int depth = 0) {
  // Walks depth first, so an item's children follow it directly, indented by two more spaces per
  // level. Separators show no id, since they use none up.
  std::vector<std::string> r;
  for (const auto& it : parent.Items) {
    std::string s(static_cast<size_t>(depth) * 2, ' ');
    if (it->Separator) {
      s += "-";
    } else {
      for (wchar_t c : it->Caption) s.push_back(static_cast<char>(c));
      s += " {" + std::to_string(it->Tag) + "}";
      if (it->Checked) s += " checked";
      if (!it->Enabled) s += " disabled";
      if (it->HeaderItem) s += " header";
      if (it->ImageIndex >= 0) s += " image" + std::to_string(it->ImageIndex);
      if (!it->Flag.empty()) s += " flag=" + it->Flag;
    }
    r.push_back(s);
    auto sub = Flatten(*it, depth + 1);
    r.insert(r.end(), sub.begin(), sub.end());
  }
  return r;
}

std::vector<std::string> Parse(const std::wstring& text) {
  TMyPopupMenu m;
  // Counter for items without an id of their own. An explicit id restarts it: after a{10} the next
  // item gets 11, and after {0} the next gets 1.
  uint32_t id = 1;
  AddMenuItemsFromText(m, m.Items, text, id, 1);
  return Flatten(m.Items);
}

}  // namespace

TEST(Menus2, ParserTable) {
  // Rules worth knowing when reading the table: an empty piece is a separator just like "-", so
  // "-|" gives two. A submenu parent uses up an id. The marks # and ! work in either order.
  // (CHECKED) names an icon and does not set the check mark; only ! does. A malformed id such as
  // {x} stays in the caption.
  struct Case {
    const wchar_t* text;
    std::vector<std::string> want;
  } cases[] = {
      {L"a|b|-|c", {"a {1}", "b {2}", "-", "c {3}"}},
      {L"x->[a{10}|b]|c", {"x {1}", "  a {10}", "  b {11}", "c {12}"}},
      {L"(SETTINGS2)Edit Ravelo Settings...{9}|-|", {"Edit Ravelo Settings... {9}", "-", "-"}},
      {L"#(NETPC)^Network PCs", {"Network PCs {1} disabled header"}},
      {L"(CHECKED)[FLAG.DE]Deutsch{0}", {"Deutsch {0} flag=FLAG.DE"}},
      // The flag's code runs up to its "]": an empty one takes no letter of the caption.
      {L"[FLAG.]English", {"English {1} flag=FLAG."}},
      {L"[FLAG.]Zulu|[FLAG.DE]", {"Zulu {1} flag=FLAG.", " {2} flag=FLAG.DE"}},
      {L"[FLAG.TOOLONGFORAFLAG]x", {"x {1}"}},
      {L"Item{$1000A}|next", {"Item {65546}", "next {65547}"}},
      {L"a]b|c[d]", {"a]b {1}", "c[d] {2}"}},
      {L"#!both|!#too|!only|#off", {"both {1} checked disabled", "too {2} checked disabled", "only {3} checked",
                                    "off {4} disabled"}},
      {L"bad{x}|next", {"bad{x} {1}", "next {2}"}},
      {L"-|", {"-", "-"}},
      {L"a->[b->[c]|d]|e", {"a {1}", "  b {2}", "    c {3}", "  d {4}", "e {5}"}},
      {L"a->[b]", {"a {1}", "  b {2}", "-"}},
      // Only a text that is "-" or nothing is a line: an item whose name is empty is still an
      // item, with its id and marks.
      {L"x{5}|-|y|{7}", {"x {5}", "-", "y {6}", " {7}"}},
      {L"{$1000}|!{0}|#|-{3}", {" {4096}", " {0} checked", " {1} disabled", "- {3}"}},
  };
  for (const Case& c : cases) {
    std::string text;
    // Narrowed only for the failure message; the texts in the table are plain ASCII.
    for (const wchar_t* p = c.text; *p; ++p) text.push_back(static_cast<char>(*p));
    EXPECT_EQ(c.want, Parse(c.text)) << text;
  }
}

TEST(Menus2, SubmenuParentsReturnNothingAndStopPositionsAreReported) {
  TMyPopupMenu m;
  uint32_t id = 1;
  std::wstring text = L"x->[a{10}|b]|c";
  // The text has 14 characters, so a parse that reaches the end returns 15.
  EXPECT_EQ(text.size() + 1, AddMenuItemsFromText(m, m.Items, text, id, 1));
  m.ItemClick(m.Items[0]);  // x has children
  EXPECT_EQ(0u, m.Result());
  // b has no id in the text and follows a{10}, so clicking it yields 11.
  m.ItemClick(m.Items[0][1]);
  EXPECT_EQ(11u, m.Result());
}

TEST(Menus2, IconHandlesAreCopiedIntoTheMenusOwnListAndDestroyed) {
  // LoadIconW returns a shared system icon, which must not be destroyed. The menu destroys the
  // handle it is given, so it gets a copy.
  HICON icon = CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(32516)));
  ASSERT_TRUE(icon);
  std::wstring text = L"(" + std::to_wstring(reinterpret_cast<intptr_t>(icon)) + L")With icon|(0)No icon|(NOSUCHICON)x";
  TMyPopupMenu m;
  uint32_t id = 1;
  AddMenuItemsFromText(m, m.Items, text, id, 1);
  EXPECT_EQ(0, m.Items[0].ImageIndex);
  EXPECT_EQ(-1, m.Items[1].ImageIndex);
  EXPECT_EQ(-1, m.Items[2].ImageIndex);
  ASSERT_TRUE(m.Images);
  // Neither the zero handle nor the unknown name adds an image, so the one real icon is alone in
  // the list at index 0.
  EXPECT_EQ(1, ImageList_GetImageCount(m.Images));
  ICONINFO ii{};
  EXPECT_FALSE(GetIconInfo(icon, &ii));  // the menu destroyed the handle it was given
}

TEST(Menus2, HeaderColourShadesTheMenuBarColourWhenItEqualsTheMenuColour) {
  // Different colours: the menu bar colour is used unchanged.
  EXPECT_EQ(RGB(1, 2, 3), MenuHeaderColor(RGB(1, 2, 3), RGB(9, 9, 9)));
  // With equal colours the channels move by 0x20, here down, and one that would leave the range 0
  // to 255 stays as it is: 0x10 is kept. In the next line they move up, where 0xE0 would reach
  // 0x100 and is kept.
  EXPECT_EQ(RGB(0xF0 - 0x20, 0xF0 - 0x20, 0x10), MenuHeaderColor(RGB(0xF0, 0xF0, 0x10), RGB(0xF0, 0xF0, 0x10)));
  EXPECT_EQ(RGB(0x40, 0xE0, 0x30), MenuHeaderColor(RGB(0x20, 0xE0, 0x10), RGB(0x20, 0xE0, 0x10)));
}

TEST(Menus2, AutoHotkeysTakeTheFirstFreeLetterPerLevel) {
  TMyPopupMenu m;
  uint32_t id = 1;
  AddMenuItemsFromText(m, m.Items, L"Play|Pause|&Stop|-|Exit", id, 1);
  // Pause finds P taken by Play and gets its a. Stop already has its ampersand and keeps it. Exit
  // is item 4 because the separator counts as item 3.
  AddAutoHotkeys(m.Items);
  EXPECT_EQ(L"&Play", m.Items[0].Caption);
  EXPECT_EQ(L"P&ause", m.Items[1].Caption);
  EXPECT_EQ(L"&Stop", m.Items[2].Caption);
  EXPECT_EQ(L"&Exit", m.Items[4].Caption);
}

TEST(Menus2, ARealPopupMenuIsAnsweredByPostedKeys) {
  Application::EnsureStarted();
  // Keys go to the thread's queue, where the menu's own loop reads them once it runs.
  auto run = [](const std::vector<WORD>& keys, const std::wstring& text) {
    // A window of this thread, so that the keys posted to it land in the queue the menu's loop
    // reads. They are posted first because the call that shows the menu blocks.
    HWND focus = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 10, 10, 10, 10, nullptr, nullptr, nullptr, nullptr);
    for (WORD k : keys) {
      PostMessageW(focus, WM_KEYDOWN, k, 1);
      // The two top bits mark a key that was down and is now released, as WM_KEYUP requires.
      PostMessageW(focus, WM_KEYUP, k, 0xC0000001);
    }
    uint32_t r = ShowPopupMenuFromText(text, 200, 200, true, nullptr);
    DestroyWindow(focus);
    return r;
  };
  // Two steps down reach Second, which has no id of its own and gets 20 + 1 = 21. A menu left
  // without a choice returns 0.
  EXPECT_EQ(21u, run({VK_DOWN, VK_DOWN, VK_RETURN}, L"First{20}|Second|Third"));
  EXPECT_EQ(0u, run({VK_ESCAPE}, L"First{20}|Second"));
  EXPECT_EQ(0u, run({VK_ESCAPE}, L""));
}

namespace {
std::vector<std::wstring> gShown;
void CALLBACK ReadMenu(HWND, UINT, UINT_PTR id, DWORD) {
  // Killed on the first tick, so there is one look at the menu. If no menu is open by then, gShown
  // stays empty and the comparison fails.
  KillTimer(nullptr, id);
  const auto menus = testsupport::OpenMenuWindows();
  if (!menus.empty()) gShown = testsupport::MenuWindowItems(menus.front());
  EndMenu();
}
}  // namespace

TEST(Menus2, SeparatorsShowOnlyBetweenItems) {
  Application::EnsureStarted();
  // Menu texts are put together from pieces: leading, trailing and repeated lines are hidden.
  struct {
    const wchar_t* text;
    std::vector<std::wstring> shown;
  } cases[] = {
      {L"-|a|-|-||b|-|", {L"a", L"-", L"b"}},
      {L"a|b", {L"a", L"b"}},
      {L"|-|a", {L"a"}},
  };
  for (const auto& c : cases) {
    // Emptied so that the lines of the case before cannot pass for this one.
    gShown.clear();
    // Runs inside the menu's own loop, since the next call returns only once ReadMenu has ended
    // the menu.
    SetTimer(nullptr, 0, 300, ReadMenu);
    ShowPopupMenuFromText(c.text, 200, 200, false, nullptr);
    EXPECT_EQ(c.shown, gShown) << std::wstring(c.text).size();
  }
}

namespace {
std::wstring gShot;
void CALLBACK ShootMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  // #32768 is the system's window class for menus.
  HWND menu = FindWindowW(L"#32768", nullptr);
  if (menu) gShot = testsupport::SaveWindowPng(menu, L"popup-menu");
  EndMenu();
}
}  // namespace

TEST(Menus2, OwnerDrawnMenuWithHeaderIconsAndChecksScreenshot) {
  Application::EnsureStarted();
  HICON icon = CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(32516)));
  // Covers the drawn forms in one menu: header, icon with a check mark, check mark alone, disabled
  // item, separator and submenu.
  std::wstring text = L"#^Players on this PC|!(" + std::to_wstring(reinterpret_cast<intptr_t>(icon)) +
                      L")Play{1}|Pause|!Repeat|#Disabled item|-|Audio track->[!English|Deutsch]|Exit";
  HWND focus = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 10, 10, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetTimer(nullptr, 0, 300, ShootMenu);
  // ShootMenu closes the menu without a choice, hence 0.
  EXPECT_EQ(0u, ShowPopupMenuFromText(text, 300, 200, true, nullptr));
  DestroyWindow(focus);
  EXPECT_FALSE(gShot.empty());
}
