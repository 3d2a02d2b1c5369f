// Pictures of the hardware pages (build/x64/screenshots/settings*.png), the shortcut input box,
// the check-box dialog of a new profile group, and the tree's menus as a real right click opens
// them.
#include "editorFixture.h"
#include "testSupport.h"
#include "zetStrings.h"

TEST_F(EditorTest, PicturesOfTheHardwarePages) {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> beamer, receiver;
  NewDeviceFolder(devices.get(), "dev1", "beamer", L"JVC projector", beamer);
  ASSERT_TRUE(beamer && devices->AddFolder(beamer));
  NewDeviceFolder(devices.get(), "dev2", "receiver", L"AV receiver", receiver);
  ZetPtr<IFolder> id;
  NewIdFolder("dev2id", "id", L"identification", id);
  receiver->AddFolder(id);
  ASSERT_TRUE(devices->AddFolder(receiver));
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"film");
  ASSERT_TRUE(group && group->AddProfile(L"video"));
  ZetCast<IStringValue>(group->FindValue("autoselectRules", false))
      ->SetValue(L"if (srcfps < 30) \"film\"\r\nelse \"cartoon\"");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  struct Shot {
    ZetPtr<IFolder> folder;
    const char* page;
    const wchar_t* file;
  } shots[] = {
      {beamer, "DeviceTab", L"settingsDevice"},
      {beamer->FindFolder(L"properties", false), "DisplayPropsTab", L"settingsDisplayProps"},
      {beamer->FindFolder(L"colorGamma", false), "ColorGammaTab", L"settingsColorGamma"},
      {beamer->FindFolder(L"screenConfig", false), "ScreenTab", L"settingsScreen"},
      {root->FindFolder(L"zoomControl", true), "ZoomControlTab", L"settingsZoomControl"},
      {root->FindFolder(L"keys", true), "KeysTab", L"settingsKeys"},
      {processing, "ProfileParentTab", L"settingsProfileParent"},
      {group, "ProfileRootTab", L"settingsProfileRootFailingRule"},
      {group->GetFolder(0), "ProfileTab", L"settingsProfile"},
      {id, "IdTab", L"settingsIdentification"},
  };
  for (const Shot& s : shots) {
    ASSERT_TRUE(s.folder) << s.page;
    ASSERT_TRUE(Select(d, s.folder.get())) << s.page;
    EXPECT_EQ(ShownPage(d), s.page);
    UpdateWindow(d->Handle());
    Application::ProcessMessages();
    EXPECT_FALSE(testsupport::SaveWindowPng(d->Handle(), s.file).empty()) << s.page;
  }
  ASSERT_TRUE(Select(d, group.get()));
  EXPECT_TRUE(d->Ctl<Image>("ProfileWrongImage").Visible());

  // The check-box dialog of a new profile group, as the user sees it.
  ASSERT_TRUE(Select(d, processing.get()));
  std::wstring shot;
  UiDriver::OnNextModal([&](Form& form) {
    UpdateWindow(form.Handle());
    Application::ProcessMessages();
    shot = testsupport::SaveWindowPng(form.Handle(), L"settingsCreateProfileGroup");
    form.Ctl<Button>("Button2").Click();
  });
  ASSERT_TRUE(Click<Button>(d, "ActivateProfilesButton"));
  EXPECT_FALSE(shot.empty());
}

namespace {

// What the timer saw of the tree's real popup menu.
std::vector<std::wstring> gMenuItems;
std::wstring gMenuShot;
bool gChooseCopy = false;

void CALLBACK ReadTreeMenu(HWND, UINT, UINT_PTR id, DWORD) {
  const std::vector<HWND> menus = testsupport::OpenMenuWindows();
  if (menus.empty()) return;  // not up yet: the next tick looks again
  KillTimer(nullptr, id);
  gMenuItems = testsupport::MenuWindowItems(menus[0]);
  if (!gChooseCopy) {
    gMenuShot = testsupport::SaveWindowPng(menus[0], L"settingsTreeMenu");
    EndMenu();
    return;
  }
  // The keyboard picks "Copy": down to the first item, over the separator to the third, Enter.
  for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
    PostMessageW(menus[0], WM_KEYDOWN, key, 0);
    PostMessageW(menus[0], WM_KEYUP, key, 0xC0000000);
  }
}

// Right-clicks the selected node of the tree where it is shown; the real popup menu comes up.
void RightClickSelected(TFRaveloSettings* d) {
  HWND tree = d->TreeView1->Handle();
  HTREEITEM node = d->TreeView1->Selected();
  RECT r{};
  *reinterpret_cast<HTREEITEM*>(&r) = node;
  SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 10, (r.top + r.bottom) / 2};
  ClientToScreen(tree, &p);
  SetCursorPos(p.x, p.y);
  SetTimer(nullptr, 0, 100, ReadTreeMenu);
  SendMessageW(tree, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree), MAKELPARAM(p.x, p.y));
  Application::ProcessMessages();
}

}  // namespace

