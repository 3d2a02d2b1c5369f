// Screen page (folder "screenConfig"): the mask that crops the visible screen area, moving the
// OSD into the active video, the projector lens memory a profile recalls, and the anamorphic
// lens with its stretch factor.
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

// Ties the stored value of one mask side to the names of its controls. Building, loading, writing
// and enabling all loop over kSides, so a side is described in this one place.
struct TMaskSide {
  const char* id;
  const char* label;
  const char* edit;
  const char* upDown;
  const wchar_t* caption;
};
// The order sets the layout: even entries go to the left column and odd ones to the right, two per
// row.
constexpr TMaskSide kSides[] = {
    {"maskLeft", "MaskLeftLabel", "MaskLeftEdit", "MaskLeftUpDown", L"left:"},
    {"maskTop", "MaskTopLabel", "MaskTopEdit", "MaskTopUpDown", L"top:"},
    {"maskRight", "MaskRightLabel", "MaskRightEdit", "MaskRightUpDown", L"right:"},
    {"maskBottom", "MaskBottomLabel", "MaskBottomEdit", "MaskBottomUpDown", L"bottom:"},
};

// Also serves as state: AnamorphStretchEditChange takes a label in this colour to mean that the
// last text was valid.
constexpr COLORREF kOkGreen = RGB(0, 128, 0);
constexpr COLORREF kMaroon = RGB(128, 0, 0);

}  // namespace

// A stretch text is a positive number or a ratio of two; on success the parts are returned.
bool ParseStretchFactor(const std::wstring& text, double& numerator, double& denominator, bool& ratio) {
  // More than one slash is refused before any output is set, so callers initialise their variables
  // themselves.
  if (FieldCountW(text, '/') > 2) return false;
  std::wstring tidy = text;
  TidyFieldsW(tidy, '/');
  ratio = text.find(L'/') != std::wstring::npos;
  // A plain number is returned as a ratio to 1: "1.5" gives 1.5 and 1 with ratio false, while "4 /
  // 3" gives 4 and 3 with ratio true.
  denominator = 1;
  if (ratio) {
    // Both parts must be above zero, which also rules out a division by zero for "4/0". After a
    // failure the numerator may already have been overwritten, so only the return value counts.
    return TryStrToFloatW(GetFieldW(tidy, 1, '/'), numerator) && TryStrToFloatW(GetFieldW(tidy, 2, '/'), denominator) &&
           numerator > 0 && denominator > 0;
  }
  return TryStrToFloatW(tidy, numerator) && numerator > 0;
}

