// Upscaling refinement page (folder "upRefine"): the filters that refine the image after
// upscaling, their strengths, anti-bloating and anti-ringing, and when refinement runs.
#include "optionPages.h"

namespace {

using F = TFRaveloSettings;
// Rows of the page in their load order.
constexpr TStrengthFilter kFilters[] = {
    {"UpFineSharpCheck", L"&crispen edges", "upRefCrispenEdges", "UpFineSharpUpDown", "upRefCrispenEdgesStrength", 1,
     40, 20, sfTenths, &F::UpFineSharpCheckClick},
    {"UpThinCheck", L"&thin edges", "upRefThinEdges", "UpThinUpDown", "upRefThinEdgesStrength", 1, 80, 20, sfTenths,
     &F::UpThinCheckClick},
    {"UpSharpenCheck", L"&sharpen edges", "upRefSharpenEdges", "UpSharpenUpDown", "upRefSharpenEdgesStrength", 1, 40,
     20, sfTenths, &F::UpSharpenCheckClick},
    {"UpDetailCheck", L"enhance &detail", "upRefEnhanceDetail", "UpDetailUpDown", "upRefEnhanceDetailStrength", 1, 40,
     20, sfTenths, &F::UpDetailCheckClick},
    {"UpSoftenCheck", L"s&often edges", "upRefSoftenEdges", "UpSoftenUpDown", "upRefSoftenEdgesStrength", 1, 3, 2,
     sfInteger, &F::UpSoftenCheckClick},
    {"UpGrainCheck", L"add &grain", "upRefAddGrain", "UpGrainUpDown", "upRefAddGrainStrength", 1, 4, 2, sfInteger,
     &F::UpGrainCheckClick},
    {"UpLumaSharpenCheck", L"&LumaSharpen", "upRefLumaSharpen", "UpLumaSharpenStrengthUpDown",
     "upRefLumaSharpenStrength", 10, 1000, 65, sfHundredths, &F::UpLumaSharpenCheckClick},
    {"UpAdaptiveSharpenCheck", L"&AdaptiveSharpen", "upRefAdaptiveSharpen", "UpAdaptiveSharpenStrengthUpDown",
     "upRefAdaptiveSharpenStrength", 1, 100, 5, sfTenths, &F::UpAdaptiveSharpenCheckClick},
    {"SuperResCheck", L"Super&Res", "superRes", "SuperResStrengthUpDown", "superResStrength", 1, 4, 1, sfInteger,
     &F::SuperResCheckClick},
};

// Every enabling rule of the page; each box's handler re-evaluates the rules that depend on it,
// and evaluating the others too changes nothing because their inputs did not move.
void RefineEnabling(TFRaveloSettings& f) {
  auto on = [&f](const char* n) { return f.Ctl<CheckBox>(n).Checked(); };
  // A strength field follows its own filter's box and nothing else, so a row added to kFilters
  // gets this rule without further code.
  for (const TStrengthFilter& r : kFilters) f.Ctl<UpDown>(r.upDown).SetEnabled(on(r.box));
  f.Ctl<CheckBox>("UpAdaptiveSharpenLinearCheck").SetEnabled(on("UpAdaptiveSharpenCheck"));
  const bool sr = on("SuperResCheck");
  EnableControls(f, {"SuperResLinearCheck", "SuperResABCheck", "SuperResARCheck"}, sr);
  // Needs both boxes, because SuperResABCheck keeps its mark while SuperRes is off.
  f.Ctl<ComboBox>("SuperResABCombo").SetEnabled(sr && on("SuperResABCheck"));
  // One of the three sharpeners is enough to enable the anti-bloating box. Crispen edges is not
  // among them and reaches only the anti-ringing box below.
  const bool ab = on("UpSharpenCheck") || on("UpLumaSharpenCheck") || on("UpAdaptiveSharpenCheck");
  f.Ctl<CheckBox>("UpSharpenABCheck").SetEnabled(ab);
  f.Ctl<ComboBox>("UpSharpenABCombo").SetEnabled(ab && on("UpSharpenABCheck"));
  f.Ctl<CheckBox>("UpSharpenARCheck").SetEnabled(ab || on("UpFineSharpCheck"));
  // Ends up true when SuperRes or one of the six listed filters is on. Soften edges and add grain
  // are not listed, so with only those two checked the radios stay disabled.
  bool refine = sr;
  for (const char* n : {"UpFineSharpCheck", "UpSharpenCheck", "UpThinCheck", "UpDetailCheck", "UpLumaSharpenCheck",
                        "UpAdaptiveSharpenCheck"})
    refine = refine || on(n);
  EnableControls(f, {"Refine2xRadio", "RefineOnceRadio"}, refine);
}

}  // namespace

