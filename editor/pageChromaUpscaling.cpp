// Chroma upscaling page (folder "chromaUp"): the algorithm that upsamples the chroma channels,
// its variant, anti-ringing and SuperRes sharpening of chroma.
#include "optionPages.h"
#include "scalingFamilies.h"

namespace {

// Item i stands for a sharpness of 25 * (i + 1). ChromaText computes that number instead of
// looking it up, so the entries must keep running from 25 to 150 in steps of 25.
constexpr const wchar_t* kSuperXbrItems[] = {L"sharpness: 25",  L"sharpness: 50",  L"sharpness: 75",
                                             L"sharpness: 100", L"sharpness: 125", L"sharpness: 150"};
constexpr const wchar_t* kSuperXbrLast[] = {L"25", L"50", L"75", L"100", L"125", L"150"};
// Four styles with four qualities each, so the index is 4 * style + quality. ChromaBars takes the
// item modulo 4 as the quality, and kVqkTexts must keep the same order because items and stored
// texts are matched by index.
constexpr const wchar_t* kVqkItems[] = {L"Anti-Alias, low quality",  L"Anti-Alias, medium quality",
                                        L"Anti-Alias, high quality", L"Anti-Alias, very high quality",
                                        L"Soft, low quality",        L"Soft, medium quality",
                                        L"Soft, high quality",       L"Soft, very high quality",
                                        L"Standard, low quality",    L"Standard, medium quality",
                                        L"Standard, high quality",   L"Standard, very high quality",
                                        L"Sharp, low quality",       L"Sharp, medium quality",
                                        L"Sharp, high quality",      L"Sharp, very high quality"};
constexpr const wchar_t* kVqkTexts[] = {
    L"VQKAntiAliasLow", L"VQKAntiAliasMed", L"VQKAntiAliasHigh", L"VQKAntiAliasVeryHigh",
    L"VQKSoftLow",      L"VQKSoftMed",      L"VQKSoftHigh",      L"VQKSoftVeryHigh",
    L"VQKStandardLow",  L"VQKStandardMed",  L"VQKStandardHigh",  L"VQKStandardVeryHigh",
    L"VQKSharpLow",     L"VQKSharpMed",     L"VQKSharpHigh",     L"VQKSharpVeryHigh"};
constexpr const wchar_t* kBilateralItems[] = {L"old", L"soft", L"sharp"};
// Runs parallel to kBilateralItems; the index alone links the shown item to the stored text.
constexpr const wchar_t* kBilateralTexts[] = {L"BilateralOld", L"BilateralSoft", L"BilateralSharp"};
constexpr const wchar_t* kReconItems[] = {L"soft", L"sharp", L"placebo", L"sharp AR", L"placebo AR"};
// Same order as kReconItems. The items shown with "AR" are stored with the ending Denoise, so item
// 3, "sharp AR", is ReconSharpDenoise.
constexpr const wchar_t* kReconTexts[] = {L"ReconSoft", L"ReconSharp", L"ReconPlacebo", L"ReconSharpDenoise",
                                          L"ReconPlaceboDenoise"};
// The last-used value spells the same five items in a third way, again in the order of
// kReconItems.
constexpr const wchar_t* kReconLast[] = {L"soft", L"sharp", L"placebo", L"sharpDenoise", L"placeboDenoise"};

// In the order the writer tests them; VQK, last, is what none checked means.
constexpr TFamilyRadio kFamilies[] = {
    {"CNearestNeighborRadio", TScaling::NearestNeighbor, {}},
    {"CBilinearRadio", TScaling::Bilinear, {}},
    {"CCubicRadio", TScaling::Cubic, kCubicItems},
    {"CLanczosRadio", TScaling::Lanczos, kLanczosItems},
    {"CSplineRadio", TScaling::Spline, kSplineItems},
    {"CJincRadio", TScaling::Jinc, {}},
    {"CReconRadio", TScaling::Recon, kReconItems},
    {"CSuperXbrRadio", TScaling::SuperXbr, kSuperXbrItems},
    {"CBilateralRadio", TScaling::Bilateral, kBilateralItems},
    {"CVQKRadio", TScaling::Vqk, kVqkItems},
};
// Taken by position: a family added behind VQK would become the fallback of WriteChromaScaleTab.
const TFamilyRadio& kVqkFamily = kFamilies[std::size(kFamilies) - 1];

// Gives nullptr for a family that has no radio on this page; ReadChromaText then goes on to its
// other tests.
const char* RadioOf(TScaling family) {
  for (const TFamilyRadio& f : kFamilies)
    if (f.family == family) return f.radio;
  return nullptr;
}

// The radio and item of a stored chromaUp text; unknown texts give VQK "Anti-Alias, medium".
std::pair<const char*, int> ReadChromaText(const std::wstring& text) {
  TScaling family;
  int item = 0;
  // The shared spellings are tried first, and family is used only once the parser has reported
  // success. Dxva, or a family without a radio here, falls through to the tests below instead of
  // returning.
  if (ReadSharedScalingText(text, family, item))
    if (const char* radio = RadioOf(family); radio && family != TScaling::Dxva) return {radio, item};
  // The match is exact: "SuperXbr125" gives item 4, while "SuperXbr110" matches none of the six.
  for (int i = 0; i < 6; ++i)
    if (text == std::wstring(L"SuperXbr") + kSuperXbrLast[i]) return {"CSuperXbrRadio", i};
  // This spelling carries no number and is read as item 3, sharpness 100.
  if (text == L"SuperXBR") return {"CSuperXbrRadio", 3};
  for (int i = 0; i < 16; ++i)
    if (text == kVqkTexts[i]) return {"CVQKRadio", i};
  struct Legacy {
    const wchar_t* text;
    int item;
  };
  // These spellings are read but not written back, since ChromaText stores the kVqkTexts form.
  // They all land in the Anti-Alias group, items 0 to 3: "Nnedi64" becomes item 2, which is saved
  // as "VQKAntiAliasHigh".
  static constexpr Legacy kLegacyVqk[] = {{L"VQKLow", 0},      {L"VQKMed", 1},   {L"VQKHigh", 2},
                                          {L"VQKVeryHigh", 3}, {L"Nnedi16", 1},  {L"Nnedi32", 1},
                                          {L"Nnedi64", 2},     {L"Nnedi128", 2}, {L"Nnedi256", 3}};
  for (const Legacy& l : kLegacyVqk)
    if (text == l.text) return {"CVQKRadio", l.item};
  for (int i = 0; i < 3; ++i)
    if (text == kBilateralTexts[i]) return {"CBilateralRadio", i};
  for (int i = 0; i < 5; ++i)
    if (text == kReconTexts[i]) return {"CReconRadio", i};
  return {"CVQKRadio", 1};
}

// The reverse of ReadChromaText. An item outside the family's table, such as -1 for no selection,
// gives a fixed text of that family instead of an access outside the array.
std::wstring ChromaText(const TFamilyRadio& fam, int item) {
  auto pick = [item](TItems texts, const wchar_t* other) {
    return item >= 0 && item < static_cast<int>(texts.size()) ? std::wstring(texts[item]) : std::wstring(other);
  };
  switch (fam.family) {
    case TScaling::SuperXbr:
      // Item 4 gives 25 * 5, hence "SuperXbr125".
      return item >= 0 && item < 6 ? L"SuperXbr" + std::to_wstring(25 * (item + 1)) : L"SuperXbr100";
    case TScaling::Vqk:
      return pick(kVqkTexts, L"VQKAntiAliasMed");
    case TScaling::Bilateral:
      return pick(kBilateralTexts, L"BilateralSoft");
    case TScaling::Recon:
      return pick(kReconTexts, L"ReconSoft");
    default:
      return SharedScalingText(fam.family, item);
  }
}

// Memories of the families with parameters, read from and written to the last-used values.
std::array<TLastUsed, 7> LastUsedRows() {
  // Loading and writing both take their rows from here, so each memory is read and stored under
  // the same name and in the same spelling. The texts differ by row: super-xbr keeps bare numbers,
  // VQK the full kVqkTexts form, Recon the kReconLast form.
  return {CubicLastUsed("chromaUpLastCubic", "CCubicRadio"),
          LanczosLastUsed("chromaUpLastLanczos", "CLanczosRadio"),
          SplineLastUsed("chromaUpLastSpline", "CSplineRadio"),
          TLastUsed{"chromaUpLastBilateral", "CBilateralRadio", kBilateralItems, 0, L"soft"},
          TLastUsed{"chromaUpLastSuperXbr", "CSuperXbrRadio", kSuperXbrLast, 0, L"100"},
          TLastUsed{"chromaUpLastVQK", "CVQKRadio", kVqkTexts, 0, nullptr},
          TLastUsed{"chromaUpLastRecon", "CReconRadio", kReconLast, 0, L"placeboDenoise"}};
}

TBars ChromaBars(TFRaveloSettings& f) {
  const TFamilyRadio* fam = CheckedFamily(f, kFamilies);
  if (!fam) return {};
  const int item = f.Ctl<ComboBox>("CScalingParamsCombo").ItemIndex();
  // The style does not affect the bars: item 9, "Standard, medium quality", gives 9 % 4 = 1 like
  // each other medium item. No selection counts as item 0.
  if (fam->family == TScaling::Vqk) return VqkBars((item < 0 ? 0 : item) % 4);
  return SharedBars(fam->family, item, f.Ctl<CheckBox>("CAntiRingingCheck").Checked());
}

}  // namespace

