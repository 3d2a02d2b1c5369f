// Editing the tree's shape: EDID paste, drag and drop, context menus, the Delete key, device copy
// and delete, and the device page's receiver restructuring.
#include <functional>

#include "editorFixture.h"
#include "testSupport.h"
#include "treeFormEdit.h"
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

// The menu hook is a plain function pointer and can't capture anything, so the text it was shown
// and the answer it must give pass through these globals. SetUp clears both before each test.
std::wstring gMenuText;
// The answer is the item's position counted from 1, with separators left out: in "Create profile
// group|-|Copy|Delete", 2 is Copy and 3 is Delete. 0 chooses nothing, which lets a test read a
// menu's text without running a command.
uint32_t gMenuAnswer = 0;
// Stands in for the popup menu: it records the item texts and returns at once, so
// TreeView1ContextPopup runs to its end without a menu loop waiting for a user.
uint32_t AnswerMenu(const std::wstring& text) {
  gMenuText = text;
  return gMenuAnswer;
}

// A 128-byte block: the header, manufacturer "ABC", the rest counting up.
std::string EdidBlock() {
  std::string b(128, '\0');
  const unsigned char head[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x04, 0x43};
  // Bytes 0 to 7 are the fixed EDID header. 0x04 0x43 holds three five-bit letters, 00001 00010
  // 00011, which are A, B and C. From index 10 on each byte equals its index, up to 0x7F at 127.
  // The bytes add up to 9684, which is 212 modulo 256 and not 0, so the tests that accept this
  // block also show that no checksum is asked for.
  for (size_t i = 0; i < 128; ++i) b[i] = static_cast<char>(i < sizeof head ? head[i] : i);
  return b;
}

// The separator goes between bytes only, so 128 bytes give 127 separators; the cases that count
// separators rely on this. The prefix is put before each byte, and the first character of
// IntToHexTextA's result is cut off.
std::string HexList(const std::string& bytes, const std::string& separator, const std::string& prefix = "") {
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += separator;
    s += prefix + UpperTextA(IntToHexTextA(static_cast<unsigned char>(bytes[i]), 2).substr(1));
  }
  return s;
}

// Fixture for edits made by calling the form's handlers directly. Menus are answered by
// AnswerMenu, so the tests here need neither mouse nor keyboard input from the system.
class TreeEditTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // The hook outlives a test, so the previous one is kept here and put back in TearDown.
    previousHook = SetTreeMenuHook(&AnswerMenu);
    gMenuText.clear();
    gMenuAnswer = 0;
    devices = root->FindFolder(L"devices", false);
  }
  void TearDown() override {
    SetTreeMenuHook(previousHook);
    EditorTest::TearDown();
  }
  // Builds the device completely before it is attached to the devices folder. The identification
  // gets the ID of the device plus "_id", so "devA" gives "devA_id". Without withEdidId the device
  // has no identification and the active flag has no effect.
  ZetPtr<IFolder> AddDevice(const std::string& id, const std::string& type, const std::wstring& name,
                            bool withEdidId = false, bool active = false) {
    ZetPtr<IFolder> device;
    NewDeviceFolder(devices.get(), id, type, name, device);
    if (withEdidId) {
      ZetPtr<IFolder> ident;
      NewIdFolder(id + "_id", "edid", L"identification", ident);
      if (auto typed = ZetCast<IIDFolder>(ident)) typed->SetActive(active);
      device->AddFolder(ident);
    }
    devices->AddFolder(device);
    return device;
  }
  static std::vector<std::wstring> Names(IFolder* f) {
    std::vector<std::wstring> names;
    for (int i = 0; i < f->FolderCount(); ++i) names.push_back(f->GetFolder(i)->GetName());
    return names;
  }
  // Returns null when the device has no identification, so the tests also use it as a yes or no
  // question after a move or a delete.
  static ZetPtr<IFolder> FirstId(IFolder* device) {
    for (int i = 0; i < device->FolderCount(); ++i)
      if (device->GetFolder(i)->Type_() == "id") return device->GetFolder(i);
    return nullptr;
  }

  TTreeMenuHook previousHook = nullptr;
  ZetPtr<IFolder> devices;
};

// Puts the text on the clipboard and presses Ctrl+V in the settings tree, as a user pastes.
void PasteIntoTree(TFRaveloSettings* d, const std::string& text) {
  // A failed ASSERT leaves only this helper. The calling test goes on and fails later, at its own
  // check of the tree.
  ASSERT_TRUE(OpenClipboard(d->Handle()));
  EmptyClipboard();
  const std::wstring w = AnsiToWide(text);
  // CF_UNICODETEXT needs movable memory and a terminating null, hence the one extra character in
  // the size and in the copy.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(h), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(h);
  // From here on the memory belongs to the clipboard, so it must not be freed here.
  SetClipboardData(CF_UNICODETEXT, h);
  // The clipboard must be closed before the key is pressed, because only one window can have it
  // open at a time and the paste has to open it again.
  CloseClipboard();
  ASSERT_TRUE(UiDriver::PressKey(*d->TreeView1, 'V', ssCtrl));
}

}  // namespace

