// Display modes page (folder "displayModes"): the modes the renderer may switch to, and when it
// switches and restores.
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

// One 16-byte record of "displayModesData": width, height, refresh rate, flags (bit 0 interlaced).
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Starts at the highest byte, so 80 07 00 00 gives 0x780, or 1920. The cast to unsigned char
  // matters: a plain negative char such as 0x80 would sign-extend and set the upper bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
// Appends low byte first, the inverse of Le32: 1080 is 0x438 and becomes 38 04 00 00.
void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The number in front of position end (digits only); 0 when there is none or it is too big.
uint32_t NumberBefore(const std::string& s, size_t begin, size_t end) {
  // A failed conversion, zero and a negative number all end up as 0, so the caller needs a single
  // test for bad input.
  int32_t n = 0;
  return TryStrToIntA(s.substr(begin, end - begin), n) && n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

// Turns records into the comma-separated text of the edit; a tail shorter than 16 bytes is ignored
// and empty data gives empty text. Width 1920, height 1080, rate 23 and flags 0 become "1080p23".
std::wstring DisplayModesText(const std::string& data) {
  std::wstring text;
  for (size_t at = 0; at + 16 <= data.size(); at += 16) {
    const uint32_t w = Le32(data, at), h = Le32(data, at + 4), hz = Le32(data, at + 8), flags = Le32(data, at + 12);
    // The short names need both sizes to match, because ParseDisplayModesText derives the width
    // from the height alone. 1440x1080 must therefore stay in the long form, or it would come back
    // as 1920x1080.
    std::wstring mode = w == 3840 && h == 2160   ? L"2160"
                        : w == 1920 && h == 1080 ? L"1080"
                        : w == 1280 && h == 720  ? L"720"
                                                 : CardToTextW(w) + L"x" + CardToTextW(h);
    mode += (flags & 1) ? L"i" : L"p";
    mode += CardToTextW(hz);
    if (!text.empty()) text += L", ";
    text += mode;
  }
  return text;
}

// Inverse of DisplayModesText. Records are appended while the fields are checked, so after a false
// return data may hold the fields before the bad one and must not be stored.
bool ParseDisplayModesText(const std::wstring& text, std::string& data) {
  std::string s = WideToAnsi(text);
  TidyFieldsA(s, ',');
  data.clear();
  // An empty list is valid and yields empty data, which lets the user clear the stored modes.
  if (s.empty()) return true;
  for (int i = 1, n = FieldCountA(s, ','); i <= n; ++i) {
    const std::string field = TrimTextA(GetFieldA(s, i, ','));
    // The first of the three letters picks the form: "1080p23" stops at p, "3840x2160p60" at x.
    // The match is lower case, so "1080P23" is invalid.
    const size_t letter = field.find_first_of("ipx");
    if (letter == std::string::npos) return false;
    uint32_t w = 0, h = 0;
    size_t rate = letter;
    if (field[letter] == 'x') {
      w = NumberBefore(field, 0, letter);
      // In the long form the height ends at the next i or p; "3840x2160" without a scan letter and
      // rate is rejected.
      rate = field.find_first_of("ip", letter + 1);
      if (rate == std::string::npos) return false;
      h = NumberBefore(field, letter + 1, rate);
    } else {
      h = NumberBefore(field, 0, letter);
      // The short form knows three heights. Any other leaves the width 0 and fails the check
      // below, so 1440 lines have to be written as "2560x1440p60".
      w = h == 2160 ? 3840 : h == 1080 ? 1920 : h == 720 ? 1280 : 0;
    }
    const uint32_t hz = NumberBefore(field, rate + 1, field.size());
    // Zero, negative and unreadable numbers make the text invalid.
    if (w == 0 || h == 0 || hz == 0) return false;
    // The order width, height, rate, flags must match the offsets 0, 4, 8 and 12 that
    // DisplayModesText reads.
    PutLe32(data, w);
    PutLe32(data, h);
    PutLe32(data, hz);
    PutLe32(data, field[rate] == 'i' ? 1 : 0);
  }
  return true;
}

// The control names given here are the keys by which the load, the write and the click handlers
// find the controls, so a renamed control must be renamed there too. The handlers hold a reference
// to the form, which has to outlive the page.
void BuildDisplayModesTab(TFRaveloSettings& f, TabSheet& page) {
  auto* changer = AddCheck(f, &page, "EnableDisplayModeChangerCheck", L"enable automatic display mode changer", 16, 12,
                           440);
  changer->OnClick = [&f](Control& s) { f.EnableDisplayModeChangerCheckClick(&s); };
  AddLabel(f, &page, "DisplayModesListLabel", L"list all display modes (resolution + refresh rate) you want to use:",
           34, 40);
  auto* edit = f.Add<Edit>(ControlArgs{"DisplayModesEdit", L"", 34, 60, 340, 21, &page});
  edit->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  AddLabel(f, &page, "DisplayModesLabel", L"(valid)", 382, 63);
  AddLabel(f, &page, "DisplayModesExampleLabel", L"example: 1080p23, 1080p24, 1080p50, 3840x2160p60", 34, 86)
      ->SetFontColor(GetSysColor(COLOR_GRAYTEXT));
  // The switch radios and the restore radios have separate parent panels, since one radio of each
  // pair is on at the same time.
  auto* switchGroup = f.Add<Panel>(ControlArgs{"SwitchPanel", L"", 34, 112, 420, 46, &page});
  auto* onPlay = AddRadio(f, switchGroup, "SwitchOnPlayRadio", L"switch to matching display mode when playback starts",
                          0, 2, 420);
  onPlay->OnClick = [&f](Control& s) { f.SwitchOnPlayRadioClick(&s); };
  auto* onFull = AddRadio(f, switchGroup, "SwitchOnFullscreenRadio",
                          L"switch to matching display mode when switching to fullscreen", 0, 25, 420);
  // Both radios share one handler, which reads the checked states itself and doesn't depend on
  // which of them was clicked.
  onFull->OnClick = [&f](Control& s) { f.SwitchOnPlayRadioClick(&s); };
  auto* restore = AddCheck(f, &page, "RestoreDisplayModeCheck", L"restore original display mode", 34, 170, 420);
  restore->OnClick = [&f](Control& s) { f.RestoreDisplayModeCheckClick(&s); };
  auto* restoreGroup = f.Add<Panel>(ControlArgs{"RestorePanel", L"", 52, 194, 400, 46, &page});
  AddRadio(f, restoreGroup, "RestoreOnCloseRadio", L"when media player is closed", 0, 2, 400);
  AddRadio(f, restoreGroup, "RestoreOnWindowedRadio", L"when switching back to windowed mode", 0, 25, 400);
  AddCheck(f, &page, "SlowDownCheck", L"treat 25p movies as 24p (requires ReClock)", 34, 252, 420);
  AddCheck(f, &page, "HackD3DCheck", L"hack Direct3D to make it use the display mode", 16, 290, 440);
}

// Fills the page from the folder, with a default for values that are missing, and leaves the
// enabled states to the click handler at the end.
void LoadDisplayModesTab(TFRaveloSettings& f, IFolder* folder) {
  ZetPtr<IFolder> device = folder->Parent();
  // A folder inside a profile is three levels below its device (folder, profile, group, device),
  // otherwise one. The climb skips the profile and its group so that both cases end at the device.
  if (device && device->Type_() == "profile")
    if (ZetPtr<IFolder> group = device->Parent()) device = group->Parent();
  f.FDeviceRoot = device;
  f.StartModesTimer();
  LoadCheck(f.Ctl<CheckBox>("EnableDisplayModeChangerCheck"), folder, "enableDisplayModeChanger", true);
  LoadRadio(f.Ctl<RadioButton>("SwitchOnPlayRadio"), FindBool(folder, "changeDisplayModeOnPlay").get(), true);
  // One stored boolean covers the pair: if it didn't turn on the first radio, the second is the
  // choice. The restore pair below works the same way.
  if (!f.Ctl<RadioButton>("SwitchOnPlayRadio").Checked()) f.Ctl<RadioButton>("SwitchOnFullscreenRadio").SetChecked(true);
  LoadCheck(f.Ctl<CheckBox>("RestoreDisplayModeCheck"), folder, "restoreDisplayMode", true);
  LoadRadio(f.Ctl<RadioButton>("RestoreOnCloseRadio"), FindBool(folder, "restoreDisplayModeOnClose").get(), true);
  if (!f.Ctl<RadioButton>("RestoreOnCloseRadio").Checked()) f.Ctl<RadioButton>("RestoreOnWindowedRadio").SetChecked(true);
  LoadCheck(f.Ctl<CheckBox>("SlowDownCheck"), folder, "slowdown");
  LoadCheck(f.Ctl<CheckBox>("HackD3DCheck"), folder, "hackD3d");
  auto data = ZetCast<IBinaryValue>(folder->FindValue("displayModesData", false));
  f.Ctl<Edit>("DisplayModesEdit").SetText(data ? DisplayModesText(data->GetValue()) : L"");
  // Reset without parsing, because "(invalid)" may still be showing from text typed for another
  // folder.
  f.Ctl<Label>("DisplayModesLabel").SetCaption(L"(valid)");
  // Has to come last: it derives the enabled states from the boxes and radios set above.
  f.EnableDisplayModeChangerCheckClick(nullptr);
}

// Stores the page. The fullscreen and windowed radios have no value of their own, as they are the
// false state of their partner's boolean.
void WriteDisplayModesTab(TFRaveloSettings& f, IFolder* folder) {
  WriteCheck(f.Ctl<CheckBox>("EnableDisplayModeChangerCheck"), folder, "enableDisplayModeChanger");
  WriteRadio(f.Ctl<RadioButton>("SwitchOnPlayRadio"), FindBool(folder, "changeDisplayModeOnPlay").get());
  WriteCheck(f.Ctl<CheckBox>("RestoreDisplayModeCheck"), folder, "restoreDisplayMode");
  WriteRadio(f.Ctl<RadioButton>("RestoreOnCloseRadio"), FindBool(folder, "restoreDisplayModeOnClose").get());
  WriteCheck(f.Ctl<CheckBox>("SlowDownCheck"), folder, "slowdown");
  WriteCheck(f.Ctl<CheckBox>("HackD3DCheck"), folder, "hackD3d");
  std::string records;
  const bool valid = ParseDisplayModesText(f.Ctl<Edit>("DisplayModesEdit").Text(), records);
  f.Ctl<Label>("DisplayModesLabel").SetCaption(valid ? L"(valid)" : L"(invalid)");
  // Invalid text leaves the stored modes as they were, so a half-typed entry such as "1080p"
  // doesn't wipe a good list.
  if (valid)
    if (auto v = ZetCast<IBinaryValue>(folder->FindValue("displayModesData", false))) v->SetValue(records);
}

void TFRaveloSettings::EnableDisplayModeChangerCheckClick(Control* sender) {
  // Also the stereo page's playback box: until a display's modes were shown, the mode changer
  // page is not built and there is nothing to enable.
  if (auto* changer = Find<CheckBox>("EnableDisplayModeChangerCheck")) {
    const bool c = changer->Checked();
    const bool r = Ctl<CheckBox>("RestoreDisplayModeCheck").Checked();
    for (const char* name : {"SwitchOnPlayRadio", "SwitchOnFullscreenRadio"}) Ctl<RadioButton>(name).SetEnabled(c);
    Ctl<CheckBox>("RestoreDisplayModeCheck").SetEnabled(c);
    Ctl<CheckBox>("SlowDownCheck").SetEnabled(c);
    Ctl<Edit>("DisplayModesEdit").SetEnabled(c);
    // Restoring needs both boxes ticked; with the changer on and restore off, the restore box
    // stays usable while its two radios are grey.
    Ctl<RadioButton>("RestoreOnCloseRadio").SetEnabled(c && r);
    // Returning to windowed mode is offered as a restore point just when the switch itself happens
    // on going fullscreen.
    Ctl<RadioButton>("RestoreOnWindowedRadio")
        .SetEnabled(c && r && Ctl<RadioButton>("SwitchOnFullscreenRadio").Checked());
  }
  AnyChange(sender);
}

// Repeats the rules for the two restore radios from EnableDisplayModeChangerCheckClick, so a
// change to one must be made in the other. The remaining controls don't depend on this box.
void TFRaveloSettings::RestoreDisplayModeCheckClick(Control* sender) {
  const bool both = Ctl<CheckBox>("EnableDisplayModeChangerCheck").Checked() &&
                    Ctl<CheckBox>("RestoreDisplayModeCheck").Checked();
  Ctl<RadioButton>("RestoreOnCloseRadio").SetEnabled(both);
  Ctl<RadioButton>("RestoreOnWindowedRadio").SetEnabled(both && Ctl<RadioButton>("SwitchOnFullscreenRadio").Checked());
  AnyChange(sender);
}

void TFRaveloSettings::SwitchOnPlayRadioClick(Control* sender) {
  // Switching at playback start disables the windowed radio below, so the selection moves to the
  // close radio first; otherwise a greyed choice would stay selected and be stored by the change
  // call at the end.
  if (Ctl<RadioButton>("SwitchOnPlayRadio").Checked()) Ctl<RadioButton>("RestoreOnCloseRadio").SetChecked(true);
  Ctl<RadioButton>("RestoreOnWindowedRadio")
      .SetEnabled(Ctl<CheckBox>("EnableDisplayModeChangerCheck").Checked() &&
                  Ctl<CheckBox>("RestoreDisplayModeCheck").Checked() &&
                  Ctl<RadioButton>("SwitchOnFullscreenRadio").Checked());
  AnyChange(sender);
}
