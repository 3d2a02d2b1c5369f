// Image upscaling page (folder "lumaUp"): a direct upscaling algorithm with its variant, or an
// image doubling algorithm (super-xbr, VQK) with its doubling settings.
#include <array>

#include "optionPages.h"
#include "scalingFamilies.h"

namespace {

// In the order the writer tests them.
constexpr TFamilyRadio kFamilies[] = {
    {"UBilinearRadio", TScaling::Bilinear, {}},       {"UDXVARadio", TScaling::Dxva, {}},
    {"UCubicRadio", TScaling::Cubic, kCubicItems},    {"ULanczosRadio", TScaling::Lanczos, kLanczosItems},
    {"USplineRadio", TScaling::Spline, kSplineItems}, {"UJincRadio", TScaling::Jinc, {}},
    {"USuperXbrRadio", TScaling::SuperXbr, {}},       {"UVQKAntiAliasRadio", TScaling::VqkAntiAlias, {}},
    {"UVQKSoftRadio", TScaling::VqkSoft, {}},         {"UVQKStandardRadio", TScaling::VqkStandard, {}},
    {"UVQKSharpRadio", TScaling::VqkSharp, {}},
};
// The radios AnyVqk tests. A further VQK variant needs an entry here as well as in kFamilies, or
// the page would treat it as a direct algorithm and show the wrong panel.
constexpr const char* kVqkRadios[] = {"UVQKAntiAliasRadio", "UVQKSoftRadio", "UVQKStandardRadio", "UVQKSharpRadio"};

// Pairs a setting text with a radio. The same type serves reading, where several texts may share a
// radio, and writing, where a radio has one text.
struct TTextRadio {
  const wchar_t* text;
  const char* radio;
};
// Texts of this page besides the shared ones, and what each writes back.
constexpr TTextRadio kPageTexts[] = {
    {L"Nearest Neighbor", "UBilinearRadio"}, {L"SuperXbr", "USuperXbrRadio"}, {L"VQKAntiAlias", "UVQKAntiAliasRadio"},
    {L"NNEDI3", "UVQKAntiAliasRadio"},       {L"VQKSoft", "UVQKSoftRadio"},   {L"VQKStandard", "UVQKStandardRadio"},
    {L"VQKSharp", "UVQKSharpRadio"},         {L"VQK", "UVQKSharpRadio"},
};
// Has one text for each doubling radio, so some texts change on a round trip: "NNEDI3" checks the
// anti-alias radio and is written back as "VQKAntiAlias", and "VQK" comes back as "VQKSharp".
constexpr TTextRadio kWrittenTexts[] = {{L"SuperXbr", "USuperXbrRadio"},
                                        {L"VQKAntiAlias", "UVQKAntiAliasRadio"},
                                        {L"VQKSoft", "UVQKSoftRadio"},
                                        {L"VQKStandard", "UVQKStandardRadio"},
                                        {L"VQKSharp", "UVQKSharpRadio"}};

// Turns the lumaUp text into a radio name and an item of the variant list. The page's own texts
// are compared first and give item 0, as their radios have no variants; the shared texts follow.
std::pair<const char*, int> ReadUpText(const std::wstring& text) {
  for (const TTextRadio& t : kPageTexts)
    if (text == t.text) return {t.radio, 0};
  TScaling family;
  int item = 0;
  if (ReadSharedScalingText(text, family, item))
    for (const TFamilyRadio& f : kFamilies)
      if (f.family == family) return {f.radio, item};
  // Reached by a text neither table knows, and by a shared family that has no row in kFamilies:
  // the page then shows Cubic with its second variant.
  return {"UCubicRadio", 1};
}

// The doubling values, their texts by memory and what an unknown text gives.
constexpr const wchar_t* kNnediDouble[] = {L"16", L"32", L"64", L"128", L"256"};
// Index 1, "med", is what an unknown text gives. UDoublerParamsComboChange compares these indexes,
// so they must keep rising with quality.
constexpr const wchar_t* kVqkDouble[] = {L"low", L"med", L"high", L"veryHigh"};
// Index 3, "100", is the value for an unknown text.
constexpr const wchar_t* kXbrDouble[] = {L"25", L"50", L"75", L"100", L"125", L"150"};
// The quadrupling tables start with "auto" and "disabled", so qualities begin at 2. UScalingChange
// relies on 1 being "disabled".
constexpr const wchar_t* kNnediQuad[] = {L"auto", L"disabled", L"16", L"32", L"64", L"128", L"256"};
// Items 2 to 5 double a second time, items 6 to 9 quadruple directly, with the qualities in the
// same order. The same quality is therefore always 4 apart: "2xhigh" is 4 and "4xhigh" is 8.
constexpr const wchar_t* kVqkQuad[] = {L"auto",       L"disabled", L"2xlow", L"2xmed",  L"2xhigh",
                                       L"2xveryHigh", L"4xlow",    L"4xmed", L"4xhigh", L"4xveryHigh"};
// Shifted by two against kXbrDouble: "75" is 4 here and 2 there.
constexpr const wchar_t* kXbrQuad[] = {L"auto", L"disabled", L"25", L"50", L"75", L"100", L"125", L"150"};
// Shared by the NNEDI3 and VQK rows. Index 2, "high", is the limit UDoublerParamsComboChange sets
// when luma doubling is "high".
constexpr const wchar_t* kChroma[] = {L"auto", L"normal", L"high", L"veryHigh"};
// The order must be that of the UActivateDoublingCombo items in BuildUpscaleTab, since the item
// index is used directly as the index here.
constexpr const wchar_t* kDoubleActivate[] = {L"auto", L"2.0x", L"1.5x", L"1.2x", L"always", L"supersampling"};
// One entry shorter than kDoubleActivate: supersampling exists for doubling only.
constexpr const wchar_t* kQuadActivate[] = {L"auto", L"4.0x", L"3.0x", L"2.4x", L"always"};
// Same order as the items of UUpscaleCombo.
constexpr const wchar_t* kUpscaleAlgo[] = {L"auto",        L"Bilinear",   L"Bicubic60",
                                           L"Bicubic60AR", L"Lanczos3AR", L"JincAR"};
// Same order as the items of UDownscaleCombo; a text ending in "LL" stands for the item "in linear
// light", so index 5, "Bicubic60ARLL", is "Bicubic60 AR in linear light".
constexpr const wchar_t* kDownscaleAlgo[] = {L"auto",        L"settings",      L"Bilinear",     L"Bicubic60",
                                             L"Bicubic60AR", L"Bicubic60ARLL", L"Bicubic150AR", L"Bicubic150ARLL",
                                             L"Lanczos3AR",  L"Lanczos3ARLL",  L"SSIM",         L"SSIMLL"};

// Ties one stored text to a form member that holds its index. The three doubling families share
// seven combos, so each family's choice has to live in such a member while another family is on
// display.
struct TDoubling {
  const char* id;
  // A pointer to member, applied with f.*d.memory, which lets one loop load or write all rows.
  int TFRaveloSettings::*memory;
  // The position of a text is both the memory value and the combo item.
  TItems texts;
  // Memory value for a stored text that is not in texts; it must be a valid index into them.
  int unknown;
};
using F = TFRaveloSettings;
// In the order of loading and writing: NNEDI3, VQK, super-xbr.
constexpr TDoubling kDoubling[] = {
    {"lumaUpNnediLumaDoubleQuality", &F::FUNNEDI3LumaDoublingTag, kNnediDouble, 1},
    {"lumaUpNnediLumaQuadQuality", &F::FUNNEDI3LumaQuadTag, kNnediQuad, 0},
    {"lumaUpNnediChromaQuality", &F::FUNNEDI3ChromaTag, kChroma, 0},
    {"lumaUpNnediDoubleActivate", &F::FUNNEDI3ActivateDoublingTag, kDoubleActivate, 0},
    {"lumaUpNnediQuadActivate", &F::FUNNEDI3ActivateQuadTag, kQuadActivate, 0},
    {"lumaUpNnediUpscaleAlgo", &F::FUNNEDI3UpscaleTag, kUpscaleAlgo, 0},
    {"lumaUpNnediDownscaleAlgo", &F::FUNNEDI3DownscaleTag, kDownscaleAlgo, 0},
    {"lumaUpVqkLumaDoubleQuality", &F::FUVQKLumaDoublingTag, kVqkDouble, 1},
    {"lumaUpVqkLumaQuadQuality", &F::FUVQKLumaQuadTag, kVqkQuad, 0},
    {"lumaUpVqkChromaQuality", &F::FUVQKChromaTag, kChroma, 0},
    {"lumaUpVqkDoubleActivate", &F::FUVQKActivateDoublingTag, kDoubleActivate, 0},
    {"lumaUpVqkQuadActivate", &F::FUVQKActivateQuadTag, kQuadActivate, 0},
    {"lumaUpVqkUpscaleAlgo", &F::FUVQKUpscaleTag, kUpscaleAlgo, 0},
    {"lumaUpVqkDownscaleAlgo", &F::FUVQKDownscaleTag, kDownscaleAlgo, 0},
    {"lumaUpSuperXbrDoubleAlgo", &F::FUSuperXbrDoublingTag, kXbrDouble, 3},
    {"lumaUpSuperXbrQuadAlgo", &F::FUSuperXbrQuadTag, kXbrQuad, 0},
    {"lumaUpSuperXbrDoubleActivate", &F::FUSuperXbrActivateDoublingTag, kDoubleActivate, 0},
    {"lumaUpSuperXbrQuadActivate", &F::FUSuperXbrActivateQuadTag, kQuadActivate, 0},
    {"lumaUpSuperXbrUpscaleAlgo", &F::FUSuperXbrUpscaleTag, kUpscaleAlgo, 0},
    {"lumaUpSuperXbrDownscaleAlgo", &F::FUSuperXbrDownscaleTag, kDownscaleAlgo, 0},
};

// The seven doubling combos in the order of the memories.
constexpr const char* kDoublerCombos[] = {"ULumaDoublingCombo",     "ULumaQuadCombo",     "UChromaCombo",
                                          "UActivateDoublingCombo", "UActivateQuadCombo", "UUpscaleCombo",
                                          "UDownscaleCombo"};

// Only the families with a variant list have a last-used setting; the doubling families keep their
// choices in the memories of kDoubling.
std::array<TLastUsed, 3> LastUsedRows() {
  return {CubicLastUsed("lumaUpLastCubic", "UCubicRadio"), LanczosLastUsed("lumaUpLastLanczos", "ULanczosRadio"),
          SplineLastUsed("lumaUpLastSpline", "USplineRadio")};
}

bool AnyVqk(TFRaveloSettings& f) {
  for (const char* r : kVqkRadios)
    if (f.Ctl<RadioButton>(r).Checked()) return true;
  return false;
}

// Replaces the whole list and leaves the selection to the caller, which selects an item from the
// memories right after.
void Refill(ComboBox& c, std::initializer_list<const wchar_t*> items) {
  c.Clear();
  for (const wchar_t* i : items) c.AddItem(i);
}

// Empty bars mean nothing can be rated yet: no radio is checked, or a doubling family has no
// doubling item selected.
TBars UpBars(TFRaveloSettings& f) {
  const TFamilyRadio* fam = CheckedFamily(f, kFamilies);
  if (!fam) return {};
  // Read for the doubling families only. While a direct algorithm is checked, the hidden combo may
  // still hold another family's item.
  const int doubling = f.Ctl<ComboBox>("ULumaDoublingCombo").ItemIndex();
  // The sharpness makes no difference to the super-xbr bars; it only has to be selected.
  if (fam->family == TScaling::SuperXbr) return doubling >= 0 ? SharedBars(TScaling::SuperXbr, 0, false) : TBars{};
  // VqkBars gets the luma doubling quality, 0 for low to 3 for very high. The four VQK variants
  // have the same bars at the same quality.
  if (AnyVqk(f)) return doubling >= 0 && doubling <= 3 ? VqkBars(doubling) : TBars{};
  return SharedBars(fam->family, f.Ctl<ComboBox>("UScalingParamsCombo").ItemIndex(),
                    f.Ctl<CheckBox>("UAntiRingingCheck").Checked());
}

}  // namespace

