// CustomResForm: the custom resolution dialog's records and its timing arithmetic: the four
// VESA formulas, the frame drop/repeat estimate, the compatibility score and the search for
// optimised timings. Pixel clocks are in units of 10 kHz, refresh rates in Hz.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One listed timing of the dialog.
struct TMode {
  std::wstring description, comments;
  uint32_t hFrontPorch = 0, hSyncWidth = 0, hBackPorch = 0;
  uint32_t vFrontPorch = 0, vSyncWidth = 0, vBackPorch = 0;
  uint32_t pixelClock = 0;
  bool hSyncPositive = false, vSyncPositive = false;
  bool recommended = false;
  double dropEstimate = 0;  // seconds between two frame repeats (positive) or drops (negative)
  std::wstring dropEstimateStr;
  int32_t compatibility = 0;
};
using TModeList = std::vector<TMode>;

// A timing as the renderer stores it in the registry: packed, 30 bytes, little-endian.
#pragma pack(push, 1)
struct TMeasuredMode {
  uint32_t hFrontPorch, hSyncWidth, hBackPorch;
  uint32_t vFrontPorch, vSyncWidth, vBackPorch;
  uint32_t pixelClock;
  uint8_t hSyncPositive, vSyncPositive;
};
#pragma pack(pop)
static_assert(sizeof(TMeasuredMode) == 30, "registry layout shared with the renderer");

// The formulas fill every output; they give false (and zero outputs) for a size or refresh rate
// that no timing can meet: a zero width or height, a refresh rate of 0 or less, or one so high
// that a frame is shorter than the minimum vertical blanking time.
bool CalcGtfTiming(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                   uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                   uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive);
bool CalcCvtTiming(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                   uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                   uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive);
bool CalcCvtRbTiming(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                     uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                     uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive);
bool CalcCvtRb2Timing(uint32_t w, uint32_t h, uint32_t& hFrontPorch, double refresh, uint32_t& hSyncWidth,
                      uint32_t& hBackPorch, uint32_t& vFrontPorch, uint32_t& vSyncWidth, uint32_t& vBackPorch,
                      uint32_t& pixelClock, bool& hSyncPositive, bool& vSyncPositive);

// A timing's refresh rate in Hz; 0 when its totals or its pixel clock are zero.
double TimingRefreshRate(uint32_t w, uint32_t h, const TMode& mode);

// A refresh rate that meets the target exactly repeats no frame for this many seconds: further
// than any estimate of a real difference, shown as "no frame drops/repeats expected".
inline constexpr double kExactRateSeconds = 1e15;

// 0 when not optimising; else 1 / (the timing's refresh rate - target), kExactRateSeconds when
// they are equal, 0 when the target is not a positive rate.
double DropEstimate(bool optimising, uint32_t w, uint32_t h, uint32_t pixelClock, uint32_t vBackPorch,
                    uint32_t vSyncWidth, uint32_t vFrontPorch, uint32_t hBackPorch, uint32_t hSyncWidth,
                    uint32_t hFrontPorch, double target);
std::wstring FormatDropEstimate(double seconds);

// 50 to 99 (100 for the measured timing itself, set by the dialog).
int32_t CompatibilityScore(const TMode& candidate, const TMode& reference);

// The rate the optimised timings aim at: the needed rate corrected by the clock deviation, seen
// through the ratio of the measured mode's rate to the rate the renderer measured. 0 when the
// measurement gives nothing to compare with (a zero measured rate or a zero measured mode).
double OptimisationTarget(double neededRefreshRate, double clockDeviation, double actualRefreshRate,
                          double measuredModeRate);

// The search around the reference timing (the measured one): other back porches, with the
// reference's pixel clock or one recomputed for the target. maxPixelClockMhz 0 means the EDID
// gives no limit. The result is sorted with CandidateOrder.
TModeList SearchOptimisedTimings(const TMode& reference, uint32_t w, uint32_t h, double target,
                                 int32_t maxPixelClockMhz, bool keepPixelClock, bool skipSamePixelClock,
                                 double threshold);
// Negative when a goes first, positive when b does, 0 when they rank alike. The rules, in turn:
// 1. the larger |dropEstimate| (unless both lie beyond a week); 2. the higher compatibility;
// 3. a v back porch above the reference's before one below it, then the same for h;
// 4. an h back porch that is a multiple of 8, then of 4, then even; 5. the v back porch equal
// to the reference's, else the nearer one; 6. the h back porch equal to the reference's; for the
// same h back porch the larger signed dropEstimate; else the nearer h back porch.
// A porch equal to the reference's is neither above nor below it in rule 3, so the order is not
// transitive: three candidates can each go before the next one round a circle.
int CandidateOrder(const TMode& a, const TMode& b, const TMode& reference);
// Sorts search results with CandidateOrder (a quicksort that stays in bounds however the
// comparisons fall).
void SortCandidates(TModeList& list, const TMode& reference);