TEST(EdidPaste, AcceptsWholeBlocksOfHexadecimalBytes) {
  const std::string block = EdidBlock();
  std::string two = block + block;
  std::string badHeader = block;
  // Byte 1 is one of the six 0xFF bytes of the header, so a single wrong header byte is enough for
  // a refusal.
  badHeader[1] = 0;
  std::string noLetter = block;
  noLetter[8] = static_cast<char>(0x80);  // bits 2 to 6 clear
  std::string noDigits = HexList(block, ",", "0x");
  // rfind finds the last byte, "0x7F", and replaces its four characters. There are still 128
  // fields, but the last one has no digit at all, unlike the "0xZZ" further down, which keeps the
  // 0 of its prefix.
  noDigits.replace(noDigits.rfind("0x"), 4, "QQ");
  std::string inf;
  for (int n = 0; n < 2; ++n)
    inf += "HKR,EDID_OVERRIDE,\"" + std::to_string(n) + "\",0x01," + HexList(block, ",", "0x") + "\r\n";
  std::string infTwoDigits = "HKR,EDID_OVERRIDE,\"10\",0x01," + HexList(block, ",", "0x") + "\r\n";
  // All 128 bytes are there, the last one being the same 0x7F as in the block. Only the separators
  // differ: 126 spaces and one comma instead of 127 of one kind, and that mix is refused.
  std::string spaces126 = HexList(block.substr(0, 127), " ") + "," + "7F";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // empty: refused
  } cases[] = {
      {"spaces", HexList(block, " "), block},
      {"commas with 0x and line breaks", HexList(block, ",\r\n", "0x"), block},
      {"two blocks", HexList(two, ", "), two},
      {"INF override lines", inf, two},
      {"126 separators", spaces126, ""},
      {"127 bytes", HexList(block.substr(0, 127), " "), ""},
      {"a two-digit block number leaves a stray field", infTwoDigits, ""},
      {"a broken header", HexList(badHeader, " "), ""},
      {"a zero first manufacturer letter", HexList(noLetter, " "), ""},
      {"a field without hexadecimal digits", noDigits, ""},
  };
  for (const Case& c : cases) {
    std::string edid;
    // An empty expected text stands for a refusal, so the return value is compared with "expected
    // is not empty". After a refusal the content of edid is not checked, and callers should not
    // count on it.
    EXPECT_EQ(ParseEdidPaste(c.text, edid), !c.expected.empty()) << c.what;
    if (!c.expected.empty()) {
      EXPECT_EQ(edid, c.expected) << c.what;
    }
  }
  // Characters that are not hexadecimal digits are dropped: "0xZZ" reads as 0.
  std::string loose = HexList(block, ",", "0x");
  loose.replace(loose.rfind("0x"), 4, "0xZZ");
  std::string edid;
  ASSERT_TRUE(ParseEdidPaste(loose, edid));
  EXPECT_EQ(edid.back(), '\0');
}

TEST_F(TreeEditTest, PastingAnEdidOnTheDevicesFolderAddsADevice) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, devices.get()));
  auto paste = [&](const std::string& text) {
    PasteIntoTree(d, text);
  };
  // The clipboard holds text, but text that ParseEdidPaste refuses. The devices folder starts
  // empty in this test, so a count of 0 proves that no half-made device was left behind.
  paste("not an edid");
  EXPECT_EQ(devices->FolderCount(), 0) << "a failed paste is silent and changes nothing";
  paste(HexList(EdidBlock(), " "));
  ASSERT_EQ(devices->FolderCount(), 1);
  ZetPtr<IFolder> device = devices->GetFolder(0);
  EXPECT_EQ(device->GetName(), L"created from edid");
  ZetPtr<IFolder> id = FirstId(device.get());
  ASSERT_TRUE(id);
  auto edid = ZetCast<IBinaryValue>(id->FindValue("edid", false));
  ASSERT_TRUE(edid);
  // The bytes must arrive unchanged, the zero bytes included, so the value is compared as a whole
  // 128-byte string.
  EXPECT_EQ(edid->GetValue(), EdidBlock());
  EXPECT_TRUE(d->ApplyBtn->Enabled()) << "the pasted device is there to apply";
  // On any other folder Ctrl+V does nothing.
  ASSERT_TRUE(Select(d, device.get()));
  paste(HexList(EdidBlock(), " "));
  EXPECT_EQ(devices->FolderCount(), 1);
  ASSERT_TRUE(Select(d, devices.get()));
  ASSERT_TRUE(Click<Button>(d, "NewDeviceButton"));
  EXPECT_EQ(devices->FolderCount(), 2);
  EXPECT_EQ(devices->GetFolder(1)->GetName(), L"new device");
  EXPECT_TRUE(d->ApplyBtn->Enabled()) << "the new device button reports its change";
}

