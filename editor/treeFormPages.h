// Inside the settings dialog: the table of pages and the helpers their load and write blocks
// share. Each page file holds its layout, its load block, its write block and its handlers.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "treeForm.h"

struct TPageDef {
  const char* name;
  int version;  // a folder whose TabCompatible is higher is too new for the page
  int group;    // 0: alone; else the pages that show together
  void (*build)(TFRaveloSettings& f, TabSheet& page);
  void (*load)(TFRaveloSettings& f, IFolder* folder);
  void (*write)(TFRaveloSettings& f, IFolder* folder);
  // Shown only beside a main page of its group, whose folder its load reads.
  bool companion = false;
};

// All pages in the order of the page control. A page's companions are filled by their own load
// for the main page's folder, with the main page and when they are made later.
std::span<const TPageDef> SettingsPages();
const TPageDef* FindPageDef(std::string_view name);

// Keeps the change handler quiet while code fills controls from the settings, and lets it listen
// again when the scope ends, also by an exception.
class TChangesIgnored {
 public:
  explicit TChangesIgnored(TFRaveloSettings& f) : count_(f.FIgnoreChange) { ++count_; }
  ~TChangesIgnored() { --count_; }
  TChangesIgnored(const TChangesIgnored&) = delete;
  TChangesIgnored& operator=(const TChangesIgnored&) = delete;

 private:
  int& count_;
};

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
void LoadYcms1Tab(TFRaveloSettings& f, IFolder* folder);
void BuildHdrTab(TFRaveloSettings& f, TabSheet& page);
void LoadHdrTab(TFRaveloSettings& f, IFolder* folder);
void WriteHdrTab(TFRaveloSettings& f, IFolder* folder);
void BuildScreenTab(TFRaveloSettings& f, TabSheet& page);
void LoadScreenTab(TFRaveloSettings& f, IFolder* folder);
void WriteScreenTab(TFRaveloSettings& f, IFolder* folder);
void BuildZoomControlTab(TFRaveloSettings& f, TabSheet& page);
void LoadZoomControlTab(TFRaveloSettings& f, IFolder* folder);
void WriteZoomControlTab(TFRaveloSettings& f, IFolder* folder);
void BuildKeysTab(TFRaveloSettings& f, TabSheet& page);
void LoadKeysTab(TFRaveloSettings& f, IFolder* folder);
void WriteKeysTab(TFRaveloSettings& f, IFolder* folder);
void BuildColorGammaTab(TFRaveloSettings& f, TabSheet& page);
void LoadColorGammaTab(TFRaveloSettings& f, IFolder* folder);
void WriteColorGammaTab(TFRaveloSettings& f, IFolder* folder);
void BuildProfileParentTab(TFRaveloSettings& f, TabSheet& page);
void LoadProfileParentTab(TFRaveloSettings& f, IFolder* folder);
void BuildProfileRootTab(TFRaveloSettings& f, TabSheet& page);
void LoadProfileRootTab(TFRaveloSettings& f, IFolder* folder);
void WriteProfileRootTab(TFRaveloSettings& f, IFolder* folder);
void BuildProfileTab(TFRaveloSettings& f, TabSheet& page);
void LoadProfileTab(TFRaveloSettings& f, IFolder* folder);
void WriteProfileTab(TFRaveloSettings& f, IFolder* folder);
void BuildDeviceTab(TFRaveloSettings& f, TabSheet& page);
void LoadDeviceTab(TFRaveloSettings& f, IFolder* folder);
void WriteDeviceTab(TFRaveloSettings& f, IFolder* folder);
void BuildIdTab(TFRaveloSettings& f, TabSheet& page);
void LoadIdTab(TFRaveloSettings& f, IFolder* folder);
// Also the write block of EdidTab: both write the receiver's output device.
void WriteIdTab(TFRaveloSettings& f, IFolder* folder);
void BuildOutputDeviceTab(TFRaveloSettings& f, TabSheet& page);
void LoadOutputDeviceTab(TFRaveloSettings& f, IFolder* folder);
void BuildEdidTab(TFRaveloSettings& f, TabSheet& page);
void BuildEdid2Tab(TFRaveloSettings& f, TabSheet& page);
void LoadEdid2Tab(TFRaveloSettings& f, IFolder* folder);
void LoadEdidTab(TFRaveloSettings& f, IFolder* folder);
void BuildDisplayPropsTab(TFRaveloSettings& f, TabSheet& page);
void LoadDisplayPropsTab(TFRaveloSettings& f, IFolder* folder);
void WriteDisplayPropsTab(TFRaveloSettings& f, IFolder* folder);
void BuildDisplayModesTab(TFRaveloSettings& f, TabSheet& page);
void LoadDisplayModesTab(TFRaveloSettings& f, IFolder* folder);
void WriteDisplayModesTab(TFRaveloSettings& f, IFolder* folder);
void BuildCustomModesTab(TFRaveloSettings& f, TabSheet& page);
void BuildDevicesTab(TFRaveloSettings& f, TabSheet& page);
void BuildUnknownTab(TFRaveloSettings& f, TabSheet& page);
// Stands in on a page whose controls are not built yet.
void BuildNotBuiltTab(TFRaveloSettings& f, TabSheet& page);
void BuildTooOldTab(TFRaveloSettings& f, TabSheet& page);
void BuildFolderTab(TFRaveloSettings& f, TabSheet& page);

// Helpers of the hardware pages, public for their tests.
bool ParseStretchFactor(const std::wstring& text, double& numerator, double& denominator, bool& ratio);
int ZoomComboIndexOfValue(const char* combo, int value);
int ZoomComboValueOfIndex(const char* combo, int index);
std::wstring GammaItemText(int i);
std::wstring EdidHexText(const std::string& edid);
// "displayModesData" records as text ("1080p23, 3840x2160p60") and back; false: invalid text.
std::wstring DisplayModesText(const std::string& data);
bool ParseDisplayModesText(const std::wstring& text, std::string& data);
// The parts of a "|"-separated list; an empty text gives an empty list.
std::vector<std::string> SplitFieldList(const std::string& text);
// The hint (tool tip text) of a control, empty without one.
std::wstring ControlHint(Control& c);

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
// Without a width the label takes its caption's, also when the caption changes: the layout leaves
// it room up to the control beside it.
Label* AddLabel(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x, int y,
                int w = 0, int h = 0, unsigned flags = 0);
