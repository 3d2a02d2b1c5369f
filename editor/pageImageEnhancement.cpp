// Image enhancement page (folder "enhancements"): sharpening filters applied to the image itself,
// their strengths, anti-bloating and anti-ringing, and a button that restores the strengths.
#include "optionPages.h"

namespace {

using F = TFRaveloSettings;
// In load order; def is also what the restore button sets.
constexpr TStrengthFilter kFilters[] = {
    {"FineSharpCheck", L"&crispen edges", "crispenEdges", "FineSharpUpDown", "crispenEdgesStrength", 1, 40, 10,
     sfTenths, &F::FineSharpCheckClick},
    {"SharpenCheck", L"&sharpen edges", "sharpenEdges", "SharpenUpDown", "sharpenEdgesStrength", 1, 40, 10, sfTenths,
     &F::SharpenCheckClick},
    {"ThinCheck", L"&thin edges", "thinEdges", "ThinUpDown", "thinEdgesStrength", 1, 80, 10, sfTenths,
     &F::ThinCheckClick},
    {"DetailCheck", L"enhance &detail", "enhanceDetail", "DetailUpDown", "enhanceDetailStrength", 1, 40, 10, sfTenths,
     &F::DetailCheckClick},
    {"LumaSharpenCheck", L"&LumaSharpen", "lumaSharpen", "LumaSharpenStrengthUpDown", "lumaSharpenStrength", 10, 1000,
     65, sfHundredths, &F::LumaSharpenCheckClick},
    {"AdaptiveSharpenCheck", L"&AdaptiveSharpen", "adaptiveSharpen", "AdaptiveSharpenStrengthUpDown",
     "adaptiveSharpenStrength", 1, 100, 5, sfTenths, &F::AdaptiveSharpenCheckClick},
};

// Every enabling rule of the page (see the refinement page for why one function serves all).
void EnhanceEnabling(TFRaveloSettings& f) {
  // Only the checked state counts in these rules. They depend on no earlier enabled state, so the
  // function can be run again at any time with the same result.
  auto on = [&f](const char* n) { return f.Ctl<CheckBox>(n).Checked(); };
  for (const TStrengthFilter& r : kFilters) f.Ctl<UpDown>(r.upDown).SetEnabled(on(r.box));
  // The linear light option applies to AdaptiveSharpen alone.
  f.Ctl<CheckBox>("AdaptiveSharpenLinearCheck").SetEnabled(on("AdaptiveSharpenCheck"));
  // Anti-bloating is shared by these three filters, so one of them is enough to enable it.
  // Crispen, thin and enhance detail do not count.
  const bool ab = on("SharpenCheck") || on("LumaSharpenCheck") || on("AdaptiveSharpenCheck");
  f.Ctl<CheckBox>("SharpenABCheck").SetEnabled(ab);
  // The strength needs both a filter that uses it and the anti-bloating box: with only "thin
  // edges" checked it stays disabled even if that box is checked.
  f.Ctl<ComboBox>("SharpenABCombo").SetEnabled(ab && on("SharpenABCheck"));
  // Anti-ringing also works with crispen edges, so it is available in one case more than
  // anti-bloating.
  f.Ctl<CheckBox>("SharpenARCheck").SetEnabled(ab || on("FineSharpCheck"));
}

}  // namespace

