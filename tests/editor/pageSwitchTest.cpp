// Pages and their companion pages are made when a folder first needs them, and a switch changes
// only the old page, the new one and the tab strip. What a user does must not tell: the
// keyboard reaches every folder and each shows its page with its companions filled, typing a
// name finds a folder, the last page comes back after a reopen, and the strip is set once per
// switch however many pages were made before.
#include <set>

#include "editorFixture.h"
#include "testSupport.h"
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

constexpr const wchar_t* kGamut =
    L"red, Yxy, 20, 0.64, 0.33\r\ngreen, Yxy, 70, 0.3, 0.6\r\nblue, Yxy, 7, 0.15, 0.06\r\nwhite, Yxy, 100, 0.3127, 0.329";

class PageSwitchTest : public EditorTest {
 protected:
  // A projector calibrated by yCMS with measurements, each device with an identification, one of
  // them a receiver's (which shows the output device page beside it).
  void SetUp() override {
    EditorTest::SetUp();
    projector = AddDevice(root.get(), "dev1", "beamer", L"Projector");
    receiver = AddDevice(root.get(), "dev2", "receiver", L"Receiver");
    ZetPtr<IFolder> id;
    NewIdFolder("dev1id", "id", L"identification", id);
    projector->AddFolder(id);
    NewIdFolder("dev2id", "id", L"identification", receiverId);
    receiver->AddFolder(receiverId);
    calibration = projector->FindFolder(L"calibration", false);
    ASSERT_TRUE(calibration);
    ZetCast<IStringValue>(calibration->FindValue("calibrate", false))->SetValue(L"calibrate this display by using yCMS");
    ZetCast<IStringValue>(calibration->FindValue("gamutMeasurements", false))->SetValue(kGamut);
  }

  // The captions of the tabs the user sees, in order.
  static std::vector<std::wstring> Tabs(TFRaveloSettings* d) {
    std::vector<std::wstring> tabs;
    for (int i = 0; i < d->PageControl1->PageCount(); ++i)
      if (d->PageControl1->Page(i)->TabVisible()) tabs.push_back(d->PageControl1->Page(i)->Caption());
    return tabs;
  }

  ZetPtr<IFolder> projector, receiver, receiverId, calibration;
};

TEST_F(PageSwitchTest, TheKeyboardReachesEveryFolderAndEachShowsItsPageWithItsCompanions) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  TreeView& tree = *d->TreeView1;
  std::set<IFolder*> seen;
  for (int step = 0; step < 300; ++step) {
    IFolder* f = d->SelectedFolder();
    ASSERT_TRUE(f);
    seen.insert(f);
    const std::string page = d->PageDefForFolder(f)->name;
    const std::wstring name(f->GetName());
    EXPECT_EQ(ShownPage(d), page) << WideToAnsi(name);
    const std::vector<std::wstring> tabs = Tabs(d);
    if (f == calibration.get()) {
      EXPECT_EQ(tabs, (std::vector<std::wstring>{L"calibration", L"yCMS Measurements"}));
      EXPECT_EQ(d->Ctl<ListView>("GamutListView").Count(), 4);
      EXPECT_EQ(d->Ctl<ListView>("GamutListView").ItemText(3, 0), L"white");
    } else if (f == receiverId.get()) {
      EXPECT_EQ(tabs, (std::vector<std::wstring>{L"Identification", L"Output Device"}));
      auto& combo = d->Ctl<ComboBox>("OutputDeviceCombo");
      ASSERT_EQ(combo.Count(), 2);
      EXPECT_EQ(combo.Item(0), L"dev1");
      EXPECT_EQ(combo.Item(1), L"new");
    } else if (page == "IdTab") {
      EXPECT_EQ(tabs, std::vector<std::wstring>{L"Identification"});
    } else {
      ASSERT_FALSE(tabs.empty()) << WideToAnsi(name);
      EXPECT_EQ(tabs.front(), DoubleAmpersands(name));
      if (page != "DisplayModesTab") EXPECT_EQ(tabs.size(), 1u) << WideToAnsi(name);
    }
    // A closed folder opens with the right arrow; the down arrow goes to the next folder.
    HTREEITEM node = tree.Selected();
    if (tree.FirstChild(node) && !tree.Expanded(node)) ASSERT_TRUE(UiDriver::PressKey(tree, VK_RIGHT));
    ASSERT_TRUE(UiDriver::PressKey(tree, VK_DOWN));
    if (d->SelectedFolder() == f) break;
  }
  EXPECT_EQ(static_cast<int>(seen.size()), tree.Count());
  EXPECT_GT(seen.size(), 30u);
}

