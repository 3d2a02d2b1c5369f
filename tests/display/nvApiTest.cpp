// The NVIDIA binding and the neutral layer on it, against the simulated NVAPI library:
// custom displays round trip, the trial road, enumeration limit, EDIDs, every failing entry.
#include <gtest/gtest.h>

#include <cstring>

#include "edidSamples.h"
#include "gpuFixture.h"
#include "zetGpuApi.h"
#include "zetNvApi.h"

namespace {

using gpuFixture::Mode;

using fakegpu::RecordFromHex;
using fakegpu::ToHex;

const std::wstring kDisplay = L"\\\\.\\DISPLAY1";

class NvApi : public gpuFixture::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    state.Add("display", "\\\\.\\DISPLAY1");
    Save();
  }
};


// Each mode goes on trial, is saved, and comes back from the driver's list unchanged; the
// record the driver received carries the exact rate x 1000.
TEST_F(NvApi, CustomModesRoundTrip) {
  struct Case {
    TGpuCustomMode mode;
    uint32_t rrx1k;
  } cases[] = {
      {Mode(1920, 1080, 23, 638, 44, 148, true, 4, 5, 36, true, 7418), 23977},    // 24000/1001
      {Mode(3840, 2160, 59, 176, 88, 296, true, 8, 10, 72, true, 59341), 59940},  // 60000/1001
      {Mode(3840, 2160, 60, 176, 88, 296, true, 8, 10, 72, true, 59400), 60000},
      {Mode(1280, 720, 50, 440, 40, 220, false, 5, 5, 20, false, 7425), 50000},   // negative syncs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.width * 1000 + c.mode.refreshRate);
    ASSERT_TRUE(TryCustomMode(kDisplay, c.mode));
    const auto trial = RecordFromHex<NV_CUSTOM_DISPLAY>(Stored().Get("nvtrial"));
    EXPECT_EQ(trial.version, NvStructVersion(144, 1));
    EXPECT_EQ(trial.depth, 32u);
    EXPECT_EQ(trial.timing.etc.rrx1k, c.rrx1k);
    EXPECT_EQ(trial.timing.etc.rep, 1);
    EXPECT_EQ(trial.timing.HTotal, c.mode.HorzTotal());
    EXPECT_EQ(trial.timing.HSyncPol, c.mode.hSyncPolarity ? 0 : 1);
    EXPECT_FLOAT_EQ(trial.srcPartition.w, 1.0f);
    EXPECT_TRUE(AddCustomMode(kDisplay, c.mode));
  }
  // An interlaced custom display of the driver is not listed.
  NV_CUSTOM_DISPLAY interlaced = NvCustomDisplayOf(cases[0].mode);
  interlaced.timing.interlaced = 1;
  state = Stored();
  state.Add("nvmode", ToHex(&interlaced, sizeof interlaced));
  Save();
  TDAGpuCustomMode list;
  GetCustomModes(kDisplay, list);
  ASSERT_EQ(list.size(), std::size(cases));
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], cases[i].mode) << i;
  EXPECT_EQ(Count("DISP_SaveCustomDisplay 0 0"), int(std::size(cases)));

  // Delete takes the progressive one of that size and rate.
  EXPECT_TRUE(DeleteCustomMode(kDisplay, 3840, 2160, 59));
  EXPECT_FALSE(DeleteCustomMode(kDisplay, 3840, 2160, 24));
  GetCustomModes(kDisplay, list);
  EXPECT_EQ(list.size(), std::size(cases) - 1);
  EXPECT_EQ(Stored().All("nvmode").size(), std::size(cases));  // the interlaced one stays
}

TEST_F(NvApi, SavingWithoutATrialFailsAndReverts) {
  EXPECT_FALSE(AddCustomMode(kDisplay, Mode(1920, 1080, 24, 638, 44, 148, true, 4, 5, 36, true, 7425)));
  EXPECT_EQ(Count("DISP_RevertCustomDisplayTrial"), 1);
  EXPECT_TRUE(Stored().All("nvmode").empty());
  // A trial that is reverted is gone.
  ASSERT_TRUE(TryCustomMode(kDisplay, Mode(1920, 1080, 24, 638, 44, 148, true, 4, 5, 36, true, 7425)));
  EXPECT_TRUE(RevertCustomModeTrial(kDisplay));
  EXPECT_TRUE(Stored().Get("nvtrial").empty());
}

TEST_F(NvApi, EnumerationStopsAtAThousand) {
  state.Add("nvgenerate", "1200");
  Save();
  TDANvCustomDisplay list;
  NvGetCustomDisplays("\\\\.\\DISPLAY1", list);
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list[999].width, 1999u);
  EXPECT_EQ(Count("DISP_EnumCustomDisplay"), 1000);
}

