// The EDID parser on a hand-built TV EDID and the parser's edge cases; monitor names; registry
// EDID trimming; adapter and monitor lookup through a filled display system and through Wine.
#include <gtest/gtest.h>

#include <functional>

#include "displaySystem.h"
#include "edidBuilder.h"
#include "zetEdid.h"

using edidtest::Edid;
using V = std::vector<int32_t>;

namespace {

TParsedEdid Parse(const Edid& e) {
  TParsedEdid p;
  ParseEdid(e.Bytes(), p);
  return p;
}

// A television EDID that uses every block the parser reads. The video data block holds two
// invalid SVDs (positions 1 and 6), so that 3D positions and the 4:2:0 map must count raw SVDs.
Edid TvEdid() {
  Edid e = Edid::Base("SAM");
  e.Descriptor(0, {});
  for (size_t k = 0; k < 18; ++k) e.b[54 + k] = edidtest::Dtd1080p60()[k];
  e.Descriptor(1, {0, 0, 0, 0xFD, 0x0A, 24, 120, 15, 160, 60});  // 120 + 255 Hz, 160 kHz, 600 MHz
  e.TextDescriptor(2, 0xFC, "SAMSUNG TV");
  e.TextDescriptor(3, 0xFF, "SN-0042");
  const std::vector<uint8_t> blocks = {
      // video data block: native 16, invalid 0, 31, 4, 19, 32, invalid 220, 93, 97
      0x49, 0x90, 0x00, 31, 4, 19, 32, 220, 93, 97,
      // HDMI 1.4: deep colour 30/36, 300 MHz, latency + HDMI video, 3D present with mask,
      // two HDMI VICs, 3D structure frame packing + top-and-bottom on SVD positions 2 and 5,
      // then SVD 3 side-by-side half (two bytes) and SVD 7 top-and-bottom (one byte).
      0x60 | 21, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x30, 60, 0xA0, 0x00, 0x00, 0xC0, 0x47, 1, 3,
      0x00, 0x41, 0x00, 0x24, 0x38, 0x10, 0x76,
      // HDMI Forum: 600 MHz, 4:2:0 deep colour 10 and 12
      0x67, 0xD8, 0x5D, 0xC4, 0x01, 120, 0x00, 0x03,
      // video capability: RGB and YCC quantisation selectable
      0xE2, 0x00, 0xC0,
      // colorimetry: BT.2020 RGB, YCC, cYCC and DCI-P3
      0xE3, 0x05, 0xE0, 0x80,
      // HDR static metadata: gamma HDR, PQ, HLG; max 100, average 64, min 128
      0xE6, 0x06, 0x0E, 0x01, 100, 64, 128,
      // HDR dynamic metadata
      0xE4, 0x07, 0x01, 0x00, 0x04,
      // video format preference: native 16
      0xE2, 0x0D, 0x90,
      // YCbCr 4:2:0 video: 96 and native 16
      0xE3, 0x0E, 96, 0x90,
      // 4:2:0 capability map: raw positions 6 (invalid), 7 and 8
      0xE3, 0x0F, 0xC0, 0x01,
  };
  e.Cta(blocks, {edidtest::Dtd720p60Stereo()}, 0x71);
  return e;
}

}  // namespace

