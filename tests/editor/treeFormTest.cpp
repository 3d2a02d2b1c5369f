// The settings dialog's frame: one dialog per PC, the tree, page choice and the remembered key.
#include <cstring>

#include "displaySystem.h"
#include "editorFixture.h"
#include "testSupport.h"
#include "treeFormPages.h"
#include "zetStrings.h"
#include "zetTools.h"

TEST_F(EditorTest, OneDialogPerPcAndTheCloseHookRunsOnceForTheLast) {
  // The hook is a lambda without captures, so its counter has to be static. It is set to zero
  // again on the next line because a static initialiser runs once per process, and a repeated run
  // of the test would start from the old count.
  static int closed = 0;
  closed = 0;
  OnLastSettingsDialogClosed = [] { ++closed; };
  TFRaveloSettings* a = Open("127.0.0.1");
  ASSERT_TRUE(a);
  EXPECT_TRUE(IsWindowVisible(a->Handle()));
  EXPECT_EQ(a->Caption(), L"Ravelo settings - \"Cinema\" (127.0.0.1)");
  EXPECT_TRUE(TreeFormDialogEntry().isOpen());
  EXPECT_TRUE(IsSettingsDialogOpen());  // what the tray program asks
  // Asking again for an address that already has a dialog hands back that dialog. Both the pointer
  // and the list size are checked, so neither a replacement nor a second entry would pass.
  EXPECT_EQ(Open("127.0.0.1"), a);
  EXPECT_EQ(SettingsDialogs().size(), 1u);
  TFRaveloSettings* b = Open("192.168.1.20");
  ASSERT_TRUE(b);
  EXPECT_NE(a, b);
  EXPECT_EQ(SettingsDialogs().size(), 2u);

  // The two dialogs leave by different ways, one by its Cancel button and one as a user closes a
  // window. With b still open after the first, the hook must not have run yet.
  UiDriver::Click(*a->CancelBtn);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(SettingsDialogs().size(), 1u);
  UiDriver::CloseByUser(*b);
  Application::ProcessMessages();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(SettingsDialogs().empty());
  EXPECT_FALSE(TreeFormDialogEntry().isOpen());
  EXPECT_FALSE(IsSettingsDialogOpen());
}

TEST_F(EditorTest, ADialogLeavesTheThreadsComStateAlone) {
  // COM belongs to the program (started once at its start); a dialog that started it for
  // itself would never balance it.
  auto singleThreaded = [] {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // CoGetApartmentType fails on a thread where COM was not started. The && then stops before
    // type, which nothing has set in that case, is read.
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_STA;
  };
  ASSERT_FALSE(singleThreaded());
  ASSERT_TRUE(Open());
  EXPECT_FALSE(singleThreaded());
}

TEST_F(EditorTest, TheLastKeyIsSelectedAgainAndEverySelectionIsRemembered) {
  // A key is the path of folder names below the root, joined by backslashes. It is both what Open
  // takes and what ReadLastKey gives back further down.
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\dithering");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SelectedFolder(), Folder(L"dithering").get());
  EXPECT_EQ(ShownPage(d), "DitheringTab");
  // The caption comes from the folder and not from the page: the page is named DitheringTab, its
  // tab reads "dithering".
  EXPECT_EQ(d->PageControl1->Page(d->PageControl1->ActivePageIndex())->Caption(), L"dithering");
  ASSERT_TRUE(Select(d, Folder(L"screenshots").get()));
  EXPECT_EQ(ShownPage(d), "ScreenshotTab");
  // The selection alone has stored the new key; the dialog is still open and nothing was applied.
  EXPECT_EQ(ReadLastKey(), "rendering\\screenshots");
  // Only the page itself shows a tab.
  int visibleTabs = 0;
  // TabVisible counts as 0 or 1 here, so the sum is the number of pages that show a tab.
  for (int i = 0; i < d->PageControl1->PageCount(); ++i) visibleTabs += d->PageControl1->Page(i)->TabVisible();
  EXPECT_EQ(visibleTabs, 1);
}

TEST_F(EditorTest, WithoutAKeyTheFirstNodeIsSelected) {
  // A key is given, but it leads to no folder. The dialog must then fall back to the first node
  // instead of opening with nothing selected.
  TFRaveloSettings* d = Open("127.0.0.1", "no\\such\\key");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SelectedFolder(), Folder(L"devices").get());
  EXPECT_EQ(ShownPage(d), "DevicesTab");
}

TEST_F(EditorTest, AnUnknownDeviceWinsOverTheLastKeyAndItsListOpens) {
  AddDevice(root.get(), "dev1", "flatPanel", L"Living room TV");
  // The unknown device is the second one, so a dialog that simply picked the first device would
  // fail. The stored key is a valid one too, which shows that the unknown device takes precedence
  // over it.
  ZetPtr<IFolder> unknown = AddDevice(root.get(), "dev2", "unknown", L"New display");
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\dithering");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SelectedFolder(), unknown.get());
  HTREEITEM devices = NodeOf(*d->TreeView1, Folder(L"devices").get());
  EXPECT_TRUE(d->TreeView1->Expanded(devices));
}