TEST_F(TreeEditTest, DragRulesAndOrders) {
  // A has an identification to drag and B has none, so after the drop FirstId tells for both
  // devices where it went.
  ZetPtr<IFolder> a = AddDevice("devA", "flatPanel", L"A", true);
  ZetPtr<IFolder> b = AddDevice("devB", "beamer", L"B");
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"one");
  ASSERT_TRUE(group && group->AddProfile(L"two") && group->AddProfile(L"three"));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  ZetPtr<IFolder> id = FirstId(a.get());
  ASSERT_TRUE(Select(d, id.get()));
  const RECT r = d->TreeView1->NodeRect(d->TreeView1->Selected());
  const int x = r.left + 5, y = (r.top + r.bottom) / 2;
  // FDragStartPos.x is both the start position and the sign that a drag may begin: 0 means not
  // armed. A press at x = 0 therefore can't start a drag, and the mouse-up below disarms by
  // setting it back to 0.
  d->TreeView1MouseDown(1, 0, y);
  EXPECT_EQ(d->FDragStartPos.x, 0) << "X = 0 never arms";
  d->TreeView1MouseDown(1, x, y);
  EXPECT_EQ(d->FDragStartPos.x, x);
  // The threshold is 5 pixels in either direction. The first move is 4 to the right and does
  // nothing; the second is 5 upwards with x back at the start, so the vertical distance alone
  // starts the drag. Mouse capture is the sign that it began.
  d->TreeView1MouseMove(x + 4, y);
  EXPECT_NE(GetCapture(), d->TreeView1->Handle()) << "4 pixels are not a drag";
  d->TreeView1MouseMove(x, y - 5);
  EXPECT_EQ(GetCapture(), d->TreeView1->Handle()) << "5 pixels are";
  // Gives the mouse back. The drag-over and drop calls below need no drag in progress, as they
  // take the selected node for the dragged one.
  ReleaseCapture();
  d->TreeView1MouseUp();
  EXPECT_EQ(d->FDragStartPos.x, 0);

  EXPECT_FALSE(d->TreeView1DragOver(a.get())) << "onto its own device";
  EXPECT_FALSE(d->TreeView1DragOver(processing.get()));
  // An identification may go to another device, but not to the one it already lies in and not to a
  // folder that is no device.
  ASSERT_TRUE(d->TreeView1DragOver(b.get()));
  d->TreeView1DragDrop(b.get());
  EXPECT_EQ(id->Parent().get(), b.get());
  EXPECT_FALSE(FirstId(a.get()));

  auto order = [&] { return Names(group.get()); };
  ASSERT_TRUE(Select(d, group->GetFolder(0).get()));
  EXPECT_FALSE(d->TreeView1DragOver(a.get()));
  // The dragged profile takes the place of the one it is dropped on. Dropping "one" from index 0
  // on index 2 moves the others up and gives two, three, one; dropping it back on index 0 puts it
  // in front of "two" again.
  d->TreeView1DragDrop(group->GetFolder(2).get());
  EXPECT_EQ(order(), (std::vector<std::wstring>{L"two", L"three", L"one"}));
  ASSERT_TRUE(Select(d, group->GetFolder(2).get()));
  d->TreeView1DragDrop(group->GetFolder(0).get());
  EXPECT_EQ(order(), (std::vector<std::wstring>{L"one", L"two", L"three"}));
  // The selection follows the moved profile to its new place, so a further key or menu command
  // still works on "one".
  EXPECT_EQ(d->SelectedFolder()->GetName(), L"one");
}

// The steps build on each other: the copy made first stays in the tree and counts in the later
// totals, and the receiver starts with the device that is deleted as its output. Moving a step
// changes the numbers that follow.
TEST_F(TreeEditTest, ContextMenusAndTheDeleteKey) {
  ZetPtr<IFolder> tv = AddDevice("devTV", "flatPanel", L"TV", true, true);
  ZetPtr<IFolder> old = AddDevice("devOld", "crt", L"Old", true);
  ZetPtr<IFolder> rx = AddDevice("devRx", "receiver", L"AVR", true);
  ZetCast<IStringValue>(FirstId(rx.get())->FindValue("outputDevice", false))->SetValue(L"devOld");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  bool handled = false;

  ASSERT_TRUE(Select(d, old.get()));
  gMenuAnswer = 2;
  // The position -1, -1 is what Windows reports when a context menu is asked for by keyboard. No
  // node lies under it, so the menu is that of the selected node.
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(gMenuText, L"Create profile group|-|Copy|Delete");
  ASSERT_EQ(devices->FolderCount(), 4);
  ZetPtr<IFolder> copy = devices->GetFolder(3);
  EXPECT_EQ(ZetCast<IDevice>(copy)->GetDeviceType(), "crt");
  // The copy needs an ID of its own, because other folders refer to a device by ID, as the
  // receiver's outputDevice does.
  EXPECT_NE(copy->GetID(), old->GetID());
  EXPECT_TRUE(StartsWithW(L"Old", copy->GetName()));
  EXPECT_TRUE(copy->FindFolder(L"properties", false)) << "the settings are copied, the identification is not";
  EXPECT_FALSE(FirstId(copy.get()));

  // Deleting "Old" redirects the receiver's output to the first other active device.
  ScriptedPrompts prompts;
  prompts.AnswerMessage(IDYES);
  ASSERT_TRUE(Select(d, old.get()));
  ASSERT_TRUE(UiDriver::PressKey(*d->TreeView1, VK_DELETE));
  EXPECT_EQ(prompts.Last().text, L"Do you really want to delete this device?");
  EXPECT_FALSE(devices->FindFolder(L"devOld", false));
  EXPECT_EQ(Text(FirstId(rx.get()).get(), "outputDevice"), L"devTV");

  // Active devices and identifications are refused.
  prompts.Clear();
  ASSERT_TRUE(Select(d, tv.get()));
  // 3 is Delete, since the separator doesn't count. For an active device a notice appears in place
  // of the question and nothing is removed.
  gMenuAnswer = 3;
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  EXPECT_EQ(prompts.Last().text, L"Active devices can't be deleted.");
  EXPECT_EQ(prompts.Last().caption, L"Information...");
  ASSERT_TRUE(Select(d, FirstId(tv.get()).get()));
  gMenuAnswer = 1;
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  EXPECT_EQ(gMenuText, L"Delete");
  EXPECT_EQ(prompts.Last().text, L"Active identification records can't be deleted.");
  ASSERT_TRUE(Select(d, FirstId(rx.get()).get()));
  // The same key is pressed twice on the same record, first answered with No and then with Yes, so
  // the answer alone decides whether it goes.
  prompts.AnswerMessage(IDNO);
  ASSERT_TRUE(UiDriver::PressKey(*d->TreeView1, VK_DELETE));
  EXPECT_EQ(prompts.Last().text, L"Do you really want to delete this identification record?");
  EXPECT_TRUE(FirstId(rx.get()));
  prompts.AnswerMessage(IDYES);
  ASSERT_TRUE(UiDriver::PressKey(*d->TreeView1, VK_DELETE));
  EXPECT_FALSE(FirstId(rx.get()));

  // Pages decide the menus of other folders.
  ASSERT_TRUE(Select(d, devices.get()));
  gMenuAnswer = 1;
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  EXPECT_EQ(gMenuText, L"Add new device");
  // Three devices were left after "Old" was deleted: the TV, the receiver and the copy. The new
  // one makes four.
  EXPECT_EQ(devices->FolderCount(), 4);
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ASSERT_TRUE(Select(d, processing.get()));
  gMenuAnswer = 0;
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  EXPECT_EQ(gMenuText, L"Create profile group");
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"one");
  // The group was added to the settings directly, which gives it no node in the open form. The
  // tree has to be rebuilt before Select can find it.
  d->RebuildTree(false, {});
  ASSERT_TRUE(Select(d, group.get()));
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  EXPECT_EQ(gMenuText, L"Add profile|Delete profile group");
  gMenuAnswer = 1;
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  ASSERT_EQ(group->FolderCount(), 2);
  EXPECT_EQ(d->SelectedFolder(), group->GetFolder(1).get()) << "the new profile is selected";
  ASSERT_TRUE(Select(d, group.get()));
  gMenuAnswer = 0;
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  // With two profiles in the group the delete item carries a "#"; with a single profile, as above,
  // it has none.
  EXPECT_EQ(gMenuText, L"Add profile|#Delete profile group");
  ASSERT_TRUE(Select(d, group->GetFolder(1).get()));
  gMenuAnswer = 0;
  d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  EXPECT_EQ(gMenuText, L"Duplicate profile|Delete profile");
  ASSERT_TRUE(UiDriver::PressKey(*d->TreeView1, VK_DELETE));
  EXPECT_EQ(group->FolderCount(), 1);
}

