// The 52 real EDIDs of tests/display/edids: ParseEdid against what Debian's edid-decode prints for the
// same bytes (edidDecodeFacts.py wrote both into bin/edidFacts), and a mutation run over them.
// Differences that are the parser's documented choices are built into the expectations:
// - only block 1 is read, and only as a CTA-861 extension of revision 3;
// - when the HDMI block announces 3D, the formats that HDMI makes mandatory for the listed 60
//   and 50 Hz modes (frame packing and top-and-bottom of 32 and 4 or 19, side-by-side of 5 or
//   20) are added, which edid-decode does not list;
// - the maximum pixel clock is the largest of the range limits, the HDMI and the HDMI Forum
//   clocks; the luminance values are whole cd/m².
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "edidFacts.h"
#include "testSupport.h"
#include "zetEdid.h"
#include "zetStrings.h"

namespace {

using namespace edidfacts;

std::vector<int32_t> Numbers(const std::string& list) {
  std::vector<int32_t> v;
  std::istringstream s(list);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) v.push_back(std::stoi(item));
  return v;
}

std::set<int32_t> AsSet(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

bool AnyProgressiveAt(const std::vector<int32_t>& vics, int hz) {
  return std::any_of(vics.begin(), vics.end(), [&](int v) {
    return v >= 1 && v <= kMaxCtaVic && CtaTimingTable[v].width && !CtaTimingTable[v].interlaced &&
           CtaTimingTable[v].refresh == hz;
  });
}

}  // namespace

TEST(EdidDecode, AllSamplesPresent) { EXPECT_EQ(Samples().size(), 52u); }

TEST(EdidDecode, BaseBlockAgrees) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    TParsedEdid p;
    ParseEdid(s.bytes, p);
    const Facts& f = s.facts;
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(Int32ToDecA(p.majorVersion) + "." + Int32ToDecA(p.minorVersion), Get(f, "version"));
    EXPECT_EQ(p.manufacturerId, Get(f, "vendor"));
    EXPECT_EQ(p.productCode, UpperHex(Get(f, "product")));
    if (Has(f, "serialtext"))
      EXPECT_EQ(p.serialNumber, Get(f, "serialtext"));
    else if (Has(f, "serialnum"))
      EXPECT_EQ(p.serialNumber, UpperHex(Get(f, "serialnum")));
    else
      EXPECT_EQ(p.serialNumber, "0");
    EXPECT_EQ(p.productName, Get(f, "name"));
    EXPECT_EQ(p.dateOfManufacture, Get(f, "made"));
    EXPECT_EQ(p.modelYear, Get(f, "modelyear"));
    if (Has(f, "maxvert")) {
      EXPECT_EQ(p.maxVertRate, std::stoi(Get(f, "maxvert")));
      EXPECT_EQ(p.maxHorzRate, std::stoi(Get(f, "maxhorz")));
    }
    int32_t clock = 0;
    for (const char* key : {"dotclock", "tmds", "tmdsrate"})
      if (Has(f, key)) clock = std::max(clock, std::stoi(Get(f, key)));
    EXPECT_EQ(p.maxPixelClock, clock);
    std::wstring monitorName;
    EXPECT_TRUE(GetEdidMonitorName(s.bytes, monitorName));
  }
}

