// The screen, zoom control, keyboard shortcut and colour pages: stored values to controls and
// back, their enabling rules, the stretch factor and the shortcut normaliser.
#include "editorFixture.h"
#include "keyboardShortcut.h"
#include "testSupport.h"
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

// Adds a device with its display folders to the template tree and gives short access to the
// integer and boolean values of a folder.
class ScreenPagesTest : public EditorTest {
 protected:
  // A device of the given type with the display folders of the template.
  ZetPtr<IFolder> AddDevice(const std::string& type, const std::wstring& name = L"cinema") {
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
    std::string id;
    NewSettingsId(id);
    ZetPtr<IFolder> device;
    NewDeviceFolder(devices.get(), id, type, name, device);
    devices->AddFolder(device);
    return device;
  }
  // Looks in f itself and not in the folders below it, so the caller passes the folder that
  // directly holds the value.
  static ZetPtr<IIntegerValue> Int(IFolder* f, const char* id) {
    return ZetCast<IIntegerValue>(f->FindValue(id, false));
  }
  static ZetPtr<IBooleanValue> Flag(IFolder* f, const char* id) {
    return ZetCast<IBooleanValue>(f->FindValue(id, false));
  }
  // Reloads the page of f (through another folder, as a user would).
  bool Reload(TFRaveloSettings* d, IFolder* f) {
    // Values set straight in the tree do not reach controls that are already filled, so tests that
    // edit behind the page's back need this fresh load.
    return Select(d, root->FindFolder(L"devices", false).get()) && Select(d, f);
  }
};

}  // namespace