// Creates both settings panels, one for direct algorithms and one for doubling, at about the same
// place. UScalingChange shows one of them according to the checked radio.
void BuildUpscaleTab(TFRaveloSettings& f, TabSheet& page) {
  auto* group = AddGroup(f, &page, "UAlgorithmGroup", L"image upscaling algorithm", 16, 4, 262, 148);
  AddLabel(f, group, "UDirectLabel", L"upscaling:", 12, 18);
  AddLabel(f, group, "UDoublingLabel", L"image doubling:", 130, 18);
  // Rows are 18 apart from y = 36, so Jinc in row 5 is at 126. Both columns share one group and
  // one handler.
  auto radio = [&](const char* name, const wchar_t* caption, int x, int row) {
    auto* r = AddRadio(f, group, name, caption, x, 36 + row * 18, 112);
    r->OnClick = [&f](Control& s) { f.UScalingChange(&s); };
  };
  radio("UBilinearRadio", L"&Bilinear", 20, 0);
  radio("UDXVARadio", L"&DXVA", 20, 1);
  radio("UCubicRadio", L"&Cubic", 20, 2);
  radio("ULanczosRadio", L"&Lanczos", 20, 3);
  radio("USplineRadio", L"S&pline", 20, 4);
  radio("UJincRadio", L"&Jinc", 20, 5);
  radio("USuperXbrRadio", L"super-&xbr", 138, 0);
  radio("UVQKAntiAliasRadio", L"VQK &anti-alias", 138, 1);
  radio("UVQKSoftRadio", L"VQK s&oft", 138, 2);
  radio("UVQKStandardRadio", L"VQK s&tandard", 138, 3);
  radio("UVQKSharpRadio", L"VQK s&harp", 138, 4);
  AddQualityBars(f, &page, "UScalingPaintBox", 286, 10, [&f] { return UpBars(f); });

  auto* linear = f.Add<Panel>(ControlArgs{"ULinearPanel", L"", 16, 162, 461, 100, &page});
  AddLabel(f, linear, "UScalingParamsLabel", L"algorithm para&meters:", 0, 3);
  auto* params = f.Add<ComboBox>(ControlArgs{"UScalingParamsCombo", L"", 160, 0, 197, 21, linear});
  params->SetDropDownCount(20);
  params->OnChange = [&f](Control& s) { f.UScalingParamsComboChange(&s); };
  auto* ar = AddCheck(f, linear, "UAntiRingingCheck", L"activate anti-rin&ging filter", 0, 32, 300);
  ar->OnClick = [&f](Control& s) { f.UScalingChange(&s); };
  auto* sig = AddCheck(f, linear, "USigmoidalLightCheck", L"&upscale in sigmoidal light", 0, 56, 300);
  sig->OnClick = [&f](Control& s) { f.UScalingChange(&s); };

  // Starts hidden, as its two quality lists are still empty; UScalingChange fills them before
  // showing the panel.
  auto* doubler = f.Add<Panel>(ControlArgs{"UDoublerPanel", L"", 16, 156, 461, 206, &page, cfHidden});
  // One line of the doubling panel: a combo, the text to its right and its fixed items.
  struct Row {
    const char* combo;
    const wchar_t* role;
    std::initializer_list<const wchar_t*> items;
  };
  // The rows stand in the order of kDoublerCombos. The two quality lists are empty here because
  // their items depend on the family. The items of the others must match kChroma, kDoubleActivate,
  // kQuadActivate, kUpscaleAlgo and kDownscaleAlgo one for one, as the index links the two.
  const Row rows[] = {
      {"ULumaDoublingCombo", L"<- luma doubling", {}},
      {"ULumaQuadCombo", L"<- luma quadrupling", {}},
      {"UChromaCombo", L"<- chroma", {L"let Ravelo decide", L"normal", L"high", L"very high"}},
      {"UActivateDoublingCombo",
       L"<- doubling",
       {L"let Ravelo decide", L"only if scaling factor is 2.0x or bigger", L"only if scaling factor is 1.5x or bigger",
        L"only if scaling factor is 1.2x or bigger", L"whenever any upscaling is needed", L"always - supersampling"}},
      {"UActivateQuadCombo",
       L"<- quadrupling",
       {L"let Ravelo decide", L"only if scaling factor is 4.0x or bigger", L"only if scaling factor is 3.0x or bigger",
        L"only if scaling factor is 2.4x or bigger", L"whenever any upscaling is needed"}},
      {"UUpscaleCombo",
       L"<- upscaling algorithm",
       {L"let Ravelo decide", L"Bilinear", L"Bicubic60", L"Bicubic60 AR", L"Lanczos3 AR", L"Jinc AR"}},
      {"UDownscaleCombo",
       L"<- downscaling algorithm",
       {L"let Ravelo decide", L"use \"image downscaling\" settings", L"Bilinear", L"Bicubic60", L"Bicubic60 AR",
        L"Bicubic60 AR in linear light", L"Bicubic150 AR", L"Bicubic150 AR in linear light", L"Lanczos3 AR",
        L"Lanczos3 AR in linear light", L"SSIM 1D100 AR", L"SSIM 1D100 AR in linear light"}},
  };
  const wchar_t* sections[] = {L"doubling algorithm quality:", L"activate doubling / quadrupling:",
                               L"if any more upscaling or downscaling is needed:"};
  int y = 0;
  for (int i = 0; i < 7; ++i) {
    // The headings go before rows 0, 3 and 5. The second and third get a gap of 4 above them.
    // Combos land at y = 15, 37, 59, then 100, 122, then 163, 185, and the last one, 21 high, ends
    // at 206, the height of the panel.
    if (i == 0 || i == 3 || i == 5) {
      const int s = i == 0 ? 0 : i == 3 ? 1 : 2;
      AddLabel(f, doubler, ("UDoublerSection" + std::to_string(s)).c_str(), sections[s], 0, y + (s ? 4 : 0));
      y += s ? 19 : 15;
    }
    auto* c = f.Add<ComboBox>(ControlArgs{rows[i].combo, L"", 0, y, 260, 21, doubler});
    for (const wchar_t* item : rows[i].items) c->AddItem(item);
    // The seven combos share one handler, which reads them all, whichever was changed.
    c->OnChange = [&f](Control& s) { f.UDoublerParamsComboChange(&s); };
    AddLabel(f, doubler, (std::string(rows[i].combo) + "Label").c_str(), rows[i].role, 268, y + 3);
    y += 22;
  }
}