TEST_F(EditorTest, ScreenConfigIsShownForProjectorsOnly) {
  ZetPtr<IFolder> panel = AddDevice(root.get(), "dev1", "flatPanel", L"Panel");
  ZetPtr<IFolder> beamer = AddDevice(root.get(), "dev2", "beamer", L"Projector");
  ZetPtr<IFolder> panelScreen = panel->FindFolder(L"screenConfig", false);
  ZetPtr<IFolder> beamerScreen = beamer->FindFolder(L"screenConfig", false);
  // Both devices do have the folder. The missing node below is therefore the tree's choice by
  // device type, and not a folder that was never there.
  ASSERT_TRUE(panelScreen && beamerScreen);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  EXPECT_FALSE(NodeOf(*d->TreeView1, panelScreen.get()));
  EXPECT_TRUE(NodeOf(*d->TreeView1, beamerScreen.get()));
}

TEST_F(EditorTest, ThePageFollowsTypeTabNameAndVersion) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  struct Case {
    const wchar_t* folder;
    int tabCompatibleBump;  // added to the page's own version through a fresh folder
    const char* page;
  };
  // Pages by TabName, version limits and the folder without a page.
  EXPECT_EQ(d->PageForFolder(Folder(L"smoothMotion").get())->Name(), "SmoothMotionTab");
  EXPECT_EQ(d->PageForFolder(Folder(L"3dSettings").get())->Name(), "Thr3dTab");
  EXPECT_EQ(d->PageForFolder(Folder(L"processing").get())->Name(), "ProfileParentTab");
  EXPECT_EQ(d->PageForFolder(Folder(L"devices").get())->Name(), "DevicesTab");

  // Each text gives the folder's type, two names, the page's name and two version numbers.
  // ScreenTab takes a second number up to 30 and ScreenshotTab up to 36; one more leads to
  // TooOldTab. A page name must match in case as well, an empty one gives the plain FolderTab, and
  // a profileRoot gets its own page whatever name it carries.
  struct Row {
    const wchar_t* text;
    const char* page;
  } rows[] = {
      {L"[folder\\x\\x\\ScreenTab\\1\\30\\]\n[/folder]", "ScreenTab"},
      {L"[folder\\x\\x\\ScreenTab\\1\\31\\]\n[/folder]", "TooOldTab"},
      {L"[folder\\x\\x\\ScreenshotTab\\1\\36\\]\n[/folder]", "ScreenshotTab"},
      {L"[folder\\x\\x\\ScreenshotTab\\1\\37\\]\n[/folder]", "TooOldTab"},
      {L"[folder\\x\\x\\NoSuchTab\\1\\1\\]\n[/folder]", "UnknownTab"},
      {L"[folder\\x\\x\\screenshottab\\1\\1\\]\n[/folder]", "UnknownTab"},
      {L"[folder\\x\\x\\\\0\\0\\]\n[/folder]", "FolderTab"},
      {L"[profileRoot\\x\\x\\ScreenshotTab\\1\\1\\]\n[/profileRoot]", "ProfileRootTab"},
  };
  for (const Row& r : rows) {
    // The folder is parsed by itself and never joins the dialog's tree, so PageForFolder has to
    // decide from the folder alone.
    ZetPtr<IFolder> f = ParseTree(r.text);
    ASSERT_TRUE(f) << r.page;
    EXPECT_EQ(d->PageForFolder(f.get())->Name(), r.page) << r.page;
  }
}

TEST_F(EditorTest, AFolderTooNewForItsPageIsShownButNeverWritten) {
  ZetPtr<IFolder> tree;
  int pos = 1;
  // Both folders name the same page, but "newer" asks for version 37, one above what the page
  // takes. Their stored values differ, + against -, so settings of "older" written into "newer" by
  // mistake would change the exported text.
  ParseSettingsText(L"test",
                    L"[folder\\root\\root\\\\0\\0\\]\n"
                    L"[folder\\older\\older\\ScreenshotTab\\1\\1\\]\n"
                    L"<boolean\\customScreenshotZoom\\z\\help\\+\\0\\->\n[/folder]\n"
                    L"[folder\\newer\\newer\\ScreenshotTab\\1\\37\\]\n"
                    L"<boolean\\customScreenshotZoom\\z\\help\\-\\0\\->\n[/folder]\n[/folder]",
                    pos, tree, nullptr);
  ASSERT_TRUE(tree);
  TFRaveloSettings* d = Open("127.0.0.1", "older", tree);
  ASSERT_TRUE(d);
  EXPECT_EQ(ShownPage(d), "ScreenshotTab");
  ZetPtr<IFolder> newer = tree->FindFolder(L"newer", false);
  ASSERT_TRUE(Select(d, newer.get()));
  EXPECT_EQ(ShownPage(d), "TooOldTab");
  const std::string before = tree->Export();
  // Called directly, as if a control had reported a change. With the too new folder selected this
  // must write nothing, which the equal export before and after proves for the whole tree.
  d->AnyChange(nullptr);
  EXPECT_EQ(tree->Export(), before);
}

