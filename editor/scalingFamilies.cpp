// Scaling algorithm families, their memories, stored texts and quality bars.
#include "scalingFamilies.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>

#include "optionPages.h"

namespace {

// Stored texts of the Cubic variants by item (also the last-used Cubic texts).
constexpr const wchar_t* kCubicTexts[] = {L"Mitchell-Netravali", L"Catmull-Rom", L"Bicubic60",   L"Bicubic75",
                                          L"Bicubic100",         L"Bicubic125",  L"Bicubic150",  L"SoftCubic50",
                                          L"SoftCubic60",        L"SoftCubic70", L"SoftCubic80", L"SoftCubic100"};
// The text 8 has no row in kLanczosBars. Having it here gives a stored 8 the memory 2, which
// WriteLastUsed turns back into 8 until another item is chosen.
constexpr const wchar_t* kLanczosLast[] = {L"3", L"4", L"8"};
constexpr const wchar_t* kSplineLast[] = {L"36", L"64"};

// Bars of the Cubic items: anti-ringing on, then off.
constexpr TBars kCubicBars[12][2] = {
    {{375, 100, 425, 10, 0}, {375, 100, 400, 100, 0}}, {{544, 0, 475, 10, 0}, {544, 0, 450, 100, 0}},
    {{558, 0, 375, 10, 0}, {563, 0, 350, 200, 0}},     {{570, 0, 325, 15, 0}, {581, 0, 300, 350, 0}},
    {{580, 0, 325, 20, 0}, {600, 0, 300, 600, 0}},     {{630, 0, 325, 30, 0}, {650, 0, 300, 700, 0}},
    {{680, 0, 325, 40, 0}, {700, 0, 300, 800, 0}},     {{300, 100, 260, 7, 0}, {300, 100, 250, 75, 0}},
    {{262, 300, 210, 0, 0}, {262, 300, 200, 50, 0}},   {{225, 600, 160, 0, 0}, {225, 600, 150, 25, 0}},
    {{150, 700, 110, 0, 0}, {150, 700, 100, 0, 0}},    {{37, 900, 60, 0, 0}, {37, 900, 50, 0, 0}},
};
constexpr TBars kLanczosBars[2][2] = {{{617, 0, 225, 40, 0}, {637, 0, 200, 600, 0}},
                                      {{655, 0, 125, 70, 0}, {675, 0, 100, 800, 0}}};
constexpr TBars kSplineBars[2][2] = {{{580, 0, 275, 30, 0}, {600, 0, 250, 450, 0}},
                                     {{587, 0, 255, 40, 0}, {607, 0, 230, 500, 0}}};

constexpr const char* kBarLabels[] = {"sharpness", "hide source artifacts", "aliasing", "ringing", "other artifacts"};

// An item out of range falls back to 0, not to the nearest end. Only the list is checked, so a bar
// table needs at least as many rows as its list has items.
int Item(TItems list, int item) { return item >= 0 && item < static_cast<int>(list.size()) ? item : 0; }

}  // namespace

// Matches the exact text, first against the table and then against kCubicTexts, where the position
// is the item. Several texts can share an item: Lanczos8 reads as item 1, so SharedScalingText
// gives it back as Lanczos4. On false, family and item are left as they came in.
bool ReadSharedScalingText(const std::wstring& text, TScaling& family, int& item) {
  struct Row {
    const wchar_t* text;
    TScaling family;
    int item;
  };
  static constexpr Row kRows[] = {
      {L"Nearest Neighbor", TScaling::NearestNeighbor, 0},
      {L"Bilinear", TScaling::Bilinear, 0},
      {L"Dxva", TScaling::Dxva, 0},
      {L"Bicubic50", TScaling::Cubic, 1},
      {L"Lanczos3", TScaling::Lanczos, 0},
      {L"Lanczos4", TScaling::Lanczos, 1},
      {L"Lanczos8", TScaling::Lanczos, 1},
      {L"Spline36", TScaling::Spline, 0},
      {L"Spline64", TScaling::Spline, 1},
      {L"Jinc3", TScaling::Jinc, 0},
      {L"Jinc4", TScaling::Jinc, 0},
      {L"Jinc8", TScaling::Jinc, 0},
  };
  for (const Row& r : kRows)
    if (text == r.text) {
      family = r.family;
      item = r.item;
      return true;
    }
  for (int i = 0; i < static_cast<int>(std::size(kCubicTexts)); ++i)
    if (text == kCubicTexts[i]) {
      family = TScaling::Cubic;
      item = i;
      return true;
    }
  return false;
}