TEST(EdidParse, TelevisionWithEveryBlock) {
  const TParsedEdid p = Parse(TvEdid());
  ASSERT_TRUE(p.valid);
  EXPECT_TRUE(p.complete);
  EXPECT_EQ(p.majorVersion, 1);
  EXPECT_EQ(p.minorVersion, 3);
  EXPECT_EQ(p.manufacturerId, "SAM");
  EXPECT_EQ(p.productCode, "1234");
  EXPECT_EQ(p.serialNumber, "SN-0042");
  EXPECT_EQ(p.productName, "SAMSUNG TV");
  EXPECT_EQ(p.dateOfManufacture, "2019, week 12");
  EXPECT_EQ(p.modelYear, "");
  EXPECT_EQ(p.maxVertRate, 375);
  EXPECT_EQ(p.maxHorzRate, 160 + 255);
  EXPECT_EQ(p.maxPixelClock, 600);  // the range limit's 600 beats HDMI's 300 and HDMI Forum's 600
  EXPECT_EQ(p.resolution.width, 1920);
  EXPECT_EQ(p.resolution.height, 1080);
  EXPECT_EQ(p.numNativeDetailed, 1);
  EXPECT_EQ(p.ceaModes, (V{16, 31, 4, 19, 32, 93, 97}));
  EXPECT_EQ(p.vicModes, (V{1, 3}));
  EXPECT_EQ(p.preferredCeaMode, 16);
  EXPECT_TRUE(p.rgbDeepColor10);
  EXPECT_TRUE(p.rgbDeepColor12);
  EXPECT_FALSE(p.rgbDeepColor16);
  EXPECT_TRUE(p.y420DeepColor10);
  EXPECT_TRUE(p.y420DeepColor12);
  EXPECT_FALSE(p.y420DeepColor16);
  // The map marks raw SVDs 7 and 8 (93 and 97); raw SVD 6 is invalid and marks nothing.
  EXPECT_EQ(p.ceaModes420, (V{93, 97, 96, 16}));
  // Mask positions 2 and 5 are SVDs 31 and 32, not the 4 and 19 that a list without the
  // invalid SVDs would give; 3D is present with 60 and 50 Hz modes, so the mandatory ones lead.
  EXPECT_EQ(p.framePackedModes, (V{32, 19, 4, 31}));
  EXPECT_EQ(p.topAndBottomModes, (V{32, 19, 4, 31, 93}));
  EXPECT_EQ(p.sideBySideHalfModes, (V{20, 5, 4}));
  EXPECT_TRUE(p.fieldAltModes.empty());
  EXPECT_TRUE(p.lineAltModes.empty());
  EXPECT_TRUE(p.sideBySideFullModes.empty());
  EXPECT_TRUE(p.lDepthModes.empty());
  EXPECT_TRUE(p.lDepthGraphicsModes.empty());
  EXPECT_TRUE(p.rgbLevelsSelectable);
  EXPECT_TRUE(p.yccLevelsSelectable);
  EXPECT_TRUE(p.rgbBt2020 && p.yccBt2020 && p.cYccBt2020 && p.dciP3);
  EXPECT_TRUE(p.hdrGamma && p.hdrPq && p.hdrHlg);
  EXPECT_EQ(p.desiredMaxLum, 436);     // 50 x 2^(100/32) = 436.2
  EXPECT_EQ(p.desiredMaxAvgLum, 200);  // 50 x 2^2
  EXPECT_EQ(p.desiredMinLum, 1);       // 436.2 x (128/255)^2 / 100 = 1.10
  EXPECT_TRUE(p.dynamicMetadata);

  // Base block timing, then the extension's; the padding slots after it are read too.
  ASSERT_GE(p.detailedTimings.size(), 2u);
  const TDetailedTiming& t = p.detailedTimings[0];
  EXPECT_EQ(t.pixelClock, 14850u);
  EXPECT_EQ(t.horzActive, 1920u);
  EXPECT_EQ(t.horzBlanking, 280u);
  EXPECT_EQ(t.horzFrontPorch, 88u);
  EXPECT_EQ(t.horzSyncPulsWidth, 44u);
  EXPECT_EQ(t.vertActive, 1080u);
  EXPECT_EQ(t.vertBlanking, 45u);
  EXPECT_EQ(t.vertFrontPorch, 4u);
  EXPECT_EQ(t.vertSyncPulsWidth, 5u);
  EXPECT_TRUE(t.horzSyncPolarity);
  EXPECT_TRUE(t.vertSyncPolarity);
  const TDetailedTiming& s = p.detailedTimings[1];
  EXPECT_EQ(s.horzActive, 1280u);
  EXPECT_EQ(s.vertActive, 720u);
  EXPECT_EQ(s.horzBlanking, 370u);
  EXPECT_EQ(s.stereoMode, 7u);
  EXPECT_FALSE(s.horzSyncPolarity);
  EXPECT_FALSE(s.vertSyncPolarity);
  EXPECT_FALSE(s.interlaced);
}

