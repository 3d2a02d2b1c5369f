// The custom resolution dialog driven through window messages against the simulated drivers:
// candidate lists from the EDID, CTA and VESA sources, edit checks, the try countdown with keep
// and revert, applying through each vendor's driver with LatestMode in the registry.
#include <gtest/gtest.h>

#include "CustomResDialog.h"
#include "edidSamples.h"
#include "gpuFixture.h"
#include "uiDriver.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

using fakegpu::RecordFromHex;
using fakegpu::ToHex;

// One display for each vendor: DISPLAY1 is NVIDIA, DISPLAY2 AMD and DISPLAY3 Intel. A test chooses
// the driver path just by the display name it passes in.
class CustomRes : public gpuFixture::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gpuFixture::RegisterFakeCuiServer();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    state.Add("display", "\\\\.\\DISPLAY1");  // NVIDIA
    state.Add("display", "\\\\.\\DISPLAY2");  // AMD
    state.Add("cuidisplay", "11 \\\\.\\DISPLAY3");
    Save();
  }
  // Runs in the reverse order of SetUp and balances its CoInitializeEx call on the same thread.
  void TearDown() override {
    CoUninitialize();
    GpuTest::TearDown();
  }
  // Builds the arguments for adding a mode. The porches, the pixel clock and the measurement
  // fields keep their defaults, which ZeroRatesAndTimings relies on.
  static TCustomResArgs Args(const wchar_t* display, uint32_t w, uint32_t h, uint32_t rr,
                             const std::string& edid = edidSamples::kLgOledC9Hdmi) {
    TCustomResArgs a;
    a.deviceName = display;
    a.deviceId = "{SIMULATED-DEVICE}";
    a.addNewMode = true;
    a.width = w, a.height = h, a.refreshRate = rr;
    ParseEdid(edid, a.edid);
    return a;
  }
  // Editing 1080p23 whose custom mode has the CTA timing at 23.976 Hz.
  static TCustomResArgs EditArgs(const wchar_t* display) {
    // The totals are 2750 by 1125, so 74.18 MHz gives 23.977 Hz; the small excess over 24000/1001
    // comes from rounding the clock to 10 kHz.
    TCustomResArgs a = Args(display, 1920, 1080, 23, edidSamples::kDellP2415qDp);
    a.addNewMode = false;
    a.editTiming = true;
    a.customModeExists = true;
    a.hFrontPorch = 638, a.hSyncWidth = 44, a.hBackPorch = 148, a.hSyncPositive = true;
    a.vFrontPorch = 4, a.vSyncWidth = 5, a.vBackPorch = 36, a.vSyncPositive = true;
    a.pixelClock = 7418;
    return a;
  }
  // FModeList has the order of the rows in the list view, so an index found here can also be used
  // to select a row.
  static std::vector<std::wstring> Descriptions(const TFCustomRes& f) {
    std::vector<std::wstring> d;
    for (const TMode& m : f.FModeList) d.push_back(m.description);
    return d;
  }
};

// The four formula entries, in the order the dialog lists them after those from the EDID or the
// CTA table.
const std::vector<std::wstring> kVesa = {L"CVT Reduced Blanking v1", L"CVT Reduced Blanking v2", L"CVT CRT", L"GTF"};

// Takes its argument by value, so the append works on a copy and kVesa stays as it is.
std::vector<std::wstring> With(std::vector<std::wstring> front) {
  front.insert(front.end(), kVesa.begin(), kVesa.end());
  return front;
}

