// IntelCuiSdk: the Intel graphics driver through its COM automation server (the CUI SDK): a
// display's EDID and its custom modes. TCUI wraps one server object; the four procedures each
// make their own, so nothing is shared between threads. Callers initialise COM on their thread.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "gpuDriverRecords.h"

struct TCuiCustomMode {
  uint32_t width = 0, height = 0, bpp = 0, refreshRate = 0;
  BOOL interlaced = FALSE;
  uint32_t horzFrontPorch = 0, horzBackPorch = 0, horzSyncWidth = 0;
  BOOL horzSyncPolarity = FALSE;
  float horzSyncRate = 0;
  uint32_t vertFrontPorch = 0, vertBackPorch = 0, vertSyncWidth = 0;
  BOOL vertSyncPolarity = FALSE;
  float vertSyncRate = 0;
  float pixelClock = 0;  // MHz
};
using TDACuiCustomMode = std::vector<TCuiCustomMode>;

// The most EDID blocks read from the driver.
constexpr uint32_t kCuiMaxEdidBlocks = 256;

class TCUI {
 public:
  TCUI() = default;
  ~TCUI();
  TCUI(const TCUI&) = delete;
  TCUI& operator=(const TCUI&) = delete;

  bool Connect();
  void Disconnect();
  bool Open(const std::wstring& deviceName);
  void GetEdid(uint32_t displayUid, std::string& edid);
  // A custom mode list block, or nullptr when the request fails or the list is empty.
  std::unique_ptr<IGFX_CUSTOM_MODELIST> GetCustomModeList(bool basic, bool advanced);
  void GetCustomModeTiming(const IGFX_CUSTOM_MODE& mode, IGFX_ADVANCED_MODE& advanced);
  bool AddCustomAdvancedMode(const IGFX_ADVANCED_MODE& mode, bool overwriteExisting);
  bool DelCustomMode(const IGFX_CUSTOM_MODE& mode);

  uint32_t FDisplayUid = 0;

 private:
  bool GetData(const GUID& guid, void* block, DWORD size);
  bool SetData(const GUID& guid, void* block, DWORD size);
  uint32_t DeviceUid(const std::wstring& deviceName);
  ICuiExternal8* FIntf = nullptr;
};

void CuiGetEdid(const std::wstring& deviceName, std::string& edid);
void CuiGetCustomModes(const std::wstring& deviceName, TDACuiCustomMode& list);
bool CuiAddCustomMode(const std::wstring& deviceName, const TCuiCustomMode& mode);
bool CuiDeleteCustomMode(const std::wstring& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate);
