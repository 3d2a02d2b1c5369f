// Image downscaling page (folder "lumaDown"): the algorithm that shrinks the image, its variant,
// linear light, anti-ringing and, for SSIM, anti-bloating.
#include <array>

#include "optionPages.h"
#include "scalingFamilies.h"

namespace {

// Captions of the SSIM variants, in the same order as kSsimLast and the rows of kSsimBars: 0 to 3
// are the 1D strengths, 4 to 7 the 2D ones. The index ties the three tables together, so item 5 is
// "2D - strength: 50%", "2D50" and the sixth pair of bars. Reorder one only together with the
// others.
constexpr const wchar_t* kSsimItems[] = {L"1D - strength: 25%",  L"1D - strength: 50%", L"1D - strength: 75%",
                                         L"1D - strength: 100%", L"2D - strength: 25%", L"2D - strength: 50%",
                                         L"2D - strength: 75%",  L"2D - strength: 100%"};
// Setting texts of the variants. They stand bare in lumaDownLastSSIM and with "SSIM" in front in
// lumaDown, so item 5 is written there as "SSIM2D50".
constexpr const wchar_t* kSsimLast[] = {L"1D25", L"1D50", L"1D75", L"1D100", L"2D25", L"2D50", L"2D75", L"2D100"};

// In the order the writer tests them; SSIM, last, is what none checked means.
constexpr TFamilyRadio kFamilies[] = {
    {"DNearestNeighborRadio", TScaling::NearestNeighbor, {}},
    {"DBilinearRadio", TScaling::Bilinear, {}},
    {"DDXVARadio", TScaling::Dxva, {}},
    {"DCubicRadio", TScaling::Cubic, kCubicItems},
    {"DLanczosRadio", TScaling::Lanczos, kLanczosItems},
    {"DSplineRadio", TScaling::Spline, kSplineItems},
    {"DJincRadio", TScaling::Jinc, {}},
    {"DSSimRadio", TScaling::Ssim, kSsimItems},
};

// SSIM bars by memory: anti-ringing on, then off.
constexpr TBars kSsimBars[8][2] = {
    {{644, 0, 375, 20, 0}, {644, 0, 350, 200, 0}}, {{729, 0, 375, 20, 0}, {729, 0, 350, 200, 0}},
    {{815, 0, 375, 20, 0}, {815, 0, 350, 200, 0}}, {{900, 0, 375, 20, 0}, {900, 0, 350, 200, 0}},
    {{626, 0, 100, 10, 0}, {626, 0, 100, 100, 0}}, {{717, 0, 100, 10, 0}, {717, 0, 100, 100, 0}},
    {{809, 0, 100, 10, 0}, {809, 0, 100, 100, 0}}, {{900, 0, 100, 10, 0}, {900, 0, 100, 100, 0}},
};

// Turns the lumaDown text into a radio name and an item of its variant list. The shared texts are
// tried first; a shared family without a row in kFamilies falls through to the SSIM loop and then
// to the default.
std::pair<const char*, int> ReadDownText(const std::wstring& text) {
  TScaling family;
  int item = 0;
  if (ReadSharedScalingText(text, family, item))
    for (const TFamilyRadio& f : kFamilies)
      if (f.family == family) return {f.radio, item};
  // The whole text must match, prefix included: "SSIM2D50" gives item 5, while a bare "2D50" ends
  // at the default.
  for (int i = 0; i < 8; ++i)
    if (text == std::wstring(L"SSIM") + kSsimLast[i]) return {"DSSimRadio", i};
  // A text no row names shows the folder's own default rather than whatever the last folder left.
  return {"DCubicRadio", 6};
}

// Loading and writing both take their rows from here, so the two use the same ids and radios. In
// the SSIM row, 3 is the index of "1D100" in kSsimLast, so the number and the text name the same
// variant.
std::array<TLastUsed, 4> LastUsedRows() {
  return {CubicLastUsed("lumaDownLastCubic", "DCubicRadio"), LanczosLastUsed("lumaDownLastLanczos", "DLanczosRadio"),
          SplineLastUsed("lumaDownLastSpline", "DSplineRadio"),
          TLastUsed{"lumaDownLastSSIM", "DSSimRadio", kSsimLast, 3, L"1D100"}};
}

// Picks the bars for the checked radio; with none checked the result is an empty TBars. SSIM has
// its own table here, the other families go through SharedBars.
TBars DownBars(TFRaveloSettings& f) {
  const TFamilyRadio* fam = CheckedFamily(f, kFamilies);
  if (!fam) return {};
  const bool antiRinging = f.Ctl<CheckBox>("DAntiRingingCheck").Checked();
  if (fam->family == TScaling::Ssim) {
    // For SSIM the variant comes from the radio's Tag and not from the list, unlike the other
    // families below.
    const intptr_t memory = f.Ctl<RadioButton>("DSSimRadio").Tag;
    // A Tag outside 0 to 7 uses row 0, which keeps the index inside the table. Tag 5 with
    // anti-ringing on gives {717, 0, 100, 10, 0}, with it off {717, 0, 100, 100, 0}.
    return kSsimBars[memory >= 0 && memory < 8 ? memory : 0][antiRinging ? 0 : 1];
  }
  return SharedBars(fam->family, f.Ctl<ComboBox>("DScalingParamsCombo").ItemIndex(), antiRinging);
}

}  // namespace

