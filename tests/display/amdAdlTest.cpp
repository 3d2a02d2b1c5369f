// The AMD binding and the neutral layer on it, against the simulated ADL library: custom modes
// with timing overrides round trip, the pixel clock that does not fit, the override list's
// growth and its cap, EDIDs, the unmapped display, every failing entry.
#include <gtest/gtest.h>

#include "edidSamples.h"
#include "gpuFixture.h"
#include "zetAmdAdl.h"
#include "zetGpuApi.h"

namespace {

using gpuFixture::Mode;

using fakegpu::ToHex;

// The wide and the narrow constant name the same display: the neutral layer's calls take kDisplay,
// the Adl calls take kName. Change both together, or the two layers look at different displays.
const std::wstring kDisplay = L"\\\\.\\DISPLAY2";
const std::string kName = "\\\\.\\DISPLAY2";

// AddOverride and AddMode only append records to the in-memory state; a test has to call Save()
// afterwards, before the next call into the binding.
class AmdAdl : public gpuFixture::GpuTest {
 protected:
  // With DISPLAY9 in front of the tested display, code that simply takes the first adapter picks
  // the wrong one and fails these tests.
  void SetUp() override {
    GpuTest::SetUp();
    state.Add("display", "\\\\.\\DISPLAY9");  // another adapter first
    state.Add("display", kName);
    Save();
  }
  // The record is stored as the hex of the raw ADL structure. The interlaced flag is ORed in after
  // the conversion, so the timing flags AdlTimingOverrideOf has set survive.
  void AddOverride(const TGpuCustomMode& m, bool interlaced = false) {
    ADLDisplayModeInfo o = AdlTimingOverrideOf(m);
    if (interlaced) o.sDetailedTiming.sTimingFlags |= ADL_DL_TIMINGFLAG_INTERLACED;
    state.Add("adlover", ToHex(&o, sizeof o));
  }
  // The initialiser depends on the field order: flags first, the size twice, the rate last.
  void AddMode(int w, int h, int rr, int flags = 0) {
    ADLCustomMode c{flags, w, h, w, h, rr};
    state.Add("adlmode", ToHex(&c, sizeof c));
  }
};


// Pixel clocks are in units of 10 kHz. The first mode totals 1920+638+44+148 = 2750 by 1080+4+5+36
// = 1125 pixels, so 7418 (74.18 MHz) gives about 23.977 Hz, listed as 23. The four modes differ in
// sync polarity too, so a swapped flag shows up in the comparison.
TEST_F(AmdAdl, CustomModesRoundTrip) {
  const TGpuCustomMode modes[] = {
      Mode(1920, 1080, 23, 638, 44, 148, true, 4, 5, 36, true, 7418),
      Mode(3840, 2160, 59, 176, 88, 296, true, 8, 10, 72, false, 59341),
      Mode(1280, 720, 50, 440, 40, 220, false, 5, 5, 20, true, 7425),
      Mode(720, 576, 50, 12, 64, 68, false, 5, 5, 39, false, 2700),
  };
  // Each add has to reach the driver twice, once for the custom mode and once for its timing
  // override, hence four of both calls.
  for (const TGpuCustomMode& m : modes) EXPECT_TRUE(AddCustomMode(kDisplay, m));
  EXPECT_EQ(Count("ADL2_Display_CustomizedMode_Add"), 4);
  // The 8 in the pattern tells these sets from the reset that deleting logs further down, which
  // carries 16.
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverride_Set 8 "), 4);
  // The driver's own: an interlaced custom mode and override (not listed) and a custom mode
  // without override (listed with its size and rate only, first).
  state = Stored();
  // State was reread just before this because the adds changed the stored copy; saving the older
  // one would lose the four modes.
  AddMode(1920, 1080, 25, ADL_CUSTOMIZEDMODEFLAG_INTERLACED);
  AddOverride(Mode(1920, 1080, 25, 528, 44, 148, true, 2, 5, 15, true, 7425), true);
  AddMode(2560, 1440, 60);
  Save();
  TDAGpuCustomMode list;
  GetCustomModes(kDisplay, list);
  ASSERT_EQ(list.size(), 5u);
  TGpuCustomMode bare;
  // Only size and rate are assigned; the timing fields keep their defaults, so the comparison also
  // proves that no timings were made up for a mode without an override.
  bare.width = 2560, bare.height = 1440, bare.refreshRate = 60;
  EXPECT_EQ(list[0], bare);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(list[i + 1], modes[i]) << i;

  // Delete resets the override and removes the custom mode; either one is enough.
  EXPECT_TRUE(DeleteCustomMode(kDisplay, 3840, 2160, 59));
  // This mode has no override, so removing the custom mode alone counts as success. The repeat
  // finds neither part and returns false.
  EXPECT_TRUE(DeleteCustomMode(kDisplay, 2560, 1440, 60));
  EXPECT_FALSE(DeleteCustomMode(kDisplay, 2560, 1440, 60));
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverride_Set 16 3840x2160@59"), 1);
  GetCustomModes(kDisplay, list);
  EXPECT_EQ(list.size(), 3u);
}

// A clock beyond 16 bits would be saved cut: 700 MHz would become 44.64 MHz.
TEST_F(AmdAdl, APixelClockThatDoesNotFitIsRefused) {
  // 70000 needs 17 bits; cut to 16 it leaves 70000 - 65536 = 4464, the 44.64 MHz named above.
  const TGpuCustomMode fast = Mode(3840, 2160, 75, 176, 88, 296, true, 8, 10, 72, true, 70000);
  EXPECT_FALSE(AddCustomMode(kDisplay, fast));
  // The refusal comes before the first driver call, so no custom mode is left behind without its
  // override.
  EXPECT_EQ(Count("ADL2_Display_CustomizedMode_Add"), 0);
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverride_Set"), 0);
  EXPECT_EQ(CustomModeProblem(gvAmd, fast),
            L"The AMD driver takes pixel clocks up to 655.35 MHz; this mode needs 700.00 MHz.");
  EXPECT_EQ(CustomModeProblem(gvNvidia, fast), L"");
  TGpuCustomMode edge = fast;
  // The largest 16-bit value, 655.35 MHz, is still accepted.
  edge.pixelClock = 65535;
  EXPECT_EQ(CustomModeProblem(gvAmd, edge), L"");
  EXPECT_TRUE(AddCustomMode(kDisplay, edge));
}

TEST_F(AmdAdl, TimingOverrideListGrowsAndStops) {
  // The width changes with i, which makes the 40 overrides distinct modes.
  for (int i = 0; i < 40; ++i) AddOverride(Mode(1000 + i, 700, 60, 10, 10, 10, true, 3, 3, 3, true, 5000));
  Save();
  TDAADLDisplayModeInfo list;
  AdlGetTimingOverrides(kName, list);
  EXPECT_EQ(list.size(), 40u);
  // The capacity asked for doubles from 16. With 40 overrides the lists of 16 and 32 come back
  // full, which cannot be told from a cut list; 64 leaves room and ends the search after three
  // calls.
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverrideList_Get 16"), 1);
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverrideList_Get 32"), 1);
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverrideList_Get 64"), 1);
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverrideList_Get"), 3);
  // A driver that always reports a full list is asked up to the cap, not for ever.
  ClearLog();
  // Doubling from 16 to 4096 takes nine calls. The log was cleared first, so the three calls above
  // are not counted again.
  state.Add("adlfull", "1");
  Save();
  AdlGetTimingOverrides(kName, list);
  EXPECT_EQ(list.size(), size_t(kAdlMaxTimingOverrides));
  EXPECT_EQ(Count("ADL2_Display_ModeTimingOverrideList_Get"), 9);  // 16 ... 4096
}

TEST_F(AmdAdl, Edids) {
  const std::string& full = edidSamples::kDellP2415qDp;
  // The reported size is set apart from the bytes, so the two can disagree. Blocks of only FF or
  // only 00 count as no EDID, a size of 1000 is cut to the 256 bytes held, and a negative size
  // gives an empty result.
  struct {
    std::string edid;
    const char* reported;
    std::string expected;
  } cases[] = {
      {full, "256", full},
      {full.substr(0, 128), "128", full.substr(0, 128)},
      {std::string(128, '\xFF'), "128", ""},
      {std::string(128, '\0'), "128", ""},
      {full, "1000", full},  // the record holds 256
      {full, "-5", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reported);
    // Add appends, so the previous case's records must go first.
    state.RemoveAll("edid");
    state.RemoveAll("edidsize");
    state.Add("edid", ToHex(c.edid.data(), c.edid.size()));
    state.Add("edidsize", c.reported);
    Save();
    std::vector<std::string> edids;
    // The result has one entry for each name asked, in the same order, with an empty string where
    // nothing was found.
    AdlGetEdids({kName, "\\\\.\\DISPLAY8"}, edids);
    ASSERT_EQ(edids.size(), 2u);
    EXPECT_EQ(edids[0], c.expected);
    EXPECT_EQ(edids[1], "");  // not an AMD display
  }
}

TEST_F(AmdAdl, AConnectedButUnmappedDisplayIsNotFound) {
  AddMode(2560, 1440, 60);
  state.Add("edid", ToHex(edidSamples::kDellP2415qDp.data(), 256));
  Save();
  TDAGpuCustomMode list;
  GetCustomModes(kDisplay, list);
  EXPECT_EQ(list.size(), 1u);
  // The mode and the EDID stay in the state, and the mode was listed a moment ago, so the empty
  // results below come from the missing mapping alone.
  state.Add("adlunmapped", "1");
  Save();
  GetCustomModes(kDisplay, list);
  EXPECT_TRUE(list.empty());
  std::vector<std::string> edids;
  AdlGetEdids({kName}, edids);
  EXPECT_EQ(edids, std::vector<std::string>{""});
  EXPECT_FALSE(DeleteCustomMode(kDisplay, 2560, 1440, 60));
  EXPECT_FALSE(AddCustomMode(kDisplay, Mode(1920, 1080, 24, 638, 44, 148, true, 4, 5, 36, true, 7425)));
}

TEST_F(AmdAdl, EveryDriverErrorIsAFailure) {
  AddMode(2560, 1440, 60);
  AddOverride(Mode(1920, 1080, 24, 638, 44, 148, true, 4, 5, 36, true, 7425));
  Save();
  // The snapshot holds one custom mode and one override. The list lambdas count a non-empty list
  // as success, so they need both records to be there.
  const fakegpu::State good = state;
  auto modes = [] {
    TDAADLCustomMode l;
    AdlGetCustomModes(kName, l);
    return !l.empty();
  };
  auto overrides = [] {
    TDAADLDisplayModeInfo l;
    AdlGetTimingOverrides(kName, l);
    return !l.empty();
  };
  auto add = [] { return AdlAddCustomMode(kName, ADLCustomMode{1, 800, 600, 800, 600, 60}); };
  auto del = [] { return AdlDeleteCustomMode(kName, 2560, 1440, 60); };
  auto set = [] { return AdlSetTimingOverride(kName, AdlTimingOverrideOf(Mode(1920, 1080, 24, 638, 44, 148, true, 4, 5, 36, true, 7425))); };
  struct {
    const char* fail;
    // Only the operations that depend on the failing entry are listed. del stands with the two
    // mode list entries because it fails when that list cannot be read. modes comes before del,
    // which removes the mode it looks for.
    std::vector<std::function<bool()>> ops;
  } cases[] = {
      {"ADL2_Adapter_NumberOfAdapters_Get -1", {modes, overrides, add, del, set}},
      {"ADL2_Adapter_AdapterInfo_Get -1", {modes, overrides, add, del, set}},
      {"ADL2_Display_DisplayInfo_Get -1", {modes, overrides, add, del, set}},
      {"ADL2_Display_CustomizedModeListNum_Get -1", {modes, del}},
      {"ADL2_Display_CustomizedModeList_Get -1", {modes, del}},
      {"ADL2_Display_CustomizedMode_Add -1", {add}},
      {"ADL2_Display_CustomizedMode_Delete -1", {del}},
      {"ADL2_Display_ModeTimingOverrideList_Get -1", {overrides}},
      {"ADL2_Display_ModeTimingOverride_Set -1", {set}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.fail);
    state = good;
    Save();
    // Run first without the fault: an operation that fails anyway would prove nothing in the
    // second pass.
    for (auto& op : c.ops) EXPECT_TRUE(op());
    // The first pass has changed the store, for example del has removed its mode, so the snapshot
    // goes back before the fault is added.
    state = good;
    state.Add("fail", c.fail);
    Save();
    for (auto& op : c.ops) EXPECT_FALSE(op());
  }
}

}  // namespace
