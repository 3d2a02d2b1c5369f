/*
 * Runs the test pattern window: it loads the Ravelo renderer, connects it to an empty source and
 * shows its picture below a toolbar. The constructor builds the controls and loads the stored
 * settings, and a timer started by the first show builds and runs the graph. After that, settings
 * flow both ways: clicks go to the renderer and the registry, while a poll copies changes made in
 * the renderer back into the controls. FUpdating keeps such copies from acting as clicks. Renderer
 * callbacks reach the form as window messages and are handled on its thread.
 */
#include "TPGMainForm.h"

#include <algorithm>
#include <cstring>

#include "SourceFilter.h"
#include "uiPrompts.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetTypes.h"

namespace {

// The two toolbar panels fill the width: 625 + 249 = 874.
constexpr int kClientWidth = 874, kClientHeight = 388, kToolbarHeight = 59;
constexpr int kMinHeight = 300;

// These names are the keys of the stored settings; a renamed one loses the user's value.
const wchar_t kRegStayOnTop[] = L"TPG - stay on top";
const wchar_t kRegUseFullscreen[] = L"TPG - use fullscreen";
const wchar_t kRegDisableOsd[] = L"TPG - disable OSD";
const wchar_t kRegHdr[] = L"TPG - hdr";
const wchar_t kRegImageArea[] = L"TPG - image area";
const wchar_t kRegBackgroundLevel[] = L"TPG - background level";
const wchar_t kRegBackgroundMode[] = L"TPG - background mode";
const wchar_t kRegGamut[] = L"TPG - gamut";
const wchar_t kRegHdrGamut[] = L"TPG - hdr gamut";
const wchar_t kRegHdrMinNits[] = L"TPG - hdr min nits";
const wchar_t kRegHdrMaxNits[] = L"TPG - hdr max nits";
const wchar_t kRegDisableVideoLuts[] = L"TPG - disable VideoLUTs";
const wchar_t kRegDisable3dlut[] = L"TPG - disable 3dlut";
const wchar_t kRegLeft[] = L"TPG - window pos - left";
const wchar_t kRegTop[] = L"TPG - window pos - top";
const wchar_t kRegWidth[] = L"TPG - window pos - width";
const wchar_t kRegHeight[] = L"TPG - window pos - height";
const wchar_t kRegState[] = L"TPG - state";

// The renderer calls these on its own threads; they only send messages to the main window.
void WINAPI ConnectionCallback(void* context, LONG connected) {
  GuardCallback([&] {
    // SendMessageW returns only after the form has handled the message, so the renderer's thread
    // waits for it. The window handle travels along as lParam, and the form compares it with its
    // own.
    LRESULT r = SendMessageW(static_cast<HWND>(context), WM_TPG_CONNECTION, WPARAM(connected), LPARAM(context));
    // The form answers 1 when it has just switched to fullscreen. The pause then holds up the
    // renderer's thread, not the window.
    if (r == 1) Sleep(5000);
  });
}

LRESULT WINAPI SettingsChangedCallback(void* context) {
  return GuardCallback(LRESULT(0), [&] {
    return SendMessageW(static_cast<HWND>(context), WM_TPG_SETTINGS_CHANGED, 0, LPARAM(context));
  });
}

LRESULT WINAPI CommandCallback(void* context, const char* command) {
  return GuardCallback(LRESULT(0), [&] {
    // The command text is passed as a bare pointer. This works because the call blocks until the
    // form has copied the text.
    return SendMessageW(static_cast<HWND>(context), WM_TPG_COMMAND, WPARAM(command), LPARAM(context));
  });
}

bool OsIsWindows7OrNewer() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  // RtlGetVersion reports the real version, while GetVersionExW depends on the program's manifest.
  auto fn = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
  // If the version cannot be read, the system counts as new enough, so that HDR is not refused for
  // that reason.
  if (!fn || fn(&v) != 0) return true;
  return IsWindows7OrNewer(v.dwMajorVersion, v.dwMinorVersion);
}

// The pin comes back with a reference that belongs to the caller, who has to Attach it to a DsPtr.
// A filter without pins gives nullptr.
IPin* FirstPin(IBaseFilter* f) {
  DsPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e)) || !e) return nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  if (e->Next(1, &pin, &got) != S_OK || got != 1) return nullptr;
  return pin;
}

// A toggle speed button: an independent on/off button that stays down until clicked again.
CheckBox* AddToggle(Form* f, const char* name, const wchar_t* caption, int x, int y, int w, Control* parent,
                    bool down = false) {
  auto* b = f->Add<CheckBox>(ControlArgs{name, caption, x, y, w, 25, parent, down ? unsigned(cfChecked) : 0u});
  LONG_PTR style = GetWindowLongPtrW(b->Handle(), GWL_STYLE);
  // BS_PUSHLIKE lets a check box look like a push button while it keeps its checked state.
  SetWindowLongPtrW(b->Handle(), GWL_STYLE, style | BS_PUSHLIKE);
  return b;
}

Button* AddArrow(Form* f, const char* name, int x, int y, Control* parent) {
  // A tab stop like every other button, so that its menu can be reached from the keyboard.
  return f->Add<Button>(ControlArgs{name, L"\u25BC", x, y, 15, 25, parent});
}

TrackBar* AddSlider(Form* f, const char* name, int x, int y, int min, int max, int pos, Control* parent) {
  auto* t = f->Add<TrackBar>(ControlArgs{name, L"", x, y, 150, 26, parent});
  LONG_PTR style = GetWindowLongPtrW(t->Handle(), GWL_STYLE);
  SetWindowLongPtrW(t->Handle(), GWL_STYLE, (style & ~LONG_PTR(TBS_AUTOTICKS)) | TBS_NOTICKS);
  // The range goes first because a trackbar clamps a position to the range it has at that moment.
  t->SetRange(min, max);
  t->SetPosition(pos);
  return t;
}

void SetHint(HWND tips, Control* c, const std::wstring& text) {
  if (!tips) return;
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = GetParent(c->Handle());
  ti.uId = UINT_PTR(c->Handle());
  // Asking for a known tool copies its old text into this buffer, so hints have to stay shorter
  // than 64 characters. The question uses a copy of the record, because ti already points to the
  // new text.
  wchar_t old[64] = {};
  TOOLINFOW probe = ti;
  probe.lpszText = old;
  ti.lpszText = const_cast<wchar_t*>(text.c_str());
  // Adds the hint on the first call for a control and replaces its text on later ones, so the
  // sliders can call this on each move.
  if (SendMessageW(tips, TTM_GETTOOLINFOW, 0, LPARAM(&probe))) SendMessageW(tips, TTM_UPDATETIPTEXTW, 0, LPARAM(&ti));
  else SendMessageW(tips, TTM_ADDTOOLW, 0, LPARAM(&ti));
}

std::wstring PercentHint(int pos) {
  return std::to_wstring(pos) + L"%";
}

}  // namespace

// --- popup menus ----------------------------------------------------------------------------

TpgPopup::TpgPopup(std::vector<Item> items) : items_(std::move(items)), menu_(CreatePopupMenu()) {
  // An item without a caption is a separator.
  for (const Item& i : items_) {
    if (i.caption) AppendMenuW(menu_, MF_STRING, i.id, i.caption);
    else AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
  }
}

TpgPopup::~TpgPopup() {
  DestroyMenu(menu_);
}

bool TpgPopup::Has(UINT id) const {
  // Separators have the id 0 and are left out, so the id 0 belongs to no menu.
  return std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.caption && i.id == id; });
}

