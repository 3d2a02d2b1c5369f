// Display properties page (folder "properties"): output levels, native bit depth, stereo 3D
// format and, for projectors, the network control with its lens memory options.
#include "pageDisplayProps.h"

#include "ipControl.h"

#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

// The label colours also carry state: LoadDisplayPropsTab and PauseLensMemCheckClick take a green
// projector label to mean a known projector. Recolouring the label with another green would
// disable the lens memory options.
constexpr COLORREF kGreen = RGB(0, 128, 0);
constexpr COLORREF kMaroon = RGB(128, 0, 0);


// Both probes are shared by all forms and are never null, as SetProjectorProbes puts the built-in
// ones back in place of null.
TTestProjector gTest = &TestProjector;
TSearchProjector gSearch = &SearchProjector;

// Stored texts in the order of the LevelsCombo items; the write indexes this table with the item
// number, so both lists must change together.
constexpr const wchar_t* kLevels[] = {L"TV Levels", L"PC Levels", L"Custom"};
// Stored texts in the order of the Thr3dCombo items. They differ from the captions in places: item
// 1 is stored as "auto" but shown as "automatic".
constexpr const wchar_t* k3dFormats[] = {L"none", L"auto", L"side-by-side", L"top-and-bottom", L"line alternative",
                                         L"column alternative"};
// Label, edit and up-down for black, then the same for white. BuildDisplayPropsTab relies on this
// grouping by three: i * 3 + 1 is the edit of level i.
constexpr const char* kLevelControls[] = {"BlackLevelLabel", "BlackLevelEdit", "BlackLevelUpDown",
                                          "WhiteLevelLabel", "WhiteLevelEdit", "WhiteLevelUpDown"};

// A 10-bit level shown on the 8-bit scale in quarter steps.
std::wstring QuarterText(int position) { return FloatToStrW(position / 4.0); }

// Climbs over a profile and its group to the device and asks for its type. A null folder, a
// missing parent or a parent that is no device gives false.
bool IsProjectorFolder(IFolder* folder) {
  ZetPtr<IFolder> parent = folder ? folder->Parent() : nullptr;
  if (parent && parent->Type_() == "profile")
    if (ZetPtr<IFolder> group = parent->Parent()) parent = group->Parent();
  auto device = ZetCast<IDevice>(parent);
  return device && parent->Type_() == "device" && device->GetDeviceType() == "beamer";
}

// The projector state on the label and the lens memory options after a probe.
void ShowProjector(TFRaveloSettings& f, int kind) {
  auto& label = f.Ctl<Label>("ProjectorLabel");
  auto& pause = f.Ctl<CheckBox>("PauseLensMemCheck");
  label.SetCaption(kind == 1 ? L"(JVC)" : kind == 2 ? L"(Sony)" : L"(n/a)");
  label.SetFontColor(kind ? kGreen : kMaroon);
  // Only the enabled states change; the ticks stay, so the user's choices survive a failed probe.
  // Resuming depends on pausing, hence its extra condition.
  pause.SetEnabled(kind != 0);
  f.Ctl<CheckBox>("ResumeLensMemCheck").SetEnabled(kind != 0 && pause.Checked());
}

}  // namespace

void SetProjectorProbes(TTestProjector test, TSearchProjector search) {
  // Each probe is replaced on its own, so a test may fake one and pass null for the other.
  gTest = test ? test : &TestProjector;
  gSearch = search ? search : &SearchProjector;
}

bool IsValidProjectorAddress(const std::wstring& text) {
  int parts = 0;
  uint32_t address = 0;
  std::wstring rest = text;
  for (int i = 1; i <= 4; ++i) {
    const std::wstring part = GetFieldW(rest, i, '.');
    int32_t n = -1;
    // The digit test can't be left to the conversion: "-1" is short enough and not above 255, so a
    // converter that takes signs would let it through.
    if (part.empty() || part.size() > 3 || part.find_first_not_of(L"0123456789") != std::wstring::npos ||
        !TryStrToIntW(part, n) || n > 255)
      return false;
    address = address << 8 | static_cast<uint32_t>(n);
    ++parts;
  }
  // The loop looks at four fields, so "1.2.3.4.5" gets this far and is turned away by the field
  // count.
  return parts == 4 && FieldCountW(text, '.') == 4 && address != 0 && address != 0xFFFFFFFFu;
}

