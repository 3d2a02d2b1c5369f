// The custom resolution dialog: candidate timings for one display mode, the timing editor, and
// applying the mode through the GPU driver (on NVIDIA after a trial).
#include "CustomResDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "TryForm.h"
#include "displaySystem.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

// Root of the measurement keys below HKEY_CURRENT_USER. MeasurementKeyPath appends the device id
// and the adapter name, and ApplyMode adds a last level for the mode.
constexpr wchar_t kMeasurementsKey[] = L"Software\\pelmor\\Ravelo\\DisplayModeMeasurements";
constexpr wchar_t kRejected[] = L"The GPU driver rejected this mode, for unknown reasons.";
constexpr wchar_t kErrorCaption[] = L"Error...";
// Pixels by which the optimise task widens the window. InitModes adds it to the wide controls and
// to the second column width, and moves the buttons right by the same amount, so these have to
// change together.
constexpr int kOptimiseGrowth = 200;

// The fields the user can edit. The names matter beyond lookup: EditExit picks its limits by them,
// the leading H included, and UpdateTiming treats PixelClockEdit apart because its text is in MHz.
const char* const kEditNames[] = {"HFrontPorchEdit", "HSyncWidthEdit", "HBackPorchEdit", "VFrontPorchEdit",
                                  "VSyncWidthEdit",  "VBackPorchEdit", "PixelClockEdit"};

// Sets the timing numbers only; texts, scores and estimates stay at their TMode defaults until the
// caller fills them. The clock is in units of 10 kHz, so 14850 means 148.50 MHz.
TMode ModeOf(uint32_t hfp, uint32_t hsw, uint32_t hbp, bool hpos, uint32_t vfp, uint32_t vsw, uint32_t vbp, bool vpos,
             uint32_t clock) {
  TMode m;
  m.hFrontPorch = hfp, m.hSyncWidth = hsw, m.hBackPorch = hbp, m.hSyncPositive = hpos;
  m.vFrontPorch = vfp, m.vSyncWidth = vsw, m.vBackPorch = vbp, m.vSyncPositive = vpos;
  m.pixelClock = clock;
  return m;
}

TMode ModeOfMeasured(const TMeasuredMode& m) {
  return ModeOf(m.hFrontPorch, m.hSyncWidth, m.hBackPorch, m.hSyncPositive != 0, m.vFrontPorch, m.vSyncWidth,
                m.vBackPorch, m.vSyncPositive != 0, m.pixelClock);
}

// Compares only the nine timing values, so two entries with different descriptions or scores still
// count as the same timing. InitModes uses this to merge an EDID entry with a CTA row,
// UpdateTiming to see whether an edit changed the mode.
bool SameTiming(const TMode& a, const TMode& b) {
  return a.hFrontPorch == b.hFrontPorch && a.hSyncWidth == b.hSyncWidth && a.hBackPorch == b.hBackPorch &&
         a.vFrontPorch == b.vFrontPorch && a.vSyncWidth == b.vSyncWidth && a.vBackPorch == b.vBackPorch &&
         a.pixelClock == b.pixelClock && a.hSyncPositive == b.hSyncPositive && a.vSyncPositive == b.vSyncPositive;
}

// The refresh rate as the dialog shows it: up to 15 significant digits, at least one decimal.
std::wstring RateText(double rate) {
  wchar_t general[64], oneDecimal[64];
  swprintf(general, 64, L"%.15g", rate);
  swprintf(oneDecimal, 64, L"%.1f", rate);
  // The longer text wins, and the one-decimal form wins a tie. A rate of 60 gives "60" and "60.0",
  // so "60.0" is shown; 59.9400599400599 is longer than "59.9" and keeps its digits.
  return wcslen(oneDecimal) >= wcslen(general) ? oneDecimal : general;
}

COLORREF CompatibilityColour(int32_t c) {
  static const struct {
    int32_t level;
    COLORREF colour;
  } kColours[] = {{100, RGB(0xF0, 0xFF, 0xF0)}, {99, RGB(0xF1, 0xFF, 0xF0)}, {95, RGB(0xF4, 0xFF, 0xF0)},
                  {90, RGB(0xF8, 0xFF, 0xF0)},  {85, RGB(0xFC, 0xFF, 0xF0)}, {80, RGB(0xFF, 0xFF, 0xF0)},
                  {75, RGB(0xFF, 0xFC, 0xF0)},  {70, RGB(0xFF, 0xF8, 0xF0)}, {65, RGB(0xFF, 0xF6, 0xF0)},
                  {60, RGB(0xFF, 0xF4, 0xF0)},  {55, RGB(0xFF, 0xF2, 0xF0)}, {50, RGB(0xFF, 0xF0, 0xF0)}};
  // The table has to stay sorted from high to low, because the first level not above the score
  // wins: 97 gets the colour of 95.
  for (const auto& k : kColours)
    if (c >= k.level) return k.colour;
  // Scores below the last level share the colour of 50.
  return RGB(0xFF, 0xF0, 0xF0);
}

}  // namespace