TEST(EdidParse, EdgeCases) {
  struct Case {
    const char* name;
    Edid edid;
    std::function<void(const TParsedEdid&)> check;
  };
  auto with = [](auto change) {
    Edid e = Edid::Base();
    change(e);
    return e;
  };
  const std::vector<Case> cases = {
      {"extension announced but missing", with([](Edid& e) { e.b[126] = 1; }),
       [](const TParsedEdid& p) { EXPECT_FALSE(p.complete); }},
      {"extension count FF", with([](Edid& e) { e.b[126] = 0xFF; }),
       [](const TParsedEdid& p) { EXPECT_TRUE(p.complete); }},
      {"native SVD, invalid SVDs skipped", with([](Edid& e) { e.Cta({0x43, 0x00, 0x90, 220}); }),
       [](const TParsedEdid& p) {
         EXPECT_EQ(p.ceaModes, V{16});
         EXPECT_EQ(p.resolution.width, 1920);
         EXPECT_EQ(p.resolution.height, 1080);
       }},
      {"3D with a 60 Hz mode", with([](Edid& e) { e.Cta({0x41, 16, 0x69, 0x03, 0x0C, 0, 0x10, 0, 0, 0, 0x20, 0x80}); }),
       [](const TParsedEdid& p) {
         EXPECT_EQ(p.framePackedModes, (V{32, 4}));
         EXPECT_EQ(p.topAndBottomModes, (V{32, 4}));
         EXPECT_EQ(p.sideBySideHalfModes, V{5});
       }},
      {"3D with 60 and 50 Hz modes",
       with([](Edid& e) { e.Cta({0x42, 16, 31, 0x69, 0x03, 0x0C, 0, 0x10, 0, 0, 0, 0x20, 0x80}); }),
       [](const TParsedEdid& p) { EXPECT_EQ(p.framePackedModes, (V{32, 19, 4})); }},
      {"3D mask bit 9 selects the tenth SVD",
       with([](Edid& e) {
         e.Cta({0x4A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x6E, 0x03, 0x0C, 0, 0x10, 0, 0, 0, 0x20, 0x40, 0x04, 0x00,
                0x01, 0x02, 0x00});
       }),
       [](const TParsedEdid& p) { EXPECT_EQ(p.framePackedModes, V{10}); }},
      {"3D positions beyond the SVDs are dropped",
       with([](Edid& e) { e.Cta({0x41, 34, 0x6C, 0x03, 0x0C, 0, 0x10, 0, 0, 0, 0x20, 0x00, 0x03, 0x10, 0xF6}); }),
       [](const TParsedEdid& p) {
         EXPECT_TRUE(p.framePackedModes.empty());
         EXPECT_TRUE(p.topAndBottomModes.empty());
       }},
      {"week FF is a model year", with([](Edid& e) { e.b[16] = 0xFF; }),
       [](const TParsedEdid& p) {
         EXPECT_EQ(p.modelYear, "2019");
         EXPECT_EQ(p.dateOfManufacture, "");
       }},
      {"week 0 is a year alone", with([](Edid& e) { e.b[16] = 0; }),
       [](const TParsedEdid& p) { EXPECT_EQ(p.dateOfManufacture, "2019"); }},
      {"identity numbers in upper-case hexadecimal without leading zeros",
       with([](Edid& e) {
         e.b[10] = 0xBE, e.b[11] = 0x00;                                  // product 00BE
         e.b[12] = 0xFE, e.b[13] = 0x0F, e.b[14] = 0x0C, e.b[15] = 0x00;  // serial 000C0FFE
       }),
       [](const TParsedEdid& p) {
         EXPECT_EQ(p.productCode, "BE");
         EXPECT_EQ(p.serialNumber, "C0FFE");
       }},
      {"zero identity numbers", with([](Edid& e) { std::fill(e.b.begin() + 10, e.b.begin() + 16, 0); }),
       [](const TParsedEdid& p) {
         EXPECT_EQ(p.productCode, "0");
         EXPECT_EQ(p.serialNumber, "0");
       }},
      {"no vendor letters", with([](Edid& e) { e.b[8] = e.b[9] = 0; }),
       [](const TParsedEdid& p) { EXPECT_FALSE(p.valid); }},
      {"CTA revision 2 is not read", with([](Edid& e) { e.Cta({0x41, 16}); e.b[129] = 2; }),
       [](const TParsedEdid& p) { EXPECT_TRUE(p.ceaModes.empty()); }},
      {"block running past the extension",
       with([](Edid& e) {
         e.Cta({});
         e.b[130] = 127;
         e.b[128 + 124] = 0x5F;  // a 31-byte block at offset 124
       }),
       [](const TParsedEdid& p) { EXPECT_TRUE(p.valid); }},
      {"4:2:0 map bits beyond the SVDs", with([](Edid& e) { e.Cta({0x41, 16, 0xE3, 0x0F, 0xFF, 0xFF}); }),
       [](const TParsedEdid& p) { EXPECT_EQ(p.ceaModes420, V{16}); }},
      {"preferred mode gives the resolution", with([](Edid& e) { e.Cta({0x41, 16, 0xE2, 0x0D, 4}); }),
       [](const TParsedEdid& p) {
         EXPECT_EQ(p.preferredCeaMode, 4);
         EXPECT_EQ(p.resolution.width, 1280);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Parse(c.edid));
  }
}

TEST(EdidParse, TruncatedInputNeverReadsPastTheEnd) {
  // Every prefix of the TV EDID, each in a buffer of exactly its length.
  const std::string full = TvEdid().Bytes();
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<char> exact(full.begin(), full.begin() + n);
    TParsedEdid p;
    ParseEdid(std::string_view(exact.data(), exact.size()), p);
    EXPECT_EQ(p.valid, n >= 10) << n;
    if (n < 128) {
      EXPECT_FALSE(p.complete) << n;
    }
  }
}