// The memories of all three doubling families are loaded, not just those of the checked one, so
// that switching radios later shows the stored choices.
void LoadUpscaleTab(TFRaveloSettings& f, IFolder* folder) {
  LoadScalingFamilies(f, folder, "lumaUp", kFamilies, ReadUpText, LastUsedRows());
  LoadCheck(f.Ctl<CheckBox>("USigmoidalLightCheck"), folder, "lumaUpSigmoidal");
  LoadAntiRinging(f, "UAntiRingingCheck", folder, "lumaUpAntiRinging");
  // A missing value leaves the memory as the last folder of this kind left it.
  for (const TDoubling& d : kDoubling)
    if (auto v = FindStr(folder, d.id)) {
      // Starts from the row's fallback and is replaced on an exact match: "2xhigh" in
      // lumaUpVqkLumaQuadQuality gives 4, an unlisted text gives 0.
      int memory = d.unknown;
      for (size_t i = 0; i < d.texts.size(); ++i)
        if (v->GetValue() == d.texts[i]) memory = static_cast<int>(i);
      f.*d.memory = memory;
    }
  // Must follow the loop, because it copies the memories into the combos.
  f.UScalingChange(nullptr);
  RememberLoadedPage(f, "UpscaleTab");
}

// Writes the checked algorithm and the memories of all three doubling families, but only if the
// page has changed since loading.
void WriteUpscaleTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "UpscaleTab")) return;
  const auto rows = LastUsedRows();
  WriteLastUsed(f, folder, rows);
  if (auto v = FindStr(folder, "lumaUp")) {
    // Stays only when no radio is checked.
    std::wstring text = L"Jinc3";
    if (const TFamilyRadio* fam = CheckedFamily(f, kFamilies)) {
      // The shared text is taken first and then replaced if the radio is a doubling one. The
      // string_view makes the comparison go by characters; two const char* would be compared by
      // address.
      text = SharedScalingText(fam->family, f.Ctl<ComboBox>("UScalingParamsCombo").ItemIndex());
      for (const TTextRadio& t : kWrittenTexts)
        if (fam->radio == std::string_view(t.radio)) text = t.text;
    }
    v->SetValue_(text);
  }
  WriteCheck(f.Ctl<CheckBox>("USigmoidalLightCheck"), folder, "lumaUpSigmoidal");
  WriteCheck(f.Ctl<CheckBox>("UAntiRingingCheck"), folder, "lumaUpAntiRinging");
  for (const TDoubling& d : kDoubling)
    if (auto v = FindStr(folder, d.id)) {
      // A memory without a matching text, such as the -1 of an empty selection, leaves the stored
      // value as it was.
      const int memory = f.*d.memory;
      if (memory >= 0 && memory < static_cast<int>(d.texts.size())) v->SetValue_(d.texts[memory]);
    }
}

