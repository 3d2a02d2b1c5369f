// The calibration page with YCMS1Tab and the HDR page: their texts, load and write blocks and
// handlers, and the 3DLUT pick buttons.
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <filesystem>
#include <fstream>

#include "eeColorFixture.h"
#include "editorFixture.h"
#include "lut3dFile.h"
#include "pageCalibration.h"
#include "pageHdr.h"
#include "testSupport.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// The default tree of the test machine may have no display: every test adds its own.
ZetPtr<IFolder> FirstOf(IFolder* root, const wchar_t* id) {
  // Walks devices, then TESTDISP, then the asked page. A missing step yields null, which passes
  // through to the last return.
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> device = devices ? devices->FindFolder(L"TESTDISP", false) : nullptr;
  // The display is added only when absent, so a test can ask for "calibration" and later for "hdr"
  // and get two pages of the same device.
  if (!device && devices) {
    NewDeviceFolder(devices.get(), "TESTDISP", "flatPanel", L"Test display", device);
    if (!device || !devices->AddFolder(device)) return nullptr;
  }
  return device ? device->FindFolder(id, false) : nullptr;
}

// ASSERT_TRUE needs a void function and leaves only this helper, so after a missing value the
// calling test still runs on.
void SetStr(IFolder* f, const char* id, const std::wstring& v) {
  auto s = ZetCast<IStringValue>(f->FindValue(id, false));
  ASSERT_TRUE(s) << id;
  s->SetValue(v);
}
void SetIntV(IFolder* f, const char* id, int v) {
  auto s = ZetCast<IIntegerValue>(f->FindValue(id, false));
  ASSERT_TRUE(s) << id;
  s->SetValue(v);
}
// A missing value reads as -1. The tests compare with 0 or more, so a missing value fails them
// instead of passing as a stored number.
int IntOf(IFolder* f, const char* id) {
  auto v = ZetCast<IIntegerValue>(f->FindValue(id, false));
  return v ? v->GetValue() : -1;
}

// Builds the text of a tone curve file in which entry i is i + 0.25, so a position can be told
// from its value. The two key parameters let a caller change only the spelling or spacing of a
// key.
std::string ToneCurve(int entries, const std::string& bmax = "1000.0", const char* tableKey = "\"table\": [",
                      const char* bmaxKey = "\"bmax\":") {
  std::string s = "{\n  \"brefwhite\": 99.5,\n  " + std::string(bmaxKey) + " " + bmax + ",\n  " + tableKey;
  for (int i = 0; i < entries; ++i) s += (i ? ", " : "") + std::to_string(i) + ".25";
  return s + "]\n}\n";
}

}  // namespace

// The test display's HDR page.
class HdrPage : public EditorTest {
 protected:
  // The base SetUp comes first because it provides root. A fatal failure in SetUp makes the test
  // framework skip the test body, so the tests may use hdr unchecked.
  void SetUp() override {
    EditorTest::SetUp();
    hdr = FirstOf(root.get(), L"hdr");
    ASSERT_TRUE(hdr);
  }
  // Opens the dialog on the page with the given HDR mode; null when that fails.
  TFRaveloSettings* Show(const wchar_t* mode) {
    // The mode goes into the tree before the dialog opens, so the page loads it instead of seeing
    // a radio change.
    SetStr(hdr.get(), "hdrMode", mode);
    TFRaveloSettings* d = Open();
    return d && Select(d, hdr.get()) ? d : nullptr;
  }
  // The page's folder in the tree. Tests prepare values through it and read back what the dialog
  // stored.
  ZetPtr<IFolder> hdr;
};

// ---------------------------------------------------------------------------------------------
// Texts

TEST(GamutName, SpellingsCoordinatesAndOtherTexts) {
  // Names are matched whatever their case, blanks or punctuation, and coordinates are matched as
  // numbers: 0.3290001 still counts as 0.329. Green at 0.29 0.6 belongs to no named gamut here, so
  // its coordinates come back as text. Unrecognised text also passes through, with its separators
  // reduced to single blanks ("a, b" becomes "a b").
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"rec 2020", "BT.2020"},
      {"0.708, 0.292; 0.170\t0.797 0.131 0.046 0.3127 0.329", "BT.2020"},
      {"0.64 0.33 0.29 0.6 0.15 0.06 0.3127 0.329", "0.64 0.33 0.29 0.6 0.15 0.06 0.3127 0.329"},
      {"0.64,0.33,0.3,0.6,0.15,0.06,0.3127,0.329", "BT.709"},
      {"0.68 0.32 0.265 0.69 0.15 0.06 0.3127 0.3290001", "DCI-P3"},
      {"DCI P3", "DCI-P3"},
      {"p3", "DCI-P3"},
      {"bt:709", "BT.709"},
      {"  Rec.709 ", "BT.709"},
      {"sRGB", "sRGB"},
      {"a, b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseGamutName(c.in), c.out) << c.in;
}

