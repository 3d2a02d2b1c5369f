// Inside the settings dialog: the table of pages and the helpers their load and write blocks
// share. Each page file holds its layout, its load block, its write block and its handlers.
#pragma once
#include <span>

#include "treeForm.h"

struct TPageDef {
  const char* name;
  int version;  // a folder whose TabCompatible is higher is too new for the page
  int group;    // 0: alone; else the pages that show together
  void (*build)(TFRaveloSettings& f, TabSheet& page);
  void (*load)(TFRaveloSettings& f, IFolder* folder);
  void (*write)(TFRaveloSettings& f, IFolder* folder);
};

// All pages in the order of the page control.
std::span<const TPageDef> SettingsPages();
const TPageDef* FindPageDef(std::string_view name);

// Page files.
void BuildChromaScaleTab(TFRaveloSettings& f, TabSheet& page);
void LoadChromaScaleTab(TFRaveloSettings& f, IFolder* folder);
void WriteChromaScaleTab(TFRaveloSettings& f, IFolder* folder);
void BuildUpscaleTab(TFRaveloSettings& f, TabSheet& page);
void LoadUpscaleTab(TFRaveloSettings& f, IFolder* folder);
void WriteUpscaleTab(TFRaveloSettings& f, IFolder* folder);
void BuildDownscaleTab(TFRaveloSettings& f, TabSheet& page);
void LoadDownscaleTab(TFRaveloSettings& f, IFolder* folder);
void WriteDownscaleTab(TFRaveloSettings& f, IFolder* folder);
void BuildUpRefineTab(TFRaveloSettings& f, TabSheet& page);
void LoadUpRefineTab(TFRaveloSettings& f, IFolder* folder);
void WriteUpRefineTab(TFRaveloSettings& f, IFolder* folder);
void BuildImageEnhanceTab(TFRaveloSettings& f, TabSheet& page);
void LoadImageEnhanceTab(TFRaveloSettings& f, IFolder* folder);
void WriteImageEnhanceTab(TFRaveloSettings& f, IFolder* folder);
void BuildArtifactTab(TFRaveloSettings& f, TabSheet& page);
void LoadArtifactTab(TFRaveloSettings& f, IFolder* folder);
void WriteArtifactTab(TFRaveloSettings& f, IFolder* folder);
void BuildDeinterlacingTab(TFRaveloSettings& f, TabSheet& page);
void LoadDeinterlacingTab(TFRaveloSettings& f, IFolder* folder);
void WriteDeinterlacingTab(TFRaveloSettings& f, IFolder* folder);
void BuildRenderTweakTab(TFRaveloSettings& f, TabSheet& page);
void LoadRenderTweakTab(TFRaveloSettings& f, IFolder* folder);
void WriteRenderTweakTab(TFRaveloSettings& f, IFolder* folder);
void BuildTradeQualityTab(TFRaveloSettings& f, TabSheet& page);
void LoadTradeQualityTab(TFRaveloSettings& f, IFolder* folder);
void WriteTradeQualityTab(TFRaveloSettings& f, IFolder* folder);
void BuildWindowedTweakTab(TFRaveloSettings& f, TabSheet& page);
void LoadWindowedTweakTab(TFRaveloSettings& f, IFolder* folder);
void WriteWindowedTweakTab(TFRaveloSettings& f, IFolder* folder);
void BuildExclusiveTweakTab(TFRaveloSettings& f, TabSheet& page);
void LoadExclusiveTweakTab(TFRaveloSettings& f, IFolder* folder);
void WriteExclusiveTweakTab(TFRaveloSettings& f, IFolder* folder);
void BuildSmoothMotionTab(TFRaveloSettings& f, TabSheet& page);
void LoadSmoothMotionTab(TFRaveloSettings& f, IFolder* folder);
void WriteSmoothMotionTab(TFRaveloSettings& f, IFolder* folder);
void BuildDitheringTab(TFRaveloSettings& f, TabSheet& page);
void LoadDitheringTab(TFRaveloSettings& f, IFolder* folder);
void WriteDitheringTab(TFRaveloSettings& f, IFolder* folder);
void BuildThr3dTab(TFRaveloSettings& f, TabSheet& page);
void LoadThr3dTab(TFRaveloSettings& f, IFolder* folder);
void WriteThr3dTab(TFRaveloSettings& f, IFolder* folder);
void BuildScreenshotTab(TFRaveloSettings& f, TabSheet& page);
void LoadScreenshotTab(TFRaveloSettings& f, IFolder* folder);
void WriteScreenshotTab(TFRaveloSettings& f, IFolder* folder);
void BuildCalibrationTab(TFRaveloSettings& f, TabSheet& page);
void LoadCalibrationTab(TFRaveloSettings& f, IFolder* folder);
void WriteCalibrationTab(TFRaveloSettings& f, IFolder* folder);
void BuildYcms1Tab(TFRaveloSettings& f, TabSheet& page);
void BuildHdrTab(TFRaveloSettings& f, TabSheet& page);
void LoadHdrTab(TFRaveloSettings& f, IFolder* folder);
void WriteHdrTab(TFRaveloSettings& f, IFolder* folder);
void BuildDevicesTab(TFRaveloSettings& f, TabSheet& page);
void BuildUnknownTab(TFRaveloSettings& f, TabSheet& page);
// Stands in on a page whose controls are not built yet.
void BuildNotBuiltTab(TFRaveloSettings& f, TabSheet& page);
void BuildTooOldTab(TFRaveloSettings& f, TabSheet& page);
void BuildFolderTab(TFRaveloSettings& f, TabSheet& page);

// Value access of the blocks: the value of that id in the folder (not recursive), of that kind.
ZetPtr<IBooleanValue> FindBool(IFolder* folder, const char* id);
ZetPtr<IIntegerValue> FindInt(IFolder* folder, const char* id);
ZetPtr<IStringValue> FindStr(IFolder* folder, const char* id);

// Loading and writing patterns.
void LoadCheck(CheckBox& box, IFolder* folder, const char* id, bool missing = false);
void WriteCheck(const CheckBox& box, IFolder* folder, const char* id);
void LoadRadio(RadioButton& radio, IBooleanValue* value, bool missing);
void WriteRadio(const RadioButton& radio, IBooleanValue* value);

// One radio per stored text; the first in the table is not necessarily the default.
struct TRadioOption {
  const char* radio;
  const wchar_t* text;
};
// Checks the radio of the value's text, or defaultRadio for an absent or unknown text.
void LoadRadioGroup(TFRaveloSettings& f, std::span<const TRadioOption> options, IStringValue* value,
                    const char* defaultRadio);
// The text of the first checked radio in table order, or fallback when none is checked.
std::wstring CheckedRadioText(TFRaveloSettings& f, std::span<const TRadioOption> options,
                              const wchar_t* fallback);

// Layout helpers: controls on a page, wired to the change writer unless a handler is given.
CheckBox* AddCheck(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x,
                   int y, int w);
RadioButton* AddRadio(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x,
                      int y, int w);
GroupBox* AddGroup(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x,
                   int y, int w, int h);
Label* AddLabel(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x, int y,
                int w, int h = 0, unsigned flags = 0);
