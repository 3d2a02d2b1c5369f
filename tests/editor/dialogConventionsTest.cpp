// The keyboard conventions of Windows dialogs in the settings dialog, given as real keys and
// clicks on the shown dialog: label access keys, unique keys on every page as it shows, the
// rules help link as a tab stop, the tree's context menu from the mouse and the keyboard, a new
// device shown, and a long group name on its tab and in its node.
#include "editorFixture.h"
#include "testSupport.h"
#include "zetStrings.h"

namespace {

// The control that has the keyboard focus, by name ("" when none of the dialog's has it).
std::string FocusName(TFRaveloSettings* d) {
  Control* c = Control::FromHandle(GetFocus());
  return c && c->OwnerForm() == d ? c->Name() : std::string();
}

// A control whose "&" shows as an underlined key: buttons, boxes, radios and prefixed labels.
bool ShowsAKey(const Control& c) {
  switch (c.GetKind()) {
    case Kind::Button:
    case Kind::CheckBox:
    case Kind::RadioButton: return true;
    case Kind::Label: return !(GetWindowLongW(c.Handle(), GWL_STYLE) & SS_NOPREFIX);
    default: return false;
  }
}

// Every node of the tree, depth first.
void AllNodes(TreeView& tv, HTREEITEM parent, std::vector<HTREEITEM>& out) {
  for (HTREEITEM n = tv.FirstChild(parent); n; n = tv.NextSibling(n)) {
    out.push_back(n);
    AllNodes(tv, n, out);
  }
}

// The text and the place of a tab of the page control.
std::wstring TabText(PageControl& pages, int tab) {
  wchar_t buf[1024] = {};
  TCITEMW it{};
  it.mask = TCIF_TEXT;
  it.pszText = buf;
  it.cchTextMax = static_cast<int>(std::size(buf));
  SendMessageW(pages.Handle(), TCM_GETITEMW, tab, reinterpret_cast<LPARAM>(&it));
  return buf;
}

RECT TabRect(PageControl& pages, int tab) {
  RECT r{};
  SendMessageW(pages.Handle(), TCM_GETITEMRECT, tab, reinterpret_cast<LPARAM>(&r));
  return r;
}

// A menu runs its own loop: a timer inside it notes the first menu that shows (its place and
// items) and closes it with Escape, as a user would.
struct SeenMenu {
  bool seen = false;
  RECT rect{};
  std::vector<std::wstring> items;
};
SeenMenu gMenu;
void CALLBACK NoteMenu(HWND, UINT, UINT_PTR, DWORD) {
  std::vector<HWND> open = testsupport::OpenMenuWindows();
  if (gMenu.seen || open.empty()) return;
  GetWindowRect(open.front(), &gMenu.rect);
  gMenu.items = testsupport::MenuWindowItems(open.front());
  gMenu.seen = true;
  testsupport::SendKey(VK_ESCAPE);
}

}  // namespace

// A label's access key moves the focus to the control that follows it, as the system does for
// static text; nothing is clicked or changed on the way.
TEST_F(EditorTest, ALabelsKeyFocusesTheControlAfterIt) {
  struct Case {
    const wchar_t* folder;
    const char* check;  // clicked first so that the control is enabled; null: none
    WORD key;
    const char* label;
    const char* focused;
  } cases[] = {
      {L"windowedTweaks", "NewWindowedPathCheck", 'L', "AfterLastStepComboLabel", "AfterLastStepCombo"},
      {L"windowedTweaks", "NewWindowedPathCheck", 'B', "AfterBackbufferComboLabel", "AfterBackbufferCombo"},
      {L"artifactRemoval", "DeblockCheck", 'Q', "DeblockQualityLabel", "DeblockQualityCombo"},
  };
  for (const Case& c : cases) {
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d && Select(d, Folder(c.folder).get())) << c.label;
    auto& label = d->Ctl<Label>(c.label);
    EXPECT_EQ(AccessKeyOf(label.Caption()), c.key) << c.label << ": " << WideToAnsi(label.Caption());
    Control& target = d->Ctl<Control>(c.focused);
    if (c.check && !target.Reachable()) {
      auto& box = d->Ctl<CheckBox>(c.check);
      testsupport::SendClick(box.Handle(), POINT{8, box.Height() / 2});
      ASSERT_TRUE(UiDriver::WaitFor([&] { return target.Reachable(); })) << c.focused;
    }
    const RECT selected = d->TreeView1->NodeRect(d->TreeView1->Selected());
    testsupport::SendClick(d->TreeView1->Handle(), POINT{selected.left + 8, (selected.top + selected.bottom) / 2});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->TreeView1->Focused(); })) << c.label;
    const std::string exported = root->Export();
    testsupport::SendChord({VK_MENU, c.key});
    EXPECT_TRUE(UiDriver::WaitFor([&] { return target.FocusWithin() != nullptr; }))
        << c.label << ": Alt+" << char(c.key) << " left the focus on " << FocusName(d);
    EXPECT_EQ(root->Export(), exported) << c.label;
    testsupport::SaveWindowPng(d->Handle(), L"label-key-" + AnsiToWide(c.label));
    d->Close();
    Application::ProcessMessages();
  }
}