// Turning a display into a receiver moves its settings into a new output device, and turning it
// back collects them again. The test follows one changed value, "TV Levels", both ways to prove
// that the settings are moved and not made anew.
TEST_F(TreeEditTest, AReceiverRoundTripMovesTheDisplaySettingsOutAndBack) {
  ZetPtr<IFolder> dev = AddDevice("devP", "flatPanel", L"Panel", true);
  ZetPtr<IFolder> props = dev->FindFolder(L"properties", false);
  ZetCast<IStringValue>(props->FindValue("levels", false))->SetValue(L"TV Levels");
  // Counts the folders without the one identification. After the way back the device must have
  // this number plus one again, so a settings folder that was lost or doubled shows up.
  const int settingsCount = dev->FolderCount() - 1;
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, dev.get()));
  EXPECT_FALSE(d->Ctl<RadioButton>("UnknownRadio").Enabled());
  ASSERT_TRUE(Click<RadioButton>(d, "ReceiverRadio"));
  EXPECT_EQ(ZetCast<IDevice>(dev)->GetDeviceType(), "receiver");
  EXPECT_EQ(dev->FolderCount(), 1) << "a receiver keeps only its identifications";
  ASSERT_EQ(devices->FolderCount(), 2);
  ZetPtr<IFolder> out = devices->GetFolder(1);
  EXPECT_EQ(out->GetName(), L"display connected to Panel");
  // The link between receiver and display is the display's ID, kept as text in the identification
  // of the receiver. Going back to a flat panel must clear it, as the device it names is removed.
  EXPECT_EQ(Text(FirstId(dev.get()).get(), "outputDevice"), AnsiToWide(out->GetID()));
  EXPECT_EQ(Text(out->FindFolder(L"properties", false).get(), "levels"), L"TV Levels");
  EXPECT_EQ(d->SelectedFolder(), dev.get());

  // The output device page of the identification lists the other devices and "new".
  ASSERT_TRUE(Select(d, FirstId(dev.get()).get()));
  EXPECT_TRUE(d->Page("OutputDeviceTab")->TabVisible());
  auto& combo = d->Ctl<ComboBox>("OutputDeviceCombo");
  // There are two devices, yet the list holds one device and "new": the receiver itself is left
  // out, so it can't be chosen as its own output.
  ASSERT_EQ(combo.Count(), 2);
  EXPECT_EQ(combo.Item(combo.ItemIndex()), AnsiToWide(out->GetID()));
  EXPECT_EQ(combo.Item(1), L"new");

  ASSERT_TRUE(Select(d, dev.get()));
  ASSERT_TRUE(Click<RadioButton>(d, "FlatpanelRadio"));
  EXPECT_EQ(devices->FolderCount(), 1) << "the output device went home";
  EXPECT_EQ(dev->FolderCount(), settingsCount + 1);
  EXPECT_EQ(Text(dev->FindFolder(L"properties", false).get(), "levels"), L"TV Levels");
  EXPECT_EQ(Text(FirstId(dev.get()).get(), "outputDevice"), L"");
  // Renaming through the page keeps the device selected.
  d->Ctl<Edit>("DeviceNameEdit").SetText(L"Projector room");
  EXPECT_EQ(dev->GetName(), L"Projector room");
  EXPECT_EQ(d->SelectedFolder(), dev.get());
}