// Fallbacks differ by family: a Cubic item out of range gives Catmull-Rom, while a Lanczos or
// Spline item other than 0 gives the second text. Families without a case of their own end up as
// Jinc3.
std::wstring SharedScalingText(TScaling family, int item) {
  switch (family) {
    case TScaling::NearestNeighbor:
      return L"Nearest Neighbor";
    case TScaling::Bilinear:
      return L"Bilinear";
    case TScaling::Dxva:
      return L"Dxva";
    case TScaling::Cubic:
      return item >= 0 && item < 12 ? kCubicTexts[item] : L"Catmull-Rom";
    case TScaling::Lanczos:
      return item == 0 ? L"Lanczos3" : L"Lanczos4";
    case TScaling::Spline:
      return item == 0 ? L"Spline36" : L"Spline64";
    default:
      return L"Jinc3";
  }
}

// Without an other text, a memory outside the list leaves the stored Cubic text alone in
// WriteLastUsed; the Lanczos and Spline rows replace it with 3 or 36.
TLastUsed CubicLastUsed(const char* id, const char* radio) { return {id, radio, kCubicTexts, 0, nullptr}; }
TLastUsed LanczosLastUsed(const char* id, const char* radio) { return {id, radio, kLanczosLast, 0, L"3"}; }
TLastUsed SplineLastUsed(const char* id, const char* radio) { return {id, radio, kSplineLast, 0, L"36"}; }

int LastUsedMemory(const TLastUsed& row, const std::wstring& text) {
  for (size_t i = 0; i < row.texts.size(); ++i)
    if (text == row.texts[i]) return static_cast<int>(i);
  // Rows built on kCubicTexts are recognised by the address of the array, not by its contents.
  // Bicubic50 becomes item 1, Catmull-Rom, just as in ReadSharedScalingText.
  if (row.texts.data() == kCubicTexts && text == L"Bicubic50") return 1;
  return row.unknown;
}

void LoadLastUsed(TFRaveloSettings& f, IFolder* folder, std::span<const TLastUsed> rows) {
  for (const TLastUsed& row : rows) {
    auto& radio = f.Ctl<RadioButton>(row.radio);
    if (radio.Checked()) continue;  // the checked family keeps the item its algorithm text named
    // A missing value leaves the Tag as it is, which is why LoadScalingFamilies resets the tags
    // first.
    if (auto v = FindStr(folder, row.id)) radio.Tag = LastUsedMemory(row, v->GetValue());
  }
}

void WriteLastUsed(TFRaveloSettings& f, IFolder* folder, std::span<const TLastUsed> rows) {
  for (const TLastUsed& row : rows) {
    auto v = FindStr(folder, row.id);
    if (!v) continue;
    const intptr_t memory = f.Ctl<RadioButton>(row.radio).Tag;
    // The Tag can be -1, because ScalingParamsChange stores the combo's index as it comes, so the
    // range is tested before indexing.
    if (memory >= 0 && memory < static_cast<intptr_t>(row.texts.size()))
      v->SetValue_(row.texts[memory]);
    else if (row.other)
      v->SetValue_(row.other);
  }
}

void LoadAntiRinging(TFRaveloSettings& f, const char* box, IFolder* folder, const char* id) {
  auto& ar = f.Ctl<CheckBox>(box);
  auto value = FindBool(folder, id);
  ar.SetChecked(value && value->GetValue());
  // Records whether the folder has the setting at all, which the box cannot show: a missing value
  // and a stored false both leave it unchecked.
  ar.Tag = value ? 1 : 0;
}