// The candidates for one display against the sources: the EDID's descriptors and CTA modes,
// the CTA table, the VESA formulas; and the rate each refresh rate stands for.
TEST_F(CustomRes, CandidatesForOneDisplay) {
  // The whole-number rates are labels: 59, 23 and 47 stand for 60000/1001, 24000/1001 and
  // 48000/1001 Hz, while 60, 24 and 75 are exact. The target column holds the rate the dialog must
  // aim at.
  struct {
    const char* name;
    const std::string& edid;
    uint32_t w, h, rr;
    std::vector<std::wstring> descriptions;
    const wchar_t* firstComment;
    double target;
  } cases[] = {
      {"TV 2160p60: its descriptor is the CTA timing", edidSamples::kLgOledC9Hdmi, 3840, 2160, 60,
       With({L"EDID / CTA"}), L"EDID detailed CTA timing parameters", 60.0},
      {"TV 2160p59", edidSamples::kLgOledC9Hdmi, 3840, 2160, 59, With({L"EDID / CTA"}),
       L"EDID detailed CTA timing parameters", 60000.0 / 1001},
      {"TV 2160p24 from its CTA list", edidSamples::kLgOledC9Hdmi, 3840, 2160, 24, With({L"EDID / CTA"}),
       L"EDID CTA timing parameters", 24.0},
      {"monitor 1080p23", edidSamples::kDellP2415qDp, 1920, 1080, 23, With({L"EDID / CTA"}),
       L"EDID CTA timing parameters", 24000.0 / 1001},
      {"monitor 1080p47: only the CTA table", edidSamples::kDellP2415qDp, 1920, 1080, 47, With({L"CTA"}),
       L"CTA timing parameters for digital TVs", 48000.0 / 1001},
      {"monitor 1280x1024p75: only VESA", edidSamples::kDellP2415qDp, 1280, 1024, 75, kVesa,
       L"VESA \"Coordinated Video Timings\" for digital monitors v1", 75.0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFCustomRes f(nullptr);
    // InitModes fills the list and the edits without the form being shown, so most of these checks
    // need no visible window.
    f.InitModes(Args(L"\\\\.\\DISPLAY2", c.w, c.h, c.rr, c.edid));
    EXPECT_EQ(Descriptions(f), c.descriptions);
    EXPECT_EQ(f.FModeList[0].comments, c.firstComment);
    EXPECT_NEAR(f.FTargetRefreshRate, c.target, 1e-9);
    // An EDID entry, when there is one, comes first and is the recommended one. The rate loop
    // below skips it, since its clock is not computed. The tolerance there is target/2000: at 60
    // Hz that is 0.03 Hz, half the distance to 59.94, so a clock computed for the wrong one of the
    // two rates fails.
    const bool fromEdid = c.descriptions[0].find(L"EDID") == 0;
    EXPECT_EQ(f.FModeList[0].recommended, fromEdid);
    EXPECT_EQ(f.Ctl<Label>("HelpLabel").Caption().find(L"Fortunately") != std::wstring::npos, fromEdid);
    // Computed clocks meet the target rate.
    for (size_t i = fromEdid ? 1 : 0; i < f.FModeList.size(); ++i)
      EXPECT_NEAR(TimingRefreshRate(c.w, c.h, f.FModeList[i]), c.target, c.target / 2000) << i;
    // The recommended column is there only when the first entry is recommended.
    EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(f.Ctl<ListView>("ModesList").Handle())), fromEdid ? 3 : 2);
  }
  // A horizontal total of 5500 is 3840 visible pixels plus 1660 of blanking. 297 MHz / (5500 x 24
  // Hz) gives 2250 lines.
  TFCustomRes f(nullptr);
  f.InitModes(Args(L"\\\\.\\DISPLAY2", 3840, 2160, 24));
  EXPECT_EQ(f.Caption(), L"add new mode - 3840x2160p24");
  EXPECT_EQ(f.Ctl<Edit>("HFrontPorchEdit").Text(), L"1276");
  EXPECT_EQ(f.Ctl<Edit>("HTotalEdit").Text(), L"5500");
  EXPECT_EQ(f.Ctl<Edit>("PixelClockEdit").Text(), L"297.00");
  EXPECT_EQ(f.Ctl<Edit>("RefreshRateEdit").Text(), L"24.0");
  EXPECT_EQ(f.Ctl<ComboBox>("HSyncCombo").Text(), L"+");
  // The drop estimate belongs to optimising, where a measured rate is at hand; when adding a mode
  // it is hidden.
  EXPECT_FALSE(f.Ctl<Edit>("DropEstimateEdit").Visible());
  f.Show();
  testsupport::SaveWindowPng(f.Handle(), L"custom-res-add");
}

