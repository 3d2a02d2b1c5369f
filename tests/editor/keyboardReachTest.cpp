// Values and rows a user reaches with the keyboard alone, pressed as real keys on the shown
// dialog: the up-down keys in a value's edit, and Return in the keyboard shortcut list.
#include "editorFixture.h"
#include "testSupport.h"
#include "zetStrings.h"

namespace {

POINT Middle(const Control& c) { return POINT{c.Width() / 2, c.Height() / 2}; }

// The control that has the keyboard focus, by name ("" when none of the dialog's has it).
std::string FocusName(TFRaveloSettings* d) {
  Control* c = Control::FromHandle(GetFocus());
  return c && c->OwnerForm() == d ? c->Name() : std::string();
}

// The key that answers the next popup menu, pressed from inside the menu's own loop once the
// menu shows; 0 once it was pressed.
WORD gMenuKey = 0;
void CALLBACK AnswerMenu(HWND, UINT, UINT_PTR, DWORD) {
  if (gMenuKey && !testsupport::OpenMenuWindows().empty()) {
    testsupport::SendKey(gMenuKey);
    gMenuKey = 0;
  }
}

}  // namespace

// The tree's menu, opened by a right click on a node or by the Menu key, gives the keys back
// to the dialog and its tree when it closes, whether it was left with Escape or an item was
// chosen: Down then moves the selection to the next node. A window kept on top of the dialog
// (another program's, a player's) is where the system would hand the keys otherwise.
TEST_F(EditorTest, TheKeyboardGoesOnAfterTheTreesMenu) {
  ZetPtr<IFolder> devices = Folder(L"devices");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  TreeView& tree = *d->TreeView1;
  struct OnTop {
    HWND w = CreateWindowExW(WS_EX_TOPMOST, L"Static", L"player", WS_POPUP | WS_BORDER | WS_VISIBLE, 0, 0, 160, 60,
                             nullptr, nullptr, nullptr, nullptr);
    ~OnTop() { DestroyWindow(w); }
  } onTop;
  ASSERT_TRUE(onTop.w);
  struct Timer {
    UINT_PTR id = SetTimer(nullptr, 0, 50, AnswerMenu);
    ~Timer() { KillTimer(nullptr, id); }
  } timer;
  struct Case {
    const char* what;
    bool menuKey;   // opened by the Menu key, else by a right click on the node
    WORD answer;    // Escape, or the access key of "Add new device"
  } cases[] = {
      {"right click, Escape", false, VK_ESCAPE},
      {"right click, Add new device", false, 'A'},
      {"Menu key, Escape", true, VK_ESCAPE},
      {"Menu key, Add new device", true, 'A'},
  };
  for (const Case& c : cases) {
    HTREEITEM node = NodeOf(tree, devices.get());
    ASSERT_TRUE(node) << c.what;
    SendMessageW(tree.Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
    const RECT r = tree.NodeRect(node);
    const POINT at{r.left + 10, (r.top + r.bottom) / 2};
    testsupport::SendClick(tree.Handle(), at);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == devices.get() && tree.Focused(); })) << c.what;
    SetWindowPos(onTop.w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const int count = devices->FolderCount();
    gMenuKey = c.answer;
    if (c.menuKey) testsupport::SendKey(VK_APPS);
    else testsupport::SendClick(tree.Handle(), at, true);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return gMenuKey == 0 && testsupport::OpenMenuWindows().empty(); })) << c.what;
    if (c.answer == 'A') {
      ASSERT_TRUE(UiDriver::WaitFor([&] { return devices->FolderCount() == count + 1; })) << c.what;
    }
    EXPECT_TRUE(UiDriver::WaitFor([&] { return GetForegroundWindow() == d->Handle() && tree.Focused(); }))
        << c.what << ": the keys went with the menu; focus on " << FocusName(d);
    // The selected node: the devices, or the device just added, which is selected in its place.
    node = tree.Selected();
    if (c.answer == 'A') {
      EXPECT_EQ(d->SelectedFolder(), devices->GetFolder(count).get()) << c.what;
    }
    const HTREEITEM next = reinterpret_cast<HTREEITEM>(
        SendMessageW(tree.Handle(), TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(node)));
    ASSERT_TRUE(next) << c.what;
    testsupport::SendKey(VK_DOWN);
    EXPECT_TRUE(UiDriver::WaitFor([&] { return tree.Selected() == next; })) << c.what << ": Down did not move";
    testsupport::SaveWindowPng(d->Handle(), L"tree-menu-keys-" + std::to_wstring(&c - cases));
  }
}