TEST_F(EditorTest, RenamingADeviceRebuildsTheNodesAfterIt) {
  ZetPtr<IFolder> a = AddDevice(root.get(), "dev1", "flatPanel", L"A");
  ZetPtr<IFolder> b = AddDevice(root.get(), "dev2", "flatPanel", L"B");
  ZetPtr<IFolder> c = AddDevice(root.get(), "dev3", "flatPanel", L"C");
  TFRaveloSettings* d = Open("127.0.0.1", "devices\\dev1");
  ASSERT_TRUE(d);
  HTREEITEM nodeA = NodeOf(*d->TreeView1, a.get());
  HTREEITEM nodeC = NodeOf(*d->TreeView1, c.get());
  // The open node serves as a mark. Windows may reuse the handle of a deleted node, so a changed
  // or equal handle would prove little, but a node made anew starts closed.
  d->TreeView1->Expand(nodeC);
  b->SetName(L"Beta");
  d->RebuildTree(false, "");
  // The node before the renamed one keeps its handle, so it was not rebuilt. That is also why the
  // selection on it survives.
  EXPECT_EQ(NodeOf(*d->TreeView1, a.get()), nodeA);
  HTREEITEM nodeB = NodeOf(*d->TreeView1, b.get());
  ASSERT_TRUE(nodeB);
  EXPECT_EQ(d->TreeView1->Text(nodeB), L"Beta");
  HTREEITEM newC = NodeOf(*d->TreeView1, c.get());
  ASSERT_TRUE(newC);
  EXPECT_FALSE(d->TreeView1->Expanded(newC));
  EXPECT_EQ(d->SelectedFolder(), a.get());
}

namespace {

// The page control's tab band as the screen shows it, once its painting has settled: read as it
// is, without painting anything again. Saved as <name>.png for a look. Empty when a capture
// failed.
std::vector<unsigned char> TabBand(TFRaveloSettings* d, const std::wstring& name) {
  HWND pages = d->PageControl1->Handle();
  RECT band{}, pane{};
  GetClientRect(pages, &band);
  pane = band;
  // With FALSE the message turns the control's full rectangle into the area left for the pages.
  // The top of that area is the lower edge of the tab band.
  SendMessageW(pages, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&pane));
  band.bottom = pane.top;
  // A RECT is laid out as two points, so both corners are moved in one call from the control's
  // coordinates to those of the screen, which the capture reads.
  MapWindowPoints(pages, nullptr, reinterpret_cast<POINT*>(&band), 2);
  std::vector<unsigned char> px, prev;
  // Two equal captures in a row count as settled. The first round compares with an empty prev, so
  // at least two are taken; after 20 rounds of 100 ms the wait ends even if the picture still
  // changes.
  for (int i = 0; i < 20; ++i) {
    // The condition is never true, so this waits the full 100 ms.
    UiDriver::WaitFor([] { return false; }, 100);
    if (!testsupport::CaptureScreenRect(band, px)) return {};
    if (px == prev) break;
    prev.swap(px);
  }
  testsupport::WritePng(testsupport::ArtifactDir() + name + L".png", px, band.right - band.left,
                        band.bottom - band.top);
  return px;
}

// Two captures compare equal also when both failed or caught an empty band: each must hold the
// whole band and show the tabs, that is more than one colour.
testing::AssertionResult ShowsTheBand(const std::vector<unsigned char>& px, const char* which) {
  if (px.empty()) return testing::AssertionFailure() << "the " << which << " capture failed";
  // A pixel takes four bytes. Starting with the second one, the three colour bytes are compared
  // with those of the first pixel; the fourth byte holds no colour and is left out.
  for (size_t i = 4; i < px.size(); i += 4)
    if (memcmp(&px[i], &px[0], 3) != 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the " << which << " capture shows one colour only";
}

}  // namespace

