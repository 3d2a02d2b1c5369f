// The vendor-neutral custom modes and the GPU reset.
#include "zetGpuApi.h"

#include <windows.h>
#include <setupapi.h>
#include <shellapi.h>

#include <cmath>

#include "displaySystem.h"
#include "zetAmdAdl.h"
#include "zetNvApi.h"
#include "zetStrings.h"

namespace {

// Turns a display name into its adapter, reads the GPU maker from the adapter's PCI id and sends
// each custom-mode operation to that maker's binding. Records pass through TGpuCustomMode in both
// directions, so callers see one set of units and one meaning of sync polarity. The reset finds
// the same adapter in the setup API's device list by hardware id and restarts it, through an
// elevated copy of the program if access is denied. On NVIDIA a mode must be on trial through
// TryCustomMode before AddCustomMode can keep it.
constexpr DWORD kMaxAdapters = 100;

std::string Narrow(const std::wstring& s) { return WideToAnsi(s); }

// A difference of unsigned fields that the driver may report inconsistently: never below 0.
uint32_t Minus(int64_t a, int64_t b) { return a > b ? uint32_t(a - b) : 0; }

// Refresh rate in Hz of a timing, 0 when a total is 0.
double RateOf(uint32_t pixelClock, uint32_t hTotal, uint32_t vTotal) {
  // The clock is in units of 10 kHz, so dividing by 100 gives MHz. For 1920x1080 with totals 2200
  // x 1125 and clock 14850: 148.5 / 2200 / 1125 * 1000000 = 60 Hz.
  return hTotal && vTotal ? pixelClock / 100.0 / hTotal / vTotal * 1000000.0 : 0.0;
}

// Compares names without regard to case and stops at the first index the system refuses. On false,
// adapter may still hold the last device enumerated, so callers must not use it.
bool FindAdapter(const std::wstring& deviceName, TDisplayDevice& adapter) {
  IDisplaySystem& ds = DisplaySystem();
  for (DWORD i = 0; i < kMaxAdapters && ds.EnumDevice(L"", i, 0, adapter); ++i)
    if (SameNoCaseW(adapter.name, deviceName)) return true;
  return false;
}

const TResetGpuSystem gRealResetGpuSystem;
// Points at the settings ResetGpu uses. SetResetGpuSystem stores only the pointer, so a
// replacement must outlive its use; nullptr puts the real settings back.
const TResetGpuSystem* gResetGpuSystem = &gRealResetGpuSystem;

}  // namespace

// ---- vendor ------------------------------------------------------------------------------------

TGpuVendor GpuVendorOfDeviceId(const std::wstring& deviceId) {
  // The PCI vendor id is looked for inside the hardware id, as in PCI\VEN_10DE&DEV_..., without
  // regard to case. The search result counts as found when it is above 0.
  if (FindNoCaseW(L"ven_10de", deviceId) > 0) return gvNvidia;
  if (FindNoCaseW(L"ven_8086", deviceId) > 0) return gvIntel;
  if (FindNoCaseW(L"ven_1002", deviceId) > 0) return gvAmd;
  return gvUnknown;
}

TGpuVendor GetGpuVendor(const std::wstring& deviceName) {
  TDisplayDevice adapter;
  return FindAdapter(deviceName, adapter) ? GpuVendorOfDeviceId(adapter.id) : gvUnknown;
}

bool GetAdapterDeviceId(const std::wstring& deviceName, std::wstring& deviceId) {
  TDisplayDevice adapter;
  // deviceId is emptied when no adapter matches, and an adapter with an empty id also counts as a
  // failure.
  deviceId = FindAdapter(deviceName, adapter) ? adapter.id : std::wstring();
  return !deviceId.empty();
}

// ---- conversions ---------------------------------------------------------------------------------