void BuildDisplayPropsTab(TFRaveloSettings& f, TabSheet& page) {
  auto* levels = AddGroup(f, &page, "LevelsGroup", L"the display expects the following RGB output levels", 16, 8, 455, 84);
  auto* combo = f.Add<ComboBox>(ControlArgs{"LevelsCombo", L"", 14, 22, 150, 21, levels});
  combo->SetItems({L"TV(16-235)", L"PC(0-255)", L"custom levels..."});
  combo->OnChange = [&f](Control& s) { f.LevelsComboChange(&s); };
  for (int i = 0; i < 2; ++i) {
    const int y = 52;
    const int x = 14 + i * 190;
    AddLabel(f, levels, kLevelControls[i * 3], i ? L"white level:" : L"black level:", x, y + 3);
    // Read-only and disabled, because the level is changed through the up-down and the edit just
    // displays it.
    auto* edit = f.Add<Edit>(ControlArgs{kLevelControls[i * 3 + 1], L"", x + 74, y, 60, 21, levels, cfReadOnly | cfDisabled});
    auto* ud = f.Add<UpDown>(ControlArgs{kLevelControls[i * 3 + 2], L"", x + 136, y, 34, 21, levels, cfHorizontal});
    // Positions are 10-bit levels: black runs from 0 to 192 (0 to 48 on the 8-bit scale) and white
    // from 200 to 1020 (50 to 255). As the ranges don't meet, black stays below white.
    ud->SetRange(i ? 200 : 0, i ? 1020 : 192);
    // The two pointers are captured by value because the variables end with this pass of the loop;
    // a reference to them would dangle when the button is clicked.
    ud->OnClick = [&f, ud, edit](Control&) { f.LevelUpDownClick(*ud, *edit); };
  }
  AddLabel(f, &page, "BitDepthLabel", L"native display bitdepth:", 16, 103);
  auto* depth = f.Add<ComboBox>(ControlArgs{"BitDepthCombo", L"", 170, 100, 150, 21, &page});
  // Item i stands for i + 1 bits, and the last item, index 10, is stored as 0. Loading and writing
  // both depend on this order.
  depth->SetItems({L"1 bit", L"2 bit", L"3 bit", L"4 bit", L"5 bit", L"6 bit", L"7 bit", L"8 bit", L"9 bit",
                   L"10 bit or higher", L"automatic"});
  depth->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  AddLabel(f, &page, "Thr3dLabel", L"stereo 3d format:", 16, 133);
  auto* thr3d = f.Add<ComboBox>(ControlArgs{"Thr3dCombo", L"", 170, 130, 150, 21, &page});
  thr3d->SetItems({L"none", L"automatic", L"side-by-side", L"top-and-bottom", L"line alternative", L"column alternative"});
  thr3d->OnChange = [&f](Control& s) { f.Thr3dComboChange(&s); };
  AddCheck(f, &page, "SwapEyesCheck", L"swap left/right eye", 330, 132, 140);

  auto* panel = AddGroup(f, &page, "IpControlPanel", L"projector ip control", 16, 164, 455, 110);
  AddLabel(f, panel, "ProjectorIpLabel", L"ip address:", 14, 27);
  auto* ip = f.Add<Edit>(ControlArgs{"ProjectorIpEdit", L"", 88, 24, 120, 21, panel});
  ip->OnChange = [&f](Control& s) { f.ProjectorIpEditChange(&s); };
  // Starts disabled like the empty address beside it; ProjectorIpEditChange enables it once the
  // address is valid.
  auto* test = f.Add<Button>(ControlArgs{"TestProjectorBtn", L"test", 214, 23, 60, 23, panel, cfDisabled});
  test->OnClick = [&f](Control& s) { f.TestProjectorBtnClick(&s); };
  auto* find = f.Add<Button>(ControlArgs{"FindProjectorBtn", L"search", 280, 23, 60, 23, panel});
  find->OnClick = [&f](Control& s) { f.FindProjectorBtnClick(&s); };
  AddLabel(f, panel, "ProjectorLabel", L"(n/a)", 350, 27)->SetFontColor(kMaroon);
  auto* pause = AddCheck(f, panel, "PauseLensMemCheck", L"pause playback while the lens memory is changing", 14, 56, 420);
  pause->OnClick = [&f](Control& s) { f.PauseLensMemCheckClick(&s); };
  AddCheck(f, panel, "ResumeLensMemCheck", L"resume playback when the lens memory change is complete", 30, 80, 410);
}