TEST(MeasurementTexts, GamutBothFormsAlignmentAndErrors) {
  std::wstring t;
  // Colour names may be in capitals, blanks after commas are optional, and empty lines are
  // skipped.
  ASSERT_TRUE(ParseGamutMeasurements(L"RED, Yxy, 20, 0.64, 0.33\r\ngreen,Yxy,70.5,0.3,0.6\r\nblue, Yxy, 7, 0.15, "
                                     L"0.06\r\n\r\nwhite, Yxy, 100, 0.3127, 0.329",
                                     t));
  // The parser returns rewritten text, not the input: names in lower case and padded, numbers with
  // fixed decimals. The brightness column is as wide as its widest entry, 100.0, so 7 becomes "
  // 7.0" and 0.33 becomes "0.330".
  EXPECT_EQ(t,
            L"red,   Yxy,  20.0, 0.6400, 0.330\r\ngreen, Yxy,  70.5, 0.3000, 0.600\r\nblue,  Yxy,   7.0, 0.1500, "
            L"0.060\r\nwhite, Yxy, 100.0, 0.3127, 0.329");
  // The second accepted form has a heading line and bare number rows. Rows get their colour by
  // position, red first, and are taken as XYZ; a tab separates as well as a blank.
  ASSERT_TRUE(ParseGamutMeasurements(L"Gamut_Measurements 2\r\n1 2 3\r\n4\t5 6\r\n7 8 9\r\n1 1 1", t));
  EXPECT_EQ(t.substr(0, 26), L"red,   XYZ, 1.0, 2.0, 3.0\r");
  // Empty text is accepted as "no measurements" and must also overwrite the result left in t by
  // the call before.
  EXPECT_TRUE(ParseGamutMeasurements(L"", t));
  EXPECT_EQ(t, L"");
  // After the template come a format in lower case (names may vary in case, formats may not), two
  // formats mixed, the white row missing, a fifth row, a different number in the heading, and a
  // letter in place of a number.
  const wchar_t* invalid[] = {
      kGamutTemplate,
      L"red, yxy, 1, 1, 1\r\ngreen, yxy, 1, 1, 1\r\nblue, yxy, 1, 1, 1\r\nwhite, yxy, 1, 1, 1",
      L"red, Yxy, 1, 1, 1\r\ngreen, XYZ, 1, 1, 1\r\nblue, Yxy, 1, 1, 1\r\nwhite, Yxy, 1, 1, 1",
      L"red, Yxy, 1, 1, 1\r\ngreen, Yxy, 1, 1, 1\r\nblue, Yxy, 1, 1, 1",
      L"Gamut_Measurements 2\r\n1 2 3\r\n4 5 6\r\n7 8 9\r\n1 1 1\r\n2 2 2",
      L"Gamut_Measurements 3\r\n1 2 3\r\n4 5 6\r\n7 8 9\r\n1 1 1",
      L"red, Yxy, 1, x, 1\r\ngreen, Yxy, 1, 1, 1\r\nblue, Yxy, 1, 1, 1\r\nwhite, Yxy, 1, 1, 1",
  };
  for (const wchar_t* text : invalid) EXPECT_FALSE(ParseGamutMeasurements(text, t)) << WideToAnsi(text);
}

TEST(MeasurementTexts, GrayscaleRulesAndColumns) {
  std::wstring t;
  // Unlike the gamut rows, grayscale rows may mix Y, Yxy and XYZ within one text.
  ASSERT_TRUE(ParseGammaMeasurements(L"0, Y, 0.05\r\n25.5, Yxy, 10, 0.31, 0.33\r\n50, Y, 20\r\n75, XYZ, 40, 41, "
                                     L"42\r\n100, Yxy, 100, 0.3127, 0.329",
                                     t));
  // A Y row ends after its brightness, while the other two formats carry two more columns. Levels
  // get one decimal because 25.5 needs it, and all columns are padded to line up.
  EXPECT_EQ(t,
            L"  0.0, Y,     0.05\r\n 25.5, Yxy,  10.00,  0.3100,  0.330\r\n 50.0, Y,    20.00\r\n 75.0, XYZ,  40.00, "
            L"41.0000, 42.000\r\n100.0, Yxy, 100.00,  0.3127,  0.329");
  // In this form the second number of a row chooses its format: 0 takes one value and gives Y,
  // while 1 and 2 are followed by three values.
  ASSERT_TRUE(ParseGammaMeasurements(L"Grayscale_Measurements\r\n10 0 1\r\n20 1 2 0.3 0.3\r\n40 0 4\r\n60 0 "
                                     L"6\r\n100 2 9 9 9",
                                     t));
  EXPECT_EQ(t.substr(0, 12), L"10,  Y,   1.");
  // After the template: levels that begin at 40, only four rows, a last level of 95, a brightness
  // of 0, level 40 given twice, a format in lower case, and a level above 100. The accepted texts
  // above have five rows that rise to exactly 100.
  const wchar_t* invalid[] = {
      kGammaTemplate,
      L"40, Y, 1\r\n50, Y, 1\r\n60, Y, 1\r\n80, Y, 1\r\n100, Y, 1",
      L"20, Y, 1\r\n50, Y, 1\r\n80, Y, 1\r\n100, Y, 1",
      L"20, Y, 1\r\n40, Y, 1\r\n60, Y, 1\r\n80, Y, 1\r\n95, Y, 1",
      L"0, Y, 0\r\n40, Y, 1\r\n60, Y, 1\r\n80, Y, 1\r\n100, Y, 1",
      L"20, Y, 1\r\n40, Y, 1\r\n40, Y, 1\r\n80, Y, 1\r\n100, Y, 1",
      L"20, y, 1\r\n40, Y, 1\r\n60, Y, 1\r\n80, Y, 1\r\n100, Y, 1",
      L"20, Y, 1\r\n40, Y, 1\r\n60, Y, 1\r\n80, Y, 1\r\n101, Y, 1",
  };
  for (const wchar_t* text : invalid) EXPECT_FALSE(ParseGammaMeasurements(text, t)) << WideToAnsi(text);
}

TEST(ToneCurveFile, Table) {
  TToneCurve c;
  ASSERT_TRUE(ParseToneCurveText(ToneCurve(1024), c));
  // 1024 entries of 8 bytes each, as the table is kept as raw doubles.
  EXPECT_EQ(c.data.size(), 8192u);
  // The file says 99.5. The parser keeps the fraction, and rounding gives the 100 that the HDR
  // page stores.
  EXPECT_EQ(Round(c.diffuseWhite), 100);
  EXPECT_EQ(c.peakNits, 1000.0);
  double last = 0;
  // Entry 1023 starts at byte 1023 * 8 = 8184. It is copied out because the data is a byte buffer
  // with no promise of alignment for a double; 1023.25 has an exact binary form, so it can be
  // compared with equality.
  std::memcpy(&last, c.data.data() + 8184, 8);
  EXPECT_EQ(last, 1023.25);
  // Keys are matched without regard to case. This call reuses c, so the new peak of 500 must
  // replace the 1000 from before.
  EXPECT_TRUE(ParseToneCurveText(ToneCurve(1024, "500", "\"TABLE\": [", "\"BMAX\":"), c));
  EXPECT_EQ(c.peakNits, 500.0);
  // The table must have exactly 1024 finite entries and a closing bracket, and one blank between
  // "table": and its bracket. The "2 MiB" text holds a complete table followed by 2,097,152
  // blanks, so it is refused for its size alone.
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"1023", ToneCurve(1023)},
      {"1025", ToneCurve(1025)},
      {"two spaces", ToneCurve(1024, "1000", "\"table\":  [")},
      {"nan bmax", ToneCurve(1024, "nan")},
      {"inf entry", [] {
         // The first "5.25" in the text is entry 5, since entries 0 to 4 and the header do not
         // contain it. 1e999 is beyond the range of a double and would read as infinity.
         std::string s = ToneCurve(1024);
         s.replace(s.find("5.25"), 4, "1e999");
         return s;
       }()},
      {"word entry", [] {
         std::string s = ToneCurve(1024);
         s.replace(s.find("7.25"), 4, "nan");
         return s;
       }()},
      {"2 MiB", ToneCurve(1024) + std::string(2u << 20, ' ')},
      {"no bracket", "\"brefwhite\": 1, \"bmax\": 1, \"table\": [1, 2"},
  };
  for (const auto& r : refused) EXPECT_FALSE(ParseToneCurveText(r.text, c)) << r.what;
}