TEST_F(EditorTest, PicturesOfTheTreeMenuAndTheShortcutBox) {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> beamer;
  NewDeviceFolder(devices.get(), "dev1", "beamer", L"JVC projector", beamer);
  ASSERT_TRUE(beamer && devices->AddFolder(beamer));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, beamer.get()));

  // The real menu of a device, as the user sees it; Escape closes it and changes nothing.
  const std::string before = root->Export();
  gChooseCopy = false;
  RightClickSelected(d);
  EXPECT_EQ(gMenuItems, (std::vector<std::wstring>{L"&Create profile group", L"-", L"C&opy", L"&Delete"}))
      << "with the access keys the menu gives its items";
  EXPECT_FALSE(gMenuShot.empty());
  EXPECT_EQ(root->Export(), before);
  // Chosen with the keyboard, "Copy" makes a second device.
  const int count = devices->FolderCount();
  gChooseCopy = true;
  RightClickSelected(d);
  EXPECT_EQ(devices->FolderCount(), count + 1);

  // The shortcut box over the keys page: what is typed is normalised and stored on Apply.
  ZetPtr<IFolder> keys = root->FindFolder(L"keys", true);
  ASSERT_TRUE(keys && Select(d, keys.get()));
  auto& list = d->Ctl<ListView>("KeysList");
  ASSERT_GT(list.Count(), 0);
  list.SetItemIndex(0);
  std::wstring shot;
  UiDriver::OnNextModal([&](Form& form) {
    form.Ctl<Edit>("ValueEdit").SetText(L"ctrl+alt+k");
    shot = testsupport::SaveWindowPng(form.Handle(), L"settingsShortcutInput");
    form.Ctl<Button>("OkBtn").Click();
  });
  ASSERT_TRUE(Click<Button>(d, "EditKeysBtn"));
  EXPECT_FALSE(shot.empty());
  EXPECT_EQ(list.ItemText(0, 1), L"Ctrl+Alt+K");
  EXPECT_EQ(Text(keys.get(), WideToAnsi(list.ItemText(0, 0)).c_str()), L"Ctrl+Alt+K");
}

namespace {

// The items of every popup menu that opens, each closed as soon as it is read.
std::vector<std::vector<std::wstring>> gMenusSeen;

void CALLBACK ReadAndCloseMenus(HWND, UINT, UINT_PTR, DWORD) {
  static bool busy = false;  // taking the picture runs the timer again
  static int shots = 0;
  const std::vector<HWND> menus = testsupport::OpenMenuWindows();
  if (menus.empty() || busy) return;
  busy = true;
  gMenusSeen.push_back(testsupport::MenuWindowItems(menus[0]));
  testsupport::SaveWindowPng(menus[0], L"settingsTreeMenuRightClick-" + std::to_wstring(++shots));
  EndMenu();
  busy = false;
}

}  // namespace

// The user left-clicks a node and right-clicks it with the mouse: its menu opens, once, wherever
// the system sends the request (Wine's tree view sends it to the dialog, not to the tree).
TEST_F(EditorTest, ARealRightClickOnANodeOpensItsMenuOnce) {
  ZetPtr<IFolder> beamer = AddDevice(root.get(), "dev1", "beamer", L"JVC projector");
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"film");
  ASSERT_TRUE(group && group->AddProfile(L"video"));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  TreeView& tree = *d->TreeView1;
  struct Case {
    IFolder* folder;
    std::vector<std::wstring> items;
  } cases[] = {
      {beamer.get(), {L"&Create profile group", L"-", L"C&opy", L"&Delete"}},
      {group.get(), {L"&Add profile", L"&Delete profile group"}},
      {group->GetFolder(1).get(), {L"&Duplicate profile", L"D&elete profile"}},
  };
  struct Timer {
    UINT_PTR id = SetTimer(nullptr, 0, 50, ReadAndCloseMenus);
    ~Timer() { KillTimer(nullptr, id); }
  } timer;
  for (const Case& c : cases) {
    HTREEITEM node = NodeOf(tree, c.folder);
    ASSERT_TRUE(node);
    SendMessageW(tree.Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
    const RECT r = tree.NodeRect(node);
    const POINT at{r.left + 10, (r.top + r.bottom) / 2};
    testsupport::SendClick(tree.Handle(), at);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == c.folder; })) << WideToAnsi(c.folder->GetName());
    gMenusSeen.clear();
    testsupport::SendClick(tree.Handle(), at, true);
    EXPECT_TRUE(UiDriver::WaitFor([] { return !gMenusSeen.empty(); })) << WideToAnsi(c.folder->GetName());
    UiDriver::WaitFor([] { return false; }, 300);  // a second menu would open now
    ASSERT_EQ(gMenusSeen.size(), 1u) << WideToAnsi(c.folder->GetName());
    EXPECT_EQ(gMenusSeen[0], c.items) << WideToAnsi(c.folder->GetName());
  }
}
