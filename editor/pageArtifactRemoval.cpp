// Artifact removal page (folder "artifactRemoval"): debanding with a strength for normal scenes
// and one for fades, deringing, deblocking and random noise reduction.
#include "optionPages.h"

namespace {

// Lays out the artifact removal page, moves its settings between controls and folder, and greys
// out whatever depends on an unticked box. Loading ends by remembering the page's state, and
// writing does nothing until that state has changed. Clicks on the boxes that govern others first
// refresh the enabling and then report the change; a click on the debanding controls may also
// raise the fade strength. The radio names here are indexed by the stored level, 0 to 2.
constexpr const char* kLevels[] = {"Deband0Radio", "Deband1Radio", "Deband2Radio"};
constexpr const char* kFades[] = {"DebandFade0Radio", "DebandFade1Radio", "DebandFade2Radio"};
// The stored texts, in the order of the quality combo's items. They differ from the captions
// there: "med" is shown as "medium" and "veryHigh" as "very high".
constexpr const wchar_t* kQualities[] = {L"low", L"med", L"high", L"veryHigh"};

// The strength during fades can never be chosen below the normal strength.
void DebandEnabling(TFRaveloSettings& f) {
  // Sets only which radios can be clicked and leaves the selection alone; DebandCheckClick moves
  // it. Low allows all three fade strengths, medium allows medium and high, and high allows only
  // high.
  const bool on = IsChecked(f, "DebandCheck");
  EnableControls(
      f, {"Deband0Radio", "Deband1Radio", "Deband2Radio", "DebandStrengthLabel", "DebandFadeLabel", "DebandFade2Radio"},
      on);
  f.Ctl<RadioButton>("DebandFade0Radio").SetEnabled(on && IsChecked(f, "Deband0Radio"));
  f.Ctl<RadioButton>("DebandFade1Radio").SetEnabled(on && !IsChecked(f, "Deband2Radio"));
}

void DeblockEnabling(TFRaveloSettings& f) {
  const bool on = IsChecked(f, "DeblockCheck");
  EnableControls(f,
                 {"DeblockStrengthLabel", "DeblockStrengthEdit", "DeblockStrengthUpDown", "DeblockQualityLabel",
                  "DeblockChromaCheck", "DeblockFreeCheck"},
                 on);
  // Not in the list above because it depends on two boxes: the quality can be chosen only while
  // deblocking is on and the "free" box is off.
  f.Ctl<ComboBox>("DeblockQualityCombo").SetEnabled(on && !IsChecked(f, "DeblockFreeCheck"));
}

void DenoiseEnabling(TFRaveloSettings& f) {
  EnableControls(f, {"DenoiseStrengthLabel", "DenoiseStrengthEdit", "DenoiseStrengthUpDown", "DenoiseChromaCheck"},
                 IsChecked(f, "DenoiseCheck"));
}

void AddRadioRow(TFRaveloSettings& f, Control* parent, const char* panelName, int x, int y,
                 std::initializer_list<std::pair<const char*, const wchar_t*>> radios, bool deband) {
  // Each row has its own panel, so the level radios and the fade radios do not share a parent.
  auto* panel = f.Add<Panel>(ControlArgs{panelName, L"", x, y, 270, 20, parent});
  int rx = 0;
  for (auto [name, caption] : radios) {
    auto* r = AddRadio(f, panel, name, caption, rx, 1, 86);
    // Only the level row needs this handler, since a new level changes which fade strengths are
    // allowed.
    if (deband) r->OnClick = [&f](Control& s) { f.DebandCheckClick(&s); };
    // Radios 86 pixels wide at 0, 90 and 180 end at 266, inside the panel's 270.
    rx += 90;
  }
}

}  // namespace