TEST(EdidParse, ShortEdidGivesOnlyWhatItsBytesHold) {
  // The TV EDID cut short: a field whose bytes are not all there stays empty, and a descriptor
  // that does not fit is not read (its first bytes would otherwise make up a detailed timing).
  const std::string full = TvEdid().Bytes();
  struct Case {
    size_t length;
    const char* productCode;
    const char* serialNumber;
    const char* made;
    int major;
    size_t timings;
    const char* productName;
    int maxVertRate;
  } cases[] = {
      {10, "", "", "", 0, 0, "", 0},
      {11, "", "", "", 0, 0, "", 0},
      {12, "1234", "", "", 0, 0, "", 0},
      {15, "1234", "", "", 0, 0, "", 0},
      {17, "1234", "ABCDEF", "", 0, 0, "", 0},
      {18, "1234", "ABCDEF", "2019, week 12", 0, 0, "", 0},
      {20, "1234", "ABCDEF", "2019, week 12", 1, 0, "", 0},
      {60, "1234", "ABCDEF", "2019, week 12", 1, 0, "", 0},
      {71, "1234", "ABCDEF", "2019, week 12", 1, 0, "", 0},
      {72, "1234", "ABCDEF", "2019, week 12", 1, 1, "", 0},
      {89, "1234", "ABCDEF", "2019, week 12", 1, 1, "", 0},
      {90, "1234", "ABCDEF", "2019, week 12", 1, 1, "", 375},
      {107, "1234", "ABCDEF", "2019, week 12", 1, 1, "", 375},
      {108, "1234", "ABCDEF", "2019, week 12", 1, 1, "SAMSUNG TV", 375},
      {125, "1234", "ABCDEF", "2019, week 12", 1, 1, "SAMSUNG TV", 375},
      {126, "1234", "SN-0042", "2019, week 12", 1, 1, "SAMSUNG TV", 375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<char> exact(full.begin(), full.begin() + c.length);
    TParsedEdid p;
    ParseEdid(std::string_view(exact.data(), exact.size()), p);
    EXPECT_TRUE(p.valid);
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.manufacturerId, "SAM");
    EXPECT_EQ(p.productCode, c.productCode);
    EXPECT_EQ(p.serialNumber, c.serialNumber);
    EXPECT_EQ(p.dateOfManufacture, c.made);
    EXPECT_EQ(p.modelYear, "");
    EXPECT_EQ(p.majorVersion, c.major);
    EXPECT_EQ(p.detailedTimings.size(), c.timings);
    EXPECT_EQ(p.productName, c.productName);
    EXPECT_EQ(p.maxVertRate, c.maxVertRate);
    if (c.timings == 0) {
      EXPECT_EQ(p.resolution.width, 0);
    }
  }
  // A year without its week byte is no date either way; the week byte alone is none.
  Edid e = Edid::Base();
  e.b[16] = 0xFF;
  TParsedEdid p;
  ParseEdid(e.Bytes().substr(0, 17), p);
  EXPECT_EQ(p.modelYear, "");
  ParseEdid(e.Bytes().substr(0, 18), p);
  EXPECT_EQ(p.modelYear, "2019");
}

