// Deinterlacing page (folder "deinterlacing"): automatic activation, what to do when in doubt,
// forcing film or video mode, and looking only at the frame centre.
#include "optionPages.h"

// Builds the deinterlacing options page, fills its controls from a settings folder and writes them
// back. Loading puts the stored values into the check boxes and radio buttons, runs both click
// handlers so that the dependent radios are enabled or greyed to match, and then registers the
// page as loaded. Writing stores nothing when PageChangedSinceLoad reports no change. The single
// contentType string is spread over one check box and two radios, so loading and writing must stay
// mirror images.
void BuildDeinterlacingTab(TFRaveloSettings& f, TabSheet& page) {
  AddCheck(f, &page, "ActivateDeinterlacingCheck", L"automatically &activate deinterlacing when needed", 16, 12, 440)
      ->OnClick = [&f](Control& s) { f.ActivateDeinterlacingCheckClick(&s); };
  auto* doubt = AddGroup(f, &page, "IfInDoubtGroup", L"if in doubt", 34, 36, 437, 70);
  AddRadio(f, doubt, "IfInDoubtOnRadio", L"&deinterlace", 12, 20, 400);
  AddRadio(f, doubt, "IfInDoubtOffRadio", L"d&on't deinterlace", 12, 42, 400);
  AddCheck(f, &page, "DisableAutoContentTypeCheck", L"disable automatic source &type detection", 16, 122, 440)
      ->OnClick = [&f](Control& s) { f.DisableAutoContentTypeCheckClick(&s); };
  auto* type = AddGroup(f, &page, "ContentTypeGroup", L"source type", 34, 146, 437, 70);
  AddRadio(f, type, "FilmModeRadio", L"force &film mode", 12, 20, 400);
  AddRadio(f, type, "VideoModeRadio", L"force &video mode", 12, 42, 400);
  AddCheck(f, &page, "ScanPartialFrameCheck", L"only look at pixels in the frame &center", 16, 232, 440);
}

void LoadDeinterlacingTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("ActivateDeinterlacingCheck"), folder, "autoActivateDeinterlacing", true);
  auto doubt = FindBool(folder, "ifInDoubtDeinterlace");
  // A missing value counts as false, so one of the two radios is checked in either case.
  f.Ctl<RadioButton>(doubt && doubt->GetValue() ? "IfInDoubtOnRadio" : "IfInDoubtOffRadio").SetChecked(true);
  f.ActivateDeinterlacingCheckClick(nullptr);
  auto type = FindStr(folder, "contentType");
  const std::wstring text = type ? type->GetValue() : std::wstring();
  f.Ctl<CheckBox>("DisableAutoContentTypeCheck").SetChecked(text == L"film" || text == L"video");
  // Film is preselected for "auto", empty or other text; the choice has no effect while the check
  // box above is off.
  f.Ctl<RadioButton>(text == L"video" ? "VideoModeRadio" : "FilmModeRadio").SetChecked(true);
  f.DisableAutoContentTypeCheckClick(&f.Ctl<CheckBox>("DisableAutoContentTypeCheck"));
  LoadCheck(f.Ctl<CheckBox>("ScanPartialFrameCheck"), folder, "scanPartialFrame", true);
  // Stays last, when the controls already hold their loaded state, because the write function
  // relies on the comparison with it.
  RememberLoadedPage(f, "DeinterlacingTab");
}

void WriteDeinterlacingTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "DeinterlacingTab")) return;
  WriteCheck(f.Ctl<CheckBox>("ActivateDeinterlacingCheck"), folder, "autoActivateDeinterlacing");
  WriteRadio(f.Ctl<RadioButton>("IfInDoubtOnRadio"), FindBool(folder, "ifInDoubtDeinterlace").get());
  // The radios count only while detection is disabled: box on with film selected stores "film",
  // box off stores "auto" whichever radio is selected.
  if (auto v = FindStr(folder, "contentType"))
    v->SetValue_(!IsChecked(f, "DisableAutoContentTypeCheck") ? L"auto"
                 : IsChecked(f, "FilmModeRadio")              ? L"film"
                                                              : L"video");
  WriteCheck(f.Ctl<CheckBox>("ScanPartialFrameCheck"), folder, "scanPartialFrame");
  // Deinterlacing always runs in its own thread from now on.
  if (auto v = FindBool(folder, "deinterlaceThread")) v->SetValue(true);
}

void TFRaveloSettings::ActivateDeinterlacingCheckClick(Control* sender) {
  EnableControls(*this, {"IfInDoubtOnRadio", "IfInDoubtOffRadio"}, IsChecked(*this, "ActivateDeinterlacingCheck"));
  AnyChange(sender);
}

void TFRaveloSettings::DisableAutoContentTypeCheckClick(Control* sender) {
  EnableControls(*this, {"FilmModeRadio", "VideoModeRadio"}, IsChecked(*this, "DisableAutoContentTypeCheck"));
  AnyChange(sender);
}