NV_CUSTOM_DISPLAY NvCustomDisplayOf(const TGpuCustomMode& m) {
  NV_CUSTOM_DISPLAY d{};
  d.version = NvStructVersion(sizeof d, 1);
  d.width = m.width;
  d.height = m.height;
  d.depth = 32;
  d.colorFormat = 0;
  // Partition 0,0 to 1,1 with both ratios 1 covers the whole display without scaling.
  d.srcPartition = {0.0f, 0.0f, 1.0f, 1.0f};
  d.xRatio = 1.0f;
  d.yRatio = 1.0f;
  NV_TIMING& t = d.timing;
  t.HVisible = uint16_t(m.width);
  t.HFrontPorch = uint16_t(m.hFrontPorch);
  t.HSyncWidth = uint16_t(m.hSyncWidth);
  t.HTotal = uint16_t(m.HorzTotal());
  // NVAPI counts polarity the other way round from TGpuCustomMode: 0 is positive, 1 negative.
  // GpuModeOfNvCustomDisplay turns it back with == 0.
  t.HSyncPol = m.hSyncPolarity ? 0 : 1;
  t.VVisible = uint16_t(m.height);
  t.VFrontPorch = uint16_t(m.vFrontPorch);
  t.VSyncWidth = uint16_t(m.vSyncWidth);
  t.VTotal = uint16_t(m.VertTotal());
  t.VSyncPol = m.vSyncPolarity ? 0 : 1;
  t.interlaced = 0;
  t.pclk = m.pixelClock;
  t.etc.flag = 0;
  // The rate is stored twice: rr in whole Hz, which NvDeleteCustomDisplay later matches against,
  // and rrx1k in thousandths of Hz computed from the clock. A 60 Hz mode with clock 14835 and
  // totals 2200 x 1125 keeps rr 60 but gets rrx1k 59939.
  t.etc.rr = uint16_t(m.refreshRate);
  t.etc.rrx1k = uint32_t(Round(RateOf(m.pixelClock, m.HorzTotal(), m.VertTotal()) * 1000.0));
  t.etc.aspect = 0;
  t.etc.rep = 1;
  t.etc.status = 0;
  d.hwModeSetOnly = 0;
  return d;
}

bool GpuModeOfNvCustomDisplay(const NV_CUSTOM_DISPLAY& d, TGpuCustomMode& m) {
  const NV_TIMING& t = d.timing;
  // Tested before m is touched, so a rejected record leaves the caller's mode as it was.
  if (t.interlaced) return false;
  m = TGpuCustomMode{};
  m.width = d.width;
  m.height = d.height;
  m.refreshRate = t.etc.rr;
  m.hFrontPorch = t.HFrontPorch;
  m.hSyncWidth = t.HSyncWidth;
  // NVAPI has no back porch field; it is what the total leaves over: 2200 - (1920 + 44 + 88) =
  // 148. Minus works in 64 bits and gives 0 where an unsigned subtraction would wrap to a huge
  // porch.
  m.hBackPorch = Minus(t.HTotal, int64_t(d.width) + t.HSyncWidth + t.HFrontPorch);
  m.hSyncPolarity = t.HSyncPol == 0;
  m.vFrontPorch = t.VFrontPorch;
  m.vSyncWidth = t.VSyncWidth;
  m.vBackPorch = Minus(t.VTotal, int64_t(d.height) + t.VSyncWidth + t.VFrontPorch);
  m.vSyncPolarity = t.VSyncPol == 0;
  m.pixelClock = t.pclk;
  return true;
}