// Every page, as it shows for its folder, carries each access key once, with the labels' keys and
// the dialog's own "&Apply" counted: on the chroma page, Alt+A with Apply grey changes nothing,
// and Bilateral (whose caption the page sets at each load) answers a key of its own.
TEST_F(EditorTest, EveryPageAsItShowsCarriesEachKeyOnce) {
  AddDevice(root.get(), "dev1", "beamer", L"Projector");
  ASSERT_TRUE(Folder(L"processing")->CreateProfileGroup({"deinterlacing"}, L"", L"Profile 1"));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  std::vector<HTREEITEM> nodes;
  AllNodes(*d->TreeView1, nullptr, nodes);
  ASSERT_GT(nodes.size(), 30u);
  for (HTREEITEM node : nodes) {
    auto* folder = reinterpret_cast<IFolder*>(d->TreeView1->Data(node));
    ASSERT_TRUE(Select(d, folder));
    std::map<wchar_t, std::string> keys;
    for (const auto& c : d->Controls()) {
      if (!c->Handle() || !IsWindowVisible(c->Handle()) || !ShowsAKey(*c)) continue;
      const wchar_t key = AccessKeyOf(c->Caption());
      if (!key) continue;
      auto [it, fresh] = keys.emplace(key, c->Name());
      EXPECT_TRUE(fresh) << ShownPage(d) << ": " << c->Name() << " and " << it->second << " carry "
                         << char(key);
    }
  }

  ZetPtr<IFolder> chroma = Folder(L"chromaUp");
  ASSERT_TRUE(Select(d, chroma.get()));
  auto& bilateral = d->Ctl<RadioButton>("CBilateralRadio");
  ASSERT_FALSE(bilateral.Checked());
  ASSERT_FALSE(d->ApplyBtn->Enabled());
  RadioButton* checked = nullptr;
  for (RadioButton* r : bilateral.Siblings())
    if (r->Checked()) checked = r;
  ASSERT_TRUE(checked);
  testsupport::SendClick(checked->Handle(), POINT{8, checked->Height() / 2});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return checked->Focused(); }));
  testsupport::SendChord({VK_MENU, 'A'});
  // Tab after it: once the focus has moved on, Alt+A has been handled.
  testsupport::SendKey(VK_TAB);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return !checked->Focused(); }));
  EXPECT_FALSE(bilateral.Checked()) << "Alt+A with Apply grey chose " << WideToAnsi(bilateral.Caption());
  EXPECT_FALSE(d->ApplyBtn->Enabled());
  const wchar_t own = AccessKeyOf(bilateral.Caption());
  ASSERT_TRUE(own && own != L'A') << WideToAnsi(bilateral.Caption());
  testsupport::SendChord({VK_MENU, static_cast<WORD>(own)});
  EXPECT_TRUE(UiDriver::WaitFor([&] { return bilateral.Checked() && d->ApplyBtn->Enabled(); }));
  EXPECT_EQ(Text(chroma.get(), "chromaUp").rfind(L"Bilateral", 0), 0u) << WideToAnsi(Text(chroma.get(), "chromaUp"));
  testsupport::SendChord({VK_MENU, 'A'});
  EXPECT_TRUE(UiDriver::WaitFor([&] { return applied.size() == 1 && !d->ApplyBtn->Enabled(); }));
  testsupport::SaveWindowPng(d->Handle(), L"chroma-keys");
}

// The rules help link is a tab stop after the rules and shows its focus; Return and Space open
// the help page, and the keys then go on from the link.
TEST_F(EditorTest, TheRulesHelpLinkIsATabStopThatReturnAndSpaceOpen) {
  ZetPtr<IFolder> group = Folder(L"processing")->CreateProfileGroup({"deinterlacing"}, L"", L"Profile 1");
  ASSERT_TRUE(group);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, group.get()));
  auto& memo = d->Ctl<Memo>("ProfileRulesMemo");
  auto& link = d->Ctl<Label>("ProfileRulesHelpLabel");
  testsupport::SendClick(memo.Handle(), POINT{20, 20});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return memo.Focused(); }));
  testsupport::SendKey(VK_TAB);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return link.Focused(); })) << "Tab went to " << FocusName(d);
  testsupport::SaveWindowPng(d->Handle(), L"rules-help-link-focused");
  ScriptedPrompts prompts;
  for (WORD key : {WORD(VK_RETURN), WORD(VK_SPACE)}) {
    const size_t before = prompts.Count();
    testsupport::SendKey(key);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return prompts.Count() == before + 1; })) << key;
    EXPECT_EQ(prompts.Last().kind, ScriptedPrompts::Kind::OpenUrl);
    EXPECT_NE(prompts.Last().text.find(L"profile-rules"), std::wstring::npos) << WideToAnsi(prompts.Last().text);
  }
  EXPECT_EQ(SettingsDialogs().size(), 1u) << "Return on the link pressed OK";
  EXPECT_TRUE(applied.empty());
  testsupport::SendChord({VK_SHIFT, VK_TAB});
  EXPECT_TRUE(UiDriver::WaitFor([&] { return memo.Focused(); })) << FocusName(d);
}