void BuildChromaScaleTab(TFRaveloSettings& f, TabSheet& page) {
  auto* group = AddGroup(f, &page, "CAlgorithmGroup", L"chroma upscaling algorithm", 16, 8, 262, 272);
  AddLabel(f, group, "CTextureLabel", L"GPU texture units:", 12, 20);
  // The names passed in must equal the radio names in kFamilies, because the controls are found
  // again by string. All ten radios share CScalingChange, which works out from the checked one
  // what else must change.
  auto radio = [&](const char* name, const wchar_t* caption, int y) {
    auto* r = AddRadio(f, group, name, caption, 24, y, 210);
    r->OnClick = [&f](Control& s) { f.CScalingChange(&s); };
  };
  radio("CNearestNeighborRadio", L"&Nearest Neighbor", 38);
  // Narrowed from 210 to 130, so that the button ends at x = 154 and leaves room for the note at
  // 156.
  f.Ctl<RadioButton>("CNearestNeighborRadio").SetBounds(24, 38, 130, 17);
  auto* note = AddLabel(f, group, "CNearestNeighborNote", L"(not advised)", 156, 39);
  note->SetFontColor(RGB(128, 128, 128));
  radio("CBilinearRadio", L"&Bilinear", 58);
  AddLabel(f, group, "CustomPSLabel", L"custom pixel shaders:", 12, 84);
  radio("CCubicRadio", L"&Cubic", 102);
  radio("CLanczosRadio", L"&Lanczos", 122);
  radio("CSplineRadio", L"S&pline", 142);
  radio("CJincRadio", L"&Jinc", 162);
  radio("CBilateralRadio", L"Bil&ateral", 182);
  radio("CReconRadio", L"Reconstr&uction", 202);
  radio("CSuperXbrRadio", L"super-&xbr", 222);
  radio("CVQKRadio", L"&VQK", 242);

  // The bars are passed as a function, so they are computed from the radios, the combo and the
  // check as these stand at the time of the call.
  auto* combo = AddScalingColumn(f, page, "C", [&f] { return ChromaBars(f); });
  combo->OnChange = [&f](Control& s) { f.CScalingParamsComboChange(&s); };

  auto* ar = AddCheck(f, &page, "CAntiRingingCheck", L"activate anti-rin&ging filter", 16, 294, 300);
  ar->OnClick = [&f](Control& s) { f.CScalingChange(&s); };
  auto* sr = AddCheck(f, &page, "CSuperResCheck", L"activate Super&Res filter, strength:", 16, 320, 226);
  sr->OnClick = [&f](Control& s) { f.CScalingChange(&s); };
  AddStrength(f, &page, "CSuperResStrengthUpDown", 1, 4, sfInteger, 246, 318, 32, cfHorizontal)->SetPosition(3);
  f.Ctl<Edit>("CSuperResStrengthEdit").SetText(L"3");
}