TEST(EdidParse, MergeModeLists) {
  V list{4, 16};
  MergeModeLists(list, {32, 4});
  EXPECT_EQ(list, (V{32, 4, 16}));
}

TEST(EdidNames, MonitorNameAndDescriptors) {
  struct Case {
    const char* vendor;
    std::vector<std::pair<uint8_t, std::string>> texts;
    const wchar_t* name;
    bool result;
  };
  const Case cases[] = {
      {"LGP", {{0xFC, "LGPhilips 4L"}}, L"LG-Philips 4L", true},
      {"DEL", {{0xFC, "DELL U2415"}}, L"Dell U2415", true},
      {"SAM", {{0xFE, "Model"}, {0xFC, "SyncMaster"}}, L"Samsung Electric Model SyncMaster", true},
      {"GSM", {{0xFC, "LG TV"}}, L"LG Electronics LG TV", true},
      {"QZQ", {{0xFC, "Panel"}}, L"Panel", true},  // a vendor the table does not know
      {"DEL", {}, L"", true},  // a vendor alone gives no name, yet counts
      {"QZQ", {}, L"", false},
  };
  for (const Case& c : cases) {
    Edid e = Edid::Base(c.vendor);
    for (size_t i = 0; i < c.texts.size(); ++i) e.TextDescriptor(static_cast<int>(i), c.texts[i].first, c.texts[i].second);
    // The vendor name needs the vendor letters, not the fixed header: a broken header changes nothing.
    for (bool brokenHeader : {false, true}) {
      if (brokenHeader) e.b[0] = 0x01;
      std::wstring name;
      const bool ok = GetEdidMonitorName(e.Bytes(), name);
      EXPECT_EQ(name, c.name) << c.vendor << " broken header " << brokenHeader;
      EXPECT_EQ(ok, c.result) << c.vendor << " broken header " << brokenHeader;
    }
  }
  // Bytes that end before the vendor letters give no vendor.
  std::wstring name;
  EXPECT_FALSE(GetEdidMonitorName(Edid::Base("DEL").Bytes().substr(0, 9), name));
  EXPECT_EQ(name, L"");
}

TEST(EdidNames, IdentityAndDescriptorStrings) {
  Edid e = Edid::Base("ACR");
  e.TextDescriptor(1, 0xFF, "SER123");
  e.TextDescriptor(3, 0xFC, "XV273K");
  std::string vendor;
  uint16_t product;
  uint32_t serial;
  uint8_t week, year;
  std::wstring t1, t2, t3, t4;
  ASSERT_TRUE(ParseEdidIdentity(e.Bytes(), vendor, product, serial, week, year, t1, t2, t3, t4));
  EXPECT_EQ(vendor, "ACR");
  EXPECT_EQ(product, 0x1234);
  EXPECT_EQ(serial, 0x00ABCDEFu);
  EXPECT_EQ(week, 12);
  EXPECT_EQ(year, 29);
  EXPECT_EQ(t1, L"serial number\tSER123");
  EXPECT_EQ(t2, L"product name\tXV273K");
  EXPECT_EQ(t3, L"");
  EXPECT_FALSE(ParseEdidIdentity("short", vendor, product, serial, week, year, t1, t2, t3, t4));
}