void BuildScreenTab(TFRaveloSettings& f, TabSheet& page) {
  auto* maskGroup = AddGroup(f, &page, "MaskGroup", L"screen area", 16, 8, 455, 126);
  auto* mask = AddCheck(f, maskGroup, "MaskCheck", L"crop the screen borders (pixels):", 14, 22, 420);
  mask->OnClick = [&f](Control& s) { f.MaskCheckClick(&s); };
  for (size_t i = 0; i < std::size(kSides); ++i) {
    const TMaskSide& side = kSides[i];
    // Entry 2, the right side, gets column 0 and row 1, so x = 34 and y = 48 + 28 = 76.
    const int x = 34 + static_cast<int>(i % 2) * 200, y = 48 + static_cast<int>(i / 2) * 28;
    AddLabel(f, maskGroup, side.label, side.caption, x, y + 3);
    // The edit only displays the number. It stays read-only and disabled, and the value that gets
    // stored is the position of the up-down beside it.
    auto* edit = f.Add<Edit>(ControlArgs{side.edit, L"0", x + 54, y, 60, 21, maskGroup, cfReadOnly | cfDisabled | cfCenter});
    auto* ud = f.Add<UpDown>(ControlArgs{side.upDown, L"", x + 116, y, 17, 21, maskGroup});
    ud->SetRange(0, 8192);
    // The two pointers are captured by value because they are locals of this loop pass; the form
    // is captured by reference and has to outlive the handler.
    ud->OnClick = [&f, ud, edit](Control&) { f.UpDownClick(*ud, *edit); };
  }
  AddCheck(f, &page, "MoveOsdCheck", L"move OSD into active video area", 30, 142, 420);

  auto* lensGroup = AddGroup(f, &page, "LensMemGroup", L"projector", 16, 170, 455, 56);
  auto* lens = AddCheck(f, lensGroup, "LensMemCheck", L"activate projector lens memory number:", 14, 24, 270);
  lens->OnClick = [&f](Control& s) { f.LensMemCheckClick(&s); };
  auto* combo = f.Add<ComboBox>(ControlArgs{"LensMemCombo", L"", 290, 22, 60, 21, lensGroup});
  combo->SetItems({L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10"});
  combo->OnChange = [&f](Control& s) { f.AnyChange(&s); };

  auto* anaGroup = AddGroup(f, &page, "AnamorphGroup", L"anamorphic lens", 16, 234, 455, 82);
  auto* ana = AddCheck(f, anaGroup, "AnamorphLensCheck", L"an anamorphic lens is used", 14, 22, 420);
  ana->OnClick = [&f](Control& s) { f.AnamorphLensCheckClick(&s); };
  AddLabel(f, anaGroup, "AnamorphStretchLabel", L"horizontal stretch factor:", 34, 51);
  auto* stretch = f.Add<Edit>(ControlArgs{"AnamorphStretchEdit", L"4 / 3", 190, 48, 100, 21, anaGroup});
  // OnChange only judges the text while it is being typed; rewriting it into a uniform form waits
  // for OnExit, so that typing is not disturbed.
  stretch->OnChange = [&f](Control& s) { f.AnamorphStretchEditChange(&s); };
  stretch->OnExit = [&f](Control& s) { f.AnamorphStretchEditExit(&s); };
  // Caption and colour must match the initial text "4 / 3", since the change handler touches the
  // label only when validity flips.
  AddLabel(f, anaGroup, "AnamorphStretchOkLabel", L"(ok)", 298, 51)->SetFontColor(kOkGreen);
}

// Loads the values and then calls the click and change handlers with a null sender, so that
// enabled states and the "(ok)" label follow the loaded values by the same code as after user
// input.
void LoadScreenTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("MaskCheck"), folder, "mask");
  for (const TMaskSide& side : kSides) {
    auto& ud = f.Ctl<UpDown>(side.upDown);
    f.SetUpDownFromValue(ud, 0, FindInt(folder, side.id).get());
    // The text comes from the up-down's position and not from the stored value, so the display
    // agrees with what a later write would store.
    f.Ctl<Edit>(side.edit).SetText(IntToTextW(ud.Position()));
  }
  f.MaskCheckClick(nullptr);
  LoadCheck(f.Ctl<CheckBox>("MoveOsdCheck"), folder, "moveOsd");
  LoadCheck(f.Ctl<CheckBox>("LensMemCheck"), folder, "setLensMem");
  auto& combo = f.Ctl<ComboBox>("LensMemCombo");
  auto num = FindInt(folder, "lensMemNum");
  // The stored number is a zero-based item index: 2 selects the item "3". A missing or
  // out-of-range number selects the first item.
  combo.SetItemIndex(num && num->GetValue() >= 0 && num->GetValue() < combo.Count() ? num->GetValue() : 0);
  f.LensMemCheckClick(nullptr);
  LoadCheck(f.Ctl<CheckBox>("AnamorphLensCheck"), folder, "anamorphLens");
  auto stretch = FindStr(folder, "anamorphStretch");
  f.Ctl<Edit>("AnamorphStretchEdit").SetText(stretch ? stretch->GetValue() : L"4 / 3");
  f.AnamorphStretchEditChange(nullptr);
  f.AnamorphLensCheckClick(nullptr);
}

void WriteScreenTab(TFRaveloSettings& f, IFolder* folder) {
  WriteCheck(f.Ctl<CheckBox>("MaskCheck"), folder, "mask");
  for (const TMaskSide& side : kSides)
    if (auto v = FindInt(folder, side.id)) v->SetValue_(f.Ctl<UpDown>(side.upDown).Position());
  WriteCheck(f.Ctl<CheckBox>("MoveOsdCheck"), folder, "moveOsd");
  WriteCheck(f.Ctl<CheckBox>("LensMemCheck"), folder, "setLensMem");
  if (auto v = FindInt(folder, "lensMemNum")) v->SetValue_(f.Ctl<ComboBox>("LensMemCombo").ItemIndex());
  WriteCheck(f.Ctl<CheckBox>("AnamorphLensCheck"), folder, "anamorphLens");
  // Stored as typed, valid or not: the label alone tells the user.
  if (auto v = FindStr(folder, "anamorphStretch")) v->SetValue_(f.Ctl<Edit>("AnamorphStretchEdit").Text());
}

