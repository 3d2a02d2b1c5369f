// List view, tree view, page control with hideable tabs, owner draw, paint box and a gallery
// screenshot of every control kind.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include "testSupport.h"
#include "uiControls.h"
#include "uiDriver.h"

namespace {

std::unique_ptr<Form> Gallery() {
  auto f = std::make_unique<Form>(FormArgs{.name = "Gallery", .caption = L"Controls", .clientWidth = 560,
                                           .clientHeight = 360});
  static const ControlDef defs[] = {
      {Kind::PageControl, "Pages", L"", 8, 8, 544, 308},
      {Kind::TabSheet, "ListTab", L"Lists", 0, 0, 0, 0, "Pages"},
      {Kind::TabSheet, "TreeTab", L"Tree", 0, 0, 0, 0, "Pages"},
      {Kind::TabSheet, "MiscTab", L"Other", 0, 0, 0, 0, "Pages"},
      {Kind::ListView, "ModeList", L"", 8, 8, 260, 260, "ListTab"},
      {Kind::ListView, "DataList", L"", 276, 8, 250, 120, "ListTab", cfOwnerData},
      {Kind::ComboBox, "DrawCombo", L"", 276, 140, 180, 23, "ListTab", cfOwnerDraw},
      {Kind::TreeView, "Tree", L"", 8, 8, 250, 260, "TreeTab"},
      {Kind::GroupBox, "ValuesGroup", L"Values", 8, 8, 250, 120, "MiscTab"},
      {Kind::Label, "StrengthLabel", L"Strength:", 12, 26, 70, 17, "ValuesGroup"},
      {Kind::Edit, "StrengthEdit", L"1.0", 90, 23, 60, 23, "ValuesGroup"},
      {Kind::UpDown, "StrengthUpDown", L"", 150, 23, 17, 23, "ValuesGroup"},
      {Kind::TrackBar, "LevelTrack", L"", 8, 56, 230, 30, "ValuesGroup"},
      {Kind::ProgressBar, "Progress", L"", 12, 94, 226, 16, "ValuesGroup"},
      {Kind::PaintBox, "Swatch", L"", 270, 8, 120, 80, "MiscTab", cfBorder},
      {Kind::Image, "Picture", L"", 400, 8, 48, 48, "MiscTab", cfCenter},
      {Kind::Memo, "Notes", L"", 270, 100, 250, 80, "MiscTab", cfWordWrap},
      {Kind::Panel, "InfoPanel", L"Panel caption", 8, 140, 250, 40, "MiscTab", cfBorder},
      {Kind::Button, "OkBtn", L"OK", 396, 326, 75, 25, "", cfDefault},
      {Kind::Button, "CancelBtn", L"Cancel", 477, 326, 75, 25, "", cfCancel},
  };
  f->Build(defs);
  return f;
}

}  // namespace

TEST(UiLists, ListViewItemsSelectionAndOwnerData) {
  auto f = Gallery();
  auto& lv = f->Ctl<ListView>("ModeList");
  lv.AddColumn(L"Mode", 140);
  lv.AddColumn(L"Kind", 100);
  for (int i = 0; i < 5; ++i) {
    int n = lv.AddItem(L"1920x1080 " + std::to_wstring(50 + i) + L"Hz", 100 + i);
    lv.SetSubItem(n, 1, i % 2 ? L"custom" : L"standard");
  }
  std::vector<std::pair<int, bool>> sel;
  lv.OnSelectItem = [&](ListView&, int item, bool on) { sel.push_back({item, on}); };
  f->Show();
  EXPECT_EQ(5, lv.Count());
  EXPECT_EQ(L"custom", lv.ItemText(1, 1));
  EXPECT_EQ(103, lv.ItemData(3));
  EXPECT_EQ(-1, lv.ItemIndex());
  ASSERT_TRUE(UiDriver::Select(lv, 2));
  EXPECT_EQ(2, lv.ItemIndex());
  ASSERT_FALSE(sel.empty());
  EXPECT_EQ(std::make_pair(2, true), sel.back());
  sel.clear();
  lv.SetItemIndex(4);  // by code: the control notifies as well
  EXPECT_EQ(4, lv.ItemIndex());
  EXPECT_NE(sel.end(), std::find(sel.begin(), sel.end(), std::make_pair(2, false)));
  EXPECT_EQ(std::make_pair(4, true), sel.back());

  // The raw notifications are there for what the layer does not cover (custom draw here).
  int customDraws = 0;
  lv.OnNotify = [&](Control&, NMHDR* nm, LRESULT& r) {
    if (nm->code != NM_CUSTOMDRAW) return false;
    ++customDraws;
    r = CDRF_DODEFAULT;
    return true;
  };
  lv.Invalidate();
  UpdateWindow(lv.Handle());
  EXPECT_GT(customDraws, 0);

  auto& data = f->Ctl<ListView>("DataList");
  data.AddColumn(L"Value", 200);
  data.OnData = [](ListView&, int item, int) { return L"row " + std::to_wstring(item); };
  data.SetCount(1000);
  EXPECT_EQ(1000, data.Count());
  EXPECT_EQ(L"row 999", data.ItemText(999));
}