// The timing fields are 16-bit, so larger values are cut here without notice. AddCustomMode asks
// CustomModeProblem first for that reason, and other callers must do the same.
ADLDisplayModeInfo AdlTimingOverrideOf(const TGpuCustomMode& m) {
  ADLDisplayModeInfo info{};
  info.iTimingStandard = ADL_DL_MODETIMING_STANDARD_CUSTOM;
  info.iPossibleStandard = ADL_DL_MODETIMING_STANDARD_CUSTOM;
  info.iRefreshRate = int(m.refreshRate);
  info.iPelsWidth = int(m.width);
  info.iPelsHeight = int(m.height);
  ADLDetailedTiming& t = info.sDetailedTiming;
  t.iSize = sizeof t;
  t.sTimingFlags = short((m.hSyncPolarity ? ADL_DL_TIMINGFLAG_H_SYNC_POLARITY : 0) |
                         (m.vSyncPolarity ? ADL_DL_TIMINGFLAG_V_SYNC_POLARITY : 0));
  t.sHTotal = short(m.HorzTotal());
  t.sHDisplay = short(m.width);
  // ADL stores where the sync starts, not the front porch: 1920 + 88 = 2008.
  t.sHSyncStart = short(m.width + m.hFrontPorch);
  t.sHSyncWidth = short(m.hSyncWidth);
  t.sVTotal = short(m.VertTotal());
  t.sVDisplay = short(m.height);
  t.sVSyncStart = short(m.height + m.vFrontPorch);
  t.sVSyncWidth = short(m.vSyncWidth);
  // Keeps the low 16 bits as a bit pattern. A clock of 594 MHz is 59400, which a short shows as
  // -6136; GpuModeOfAdlOverride reads it back unsigned.
  t.sPixelClock = short(m.pixelClock & 0xFFFF);
  return info;
}

bool GpuModeOfAdlOverride(const ADLDisplayModeInfo& info, TGpuCustomMode& m) {
  const ADLDetailedTiming& t = info.sDetailedTiming;
  if (t.sTimingFlags & ADL_DL_TIMINGFLAG_INTERLACED) return false;
  // Reads a short as its unsigned 16-bit pattern, so -6136 becomes 59400 again, and widens it so
  // that the sums below cannot overflow.
  auto u = [](short v) { return int64_t(uint16_t(v)); };
  m = TGpuCustomMode{};
  m.width = uint32_t(info.iPelsWidth);
  m.height = uint32_t(info.iPelsHeight);
  m.refreshRate = uint32_t(info.iRefreshRate);
  m.hFrontPorch = Minus(u(t.sHSyncStart), u(t.sHDisplay));
  m.hBackPorch = Minus(u(t.sHTotal), u(t.sHSyncStart) + u(t.sHSyncWidth));
  m.hSyncWidth = uint32_t(u(t.sHSyncWidth));
  m.vFrontPorch = Minus(u(t.sVSyncStart), u(t.sVDisplay));
  m.vBackPorch = Minus(u(t.sVTotal), u(t.sVSyncStart) + u(t.sVSyncWidth));
  m.vSyncWidth = uint32_t(u(t.sVSyncWidth));
  m.pixelClock = uint32_t(u(t.sPixelClock));
  // The same meaning of the flags as when the override is written: set = positive sync.
  m.hSyncPolarity = (t.sTimingFlags & ADL_DL_TIMINGFLAG_H_SYNC_POLARITY) != 0;
  m.vSyncPolarity = (t.sTimingFlags & ADL_DL_TIMINGFLAG_V_SYNC_POLARITY) != 0;
  return true;
}

TCuiCustomMode CuiCustomModeOf(const TGpuCustomMode& m) {
  TCuiCustomMode c;
  c.width = m.width;
  c.height = m.height;
  c.bpp = 32;
  c.refreshRate = m.refreshRate;
  c.interlaced = FALSE;
  c.horzFrontPorch = m.hFrontPorch;
  c.horzBackPorch = m.hBackPorch;
  c.horzSyncWidth = m.hSyncWidth;
  c.horzSyncPolarity = m.hSyncPolarity;
  c.horzSyncRate = 0;
  c.vertFrontPorch = m.vFrontPorch;
  c.vertBackPorch = m.vBackPorch;
  c.vertSyncWidth = m.vSyncWidth;
  c.vertSyncPolarity = m.vSyncPolarity;
  // The exact rate goes here as a float, while refreshRate keeps the whole number that
  // CuiDeleteCustomMode is later given.
  c.vertSyncRate = float(RateOf(m.pixelClock, m.HorzTotal(), m.VertTotal()));
  // This record holds the clock in MHz: 14850 becomes 148.5.
  c.pixelClock = float(m.pixelClock / 100.0);
  return c;
}

