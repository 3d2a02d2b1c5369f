// The scaling algorithm families that the chroma upscaling, image upscaling and image downscaling
// pages share: one radio per family whose Tag remembers the variant last chosen in it, the
// parameter list of the checked family, the stored algorithm and last-used texts, and the five
// quality bars.
#pragma once
#include <span>
#include <string>

#include "treeFormPages.h"

// Shared by the pages: NearestNeighbor to Jinc; the chroma page adds SuperXbr (which the image
// upscaling page has too), Vqk, Bilateral and Recon; the image upscaling page the four VQK
// variants; the image downscaling page Ssim.
enum class TScaling {
  NearestNeighbor,
  Bilinear,
  Dxva,
  Cubic,
  Lanczos,
  Spline,
  Jinc,
  SuperXbr,
  Vqk,
  Bilateral,
  Recon,
  VqkAntiAlias,
  VqkSoft,
  VqkStandard,
  VqkSharp,
  Ssim,
};

using TItems = std::span<const wchar_t* const>;
// The shared parameter lists.
inline constexpr const wchar_t* kCubicList[] = {L"Mitchell-Netravali", L"Bicubic50 / Catmull-Rom",
                                                L"Bicubic60",          L"Bicubic75",
                                                L"Bicubic100",         L"Bicubic125",
                                                L"Bicubic150",         L"SoftCubic50",
                                                L"SoftCubic60",        L"SoftCubic70",
                                                L"SoftCubic80",        L"SoftCubic100"};
inline constexpr const wchar_t* kTapsList[] = {L"3 taps", L"4 taps"};
inline constexpr TItems kCubicItems{kCubicList}, kLanczosItems{kTapsList}, kSplineItems{kTapsList};

// One algorithm radio of a page; items is the parameter list (empty: none).
struct TFamilyRadio {
  const char* radio;
  TScaling family;
  TItems items;
};

// The shared stored texts: family and item of a text, false for a text they do not name.
bool ReadSharedScalingText(const std::wstring& text, TScaling& family, int& item);
// The text written for a shared family and the selected item of the parameter list.
std::wstring SharedScalingText(TScaling family, int item);

// A last-used value: its texts by memory, the memory an unknown text gives, and the text written
// for a memory outside the list (nullptr: the value is left as it is).
struct TLastUsed {
  const char* id;
  const char* radio;
  TItems texts;
  int unknown;
  const wchar_t* other;
};
// The shared last-used rows for a page prefix ("chromaUp", "lumaUp", "lumaDown") and its radios.
TLastUsed CubicLastUsed(const char* id, const char* radio);
TLastUsed LanczosLastUsed(const char* id, const char* radio);
TLastUsed SplineLastUsed(const char* id, const char* radio);
int LastUsedMemory(const TLastUsed& row, const std::wstring& text);
// Load step 3: the memories of the unchecked families from their last-used values.
void LoadLastUsed(TFRaveloSettings& f, IFolder* folder, std::span<const TLastUsed> rows);
// Write step 1: every last-used value that exists from its family's memory.
void WriteLastUsed(TFRaveloSettings& f, IFolder* folder, std::span<const TLastUsed> rows);

// The page's anti-ringing box: checked from the value, its Tag 1 when the folder has the value
// (settings from an older renderer lack it).
void LoadAntiRinging(TFRaveloSettings& f, const char* box, IFolder* folder, const char* id);

void ResetFamilyMemories(TFRaveloSettings& f, std::span<const TFamilyRadio> families);
// Load steps 1 to 3: the memories reset, the radio and item of the algorithm value's text (read
// maps a text, also an absent one as empty, to both), the unchecked families' last-used memories.
using TReadScalingText = std::pair<const char*, int> (*)(const std::wstring& text);
void LoadScalingFamilies(TFRaveloSettings& f, IFolder* folder, const char* id, std::span<const TFamilyRadio> families,
                         TReadScalingText read, std::span<const TLastUsed> rows);
// Checks the family's radio and sets its memory.
void CheckFamily(TFRaveloSettings& f, const char* radio, int item);
// The first checked radio in table order, nullptr when none is.
const TFamilyRadio* CheckedFamily(TFRaveloSettings& f, std::span<const TFamilyRadio> families);
// Change handler steps 1 and 2: the checked family's list in the combo, its memory selected.
void ScalingListStep(TFRaveloSettings& f, ComboBox& combo, std::span<const TFamilyRadio> families);
// Parameter change: the memory of the checked family (one with a list) takes the combo's item.
void ScalingParamsChange(TFRaveloSettings& f, ComboBox& combo, std::span<const TFamilyRadio> families);

// Quality bars: sharpness, hide source artifacts, aliasing, ringing, other artifacts (0..1000).
struct TBars {
  int v[5];
};
// The rows of the families whose values the pages share (all but VQK and SSIM); item is the
// selected item of the parameter list.
TBars SharedBars(TScaling family, int item, bool antiRinging);
// VQK by quality, 0 low to 3 very high.
TBars VqkBars(int quality);
// The right end of a bar of that value in a row of that width.
int BarEnd(int value, int width);
// The background of the bars' empty part: the window colour shifted by 0x080808.
COLORREF ShiftedBarBackground(COLORREF window);
void PaintQualityBars(TFRaveloSettings& f, PaintBox& box, HDC dc, const TBars& bars);
// The right column of the chroma and downscaling pages: the bars, and under them the labelled
// parameter list (letter + "ScalingPaintBox", "ScalingParamsLabel", "ScalingParamsCombo").
ComboBox* AddScalingColumn(TFRaveloSettings& f, TabSheet& page, const std::string& letter, std::function<TBars()> bars);
// The paint box at the right of a scaling page.
PaintBox* AddQualityBars(TFRaveloSettings& f, Control* parent, const char* name, int x, int y,
                         std::function<TBars()> bars);
