// The timing formulas against edid-decode's own CVT and GTF calculators, the drop estimate and
// its text, the compatibility score, and the optimisation search's invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "CustomResForm.h"

namespace {

enum Kind { kGtf, kCvt, kRb, kRb2 };

struct Timing {
  uint32_t hfp = 0, hs = 0, hbp = 0, vfp = 0, vs = 0, vbp = 0, clock = 0;
  bool hpos = false, vpos = false;
  bool ok = false;
};

Timing Calc(Kind kind, uint32_t w, uint32_t h, double refresh) {
  Timing t;
  auto* f = kind == kGtf ? CalcGtfTiming : kind == kCvt ? CalcCvtTiming : kind == kRb ? CalcCvtRbTiming : CalcCvtRb2Timing;
  t.ok = f(w, h, t.hfp, refresh, t.hs, t.hbp, t.vfp, t.vs, t.vbp, t.clock, t.hpos, t.vpos);
  return t;
}

TMode ModeOf(const Timing& t) {
  TMode m;
  m.hFrontPorch = t.hfp;
  m.hSyncWidth = t.hs;
  m.hBackPorch = t.hbp;
  m.vFrontPorch = t.vfp;
  m.vSyncWidth = t.vs;
  m.vBackPorch = t.vbp;
  m.pixelClock = t.clock;
  return m;
}

}  // namespace

TEST(TimingFormulas, FullHdExamples) {
  struct {
    Kind kind;
    uint32_t porches[6];
    uint32_t clock;
    bool hpos, vpos;
  } cases[] = {
      {kRb, {48, 32, 80, 3, 5, 23}, 13865, true, false},
      {kRb2, {8, 32, 40, 17, 8, 6}, 13332, true, false},
      {kCvt, {128, 200, 328, 3, 5, 32}, 17310, false, true},
      {kGtf, {120, 208, 328, 1, 3, 34}, 17280, false, true},
  };
  for (const auto& c : cases) {
    const Timing t = Calc(c.kind, 1920, 1080, 60);
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ((std::vector<uint32_t>{t.hfp, t.hs, t.hbp, t.vfp, t.vs, t.vbp}),
              std::vector<uint32_t>(c.porches, c.porches + 6));
    EXPECT_EQ(t.clock, c.clock);
    EXPECT_EQ(t.hpos, c.hpos);
    EXPECT_EQ(t.vpos, c.vpos);
  }
}