TEST(UiLists, TreeViewNodesAndSelectionEvents) {
  auto f = Gallery();
  auto& t = f->Ctl<TreeView>("Tree");
  TreeNode dev = t.Add(nullptr, L"devices", 1);
  TreeNode mon = t.Add(dev, L"monitor", 2);
  TreeNode proc = t.Add(nullptr, L"processing", 3);
  t.Add(proc, L"scaling", 4);
  t.Expand(dev);
  int changes = 0;
  bool refuse = false;
  t.OnChange = [&](Control&) { ++changes; };
  t.OnChanging = [&](TreeView&, TreeNode, bool& allow) { allow = !refuse; };
  f->Ctl<PageControl>("Pages").SetActivePageIndex(1);
  f->Show();
  changes = 0;  // focusing an empty selection selects the first node
  EXPECT_EQ(4, t.Count());
  EXPECT_EQ(dev, t.ParentOf(mon));
  EXPECT_EQ(proc, t.NextSibling(dev));
  EXPECT_EQ(dev, t.FirstChild(nullptr));
  t.Select(proc);  // by code: OnChange as well
  EXPECT_EQ(1, changes);
  ASSERT_TRUE(UiDriver::Select(t, mon));
  EXPECT_EQ(mon, t.Selected());
  EXPECT_EQ(2, t.Data(t.Selected()));
  EXPECT_EQ(2, changes);
  t.Select(proc);
  refuse = true;
  UiDriver::Select(t, dev);
  EXPECT_EQ(proc, t.Selected());
  EXPECT_EQ(3, changes);
}

// Windows sends a control's context menu request to the control, and its default procedure
// passes one it does not take to the parent; Wine's tree view sends a right click's request
// straight to its parent. The control's handler sees it once either way, and before the parent.
TEST(UiLists, AContextMenuRequestReachesItsControlOnceWhereverTheSystemSendsIt) {
  auto f = Gallery();
  auto& t = f->Ctl<TreeView>("Tree");
  auto& sheet = f->Ctl<TabSheet>("TreeTab");
  TreeNode dev = t.Add(nullptr, L"devices", 1);
  t.Add(nullptr, L"processing", 2);
  f->Ctl<PageControl>("Pages").SetActivePageIndex(1);
  f->Show();
  std::vector<std::string> seen;
  bool treeTakes = true;
  t.OnContextPopup = [&](Control&, POINT, bool& handled) {
    seen.push_back("tree");
    handled = treeTakes;
  };
  sheet.OnContextPopup = [&](Control&, POINT, bool& handled) {
    seen.push_back("sheet");
    handled = true;
  };
  const RECT r = t.NodeRect(dev);
  POINT at{r.left + 10, (r.top + r.bottom) / 2};
  testsupport::SendClick(t.Handle(), at, true);
  EXPECT_TRUE(UiDriver::WaitFor([&] { return !seen.empty(); }));
  UiDriver::WaitFor([] { return false; }, 300);  // a second delivery would come now
  EXPECT_EQ(seen, std::vector<std::string>{"tree"}) << "a real right click on a node";

  ClientToScreen(t.Handle(), &at);
  const LPARAM pos = MAKELPARAM(at.x, at.y);
  const WPARAM tree = reinterpret_cast<WPARAM>(t.Handle());
  struct Case {
    const char* what;
    HWND to;
    bool treeTakes;
    std::vector<std::string> expect;
  } cases[] = {
      {"sent to the tree", t.Handle(), true, {"tree"}},
      {"sent to its parent", sheet.Handle(), true, {"tree"}},
      {"sent to the tree, which declines", t.Handle(), false, {"tree", "sheet"}},
      {"sent to its parent, the tree declining", sheet.Handle(), false, {"tree", "sheet"}},
  };
  for (const Case& c : cases) {
    seen.clear();
    treeTakes = c.treeTakes;
    SendMessageW(c.to, WM_CONTEXTMENU, tree, pos);
    EXPECT_EQ(seen, c.expect) << c.what;
  }
}

