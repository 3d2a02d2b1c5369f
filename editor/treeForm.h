// The renderer settings editor: one modeless dialog per PC that edits a settings tree as a tree
// of folders beside a page control, writes every control change back into the tree and hands
// the exported tree to the program's apply procedure.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "settingsDialogEntry.h"
#include "settingsIntf.h"
#include "uiControls.h"

struct TPageDef;


// The dialog's private message: the change writer runs once the posting handler has finished.
constexpr UINT WM_DEFERRED_CHANGE = 0x0709;

class TFRaveloSettings : public Form {
 public:
  TFRaveloSettings();
  ~TFRaveloSettings() override;

  // --- the settings being edited
  ZetPtr<IFolder> FSettings;
  std::string FIp;
  TApplySettingsProc FApplyProc = nullptr;
  std::string FOldExport;
  bool FShowActiveProfiles = false;
  int FIgnoreChange = 0;
  // The control whose change the write blocks are running for (null: none in particular).
  Control* FChangeSender = nullptr;
  int FBeamer = -1, FCrtBeamer = -1, FFlatPanel = -1, FCrt = -1, FReceiver = -1, FUnknown = -1,
      FID = -1, FSetting = -1;
  ZetPtr<IFolder> FDeviceRoot;

  // --- frame components
  TreeView* TreeView1 = nullptr;
  PageControl* PageControl1 = nullptr;
  Button* OkBtn = nullptr;
  Button* CancelBtn = nullptr;
  Button* ApplyBtn = nullptr;
  Label* VersionLabel = nullptr;
  Timer* ModesTimer = nullptr;
  HIMAGELIST ImageList24 = nullptr;

  TabSheet* Page(std::string_view name) const { return Find<TabSheet>(name); }
  // The folder of the selected node, null without one.
  IFolder* SelectedFolder() const;

  // --- tree and page choice
  void RebuildTree(bool selectNode, const std::string& selectKey);
  HTREEITEM AddTreeNodes(HTREEITEM parentNode, IFolder* folder, int depth, const std::string& selectKey);
  bool HasUnknownDevice(IFolder* folder) const;
  void GetDeviceImageIndex(IFolder* folder, int& imageIndex, int& selectedIndex) const;
  // The page that shows a folder (by type, TabName and version); made on first use.
  const TPageDef* PageDefForFolder(IFolder* folder) const;
  TabSheet* PageForFolder(IFolder* folder);
  TabSheet* EnsurePage(std::string_view name);
  void TreeView1Change();

  // --- page loading and change writing
  void LoadSettingsPage(TabSheet* page, IFolder* folder);
  void AnyChange(Control* sender);
  void SetUpDownFromValue(UpDown& upDown, int defaultValue, IValue* value);
  void FillOutputDeviceCombo(IFolder* folder);
  void PostDeferredChange();

  // --- saving
  void ApplyBtnClick();
  void OkBtnClick();
  bool CheckVqkWithSuperRes();
  bool CheckScreenshotZoom();
  bool CheckExclusiveModeSettings();
  bool CheckCalibration();
  // The yCMS road of one device (treeFormYcms.cpp).
  bool CreateYcmsLut(IFolder* device);
  bool CheckExternal3dlutFile(IValue* value, const std::wstring& kind, const std::wstring& displayName,
                              bool pqInput);
  // True while the tree differs from what was opened or last applied.
  bool HasUnappliedChanges() const;

  // --- handlers of the pages built so far
  void SmoothMotionCheckClick(Control* sender);
  void NoDitherRadioClick(Control* sender);
  void Thr3dClick(Control* sender);
  void ScreenshotZoomCheckClick(Control* sender);
  void ScreenshotHqScalingCheckClick(Control* sender);
  // calibration page and YCMS1Tab
  void CalibrateRadioClick(Control* sender);
  void DisplayCurveComboChange(Control* sender);
  void UpdateCalibrationSummary();
  void Report2020CheckClick(Control* sender);
  void GamutButtonClick(Control* sender);
  void GammaButtonClick(Control* sender);
  void MeasurementMemoChange(bool gamut);
  void MeasurementMemoEscape(bool gamut);
  // HDR page
  void HdrRadioClick(Control* sender);
  void UpdateHdrControls(Control* sender);
  void HdrLoadToneMapCurveBtnClick(Control* sender);
  void PeakEditChange(Control* sender);
  void GamutEditChange(Control* sender);
  void GamutEditEnter(Control* sender);
  void GamutEditExit(Control* sender);
  // 3DLUT pick and clear buttons of both pages
  void Thr3dlutButtonClick(Control* sender);
  void Thr3dlutDelButtonClick(Control* sender);

 private:
  void FormCreate();
  void BuildFrame();
  void FormClose(CloseAction& action);
  bool RunSaveChecks();
  void MeasurementEditing(bool gamut, bool editing);
  void MeasurementButtonClick(bool gamut);
  bool SendExport(const std::string& exportData);

  TabSheet* shownPage_ = nullptr;  // the page whose controls hold the selected folder
  bool rebuilding_ = false;
};

// Called by the yCMS road of the calibration check and by later pages: validates the 3D LUT file
// at path. Empty error text = valid. Replaceable so that the 3D LUT unit can plug in.
using TCheckExternal3dlut = bool (*)(std::wstring& path, std::string& headerText, std::wstring& errorText,
                                     bool& outputIsPq, bool pqInput, bool allowImport);
void SetCheckExternal3dlut(TCheckExternal3dlut check);
// Plugs the 3DLUT file check of the editor's 3DLUT unit into the save checks.
void InstallSaveCheck3dlut();

// The settings blob: "zcfg", 32-bit 1, eight zero bytes, then the export.
std::string BuildSettingsBlob(const std::string& exportData);

// The open dialogs in opening order (main thread only).
const std::vector<TFRaveloSettings*>& SettingsDialogs();
// The editor's implementation of the program's dialog entry (the entry's default).
TSettingsDialogEntry TreeFormDialogEntry();
void TreeFormOpen(const ZetPtr<IFolder>& settings, const std::string& ip, const std::wstring& pcName,
                  TApplySettingsProc applyProc, const std::string& lastKey, bool showActiveProfiles);
bool TreeFormIsOpen();
bool TreeFormHasUnappliedChanges();

// The version label's text for a 64-bit file version (major, minor, release, build from the
// top); 0 keeps the design text.
std::wstring RaveloVersionText(uint64_t version, const std::wstring& designText);

// Small helpers of the unit.
std::wstring ReadComputerName();
std::wstring ModuleFileName(HMODULE module);
std::wstring ExeFolder();
bool WriteRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName,
                         const std::string& text);
// The path of a folder as "LastSettingsKey" stores it.
std::string SettingsKeyOfFolder(IFolder* folder);