void BuildArtifactTab(TFRaveloSettings& f, TabSheet& page) {
  auto* deband = AddGroup(f, &page, "DebandGroup", L"debanding", 16, 4, 455, 98);
  // Boxes that govern other controls get a handler of their own in this way; the remaining ones
  // stay as AddCheck made them.
  AddCheck(f, deband, "DebandCheck", L"reduce &banding artifacts", 12, 20, 300)->OnClick = [&f](Control& s) {
    f.DebandCheckClick(&s);
  };
  AddLabel(f, deband, "DebandStrengthLabel", L"default strength:", 30, 46);
  AddRadioRow(f, deband, "DebandLevelPanel", 180, 44,
              {{"Deband0Radio", L"&low"}, {"Deband1Radio", L"&medium"}, {"Deband2Radio", L"&high"}}, true);
  AddLabel(f, deband, "DebandFadeLabel", L"strength during fades:", 30, 72);
  AddRadioRow(f, deband, "DebandFadePanel", 180, 70,
              {{"DebandFade0Radio", L"lo&w"}, {"DebandFade1Radio", L"med&ium"}, {"DebandFade2Radio", L"hi&gh"}}, false);

  auto* dering = AddGroup(f, &page, "DeringGroup", L"deringing", 16, 108, 455, 68);
  AddCheck(f, dering, "DeringCheck", L"reduce &ringing artifacts", 12, 20, 300)->OnClick = [&f](Control& s) {
    f.DeringCheckClick(&s);
  };
  AddCheck(f, dering, "DeringFullCheck", L"remove &dark halos around bright edges, too", 30, 42, 400);

  auto* deblock = AddGroup(f, &page, "DeblockGroup", L"compression artifacts", 16, 182, 455, 98);
  AddCheck(f, deblock, "DeblockCheck", L"reduce &compression artifacts", 12, 20, 300)->OnClick = [&f](Control& s) {
    f.DeblockCheckClick(&s);
  };
  AddLabel(f, deblock, "DeblockStrengthLabel", L"strength:", 30, 46);
  AddStrength(f, deblock, "DeblockStrengthUpDown", 1, 14, sfInteger, 96, 43, 32);
  AddCheck(f, deblock, "DeblockChromaCheck", L"process chr&oma channels, too", 200, 45, 240);
  AddLabel(f, deblock, "DeblockQualityLabel", L"&quality:", 30, 72);
  // Keep these items in the order of kQualities, as loading and writing match the two by index.
  AddList(f, deblock, "DeblockQualityCombo", 96, 69, 92, {L"low", L"medium", L"high", L"very high"});
  // Shares the deblocking box's handler because it also decides whether the quality combo is
  // enabled.
  AddCheck(f, deblock, "DeblockFreeCheck", L"only if it comes for &free", 200, 71, 240)->OnClick = [&f](Control& s) {
    f.DeblockCheckClick(&s);
  };

  auto* denoise = AddGroup(f, &page, "DenoiseGroup", L"random noise", 16, 286, 455, 74);
  AddCheck(f, denoise, "DenoiseCheck", L"reduce random &noise", 12, 20, 300)->OnClick = [&f](Control& s) {
    f.DenoiseCheckClick(&s);
  };
  AddLabel(f, denoise, "DenoiseStrengthLabel", L"strength:", 30, 46);
  AddStrength(f, denoise, "DenoiseStrengthUpDown", 1, 10, sfInteger, 96, 43, 32);
  AddCheck(f, denoise, "DenoiseChromaCheck", L"process chroma channels, &too", 200, 45, 240);
}

void LoadArtifactTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("DebandCheck"), folder, "debandActive");
  auto level = FindInt(folder, "debandLevel");
  // A missing level counts as 0, and the next line shows any number other than 1 or 2 as low.
  const int l = level ? level->GetValue() : 0;
  f.Ctl<RadioButton>(kLevels[l == 1 || l == 2 ? l : 0]).SetChecked(true);
  auto fade = FindInt(folder, "debandFadeLevel");
  const int fl = fade ? fade->GetValue() : 0;
  // Unlike the level, an unknown number here shows as high: a stored 5 selects radio 2, while a
  // missing value selects low.
  f.Ctl<RadioButton>(kFades[fl == 0 || fl == 1 ? fl : 2]).SetChecked(true);
  DebandEnabling(f);  // from the loaded level, without correcting the fade strength
  LoadCheck(f.Ctl<CheckBox>("DeringCheck"), folder, "deringActive");
  LoadCheck(f.Ctl<CheckBox>("DeringFullCheck"), folder, "deringFull");
  // The same rule as in DeringCheckClick, applied here so that the page opens with the right
  // enabling.
  f.Ctl<CheckBox>("DeringFullCheck").SetEnabled(IsChecked(f, "DeringCheck"));
  LoadCheck(f.Ctl<CheckBox>("DeblockCheck"), folder, "deblockLumaActive");
  LoadCheck(f.Ctl<CheckBox>("DeblockChromaCheck"), folder, "deblockChromaActive");
  LoadCheck(f.Ctl<CheckBox>("DeblockFreeCheck"), folder, "deblockWhenFree", true);
  LoadStrength(f, "DeblockStrengthUpDown", folder, "deblockStrength", 1);
  // A missing or unknown text shows as item 1, medium.
  int quality = 1;
  if (auto q = FindStr(folder, "deblockQuality"))
    for (int i = 0; i < 4; ++i)
      if (q->GetValue() == kQualities[i]) quality = i;
  f.Ctl<ComboBox>("DeblockQualityCombo").SetItemIndex(quality);
  DeblockEnabling(f);
  LoadCheck(f.Ctl<CheckBox>("DenoiseCheck"), folder, "denoiseLumaActive");
  LoadCheck(f.Ctl<CheckBox>("DenoiseChromaCheck"), folder, "denoiseChromaActive");
  LoadStrength(f, "DenoiseStrengthUpDown", folder, "denoiseStrength", 1);
  DenoiseEnabling(f);
  // Has to stay the last step, so that the remembered state covers all the controls loaded above.
  RememberLoadedPage(f, "ArtifactTab");
}

