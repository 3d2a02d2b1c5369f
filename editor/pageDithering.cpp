// Dithering page (folder "dithering"): the algorithm or none, and the two noise options.
#include "treeFormPages.h"

namespace {

// Pairs each radio with its stored text. "No dithering" is missing here because it is kept in the
// separate boolean "dontDither", so the group helpers can't select or store it.
constexpr TRadioOption kAlgos[] = {
    {"RandomDitherRadio", L"random"},
    {"OrderedDitherRadio", L"ordered"},
    {"ErrorDifLowRadio", L"errorDifLowNoise"},
    {"ErrorDifMedRadio", L"errorDifMedNoise"},
};

// "dontDither" may live above the page's folder; the page shows and writes the one it finds.
ZetPtr<IBooleanValue> FindDontDither(IFolder* folder) {
  if (auto v = FindBool(folder, "dontDither")) return v;
  ZetPtr<IFolder> parent = folder ? folder->Parent() : nullptr;
  return parent ? ZetCast<IBooleanValue>(parent->FindValue("dontDither", true)) : nullptr;
}

}  // namespace

void BuildDitheringTab(TFRaveloSettings& f, TabSheet& page) {
  auto* group = AddGroup(f, &page, "DitherAlgoGroup", L"dithering algorithm", 16, 12, 455, 140);
  // The radios are 22 pixels apart, so the five end at 110 within the group's height of 140.
  int y = 22;
  for (auto [name, caption] : {std::pair{"RandomDitherRadio", L"random dithering"},
                               std::pair{"OrderedDitherRadio", L"ordered dithering"},
                               std::pair{"ErrorDifLowRadio", L"error diffusion - low noise"},
                               std::pair{"ErrorDifMedRadio", L"error diffusion - medium noise"},
                               std::pair{"NoDitherRadio", L"no dithering"}}) {
    auto* r = AddRadio(f, group, name, caption, 14, y, 420);
    r->OnClick = [&f](Control& s) { f.NoDitherRadioClick(&s); };
    y += 22;
  }
  auto* options = AddGroup(f, &page, "DitherOptionsGroup", L"options", 16, 162, 455, 74);
  AddCheck(f, options, "ColoredDitherCheck", L"use colored noise", 14, 22, 420);
  AddCheck(f, options, "DynamicDitherCheck", L"change dither for every video frame", 14, 44, 420);
}

// "dontDither" wins over the algorithm: when it is set, the stored algorithm isn't even looked at.
void LoadDitheringTab(TFRaveloSettings& f, IFolder* folder) {
  auto dont = FindDontDither(folder);
  if (dont && dont->GetValue()) {
    f.Ctl<RadioButton>("NoDitherRadio").SetChecked(true);
  } else {
    // Cleared by hand, because this radio isn't in kAlgos and the group load below is given no
    // name for it.
    f.Ctl<RadioButton>("NoDitherRadio").SetChecked(false);
    LoadRadioGroup(f, kAlgos, FindStr(folder, "ditheringAlgo").get(), "OrderedDitherRadio");
  }
  LoadCheck(f.Ctl<CheckBox>("ColoredDitherCheck"), folder, "coloredDither", true);
  LoadCheck(f.Ctl<CheckBox>("DynamicDitherCheck"), folder, "dynamicDither", true);
  const bool dither = !f.Ctl<RadioButton>("NoDitherRadio").Checked();
  f.Ctl<CheckBox>("ColoredDitherCheck").SetEnabled(dither);
  f.Ctl<CheckBox>("DynamicDitherCheck").SetEnabled(dither);
}

void WriteDitheringTab(TFRaveloSettings& f, IFolder* folder) {
  const bool none = f.Ctl<RadioButton>("NoDitherRadio").Checked();
  // Finds the value by the same search as the load. If it came from the parent folder, the change
  // applies to whatever else reads it there.
  if (auto dont = FindDontDither(folder)) dont->SetValue(none);
  // With "no dithering" selected no algorithm radio is on, and CheckedRadioText would be left with
  // its default "ordered". Skipping the write keeps a stored "errorDifLowNoise" intact.
  if (!none)
    if (auto v = FindStr(folder, "ditheringAlgo")) v->SetValue_(CheckedRadioText(f, kAlgos, L"ordered"));
  WriteCheck(f.Ctl<CheckBox>("ColoredDitherCheck"), folder, "coloredDither");
  WriteCheck(f.Ctl<CheckBox>("DynamicDitherCheck"), folder, "dynamicDither");
}

// Serves all five radios, since picking an algorithm must enable the two noise options again just
// as "no dithering" disables them.
void TFRaveloSettings::NoDitherRadioClick(Control* sender) {
  const bool dither = !Ctl<RadioButton>("NoDitherRadio").Checked();
  Ctl<CheckBox>("ColoredDitherCheck").SetEnabled(dither);
  Ctl<CheckBox>("DynamicDitherCheck").SetEnabled(dither);
  AnyChange(sender);
}