bool TpgPopup::Checked(UINT id) const {
  // For an id that is not in the menu GetMenuState returns -1, in which the checked bit is set
  // too. Ask only for ids of this menu.
  return (GetMenuState(menu_, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

void TpgPopup::Check(UINT id, bool on) {
  CheckMenuItem(menu_, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void TpgPopup::Enable(UINT id, bool on) {
  EnableMenuItem(menu_, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

void TpgPopup::SetGroup(UINT first, UINT last, int value) {
  // Works like a radio group: the entry whose code equals value is checked and the rest of the
  // range is cleared. A value without an entry leaves nothing checked, and the methods that read
  // the menus have fallbacks for that.
  for (const Item& i : items_)
    if (i.caption && i.id >= first && i.id <= last) Check(i.id, i.code == value);
}

void TpgPopup::Popup(HWND owner, POINT pt) {
  // Without TPM_RETURNCMD the choice arrives later as WM_COMMAND at the owner, where WndProc finds
  // the menu by its id.
  TrackPopupMenu(menu_, TPM_RIGHTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, pt.x, pt.y, 0, owner, nullptr);
}

// --- the form -------------------------------------------------------------------------------

static FormArgs MainFormArgs() {
  FormArgs a;
  a.name = "FTPGMainForm";
  a.caption = L"Patternix";
  a.clientWidth = kClientWidth;
  a.clientHeight = kClientHeight;
  a.x = 399;
  a.y = 237;
  a.border = FormBorder::Sizeable;
  a.position = FormPosition::Designed;
  // Matches StayOnTopButton, which BuildControls creates pressed. FormCreate applies the stored
  // choice at its end.
  a.topmost = true;
  // The form needs to see Esc and Alt+Enter before the focused control does.
  a.keyPreview = true;
  a.minimizeBox = a.maximizeBox = true;
  return a;
}

// The last number of an item is the code that goes to the renderer and the registry. The lower
// luminance limit counts in steps of 0.0001 nits, so 0.005 nits is 50, while the upper limit is in
// whole nits. The click handlers subtract the first id of a group from the chosen one, so ids in
// the background and 3D LUT menus have to be consecutive and in the order of the codes.
TFTPGMainForm::TFTPGMainForm()
    : Form(MainFormArgs()),
      BackgroundPopup({{idConstantGrayMi, L"Constant gray", 0},
                       {idAplGammaMi, L"APL, gamma light", 1},
                       {idAplLinearMi, L"APL, linear light", 2}}),
      Thr3dlutPopup({{idLut709Mi, L"BT.709", 0},
                     {idLutNtscMi, L"SMPTE C", 1},
                     {idLutPalMi, L"EBU/PAL", 2},
                     {idLut2020Mi, L"BT.2020", 3},
                     {idLutDciMi, L"DCI-P3", 4}}),
      HdrPopup({{idHdr709Mi, L"BT.709", 0},
                {idHdrDciMi, L"DCI-P3", 1},
                {idHdr2020Mi, L"BT.2020", 2},
                {0, nullptr, 0},
                {idHdr0Mi, L"0.000 nits", 0},
                {idHdr0005Mi, L"0.005 nits", 50},
                {0, nullptr, 0},
                {idHdr400Mi, L"400 nits", 400},
                {idHdr1000Mi, L"1,000 nits", 1000},
                {idHdr2000Mi, L"2,000 nits", 2000},
                {idHdr4000Mi, L"4,000 nits", 4000},
                {idHdr10000Mi, L"10,000 nits", 10000}}) {
  // The controls have to exist before FormCreate puts the stored settings into them.
  BuildControls();
  FormCreate();
}

TFTPGMainForm::~TFTPGMainForm() {
  // From here on WndProc passes everything to the base class, so a late message does not reach
  // members that are already released.
  closing_ = true;
  // The references go; releasing the graph stops it and lets go of both filters.
  FGraph.Reset();
  FVideoWindow.Reset();
  FCommand.Reset();
  FInfo.Reset();
  FTpgConfig4.Reset();
  FTpgConfig3.Reset();
  FTpgConfig2.Reset();
  FTpgConfig.Reset();
  FRenderer.Reset();
  FSource.Reset();
  if (hints_) DestroyWindow(hints_);
  // ShowCursor counts its calls. This balances the one made by SwitchToFullscreen.
  if (fullscreen_) ShowCursor(TRUE);
  // OLE is shut down after the COM references above are gone, and only if its start had succeeded.
  if (oleStarted_) OleUninitialize();
}

void TFTPGMainForm::BuildControls() {
  ToolbarPanel = Add<Panel>(ControlArgs{"ToolbarPanel", L"", 0, 0, kClientWidth, kToolbarHeight});
  TestPatternConfigPanel =
      Add<Panel>(ControlArgs{"TestPatternConfigPanel", L"", 0, 0, 625, kToolbarHeight, ToolbarPanel});
  ExistingCalibrationPanel =
      Add<Panel>(ControlArgs{"ExistingCalibrationPanel", L"", 625, 0, 249, kToolbarHeight, ToolbarPanel});
  RaveloPanel = Add<Panel>(ControlArgs{"RaveloPanel", L"", 0, kToolbarHeight, kClientWidth,
                                       kClientHeight - kToolbarHeight});

  Control* tp = TestPatternConfigPanel;
  Add<Label>(ControlArgs{"TestPatternLabel", L"Test pattern settings", 8, 6, 0, 0, tp});
  StayOnTopButton = AddToggle(this, "StayOnTopButton", L"On top", 8, 24, 58, tp, true);
  GoFullscreenButton = AddToggle(this, "GoFullscreenButton", L"Fullscreen", 68, 24, 70, tp);
  DisableOsdButton = AddToggle(this, "DisableOsdButton", L"No OSD", 140, 24, 58, tp);
  HdrButton = AddToggle(this, "HdrButton", L"HDR", 204, 24, 44, tp);
  HdrMetaButton = AddArrow(this, "HdrMetaButton", 248, 24, tp);
  Add<Label>(ControlArgs{"ImageAreaLabel", L"Image area", 282, 6, 0, 0, tp});
  // The image area starts at 1 percent, while the background level may go down to 0.
  ImageAreaSlider = AddSlider(this, "ImageAreaSlider", 276, 24, 1, 100, 100, tp);
  Add<Label>(ControlArgs{"BackgroundLabel", L"Background", 440, 6, 0, 0, tp});
  BackgroundLevelSlider = AddSlider(this, "BackgroundLevelSlider", 434, 24, 0, 100, 30, tp);
  BackgrDropBtn = AddArrow(this, "BackgrDropBtn", 586, 24, tp);

  Control* cp = ExistingCalibrationPanel;
  Add<Label>(ControlArgs{"CalibrationLabel", L"Existing calibration", 8, 6, 0, 0, cp});
  DisableRampsButton = AddToggle(this, "DisableRampsButton", L"No VideoLUTs", 8, 24, 92, cp);
  Disable3dlutButton = AddToggle(this, "Disable3dlutButton", L"No 3DLUT", 106, 24, 76, cp);
  Thr3dlutDropBtn = AddArrow(this, "Thr3dlutDropBtn", 182, 24, cp);

  // All three timers start disabled. FormShow starts InitTimer, InitTimerTimer starts the poll,
  // and a disconnection starts DisconnectTimer.
  CheckButtonsTimer = AddTimer("CheckButtonsTimer", 100, false);
  DisconnectTimer = AddTimer("DisconnectTimer", 2000, false);
  InitTimer = AddTimer("InitTimer", 100, false);

  hints_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  // These texts repeat the starting positions 100 and 30 set above; InitTimerTimer replaces them
  // once the stored positions are loaded.
  SetHint(hints_, ImageAreaSlider, L"100%");
  SetHint(hints_, BackgroundLevelSlider, L"30%");
  SetHint(hints_, HdrMetaButton, L"HDR gamut and luminance");
  SetHint(hints_, BackgrDropBtn, L"Background mode");
  SetHint(hints_, Thr3dlutDropBtn, L"3DLUT gamut");

  StayOnTopButton->OnClick = [this](Control&) { StayOnTopButtonClick(); };
  GoFullscreenButton->OnClick = [this](Control&) { GoFullscreenButtonClick(); };
  DisableOsdButton->OnClick = [this](Control&) { DisableOsdButtonClick(); };
  // The argument says whether the user clicked. The poll calls HdrButtonClick itself, with false.
  HdrButton->OnClick = [this](Control&) { HdrButtonClick(FUpdating == 0); };
  DisableRampsButton->OnClick = [this](Control&) { DisableRampsButtonClick(); };
  Disable3dlutButton->OnClick = [this](Control&) { Disable3dlutButtonClick(); };
  ImageAreaSlider->OnChange = [this](Control&) { SliderChange(); };
  BackgroundLevelSlider->OnChange = [this](Control&) { SliderChange(); };
  HdrMetaButton->OnClick = [this](Control&) { DropDown(*HdrMetaButton, HdrPopup); };
  BackgrDropBtn->OnClick = [this](Control&) { DropDown(*BackgrDropBtn, BackgroundPopup); };
  Thr3dlutDropBtn->OnClick = [this](Control&) {
    // SMPTE C and EBU/PAL cannot be chosen while HDR is on. HdrButtonClick keeps to the same rule
    // by moving such a choice to BT.2020.
    bool sdr = !HdrButton->Checked();
    Thr3dlutPopup.Enable(idLutNtscMi, sdr);
    Thr3dlutPopup.Enable(idLutPalMi, sdr);
    DropDown(*Thr3dlutDropBtn, Thr3dlutPopup);
  };
  RaveloPanel->OnMessage = [this](Control& panel, UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
    if (msg == WM_ERASEBKGND) {
      RECT rc = panel.ClientRect();
      FillRect(HDC(wp), &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      // A result of 1 tells Windows that the background is done, so nothing else is painted over
      // the black.
      result = 1;
      return true;
    }
    // InitTimerTimer makes this panel the message drain of the video window, so a double click on
    // the picture arrives here as well.
    if (msg == WM_LBUTTONDBLCLK) SendMessageW(Handle(), WM_TOGGLE_FULLSCREEN, 0, 0);
    if (msg == WM_SIZE) RaveloPanelResize();
    return false;
  };
  InitTimer->OnTimer = [this](Timer&) { InitTimerTimer(); };
  CheckButtonsTimer->OnTimer = [this](Timer&) { CheckButtonsTimerTimer(); };
  DisconnectTimer->OnTimer = [this](Timer&) { DisconnectTimerTimer(); };
  OnShow = [this](Control&) { FormShow(); };
  OnKeyDown = [this](Control&, WORD& key, UINT shift) {
    if (key == VK_RETURN && (shift & ssAlt)) {
      SendMessageW(Handle(), WM_TOGGLE_FULLSCREEN, 0, 0);
      // Clearing the key marks it as handled.
      key = 0;
    }
  };
  OnKeyPress = [this](Control&, wchar_t& key) {
    if (key != VK_ESCAPE) return;
    key = 0;
    // In fullscreen, Esc leads back to the window; only a second one closes the program.
    if (fullscreen_) SwitchToWindowed();
    else Close();
  };
  OnClose = [](Form&, CloseAction& action) {
    // The form is freed by its own closing, which is why PatternixRun does not delete it.
    // Terminate ends the message loop there.
    action = CloseAction::Free;
    Application::Terminate(0);
  };
}

void TFTPGMainForm::Layout() {
  RECT rc = ClientRect();
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // With the toolbar hidden the picture starts at the top. In a client area of 874 x 388 it is 329
  // high with the toolbar and 388 without.
  int top = ToolbarPanel->Visible() ? kToolbarHeight : 0;
  ToolbarPanel->SetBounds(0, 0, w, kToolbarHeight);
  // The client area can be lower than the toolbar, as when minimized, and a negative height must
  // not reach the panel.
  RaveloPanel->SetBounds(0, top, w, std::max(0, h - top));
}

void TFTPGMainForm::SetCaption(const std::string& text) {
  Form::SetCaption(AnsiToWide(text));
}

// Callers rely on this not returning: after their checks they use the pointers without testing
// them again. ExitProcess ends the program without running the form's destructor.
[[noreturn]] void TFTPGMainForm::StartupFailure() {
  Prompts().Message(nullptr, L"Creating Ravelo instance failed.", L"Error...",
                    MB_OK | MB_ICONERROR | kUnownedBoxFlags);
  // A start that could not host the renderer is a failed run.
  ExitProcess(1);
}

void TFTPGMainForm::FormCreate() {
  RECT wr;
  GetWindowRect(Handle(), &wr);
  // The width as designed, frame included, becomes the smallest one allowed. It has to be measured
  // before the stored bounds are applied below, or a wide stored window could no longer be made
  // narrower.
  FMinWidth = wr.right - wr.left;
  // Keeps the display from switching off while patterns are shown. ES_CONTINUOUS makes this last
  // beyond the single call.
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  // COM has to be running before the CoCreateInstance calls below. The result is kept so that the
  // destructor undoes only a start that worked.
  oleStarted_ = SUCCEEDED(OleInitialize(nullptr));
  // CreateDummySourceFilter has already counted the reference, so it is attached and not counted
  // again.
  FSource.Attach(CreateDummySourceFilter());

  // Only the file beside the program, never one found along the search path.
  const std::wstring folder = ExeFolder();
  std::wstring axPath = folder + L"Ravelo.ax";
  if (HINSTANCE lib = folder.empty() ? nullptr : CoLoadLibrary(axPath.data(), FALSE)) {
    using GetClassFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    // Asking the library directly for its class object works without the renderer being
    // registered.
    if (auto getClass = reinterpret_cast<GetClassFn>(GetProcAddress(lib, "DllGetClassObject"))) {
      DsPtr<IClassFactory> factory;
      if (SUCCEEDED(getClass(CLSID_RaveloRenderer, IID_IClassFactory, factory.Out())) && factory)
        factory->CreateInstance(nullptr, IID_IBaseFilter, FRenderer.Out());
    }
  }
  // Otherwise the registered renderer is tried.
  if (!FRenderer)
    CoCreateInstance(CLSID_RaveloRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, FRenderer.Out());
  if (!FRenderer) StartupFailure();
  // The video window, the basic configuration interface and the filter graph are required. The
  // interfaces queried after them are optional, stay null when the renderer lacks them, and are
  // tested before use.
  if (FAILED(FRenderer->QueryInterface(IID_IVideoWindow, FVideoWindow.Out())) || !FVideoWindow) StartupFailure();
  if (FAILED(FRenderer->QueryInterface(IID_ITestPatternConfig, FTpgConfig.Out())) || !FTpgConfig)
    StartupFailure();
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph, FGraph.Out())) ||
      !FGraph)
    StartupFailure();
  if (FAILED(FRenderer->QueryInterface(IID_ITestPatternConfig2, FTpgConfig2.Out()))) FTpgConfig2.Reset();
  if (FAILED(FRenderer->QueryInterface(IID_ITestPatternConfig3, FTpgConfig3.Out()))) FTpgConfig3.Reset();
  if (FAILED(FRenderer->QueryInterface(IID_ITestPatternConfig4, FTpgConfig4.Out()))) FTpgConfig4.Reset();
  if (FAILED(FRenderer->QueryInterface(IID_IRaveloInfo, FInfo.Out()))) FInfo.Reset();
  if (FAILED(FRenderer->QueryInterface(IID_IRaveloCommand, FCommand.Out()))) FCommand.Reset();

  // While this is in scope, FUpdating makes the click and slider handlers return at once.
  // Otherwise loading a setting would write it back and call on the renderer before it is set up.
  // StoreWindowState holds off for the same reason.
  Updating u(*this);
  int v;
  // A setting that is not stored leaves the control as BuildControls made it.
  if (ReadTpgSetting(kRegStayOnTop, v)) StayOnTopButton->SetChecked(v != 0);
  if (ReadTpgSetting(kRegUseFullscreen, v)) GoFullscreenButton->SetChecked(v != 0);
  if (ReadTpgSetting(kRegDisableOsd, v)) DisableOsdButton->SetChecked(v != 0);
  if (ReadTpgSetting(kRegHdr, v)) HdrButton->SetChecked(v != 0);
  if (ReadTpgSetting(kRegImageArea, v)) ImageAreaSlider->SetPosition(v);
  if (ReadTpgSetting(kRegBackgroundLevel, v)) BackgroundLevelSlider->SetPosition(v);
  int mode = 2;
  ReadTpgSetting(kRegBackgroundMode, mode);
  BackgroundPopup.SetGroup(idConstantGrayMi, idAplLinearMi, mode);
  int gamut = 0;
  ReadTpgSetting(kRegGamut, gamut);
  Thr3dlutPopup.SetGroup(idLut709Mi, idLutDciMi, gamut);
  SetCaption(BuildCaption(gamut, FIpText));
  int hdrGamut = 2;
  ReadTpgSetting(kRegHdrGamut, hdrGamut);
  HdrPopup.Check(idHdr709Mi, hdrGamut == 0);
  HdrPopup.Check(idHdrDciMi, hdrGamut == 1);
  // A code other than 0 and 1 counts as BT.2020, so one entry is checked whatever the registry
  // holds. HdrGamut falls back the same way.
  HdrPopup.Check(idHdr2020Mi, hdrGamut != 0 && hdrGamut != 1);
  int minNits = 0;
  ReadTpgSetting(kRegHdrMinNits, minNits);
  HdrPopup.Check(idHdr0Mi, minNits == 0);
  HdrPopup.Check(idHdr0005Mi, minNits != 0);
  int maxNits = 4000;
  ReadTpgSetting(kRegHdrMaxNits, maxNits);
  // The first four entries are matched by value, and 10,000 nits takes whatever is left: a stored
  // 3000 matches none of them and ends up as 10,000.
  HdrPopup.SetGroup(idHdr400Mi, idHdr4000Mi, maxNits);
  HdrPopup.Check(idHdr10000Mi, !HdrPopup.Checked(idHdr400Mi) && !HdrPopup.Checked(idHdr1000Mi) &&
                                   !HdrPopup.Checked(idHdr2000Mi) && !HdrPopup.Checked(idHdr4000Mi));
  if (ReadTpgSetting(kRegDisableVideoLuts, v)) DisableRampsButton->SetChecked(v != 0);
  if (ReadTpgSetting(kRegDisable3dlut, v)) Disable3dlutButton->SetChecked(v != 0);

  // Starting from the present bounds, a registry that holds only some of the four values still
  // gives a complete rectangle.
  TpgBounds b = Bounds();
  bool moved = false;
  if (ReadTpgSetting(kRegLeft, v)) b.left = v, moved = true;
  if (ReadTpgSetting(kRegTop, v)) b.top = v, moved = true;
  if (ReadTpgSetting(kRegWidth, v)) b.width = v, moved = true;
  if (ReadTpgSetting(kRegHeight, v)) b.height = v, moved = true;
  if (moved) PlaceRestored(b);
  // The state is only remembered here. PatternixRun applies it after showing the form.
  if (ReadTpgSetting(kRegState, v) && (v == 1 || v == 2)) restoredState_ = v;
  // Set directly, because the button's handler does nothing while FUpdating is raised.
  SetStayOnTopStyle(StayOnTopButton->Checked());
}

void TFTPGMainForm::FormShow() {
  // The thread gets only the window handle: the form may be gone before it is done.
  if (HANDLE t = CreateThread(nullptr, 0, IpCaptionThread, Handle(), 0, nullptr)) CloseHandle(t);
  // The graph is built from a timer, so that the form is on screen and the message loop runs when
  // it starts.
  InitTimer->SetEnabled(true);
}

DWORD WINAPI TFTPGMainForm::IpCaptionThread(void* param) {
  HWND form = static_cast<HWND>(param);
  HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The networking library is used only when the renderer already brought it in.
  if (HMODULE lw = GetModuleHandleW(L"Linkwell32.dll")) {
    using GetIpFn = char*(WINAPI*)();
    if (auto getIp = reinterpret_cast<GetIpFn>(GetProcAddress(lw, "zetGetCurrentIpAddr"))) {
      if (char* text = getIp()) {
        // The main thread owns the text and the caption.
        SendMessageW(form, WM_TPG_IPTEXT, 0, LPARAM(text));
        LocalFree(text);
      }
    }
  }
  // Only a successful initialization is balanced.
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

bool TFTPGMainForm::HdrCaptionGamut(int& gamut) {
  // The caption names the selected 3D LUT, not the HDR gamut. The three HDR values are read only
  // to see that the renderer answers for all of them; their contents are not used.
  LONG g = 0, a = 0, b = 0, c = 0;
  if (!FTpgConfig3 || FTpgConfig3->GetSelected3dlut(&g) != 0) return false;
  if (!FInfo || FInfo->GetInt("TpgGetHdrGamut", &a) != 0 || FInfo->GetInt("TpgGetHdrMinNits", &b) != 0 ||
      FInfo->GetInt("TpgGetHdrMaxNits", &c) != 0)
    return false;
  gamut = g;
  return true;
}

std::string TFTPGMainForm::CurrentCaption() {
  LONG g = 0;
  int hg = 0;
  if (!HdrButton->Checked()) {
    // In SDR the selected 3D LUT is enough for the full caption. If the renderer cannot answer,
    // the short one without a gamut is used.
    if (FTpgConfig3 && FTpgConfig3->GetSelected3dlut(&g) == 0) return BuildCaption(g, FIpText);
  } else if (HdrCaptionGamut(hg)) {
    return BuildCaption(hg, FIpText);
  }
  return ShortCaption(FIpText);
}

void TFTPGMainForm::InitTimerTimer() {
  // The timer serves as a delayed call, so it is switched off before anything else.
  InitTimer->SetEnabled(false);
  HWND panel = RaveloPanel->Handle();
  // The order from here on is: owner, filters in the graph, test pattern mode, settings and
  // callbacks, connection, window, run. The renderer thus has its settings before the first frame
  // reaches it.
  if (FVideoWindow->put_Owner(OAHWND(panel)) != 0) StartupFailure();
  if (FGraph->AddFilter(FSource, L"source") != 0) StartupFailure();
  if (FGraph->AddFilter(FRenderer, L"Ravelo") != 0) StartupFailure();
  DsPtr<IPin> sourcePin, rendererPin;
  sourcePin.Attach(FirstPin(FSource));
  rendererPin.Attach(FirstPin(FRenderer));
  if (!sourcePin || !rendererPin) StartupFailure();

  if (FTpgConfig->InitTestPatternMode() != 0) StartupFailure();
  // The form's handle is the context of the callbacks; they send their messages to it.
  FTpgConfig->SetConnectionCallback(Handle(), ConnectionCallback);
  FTpgConfig->SetOsdEnabled(TpgBool(!DisableOsdButton->Checked()));
  SetHint(hints_, ImageAreaSlider, PercentHint(ImageAreaSlider->Position()));
  SetHint(hints_, BackgroundLevelSlider, PercentHint(BackgroundLevelSlider->Position()));
  FTpgConfig->SetPatternConfig(ImageAreaSlider->Position(), BackgroundLevelSlider->Position(), BackgroundMode());
  if (FTpgConfig2) {
    FTpgConfig2->SetStayOnTop(TpgBool(StayOnTopButton->Checked()));
    FTpgConfig2->SetUseFullscreen(TpgBool(GoFullscreenButton->Checked()));
    FTpgConfig2->SetOsdDisabled(TpgBool(DisableOsdButton->Checked()));
    FTpgConfig2->SetSettingsCallback(Handle(), SettingsChangedCallback);
  }
  if (FTpgConfig3) {
    // The argument is the gamut to use when no menu entry is checked, here BT.709.
    FTpgConfig3->SetSelected3dlut(LutGamut(0));
    if (!HdrButton->Checked()) SetCaption(BuildCaption(LutGamut(0), FIpText));
  }
  if (FTpgConfig4) FTpgConfig4->SetCommandCallback(Handle(), CommandCallback);
  if (FCommand) {
    FCommand->SetBool("TpgSetHdr", HdrButton->Checked() ? 1 : 0);
    FCommand->SetInt("TpgSetHdrGamut", HdrGamut());
    FCommand->SetInt("TpgSetHdrMinNits", HdrMinNits());
    FCommand->SetInt("TpgSetHdrMaxNits", HdrMaxNits());
    if (HdrButton->Checked()) SetCaption(BuildCaption(LutGamut(0), FIpText));
  }
  FTpgConfig->SetVideoLutsEnabled(TpgBool(!DisableRampsButton->Checked()));
  FTpgConfig->Set3dlutEnabled(TpgBool(!Disable3dlutButton->Checked()));
  // The poll may start only after the settings were handed over. It treats the renderer's values
  // as the true ones and would otherwise replace the stored settings by the renderer's own.
  CheckButtonsTimer->SetEnabled(true);

  // A direct connection makes the graph add no converter between the two pins.
  if (FGraph->ConnectDirect(sourcePin, rendererPin, nullptr) != 0) StartupFailure();
  // Sends the mouse and keyboard messages of the video window to the panel.
  if (FVideoWindow->put_MessageDrain(OAHWND(panel)) != 0) StartupFailure();
  if (FVideoWindow->SetWindowPosition(0, 0, RaveloPanel->Width(), RaveloPanel->Height()) != 0) StartupFailure();
  LONG style = 0;
  if (FVideoWindow->get_WindowStyle(&style) != 0) StartupFailure();
  // Without its caption and as a child, the video window lies inside the panel like a control.
  if (FVideoWindow->put_WindowStyle((style & ~LONG(WS_CAPTION)) | LONG(WS_CHILD)) != 0) StartupFailure();
  // -1 is the automation value for true.
  if (FVideoWindow->put_AutoShow(-1) != 0) StartupFailure();
  DsPtr<IMediaControl> control;
  if (FAILED(FGraph->QueryInterface(IID_IMediaControl, control.Out())) || !control) StartupFailure();
  if (control->Run() != S_OK) StartupFailure();
}

void TFTPGMainForm::CheckButtonsTimerTimer() {
  {
    // The renderer's state wins. These two buttons are only corrected, without running their
    // handlers, so a change made by a calibration client does not end up in the registry.
    Updating u(*this);
    bool rampsOff = FTpgConfig->GetVideoLutsEnabled() == 0;
    if (DisableRampsButton->Checked() != rampsOff) DisableRampsButton->SetChecked(rampsOff);
    bool lutOff = FTpgConfig->Get3dlutEnabled() == 0;
    if (Disable3dlutButton->Checked() != lutOff) Disable3dlutButton->SetChecked(lutOff);
  }
  if (FTpgConfig2) {
    bool onTop = FTpgConfig2->GetStayOnTop() != 0;
    if (onTop != StayOnTopButton->Checked()) {
      {
        // This scope has to close before the handler is called: with FUpdating still raised, the
        // handler would return without storing the change. The blocks below are built the same
        // way.
        Updating u(*this);
        StayOnTopButton->SetChecked(onTop);
      }
      StayOnTopButtonClick();
    }
    bool useFullscreen = FTpgConfig2->GetUseFullscreen() != 0;
    if (useFullscreen != GoFullscreenButton->Checked()) {
      {
        Updating u(*this);
        GoFullscreenButton->SetChecked(useFullscreen);
      }
      GoFullscreenButtonClick();
      // While a client is connected, a changed choice takes effect at once. Without one it waits
      // for the next connection.
      if (FConnected && fullscreen_ != GoFullscreenButton->Checked()) {
        if (!fullscreen_) SwitchToFullscreen();
        else SwitchToWindowed();
      }
    }
    bool osdOff = FTpgConfig2->GetOsdDisabled() != 0;
    if (osdOff != DisableOsdButton->Checked()) {
      {
        Updating u(*this);
        DisableOsdButton->SetChecked(osdOff);
      }
      DisableOsdButtonClick();
    }
    LONG area = 0, level = 0, mode = 0, unused = 0;
    if (FTpgConfig2->GetPatternConfig(&area, &level, &mode, &unused) == 0) {
      // Moving both sliders under the guard leads to one SliderChange instead of two, and neither
      // runs with only one of the values updated.
      if (area != ImageAreaSlider->Position() || level != BackgroundLevelSlider->Position()) {
        {
          Updating u(*this);
          ImageAreaSlider->SetPosition(area);
          BackgroundLevelSlider->SetPosition(level);
        }
        SliderChange();
      }
      if (mode != BackgroundMode()) {
        {
          Updating u(*this);
          BackgroundPopup.SetGroup(idConstantGrayMi, idAplLinearMi, mode);
        }
        WriteTpgSetting(kRegBackgroundMode, mode);
      }
    }
  }
  if (FInfo) {
    unsigned char hdr = 0;
    if (FInfo->GetBool("TpgGetHdr", &hdr) >= 0 && (hdr != 0) != HdrButton->Checked()) {
      {
        Updating u(*this);
        // The two states were just found to differ, so inverting the button makes them equal.
        HdrButton->SetChecked(!HdrButton->Checked());
      }
      // With false, the handler neither checks the hardware nor sends or stores the HDR state; it
      // brings caption and 3D LUT choice into line.
      HdrButtonClick(false);
    }
    LONG gamut = 0, minNits = 0, maxNits = 0;
    bool gamutOk = FInfo->GetInt("TpgGetHdrGamut", &gamut) >= 0;
    if (gamutOk && gamut != HdrGamut()) {
      // Checking a menu entry raises no click, so no guard is needed here.
      HdrPopup.SetGroup(idHdr709Mi, idHdr2020Mi, gamut);
      WriteTpgSetting(kRegHdrGamut, gamut);
    }
    bool minChanged = false;
    if (FInfo->GetInt("TpgGetHdrMinNits", &minNits) >= 0 && minNits != HdrMinNits()) {
      HdrPopup.Check(idHdr0Mi, minNits == 0);
      HdrPopup.Check(idHdr0005Mi, minNits == 50);
      WriteTpgSetting(kRegHdrMinNits, minNits);
      minChanged = true;
    }
    bool maxOk = FInfo->GetInt("TpgGetHdrMaxNits", &maxNits) >= 0;
    if (maxOk && maxNits != HdrMaxNits()) {
      HdrPopup.SetGroup(idHdr400Mi, idHdr10000Mi, maxNits);
      WriteTpgSetting(kRegHdrMaxNits, maxNits);
    }
    if (HdrButton->Checked() && gamutOk && maxOk && minChanged) SetCaption(BuildCaption(LutGamut(5), FIpText));
  }
  if (FTpgConfig3) {
    LONG gamut = 0;
    if (FTpgConfig3->GetSelected3dlut(&gamut) == 0 && gamut != LutGamut(0)) {
      {
        Updating u(*this);
        Thr3dlutPopup.SetGroup(idLut709Mi, idLutDciMi, gamut);
        // A negative number matches no entry, and the arrow is then disabled.
        Thr3dlutDropBtn->SetEnabled(gamut >= 0);
        if (!HdrButton->Checked()) SetCaption(BuildCaption(gamut, FIpText));
      }
      WriteTpgSetting(kRegGamut, gamut);
    }
  }
}

void TFTPGMainForm::DisconnectTimerTimer() {
  // The timer first fires two seconds after a disconnection. A client that is back by then has set
  // FConnected again, and the window stays fullscreen.
  if (!FConnected && GoFullscreenButton->Checked() && fullscreen_) SwitchToWindowed();
}

void TFTPGMainForm::StayOnTopButtonClick() {
  // The control is being set by the program, and the code that does so takes care of the rest.
  if (FUpdating > 0) return;
  bool down = StayOnTopButton->Checked();
  if (FTpgConfig2) FTpgConfig2->SetStayOnTop(TpgBool(down));
  SetStayOnTopStyle(down);
  WriteTpgSetting(kRegStayOnTop, down ? 1 : 0);
}

void TFTPGMainForm::GoFullscreenButtonClick() {
  if (FUpdating > 0) return;
  bool down = GoFullscreenButton->Checked();
  // The click only records the choice and does not touch the window. The switch comes with the
  // next connection or, while one exists, from CheckButtonsTimerTimer.
  if (FTpgConfig2) FTpgConfig2->SetUseFullscreen(TpgBool(down));
  WriteTpgSetting(kRegUseFullscreen, down ? 1 : 0);
}

void TFTPGMainForm::DisableOsdButtonClick() {
  if (FUpdating > 0) return;
  bool down = DisableOsdButton->Checked();
  if (FTpgConfig2) FTpgConfig2->SetOsdDisabled(TpgBool(down));
  // The two interfaces count in opposite directions: one is told that the OSD is disabled, the
  // other that it is enabled.
  FTpgConfig->SetOsdEnabled(TpgBool(!down));
  WriteTpgSetting(kRegDisableOsd, down ? 1 : 0);
}

void TFTPGMainForm::SliderChange() {
  if (FUpdating > 0) return;
  int area = ImageAreaSlider->Position(), level = BackgroundLevelSlider->Position();
  SetHint(hints_, ImageAreaSlider, PercentHint(area));
  SetHint(hints_, BackgroundLevelSlider, PercentHint(level));
  // Slider moves pass -1 in place of the background mode. The real code is sent by InitTimerTimer
  // and BackgroundPopupClick.
  FTpgConfig->SetPatternConfig(area, level, -1);
  WriteTpgSetting(kRegImageArea, area);
  WriteTpgSetting(kRegBackgroundLevel, level);
}

void TFTPGMainForm::DisableRampsButtonClick() {
  if (FUpdating > 0) return;
  if (FConnected) {
    // The calibration client owns the ramps while it is connected.
    Updating u(*this);
    // Windows has already toggled the button, so it is toggled back, with the guard keeping this
    // from counting as another click.
    DisableRampsButton->SetChecked(!DisableRampsButton->Checked());
    return;
  }
  bool down = DisableRampsButton->Checked();
  FTpgConfig->SetVideoLutsEnabled(TpgBool(!down));
  WriteTpgSetting(kRegDisableVideoLuts, down ? 1 : 0);
}

void TFTPGMainForm::Disable3dlutButtonClick() {
  if (FUpdating > 0) return;
  // As with the ramps, a click during a connection is undone, and neither the renderer nor the
  // registry hears of it.
  if (FConnected) {
    Updating u(*this);
    Disable3dlutButton->SetChecked(!Disable3dlutButton->Checked());
    return;
  }
  bool down = Disable3dlutButton->Checked();
  FTpgConfig->Set3dlutEnabled(TpgBool(!down));
  WriteTpgSetting(kRegDisable3dlut, down ? 1 : 0);
}

void TFTPGMainForm::DropDown(Button& arrow, TpgPopup& menu) {
  // The bottom right corner of the arrow, because the menu opens right-aligned to this point.
  POINT pt{arrow.Width() - 1, arrow.Height()};
  ClientToScreen(arrow.Handle(), &pt);
  menu.Popup(Handle(), pt);
}

void TFTPGMainForm::BackgroundPopupClick(UINT id) {
  // The distance from the first id is the code: idAplLinearMi is two after idConstantGrayMi and
  // gives 2.
  BackgroundPopup.SetGroup(idConstantGrayMi, idAplLinearMi, int(id - idConstantGrayMi));
  FTpgConfig->SetPatternConfig(ImageAreaSlider->Position(), BackgroundLevelSlider->Position(), BackgroundMode());
  WriteTpgSetting(kRegBackgroundMode, BackgroundMode());
}

void TFTPGMainForm::Thr3dlutPopupClick(UINT id) {
  Thr3dlutPopup.SetGroup(idLut709Mi, idLutDciMi, int(id - idLut709Mi));
  LONG gamut = LutGamut(0);
  if (FTpgConfig3) FTpgConfig3->SetSelected3dlut(gamut);
  if (HdrButton->Checked()) {
    LONG reported = 0;
    if (FTpgConfig3 && FTpgConfig3->GetSelected3dlut(&reported) == 0) {
      // In HDR the renderer may have settled on another slot than the one requested. Its answer
      // goes into the caption and the registry.
      gamut = reported;
      LONG a, b, c;
      if (FInfo && FInfo->GetInt("TpgGetHdrGamut", &a) == 0 && FInfo->GetInt("TpgGetHdrMinNits", &b) == 0 &&
          FInfo->GetInt("TpgGetHdrMaxNits", &c) == 0)
        SetCaption(BuildCaption(gamut, FIpText));
    }
  } else {
    SetCaption(BuildCaption(gamut, FIpText));
  }
  WriteTpgSetting(kRegGamut, gamut);
}

void TFTPGMainForm::HdrPopupClick(UINT id) {
  // The menu holds three independent groups, and the id decides which one changes. An id outside
  // all of them, like the 0 from HdrButtonClick, changes no entry and only sends and stores the
  // present values again.
  if (id >= idHdr709Mi && id <= idHdr2020Mi) {
    for (UINT i = idHdr709Mi; i <= idHdr2020Mi; ++i) HdrPopup.Check(i, i == id);
  } else if (id == idHdr0Mi || id == idHdr0005Mi) {
    HdrPopup.Check(idHdr0Mi, id == idHdr0Mi);
    HdrPopup.Check(idHdr0005Mi, id == idHdr0005Mi);
  } else if (id >= idHdr400Mi && id <= idHdr10000Mi) {
    for (UINT i = idHdr400Mi; i <= idHdr10000Mi; ++i) HdrPopup.Check(i, i == id);
  }
  int gamut = HdrGamut(), minNits = HdrMinNits(), maxNits = HdrMaxNits();
  if (FCommand) {
    FCommand->SetInt("TpgSetHdrGamut", gamut);
    FCommand->SetInt("TpgSetHdrMinNits", minNits);
    FCommand->SetInt("TpgSetHdrMaxNits", maxNits);
  }
  WriteTpgSetting(kRegHdrGamut, gamut);
  WriteTpgSetting(kRegHdrMinNits, minNits);
  WriteTpgSetting(kRegHdrMaxNits, maxNits);
  if (HdrButton->Checked()) SetCaption(BuildCaption(LutGamut(5), FIpText));
}

void TFTPGMainForm::HdrButtonClick(bool userClick) {
  if (FUpdating > 0) return;
  bool down = HdrButton->Checked();
  unsigned char b = 0;
  if (userClick) {
    // The checks matter only when HDR is switched on while Windows does not already have it
    // active. They go from system to display to graphics card, and the first obstacle gives the
    // message. A query that fails is not taken as an obstacle.
    if (down && FInfo && FInfo->GetBool("IsHdrAndAdvancedColorActive", &b) >= 0 && !b) {
      std::wstring msg;
      if (!OsIsWindows7OrNewer()) {
        msg = L"You can't enable HDR on OSs older than Windows 7.";
      } else if (FInfo->GetBool("IsDisplayHdrCapable", &b) >= 0 && !b) {
        msg = L"Your display doesn't seem to be HDR capable.";
      } else {
        unsigned char nvidia = 0, amd = 0, d3d = 0;
        if (FInfo->GetBool("IsNvidia", &nvidia) >= 0 && !nvidia) {
          if (FInfo->GetBool("IsAMD", &amd) >= 0 && !amd)
            msg = L"Intel GPUs don't support dynamic HDR switching, unfortunately.";
          else if (FInfo->GetBool("IsD3D1110bit", &d3d) >= 0 && !d3d)
            msg = L"AMD GPUs support dynamic HDR switching only in fullscreen with 10bit D3D11 presentation. "
                  L"So you need to adjust your Ravelo settings to enable D3D11 presentation and 10bit. "
                  L"Afterwards please restart Patternix.";
        }
      }
      if (!msg.empty()) {
        {
          // The button is released under the guard so that this does not start a second run.
          Updating u(*this);
          HdrButton->SetChecked(false);
        }
        // The rest of the method then runs as if HDR had been switched off, so renderer and
        // registry receive 0.
        down = false;
        Prompts().Message(Handle(), msg, L"Information...", MB_OK | MB_ICONINFORMATION);
      }
    }
    if (FCommand) FCommand->SetBool("TpgSetHdr", down ? 1 : 0);
    WriteTpgSetting(kRegHdr, down ? 1 : 0);
  }
  SetCaption(CurrentCaption());
  // Hands the renderer the gamut and both luminance limits together with the newly enabled HDR
  // mode.
  if (userClick && down) HdrPopupClick(0);
  // Neither of these two gamuts can be chosen in HDR, so the choice moves to BT.2020.
  if (down && (Thr3dlutPopup.Checked(idLutNtscMi) || Thr3dlutPopup.Checked(idLutPalMi)))
    Thr3dlutPopupClick(idLut2020Mi);
  // The button is up, but Windows itself keeps the display in HDR, so the user is told why the
  // picture does not change.
  if (userClick && !down && FInfo && FInfo->GetBool("IsHdrAndAdvancedColorActive", &b) >= 0 && b)
    Prompts().Message(Handle(),
                      L"You can't disable HDR for this display, because the OS option \"HDR and Advanced Color\" "
                      L"is turned on.",
                      L"Information...", MB_OK | MB_ICONINFORMATION);
}

void TFTPGMainForm::RaveloPanelResize() {
  // The panel is resized during construction too, before the renderer has been loaded.
  if (FVideoWindow) FVideoWindow->SetWindowPosition(0, 0, RaveloPanel->Width(), RaveloPanel->Height());
}

// --- codes from the menus -------------------------------------------------------------------

int TFTPGMainForm::BackgroundMode() const {
  if (BackgroundPopup.Checked(idConstantGrayMi)) return 0;
  if (BackgroundPopup.Checked(idAplGammaMi)) return 1;
  // Covers APL in linear light as well as a menu with nothing checked.
  return 2;
}

// The caller chooses the answer for a menu without a checked entry, which SetGroup leaves behind
// for an unknown code.
int TFTPGMainForm::LutGamut(int none) const {
  for (UINT id = idLut709Mi; id <= idLutDciMi; ++id)
    if (Thr3dlutPopup.Checked(id)) return int(id - idLut709Mi);
  return none;
}

int TFTPGMainForm::HdrGamut() const {
  if (HdrPopup.Checked(idHdr709Mi)) return 0;
  if (HdrPopup.Checked(idHdrDciMi)) return 1;
  return 2;
}

int TFTPGMainForm::HdrMinNits() const {
  if (HdrPopup.Checked(idHdr0Mi)) return 0;
  if (HdrPopup.Checked(idHdr0005Mi)) return 50;
  // Nothing is checked after the poll has reported a limit other than 0 or 50; this then counts as
  // 0.
  return 0;
}

int TFTPGMainForm::HdrMaxNits() const {
  static constexpr struct {
    UINT id;
    int nits;
  } items[] = {{idHdr400Mi, 400}, {idHdr1000Mi, 1000}, {idHdr2000Mi, 2000}, {idHdr4000Mi, 4000}, {idHdr10000Mi, 10000}};
  for (const auto& i : items)
    if (HdrPopup.Checked(i.id)) return i.nits;
  // Reached when no entry is checked: if the poll reports 600 nits, SetGroup finds no match and
  // clears all five, and the answer is 1000.
  return 1000;
}

// --- window messages ------------------------------------------------------------------------

LRESULT TFTPGMainForm::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (closing_) return Form::WndProc(msg, wp, lp);
  switch (msg) {
    case WM_TPG_CONNECTION:
      return WMTpgConnection(wp, lp);
    case WM_TPG_SETTINGS_CHANGED:
      return WMTpgSettingsChanged();
    case WM_TOGGLE_FULLSCREEN:
      return WMToggleFullscreen();
    case WM_TPG_COMMAND:
      return WMTpgCommand(wp, lp);
    case WM_TPG_IPTEXT: {
      std::string text;
      // The pointer comes from outside the form's own data, so the text is copied with a limit of
      // 256 before it is used.
      if (CopyForeignText(reinterpret_cast<const char*>(lp), 256, text)) {
        FIpText = text;
        SetCaption(CurrentCaption());
      }
      return 0;
    }
    case WM_GETMINMAXINFO:
      WMTpgMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lp));
      return 0;
    case WM_SYSCOMMAND: {
      // Windows uses the low four bits of the command itself, so they are masked off. Returning 0
      // keeps the screen saver from starting over a pattern.
      if ((wp & 0xFFF0) == SC_SCREENSAVE) return 0;
      // The base class acts first, so that the state is stored after the window has changed.
      LRESULT r = Form::WndProc(msg, wp, lp);
      if (FUpdating == 0 && IsWindowVisible(Handle())) {
        if (wp == SC_MINIMIZE) WriteTpgSetting(kRegState, 1);
        else if (wp == SC_MAXIMIZE) WriteTpgSetting(kRegState, 2);
        else if (wp == SC_RESTORE) WriteTpgSetting(kRegState, 0);
      }
      return r;
    }
    case WM_WINDOWPOSCHANGED: {
      LRESULT r = Form::WndProc(msg, wp, lp);
      StoreWindowState();
      return r;
    }
    case WM_SIZE: {
      LRESULT r = Form::WndProc(msg, wp, lp);
      // The first size messages arrive before BuildControls has created the panels.
      if (ToolbarPanel) Layout();
      return r;
    }
    case WM_SETCURSOR:
      if (fullscreen_) {
        // Returning TRUE ends the handling, so no child window brings the cursor back in
        // fullscreen.
        SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_COMMAND:
      // A menu choice has no control handle in lParam and 0 in the high word. Notifications from
      // buttons carry their handle and go on to the base class.
      if (lp == 0 && HIWORD(wp) == 0) {
        UINT id = LOWORD(wp);
        if (BackgroundPopup.Has(id)) return BackgroundPopupClick(id), 0;
        if (Thr3dlutPopup.Has(id)) return Thr3dlutPopupClick(id), 0;
        if (HdrPopup.Has(id)) return HdrPopupClick(id), 0;
      }
      break;
  }
  return Form::WndProc(msg, wp, lp);
}

void TFTPGMainForm::WMTpgMinMaxInfo(MINMAXINFO* mmi) {
  mmi->ptMinTrackSize.x = FMinWidth;
  mmi->ptMinTrackSize.y = kMinHeight;
}

void TFTPGMainForm::StoreWindowState() {
  HWND w = Handle();
  // Changes made by the program while loading, or before the window is visible, are not the user's
  // and are not stored.
  if (FUpdating > 0 || !IsWindowVisible(w)) return;
  bool iconic = IsIconic(w), zoomed = IsZoomed(w);
  WriteTpgSetting(kRegState, iconic ? 1 : zoomed ? 2 : 0);
  // Minimized and maximized bounds are not stored, so the last normal position remains for the
  // next restore.
  if (iconic || zoomed) return;
  RECT r;
  GetWindowRect(w, &r);
  WriteTpgSetting(kRegLeft, r.left);
  WriteTpgSetting(kRegTop, r.top);
  WriteTpgSetting(kRegWidth, r.right - r.left);
  WriteTpgSetting(kRegHeight, r.bottom - r.top);
}

LRESULT TFTPGMainForm::WMTpgConnection(WPARAM wp, LPARAM lp) {
  // Messages that do not carry this window's own handle are ignored.
  if (HWND(lp) != Handle()) return 0;
  LRESULT result = 0;
  if (wp != 0) {
    FConnected = true;
    // Polls at once, because the decision below needs the renderer's current fullscreen choice and
    // not one up to 100 ms old.
    CheckButtonsTimerTimer();
    if (GoFullscreenButton->Checked() && !fullscreen_) {
      // Marks the switch as automatic. If the user was already in fullscreen, the flag stays false
      // and the disconnection leaves the window alone.
      FAutoFullscreen = true;
      SwitchToFullscreen();
      // Makes ConnectionCallback pause for five seconds before the renderer goes on.
      result = 1;
    }
  } else {
    FConnected = false;
    if (FAutoFullscreen) {
      // The way back is delayed, so that a client that reconnects quickly does not make the window
      // flicker between the two states.
      DisconnectTimer->SetEnabled(true);
      FAutoFullscreen = false;
    }
    CheckButtonsTimerTimer();
  }
  return result;
}

LRESULT TFTPGMainForm::WMTpgSettingsChanged() {
  CheckButtonsTimerTimer();
  return 0;
}

LRESULT TFTPGMainForm::WMToggleFullscreen() {
  if (fullscreen_) SwitchToWindowed();
  else SwitchToFullscreen();
  return 0;
}

LRESULT TFTPGMainForm::WMTpgCommand(WPARAM wp, LPARAM lp) {
  if (LONG_PTR(lp) < 0 || HWND(lp) != Handle()) return 0;
  std::string command;
  // The command is copied with a limit of 4096 before it is looked at. A text that cannot be
  // copied is answered with 0, and the form itself is passed on so that the command can act on it.
  if (!CopyForeignText(reinterpret_cast<const char*>(wp), 4096, command)) return 0;
  return AnswerTpgCommand(command, *this);
}

// --- fullscreen and window state -------------------------------------------------------------

void TFTPGMainForm::SetStayOnTopStyle(bool on) {
  SetWindowPos(Handle(), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Removed and put back as one set, so both switches have to use the same constant.
static constexpr LONG_PTR kFrameStyles = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

void TFTPGMainForm::SwitchToFullscreen() {
  ToolbarPanel->SetVisible(false);
  // Fullscreen is on top whatever the button says; SwitchToWindowed goes back to the button's
  // state.
  SetStayOnTopStyle(true);
  HWND w = Handle();
  SetWindowLongPtrW(w, GWL_STYLE, GetWindowLongPtrW(w, GWL_STYLE) & ~kFrameStyles);
  // Set before the calls below, since their messages already reach WndProc.
  fullscreen_ = true;
  // Changed frame styles take effect only with SWP_FRAMECHANGED; position, size and order stay as
  // they are.
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // A window that is already maximized would keep its size. Going through the normal state makes
  // Windows work it out again, and without a caption it then covers the taskbar too.
  ShowWindow(w, SW_SHOWNORMAL);
  ShowWindow(w, SW_MAXIMIZE);
  Layout();
  // Lowers the cursor's display count by one. SwitchToWindowed or the destructor raises it again,
  // so the calls have to stay paired.
  ShowCursor(FALSE);
}

void TFTPGMainForm::SwitchToWindowed() {
  ShowCursor(TRUE);
  SetStayOnTopStyle(StayOnTopButton->Checked());
  HWND w = Handle();
  SetWindowLongPtrW(w, GWL_STYLE, GetWindowLongPtrW(w, GWL_STYLE) | kFrameStyles);
  fullscreen_ = false;
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  ShowWindow(w, SW_SHOWNORMAL);
  // The toolbar has to be visible before Layout, which otherwise gives its space to the picture.
  ToolbarPanel->SetVisible(true);
  Layout();
}

bool TFTPGMainForm::AppMinimized() {
  return IsIconic(Handle()) != 0;
}

bool TFTPGMainForm::Maximized() {
  return IsZoomed(Handle()) != 0;
}

TpgBounds TFTPGMainForm::Bounds() {
  RECT r;
  GetWindowRect(Handle(), &r);
  // Screen coordinates of the whole window, frame included, in the form that SetBounds and
  // PlaceRestored take.
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void TFTPGMainForm::ToggleFullscreen() {
  SendMessageW(Handle(), WM_TOGGLE_FULLSCREEN, 0, 0);
}

void TFTPGMainForm::MinimizeApp() {
  ShowWindow(Handle(), SW_MINIMIZE);
}

void TFTPGMainForm::RestoreApp() {
  if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
}

void TFTPGMainForm::SetMaximized() {
  ShowWindow(Handle(), SW_MAXIMIZE);
}

void TFTPGMainForm::SetNormal() {
  ShowWindow(Handle(), SW_SHOWNORMAL);
}

namespace {
RECT AsRect(const TpgBounds& b) {
  // At least one pixel each way, so that a width or height of 0 still gives a rectangle for the
  // monitor search.
  return {b.left, b.top, b.left + std::max(b.width, 1), b.top + std::max(b.height, 1)};
}
}  // namespace

void TFTPGMainForm::SetBounds(const TpgBounds& wanted) {
  const RECT r = AsRect(wanted);
  MONITORINFO nearest{}, hit{};
  nearest.cbSize = hit.cbSize = sizeof(MONITORINFO);
  // Two questions are asked: which monitor is nearest, which has an answer for any position, and
  // whether the rectangle touches one at all. PlacePeerBounds gets nullptr when it does not.
  GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &nearest);
  HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
  const bool onMonitor = monitor && GetMonitorInfoW(monitor, &hit);
  const TpgBounds b = PlacePeerBounds(wanted, onMonitor ? &hit.rcMonitor : nullptr, nearest.rcWork, Bounds());
  SetWindowPos(Handle(), nullptr, b.left, b.top, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFTPGMainForm::PlaceRestored(const TpgBounds& wanted) {
  // A position from the registry may belong to a monitor that is gone or to another layout:
  // the window stays where the user can reach it.
  const RECT r = AsRect(wanted);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi);
  // The present bounds go along with the wanted ones and the work area, which leaves out the
  // taskbar.
  const TpgBounds b = KeepReachable(wanted, mi.rcWork, Bounds());
  SetWindowPos(Handle(), nullptr, b.left, b.top, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- program block ---------------------------------------------------------------------------

int PatternixRun() {
  auto* form = new TFTPGMainForm;
  form->Show();
  // This follows Show, which would otherwise bring the window up in its normal state. A state of 0
  // needs no further step.
  if (form->RestoredState() == 1) ShowWindow(form->Handle(), SW_MINIMIZE);
  else if (form->RestoredState() == 2) ShowWindow(form->Handle(), SW_MAXIMIZE);
  return Application::Run();
}