// Space, "-" and "+" all separate keys, yet a separator at the end is itself the key: "Ctrl++"
// gives Ctrl+Add and "Ctrl+ " gives Ctrl+Space. Modifiers are put into a fixed order, and aliases
// such as strg, menu and Next are replaced. A modifier alone, an unknown key name or a number past
// F24 is invalid.
TEST(KeyboardShortcut, NormalisesTypedShortcuts) {
  struct Case {
    const wchar_t* input;
    const wchar_t* expected;  // nullptr: invalid
  } cases[] = {
      {L"shift ctrl s", L"Ctrl+Shift+S"},   {L"strg-alt-del", L"Ctrl+Alt+Delete"}, {L"Ctrl+Delete", L"Ctrl+Delete"},
      {L"Ctrl+ ", L"Ctrl+Space"},           {L"Ctrl++", L"Ctrl+Add"},              {L"alt+.", L"Alt+Decimal"},
      {L"Num5", L"NumPad5"},                {L"MediaNextTrack", L"MediaNextTrack"}, {L"Next", L"PageDown"},
      {L"ctrl+subtract", L"Ctrl+Substract"}, {L"menu-escape", L"Alt+Esc"},         {L"shift+-", L"Shift+Substract"},
      {L"f24", L"F24"},                     {L"7", L"7"},                          {L"Insert", L"Insert"},
      {L"Ctrl+Shift+Hyper", nullptr},       {L"Ctrl", nullptr},                    {L"Ctrl+SS", nullptr},
      {L"F25", nullptr},
  };
  for (const Case& c : cases) {
    std::wstring out;
    const bool ok = NormalizeKeyboardShortcut(c.input, out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.input;
    // The second condition protects the comparison from a null text when an invalid shortcut is
    // wrongly accepted.
    if (ok && c.expected) {
      EXPECT_EQ(out, c.expected) << c.input;
    }
  }
}

// A number between two items goes up to the next one, as 4 goes to 5 and 22 to 25. A number above
// the largest item takes that item, so 101 gives 100. Zero and negative numbers take the last
// item, which for DontCropSubsCombo itself stands for 0.
TEST(ZoomControlTables, StoredNumbersSnapToTheirItems) {
  struct Case {
    const char* combo;
    int stored, item, written;
  } cases[] = {
      {"NoSmallScalingCombo", 4, 3, 5},   {"NoSmallScalingCombo", 0, 8, 50},  {"NoSmallScalingCombo", 26, 8, 50},
      {"NoSmallScalingCombo", 1, 0, 1},   {"DontCropSubsCombo", 0, 7, 0},     {"DontCropSubsCombo", 7200, 7, 0},
      {"DontCropSubsCombo", 181, 4, 600}, {"DontCropSubsCombo", -3, 7, 0},    {"ReduceBigBarsCombo", 22, 4, 25},
      {"ReduceBigBarsCombo", 76, 9, 100}, {"ReduceBigBarsCombo", -1, 9, 100}, {"ArDelayCombo", -1, 3, 45},
      {"ArDelayCombo", 3, 1, 5},          {"CommonZoomCombo", 26, 2, 50},     {"SlowArCombo", 101, 4, 100},
      {"ReportBarsCombo", 1, 1, 2},       {"ReportBarsCombo", 46, 4, 45},
  };
  for (const Case& c : cases) {
    // Index and value are looked up one after the other, as when a page is loaded and then
    // written, so written is what a stored number turns into.
    const int item = ZoomComboIndexOfValue(c.combo, c.stored);
    EXPECT_EQ(item, c.item) << c.combo << " " << c.stored;
    EXPECT_EQ(ZoomComboValueOfIndex(c.combo, item), c.written) << c.combo << " " << c.stored;
  }
  // No item chosen writes the page's fallback.
  EXPECT_EQ(ZoomComboValueOfIndex("NoSmallScalingCombo", -1), 2);
  EXPECT_EQ(ZoomComboValueOfIndex("DontCropSubsCombo", -1), 5);
  EXPECT_EQ(ZoomComboValueOfIndex("ReduceBigBarsCombo", -1), 25);
}

// One positive number or one ratio is valid, with a decimal point and optional spaces. A comma, a
// zero or missing numerator, a second slash, a sign and an empty text are not.
TEST(StretchFactor, ValidTextsAndTheirNormalForm) {
  struct Case {
    const wchar_t* text;
    bool valid;
  } cases[] = {{L"4 / 3", true}, {L"4/3", true},    {L" 2.350 ", true}, {L"16 / 9.0", true}, {L"1,5", false},
               {L"0/1", false},  {L"4/3/2", false}, {L"", false},       {L"-2", false},     {L"/3", false}};
  for (const Case& c : cases) {
    // These are filled by the parser and not checked here. The normal form is covered by the
    // screen page test through its edit box.
    double n = 0, d = 0;
    bool ratio = false;
    EXPECT_EQ(ParseStretchFactor(c.text, n, d, ratio), c.valid) << c.text;
  }
}

// Guards against a page whose controls cannot represent a default exactly, since simply visiting
// such a page would then change the settings.
TEST_F(ScreenPagesTest, DefaultFoldersWrittenBackLeaveTheExportUnchanged) {
  ZetPtr<IFolder> device = AddDevice("beamer");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // Taken after the dialog is open, so that the comparison covers the page visits only.
  const std::string before = root->Export();
  // The first two folders belong to the new device and are its direct children. The other two are
  // searched for from the root downwards.
  const std::pair<ZetPtr<IFolder>, const char*> pages[] = {
      {device->FindFolder(L"screenConfig", false), "ScreenTab"},
      {device->FindFolder(L"colorGamma", false), "ColorGammaTab"},
      {root->FindFolder(L"zoomControl", true), "ZoomControlTab"},
      {root->FindFolder(L"keys", true), "KeysTab"},
  };
  for (const auto& [f, page] : pages) {
    ASSERT_TRUE(f) << page;
    ASSERT_TRUE(Select(d, f.get())) << page;
    EXPECT_EQ(ShownPage(d), page);
    d->AnyChange(nullptr);
    // The export covers the whole tree, so a stray write into some other folder would be noticed
    // as well.
    EXPECT_EQ(root->Export(), before) << page;
    EXPECT_FALSE(d->ApplyBtn->Enabled()) << page;
  }
}

TEST_F(ScreenPagesTest, ScreenPageMaskLensMemoryAndStretch) {
  ZetPtr<IFolder> device = AddDevice("beamer");
  ZetPtr<IFolder> screen = device->FindFolder(L"screenConfig", false);
  // 8192 is the upper limit of the mask's left edge, which the click on its up arrow further down
  // relies on.
  Int(screen.get(), "maskLeft")->SetValue(8192);
  Int(screen.get(), "lensMemNum")->SetValue(9);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, screen.get()));
  EXPECT_EQ(d->Ctl<Edit>("MaskLeftEdit").Text(), L"8192");
  // The number is shown although its arrows are disabled, so a stored mask stays readable while
  // the mask is off.
  EXPECT_FALSE(d->Ctl<UpDown>("MaskLeftUpDown").Enabled()) << "mask off";
  EXPECT_EQ(d->Ctl<ComboBox>("LensMemCombo").ItemIndex(), 9);
  // Without a projector both lens memory controls stay disabled whatever setLensMem holds.
  EXPECT_FALSE(d->Ctl<CheckBox>("LensMemCheck").Enabled());
  EXPECT_FALSE(d->Ctl<ComboBox>("LensMemCombo").Enabled());

  ASSERT_TRUE(Click<CheckBox>(d, "MaskCheck"));
  auto& up = d->Ctl<UpDown>("MaskTopUpDown");
  ASSERT_TRUE(UiDriver::ClickUpDown(up, true));
  // The arrow's effect is awaited before the edit text and the stored value are read.
  Application::ProcessMessages();
  EXPECT_EQ(d->Ctl<Edit>("MaskTopEdit").Text(), L"1");
  EXPECT_EQ(Int(screen.get(), "maskTop")->GetValue(), 1);
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("MaskLeftUpDown"), true));
  Application::ProcessMessages();
  EXPECT_EQ(Int(screen.get(), "maskLeft")->GetValue(), 8192) << "never past Max";

  // A projector on the device enables them; in a profile the device's projector counts too.
  auto type = ZetCast<IStringValue>(device->FindValue("ipControlType", true));
  ASSERT_TRUE(type && type->SetValue(L"JvcProjector"));
  auto setLens = Flag(screen.get(), "setLensMem");
  setLens->SetValue(true);
  // The projector type and setLensMem were written behind the page's back, so without a reload the
  // controls would still show the state without a projector.
  ASSERT_TRUE(Reload(d, screen.get()));
  EXPECT_TRUE(d->Ctl<CheckBox>("LensMemCheck").Enabled());
  EXPECT_TRUE(d->Ctl<ComboBox>("LensMemCombo").Enabled());
  Int(screen.get(), "lensMemNum")->SetValue(0);
  ASSERT_TRUE(device->CreateProfileGroup({"screenConfig"}, L"", L"Profile 1"));
  // The new profile exists so far only in the settings. The dialog's own tree has to be rebuilt
  // before a folder inside it can be selected.
  d->RebuildTree(false, {});
  // The search must go deeper now, because screenConfig is no longer a direct child of the device.
  ZetPtr<IFolder> inProfile = device->FindFolder(L"screenConfig", true);
  ASSERT_TRUE(inProfile && inProfile->Parent()->Type_() == "profile");
  ASSERT_TRUE(Reload(d, inProfile.get()));
  // ipControlType stayed with the device while screenConfig moved into the profile, so the page
  // must look beyond its immediate parent to find the projector.
  EXPECT_TRUE(d->Ctl<CheckBox>("LensMemCheck").Enabled());

  // The stretch text is stored as typed; the label alone tells its validity.
  auto& stretch = d->Ctl<Edit>("AnamorphStretchEdit");
  auto& label = d->Ctl<Label>("AnamorphStretchOkLabel");
  // Storing happens on each text change, before the edit loses focus, so even an unusable text
  // reaches the tree.
  stretch.SetText(L"4/3/2");
  EXPECT_EQ(Text(inProfile.get(), "anamorphStretch"), L"4/3/2");
  EXPECT_EQ(label.Caption(), L"(invalid)");
  EXPECT_EQ(label.FontColor(), RGB(128, 0, 0));
  stretch.SetText(L" 2.350 ");
  // Tidying up waits for the exit handler, called here by hand. It drops the outer spaces and the
  // trailing zero, turning " 2.350 " into 2.35, and stores that too. Doing so while typing would
  // disturb half-finished input.
  d->AnamorphStretchEditExit(nullptr);
  EXPECT_EQ(stretch.Text(), L"2.35");
  EXPECT_EQ(Text(inProfile.get(), "anamorphStretch"), L"2.35");
  EXPECT_EQ(label.Caption(), L"(ok)");
  stretch.SetText(L"16 / 9.0");
  d->AnamorphStretchEditExit(nullptr);
  // A ratio stays a ratio: each side is tidied separately and no quotient is calculated.
  EXPECT_EQ(stretch.Text(), L"16 / 9");
  stretch.SetText(L"1,5");
  d->AnamorphStretchEditExit(nullptr);
  EXPECT_EQ(stretch.Text(), L"1,5") << "an invalid text is left as typed";
}