TEST(TimingFormulas, AgreeWithEdidDecodeCalculators) {
  // Porches and sync widths as `edid-decode --gtf/--cvt` compute them, with their pixel clocks
  // in 10 kHz. Their CVT and reduced blanking v1 clocks follow the standard's 0.25 MHz steps and
  // line period; ours is the exact clock for the rate asked (CVT: the same before the step).
  // Their calculators round the width to the 8-pixel cell and their newer reduced blanking keeps
  // 7 lines of back porch where ours keeps the minimum of sync + 9 lines of blanking (marked).
  struct Row {
    Kind kind;
    uint32_t w, h, refresh;
    uint32_t porches[6];
    uint32_t clock;
  } rows[] = {
    {kGtf, 1920, 1080, 60, {120, 208, 328, 1, 3, 34}, 17280},
    {kCvt, 1920, 1080, 60, {128, 200, 328, 3, 5, 32}, 17300},
    {kRb, 1920, 1080, 60, {48, 32, 80, 3, 5, 23}, 13850},
    {kRb2, 1920, 1080, 60, {8, 32, 40, 17, 8, 6}, 13332},
    {kGtf, 1280, 720, 50, {48, 128, 176, 1, 3, 17}, 6047},
    {kCvt, 1280, 720, 50, {48, 128, 176, 3, 5, 16}, 6050},
    {kRb, 1280, 720, 50, {48, 32, 80, 3, 5, 9}, 5300},
    {kRb2, 1280, 720, 50, {8, 32, 40, 3, 8, 6}, 5012},
    {kGtf, 1920, 1080, 24, {24, 192, 216, 1, 3, 11}, 6181},
    {kCvt, 1920, 1080, 24, {48, 192, 240, 3, 5, 10}, 6300},
    {kRb, 1920, 1080, 24, {48, 32, 80, 3, 5, 6}, 5450},  // minimum blanking of sync + 9 lines
    {kRb2, 1920, 1080, 24, {8, 32, 40, 1, 8, 6}, 5256},
    {kGtf, 3840, 2160, 60, {312, 424, 736, 1, 3, 71}, 71234},
    {kCvt, 3840, 2160, 60, {312, 424, 736, 3, 5, 69}, 71275},
    {kRb, 3840, 2160, 60, {48, 32, 80, 3, 5, 54}, 53325},
    {kRb2, 3840, 2160, 60, {8, 32, 40, 48, 8, 6}, 52261},
    {kGtf, 1024, 768, 75, {56, 112, 168, 1, 3, 30}, 8180},
    {kCvt, 1024, 768, 75, {64, 104, 168, 3, 4, 30}, 8200},
    {kRb, 1024, 768, 75, {48, 32, 80, 3, 4, 21}, 7050},
    {kRb2, 1024, 768, 75, {8, 32, 40, 14, 8, 6}, 6591},
    {kGtf, 2560, 1440, 144, {224, 288, 512, 1, 3, 121}, 80769},
    {kCvt, 2560, 1440, 144, {232, 280, 512, 3, 5, 120}, 80875},
    {kRb, 2560, 1440, 144, {48, 32, 80, 3, 5, 95}, 60425},
    {kRb2, 2560, 1440, 144, {8, 32, 40, 89, 8, 6}, 58659},
    {kGtf, 1920, 1200, 60, {128, 208, 336, 1, 3, 38}, 19316},
    {kCvt, 1920, 1200, 60, {136, 200, 336, 3, 6, 36}, 19325},
    {kRb, 1920, 1200, 60, {48, 32, 80, 3, 6, 26}, 15400},
    {kRb2, 1920, 1200, 60, {8, 32, 40, 21, 8, 6}, 14820},
    {kGtf, 1280, 1024, 60, {80, 136, 216, 1, 3, 32}, 10888},
    {kCvt, 1280, 1024, 60, {80, 136, 216, 3, 7, 29}, 10900},
    {kRb, 1280, 1024, 60, {48, 32, 80, 3, 7, 20}, 9100},
    {kRb2, 1280, 1024, 60, {8, 32, 40, 16, 8, 6}, 8601},
    {kGtf, 720, 576, 50, {16, 72, 88, 1, 3, 13}, 2657},
    {kCvt, 720, 576, 50, {24, 64, 88, 3, 7, 10}, 2650},
    {kRb, 720, 576, 50, {48, 32, 80, 3, 7, 6}, 2600},  // minimum blanking of sync + 9 lines
    {kRb2, 720, 576, 50, {8, 32, 40, 1, 8, 6}, 2364},
    {kGtf, 640, 480, 60, {16, 64, 80, 1, 3, 13}, 2386},
    {kCvt, 640, 480, 60, {16, 64, 80, 3, 4, 13}, 2375},
    {kRb, 640, 480, 60, {48, 32, 80, 3, 4, 7}, 2350},
    {kRb2, 640, 480, 60, {8, 32, 40, 1, 8, 6}, 2138},
    {kGtf, 3840, 2160, 24, {208, 408, 616, 1, 3, 26}, 26658},
    {kCvt, 3840, 2160, 24, {216, 400, 616, 3, 5, 24}, 26675},
    {kRb, 3840, 2160, 24, {48, 32, 80, 3, 5, 17}, 20975},
    {kRb2, 3840, 2160, 24, {8, 32, 40, 11, 8, 6}, 20556},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << " " << r.w << "x" << r.h << "@" << r.refresh);
    const Timing t = Calc(r.kind, r.w, r.h, r.refresh);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ((std::vector<uint32_t>{t.hfp, t.hs, t.hbp, t.vfp, t.vs, t.vbp}),
              std::vector<uint32_t>(r.porches, r.porches + 6));
    switch (r.kind) {
      case kGtf:
      case kRb2: EXPECT_NEAR(t.clock, r.clock, 1); break;
      case kCvt: EXPECT_EQ(t.clock / 25 * 25, r.clock); break;
      case kRb: EXPECT_NEAR(TimingRefreshRate(r.w, r.h, ModeOf(t)), r.refresh, r.refresh * 0.6 / t.clock); break;
    }
  }
}

