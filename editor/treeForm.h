// The renderer settings editor: one modeless dialog per PC that edits a settings tree as a tree
// of folders beside a page control, writes every control change back into the tree and hands
// the exported tree to the program's apply procedure.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "customModes.h"
#include "settingsDialogEntry.h"
#include "settingsIntf.h"
#include "uiControls.h"
#include "zetEdid.h"

struct TPageDef;


// The dialog's private message: the change writer runs once the posting handler has finished.
constexpr UINT WM_DEFERRED_CHANGE = 0x0709;
// Another: the tree scrolls back to its left edge once a selection is shown (TreeScrollHome).
constexpr UINT WM_TREE_SCROLL_HOME = 0x070A;

class TFRaveloSettings : public Form {
 public:
  TFRaveloSettings();
  ~TFRaveloSettings() override;

  // --- the settings being edited
  ZetPtr<IFolder> FSettings;
  std::string FIp;
  // The PC whose settings these are, as the caption names it: "name" (address), or the address.
  std::wstring FPcTitle;
  TApplySettingsProc FApplyProc = nullptr;
  std::string FOldExport;
  // FOldExport's fingerprint (ExportFingerprint): Apply's state after each change is a comparison
  // of two prints, not of two exports of the whole tree.
  uint64_t FOldPrint = 0;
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
  // Selects a folder's node (its page shows), its branch expanded and the node scrolled into
  // view, with the keys in the tree: what a new folder needs to be seen.
  void ShowFolderNode(IFolder* folder);
  // After a rename on the shown page: the selected node and the page's tab show the new name.
  void ShowRenamedFolder(const std::wstring& name);
  // newParent: parentNode was just added, so it has no child nodes to reuse.
  HTREEITEM AddTreeNodes(HTREEITEM parentNode, IFolder* folder, int depth, const std::string& selectKey,
                         bool newParent = false);
  bool HasUnknownDevice(IFolder* folder) const;
  void GetDeviceImageIndex(IFolder* folder, int& imageIndex, int& selectedIndex) const;
  // The page that shows a folder (by type, TabName and version); made on first use.
  const TPageDef* PageDefForFolder(IFolder* folder) const;
  TabSheet* PageForFolder(IFolder* folder);
  TabSheet* EnsurePage(std::string_view name);
  void TreeView1Change();
  // A node whose name fits the tree without scrolling sideways is shown from the tree's left
  // edge: a long name selected before leaves the tree scrolled, cutting the start off every name.
  void TreeScrollHome();

  // --- page loading and change writing
  void LoadSettingsPage(TabSheet* page, IFolder* folder);
  void AnyChange(Control* sender);
  // Apply is enabled exactly while the tree differs from what was opened or last applied.
  void UpdateApplyButton();
  // After an edit of the tree's shape (a folder added, copied, moved or deleted): the nodes
  // follow the folders and Apply shows whether there is something to apply.
  void TreeShapeChanged();
  // After an edit that made a folder (added, duplicated, copied, pasted, a new group): as
  // TreeShapeChanged, and the new folder's node is shown and selected, so that what the user
  // does next (a delete, a rename) is done to it.
  void ShowNewFolder(IFolder* folder);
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
  // The program is about to end. Holding changes not applied yet, the dialog asks whether to
  // save them: Yes saves as OK does, No leaves them, Cancel keeps the program running. True when
  // the program may end (also when there was nothing to save).
  bool QueryEnd();