void ResetFamilyMemories(TFRaveloSettings& f, std::span<const TFamilyRadio> families) {
  for (const TFamilyRadio& fam : families) f.Ctl<RadioButton>(fam.radio).Tag = 0;
}

// The order matters: tags are cleared, the stored algorithm checks its family and sets that item,
// and only then are the last-used texts read for the other families. Read earlier, they would skip
// whichever family was checked before this load. Without a stored algorithm, read gets an empty
// text and still has to name a family.
void LoadScalingFamilies(TFRaveloSettings& f, IFolder* folder, const char* id, std::span<const TFamilyRadio> families,
                         TReadScalingText read, std::span<const TLastUsed> rows) {
  ResetFamilyMemories(f, families);
  auto algo = FindStr(folder, id);
  auto [radio, item] = read(algo ? algo->GetValue() : std::wstring());
  CheckFamily(f, radio, item);
  LoadLastUsed(f, folder, rows);
}

void CheckFamily(TFRaveloSettings& f, const char* radio, int item) {
  auto& r = f.Ctl<RadioButton>(radio);
  // Set before the radio is checked, so that a handler run by SetChecked already finds the new
  // item.
  r.Tag = item;
  r.SetChecked(true);
}

const TFamilyRadio* CheckedFamily(TFRaveloSettings& f, std::span<const TFamilyRadio> families) {
  for (const TFamilyRadio& fam : families)
    if (f.Ctl<RadioButton>(fam.radio).Checked()) return &fam;
  return nullptr;
}

void ScalingListStep(TFRaveloSettings& f, ComboBox& combo, std::span<const TFamilyRadio> families) {
  const TFamilyRadio* fam = CheckedFamily(f, families);
  if (fam && !fam->items.empty()) {
    // Refilled only when it holds another list (count and first item tell).
    if (combo.Count() != static_cast<int>(fam->items.size()) || combo.Item(0) != fam->items[0]) {
      combo.Clear();
      for (const wchar_t* item : fam->items) combo.AddItem(item);
    }
    // The Tag of the checked radio is the family's memory, so going back to a family brings back
    // the item it had.
    SelectItem(combo, static_cast<int>(f.Ctl<RadioButton>(fam->radio).Tag));
  } else if (combo.Count() > 0) {
    combo.Clear();
  }
  combo.SetEnabled(combo.Count() > 0);
  if (combo.Count() > 0 && combo.ItemIndex() < 0) combo.SetItemIndex(0);  // the memory keeps its value
}

// The change is kept per family: only the checked radio's Tag moves. A family without items has
// nothing to remember and is skipped.
void ScalingParamsChange(TFRaveloSettings& f, ComboBox& combo, std::span<const TFamilyRadio> families) {
  const TFamilyRadio* fam = CheckedFamily(f, families);
  if (fam && !fam->items.empty()) f.Ctl<RadioButton>(fam->radio).Tag = combo.ItemIndex();
}

// The item matters for Cubic, Lanczos and Spline only, and antiRinging for those three and Jinc.
// Values are thousandths of the box width, in the order of kBarLabels.
TBars SharedBars(TScaling family, int item, bool antiRinging) {
  const int column = antiRinging ? 0 : 1;
  switch (family) {
    case TScaling::NearestNeighbor:
      return {750, 0, 1000, 0, 0};
    case TScaling::Bilinear:
      return {375, 300, 500, 0, 0};
    case TScaling::Cubic:
      return kCubicBars[Item(kCubicItems, item)][column];
    case TScaling::Lanczos:
      return kLanczosBars[Item(kLanczosItems, item)][column];
    case TScaling::Spline:
      return kSplineBars[Item(kSplineItems, item)][column];
    case TScaling::Jinc:
      return antiRinging ? TBars{534, 0, 30, 10, 0} : TBars{534, 0, 30, 100, 0};
    case TScaling::Recon:
    case TScaling::Bilateral:
      return {450, 10, 20, 75, 300};
    case TScaling::SuperXbr:
      return {720, 10, 25, 70, 150};
    default:
      return {0, 0, 0, 0, 0};  // DXVA: the hardware decides
  }
}