TEST_F(PageSwitchTest, TypingAFolderNameSelectsItAndShowsItsPage) {
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
  ASSERT_TRUE(d);
  ASSERT_TRUE(UiDriver::Type(*d->TreeView1, L"dith"));
  EXPECT_EQ(d->SelectedFolder(), Folder(L"dithering").get());
  EXPECT_EQ(ShownPage(d), "DitheringTab");
  EXPECT_EQ(Tabs(d), std::vector<std::wstring>{L"dithering"});
  // A new word once the tree has stopped waiting for more letters.
  Sleep(1500);
  ASSERT_TRUE(UiDriver::Type(*d->TreeView1, L"user"));
  EXPECT_EQ(d->SelectedFolder(), Folder(L"ui").get());
  EXPECT_EQ(ShownPage(d), d->PageDefForFolder(Folder(L"ui").get())->name);
  EXPECT_EQ(ReadLastKey(), "ui");
}

TEST_F(PageSwitchTest, TheLastPageComesBackWithItsCompanionAfterAReopen) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, calibration.get()));
  const std::string key = ReadLastKey();
  EXPECT_EQ(key, "devices\\dev1\\calibration");
  d->Close();
  Application::ProcessMessages();
  ASSERT_TRUE(SettingsDialogs().empty());
  d = Open("127.0.0.1", key);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SelectedFolder(), calibration.get());
  EXPECT_TRUE(d->TreeView1->Focused());
  EXPECT_EQ(ShownPage(d), "CalibrationTab");
  EXPECT_EQ(Tabs(d), (std::vector<std::wstring>{L"calibration", L"yCMS Measurements"}));
  EXPECT_EQ(d->Ctl<ListView>("GamutListView").Count(), 4);
  // Only the page opened on was made.
  EXPECT_EQ(d->Page("DevicesTab"), nullptr);
}

// The yCMS page belongs to the calibration page only while its radio is on: a display calibrated
// otherwise shows one tab and makes no yCMS page, and the radio brings the tab (filled) and
// takes it away again.
TEST_F(PageSwitchTest, TheYcmsPageIsMadeOnlyWhenItsTabShows) {
  ZetCast<IStringValue>(calibration->FindValue("calibrate", false))->SetValue(L"this display is already calibrated");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, calibration.get()));
  EXPECT_EQ(ShownPage(d), "CalibrationTab");
  EXPECT_EQ(Tabs(d), std::vector<std::wstring>{L"calibration"});
  EXPECT_EQ(d->Page("YCMS1Tab"), nullptr);
  ASSERT_TRUE(UiDriver::Click(d->Ctl<RadioButton>("CalibrateYCmsRadio")));
  EXPECT_EQ(Tabs(d), (std::vector<std::wstring>{L"calibration", L"yCMS Measurements"}));
  ASSERT_NE(d->Page("YCMS1Tab"), nullptr);
  EXPECT_EQ(d->Ctl<ListView>("GamutListView").Count(), 4);
  ASSERT_TRUE(UiDriver::Click(d->Ctl<RadioButton>("AlreadyCalibratedRadio")));
  EXPECT_EQ(Tabs(d), std::vector<std::wstring>{L"calibration"});
  EXPECT_TRUE(IsWindowVisible(d->Ctl<Panel>("AlreadyCalibratedPanel").Handle()));
}

TEST_F(PageSwitchTest, ASwitchSetsTheTabStripOnceHoweverManyPagesWereMade) {
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
  ASSERT_TRUE(d);
  struct Strip {
    int set = 0, inserted = 0, deleted = 0, cleared = 0;
  } strip;
  d->PageControl1->OnMessage = [&strip](Control&, UINT msg, WPARAM, LPARAM, LRESULT&) {
    strip.set += msg == TCM_SETITEMW;
    strip.inserted += msg == TCM_INSERTITEMW;
    strip.deleted += msg == TCM_DELETEITEM;
    strip.cleared += msg == TCM_DELETEALLITEMS;
    return false;
  };
  ZetPtr<IFolder> smooth = Folder(L"smoothMotion"), dithering = Folder(L"dithering");
  auto switchTo = [&](IFolder* f) {
    strip = {};
    EXPECT_TRUE(Select(d, f));
    return strip;
  };
  auto once = [](const Strip& s) { return s.set == 1 && s.inserted == 0 && s.deleted == 0 && s.cleared == 0; };
  EXPECT_TRUE(once(switchTo(dithering.get())));  // made on this visit
  EXPECT_TRUE(once(switchTo(smooth.get())));
  // Every other page made, the same switch still sets the one tab.
  std::vector<ZetPtr<IFolder>> all;
  std::function<void(IFolder*)> collect = [&](IFolder* f) {
    for (int i = 0; i < f->FolderCount(); ++i) {
      all.push_back(f->GetFolder(i));
      collect(all.back().get());
    }
  };
  collect(root.get());
  for (const ZetPtr<IFolder>& f : all)
    if (NodeOf(*d->TreeView1, f.get())) Select(d, f.get());
  ASSERT_TRUE(Select(d, smooth.get()));
  const Strip s = switchTo(dithering.get());
  EXPECT_TRUE(once(s)) << s.set << " set, " << s.inserted << " inserted, " << s.deleted << " deleted, " << s.cleared
                       << " cleared";
  EXPECT_EQ(Tabs(d), std::vector<std::wstring>{L"dithering"});
  EXPECT_TRUE(IsWindowVisible(d->Page("DitheringTab")->Handle()));
  EXPECT_FALSE(IsWindowVisible(d->Page("SmoothMotionTab")->Handle()));
}

}  // namespace

