// Stereo 3D page (folder "3dSettings"): 3D playback and the operating system's stereo 3D switch.
#include "treeFormPages.h"

namespace {

// Checks one of a pair of radios by a boolean (missing: the given default).
void LoadPair(TFRaveloSettings& f, IFolder* folder, const char* id, const char* onRadio, const char* offRadio,
              bool missing) {
  // Only the radio that applies is checked; clearing its partner is left to the grouping of the
  // radio buttons.
  auto v = FindBool(folder, id);
  const bool on = v ? v->GetValue() : missing;
  f.Ctl<RadioButton>(on ? onRadio : offRadio).SetChecked(true);
}

// Builds the group for one kind of content, so that the 2D and the 3D group differ only in
// position, title and control names. The group is named after its check box, for example
// "Play2dCheckGroup".
void AddPlayGroup(TFRaveloSettings& f, TabSheet& page, int y, const wchar_t* title, const char* check,
                  const char* enable, const char* disable) {
  auto* group = AddGroup(f, &page, (std::string(check) + "Group").c_str(), title, 16, y, 455, 94);
  auto* c = AddCheck(f, group, check, L"change the OS stereo 3d setting:", 14, 22, 420);
  // The check box enables other controls and so goes to Thr3dClick. The two radios control nothing
  // else on the page and are bound to DebandCheckClick instead.
  c->OnClick = [&f](Control& s) { f.Thr3dClick(&s); };
  for (auto [name, caption, ry] : {std::tuple{enable, L"enable OS stereo 3d support", 44},
                                   std::tuple{disable, L"disable OS stereo 3d support", 66}})
    AddRadio(f, group, name, caption, 34, ry, 400)->OnClick = [&f](Control& s) { f.DebandCheckClick(&s); };
}

}  // namespace

void BuildThr3dTab(TFRaveloSettings& f, TabSheet& page) {
  // The form binds this box to the display mode changer's handler, which also records the change.
  AddCheck(f, &page, "Thr3dCheck", L"enable stereo 3d playback", 16, 16, 440)->OnClick = [&f](Control& s) {
    f.EnableDisplayModeChangerCheckClick(&s);
  };
  AddPlayGroup(f, page, 46, L"when playing 2D content", "Play2dCheck", "Enable2dRadio", "Disable2dRadio");
  AddPlayGroup(f, page, 150, L"when playing 3D content", "Play3dCheck", "Enable3dRadio", "Disable3dRadio");
  AddCheck(f, &page, "Restore3dCheck", L"restore the original OS stereo 3d setting when the player closes",
           16, 256, 455)
      ->OnClick = [&f](Control& s) { f.DebandCheckClick(&s); };
}

// Loads both check boxes and both radio pairs first and calls Thr3dClick at the end, because that
// handler derives the enabled states from the boxes.
void LoadThr3dTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("Thr3dCheck"), folder, "3d", true);
  LoadCheck(f.Ctl<CheckBox>("Play2dCheck"), folder, "play2dAction");
  // The defaults differ: without stored values, the 2D pair shows "disable" and the 3D pair shows
  // "enable".
  LoadPair(f, folder, "play2dEnable", "Enable2dRadio", "Disable2dRadio", false);
  LoadCheck(f.Ctl<CheckBox>("Play3dCheck"), folder, "play3dAction");
  LoadPair(f, folder, "play3dEnable", "Enable3dRadio", "Disable3dRadio", true);
  LoadCheck(f.Ctl<CheckBox>("Restore3dCheck"), folder, "restore3d");
  f.Thr3dClick(nullptr);
}

void WriteThr3dTab(TFRaveloSettings& f, IFolder* folder) {
  WriteCheck(f.Ctl<CheckBox>("Thr3dCheck"), folder, "3d");
  WriteCheck(f.Ctl<CheckBox>("Play2dCheck"), folder, "play2dAction");
  // The enabling radio alone stands for the pair: its state is the boolean, so a checked
  // Disable2dRadio needs no write of its own.
  WriteRadio(f.Ctl<RadioButton>("Enable2dRadio"), FindBool(folder, "play2dEnable").get());
  WriteCheck(f.Ctl<CheckBox>("Play3dCheck"), folder, "play3dAction");
  WriteRadio(f.Ctl<RadioButton>("Enable3dRadio"), FindBool(folder, "play3dEnable").get());
  WriteCheck(f.Ctl<CheckBox>("Restore3dCheck"), folder, "restore3d");
}

// Each action box enables its own two radios, independently of the other and of Thr3dCheck. The
// chosen radio is kept while it is disabled.
void TFRaveloSettings::Thr3dClick(Control*) {
  const bool play2d = Ctl<CheckBox>("Play2dCheck").Checked();
  const bool play3d = Ctl<CheckBox>("Play3dCheck").Checked();
  Ctl<RadioButton>("Enable2dRadio").SetEnabled(play2d);
  Ctl<RadioButton>("Disable2dRadio").SetEnabled(play2d);
  Ctl<RadioButton>("Enable3dRadio").SetEnabled(play3d);
  Ctl<RadioButton>("Disable3dRadio").SetEnabled(play3d);
  // Restoring makes sense as soon as one of the actions may change the OS setting, so one checked
  // box is enough.
  Ctl<CheckBox>("Restore3dCheck").SetEnabled(play2d || play3d);
  AnyChange(nullptr);
}
