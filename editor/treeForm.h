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

  // --- the hardware half: screen, zoom control, keys, colour, display properties, profiles,
  // devices and tree editing
  void MaskCheckClick(Control* sender);
  // The up-down pattern: shows the position the arrow moved to and posts the deferred change.
  void UpDownClick(UpDown& upDown, Edit& edit);
  void AnamorphLensCheckClick(Control* sender);
  void AnamorphStretchEditChange(Control* sender);
  void AnamorphStretchEditExit(Control* sender);
  void LensMemCheckClick(Control* sender);
  void NoSmallScalingCheckClick(Control* sender);
  void MoveSubsCheckClick(Control* sender);
  void DetectBarsCheckClick(Control* sender);
  void KeysListSelectItem();
  void KeysListKeyDown(WORD& key);
  void EditKeysBtnClick(Control* sender);
  bool EditKeyboardShortcut(std::wstring& shortcut);
  void EnableGammaProcessingCheckClick(Control* sender);
  void LevelsComboChange(Control* sender);
  void LevelUpDownClick(UpDown& upDown, Edit& edit);
  void Thr3dComboChange(Control* sender);
  void ProjectorIpEditChange(Control* sender);
  void TestProjectorBtnClick(Control* sender);
  void FindProjectorBtnClick(Control* sender);
  void PauseLensMemCheckClick(Control* sender);
  void EnableDisplayModeChangerCheckClick(Control* sender);
  void RestoreDisplayModeCheckClick(Control* sender);
  void SwitchOnPlayRadioClick(Control* sender);
  void ActivateProfilesButtonClick(Control* sender);
  void AddProfileButtonClick(Control* sender);
  void CopyProfileButtonClick(Control* sender);
  void DelProfileButtonClick(Control* sender);
  void DeactivateProfilesButtonClick(Control* sender);
  void EditProfileKeyButtonClick(Control* sender);
  void EditProfileRootKeyButtonClick(Control* sender);
  void ProfileRulesHelpLabelClick(Control* sender);
  void NewDeviceButtonClick(Control* sender);
  void FormKeyDown(WORD& key, UINT shift);
  void TreeView1MouseDown(int button, int x, int y);
  void TreeView1MouseMove(int x, int y);
  void TreeView1MouseUp();
  bool TreeView1DragOver(IFolder* target);
  void TreeView1DragDrop(IFolder* target);
  void TreeView1ContextPopup(POINT pos, bool& handled);
  void TreeView1KeyDown(WORD& key);
  void OutputDeviceComboDrawItem(int index, HDC dc, const RECT& rect);
  // Structural edits of the context menu and the Delete key.
  void DeleteIdentification(IFolder* id);
  void CopyDevice(IFolder* device);
  void DeleteDevice(IFolder* device);
  POINT FDragStartPos{0, 0};

 private:
  void FormCreate();
  void BuildFrame();
  void FormClose(CloseAction& action);
  bool RunSaveChecks();
  bool SendExport(const std::string& exportData);

  TabSheet* shownPage_ = nullptr;  // the page whose controls hold the selected folder
  bool rebuilding_ = false;
};

// Called by the yCMS road of the calibration check and by later pages: validates the 3D LUT file
// at path. Empty error text = valid. Replaceable so that the 3D LUT unit can plug in.
using TCheckExternal3dlut = bool (*)(std::wstring& path, std::string& headerText, std::wstring& errorText,
                                     bool& outputIsPq, bool pqInput, bool allowImport);
void SetCheckExternal3dlut(TCheckExternal3dlut check);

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
// Each "&" doubled, so that a caption shows it instead of underlining the next letter.
std::wstring DoubleAmpersands(const std::wstring& s);
std::wstring ReadComputerName();
std::wstring ModuleFileName(HMODULE module);
std::wstring ExeFolder();
bool WriteRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName,
                         const std::string& text);
// The path of a folder as "LastSettingsKey" stores it.
std::string SettingsKeyOfFolder(IFolder* folder);