// The control names given here are the keys by which kFamilies, the load and write functions and
// DScalingChange find the controls, so a rename has to be made in all of them.
void BuildDownscaleTab(TFRaveloSettings& f, TabSheet& page) {
  auto* group = AddGroup(f, &page, "DAlgorithmGroup", L"image downscaling algorithm", 16, 8, 262, 250);
  auto radio = [&](const char* name, const wchar_t* caption, int y) {
    auto* r = AddRadio(f, group, name, caption, 24, y, 210);
    r->OnClick = [&f](Control& s) { f.DScalingChange(&s); };
  };
  AddLabel(f, group, "DTextureLabel", L"GPU texture units:", 12, 20);
  radio("DNearestNeighborRadio", L"&Nearest Neighbor", 38);
  // Narrowed from the 210 of the helper so that it ends at x = 154, just before the grey note that
  // starts at 156.
  f.Ctl<RadioButton>("DNearestNeighborRadio").SetBounds(24, 38, 130, 17);
  AddLabel(f, group, "DNearestNeighborNote", L"(not advised)", 156, 39)->SetFontColor(RGB(128, 128, 128));
  radio("DBilinearRadio", L"&Bilinear", 58);
  AddLabel(f, group, "DVideoLogicLabel", L"GPU video logic:", 12, 84);
  radio("DDXVARadio", L"&DXVA scaling", 102);
  AddLabel(f, group, "DCustomPSLabel", L"custom pixel shaders:", 12, 128);
  radio("DCubicRadio", L"&Cubic", 146);
  radio("DLanczosRadio", L"&Lanczos", 166);
  radio("DSplineRadio", L"S&pline", 186);
  radio("DJincRadio", L"&Jinc", 206);
  radio("DSSimRadio", L"SS&IM", 226);

  // The callback holds a reference to the form and works the bars out anew at each call, so it
  // sees the radios and boxes as they are then.
  auto* combo = AddScalingColumn(f, page, "D", [&f] { return DownBars(f); });
  combo->OnChange = [&f](Control& s) { f.DScalingParamsComboChange(&s); };

  // These boxes share the radios' handler, because checking one can enable the list beside it.
  auto check = [&](const char* name, const wchar_t* caption, int y) {
    auto* c = AddCheck(f, &page, name, caption, 16, y, 220);
    c->OnClick = [&f](Control& s) { f.DScalingChange(&s); };
  };
  check("DLinearLightCheck", L"scale in linear lig&ht", 272);
  check("DAntiRingingCheck", L"activate anti-rin&ging filter", 298);
  // The item order is fixed by loading and writing: item 1 stands for lumaDownAntiRingingSoft
  // being true.
  AddList(f, &page, "DAntiRingingCombo", 240, 296, 170, {L"strict anti-ringing", L"soft anti-ringing"});
  check("DAntiBloatingCheck", L"activate anti-bl&oating filter", 324);
  AddList(
      f, &page, "DAntiBloatingCombo", 240, 322, 170,
      {L"strength: 25%", L"strength: 50%", L"strength: 75%", L"strength: 100%", L"strength: 125%", L"strength: 150%"});
}