namespace {

int CountProfileGroups(IFolder* folder) {
  int n = 0;
  // The comparison counts as 0 or 1. Only direct children are looked at, not groups deeper in the
  // tree.
  for (int i = 0; i < folder->FolderCount(); ++i) n += folder->GetFolder(i)->Type_() == "profileRoot";
  return n;
}

// Ticks the first box of the check-box dialog that the next create-group click opens, and OK.
void CreateGroupOverTheFirstOffered() {
  UiDriver::OnNextModal([](Form& f) {
    UiDriver::Click(f.Ctl<CheckBox>("Check1"));
    UiDriver::Click(f.Ctl<Button>("OkBtn"));
  });
}

}  // namespace

// Every edit of the tree's shape, through the menu, the keys, a drag or a page's button,
// enables Apply as soon as the settings differ from those opened, and Apply delivers them as
// they are then. Undoing an edit by hand leaves nothing to apply.
TEST_F(TreeEditTest, EveryEditOfTheTreesShapeEnablesApplyWhichSendsIt) {
  // Declared outside the table because its functions capture these by reference. They hold nothing
  // when the table is built and get new folders for each case, so a function must read them when
  // it runs and not earlier.
  ZetPtr<IFolder> a, b, processing;
  ZetPtr<IProfileRoot> group, solo;
  ScriptedPrompts prompts;
  bool handled = false;
  auto menu = [&](TFRaveloSettings* d, IFolder* folder, uint32_t item) {
    ASSERT_TRUE(Select(d, folder));
    gMenuAnswer = item;
    d->TreeView1ContextPopup(POINT{-1, -1}, handled);
  };
  auto key = [&](TFRaveloSettings* d, IFolder* folder, WORD vk) {
    ASSERT_TRUE(Select(d, folder));
    ASSERT_TRUE(UiDriver::PressKey(*d->TreeView1, vk));
  };
  auto button = [&](TFRaveloSettings* d, IFolder* folder, const char* name) {
    ASSERT_TRUE(Select(d, folder));
    ASSERT_TRUE(Click<Button>(d, name));
  };
  struct Case {
    const char* what;
    std::function<void(TFRaveloSettings*)> edit;
    // Checked before the Apply button, so that an edit that never happened is not mistaken for one
    // that failed to enable Apply.
    std::function<bool()> done;  // the edit happened in the tree
    bool differs = true;         // false: the edit was undone by hand
  } cases[] = {
      {"add new device (menu)", [&](TFRaveloSettings* d) { menu(d, devices.get(), 1); },
       [&] { return devices->FolderCount() == 3; }},
      {"paste an EDID", [&](TFRaveloSettings* d) {
         ASSERT_TRUE(Select(d, devices.get()));
         PasteIntoTree(d, HexList(EdidBlock(), " "));
       },
       [&] { return devices->FolderCount() == 3; }},
      {"copy a device (menu)", [&](TFRaveloSettings* d) { menu(d, a.get(), 2); },
       [&] { return devices->FolderCount() == 3; }},
      {"delete a device (menu)", [&](TFRaveloSettings* d) { menu(d, b.get(), 3); },
       [&] { return devices->FolderCount() == 1; }},
      {"delete an identification (Delete key)", [&](TFRaveloSettings* d) { key(d, FirstId(a.get()).get(), VK_DELETE); },
       [&] { return !FirstId(a.get()); }},
      {"move an identification (drag)", [&](TFRaveloSettings* d) {
         ASSERT_TRUE(Select(d, FirstId(a.get()).get()));
         d->TreeView1DragDrop(b.get());
       },
       [&] { return FirstId(b.get()) && !FirstId(a.get()); }},
      {"move a profile (drag)", [&](TFRaveloSettings* d) {
         ASSERT_TRUE(Select(d, group->GetFolder(0).get()));
         d->TreeView1DragDrop(group->GetFolder(1).get());
       },
       [&] { return group->GetFolder(0)->GetName() == L"two"; }},
      {"create a profile group (button)", [&](TFRaveloSettings* d) {
         CreateGroupOverTheFirstOffered();
         button(d, processing.get(), "ActivateProfilesButton");
       },
       [&] { return CountProfileGroups(processing.get()) == 3; }},
      {"create a device's profile group (menu)", [&](TFRaveloSettings* d) {
         CreateGroupOverTheFirstOffered();
         menu(d, a.get(), 1);
       },
       [&] { return CountProfileGroups(a.get()) == 1; }},
      {"add a profile (menu)", [&](TFRaveloSettings* d) { menu(d, group.get(), 1); },
       [&] { return group->FolderCount() == 3; }},
      {"duplicate a profile (button)", [&](TFRaveloSettings* d) {
         button(d, group->GetFolder(1).get(), "CopyProfileButton");
       },
       [&] { return group->FolderCount() == 3; }},
      {"delete a profile (Delete key)", [&](TFRaveloSettings* d) { key(d, group->GetFolder(1).get(), VK_DELETE); },
       [&] { return group->FolderCount() == 1; }},
      {"delete a profile group (button)", [&](TFRaveloSettings* d) { button(d, solo.get(), "DeactivateProfilesButton"); },
       [&] { return CountProfileGroups(processing.get()) == 1; }},
      {"add a profile and delete it again", [&](TFRaveloSettings* d) {
         // The two steps must cancel out exactly. The count is checked in between, as otherwise an
         // add that did nothing would make the delete remove an older profile.
         button(d, group.get(), "AddProfileButton");
         ASSERT_EQ(group->FolderCount(), 3);
         key(d, group->GetFolder(2).get(), VK_DELETE);
       },
       [&] { return group->FolderCount() == 2; }, false},
      {"add a device and delete it again", [&](TFRaveloSettings* d) {
         button(d, devices.get(), "NewDeviceButton");
         ASSERT_EQ(devices->FolderCount(), 3);
         key(d, devices->GetFolder(2).get(), VK_DELETE);
       },
       [&] { return devices->FolderCount() == 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case expects exactly one delivery, so those of the case before must be gone.
    applied.clear();
    // Starts each case from fresh settings. The folders kept from the case before belong to the
    // old ones, so every one of them is looked up or made again below.
    CreateDefaultSettings(root);
    devices = root->FindFolder(L"devices", false);
    a = AddDevice("devA", "beamer", L"A", true);
    b = AddDevice("devB", "flatPanel", L"B");
    processing = root->FindFolder(L"processing", false);
    group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"one");
    ASSERT_TRUE(group && group->AddProfile(L"two"));
    // A group with a single profile for the case that deletes a whole group. The other group has
    // two, which the move, duplicate and delete cases need.
    solo = processing->CreateProfileGroup({"artifactRemoval"}, L"", L"solo");
    ASSERT_TRUE(solo);
    // The form is opened only after the settings are complete, because what it opens with is what
    // later edits are compared to. That is why Apply must still be grey on the next check.
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->ApplyBtn->Enabled());
    prompts.AnswerMessage(IDYES);
    c.edit(d);
    prompts.Clear();
    ASSERT_TRUE(c.done());
    if (c.differs) {
      EXPECT_TRUE(d->ApplyBtn->Enabled()) << "Apply stayed grey";
      if (d->ApplyBtn->Enabled()) {
        ASSERT_TRUE(UiDriver::Click(*d->ApplyBtn));
        ASSERT_EQ(applied.size(), 1u);
        // The expected blob is built from the tree at this moment, so settings remembered from
        // before the edit would not match.
        EXPECT_EQ(applied[0].blob, BuildSettingsBlob(root->Export())) << "Apply sent the tree as it is";
      }
    }
    // Holds for both kinds of case: after an Apply there is nothing left to send, and after an
    // edit that was undone there never was.
    EXPECT_FALSE(d->ApplyBtn->Enabled());
    d->Close();
    Application::ProcessMessages();
  }
}