TEST(UiLists, HiddenTabSheetsKeepTheOrderOfTheOthers) {
  auto f = Gallery();
  auto& pages = f->Ctl<PageControl>("Pages");
  auto& list = f->Ctl<TabSheet>("ListTab");
  auto& tree = f->Ctl<TabSheet>("TreeTab");
  auto& misc = f->Ctl<TabSheet>("MiscTab");
  int changes = 0;
  pages.OnChange = [&](Control&) { ++changes; };
  f->Show();
  EXPECT_EQ(&list, pages.ActivePage());
  tree.SetTabVisible(false);
  EXPECT_EQ(1, pages.TabIndexOf(&misc));
  EXPECT_EQ(-1, pages.TabIndexOf(&tree));
  EXPECT_EQ(1, tree.PageIndex());  // still the second page
  ASSERT_TRUE(UiDriver::SelectTab(pages, 1));
  EXPECT_EQ(&misc, pages.ActivePage());
  EXPECT_TRUE(IsWindowVisible(misc.Handle()));
  EXPECT_FALSE(IsWindowVisible(list.Handle()));
  EXPECT_EQ(1, changes);
  tree.SetTabVisible(true);
  EXPECT_EQ(1, pages.TabIndexOf(&tree));
  EXPECT_EQ(2, pages.TabIndexOf(&misc));
  EXPECT_EQ(&misc, pages.ActivePage());
  // Hiding the active sheet's tab moves to the next visible sheet; code changes fire nothing.
  misc.SetTabVisible(false);
  EXPECT_EQ(&tree, pages.ActivePage());
  pages.SetActivePage(&list);
  EXPECT_EQ(1, changes);
  bool allow = false;
  pages.OnChanging = [&](PageControl&, bool& a) { a = allow; };
  UiDriver::SelectTab(pages, 1);
  EXPECT_EQ(&list, pages.ActivePage());
}