// The constructor builds the controls and wires their events, but the mode list is filled by
// InitModes, which has to run before the form is shown, as ShowCustomResForm does.
TFCustomRes::TFCustomRes(HWND ownerWindow)
    : Form(FormArgs{.name = "FCustomRes", .caption = L"custom resolution", .clientWidth = 560, .clientHeight = 503,
                    .owner = ownerWindow, .position = FormPosition::ScreenCenter, .topmost = true}),
      FOwnerWindow(ownerWindow) {
  // Controls that name a parent are placed relative to it. TestBtn and ApplyBtn share one
  // rectangle on purpose: UpdateTiming shows one of them and hides the other, depending on the GPU
  // vendor.
  static const ControlDef layout[] = {
      {Kind::Panel, "HelpPanel", L"", 0, 0, 560, 64},
      {Kind::Label, "HelpLabel", L"", 12, 9, 536, 48, "HelpPanel", cfWordWrap},
      {Kind::ListView, "ModesList", L"", 12, 72, 536, 190, "", cfOwnerData | cfOwnerDraw | cfShowSelAlways},
      {Kind::GroupBox, "TimingTab", L"timing parameters", 12, 272, 536, 182},
      {Kind::Label, "FrontPorchLabel", L"front porch", 96, 16, 58, 30, "TimingTab", cfCenter | cfWordWrap},
      {Kind::Label, "SyncWidthLabel", L"sync width", 160, 16, 58, 30, "TimingTab", cfCenter | cfWordWrap},
      {Kind::Label, "BackPorchLabel", L"back porch", 224, 16, 58, 30, "TimingTab", cfCenter | cfWordWrap},
      {Kind::Label, "BlankingLabel", L"blanking", 288, 16, 58, 30, "TimingTab", cfCenter | cfWordWrap},
      {Kind::Label, "VisibleLabel", L"visible", 352, 16, 58, 30, "TimingTab", cfCenter | cfWordWrap},
      {Kind::Label, "TotalLabel", L"total", 416, 16, 58, 30, "TimingTab", cfCenter | cfWordWrap},
      {Kind::Label, "SyncLabel", L"sync", 482, 16, 46, 30, "TimingTab", cfCenter | cfWordWrap},
      {Kind::Label, "HorzLabel", L"horizontal", 12, 51, 80, 17, "TimingTab"},
      {Kind::Edit, "HFrontPorchEdit", L"", 96, 48, 58, 23, "TimingTab", cfRight},
      {Kind::Edit, "HSyncWidthEdit", L"", 160, 48, 58, 23, "TimingTab", cfRight},
      {Kind::Edit, "HBackPorchEdit", L"", 224, 48, 58, 23, "TimingTab", cfRight},
      {Kind::Edit, "HBlankingEdit", L"", 288, 48, 58, 23, "TimingTab", cfRight | cfReadOnly | cfNoTabStop},
      {Kind::Edit, "HVisibleEdit", L"", 352, 48, 58, 23, "TimingTab", cfRight | cfReadOnly | cfNoTabStop},
      {Kind::Edit, "HTotalEdit", L"", 416, 48, 58, 23, "TimingTab", cfRight | cfReadOnly | cfNoTabStop},
      {Kind::ComboBox, "HSyncCombo", L"", 482, 48, 46, 23, "TimingTab"},
      {Kind::Label, "VertLabel", L"vertical", 12, 82, 80, 17, "TimingTab"},
      {Kind::Edit, "VFrontPorchEdit", L"", 96, 79, 58, 23, "TimingTab", cfRight},
      {Kind::Edit, "VSyncWidthEdit", L"", 160, 79, 58, 23, "TimingTab", cfRight},
      {Kind::Edit, "VBackPorchEdit", L"", 224, 79, 58, 23, "TimingTab", cfRight},
      {Kind::Edit, "VBlankingEdit", L"", 288, 79, 58, 23, "TimingTab", cfRight | cfReadOnly | cfNoTabStop},
      {Kind::Edit, "VVisibleEdit", L"", 352, 79, 58, 23, "TimingTab", cfRight | cfReadOnly | cfNoTabStop},
      {Kind::Edit, "VTotalEdit", L"", 416, 79, 58, 23, "TimingTab", cfRight | cfReadOnly | cfNoTabStop},
      {Kind::ComboBox, "VSyncCombo", L"", 482, 79, 46, 23, "TimingTab"},
      {Kind::Label, "PixelClockLabel", L"pixel clock", 12, 119, 80, 17, "TimingTab"},
      {Kind::Edit, "PixelClockEdit", L"", 96, 116, 78, 23, "TimingTab", cfRight},
      {Kind::Label, "MhzLabel", L"MHz", 180, 119, 30, 17, "TimingTab"},
      {Kind::Label, "RefreshRateLabel", L"refresh rate", 236, 119, 72, 17, "TimingTab"},
      {Kind::Edit, "RefreshRateEdit", L"", 312, 116, 150, 23, "TimingTab", cfRight | cfReadOnly | cfNoTabStop},
      {Kind::Label, "HzLabel", L"Hz", 468, 119, 30, 17, "TimingTab"},
      {Kind::Edit, "DropEstimateEdit", L"", 96, 147, 432, 23, "TimingTab", cfReadOnly | cfNoTabStop},
      {Kind::Button, "TestBtn", L"&Test", 382, 466, 80, 25, "", cfHidden},
      {Kind::Button, "ApplyBtn", L"&Apply", 382, 466, 80, 25, "", cfDisabled},
      {Kind::Button, "CancelBtn", L"Cancel", 468, 466, 80, 25, "", cfCancel},
  };
  Build(layout);
  for (const char* combo : {"HSyncCombo", "VSyncCombo"}) {
    ComboBox& c = Ctl<ComboBox>(combo);
    // The item order is part of the data format: index 0 is positive polarity and index 1
    // negative. The Tag holds the accepted index, and EditedMode reads the polarity from there.
    c.SetItems({L"+", L"-"});
    c.SetItemIndex(1);
    c.Tag = 1;
    // Here c is itself a reference, so the capture refers to the control and not to a variable
    // that ends with the loop pass.
    c.OnChange = [this, &c](Control&) { SyncComboChange(c); };
  }
  for (const char* name : kEditNames) {
    Edit& e = Ctl<Edit>(name);
    e.OnExit = [this, &e](Control&) { EditExit(e); };
    e.OnKeyDown = [this](Control&, WORD& key, UINT) {
      // Enter commits the value by moving the focus to the list, since leaving the edit is what
      // leads to EditExit. The key is zeroed so that it isn't handled any further.
      if (key == VK_RETURN) {
        key = 0;
        Ctl<ListView>("ModesList").SetFocus();
      }
    };
  }
  ListView& list = Ctl<ListView>("ModesList");
  // The list holds no texts of its own; it asks for them by index. After FModeList grows, SetCount
  // has to be called or the new rows stay unknown to the list.
  list.OnData = [this](ListView&, int item, int column) { return ItemText(item, column); };
  list.OnSelectItem = [this](ListView&, int item, bool selected) {
    // Deselection is ignored, so the editor keeps its last timing while the selection moves from
    // one row to another.
    if (selected) ModesListSelect(item);
  };
  list.OnDrawItem = [this](Control&, int index, HDC dc, const RECT& rect, UINT state) {
    DrawItem(index, dc, rect, state);
  };
  Ctl<Button>("ApplyBtn").OnClick = [this](Control&) { ApplyBtnClick(); };
  Ctl<Button>("TestBtn").OnClick = [this](Control&) { TestBtnClick(); };
}

// The Tag is the value the dialog calculates with, the text only its display. PixelClockEdit can't
// be set through here, because its Tag is in 10 kHz units while its text shows MHz.
void TFCustomRes::SetEdit(const char* name, int64_t value) {
  Edit& e = Ctl<Edit>(name);
  e.Tag = intptr_t(value);
  e.SetText(Int64ToDecW(value));
}