TEST(TimingFormulas, ImpossibleAndExtremeInput) {
  for (Kind k : {kGtf, kCvt, kRb, kRb2}) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(Calc(k, 0, 1080, 60).ok);
    EXPECT_FALSE(Calc(k, 1920, 0, 60).ok);
    EXPECT_FALSE(Calc(k, 1920, 1080, 0).ok);
    EXPECT_FALSE(Calc(k, 1920, 1080, -60).ok);
    EXPECT_FALSE(Calc(k, 1920, 1080, NAN).ok);
    // A frame shorter than the vertical blanking time leaves nothing to compute.
    const Timing t = Calc(k, 1920, 1080, 2500);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.clock, 0u);
    // A pixel clock beyond 32 bits (about 42.9 GHz) is refused, not wrapped round.
    const Timing huge = Calc(k, 1000000, 1000000, 60);
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.clock, 0u);
    EXPECT_EQ(huge.hbp, 0u);
    // The largest sizes whose clock still fits are computed.
    EXPECT_TRUE(Calc(k, 7680, 4320, 120).ok);
  }
  // Long lines: GTF's duty cycle stops at 20 % as CVT's does, so the blanking stays a quarter of
  // the width instead of shrinking to nothing; tiny heights keep a back porch.
  const Timing slow = Calc(kGtf, 640, 480, 30);
  ASSERT_TRUE(slow.ok);
  EXPECT_EQ(slow.hfp + slow.hs + slow.hbp, 160u);
  const Timing crawl = Calc(kGtf, 320, 24, 1);
  ASSERT_TRUE(crawl.ok);
  EXPECT_EQ(crawl.hfp + crawl.hs + crawl.hbp, 80u);
  EXPECT_LT(crawl.hfp, 80u);
  const Timing tiny = Calc(kGtf, 64, 10, 24);
  ASSERT_TRUE(tiny.ok);
  EXPECT_GE(tiny.vbp, 1u);
  EXPECT_LT(tiny.vbp, 100u);
}

TEST(TimingDrops, EstimateAndText) {
  // 1920x1080 with 2200 x 1125 totals at 148.5 MHz is exactly 60 Hz.
  const auto drop = [](uint32_t clock, double target) {
    return DropEstimate(true, 1920, 1080, clock, 36, 5, 4, 148, 44, 88, target);
  };
  EXPECT_EQ(DropEstimate(false, 1920, 1080, 14850, 36, 5, 4, 148, 44, 88, 59.94), 0);
  EXPECT_EQ(drop(14850, 60), kExactRateSeconds);
  EXPECT_NEAR(drop(14850, 60000.0 / 1001), 1 / (60 - 60000.0 / 1001), 1e-6);  // repeats, about 16.7 s
  EXPECT_LT(drop(14849, 60), 0);                                             // slower: drops
  EXPECT_EQ(drop(14850, 0), 0);
  EXPECT_EQ(DropEstimate(true, 0, 0, 14850, 0, 0, 0, 0, 0, 0, 60), -1 / 60.0);  // a zero mode's rate is 0
  EXPECT_EQ(TimingRefreshRate(0, 0, TMode()), 0);
  EXPECT_EQ(OptimisationTarget(24, 0, 0, 23.976), 0);
  EXPECT_EQ(OptimisationTarget(24, 0, 23.9, 0), 0);
  EXPECT_NEAR(OptimisationTarget(24, 100, 24.0, 23.976), 24.024 / 24.0 * 23.976, 1e-12);

  const struct {
    double seconds;
    const wchar_t* text;
  } texts[] = {
      {0, L""},
      {90, L"1 frame repeat every 1.50 minutes"},
      {-30, L"1 frame drop every 30.00 seconds"},
      {700000, L"no frame drops/repeats expected"},
      {-700000, L"no frame drops/repeats expected"},
      {kExactRateSeconds, L"no frame drops/repeats expected"},
      {30, L"1 frame repeat every 30.00 seconds"},
      {7200, L"1 frame repeat every 2.00 hours"},
      {172800, L"1 frame repeat every 2.00 days"},
      {-120, L"1 frame drop every 2.00 minutes"},
      {-7200, L"1 frame drop every 2.00 hours"},
      {-172800, L"1 frame drop every 2.00 days"},
      {-60, L"1 frame drop every 60.00 seconds"},
  };
  for (const auto& t : texts) EXPECT_EQ(FormatDropEstimate(t.seconds), t.text) << t.seconds;
}