namespace {

// The caption of the next popup menu's item to choose, chosen by its access key from inside the
// menu's own loop once the menu shows; empty once it was pressed.
std::wstring gMenuChoice;
// A real menu blocks its caller until it closes, so the choice has to come from within. The menu's
// own message loop still delivers timer messages, and this callback runs on them. While no choice
// is waiting or no menu is open yet it does nothing and tries again at the next tick.
void CALLBACK ChooseMenuItem(HWND, UINT, UINT_PTR, DWORD) {
  if (gMenuChoice.empty()) return;
  const std::vector<HWND> menus = testsupport::OpenMenuWindows();
  if (menus.empty()) return;
  for (const std::wstring& item : testsupport::MenuWindowItems(menus.front())) {
    std::wstring shown;
    wchar_t key = 0;
    for (size_t i = 0; i < item.size(); ++i) {
      // An ampersand marks the next character as the access key and is not shown: "&Copy" gives
      // the caption "Copy" and the key C. The first mark wins.
      if (item[i] == L'&' && i + 1 < item.size()) {
        if (!key) key = item[i + 1];
        continue;
      }
      shown += item[i];
    }
    if (shown == gMenuChoice && key) {
      // Cleared before the key is sent, so that a later tick doesn't press it a second time.
      gMenuChoice.clear();
      // The low byte of VkKeyScanW is the virtual key; the high byte holds the shift state, which
      // is not wanted here.
      testsupport::SendKey(static_cast<WORD>(VkKeyScanW(key) & 0xFF));
      return;
    }
  }
}

// Commands that make a node, given as a user gives them: real clicks on a page's buttons, the
// Menu key and an item's access key in the tree's menu, Ctrl+V in the tree.
class NewNodeTest : public EditorTest {
 protected:
  // Also called by the tests themselves at the start of each round, so every round begins with two
  // devices and one group of two profiles. The expected counts of three rest on that.
  void SetUp() override {
    EditorTest::SetUp();
    devices = root->FindFolder(L"devices", false);
    beamer = AddDevice(root.get(), "devA", "beamer", L"Projector");
    panel = AddDevice(root.get(), "devB", "flatPanel", L"Panel");
    processing = root->FindFolder(L"processing", false);
    group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"one");
    ASSERT_TRUE(group && group->AddProfile(L"two"));
  }
  void TearDown() override {
    // The timer belongs to no window, so it doesn't end with the form and has to be stopped by its
    // ID.
    KillTimer(nullptr, timer);
    Application::OnModalShown = nullptr;
    EditorTest::TearDown();
  }