// The controls are filled first, then CScalingChange derives the enabled states from them, and
// RememberLoadedPage comes last. WriteChromaScaleTab depends on that last step when it asks
// whether the page has changed.
void LoadChromaScaleTab(TFRaveloSettings& f, IFolder* folder) {
  f.Ctl<RadioButton>("CBilateralRadio").SetCaption(L"Bilateral");
  LoadScalingFamilies(f, folder, "chromaUp", kFamilies, ReadChromaText, LastUsedRows());
  LoadAntiRinging(f, "CAntiRingingCheck", folder, "chromaAntiRinging");
  // A Tag of 1 marks the check as one that may be enabled. CScalingChange tests the same mark and
  // can only narrow it further by family.
  f.Ctl<CheckBox>("CAntiRingingCheck").SetEnabled(f.Ctl<CheckBox>("CAntiRingingCheck").Tag == 1);
  LoadCheck(f.Ctl<CheckBox>("CSuperResCheck"), folder, "superChromaRes");
  LoadStrength(f, "CSuperResStrengthUpDown", folder, "superChromaResStrength", 3);
  f.CScalingChange(nullptr);
  RememberLoadedPage(f, "ChromaScaleTab");
}

void WriteChromaScaleTab(TFRaveloSettings& f, IFolder* folder) {
  // Protects stored texts that the page can't show. An unknown chromaUp text is displayed as VQK
  // item 1, and without this return an untouched page would replace it with "VQKAntiAliasMed".
  if (!PageChangedSinceLoad(f, "ChromaScaleTab")) return;
  const auto rows = LastUsedRows();
  WriteLastUsed(f, folder, rows);
  // A missing value is skipped, not created.
  if (auto v = FindStr(folder, "chromaUp")) {
    const TFamilyRadio* fam = CheckedFamily(f, kFamilies);
    v->SetValue_(ChromaText(fam ? *fam : kVqkFamily, f.Ctl<ComboBox>("CScalingParamsCombo").ItemIndex()));
  }
  WriteStrength(f, "CSuperResStrengthUpDown", folder, "superChromaResStrength");
  WriteCheck(f.Ctl<CheckBox>("CSuperResCheck"), folder, "superChromaRes");
  WriteCheck(f.Ctl<CheckBox>("CAntiRingingCheck"), folder, "chromaAntiRinging");
}

