/*
 * Answers questions about monitors, display devices, modes and registry EDIDs through one
 * interface with two sources: Windows itself, or a table of adapters held in memory.
 * DisplaySystem() picks the source at each call, taking the installed one if there is one and
 * Windows otherwise. A monitor handle leads to a device name, the name to a device entry, and the
 * model and instance inside a monitor's id to its EDID and driver. The table follows the same
 * path, so callers need not know which source replies. Both report failure through false or an
 * empty list.
 */
#include "displaySystem.h"

#include <atomic>

#include "zetStrings.h"
#include "zetTypes.h"

namespace {

const wchar_t kEnumDisplay[] = L"System\\CurrentControlSet\\Enum\\Display\\";
// Limits the registry read and also cuts the table's EDIDs, so neither source returns more than
// this.
constexpr DWORD kMaxEdidValue = 4096;

// The record's fields are fixed arrays, so each length is bounded by the array size instead of
// trusting that a terminator is there.
TDisplayDevice FromWindows(const DISPLAY_DEVICEW& dd) {
  TDisplayDevice d;
  d.name.assign(dd.DeviceName, wcsnlen(dd.DeviceName, std::size(dd.DeviceName)));
  d.text.assign(dd.DeviceString, wcsnlen(dd.DeviceString, std::size(dd.DeviceString)));
  d.id.assign(dd.DeviceID, wcsnlen(dd.DeviceID, std::size(dd.DeviceID)));
  d.key.assign(dd.DeviceKey, wcsnlen(dd.DeviceKey, std::size(dd.DeviceKey)));
  d.state = dd.StateFlags;
  return d;
}

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  return GuardCallback(FALSE, [&] {
    reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
    return TRUE;
  });
}

class TWindowsDisplaySystem : public IDisplaySystem {
 public:
  std::vector<HMONITOR> Monitors() override {
    std::vector<HMONITOR> list;
    // The enumeration finishes before this call returns, so handing the callback the address of a
    // local list is sound.
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&list));
    return list;
  }
  HMONITOR MonitorOfWindow(HWND window, DWORD flags) override { return MonitorFromWindow(window, flags); }
  bool MonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) override {
    MONITORINFOEXW info{};
    // The size tells Windows that this is the extended record with the device name; without it the
    // call fails.
    info.cbSize = sizeof(info);
    deviceName.clear();
    if (!GetMonitorInfoW(monitor, &info)) return false;
    deviceName.assign(info.szDevice, wcsnlen(info.szDevice, std::size(info.szDevice)));
    return true;
  }
  bool EnumDevice(const std::wstring& adapter, DWORD index, DWORD flags, TDisplayDevice& device) override {
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof(dd);
    // A null name asks Windows for the adapters, and an adapter's name asks for its monitors. The
    // empty string is the interface's way of saying null.
    if (!EnumDisplayDevicesW(adapter.empty() ? nullptr : adapter.c_str(), index, &dd, flags)) return false;
    device = FromWindows(dd);
    return true;
  }
  bool ReadEdidValue(const std::wstring& model, const std::wstring& instance, std::string& value) override {
    value.clear();
    const std::wstring path = kEnumDisplay + model + L"\\" + instance + L"\\Device Parameters";
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    std::string buf(kMaxEdidValue, '\0');
    DWORD size = kMaxEdidValue;
    const LONG rc = RegQueryValueExW(key, L"EDID", nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &size);
    RegCloseKey(key);
    // A value larger than the buffer makes the query fail, so it gives false and not a truncated
    // EDID.
    if (rc != ERROR_SUCCESS) return false;
    // The buffer shrinks to what was read: a 256-byte EDID gives a string of 256, without the zero
    // padding.
    buf.resize(size < kMaxEdidValue ? size : kMaxEdidValue);
    value = std::move(buf);
    return true;
  }
  std::vector<std::wstring> EdidInstances(const std::wstring& model) override {
    std::vector<std::wstring> names;
    HKEY key;
    const std::wstring path = kEnumDisplay + model;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
      return names;
    wchar_t name[261];
    for (DWORD i = 0;; ++i) {
      // The length goes in as the room in the buffer and comes back as the name's length, so it
      // must be set again on each round. Otherwise a short name would leave too little room for a
      // longer one.
      DWORD len = 261;
      if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, len);
    }
    RegCloseKey(key);
    return names;
  }
  bool InstanceDriver(const std::wstring& model, const std::wstring& instance, std::wstring& driver) override {
    driver.clear();
    const std::wstring path = kEnumDisplay + model + L"\\" + instance;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    wchar_t buf[512];
    // One character is held back because registry strings need not end in a null. At most 1022
    // bytes are read, so the terminator written below lands at index 511 at the latest, the last
    // element.
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, L"Driver", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    buf[size / sizeof(wchar_t)] = 0;
    driver = buf;
    return true;
  }
};

TWindowsDisplaySystem gWindows;
// Null means that Windows answers. The pointer is not owned: SetDisplaySystem deletes nothing, so
// an installed object must outlive its use. Being atomic covers the pointer itself, not the
// contents of the object behind it.
std::atomic<IDisplaySystem*> gInstalled{nullptr};

// Table monitors are numbered in adapter order; their handles are that number plus one, so no
// real handle is ever mistaken for one of them.
HMONITOR TableHandle(size_t n) { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(n + 1) << 4); }

}  // namespace

bool IDisplaySystem::EnumMode(const std::wstring& deviceName, DWORD index, DWORD flags, DEVMODEW& mode) {
  // The record is wiped and its size set before the call, since Windows reads dmSize to know which
  // layout it is filling.
  mode = DEVMODEW{};
  mode.dmSize = sizeof mode;
  return EnumDisplaySettingsExW(deviceName.c_str(), index, &mode, flags) != FALSE;
}