// Rebuilds the page from the checked radio and the memories: lists, selections, visible panel,
// enabled states and bars. The doubling selections come from the memories, so a combo change has
// to be stored there before this runs.
void TFRaveloSettings::UScalingChange(Control* sender) {
  ScalingListStep(*this, Ctl<ComboBox>("UScalingParamsCombo"), kFamilies);
  auto& doubling = Ctl<ComboBox>("ULumaDoublingCombo");
  auto& quad = Ctl<ComboBox>("ULumaQuadCombo");
  auto& chroma = Ctl<ComboBox>("UChromaCombo");
  const bool vqk = AnyVqk(*this);
  const bool xbr = Ctl<RadioButton>("USuperXbrRadio").Checked();
  if (vqk) {
    const bool antiAlias = Ctl<RadioButton>("UVQKAntiAliasRadio").Checked();
    // The item counts tell which family's lists are loaded. Doubling has 4 items for VQK and 6 for
    // super-xbr; quadrupling has 6 for anti-alias, 10 for the other VQK variants and 8 for
    // super-xbr. Lists that already fit are kept. A change to a list's length must be made here
    // too.
    if (!(doubling.Count() == 4 && quad.Count() == (antiAlias ? 6 : 10))) {
      Refill(doubling, {L"low", L"medium", L"high", L"very high"});
      if (antiAlias)
        Refill(quad, {L"let Ravelo decide", L"disabled", L"low", L"medium", L"high", L"very high"});
      else
        Refill(quad, {L"let Ravelo decide", L"disabled", L"double again -> low", L"double again -> medium",
                      L"double again -> high", L"double again -> very high", L"direct quadruple -> low",
                      L"direct quadruple -> medium", L"direct quadruple -> high", L"direct quadruple -> very high"});
    }
    // In the order of kDoublerCombos, which the loop below relies on.
    const int memories[] = {FUVQKLumaDoublingTag, FUVQKLumaQuadTag, FUVQKChromaTag,   FUVQKActivateDoublingTag,
                            FUVQKActivateQuadTag, FUVQKUpscaleTag,  FUVQKDownscaleTag};
    for (int i = 0; i < 7; ++i) SelectItem(Ctl<ComboBox>(kDoublerCombos[i]), memories[i]);
    // A direct quadrupling quality shows as the same quality of the anti-alias list.
    if (quad.ItemIndex() < 0 && FUVQKLumaQuadTag >= 6 && FUVQKLumaQuadTag <= 9) {
      // For example memory 8, "4xhigh", is not in the six-item list and becomes 4, "high". The
      // memory itself changes, so going back to another VQK variant shows "double again -> high",
      // and a later write stores "2xhigh".
      FUVQKLumaQuadTag -= 4;
      quad.SetItemIndex(FUVQKLumaQuadTag);
    }
  } else if (xbr) {
    // Six doubling items mean both super-xbr lists are in place, as they are always filled
    // together.
    if (doubling.Count() != 6) {
      Refill(doubling, {L"sharpness: 25", L"sharpness: 50", L"sharpness: 75", L"sharpness: 100", L"sharpness: 125",
                        L"sharpness: 150"});
      Refill(quad, {L"let Ravelo decide", L"disabled", L"sharpness: 25", L"sharpness: 50", L"sharpness: 75",
                    L"sharpness: 100", L"sharpness: 125", L"sharpness: 150"});
    }
    SelectItem(doubling, FUSuperXbrDoublingTag);
    SelectItem(quad, FUSuperXbrQuadTag);
    SelectItem(Ctl<ComboBox>("UActivateDoublingCombo"), FUSuperXbrActivateDoublingTag);
    SelectItem(Ctl<ComboBox>("UActivateQuadCombo"), FUSuperXbrActivateQuadTag);
    SelectItem(Ctl<ComboBox>("UUpscaleCombo"), FUSuperXbrUpscaleTag);
    SelectItem(Ctl<ComboBox>("UDownscaleCombo"), FUSuperXbrDownscaleTag);
    // Super-xbr has no chroma memory: the combo shows "let Ravelo decide" and is disabled below.
    chroma.SetItemIndex(0);
  }
  const bool simple = Ctl<RadioButton>("UBilinearRadio").Checked() || Ctl<RadioButton>("UDXVARadio").Checked();
  Ctl<CheckBox>("USigmoidalLightCheck").SetEnabled(!simple);
  auto& ar = Ctl<CheckBox>("UAntiRingingCheck");
  // Besides a family that is not simple, the box needs its own Tag to be 1.
  ar.SetEnabled(!simple && ar.Tag == 1);
  Ctl<Panel>("UDoublerPanel").SetVisible(vqk || xbr);
  Ctl<Panel>("ULinearPanel").SetVisible(!(vqk || xbr));
  // Must come after the selection above, as it reads the doubling item. Chroma can be chosen from
  // luma quality 2, "high", upwards.
  chroma.SetEnabled(vqk && doubling.ItemIndex() >= 2);
  // Item 1 is "disabled" in all the quadrupling lists, and without quadrupling there is no
  // condition to choose.
  Ctl<ComboBox>("UActivateQuadCombo").SetEnabled(quad.ItemIndex() != 1);
  Ctl<PaintBox>("UScalingPaintBox").Invalidate();
  AnyChange(sender);
}