TEST(TimingScores, CompatibilityTable) {
  TMode r;  // CTA 1080p60
  r.hFrontPorch = 88;
  r.hSyncWidth = 44;
  r.hBackPorch = 148;
  r.vFrontPorch = 4;
  r.vSyncWidth = 5;
  r.vBackPorch = 36;
  r.pixelClock = 14850;
  const auto score = [&](auto change) {
    TMode c = r;
    change(c);
    return CompatibilityScore(c, r);
  };
  EXPECT_EQ(score([](TMode&) {}), 99);
  EXPECT_EQ(score([](TMode& c) { c.hBackPorch = 149; }), 50);  // odd where the reference is even
  EXPECT_EQ(score([](TMode& c) { c.hBackPorch = 140; }), 75);
  EXPECT_EQ(score([](TMode& c) { c.hBackPorch = 300; }), 90);
  EXPECT_EQ(score([](TMode& c) { c.vBackPorch = 51; }), 80);
  EXPECT_EQ(score([](TMode& c) { c.vBackPorch = 60; }), 75);
  EXPECT_EQ(score([](TMode& c) { c.vBackPorch = 37; }), 85);
  EXPECT_EQ(score([](TMode& c) { c.vBackPorch = 35; }), 90);
  EXPECT_EQ(score([](TMode& c) { c.vBackPorch = 21; }), 85);
  EXPECT_EQ(score([](TMode& c) { c.vBackPorch = 4; }), 80);
  EXPECT_EQ(score([](TMode& c) { c.hFrontPorch = 80; }), 80);
  EXPECT_EQ(score([](TMode& c) { c.hFrontPorch = 80; c.vSyncWidth = 6; c.vBackPorch = 4; }), 50);
}

namespace {
TMode Reference() {
  TMode r;
  r.hFrontPorch = 88;
  r.hSyncWidth = 44;
  r.hBackPorch = 148;
  r.vFrontPorch = 4;
  r.vSyncWidth = 5;
  r.vBackPorch = 36;
  r.pixelClock = 14835;  // measured a little slow
  return r;
}
}  // namespace

TEST(TimingSearch, CandidateOrderRules) {
  // Reference 1080p60: h back porch 148 (a multiple of 4, not of 8), v back porch 36.
  const TMode r = Reference();
  const double kExact = kExactRateSeconds, kWeek = 604800;
  struct Side {
    uint32_t hbp, vbp;
    int32_t compatibility;
    double drop;
  };
  struct Case {
    const char* rule;
    Side a, b;
    int expected;  // sign of CandidateOrder(a, b)
  } cases[] = {
      {"1: the larger drop estimate first", {152, 36, 80, 5000}, {152, 36, 95, -9000}, 1},
      {"1: both beyond a week fall through to compatibility", {152, 36, 80, kExact}, {152, 36, 95, kWeek + 1}, 1},
      {"2: higher compatibility first", {148, 40, 95, kExact}, {152, 36, 90, kExact}, -1},
      {"3: v back porch above before below, whatever the alignment", {141, 40, 80, kExact}, {152, 30, 80, kExact}, -1},
      {"3: h back porch above before below", {156, 30, 80, kExact}, {144, 30, 80, kExact}, -1},
      // An equal back porch is neither above nor below: rule 3 passes it on.
      {"3 passes v equal against v above on to 4", {156, 36, 80, kExact}, {160, 40, 80, kExact}, 1},
      {"3 passes v equal against v below on to 4", {156, 36, 80, kExact}, {160, 30, 80, kExact}, 1},
      {"3 passes h equal against h below on to 4", {148, 40, 80, kExact}, {144, 40, 80, kExact}, 1},
      {"3 passes h equal against h above on to 4", {148, 40, 80, kExact}, {152, 40, 80, kExact}, 1},
      {"4: multiple of 4 before even", {156, 40, 80, kExact}, {154, 40, 80, kExact}, -1},
      {"4: even before odd", {154, 40, 80, kExact}, {155, 40, 80, kExact}, -1},
      {"5: v back porch equal to the reference's first", {152, 36, 80, kExact}, {152, 40, 80, kExact}, -1},
      {"5: v back porch nearer first", {152, 38, 80, kExact}, {152, 44, 80, kExact}, -1},
      {"6: h back porch equal to the reference's first", {148, 40, 80, kExact}, {156, 40, 80, kExact}, -1},
      {"6: same h back porch, larger signed drop first", {152, 40, 80, -kExact}, {152, 40, 80, kExact}, 1},
      {"6: h back porch nearer first", {160, 40, 80, kExact}, {168, 40, 80, kExact}, -1},
      {"6: alike", {160, 40, 80, kExact}, {160, 40, 80, kExact}, 0},
  };
  auto mode = [&](const Side& s) {
    TMode m = r;
    m.hBackPorch = s.hbp;
    m.vBackPorch = s.vbp;
    m.compatibility = s.compatibility;
    m.dropEstimate = s.drop;
    return m;
  };
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(CandidateOrder(mode(c.a), mode(c.b), r)), c.expected) << c.rule;
    EXPECT_EQ(sign(CandidateOrder(mode(c.b), mode(c.a), r)), -c.expected) << c.rule << " (swapped)";
  }
}