// Fills the radios and boxes first and runs DScalingChange after them, since the enabling depends
// on what was loaded. RememberLoadedPage ends the function under the same name that
// WriteDownscaleTab asks about.
void LoadDownscaleTab(TFRaveloSettings& f, IFolder* folder) {
  LoadScalingFamilies(f, folder, "lumaDown", kFamilies, ReadDownText, LastUsedRows());
  LoadCheck(f.Ctl<CheckBox>("DLinearLightCheck"), folder, "lumaDownLinear");
  LoadAntiRinging(f, "DAntiRingingCheck", folder, "lumaDownAntiRinging");
  // A missing value counts as false and shows strict anti-ringing.
  auto soft = FindBool(folder, "lumaDownAntiRingingSoft");
  f.Ctl<ComboBox>("DAntiRingingCombo").SetItemIndex(soft && soft->GetValue() ? 1 : 0);
  LoadCheck(f.Ctl<CheckBox>("DAntiBloatingCheck"), folder, "ssimAB");
  auto strength = FindInt(folder, "ssimABStrength");
  // Up to 25 (negative numbers too) is the first item here.
  f.Ctl<ComboBox>("DAntiBloatingCombo")
      .SetItemIndex(strength && strength->GetValue() <= 25 ? 0 : AntiBloatItem(strength.get()));
  f.DScalingChange(nullptr);
  RememberLoadedPage(f, "DownscaleTab");
}

// Leaves the folder untouched when the page has not changed since loading.
void WriteDownscaleTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "DownscaleTab")) return;
  const auto rows = LastUsedRows();
  WriteLastUsed(f, folder, rows);
  if (auto v = FindStr(folder, "lumaDown")) {
    const TFamilyRadio* fam = CheckedFamily(f, kFamilies);
    // Item of the variant list, which for SSIM indexes kSsimLast: 6 is written as "SSIM2D75". With
    // nothing selected (-1) the text becomes "SSIM1D100".
    const int item = f.Ctl<ComboBox>("DScalingParamsCombo").ItemIndex();
    if (!fam || fam->family == TScaling::Ssim)
      v->SetValue_(std::wstring(L"SSIM") + (item >= 0 && item < 8 ? kSsimLast[item] : L"1D100"));
    else
      v->SetValue_(SharedScalingText(fam->family, item));
  }
  WriteCheck(f.Ctl<CheckBox>("DLinearLightCheck"), folder, "lumaDownLinear");
  WriteCheck(f.Ctl<CheckBox>("DAntiRingingCheck"), folder, "lumaDownAntiRinging");
  if (auto v = FindBool(folder, "lumaDownAntiRingingSoft"))
    v->SetValue(f.Ctl<ComboBox>("DAntiRingingCombo").ItemIndex() == 1);
  WriteCheck(f.Ctl<CheckBox>("DAntiBloatingCheck"), folder, "ssimAB");
  if (auto v = FindInt(folder, "ssimABStrength"))
    v->SetValue_(AntiBloatStrength(f.Ctl<ComboBox>("DAntiBloatingCombo").ItemIndex()));
}

// Brings the variant list, the enabled states and the bars in line with the checked radio. It
// serves the radios, three of the boxes and loading, which passes a null sender.
void TFRaveloSettings::DScalingChange(Control* sender) {
  ScalingListStep(*this, Ctl<ComboBox>("DScalingParamsCombo"), kFamilies);
  // These three families have no shader of their own on this page, so linear light and
  // anti-ringing are not offered for them.
  bool simple = false;
  for (const char* r : {"DNearestNeighborRadio", "DBilinearRadio", "DDXVARadio"})
    simple = simple || Ctl<RadioButton>(r).Checked();
  Ctl<CheckBox>("DLinearLightCheck").SetEnabled(!simple);
  auto& ar = Ctl<CheckBox>("DAntiRingingCheck");
  // Two conditions must hold: a family outside the simple three, and a Tag of 1 on the box itself.
  ar.SetEnabled(!simple && ar.Tag == 1);
  Ctl<ComboBox>("DAntiRingingCombo").SetEnabled(ar.Checked());
  auto& ab = Ctl<CheckBox>("DAntiBloatingCheck");
  // Anti-bloating belongs to SSIM alone; its strength list follows the box.
  ab.SetEnabled(Ctl<RadioButton>("DSSimRadio").Checked());
  Ctl<ComboBox>("DAntiBloatingCombo").SetEnabled(ab.Checked());
  Ctl<PaintBox>("DScalingPaintBox").Invalidate();
  AnyChange(sender);
}

// ScalingParamsChange takes in the new item first; DScalingChange then runs ScalingListStep on the
// same list and refreshes the rest of the page.
void TFRaveloSettings::DScalingParamsComboChange(Control* sender) {
  ScalingParamsChange(*this, Ctl<ComboBox>("DScalingParamsCombo"), kFamilies);
  DScalingChange(sender);
}
