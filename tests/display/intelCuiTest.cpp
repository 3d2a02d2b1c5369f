// The Intel binding and the neutral layer on it, against the simulated CUI server (an
// in-process COM server registered in the test prefix): custom modes round trip, finding the
// display among several, EDIDs block by block, every failing request.
#include <gtest/gtest.h>
#include <objbase.h>

#include "edidSamples.h"
#include "gpuFixture.h"
#include "zetGpuApi.h"

namespace {

using gpuFixture::Mode;

using fakegpu::ToHex;

// Drives the mode and EDID calls for one Intel display and checks both their results and the
// requests the server logged. The fixture registers the server, starts COM and gives DISPLAY3 the
// identifier 11; each test then rewrites `state` and saves it, sometimes several times. The calls
// that follow must therefore work from the file as it stands, not from earlier answers. The last
// test injects one fault at a time into a state known to work.
const std::wstring kDisplay = L"\\\\.\\DISPLAY3";

class IntelCui : public gpuFixture::GpuTest {
 protected:
  // The base goes first: it sets the state file's path and the table. The server must be
  // registered before the first call that creates it.
  void SetUp() override {
    GpuTest::SetUp();
    gpuFixture::RegisterFakeCuiServer();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The value is an identifier followed by the display name it resolves to; "-" in place of the
    // name stands for none.
    state.Add("cuidisplay", "11 \\\\.\\DISPLAY3");
    Save();
  }
  void TearDown() override {
    CoUninitialize();
    GpuTest::TearDown();
  }
  void AddBasic(uint32_t w, uint32_t h, uint32_t rr, bool interlaced = false) {
    // The record is stored as the hexadecimal of its raw bytes, so its layout must match the one
    // the server reads.
    IGFX_CUSTOM_MODE m{w, h, rr, 32, interlaced};
    state.Add("cuibasic", ToHex(&m, sizeof m));
  }
};


TEST_F(IntelCui, CustomModesRoundTrip) {
  // The rate is the whole part only; the exact one follows from clock and totals: 593,410,000 /
  // (4400 x 2250) = 59.94. The sync polarities are both positive, then each negative alone, so
  // swapping them would show.
  const TGpuCustomMode modes[] = {
      Mode(1920, 1080, 23, 638, 44, 148, true, 4, 5, 36, true, 7418),     // 23.977 Hz
      Mode(3840, 2160, 59, 176, 88, 296, false, 8, 10, 72, true, 59341),  // 59.94 Hz
      Mode(1280, 720, 50, 440, 40, 220, true, 5, 5, 20, false, 7425),
  };
  for (const TGpuCustomMode& m : modes) EXPECT_TRUE(AddCustomMode(kDisplay, m));
  EXPECT_EQ(Count("CuiAdd 1920x1080@23 32p overwrite 4294967295"), 1);
  // The server wrote the three added modes to the file; saving the old `state` over it would lose
  // them.
  state = Stored();
  AddBasic(1600, 900, 60);
  AddBasic(1920, 1080, 25, true);  // interlaced: not listed
  Save();
  TDAGpuCustomMode list;
  GetCustomModes(kDisplay, list);
  ASSERT_EQ(list.size(), 4u);
  // A basic mode carries no timings, so the other fields keep their defaults. It is listed ahead
  // of the custom ones, hence the i + 1 below.
  TGpuCustomMode basic;
  basic.width = 1600, basic.height = 900, basic.refreshRate = 60;
  EXPECT_EQ(list[0], basic);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i + 1], modes[i]) << i;

  EXPECT_TRUE(DeleteCustomMode(kDisplay, 3840, 2160, 59));
  EXPECT_EQ(Count("CuiDelete 3840x2160@59 32p"), 1);
  // The first call removed it, so a second finds nothing to delete.
  EXPECT_FALSE(DeleteCustomMode(kDisplay, 3840, 2160, 59));
  GetCustomModes(kDisplay, list);
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(IntelCui, TheDisplayIsFoundAmongSeveral) {
  // One display that the name does not resolve: the list's only identifier.
  state.RemoveAll("cuidisplay");
  state.Add("cuidisplay", "21 -");
  state.Add("cuiedid", "21 " + ToHex(edidSamples::kDellP2415qDp.data(), 256));
  Save();
  std::string edid;
  CuiGetEdid(kDisplay, edid);
  EXPECT_EQ(edid, edidSamples::kDellP2415qDp);
  EXPECT_EQ(Count("CuiDisplayList 1"), 1);
  EXPECT_EQ(Count("CuiDisplayList 0"), 1);

  // Two displays on the Intel adapter: the other desktop display's identifier is struck out.
  Adapter(L"\\\\.\\DISPLAY5", L"Simulated Intel UHD", gpuFixture::kIntelId);
  // Identifier 22 resolves to DISPLAY5 and is ruled out, which leaves 21 and its Dell EDID for
  // DISPLAY3.
  state.Add("cuidisplay", "22 \\\\.\\DISPLAY5");
  state.Add("cuiedid", "22 " + ToHex(edidSamples::kLgOledC9Hdmi.data(), 256));
  Save();
  CuiGetEdid(kDisplay, edid);
  EXPECT_EQ(edid, edidSamples::kDellP2415qDp);

  // Three, none resolvable by name: the one whose first block is the registry's.
  table.adapters[2].monitors[0].edid = edidSamples::kLgOledC9Hdmi.substr(0, 128);
  // Now only the EDIDs can decide: the registry holds the LG's first 128 bytes, which match
  // identifier 22. All 256 bytes are expected back, from the driver.
  state.RemoveAll("cuidisplay");
  for (const char* d : {"21 -", "22 -", "23 -"}) state.Add("cuidisplay", d);
  Save();
  CuiGetEdid(kDisplay, edid);
  EXPECT_EQ(edid, edidSamples::kLgOledC9Hdmi);

  // No match anywhere: nothing.
  table.adapters[2].monitors[0].edid = std::string(128, 'x');
  // `edid` still holds the LG's bytes from the step before, so the empty result also shows that a
  // failed lookup clears it.
  CuiGetEdid(kDisplay, edid);
  EXPECT_EQ(edid, "");
}