// ---------------------------------------------------------------------------------------------
// Pages

TEST_F(EditorTest, DefaultCalibrationAndHdrFoldersWriteBackUnchanged) {
  // Adds the test display before the dialog opens on the tree, so that it has a node to select.
  ASSERT_TRUE(FirstOf(root.get(), L"hdr"));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // Taken after opening, so the comparison covers only what selecting and writing the pages does.
  const std::string before = root->Export();
  for (const wchar_t* id : {L"calibration", L"hdr"}) {
    ZetPtr<IFolder> f = FirstOf(root.get(), id);
    ASSERT_TRUE(f) << WideToAnsi(id);
    ASSERT_TRUE(Select(d, f.get())) << WideToAnsi(id);
    // Makes the page write its controls back although no control was touched. Any value that the
    // page loads inexactly then shows up as a difference in the export.
    d->AnyChange(nullptr);
    EXPECT_EQ(root->Export(), before) << WideToAnsi(id);
    EXPECT_FALSE(d->ApplyBtn->Enabled());
    testsupport::SaveWindowPng(d->Handle(), std::wstring(L"page-") + id);
  }
}

TEST_F(EditorTest, CalibrationLoadAndWriteEdgeCases) {
  ZetPtr<IFolder> cal = FirstOf(root.get(), L"calibration");
  ASSERT_TRUE(cal);
  SetStr(cal.get(), "calibrate", L"this display is already calibrated");
  SetStr(cal.get(), "displayPrimaries", L"sRGB");
  // The gamma list ends at 2.60, so this value has no item and the combo shows none selected.
  SetStr(cal.get(), "displayGammaValue", L"2.70");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  ASSERT_TRUE(Select(d, cal.get()));
  EXPECT_TRUE(d->Ctl<RadioButton>("AlreadyCalibratedRadio").Checked());
  EXPECT_TRUE(d->Ctl<Panel>("AlreadyCalibratedPanel").Visible());
  EXPECT_FALSE(d->Ctl<Panel>("External3dlutPanel").Visible());
  // The stored sRGB shows as the first item, the same one that writes BT.709 (HD).
  EXPECT_EQ(d->Ctl<ComboBox>("PrimariesCombo").ItemIndex(), 0);
  EXPECT_EQ(d->Ctl<ComboBox>("DisplayGammaCombo").ItemIndex(), -1);
  testsupport::SaveWindowPng(d->Handle(), L"page-calibration-already");
  // A change elsewhere writes "sRGB" back as BT.709 and keeps the gamma without an item.
  ASSERT_TRUE(Click<CheckBox>(d, "DisableGpuRampsCheck"));
  EXPECT_EQ(Text(cal.get(), "displayPrimaries"), L"BT.709 (HD)");
  EXPECT_EQ(Text(cal.get(), "displayGammaValue"), L"2.70");
  // The two BT.2020 boxes move together.
  ASSERT_TRUE(Click<CheckBox>(d, "Report2020BCheck"));
  EXPECT_TRUE(d->Ctl<CheckBox>("Report2020ACheck").Checked());
  // Both boxes stand for this single stored value, which is why they have to agree.
  EXPECT_EQ(Bool(cal.get(), "report2020"), 1);
  // Panels and the yCMS tab follow the radios.
  struct Row {
    const char* radio;
    bool already, external, ycms;
    const wchar_t* stored;
  } rows[] = {
      {"CalibrateYCmsRadio", false, false, true, L"calibrate this display by using yCMS"},
      {"Calibrate3dlutRadio", false, true, false, L"calibrate this display by using an external 3dlut file"},
      {"DisableCalibrationRadio", false, false, false, L"disable calibration controls for this display"},
      {"AlreadyCalibratedRadio", true, false, false, L"this display is already calibrated"},
  };
  // The page was loaded with AlreadyCalibratedRadio checked and that row comes last, so every
  // click here really changes the choice.
  for (const Row& r : rows) {
    ASSERT_TRUE(Click<RadioButton>(d, r.radio)) << r.radio;
    EXPECT_EQ(d->Ctl<Panel>("AlreadyCalibratedPanel").Visible(), r.already) << r.radio;
    EXPECT_EQ(d->Ctl<Panel>("External3dlutPanel").Visible(), r.external) << r.radio;
    EXPECT_EQ(d->Page("YCMS1Tab")->TabVisible(), r.ycms) << r.radio;
    EXPECT_EQ(Text(cal.get(), "calibrate"), r.stored) << r.radio;
    if (r.external) testsupport::SaveWindowPng(d->Handle(), L"page-calibration-3dlut");
  }
  // Unknown mode text loads as disabled.
  SetStr(cal.get(), "calibrate", L"calibrate this display by using yCMS");
  ZetPtr<IFolder> hdr = FirstOf(root.get(), L"hdr");
  // Going to the HDR page and back makes the calibration page load the mode text just put into the
  // tree.
  ASSERT_TRUE(Select(d, hdr.get()));
  ASSERT_TRUE(Select(d, cal.get()));
  EXPECT_TRUE(d->Ctl<RadioButton>("CalibrateYCmsRadio").Checked());
  EXPECT_TRUE(d->Page("YCMS1Tab")->TabVisible());
  testsupport::SaveWindowPng(d->Handle(), L"page-calibration-ycms");
}

