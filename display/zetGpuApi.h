// zetGpuApi: one set of operations on a display's custom modes whatever the GPU maker (the
// vendor comes from the PCI id of the display's adapter), the conversions between the vendors'
// records and TGpuCustomMode, and the GPU reset. A display is named by its GDI device name
// (\\.\DISPLAYn). Nothing raises; every operation gives false or an empty list on failure.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "IntelCuiSdk.h"
#include "gpuDriverRecords.h"

enum TGpuVendor { gvUnknown, gvAmd, gvIntel, gvNvidia };

struct TGpuCustomMode {
  uint32_t width = 0, height = 0;
  uint32_t refreshRate = 0;  // whole Hz
  uint32_t hFrontPorch = 0, hBackPorch = 0, hSyncWidth = 0;
  bool hSyncPolarity = false;  // true = positive
  uint32_t vFrontPorch = 0, vBackPorch = 0, vSyncWidth = 0;
  bool vSyncPolarity = false;
  uint32_t pixelClock = 0;  // 10 kHz

  uint32_t HorzTotal() const { return width + hFrontPorch + hSyncWidth + hBackPorch; }
  uint32_t VertTotal() const { return height + vFrontPorch + vSyncWidth + vBackPorch; }
  bool operator==(const TGpuCustomMode&) const = default;
};
using TDAGpuCustomMode = std::vector<TGpuCustomMode>;

TGpuVendor GetGpuVendor(const std::wstring& deviceName);
// The vendor a PnP hardware id names.
TGpuVendor GpuVendorOfDeviceId(const std::wstring& deviceId);
bool GetAdapterDeviceId(const std::wstring& deviceName, std::wstring& deviceId);

void GetCustomModes(const std::wstring& deviceName, TDAGpuCustomMode& list);
bool DeleteCustomMode(const std::wstring& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate);
bool AddCustomMode(const std::wstring& deviceName, const TGpuCustomMode& mode);
// NVIDIA only: put a mode on trial, then keep or revert it.
bool TryCustomMode(const std::wstring& deviceName, const TGpuCustomMode& mode);
bool SaveCustomModeTrial(const std::wstring& deviceName);
bool RevertCustomModeTrial(const std::wstring& deviceName);

// Why a vendor's driver cannot take a mode as it is (the AMD driver keeps the pixel clock in 16
// bits of 10 kHz and the totals in 15 bits); empty when it can.
std::wstring CustomModeProblem(TGpuVendor vendor, const TGpuCustomMode& mode);

// The conversions between the vendors' records and the neutral one.
NV_CUSTOM_DISPLAY NvCustomDisplayOf(const TGpuCustomMode& mode);
bool GpuModeOfNvCustomDisplay(const NV_CUSTOM_DISPLAY& display, TGpuCustomMode& mode);  // false: interlaced
ADLDisplayModeInfo AdlTimingOverrideOf(const TGpuCustomMode& mode);
bool GpuModeOfAdlOverride(const ADLDisplayModeInfo& info, TGpuCustomMode& mode);  // false: interlaced
TCuiCustomMode CuiCustomModeOf(const TGpuCustomMode& mode);
bool GpuModeOfCuiMode(const TCuiCustomMode& cui, TGpuCustomMode& mode);  // false: interlaced

// Restarts the display's adapter through the setup API. When the process lacks the right and
// mayElevate is set, the program starts itself elevated with "resetGpu" once and takes its
// exit code as the verdict; the elevated copy calls this with mayElevate false, so that it never
// starts another. On failure the thread's last error tells why (5: access denied).
bool ResetGpu(const std::wstring& deviceName, bool mayElevate = true);
// The "resetGpu" verb of the elevated copy.
bool ResetGpuFromVerb(const std::wstring& deviceName);

// What ResetGpu loads and starts; tests put in a simulated setup library and another program.
struct TResetGpuSystem {
  std::wstring setupLibrary = L"setupapi.dll";
  std::wstring program;  // empty: this process's own module
};
void SetResetGpuSystem(const TResetGpuSystem* system);  // nullptr: the real one
