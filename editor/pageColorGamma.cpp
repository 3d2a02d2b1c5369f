// Colour and gamma page (folder "colorGamma"): brightness, contrast, saturation and hue, and the
// optional gamma processing towards a desired gamma curve.
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

// One row of the colour group. The id names the stored value, while label, edit and upDown name
// the controls that BuildColorGammaTab creates and that loading and writing look up again by
// string.
struct TColorKnob {
  const char* id;
  const char* label;
  const char* edit;
  const char* upDown;
  const wchar_t* caption;
  // A limit to both sides: hue runs from -180 to 180, the others from -100 to 100.
  int range;
};
constexpr TColorKnob kKnobs[] = {
    {"brightness", "BrightnessLabel", "BrightnessEdit", "BrightnessUpDown", L"brightness:", 100},
    {"contrast", "ContrastLabel", "ContrastEdit", "ContrastUpDown", L"contrast:", 100},
    {"saturation", "SaturationLabel", "SaturationEdit", "SaturationUpDown", L"saturation:", 100},
    {"hue", "HueLabel", "HueEdit", "HueUpDown", L"hue:", 180},
};

// These texts are both the combo's items and the stored values, compared for equality, so
// rewording one would stop saved settings from being recognised.
constexpr const wchar_t* kCurves[] = {L"pure power curve", L"BT.709/601 curve"};

}  // namespace

// Item i of the desired gamma list: 1.80 + 0.05 i with two decimals (items 0 to 20 exist as
// texts; the combo holds 0 to 16).
std::wstring GammaItemText(int i) { return FloatToFixedW(1.80 + 0.05 * i, 2); }

void BuildColorGammaTab(TFRaveloSettings& f, TabSheet& page) {
  auto* colors = AddGroup(f, &page, "ColorGroup", L"color controls", 16, 8, 455, 150);
  int y = 24;
  for (const TColorKnob& k : kKnobs) {
    AddLabel(f, colors, k.label, k.caption, 14, y + 3);
    // Read-only, so the number changes through the up-down beside it, whose position is what
    // WriteColorGammaTab stores.
    auto* edit = f.Add<Edit>(ControlArgs{k.edit, L"0", 110, y, 60, 21, colors, cfReadOnly | cfDisabled});
    auto* ud = f.Add<UpDown>(ControlArgs{k.upDown, L"", 172, y, 34, 21, colors, cfHorizontal});
    ud->SetRange(-k.range, k.range);
    // The two pointers are captured by value because the loop's variables are gone by the time of
    // a click.
    ud->OnClick = [&f, ud, edit](Control&) { f.UpDownClick(*ud, *edit); };
    y += 30;
  }
  auto* gamma = AddGroup(f, &page, "GammaGroup", L"gamma processing", 16, 168, 455, 100);
  auto* check = AddCheck(f, gamma, "EnableGammaProcessingCheck", L"enable gamma processing", 14, 22, 420);
  check->OnClick = [&f](Control& s) { f.EnableGammaProcessingCheckClick(&s); };
  AddLabel(f, gamma, "GammaProcessingLabel", L"the display should behave like:", 34, 51);
  auto* curve = f.Add<ComboBox>(ControlArgs{"DesiredCurveCombo", L"", 228, 48, 140, 21, gamma});
  curve->SetItems({kCurves[0], kCurves[1]});
  curve->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  auto* value = f.Add<ComboBox>(ControlArgs{"DesiredGammaCombo", L"", 376, 48, 70, 21, gamma});
  std::vector<std::wstring> items;
  // Seventeen items, from 1.80 to 1.80 + 0.05 * 16 = 2.60.
  for (int i = 0; i <= 16; ++i) items.push_back(GammaItemText(i));
  value->SetDropDownCount(25);
  value->SetItems(items);
  value->OnChange = [&f](Control& s) { f.AnyChange(&s); };
}