// The name typed on a device or group page is its tab's caption at once, with nothing of the
// longer old one left beside it: the band shows what a dialog opened on the renamed folder shows.
TEST_F(EditorTest, ARenameShowsExactlyTheNewNameOnTheTab) {
  ZetPtr<IFolder> device = AddDevice(root.get(), "dev1", "flatPanel", L"new device");
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ZetPtr<IFolder> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"Profile 1");
  ASSERT_TRUE(group);
  const std::wstring groupName = group->GetName();
  struct Case {
    IFolder* folder;
    const char* edit;
    std::wstring before;
    const wchar_t* typed;  // "\b" clears the name
    const wchar_t* after;
  } cases[] = {
      {device.get(), "DeviceNameEdit", L"new device", L"Beamer", L"Beamer"},
      {group.get(), "ProfileRootNameEdit", groupName, L"HDR", L"HDR"},
      {group.get(), "ProfileRootNameEdit", groupName, L"\b", L""},
  };
  for (const Case& c : cases) {
    // The group is used by two cases, and the earlier one leaves it named "HDR". Setting the name
    // back before the dialog opens gives each case its own starting text.
    c.folder->SetName(c.before);
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d && Select(d, c.folder));
    auto& edit = d->Ctl<Edit>(c.edit);
    testsupport::SendClick(edit.Handle(), POINT{5, 5});
    // The click is sent as input and takes effect later. Text typed before the edit has the focus
    // would go elsewhere.
    ASSERT_TRUE(UiDriver::WaitFor([&] { return edit.Focused(); }));
    edit.SelectAll();
    testsupport::SendText(c.typed);
    // The typed text replaces the selection, and "\b" deletes it and leaves an empty name. The
    // folder takes the name while messages are handled, so it is polled for and not read at once.
    ASSERT_TRUE(UiDriver::WaitFor([&] { return c.folder->GetName() == c.after; })) << WideToAnsi(c.after);
    EXPECT_EQ(d->PageControl1->ActivePage()->Caption(), c.after);
    // c refers to the array element itself, so the difference of the addresses is the case's
    // index: 0, 1 or 2. It keeps the saved pictures of the cases apart.
    const std::wstring shot = L"settingsTabBand-" + std::to_wstring(&c - cases);
    const std::vector<unsigned char> renamed = TabBand(d, shot + L"-renamed");
    EXPECT_TRUE(ShowsTheBand(renamed, "renamed")) << WideToAnsi(c.after);
    // The dialog is closed and the queue emptied before the next Open, so that the second band
    // comes from a newly built dialog. The remembered key leads it back to the same folder.
    d->Close();
    Application::ProcessMessages();
    d = Open("127.0.0.1", ReadLastKey());
    ASSERT_TRUE(d && d->SelectedFolder() == c.folder);
    const std::vector<unsigned char> fresh = TabBand(d, shot + L"-fresh");
    EXPECT_TRUE(ShowsTheBand(fresh, "fresh")) << WideToAnsi(c.after);
    EXPECT_TRUE(renamed == fresh) << "the tab band after typing \"" << WideToAnsi(c.after)
                                  << "\" differs from a fresh dialog's";
    d->Close();
    Application::ProcessMessages();
  }
}

// A key in a device's name relabels its node and nothing else of the tree (a rebuild asks every
// node, which with many devices costs more than a frame); a new device type still rebuilds, as it
// changes the node's picture.
TEST_F(EditorTest, AKeyInADeviceNameTouchesOnlyItsNodeAndANewTypeChangesItsPicture) {
  // With 40 devices a rebuild would send far more messages than the 8 allowed per key, so the
  // limit tells the two ways apart. The device comes from the middle, with others on both sides.
  for (int i = 0; i < 40; ++i) AddDevice(root.get(), "dev" + std::to_string(i), "flatPanel", L"Panel " + std::to_wstring(i));
  ZetPtr<IFolder> device = root->FindFolder(L"devices", false)->GetFolder(20);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, device.get()));
  TreeView& tree = *d->TreeView1;
  const HTREEITEM node = tree.Selected();
  TreeMessageCount treeMessages(tree);
  auto& edit = d->Ctl<Edit>("DeviceNameEdit");
  testsupport::SendClick(edit.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return edit.Focused(); }));
  // The caret goes behind the last character, so the keys append to the name. typed can then
  // follow by adding the same letter.
  testsupport::SendKey(VK_END);
  std::wstring typed = device->GetName();
  for (wchar_t ch : std::wstring(L"ab")) {
    typed += ch;
    // Set to zero just before each key, so that selecting the node, the click and the previous key
    // do not count against the limit.
    treeMessages.sent = 0;
    testsupport::SendText(std::wstring(1, ch));
    ASSERT_TRUE(UiDriver::WaitFor([&] { return device->GetName() == typed; }));
    EXPECT_LE(treeMessages.sent, 8) << "one key sent " << treeMessages.sent << " messages to the tree";
    EXPECT_EQ(tree.Text(node), typed);
    EXPECT_EQ(tree.Selected(), node);
    EXPECT_EQ(d->PageControl1->ActivePage()->Caption(), typed);
  }
  // Asks the control itself for the picture, and for the node selected at that moment: the rebuild
  // after a type change may give the device another node, so the handle kept above is not used.
  auto image = [&] {
    TVITEMW it{};
    it.mask = TVIF_IMAGE;
    it.hItem = tree.Selected();
    SendMessageW(tree.Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return it.iImage;
  };
  ASSERT_EQ(image(), d->FFlatPanel);
  auto& beamer = d->Ctl<RadioButton>("BeamerRadio");
  testsupport::SendClick(beamer.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return dynamic_cast<IDevice*>(device.get())->GetDeviceType() == "beamer"; }));
  EXPECT_EQ(image(), d->FBeamer);
  EXPECT_EQ(d->SelectedFolder(), device.get());
  EXPECT_EQ(tree.Text(tree.Selected()), typed);
}