TEST_F(NvApi, EdidSizes) {
  const std::string& full = edidSamples::kDellP2415qDp;  // 256 bytes
  const std::string extended = full + full.substr(128);   // as a 384-byte EDID would start
  struct {
    std::string edid;
    const char* reported;
    std::string expected;
  } cases[] = {
      {full.substr(0, 100), "100", ""},             // under 128: nothing
      {full.substr(0, 128), "128", full.substr(0, 128)},
      {full, "256", full},
      {extended.substr(0, 256), "384", full},       // the record holds 256: no over-read
      {full, "4294967295", full},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reported);
    state.RemoveAll("edid");
    state.RemoveAll("edidsize");
    state.Add("edid", ToHex(c.edid.data(), c.edid.size()));
    state.Add("edidsize", c.reported);
    Save();
    std::string edid = "stale";
    EXPECT_EQ(NvGetEdid("\\\\.\\display1", edid), !c.expected.empty());
    EXPECT_EQ(edid, c.expected);
  }
  // No GPU behind the display, or a display the driver does not drive: nothing.
  state.Add("gpucount", "0");
  Save();
  std::string edid;
  EXPECT_FALSE(NvGetEdid("\\\\.\\DISPLAY1", edid));
  EXPECT_FALSE(NvGetEdid("\\\\.\\DISPLAY9", edid));
  EXPECT_TRUE(edid.empty());
}

// Every entry's failure fails the operations that need it.
TEST_F(NvApi, EveryDriverErrorIsAFailure) {
  const TGpuCustomMode mode = Mode(1920, 1080, 24, 638, 44, 148, true, 4, 5, 36, true, 7425);
  state.Add("edid", ToHex(edidSamples::kDellP2415qDp.data(), 256));
  state.Add("nvmode", ToHex(&(const NV_CUSTOM_DISPLAY&)NvCustomDisplayOf(mode), sizeof(NV_CUSTOM_DISPLAY)));
  Save();
  const fakegpu::State good = state;
  auto edidOk = [] {
    std::string e;
    return NvGetEdid("\\\\.\\DISPLAY1", e);
  };
  auto listOk = [] {
    TDAGpuCustomMode list;
    GetCustomModes(kDisplay, list);
    return !list.empty();
  };
  auto tryOk = [&] { return TryCustomMode(kDisplay, mode); };
  auto saveOk = [] { return SaveCustomModeTrial(kDisplay); };
  auto revertOk = [] { return RevertCustomModeTrial(kDisplay); };
  auto deleteOk = [] { return NvDeleteCustomDisplay("\\\\.\\DISPLAY1", 1920, 1080, 24); };
  auto hdrOk = [] { return NvDisableHdr("\\\\.\\DISPLAY1"); };
  struct {
    const char* entry;
    std::vector<std::function<bool()>> failing;
  } cases[] = {
      {"GetAssociatedNvidiaDisplayHandle -101", {edidOk, listOk, tryOk, revertOk, deleteOk, hdrOk}},
      {"DISP_GetDisplayIdFromDisplayHandle -5", {listOk, tryOk, revertOk, deleteOk, hdrOk}},
      {"GetAssociatedDisplayOutputId -1", {edidOk}},
      {"GetPhysicalGPUsFromDisplay -1", {edidOk}},
      {"GPU_GetEDID -3", {edidOk}},
      {"DISP_EnumCustomDisplay -7", {listOk, deleteOk}},
      {"DISP_DeleteCustomDisplay -1", {deleteOk}},
      {"DISP_TryCustomDisplay -1", {tryOk}},
      {"DISP_RevertCustomDisplayTrial -1", {revertOk}},
      {"Disp_HdrColorControl.set -1", {hdrOk}},  // HDR is off already: no mode switch
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.entry);
    state = good;
    Save();
    for (auto& op : c.failing) EXPECT_TRUE(op());  // all well without the failure
    ASSERT_TRUE(TryCustomMode(kDisplay, mode));
    EXPECT_TRUE(saveOk());
    state = Stored();
    state.Add("fail", c.entry);
    Save();
    for (auto& op : c.failing) EXPECT_FALSE(op());
  }
  state = good;
  state.Add("fail", "DISP_SaveCustomDisplay -1");
  Save();
  ASSERT_TRUE(TryCustomMode(kDisplay, mode));
  EXPECT_FALSE(AddCustomMode(kDisplay, mode));
  EXPECT_TRUE(Stored().Get("nvtrial").empty());  // reverted
}

TEST_F(NvApi, HdrOff) {
  EXPECT_TRUE(NvDisableHdr("\\\\.\\DISPLAY1"));
  EXPECT_EQ(Count("Disp_HdrColorControl 1 0"), 1);
  EXPECT_EQ(Stored().Get("hdrmode"), "0");
  // A refusal on a display whose HDR is off already asks and switches no mode.
  state = Stored();
  state.Add("fail", "Disp_HdrColorControl.set -1");
  Save();
  ClearLog();
  EXPECT_FALSE(NvDisableHdr("\\\\.\\DISPLAY1"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"GetAssociatedNvidiaDisplayHandle \\\\.\\DISPLAY1",
                                             "DISP_GetDisplayIdFromDisplayHandle", "Disp_HdrColorControl 1 0",
                                             "Disp_HdrColorControl 0 0"}));
  // When the driver refuses every call and the current mode cannot be read (the simulated
  // display is not one of Wine's), the desktop is left alone: there would be nothing to restore.
  state.Add("fail", "Disp_HdrColorControl -1");
  state.Add("display", "\\\\.\\DISPLAY7");
  Save();
  EXPECT_FALSE(NvDisableHdr("\\\\.\\DISPLAY7"));
}

}  // namespace