  // --- scaling, refinement, enhancement, artifact, deinterlacing and rendering pages
  // Doubling choices of the image upscaling page, per doubling algorithm (item indices); they
  // outlive page loads.
  int FUNNEDI3LumaDoublingTag = 0, FUNNEDI3LumaQuadTag = 0, FUNNEDI3ChromaTag = 0,
      FUNNEDI3ActivateDoublingTag = 0, FUNNEDI3ActivateQuadTag = 0, FUNNEDI3UpscaleTag = 0,
      FUNNEDI3DownscaleTag = 0;
  int FUVQKLumaDoublingTag = 0, FUVQKLumaQuadTag = 0, FUVQKChromaTag = 0, FUVQKActivateDoublingTag = 0,
      FUVQKActivateQuadTag = 0, FUVQKUpscaleTag = 0, FUVQKDownscaleTag = 0;
  int FUSuperXbrDoublingTag = 0, FUSuperXbrQuadTag = 0, FUSuperXbrActivateDoublingTag = 0,
      FUSuperXbrActivateQuadTag = 0, FUSuperXbrUpscaleTag = 0, FUSuperXbrDownscaleTag = 0;
  // The two meanings of the frame count combos of the windowed and exclusive pages.
  int FWindowedBackbuffers = 3, FWindowedPrePresents = 8, FExclBackbuffers = 3, FExclPrePresents = 8;
  // What the shown page looked like right after its load, and whether the user has changed it
  // since: a page the user did not touch writes nothing (see PageChangedSinceLoad).
  std::string FLoadedPageState;
  bool FLoadedPageChanged = false;
  // What a profile group's rules choose, kept by profile and not by name: each quoted text that
  // chooses a profile (its place in the text, quotes included) with the profile it chose when the
  // rules were read, as the page was loaded. The rules are read again only when their text is no
  // longer the one noted here (the user wrote other rules).
  struct TRuleChoices {
    struct TChoice {
      size_t start = 0, length = 0;
      ZetPtr<IFolder> profile;
      std::wstring name;  // the profile's name when the text was read or written
    };
    ZetPtr<IFolder> group;
    std::wstring rules;
    std::vector<TChoice> choices;
  };
  std::vector<TRuleChoices> FRuleChoices;
  // A profile's rename under way on its page, from the page's load or from entering the name
  // edit, while nothing else changes the rules: the profile, and its group's choices when the
  // rename began. Each key writes the rules from there, so that a name typed on the way leaves no
  // trace.
  struct TProfileRename {
    ZetPtr<IFolder> profile;
    TRuleChoices from;
    std::wstring written;  // the rules as the rename wrote them last
  } FProfileRename;

  void CScalingChange(Control* sender);
  void CScalingParamsComboChange(Control* sender);
  void CSuperResStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UScalingChange(Control* sender);
  void UScalingParamsComboChange(Control* sender);
  void UDoublerParamsComboChange(Control* sender);
  void DScalingChange(Control* sender);
  void DScalingParamsComboChange(Control* sender);
  void UpFineSharpCheckClick(Control* sender);
  void UpSharpenCheckClick(Control* sender);
  void UpThinCheckClick(Control* sender);
  void UpDetailCheckClick(Control* sender);
  void UpLumaSharpenCheckClick(Control* sender);
  void UpAdaptiveSharpenCheckClick(Control* sender);
  void UpSoftenCheckClick(Control* sender);
  void UpGrainCheckClick(Control* sender);
  void UpSharpenABCheckClick(Control* sender);
  void SuperResCheckClick(Control* sender);
  void SuperResABCheckClick(Control* sender);
  void FineSharpCheckClick(Control* sender);
  void SharpenCheckClick(Control* sender);
  void ThinCheckClick(Control* sender);
  void DetailCheckClick(Control* sender);
  void LumaSharpenCheckClick(Control* sender);
  void AdaptiveSharpenCheckClick(Control* sender);
  void SharpenABCheckClick(Control* sender);
  void Button1Click(Control* sender);
  // The up-down pattern of every strength: shows the new position in the edit beside it in the
  // up-down's text form and posts the deferred change.
  void StrengthUpDownClick(Control* sender);
  void UpFineSharpUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UpSharpenUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UpThinUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UpDetailUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UpAdaptiveSharpenStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UpLumaSharpenStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UpSoftenUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void UpGrainUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void SuperResStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void FineSharpUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void SharpenUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void ThinUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void DetailUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void AdaptiveSharpenStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void LumaSharpenStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void DeblockStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void DenoiseStrengthUpDownClick(Control* sender) { StrengthUpDownClick(sender); }
  void DebandCheckClick(Control* sender);
  void DeringCheckClick(Control* sender);
  void DeblockCheckClick(Control* sender);
  void DenoiseCheckClick(Control* sender);
  void ActivateDeinterlacingCheckClick(Control* sender);
  void DisableAutoContentTypeCheckClick(Control* sender);
  void DelayPlaybackStartCheckClick(Control* sender);
  void DisableAeroCheckClick(Control* sender);
  void SeparateDeviceCheckClick(Control* sender);
  void D3D11CheckClick(Control* sender);
  void CpuQueueTrackChange(Control* sender);
  void GpuQueueTrackChange(Control* sender);
  void NewWindowedPathCheckClick(Control* sender);
  void NewExclPathCheckClick(Control* sender);
  void BackbufferNoComboChange(Control* sender);
  void BackbufferNoComboExclChange(Control* sender);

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
  // The last key in the tree asked for a menu where its node has none: an Esc that follows is
  // swallowed.
  bool FEscAfterNoMenu = false;

