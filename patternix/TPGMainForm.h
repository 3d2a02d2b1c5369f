// Patternix's main window: hosts the renderer in a filter graph fed by the empty source, keeps
// its toolbar in line with the renderer, follows the renderer's remote commands and keeps its
// settings and position under HKEY_CURRENT_USER\Software\pelmor\Ravelo.
#pragma once
#include "dsBase.h"

#include <control.h>

#include <string>
#include <vector>

#include "tpgCommands.h"
#include "tpgIntf.h"
#include "uiControls.h"

// Menu item identities; the items reach the form as WM_COMMAND like any menu.
enum TpgMenuId : UINT {
  idConstantGrayMi = 3001, idAplGammaMi, idAplLinearMi,
  idLut709Mi = 3101, idLutNtscMi, idLutPalMi, idLut2020Mi, idLutDciMi,
  idHdr709Mi = 3201, idHdrDciMi, idHdr2020Mi, idHdr0Mi, idHdr0005Mi,
  idHdr400Mi, idHdr1000Mi, idHdr2000Mi, idHdr4000Mi, idHdr10000Mi,
};

// Sent by the caption thread with the address text (it waits, the text stays valid); the main
// thread owns FIpText.
inline constexpr UINT WM_TPG_IPTEXT = WM_APP + 0x101;

// A popup menu whose check marks are set only by code.
class TpgPopup {
 public:
  struct Item {
    UINT id;
    const wchar_t* caption;  // nullptr: separator
    int code;
  };
  explicit TpgPopup(std::vector<Item> items);
  ~TpgPopup();
  bool Has(UINT id) const;
  bool Checked(UINT id) const;
  void Check(UINT id, bool on);
  void Enable(UINT id, bool on);
  // Checks each item of the group exactly when its code equals the value.
  void SetGroup(UINT first, UINT last, int value);
  // Right-aligned at a screen point; the chosen item arrives at the owner as WM_COMMAND.
  void Popup(HWND owner, POINT screen);

 private:
  std::vector<Item> items_;
  HMENU menu_;
};

class TFTPGMainForm : public Form, private ITpgWindowOps {
 public:
  TFTPGMainForm();
  ~TFTPGMainForm() override;

  // The window state restored from the registry, applied when the form is first shown.
  int RestoredState() const { return restoredState_; }
  bool IsFullscreen() const { return fullscreen_; }

 private:
  void BuildControls();
  void Layout();
  void FormCreate();
  void FormShow();
  [[noreturn]] void StartupFailure();
  static DWORD WINAPI IpCaptionThread(void* form);

  void InitTimerTimer();
  void CheckButtonsTimerTimer();
  void DisconnectTimerTimer();

  void StayOnTopButtonClick();
  void GoFullscreenButtonClick();
  void DisableOsdButtonClick();
  void HdrButtonClick(bool userClick);
  void SliderChange();
  void DisableRampsButtonClick();
  void Disable3dlutButtonClick();
  void DropDown(Button& arrow, TpgPopup& menu);
  void BackgroundPopupClick(UINT id);
  void Thr3dlutPopupClick(UINT id);
  void HdrPopupClick(UINT id);  // 0: no item
  void RaveloPanelResize();

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT WMTpgConnection(WPARAM wp, LPARAM lp);
  LRESULT WMTpgSettingsChanged();
  LRESULT WMToggleFullscreen();
  LRESULT WMTpgCommand(WPARAM wp, LPARAM lp);
  void WMTpgMinMaxInfo(MINMAXINFO* mmi);
  void StoreWindowState();

  void SwitchToFullscreen();
  void SwitchToWindowed();
  void SetStayOnTopStyle(bool on);
  void SetCaption(const std::string& text);

  int BackgroundMode() const;
  int LutGamut(int none) const;
  int HdrGamut() const;
  int HdrMinNits() const;
  int HdrMaxNits() const;
  bool HdrCaptionGamut(int& gamut);  // the reported gamut when the HDR queries all answer
  std::string CurrentCaption();      // full or short, by the HDR state and what the renderer reports

  // ITpgWindowOps
  bool AppMinimized() override;
  bool Maximized() override;
  bool Fullscreen() override { return fullscreen_; }
  TpgBounds Bounds() override;
  void ToggleFullscreen() override;
  void MinimizeApp() override;
  void RestoreApp() override;
  void SetMaximized() override;
  void SetNormal() override;
  void SetBounds(const TpgBounds& b) override;  // a peer's request
  void PlaceRestored(const TpgBounds& b);

  struct Updating {
    explicit Updating(TFTPGMainForm& f) : f_(f) { ++f_.FUpdating; }
    ~Updating() { --f_.FUpdating; }
    TFTPGMainForm& f_;
  };

  // Controls, owned by the form.
  Panel* ToolbarPanel = nullptr;
  Panel* TestPatternConfigPanel = nullptr;
  Panel* ExistingCalibrationPanel = nullptr;
  Panel* RaveloPanel = nullptr;
  CheckBox* StayOnTopButton = nullptr;
  CheckBox* GoFullscreenButton = nullptr;
  CheckBox* DisableOsdButton = nullptr;
  CheckBox* HdrButton = nullptr;
  CheckBox* DisableRampsButton = nullptr;
  CheckBox* Disable3dlutButton = nullptr;
  Button* HdrMetaButton = nullptr;
  Button* BackgrDropBtn = nullptr;
  Button* Thr3dlutDropBtn = nullptr;
  TrackBar* ImageAreaSlider = nullptr;
  TrackBar* BackgroundLevelSlider = nullptr;
  Timer* CheckButtonsTimer = nullptr;
  Timer* DisconnectTimer = nullptr;
  Timer* InitTimer = nullptr;
  TpgPopup BackgroundPopup;
  TpgPopup Thr3dlutPopup;
  TpgPopup HdrPopup;
  HWND hints_ = nullptr;

  int FMinWidth = 0;
  DsPtr<IFilterGraph> FGraph;
  DsPtr<IBaseFilter> FRenderer;
  DsPtr<ITestPatternConfig> FTpgConfig;
  DsPtr<ITestPatternConfig2> FTpgConfig2;
  DsPtr<ITestPatternConfig3> FTpgConfig3;
  DsPtr<ITestPatternConfig4> FTpgConfig4;
  DsPtr<IRaveloInfo> FInfo;
  DsPtr<IRaveloCommand> FCommand;
  DsPtr<IVideoWindow> FVideoWindow;
  DsPtr<IBaseFilter> FSource;
  bool FConnected = false;
  bool FAutoFullscreen = false;
  int FUpdating = 0;
  std::string FIpText;

  bool fullscreen_ = false;  // the border style is "none"
  int restoredState_ = 0;
  bool oleStarted_ = false;
  bool closing_ = false;
};

// The program block: title, main form, message loop. Returns the exit code.
int PatternixRun();