TEST_F(ScreenPagesTest, ZoomControlEdgeCases) {
  ZetPtr<IFolder> zoom = root->FindFolder(L"zoomControl", true);
  ASSERT_TRUE(zoom);
  // Neither this 4 nor the bar mode conflict set below matches what the page can show. Loading
  // resolves both in the controls alone, and the tree keeps the old values until the first write.
  Int(zoom.get(), "noSmallScalingValue")->SetValue(4);
  Int(zoom.get(), "dontCropSubsValue")->SetValue(5400);
  Flag(zoom.get(), "detectBars")->SetValue(true);
  Flag(zoom.get(), "arChange")->SetValue(true);
  Flag(zoom.get(), "quickArChange")->SetValue(true);
  // Two pairs of values share one box and one list. The box is ticked if either pair is on, and
  // the list holds items for both, so an image border of 7 shows as item 11.
  Flag(zoom.get(), "cleanBarsBorders")->SetValue(false);
  Flag(zoom.get(), "cleanImageBorders")->SetValue(true);
  Int(zoom.get(), "cleanImageBordersValue")->SetValue(7);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, zoom.get()));
  EXPECT_EQ(d->Ctl<ComboBox>("NoSmallScalingCombo").ItemIndex(), 3);
  EXPECT_EQ(d->Ctl<ComboBox>("DontCropSubsCombo").ItemIndex(), 6);
  // Both bar modes on: the slow one wins, and the next write stores it.
  EXPECT_FALSE(d->Ctl<CheckBox>("QuickArCheck").Checked());
  EXPECT_FALSE(d->Ctl<CheckBox>("QuickArCheck").Enabled());
  EXPECT_TRUE(d->Ctl<CheckBox>("CleanBarBordersCheck").Checked());
  EXPECT_EQ(d->Ctl<ComboBox>("CleanBarBordersCombo").ItemIndex(), 11);
  // Item 2 belongs to the bar borders with a value of 3. This single choice writes the whole page,
  // so it also stores 5 for the small scaling and switches quickArChange off.
  ASSERT_TRUE(UiDriver::Select(d->Ctl<ComboBox>("CleanBarBordersCombo"), 2));
  EXPECT_EQ(Bool(zoom.get(), "quickArChange"), 0);
  EXPECT_EQ(Int(zoom.get(), "noSmallScalingValue")->GetValue(), 5);
  EXPECT_EQ(Bool(zoom.get(), "cleanBarsBorders"), 1);
  EXPECT_EQ(Bool(zoom.get(), "cleanImageBorders"), 0);
  EXPECT_EQ(Int(zoom.get(), "cleanBarsBordersValue")->GetValue(), 3);
  // The border kind that is no longer chosen loses its flag but keeps its number.
  EXPECT_EQ(Int(zoom.get(), "cleanImageBordersValue")->GetValue(), 7);

  // Enabling: everything of the bar family follows DetectBarsCheck.
  ASSERT_TRUE(Click<CheckBox>(d, "DetectBarsCheck"));
  for (const char* name : {"SlowArCheck", "ReportBarsCheck", "ShiftImageCheck", "CleanBarBordersCheck",
                           "ReduceBigBarsCheck", "CropSmallBarsCheck", "ClearBarsCheck", "QuickArCheck"})
    EXPECT_FALSE(d->Ctl<CheckBox>(name).Enabled()) << name;
  EXPECT_FALSE(d->Ctl<ComboBox>("CleanBarBordersCombo").Enabled());
  EXPECT_TRUE(d->Ctl<ComboBox>("NoSmallScalingCombo").Enabled()) << "not part of the bar family";
  ASSERT_TRUE(Click<CheckBox>(d, "DetectBarsCheck"));
  // The slow mode must be unticked first, because it keeps QuickArCheck disabled and the next
  // click would have no effect.
  ASSERT_TRUE(Click<CheckBox>(d, "SlowArCheck"));
  ASSERT_TRUE(Click<CheckBox>(d, "QuickArCheck"));
  EXPECT_TRUE(d->Ctl<RadioButton>("ArDelayRadio").Enabled());
  EXPECT_TRUE(d->Ctl<ComboBox>("ArDelayCombo").Enabled());
  // Each of the two lists follows its own radio button, and the delay is the one selected at this
  // point.
  EXPECT_FALSE(d->Ctl<ComboBox>("CommonZoomCombo").Enabled());
  ASSERT_TRUE(Click<RadioButton>(d, "CommonZoomRadio"));
  EXPECT_TRUE(d->Ctl<ComboBox>("CommonZoomCombo").Enabled());
  EXPECT_EQ(Bool(zoom.get(), "quickArChangeZoom"), 1);
}

