// Smooth motion page (folder "smoothMotion"): frame blending and when it is used.
#include "treeFormPages.h"

namespace {

// The order matters: the loader passes only the first two entries as texts to recognise, so
// "avoidJudder" must stay last.
constexpr TRadioOption kModes[] = {
    {"SmoothMotion3Radio", L"always"},
    {"SmoothMotion2Radio", L"almostAlways"},
    {"SmoothMotion1Radio", L"avoidJudder"},
};

}  // namespace

// The radios appear in the reverse order of kModes, from the rarest use to constant use; the
// tables find them by name, so the screen order is free.
void BuildSmoothMotionTab(TFRaveloSettings& f, TabSheet& page) {
  auto* check = AddCheck(f, &page, "SmoothMotionCheck", L"enable smooth motion frame rate conversion", 16, 16, 440);
  check->OnClick = [&f](Control& s) { f.SmoothMotionCheckClick(&s); };
  auto* group = AddGroup(f, &page, "SmoothMotionModeGroup", L"use smooth motion", 16, 46, 455, 96);
  AddRadio(f, group, "SmoothMotion1Radio", L"only if there would be motion judder without it", 14, 22, 430);
  AddRadio(f, group, "SmoothMotion2Radio",
           L"... or if the refresh rate is an exact multiple of the frame rate", 14, 44, 430);
  AddRadio(f, group, "SmoothMotion3Radio", L"always", 14, 66, 430);
}

void LoadSmoothMotionTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("SmoothMotionCheck"), folder, "smoothMotionEnabled");
  // Only the two exact texts choose radios 3 and 2; anything else means radio 1.
  LoadRadioGroup(f, std::span(kModes, 2), FindStr(folder, "smoothMotionMode").get(), "SmoothMotion1Radio");
  // Sets the radios' enabled state once the check box has its loaded value.
  f.SmoothMotionCheckClick(nullptr);
}

void WriteSmoothMotionTab(TFRaveloSettings& f, IFolder* folder) {
  WriteCheck(f.Ctl<CheckBox>("SmoothMotionCheck"), folder, "smoothMotionEnabled");
  // Uses the full table, unlike the loader. An unknown stored text is shown as radio 1 and
  // therefore written back as "avoidJudder".
  if (auto v = FindStr(folder, "smoothMotionMode")) v->SetValue_(CheckedRadioText(f, kModes, L"avoidJudder"));
}

void TFRaveloSettings::SmoothMotionCheckClick(Control* sender) {
  auto& check = Ctl<CheckBox>("SmoothMotionCheck");
  // A disabled box counts as off even when it is checked, so whatever disables the box should call
  // this handler again to update the radios.
  const bool on = check.Enabled() && check.Checked();
  for (const char* r : {"SmoothMotion1Radio", "SmoothMotion2Radio", "SmoothMotion3Radio"})
    Ctl<RadioButton>(r).SetEnabled(on);
  AnyChange(sender);
}
