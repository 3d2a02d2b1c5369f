// Zoom control page (folder "zoomControl"): small scaling, subtitles, black bar detection and what
// the renderer does when the bars change, and the cropping of bar and image borders.
#include "treeFormPages.h"

namespace {

// A combo that stands for a number: item i writes values[i]; a stored number shows the first
// item whose upper bound it does not exceed (the last item takes everything else).
struct TNumberCombo {
  const char* combo;
  const char* id;
  std::vector<int> values;  // written per item
  std::vector<int> upTo;   // item i takes stored numbers in (upTo[i-1], upTo[i]]
  // For DontCropSubsCombo this is 1, so a stored 0 picks the last item, "always", rather than the
  // first one with its bound of 5.
  int lowest;                         // numbers below this take the last item
  int noSelection;                    // written with no item chosen
  int missing;                        // item shown for a missing value
};

// A row has one bound fewer than it has values, as the last item has no upper limit. The item
// order must match the texts given to AddCombo in BuildZoomControlTab. A stored 4 in
// NoSmallScalingCombo shows the item with bound 5, and writing the page then stores 5.
const TNumberCombo kNumberCombos[] = {
    {"NoSmallScalingCombo", "noSmallScalingValue", {1, 2, 3, 5, 7, 10, 15, 25, 50}, {1, 2, 3, 5, 7, 10, 15, 25}, 1, 2, 1},
    {"ArDelayCombo", "quickArChangeDelayValue", {2, 5, 15, 45}, {2, 5, 15}, 0, 2, 0},
    {"CommonZoomCombo", "quickArChangeZoomValue", {0, 25, 50, 75, 100}, {0, 25, 50, 75}, 0, 0, 0},
    {"SlowArCombo", "arChangeValue", {0, 25, 50, 75, 100}, {0, 25, 50, 75}, 0, 0, 0},
    {"ReportBarsCombo", "reportBarsValue", {0, 2, 5, 15, 45}, {0, 2, 5, 15}, 0, 0, 0},
    {"DontCropSubsCombo", "dontCropSubsValue", {5, 15, 45, 180, 600, 1800, 5400, 0}, {5, 15, 45, 180, 600, 1800, 5400}, 1, 5, 2},
    {"ReduceBigBarsCombo", "reduceBigBarsValue", {5, 10, 15, 20, 25, 30, 40, 50, 75, 100}, {5, 10, 15, 20, 25, 30, 40, 50, 75}, 0, 25, 4},
};

// Line counts by item for one half of the border cleanup combo; LinePosition is the way back, so
// the two have to change together.
constexpr int kLineCounts[] = {1, 2, 3, 4, 5, 7};

// Item of a line count in either half of the border cleanup combo.
int LinePosition(int lines) {
  // 0 and 1 share the first item, and 2 to 5 map to one less than themselves. Everything else,
  // meaning 6 and up or a negative number, falls to item 5, so a stored 6 shows as 7 lines.
  if (lines <= 1 && lines >= 0) return 0;
  if (lines >= 2 && lines <= 5) return lines - 1;
  return 5;
}

struct TBoxDef {
  const char* box;
  const char* id;
  const wchar_t* caption;
};

// Every check box of the black bar family goes through DetectBarsCheckClick.
CheckBox* AddBarsCheck(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x, int y,
                       int w) {
  auto* c = AddCheck(f, parent, name, caption, x, y, w);
  // DetectBarsCheckClick ends by calling AnyChange, so a click on one of these boxes still counts
  // as a change.
  c->OnClick = [&f](Control& s) { f.DetectBarsCheckClick(&s); };
  return c;
}

ComboBox* AddCombo(TFRaveloSettings& f, Control* parent, const char* name, int x, int y, int w,
                   const std::vector<std::wstring>& items) {
  auto* c = f.Add<ComboBox>(ControlArgs{name, L"", x, y, w, 21, parent});
  // Sized before it is filled: a full list is laid out again with its box.
  c->SetDropDownCount(12);
  c->SetItems(items);
  // The boxes stand beside their check boxes, too narrow for the longest items.
  c->FitDroppedWidth();
  c->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  return c;
}

}  // namespace