namespace {

// The tree with its frame and scroll bars as the screen shows it, once its painting has settled.
std::vector<unsigned char> TreeOnScreen(HWND tree) {
  RECT r{};
  // The window rectangle is already in screen coordinates and includes frame and scroll bars, so
  // it needs no mapping, unlike the band in TabBand.
  GetWindowRect(tree, &r);
  std::vector<unsigned char> px, prev;
  // Settled means two equal captures in a row, with at most 20 tries.
  for (int i = 0; i < 20; ++i) {
    UiDriver::WaitFor([] { return false; }, 100);
    if (!testsupport::CaptureScreenRect(r, px)) return {};
    if (px == prev) break;
    prev.swap(px);
  }
  return px;
}

}  // namespace

// A rename in a tree long enough to scroll repaints only what it changed: what shows after each
// key, a shorter name over a longer one and a name too wide for the tree (its scroll bar comes),
// is what the tree shows painted whole.
TEST_F(EditorTest, ARenameInAScrollingTreeShowsWhatAWholeRepaintShows) {
  for (int i = 0; i < 60; ++i) AddDevice(root.get(), "dev" + std::to_string(i), "flatPanel", L"Panel " + std::to_wstring(i));
  ZetPtr<IFolder> device = root->FindFolder(L"devices", false)->GetFolder(20);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, device.get()));
  TreeView& tree = *d->TreeView1;
  // The rest of the test needs a tree that scrolls; 60 devices must be more than fit, and this
  // stops the test if they do.not.
  ASSERT_TRUE(GetWindowLongW(tree.Handle(), GWL_STYLE) & WS_VSCROLL);
  auto& edit = d->Ctl<Edit>("DeviceNameEdit");
  testsupport::SendClick(edit.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return edit.Focused(); }));
  const std::wstring wide = L"A projector with a name far wider than the tree";
  // The order matters: a short name over a longer one, then one wider than the tree, then a single
  // letter over the widest, where the most old text could be left behind.
  for (const std::wstring& name : {std::wstring(L"Pj"), wide, std::wstring(L"X")}) {
    edit.SelectAll();
    testsupport::SendText(name);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return device->GetName() == name; })) << WideToAnsi(name);
    EXPECT_EQ(tree.Text(tree.Selected()), name);
    // Taken before the forced repaint below, which would wipe away any remains the rename had
    // left.
    const std::vector<unsigned char> typed = TreeOnScreen(tree.Handle());
    testsupport::SaveWindowPng(d->Handle(), L"settingsTreeRename-" + std::to_wstring(name.size()));
    // Marks the whole tree with its frame as needing paint and, by RDW_UPDATENOW, has it painted
    // before the call returns.
    RedrawWindow(tree.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const std::vector<unsigned char> whole = TreeOnScreen(tree.Handle());
    // Checking one capture is enough: if the other one failed, it is empty and the comparison
    // below fails.
    ASSERT_FALSE(whole.empty());
    EXPECT_TRUE(typed == whole) << "after typing \"" << WideToAnsi(name) << "\" the tree differs from its whole repaint";
    if (name == wide) EXPECT_TRUE(GetWindowLongW(tree.Handle(), GWL_STYLE) & WS_HSCROLL);
  }
  // The node's row scrolled away (a click into the bar below its thumb: a page down) while its
  // name is typed: back on screen (a click above the thumb), it shows what a whole repaint shows.
  const HWND tw = tree.Handle();
  RECT client{};
  GetClientRect(tw, &client);
  // A row that shows in part counts as shown. It is away once its bottom is at or above 0, or its
  // top at or below the client area's lower edge.
  auto shown = [&] {
    const RECT r = tree.NodeRect(tree.Selected());
    return r.bottom > 0 && r.top < client.bottom;
  };
  for (int page = 0; page < 4 && shown(); ++page) {
    const int top = GetScrollPos(tw, SB_VERT);
    // The scroll bar lies outside the client area, so 8 pixels right of its edge is inside the
    // bar. 30 pixels above the bottom is meant to miss the arrow button and hit the shaft below
    // the thumb.
    testsupport::SendClick(tw, POINT{client.right + 8, client.bottom - 30});
    // The position has to have moved before shown() is asked again; otherwise the loop would use
    // up its four pages on clicks not yet handled.
    ASSERT_TRUE(UiDriver::WaitFor([&] { return GetScrollPos(tw, SB_VERT) > top; }));
  }
  ASSERT_FALSE(shown()) << "the row is still on screen at " << tree.NodeRect(tree.Selected()).top;
  // The clicks went to the tree's scroll bar, so the edit is clicked again and its focus awaited
  // before the typing.
  testsupport::SendClick(edit.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return edit.Focused(); }));
  edit.SelectAll();
  const std::wstring unseen = L"Typed while away";
  testsupport::SendText(unseen);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return device->GetName() == unseen; }));
  for (int page = 0; page < 4 && !shown(); ++page) {
    const int top = GetScrollPos(tw, SB_VERT);
    // SM_CYVSCROLL is the height of the arrow button. Four pixels below it the click lands in the
    // shaft above the thumb, which scrolls a page up.
    testsupport::SendClick(tw, POINT{client.right + 8, GetSystemMetrics(SM_CYVSCROLL) + 4});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return GetScrollPos(tw, SB_VERT) < top; }));
  }
  ASSERT_TRUE(shown()) << "the row is not back on screen";
  EXPECT_EQ(tree.Text(tree.Selected()), unseen);
  const std::vector<unsigned char> typed = TreeOnScreen(tw);
  testsupport::SaveWindowPng(d->Handle(), L"settingsTreeRename-away");
  RedrawWindow(tw, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const std::vector<unsigned char> whole = TreeOnScreen(tw);
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(typed == whole) << "after typing with the row scrolled away the tree differs from its whole repaint";
}