void BuildUpRefineTab(TFRaveloSettings& f, TabSheet& page) {
  auto* group = AddGroup(f, &page, "UpRefineFilterGroup", L"refine the image after upscaling", 16, 4, 455, 284);
  AddStrengthFilters(f, group, kFilters, 36);
  // Placed beside its filter by counting the rows of kFilters from 0: AdaptiveSharpen is row 7, so
  // y = 36 + 7 * 24 + 2 = 206, and SuperRes is row 8, so 230. Inserting or moving a row means
  // changing these factors, and the 9 used for the box under the list.
  AddCheck(f, group, "UpAdaptiveSharpenLinearCheck", L"in li&near light", 300, 36 + 7 * 24 + 2, 140);
  AddCheck(f, group, "SuperResLinearCheck", L"in linear lig&ht", 300, 36 + 8 * 24 + 2, 140);
  AddCheck(f, group, "SuperResARCheck", L"SuperRes anti-r&inging filter", 30, 36 + 9 * 24 + 1, 250);
  // Kept without being shown: the values are loaded and written back all the same.
  auto* srab = AddCheck(f, group, "SuperResABCheck", L"SuperRes anti-bloating", 12, 0, 10);
  srab->SetVisible(false);
  srab->OnClick = [&f](Control& s) { f.SuperResABCheckClick(&s); };
  AddAntiBloatCombo(f, group, "SuperResABCombo", 12, 0, 10)->SetVisible(false);

  auto* artifacts = AddGroup(f, &page, "UpRefineArtifactGroup", L"sharpening artifacts", 16, 294, 220, 78);
  auto* ab = AddCheck(f, artifacts, "UpSharpenABCheck", L"anti-&bloating:", 12, 22, 100);
  ab->OnClick = [&f](Control& s) { f.UpSharpenABCheckClick(&s); };
  AddAntiBloatCombo(f, artifacts, "UpSharpenABCombo", 116, 20, 90);
  AddCheck(f, artifacts, "UpSharpenARCheck", L"anti-ringing filt&er", 12, 48, 190);

  auto* when = AddGroup(f, &page, "UpRefineWhenGroup", L"when to refine", 244, 294, 227, 78);
  AddRadio(f, when, "Refine2xRadio", L"after e&very 2x upscaling step", 12, 22, 205);
  AddRadio(f, when, "RefineOnceRadio", L"once, after &upscaling is done", 12, 46, 205);
}

void LoadUpRefineTab(TFRaveloSettings& f, IFolder* folder) {
  auto once = FindBool(folder, "refineOnce");
  // A missing value counts as false and gives the 2x choice, so loading does not leave the pair
  // without a checked radio.
  f.Ctl<RadioButton>(once && once->GetValue() ? "RefineOnceRadio" : "Refine2xRadio").SetChecked(true);
  LoadStrengthFilters(f, folder, kFilters);
  LoadCheck(f.Ctl<CheckBox>("UpAdaptiveSharpenLinearCheck"), folder, "upRefAdaptiveSharpenLinear");
  LoadCheck(f.Ctl<CheckBox>("SuperResLinearCheck"), folder, "superResLinear");
  LoadCheck(f.Ctl<CheckBox>("SuperResABCheck"), folder, "superResAB");
  LoadAntiBloat(f, "SuperResABCombo", folder, "superResABStrength");
  LoadCheck(f.Ctl<CheckBox>("SuperResARCheck"), folder, "superResAR");
  LoadCheck(f.Ctl<CheckBox>("UpSharpenABCheck"), folder, "upRefSharpenAB", true);
  LoadAntiBloat(f, "UpSharpenABCombo", folder, "upRefSharpenABStrength");
  LoadCheck(f.Ctl<CheckBox>("UpSharpenARCheck"), folder, "upRefSharpenAR", true);
  // Runs once all boxes hold their loaded state, because a rule may read several of them; earlier
  // it would work on a mix of old and new states.
  RefineEnabling(f);
  RememberLoadedPage(f, "UpRefineTab");
}

void WriteUpRefineTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "UpRefineTab")) return;
  // Only one radio is read, since the other is its opposite.
  if (auto v = FindBool(folder, "refineOnce")) v->SetValue(f.Ctl<RadioButton>("RefineOnceRadio").Checked());
  WriteStrengthFilters(f, folder, kFilters);
  WriteCheck(f.Ctl<CheckBox>("UpAdaptiveSharpenLinearCheck"), folder, "upRefAdaptiveSharpenLinear");
  WriteCheck(f.Ctl<CheckBox>("SuperResLinearCheck"), folder, "superResLinear");
  WriteAntiBloat(f, "SuperResABCombo", folder, "superResABStrength");
  WriteCheck(f.Ctl<CheckBox>("SuperResABCheck"), folder, "superResAB");
  WriteCheck(f.Ctl<CheckBox>("SuperResARCheck"), folder, "superResAR");
  WriteCheck(f.Ctl<CheckBox>("UpSharpenABCheck"), folder, "upRefSharpenAB");
  WriteAntiBloat(f, "UpSharpenABCombo", folder, "upRefSharpenABStrength");
  WriteCheck(f.Ctl<CheckBox>("UpSharpenARCheck"), folder, "upRefSharpenAR");
}

// Affects its strength field, the anti-ringing box and the two refine radios. Like the other
// handlers here it settles the enabling first and then reports the change through AnyChange.
void TFRaveloSettings::UpFineSharpCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
// Reaches its strength field, the anti-bloating box with its combo, the anti-ringing box and the
// refine radios.
void TFRaveloSettings::UpSharpenCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
// Reaches its strength field and the refine radios; thin edges has no part in the sharpening
// artifact rules.
void TFRaveloSettings::UpThinCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::UpDetailCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
// Same reach as sharpen edges, as LumaSharpen is another input of the anti-bloating rule.
void TFRaveloSettings::UpLumaSharpenCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
// Same reach as LumaSharpen, plus the linear light box that is tied to this filter alone.
void TFRaveloSettings::UpAdaptiveSharpenCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
// Changes only its own strength field, since soften edges is left out of the refine test.
void TFRaveloSettings::UpSoftenCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::UpGrainCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
// An input to one rule only, that of UpSharpenABCombo.
void TFRaveloSettings::UpSharpenABCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
// Reaches its strength field, the SuperRes boxes and combo, and the refine radios, which SuperRes
// enables by itself.
void TFRaveloSettings::SuperResCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::SuperResABCheckClick(Control*) {
  RefineEnabling(*this);
  AnyChange(nullptr);
}