// The companion pages by keyboard alone, pressed as real keys on the shown dialog: from the
// tree, Ctrl+Tab and Ctrl+Page Down go to the next tab and Ctrl+Shift+Tab and Ctrl+Page Up back,
// round the strip; Tab from the tree stops on the strip where the page has a companion, the
// arrows there move between the tabs, and Tab goes on into the page shown. A page without a
// companion leaves the strip out.
TEST_F(PageSwitchTest, CompanionPagesAreReachedByKeyboard) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, calibration.get()));
  auto focus = [d] {
    Control* c = Control::FromHandle(GetFocus());
    return c && c->OwnerForm() == d ? c->Name() : std::string("<none>");
  };
  ASSERT_TRUE(UiDriver::WaitFor([&] { return focus() == "TreeView1"; })) << focus();
  ASSERT_EQ(Tabs(d), (std::vector<std::wstring>{L"calibration", L"yCMS Measurements"}));
  struct Step {
    std::vector<WORD> keys;
    const char* page;
    const char* focus;
  } steps[] = {
      {{VK_CONTROL, VK_TAB}, "YCMS1Tab", "TreeView1"},
      {{VK_CONTROL, VK_TAB}, "CalibrationTab", "TreeView1"},
      {{VK_CONTROL, VK_SHIFT, VK_TAB}, "YCMS1Tab", "TreeView1"},
      {{VK_CONTROL, VK_PRIOR}, "CalibrationTab", "TreeView1"},
      {{VK_CONTROL, VK_NEXT}, "YCMS1Tab", "TreeView1"},
      {{VK_TAB}, "YCMS1Tab", "PageControl1"},
      {{VK_LEFT}, "CalibrationTab", "PageControl1"},
      {{VK_LEFT}, "CalibrationTab", "PageControl1"},
      {{VK_RIGHT}, "YCMS1Tab", "PageControl1"},
      {{VK_SHIFT, VK_TAB}, "YCMS1Tab", "TreeView1"},
  };
  int n = 0;
  for (const Step& s : steps) {
    testsupport::SendChord(s.keys);
    EXPECT_TRUE(UiDriver::WaitFor([&] { return ShownPage(d) == s.page && focus() == s.focus; }))
        << "step " << n << ": " << ShownPage(d) << ", focus " << focus();
    if (n == 8) testsupport::SaveWindowPng(d->Handle(), L"companion-tab-focused");
    ++n;
  }
  // Into the yCMS page: its measurements, filled.
  testsupport::SendKey(VK_TAB);
  testsupport::SendKey(VK_TAB);
  EXPECT_TRUE(UiDriver::WaitFor([&] {
    Control* c = Control::FromHandle(GetFocus());
    return c && c != d->PageControl1 && IsChild(d->Page("YCMS1Tab")->Handle(), c->Handle());
  })) << focus();
  EXPECT_EQ(d->Ctl<ListView>("GamutListView").Count(), 4);
  // Back in the tree, a folder whose page stands alone: Tab passes the strip.
  ASSERT_TRUE(Select(d, projector.get()));
  d->TreeView1->SetFocus();
  ASSERT_EQ(Tabs(d).size(), 1u);
  testsupport::SendChord({VK_CONTROL, VK_TAB});
  testsupport::SendKey(VK_TAB);
  EXPECT_TRUE(UiDriver::WaitFor([&] {
    Control* c = Control::FromHandle(GetFocus());
    return c && c != d->PageControl1 && c->OwnerForm() == d && c != d->TreeView1;
  })) << focus();
  EXPECT_TRUE(IsChild(d->PageControl1->ActivePage()->Handle(), GetFocus())) << focus();
  EXPECT_EQ(ShownPage(d), d->PageDefForFolder(projector.get())->name);
}