// Runs once per form, since it adds list columns and, for the optimise task, widens the window.
// The order of the steps counts: the vendor, the mode size and the target rate have to be known
// before the candidates are built, and the final selection calls UpdateTiming, which uses them
// all.
void TFCustomRes::InitModes(const TCustomResArgs& a) {
  // 1. The arguments.
  FDeviceName = a.deviceName;
  FDeviceId = a.deviceId;
  FCustomModeExists = a.customModeExists;
  FModeWidth = a.width;
  FModeHeight = a.height;
  FRefreshRate = a.refreshRate;
  FEdid = a.edid;
  // The mode's timing on entry is kept for two later uses: UpdateTiming compares edits with it,
  // and ApplyMode puts it back when an Intel driver refuses the replacement.
  FOrgHFrontPorch = int32_t(a.hFrontPorch), FOrgHSyncWidth = int32_t(a.hSyncWidth);
  FOrgHBackPorch = int32_t(a.hBackPorch), FOrgHSyncPositive = a.hSyncPositive;
  FOrgVFrontPorch = int32_t(a.vFrontPorch), FOrgVSyncWidth = int32_t(a.vSyncWidth);
  FOrgVBackPorch = int32_t(a.vBackPorch), FOrgVSyncPositive = a.vSyncPositive;
  FOrgPixelClock = int32_t(a.pixelClock);
  FMeasuredMode = a.measuredMode;
  FMeasurementDuration = a.measurementDuration;
  FActualRefreshRate = a.actualRefreshRate;
  FNeededRefreshRate = a.neededRefreshRate;
  FClockDeviation = a.clockDeviation;
  // At most one task becomes true, even if the caller sets several flags: adding wins over
  // defining, then editing, then optimising.
  const bool add = a.addNewMode, define = !add && a.defineTiming, edit = !add && !define && a.editTiming;
  const bool optimise = !add && !define && !edit && a.optimizeTiming;
  FEditTiming = edit;
  FOptimizeTiming = optimise;
  FVendor = GetGpuVendor(FDeviceName);
  Ctl<Button>("TestBtn").SetVisible(FVendor == gvNvidia);
  SetEdit("HVisibleEdit", FModeWidth);
  SetEdit("VVisibleEdit", FModeHeight);
  const uint32_t W = FModeWidth, H = FModeHeight;

  // 2. The refresh rate as a fraction: 23 stands for 24000/1001 Hz, 59 for 60000/1001 ...
  if ((FRefreshRate + 1) % 24 == 0 || (FRefreshRate + 1) % 30 == 0) {
    // For 59 the sum 59 + 1 divides by 30, giving 60000 / 1001 = 59.94 Hz; 23 gives 24000 / 1001 =
    // 23.976 Hz.
    FRefreshRateNum = FRefreshRate * 1000 + 1000;
    FRefreshRateDiv = 1001;
  } else {
    // The numerator stays in thousandths here too, so that dividing it by 1000 yields the nominal
    // rate in both branches: 60 for a mode of 59 as well as for 60.
    FRefreshRateNum = FRefreshRate * 1000;
    FRefreshRateDiv = 1000;
  }

  // 3. The rate the timings aim at.
  if (optimise) {
    const double measured = TimingRefreshRate(W, H, ModeOfMeasured(FMeasuredMode));
    // The deviation counts in steps of 1/100000. With a needed rate of 23.976 and a deviation of
    // 10 the result is 23.976 + 0.0023976 = 23.9783976 Hz. OptimisationTarget gets the uncorrected
    // rate together with the deviation, so the correction must not be applied to its argument as
    // well.
    FNeededRefreshRate = a.neededRefreshRate + a.clockDeviation * a.neededRefreshRate / 100000;
    FTargetRefreshRate = OptimisationTarget(a.neededRefreshRate, a.clockDeviation, FActualRefreshRate, measured);
  } else {
    FTargetRefreshRate = double(FRefreshRateNum) / FRefreshRateDiv;
  }
  // Finds the pixel clock that makes a timing run at the target rate. With totals of 2200 x 1125
  // and 60 Hz it is 2200 * 60 * 1125 / 10000 = 14850, that is 148.50 MHz; at 59.94 Hz it is 14835.
  auto clockFor = [&](const TMode& m) -> uint32_t {
    const double ht = double(W) + m.hFrontPorch + m.hSyncWidth + m.hBackPorch;
    const double vt = double(H) + m.vFrontPorch + m.vSyncWidth + m.vBackPorch;
    const double clock = ht * FTargetRefreshRate * vt / 10000;
    // The range is tested before the cast, because converting a double that doesn't fit into
    // uint32_t is undefined. NaN fails the comparisons too and ends as 0.
    return clock > 0 && clock < 4294967295.0 ? uint32_t(Round(clock)) : 0;
  };
  // Needs the final pixel clock, so it has to come after any clockFor call for the same mode.
  auto finish = [&](TMode& m) {
    m.dropEstimate = DropEstimate(optimise, W, H, m.pixelClock, m.vBackPorch, m.vSyncWidth, m.vFrontPorch,
                                  m.hBackPorch, m.hSyncWidth, m.hFrontPorch, FTargetRefreshRate);
    m.dropEstimateStr = FormatDropEstimate(m.dropEstimate);
  };
  // Takes the mode by value and appends the completed copy, so the order of the calls is the order
  // of the list.
  auto entry = [&](TMode m, const wchar_t* description, const wchar_t* comments, int32_t compatibility) {
    m.description = description;
    m.comments = comments;
    m.compatibility = compatibility;
    finish(m);
    FModeList.push_back(m);
  };

  // 4. The candidates.
  FModeList.clear();
  // "found" means the EDID backs this mode, and its entry is then the first in the list.
  // "ctaSearch" stays true after a detailed timing match, because the CTA table is still needed to
  // see whether both describe the same timing.
  bool found = false, ctaSearch = true;
  auto rowMatches = [&](int vic) {
    // The numbers can come from the EDID, so they are checked against the table bounds before
    // being used as an index.
    if (vic <= 0 || vic > kMaxCtaVic) return false;
    const TCtaTimingRow& r = CtaTimingTable[vic];
    // A row may list either the mode's own rate or the nominal one. For a 59 Hz mode the second
    // test looks for 60000 / 1000 = 60, so a row listed at 60 serves both 59 and 60 Hz modes.
    return r.width == int32_t(W) && r.height == int32_t(H) && !r.interlaced && r.width > 0 &&
           (r.refresh == int32_t(FRefreshRate) || r.refresh == int32_t(FRefreshRateNum / 1000));
  };
  auto rowMode = [&](int vic) {
    const TCtaTimingRow& r = CtaTimingTable[vic];
    TMode m = ModeOf(uint32_t(r.hFrontPorch), uint32_t(r.hSyncWidth), uint32_t(r.hBackPorch), r.hSyncPositive != 0,
                     uint32_t(r.vFrontPorch), uint32_t(r.vSyncWidth), uint32_t(r.vBackPorch), r.vSyncPositive != 0, 0);
    // The row supplies porches and sync only; the clock is computed for the target rate. That is
    // how one 60 Hz row also gives a 59.94 Hz timing.
    m.pixelClock = clockFor(m);
    return m;
  };
  // The tolerance is 0.05 %, half the distance between 59.94 and 60 Hz, so the two rates can be
  // told apart.
  auto closeTo = [](double rate, double wanted) { return wanted > 0 && std::fabs(rate / wanted - 1) <= 1.0 / 2000; };
  if (rowMatches(FEdid.preferredCeaMode)) {
    entry(rowMode(FEdid.preferredCeaMode), L"EDID / CTA", L"EDID preferred CTA timing parameters", 99);
    found = true;
    ctaSearch = false;
  } else {
    // An index rather than a pointer or reference, since entries appended later may move the
    // vector's storage.
    int detailed = -1;
    for (const TDetailedTiming& d : FEdid.detailedTimings) {
      if (d.horzActive != W || d.vertActive != H || d.stereoMode != 0 || d.interlaced) continue;
      const double ht = double(d.horzActive) + d.horzBlanking, vt = double(d.vertActive) + d.vertBlanking;
      // Keeps an empty descriptor from dividing by zero below.
      if (ht <= 0 || vt <= 0) continue;
      const double rate = d.pixelClock * 10000.0 / ht / vt;
      // Accepts the exact fraction, the nominal rate and, for whole rates, the 1000/1001 variant.
      // A 60 Hz mode thus takes descriptors of 60 and 59.94 Hz, and so does a 59 Hz mode.
      if (closeTo(rate, double(FRefreshRateNum) / FRefreshRateDiv) || closeTo(rate, FRefreshRateNum / 1000.0) ||
          (FRefreshRateDiv == 1000 && closeTo(rate, FRefreshRateNum / 1001.0))) {
        // The back porch is what remains of the blanking: 280 - 88 - 44 = 148. The comparison
        // comes first because the unsigned subtraction would wrap to a huge number if porch and
        // sync exceeded the blanking.
        const uint32_t hbp = d.horzBlanking > d.horzFrontPorch + d.horzSyncPulsWidth
                                 ? d.horzBlanking - d.horzFrontPorch - d.horzSyncPulsWidth
                                 : 0;
        const uint32_t vbp = d.vertBlanking > d.vertFrontPorch + d.vertSyncPulsWidth
                                 ? d.vertBlanking - d.vertFrontPorch - d.vertSyncPulsWidth
                                 : 0;
        // Unlike the CTA rows, this entry keeps the descriptor's own clock, so its rate may differ
        // slightly from the target.
        entry(ModeOf(d.horzFrontPorch, d.horzSyncPulsWidth, hbp, d.horzSyncPolarity, d.vertFrontPorch,
                     d.vertSyncPulsWidth, vbp, d.vertSyncPolarity, d.pixelClock),
              L"EDID", L"EDID detailed timing parameters", 99);
        detailed = int(FModeList.size()) - 1;
        found = true;
        break;
      }
    }
    // The EDID's list of CTA modes is consulted only if neither the preferred mode nor a detailed
    // timing fitted. The first matching one is taken and makes the table search below needless.
    if (!found)
      for (int32_t vic : FEdid.ceaModes)
        if (rowMatches(vic)) {
          entry(rowMode(vic), L"EDID / CTA", L"EDID CTA timing parameters", 99);
          found = true;
          ctaSearch = false;
          break;
        }
    if (ctaSearch)
      for (int vic = 1; vic <= kMaxCtaVic; ++vic)
        if (rowMatches(vic)) {
          const TMode row = rowMode(vic);
          TMode asListed = row;  // the table's own clock, as an EDID descriptor would give it
          // The table counts in kHz and TMode in 10 kHz units: 148500 becomes 14850.
          asListed.pixelClock = uint32_t(CtaTimingTable[vic].pixelClockKhz / 10);
          // If the descriptor and the table row agree in every value, the existing entry is
          // relabelled, so that the same timing doesn't appear twice.
          if (detailed >= 0 && SameTiming(FModeList[size_t(detailed)], asListed)) {
            FModeList[size_t(detailed)].description = L"EDID / CTA";
            FModeList[size_t(detailed)].comments = L"EDID detailed CTA timing parameters";
          } else {
            entry(row, L"CTA", L"CTA timing parameters for digital TVs", 80);
          }
          // One row is enough: CTA has several codes that share size and rate and differ in the
          // picture's aspect ratio.
          break;
        }
  }
  using TFormula = bool (*)(uint32_t, uint32_t, uint32_t&, double, uint32_t&, uint32_t&, uint32_t&, uint32_t&,
                            uint32_t&, uint32_t&, bool&, bool&);
  const struct {
    TFormula formula;
    const wchar_t* description;
    const wchar_t* comments;
  } kFormulas[] = {
      {CalcCvtRbTiming, L"CVT Reduced Blanking v1", L"VESA \"Coordinated Video Timings\" for digital monitors v1"},
      {CalcCvtRb2Timing, L"CVT Reduced Blanking v2", L"VESA \"Coordinated Video Timings\" for digital monitors v2"},
      {CalcCvtTiming, L"CVT CRT", L"VESA \"Coordinated Video Timings\" for CRT monitors"},
      {CalcGtfTiming, L"GTF", L"VESA \"Generalized Timing Formula\" for VGA monitors"},
  };
  for (const auto& f : kFormulas) {
    TMode m;
    // A size or rate no timing can meet (a rate of 0, say) gives no entry.
    if (!f.formula(W, H, m.hFrontPorch, FTargetRefreshRate, m.hSyncWidth, m.hBackPorch, m.vFrontPorch, m.vSyncWidth,
                   m.vBackPorch, m.pixelClock, m.hSyncPositive, m.vSyncPositive))
      continue;
    // The formula's own clock is replaced, since the standards may round it (CVT reduced blanking
    // v1 to steps of 0.25 MHz) and so miss the target rate. Porches and sync widths stay as
    // calculated.
    m.pixelClock = clockFor(m);
    entry(m, f.description, f.comments, 80);
  }

  // 5. By task.
  ListView& list = Ctl<ListView>("ModesList");
  const std::wstring mode = Int32ToDecW(int32_t(W)) + L"x" + Int32ToDecW(int32_t(H)) + L"p" +
                            Int32ToDecW(int32_t(FRefreshRate));
  Label& help = Ctl<Label>("HelpLabel");
  const TMode current = ModeOf(a.hFrontPorch, a.hSyncWidth, a.hBackPorch, a.hSyncPositive, a.vFrontPorch,
                               a.vSyncWidth, a.vBackPorch, a.vSyncPositive, a.pixelClock);
  int secondWidth = 216;
  if (add || define) {
    SetCaption((add ? L"add new mode - " : L"define timing parameters - ") + mode);
    if (add)
      help.SetCaption(found ? L"We need to provide suitable timing parameters for the new mode. Fortunately, the "
                              L"display's \"EDID\" info block happens to contain the neccesary data. It's recommended "
                              L"to use that as a starting point. We can optimize later."
                            : L"We need to provide suitable timing parameters for the new mode. Unfortunately, the "
                              L"display's \"EDID\" info block doesn't list the new mode, which means the display might "
                              L"not support it. But with a bit of luck, maybe one of the standard timings works?");
    else
      help.SetCaption(found ? L"In order to (later) optimize this mode, we first must assign a set of known timing "
                              L"parameters. Fortunately, the display's \"EDID\" info block happens to contain the "
                              L"neccesary data. It's recommended to use that as a starting point now."
                            : L"In order to (later) optimize this mode, we first must assign a set of known timing "
                              L"parameters. Unfortunately, the display's \"EDID\" info block doesn't list the this "
                              L"mode. But hopefully one of the standard timings listed below works?");
    // The EDID entry was appended before all others, so index 0 is the right one. The flag brings
    // up the "recommended" column and greys the other rows.
    if (found) FModeList[0].recommended = true;
    Ctl<Edit>("DropEstimateEdit").SetVisible(false);
  } else if (edit) {
    SetCaption(L"edit timing parameters - " + mode);
    help.SetCaption(L"You can view && edit the current timing parameters here, or alternatively try one of the listed "
                    L"standard timings. But it's usually easier to let Ravelo optimize the timing parameters for you.");
    TMode c = current;
    c.description = L"current timings";
    c.comments = L"currently used by the GPU driver for this mode";
    finish(c);
    // At the front it becomes the initial selection. The editor then starts with the driver's
    // current timing, and the Apply or Test button stays disabled until something differs.
    FModeList.insert(FModeList.begin(), c);
    Ctl<Edit>("DropEstimateEdit").SetVisible(false);
  } else if (optimise) {
    SetCaption(L"optimize timing parameters - " + mode);
    help.SetCaption(L"You can try any of the modes suggested here. Ideally pick one which has a high \"compatibility\" "
                    L"rating and also a low frame drop/repeat estimation. You can always return to the \"measured "
                    L"timings\" as a safe fallback.");
    // This timing is the yardstick for the scores, so it gets the full 100 itself.
    TMode measured = ModeOfMeasured(FMeasuredMode);
    measured.description = L"measured timings";
    measured.comments = L"the latest measurements were made with this";
    measured.compatibility = 100;
    finish(measured);
    TMode c = current;
    c.description = L"current timings";
    c.comments = L"currently used by the GPU driver for this mode";
    c.compatibility = CompatibilityScore(c, measured);
    // A score just short of the top is raised, so that the current timing is rated and coloured
    // like the measured one.
    if (c.compatibility == 99) c.compatibility = 100;
    finish(c);
    FModeList.insert(FModeList.begin(), {c, measured});
    // The searches: first keeping the measured clock, then with recomputed clocks.
    const double y = std::fabs(1 / (FActualRefreshRate - FNeededRefreshRate));
    if (std::isfinite(y) && FTargetRefreshRate > 0)
      for (int pass = 0; pass < 2; ++pass) {
        const TModeList candidates = SearchOptimisedTimings(measured, W, H, FTargetRefreshRate, FEdid.maxPixelClock,
                                                            pass == 0, pass == 1, y);
        // Starts above the top score of 100, so the first candidate opens a new level.
        int32_t level = 101;
        int atLevel = 0, added = 0;
        double remembered = y, threshold = y;
        for (const TMode& candidate : candidates) {
          // Caps the first pass at eight entries, except on Intel. The second pass has only the
          // limit of four per level.
          if (pass == 0 && FVendor != gvIntel && added >= 8) break;
          const double drop = std::fabs(candidate.dropEstimate);
          // A lower score opens a new level, whose bar is the estimate of the first candidate on
          // the level before. This relies on candidates arriving in order of falling score. With y
          // = 1000, a candidate of score 95 and 5000 is added; one of 90 and 3000 is not, as the
          // bar is now 5000; another of 90 and 6000 is. The bar for the next level is 3000.
          if (candidate.compatibility < level) {
            level = candidate.compatibility;
            atLevel = 0;
            // The cap keeps one extremely good estimate from shutting out the whole next level.
            threshold = remembered > 604800 ? 604800 : remembered;
            remembered = drop;
          }
          if (atLevel < 4 && drop >= threshold) {
            TMode m = candidate;
            // The counter restarts with each pass, so both groups are numbered from 1.
            m.description = (pass == 0 ? L"same pixel clock #" : L"optimized pixel clock #") + Int32ToDecW(++added);
            // The search already set the estimate, so only its text is made here instead of
            // calling finish.
            m.dropEstimateStr = FormatDropEstimate(m.dropEstimate);
            FModeList.push_back(m);
            ++atLevel;
          }
        }
      }
    SetClientSize(ClientRect().right + kOptimiseGrowth, ClientRect().bottom);
    for (const char* name : {"HelpPanel", "HelpLabel", "ModesList", "TimingTab"}) {
      Control& c = Ctl<Control>(name);
      const RECT r = c.Bounds();
      c.SetBounds(r.left, r.top, r.right - r.left + kOptimiseGrowth, r.bottom - r.top);
    }
    // The buttons keep their size and only move, to stay at the right edge of the widened window.
    for (const char* name : {"TestBtn", "ApplyBtn", "CancelBtn"}) {
      Control& c = Ctl<Control>(name);
      c.SetBounds(c.Left() + kOptimiseGrowth, c.Top(), c.Width(), c.Height());
    }
    secondWidth += kOptimiseGrowth;
  }

  // 6. The columns and the list.
  const bool recommendedShown = optimise || (!FModeList.empty() && FModeList[0].recommended);
  FRecommendedColumn = !optimise && recommendedShown;
  list.AddColumn(L"description", 190);
  if (optimise) {
    list.AddColumn(L"h back porch", 80, LVCFMT_CENTER);
    list.AddColumn(L"v back porch", 80, LVCFMT_CENTER);
    // The widths are balanced against the list: 416 + 110 - 240 = 286, where 240 makes room for
    // the three columns of 80. Together with the description that is 190 + 240 + 286 = 716,
    // against 190 + 216 + 110 = 516 for the other tasks, exactly the 200 pixels of growth.
    list.AddColumn(L"estimated frame drops/repeats", secondWidth + 110 - 240);
    list.AddColumn(L"compatibility", 80, LVCFMT_CENTER);
  } else {
    list.AddColumn(L"comments", FRecommendedColumn ? secondWidth : secondWidth + 110);
    if (FRecommendedColumn) list.AddColumn(L"recommended", 110, LVCFMT_CENTER);
  }
  list.SetCount(int(FModeList.size()));
  if (!FModeList.empty()) {
    list.SetItemIndex(0);
    // Called directly so that the editor is filled no matter which events SetItemIndex raises. A
    // second run with the same index would only write the same values again.
    ModesListSelect(0);
  } else {
    UpdateTiming(false);
  }
  list.SetFocus();
}