// As in Explorer: a right click on a node that is not selected selects it and opens its menu
// where it was clicked; Shift+F10 and the Menu key open the selected node's menu beside the node,
// wherever the mouse is. Escape closes the menu only.
TEST_F(EditorTest, TheTreesMenuOpensOnTheClickedOrSelectedNode) {
  ZetPtr<IFolder> devices = Folder(L"devices");
  ZetPtr<IFolder> processing = Folder(L"processing");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, devices.get()));
  TreeView& tree = *d->TreeView1;
  HTREEITEM node = NodeOf(tree, processing.get());
  ASSERT_TRUE(node);
  SendMessageW(tree.Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
  const RECT r = tree.NodeRect(node);
  const POINT at{r.left + 12, (r.top + r.bottom) / 2};
  struct Timer {
    UINT_PTR id = SetTimer(nullptr, 0, 50, NoteMenu);
    ~Timer() { KillTimer(nullptr, id); }
  } timer;
  gMenu = {};
  testsupport::SendClick(tree.Handle(), at, true);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return gMenu.seen && testsupport::OpenMenuWindows().empty(); }))
      << "a right click on a node that is not selected opened no menu";
  EXPECT_EQ(d->SelectedFolder(), processing.get());
  EXPECT_EQ(ShownPage(d), "ProfileParentTab");
  EXPECT_EQ(gMenu.items, std::vector<std::wstring>{L"&Create profile group"});
  POINT clicked = at;
  ClientToScreen(tree.Handle(), &clicked);
  EXPECT_LE(std::abs(gMenu.rect.left - clicked.x), 4) << gMenu.rect.left << " vs " << clicked.x;
  EXPECT_LE(std::abs(gMenu.rect.top - clicked.y), 4) << gMenu.rect.top << " vs " << clicked.y;

  struct Case {
    const char* what;
    std::vector<WORD> keys;
  } cases[] = {{"Shift+F10", {VK_SHIFT, VK_F10}}, {"the Menu key", {VK_APPS}}};
  for (const Case& c : cases) {
    // The mouse far away: the menu belongs beside the node, not at the pointer.
    SetCursorPos(2, 2);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return GetForegroundWindow() == d->Handle() && tree.Focused(); })) << c.what;
    gMenu = {};
    testsupport::SendChord(c.keys);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return gMenu.seen && testsupport::OpenMenuWindows().empty(); }))
        << c.what << " opened no menu";
    EXPECT_EQ(gMenu.items, std::vector<std::wstring>{L"&Create profile group"}) << c.what;
    RECT r = tree.NodeRect(node);
    MapWindowPoints(tree.Handle(), nullptr, reinterpret_cast<POINT*>(&r), 2);
    const RECT& m = gMenu.rect;
    EXPECT_TRUE(m.left >= r.left && m.left <= r.right && m.top >= r.top && m.top <= r.bottom + 4)
        << c.what << ": the menu at " << m.left << "," << m.top << ", the node at " << r.left << "," << r.top << "-"
        << r.right << "," << r.bottom;
    EXPECT_EQ(SettingsDialogs().size(), 1u) << c.what << ": Escape closed the dialog";
    EXPECT_EQ(d->SelectedFolder(), processing.get()) << c.what;
  }
  testsupport::SaveWindowPng(d->Handle(), L"tree-menu-closed");
}

