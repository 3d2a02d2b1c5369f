// Windowed mode page (folder "windowedTweaks"): new or old rendering path, frames presented in
// advance or backbuffers, and when to flush the GPU queue.
#include "optionPages.h"

// Loads and stores two frame counts, one for each rendering path, while a single combo edits
// whichever belongs to the chosen path. Both counts live in form fields between load and write, so
// switching paths back and forth loses neither. Loading has to fill these fields before it runs
// NewWindowedPathCheckClick, which hands them to FillFrameCountCombo.
void BuildWindowedTweakTab(TFRaveloSettings& f, TabSheet& page) { BuildPresentPath(f, page, "", 12); }

void LoadWindowedTweakTab(TFRaveloSettings& f, IFolder* folder) {
  auto old = FindBool(folder, "oldWindowedPath");
  // The box has the opposite sense of the stored flag; a missing flag counts as the new path.
  f.Ctl<CheckBox>("NewWindowedPathCheck").SetChecked(!(old && old->GetValue()));
  auto pre = FindInt(folder, "preRenderFramesWindowed");
  f.FWindowedPrePresents = pre ? pre->GetValue() : 8;
  auto back = FindInt(folder, "backbufferCount");
  f.FWindowedBackbuffers = back ? back->GetValue() : 3;
  f.NewWindowedPathCheckClick(&f.Ctl<CheckBox>("NewWindowedPathCheck"));
  LoadFlushCombos(f, folder, "");
  RememberLoadedPage(f, "WindowedTweakTab");
}

void WriteWindowedTweakTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "WindowedTweakTab")) return;
  if (auto v = FindBool(folder, "oldWindowedPath")) v->SetValue(!IsChecked(f, "NewWindowedPathCheck"));
  if (auto v = FindInt(folder, "preRenderFramesWindowed")) v->SetValue_(f.FWindowedPrePresents);
  if (auto v = FindInt(folder, "backbufferCount")) v->SetValue_(f.FWindowedBackbuffers);
  WriteFlushCombos(f, folder, "");
}

void TFRaveloSettings::NewWindowedPathCheckClick(Control* sender) {
  FillFrameCountCombo(*this, "", FWindowedPrePresents, FWindowedBackbuffers);
  AnyChange(sender);
}

void TFRaveloSettings::BackbufferNoComboChange(Control* sender) {
  const int item = Ctl<ComboBox>("BackbufferNoCombo").ItemIndex();
  // The check box decides which count the item goes to. For backbuffers item 2 stores 3, while
  // pre-presents are converted by PrePresentsOfItem.
  if (IsChecked(*this, "NewWindowedPathCheck"))
    FWindowedPrePresents = PrePresentsOfItem(item);
  else
    FWindowedBackbuffers = item + 1;
  AnyChange(sender);
}