TEST_F(EditorTest, CalibrationSummaryKeepsItsIndexAndRebuildsOnlyOnAKindChange) {
  ZetPtr<IFolder> cal = FirstOf(root.get(), L"calibration");
  ASSERT_TRUE(cal);
  SetStr(cal.get(), "calibrate", L"this display is already calibrated");
  SetStr(cal.get(), "displayGammaValue", L"2.40");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, cal.get()));
  auto& gamma = d->Ctl<ComboBox>("DisplayGammaCombo");
  auto& curve = d->Ctl<ComboBox>("DisplayCurveCombo");
  // Item 1 is 1.85 and item 16 is 2.60, a step of 0.05, so 2.40 is item 12: 1.85 + 11 * 0.05.
  ASSERT_EQ(gamma.ItemIndex(), 12);
  d->Ctl<RadioButton>("CalibrateYCmsRadio").SetChecked(true);
  d->UpdateCalibrationSummary();
  EXPECT_EQ(curve.Item(0), L"  - see yCMS tab -");
  // The values are replaced by blanks but keep their number of 17. That leaves index 12 valid, so
  // the user's choice is still there when the real texts come back.
  EXPECT_EQ(gamma.Count(), 17);
  EXPECT_EQ(gamma.Item(3), L" ");
  EXPECT_FALSE(gamma.Enabled());
  EXPECT_FALSE(curve.Enabled());
  EXPECT_EQ(gamma.ItemIndex(), 12);
  d->Ctl<RadioButton>("Calibrate3dlutRadio").SetChecked(true);
  d->UpdateCalibrationSummary();
  EXPECT_EQ(d->Ctl<ComboBox>("PrimariesCombo").Item(4), L"- defined by 3DLUT -");
  d->Ctl<RadioButton>("AlreadyCalibratedRadio").SetChecked(true);
  d->UpdateCalibrationSummary();
  // The second call finds the same kind of calibration as the first and must leave items and
  // selection alone.
  d->UpdateCalibrationSummary();
  EXPECT_EQ(gamma.ItemIndex(), 12);
  EXPECT_EQ(gamma.Item(1), L"1.85");
  EXPECT_EQ(gamma.Item(16), L"2.60");
  EXPECT_EQ(curve.Count(), 3);
  EXPECT_EQ(d->Ctl<ComboBox>("PrimariesCombo").Item(1), L"SMPTE-C");
  // "unknown" disables the gamma value.
  curve.SetItemIndex(2);
  d->DisplayCurveComboChange(&curve);
  EXPECT_FALSE(gamma.Enabled());
  // Item 1 makes the gamma value count again, so the edit state has to follow in both directions.
  curve.SetItemIndex(1);
  d->DisplayCurveComboChange(&curve);
  EXPECT_TRUE(gamma.Enabled());
}

// The test display calibrated by yCMS, its calibration folder selected.
class YcmsEditors : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    cal = FirstOf(root.get(), L"calibration");
    ASSERT_TRUE(cal);
    // Set before opening, so the page loads in yCMS mode and its tab is there for the tests to
    // reach.
    SetStr(cal.get(), "calibrate", L"calibrate this display by using yCMS");
    d = Open();
    ASSERT_TRUE(d && Select(d, cal.get()));
  }
  // The measurements page is reached by a click on its tab, as a user does.
  void ClickMeasurementsTab() {
    PageControl& pages = *d->PageControl1;
    const int tab = pages.TabIndexOf(d->Page("YCMS1Tab"));
    RECT r{};
    // The rectangle comes back in the tab control's client coordinates, so its centre can be used
    // directly as the point to click.
    ASSERT_TRUE(SendMessageW(pages.Handle(), TCM_GETITEMRECT, tab, reinterpret_cast<LPARAM>(&r)));
    testsupport::SendClick(pages.Handle(), POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return ShownPage(d) == "YCMS1Tab"; }));
  }
  ZetPtr<IFolder> cal;
  // Owned by the dialog machinery of the fixture; it stays null if SetUp fails before Open.
  TFRaveloSettings* d = nullptr;
};

TEST_F(YcmsEditors, MeasurementEditorsEditSaveAndEscape) {
  d->PageControl1->SetActivePage(d->Page("YCMS1Tab"));
  auto& gamutBtn = d->Ctl<Button>("GamutButton");
  auto& gammaBtn = d->Ctl<Button>("GammaButton");
  auto& memo = d->Ctl<Memo>("GamutMemo");
  // Grayscale measurements cannot be edited until gamut measurements exist; the button becomes
  // usable after the save below.
  EXPECT_FALSE(gammaBtn.Enabled());
  ASSERT_TRUE(UiDriver::Click(gamutBtn));
  EXPECT_TRUE(memo.Visible());
  EXPECT_EQ(memo.Text(), kGamutTemplate);
  EXPECT_EQ(gamutBtn.Caption(), L"&save");
  // While an editor is open, the tree, OK and the other tab are locked, so the page cannot be left
  // with half-typed text.
  EXPECT_FALSE(d->TreeView1->Enabled());
  EXPECT_FALSE(d->OkBtn->Enabled());
  EXPECT_FALSE(d->Page("CalibrationTab")->TabVisible());
  memo.SetText(L"red, Yxy, 20, 0.64, 0.33\r\ngreen, Yxy, 70, 0.3, 0.6\r\nblue, Yxy, 7, 0.15, 0.06\r\nwhite, Yxy, "
               L"100, 0.3127, 0.329");
  EXPECT_TRUE(gamutBtn.Enabled());
  testsupport::SaveWindowPng(d->Handle(), L"page-ycms1-editing");
  ASSERT_TRUE(UiDriver::Click(gamutBtn));
  EXPECT_FALSE(memo.Visible());
  EXPECT_EQ(d->Ctl<ListView>("GamutListView").Count(), 4);
  EXPECT_EQ(d->Ctl<ListView>("GamutListView").ItemText(1, 1), L"CIE Yxy");
  // What is stored is the aligned text from ParseGamutMeasurements, not the text as typed: 20 has
  // become " 20.0".
  EXPECT_EQ(Text(cal.get(), "gamutMeasurements").substr(0, 24), L"red,   Yxy,  20.0, 0.640");
  EXPECT_TRUE(gammaBtn.Enabled());
  EXPECT_TRUE(d->TreeView1->Enabled());
  EXPECT_TRUE(d->ApplyBtn->Enabled());
  testsupport::SaveWindowPng(d->Handle(), L"page-ycms1");
  // The save handler keeps the rule itself, should it run with the button disabled: invalid
  // text leaves the editor open and the stored measurements and their list as they were.
  const std::wstring stored = Text(cal.get(), "gamutMeasurements");
  ASSERT_TRUE(UiDriver::Click(gamutBtn));
  memo.SetText(L"red, Yxy, 20");
  EXPECT_FALSE(gamutBtn.Enabled());
  d->GamutButtonClick(&gamutBtn);
  EXPECT_TRUE(memo.Visible());
  EXPECT_EQ(gamutBtn.Caption(), L"&save");
  EXPECT_FALSE(gamutBtn.Enabled());
  EXPECT_EQ(Text(cal.get(), "gamutMeasurements"), stored);
  EXPECT_EQ(d->Ctl<ListView>("GamutListView").Count(), 4);
  // True stands for the gamut editor and false for the grayscale one. The four rows that remain
  // are those of the earlier save.
  d->MeasurementMemoEscape(true);
  EXPECT_FALSE(memo.Visible());
  EXPECT_EQ(d->Ctl<ListView>("GamutListView").Count(), 4);
  // Escape leaves the grayscale editor without storing.
  ASSERT_TRUE(UiDriver::Click(gammaBtn));
  auto& gmemo = d->Ctl<Memo>("GammaMemo");
  gmemo.SetText(L"garbage");
  EXPECT_FALSE(gammaBtn.Enabled());
  d->MeasurementMemoEscape(false);
  EXPECT_FALSE(gmemo.Visible());
  // Nothing was ever saved for grayscale, so the value must still be empty and not hold "garbage".
  EXPECT_EQ(Text(cal.get(), "gammaMeasurements"), L"");
  EXPECT_TRUE(gamutBtn.Enabled());
}