TEST(UiLists, OwnerDrawComboAndPaintBoxDrawThroughTheirEvents) {
  auto f = Gallery();
  f->Ctl<PageControl>("Pages").SetActivePageIndex(0);
  auto& combo = f->Ctl<ComboBox>("DrawCombo");
  combo.SetItems({L"device id 1", L"device id 2"});
  combo.SetItemIndex(0);
  std::vector<int> drawn;
  combo.OnDrawItem = [&](Control&, int index, HDC dc, const RECT& rc, UINT state) {
    drawn.push_back(index);
    FillRect(dc, &rc, GetSysColorBrush((state & ODS_SELECTED) ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    RECT r = rc;
    r.left += 20;
    SetBkMode(dc, TRANSPARENT);
    std::wstring s = index >= 0 ? combo.Item(index) : L"";
    DrawTextW(dc, s.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
  };
  f->Show();
  UpdateWindow(f->Handle());
  UiDriver::WaitFor([&] { return !drawn.empty(); }, 2000);
  EXPECT_NE(drawn.end(), std::find(drawn.begin(), drawn.end(), 0));

  f->Ctl<PageControl>("Pages").SetActivePageIndex(2);
  auto& box = f->Ctl<PaintBox>("Swatch");
  int paints = 0;
  box.OnPaint = [&](Control& c, HDC dc) {
    ++paints;
    RECT rc = c.ClientRect();
    HBRUSH b = CreateSolidBrush(RGB(0, 128, 0));
    FillRect(dc, &rc, b);
    DeleteObject(b);
  };
  box.Invalidate();
  EXPECT_TRUE(UiDriver::WaitFor([&] { return paints > 0; }, 2000));
  int clicks = 0;
  box.OnClick = [&](Control&) { ++clicks; };
  EXPECT_TRUE(UiDriver::Click(box));
  EXPECT_EQ(1, clicks);
}

TEST(UiLists, GalleryScreenshot) {
  auto f = Gallery();
  auto& lv = f->Ctl<ListView>("ModeList");
  lv.AddColumn(L"Mode", 150);
  lv.AddColumn(L"Kind", 90);
  lv.SetSubItem(lv.AddItem(L"3840x2160 23Hz"), 1, L"custom");
  lv.SetSubItem(lv.AddItem(L"1920x1080 60Hz"), 1, L"standard");
  lv.SetItemIndex(0);
  f->Show();
  // What each page shows, beside its picture: the rows as the list gives them to the screen, the
  // page's own controls shown and the others' hidden, the swatch's colour on the screen.
  EXPECT_EQ(L"3840x2160 23Hz", lv.ItemText(0, 0));
  EXPECT_EQ(L"custom", lv.ItemText(0, 1));
  EXPECT_EQ(L"standard", lv.ItemText(1, 1));
  EXPECT_EQ(0, ListView_GetNextItem(lv.Handle(), -1, LVNI_SELECTED));
  EXPECT_TRUE(IsWindowVisible(lv.Handle()));
  EXPECT_FALSE(testsupport::SaveWindowPng(f->Handle(), L"ui-gallery-lists").empty());
  auto& t = f->Ctl<TreeView>("Tree");
  TreeNode d = t.Add(nullptr, L"devices");
  const TreeNode monitor = t.Add(d, L"Monitor (HDMI)");
  t.Expand(d);
  f->Ctl<PageControl>("Pages").SetActivePageIndex(1);
  EXPECT_TRUE(IsWindowVisible(t.Handle()));
  EXPECT_FALSE(IsWindowVisible(lv.Handle()));
  RECT row{};
  *reinterpret_cast<HTREEITEM*>(&row) = monitor;
  EXPECT_TRUE(SendMessageW(t.Handle(), TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&row))) << "the child row shows";
  EXPECT_FALSE(testsupport::SaveWindowPng(f->Handle(), L"ui-gallery-tree").empty());
  f->Ctl<PageControl>("Pages").SetActivePageIndex(2);
  f->Ctl<TrackBar>("LevelTrack").SetRange(0, 10);
  f->Ctl<TrackBar>("LevelTrack").SetPosition(3);
  f->Ctl<ProgressBar>("Progress").SetRange(0, 100);
  f->Ctl<ProgressBar>("Progress").SetPosition(40);
  f->Ctl<Memo>("Notes").SetText(L"A memo with wrapped text that runs over the end of its first line.");
  f->Ctl<Image>("Picture").SetIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(32516)), false);
  f->Ctl<PaintBox>("Swatch").OnPaint = [](Control& c, HDC dc) {
    RECT rc = c.ClientRect();
    HBRUSH b = CreateSolidBrush(RGB(0, 128, 0));
    FillRect(dc, &rc, b);
    DeleteObject(b);
  };
  f->Ctl<Edit>("StrengthEdit").SetFontColor(RGB(0, 128, 0));
  EXPECT_FALSE(testsupport::SaveWindowPng(f->Handle(), L"ui-gallery-other").empty());
  HWND swatch = f->Ctl<PaintBox>("Swatch").Handle();
  EXPECT_TRUE(IsWindowVisible(swatch));
  EXPECT_FALSE(IsWindowVisible(t.Handle()));
  RECT sr;
  GetWindowRect(swatch, &sr);
  const RECT middle{(sr.left + sr.right) / 2, (sr.top + sr.bottom) / 2, (sr.left + sr.right) / 2 + 1,
                    (sr.top + sr.bottom) / 2 + 1};
  std::vector<unsigned char> px;
  EXPECT_TRUE(testsupport::WaitFor([&] {
    return testsupport::CaptureScreenRect(middle, px) && px.size() >= 3 && px[0] == 0 && px[1] == 128 && px[2] == 0;
  })) << "the swatch shows its green";
}

// A dropped list shows at least its count of items and not many more, after the count changes
// too; setting the same count again keeps it.
TEST(UiLists, ADroppedListShowsItsCountOfItems) {
  auto f = std::make_unique<Form>(FormArgs{.name = "Drop", .caption = L"Drop", .clientWidth = 300, .clientHeight = 80});
  static const ControlDef defs[] = {{Kind::ComboBox, "Combo", L"", 8, 8, 180, 21}};
  f->Build(defs);
  auto& combo = f->Ctl<ComboBox>("Combo");
  std::vector<std::wstring> items;
  for (int i = 0; i < 40; ++i) items.push_back(L"item " + std::to_wstring(i));
  combo.SetItems(items);
  f->Show();
  auto shown = [&] {
    SendMessageW(combo.Handle(), CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO info{sizeof info};
    GetComboBoxInfo(combo.Handle(), &info);
    RECT rc{};
    GetClientRect(info.hwndList, &rc);
    const int itemHeight = static_cast<int>(SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0));
    SendMessageW(combo.Handle(), CB_SHOWDROPDOWN, FALSE, 0);
    return itemHeight > 0 ? (rc.bottom - rc.top) / itemHeight : 0;
  };
  for (int count : {12, 20, 12, 5, 5}) {
    combo.SetDropDownCount(count);
    const int n = shown();
    EXPECT_GE(n, count) << "count " << count;
    EXPECT_LE(n, count + count / 4 + 1) << "count " << count;
  }
}