// The column numbers have to match the order of the AddColumn calls in InitModes, which differs
// between optimising and the other tasks. An index outside the list gives an empty text.
std::wstring TFCustomRes::ItemText(int item, int column) const {
  if (item < 0 || size_t(item) >= FModeList.size()) return {};
  const TMode& m = FModeList[size_t(item)];
  if (FOptimizeTiming) {
    switch (column) {
      case 0: return m.description;
      case 1: return Int64ToDecW(m.hBackPorch);
      case 2: return Int64ToDecW(m.vBackPorch);
      case 3: return m.dropEstimateStr;
      case 4: return Int32ToDecW(m.compatibility);
    }
    return {};
  }
  switch (column) {
    case 0: return m.description;
    case 1: return m.comments;
    case 2: return m.recommended ? L"x" : L"";
  }
  return {};
}

void TFCustomRes::DrawItem(int index, HDC dc, const RECT& rect, UINT state) {
  if (index < 0 || size_t(index) >= FModeList.size()) return;
  const TMode& m = FModeList[size_t(index)];
  const COLORREF back = FOptimizeTiming ? CompatibilityColour(m.compatibility) : RGB(0xF0, 0xF8, 0xFF);
  // The recommended entry starts at index 0 and moves to 1 once UpdateTiming puts "custom timings"
  // before it, so both places are checked. Without any recommendation no row is greyed.
  const bool greyed = !m.recommended && FModeList.size() > 0 &&
                      (FModeList[0].recommended || (FModeList.size() > 1 && FModeList[1].recommended));
  Ctl<ListView>("ModesList")
      .DrawReportRow(index, dc, rect, state, back,
                     greyed ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_WINDOWTEXT));
}