// Walks the bounds, which must rise from left to right, and stops at the first one not exceeded.
// For ReduceBigBarsCombo 33 passes 5 to 30 and stops at 40, item 6, while 90 passes all bounds and
// takes item 9. A combo name that is not in the table gives -1.
int ZoomComboIndexOfValue(const char* combo, int value) {
  for (const TNumberCombo& c : kNumberCombos) {
    if (std::string_view(c.combo) != combo) continue;
    const int last = static_cast<int>(c.values.size()) - 1;
    if (value < c.lowest) return last;
    int i = 0;
    for (int bound : c.upTo) {
      if (value <= bound) return i;
      ++i;
    }
    return last;
  }
  return -1;
}

// The way back from an item to a number. An index outside the row, such as -1 for no selection,
// gives the row's noSelection, so ReduceBigBarsCombo would store 25. A combo name that is not in
// the table gives 0.
int ZoomComboValueOfIndex(const char* combo, int index) {
  for (const TNumberCombo& c : kNumberCombos)
    if (std::string_view(c.combo) == combo)
      return index >= 0 && index < static_cast<int>(c.values.size()) ? c.values[index] : c.noSelection;
  return 0;
}

void BuildZoomControlTab(TFRaveloSettings& f, TabSheet& page) {
  auto* small = AddCheck(f, &page, "NoSmallScalingCheck", L"disable scaling if image size changes by only", 16, 10, 290);
  small->OnClick = [&f](Control& s) { f.NoSmallScalingCheckClick(&s); };
  AddCombo(f, &page, "NoSmallScalingCombo", 308, 8, 154,
           {L"1 line or less", L"2 lines or less", L"3 lines or less", L"5 lines or less", L"7 lines or less",
            L"10 lines or less", L"15 lines or less", L"25 lines or less", L"50 lines or less"});
  auto* subs = AddCheck(f, &page, "MoveSubsCheck", L"move subtitles", 16, 36, 290);
  subs->OnClick = [&f](Control& s) { f.MoveSubsCheckClick(&s); };
  AddCombo(f, &page, "MoveSubsCombo", 308, 34, 154, {L"to bottom of screen", L"into active video area"});

  // The combos' column starts past the longest caption of the check boxes beside them.
  auto* bars = AddGroup(f, &page, "BlackBarsGroup", L"black bars", 12, 62, 456, 310);
  AddBarsCheck(f, bars, "DetectBarsCheck", L"automatically detect hard coded black bars", 10, 20, 440);
  AddBarsCheck(f, bars, "QuickArCheck", L"if the aspect ratio changes a lot:", 26, 44, 224);
  auto* radios = f.Add<Panel>(ControlArgs{"ArPanel", L"", 40, 64, 206, 46, bars});
  auto* common = AddRadio(f, radios, "CommonZoomRadio", L"zoom to a common ratio", 0, 2, 204);
  common->OnClick = [&f](Control& s) { f.DetectBarsCheckClick(&s); };
  auto* delay = AddRadio(f, radios, "ArDelayRadio", L"switch zoom with a delay", 0, 25, 204);
  delay->OnClick = [&f](Control& s) { f.DetectBarsCheckClick(&s); };
  // One list serves both zoom combos, and its order has to match 0, 25, 50, 75, 100 in their rows
  // of kNumberCombos.
  const std::vector<std::wstring> zoomItems{L"lose no image content", L"reduce bar size by 25%", L"reduce bar size by 50%",
                                            L"reduce bar size by 75%", L"don't show any bars"};
  AddCombo(f, bars, "CommonZoomCombo", 254, 64, 196, zoomItems);
  AddCombo(f, bars, "ArDelayCombo", 254, 88, 196,
           {L"max once every 2 seconds", L"max once every 5 seconds", L"max once every 15 seconds",
            L"max once every 45 seconds"});
  AddBarsCheck(f, bars, "SlowArCheck", L"if the aspect ratio changes slowly:", 26, 116, 224);
  AddCombo(f, bars, "SlowArCombo", 254, 114, 196, zoomItems);
  AddBarsCheck(f, bars, "ReportBarsCheck", L"tell the media player about bars", 26, 142, 224);
  AddCombo(f, bars, "ReportBarsCombo", 254, 140, 196,
           {L"after every change", L"max once every 2 seconds", L"max once every 5 seconds",
            L"max once every 15 seconds", L"max once every 45 seconds"});
  AddBarsCheck(f, bars, "ShiftImageCheck", L"always shift the image", 26, 168, 224);
  AddCombo(f, bars, "ShiftImageCombo", 254, 166, 196, {L"to the top of the screen", L"to the bottom of the screen"});
  AddBarsCheck(f, bars, "DontCropSubsCheck", L"keep bars that hold subtitles", 26, 194, 224);
  AddCombo(f, bars, "DontCropSubsCombo", 254, 192, 196,
           {L"for 5 seconds", L"for 15 seconds", L"for 45 seconds", L"for 3 minutes", L"for 10 minutes",
            L"for 30 minutes", L"for 90 minutes", L"always"});
  AddBarsCheck(f, bars, "CleanBarBordersCheck", L"clean up borders by cropping", 26, 220, 224);
  // Two settings share this list: items 0 to 5 count lines of black bars and 6 to 11 lines of
  // image borders, each half in the order of kLineCounts. Loading and writing both depend on the
  // split at 6.
  AddCombo(f, bars, "CleanBarBordersCombo", 254, 218, 196,
           {L"1 line of black bars", L"2 lines of black bars", L"3 lines of black bars", L"4 lines of black bars",
            L"5 lines of black bars", L"7 lines of black bars", L"1 line of image borders", L"2 lines of image borders",
            L"3 lines of image borders", L"4 lines of image borders", L"5 lines of image borders",
            L"7 lines of image borders"});
  AddBarsCheck(f, bars, "ReduceBigBarsCheck", L"zoom to reduce big bars", 26, 246, 224);
  AddCombo(f, bars, "ReduceBigBarsCombo", 254, 244, 196,
           {L"reduce bar size by 5%", L"reduce bar size by 10%", L"reduce bar size by 15%", L"reduce bar size by 20%",
            L"reduce bar size by 25%", L"reduce bar size by 30%", L"reduce bar size by 40%", L"reduce bar size by 50%",
            L"reduce bar size by 75%", L"zoom the bars away completely"});
  AddCheck(f, bars, "CropSmallBarsCheck", L"crop very small black bars", 26, 270, 224);
  AddCheck(f, bars, "ClearBarsCheck", L"crop black bars", 254, 270, 192);
}