  // Puts the keyboard on a folder's node with a real click, its page shown.
  void FocusNode(TFRaveloSettings* d, IFolder* folder) {
    ASSERT_TRUE(Select(d, folder));
    TreeView& tree = *d->TreeView1;
    HTREEITEM node = tree.Selected();
    // The node may be scrolled out of view, and a click needs a position that is really on screen.
    SendMessageW(tree.Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
    const RECT r = tree.NodeRect(node);
    testsupport::SendClick(tree.Handle(), POINT{r.left + 8, (r.top + r.bottom) / 2});
    // Real input arrives through the message queue, so the click has not taken effect when
    // SendClick returns. The next key would go astray without this wait.
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == folder && tree.Focused(); }));
  }
  void ClickButton(TFRaveloSettings* d, const char* name) {
    auto& b = d->Ctl<Button>(name);
    ASSERT_TRUE(b.Reachable()) << name;
    testsupport::SendClick(b.Handle(), POINT{b.Width() / 2, b.Height() / 2});
  }
  void MenuKeyAndChoose(const wchar_t* item) {
    // One timer serves the whole test and ticks every 50 milliseconds. It has to run, with the
    // choice set, before the Menu key is sent, because nothing can be started from here once the
    // menu's loop has control.
    if (!timer) timer = SetTimer(nullptr, 0, 50, ChooseMenuItem);
    gMenuChoice = item;
    testsupport::SendKey(VK_APPS);
  }
  // The folder's node is selected, with the keyboard in the tree, every node above it is
  // expanded and the node lies inside the tree's window; its page shows.
  static void ExpectShownAndSelected(TFRaveloSettings* d, IFolder* folder, const std::string& page) {
    TreeView& tree = *d->TreeView1;
    EXPECT_EQ(d->SelectedFolder(), folder) << "selected: " << (d->SelectedFolder() ? WideToAnsi(d->SelectedFolder()->GetName()) : "none");
    HTREEITEM node = NodeOf(tree, folder);
    ASSERT_TRUE(node);
    // Starts at the parent, since the node itself may be collapsed. One collapsed ancestor further
    // up is enough to hide it, so the walk goes to the top.
    for (HTREEITEM up = tree.ParentOf(node); up; up = tree.ParentOf(up))
      EXPECT_TRUE(tree.Expanded(up)) << WideToAnsi(tree.Text(up)) << " stayed collapsed";
    RECT client;
    GetClientRect(tree.Handle(), &client);
    const RECT r = tree.NodeRect(node);
    EXPECT_TRUE(r.bottom > r.top && r.top >= 0 && r.bottom <= client.bottom) << "the node is out of sight";
    EXPECT_EQ(ShownPage(d), page);
    EXPECT_TRUE(tree.Focused()) << "the keys are not in the tree";
  }

  ZetPtr<IFolder> devices, beamer, panel, processing;
  ZetPtr<IProfileRoot> group;
  UINT_PTR timer = 0;
};

// Finds a group other than the one that was there before. It returns null until there is one, so
// it can be polled while a command is still at work.
ZetPtr<IFolder> NewGroupIn(IFolder* folder, IFolder* old = nullptr) {
  for (int i = 0; i < folder->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = folder->GetFolder(i); f->Type_() == "profileRoot" && f.get() != old) return f;
  return nullptr;
}

}  // namespace

