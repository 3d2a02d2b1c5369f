/*
 * Reads and writes one registry DWORD that selects full or limited RGB range for the display
 * adapter behind the dialog's window. Each refresh goes from window to monitor, from monitor to
 * device name, and from there to the adapter's hardware id and driver key. The id picks the value
 * name and the key says where it is stored. A refresh runs once during construction and then on
 * the timer. It leaves the adapter and its stored range in fields, against which a later click is
 * compared and from which Apply writes, so those fields must change together.
 */
#include "TweakerMainForm.h"

#include "displaySystem.h"
#include "zetEdid.h"
#include "zetStrings.h"

namespace {

constexpr int kMaxAdapters = 100;
constexpr wchar_t kNvidiaValue[] = L"SetDefaultFullRGBRangeOnHDMI";
constexpr wchar_t kIntelValue[] = L"EnableRGBFullRange";
constexpr wchar_t kRestartHint[] = L"Windows may need a restart before the new output range takes effect.";
constexpr wchar_t kWriteFailedHint[] =
    L"The setting could not be written to the driver key. Run Rangeset as administrator.";

// The vendor ids of NVIDIA and Intel, matched without regard to case, so "PCI\VEN_10DE&DEV_1234"
// passes. Any other adapter gets a disabled box.
bool SupportedVendor(const std::wstring& hardwareId) {
  return FindNoCaseW(L"ven_10de", hardwareId) > 0 || FindNoCaseW(L"ven_8086", hardwareId) > 0;
}

// Opens HKEY_LOCAL_MACHINE\<driver key>; an empty key would be the hive itself and is refused.
HKEY OpenDriverKey(const std::wstring& driverKey, REGSAM access) {
  HKEY key = nullptr;
  if (driverKey.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, driverKey.c_str(), 0, access, &key) != ERROR_SUCCESS)
    return nullptr;
  // The caller owns the handle and must close it with RegCloseKey; a null result needs no close.
  return key;
}

// The names are the keys that Ctl looks controls up by, so a rename here must be made there too.
// The box and Apply start disabled and the hint hidden; UpdateDisplayInfo enables the box for a
// supported adapter, and a click on it then decides about Apply.
const ControlDef kLayout[] = {
    {Kind::Label, "Label4",
     L"Move this window to the monitor whose GPU output you want to change. The fields below follow "
     L"the window from monitor to monitor.",
     12, 10, 605, 32, "", cfWordWrap},
    {Kind::Label, "Bevel2", L"", 12, 48, 605, 2, "", cfBorder},
    {Kind::Label, "Label5", L"Monitor:", 12, 64, 90, 15},
    {Kind::Edit, "MonitorEdit", L"", 110, 61, 507, 21, "", cfDisabled},
    {Kind::Label, "Label1", L"GPU:", 12, 92, 90, 15},
    {Kind::Edit, "GpuEdit", L"", 110, 89, 507, 21, "", cfDisabled},
    {Kind::Label, "Label2", L"Hardware ID:", 12, 120, 90, 15},
    {Kind::Edit, "IdEdit", L"", 110, 117, 507, 21, "", cfDisabled},
    {Kind::Label, "Label3", L"Registry key:", 12, 148, 90, 15},
    {Kind::Edit, "RegEdit", L"", 110, 145, 507, 21, "", cfDisabled},
    {Kind::CheckBox, "LevelsCheck", L"Force PC levels (0-255) for the RGB output of this GPU", 110, 180, 400, 19, "",
     cfDisabled},
    {Kind::Label, "Bevel1", L"", 12, 219, 605, 2, "", cfBorder},
    {Kind::Label, "ChangeHintLabel", kRestartHint, 12, 233, 440, 30, "", cfHidden | cfWordWrap},
    {Kind::Button, "ApplyBtn", L"Apply", 461, 232, 75, 25, "", cfDisabled},
    {Kind::Button, "Button1", L"Close", 542, 232, 75, 25, "", cfCancel},
};

}  // namespace