// Up, Down, Page Up and Page Down in the edit beside an up-down do what clicks on its arrows do:
// the page's own handler shows the value in its form within the bounds, and the deferred change
// writes it and enables Apply. The edits that only show a value are reached with Tab or a click.
TEST_F(EditorTest, UpDownKeysInAValuesEditStepItAsTheArrowsDo) {
  ZetPtr<IFolder> device = AddDevice(root.get(), "dev1", "flatPanel", L"Panel");
  struct Step {
    WORD key;
    const wchar_t* shown;
    int stored;
  };
  struct Case {
    IFolder* folder;
    const char* check;  // clicked first to enable the value; null: always enabled
    const char* edit;
    const char* id;
    std::vector<Step> steps;
  } cases[] = {
      {Folder(L"artifactRemoval").get(), "DeblockCheck", "DeblockStrengthEdit", "deblockStrength",
       {{VK_UP, L"2", 2}, {VK_PRIOR, L"12", 12}, {VK_PRIOR, L"14", 14}, {VK_UP, L"14", 14}, {VK_DOWN, L"13", 13},
        {VK_NEXT, L"3", 3}, {VK_NEXT, L"1", 1}, {VK_DOWN, L"1", 1}}},
      // Hundredths on the enhancement page.
      {Folder(L"enhancements").get(), "LumaSharpenCheck", "LumaSharpenStrengthEdit", "lumaSharpenStrength",
       {{VK_UP, L"0.66", 66}, {VK_NEXT, L"0.56", 56}}},
      // A horizontal up-down whose edit the page never enables itself.
      {device->FindFolder(L"colorGamma", false).get(), nullptr, "BrightnessEdit", "brightness",
       {{VK_UP, L"1", 1}, {VK_NEXT, L"-9", -9}, {VK_DOWN, L"-10", -10}}},
  };
  for (const Case& c : cases) {
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d && Select(d, c.folder)) << c.edit;
    auto& edit = d->Ctl<Edit>(c.edit);
    auto value = ZetCast<IIntegerValue>(c.folder->FindValue(c.id, false));
    ASSERT_TRUE(value) << c.id;
    if (c.check) {
      auto& check = d->Ctl<CheckBox>(c.check);
      EXPECT_FALSE(edit.Reachable()) << c.edit << ": off with its filter";
      testsupport::SendClick(check.Handle(), POINT{8, check.Height() / 2});
      ASSERT_TRUE(UiDriver::WaitFor([&] { return check.Checked() && check.Focused(); })) << c.check;
      // The value is the next stop after its filter's box.
      testsupport::SendKey(VK_TAB);
    } else {
      testsupport::SendClick(edit.Handle(), Middle(edit));
    }
    ASSERT_TRUE(UiDriver::WaitFor([&] { return edit.Focused(); })) << c.edit << " has no focus: " << FocusName(d);
    if (!c.check) EXPECT_FALSE(d->ApplyBtn->Enabled());
    for (const Step& s : c.steps) {
      testsupport::SendKey(s.key);
      EXPECT_TRUE(UiDriver::WaitFor([&] { return edit.Text() == s.shown && value->GetValue() == s.stored; }))
          << c.edit << " key " << s.key << ": shows " << WideToAnsi(edit.Text()) << ", stored " << value->GetValue();
    }
    EXPECT_TRUE(d->ApplyBtn->Enabled()) << c.edit;
    EXPECT_TRUE(edit.Focused()) << c.edit;
    testsupport::SaveWindowPng(d->Handle(), L"updown-keys-" + AnsiToWide(c.edit));
    // Off again, the value is out of reach, and so are its keys.
    if (c.check) {
      UiDriver::Click(d->Ctl<CheckBox>(c.check));
      EXPECT_FALSE(edit.Reachable()) << c.edit;
    }
    d->Close();
    Application::ProcessMessages();
  }
}

