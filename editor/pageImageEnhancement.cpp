// Image enhancement page (folder "enhancements"): sharpening filters applied to the image itself,
// their strengths, anti-bloating and anti-ringing, and a button that restores the strengths.
#include "optionPages.h"

namespace {

struct TFilter {
  const char* box;
  const wchar_t* caption;
  const char* id;
  const char* upDown;
  const char* strengthId;
  int min, max, def;
  TStrengthForm form;
};
// In load order; def is both the missing-value strength and what the restore button sets.
constexpr TFilter kFilters[] = {
    {"FineSharpCheck", L"&crispen edges", "crispenEdges", "FineSharpUpDown", "crispenEdgesStrength", 1, 40, 10,
     sfTenths},
    {"SharpenCheck", L"&sharpen edges", "sharpenEdges", "SharpenUpDown", "sharpenEdgesStrength", 1, 40, 10, sfTenths},
    {"ThinCheck", L"&thin edges", "thinEdges", "ThinUpDown", "thinEdgesStrength", 1, 80, 10, sfTenths},
    {"DetailCheck", L"enhance &detail", "enhanceDetail", "DetailUpDown", "enhanceDetailStrength", 1, 40, 10, sfTenths},
    {"LumaSharpenCheck", L"&LumaSharpen", "lumaSharpen", "LumaSharpenStrengthUpDown", "lumaSharpenStrength", 10, 1000,
     65, sfHundredths},
    {"AdaptiveSharpenCheck", L"&AdaptiveSharpen", "adaptiveSharpen", "AdaptiveSharpenStrengthUpDown",
     "adaptiveSharpenStrength", 1, 100, 5, sfTenths},
};

// Every enabling rule of the page (see the refinement page for why one function serves all).
void EnhanceEnabling(TFRaveloSettings& f) {
  auto on = [&f](const char* n) { return f.Ctl<CheckBox>(n).Checked(); };
  for (const TFilter& r : kFilters) f.Ctl<UpDown>(r.upDown).SetEnabled(on(r.box));
  f.Ctl<CheckBox>("AdaptiveSharpenLinearCheck").SetEnabled(on("AdaptiveSharpenCheck"));
  const bool ab = on("SharpenCheck") || on("LumaSharpenCheck") || on("AdaptiveSharpenCheck");
  f.Ctl<CheckBox>("SharpenABCheck").SetEnabled(ab);
  f.Ctl<ComboBox>("SharpenABCombo").SetEnabled(ab && on("SharpenABCheck"));
  f.Ctl<CheckBox>("SharpenARCheck").SetEnabled(ab || on("FineSharpCheck"));
}

}  // namespace

void BuildImageEnhanceTab(TFRaveloSettings& f, TabSheet& page) {
  auto* group = AddGroup(f, &page, "EnhanceFilterGroup", L"sharpen the image", 16, 4, 455, 194);
  using Handler = void (TFRaveloSettings::*)(Control*);
  const Handler handlers[] = {&TFRaveloSettings::FineSharpCheckClick,   &TFRaveloSettings::SharpenCheckClick,
                              &TFRaveloSettings::ThinCheckClick,        &TFRaveloSettings::DetailCheckClick,
                              &TFRaveloSettings::LumaSharpenCheckClick, &TFRaveloSettings::AdaptiveSharpenCheckClick};
  AddLabel(f, group, "EnhanceStrengthLabel", L"strength", 214, 18, 60, 0, cfCenter);
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    const TFilter& r = kFilters[i];
    const int y = 36 + static_cast<int>(i) * 24;
    auto* box = AddCheck(f, group, r.box, r.caption, 12, y + 2, 190);
    box->OnClick = [&f, h = handlers[i]](Control& s) { (f.*h)(&s); };
    AddStrength(f, group, r.upDown, r.min, r.max, r.form, 218, y, 42);
  }
  AddCheck(f, group, "AdaptiveSharpenLinearCheck", L"in li&near light", 300, 36 + 5 * 24 + 2, 140);

  auto* artifacts = AddGroup(f, &page, "EnhanceArtifactGroup", L"sharpening artifacts", 16, 206, 455, 78);
  auto* ab = AddCheck(f, artifacts, "SharpenABCheck", L"anti-&bloating filter, strength:", 12, 22, 190);
  ab->OnClick = [&f](Control& s) { f.SharpenABCheckClick(&s); };
  AddAntiBloatCombo(f, artifacts, "SharpenABCombo", 218, 20, 90);
  AddCheck(f, artifacts, "SharpenARCheck", L"anti-ringing filt&er", 12, 48, 190);

  auto* restore = f.Add<Button>(ControlArgs{"Button1", L"&restore default strengths", 16, 296, 170, 25, &page});
  restore->OnClick = [&f](Control& s) { f.Button1Click(&s); };
}

void LoadImageEnhanceTab(TFRaveloSettings& f, IFolder* folder) {
  for (const TFilter& r : kFilters) {
    LoadCheck(f.Ctl<CheckBox>(r.box), folder, r.id);
    LoadStrength(f, r.upDown, folder, r.strengthId, r.def);
  }
  LoadCheck(f.Ctl<CheckBox>("AdaptiveSharpenLinearCheck"), folder, "adaptiveSharpenLinear");
  LoadCheck(f.Ctl<CheckBox>("SharpenABCheck"), folder, "sharpenAB", true);
  f.Ctl<ComboBox>("SharpenABCombo").SetItemIndex(AntiBloatItem(FindInt(folder, "sharpenABStrength").get()));
  LoadCheck(f.Ctl<CheckBox>("SharpenARCheck"), folder, "sharpenAR", true);
  EnhanceEnabling(f);
  RememberLoadedPage(f, "ImageEnhanceTab");
}

void WriteImageEnhanceTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "ImageEnhanceTab")) return;
  for (const TFilter& r : kFilters) {
    WriteCheck(f.Ctl<CheckBox>(r.box), folder, r.id);
    WriteStrength(f, r.upDown, folder, r.strengthId);
  }
  WriteCheck(f.Ctl<CheckBox>("AdaptiveSharpenLinearCheck"), folder, "adaptiveSharpenLinear");
  WriteCheck(f.Ctl<CheckBox>("SharpenABCheck"), folder, "sharpenAB");
  if (auto v = FindInt(folder, "sharpenABStrength"))
    v->SetValue_(AntiBloatStrength(f.Ctl<ComboBox>("SharpenABCombo").ItemIndex()));
  WriteCheck(f.Ctl<CheckBox>("SharpenARCheck"), folder, "sharpenAR");
}

void TFRaveloSettings::FineSharpCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::SharpenCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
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
void TFRaveloSettings::AdaptiveSharpenCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}
void TFRaveloSettings::SharpenABCheckClick(Control*) {
  EnhanceEnabling(*this);
  AnyChange(nullptr);
}

void TFRaveloSettings::Button1Click(Control*) {
  // Crispen, sharpen, thin and detail first, then LumaSharpen and AdaptiveSharpen; boxes stay.
  for (const TFilter& r : kFilters) {
    auto& ud = Ctl<UpDown>(r.upDown);
    ud.SetPosition(r.def);
    ShowStrength(*this, ud);
  }
  AnyChange(nullptr);
}