void LoadZoomControlTab(TFRaveloSettings& f, IFolder* folder) {
  auto loadCombo = [&](const char* name) {
    for (const TNumberCombo& c : kNumberCombos)
      if (std::string_view(c.combo) == name) {
        auto v = FindInt(folder, c.id);
        // A folder without the number shows the row's missing item, such as item 2, 45 seconds,
        // for DontCropSubsCombo.
        f.Ctl<ComboBox>(name).SetItemIndex(v ? ZoomComboIndexOfValue(name, v->GetValue()) : c.missing);
      }
  };
  // trueItemIsOne tells which item stands for true: item 1 for moveSubsUp, but item 0 for
  // shiftImageUp, whose item 1 is the bottom of the screen. A missing value shows item 0 in both
  // cases.
  auto boolCombo = [&](const char* name, const char* id, bool trueItemIsOne) {
    auto v = FindBool(folder, id);
    const bool on = v && v->GetValue();
    f.Ctl<ComboBox>(name).SetItemIndex(!v ? 0 : (on == trueItemIsOne ? 1 : 0));
  };
  LoadCheck(f.Ctl<CheckBox>("NoSmallScalingCheck"), folder, "noSmallScaling", true);
  loadCombo("NoSmallScalingCombo");
  // Called by hand, without a sender, to enable or disable the combo according to the box just
  // loaded.
  f.NoSmallScalingCheckClick(nullptr);
  LoadCheck(f.Ctl<CheckBox>("MoveSubsCheck"), folder, "moveSubs");
  boolCombo("MoveSubsCombo", "moveSubsUp", true);
  f.MoveSubsCheckClick(nullptr);
  LoadCheck(f.Ctl<CheckBox>("DetectBarsCheck"), folder, "detectBars");
  LoadCheck(f.Ctl<CheckBox>("QuickArCheck"), folder, "quickArChange");
  auto zoom = FindBool(folder, "quickArChangeZoom");
  f.Ctl<RadioButton>(zoom && zoom->GetValue() ? "CommonZoomRadio" : "ArDelayRadio").SetChecked(true);
  loadCombo("ArDelayCombo");
  loadCombo("CommonZoomCombo");
  LoadCheck(f.Ctl<CheckBox>("SlowArCheck"), folder, "arChange");
  loadCombo("SlowArCombo");
  LoadCheck(f.Ctl<CheckBox>("ReportBarsCheck"), folder, "reportBars");
  loadCombo("ReportBarsCombo");
  LoadCheck(f.Ctl<CheckBox>("ShiftImageCheck"), folder, "shiftImage");
  boolCombo("ShiftImageCombo", "shiftImageUp", false);
  LoadCheck(f.Ctl<CheckBox>("DontCropSubsCheck"), folder, "dontCropSubs");
  loadCombo("DontCropSubsCombo");

  auto barsOn = FindBool(folder, "cleanBarsBorders");
  auto imageOn = FindBool(folder, "cleanImageBorders");
  auto barsLines = FindInt(folder, "cleanBarsBordersValue");
  auto imageLines = FindInt(folder, "cleanImageBordersValue");
  // One box stands for two stored flags, so it is checked if either is on; the combo then tells
  // which of them it was.
  f.Ctl<CheckBox>("CleanBarBordersCheck")
      .SetChecked((barsOn && barsOn->GetValue()) || (imageOn && imageOn->GetValue()));
  int item = 0;
  // The bars flag and its number must both exist, or the first item stays selected. If image
  // cleaning is on, it wins over the bars: with 3 image lines LinePosition gives 2 and the item is
  // 8, the third of the second half.
  if (barsOn && barsLines) {
    if (imageOn && imageOn->GetValue())
      // Without its own number the image half shows its first item.
      item = 6 + (imageLines ? LinePosition(imageLines->GetValue()) : 0);
    else
      item = LinePosition(barsLines->GetValue());
  }
  f.Ctl<ComboBox>("CleanBarBordersCombo").SetItemIndex(item);

  LoadCheck(f.Ctl<CheckBox>("ReduceBigBarsCheck"), folder, "reduceBigBars");
  loadCombo("ReduceBigBarsCombo");
  LoadCheck(f.Ctl<CheckBox>("CropSmallBarsCheck"), folder, "cropSmallBars");
  LoadCheck(f.Ctl<CheckBox>("ClearBarsCheck"), folder, "cropBars");
  // Has to come last, because it reads the loaded boxes and radios of the whole group, clears the
  // quick mode if the slow one is on, and enables the controls to match.
  f.DetectBarsCheckClick(nullptr);
}