// Every command that makes a node shows the new node and selects it, whichever way it is given:
// the branch it lies in opens (also a group that was collapsed), its page shows and the keys stay
// in the tree, so that a delete or a rename that follows is done to the new node.
TEST_F(NewNodeTest, EveryCommandThatMakesANodeShowsAndSelectsIt) {
  struct Case {
    const char* what;
    std::function<IFolder*()> from;                   // the node the command is given on
    std::function<void(TFRaveloSettings*)> command;   // real input, with the keys on that node
    std::function<ZetPtr<IFolder>()> made;            // the new folder, null until it is there
    const char* page;
  } cases[] = {
      {"add profile (button) on a collapsed group", [&] { return group.get(); },
       [&](TFRaveloSettings* d) { ClickButton(d, "AddProfileButton"); },
       [&] { return group->FolderCount() == 3 ? group->GetFolder(2) : nullptr; }, "ProfileTab"},
      {"add profile (Menu key)", [&] { return group.get(); }, [&](TFRaveloSettings*) { MenuKeyAndChoose(L"Add profile"); },
       [&] { return group->FolderCount() == 3 ? group->GetFolder(2) : nullptr; }, "ProfileTab"},
      {"duplicate profile (button)", [&] { return group->GetFolder(0).get(); },
       [&](TFRaveloSettings* d) { ClickButton(d, "CopyProfileButton"); },
       [&] { return group->FolderCount() == 3 ? group->GetFolder(2) : nullptr; }, "ProfileTab"},
      {"duplicate profile (Menu key)", [&] { return group->GetFolder(0).get(); },
       [&](TFRaveloSettings*) { MenuKeyAndChoose(L"Duplicate profile"); },
       [&] { return group->FolderCount() == 3 ? group->GetFolder(2) : nullptr; }, "ProfileTab"},
      {"copy a device (Menu key)", [&] { return beamer.get(); }, [&](TFRaveloSettings*) { MenuKeyAndChoose(L"Copy"); },
       [&] { return devices->FolderCount() == 3 ? devices->GetFolder(2) : nullptr; }, "DeviceTab"},
      {"create profile group (button)", [&] { return processing.get(); },
       [&](TFRaveloSettings* d) {
         // Both steps of this command are real, but the dialog must be answered from inside its
         // own loop, so the answer is set up before the click.
         CreateGroupOverTheFirstOffered();
         ClickButton(d, "ActivateProfilesButton");
       },
       [&] { return NewGroupIn(processing.get(), group.get()); }, "ProfileRootTab"},
      {"create a device's profile group (Menu key)", [&] { return panel.get(); },
       [&](TFRaveloSettings*) {
         // Two answers are prepared here: the menu choice, which the timer gives, and the dialog
         // that the chosen item opens.
         CreateGroupOverTheFirstOffered();
         MenuKeyAndChoose(L"Create profile group");
       },
       [&] { return NewGroupIn(panel.get()); }, "ProfileRootTab"},
      {"paste an EDID (Ctrl+V)", [&] { return devices.get(); },
       [&](TFRaveloSettings* d) {
         ASSERT_TRUE(OpenClipboard(d->Handle()));
         EmptyClipboard();
         const std::wstring w = AnsiToWide(HexList(EdidBlock(), " "));
         HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
         memcpy(GlobalLock(h), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
         GlobalUnlock(h);
         SetClipboardData(CF_UNICODETEXT, h);
         CloseClipboard();
         // The paste is sent as real keys, so it reaches the tree only if the tree has the focus.
         // PasteIntoTree hands the key to the tree directly and would not notice a lost focus.
         testsupport::SendChord({VK_CONTROL, 'V'});
       },
       [&] { return devices->FolderCount() == 3 ? devices->GetFolder(2) : nullptr; }, "DeviceTab"},
      {"add new device (button)", [&] { return devices.get(); },
       [&](TFRaveloSettings* d) { ClickButton(d, "NewDeviceButton"); },
       [&] { return devices->FolderCount() == 3 ? devices->GetFolder(2) : nullptr; }, "DeviceTab"},
      {"add new device (Menu key)", [&] { return devices.get(); },
       [&](TFRaveloSettings*) { MenuKeyAndChoose(L"Add new device"); },
       [&] { return devices->FolderCount() == 3 ? devices->GetFolder(2) : nullptr; }, "DeviceTab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(SetUp());
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d);
    // The group starts collapsed, as the tree shows it after opening.
    if (HTREEITEM g = NodeOf(*d->TreeView1, group.get())) d->TreeView1->Expand(g, false);
    ASSERT_NO_FATAL_FAILURE(FocusNode(d, c.from()));
    c.command(d);
    ZetPtr<IFolder> made;
    // The assignment inside the condition keeps the new folder as soon as it appears, so the
    // checks below look at the very node that ended the wait.
    ASSERT_TRUE(UiDriver::WaitFor([&] { return bool(made = c.made()); })) << "nothing was made";
    // The folder can exist before its node is selected and its page shown. The messages still
    // waiting are handled first.
    Application::ProcessMessages();
    ExpectShownAndSelected(d, made.get(), c.page);
    // The position of the case in the table numbers the picture: the first is "new-node-0".
    testsupport::SaveWindowPng(d->Handle(), L"new-node-" + std::to_wstring(&c - cases));
    d->Close();
    Application::ProcessMessages();
  }
}

// A duplicate followed by the Delete key deletes the duplicate, and the profile it was made from
// stays, whether the duplicate came from the page's button or the tree's menu.
TEST_F(NewNodeTest, DeletingRightAfterADuplicateDeletesTheCopy) {
  for (bool byMenu : {false, true}) {
    SCOPED_TRACE(byMenu ? "Menu key" : "button");
    ASSERT_NO_FATAL_FAILURE(SetUp());
    // Kept so that the survivors can be compared as objects afterwards. Names alone would not tell
    // whether the original or its duplicate was deleted.
    ZetPtr<IFolder> one = group->GetFolder(0), two = group->GetFolder(1);
    TFRaveloSettings* d = Open();
    ASSERT_TRUE(d);
    ASSERT_NO_FATAL_FAILURE(FocusNode(d, one.get()));
    if (byMenu) MenuKeyAndChoose(L"Duplicate profile");
    else ClickButton(d, "CopyProfileButton");
    ASSERT_TRUE(UiDriver::WaitFor([&] { return group->FolderCount() == 3; }));
    // The duplicate is added at the end of the group and not next to its original: "one" is at
    // index 0 and its copy at index 2.
    ZetPtr<IFolder> copy = group->GetFolder(2);
    EXPECT_EQ(copy->GetName(), L"Profile 2");
    // Delete works on the selected node, so the key may go out only once the selection has moved
    // to the copy and the tree has the keyboard.
    ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == copy.get() && d->TreeView1->Focused(); }));
    testsupport::SendKey(VK_DELETE);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return group->FolderCount() == 2; })) << "the Delete key deleted nothing";
    EXPECT_EQ(group->GetFolder(0).get(), one.get()) << "the original went";
    EXPECT_EQ(group->GetFolder(1).get(), two.get());
    // A folder that was taken out of the tree has no parent any more. The pointer held here keeps
    // the object alive for this check.
    EXPECT_FALSE(copy->Parent()) << "the copy stayed";
    d->Close();
    Application::ProcessMessages();
  }
}