IDisplaySystem& DisplaySystem() {
  IDisplaySystem* s = gInstalled.load();
  return s ? *s : gWindows;
}

void SetDisplaySystem(IDisplaySystem* system) { gInstalled.store(system); }

// Handles come from the adapter's index and not from the place in this list. If adapter 1 has no
// monitors, the list holds the handles of adapters 0 and 2, which are 0x10 and 0x30.
std::vector<HMONITOR> TDisplaySystemTable::Monitors() {
  std::vector<HMONITOR> list;
  for (size_t i = 0; i < adapters.size(); ++i)
    if (!adapters[i].monitors.empty()) list.push_back(TableHandle(i));
  return list;
}

// The window belongs to the adapter whose desktop rectangle holds its centre; a window from 100 to
// 500 across is judged at 300. PtInRect leaves out the right and bottom edges, so a point on the
// border of two adjoining desktops matches one of them. Otherwise the first adapter with a monitor
// is used, unless the flags ask for null.
HMONITOR TDisplaySystemTable::MonitorOfWindow(HWND window, DWORD flags) {
  RECT r{};
  if (window && GetWindowRect(window, &r)) {
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    for (size_t i = 0; i < adapters.size(); ++i)
      if (!adapters[i].monitors.empty() && PtInRect(&adapters[i].desktop, centre)) return TableHandle(i);
  }
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  for (size_t i = 0; i < adapters.size(); ++i)
    if (!adapters[i].monitors.empty()) return TableHandle(i);
  return nullptr;
}

// An adapter without monitors is passed over even if the handle fits its index, in agreement with
// Monitors().
bool TDisplaySystemTable::MonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) {
  deviceName.clear();
  for (size_t i = 0; i < adapters.size(); ++i)
    if (TableHandle(i) == monitor && !adapters[i].monitors.empty()) {
      deviceName = adapters[i].device.name;
      return true;
    }
  return false;
}

bool TDisplaySystemTable::EnumDevice(const std::wstring& adapter, DWORD index, DWORD, TDisplayDevice& device) {
  if (adapter.empty()) {
    if (index >= adapters.size()) return false;
    device = adapters[index].device;
    return true;
  }
  // The first adapter with this name decides: an index beyond its monitors ends the enumeration,
  // and no later adapter is tried.
  for (const Adapter& a : adapters)
    if (SameNoCaseW(a.device.name, adapter)) {
      if (index >= a.monitors.size()) return false;
      device = a.monitors[index].device;
      return true;
    }
  return false;
}

namespace {
// "\\?\DISPLAY#model#instance#{class}" of a table monitor.
bool IdIs(const std::wstring& id, const std::wstring& model, const std::wstring& instance) {
  // Split at '#', the id has the model as field 2 and the instance as field 3. The comparison
  // ignores case.
  return SameNoCaseW(GetFieldW(id, 2, '#'), model) && SameNoCaseW(GetFieldW(id, 3, '#'), instance);
}
}  // namespace

// Monitors without an EDID are skipped, so false covers both an unknown monitor and one with no
// EDID.
bool TDisplaySystemTable::ReadEdidValue(const std::wstring& model, const std::wstring& instance, std::string& value) {
  value.clear();
  for (const Adapter& a : adapters)
    for (const Monitor& m : a.monitors)
      if (!m.edid.empty() && IdIs(m.device.id, model, instance)) {
        value = m.edid.substr(0, kMaxEdidValue);
        return true;
      }
  return false;
}

// Lists a matching monitor even if its EDID is empty, so a name from here can still make
// ReadEdidValue return false.
std::vector<std::wstring> TDisplaySystemTable::EdidInstances(const std::wstring& model) {
  std::vector<std::wstring> names;
  for (const Adapter& a : adapters)
    for (const Monitor& m : a.monitors)
      if (SameNoCaseW(GetFieldW(m.device.id, 2, '#'), model)) names.push_back(GetFieldW(m.device.id, 3, '#'));
  return names;
}

bool TDisplaySystemTable::InstanceDriver(const std::wstring& model, const std::wstring& instance, std::wstring& driver) {
  driver.clear();
  for (const Adapter& a : adapters)
    for (const Monitor& m : a.monitors)
      if (IdIs(m.device.id, model, instance) && !m.driver.empty()) {
        driver = m.driver;
        return true;
      }
  return false;
}

bool TDisplaySystemTable::EnumMode(const std::wstring& deviceName, DWORD index, DWORD, DEVMODEW& mode) {
  for (const Adapter& a : adapters)
    if (SameNoCaseW(a.device.name, deviceName)) {
      // The special index for the current mode is replaced by the adapter's currentMode, so a
      // value of 2 returns modes[2]. A negative currentMode means there is none and gives false.
      // On failure mode is left as it was, whereas the Windows version clears it first.
      const size_t i = index == ENUM_CURRENT_SETTINGS ? size_t(a.currentMode) : size_t(index);
      if ((index == ENUM_CURRENT_SETTINGS && a.currentMode < 0) || i >= a.modes.size()) return false;
      mode = a.modes[i];
      return true;
    }
  return false;
}

DEVMODEW TDisplaySystemTable::ModeOf(DWORD width, DWORD height, DWORD frequency, DWORD bitsPerPixel, DWORD flags) {
  DEVMODEW m{};
  m.dmSize = sizeof m;
  // These bits tell a reader of the record which members carry values, so they must match the
  // assignments below.
  m.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  m.dmBitsPerPel = bitsPerPixel;
  m.dmPelsWidth = width;
  m.dmPelsHeight = height;
  m.dmDisplayFlags = flags;
  m.dmDisplayFrequency = frequency;
  return m;
}