// Fills the controls and derives their visible and enabled states directly, without going through
// the change handlers.
void LoadDisplayPropsTab(TFRaveloSettings& f, IFolder* folder) {
  auto& combo = f.Ctl<ComboBox>("LevelsCombo");
  auto& black = f.Ctl<UpDown>("BlackLevelUpDown");
  auto& white = f.Ctl<UpDown>("WhiteLevelUpDown");
  auto levels = FindStr(folder, "levels");
  const std::wstring text = levels ? levels->GetValue() : L"PC Levels";
  if (text == L"Custom") {
    combo.SetItemIndex(2);
    // Without either form of a level the ends of the PC range are shown.
    auto b10 = FindInt(folder, "black10"), w10 = FindInt(folder, "white10");
    auto b8 = FindInt(folder, "black"), w8 = FindInt(folder, "white");
    // The 10-bit value wins as it is finer; an 8-bit one is scaled up, so black 16 becomes
    // position 64 and shows as 16 again.
    black.SetPosition(b10 ? b10->GetValue() : b8 ? b8->GetValue() * 4 : 0);
    white.SetPosition(w10 ? w10->GetValue() : w8 ? w8->GetValue() * 4 : 1020);
  } else {
    // Any text other than "TV Levels" counts as PC levels here. Positions are four times the 8-bit
    // level: 64 is 16, 940 is 235 and 1020 is 255.
    const bool tv = text == L"TV Levels";
    combo.SetItemIndex(tv ? 0 : 1);
    black.SetPosition(tv ? 64 : 0);
    white.SetPosition(tv ? 940 : 1020);
  }
  f.Ctl<Edit>("BlackLevelEdit").SetText(QuarterText(black.Position()));
  f.Ctl<Edit>("WhiteLevelEdit").SetText(QuarterText(white.Position()));
  for (const char* name : kLevelControls) f.Find(name)->SetVisible(combo.ItemIndex() == 2);

  auto depth = FindInt(folder, "displayBitdepth");
  const int bits = depth ? depth->GetValue() : 0;
  // 1 to 10 bits map to items 0 to 9, so 8 bits select item 7. A missing value, 0 or anything out
  // of range selects "automatic".
  f.Ctl<ComboBox>("BitDepthCombo").SetItemIndex(bits >= 1 && bits <= 10 ? bits - 1 : 10);
  auto format = FindStr(folder, "3dFormat");
  // Starts at "auto", so a missing or unknown text stays there, and the loop can skip that entry.
  int item = 1;
  for (int i = 0; format && i < 6; ++i)
    if (i != 1 && format->GetValue() == k3dFormats[i]) item = i;
  f.Ctl<ComboBox>("Thr3dCombo").SetItemIndex(item);
  LoadCheck(f.Ctl<CheckBox>("SwapEyesCheck"), folder, "swapEyes");
  // Item 0 is "none", where there are no two eyes to swap.
  f.Ctl<CheckBox>("SwapEyesCheck").SetEnabled(item > 0);

  auto addr = FindStr(folder, "ipControlAddr");
  f.Ctl<Edit>("ProjectorIpEdit").SetText(addr ? addr->GetValue() : L"");
  f.Ctl<Button>("TestProjectorBtn").SetEnabled(IsValidProjectorAddress(f.Ctl<Edit>("ProjectorIpEdit").Text()));
  auto type = FindStr(folder, "ipControlType");
  auto& label = f.Ctl<Label>("ProjectorLabel");
  const std::wstring kind = type ? type->GetValue() : L"na";
  if (kind == L"na") {
    label.SetCaption(L"(n/a)");
    label.SetFontColor(kMaroon);
  } else {
    // A type that is neither of the two known ones is shown as stored, and still counts as a known
    // projector because the label turns green.
    label.SetCaption(kind == L"JvcProjector" ? L"(JVC)" : kind == L"SonyProjector" ? L"(Sony)" : kind);
    label.SetFontColor(kGreen);
  }
  const bool known = label.FontColor() == kGreen;
  auto& pause = f.Ctl<CheckBox>("PauseLensMemCheck");
  LoadCheck(pause, folder, "pauseLensMem");
  pause.SetEnabled(known);
  LoadCheck(f.Ctl<CheckBox>("ResumeLensMemCheck"), folder, "resumeLensMem");
  // Reads the pause box, so it has to follow the load of that box.
  f.Ctl<CheckBox>("ResumeLensMemCheck").SetEnabled(pause.Checked() && known);
  f.Ctl<GroupBox>("IpControlPanel").SetVisible(IsProjectorFolder(folder));
}