// From 0 to 3 each step adds 20 to sharpness and 5 to the second bar and takes 5 from aliasing. A
// number outside 0 to 2 gets the top set.
TBars VqkBars(int quality) {
  switch (quality) {
    case 0:
      return {720, 35, 15, 0, 150};
    case 1:
      return {740, 40, 10, 0, 150};
    case 2:
      return {760, 45, 5, 0, 150};
    default:
      return {780, 50, 0, 0, 150};
  }
}

// Adding 500 rounds to the nearest pixel: 375 in a box 197 wide is 73875, and with 500 added the
// division gives 74 instead of 73.
int BarEnd(int value, int width) { return (value * width + 500) / 1000; }

// Moves all channels by 8, darker if possible, so white 255 becomes 247 and black becomes 8. The
// limits stop a channel from wrapping around. A color with channels near both ends, such as 0,
// 255, 0, fits neither test and stays as it is.
COLORREF ShiftedBarBackground(COLORREF c) {
  const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  if (r > 8 && g > 8 && b > 8) return RGB(r - 8, g - 8, b - 8);
  if (r < 248 && g < 248 && b < 248) return RGB(r + 8, g + 8, b + 8);
  return c;
}

void PaintQualityBars(TFRaveloSettings& f, PaintBox& box, HDC dc, const TBars& bars) {
  COLORREF back = GetSysColor(COLOR_WINDOW);
  if (IsThemeActive() && IsAppThemed()) {
    if (HTHEME theme = OpenThemeData(f.Handle(), L"TAB")) {
      COLORREF hint;
      if (IsThemePartDefined(theme, TABP_PANE, 0) &&
          SUCCEEDED(GetThemeColor(theme, TABP_PANE, 1, TMT_FILLCOLORHINT, &hint)))
        back = hint;
      CloseThemeData(theme);
    }
  }
  back = ShiftedBarBackground(back);
  const RECT client = box.ClientRect();
  const int width = client.right - client.left;
  SetBkMode(dc, TRANSPARENT);
  // Five rows of 21 pixels fill the 105 pixel box of AddQualityBars, each painted 20 high with one
  // line left between. The two fills meet at end without overlapping, and the label goes on last.
  for (int row = 0; row < 5; ++row) {
    const int top = row * 21;
    const int end = BarEnd(bars.v[row], width);
    RECT rest{end, top, client.right, top + 20};
    SetBkColor(dc, back);
    // With ETO_OPAQUE and no text this is a plain rectangle fill in the current background color,
    // with no brush to create and free.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rest, nullptr, 0, nullptr);
    RECT bar{0, top, end, top + 20};
    SetBkColor(dc, row < 2 ? RGB(208, 240, 208) : RGB(240, 208, 208));
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &bar, nullptr, 0, nullptr);
    TextOutA(dc, 4, top + 3, kBarLabels[row], static_cast<int>(strlen(kBarLabels[row])));
  }
}

// The combo comes back empty and without a change handler; ScalingListStep fills it for the
// checked family.
ComboBox* AddScalingColumn(TFRaveloSettings& f, TabSheet& page, const std::string& letter,
                           std::function<TBars()> bars) {
  AddQualityBars(f, &page, (letter + "ScalingPaintBox").c_str(), 286, 14, std::move(bars));
  AddLabel(f, &page, (letter + "ScalingParamsLabel").c_str(), L"algorithm para&meters:", 286, 132);
  auto* combo = f.Add<ComboBox>(ControlArgs{letter + "ScalingParamsCombo", L"", 286, 150, 197, 21, &page});
  combo->SetDropDownCount(20);
  return combo;
}

PaintBox* AddQualityBars(TFRaveloSettings& f, Control* parent, const char* name, int x, int y,
                         std::function<TBars()> bars) {
  auto* box = f.Add<PaintBox>(ControlArgs{name, L"", x, y, 197, 105, parent});
  // Calls bars again at each paint, so the picture follows the settings of that moment. The form
  // is held by reference and has to outlive the box.
  box->OnPaint = [&f, bars = std::move(bars)](Control& s, HDC dc) {
    PaintQualityBars(f, static_cast<PaintBox&>(s), dc, bars());
  };
  return box;
}
