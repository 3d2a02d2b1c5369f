// The custom resolution dialog (TFCustomRes of the unit CustomResForm): candidate timings for
// one mode of one display, the timing editor, and applying the mode through the GPU driver.
#pragma once
#include <windows.h>

#include "CustomResForm.h"

#include "uiControls.h"
#include "zetEdid.h"
#include "zetGpuApi.h"

// What ShowCustomResForm is opened for: one display, one mode, one of the four tasks (tested in
// the order add, define, edit, optimise), the mode's current custom timing (zero when none) and,
// for optimising, the renderer's measurement.
struct TCustomResArgs {
  std::wstring deviceName;
  std::string deviceId;  // the settings device's ID
  bool addNewMode = false, defineTiming = false, editTiming = false, optimizeTiming = false;
  bool customModeExists = false;
  uint32_t width = 0, height = 0, refreshRate = 0;
  TParsedEdid edid;
  uint32_t hFrontPorch = 0, hSyncWidth = 0, hBackPorch = 0;
  bool hSyncPositive = false;
  uint32_t vFrontPorch = 0, vSyncWidth = 0, vBackPorch = 0;
  bool vSyncPositive = false;
  uint32_t pixelClock = 0;
  TMeasuredMode measuredMode{};
  uint32_t measurementDuration = 0;
  double actualRefreshRate = 0, neededRefreshRate = 0, clockDeviation = 0;
};

class TFCustomRes : public Form {
 public:
  explicit TFCustomRes(HWND ownerWindow);
  void InitModes(const TCustomResArgs& a);
  void UpdateTiming(bool updateList);
  void ApplyMode(bool isActiveMode);
  void ApplyBtnClick();
  void TestBtnClick();
  void ModesListSelect(int index);
  void EditExit(Edit& edit);
  void SyncComboChange(ComboBox& combo);

  HWND FOwnerWindow;
  std::wstring FDeviceName;
  std::string FDeviceId;
  TGpuVendor FVendor = gvUnknown;
  bool FCustomModeExists = false;
  uint32_t FModeWidth = 0, FModeHeight = 0, FRefreshRate = 0;
  uint32_t FRefreshRateNum = 0, FRefreshRateDiv = 1000;
  TParsedEdid FEdid;
  int32_t FOrgHFrontPorch = 0, FOrgHSyncWidth = 0, FOrgHBackPorch = 0;
  bool FOrgHSyncPositive = false;
  int32_t FOrgVFrontPorch = 0, FOrgVSyncWidth = 0, FOrgVBackPorch = 0;
  bool FOrgVSyncPositive = false;
  int32_t FOrgPixelClock = 0;
  TMeasuredMode FMeasuredMode{};
  uint32_t FMeasurementDuration = 0;
  double FActualRefreshRate = 0, FNeededRefreshRate = 0, FClockDeviation = 0, FTargetRefreshRate = 0;
  bool FEditTiming = false, FOptimizeTiming = false;
  TModeList FModeList;

 private:
  TMode EditedMode() const;
  TGpuCustomMode EditedCustomMode() const;
  void DrawItem(int index, HDC dc, const RECT& rect, UINT state);
  std::wstring ItemText(int item, int column) const;
  void SetEdit(const char* name, int64_t value);
  bool FRecommendedColumn = true;
};

// True when the user applied a mode.
bool ShowCustomResForm(HWND owner, const TCustomResArgs& args);
// The key below HKEY_CURRENT_USER that holds the renderer's measurements of a display's modes:
// "Software\pelmor\Ravelo\DisplayModeMeasurements\" + device id + "\" + adapter description.
// False when the adapter is unknown, or when the device id or the adapter description is empty or
// holds a "\": such a path would name a wider key.
bool MeasurementKeyPath(const std::wstring& deviceName, const std::string& deviceId, std::wstring& path);
// The subkey of one mode below that key: width + "x" + height + "p" + refresh rate.
std::wstring MeasurementModeName(uint32_t width, uint32_t height, uint32_t refreshRate);
// The display's current raw mode is progressive W x H at that whole refresh rate.
bool IsCurrentDisplayMode(const std::wstring& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate);
