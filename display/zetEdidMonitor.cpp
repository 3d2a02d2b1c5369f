// Monitors and adapters behind a Windows display, and the monitors' registry EDIDs.
#include <algorithm>

#include "displaySystem.h"
#include "zetEdid.h"
#include "zetStrings.h"

namespace {
// Resolves a monitor handle to its GDI device, adapter and monitor ids, then uses the monitor id
// to fetch the EDID the registry holds for it. Windows is reached through DisplaySystem(), and
// GetMonitorEdidInfo chains the steps: device name, adapter and monitor, raw EDID, trimming,
// readable name. The form of the monitor id decides how the registry key is found.
constexpr DWORD kMaxDevices = 100;
constexpr DWORD kStateActive = 1;    // DISPLAY_DEVICE_ACTIVE on a monitor
constexpr DWORD kStateAttached = 2;  // DISPLAY_DEVICE_ATTACHED on a monitor
}  // namespace

bool GetMonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) {
  return DisplaySystem().MonitorDeviceName(monitor, deviceName);
}

// All four outputs are cleared first. The adapter fields stay filled when the adapter is found but
// none of its monitors qualifies, although the result is then false.
bool GetDisplayDeviceInfo(const std::wstring& deviceName, std::wstring& adapterName, std::wstring& adapterId,
                          std::wstring& monitorId, std::wstring& monitorString) {
  adapterName.clear();
  adapterId.clear();
  monitorId.clear();
  monitorString.clear();
  IDisplaySystem& ds = DisplaySystem();
  TDisplayDevice adapter;
  bool found = false;
  for (DWORD i = 0; i < kMaxDevices && ds.EnumDevice(L"", i, 0, adapter); ++i)
    if (SameNoCaseW(adapter.name, deviceName)) {
      found = true;
      break;
    }
  if (!found) return false;
  adapterName = TrimTextW(adapter.text);
  adapterId = adapter.id;
  std::vector<TDisplayDevice> monitors;
  TDisplayDevice m;
  // The interface-name flag makes Windows give ids of the form \\?\DISPLAY#model#instance#{class},
  // which ReadRegistryEdid splits at '#'.
  for (DWORD i = 0; i < kMaxDevices && ds.EnumDevice(adapter.name, i, EDD_GET_DEVICE_INTERFACE_NAME, m); ++i)
    monitors.push_back(m);
  const bool anyAttached =
      std::any_of(monitors.begin(), monitors.end(), [](const TDisplayDevice& d) { return d.state & kStateAttached; });
  // When a monitor is attached, both bits are required, so with states 1 and 3 the second monitor
  // wins. When none is attached, the active bit alone is enough.
  const DWORD wanted = anyAttached ? (kStateActive | kStateAttached) : kStateActive;
  for (const TDisplayDevice& d : monitors)
    if ((d.state & wanted) == wanted) {
      monitorString = TrimTextW(d.text);
      monitorId = d.id;
      return true;
    }
  return false;
}

std::string TrimRegistryEdid(std::string_view raw) {
  // Rounds down to whole blocks: 300 bytes become 256, and a value below 128 bytes gives an empty
  // string. The loop then drops trailing blocks that are all 00 or all FF, but keeps the first
  // block whatever it holds.
  size_t length = raw.size() / 128 * 128;
  auto filled = [&](size_t from, char c) {
    for (size_t i = from; i < from + 128; ++i)
      if (raw[i] != c) return false;
    return true;
  };
  while (length > 128 && (filled(length - 128, '\0') || filled(length - 128, '\xFF'))) length -= 128;
  return std::string(raw.substr(0, length));
}

bool ReadRegistryEdid(const std::wstring& monitorId, std::string& edid) {
  edid.clear();
  IDisplaySystem& ds = DisplaySystem();
  std::string raw;
  bool read = false;
  if (SameNoCaseW(GetFieldW(monitorId, 1, '\\'), L"Monitor")) {
    // Monitor\model\{class}\instance: the instance key whose "Driver" names that class and
    // instance. Every match is read; the last successful read counts.
    const std::wstring model = GetFieldW(monitorId, 2, '\\');
    const std::wstring driver = GetFieldW(monitorId, 3, '\\') + L"\\" + GetFieldW(monitorId, 4, '\\');
    if (model.empty()) return false;
    for (const std::wstring& instance : ds.EdidInstances(model)) {
      std::wstring value;
      std::string bytes;
      if (ds.InstanceDriver(model, instance, value) && SameNoCaseW(value, driver) &&
          ds.ReadEdidValue(model, instance, bytes)) {
        raw = std::move(bytes);
        read = true;
      }
    }
  } else if (SameNoCaseW(GetFieldW(monitorId, 1, '#'), L"\\\\?\\DISPLAY")) {
    // In \\?\DISPLAY#ABC1234#5&1#{class} the model is ABC1234 and the instance 5&1, which together
    // name the key directly, with no search over instances.
    const std::wstring model = GetFieldW(monitorId, 2, '#'), instance = GetFieldW(monitorId, 3, '#');
    if (model.empty() || instance.empty()) return false;
    read = ds.ReadEdidValue(model, instance, raw);
  }
  if (!read) return false;
  edid = TrimRegistryEdid(raw);
  return true;
}

bool GetMonitorEdidInfo(HMONITOR monitor, std::wstring& adapterName, std::wstring& adapterId, std::string& edid,
                        std::wstring& monitorName, std::wstring& monitorId, std::wstring& monitorString) {
  edid.clear();
  monitorName.clear();
  std::wstring deviceName;
  GetMonitorDeviceName(monitor, deviceName);
  const bool result = GetDisplayDeviceInfo(deviceName, adapterName, adapterId, monitorId, monitorString);
  // A missing EDID leaves edid and monitorName empty but doesn't change the result, which reports
  // only the device lookup.
  if (ReadRegistryEdid(monitorId, edid)) GetEdidMonitorName(edid, monitorName);
  return result;
}