void TFRaveloSettings::CScalingChange(Control* sender) {
  ScalingListStep(*this, Ctl<ComboBox>("CScalingParamsCombo"), kFamilies);
  bool antiRinging = Ctl<CheckBox>("CAntiRingingCheck").Tag == 1;
  // Anti-ringing stays available for Cubic, Lanczos, Spline, Jinc and super-xbr. Only the enabled
  // state changes here: the check keeps its mark while it is disabled, and WriteChromaScaleTab
  // still stores it.
  for (const char* r : {"CNearestNeighborRadio", "CBilinearRadio", "CVQKRadio", "CBilateralRadio", "CReconRadio"})
    if (Ctl<RadioButton>(r).Checked()) antiRinging = false;
  Ctl<CheckBox>("CAntiRingingCheck").SetEnabled(antiRinging);
  Ctl<UpDown>("CSuperResStrengthUpDown").SetEnabled(Ctl<CheckBox>("CSuperResCheck").Checked());
  // ChromaBars depends on the radio, the item and the anti-ringing check, so a change to one of
  // them needs a repaint.
  Ctl<PaintBox>("CScalingPaintBox").Invalidate();
  AnyChange(sender);
}

void TFRaveloSettings::CScalingParamsComboChange(Control* sender) {
  ScalingParamsChange(*this, Ctl<ComboBox>("CScalingParamsCombo"), kFamilies);
  // Brings the enabled states and the bars in line with the new item. AnyChange is reached through
  // this call, so it is not called here.
  CScalingChange(sender);
}