// Each editor opens on its zero template, which is not valid: "save" stays disabled (a click on
// it does nothing) until the typed text is valid, and saving then fills the list.
TEST_F(YcmsEditors, MeasurementEditorsOfferSaveOnlyForValidText) {
  ASSERT_NO_FATAL_FAILURE(ClickMeasurementsTab());
  auto center = [](Control& c) { return POINT{c.Width() / 2, c.Height() / 2}; };
  struct Case {
    const char* button;
    const char* memo;
    const char* list;
    const wchar_t* zero;
    const wchar_t* valid;  // typed; "\r" is Enter
    int items;
    const wchar_t* first;  // the first row's caption and format as listed
    const wchar_t* format;
  } cases[] = {
      {"GamutButton", "GamutMemo", "GamutListView", kGamutTemplate,
       L"red, Yxy, 20, 0.64, 0.33\rgreen, Yxy, 70, 0.3, 0.6\rblue, Yxy, 7, 0.15, 0.06\rwhite, Yxy, 100, 0.3127, 0.329", 4, L"red",
       L"CIE Yxy"},
      {"GammaButton", "GammaMemo", "GammaListView", kGammaTemplate,
       L"20, Y, 10\r40, Y, 25\r60, Y, 45\r80, Y, 70\r100, Y, 100", 5, L"20", L"CIE Y"},
  };
  // The gamut row has to come first, because the grayscale button is enabled only once gamut
  // measurements are saved.
  for (const Case& c : cases) {
    auto& button = d->Ctl<Button>(c.button);
    auto& memo = d->Ctl<Memo>(c.memo);
    testsupport::SendClick(button.Handle(), center(button));
    ASSERT_TRUE(UiDriver::WaitFor([&] { return memo.Visible(); })) << c.button;
    EXPECT_EQ(memo.Text(), c.zero);
    EXPECT_EQ(button.Caption(), L"&save");
    EXPECT_FALSE(button.Enabled()) << c.button << ": the zero template is not valid";
    // c is a reference into the array, so its address equals that of the first element only for
    // the gamut row. With a copy the comparison would never hold.
    testsupport::SaveWindowPng(d->Handle(), std::wstring(L"page-ycms1-template-") + (&c == cases ? L"gamut" : L"gamma"));
    testsupport::SendClick(button.Handle(), center(button));
    // There is no event to wait for when nothing should happen, so a condition that never holds
    // gives the click 200 ms to take effect.
    UiDriver::WaitFor([] { return false; }, 200);
    EXPECT_TRUE(memo.Visible()) << c.button << ": a click on the disabled button leaves the editor open";
    // The typed text must replace the template; added to it, the text would stay invalid.
    memo.SelectAll();
    testsupport::SendText(c.valid);
    EXPECT_TRUE(UiDriver::WaitFor([&] { return button.Enabled(); })) << c.button << ": " << WideToAnsi(memo.Text());
    testsupport::SendClick(button.Handle(), center(button));
    ASSERT_TRUE(UiDriver::WaitFor([&] { return !memo.Visible(); })) << c.button;
    auto& list = d->Ctl<ListView>(c.list);
    // Fatal on a wrong count, because the next lines read row 0.
    ASSERT_EQ(list.Count(), c.items) << c.button;
    EXPECT_EQ(list.ItemText(0, 0), c.first);
    EXPECT_EQ(list.ItemText(0, 1), c.format);
    // The two buttons use different access keys, E and D, as both can be on the page at once in
    // their "edit" state.
    EXPECT_EQ(button.Caption(), &c == cases ? L"&edit" : L"e&dit");
  }
}

// The editors' buttons read "edit" and "save" in turn and keep an access key in both: Alt and
// the key open an editor, Escape leaves it, the same key opens it again, and Alt+S saves.
TEST_F(YcmsEditors, AccessKeysOpenTheEditorsAgainAndSave) {
  ASSERT_NO_FATAL_FAILURE(ClickMeasurementsTab());
  struct Case {
    const char* button;
    const char* memo;
    const char* list;
    // For letters the virtual key code equals the capital's character code, so 'E' can be sent as
    // it is.
    WORD key;  // the button's key as its caption shows it
    const wchar_t* edit;
    const wchar_t* valid;
  } cases[] = {
      {"GamutButton", "GamutMemo", "GamutListView", 'E', L"&edit",
       L"red, Yxy, 20, 0.64, 0.33\rgreen, Yxy, 70, 0.3, 0.6\rblue, Yxy, 7, 0.15, 0.06\rwhite, Yxy, 100, 0.3127, 0.329"},
      {"GammaButton", "GammaMemo", "GammaListView", 'D', L"e&dit", L"20, Y, 10\r40, Y, 25\r60, Y, 45\r80, Y, 70\r100, Y, 100"},
  };
  for (const Case& c : cases) {
    auto& button = d->Ctl<Button>(c.button);
    auto& memo = d->Ctl<Memo>(c.memo);
    EXPECT_EQ(button.Caption(), c.edit) << c.button;
    // The second round proves that Escape gave the access key back and that the editor can be
    // opened with it again.
    for (int round = 0; round < 2; ++round) {
      testsupport::SendChord({VK_MENU, c.key});
      // Waiting for the focus matters as well as for visibility: Escape goes to the focused
      // window, and sent too early it would miss the memo.
      ASSERT_TRUE(UiDriver::WaitFor([&] { return memo.Visible() && memo.Focused(); })) << c.button << " round " << round;
      EXPECT_EQ(button.Caption(), L"&save") << c.button;
      testsupport::SendKey(VK_ESCAPE);
      ASSERT_TRUE(UiDriver::WaitFor([&] { return !memo.Visible(); })) << c.button << " round " << round;
      EXPECT_EQ(button.Caption(), c.edit) << c.button << ": the key is back";
      EXPECT_TRUE(d->Reachable()) << c.button << ": Escape left the editor, not the dialog";
    }
    testsupport::SendChord({VK_MENU, c.key});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return memo.Visible() && memo.Focused(); })) << c.button;
    memo.SelectAll();
    testsupport::SendText(c.valid);
    ASSERT_TRUE(UiDriver::WaitFor([&] { return button.Enabled(); })) << c.button;
    testsupport::SaveWindowPng(d->Handle(), std::wstring(L"page-ycms1-keys-") + (&c == cases ? L"gamut" : L"gamma"));
    // Both buttons read "&save" while editing, so the same key serves both editors.
    testsupport::SendChord({VK_MENU, 'S'});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return !memo.Visible(); })) << c.button << ": Alt+S saves";
    EXPECT_GT(d->Ctl<ListView>(c.list).Count(), 0) << c.button;
    EXPECT_EQ(button.Caption(), c.edit) << c.button;
  }
  EXPECT_TRUE(d->ApplyBtn->Enabled());
}