// Copies the entry into the Tags, which are the editor's real state, and leaves all texts to
// UpdateTiming.
void TFCustomRes::ModesListSelect(int index) {
  if (index < 0 || size_t(index) >= FModeList.size()) return;
  const TMode& m = FModeList[size_t(index)];
  Ctl<Edit>("HFrontPorchEdit").Tag = intptr_t(m.hFrontPorch);
  Ctl<Edit>("HSyncWidthEdit").Tag = intptr_t(m.hSyncWidth);
  Ctl<Edit>("HBackPorchEdit").Tag = intptr_t(m.hBackPorch);
  Ctl<Edit>("VFrontPorchEdit").Tag = intptr_t(m.vFrontPorch);
  Ctl<Edit>("VSyncWidthEdit").Tag = intptr_t(m.vSyncWidth);
  Ctl<Edit>("VBackPorchEdit").Tag = intptr_t(m.vBackPorch);
  Ctl<Edit>("PixelClockEdit").Tag = intptr_t(m.pixelClock);
  Ctl<ComboBox>("HSyncCombo").Tag = m.hSyncPositive ? 0 : 1;
  Ctl<ComboBox>("VSyncCombo").Tag = m.vSyncPositive ? 0 : 1;
  // With false, merely selecting a row creates no "custom timings" entry. It also stops the circle
  // if SetItemIndex in UpdateTiming leads back here.
  UpdateTiming(false);
}