bool GpuModeOfCuiMode(const TCuiCustomMode& c, TGpuCustomMode& m) {
  if (c.interlaced) return false;
  m = TGpuCustomMode{};
  m.width = c.width;
  m.height = c.height;
  m.refreshRate = c.refreshRate;
  m.hFrontPorch = c.horzFrontPorch;
  m.hBackPorch = c.horzBackPorch;
  m.hSyncWidth = c.horzSyncWidth;
  m.hSyncPolarity = c.horzSyncPolarity != 0;
  m.vFrontPorch = c.vertFrontPorch;
  m.vBackPorch = c.vertBackPorch;
  m.vSyncWidth = c.vertSyncWidth;
  m.vSyncPolarity = c.vertSyncPolarity != 0;
  // A clock that is NaN, infinite, zero or negative becomes 0. Together with the bound on the next
  // line this keeps the conversion to uint32_t in range, where an oversized double would be
  // undefined behaviour. Rounding absorbs the float's inexact decimals: 148.5 gives 14850.
  const double clock = std::isfinite(c.pixelClock) && c.pixelClock > 0 ? c.pixelClock * 100.0 : 0.0;
  m.pixelClock = clock < 4294967295.0 ? uint32_t(Round(clock)) : 0;
  return true;
}

// ---- custom modes ----------------------------------------------------------------------------------

void GetCustomModes(const std::wstring& deviceName, TDAGpuCustomMode& list) {
  list.clear();
  list.reserve(32);
  TGpuCustomMode m;
  switch (GetGpuVendor(deviceName)) {
    case gvAmd: {
      TDAADLCustomMode modes;
      // AMD keeps custom modes and timing overrides in separate lists, and a mode saved by
      // AddCustomMode is put in both. The two are merged so that such a mode is listed once, with
      // its timing.
      TDAADLDisplayModeInfo overrides;
      AdlGetCustomModes(Narrow(deviceName), modes);
      AdlGetTimingOverrides(Narrow(deviceName), overrides);
      for (const ADLCustomMode& c : modes) {
        if (c.iFlags & ADL_CUSTOMIZEDMODEFLAG_INTERLACED) continue;
        // Interlaced overrides don't count as a match, because GpuModeOfAdlOverride rejects them
        // later and the mode would then be missing from the result altogether.
        bool overridden = false;
        for (const ADLDisplayModeInfo& o : overrides)
          overridden |= !(o.sDetailedTiming.sTimingFlags & ADL_DL_TIMINGFLAG_INTERLACED) &&
                        o.iPelsWidth == c.iModeWidth && o.iPelsHeight == c.iModeHeight &&
                        o.iRefreshRate == c.iRefreshRate;
        if (overridden) continue;
        // A mode without an override brings no timing, so porches, sync widths and clock stay 0.
        // The reset is also needed because m is reused across the loop.
        m = TGpuCustomMode{};
        m.width = uint32_t(c.iModeWidth);
        m.height = uint32_t(c.iModeHeight);
        m.refreshRate = uint32_t(c.iRefreshRate);
        list.push_back(m);
      }
      for (const ADLDisplayModeInfo& o : overrides)
        if (GpuModeOfAdlOverride(o, m)) list.push_back(m);
      break;
    }
    case gvIntel: {
      TDACuiCustomMode modes;
      CuiGetCustomModes(deviceName, modes);
      for (const TCuiCustomMode& c : modes)
        if (GpuModeOfCuiMode(c, m)) list.push_back(m);
      break;
    }
    case gvNvidia: {
      TDANvCustomDisplay displays;
      NvGetCustomDisplays(Narrow(deviceName), displays);
      for (const NV_CUSTOM_DISPLAY& d : displays)
        if (GpuModeOfNvCustomDisplay(d, m)) list.push_back(m);
      break;
    }
    case gvUnknown:
      break;
  }
  list.shrink_to_fit();
}

