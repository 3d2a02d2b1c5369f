// The timing arithmetic of the custom resolution dialog.
#include <algorithm>
#include <cmath>

#include "CustomResForm.h"
#include "zetStrings.h"

namespace {

constexpr double kMinVBlankUs = 550;    // GTF and CVT: minimum vertical sync + back porch time
constexpr double kRbMinVBlankUs = 460;  // reduced blanking: minimum vertical blanking time
// In seconds. Beyond this span FormatDropEstimate stops giving a figure, CandidateOrder stops
// comparing estimates, and the search caps its threshold here.
constexpr double kOneWeek = 604800;

// Clamps before narrowing: a negative porch cast straight to 32 bits would wrap to a value near
// four billion.
uint32_t NonNegative(int64_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

// A pixel clock in 10 kHz units, or 0 when it is none or does not fit the 32 bits a timing holds.
uint32_t PixelClockOf(double clock) {
  // The range is checked in 64 bits before the cast, so a clock that is too large becomes 0, which
  // the formulas and the search treat as "no timing".
  const int64_t rounded = Round(clock);
  return rounded > 0 && rounded <= int64_t(UINT32_MAX) ? uint32_t(rounded) : 0u;
}

// Vertical sync width by aspect ratio, as CVT defines it.
uint32_t CvtVSyncWidth(uint64_t w, uint64_t h) {
  // Cross-multiplied in 64 bits, so the test is exact and the products of 32-bit sizes cannot
  // wrap. 1920x1080 gives 17280 on both sides of the 16:9 test and so 5 lines; 1366x768 gives
  // 12294 against 12288, matches no ratio and gets 10.
  if (w * 3 == h * 4) return 4;
  if (w * 9 == h * 16) return 5;
  if (w * 10 == h * 16) return 6;
  if (w * 4 == h * 5 || w * 9 == h * 15) return 7;
  return 10;
}

// References to a formula's outputs, so that any exit can clear whatever was already written with
// "return out.Fail()". It is filled by position and the porch members share one type, so a changed
// member order would still compile but bind the wrong outputs.
struct TOutputs {
  uint32_t &hFrontPorch, &hSyncWidth, &hBackPorch, &vFrontPorch, &vSyncWidth, &vBackPorch, &pixelClock;
  bool &hSyncPositive, &vSyncPositive;
  bool Fail() {
    hFrontPorch = hSyncWidth = hBackPorch = vFrontPorch = vSyncWidth = vBackPorch = pixelClock = 0;
    hSyncPositive = vSyncPositive = false;
    return false;
  }
};

// A NaN refresh rate fails the "> 0" comparison; isfinite is there for infinity.
bool Usable(uint32_t w, uint32_t h, double refresh) { return w > 0 && h > 0 && refresh > 0 && std::isfinite(refresh); }

int Sign(double v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

// Estimates the line period from the frame time less 550 us, turns that into whole lines of
// blanking, then corrects the period for the real line count. 1920x1080 at 60 Hz: 16116.67 us over
// 1081 lines is 14.909 us, so sync and back porch take 37 lines and the total is 1118; the
// blanking is 656 pixels (front porch 120, sync 208, back porch 328) and the clock 17280.
bool CalcGtfTiming(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                   uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                   uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive) {
  TOutputs out{hFrontPorch, hSyncWidth, hBackPorch, vFrontPorch, vSyncWidth, vBackPorch, pixelClock, hSyncPositive, vSyncPositive};
  if (!Usable(w, h, refresh)) return out.Fail();
  const double hPeriodEst = (1 / refresh - kMinVBlankUs / 1000000) / (h + 1.0) * 1000000;
  // A frame shorter than the blanking time ends here: at 2000 Hz it lasts 500 us, less than the
  // 550 needed.
  if (!(hPeriodEst > 0)) return out.Fail();
  // At least one line of back porch after the three sync lines, however long a line lasts.
  const int64_t vSyncBp = std::max<int64_t>(Round(kMinVBlankUs / hPeriodEst), 4);
  vSyncWidth = 3;
  vBackPorch = static_cast<uint32_t>(vSyncBp - 3);
  vFrontPorch = 1;
  const double vTotal = static_cast<double>(h) + vSyncBp + 1;
  // The inner quotient is the refresh rate that the estimated period would give with vTotal whole
  // lines. Scaling by it makes vTotal lines last exactly one frame: 14.909 us becomes 14.9076 us
  // in the 1080-line example.
  const double hPeriod = hPeriodEst / (refresh / (1 / hPeriodEst / vTotal * 1000000));
  // The duty cycle falls as lines get longer. Where it would leave no room for the sync inside
  // the blanking (or no blanking at all) it takes CVT's floor of 20 %.
  double duty = 30 - hPeriod * 300 / 1000;
  int64_t hBlank = 0, hSync = 0;
  // There is one retry at most. The result of the second pass stands even if the sync still does
  // not fit, which is why the front porch below is clamped at 0.
  for (int pass = 0; pass < 2; ++pass) {
    // Rounding to 16 pixels keeps each half of the blanking a multiple of 8.
    hBlank = duty > 0 ? Round(w * duty / (100 - duty) / 16) * 16 : 0;
    hSync = Round((w + hBlank) * 0.08 / 8) * 8;
    if (hBlank > 0 && hBlank / 2 >= hSync) break;
    duty = 20;
  }
  hSyncWidth = NonNegative(hSync);
  hFrontPorch = NonNegative(hBlank / 2 - static_cast<int64_t>(hSyncWidth));
  hBackPorch = static_cast<uint32_t>(hBlank / 2);
  // Pixels per microsecond are MHz; the factor 100 turns them into 10 kHz units.
  pixelClock = PixelClockOf((w + hBlank) / hPeriod * 100);
  if (pixelClock == 0) return out.Fail();
  hSyncPositive = false;
  vSyncPositive = true;
  return true;
}

// Works like the GTF formula but truncates where that one rounds, and uses the estimated line
// period uncorrected, so the resulting rate can miss the requested one slightly. 1920x1080 at 60
// Hz: 14.8815 us per line, 37 lines of sync and back porch (5 + 32), 656 pixels of blanking and a
// clock of 17310, just under 60 Hz.
bool CalcCvtTiming(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                   uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                   uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive) {
  TOutputs out{hFrontPorch, hSyncWidth, hBackPorch, vFrontPorch, vSyncWidth, vBackPorch, pixelClock, hSyncPositive, vSyncPositive};
  if (!Usable(w, h, refresh)) return out.Fail();
  const double hPeriodEst = (1 / refresh - kMinVBlankUs / 1000000) / (h + 3.0) * 1000000;
  if (!(hPeriodEst > 0)) return out.Fail();
  vSyncWidth = CvtVSyncWidth(w, h);
  // Truncating and adding one makes sync plus back porch last longer than 550 us; the second
  // operand keeps the back porch at 6 lines or more.
  const int64_t vSyncBp = std::max<int64_t>(Trunc(kMinVBlankUs / hPeriodEst) + 1, vSyncWidth + 6);
  vBackPorch = static_cast<uint32_t>(vSyncBp - vSyncWidth);
  vFrontPorch = 3;
  // The floor takes over once a line lasts longer than about 33.3 us.
  const double duty = std::max(30 - hPeriodEst * 300 / 1000, 20.0);
  const int64_t hBlank = Trunc(w * duty / (100 - duty) / 16) * 16;
  const int64_t total = w + hBlank;
  hSyncWidth = NonNegative(Trunc(total * 0.08 / 8) * 8);
  hFrontPorch = NonNegative(hBlank / 2 - static_cast<int64_t>(hSyncWidth));
  hBackPorch = static_cast<uint32_t>(hBlank / 2);
  pixelClock = PixelClockOf(total / hPeriodEst * 100);
  if (pixelClock == 0) return out.Fail();
  hSyncPositive = false;
  vSyncPositive = true;
  return true;
}

namespace {
// Lines of vertical blanking that reduced blanking needs; 0 when the rate leaves no time.
int64_t RbVBlankLines(uint32_t h, double refresh) {
  // The time left after the 460 us of blanking, shared among the visible lines. For 1080 lines at
  // 60 Hz that is 15.006 us, and 460 / 15.006 = 30.65 gives 31 lines.
  const double lineUs = (1000000 / refresh - kRbMinVBlankUs) / h;
  if (!(lineUs > 0)) return 0;
  return Trunc(kRbMinVBlankUs / lineUs) + 1;
}
}  // namespace

// The horizontal blanking is fixed at 160 pixels, and spare vertical lines go to the back porch.
// 1920x1080 at 60 Hz: 31 lines split into 3 + 5 + 23, and 60 * 1111 * 2080 gives a clock of 13865.
bool CalcCvtRbTiming(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                     uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                     uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive) {
  TOutputs out{hFrontPorch, hSyncWidth, hBackPorch, vFrontPorch, vSyncWidth, vBackPorch, pixelClock, hSyncPositive, vSyncPositive};
  if (!Usable(w, h, refresh)) return out.Fail();
  int64_t vbi = RbVBlankLines(h, refresh);
  if (vbi == 0) return out.Fail();
  vSyncWidth = CvtVSyncWidth(w, h);
  // Front porch 3, the sync, and at least 6 lines of back porch.
  vbi = std::max<int64_t>(vbi, vSyncWidth + 9);
  vFrontPorch = 3;
  vBackPorch = static_cast<uint32_t>(vbi - vSyncWidth - 3);
  hFrontPorch = 48;
  hSyncWidth = 32;
  hBackPorch = 80;
  pixelClock = PixelClockOf(refresh * (h + vbi) * (w + 160.0) / 1000000 * 100);
  if (pixelClock == 0) return out.Fail();
  hSyncPositive = true;
  vSyncPositive = false;
  return true;
}

// Here the blanking is 80 pixels wide, sync and back porch are fixed, and spare lines go to the
// front porch instead. 1920x1080 at 60 Hz: 31 lines leave a front porch of 17, and the clock is
// 13332.
bool CalcCvtRb2Timing(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                      uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                      uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive) {
  TOutputs out{hFrontPorch, hSyncWidth, hBackPorch, vFrontPorch, vSyncWidth, vBackPorch, pixelClock, hSyncPositive, vSyncPositive};
  if (!Usable(w, h, refresh)) return out.Fail();
  int64_t vbi = RbVBlankLines(h, refresh);
  if (vbi == 0) return out.Fail();
  // Sync and back porch use 14 lines, so 15 leaves a front porch of at least one and keeps the
  // subtraction below from wrapping.
  vbi = std::max<int64_t>(vbi, 15);
  vSyncWidth = 8;
  vBackPorch = 6;
  vFrontPorch = static_cast<uint32_t>(vbi - 14);
  hFrontPorch = 8;
  hSyncWidth = 32;
  hBackPorch = 40;
  pixelClock = PixelClockOf(refresh * (h + vbi) * (w + 80.0) / 1000000 * 100);
  if (pixelClock == 0) return out.Fail();
  hSyncPositive = true;
  vSyncPositive = false;
  return true;
}

double TimingRefreshRate(uint32_t w, uint32_t h, const TMode& m) {
  // Summed as doubles, so large 32-bit porches cannot wrap the totals.
  const double hTotal = static_cast<double>(w) + m.hFrontPorch + m.hSyncWidth + m.hBackPorch;
  const double vTotal = static_cast<double>(h) + m.vFrontPorch + m.vSyncWidth + m.vBackPorch;
  if (hTotal == 0 || vTotal == 0) return 0;
  return m.pixelClock / 100.0 / hTotal / vTotal * 1000000;
}

// A rate that is off by d Hz gains or loses one frame every 1/d seconds: 60.001 Hz against a
// target of 60 gives +1000, a repeat. The timing arguments run from the clock and back porches to
// the front porches, the reverse of TMode, and share one type, so the compiler will not notice a
// mix-up.
double DropEstimate(bool optimising, uint32_t w, uint32_t h, uint32_t pixelClock, uint32_t vBackPorch,
                    uint32_t vSyncWidth, uint32_t vFrontPorch, uint32_t hBackPorch, uint32_t hSyncWidth,
                    uint32_t hFrontPorch, double target) {
  if (!optimising || !(target > 0)) return 0;
  TMode m;
  m.pixelClock = pixelClock;
  m.vBackPorch = vBackPorch;
  m.vSyncWidth = vSyncWidth;
  m.vFrontPorch = vFrontPorch;
  m.hBackPorch = hBackPorch;
  m.hSyncWidth = hSyncWidth;
  m.hFrontPorch = hFrontPorch;
  const double difference = TimingRefreshRate(w, h, m) - target;
  if (difference == 0) return kExactRateSeconds;
  return 1 / difference;
}

std::wstring FormatDropEstimate(double s) {
  // 0 is what DropEstimate gives when there is nothing to estimate, so the text stays empty.
  if (s == 0 || std::isnan(s)) return L"";
  if (std::fabs(s) > kOneWeek) return L"no frame drops/repeats expected";
  auto text = [](const wchar_t* what, double v, const wchar_t* unit) {
    return std::wstring(what) + FloatToFixedW(v, 2) + unit;
  };
  const wchar_t* repeat = L"1 frame repeat every ";
  const wchar_t* drop = L"1 frame drop every ";
  if (s > 86400) return text(repeat, s / 86400, L" days");
  if (s > 3600) return text(repeat, s / 3600, L" hours");
  if (s > 60) return text(repeat, s / 60, L" minutes");
  if (s >= 0) return text(repeat, s, L" seconds");
  if (s < -86400) return text(drop, -s / 86400, L" days");
  if (s < -3600) return text(drop, -s / 3600, L" hours");
  // Seconds are tested before minutes here, so the last return is left with drops from over 60 up
  // to 3600 seconds.
  if (s >= -60) return text(drop, -s, L" seconds");
  return text(drop, -s / 60, L" minutes");
}

// Scores the vertical back porch first, then subtracts for the horizontal one and for any other
// porch or sync that differs. With reference back porches of 36 (v) and 148 (h), a candidate with
// 41 and 100 starts at 85, loses 20 for being about 32 % shorter horizontally, and ends at 65.
int32_t CompatibilityScore(const TMode& c, const TMode& r) {
  const int64_t cv = c.vBackPorch, rv = r.vBackPorch, ch = c.hBackPorch, rh = r.hBackPorch;
  int32_t score;
  if (cv == rv && ch == rh) {
    score = 100;
  } else {
    // The first match decides, so the order matters. The final 90 is left for porches up to 10
    // lines below the reference, other than 4 and 5; the same distance above it gives 85.
    if (cv == rv)
      score = 95;
    else if (cv == 4 || rv > cv + 20)
      score = 80;
    else if (rv > cv + 10 || (cv == 5 && rv > 5))
      score = 85;
    else if (cv > rv + 20)
      score = 75;
    else if (cv > rv + 10)
      score = 80;
    else if (cv > rv)
      score = 85;
    else
      score = 90;
    if (ch != rh) {
      int32_t penalty;
      // The penalty falls as the porch shrinks further from the reference: 20 below a 70 % cut, 5
      // from 90 % on. Being below rh also means rh is not zero, so the division holds.
      if (ch < rh) {
        const double d = static_cast<double>(rh - ch) / static_cast<double>(rh);
        if (d < 0.7)
          penalty = 20;
        else if (d < 0.8)
          penalty = 15;
        else if (ch < 80 && rh >= 80)
          penalty = 15;
        else if (d < 0.9)
          penalty = 10;
        else
          penalty = 5;
      } else {
        penalty = 0;
      }
      // Each limit crossed counts: going from 200 to 600 passes 296 and 592 and costs 10.
      for (int64_t limit : {296, 592, 1184})
        if (ch > limit && rh <= limit) penalty += 5;
      // Alignment counts only where the reference has it, and the steps add up: an odd porch
      // against a multiple of 8 costs 5 + 5 + 50, which the cap cuts to 50.
      if (ch % 8 != 0 && rh % 8 == 0) penalty += 5;
      if (ch % 4 != 0 && rh % 4 == 0) penalty += 5;
      if (ch % 2 == 1 && rh % 2 == 0) penalty += 50;
      score -= std::min(penalty, 50);
    }
  }
  // Candidates of SearchOptimisedTimings copy these four from the reference, so the deductions
  // affect only timings that come from elsewhere.
  if (c.vFrontPorch != r.vFrontPorch) score -= 20;
  if (c.vSyncWidth != r.vSyncWidth) score -= 20;
  if (c.hFrontPorch != r.hFrontPorch) score -= 20;
  if (c.hSyncWidth != r.hSyncWidth) score -= 20;
  if (score < 50) score = 50;
  // Equal porches score 100 above, but 100 is reserved for the measured timing, so a computed
  // score stops at 99.
  if (score == 100) score = 99;
  return score;
}

double OptimisationTarget(double neededRefreshRate, double clockDeviation, double actualRefreshRate,
                          double measuredModeRate) {
  if (!(actualRefreshRate > 0) || !(measuredModeRate > 0)) return 0;
  // The deviation counts in parts per 100000: 50 raises the needed rate by 0.05 %.
  const double needed = neededRefreshRate + clockDeviation * neededRefreshRate / 100000;
  // Converts a rate as measured into the nominal scale of the timings. If a nominal 60 Hz mode was
  // measured at 59.95 Hz and 60 is needed, the timing must aim at about 60.05.
  return needed / actualRefreshRate * measuredModeRate;
}

int CandidateOrder(const TMode& a, const TMode& b, const TMode& r) {
  const double da = std::fabs(a.dropEstimate), db = std::fabs(b.dropEstimate);
  // Estimates of 8 and 9 days count as equal, since both read as "no frame drops/repeats
  // expected"; 6 against 8 days is still decided here.
  if (!(da > kOneWeek && db > kOneWeek) && da != db) return da > db ? -1 : 1;
  if (a.compatibility != b.compatibility) return a.compatibility > b.compatibility ? -1 : 1;
  // Above the reference before below it; a porch equal to the reference's is neither and is
  // ranked by rules 4 to 6.
  auto aboveBelow = [](uint32_t x, uint32_t y, uint32_t ref) {
    if (x > ref && y < ref) return -1;
    if (x < ref && y > ref) return 1;
    return 0;
  };
  if (int v = aboveBelow(a.vBackPorch, b.vBackPorch, r.vBackPorch)) return v;
  if (int h = aboveBelow(a.hBackPorch, b.hBackPorch, r.hBackPorch)) return h;
  auto alignment = [](uint32_t v) { return v % 8 == 0 ? 0 : v % 4 == 0 ? 1 : v % 2 == 0 ? 2 : 3; };
  if (int aa = alignment(a.hBackPorch), ab = alignment(b.hBackPorch); aa != ab) return aa - ab;
  auto distance = [](uint32_t v, uint32_t ref) { return v > ref ? v - ref : ref - v; };
  if (a.vBackPorch != b.vBackPorch) {
    const uint32_t va = distance(a.vBackPorch, r.vBackPorch), vb = distance(b.vBackPorch, r.vBackPorch);
    // Porches on opposite sides of the reference were settled above, so two different ones cannot
    // be equally far from it here.
    if (va != vb) return va < vb ? -1 : 1;
  }
  // Reached only with equal vertical porches as well. The sign puts a repeat every 7200 s before a
  // drop every 7200 s, which the first rule saw as equal.
  if (a.hBackPorch == b.hBackPorch) return -Sign(a.dropEstimate - b.dropEstimate);
  const uint32_t ha = distance(a.hBackPorch, r.hBackPorch), hb = distance(b.hBackPorch, r.hBackPorch);
  return ha < hb ? -1 : ha > hb ? 1 : 0;
}

namespace {
// Quicksort with the middle element as pivot. The candidate order can go round in a circle
// (a porch above the reference's goes before one below it, while one equal to it is ranked by
// alignment against either), so the sort leans on nothing but the comparisons with its pivot, and its scans are
// bounded by the range itself rather than by what the comparisons promise.
void QuickSortCandidates(TModeList& list, ptrdiff_t left, ptrdiff_t right, const TMode& r) {
  while (left < right) {
    ptrdiff_t i = left, j = right;
    // A copy, because the swaps below may move the pivot's element.
    const TMode pivot = list[size_t(left + (right - left) / 2)];
    do {
      while (i < right && CandidateOrder(list[size_t(i)], pivot, r) < 0) ++i;
      while (j > left && CandidateOrder(list[size_t(j)], pivot, r) > 0) --j;
      // In the first round both scans stop at the pivot's own element at the latest, so this holds
      // and both indexes move. That makes each remaining part shorter than the range and lets the
      // sort end.
      if (i <= j) {
        if (i != j) std::swap(list[size_t(i)], list[size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // The smaller side recursively, the larger one in the loop: the depth stays logarithmic.
    if (j - left < right - i) {
      QuickSortCandidates(list, left, j, r);
      left = i;
    } else {
      QuickSortCandidates(list, i, right, r);
      right = j;
    }
  }
}
}  // namespace

void SortCandidates(TModeList& list, const TMode& reference) {
  if (list.size() > 1) QuickSortCandidates(list, 0, ptrdiff_t(list.size()) - 1, reference);
}

// Tries every pair of back porches in range, keeping the reference's other porches and syncs. The
// porches matter because the clock moves in 10 kHz steps: 2080 x 1111 at 60 Hz needs 138.6528 MHz,
// and the rounded 13865 drops a frame about every 825 s, while other totals may land much closer.
// A target of 0 yields an empty list.
TModeList SearchOptimisedTimings(const TMode& r, uint32_t w, uint32_t h, double target, int32_t maxPixelClockMhz,
                                 bool keepPixelClock, bool skipSamePixelClock, double threshold) {
  TModeList list;
  list.reserve(64);
  // The cap keeps a large threshold from rejecting timings that already show no expected drops or
  // repeats.
  threshold = std::min(threshold, kOneWeek);
  const int64_t fixedH = static_cast<int64_t>(r.hFrontPorch) + r.hSyncWidth;
  // Front porch, sync and back porch together span 57 to 1900 pixels, with a back porch of at
  // least 40. For 48 + 32 the range is 40 to 1820; if the first two exceed 1860, the loop does not
  // run.
  const int64_t start = std::max<int64_t>(57 - fixedH, 40);
  const int64_t stop = 1900 - fixedH;
  for (int64_t hbp = start; hbp <= stop; ++hbp) {
    for (uint32_t vbp = 4; vbp <= 144; ++vbp) {
      TMode c = r;
      c.hBackPorch = static_cast<uint32_t>(hbp);
      c.vBackPorch = vbp;
      if (!keepPixelClock) {
        const double hTotal = static_cast<double>(w) + c.hFrontPorch + c.hSyncWidth + c.hBackPorch;
        const double vTotal = static_cast<double>(h) + c.vFrontPorch + c.vSyncWidth + c.vBackPorch;
        c.pixelClock = PixelClockOf(hTotal * target * vTotal / 10000);
        if (c.pixelClock == 0) continue;  // no clock, or one beyond 32 bits: no timing
      }
      if (maxPixelClockMhz > 0 && static_cast<int64_t>(maxPixelClockMhz) * 100 < c.pixelClock) continue;
      // Leaves out the reference timing itself.
      if (c.pixelClock == r.pixelClock && c.hBackPorch == r.hBackPorch && c.vBackPorch == r.vBackPorch) continue;
      // With keepPixelClock set, every candidate has the reference's clock, so both flags together
      // give an empty list.
      if (skipSamePixelClock && c.pixelClock == r.pixelClock) continue;
      c.dropEstimate = DropEstimate(true, w, h, c.pixelClock, c.vBackPorch, c.vSyncWidth, c.vFrontPorch,
                                    c.hBackPorch, c.hSyncWidth, c.hFrontPorch, target);
      const double magnitude = std::fabs(c.dropEstimate);
      // An hour is the minimum even when the threshold is lower. Drops and repeats are judged
      // alike, by magnitude.
      if (!(magnitude > 3600 && magnitude > threshold)) continue;
      c.compatibility = CompatibilityScore(c, r);
      list.push_back(std::move(c));
    }
  }
  SortCandidates(list, r);
  return list;
}