TEST(EdidDecode, CtaExtensionAgrees) {
  int withCta = 0;
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    TParsedEdid p;
    ParseEdid(s.bytes, p);
    const Facts& f = s.facts;
    if (Get(f, "cta") != "1") {
      EXPECT_TRUE(p.ceaModes.empty());
      EXPECT_TRUE(p.vicModes.empty());
      continue;
    }
    ++withCta;
    EXPECT_EQ(p.ceaModes, Numbers(Get(f, "vics")));
    const std::vector<int32_t> native = Numbers(Get(f, "native"));
    if (!native.empty() && p.numNativeDetailed == 0) {
      EXPECT_EQ(p.resolution.width, CtaTimingTable[native[0]].width);
      EXPECT_EQ(p.resolution.height, CtaTimingTable[native[0]].height);
    }
    EXPECT_EQ(p.vicModes, Numbers(Get(f, "hdmivics")));
    const std::string dc = Get(f, "dc"), dc420 = Get(f, "dc420");
    EXPECT_EQ(p.rgbDeepColor10, ListHas(dc, "30"));
    EXPECT_EQ(p.rgbDeepColor12, ListHas(dc, "36"));
    EXPECT_EQ(p.rgbDeepColor16, ListHas(dc, "48"));
    EXPECT_EQ(p.y420DeepColor10, ListHas(dc420, "10"));
    EXPECT_EQ(p.y420DeepColor12, ListHas(dc420, "12"));
    EXPECT_EQ(p.y420DeepColor16, ListHas(dc420, "16"));
    EXPECT_EQ(AsSet(p.ceaModes420), AsSet(Numbers(Get(f, "y420"))));

    // 3D: what edid-decode lists, plus the mandatory formats when 3D is present.
    struct {
      const char* key;
      const std::vector<int32_t>& ours;
    } lists[] = {{"fp", p.framePackedModes}, {"fa", p.fieldAltModes},     {"la", p.lineAltModes},
                 {"sbsfull", p.sideBySideFullModes}, {"ld", p.lDepthModes}, {"ldg", p.lDepthGraphicsModes},
                 {"tb", p.topAndBottomModes}, {"sbshalf", p.sideBySideHalfModes}};
    const bool present3d = Get(f, "3d") == "1";
    const bool any60 = AnyProgressiveAt(p.ceaModes, 60), any50 = AnyProgressiveAt(p.ceaModes, 50);
    for (const auto& l : lists) {
      SCOPED_TRACE(l.key);
      std::set<int32_t> expected = AsSet(Numbers(Get(f, std::string("3d_") + l.key)));
      if (Get(f, "3dall") == "1" && ListHas(Get(f, "3dformats"), l.key))
        for (size_t i = 0; i < p.ceaModes.size() && i < 16; ++i) expected.insert(p.ceaModes[i]);
      const std::string k = l.key;
      if (present3d && any60) {
        if (k == "fp" || k == "tb") expected.insert({32, 4});
        if (k == "sbshalf") expected.insert(5);
      }
      if (present3d && any50) {
        if (k == "fp" || k == "tb") expected.insert({32, 19});
        if (k == "sbshalf") expected.insert(20);
      }
      EXPECT_EQ(AsSet(l.ours), expected);
    }

    const std::string hdr = Get(f, "hdr");
    EXPECT_EQ(p.hdrGamma, ListHas(hdr, "gamma"));
    EXPECT_EQ(p.hdrPq, ListHas(hdr, "pq"));
    EXPECT_EQ(p.hdrHlg, ListHas(hdr, "hlg"));
    if (Has(f, "maxlum")) {
      EXPECT_EQ(p.desiredMaxLum, Round(std::stod(Get(f, "maxlum"))));
      EXPECT_EQ(p.desiredMaxAvgLum, Round(std::stod(Get(f, "avglum"))));
      EXPECT_EQ(p.desiredMinLum, Round(std::stod(Get(f, "minlum"))));
    }
    EXPECT_EQ(p.dynamicMetadata, Has(f, "dynamic"));
    const std::string col = Get(f, "colorimetry");
    EXPECT_EQ(p.rgbBt2020, ListHas(col, "BT2020RGB"));
    EXPECT_EQ(p.yccBt2020, ListHas(col, "BT2020YCC"));
    EXPECT_EQ(p.cYccBt2020, ListHas(col, "BT2020cYCC"));
    EXPECT_EQ(p.dciP3, ListHas(col, "DCI-P3"));
    EXPECT_EQ(p.rgbLevelsSelectable, Has(f, "rgbsel"));
    EXPECT_EQ(p.yccLevelsSelectable, Has(f, "yccsel"));
    if (Has(f, "preferred")) {
      EXPECT_EQ(p.preferredCeaMode, std::stoi(Get(f, "preferred")));
    }
  }
  EXPECT_GT(withCta, 30);
}

TEST(EdidDecode, MutationsNeverReadPastTheEnd) {
  // Every sample cut at random lengths and with random bytes changed, each copy in a buffer of
  // exactly its own size: the parser and the name composer must neither crash nor read beyond.
  std::mt19937 rng(20261214);
  int parsed = 0;
  for (const Sample& s : Samples()) {
    for (int round = 0; round < 60; ++round) {
      std::string bytes = s.bytes;
      if (round % 3 == 0) bytes.resize(rng() % (bytes.size() + 1));
      const int changes = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < changes && !bytes.empty(); ++i) {
        // Mostly the CTA block's lengths and offsets, where a lie does harm.
        size_t at = rng() % bytes.size();
        if (round % 2 && bytes.size() > 132) at = 128 + rng() % std::min<size_t>(bytes.size() - 128, 128);
        bytes[at] = static_cast<char>(rng());
      }
      std::vector<char> exact(bytes.begin(), bytes.end());
      std::string_view view(exact.data(), exact.size());
      TParsedEdid p;
      ParseEdid(view, p);
      std::wstring name;
      GetEdidMonitorName(view, name);
      for (int32_t vic : p.ceaModes) ASSERT_TRUE(vic >= 1 && vic <= kMaxCtaVic) << s.name;
      parsed += p.valid;
    }
  }
  EXPECT_GT(parsed, 0);
}