bool FindDisplayAdapter(const std::wstring& deviceName, std::wstring& adapterName, std::wstring& hardwareId,
                        std::wstring& driverKey) {
  IDisplaySystem& ds = DisplaySystem();
  TDisplayDevice d;
  // Ends at the first index that EnumDevice refuses, or after index 99 if it never refuses.
  for (int i = 0; i < kMaxAdapters && ds.EnumDevice(L"", i, 0, d); ++i) {
    if (!SameNoCaseW(d.name, deviceName)) continue;
    // The outputs are written on a match alone; after a false result they hold what the caller put
    // there.
    adapterName = d.text;
    hardwareId = d.id;
    driverKey = TrimTextW(d.key);
    // The device reports a kernel path, while RegOpenKeyExW wants one relative to
    // HKEY_LOCAL_MACHINE: "\Registry\Machine\System\X" becomes "System\X".
    ReplaceAllNoCaseW(driverKey, L"\\Registry\\Machine\\", L"", false);
    return true;
  }
  return false;
}

bool GetMonitorAdapterInfo(HMONITOR monitor, std::wstring& adapterName, std::wstring& hardwareId,
                           std::wstring& driverKey) {
  std::wstring deviceName;
  return GetMonitorDeviceName(monitor, deviceName) && FindDisplayAdapter(deviceName, adapterName, hardwareId, driverKey);
}

std::wstring FullRangeValueName(const std::wstring& hardwareId) {
  // Every id without ven_10de gets Intel's name, even an unsupported one, so the result means
  // something only once SupportedVendor has accepted the id.
  return FindNoCaseW(L"ven_10de", hardwareId) > 0 ? kNvidiaValue : kIntelValue;
}

TLevelsTweakForm::TLevelsTweakForm()
    : Form(FormArgs{.name = "LevelsTweakForm",
                    .caption = L"Rangeset - RGB output range",
                    .clientWidth = 629,
                    .clientHeight = 267,
                    .keyPreview = true}) {
  // Creates the controls, so it has to come before the lookups by name below.
  Build(kLayout);
  Ctl<Label>("ChangeHintLabel").SetFontColor(RGB(255, 0, 0));
  Ctl<CheckBox>("LevelsCheck").OnClick = [this](Control&) { LevelsCheckClick(); };
  Ctl<Button>("ApplyBtn").OnClick = [this](Control&) { ApplyBtnClick(); };
  Ctl<Button>("Button1").OnClick = [this](Control&) { Button1Click(); };
  OnKeyPress = [this](Control&, wchar_t& key) { FormKeyPress(key); };
  AddTimer("Timer1", 1000)->OnTimer = [this](Timer&) { Timer1Timer(); };
  SetActiveControl(&Ctl<Button>("Button1"));
  // Last, because the first refresh fills the controls and handles the box's OnClick, which must
  // be in place by then.
  FormCreate();
}

void TLevelsTweakForm::FormCreate() { UpdateDisplayInfo(true); }

void TLevelsTweakForm::Timer1Timer() { UpdateDisplayInfo(false); }

void TLevelsTweakForm::Button1Click() { Close(); }

void TLevelsTweakForm::FormKeyPress(wchar_t& key) {
  // 27 is Escape. The key is passed by reference and zeroed, so that the character counts as used
  // up before the form closes.
  if (key == 27) {
    key = 0;
    Close();
  }
}