bool DeleteCustomMode(const std::wstring& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate) {
  switch (GetGpuVendor(deviceName)) {
    case gvAmd: {
      // Both deletions run before the results are combined. Joining the calls themselves with ||
      // would skip the second after a success and leave the custom mode behind. Either one
      // succeeding counts as deleted.
      const bool overrideDeleted = AdlDeleteTimingOverride(Narrow(deviceName), int(width), int(height), int(refreshRate));
      const bool modeDeleted = AdlDeleteCustomMode(Narrow(deviceName), int(width), int(height), int(refreshRate));
      return overrideDeleted || modeDeleted;
    }
    case gvIntel:
      return CuiDeleteCustomMode(deviceName, width, height, refreshRate);
    case gvNvidia:
      return NvDeleteCustomDisplay(Narrow(deviceName), width, height, refreshRate);
    case gvUnknown:
      break;
  }
  return false;
}

std::wstring CustomModeProblem(TGpuVendor vendor, const TGpuCustomMode& mode) {
  if (vendor != gvAmd) return {};
  // 0xFFFF units of 10 kHz are 655.35 MHz. A mode at 700 MHz has clock 70000 and is refused, since
  // its low 16 bits would read as 4464, or 44.64 MHz.
  if (mode.pixelClock > 0xFFFF)
    return L"The AMD driver takes pixel clocks up to 655.35 MHz; this mode needs " +
           FloatToFixedW(mode.pixelClock / 100.0, 2) + L" MHz.";
  // The totals are signed shorts in the ADL record. Checking them also covers width, height and
  // sync starts, which are parts of these sums.
  if (mode.HorzTotal() > 0x7FFF || mode.VertTotal() > 0x7FFF)
    return L"The AMD driver takes totals up to 32767 pixels and lines; this mode needs " +
           CardToTextW(mode.HorzTotal()) + L" x " + CardToTextW(mode.VertTotal()) + L".";
  return {};
}

bool AddCustomMode(const std::wstring& deviceName, const TGpuCustomMode& mode) {
  const TGpuVendor vendor = GetGpuVendor(deviceName);
  switch (vendor) {
    case gvAmd: {
      // A clock or total the driver's 16-bit fields cannot hold would save a different mode.
      if (!CustomModeProblem(vendor, mode).empty()) return false;
      // Mode size and base size are the same, so the custom mode is not scaled from another
      // resolution.
      ADLCustomMode c{1, int(mode.width), int(mode.height), int(mode.width), int(mode.height), int(mode.refreshRate)};
      // The mode's own result is not used; the answer is whether the override, which carries the
      // actual timing, was accepted.
      AdlAddCustomMode(Narrow(deviceName), c);
      return AdlSetTimingOverride(Narrow(deviceName), AdlTimingOverrideOf(mode));
    }
    case gvIntel:
      return CuiAddCustomMode(deviceName, CuiCustomModeOf(mode));
    case gvNvidia:
      // Keeps the mode that TryCustomMode put on trial; the mode argument is not read for this
      // vendor. If saving fails, the trial is reverted so that the display does not stay in an
      // unsaved mode.
      if (SaveCustomModeTrial(deviceName)) return true;
      RevertCustomModeTrial(deviceName);
      return false;
    case gvUnknown:
      break;
  }
  return false;
}

// Goes to the NVIDIA binding without asking for the vendor. On another maker's display it fails
// when NVAPI is absent or knows no handle for the name.
bool TryCustomMode(const std::wstring& deviceName, const TGpuCustomMode& mode) {
  NV_CUSTOM_DISPLAY d = NvCustomDisplayOf(mode);
  return NvTryCustomDisplay(Narrow(deviceName), d);
}