  // --- the custom modes page and the monitor timer of the display modes page
  std::wstring FDeviceName;  // GDI device name of the device's display
  std::string FDeviceId;
  TParsedEdid FParsedEdid;
  TDAMode FModes;
  bool FEnumDisplaysOk = false;
  int FIgnoreEnumDisplayErrors = 0;
  bool FResetInfoDone = false;
  UINT FModesTimerPeriod = 1000;       // between the timer's ticks after the first
  bool FMonitorExceptionReported = false;  // one report per page load
  int FModesTimerStarts = 0;           // page loads, so that a tick knows one happened meanwhile
  void StartModesTimer();
  void ModesTimerTimer();
  bool MonitorEnumProc(HMONITOR monitor);  // false: stop the enumeration
  void BuildModeList();
  void SortModes(TDAMode& modes) const;
  void UpdateModeButtons();
  void ShowModeChangeInfo(const std::string& message);
  void DisplayChangeMsg();
  int SelectedMode() const;  // -1 without a valid selection
  void ModesListChange();
  std::wstring ModesListData(int item, int column) const;
  void ModesListCustomDrawItem(int index, HDC dc, const RECT& rect, UINT state);
  void ModesListDblClick();
  void ModesListKeyDown(WORD& key);
  void ResetGpuBtnClick(Control* sender);
  void AddBtnClick(Control* sender);
  void EditBtnClick(Control* sender);
  void OptimizeBtnClick(Control* sender);
  void DelBtnClick(Control* sender);
  void CustomModesTabEnter(Control* sender);
  void NativeResCheckClick(Control* sender);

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
bool TreeFormQueryEnd();
// A dialog asks now whether to save its changes before the program ends (or saves them).
bool TreeFormEndQuestionShowing();
// Still open (a dialog that closed is freed once the current message has been handled).
bool TreeFormIsListed(const TFRaveloSettings* dialog);

// The version label's text for a 64-bit file version (major, minor, release, build from the
// top); 0 keeps the design text.
std::wstring RaveloVersionText(uint64_t version, const std::wstring& designText);
// A file's version (0 when there is none), read again only when the file's size or time changed
// since the last read of it.
uint64_t KeptFileVersion(const std::wstring& file);
// The version of the renderer beside the program.
uint64_t InstalledRaveloVersion();

// Small helpers of the unit.
// Each "&" doubled, so that a caption shows it instead of underlining the next letter.
std::wstring DoubleAmpersands(const std::wstring& s);
std::wstring ReadComputerName();
bool WriteRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName,
                         const std::string& text);
// The path of a folder as "LastSettingsKey" stores it.
std::string SettingsKeyOfFolder(IFolder* folder);