// Writes on each call, without asking whether the page changed. Combo numbers are stored even
// while their combo is disabled, so a switched-off option keeps its setting.
void WriteZoomControlTab(TFRaveloSettings& f, IFolder* folder) {
  auto writeCombo = [&](const char* name) {
    for (const TNumberCombo& c : kNumberCombos)
      if (std::string_view(c.combo) == name)
        if (auto v = FindInt(folder, c.id)) v->SetValue_(ZoomComboValueOfIndex(name, f.Ctl<ComboBox>(name).ItemIndex()));
  };
  WriteCheck(f.Ctl<CheckBox>("NoSmallScalingCheck"), folder, "noSmallScaling");
  writeCombo("NoSmallScalingCombo");
  WriteCheck(f.Ctl<CheckBox>("MoveSubsCheck"), folder, "moveSubs");
  if (auto v = FindBool(folder, "moveSubsUp")) v->SetValue(f.Ctl<ComboBox>("MoveSubsCombo").ItemIndex() == 1);
  WriteCheck(f.Ctl<CheckBox>("DetectBarsCheck"), folder, "detectBars");
  WriteCheck(f.Ctl<CheckBox>("QuickArCheck"), folder, "quickArChange");
  // Storing one radio is enough, as the other is its opposite. The pointer returned by FindBool
  // lives until the end of this statement, so get() stays valid during the call.
  WriteRadio(f.Ctl<RadioButton>("CommonZoomRadio"), FindBool(folder, "quickArChangeZoom").get());
  writeCombo("ArDelayCombo");
  writeCombo("CommonZoomCombo");
  WriteCheck(f.Ctl<CheckBox>("SlowArCheck"), folder, "arChange");
  writeCombo("SlowArCombo");
  WriteCheck(f.Ctl<CheckBox>("ReportBarsCheck"), folder, "reportBars");
  writeCombo("ReportBarsCombo");
  WriteCheck(f.Ctl<CheckBox>("ShiftImageCheck"), folder, "shiftImage");
  // Mirrors the false given to boolCombo on loading: item 1 is the bottom of the screen and means
  // not up.
  if (auto v = FindBool(folder, "shiftImageUp")) v->SetValue(f.Ctl<ComboBox>("ShiftImageCombo").ItemIndex() != 1);
  WriteCheck(f.Ctl<CheckBox>("DontCropSubsCheck"), folder, "dontCropSubs");
  writeCombo("DontCropSubsCombo");

  const bool clean = f.Ctl<CheckBox>("CleanBarBordersCheck").Checked();
  const int item = f.Ctl<ComboBox>("CleanBarBordersCombo").ItemIndex();
  // At most one of the two flags ends up true, and both become false when the box is unchecked.
  // With no item chosen (-1) it is the black bars flag that is set.
  if (auto v = FindBool(folder, "cleanBarsBorders")) v->SetValue(clean && item < 6);
  if (auto v = FindBool(folder, "cleanImageBorders")) v->SetValue(clean && item > 5);
  // Only the number of the chosen half is written; the other keeps its stored value, and with the
  // box unchecked neither is touched. Item 5 stores 7 lines, and no selection stores 1.
  if (clean && item <= 5)
    if (auto v = FindInt(folder, "cleanBarsBordersValue")) v->SetValue_(item >= 0 ? kLineCounts[item] : 1);
  // Item 8 gives kLineCounts[2], 3 lines. The limit of 12 keeps the index inside the six entries.
  if (clean && item > 5 && item < 12)
    if (auto v = FindInt(folder, "cleanImageBordersValue")) v->SetValue_(kLineCounts[item - 6]);

  WriteCheck(f.Ctl<CheckBox>("ReduceBigBarsCheck"), folder, "reduceBigBars");
  writeCombo("ReduceBigBarsCombo");
  WriteCheck(f.Ctl<CheckBox>("CropSmallBarsCheck"), folder, "cropSmallBars");
  WriteCheck(f.Ctl<CheckBox>("ClearBarsCheck"), folder, "cropBars");
}