// Impossible input gives empty lists and texts, never a crash.
TEST_F(CustomRes, ZeroRatesAndTimings) {
  TFCustomRes add(nullptr);
  // A refresh rate of 0 leaves nothing to compute, so even the VESA formulas add no entry.
  add.InitModes(Args(L"\\\\.\\DISPLAY2", 1920, 1080, 0));
  EXPECT_TRUE(add.FModeList.empty());
  EXPECT_EQ(add.Ctl<Edit>("RefreshRateEdit").Text(), L"0.0");
  TFCustomRes zero(nullptr);
  // There is no expectation on this form: getting through InitModes with a size of zero is the
  // check.
  zero.InitModes(Args(L"\\\\.\\DISPLAY2", 0, 0, 60));
  TCustomResArgs a = Args(L"\\\\.\\DISPLAY2", 1920, 1080, 23);
  a.addNewMode = false;
  a.optimizeTiming = true;  // a zero measured mode, and measured = needed
  // Equal rates leave no error to correct, and the current timings are unset as well.
  a.actualRefreshRate = a.neededRefreshRate = 23.976;
  TFCustomRes opt(nullptr);
  opt.InitModes(a);
  // A division of zero by zero would give NaN, which equals nothing, so this comparison also rules
  // that out.
  EXPECT_EQ(opt.FTargetRefreshRate, 0.0);
  // Stops the test before index 1 is read from a list that is too short.
  ASSERT_GE(opt.FModeList.size(), 2u);
  EXPECT_EQ(opt.FModeList[1].description, L"measured timings");
  EXPECT_EQ(opt.Ctl<Edit>("RefreshRateEdit").Text(), L"0.0");
}

TEST_F(CustomRes, EditChecks) {
  TFCustomRes f(nullptr);
  f.InitModes(Args(L"\\\\.\\DISPLAY2", 1920, 1080, 60, edidSamples::kDellP2415qDp));
  f.Show();
  auto& list = f.Ctl<ListView>("ModesList");
  // An edit is checked when it loses the focus. The helper therefore moves the focus to the list,
  // lets the messages run and returns the text the dialog has left in the edit, corrected or not.
  auto type = [&](const char* edit, const std::wstring& text) {
    UiDriver::Type(f.Ctl<Edit>(edit), text);
    list.SetFocus();  // leaving the edit checks it
    Application::ProcessMessages();
    return f.Ctl<Edit>(edit).Text();
  };
  // Sync width and back porch go in first, because the smallest front porch depends on them.
  EXPECT_EQ(type("HSyncWidthEdit", L"8"), L"8");
  EXPECT_EQ(type("HBackPorchEdit", L"30"), L"30");
  // 8 + 30 leaves 18 of the 56 pixels for the front porch, so 10 is raised to 18.
  EXPECT_EQ(type("HFrontPorchEdit", L"10"), L"18");  // 56 pixels of blanking at least
  EXPECT_EQ(f.Ctl<Edit>("HBlankingEdit").Text(), L"56");
  // Too small a vertical value is raised to its minimum, 2 lines for the sync and 3 for the front
  // porch, whereas text that is no valid number brings back the previous value.
  EXPECT_EQ(type("VSyncWidthEdit", L"1"), L"2");
  EXPECT_EQ(type("VFrontPorchEdit", L"2"), L"3");
  EXPECT_EQ(type("VBackPorchEdit", L"abc"), L"38");  // not a number: the previous value
  EXPECT_EQ(type("VBackPorchEdit", L"-4"), L"38");
  EXPECT_EQ(type("PixelClockEdit", L" 138.5 "), L"138.50");
  // Tag holds the clock in units of 10 kHz, 138.50 MHz as 13850; the text is only its display
  // form.
  EXPECT_EQ(f.Ctl<Edit>("PixelClockEdit").Tag, 13850);
  EXPECT_EQ(type("PixelClockEdit", L"0"), L"138.50");
  // The first edit puts a "custom timings" entry at the top and later edits change that same
  // entry. A new row for each edit would raise the count below above 7.
  EXPECT_EQ(f.FModeList[0].description, L"custom timings");
  EXPECT_EQ(f.FModeList[0].hFrontPorch, 18u);
  EXPECT_EQ(f.FModeList[0].pixelClock, 13850u);
  EXPECT_EQ(Descriptions(f).size(), 7u);  // one "custom timings" entry, however many edits
  EXPECT_EQ(list.ItemIndex(), 0);
  // A sync polarity chosen; Enter in an edit moves to the list.
  UiDriver::Select(f.Ctl<ComboBox>("HSyncCombo"), 1);
  EXPECT_FALSE(f.FModeList[0].hSyncPositive);
  UiDriver::Type(f.Ctl<Edit>("VBackPorchEdit"), L"40");
  // Enter must take over the value by leaving the edit, not press a button: the dialog stays open
  // with Apply still to be clicked.
  UiDriver::PressKey(f.Ctl<Edit>("VBackPorchEdit"), VK_RETURN);
  EXPECT_TRUE(list.Focused());
  EXPECT_EQ(f.Ctl<Edit>("VBackPorchEdit").Text(), L"40");
  EXPECT_TRUE(f.Ctl<Button>("ApplyBtn").Enabled());
  testsupport::SaveWindowPng(f.Handle(), L"custom-res-edited");
}