// Reads the Tags and not the texts, so a value still being typed doesn't count until EditExit has
// accepted it.
TMode TFCustomRes::EditedMode() const {
  auto tag = [&](const char* name) { return uint32_t(Ctl<Edit>(name).Tag); };
  return ModeOf(tag("HFrontPorchEdit"), tag("HSyncWidthEdit"), tag("HBackPorchEdit"),
                Ctl<ComboBox>("HSyncCombo").Tag == 0, tag("VFrontPorchEdit"), tag("VSyncWidthEdit"),
                tag("VBackPorchEdit"), Ctl<ComboBox>("VSyncCombo").Tag == 0, tag("PixelClockEdit"));
}

// The refresh rate passed on is the mode's whole number, such as 59; the exact rate results from
// the clock and the totals.
TGpuCustomMode TFCustomRes::EditedCustomMode() const {
  const TMode e = EditedMode();
  TGpuCustomMode m;
  m.width = FModeWidth, m.height = FModeHeight, m.refreshRate = FRefreshRate;
  m.hFrontPorch = e.hFrontPorch, m.hSyncWidth = e.hSyncWidth, m.hBackPorch = e.hBackPorch;
  m.hSyncPolarity = e.hSyncPositive;
  m.vFrontPorch = e.vFrontPorch, m.vSyncWidth = e.vSyncWidth, m.vBackPorch = e.vBackPorch;
  m.vSyncPolarity = e.vSyncPositive;
  m.pixelClock = e.pixelClock;
  return m;
}