TEST_F(ScreenPagesTest, KeysListEditsAndDeletesShortcuts) {
  ZetPtr<IFolder> keys = root->FindFolder(L"keys", true);
  ASSERT_TRUE(keys);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, keys.get()));
  auto& list = d->Ctl<ListView>("KeysList");
  // Rows 0 and 1 are edited below, so an almost empty list would make the rest meaningless.
  ASSERT_GT(list.Count(), 2);
  // More rows than the list shows: the vertical scroll bar, and beside it room for both columns,
  // so no horizontal one.
  const LONG style = GetWindowLongW(list.Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_VSCROLL) << "the vertical scroll bar shows";
  EXPECT_FALSE(style & WS_HSCROLL) << "no horizontal scroll bar";
  RECT client{};
  GetClientRect(list.Handle(), &client);
  // The two columns are 300 and 150 wide. The client area excludes the vertical scroll bar, so
  // this is the room that really remains for them.
  EXPECT_GE(client.right, 300 + 150);
  ASSERT_TRUE(list.Parent());
  EXPECT_LE(list.Bounds().right, list.Parent()->ClientRect().right) << "the list stays within its page";
  // Saves a picture of the page for viewing. No check depends on it.
  testsupport::SaveWindowPng(d->Handle(), L"page-keys");
  // Each row says what its key does, in the words of a user, not a value's identifier.
  int settingsRow = -1;
  for (int i = 0; i < list.Count(); ++i) {
    const std::wstring action = list.ItemText(i);
    EXPECT_NE(action, L"keys only if focused");
    EXPECT_NE(action.rfind(L"key ", 0), 0u) << "row " << i << ": " << WideToAnsi(action);
    if (action == L"open settings dialog") settingsRow = i;
  }
  // The row index is used right below, so a text that was not found has to stop the test here.
  ASSERT_GE(settingsRow, 0);
  EXPECT_EQ(list.ItemText(settingsRow, 1), L"Ctrl+S");
  EXPECT_EQ(list.ItemText(1), L"open settings dialog");
  EXPECT_EQ(list.ItemText(4), L"toggle the seek bar");
  EXPECT_FALSE(d->Ctl<Button>("EditKeysBtn").Enabled());
  // Row 1 takes row 0's shortcut, written in another case: row 0 loses it.
  const std::wstring first = list.ItemText(0, 1);
  // If row 0 had no shortcut, taking it over could not show that the former owner loses it.
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(UiDriver::Select(list, 1));
  EXPECT_TRUE(d->Ctl<Button>("EditKeysBtn").Enabled());
  ScriptedPrompts prompts;
  std::wstring lower = first;
  for (auto& c : lower) c = towlower(c);
  // The answers are used up in order. The first is refused with a message, after which the input
  // box opens again and takes the second, which makes three prompts in all.
  prompts.AnswerInput(true, L"ctrl+shift+hyper");
  prompts.AnswerInput(true, lower);
  ASSERT_TRUE(Click<Button>(d, "EditKeysBtn"));
  ASSERT_EQ(prompts.Count(), 3u);
  EXPECT_EQ(prompts.Log()[1].text, L"This keyboard shortcut is invalid.");
  EXPECT_EQ(prompts.Log()[2].answer, lower) << "the input box comes back";
  EXPECT_EQ(list.ItemText(0, 1), L"");
  // The typed lower case is not kept: the row shows the normalised spelling that row 0 had before.
  EXPECT_EQ(list.ItemText(1, 1), first);
  // The value is looked up by the text of its row, and the check on the tree shows that the loss
  // is stored and not just displayed.
  auto firstValue = ZetCast<IStringValue>(keys->FindValue(WideToAnsi(list.ItemText(0)), false));
  ASSERT_TRUE(firstValue);
  EXPECT_EQ(firstValue->GetValue(), L"");
  // The same shortcut again (other case) changes nothing; Delete on an empty row asks nothing.
  prompts.Clear();
  prompts.AnswerInput(true, lower);
  // The row already owns this shortcut, so the search for a former owner must not clear the row
  // itself.
  ASSERT_TRUE(Click<Button>(d, "EditKeysBtn"));
  EXPECT_EQ(list.ItemText(1, 1), first);
  ASSERT_TRUE(UiDriver::Select(list, 0));
  // Clearing the log makes the count below start from zero, without the input box of the edit
  // before.
  prompts.Clear();
  ASSERT_TRUE(UiDriver::PressKey(list, VK_DELETE));
  EXPECT_EQ(prompts.Count(), 0u);
  ASSERT_TRUE(UiDriver::Select(list, 1));
  // Row 1 does have a shortcut, so deleting it asks first. Yes empties both the row and the stored
  // value.
  prompts.AnswerMessage(IDYES);
  ASSERT_TRUE(UiDriver::PressKey(list, VK_DELETE));
  ASSERT_EQ(prompts.Count(), 1u);
  EXPECT_EQ(prompts.Last().text, L"Do you really want to delete this keyboard shortcut?");
  EXPECT_EQ(list.ItemText(1, 1), L"");
  auto secondValue = ZetCast<IStringValue>(keys->FindValue(WideToAnsi(list.ItemText(1)), false));
  EXPECT_EQ(secondValue->GetValue(), L"");
}