TEST_F(HdrPage, HdrLoadEdgeCasesAndControlStates) {
  // 50 does not survive: by the end of the test both the edit and the folder hold 200.
  SetIntV(hdr.get(), "hdrNits", 50);
  TFRaveloSettings* d = Show(L"toneMapMath");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Ctl<Panel>("HdrMathPanel").Visible());
  EXPECT_FALSE(d->Ctl<Panel>("Hdr3dlutPanel").Visible());
  EXPECT_TRUE(d->Ctl<CheckBox>("SendHdrMetadataCheck").Checked());
  EXPECT_FALSE(d->Ctl<CheckBox>("OutputHdrCheck").Checked());
  EXPECT_EQ(d->Ctl<ComboBox>("HdrToneMapCurveCombo").ItemIndex(), 1);
  // dumbToneMapping defaults to on outside profiles: hue and detail are not usable.
  EXPECT_FALSE(d->Ctl<ComboBox>("HdrHueShiftCombo").Enabled());
  EXPECT_FALSE(d->Ctl<ComboBox>("HdrDetailCombo").Enabled());
  testsupport::SaveWindowPng(d->Handle(), L"page-hdr-math");
  // UpdateHdrControls by curve item.
  auto& curve = d->Ctl<ComboBox>("HdrToneMapCurveCombo");
  curve.SetItemIndex(0);
  // No control is named as the sender, so this refreshes the states for item 0. The calls below
  // pass the curve combo, as after a user's choice, and that is what can open the file dialog.
  d->UpdateHdrControls(nullptr);
  EXPECT_FALSE(d->Ctl<CheckBox>("HdrMeasureNitsCheck").Enabled());
  EXPECT_FALSE(d->Ctl<Button>("HdrLoadToneMapCurveBtn").Enabled());
  EXPECT_TRUE(d->Ctl<Edit>("HdrNitsEdit").Enabled());
  EXPECT_FALSE(d->Ctl<Edit>("HdrDiffuseWhiteEdit").Visible());
  // The custom curve without data opens the file dialog; cancelled, it falls back to BT.2390.
  {
    ScriptedPrompts prompts;
    // The answer must be queued before the call, since the file dialog is asked for and answered
    // inside UpdateHdrControls.
    prompts.AnswerFile(false);
    curve.SetItemIndex(2);
    d->UpdateHdrControls(&curve);
    ASSERT_EQ(prompts.Count(), 1u);
    EXPECT_EQ(prompts.Last().caption, L"Load ulvex config file...");
    // The fallback has to reach both the combo and the folder, or the page would show one curve
    // and store another.
    EXPECT_EQ(curve.ItemIndex(), 1);
    EXPECT_EQ(IntOf(hdr.get(), "hdrToneMapCurve"), 1);
  }
  // A usable file stores the curve and its numbers; the nits edit shows the curve's peak.
  const std::wstring conf = ExeFolder() + L"curve-test.conf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the dialog reads it.
  std::ofstream(std::filesystem::path(conf), std::ios::binary) << ToneCurve(1024);
  {
    ScriptedPrompts prompts;
    prompts.AnswerFile(true, conf);
    curve.SetItemIndex(2);
    d->UpdateHdrControls(&curve);
    EXPECT_EQ(curve.ItemIndex(), 2);
    EXPECT_EQ(IntOf(hdr.get(), "hdrToneMapCurve"), 2);
    auto data = ZetCast<IBinaryValue>(hdr->FindValue("hdrToneMapCustomCurveData", false));
    // The whole table of 1024 doubles is kept in the settings, so the curve no longer depends on
    // the file, which is deleted below.
    EXPECT_EQ(data->GetValue().size(), 8192u);
    EXPECT_EQ(IntOf(hdr.get(), "hdrToneMapCustomCurveDiffuseWhite"), 100);
    EXPECT_EQ(IntOf(hdr.get(), "hdrToneMapCustomCurveNits"), 1000);
    // The edit only displays the custom curve's peak and is locked. The user's own value stays
    // apart in hdrNits, and going back to item 1 shows 200 again.
    EXPECT_EQ(d->Ctl<Edit>("HdrNitsEdit").Text(), L"1000");
    EXPECT_FALSE(d->Ctl<Edit>("HdrNitsEdit").Enabled());
    EXPECT_TRUE(d->Ctl<Edit>("HdrDiffuseWhiteEdit").Visible());
    testsupport::SaveWindowPng(d->Handle(), L"page-hdr-custom-curve");
    // With a curve present, choosing it again asks nothing.
    curve.SetItemIndex(1);
    d->UpdateHdrControls(&curve);
    EXPECT_EQ(d->Ctl<Edit>("HdrNitsEdit").Text(), L"200");
    curve.SetItemIndex(2);
    d->UpdateHdrControls(&curve);
    // Still the one prompt from the first choice: returning to item 2 found the stored data.
    EXPECT_EQ(prompts.Count(), 1u);
  }
  DeleteFileW(conf.c_str());
  EXPECT_EQ(IntOf(hdr.get(), "hdrNits"), 200);
}