// Brings everything visible in line with the Tags and has to be called after each change to them.
// Pass true only for changes made by the user, since that rewrites the top of the list.
void TFCustomRes::UpdateTiming(bool updateList) {
  const TMode e = EditedMode();
  // 1. The edits show their values, blanking and totals follow.
  for (const char* name : kEditNames) {
    Edit& edit = Ctl<Edit>(name);
    if (edit.Name() != "PixelClockEdit") edit.SetText(Int64ToDecW(edit.Tag));
  }
  Ctl<Edit>("PixelClockEdit").SetText(FloatToFixedW(e.pixelClock / 100.0, 2));
  // Widened to 64 bits before adding, so that large 32-bit values can't wrap.
  const int64_t hBlank = int64_t(e.hFrontPorch) + e.hSyncWidth + e.hBackPorch;
  const int64_t vBlank = int64_t(e.vFrontPorch) + e.vSyncWidth + e.vBackPorch;
  SetEdit("HBlankingEdit", hBlank);
  SetEdit("VBlankingEdit", vBlank);
  SetEdit("HTotalEdit", hBlank + FModeWidth);
  SetEdit("VTotalEdit", vBlank + FModeHeight);
  Ctl<ComboBox>("HSyncCombo").SetItemIndex(int(Ctl<ComboBox>("HSyncCombo").Tag));
  Ctl<ComboBox>("VSyncCombo").SetItemIndex(int(Ctl<ComboBox>("VSyncCombo").Tag));
  // 2. Rate and drop estimate.
  const double rate = TimingRefreshRate(FModeWidth, FModeHeight, e);
  Ctl<Edit>("RefreshRateEdit").SetText(RateText(rate));
  // Calculated even where the field is hidden, because the list entry below stores it as well.
  const double drop = DropEstimate(FOptimizeTiming, FModeWidth, FModeHeight, e.pixelClock, e.vBackPorch, e.vSyncWidth,
                                   e.vFrontPorch, e.hBackPorch, e.hSyncWidth, e.hFrontPorch, FTargetRefreshRate);
  Ctl<Edit>("DropEstimateEdit").SetText(FormatDropEstimate(drop));
  // 3. The edited timing becomes the list's first entry.
  if (updateList) {
    // The entry is recognised by its description, so the first edit inserts it and later edits
    // overwrite it instead of adding more rows. Changing the text in one place only would break
    // this.
    if (FModeList.empty() || FModeList[0].description != L"custom timings") {
      TMode c;
      c.description = L"custom timings";
      c.comments = L"work-in-progress timings you've just entered";
      FModeList.insert(FModeList.begin(), c);
    }
    TMode& c = FModeList[0];
    // Assigning the edited mode replaces the whole entry, its texts included, so they are saved
    // first and put back afterwards.
    const std::wstring description = c.description, comments = c.comments;
    c = e;
    c.description = description;
    c.comments = comments;
    c.recommended = false;
    c.dropEstimate = drop;
    c.dropEstimateStr = FormatDropEstimate(drop);
    // The score is relative to the entry right behind this one; when optimising, that is "current
    // timings". Alone in the list, the entry has nothing to be compared with and gets 0.
    c.compatibility = FModeList.size() > 1 ? CompatibilityScore(c, FModeList[1]) : 0;
    ListView& list = Ctl<ListView>("ModesList");
    // The count comes first, since the insertion may have added a row. The refresh is needed
    // because later edits change the row's content while count and selection stay the same.
    list.SetCount(int(FModeList.size()));
    list.SetItemIndex(0);
    list.Refresh();
  }
  // 4. Apply (or, on NVIDIA, test) only what differs from the mode's timing when editing.
  const TMode org = ModeOf(uint32_t(FOrgHFrontPorch), uint32_t(FOrgHSyncWidth), uint32_t(FOrgHBackPorch),
                           FOrgHSyncPositive, uint32_t(FOrgVFrontPorch), uint32_t(FOrgVSyncWidth),
                           uint32_t(FOrgVBackPorch), FOrgVSyncPositive, uint32_t(FOrgPixelClock));
  // Only the edit task demands a difference. Adding, defining and optimising may apply any timing,
  // also one equal to the original.
  const bool changed = !(FEditTiming && SameTiming(e, org));
  Button& test = Ctl<Button>("TestBtn");
  Button& apply = Ctl<Button>("ApplyBtn");
  // On NVIDIA ApplyMode is reached only through the trial in TestBtnClick, so Test takes the place
  // of Apply.
  if (FVendor == gvNvidia) {
    test.SetVisible(true);
    test.SetEnabled(changed);
    // Aligns the right edges, taking the position from Apply because InitModes may have moved it.
    test.SetBounds(apply.Left() + apply.Width() - test.Width(), apply.Top(), test.Width(), test.Height());
    apply.SetVisible(false);
  } else {
    apply.SetVisible(true);
    apply.SetEnabled(changed);
    test.SetVisible(false);
  }
}

// Turns the typed text into an accepted value when the field is left. Only a value that really
// changed reaches the list.
void TFCustomRes::EditExit(Edit& edit) {
  const std::wstring text = TrimTextW(edit.Text());
  // Starting from the stored value means that unreadable text leaves it as it was.
  int64_t value = edit.Tag;
  if (edit.Name() == "PixelClockEdit") {
    double mhz = 0;
    // The limit times 100 is 4294967295, the largest value the 32-bit clock can hold. Typing 148.5
    // stores 14850.
    if (TryStrToFloatW(text, mhz) && mhz > 0 && mhz < 42949672.95) value = Round(mhz * 100);
  } else {
    int32_t v = 0;
    if (TryStrToIntW(text, v) && v > 0) value = v;
    const std::string& n = edit.Name();
    if (n[0] == 'H') {
      // Horizontal blanking of at least 56 pixels: the edited value makes up the rest.
      int64_t others = 0;
      for (const char* name : {"HFrontPorchEdit", "HSyncWidthEdit", "HBackPorchEdit"})
        if (name != n) others += Ctl<Edit>(name).Tag;
      // With 8 and 16 in the other two fields, typing 10 gives only 34, so the value becomes 56 -
      // 24 = 32. The other fields are left alone, and the result is never smaller than what was
      // typed.
      if (others + value < 56) value = 56 - others;
    } else if (n == "VFrontPorchEdit" || n == "VBackPorchEdit") {
      // Each vertical porch has at least 3 lines and the vertical sync at least 2, so typing 1 as
      // front porch gives 3.
      value = std::max<int64_t>(value, 3);
    } else if (n == "VSyncWidthEdit") {
      value = std::max<int64_t>(value, 2);
    }
  }
  if (value != edit.Tag) {
    edit.Tag = intptr_t(value);
    UpdateTiming(true);
  } else if (edit.Name() == "PixelClockEdit") {
    // Nothing changed, but the text may be unreadable or written differently, so the stored value
    // is shown again: "148.5" turns back into "148.50".
    edit.SetText(FloatToFixedW(value / 100.0, 2));
  } else {
    edit.SetText(Int64ToDecW(value));
  }
}

void TFCustomRes::SyncComboChange(ComboBox& combo) {
  const int index = combo.ItemIndex();
  // A combo without a selection or with the same choice again must not create a "custom timings"
  // entry.
  if (index < 0 || index == combo.Tag) return;
  combo.Tag = index;
  UpdateTiming(true);
}

void TFCustomRes::ApplyBtnClick() { ApplyMode(IsCurrentDisplayMode(FDeviceName, FModeWidth, FModeHeight, FRefreshRate)); }