// NVIDIA edits a mode on trial first: unchanged timings cannot be tested; Yes keeps the trial
// and records LatestMode, No or the timeout reverts it.
TEST_F(CustomRes, NvidiaTryKeepAndRevert) {
  // The arguments describe an existing custom mode, so the dialog opens on "current timings", and
  // Test stays disabled until another row is selected.
  const TCustomResArgs a = EditArgs(L"\\\\.\\DISPLAY1");
  {
    TFCustomRes f(nullptr);
    f.InitModes(a);
    EXPECT_EQ(f.FModeList[0].description, L"current timings");
    EXPECT_TRUE(f.Ctl<Button>("TestBtn").Visible());
    EXPECT_FALSE(f.Ctl<Button>("TestBtn").Enabled());
    EXPECT_FALSE(f.Ctl<Button>("ApplyBtn").Visible());
    f.Show();
    testsupport::SaveWindowPng(f.Handle(), L"custom-res-edit-nvidia");
    // The timeout: reverted, dialog open.
    UiDriver::Select(f.Ctl<ListView>("ModesList"), 2);
    EXPECT_TRUE(f.Ctl<Button>("TestBtn").Enabled());
    // With a 5 ms tick the countdown runs out quickly and nobody answers. The click on Test
    // returns only after the try dialog has closed, so the counts can be checked right away.
    UiDriver::OnNextModal([](Form& t) { t.FindTimer("Timer1")->SetInterval(5); });
    UiDriver::Click(f.Ctl<Button>("TestBtn"));
    // One trial, one revert and no save: the timeout leaves nothing behind in the driver.
    EXPECT_EQ(Count("DISP_TryCustomDisplay"), 1);
    EXPECT_EQ(Count("DISP_RevertCustomDisplayTrial"), 1);
    EXPECT_EQ(Count("DISP_SaveCustomDisplay"), 0);
    EXPECT_EQ(f.ModalResult(), mrNone);
    // Yes: saved, recorded, closed with OK.
    UiDriver::OnNextModal([](Form& t) { UiDriver::Click(t.Ctl<Button>("YesBtn")); });
    UiDriver::Click(f.Ctl<Button>("TestBtn"));
    EXPECT_EQ(Count("DISP_SaveCustomDisplay"), 1);
    EXPECT_EQ(f.ModalResult(), mrOk);
  }
  // Turns the record the simulated driver stored back into its structure. etc.rr holds the
  // whole-number label 23, not the exact rate.
  const auto saved = RecordFromHex<NV_CUSTOM_DISPLAY>(Stored().Get("nvmode"));
  EXPECT_EQ(saved.width, 1920u);
  EXPECT_EQ(saved.timing.etc.rr, 23);
  TMeasuredMode latest{};
  // Goes in as the size of the buffer and comes back as the number of bytes read.
  DWORD size = sizeof latest;
  // The key path is made of the device id, the GPU's name and the mode. An assert, because without
  // the value the comparisons below would look at a zeroed record.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER,
                         L"Software\\pelmor\\Ravelo\\DisplayModeMeasurements\\{SIMULATED-DEVICE}\\Simulated "
                         L"GeForce\\1920x1080p23",
                         L"LatestMode", RRF_RT_REG_BINARY, nullptr, &latest, &size),
            0);
  // The structure is stored as raw bytes, so padding or an added field would change the registry
  // layout and show up here.
  EXPECT_EQ(size, 30u);
  // LatestMode has to describe the same timing as the one saved in the driver.
  EXPECT_EQ(latest.pixelClock, saved.timing.pclk);
  EXPECT_EQ(latest.hFrontPorch, saved.timing.HFrontPorch);
}