// The new variant is handed to ScalingParamsChange before UScalingChange works on the same list
// again.
void TFRaveloSettings::UScalingParamsComboChange(Control* sender) {
  ScalingParamsChange(*this, Ctl<ComboBox>("UScalingParamsCombo"), kFamilies);
  UScalingChange(sender);
}

// Works from the combos to the memories, the opposite way to UScalingChange: it first limits the
// choices against each other, then stores them for the checked family.
void TFRaveloSettings::UDoublerParamsComboChange(Control* sender) {
  auto index = [this](const char* name) { return Ctl<ComboBox>(name).ItemIndex(); };
  if (AnyVqk(*this)) {
    auto& quad = Ctl<ComboBox>("ULumaQuadCombo");
    // The quadrupling items are two ahead because of "auto" and "disabled", hence the + 2 below.
    // With doubling at medium (1), "double again -> very high" (5) is limited to min(5, 3) = 3,
    // medium. Direct quadrupling, 6 to 9, is not limited.
    const int doubling = index("ULumaDoublingCombo");
    // A second doubling step never has a higher quality than the first.
    if (quad.ItemIndex() >= 3 && quad.ItemIndex() <= 5) SelectItem(quad, std::min(quad.ItemIndex(), doubling + 2));
    auto& chroma = Ctl<ComboBox>("UChromaCombo");
    // Chroma follows luma: below "high" it returns to "let Ravelo decide", at "high" it can be
    // "high" at most, and only at "very high" is it left as chosen.
    if (doubling < 2)
      chroma.SetItemIndex(0);
    else if (doubling == 2)
      SelectItem(chroma, std::min(chroma.ItemIndex(), 2));
    // Filled after the limits, so the memories get the corrected items. The order is that of
    // kDoublerCombos.
    int* memories[] = {&FUVQKLumaDoublingTag, &FUVQKLumaQuadTag, &FUVQKChromaTag,   &FUVQKActivateDoublingTag,
                       &FUVQKActivateQuadTag, &FUVQKUpscaleTag,  &FUVQKDownscaleTag};
    for (int i = 0; i < 7; ++i) *memories[i] = index(kDoublerCombos[i]);
  } else if (Ctl<RadioButton>("USuperXbrRadio").Checked()) {
    // Six memories only; the chroma combo is fixed for super-xbr.
    FUSuperXbrDoublingTag = index("ULumaDoublingCombo");
    FUSuperXbrQuadTag = index("ULumaQuadCombo");
    FUSuperXbrActivateDoublingTag = index("UActivateDoublingCombo");
    FUSuperXbrActivateQuadTag = index("UActivateQuadCombo");
    FUSuperXbrUpscaleTag = index("UUpscaleCombo");
    FUSuperXbrDownscaleTag = index("UDownscaleCombo");
  }
  // Has to come last: it selects the items from the memories again and would undo the user's
  // choice if that were not stored yet.
  UScalingChange(sender);
}