// The companion pages by keyboard, pressed as real keys: the strip of a page control with more
// than one tab is a stop of its own, before its page; the arrows there move between the tabs as
// far as the strip goes, Ctrl+Tab and Ctrl+Page Down go to the next tab and Ctrl+Shift+Tab and
// Ctrl+Page Up to the previous one, round the strip, as a user's choice (OnChanging may refuse).
// A control that is hidden or disabled while it holds the focus hands it on to the next stop.
TEST(UiLists, TabsByKeyboardAndAFocusThatIsHiddenOrDisabledMovesOn) {
  auto f = Gallery();
  auto& pages = f->Ctl<PageControl>("Pages");
  int changes = 0;
  pages.OnChange = [&](Control&) { ++changes; };
  f->Show();
  auto focus = [&] {
    Control* c = Control::FromHandle(GetFocus());
    return c ? c->Name() : std::string("<none>");
  };
  auto shown = [&] { return pages.ActivePage() ? pages.ActivePage()->Name() : std::string(); };
  ASSERT_TRUE(UiDriver::WaitFor([&] { return focus() == "Pages"; })) << focus();
  struct Step {
    std::vector<WORD> keys;
    const char* page;
    const char* focus;
  } steps[] = {
      {{VK_CONTROL, VK_TAB}, "TreeTab", "Pages"},
      {{VK_RIGHT}, "MiscTab", "Pages"},
      {{VK_RIGHT}, "MiscTab", "Pages"},  // the end of the strip
      {{VK_LEFT}, "TreeTab", "Pages"},
      {{VK_CONTROL, VK_SHIFT, VK_TAB}, "ListTab", "Pages"},
      {{VK_CONTROL, VK_SHIFT, VK_TAB}, "MiscTab", "Pages"},  // round the strip
      {{VK_CONTROL, VK_PRIOR}, "TreeTab", "Pages"},
      {{VK_CONTROL, VK_NEXT}, "MiscTab", "Pages"},
      {{VK_TAB}, "MiscTab", "StrengthEdit"},
      {{VK_SHIFT, VK_TAB}, "MiscTab", "Pages"},
      {{VK_SHIFT, VK_TAB}, "MiscTab", "CancelBtn"},
      {{VK_TAB}, "MiscTab", "Pages"},
      {{VK_TAB}, "MiscTab", "StrengthEdit"},
  };
  int n = 0;
  for (const Step& s : steps) {
    testsupport::SendChord(s.keys);
    // Each step waits for its own effect; a key that changes nothing is seen by the next one.
    EXPECT_TRUE(UiDriver::WaitFor([&] { return shown() == s.page && focus() == s.focus; }))
        << "step " << n << ": " << shown() << ", focus " << focus();
    ++n;
  }
  EXPECT_EQ(changes, 7);
  testsupport::SaveWindowPng(f->Handle(), L"tabs-by-keyboard");

  // A handler hides the group that holds the focus: the next stop after it takes the focus.
  f->Ctl<GroupBox>("ValuesGroup").SetVisible(false);
  EXPECT_EQ(focus(), "Notes");
  // Leaving a page whose control has the focus puts the focus on the strip.
  testsupport::SendChord({VK_CONTROL, VK_TAB});
  EXPECT_TRUE(UiDriver::WaitFor([&] { return shown() == "ListTab" && focus() == "Pages"; })) << shown() << " " << focus();
  // A refused change stays where it is.
  pages.OnChanging = [](PageControl&, bool& allow) { allow = false; };
  testsupport::SendChord({VK_CONTROL, VK_TAB});
  testsupport::SendKey(VK_TAB);
  EXPECT_TRUE(UiDriver::WaitFor([&] { return focus() == "ModeList"; })) << focus();
  EXPECT_EQ(shown(), "ListTab");
  EXPECT_EQ(changes, 8);
  // A button disabled while it has the focus: the next stop has it, and keys go on there.
  f->Ctl<Button>("OkBtn").SetFocus();
  f->Ctl<Button>("OkBtn").SetEnabled(false);
  EXPECT_EQ(focus(), "CancelBtn");
  f->Ctl<Button>("CancelBtn").SetVisible(false);
  EXPECT_EQ(focus(), "Pages");
}