// The names given to the boxes here and in kFilters are what EnhanceEnabling, loading and writing
// look up.
void BuildImageEnhanceTab(TFRaveloSettings& f, TabSheet& page) {
  auto* group = AddGroup(f, &page, "EnhanceFilterGroup", L"sharpen the image", 16, 4, 455, 194);
  AddStrengthFilters(f, group, kFilters, 36);
  // Sits beside the AdaptiveSharpen filter, the last row of kFilters: first row at 36, five rows
  // of 24 further down, plus 2, gives y = 158. Adding or moving a filter before it means changing
  // the 5.
  AddCheck(f, group, "AdaptiveSharpenLinearCheck", L"in li&near light", 300, 36 + 5 * 24 + 2, 140);

  auto* artifacts = AddGroup(f, &page, "EnhanceArtifactGroup", L"sharpening artifacts", 16, 206, 455, 78);
  auto* ab = AddCheck(f, artifacts, "SharpenABCheck", L"anti-&bloating filter, strength:", 12, 22, 190);
  // Needed because this box decides whether the strength list is enabled. The anti-ringing box
  // gets no handler here, as no enabling rule reads it.
  ab->OnClick = [&f](Control& s) { f.SharpenABCheckClick(&s); };
  AddAntiBloatCombo(f, artifacts, "SharpenABCombo", 218, 20, 90);
  AddCheck(f, artifacts, "SharpenARCheck", L"anti-ringing filt&er", 12, 48, 190);

  auto* restore = f.Add<Button>(ControlArgs{"Button1", L"&restore default strengths", 16, 296, 170, 25, &page});
  restore->OnClick = [&f](Control& s) { f.Button1Click(&s); };
}

// Loads the boxes before the enabling rules are applied, since these read the checked states.
// EnhanceEnabling is called directly and not through a click handler, so this function makes no
// AnyChange call of its own.
void LoadImageEnhanceTab(TFRaveloSettings& f, IFolder* folder) {
  LoadStrengthFilters(f, folder, kFilters);
  LoadCheck(f.Ctl<CheckBox>("AdaptiveSharpenLinearCheck"), folder, "adaptiveSharpenLinear");
  LoadCheck(f.Ctl<CheckBox>("SharpenABCheck"), folder, "sharpenAB", true);
  LoadAntiBloat(f, "SharpenABCombo", folder, "sharpenABStrength");
  LoadCheck(f.Ctl<CheckBox>("SharpenARCheck"), folder, "sharpenAR", true);
  EnhanceEnabling(f);
  RememberLoadedPage(f, "ImageEnhanceTab");
}

// An unchanged page writes nothing. Otherwise the values of disabled controls are written as well,
// so a strength survives while its filter is off.
void WriteImageEnhanceTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "ImageEnhanceTab")) return;
  WriteStrengthFilters(f, folder, kFilters);
  WriteCheck(f.Ctl<CheckBox>("AdaptiveSharpenLinearCheck"), folder, "adaptiveSharpenLinear");
  WriteCheck(f.Ctl<CheckBox>("SharpenABCheck"), folder, "sharpenAB");
  WriteAntiBloat(f, "SharpenABCombo", folder, "sharpenABStrength");
  WriteCheck(f.Ctl<CheckBox>("SharpenARCheck"), folder, "sharpenAR");
}

// Reached through the member pointer in kFilters, like the five handlers of the other filters.
// Enabling comes before AnyChange, so the page is already consistent when the change is reported.
void TFRaveloSettings::FineSharpCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::SharpenCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
// Affects its own strength only; thin edges takes no part in the artifact rules.
void TFRaveloSettings::ThinCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::DetailCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::LumaSharpenCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
// Besides its strength this also switches the linear light box and the artifact controls.
void TFRaveloSettings::AdaptiveSharpenCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
// Only the strength list depends on this box.
void TFRaveloSettings::SharpenABCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}

// Since no box is touched, the enabling rules need not run again.
void TFRaveloSettings::Button1Click(Control*) {
  // Crispen, sharpen, thin and detail first, then LumaSharpen and AdaptiveSharpen; boxes stay.
  for (const TStrengthFilter& r : kFilters) {
    // The position is set before ShowStrength, which works from the up-down. Crispen, sharpen,
    // thin and detail go to 10, LumaSharpen to 65 and AdaptiveSharpen to 5, each in the unit of
    // its own row.
    auto& ud = Ctl<UpDown>(r.upDown);
    ud.SetPosition(r.def);
    ShowStrength(*this, ud);
  }
  // Reported once after the loop, when the six strengths are in place.
  AnyChange(nullptr);
}