void WriteArtifactTab(TFRaveloSettings& f, IFolder* folder) {
  // Without this guard, a stored value the page cannot show, such as a level of 5, would be
  // replaced by the one shown in its place.
  if (!PageChangedSinceLoad(f, "ArtifactTab")) return;
  WriteCheck(f.Ctl<CheckBox>("DebandCheck"), folder, "debandActive");
  // As in the other branches, a value missing from the folder is not created.
  if (auto v = FindInt(folder, "debandLevel"))
    v->SetValue_(IsChecked(f, "Deband1Radio") ? 1 : IsChecked(f, "Deband2Radio") ? 2 : 0);
  // With neither of the first two radios checked the fade level is written as 2, whereas the
  // normal level above falls back to 0.
  if (auto v = FindInt(folder, "debandFadeLevel"))
    v->SetValue_(IsChecked(f, "DebandFade0Radio") ? 0 : IsChecked(f, "DebandFade1Radio") ? 1 : 2);
  WriteCheck(f.Ctl<CheckBox>("DeringCheck"), folder, "deringActive");
  WriteCheck(f.Ctl<CheckBox>("DeringFullCheck"), folder, "deringFull");
  WriteCheck(f.Ctl<CheckBox>("DeblockCheck"), folder, "deblockLumaActive");
  WriteCheck(f.Ctl<CheckBox>("DeblockChromaCheck"), folder, "deblockChromaActive");
  WriteCheck(f.Ctl<CheckBox>("DeblockFreeCheck"), folder, "deblockWhenFree");
  WriteStrength(f, "DeblockStrengthUpDown", folder, "deblockStrength");
  if (auto v = FindStr(folder, "deblockQuality")) {
    const int item = f.Ctl<ComboBox>("DeblockQualityCombo").ItemIndex();
    // The index is checked before it is used on the array, and no selection writes "med". The
    // quality is written even while its combo is greyed out.
    v->SetValue_(item >= 0 && item < 4 ? kQualities[item] : L"med");
  }
  WriteCheck(f.Ctl<CheckBox>("DenoiseCheck"), folder, "denoiseLumaActive");
  WriteCheck(f.Ctl<CheckBox>("DenoiseChromaCheck"), folder, "denoiseChromaActive");
  WriteStrength(f, "DenoiseStrengthUpDown", folder, "denoiseStrength");
}

void TFRaveloSettings::DebandCheckClick(Control* sender) {
  // Also the handler of the stereo 3D page's radios, where only the change writer matters; the
  // debanding controls exist only once their page has been made.
  if (Find<CheckBox>("DebandCheck")) {
    DebandEnabling(*this);
    // Raises a fade strength that has fallen below the level: choosing medium turns a low fade
    // into medium, and choosing high turns low or medium into high. Lowering the level leaves the
    // fade as it is.
    if (IsChecked(*this, "Deband1Radio") && IsChecked(*this, "DebandFade0Radio"))
      Ctl<RadioButton>("DebandFade1Radio").SetChecked(true);
    else if (IsChecked(*this, "Deband2Radio") && !IsChecked(*this, "DebandFade2Radio"))
      Ctl<RadioButton>("DebandFade2Radio").SetChecked(true);
  }
  // Comes last, so that a corrected fade strength is already in place when the change is reported.
  AnyChange(sender);
}

void TFRaveloSettings::DeringCheckClick(Control* sender) {
  Ctl<CheckBox>("DeringFullCheck").SetEnabled(IsChecked(*this, "DeringCheck"));
  AnyChange(sender);
}

void TFRaveloSettings::DeblockCheckClick(Control* sender) {
  // Serves both the deblocking box and the "free" box, so it works out the whole group anew
  // instead of looking at the sender.
  DeblockEnabling(*this);
  AnyChange(sender);
}

void TFRaveloSettings::DenoiseCheckClick(Control* sender) {
  // The enabling is taken from the box's present state, just as when the page is loaded.
  DenoiseEnabling(*this);
  AnyChange(sender);
}