TEST(EdidRegistry, TrimmingTable) {
  auto block = [](char fill) { return std::string(128, fill); };
  const std::string real = Edid::Base().Bytes();
  const std::string ext = std::string(1, '\x02') + std::string(127, '\x11');
  struct Case {
    std::string raw;
    size_t length;
  } cases[] = {
      {real + block('\xFF'), 128},
      {real + ext + block('\0'), 256},
      {real + std::string(2, 'x'), 128},
      {real + block('\0') + block('\xFF'), 128},
      {real + block('\0') + ext, 384},  // a padding block in the middle stays
      {block('\0'), 128},               // the first block is never dropped
      {std::string(100, 'x'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimRegistryEdid(c.raw).size(), c.length) << c.raw.size();
}

namespace {

Edid SyncMaster() {
  Edid e = Edid::Base("SAM");
  e.TextDescriptor(0, 0xFC, "SyncMaster");
  return e;
}

// Two adapters: an NVIDIA one with an inactive and an attached monitor, an Intel one whose
// monitor is known by the older "Monitor\model\class\instance" form.
struct TwoAdapters : TDisplaySystemTable {
  TwoAdapters() {
    Adapter nv;
    nv.device = {L"\\\\.\\DISPLAY1", L"  NVIDIA GeForce RTX  ", L"PCI\\VEN_10DE&DEV_2204", L"\\Registry\\Machine\\System\\Video\\{A}\\0000", 5};
    nv.desktop = {0, 0, 1920, 1080};
    Monitor off;
    off.device = {L"\\\\.\\DISPLAY1\\Monitor0", L"Off monitor", L"\\\\?\\DISPLAY#OFF0001#1&1#{e6f07b5f}", L"", 1};
    Monitor on;
    on.device = {L"\\\\.\\DISPLAY1\\Monitor1", L" Generic PnP Monitor ", L"\\\\?\\DISPLAY#SAM0F99#5&2&0&UID1#{e6f07b5f}", L"", 3};
    on.edid = SyncMaster().Bytes() + std::string(128, '\xFF');
    nv.monitors = {off, on};
    Adapter intel;
    intel.device = {L"\\\\.\\DISPLAY2", L"Intel UHD", L"PCI\\VEN_8086&DEV_3E92", L"\\Registry\\Machine\\System\\Video\\{B}\\0000", 1};
    intel.desktop = {1920, 0, 3840, 1080};
    Monitor m;
    m.device = {L"\\\\.\\DISPLAY2\\Monitor0", L"Dell", L"\\\\?\\DISPLAY#DEL4321#7&1#{e6f07b5f}", L"", 1};
    m.edid = Edid::Base("DEL").Bytes();
    m.driver = L"{4d36e96e-e325-11ce-bfc1-08002be10318}\\0003";
    intel.monitors = {m};
    adapters = {nv, intel};
  }
};

struct DisplaySystemScope {
  explicit DisplaySystemScope(IDisplaySystem* s) { SetDisplaySystem(s); }
  ~DisplaySystemScope() { SetDisplaySystem(nullptr); }
};

}  // namespace

TEST(EdidMonitors, LookupThroughAFilledDisplaySystem) {
  TwoAdapters table;
  DisplaySystemScope scope(&table);
  std::wstring adapterName, adapterId, monitorId, monitorString;
  ASSERT_TRUE(GetDisplayDeviceInfo(L"\\\\.\\display1", adapterName, adapterId, monitorId, monitorString));
  EXPECT_EQ(adapterName, L"NVIDIA GeForce RTX");
  EXPECT_EQ(adapterId, L"PCI\\VEN_10DE&DEV_2204");
  EXPECT_EQ(monitorString, L"Generic PnP Monitor");  // the attached one, not the first active one
  EXPECT_EQ(monitorId, L"\\\\?\\DISPLAY#SAM0F99#5&2&0&UID1#{e6f07b5f}");
  EXPECT_FALSE(GetDisplayDeviceInfo(L"\\\\.\\DISPLAY9", adapterName, adapterId, monitorId, monitorString));
  EXPECT_EQ(adapterName, L"");

  const std::vector<HMONITOR> monitors = DisplaySystem().Monitors();
  ASSERT_EQ(monitors.size(), 2u);
  std::string edid;
  std::wstring monitorName;
  ASSERT_TRUE(GetMonitorEdidInfo(monitors[0], adapterName, adapterId, edid, monitorName, monitorId, monitorString));
  EXPECT_EQ(edid.size(), 128u);  // the FF block is trimmed
  EXPECT_EQ(monitorName, L"Samsung Electric SyncMaster");
  EXPECT_EQ(edid, SyncMaster().Bytes());

  // The older id form finds the instance whose "Driver" names its class and instance.
  ASSERT_TRUE(ReadRegistryEdid(L"Monitor\\DEL4321\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0003", edid));
  EXPECT_EQ(edid, Edid::Base("DEL").Bytes());
  EXPECT_FALSE(ReadRegistryEdid(L"Monitor\\DEL4321\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0004", edid));
  EXPECT_FALSE(ReadRegistryEdid(L"", edid));
  EXPECT_FALSE(ReadRegistryEdid(L"PCI\\VEN_10DE", edid));
}

TEST(EdidMonitors, RegistryEdidUnderWine) {
  // The real registry: a monitor key as Windows lays it out, read by both id forms.
  const wchar_t* base = L"System\\CurrentControlSet\\Enum\\Display\\THX0E1D\\4&1234&0&UID0";
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(base) + L"\\Device Parameters").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::string raw = Edid::Base("THX").Bytes() + std::string(128, '\0');
  ASSERT_EQ(RegSetValueExW(key, L"EDID", 0, REG_BINARY, reinterpret_cast<const BYTE*>(raw.data()), 256), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, base, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t driver[] = L"{4d36e96e-e325-11ce-bfc1-08002be10318}\\0007";
  RegSetValueExW(key, L"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver), sizeof(driver));
  RegCloseKey(key);

  std::string edid;
  ASSERT_TRUE(ReadRegistryEdid(L"\\\\?\\DISPLAY#THX0E1D#4&1234&0&UID0#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", edid));
  EXPECT_EQ(edid, Edid::Base("THX").Bytes());
  edid.clear();
  ASSERT_TRUE(ReadRegistryEdid(L"Monitor\\THX0E1D\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0007", edid));
  EXPECT_EQ(edid.size(), 128u);
  EXPECT_FALSE(ReadRegistryEdid(L"\\\\?\\DISPLAY#THX0E1D#nothing#{x}", edid));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Enum\\Display\\THX0E1D");
}

TEST(EdidMonitors, WineDesktop) {
  // Wine's own display: a device name for the primary monitor and an adapter behind it.
  const HMONITOR primary = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  std::wstring deviceName;
  ASSERT_TRUE(GetMonitorDeviceName(primary, deviceName));
  EXPECT_TRUE(deviceName.rfind(L"\\\\.\\DISPLAY", 0) == 0) << deviceName;
  std::wstring adapterName, adapterId, edidName, monitorId, monitorString;
  std::string edid;
  GetMonitorEdidInfo(primary, adapterName, adapterId, edid, edidName, monitorId, monitorString);
  EXPECT_FALSE(adapterName.empty());
  EXPECT_FALSE(GetMonitorDeviceName(reinterpret_cast<HMONITOR>(0x7FFF0), deviceName));
  EXPECT_EQ(deviceName, L"");
}
