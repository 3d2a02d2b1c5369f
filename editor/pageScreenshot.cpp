// Screenshot page (folder "screenshots"): zoom or fixed size, what to leave out of the picture,
// and the upscaling algorithm of enlarged screenshots.
#include "treeFormPages.h"

namespace {

// In the order the writer takes them.
constexpr TRadioOption kZooms[] = {
    {"ScreenshotEncodedRadio", L"encoded"}, {"Screenshot50Radio", L"50"},     {"Screenshot100Radio", L"100"},
    {"Screenshot200Radio", L"200"},         {"Screenshot300Radio", L"300"},   {"Screenshot400Radio", L"400"},
    {"Screenshot800Radio", L"800"},         {"Screenshot720Radio", L"720"},   {"Screenshot1080Radio", L"1080"},
    {"Screenshot2160Radio", L"2160"},
};

// Connects a check box with its stored value and caption, so that building, loading and writing
// share one list. The stored values are negative, and so is the group title "create screenshots
// without": a checked box means true and needs no inversion.
struct TLeaveOut {
  const char* box;
  const char* id;
  const wchar_t* caption;
};
// The first four entries fill the left column and the rest the right one. An eighth entry still
// fits, but a ninth would land on top of the fifth.
constexpr TLeaveOut kLeaveOut[] = {
    {"ScreenshotSubtitlesCheck", "dontScreenshotSubtitles", L"subtitles"},
    {"ScreenshotOsdCheck", "dontScreenshotOsd", L"OSD messages"},
    {"ScreenshotArtifactCheck", "dontScreenshotArtifactRemoval", L"artifact removal"},
    {"ScreenshotEnhanceCheck", "dontScreenshotEnhancements", L"image enhancements"},
    {"ScreenshotRefineCheck", "dontScreenshotUpRefinements", L"upscaling refinement"},
    {"ScreenshotShadersCheck", "dontScreenshotShaders", L"custom pixel shaders"},
    {"ScreenshotColorCheck", "dontScreenshotCalibration", L"color, gamma and calibration"},
};

// Item order of ScreenshotImageUpCombo.
constexpr const wchar_t* kUpAlgos[] = {L"VqkSharp",      L"VqkStandard",      L"VqkAa",
                                       L"VqkSharpGrain", L"VqkStandardGrain", L"VqkAaGrain"};
// Index of VqkStandardGrain in kUpAlgos. It has to be adapted when entries are inserted before it.
constexpr int kDefaultUpAlgo = 4;

}  // namespace

// Creates the controls with their handlers but sets no states; LoadScreenshotTab does that. The
// radio names must match those in kZooms, because loading, writing and enabling find the buttons
// by these names.
void BuildScreenshotTab(TFRaveloSettings& f, TabSheet& page) {
  auto* zoom = AddCheck(f, &page, "ScreenshotZoomCheck", L"create screenshots with a custom zoom factor", 16, 12, 440);
  zoom->OnClick = [&f](Control& s) { f.ScreenshotZoomCheckClick(&s); };

  auto* zooms = AddGroup(f, &page, "ScreenshotZoomGroup", L"zoom factor / size", 16, 36, 455, 114);
  AddRadio(f, zooms, "ScreenshotEncodedRadio", L"encoded video size", 14, 22, 140);
  AddRadio(f, zooms, "Screenshot50Radio", L"50%", 14, 44, 140);
  AddRadio(f, zooms, "Screenshot100Radio", L"100%", 14, 66, 140);
  AddRadio(f, zooms, "Screenshot200Radio", L"200%", 14, 88, 140);
  AddRadio(f, zooms, "Screenshot300Radio", L"300%", 196, 22, 100);
  AddRadio(f, zooms, "Screenshot400Radio", L"400%", 196, 44, 100);
  AddRadio(f, zooms, "Screenshot800Radio", L"800%", 196, 66, 100);
  AddRadio(f, zooms, "Screenshot720Radio", L"720p", 320, 22, 120);
  AddRadio(f, zooms, "Screenshot1080Radio", L"1080p", 320, 44, 120);
  AddRadio(f, zooms, "Screenshot2160Radio", L"2160p", 320, 66, 120);

  auto* leave = AddGroup(f, &page, "ScreenshotLeaveOutGroup", L"create screenshots without", 16, 160, 455, 114);
  // Entry 5 gets x = 196 and y = 22 + 1 * 22 = 44. The left column is narrower, 176 pixels from x
  // = 14, so that it ends at 190, before the right one begins.
  for (size_t i = 0; i < std::size(kLeaveOut); ++i)
    AddCheck(f, leave, kLeaveOut[i].box, kLeaveOut[i].caption, i < 4 ? 14 : 196, 22 + static_cast<int>(i % 4) * 22,
             i < 4 ? 176 : 252);

  auto* hq = AddCheck(f, &page, "ScreenshotHqScalingCheck", L"use high quality upscaling for enlarged screenshots:",
                      16, 288, 440);
  hq->OnClick = [&f](Control& s) { f.ScreenshotHqScalingCheckClick(&s); };
  auto* combo = f.Add<ComboBox>(ControlArgs{"ScreenshotImageUpCombo", L"", 34, 311, 250, 21, &page});
  // The captions must keep the order of kUpAlgos, since only the item index links the two: item 3
  // is "VQK sharp + added grain" here and VqkSharpGrain there.
  combo->SetItems({L"VQK sharp", L"VQK standard", L"VQK anti-alias", L"VQK sharp + added grain",
                   L"VQK standard + added grain", L"VQK anti-alias + added grain"});
  combo->OnChange = [&f](Control& s) { f.AnyChange(&s); };
}

void LoadScreenshotTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("ScreenshotZoomCheck"), folder, "customScreenshotZoom");
  // The fallback radio matches the L"100" that the writer uses when it has no checked radio to go
  // by.
  LoadRadioGroup(f, kZooms, FindStr(folder, "screenshotZoom").get(), "Screenshot100Radio");
  // The last argument is true for the OSD entry alone. The comparison goes through string_view to
  // compare the characters; two plain char pointers would compare addresses.
  for (const TLeaveOut& l : kLeaveOut)
    LoadCheck(f.Ctl<CheckBox>(l.box), folder, l.id, std::string_view(l.id) == "dontScreenshotOsd");
  auto& hq = f.Ctl<CheckBox>("ScreenshotHqScalingCheck");
  LoadCheck(hq, folder, "screenshotHqScaling");
  auto& combo = f.Ctl<ComboBox>("ScreenshotImageUpCombo");
  // Done directly here, as loading does not call ScreenshotHqScalingCheckClick. It has to follow
  // the loading of the box it reads.
  combo.SetEnabled(hq.Checked());
  // Starts from the default, so a missing value or an unknown text leaves item 4 selected. Such an
  // unknown text is then replaced by VqkStandardGrain when the page is written.
  int item = kDefaultUpAlgo;
  if (auto v = FindStr(folder, "screenshotLumaUpAlgo"))
    for (int i = 0; i < static_cast<int>(std::size(kUpAlgos)); ++i)
      if (v->GetValue() == kUpAlgos[i]) item = i;
  combo.SetItemIndex(item);
  // Called last to enable or disable the ten zoom radios by the loaded check box; it also calls
  // AnyChange.
  f.ScreenshotZoomCheckClick(nullptr);
}

// Stores the page without testing for a change first. Each string is set only if its value exists
// in the folder, so nothing is added to a folder that lacks it.
void WriteScreenshotTab(TFRaveloSettings& f, IFolder* folder) {
  WriteCheck(f.Ctl<CheckBox>("ScreenshotZoomCheck"), folder, "customScreenshotZoom");
  if (auto v = FindStr(folder, "screenshotZoom")) v->SetValue_(CheckedRadioText(f, kZooms, L"100"));
  for (const TLeaveOut& l : kLeaveOut) WriteCheck(f.Ctl<CheckBox>(l.box), folder, l.id);
  WriteCheck(f.Ctl<CheckBox>("ScreenshotHqScalingCheck"), folder, "screenshotHqScaling");
  if (auto v = FindStr(folder, "screenshotLumaUpAlgo")) {
    const int item = f.Ctl<ComboBox>("ScreenshotImageUpCombo").ItemIndex();
    // The range test covers a combo without a selection, whose negative index would otherwise read
    // before the start of kUpAlgos.
    v->SetValue_(item >= 0 && item < static_cast<int>(std::size(kUpAlgos)) ? kUpAlgos[item]
                                                                             : kUpAlgos[kDefaultUpAlgo]);
  }
}

// Only the enabled state of the radios follows the box. Which radio is checked stays untouched, so
// the chosen zoom survives switching the box off and on.
void TFRaveloSettings::ScreenshotZoomCheckClick(Control*) {
  const bool on = Ctl<CheckBox>("ScreenshotZoomCheck").Checked();
  for (const TRadioOption& z : kZooms) Ctl<RadioButton>(z.radio).SetEnabled(on);
  AnyChange(nullptr);
}

// The same pattern for the upscaling combo, which keeps its selected item while disabled. As in
// the zoom handler the sender is ignored, and AnyChange gets null even after a real click.
void TFRaveloSettings::ScreenshotHqScalingCheckClick(Control*) {
  Ctl<ComboBox>("ScreenshotImageUpCombo").SetEnabled(Ctl<CheckBox>("ScreenshotHqScalingCheck").Checked());
  AnyChange(nullptr);
}
