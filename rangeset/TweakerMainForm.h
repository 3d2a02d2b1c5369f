// Rangeset's dialog: shows the monitor under the window, the display adapter behind it, the
// adapter's hardware id and driver key, and switches NVIDIA and Intel adapters between limited
// and full-range RGB by one DWORD in that driver key under HKEY_LOCAL_MACHINE. A one-second
// timer follows the window from monitor to monitor.
#pragma once
#include <string>

#include "uiControls.h"

// The adapter behind a monitor: GetMonitorDeviceName, then FindDisplayAdapter.
bool FindDisplayAdapter(const std::wstring& deviceName, std::wstring& adapterName, std::wstring& hardwareId,
                        std::wstring& driverKey);
bool GetMonitorAdapterInfo(HMONITOR monitor, std::wstring& adapterName, std::wstring& hardwareId,
                           std::wstring& driverKey);
// The driver value that holds the range: NVIDIA's name for ids with "ven_10de", else Intel's.
std::wstring FullRangeValueName(const std::wstring& hardwareId);

class TLevelsTweakForm : public Form {
 public:
  TLevelsTweakForm();

  void FormCreate();
  void Timer1Timer();
  void Button1Click();
  void LevelsCheckClick();
  void FormKeyPress(wchar_t& key);
  void ApplyBtnClick();

 private:
  void UpdateDisplayInfo(bool initial);

  // The adapter shown. The key is written from these fields, never from what an edit shows.
  std::wstring FDriverKey, FHardwareId;
  bool FStoredFullRange = false;
};

int RangesetRun();