// Refilling the nits edits for another curve runs with changes ignored; a failure in between must
// not leave the dialog deaf to every later change.
TEST_F(HdrPage, AFailureWhileTheCurveRefillsItsEditsKeepsChangesRecorded) {
  TFRaveloSettings* d = Show(L"passthrough");
  ASSERT_TRUE(d);
  auto& nits = d->Ctl<Edit>("HdrNitsEdit");
  SetIntV(hdr.get(), "hdrNits", 300);  // so that the refill changes the edit's text
  // Without a different text the refill might raise no change, and the throwing handler below
  // would never run.
  ASSERT_NE(nits.Text(), L"300");
  // Kept so the edit's real handler can be put back before the later checks.
  const auto handler = nits.OnChange;
  nits.OnChange = [](Control&) { throw std::runtime_error("edit failed"); };
  auto& curve = d->Ctl<ComboBox>("HdrToneMapCurveCombo");
  curve.SetItemIndex(0);
  EXPECT_THROW(d->UpdateHdrControls(&curve), std::runtime_error);
  nits.OnChange = handler;
  // The count of reasons to ignore changes must be back at 0 even though the exception left the
  // method halfway.
  EXPECT_EQ(d->FIgnoreChange, 0);
  // Checks the same by its effect: an ordinary click is still stored and enables Apply.
  ASSERT_TRUE(Click<CheckBox>(d, "SendHdrMetadataCheck"));
  EXPECT_EQ(Bool(hdr.get(), "sendHdrMetadata"), 0);
  EXPECT_TRUE(d->ApplyBtn->Enabled());
}

TEST_F(HdrPage, HdrMetadataEditsColourAndStore) {
  TFRaveloSettings* d = Show(L"toneMap3dlut");
  ASSERT_TRUE(d);
  auto& gamut = d->Ctl<Edit>("MetadataGamutEdit");
  auto& nits = d->Ctl<Edit>("MetadataNitsEdit");
  EXPECT_EQ(gamut.Text(), L"DCI-P3");
  EXPECT_EQ(gamut.FontColor(), 0x008000u);
  // The folder gets the standard name at once, while the edit keeps what was typed until it is
  // left, so the text does not change under the user's cursor.
  gamut.SetText(L"rec709");
  EXPECT_EQ(gamut.FontColor(), 0x008000u);
  EXPECT_EQ(Text(hdr.get(), "hdr3dlutGamut"), L"BT.709");
  d->GamutEditExit(&gamut);
  EXPECT_EQ(gamut.Text(), L"BT.709");
  // Entering the edit expands the name to its eight coordinates for editing. This change of text
  // must not be stored, so the folder still holds the name.
  d->GamutEditEnter(&gamut);
  EXPECT_EQ(gamut.Text(), L"0.64 0.33 0.30 0.60 0.15 0.06 0.3127 0.3290");
  EXPECT_EQ(Text(hdr.get(), "hdr3dlutGamut"), L"BT.709");
  // Valid coordinates with no known name are stored with single blanks between them, whatever
  // separators were typed.
  gamut.SetText(L"0.6,0.3, 0.2,0.7 ;0.1 0.05 0.3 0.3");
  EXPECT_EQ(gamut.FontColor(), 0x008000u);
  EXPECT_EQ(Text(hdr.get(), "hdr3dlutGamut"), L"0.6 0.3 0.2 0.7 0.1 0.05 0.3 0.3");
  gamut.SetText(L"wide");
  // Colours are in blue, green, red byte order, so 0x000080 is dark red for text not accepted and
  // 0x008000 is green.
  EXPECT_EQ(gamut.FontColor(), 0x000080u);
  nits.SetText(L"99");
  EXPECT_EQ(nits.FontColor(), 0x000080u);
  // The colour is only a warning here, as 99 is stored all the same. An empty edit stores 200.
  EXPECT_EQ(IntOf(hdr.get(), "hdr3dlutNits"), 99);
  nits.SetText(L"");
  EXPECT_EQ(IntOf(hdr.get(), "hdr3dlutNits"), 200);
  testsupport::SaveWindowPng(d->Handle(), L"page-hdr-3dlut");
  // Radios: auto shows no panel.
  ASSERT_TRUE(Click<RadioButton>(d, "HdrAutoRadio"));
  EXPECT_EQ(Text(hdr.get(), "hdrMode"), L"auto");
  EXPECT_FALSE(d->Ctl<Panel>("Hdr3dlutPanel").Visible());
  ASSERT_TRUE(Click<RadioButton>(d, "HdrPassthroughRadio"));
  EXPECT_TRUE(d->Ctl<Panel>("HdrPassthroughPanel").Visible());
  testsupport::SaveWindowPng(d->Handle(), L"page-hdr-passthrough");
}

TEST_F(HdrPage, PickingAnHdrLutStoresItRelativeAndFillsTheMetadata) {
  TFRaveloSettings* d = Show(L"toneMap3dlut");
  ASSERT_TRUE(d);
  // The result is ignored because the folder may exist already; if it could not be made, the
  // asserted write below fails.
  CreateDirectoryW((ExeFolder() + L"luts").c_str(), nullptr);
  const std::wstring path = ExeFolder() + L"luts\\pick.3dlut";
  // The size is in bytes and the entries are 16 bits wide, hence the half. The vector starts as
  // zeros; only the header matters to this test.
  std::vector<uint16_t> table(k3dlutTableBytes / 2);
  ASSERT_TRUE(Write3dlutFile(path,
                             "Input_Primaries 0.708 0.292 0.170 0.797 0.131 0.046 0.3127 0.329\r\n"
                             "Input_Transfer_Function PQ\r\n"
                             "Output_Primaries 0.708,0.292;0.170 0.797\t0.131 0.046, 0.3127 0.329\r\n"
                             "Output_Hdr_Metadata 1000 0.005",
                             table.data()));
  ScriptedPrompts prompts;
  prompts.AnswerFile(true, path);
  ASSERT_TRUE(Click<Button>(d, "Hdr3dlutDciButton"));
  // The file lies below the program's folder, so the page drops that part of the path and stores
  // the rest.
  EXPECT_EQ(d->Ctl<Edit>("Hdr3dlutDciEdit").Text(), L"luts\\pick.3dlut");
  EXPECT_EQ(Text(hdr.get(), "hdr3dlutFileDci"), L"luts\\pick.3dlut");
  // The primaries are recognised in spite of their mixed separators, and 1000 is the first number
  // of Output_Hdr_Metadata.
  EXPECT_EQ(d->Ctl<Edit>("MetadataGamutEdit").Text(), L"BT.2020");
  EXPECT_EQ(d->Ctl<Edit>("MetadataNitsEdit").Text(), L"1000");
  // An SDR LUT is refused for the HDR page with its message; the edit keeps its text.
  ASSERT_TRUE(Write3dlutFile(path, "Input_Primaries 1 2 3 4 5 6 7 8", table.data()));
  // The same path now holds the SDR header, so this second pick reads the rewritten file.
  prompts.AnswerFile(true, path);
  ASSERT_TRUE(Click<Button>(d, "Hdr3dlut709Button"));
  EXPECT_EQ(prompts.Last().text, k3dlutInOutFormat);
  EXPECT_EQ(prompts.Last().caption, L"Error...");
  EXPECT_EQ(d->Ctl<Edit>("Hdr3dlut709Edit").Text(), L"");
  ASSERT_TRUE(Click<Button>(d, "Hdr3dlutDciDelButton"));
  EXPECT_EQ(Text(hdr.get(), "hdr3dlutFileDci"), L"");
  DeleteFileW(path.c_str());
}