TEST_F(EditorTest, DevicePicturesFollowTheDeviceType) {
  ZetPtr<IFolder> beamer = AddDevice(root.get(), "dev1", "beamer", L"Projector");
  ZetPtr<IFolder> panel = AddDevice(root.get(), "dev2", "flatPanel", L"Panel");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  int image = 0, selected = 0;
  d->GetDeviceImageIndex(beamer.get(), image, selected);
  EXPECT_EQ(image, d->FBeamer);
  // Were the picture missing from the list, both sides of the check above could be -1 and still
  // agree.
  EXPECT_NE(d->FBeamer, -1);
  d->GetDeviceImageIndex(panel.get(), image, selected);
  EXPECT_EQ(image, d->FFlatPanel);
  // A folder that holds others has one picture at rest and another when selected, here 4 and 6.
  d->GetDeviceImageIndex(Folder(L"rendering").get(), image, selected);
  EXPECT_EQ(image, 4);
  EXPECT_EQ(selected, 6);
  d->GetDeviceImageIndex(Folder(L"dithering").get(), image, selected);
  EXPECT_EQ(image, d->FSetting);
}

namespace {
// Every picture of the list drawn on white, side by side: white where it is transparent.
std::vector<DWORD> DrawnOnWhite(HIMAGELIST list) {
  const int n = ImageList_GetImageCount(list);
  BITMAPINFO bi{};
  // The negative height makes the bitmap top-down: row 0 is the top one, and pixel (x, y) lies at
  // y * 16 * n + x. At 32 bits a pixel the rows have no padding.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 16 * n, -16, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 16 * n, 16};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  for (int i = 0; i < n; ++i) ImageList_Draw(list, i, dc, 16 * i, 0, ILD_TRANSPARENT);
  // GDI may hold drawing calls back in a batch. They must be carried out before the bitmap's
  // memory is read directly.
  GdiFlush();
  std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + 16 * 16 * n);
  // The pixels are copied by now. The bitmap has to leave the device context before it is deleted,
  // as GDI does not delete an object that is still selected.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return pixels;
}
}  // namespace

// The tree's pictures are the same in a second dialog, their background still transparent.
TEST_F(EditorTest, EveryDialogShowsTheSamePicturesOnATransparentBackground) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  const std::vector<DWORD> first = DrawnOnWhite(d->ImageList24);
  const int n = ImageList_GetImageCount(d->ImageList24);
  ASSERT_EQ(n, 16);  // eight of folders and sheets, eight of devices and kinds
  for (int i = 0; i < n; ++i) {
    // In the first row, picture i starts at pixel 16 * i, so this is its top left corner. The mask
    // drops the highest byte, which is no colour.
    EXPECT_EQ(first[size_t(16 * i)] & 0xFFFFFF, 0xFFFFFFu) << "picture " << i << " has no transparent corner";
    int drawn = 0;
    // Counts the pixels that are not white. With 16 pictures a row is 256 pixels, so in picture 3
    // the pixel at x = 2, y = 1 has the index 256 + 48 + 2 = 306.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) drawn += (first[size_t(y * 16 * n + 16 * i + x)] & 0xFFFFFF) != 0xFFFFFF;
    // More than 20 of the 256 pixels must be drawn, so an empty picture fails although its corner
    // is transparent.
    EXPECT_GT(drawn, 20) << "picture " << i;
  }
  d->Close();
  Application::ProcessMessages();
  d = Open();
  ASSERT_TRUE(d);
  EXPECT_EQ(DrawnOnWhite(d->ImageList24), first);
}