bool SaveCustomModeTrial(const std::wstring& deviceName) { return NvSaveCustomDisplay(Narrow(deviceName)); }

bool RevertCustomModeTrial(const std::wstring& deviceName) { return NvRevertCustomDisplayTrial(Narrow(deviceName)); }

// ---- GPU reset -------------------------------------------------------------------------------------

void SetResetGpuSystem(const TResetGpuSystem* system) { gResetGpuSystem = system ? system : &gRealResetGpuSystem; }

namespace {

using TGetClassDevs = HDEVINFO(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);
using TDestroyList = BOOL(WINAPI*)(HDEVINFO);
using TEnumDeviceInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
using TGetRegistryProperty = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
using TSetClassInstallParams = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, PSP_CLASSINSTALL_HEADER, DWORD);
using TChangeState = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA);

constexpr GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Upper limit for a property size the setup API reports, checked before memory is allocated for
// it.
constexpr DWORD kMaxPropertyBytes = 65536;

// Entry points taken from the library at run time. They are valid only until ResetGpu frees it, so
// the table must not be kept beyond that call.
struct TSetupApi {
  TGetClassDevs getClassDevs;
  TDestroyList destroyList;
  TEnumDeviceInfo enumDeviceInfo;
  TGetRegistryProperty getRegistryProperty;
  TSetClassInstallParams setClassInstallParams;
  TChangeState changeState;
};

// A device's registry property as 8-bit text: the first string of a list.
std::string ReadDeviceRegistryString(const TSetupApi& api, HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0, size = 0;
  // Asked with no buffer, the call fails but fills in size; that failure is expected, and only the
  // size is looked at.
  api.getRegistryProperty(list, &device, property, &type, nullptr, 0, &size);
  if (size == 0 || size > kMaxPropertyBytes) return {};
  // Twice the reported size, zero-filled, while the call is told only size. The text is therefore
  // followed by a zero even if the registry value has none, and cutting at the first zero leaves
  // the first string of a multi-string list.
  std::string buffer(size_t(size) * 2, '\0');
  if (!api.getRegistryProperty(list, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()), size, &size))
    return {};
  return buffer.substr(0, buffer.find('\0'));
}

// Starts the program elevated with "resetGpu" and the display; its exit code is the verdict.
bool ResetGpuElevated(const std::wstring& deviceName) {
  std::wstring program = gResetGpuSystem->program;
  if (program.empty()) {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A return value equal to the buffer size means the path was cut off; starting a truncated
    // path could run something else.
    if (n == 0 || n >= MAX_PATH) return false;
    program.assign(path, n);
  }
  std::wstring parameters = L"resetGpu " + deviceName;
  // Index 9 is the first character after "resetGpu ". Backslashes in the display name become
  // underscores: \\.\DISPLAY1 is passed as __._DISPLAY1.
  for (size_t i = 9; i < parameters.size(); ++i)
    if (parameters[i] == L'\\') parameters[i] = L'_';
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the shell when the program cannot start: the caller reports the failure
  // (the elevation prompt still shows).
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  // The shell can succeed without giving a process handle; with nothing to wait for there is no
  // verdict, so this counts as failure.
  if (!ShellExecuteExW(&info) || !info.hProcess) return false;
  // Blocks the calling thread until the elevated copy ends, since its exit code is needed.
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  const bool ran = GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (ran && code == 0) return true;
  // The copy's exit code becomes this thread's last error, so the caller of ResetGpu sees the
  // reason as if the reset had run here.
  SetLastError(ran ? code : GetLastError());
  return false;
}