// Stores the page except for the projector's address and type. Those are set by the test and
// search buttons, so an address that was merely typed isn't saved.
void WriteDisplayPropsTab(TFRaveloSettings& f, IFolder* folder) {
  const int levels = f.Ctl<ComboBox>("LevelsCombo").ItemIndex();
  // Without a selected item the index is -1, which must not reach the table; PC levels are stored
  // instead.
  if (auto v = FindStr(folder, "levels")) v->SetValue_(levels >= 0 && levels < 3 ? kLevels[levels] : L"PC Levels");
  const int black = f.Ctl<UpDown>("BlackLevelUpDown").Position(), white = f.Ctl<UpDown>("WhiteLevelUpDown").Position();
  if (auto v = FindInt(folder, "black10")) v->SetValue_(black);
  // Adding 2 rounds to the nearest 8-bit level: position 65 gives 16 and 66 gives 17. The top
  // position 1020 gives 255, so the rounding can't pass the 8-bit range.
  if (auto v = FindInt(folder, "black")) v->SetValue_((black + 2) / 4);
  if (auto v = FindInt(folder, "white10")) v->SetValue_(white);
  if (auto v = FindInt(folder, "white")) v->SetValue_((white + 2) / 4);
  const int depth = f.Ctl<ComboBox>("BitDepthCombo").ItemIndex();
  // Undoes the mapping of the load: item 7 is stored as 8 bits and item 10, "automatic", as 0.
  if (auto v = FindInt(folder, "displayBitdepth")) v->SetValue_(depth == 10 ? 0 : depth + 1);
  const int format = f.Ctl<ComboBox>("Thr3dCombo").ItemIndex();
  if (auto v = FindStr(folder, "3dFormat")) v->SetValue_(format >= 1 && format <= 5 ? k3dFormats[format] : L"none");
  WriteCheck(f.Ctl<CheckBox>("SwapEyesCheck"), folder, "swapEyes");
  WriteCheck(f.Ctl<CheckBox>("PauseLensMemCheck"), folder, "pauseLensMem");
  WriteCheck(f.Ctl<CheckBox>("ResumeLensMemCheck"), folder, "resumeLensMem");
}

void TFRaveloSettings::LevelsComboChange(Control* sender) {
  const int item = Ctl<ComboBox>("LevelsCombo").ItemIndex();
  auto& black = Ctl<UpDown>("BlackLevelUpDown");
  auto& white = Ctl<UpDown>("WhiteLevelUpDown");
  // "Custom" keeps the current positions, so the preset chosen before is the starting point: after
  // TV levels the user begins at 16 and 235.
  if (item == 0 || item == 1) {
    black.SetPosition(item == 0 ? 64 : 0);
    white.SetPosition(item == 0 ? 940 : 1020);
  }
  Ctl<Edit>("BlackLevelEdit").SetText(QuarterText(black.Position()));
  Ctl<Edit>("WhiteLevelEdit").SetText(QuarterText(white.Position()));
  for (const char* name : kLevelControls) Find(name)->SetVisible(item == 2);
  AnyChange(sender);
}

// The button's lambda passes the matching edit, so one handler serves both levels. The change goes
// through PostDeferredChange, not AnyChange as in the other handlers of this page.
void TFRaveloSettings::LevelUpDownClick(UpDown& upDown, Edit& edit) {
  edit.SetText(QuarterText(upDown.Position()));
  PostDeferredChange();
}