// Runs every second, so it must not disturb a choice that is not applied yet: while the driver key
// stays the same it returns before touching any control. It also returns early when no adapter is
// found, and the last one stays shown.
void TLevelsTweakForm::UpdateDisplayInfo(bool) {
  IDisplaySystem& ds = DisplaySystem();
  // A window that lies on no monitor counts as being on the primary one.
  const HMONITOR monitor = ds.MonitorOfWindow(Handle(), MONITOR_DEFAULTTOPRIMARY);
  std::wstring adapterName, adapterId, monitorId, monitorString, edidName;
  std::string edid;
  GetMonitorEdidInfo(monitor, adapterName, adapterId, edid, edidName, monitorId, monitorString);
  std::wstring gdiName;
  if (!GetMonitorDeviceName(monitor, gdiName)) gdiName = L"?";
  std::wstring gpu, hardwareId, driverKey;
  if (!GetMonitorAdapterInfo(monitor, gpu, hardwareId, driverKey)) return;
  // Another monitor of the same adapter changes nothing shown.
  if (driverKey == FDriverKey && !FDriverKey.empty()) return;

  auto& apply = Ctl<Button>("ApplyBtn");
  auto& hint = Ctl<Label>("ChangeHintLabel");
  auto& check = Ctl<CheckBox>("LevelsCheck");
  // Whatever was pending belonged to the previous adapter, so Apply and the hint are reset before
  // the new one is shown.
  apply.SetEnabled(false);
  hint.SetVisible(false);
  // Empty parts are left out with their comma: a device name with no monitor string and an EDID
  // name "X" gives "\\.\DISPLAY1, X".
  std::wstring monitorText = gdiName;
  if (!monitorString.empty()) monitorText += L", " + monitorString;
  if (!edidName.empty()) monitorText += L", " + edidName;
  Ctl<Edit>("MonitorEdit").SetText(monitorText);
  Ctl<Edit>("GpuEdit").SetText(gpu);
  Ctl<Edit>("IdEdit").SetText(hardwareId);
  Ctl<Edit>("RegEdit").SetText(driverKey);
  FDriverKey = driverKey;
  FHardwareId = hardwareId;

  HKEY key = OpenDriverKey(driverKey, KEY_READ);
  if (!key) return;
  const bool supported = SupportedVendor(hardwareId);
  check.SetEnabled(supported);
  // At most 4 bytes, whatever the value's type; anything but 1 reads as limited range. An
  // adapter whose range cannot be switched shows limited range rather than the last one's.
  DWORD value = 0, size = sizeof(value);
  // An unsupported adapter is not queried at all. A missing value fails the query and one longer
  // than 4 bytes gives ERROR_MORE_DATA, so both read as limited. A stored 1 gives true, a stored 0
  // or 2 false.
  const bool full = supported &&
                    RegQueryValueExW(key, FullRangeValueName(hardwareId).c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                    value == 1;
  // Set quietly: a refresh is no user click.
  auto handler = std::move(check.OnClick);
  check.SetChecked(full);
  check.OnClick = std::move(handler);
  // The baseline that LevelsCheckClick compares with to decide whether there is anything to apply.
  FStoredFullRange = check.Checked();
  apply.SetEnabled(false);
  hint.SetVisible(false);
  RegCloseKey(key);
}

void TLevelsTweakForm::LevelsCheckClick() {
  auto& hint = Ctl<Label>("ChangeHintLabel");
  // Apply is offered only while the box differs from the stored state: with limited range stored,
  // ticking enables it and unticking disables it again. The hint stays visible in both cases.
  Ctl<Button>("ApplyBtn").SetEnabled(Ctl<CheckBox>("LevelsCheck").Checked() != FStoredFullRange);
  // A failed write may have left its own text in the label, so the restart text is set again.
  hint.SetCaption(kRestartHint);
  hint.SetFontColor(RGB(255, 0, 0));
  hint.SetVisible(true);
}

void TLevelsTweakForm::ApplyBtnClick() {
  auto& hint = Ctl<Label>("ChangeHintLabel");
  const bool checked = Ctl<CheckBox>("LevelsCheck").Checked();
  // The adapter comes from the fields of the last refresh. If no refresh has found one, the key is
  // empty, OpenDriverKey refuses it and the failure hint appears.
  HKEY key = OpenDriverKey(FDriverKey, KEY_ALL_ACCESS);
  bool written = false;
  if (key) {
    const DWORD value = checked ? 1 : 0;
    written = RegSetValueExW(key, FullRangeValueName(FHardwareId).c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  if (written) {
    // Moves the baseline to what was just written. After a failure it keeps its old value and
    // Apply stays enabled, so the user can try again.
    FStoredFullRange = checked;
    Ctl<Button>("ApplyBtn").SetEnabled(false);
    hint.SetCaption(kRestartHint);
  } else {
    hint.SetCaption(kWriteFailedHint);
  }
  hint.SetVisible(true);
}

int RangesetRun() {
  auto* form = new TLevelsTweakForm;
  // Closing the dialog ends the program: the action asks for the form, which nothing here deletes,
  // to be freed, and Terminate ends the message loop that Run is in.
  form->OnClose = [](Form&, CloseAction& action) {
    action = CloseAction::Free;
    Application::Terminate(0);
  };
  form->Show();
  return Application::Run();
}