// Hands the edited timing to the driver and closes the dialog on success; after a refusal it stays
// open for another attempt. The caller determines whether the mode is active, because a trial may
// have changed the current mode by now.
void TFCustomRes::ApplyMode(bool isActiveMode) {
  if (isActiveMode) {
    Prompts().Message(Handle(), L"You can't modify the active mode.", kErrorCaption, MB_OK | MB_ICONERROR);
    // A visible Test button means NVIDIA, where this point is reached with a trial still in
    // effect, so the trial has to be undone.
    if (Ctl<Button>("TestBtn").Visible()) RevertCustomModeTrial(FDeviceName);
    return;
  }
  const TGpuCustomMode mode = EditedCustomMode();
  // A mode the driver would store cut (the AMD driver's 16-bit pixel clock) is refused here.
  const std::wstring problem = CustomModeProblem(FVendor, mode);
  if (!problem.empty()) {
    Prompts().Message(Handle(), problem, kErrorCaption, MB_OK | MB_ICONERROR);
    return;
  }
  const bool replacing = FVendor == gvIntel && FCustomModeExists;
  // The flag is cleared only if the deletion succeeded, so the restore below runs only for a mode
  // that is really gone.
  if (replacing && DeleteCustomMode(FDeviceName, FModeWidth, FModeHeight, FRefreshRate)) FCustomModeExists = false;
  if (!AddCustomMode(FDeviceName, mode)) {
    // The Intel driver has no replace: the old mode was deleted first and goes back now.
    if (replacing && !FCustomModeExists) {
      TGpuCustomMode old;
      old.width = FModeWidth, old.height = FModeHeight, old.refreshRate = FRefreshRate;
      old.hFrontPorch = uint32_t(FOrgHFrontPorch), old.hSyncWidth = uint32_t(FOrgHSyncWidth);
      old.hBackPorch = uint32_t(FOrgHBackPorch), old.hSyncPolarity = FOrgHSyncPositive;
      old.vFrontPorch = uint32_t(FOrgVFrontPorch), old.vSyncWidth = uint32_t(FOrgVSyncWidth);
      old.vBackPorch = uint32_t(FOrgVBackPorch), old.vSyncPolarity = FOrgVSyncPositive;
      old.pixelClock = uint32_t(FOrgPixelClock);
      // Once the old mode is back, the flag is set again, so the next attempt deletes it first as
      // before.
      if (AddCustomMode(FDeviceName, old)) FCustomModeExists = true;
    }
    Prompts().Message(Handle(), kRejected, kErrorCaption, MB_OK | MB_ICONERROR);
    return;
  }
  // The applied timing, for the renderer's measurements of this mode.
  std::wstring path;
  HKEY key;
  // The mode is already applied here, so a failure to build the path or open the key is not
  // reported and the dialog still closes with success. RegCreateKeyExW also creates missing parent
  // keys.
  if (MeasurementKeyPath(FDeviceName, FDeviceId, path) &&
      RegCreateKeyExW(HKEY_CURRENT_USER, (path + L"\\" + MeasurementModeName(FModeWidth, FModeHeight, FRefreshRate)).c_str(),
                      0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    // The structure is stored as raw bytes, so its field order and sizes are the storage format.
    // The initialisers go by position and have to follow the declaration.
    const TMeasuredMode latest{mode.hFrontPorch, mode.hSyncWidth, mode.hBackPorch, mode.vFrontPorch,
                               mode.vSyncWidth,  mode.vBackPorch, mode.pixelClock, uint8_t(mode.hSyncPolarity),
                               uint8_t(mode.vSyncPolarity)};
    RegSetValueExW(key, L"LatestMode", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&latest), sizeof latest);
    RegCloseKey(key);
  }
  SetModalResult(mrOk);
}

void TFCustomRes::TestBtnClick() {
  // Has to be asked before the trial starts, since the trial may itself change what the current
  // display mode is.
  const bool isActive = IsCurrentDisplayMode(FDeviceName, FModeWidth, FModeHeight, FRefreshRate);
  if (!TryCustomMode(FDeviceName, EditedCustomMode())) {
    Prompts().Message(Handle(), kRejected, kErrorCaption, MB_OK | MB_ICONERROR);
    return;
  }
  // A confirmed trial leads on to ApplyMode, which adds the mode permanently; otherwise the trial
  // is undone and the dialog stays open.
  if (ShowTryForm(Handle()))
    ApplyMode(isActive);
  else
    RevertCustomModeTrial(FDeviceName);
}

// Returns true only after ApplyMode has succeeded, as that is where mrOk is set. Cancelling gives
// false.
bool ShowCustomResForm(HWND owner, const TCustomResArgs& args) {
  TFCustomRes form(owner);
  form.InitModes(args);
  return form.ShowModal() == mrOk;
}

// On success the path is the root, the device id and the adapter name, joined by backslashes. On
// failure it is left empty.
bool MeasurementKeyPath(const std::wstring& deviceName, const std::string& deviceId, std::wstring& path) {
  path.clear();
  std::wstring adapterName, adapterId, monitorId, monitorString;
  // Only the adapter counts: its monitor need not be found.
  GetDisplayDeviceInfo(deviceName, adapterName, adapterId, monitorId, monitorString);
  // A backslash separates key levels in the registry, so an id or name containing one would end up
  // in a different place in the tree; an empty one would drop a level.
  if (deviceId.empty() || deviceId.find('\\') != std::string::npos) return false;
  if (adapterName.empty() || adapterName.find(L'\\') != std::wstring::npos) return false;
  path = std::wstring(kMeasurementsKey) + L"\\" + AnsiToWide(deviceId) + L"\\" + adapterName;
  return true;
}

// Gives names such as "1920x1080p59". The whole-number rate keeps the 59 and 60 Hz variants in
// separate keys.
std::wstring MeasurementModeName(uint32_t width, uint32_t height, uint32_t refreshRate) {
  return Int64ToDecW(width) + L"x" + Int64ToDecW(height) + L"p" + Int64ToDecW(refreshRate);
}

bool IsCurrentDisplayMode(const std::wstring& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate) {
  DEVMODEW mode{};
  // If the current mode can't be read, the answer is false, and ApplyMode then treats the mode as
  // not active.
  if (!DisplaySystem().EnumMode(deviceName, ENUM_CURRENT_SETTINGS, EDS_RAWMODE, mode)) return false;
  // An interlaced mode of the same size and rate doesn't count, because the dialog handles
  // progressive modes only.
  return !(mode.dmDisplayFlags & DM_INTERLACED) && mode.dmPelsWidth == width && mode.dmPelsHeight == height &&
         mode.dmDisplayFrequency == refreshRate;
}