TEST_F(CustomRes, ApplyingTheActiveModeIsRefused) {
  // The display's modes come from the display system: 1920x1080 at 60 Hz is the current one.
  table.adapters[0].modes = {TDisplaySystemTable::ModeOf(1920, 1080, 60), TDisplaySystemTable::ModeOf(1920, 1080, 24)};
  // An index into the modes above: 0 selects 60 Hz, and the 24 Hz mode is there but not active.
  table.adapters[0].currentMode = 0;
  DEVMODEW current{};
  ASSERT_TRUE(DisplaySystem().EnumMode(L"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, EDS_RAWMODE, current));
  EXPECT_EQ(current.dmDisplayFrequency, 60u);
  EXPECT_FALSE(IsCurrentDisplayMode(L"\\\\.\\DISPLAY2", 1920, 1080, 60));  // no current mode there
  ASSERT_TRUE(IsCurrentDisplayMode(L"\\\\.\\DISPLAY1", current.dmPelsWidth, current.dmPelsHeight,
                                   current.dmDisplayFrequency));
  // Same rate but 2 pixels wider: the size has to match as well, not only the rate.
  EXPECT_FALSE(IsCurrentDisplayMode(L"\\\\.\\DISPLAY1", current.dmPelsWidth + 2, current.dmPelsHeight,
                                    current.dmDisplayFrequency));
  // Stands in for the message boxes and records them; it is created before the dialog that raises
  // them.
  ScriptedPrompts prompts;
  TFCustomRes f(nullptr);
  f.InitModes(Args(L"\\\\.\\DISPLAY1", current.dmPelsWidth, current.dmPelsHeight, current.dmDisplayFrequency));
  f.Show();
  // The user answers Yes, yet the active mode must not be replaced: the trial is reverted, nothing
  // is saved and the dialog stays open.
  UiDriver::OnNextModal([](Form& t) { UiDriver::Click(t.Ctl<Button>("YesBtn")); });
  UiDriver::Click(f.Ctl<Button>("TestBtn"));
  EXPECT_EQ(prompts.Last().text, L"You can't modify the active mode.");
  EXPECT_EQ(prompts.Last().caption, L"Error...");
  // The mask leaves only the icon bits, so button flags do not disturb the comparison.
  EXPECT_EQ(prompts.Last().flags & MB_ICONMASK, UINT(MB_ICONERROR));
  EXPECT_EQ(Count("DISP_RevertCustomDisplayTrial"), 1);
  EXPECT_EQ(Count("DISP_SaveCustomDisplay"), 0);
  EXPECT_EQ(f.ModalResult(), mrNone);
}

TEST_F(CustomRes, AmdAppliesOrRefusesAClockItCannotHold) {
  ScriptedPrompts prompts;
  {
    TFCustomRes f(nullptr);
    f.InitModes(Args(L"\\\\.\\DISPLAY2", 3840, 2160, 24));
    // Here there is no trial: Apply sends the mode straight to the driver.
    EXPECT_FALSE(f.Ctl<Button>("TestBtn").Visible());
    f.Show();
    UiDriver::Click(f.Ctl<Button>("ApplyBtn"));
    EXPECT_EQ(f.ModalResult(), mrOk);
    EXPECT_EQ(Count("ADL2_Display_ModeTimingOverride_Set 8 3840x2160@24"), 1);
    EXPECT_EQ(prompts.Count(), 0u);
  }
  TFCustomRes f(nullptr);
  f.InitModes(Args(L"\\\\.\\DISPLAY2", 3840, 2160, 120));
  f.Show();
  // 1188 MHz is 118800 in units of 10 kHz, well above the 65535 the driver's field can hold.
  UiDriver::Type(f.Ctl<Edit>("PixelClockEdit"), L"1188");
  // Leaving the edit makes the dialog take over the typed clock before Apply reads it.
  f.Ctl<ListView>("ModesList").SetFocus();
  UiDriver::Click(f.Ctl<Button>("ApplyBtn"));
  EXPECT_EQ(prompts.Last().text, L"The AMD driver takes pixel clocks up to 655.35 MHz; this mode needs 1188.00 MHz.");
  // The pattern names this mode at 120 Hz, so the override set at 24 Hz above does not count.
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverride_Set 8 3840x2160@120"), 0);
  EXPECT_EQ(f.ModalResult(), mrNone);
  // A driver refusal is reported and the dialog stays.
  state = Stored();
  // Only the override call fails, and this mode's clock is left as computed, so the general
  // message is expected instead of the one about the clock limit.
  state.Add("fail", "ADL2_Display_ModeTimingOverride_Set -1");
  Save();
  TFCustomRes g(nullptr);
  g.InitModes(Args(L"\\\\.\\DISPLAY2", 3840, 2160, 30));
  g.Show();
  UiDriver::Click(g.Ctl<Button>("ApplyBtn"));
  EXPECT_EQ(prompts.Last().text, L"The GPU driver rejected this mode, for unknown reasons.");
  EXPECT_EQ(g.ModalResult(), mrNone);
}

// The Intel driver cannot replace a mode: the old one is deleted first, and when the new one is
// refused the old one goes back.
TEST_F(CustomRes, IntelKeepsTheOldModeWhenTheNewOneIsRefused) {
  // The same timing as in EditArgs, so what the dialog shows as current is what the driver holds.
  TGpuCustomMode old;
  old.width = 1920, old.height = 1080, old.refreshRate = 23;
  old.hFrontPorch = 638, old.hSyncWidth = 44, old.hBackPorch = 148, old.hSyncPolarity = true;
  old.vFrontPorch = 4, old.vSyncWidth = 5, old.vBackPorch = 36, old.vSyncPolarity = true;
  old.pixelClock = 7418;
  ASSERT_TRUE(AddCustomMode(L"\\\\.\\DISPLAY3", old));
  const TCustomResArgs a = EditArgs(L"\\\\.\\DISPLAY3");
  ScriptedPrompts prompts;
  TFCustomRes f(nullptr);
  f.InitModes(a);
  f.Show();
  state = Stored();
  // Set only after the old mode is in. The old front porch is 638, so putting that mode back is
  // not refused.
  state.Add("cuireject", "48");  // the CVT reduced blanking timing's front porch
  Save();
  // Makes sure that row 2 is the timing the driver will refuse; a changed list order would make
  // the test meaningless.
  ASSERT_EQ(f.FModeList[2].description, L"CVT Reduced Blanking v1");
  UiDriver::Select(f.Ctl<ListView>("ModesList"), 2);
  UiDriver::Click(f.Ctl<Button>("ApplyBtn"));
  EXPECT_EQ(prompts.Last().text, L"The GPU driver rejected this mode, for unknown reasons.");
  // The old mode is back in the driver, so the flag must still say so; the next Apply relies on it
  // to delete that mode first.
  EXPECT_TRUE(f.FCustomModeExists);
  TDAGpuCustomMode modes;
  GetCustomModes(L"\\\\.\\DISPLAY3", modes);
  ASSERT_EQ(modes.size(), 1u);
  // Compares the whole mode: the timings have to come back too, not only the size and rate.
  EXPECT_EQ(modes[0], old);
  // A timing it takes replaces the old one.
  UiDriver::Select(f.Ctl<ListView>("ModesList"), 3);
  UiDriver::Click(f.Ctl<Button>("ApplyBtn"));
  EXPECT_EQ(f.ModalResult(), mrOk);
  GetCustomModes(L"\\\\.\\DISPLAY3", modes);
  // Still one mode: the new timing has taken the old one's place and was not added beside it.
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].hFrontPorch, f.FModeList[3].hFrontPorch);
}

