// HDR page (folder "hdr"): passthrough, tone mapping by the renderer's math or by external
// 3DLUT files, and the custom tone curve file.
#include "pageHdr.h"

#include <cmath>
#include <cstring>

#include "pageCalibration.h"
#include "treeForm3dlut.h"
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

// Pairs each radio with the text stored in "hdrMode"; loading, writing and the fallback "auto" go
// through this table.
constexpr TRadioOption kModes[] = {
    {"HdrAutoRadio", L"auto"},
    {"HdrPassthroughRadio", L"passthrough"},
    {"HdrToneMapMathRadio", L"toneMapMath"},
    {"HdrToneMap3dlutRadio", L"toneMap3dlut"},
};

// COLORREF keeps red in the lowest byte, so 0x000080 is dark red, not blue, and 0x008000 is dark
// green.
constexpr COLORREF kValid = 0x008000;
constexpr COLORREF kInvalid = 0x000080;

// Stem of the control names, settings id and caption for each target gamut. The stem plus "Edit"
// names the file edit, as in "Hdr3dlut709Edit".
constexpr T3dlutRow kLutRows[] = {
    {"Hdr3dlut709", "hdr3dlutFile709", L"BT.709:"},
    {"Hdr3dlutDci", "hdr3dlutFileDci", L"DCI-P3:"},
    {"Hdr3dlut2020", "hdr3dlutFile2020", L"BT.2020:"},
};

// The number after a key, up to the next comma.
bool KeyNumber(const std::string& text, const std::string& key, double& value) {
  // The position counts from 1 and 0 means not found, hence the pos - 1 below: a key at the very
  // start gives pos 1, and its number begins at key.size().
  const int pos = FindNoCaseA(key, text);
  if (pos == 0) return false;
  const size_t start = static_cast<size_t>(pos - 1) + key.size();
  const size_t comma = text.find(',', start);
  // The comma is required, so a key whose number is the last item of the text, with no comma after
  // it, counts as missing.
  if (comma == std::string::npos) return false;
  return TryStrToFloatA(TrimTextA(std::string_view(text).substr(start, comma - start)), value) && std::isfinite(value);
}

void SetIntText(Edit& edit, IIntegerValue* v) {
  // A missing value leaves the edit as it is.
  if (v) edit.SetText(Int32ToDecW(v->GetValue()));
}

int IntOr(const std::wstring& text, int fallback) {
  int32_t v = 0;
  return TryStrToIntW(text, v) ? v : fallback;
}

}  // namespace