// Shared by the four mask sides: copies the new position into the display edit, then reports the
// change through PostDeferredChange, unlike the other handlers here, which call AnyChange.
void TFRaveloSettings::UpDownClick(UpDown& upDown, Edit& edit) {
  edit.SetText(IntToTextW(upDown.Position()));
  PostDeferredChange();
}

// Enables the labels and up-downs with the box, along with MoveOsdCheck. The edits are left out
// because they are only displays.
void TFRaveloSettings::MaskCheckClick(Control* sender) {
  const bool on = Ctl<CheckBox>("MaskCheck").Checked();
  for (const TMaskSide& side : kSides) {
    Ctl<Label>(side.label).SetEnabled(on);
    Ctl<UpDown>(side.upDown).SetEnabled(on);
  }
  Ctl<CheckBox>("MoveOsdCheck").SetEnabled(on);
  AnyChange(sender);
}

void TFRaveloSettings::AnamorphLensCheckClick(Control* sender) {
  const bool on = Ctl<CheckBox>("AnamorphLensCheck").Checked();
  Ctl<Label>("AnamorphStretchLabel").SetEnabled(on);
  Ctl<Edit>("AnamorphStretchEdit").SetEnabled(on);
  AnyChange(sender);
}

void TFRaveloSettings::AnamorphStretchEditChange(Control* sender) {
  double n = 0, d = 0;
  bool ratio = false;
  const bool valid = ParseStretchFactor(Ctl<Edit>("AnamorphStretchEdit").Text(), n, d, ratio);
  auto& label = Ctl<Label>("AnamorphStretchOkLabel");
  // The label is touched only when validity flips. Typing "4 / 3" from empty, "4" is valid, "4 /"
  // is not and "4 / 3" is valid again.
  if (valid != (label.FontColor() == kOkGreen)) {
    label.SetCaption(valid ? L"(ok)" : L"(invalid)");
    label.SetFontColor(valid ? kOkGreen : kMaroon);
  }
  AnyChange(sender);
}

// Rewrites a valid text in one uniform form when the field is left, so "4/3" becomes "4 / 3". The
// ratio flag keeps a plain number from turning into "1.5 / 1". An invalid text stays as it is for
// the user to correct.
void TFRaveloSettings::AnamorphStretchEditExit(Control* sender) {
  auto& edit = Ctl<Edit>("AnamorphStretchEdit");
  double n = 0, d = 0;
  bool ratio = false;
  if (ParseStretchFactor(edit.Text(), n, d, ratio))
    edit.SetText(ratio ? FloatToStrW(n) + L" / " + FloatToStrW(d) : FloatToStrW(n));
  AnyChange(sender);
}

// Decides from the folder tree whether lens memories apply. "ipControlType" is looked up in the
// parent of the selected folder first and, if it is not there, two levels above that parent. No
// selection, no string value or the text "na" leaves the projector flag false.
void TFRaveloSettings::LensMemCheckClick(Control* sender) {
  bool projector = false;
  if (IFolder* folder = SelectedFolder()) {
    ZetPtr<IFolder> parent = folder->Parent();
    ZetPtr<IValue> type = parent ? parent->FindValue("ipControlType", true) : nullptr;
    if (!type && parent)
      if (ZetPtr<IFolder> group = parent->Parent())
        if (ZetPtr<IFolder> device = group->Parent()) type = device->FindValue("ipControlType", true);
    auto text = ZetCast<IStringValue>(type);
    projector = text && text->GetValue() != L"na";
  }
  auto& check = Ctl<CheckBox>("LensMemCheck");
  check.SetEnabled(projector);
  // The combo needs both a projector and the checked box. The check mark itself is not cleared
  // without a projector, so the setting is still there when one is found again.
  Ctl<ComboBox>("LensMemCombo").SetEnabled(projector && check.Checked());
  AnyChange(sender);
}
