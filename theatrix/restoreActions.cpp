/*
 * Puts system-wide display state back through Windows, DXGI and the NVIDIA driver: display mode,
 * stereo 3D, gamma ramp and HDR. Callers share one object, which matters for gamma: OpenGammaRamp
 * leaves a device context open that RestoreGammaRamp then uses and closes.
 */
#include "restoreActions.h"

#include <windows.h>

#include "zetNvApi.h"
#include "zetStrings.h"

namespace {

// The display-control interface of DXGI: stereo 3D on or off, system-wide.
const GUID kIID_IDXGIFactory = {0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};
const GUID kIID_IDXGIDisplayControl = {0xEA9DBF1A, 0xC88E, 0x4486, {0x85, 0x4A, 0x98, 0xAA, 0x01, 0x38, 0xF3, 0x0C}};

// Declared by hand, so the two methods must keep this order: calls go by their position after the
// IUnknown methods.
struct IDisplayControl : IUnknown {
  virtual BOOL STDMETHODCALLTYPE IsStereoEnabled() = 0;
  virtual void STDMETHODCALLTYPE SetStereoEnabled(BOOL enabled) = 0;
};

class TSystemRestoreActions final : public IRestoreActions {
 public:
  void RestoreDisplayMode(const std::wstring& display, int width, int height, int refreshRate,
                          bool interlaced) override {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    mode.dmBitsPerPel = 32;
    mode.dmPelsWidth = DWORD(width);
    mode.dmPelsHeight = DWORD(height);
    mode.dmDisplayFlags = interlaced ? DM_INTERLACED : 0;
    mode.dmDisplayFrequency = DWORD(refreshRate);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
    // Two steps: this call only stores the mode in the registry, and the next one, without a
    // device or mode, applies what is stored.
    ChangeDisplaySettingsExW(display.c_str(), &mode, nullptr, CDS_UPDATEREGISTRY | CDS_NORESET, nullptr);
    ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
  }

  void Restore3dMode(bool enable) override {
    HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
    if (!dxgi) return;
    using TCreateFactory = HRESULT(WINAPI*)(REFIID, void**);
    auto create = reinterpret_cast<TCreateFactory>(GetProcAddress(dxgi, "CreateDXGIFactory"));
    IUnknown* factory = nullptr;
    if (create && SUCCEEDED(create(kIID_IDXGIFactory, reinterpret_cast<void**>(&factory))) && factory) {
      IDisplayControl* control = nullptr;
      if (SUCCEEDED(factory->QueryInterface(kIID_IDXGIDisplayControl, reinterpret_cast<void**>(&control))) &&
          control) {
        // Compared as bool, since a BOOL may be any nonzero value; the setting is written only
        // when it differs.
        if ((control->IsStereoEnabled() != FALSE) != enable) control->SetStereoEnabled(enable ? TRUE : FALSE);
        control->Release();
      }
      factory->Release();
    }
    // Unloaded last, because the Release calls above still run code inside the DLL.
    FreeLibrary(dxgi);
  }

  bool OpenGammaRamp(const std::wstring& display, TGammaRamp& ramp) override {
    if (!dc_) dc_ = CreateDCW(display.c_str(), nullptr, nullptr, nullptr);
    return dc_ && GetDeviceGammaRamp(dc_, ramp.data());
  }

  void RestoreGammaRamp(const TGammaRamp& ramp) override {
    if (!dc_) return;
    // SetDeviceGammaRamp takes a non-const pointer, hence the copy.
    TGammaRamp copy = ramp;
    SetDeviceGammaRamp(dc_, copy.data());
    DeleteDC(dc_);
    dc_ = nullptr;
  }

  // HDR metadata goes back through the NVIDIA driver: the renderer set it there.
  void RestoreHdr(const std::wstring& display) override { NvDisableHdr(WideToAnsi(display)); }

 private:
  HDC dc_ = nullptr;
};

}  // namespace

// Three channels of 256 entries in a row, each input mapped to itself scaled to 16 bits: 128 gives
// 32768, and 255 gives 65280, which still fits.
TGammaRamp IdentityGammaRamp() {
  TGammaRamp ramp;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) ramp[size_t(c * 256 + i)] = uint16_t(i * 256);
  return ramp;
}

IRestoreActions& SystemRestoreActions() {
  static TSystemRestoreActions actions;
  return actions;
}