// Return on a selected row of the shortcut list edits that row, as a double click does; with
// the focus elsewhere Return still presses OK.
TEST_F(EditorTest, ReturnOnAShortcutRowEditsItAndElsewherePressesOk) {
  ZetPtr<IFolder> keys = root->FindFolder(L"keys", true);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, keys.get()));
  auto& list = d->Ctl<ListView>("KeysList");
  ASSERT_GT(list.Count(), 2);
  RECT row{LVIR_BOUNDS};
  ASSERT_TRUE(SendMessageW(list.Handle(), LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row)));
  testsupport::SendClick(list.Handle(), POINT{row.left + 40, (row.top + row.bottom) / 2});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return list.ItemIndex() == 2 && list.Focused(); }));
  const std::wstring before = list.ItemText(2, 1);
  ScriptedPrompts prompts;
  prompts.AnswerInput(true, L"ctrl+alt+k");
  testsupport::SendKey(VK_RETURN);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return prompts.Count() == 1; }));
  EXPECT_EQ(prompts.Last().kind, ScriptedPrompts::Kind::Input);
  EXPECT_EQ(prompts.Last().answer, L"ctrl+alt+k");
  EXPECT_TRUE(UiDriver::WaitFor([&] { return list.ItemText(2, 1) == L"Ctrl+Alt+K"; }))
      << WideToAnsi(before) << " -> " << WideToAnsi(list.ItemText(2, 1));
  ASSERT_EQ(SettingsDialogs().size(), 1u) << "Return closed the dialog";
  EXPECT_TRUE(d->ApplyBtn->Enabled());
  EXPECT_TRUE(applied.empty());

  // Tab passes the edit button and reaches the check box: Return there is OK, which delivers.
  testsupport::SendKey(VK_TAB);
  testsupport::SendKey(VK_TAB);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return d->Ctl<CheckBox>("KeysFocusedCheck").Focused(); })) << FocusName(d);
  testsupport::SendKey(VK_RETURN);
  EXPECT_TRUE(UiDriver::WaitFor([&] { return SettingsDialogs().empty(); }));
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].blob, BuildSettingsBlob(root->Export()));
  EXPECT_EQ(prompts.Count(), 1u);
}

// Apply saves and disables itself while it holds the focus (clicked, or Alt+A). The focus moves
// on to the dialog's next stop, round to the tree, so that the keyboard goes on: Tab reaches the
// page's first box and Space changes it, which enables Apply again.
TEST_F(EditorTest, AfterApplyTheKeyboardGoesOn) {
  ZetPtr<IFolder> smooth = Folder(L"smoothMotion");
  for (bool byKey : {false, true}) {
    applied.clear();
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d && Select(d, smooth.get()));
    auto& check = d->Ctl<CheckBox>("SmoothMotionCheck");
    Button& apply = *d->ApplyBtn;
    const bool before = check.Checked();
    testsupport::SendClick(check.Handle(), POINT{8, check.Height() / 2});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return check.Checked() != before && apply.Enabled(); })) << byKey;
    if (byKey) testsupport::SendChord({VK_MENU, 'A'});
    else testsupport::SendClick(apply.Handle(), Middle(apply));
    ASSERT_TRUE(UiDriver::WaitFor([&] { return applied.size() == 1 && !apply.Enabled(); })) << byKey;
    EXPECT_TRUE(UiDriver::WaitFor([&] { return FocusName(d) == "TreeView1"; })) << byKey << ": " << FocusName(d);
    testsupport::SendKey(VK_TAB);
    EXPECT_TRUE(UiDriver::WaitFor([&] { return check.Focused(); })) << byKey << ": " << FocusName(d);
    testsupport::SendKey(VK_SPACE);
    EXPECT_TRUE(UiDriver::WaitFor([&] { return check.Checked() == before && apply.Enabled(); })) << byKey;
    testsupport::SaveWindowPng(d->Handle(), byKey ? L"after-apply-by-key" : L"after-apply-by-click");
    EXPECT_EQ(applied.size(), 1u);
    d->Close();
    Application::ProcessMessages();
    CreateDefaultSettings(root);
    smooth = Folder(L"smoothMotion");
  }
}