TEST_F(IntelCui, EdidBlocksFollowTheBaseBlock) {
  const std::string& base = edidSamples::kDellP2415qDp.substr(0, 128);  // announces 1 extension
  std::string noExtension = base;
  // Byte 126 of the base block is the number of extensions. The checksum in byte 127 is not
  // adjusted, so these cases rely on the reader not verifying it.
  noExtension[126] = 0;
  std::string ext = edidSamples::kDellP2415qDp.substr(128);
  std::string extSays5 = ext;
  extSays5[126] = 5;  // an extension's byte 126 is no count
  std::string threeAnnounced = base;
  threeAnnounced[126] = 3;
  struct {
    const char* name;
    std::string driver;
    std::string expected;
    // One request is expected per block asked for, including one that yields nothing: with three
    // extensions announced and one present, the third request comes back without a block and the
    // 256 bytes read so far are kept.
    int requests;
  } cases[] = {
      {"no extension", noExtension + ext, noExtension, 1},
      {"one extension", base + ext, base + ext, 2},
      {"extension with a non-zero byte 126", base + extSays5 + ext + ext, base + extSays5, 2},
      {"fewer blocks than announced", threeAnnounced + ext, threeAnnounced + ext, 3},
      {"only 100 bytes", base.substr(0, 100), "", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The requests are counted per case, so the earlier cases' calls must go.
    ClearLog();
    state.RemoveAll("cuiedid");
    state.Add("cuiedid", "11 " + ToHex(c.driver.data(), c.driver.size()));
    Save();
    std::string edid;
    CuiGetEdid(kDisplay, edid);
    EXPECT_EQ(edid, c.expected);
    EXPECT_EQ(Count("CuiEdid 11"), c.requests);
  }
}

TEST_F(IntelCui, EveryFailureIsAFailure) {
  state.Add("cuiedid", "11 " + ToHex(edidSamples::kDellP2415qDp.data(), 256));
  AddBasic(1600, 900, 60);
  Save();
  // The operations change the stored modes, so each pass starts again from this copy.
  const fakegpu::State good = state;
  auto edid = [] {
    std::string e;
    CuiGetEdid(kDisplay, e);
    return !e.empty();
  };
  auto list = [] {
    TDAGpuCustomMode l;
    GetCustomModes(kDisplay, l);
    return !l.empty();
  };
  auto add = [] { return AddCustomMode(kDisplay, Mode(1920, 1080, 24, 638, 44, 148, true, 4, 5, 36, true, 7425)); };
  // Deletes the basic mode added above, so it succeeds only once per restored state.
  auto del = [] { return DeleteCustomMode(kDisplay, 1600, 900, 60); };
  struct {
    const char* key;
    const char* value;
    std::vector<std::function<bool()>> ops;
  } cases[] = {
      {"missing", "server", {edid, list, add, del}},
      {"missing", "ICUIExternal8", {edid, list, add, del}},
      {"fail", "CuiDeviceId 7", {edid, list, add, del}},  // and a list of one is not there
      {"fail", "CuiEdid 1", {edid}},
      {"fail", "CuiModeList 1", {list}},
      {"fail", "CuiAdd 1", {add}},
      {"fail", "CuiDelete 1", {del}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value);
    state = good;
    Save();
    // Succeeding here first proves that the failures below come from the injected fault and not
    // from the setup.
    for (auto& op : c.ops) EXPECT_TRUE(op());
    // Without this, the delete would fail simply because the first pass had already removed its
    // mode.
    state = good;
    state.Add(c.key, c.value);
    // With the identifier request alone failing, the display list would still offer 11 as its only
    // entry and the operations would succeed, so the list has to fail as well.
    if (std::string(c.value) == "CuiDeviceId 7") state.Add("fail", "CuiDisplayList 1");
    Save();
    for (auto& op : c.ops) EXPECT_FALSE(op());
  }
}

}  // namespace