TEST_F(EditorTest, TheOutputDeviceListOffersTheOtherDevicesAndNew) {
  ZetPtr<IFolder> receiver = AddDevice(root.get(), "dev1", "receiver", L"AV receiver");
  AddDevice(root.get(), "dev2", "flatPanel", L"TV");
  AddDevice(root.get(), "dev3", "beamer", L"Projector");
  ZetPtr<IFolder> id;
  NewIdFolder("id1", "id", L"identification", id);
  // The identification belongs to dev1, which makes dev1 the device that its own list must leave
  // out.
  ASSERT_TRUE(id && receiver->AddFolder(id));
  auto output = ZetCast<IStringValue>(id->FindValue("outputDevice", false));
  ASSERT_TRUE(output);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // The test adds the combo itself under the name of the real one; FillOutputDeviceCombo is given
  // nothing but the folder and fills this control.
  auto* combo = d->Add<ComboBox>(ControlArgs{"OutputDeviceCombo", L"", 0, 0, 100, 21});
  struct Case {
    const wchar_t* stored;
    // dev2 and dev3 are the entries 0 and 1. The device itself is not in the list and an empty
    // value names none, so both fall back to entry 0.
    int selected;
  } cases[] = {{L"dev3", 1}, {L"dev2", 0}, {L"dev1", 0}, {L"", 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(output->SetValue(c.stored));
    d->FillOutputDeviceCombo(id.get());
    // Three entries after every round: filling again replaces the list and does not add to it.
    ASSERT_EQ(combo->Count(), 3) << c.stored;
    EXPECT_EQ(combo->Item(0), L"dev2");
    EXPECT_EQ(combo->Item(1), L"dev3");
    EXPECT_EQ(combo->Item(2), L"new");
    EXPECT_EQ(combo->ItemIndex(), c.selected) << c.stored;
  }
}

namespace {

// One display whose monitor carries the given EDID; counts the modes timer's walks.
class OneDisplay : public TDisplaySystemTable {
 public:
  int walks = 0;
  explicit OneDisplay(const std::string& edid) {
    Adapter a;
    a.device = {L"\\\\.\\DISPLAY1", L"Simulated adapter", L"PCI\\VEN_0000", L"", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP};
    a.monitors = {{{L"\\\\.\\DISPLAY1\\Monitor0", L"TV",
                    L"\\\\?\\DISPLAY#TST0001#5&1&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", L"", 3},
                   edid,
                   L""}};
    adapters.push_back(a);
  }
  // Counts the call and passes on the base class's answer unchanged, so a test can wait for walks
  // without altering what they find.
  std::vector<HMONITOR> Monitors() override {
    ++walks;
    return TDisplaySystemTable::Monitors();
  }
};

}  // namespace

TEST_F(EditorTest, CustomModesShowOnlyBesideTheModesOfAnActiveLocalDevice) {
  ZetPtr<IFolder> tv = AddDevice(root.get(), "dev1", "flatPanel", L"TV");
  ZetPtr<IFolder> id;
  NewIdFolder("id1", "edid", L"identification", id);
  ASSERT_TRUE(id && tv->AddFolder(id));
  // The device's display is attached: the modes timer's walk finds it and leaves the tab as the
  // page load set it. (Without it the first tick hides the tab, whenever the machine gets to it.)
  // The EDID has no detailed timing, so the walk lists no modes.
  std::string edid(128, '\0');
  // The length 8 is needed because the header begins with a zero byte, at which a plain C string
  // would end. Eight bytes replace eight, so the block stays 128 long. The folder and the display
  // get the same bytes, which is how the walk matches them.
  edid.replace(0, 8, std::string("\0\xFF\xFF\xFF\xFF\xFF\xFF\0", 8));
  ZetCast<IBinaryValue>(id->FindValue("edid", false))->SetValue(edid);
  OneDisplay display(edid);
  SetDisplaySystem(&display);
  // A failed ASSERT returns early, and the display system would then keep pointing to a local that
  // is gone. Declared after display, this object is destroyed first and takes the pointer back in
  // time.
  struct Restore {
    ~Restore() { SetDisplaySystem(nullptr); }
  } restore;
  ZetPtr<IFolder> modes = tv->FindFolder(L"displayModes", false);
  ASSERT_TRUE(modes);
  // A page that was not made yet counts as hidden, just like one whose tab is off.
  auto tabOf = [](TFRaveloSettings* d, const char* page) {
    TabSheet* p = d->Page(page);
    return p && p->TabVisible();
  };
  // Four combinations are tried, and the custom modes may show in just one of them: an active
  // device on 127.0.0.1.
  for (bool active : {false, true}) {
    ZetCast<IIDFolder>(id)->SetActive(active);
    for (const char* ip : {"127.0.0.1", "192.168.1.20"}) {
      TFRaveloSettings* d = Open(ip);
      ASSERT_TRUE(d);
      d->FModesTimerPeriod = 10;
      // Read before the selection, so the two walks waited for are counted from here and not from
      // the dialogs before.
      const int walks = display.walks;
      ASSERT_TRUE(Select(d, modes.get()));
      // Two walks of the timer: the tab stands as the walks leave it.
      ASSERT_TRUE(UiDriver::WaitFor([&] { return display.walks >= walks + 2; }, 30000));
      EXPECT_EQ(ShownPage(d), "DisplayModesTab");
      // The std::string makes this a comparison of the text; two plain pointers would be compared
      // by address.
      EXPECT_EQ(tabOf(d, "CustomModesTab"), active && ip == std::string("127.0.0.1")) << ip << active;
      if (TabSheet* custom = d->Page("CustomModesTab")) EXPECT_EQ(L"Custom Modes", custom->Caption());
      // Choosing a folder of another kind must take both tabs away, the companion as well as the
      // page itself.
      ASSERT_TRUE(Select(d, Folder(L"dithering").get()));
      EXPECT_FALSE(tabOf(d, "CustomModesTab"));
      EXPECT_FALSE(tabOf(d, "DisplayModesTab"));
      d->Close();
      Application::ProcessMessages();
    }
  }
}

TEST(VersionLabel, ShowsTheRendererVersionInItsShortestForm) {
  // Packs four parts of 16 bits, the first one highest: v(1, 2, 3, 4) is 0x0001000200030004, the
  // layout of a file version.
  auto v = [](uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a << 48 | b << 32 | c << 16 | d; };
  EXPECT_EQ(RaveloVersionText(0, L"design"), L"design");
  EXPECT_EQ(RaveloVersionText(v(1, 2, 3, 777), L""), L"Ravelo v1.2.3  (test build)");
  EXPECT_EQ(RaveloVersionText(v(1, 2, 3, 4), L""), L"Ravelo v1.2.3.4");
  EXPECT_EQ(RaveloVersionText(v(1, 2, 0, 4), L""), L"Ravelo v1.2.0.4");
  EXPECT_EQ(RaveloVersionText(v(1, 2, 3, 0), L""), L"Ravelo v1.2.3");
  EXPECT_EQ(RaveloVersionText(v(0, 92, 0, 0), L""), L"Ravelo v0.92");
}

// The version label's file is read again when it was replaced, and a missing file has none.
TEST(VersionLabel, AReplacedFileIsReadAgain) {
  const std::wstring dir = ExeFolder();
  // Two files beside the program serve as sources, one with a version and one without, which reads
  // as 0. Both are checked first, as the results below rest on them.
  const std::wstring versioned = dir + L"zetToolsFixture.dll", plain = dir + L"Ravelo.ax";
  ASSERT_EQ(ReadFileVersionW(versioned), 0x0001000200030004u);
  ASSERT_EQ(ReadFileVersionW(plain), 0u);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id in the name keeps test runs at the same time from overwriting each other's
  // copy.
  const std::wstring file = std::wstring(temp) + L"keptVersion" + std::to_wstring(GetCurrentProcessId()) + L".ax";
  ASSERT_TRUE(CopyFileW(versioned.c_str(), file.c_str(), FALSE));
  EXPECT_EQ(KeptFileVersion(file), 0x0001000200030004u);
  EXPECT_EQ(KeptFileVersion(file), 0x0001000200030004u);
  EXPECT_EQ(RaveloVersionText(KeptFileVersion(file), L"Ravelo"), L"Ravelo v1.2.3.4");
  // The path stays the same and only the content changes, so an answer kept by path alone would
  // fail here, and again when the versioned file comes back.
  ASSERT_TRUE(CopyFileW(plain.c_str(), file.c_str(), FALSE));
  EXPECT_EQ(KeptFileVersion(file), 0u);
  ASSERT_TRUE(CopyFileW(versioned.c_str(), file.c_str(), FALSE));
  EXPECT_EQ(KeptFileVersion(file), 0x0001000200030004u);
  ASSERT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_EQ(KeptFileVersion(file), 0u);
}

TEST_F(EditorTest, EveryPageShowsSomethingAndCompanionTabsHaveReadableCaptions) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  for (const TPageDef& def : SettingsPages()) {
    // Asks for the page by name and has it made if need be, so pages that no folder of the fixture
    // leads to are looked at too.
    TabSheet* page = d->EnsurePage(def.name);
    ASSERT_TRUE(page) << def.name;
    size_t controls = 0;
    bool notBuilt = false;
    for (const auto& c : d->Controls())
      if (c->Parent() == page) {
        ++controls;
        notBuilt = notBuilt || c->Name() == "NotBuiltInfoLabel";
      }
    EXPECT_GT(controls, 0u) << def.name << " is a blank sheet";
    // The page's access keys: each once, none of the dialog's own ("&Apply").
    std::wstring keys = L"A";
    for (const auto& c : d->Controls()) {
      bool onPage = false;
      // Climbs through all the parents, so controls inside a group box or panel count as well. The
      // count above takes direct children of the page only.
      for (Control* p = c->Parent(); p && !onPage; p = p->Parent()) onPage = p == page;
      const wchar_t key = onPage ? AccessKeyOf(c->Caption()) : 0;
      if (!key) continue;
      EXPECT_EQ(std::wstring::npos, keys.find(key)) << def.name << ": " << c->Name() << " repeats a key";
      keys += key;
    }
    // The notice that a page is not built has to stand alone; any other control directly on the
    // page contradicts it.
    if (notBuilt) EXPECT_EQ(1u, controls) << def.name << " says it is not built, yet has controls";
  }
  const std::pair<const char*, const wchar_t*> captions[] = {
      {"Edid2Tab", L"Raw EDID"},           {"OutputDeviceTab", L"Output Device"},
      {"CustomModesTab", L"Custom Modes"}, {"YCMS1Tab", L"yCMS Measurements"},
  };
  // The loop above has made every page, so Page finds these without a check for null.
  for (const auto& [name, caption] : captions) EXPECT_EQ(caption, d->Page(name)->Caption()) << name;
  EXPECT_EQ(L"&Apply", d->ApplyBtn->Caption());
}