// Reads diffuse white, peak and the curve table from the text. The result is collected in a local
// curve and moved out at the end, so on failure the caller's curve is untouched.
bool ParseToneCurveText(const std::string& text, TToneCurve& curve) {
  if (text.size() > kToneCurveMaxFile) return false;
  TToneCurve c;
  if (!KeyNumber(text, "\"brefwhite\":", c.diffuseWhite) || !KeyNumber(text, "\"bmax\":", c.peakNits)) return false;
  // The key must be spelled with exactly one blank before the bracket, though letter case doesn't
  // matter. The 10 below is its length and has to change with it.
  const int pos = FindNoCaseA("\"table\": [", text);
  if (pos == 0) return false;
  const size_t start = static_cast<size_t>(pos - 1) + 10;
  const size_t close = text.find(']', start);
  if (close == std::string::npos) return false;
  const std::string_view table = std::string_view(text).substr(start, close - start);
  c.data.reserve(kToneCurveEntries * 8);
  size_t a = 0;
  // The loop has no end condition of its own: it leaves by a bad field, one field too many, or the
  // break after the last field.
  for (size_t n = 0;; ++n) {
    if (n == kToneCurveEntries) return false;  // a 1025th field
    // The last field has no comma, and min turns the "not found" result into the end of the table.
    const size_t b = std::min(table.find(',', a), table.size());
    double v = 0;
    if (!TryStrToFloatA(TrimTextA(table.substr(a, b - a)), v) || !std::isfinite(v)) return false;
    char bytes[8];
    std::memcpy(bytes, &v, 8);  // the targets are little-endian
    c.data.append(bytes, 8);
    if (b == table.size()) {
      // The count must match exactly; n starts at 0, so the last field of a full table has n equal
      // to kToneCurveEntries - 1.
      if (n + 1 != kToneCurveEntries) return false;
      break;
    }
    a = b + 1;
  }
  curve = std::move(c);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Layout

void BuildHdrTab(TFRaveloSettings& f, TabSheet& page) {
  auto* top = f.Add<Panel>(ControlArgs{"HdrTopPanel", L"", 0, 0, 487, 100, &page});
  AddLabel(f, top, "HdrModeLabel", L"when playing HDR content:", 16, 10);
  // This helper ends with the function, but the click handlers it installs refer to the form
  // itself through f and so stay valid.
  auto radio = [&](const char* name, const wchar_t* caption, int y) {
    auto* r = AddRadio(f, top, name, caption, 24, y, 440);
    r->OnClick = [&f](Control& s) { f.HdrRadioClick(&s); };
  };
  radio("HdrPassthroughRadio", L"passthrough HDR content to the display", 30);
  radio("HdrToneMapMathRadio", L"convert HDR content to SDR by using pixel shader math", 50);
  radio("HdrToneMap3dlutRadio", L"convert HDR content to SDR by using external 3DLUT files", 70);
  radio("HdrAutoRadio", L"let Ravelo decide", 90);
  // The fourth radio starts at 90, so the panel needs more than the height of 100 it was created
  // with. It still ends above 120, where the mode panels begin.
  top->SetBounds(0, 0, 487, 114);

  // The three mode panels lie on the same spot and start hidden; the load and HdrRadioClick show
  // the one for the selected mode.
  auto* pass = f.Add<Panel>(ControlArgs{"HdrPassthroughPanel", L"", 0, 120, 487, 60, &page, cfHidden});
  auto* send = AddCheck(f, pass, "SendHdrMetadataCheck", L"send HDR metadata to the display", 24, 8, 440);
  // The screen page's mask handler ends in the change writer; what it does to its own page's
  // controls does not concern this page.
  send->OnClick = [&f](Control& s) { f.AnyChange(&s); };

  auto* math = f.Add<Panel>(ControlArgs{"HdrMathPanel", L"", 0, 120, 487, 250, &page, cfHidden});
  AddLabel(f, math, "HdrToneMapCurveLabel", L"tone mapping curve:", 24, 11);
  auto* curve = f.Add<ComboBox>(ControlArgs{"HdrToneMapCurveCombo", L"", 240, 8, 150, 21, math});
  curve->SetItems({L"clipping", L"BT.2390", L"ulvex custom curve"});
  curve->OnChange = [&f](Control& s) { f.UpdateHdrControls(&s); };
  auto* load = f.Add<Button>(ControlArgs{"HdrLoadToneMapCurveBtn", L"load...", 398, 7, 75, 23, math});
  load->OnClick = [&f](Control& s) { f.HdrLoadToneMapCurveBtnClick(&s); };
  AddLabel(f, math, "HdrNitsLabel", L"display peak luminance (nits):", 24, 41);
  auto* nits = f.Add<Edit>(ControlArgs{"HdrNitsEdit", L"", 240, 38, 60, 21, math, cfNumber});
  nits->SetMaxLength(5);
  nits->OnChange = [&f](Control& s) { f.PeakEditChange(&s); };
  AddLabel(f, math, "HdrDiffuseWhiteLabel", L"diffuse white:", 312, 41);
  // Disabled because the diffuse white comes from the curve file or the settings, not from typing.
  auto* white = f.Add<Edit>(ControlArgs{"HdrDiffuseWhiteEdit", L"", 413, 38, 60, 21, math, cfNumber | cfDisabled});
  white->SetMaxLength(5);
  AddLabel(f, math, "HdrHueShiftLabel", L"fix too red fire / explosions:", 24, 71);
  auto* hue = f.Add<ComboBox>(ControlArgs{"HdrHueShiftCombo", L"", 240, 68, 150, 21, math});
  hue->SetItems({L"strong", L"balanced", L"off"});
  hue->OnChange = [&f](Control& s) { f.UpdateHdrControls(&s); };
  AddLabel(f, math, "HdrDetailLabel", L"highlight recovery strength:", 24, 101);
  auto* detail = f.Add<ComboBox>(ControlArgs{"HdrDetailCombo", L"", 240, 98, 150, 21, math});
  detail->SetItems({L"none", L"low", L"medium", L"high", L"very high", L"extreme"});
  detail->OnChange = [&f](Control& s) { f.UpdateHdrControls(&s); };
  // Hidden and without a label, yet its index is still loaded and written, so the stored setting
  // is kept.
  auto* desat = f.Add<ComboBox>(ControlArgs{"HdrDesatCombo", L"", 240, 128, 160, 21, math, cfHidden});
  // One entry for 0% and ten for each of the three scales make 31 items, the count LoadHdrTab
  // checks against. Index 10, its default, is 100% scaled to 10,000 nits, and index 11 starts the
  // next scale at 10%.
  std::vector<std::wstring> desatItems{L"0%"};
  for (const wchar_t* scale : {L"10,000 nits", L"static metadata", L"measured peak"})
    for (int p = 10; p <= 100; p += 10) desatItems.push_back(Int32ToDecW(p) + L"% (scaled to " + scale + L")");
  desat->SetItems(desatItems);
  desat->OnChange = [&f](Control& s) { f.UpdateHdrControls(&s); };
  AddCheck(f, math, "HdrMeasureNitsCheck", L"measure each frame's peak luminance", 24, 134, 440);
  auto* output = AddCheck(f, math, "OutputHdrCheck", L"output HDR format to the display", 24, 158, 440);
  output->OnClick = [&f](Control& s) { f.UpdateHdrControls(&s); };

  auto* lut = f.Add<Panel>(ControlArgs{"Hdr3dlutPanel", L"", 0, 120, 487, 250, &page, cfHidden});
  Add3dlutRows(f, lut, kLutRows, 24, 8);
  AddLabel(f, lut, "MetadataGamutLabel", L"HDR metadata gamut:", 24, 103);
  auto* gamut = f.Add<Edit>(ControlArgs{"MetadataGamutEdit", L"", 240, 100, 210, 21, lut});
  gamut->OnChange = [&f](Control& s) { f.GamutEditChange(&s); };
  gamut->OnEnter = [&f](Control& s) { f.GamutEditEnter(&s); };
  gamut->OnExit = [&f](Control& s) { f.GamutEditExit(&s); };
  AddLabel(f, lut, "MetadataNitsLabel", L"HDR metadata peak nits:", 24, 133);
  auto* mnits = f.Add<Edit>(ControlArgs{"MetadataNitsEdit", L"", 240, 130, 60, 21, lut, cfNumber});
  mnits->SetMaxLength(5);
  mnits->OnChange = [&f](Control& s) { f.PeakEditChange(&s); };
}

// ---------------------------------------------------------------------------------------------
// Load and write

void LoadHdrTab(TFRaveloSettings& f, IFolder* folder) {
  auto mode = FindStr(folder, "hdrMode");
  LoadRadioGroup(f, kModes, mode.get(), "HdrAutoRadio");
  f.Ctl<Panel>("HdrPassthroughPanel").SetVisible(f.Ctl<RadioButton>("HdrPassthroughRadio").Checked());
  f.Ctl<Panel>("HdrMathPanel").SetVisible(f.Ctl<RadioButton>("HdrToneMapMathRadio").Checked());
  f.Ctl<Panel>("Hdr3dlutPanel").SetVisible(f.Ctl<RadioButton>("HdrToneMap3dlutRadio").Checked());

  // A missing or out-of-range index gives the fallback, so a stored curve of 5 selects item 1,
  // BT.2390, instead of an item that doesn't exist.
  auto item = [&](const char* id, int count, int fallback) {
    auto v = FindInt(folder, id);
    return v && v->GetValue() >= 0 && v->GetValue() < count ? v->GetValue() : fallback;
  };
  auto& curve = f.Ctl<ComboBox>("HdrToneMapCurveCombo");
  curve.SetItemIndex(item("hdrToneMapCurve", 3, 1));
  auto& nits = f.Ctl<Edit>("HdrNitsEdit");
  // The custom curve has its own peak and diffuse white, apart from "hdrNits". Which pair the
  // edits show therefore depends on the curve, and the curve must be selected first.
  if (curve.ItemIndex() == 2) {
    auto white = FindInt(folder, "hdrToneMapCustomCurveDiffuseWhite");
    f.Ctl<Edit>("HdrDiffuseWhiteEdit").SetText(white ? Int32ToDecW(white->GetValue()) : L"100");
    auto peak = FindInt(folder, "hdrToneMapCustomCurveNits");
    nits.SetText(peak ? Int32ToDecW(peak->GetValue()) : L"200");
  } else {
    auto peak = FindInt(folder, "hdrNits");
    // Anything below 100 is shown as 200; 100 is also the lowest value that PeakEditChange colours
    // as valid.
    nits.SetText(peak && peak->GetValue() > 99 ? Int32ToDecW(peak->GetValue()) : L"200");
  }
  auto& hue = f.Ctl<ComboBox>("HdrHueShiftCombo");
  auto& detail = f.Ctl<ComboBox>("HdrDetailCombo");
  hue.SetItemIndex(item("hdrHueShift", 3, 1));
  detail.SetItemIndex(item("hdrHighlightRecovery", 6, 0));
  f.Ctl<ComboBox>("HdrDesatCombo").SetItemIndex(item("hdrDesatControl", 31, 10));

  // The trade-quality option "dumb tone mapping" rules the two, unless profiles decide it.
  hue.Tag = detail.Tag = 1;
  ZetPtr<IFolder> trade = f.FSettings->FindFolder(L"tradeQuality", true);
  // A Tag of 0 locks both combos. They stay unlocked if the trade-quality folder is in a profile,
  // since then no single value of the option applies.
  if (!trade || !trade->IsInAProfile()) {
    auto dumb = ZetCast<IBooleanValue>(f.FSettings->FindValue("dumbToneMapping", true));
    // A missing option counts as switched on, so the combos are locked in that case too.
    if (!dumb || dumb->GetValue()) hue.Tag = detail.Tag = 0;
  }
  // The Tag outlives this function: UpdateHdrControls tests it again, so changing the curve can't
  // unlock the highlight combo.
  hue.SetEnabled(hue.Tag == 1);
  detail.SetEnabled(detail.Tag == 1);

  LoadCheck(f.Ctl<CheckBox>("HdrMeasureNitsCheck"), folder, "hdrMeasureFrameNits");
  LoadCheck(f.Ctl<CheckBox>("OutputHdrCheck"), folder, "hdrOutputHdr");
  LoadCheck(f.Ctl<CheckBox>("SendHdrMetadataCheck"), folder, "sendHdrMetadata", true);
  for (const T3dlutRow& row : kLutRows) {
    auto v = FindStr(folder, row.id);
    f.Ctl<Edit>(std::string(row.stem) + "Edit").SetText(v ? v->GetValue() : std::wstring());
  }
  auto mnits = FindInt(folder, "hdr3dlutNits");
  f.Ctl<Edit>("MetadataNitsEdit").SetText(mnits ? Int32ToDecW(mnits->GetValue()) : L"200");
  auto gamut = FindStr(folder, "hdr3dlutGamut");
  f.Ctl<Edit>("MetadataGamutEdit").SetText(gamut ? gamut->GetValue() : L"DCI-P3");

  // The two peak edits and the gamut edit get their colours by running their own change handlers
  // once.
  f.PeakEditChange(&nits);
  f.PeakEditChange(f.Find<Edit>("MetadataNitsEdit"));
  f.GamutEditChange(f.Find<Edit>("MetadataGamutEdit"));
  // With a null sender the parts meant for a choice in the curve combo are skipped, so loading a
  // page neither opens the file dialog nor reloads the edits.
  f.UpdateHdrControls(nullptr);
}

void WriteHdrTab(TFRaveloSettings& f, IFolder* folder) {
  if (auto v = FindStr(folder, "hdrMode")) v->SetValue(CheckedRadioText(f, kModes, L"auto"));
  auto& curve = f.Ctl<ComboBox>("HdrToneMapCurveCombo");
  const int k = curve.ItemIndex();
  if (auto v = FindInt(folder, "hdrToneMapCurve")) v->SetValue(k);
  // The curve combo's handler reloads the nits edits before they may be written again.
  if (f.FChangeSender != &curve) {
    // The one edit feeds two settings: with curve 2 the number goes to the custom curve's peak,
    // otherwise to "hdrNits".
    const std::wstring nits = f.Ctl<Edit>("HdrNitsEdit").Text();
    if (k == 2) {
      int32_t white = 0;
      // A diffuse white outside 10 to 200, or text that is no number, keeps the stored value. The
      // peak is handled differently: unreadable text is stored as 200.
      if (TryStrToIntW(f.Ctl<Edit>("HdrDiffuseWhiteEdit").Text(), white) && white >= 10 && white <= 200)
        if (auto v = FindInt(folder, "hdrToneMapCustomCurveDiffuseWhite")) v->SetValue(white);
      if (auto v = FindInt(folder, "hdrToneMapCustomCurveNits")) v->SetValue(IntOr(nits, 200));
    } else if (auto v = FindInt(folder, "hdrNits")) {
      v->SetValue(IntOr(nits, 200));
    }
  }
  if (auto v = FindInt(folder, "hdrHueShift")) v->SetValue(f.Ctl<ComboBox>("HdrHueShiftCombo").ItemIndex());
  if (auto v = FindInt(folder, "hdrHighlightRecovery")) v->SetValue(f.Ctl<ComboBox>("HdrDetailCombo").ItemIndex());
  if (auto v = FindInt(folder, "hdrDesatControl")) v->SetValue(f.Ctl<ComboBox>("HdrDesatCombo").ItemIndex());
  WriteCheck(f.Ctl<CheckBox>("HdrMeasureNitsCheck"), folder, "hdrMeasureFrameNits");
  WriteCheck(f.Ctl<CheckBox>("OutputHdrCheck"), folder, "hdrOutputHdr");
  WriteCheck(f.Ctl<CheckBox>("SendHdrMetadataCheck"), folder, "sendHdrMetadata");
  Write3dlutRows(f, folder, kLutRows);
  if (auto v = FindInt(folder, "hdr3dlutNits")) v->SetValue(IntOr(f.Ctl<Edit>("MetadataNitsEdit").Text(), 200));
  // Uses the same conversion as GamutEditExit, so what is stored equals what the edit shows once
  // the focus has left it, even if the write happens during typing.
  if (auto v = FindStr(folder, "hdr3dlutGamut"))
    v->SetValue(AnsiToWide(ParseGamutName(WideToAnsi(f.Ctl<Edit>("MetadataGamutEdit").Text()))));
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TFRaveloSettings::HdrRadioClick(Control*) {
  // With "auto" selected none of the three conditions holds and the area below the radios stays
  // empty.
  Ctl<Panel>("HdrPassthroughPanel").SetVisible(Ctl<RadioButton>("HdrPassthroughRadio").Checked());
  Ctl<Panel>("HdrMathPanel").SetVisible(Ctl<RadioButton>("HdrToneMapMathRadio").Checked());
  Ctl<Panel>("Hdr3dlutPanel").SetVisible(Ctl<RadioButton>("HdrToneMap3dlutRadio").Checked());
  AnyChange(nullptr);
}

// Brings the math panel in line with the curve. When the curve combo is the sender it also makes
// sure a custom curve has data and swaps the numbers in the edits; the other combos just update
// states and store.
void TFRaveloSettings::UpdateHdrControls(Control* sender) {
  auto& curve = Ctl<ComboBox>("HdrToneMapCurveCombo");
  auto& load = Ctl<Button>("HdrLoadToneMapCurveBtn");
  auto& detail = Ctl<ComboBox>("HdrDetailCombo");
  int k = curve.ItemIndex();
  // Item 0 is clipping, which uses neither the measured peak nor highlight recovery, so both are
  // greyed for it.
  Ctl<CheckBox>("HdrMeasureNitsCheck").SetEnabled(k > 0);
  load.SetEnabled(k == 2);
  detail.SetEnabled(detail.Tag == 1 && k > 0);
  // Stores the new curve index first. The edits still show the numbers of the previous curve at
  // this point, and WriteHdrTab leaves them out because the curve combo is the sender.
  AnyChange(sender);
  IFolder* folder = SelectedFolder();
  if (sender == &curve && k == 2 && folder) {
    if (auto data = ZetCast<IBinaryValue>(folder->FindValue("hdrToneMapCustomCurveData", false))) {
      // Choosing the custom curve for the first time asks for a file at once, as there is no table
      // to use yet.
      if (data->GetValue().empty()) HdrLoadToneMapCurveBtnClick(&load);
      // Tested again after the dialog: if it was cancelled or the file was no good, the data is
      // still empty. The selection then falls back to BT.2390 and is stored once more; k follows
      // because the code below depends on it.
      if (data->GetValue().empty()) {
        curve.SetItemIndex(1);
        k = 1;
        load.SetEnabled(false);
        AnyChange(sender);
      }
    }
  }
  if (sender == &curve && folder) {
    // Lives to the end of this block, so filling the edits isn't taken for user input and written
    // back.
    TChangesIgnored quiet(*this);
    if (k != 2) {
      SetIntText(Ctl<Edit>("HdrNitsEdit"), FindInt(folder, "hdrNits").get());
    } else {
      SetIntText(Ctl<Edit>("HdrDiffuseWhiteEdit"), FindInt(folder, "hdrToneMapCustomCurveDiffuseWhite").get());
      SetIntText(Ctl<Edit>("HdrNitsEdit"), FindInt(folder, "hdrToneMapCustomCurveNits").get());
    }
  }
  // With the custom curve the peak belongs to the loaded file and can't be typed; the diffuse
  // white appears beside it.
  Ctl<Edit>("HdrNitsEdit").SetEnabled(k != 2);
  Ctl<Label>("HdrDiffuseWhiteLabel").SetVisible(k == 2);
  Ctl<Edit>("HdrDiffuseWhiteEdit").SetVisible(k == 2);
  AnyChange(sender);
}

// Loads a custom curve into the settings. Until the file has been read in full and parsed, nothing
// is changed; a cancelled dialog or an unreadable file returns without a message.
void TFRaveloSettings::HdrLoadToneMapCurveBtnClick(Control*) {
  FileDialogArgs args;
  args.title = L"Load ulvex config file...";
  args.filter = L"ulvex config file|*.conf";
  args.defaultExt = L"conf";
  args.overwritePrompt = false;
  std::wstring path;
  if (!Prompts().OpenFile(Handle(), args, path) || path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text;
  LARGE_INTEGER size{};
  // The size is checked before the buffer is allocated, so a huge file costs no memory. The limit
  // also keeps the later cast to DWORD in range.
  bool read = GetFileSizeEx(file, &size) && size.QuadPart <= static_cast<LONGLONG>(kToneCurveMaxFile);
  if (read) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // A short read counts as failure, since a cut-off table must not be parsed. An empty file
    // skips the read and is rejected by the parser.
    read = text.empty() || (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) &&
                            got == text.size());
  }
  // Closed before the results are examined, so the early returns below can't leak the handle.
  CloseHandle(file);
  TToneCurve curve;
  if (!read || !ParseToneCurveText(text, curve)) return;
  IFolder* folder = SelectedFolder();
  auto data = folder ? ZetCast<IBinaryValue>(folder->FindValue("hdrToneMapCustomCurveData", false)) : nullptr;
  if (!data) return;
  data->SetValue(curve.data);
  Ctl<Edit>("HdrDiffuseWhiteEdit").SetText(Int64ToDecW(Round(curve.diffuseWhite)));
  Ctl<Edit>("HdrNitsEdit").SetText(Int64ToDecW(Round(curve.peakNits)));
  // The table was stored directly above, but the two numbers reach the settings through this call.
  // The sender is null, as WriteHdrTab skips both edits when it is the curve combo.
  AnyChange(nullptr);
}

// Shared by the display peak and the metadata peak. The colour is a hint and doesn't block the
// write, so a half-typed number is shown in red but still passed on.
void TFRaveloSettings::PeakEditChange(Control* sender) {
  auto* edit = dynamic_cast<Edit*>(sender);
  if (!edit) return;
  // The fallback lies outside 100 to 10000, so empty or unreadable text is coloured as invalid.
  const int v = IntOr(edit->Text(), -777);
  edit->SetFontColor(v >= 100 && v <= 10000 ? kValid : kInvalid);
  AnyChange(sender);
}

// Accepts a known gamut name or eight numbers that aren't negative: the x and y of red, green,
// blue and white, in that order.
void TFRaveloSettings::GamutEditChange(Control* sender) {
  auto* edit = dynamic_cast<Edit*>(sender);
  if (!edit) return;
  const std::string s = TidyGamutText(WideToAnsi(edit->Text()));
  bool valid = !GamutSpellingName(s).empty();
  if (!valid && FieldCountA(s, ' ') == 8) {
    valid = true;
    for (int i = 1; i <= 8; ++i) {
      double v = 0;
      // Once a field has failed, valid stays false and the remaining fields are no longer
      // converted.
      valid = valid && TryStrToFloatA(GetFieldA(s, i, ' '), v) && v >= 0;
    }
  }
  edit->SetFontColor(valid ? kValid : kInvalid);
  AnyChange(sender);
}

// On focus a known name is replaced by its coordinates so that they can be edited, and everything
// is selected. Custom numbers and unknown text stay as they are.
void TFRaveloSettings::GamutEditEnter(Control* sender) {
  auto* edit = dynamic_cast<Edit*>(sender);
  if (!edit) return;
  const std::string name = GamutSpellingName(TidyGamutText(WideToAnsi(edit->Text())));
  // Red, green and blue come first; the final pair, 0.3127 0.3290, is the D65 white point that all
  // three gamuts share.
  if (name == "BT.709") edit->SetText(L"0.64 0.33 0.30 0.60 0.15 0.06 0.3127 0.3290");
  else if (name == "BT.2020") edit->SetText(L"0.708 0.292 0.170 0.797 0.131 0.046 0.3127 0.3290");
  else if (name == "DCI-P3") edit->SetText(L"0.680 0.320 0.265 0.690 0.150 0.060 0.3127 0.3290");
  edit->SelectAll();
}

void TFRaveloSettings::GamutEditExit(Control* sender) {
  // Counterpart of GamutEditEnter: replaces the text with the form that is also stored, and does
  // nothing if the sender is no edit.
  if (auto* edit = dynamic_cast<Edit*>(sender)) edit->SetText(AnsiToWide(ParseGamutName(WideToAnsi(edit->Text()))));
}