void TFRaveloSettings::NoSmallScalingCheckClick(Control* sender) {
  Ctl<ComboBox>("NoSmallScalingCombo").SetEnabled(Ctl<CheckBox>("NoSmallScalingCheck").Checked());
  AnyChange(sender);
}

void TFRaveloSettings::MoveSubsCheckClick(Control* sender) {
  Ctl<ComboBox>("MoveSubsCombo").SetEnabled(Ctl<CheckBox>("MoveSubsCheck").Checked());
  AnyChange(sender);
}

// Works out the state of the whole black bar group from its boxes and radios, whichever of them
// was clicked. The sender is only passed on to AnyChange, so loading can call this with null.
void TFRaveloSettings::DetectBarsCheckClick(Control* sender) {
  const bool d = Ctl<CheckBox>("DetectBarsCheck").Checked();
  auto& quick = Ctl<CheckBox>("QuickArCheck");
  auto& slow = Ctl<CheckBox>("SlowArCheck");
  // The two modes exclude each other (unchecking fires this handler once more, harmlessly).
  if (slow.Checked()) quick.SetChecked(false);
  // The slow mode has precedence: it clears the quick box and then locks it, while SlowArCheck
  // itself depends only on bar detection. To go from slow to quick, the user has to uncheck slow
  // first.
  quick.SetEnabled(d && !slow.Checked());
  // Read after the quick box may have been cleared above, so the radios and their combos are
  // disabled together with it.
  const bool radios = d && quick.Checked();
  Ctl<RadioButton>("CommonZoomRadio").SetEnabled(radios);
  Ctl<RadioButton>("ArDelayRadio").SetEnabled(radios);
  Ctl<ComboBox>("CommonZoomCombo").SetEnabled(radios && Ctl<RadioButton>("CommonZoomRadio").Checked());
  Ctl<ComboBox>("ArDelayCombo").SetEnabled(radios && Ctl<RadioButton>("ArDelayRadio").Checked());
  static constexpr std::pair<const char*, const char*> kPairs[] = {
      {"SlowArCheck", "SlowArCombo"},           {"ReportBarsCheck", "ReportBarsCombo"},
      {"ShiftImageCheck", "ShiftImageCombo"},   {"DontCropSubsCheck", "DontCropSubsCombo"},
      {"CleanBarBordersCheck", "CleanBarBordersCombo"}, {"ReduceBigBarsCheck", "ReduceBigBarsCombo"},
  };
  // One rule for six pairs: the box needs bar detection, and the combo needs detection and its own
  // box. The marks are not cleared while detection is off, so they count again once it is back on.
  for (auto [box, combo] : kPairs) {
    auto& b = Ctl<CheckBox>(box);
    b.SetEnabled(d);
    Ctl<ComboBox>(combo).SetEnabled(d && b.Checked());
  }
  Ctl<CheckBox>("CropSmallBarsCheck").SetEnabled(d);
  Ctl<CheckBox>("ClearBarsCheck").SetEnabled(d);
  AnyChange(sender);
}
