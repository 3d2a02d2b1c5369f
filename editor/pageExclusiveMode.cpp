// Exclusive mode page (folder "exclusiveSettings"): the seek bar, the delayed switch, new or old
// rendering path, frames presented in advance or backbuffers, and when to flush the GPU queue.
#include "optionPages.h"

namespace {

// Options of an older presentation path that this page switches off whenever it writes.
constexpr const char* kRetired[][2] = {{"PresentThreadCheck", "presentThread"},
                                       {"AvoidGlitchesCheck", "avoidGlitches"},
                                       {"OvershootLatencyCheck", "overshootMaxLatency"}};

}  // namespace

void BuildExclusiveTweakTab(TFRaveloSettings& f, TabSheet& page) {
  AddCheck(f, &page, "SeekbarCheck", L"show seek bar in &exclusive mode", 16, 12, 440);
  AddCheck(f, &page, "ExclDelayCheck", L"&delay switch to exclusive mode by 3 seconds", 16, 34, 440);
  BuildPresentPath(f, page, "Excl", 64);
  for (auto [box, id] : kRetired) {
    (void)id;
    // These boxes are invisible, but they have to exist: the load, the click handler and the write
    // look them up by name.
    AddCheck(f, &page, box, L"", 16, 0, 10)->SetVisible(false);
  }
}

void LoadExclusiveTweakTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("SeekbarCheck"), folder, "enableSeekbar", true);
  LoadCheck(f.Ctl<CheckBox>("ExclDelayCheck"), folder, "exclusiveDelay", true);
  auto old = FindBool(folder, "oldExclusivePath");
  // The setting is stored the other way round: "oldExclusivePath" on means the box is off, and a
  // missing value selects the new path.
  f.Ctl<CheckBox>("NewExclPathCheck").SetChecked(!(old && old->GetValue()));
  for (auto [box, id] : kRetired) f.Ctl<CheckBox>(box).SetEnabled(IsChecked(f, "NewExclPathCheck"));
  auto pre = FindInt(folder, "preRenderFrames");
  // Both counts are kept in the form because one combo shows either of them, depending on the
  // path. Missing values give 8 frames and 3 backbuffers.
  f.FExclPrePresents = pre ? pre->GetValue() : 8;
  auto back = FindInt(folder, "backbufferCountExcl");
  f.FExclBackbuffers = back ? back->GetValue() : 3;
  // Fills the combo from the two counts, so they must be set before this call.
  f.NewExclPathCheckClick(&f.Ctl<CheckBox>("NewExclPathCheck"));
  LoadFlushCombos(f, folder, "Excl");
  // Comes last so that the remembered state includes everything loaded above;
  // WriteExclusiveTweakTab compares against it.
  RememberLoadedPage(f, "ExclusiveTweakTab");
}

void WriteExclusiveTweakTab(TFRaveloSettings& f, IFolder* folder) {
  // Without this test, writing an untouched page would already switch off the retired options.
  if (!PageChangedSinceLoad(f, "ExclusiveTweakTab")) return;
  WriteCheck(f.Ctl<CheckBox>("SeekbarCheck"), folder, "enableSeekbar");
  WriteCheck(f.Ctl<CheckBox>("ExclDelayCheck"), folder, "exclusiveDelay");
  if (auto v = FindBool(folder, "oldExclusivePath")) v->SetValue(!IsChecked(f, "NewExclPathCheck"));
  for (auto [box, id] : kRetired) WriteCheck(f.Ctl<CheckBox>(box), folder, id);
  // Both counts are written whichever path is active, so switching paths doesn't lose the other
  // number.
  if (auto v = FindInt(folder, "preRenderFrames")) v->SetValue_(f.FExclPrePresents);
  if (auto v = FindInt(folder, "backbufferCountExcl")) v->SetValue_(f.FExclBackbuffers);
  WriteFlushCombos(f, folder, "Excl");
}

void TFRaveloSettings::NewExclPathCheckClick(Control* sender) {
  for (auto [box, id] : kRetired) Ctl<CheckBox>(box).SetEnabled(IsChecked(*this, "NewExclPathCheck"));
  // The same combo changes its meaning with the path, so it is filled anew at each click.
  FillFrameCountCombo(*this, "Excl", FExclPrePresents, FExclBackbuffers);
  AnyChange(sender);
}

// Stores the choice in the count that belongs to the active path. On the old path item 0 means one
// backbuffer, so item 2 gives 3.
void TFRaveloSettings::BackbufferNoComboExclChange(Control* sender) {
  const int item = Ctl<ComboBox>("BackbufferNoComboExcl").ItemIndex();
  if (IsChecked(*this, "NewExclPathCheck"))
    FExclPrePresents = PrePresentsOfItem(item);
  else
    FExclBackbuffers = item + 1;
  AnyChange(sender);
}