TEST_F(EditorTest, ImportingAnEeColorFileConvertsAsksBeforeReplacingAndStoresItRelative) {
  ZetPtr<IFolder> cal = FirstOf(root.get(), L"calibration");
  ASSERT_TRUE(cal);
  SetStr(cal.get(), "calibrate", L"calibrate this display by using an external 3dlut file");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, cal.get()));
  CreateDirectoryW((ExeFolder() + L"luts").c_str(), nullptr);
  const std::wstring source = ExeFolder() + L"luts\\tv.txt";
  const std::wstring converted = ExeFolder() + L"luts\\tv.Ravelo.3dlut";
  // A result left by an earlier run would bring up the question about replacing it and break the
  // expected number of prompts.
  DeleteFileW(converted.c_str());
  std::ofstream(std::filesystem::path(source), std::ios::binary) << IdentityEeColor();

  // Runs one import and returns the prompts it showed. An outputPq answer is always queued, but
  // the log holds only what was asked; a replace of 0 queues no second answer.
  auto import = [&](const char* radio, int outputPq, int replace, bool confirm) {
    ScriptedPrompts prompts;
    prompts.AnswerFile(true, source);
    prompts.AnswerMessage(outputPq);
    if (replace) prompts.AnswerMessage(replace);
    // Registered before the click because the primaries dialog is modal: Click does not return
    // until the dialog has been answered. The values are captured by copy for that later call.
    UiDriver::OnNextModal([radio, confirm](Form& f) {
      testsupport::SaveWindowPng(f.Handle(), L"import-eecolor-over-calibration");
      UiDriver::Click(f.Ctl<RadioButton>(radio));
      UiDriver::Click(f.Ctl<Button>(confirm ? "OkBtn" : "CancelBtn"));
    });
    // EXPECT and not ASSERT, because the lambda returns a value and a fatal assertion can only
    // leave a void function.
    EXPECT_TRUE(Click<Button>(d, "Thr3dlutPalButton"));
    return prompts.Log();
  };
  // Cancelled in the primaries dialog: nothing is said or changed.
  std::vector<ScriptedPrompts::Record> log = import("EbuRadio", IDNO, 0, false);
  ASSERT_EQ(log.size(), 1u);  // the file dialog only
  EXPECT_EQ(log[0].caption, L"Choose external 3DLUT file...");
  EXPECT_FALSE(std::filesystem::exists(converted));

  // The conversion's alert is photographed while it shows (the verification is over too soon).
  std::atomic<bool> importing{true};
  // A thread of its own is needed, as this one is busy inside the import while the alert shows. It
  // polls every 20 ms and ends after one picture.
  std::thread photographer([&importing] {
    while (importing) {
      HWND w = FindWindowW(nullptr, L"Converting eeColor 3dlut file...");
      if (w && IsWindowVisible(w)) {
        testsupport::SaveWindowPng(w, L"alert-converting");
        return;
      }
      Sleep(20);
    }
  });
  log = import("EbuRadio", IDNO, 0, true);
  // Cleared before the join, or the thread would loop forever if it never saw the alert. No fatal
  // assertion may come between its start and the join: destroying a joinable thread ends the
  // program.
  importing = false;
  photographer.join();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].text, L"Does this 3DLUT output a HDR/PQ transfer function?");
  EXPECT_EQ(log[1].caption, L"Question...");
  EXPECT_EQ(d->Ctl<Edit>("Thr3dlutPalEdit").Text(), L"luts\\tv.Ravelo.3dlut");
  EXPECT_EQ(Text(cal.get(), "external3dlutFilePal"), L"luts\\tv.Ravelo.3dlut");
  std::string header;
  // Starts as true so that the check for false below proves the reader set it.
  bool pq = true;
  EXPECT_EQ(Check3dlutFile(converted, false, header, pq), L"");
  // These are the primaries of the EbuRadio choice. Having answered No, the header has no line for
  // the transfer function.
  EXPECT_EQ(header, "Input_Primaries 0.640 0.330 0.290 0.600 0.150 0.060 0.31273 0.32902");
  EXPECT_FALSE(pq);

  // A second import of the same file asks before replacing the first one's result.
  d->Ctl<Edit>("Thr3dlutPalEdit").SetText(L"");
  // The answers are used in the order asked: Yes to PQ output, then No to replacing.
  log = import("DciRadio", IDYES, IDNO, true);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].text, L"The file \"" + converted + L"\" already exists.\r\n\r\nDo you want to replace it?");
  EXPECT_EQ(d->Ctl<Edit>("Thr3dlutPalEdit").Text(), L"");
  EXPECT_EQ(Check3dlutFile(converted, false, header, pq), L"");
  // Red is still 0.640 from the first import; the DciRadio choice would have written 0.680.
  EXPECT_EQ(header.substr(0, 26), "Input_Primaries 0.640 0.33");
  // Replaced on Yes; an output in PQ is recorded in the text.
  log = import("DciRadio", IDYES, IDYES, true);
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(Check3dlutFile(converted, false, header, pq), L"");
  // The import writes CR LF; the reader turns every LF into CR LF as well.
  EXPECT_EQ(header,
            "Input_Primaries 0.680 0.320 0.265 0.690 0.150 0.060 0.31273 0.32902\r\r\nOutput_Transfer_Function PQ");
  EXPECT_TRUE(pq);
  DeleteFileW(source.c_str());
  DeleteFileW(converted.c_str());
}