TEST_F(ScreenPagesTest, ColourPageGammaRules) {
  ZetPtr<IFolder> device = AddDevice("flatPanel");
  ZetPtr<IFolder> color = device->FindFolder(L"colorGamma", false);
  ZetPtr<IFolder> calibration = device->FindFolder(L"calibration", false);
  auto gammaValue = ZetCast<IStringValue>(color->FindValue("currentGammaValue", false));
  ASSERT_TRUE(gammaValue->SetValue(L"2.70"));
  // -180 is the lower limit of the hue, so the click on the down arrow below must leave it there.
  Int(color.get(), "hue")->SetValue(-180);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, color.get()));
  EXPECT_EQ(d->Ctl<ComboBox>("DesiredGammaCombo").ItemIndex(), -1) << "2.70 has no item";
  EXPECT_EQ(d->Ctl<Edit>("HueEdit").Text(), L"-180");
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("HueUpDown"), false));
  Application::ProcessMessages();
  EXPECT_EQ(d->Ctl<Edit>("HueEdit").Text(), L"-180");
  // A change of brightness writes the whole page, including the gamma list without a selection.
  // That write must not replace the stored 2.70 with an empty or default text.
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("BrightnessUpDown"), true));
  Application::ProcessMessages();
  EXPECT_EQ(Int(color.get(), "brightness")->GetValue(), 1);
  EXPECT_EQ(gammaValue->GetValue(), L"2.70") << "kept while no item is chosen";

  // An unknown display curve without yCMS measurements: gamma processing off and written false.
  Flag(color.get(), "enableGammaProcessing")->SetValue(true);
  auto curve = ZetCast<IStringValue>(calibration->FindValue("displayGammaCurve", false));
  ASSERT_TRUE(curve->SetValue(L"something else"));
  ASSERT_TRUE(Reload(d, color.get()));
  EXPECT_FALSE(d->Ctl<CheckBox>("EnableGammaProcessingCheck").Enabled());
  // The tree still says true here. The box shows what can be used, and the next change on the page
  // stores that state.
  EXPECT_FALSE(d->Ctl<CheckBox>("EnableGammaProcessingCheck").Checked());
  EXPECT_FALSE(d->Ctl<ComboBox>("DesiredCurveCombo").Enabled());
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("BrightnessUpDown"), true));
  Application::ProcessMessages();
  EXPECT_EQ(Bool(color.get(), "enableGammaProcessing"), 0);
  // yCMS measurements make it usable again.
  ZetCast<IStringValue>(calibration->FindValue("calibrate", false))->SetValue(L"calibrate this display by using yCMS");
  // The curve stays unknown. What helps is the yCMS calibration mode together with stored gamma
  // measurements.
  ZetCast<IStringValue>(calibration->FindValue("gammaMeasurements", false))->SetValue(L"0.1,0.2");
  ASSERT_TRUE(Reload(d, color.get()));
  EXPECT_TRUE(d->Ctl<CheckBox>("EnableGammaProcessingCheck").Enabled());
  // The write before stored false, so the box is loaded unticked and this click turns gamma
  // processing on.
  ASSERT_TRUE(Click<CheckBox>(d, "EnableGammaProcessingCheck"));
  ASSERT_TRUE(UiDriver::Select(d->Ctl<ComboBox>("DesiredGammaCombo"), 12));
  // With an item chosen, the list now does overwrite the kept 2.70.
  EXPECT_EQ(gammaValue->GetValue(), L"2.40");
  EXPECT_EQ(Bool(color.get(), "enableGammaProcessing"), 1);
}