// The Menu key or Shift+F10 on a node that has no menu shows nothing and swallows the Esc that
// follows, which the user means for the menu that did not come: the dialog stays with its
// changes and the keys go on in the tree. Only that next Esc: after another key, or a second
// time, Esc is Cancel as ever.
TEST_F(EditorTest, TheMenuKeyOnANodeWithoutAMenuSwallowsTheNextEscape) {
  ZetPtr<IFolder> smooth = Folder(L"smoothMotion"), deinterlacing = Folder(L"deinterlacing");
  struct Case {
    const char* what;
    std::vector<WORD> menu;  // the chord that asks for the menu
    WORD between;            // a key between it and the Esc, 0: none
    bool stays;              // the first Esc leaves the dialog open
  } cases[] = {
      {"Menu key, Esc", {VK_APPS}, 0, true},
      {"Shift+F10, Esc", {VK_SHIFT, VK_F10}, 0, true},
      {"Menu key, Down, Esc", {VK_APPS}, VK_DOWN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d && Select(d, smooth.get()));
    ASSERT_TRUE(UiDriver::Click(d->Ctl<CheckBox>("SmoothMotionCheck")));
    ASSERT_TRUE(d->ApplyBtn->Enabled());
    TreeView& tree = *d->TreeView1;
    ASSERT_TRUE(Select(d, deinterlacing.get()));
    const RECT r = tree.NodeRect(tree.Selected());
    testsupport::SendClick(tree.Handle(), POINT{r.left + 8, (r.top + r.bottom) / 2});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == deinterlacing.get() && tree.Focused(); }));
    testsupport::SendChord(c.menu);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->FEscAfterNoMenu; })) << "the request never came";
    EXPECT_TRUE(testsupport::OpenMenuWindows().empty());
    const HTREEITEM next = reinterpret_cast<HTREEITEM>(
        SendMessageW(tree.Handle(), TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(tree.Selected())));
    ASSERT_TRUE(next);
    if (c.between) {
      testsupport::SendKey(c.between);
      ASSERT_TRUE(UiDriver::WaitFor([&] { return tree.Selected() == next; }));
    }
    testsupport::SendKey(VK_ESCAPE);
    if (c.stays) {
      // Down after the Esc shows when the Esc has been handled.
      testsupport::SendKey(VK_DOWN);
      ASSERT_TRUE(UiDriver::WaitFor([&] { return SettingsDialogs().empty() || tree.Selected() == next; }));
      ASSERT_EQ(SettingsDialogs().size(), 1u) << "the Esc closed the dialog";
      EXPECT_TRUE(tree.Focused()) << FocusName(d);
      EXPECT_TRUE(d->ApplyBtn->Enabled()) << "the change went";
      testsupport::SaveWindowPng(d->Handle(), L"menu-key-without-menu-escape");
      testsupport::SendKey(VK_ESCAPE);
    }
    EXPECT_TRUE(UiDriver::WaitFor([&] { return SettingsDialogs().empty(); })) << "Esc is no longer Cancel";
    EXPECT_TRUE(applied.empty());
    CreateDefaultSettings(root);
    smooth = Folder(L"smoothMotion");
    deinterlacing = Folder(L"deinterlacing");
  }
}

// A change of a device's type rebuilds the tree, which scrolls it sideways to show the selected
// long name; Up in the tree to a short name shows the tree from its left edge again, not
// "evices". So does Up after Down onto the long name.
TEST_F(EditorTest, KeyboardSelectionLeavesTheTreeNotScrolledSideways) {
  ZetPtr<IFolder> devices = Folder(L"devices");
  ZetPtr<IFolder> longName = AddDevice(root.get(), "devLong", "flatPanel",
                                       L"Projector in the cinema room with a name far too long for this tree");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, longName.get()));
  TreeView& tree = *d->TreeView1;
  auto& crt = d->Ctl<RadioButton>("CrtRadio");
  testsupport::SendClick(crt.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return dynamic_cast<IDevice*>(longName.get())->GetDeviceType() == "crt"; }));
  Application::ProcessMessages();
  testsupport::SaveWindowPng(d->Handle(), L"tree-long-name-retyped");
  // What shows the fault: the rebuilt tree is scrolled to the long name.
  ASSERT_GT(GetScrollPos(tree.Handle(), SB_HORZ), 0) << "the long name did not scroll the tree";
  tree.SetFocus();
  ASSERT_TRUE(UiDriver::WaitFor([&] { return tree.Focused(); }));
  for (int round = 0; round < 2; ++round) {
    testsupport::SendKey(VK_UP);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == devices.get(); })) << round;
    EXPECT_TRUE(UiDriver::WaitFor([&] { return GetScrollPos(tree.Handle(), SB_HORZ) == 0; }))
        << round << ": scrolled by " << GetScrollPos(tree.Handle(), SB_HORZ);
    EXPECT_GE(tree.NodeRect(tree.Selected()).left, 0) << round << ": the short name is cut on the left";
    testsupport::SaveWindowPng(d->Handle(), round ? L"tree-short-name-after-down-up" : L"tree-short-name-after-long");
    testsupport::SendKey(VK_DOWN);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == longName.get(); })) << round;
  }
}