bool ResetDevice(const TSetupApi& api, HDEVINFO list, SP_DEVINFO_DATA& device, const std::wstring& deviceName,
                 bool mayElevate) {
  SP_PROPCHANGE_PARAMS params{};
  // The setup API wants the size of the header here, not of the whole structure; the full size is
  // passed separately to setClassInstallParams.
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  params.StateChange = DICS_PROPCHANGE;
  params.Scope = DICS_FLAG_GLOBAL;
  params.HwProfile = 0;
  // Two DWORD-sized header fields and three more make 5 * 4 = 20 bytes. A different packing
  // setting would break the layout the system reads.
  static_assert(sizeof params == 20);
  if (api.setClassInstallParams(list, &device, &params.ClassInstallHeader, sizeof params) &&
      api.changeState(list, &device))
    return true;
  // Read at once, before another call can replace it. Only access denied leads to elevation, and a
  // failure without a code is reported as ERROR_GEN_FAILURE.
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && mayElevate) return ResetGpuElevated(deviceName);
  SetLastError(error ? error : ERROR_GEN_FAILURE);
  return false;
}

}  // namespace

bool ResetGpu(const std::wstring& deviceName, bool mayElevate) {
  std::wstring deviceId;
  if (!GetAdapterDeviceId(deviceName, deviceId)) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  HMODULE lib = LoadLibraryW(gResetGpuSystem->setupLibrary.c_str());
  if (!lib) return false;
  TSetupApi api{};
  api.getClassDevs = reinterpret_cast<TGetClassDevs>(GetProcAddress(lib, "SetupDiGetClassDevsA"));
  api.destroyList = reinterpret_cast<TDestroyList>(GetProcAddress(lib, "SetupDiDestroyDeviceInfoList"));
  api.enumDeviceInfo = reinterpret_cast<TEnumDeviceInfo>(GetProcAddress(lib, "SetupDiEnumDeviceInfo"));
  api.getRegistryProperty =
      reinterpret_cast<TGetRegistryProperty>(GetProcAddress(lib, "SetupDiGetDeviceRegistryPropertyA"));
  api.setClassInstallParams =
      reinterpret_cast<TSetClassInstallParams>(GetProcAddress(lib, "SetupDiSetClassInstallParamsA"));
  api.changeState = reinterpret_cast<TChangeState>(GetProcAddress(lib, "SetupDiChangeState"));
  bool ok = false;
  // error always holds the reason for the stage reached: first a missing entry point, then no
  // matching device, then whatever the failing call reported.
  DWORD error = ERROR_PROC_NOT_FOUND;
  if (api.getClassDevs && api.destroyList && api.enumDeviceInfo && api.getRegistryProperty &&
      api.setClassInstallParams && api.changeState) {
    error = ERROR_DEVICE_NOT_CONNECTED;
    // DIGCF_PRESENT limits the list to display adapters that are present now, leaving out ones the
    // system merely remembers.
    HDEVINFO list = api.getClassDevs(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
    if (list != INVALID_HANDLE_VALUE) {
      for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!api.enumDeviceInfo(list, i, &device)) break;
        // The adapter id from the display enumeration is compared with the device's first hardware
        // id, ignoring case. The first match is the only device tried, whether its reset succeeds
        // or not.
        if (!SameNoCaseA(ReadDeviceRegistryString(api, list, device, SPDRP_HARDWAREID), Narrow(deviceId))) continue;
        ok = ResetDevice(api, list, device, deviceName, mayElevate);
        // Saved before the list is destroyed and the library freed, as both may change the last
        // error; it is set again at the end.
        error = GetLastError();
        break;
      }
      api.destroyList(list);
    } else {
      error = GetLastError();
    }
  }
  FreeLibrary(lib);
  SetLastError(ok ? 0 : error ? error : ERROR_GEN_FAILURE);
  return ok;
}

// Passing false is what ends the chain: when the elevated copy is denied too, it reports the error
// and starts no further copy.
bool ResetGpuFromVerb(const std::wstring& deviceName) { return ResetGpu(deviceName, false); }
