// Display discovery: recognises the attached displays in the "devices" folder by their EDID (or
// by monitor name and id when they have none), completes stored EDIDs from the GPU driver, and
// makes a device of type "unknown" for a display never met before.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settingsIntf.h"

// What the system tells about one monitor.
struct TMonitorFacts {
  std::wstring adapterName;
  std::wstring adapterId;    // PNP id of the display adapter, names the GPU vendor
  std::string edid;          // from the registry, empty when there is none
  std::wstring monitorName;  // made from the EDID
  std::wstring monitorId;
  std::wstring monitorString;  // the monitor name the system reports
};

// The fields two EDIDs of one display share even when the EDID itself changed.
struct TEdidIdentityFacts {
  std::string manufacturerId;
  uint16_t productCode = 0;
  uint32_t serialNumber = 0;
  uint8_t week = 0, year = 0;
  std::string texts[4];  // label, tab, text of the descriptors that carry text
};

// The display subsystem's calls that discovery needs: the monitor facts and EDID identity, and
// the GPU driver bindings that read the complete EDID.
class IDiscoveryDisplays {
 public:
  virtual ~IDiscoveryDisplays() = default;
  virtual std::vector<HMONITOR> EnumMonitors() = 0;  // the whole desktop, in the system's order
  virtual bool GetMonitorEdidInfo(HMONITOR monitor, TMonitorFacts& info) = 0;
  virtual bool GetMonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) = 0;
  virtual bool ParseEdidIdentity(const std::string& edid, TEdidIdentityFacts& identity) = 0;
  virtual bool NvGetEdid(const std::string& deviceName, std::string& edid) = 0;
  virtual bool CuiGetEdid(const std::wstring& deviceName, std::string& edid) = 0;  // COM is up
  virtual bool AdlGetEdids(const std::string& deviceName, std::vector<std::string>& edids) = 0;
};

// The system's monitor enumeration with no monitor facts: every monitor is skipped until the
// display subsystem's calls are put in.
IDiscoveryDisplays& BareDiscoveryDisplays();
void SetDiscoveryDisplays(IDiscoveryDisplays* system);  // null restores the bare one
IDiscoveryDisplays& DiscoveryDisplays();

// How long discovery waits for a GPU driver to give the complete EDID before it goes on with
// the registry's; a hung driver must not freeze the program.
void SetFullEdidTimeout(uint32_t ms);
constexpr uint32_t kDefaultFullEdidTimeoutMs = 5000;

// Unit start and stop: discovery becomes (and stops being) the model's display hook, so that
// fresh default trees and merged settings hold the attached displays.
void DisplayDiscoveryStart();
void DisplayDiscoveryStop();

void CreateSettingsWithDisplays(ZetPtr<IFolder>& root);
void UpdateDisplayDevices(IFolder* root);
// One monitor of the enumeration; data is the root folder. Always asks to go on.
BOOL CALLBACK AddMonitorProc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);
// The complete EDID from the GPU driver, else the registry EDID.
void GetFullEdid(HMONITOR monitor, const std::wstring& adapterId, const std::string& registryEdid,
                 std::string& edid);
bool SameEdidIdentity(const std::string& edid1, const std::string& edid2);