// "Add new device" on a collapsed devices branch expands it to the new device's node and selects
// it: the device's page shows, the node is on screen and the tree has the keys.
TEST_F(EditorTest, ANewDeviceIsExpandedToAndSelected) {
  AddDevice(root.get(), "dev1", "flatPanel", L"TV");
  ZetPtr<IFolder> devices = Folder(L"devices");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, devices.get()));
  TreeView& tree = *d->TreeView1;
  HTREEITEM branch = NodeOf(tree, devices.get());
  tree.Expand(branch, false);
  ASSERT_FALSE(tree.Expanded(branch));
  auto& add = d->Ctl<Button>("NewDeviceButton");
  testsupport::SendClick(add.Handle(), POINT{add.Width() / 2, add.Height() / 2});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return devices->FolderCount() == 2; }));
  ZetPtr<IFolder> created = devices->GetFolder(1);
  EXPECT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == created.get(); }))
      << "selected: " << (d->SelectedFolder() ? WideToAnsi(d->SelectedFolder()->GetName()) : "nothing");
  EXPECT_TRUE(tree.Expanded(branch));
  HTREEITEM node = NodeOf(tree, created.get());
  ASSERT_TRUE(node);
  const RECT r = tree.NodeRect(node);
  EXPECT_TRUE(r.bottom > r.top && r.top >= 0 && r.bottom <= tree.ClientRect().bottom) << "the new node is not on screen";
  EXPECT_EQ(ShownPage(d), "DeviceTab");
  EXPECT_EQ(d->Ctl<Edit>("DeviceNameEdit").Text(), L"new device");
  EXPECT_TRUE(d->ApplyBtn->Enabled());
  EXPECT_TRUE(UiDriver::WaitFor([&] { return tree.Focused(); })) << FocusName(d);
  testsupport::SaveWindowPng(d->Handle(), L"new-device-shown");
}

// A group name of 289 characters: its tab ends inside the page control, cut with an ellipsis.
// Typing into the name changes the node's text and the tab key by key, and touches only that
// node of the tree (a tree of 40 devices is not walked per key).
TEST_F(EditorTest, ALongGroupNameIsCutOnItsTabAndARenameTouchesOnlyItsNode) {
  for (int i = 0; i < 40; ++i) AddDevice(root.get(), "dev" + std::to_string(i), "flatPanel", L"Panel " + std::to_wstring(i));
  ZetPtr<IFolder> group = Folder(L"processing")->CreateProfileGroup({"deinterlacing"}, L"", L"Profile 1");
  ASSERT_TRUE(group);
  std::wstring name;
  while (name.size() < 289) name += L"Cinema night with friends " + std::to_wstring(name.size()) + L" ";
  name.resize(289);
  group->SetName(name);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, group.get()));
  PageControl& pages = *d->PageControl1;
  const int tab = pages.TabIndexOf(pages.ActivePage());
  ASSERT_GE(tab, 0);
  EXPECT_EQ(pages.ActivePage()->Caption(), name);
  auto cutInside = [&](const std::wstring& whole, const char* when) {
    const std::wstring shown = TabText(pages, tab);
    const RECT r = TabRect(pages, tab);
    EXPECT_LE(r.right, pages.ClientRect().right) << when << ": the tab runs past the page control";
    ASSERT_GT(shown.size(), 3u) << when;
    EXPECT_EQ(shown.substr(shown.size() - 3), L"...") << when << ": " << WideToAnsi(shown);
    const std::wstring head = shown.substr(0, shown.size() - 3);
    EXPECT_GT(head.size(), 20u) << when;
    EXPECT_EQ(whole.compare(0, head.size(), head), 0) << when << ": " << WideToAnsi(shown);
  };
  cutInside(name, "loaded");
  testsupport::SaveWindowPng(d->Handle(), L"long-group-name");

  TreeView& tree = *d->TreeView1;
  const HTREEITEM node = tree.Selected();
  TreeMessageCount treeMessages(tree);
  auto& edit = d->Ctl<Edit>("ProfileRootNameEdit");
  testsupport::SendClick(edit.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return edit.Focused(); }));
  testsupport::SendKey(VK_END);
  std::wstring typed = name;
  for (wchar_t ch : std::wstring(L"!?")) {
    typed += ch;
    treeMessages.sent = 0;
    testsupport::SendText(std::wstring(1, ch));
    ASSERT_TRUE(UiDriver::WaitFor([&] { return group->GetName() == typed; }));
    // The write asks for the selected node and its folder and sets its text; a rebuild would ask
    // every node of the tree.
    const int sent = treeMessages.sent;
    EXPECT_LE(sent, 8) << "one key sent " << sent << " messages to the tree";
    EXPECT_EQ(tree.Text(node), typed);
    EXPECT_EQ(tree.Selected(), node);
    cutInside(typed, "typed");
  }
  // A short name shows whole again.
  edit.SelectAll();
  testsupport::SendText(L"HDR");
  ASSERT_TRUE(UiDriver::WaitFor([&] { return group->GetName() == L"HDR"; }));
  EXPECT_EQ(TabText(pages, tab), L"HDR");
  EXPECT_EQ(tree.Text(node), L"HDR");
  testsupport::SaveWindowPng(d->Handle(), L"long-group-name-renamed");
}