TEST(TimingSearch, SortingSurvivesOrdersThatGoRound) {
  // Above before below (rule 3), but the equal one ranks by alignment (rule 4) against both:
  // below(8) < equal(4) < above(4) < below(8). The sort ends and loses nothing.
  const TMode r = Reference();
  auto mode = [&](uint32_t hbp, uint32_t vbp) {
    TMode m = r;
    m.hBackPorch = hbp;
    m.vBackPorch = vbp;
    m.compatibility = 80;
    m.dropEstimate = kExactRateSeconds;
    return m;
  };
  const TMode below = mode(160, 30), equal = mode(156, 36), above = mode(164, 40);
  ASSERT_LT(CandidateOrder(below, equal, r), 0);
  ASSERT_LT(CandidateOrder(equal, above, r), 0);
  ASSERT_LT(CandidateOrder(above, below, r), 0);
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    TModeList list;
    for (int i = 0; i < 30; ++i) list.push_back(mode(152 + 4 * (rng() % 5), 30 + rng() % 13));
    TModeList sorted = list;
    SortCandidates(sorted, r);
    ASSERT_EQ(sorted.size(), list.size());
    auto key = [](const TMode& m) { return std::make_pair(m.hBackPorch, m.vBackPorch); };
    std::vector<std::pair<uint32_t, uint32_t>> before, after;
    for (const TMode& m : list) before.push_back(key(m));
    for (const TMode& m : sorted) after.push_back(key(m));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
  }
}

TEST(TimingSearch, Invariants) {
  const TMode r = Reference();
  const double target = 60;
  // Recomputed clocks: every kept candidate beats the threshold, none is the reference or keeps
  // its clock, the maximum clock holds, and the list is sorted with exact hits first.
  const TModeList opt = SearchOptimisedTimings(r, 1920, 1080, target, 150, false, true, 7200);
  ASSERT_FALSE(opt.empty());
  EXPECT_EQ(opt.front().dropEstimate, kExactRateSeconds);
  EXPECT_NEAR(TimingRefreshRate(1920, 1080, opt.front()), target, 1e-9);
  for (size_t i = 0; i < opt.size(); ++i) {
    const TMode& m = opt[i];
    EXPECT_GT(std::fabs(m.dropEstimate), 7200);
    EXPECT_NE(m.pixelClock, r.pixelClock);
    EXPECT_LE(m.pixelClock, 15000u);
    EXPECT_GE(m.compatibility, 50);
    EXPECT_LE(m.compatibility, 99);
    if (i > 0) ASSERT_LE(CandidateOrder(opt[i - 1], m, r), 0) << i;
  }
  // The reference's clock: only porches change, and the threshold is capped at one week.
  const TModeList same = SearchOptimisedTimings(r, 1920, 1080, target, 0, true, false, 1e9);
  for (const TMode& m : same) {
    EXPECT_EQ(m.pixelClock, r.pixelClock);
    EXPECT_GT(std::fabs(m.dropEstimate), 604800);
    EXPECT_FALSE(m.hBackPorch == r.hBackPorch && m.vBackPorch == r.vBackPorch);
    EXPECT_GE(m.hBackPorch, 40u);
    EXPECT_LE(m.hBackPorch, 1900u - 88 - 44);
    EXPECT_GE(m.vBackPorch, 4u);
    EXPECT_LE(m.vBackPorch, 144u);
  }
  // A reference with huge porches leaves no room: nothing, and nothing breaks.
  TMode wide = r;
  wide.hFrontPorch = 1900;
  EXPECT_TRUE(SearchOptimisedTimings(wide, 1920, 1080, target, 0, false, false, 0).empty());
}
