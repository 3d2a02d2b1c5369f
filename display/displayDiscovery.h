// The display subsystem's side of the settings model's display discovery and lens-memory
// worker: the monitor facts, EDID identities and driver EDIDs, and the projector commands.
// Programs install them at start with SetDiscoveryDisplays and SetLensProjector.
#pragma once
#include "settingsDisplays.h"
#include "settingsLens.h"

class TDiscoveryDisplays final : public IDiscoveryDisplays {
 public:
  std::vector<HMONITOR> EnumMonitors() override;
  bool GetMonitorEdidInfo(HMONITOR monitor, TMonitorFacts& info) override;
  bool GetMonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) override;
  bool ParseEdidIdentity(const std::string& edid, TEdidIdentityFacts& identity) override;
  bool NvGetEdid(const std::string& deviceName, std::string& edid) override;
  bool CuiGetEdid(const std::wstring& deviceName, std::string& edid) override;
  bool AdlGetEdids(const std::string& deviceName, std::vector<std::string>& edids) override;
};

class TLensProjector final : public ILensProjector {
 public:
  bool JvcGetPower(const std::string& ip, char& state) override;
  bool JvcSelectLensMemory(const std::string& ip, int number, uint32_t& elapsedMs) override;
  bool SonyGetPowerStatus(const std::string& ip, uint8_t& status) override;
  bool SonyGetLensMemory(const std::string& ip, uint8_t& value) override;
  bool SonySetLensMemory(const std::string& ip, uint8_t value) override;
};

// The process-wide ones, for SetDiscoveryDisplays and SetLensProjector.
TDiscoveryDisplays& DisplayDiscoveryCalls();
TLensProjector& LensProjectorCalls();