// The optimise list: current and measured timings, the EDID, CTA and VESA entries, at most 8
// "same pixel clock" entries (no limit on Intel), then the "optimized pixel clock" ones.
TEST_F(CustomRes, OptimiseListOrder) {
  // NVIDIA and Intel run through the same checks; they differ only in the limit on "same pixel
  // clock" entries.
  for (const wchar_t* display : {L"\\\\.\\DISPLAY1", L"\\\\.\\DISPLAY3"}) {
    SCOPED_TRACE(WideToAnsi(display));
    TCustomResArgs a = EditArgs(display);
    a.editTiming = false;
    a.optimizeTiming = true;
    // The measured mode repeats the current timing, in the order horizontal, vertical, clock,
    // polarities.
    a.measuredMode = TMeasuredMode{638, 44, 148, 4, 5, 36, 7418, 1, 1};
    a.measurementDuration = 600;
    // The display runs 0.0012 Hz faster than needed, which adds up to one frame in about 833
    // seconds.
    a.actualRefreshRate = 23.9772;
    a.neededRefreshRate = 23.976;
    TFCustomRes f(nullptr);
    f.InitModes(a);
    const auto d = Descriptions(f);
    // Two own entries, one from the EDID and four VESA ones make 7. The assert also protects the
    // iterator range up to begin() + 7 below.
    ASSERT_GE(d.size(), 7u);
    EXPECT_EQ(d[0], L"current timings");
    EXPECT_EQ(d[1], L"measured timings");
    EXPECT_EQ(f.FModeList[0].compatibility, 100);
    EXPECT_EQ(f.FModeList[1].compatibility, 100);
    EXPECT_EQ(std::vector<std::wstring>(d.begin() + 2, d.begin() + 7), With({L"EDID / CTA"}));
    // i runs on through both loops. Each loop takes entries while the prefix matches and expects
    // numbers rising from 1 without gaps, so i reaches the end of the list only when the two
    // groups come in this order with nothing else between or after them.
    size_t same = 0, optimised = 0, i = 7;
    for (; i < d.size() && d[i].rfind(L"same pixel clock #", 0) == 0; ++i)
      EXPECT_EQ(d[i], L"same pixel clock #" + std::to_wstring(++same));
    for (; i < d.size() && d[i].rfind(L"optimized pixel clock #", 0) == 0; ++i)
      EXPECT_EQ(d[i], L"optimized pixel clock #" + std::to_wstring(++optimised));
    EXPECT_EQ(i, d.size());
    // Compared as strings, since comparing the two pointers would compare addresses.
    if (std::wstring(display) == L"\\\\.\\DISPLAY1") {
      EXPECT_LE(same, 8u);
    }
    // Either group may be empty, but not both.
    EXPECT_GT(same + optimised, 0u);
    EXPECT_EQ(f.Caption(), L"optimize timing parameters - 1920x1080p23");
    // Optimising shows five columns, against two or three when adding a mode.
    EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(f.Ctl<ListView>("ModesList").Handle())), 5);
    EXPECT_TRUE(f.Ctl<Edit>("DropEstimateEdit").Visible());
    f.Show();
    // Character 11 is the digit of the display name, after four characters of prefix and the seven
    // of DISPLAY; it gives each vendor its own picture.
    testsupport::SaveWindowPng(f.Handle(), display[11] == L'1' ? L"custom-res-optimise" : L"custom-res-optimise-intel");
  }
}

}  // namespace