void TFRaveloSettings::Thr3dComboChange(Control* sender) {
  Ctl<CheckBox>("SwapEyesCheck").SetEnabled(Ctl<ComboBox>("Thr3dCombo").ItemIndex() > 0);
  AnyChange(sender);
}

// Typing decides whether the test button can be used; the address is stored once
// TestProjectorBtnClick has had an answer from it.
void TFRaveloSettings::ProjectorIpEditChange(Control* sender) {
  Ctl<Button>("TestProjectorBtn").SetEnabled(IsValidProjectorAddress(Ctl<Edit>("ProjectorIpEdit").Text()));
  AnyChange(sender);
}

void TFRaveloSettings::PauseLensMemCheckClick(Control* sender) {
  Ctl<CheckBox>("ResumeLensMemCheck")
      .SetEnabled(Ctl<CheckBox>("PauseLensMemCheck").Checked() && Ctl<Label>("ProjectorLabel").FontColor() == kGreen);
  AnyChange(sender);
}

// Probes the typed address and stores the outcome. The type is updated either way, while the
// address is saved just when a projector replied.
void TFRaveloSettings::TestProjectorBtnClick(Control*) {
  IFolder* folder = SelectedFolder();
  if (FIgnoreChange > 0 || !folder) return;
  auto type = FindStr(folder, "ipControlType");
  auto addr = FindStr(folder, "ipControlAddr");
  const std::wstring text = Ctl<Edit>("ProjectorIpEdit").Text();
  // Checked before the probe, so the network isn't asked when the result could not be stored.
  if (!type || !addr || !IsValidProjectorAddress(text)) return;
  const int kind = gTest(WideToAnsi(text), Handle());
  ShowProjector(*this, kind);
  if (kind) {
    type->SetValue_(kind == 1 ? L"JvcProjector" : L"SonyProjector");
    addr->SetValue_(text);
  } else {
    // "na" marks the projector as unknown for the next load; the address saved by an earlier
    // success stays in the settings.
    type->SetValue_(L"na");
    Prompts().Message(Handle(),
                      L"The projector didn't reply.\r\n\r\nPlease make sure the projector:\r\n\r\n"
                      L"1) ... actually has the specified ip address.\r\n2) ... is connected to the network.\r\n"
                      L"3) ... has ip control enabled.\r\n4) ... is at least in standby (better yet powered on).",
                      L"Warning...", MB_OK | MB_ICONWARNING);
  }
  AnyChange(nullptr);
}

// Works like the test button, but the address comes from the search. A failed search also empties
// the edit, while the stored address stays.
void TFRaveloSettings::FindProjectorBtnClick(Control*) {
  IFolder* folder = SelectedFolder();
  if (FIgnoreChange > 0 || !folder) return;
  auto type = FindStr(folder, "ipControlType");
  auto addr = FindStr(folder, "ipControlAddr");
  if (!type || !addr) return;
  std::string found;
  const int kind = gSearch(found, Handle());
  auto& edit = Ctl<Edit>("ProjectorIpEdit");
  if (kind) {
    edit.SetText(AnsiToWide(found));
    Ctl<Button>("TestProjectorBtn").SetEnabled(true);
    ShowProjector(*this, kind);
    type->SetValue_(kind == 1 ? L"JvcProjector" : L"SonyProjector");
    addr->SetValue_(AnsiToWide(found));
  } else {
    // With the edit empty there is nothing to test, so the button goes off together with it.
    edit.SetText(L"");
    Ctl<Button>("TestProjectorBtn").SetEnabled(false);
    ShowProjector(*this, 0);
    type->SetValue_(L"na");
    Prompts().Message(Handle(),
                      L"No projector found.\r\n\r\nPlease make sure the projector:\r\n\r\n"
                      L"1) ... is connected to the network.\r\n2) ... has ip control enabled.\r\n"
                      L"3) ... has a valid ip address in your subnet.\r\n4) ... is at least in standby (better yet "
                      L"powered on).",
                      L"Warning...", MB_OK | MB_ICONWARNING);
  }
  AnyChange(nullptr);
}