void LoadColorGammaTab(TFRaveloSettings& f, IFolder* folder) {
  for (const TColorKnob& k : kKnobs) {
    auto& ud = f.Ctl<UpDown>(k.upDown);
    auto v = FindInt(folder, k.id);
    // A missing value counts as 0, and the position and the text are both set so that they agree.
    ud.SetPosition(v ? v->GetValue() : 0);
    f.Ctl<Edit>(k.edit).SetText(IntToTextW(v ? v->GetValue() : 0));
  }
  // Gamma processing needs a known display curve (or yCMS measurements of the grey scale).
  bool usable = true;
  // The parent folder holds the display's own values. Without a parent, or without a stored
  // displayGammaCurve, processing stays usable; it takes the curve "something else" and no yCMS
  // measurements in use to rule it out.
  if (ZetPtr<IFolder> display = folder ? folder->Parent() : nullptr) {
    auto calibrate = ZetCast<IStringValue>(display->FindValue("calibrate", true));
    auto measured = ZetCast<IStringValue>(display->FindValue("gammaMeasurements", true));
    auto curve = ZetCast<IStringValue>(display->FindValue("displayGammaCurve", true));
    if (calibrate && calibrate->GetValue() == L"calibrate this display by using yCMS" && measured &&
        !measured->GetValue().empty())
      usable = true;
    else
      usable = !curve || curve->GetValue() != L"something else";
  }
  auto& check = f.Ctl<CheckBox>("EnableGammaProcessingCheck");
  check.SetEnabled(usable);
  auto enabled = FindBool(folder, "enableGammaProcessing");
  // A stored true is shown only while processing is usable; otherwise the box is both disabled and
  // unchecked.
  check.SetChecked(usable && enabled && enabled->GetValue());
  // Called directly so that the label and both combos follow the state just loaded.
  f.EnableGammaProcessingCheckClick(nullptr);

  auto& curve = f.Ctl<ComboBox>("DesiredCurveCombo");
  if (auto v = FindStr(folder, "currentGammaCurve")) {
    for (int i = 0; i < 2; ++i)
      if (v->GetValue() == kCurves[i]) curve.SetItemIndex(i);
  } else {
    curve.SetItemIndex(0);
  }
  auto& gamma = f.Ctl<ComboBox>("DesiredGammaCombo");
  // Values are compared as texts with two decimals. "2.65" matches at i = 17, one past the last
  // item, so the selection becomes -1.
  if (auto v = FindStr(folder, "currentGammaValue")) {
    // 2.65 to 2.80 have no item: the combo is left without a selection and the value is kept.
    for (int i = 0; i <= 20; ++i)
      if (v->GetValue() == GammaItemText(i)) gamma.SetItemIndex(i < gamma.Count() ? i : -1);
  } else {
    // Without a stored value the choice is item 8, 1.80 + 0.40 = 2.20.
    gamma.SetItemIndex(8);
  }
}

void WriteColorGammaTab(TFRaveloSettings& f, IFolder* folder) {
  for (const TColorKnob& k : kKnobs)
    if (auto v = FindInt(folder, k.id)) v->SetValue_(f.Ctl<UpDown>(k.upDown).Position());
  WriteCheck(f.Ctl<CheckBox>("EnableGammaProcessingCheck"), folder, "enableGammaProcessing");
  if (auto v = FindStr(folder, "currentGammaCurve")) {
    const int i = f.Ctl<ComboBox>("DesiredCurveCombo").ItemIndex();
    // With no selection the index is -1, and the text for an unlisted curve is stored.
    v->SetValue_(i >= 0 && i < 2 ? kCurves[i] : L"something else");
  }
  if (auto v = FindStr(folder, "currentGammaValue")) {
    const int i = f.Ctl<ComboBox>("DesiredGammaCombo").ItemIndex();
    // With no selection nothing is written, which is how a stored 2.65 survives loading and
    // writing.
    if (i >= 0 && i <= 20) v->SetValue_(GammaItemText(i));
  }
}

// Serves the click as well as LoadColorGammaTab, which passes a null sender.
void TFRaveloSettings::EnableGammaProcessingCheckClick(Control* sender) {
  const bool on = Ctl<CheckBox>("EnableGammaProcessingCheck").Checked();
  Ctl<Label>("GammaProcessingLabel").SetEnabled(on);
  Ctl<ComboBox>("DesiredCurveCombo").SetEnabled(on);
  Ctl<ComboBox>("DesiredGammaCombo").SetEnabled(on);
  AnyChange(sender);
}
