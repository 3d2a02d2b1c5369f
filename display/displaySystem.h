// The display system as the display units see it: monitors, the display devices (adapters and
// the monitors on them) and the monitors' registry EDIDs. The real one asks Windows; tests
// install a TDisplaySystemTable that they fill with adapters, monitors and EDIDs, because Wine
// shows one generic monitor without EDID on a "Wine Adapter" of vendor 0.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// One EnumDisplayDevicesW entry.
struct TDisplayDevice {
  std::wstring name;    // DeviceName: \\.\DISPLAY1 for an adapter, \\.\DISPLAY1\Monitor0 for a monitor
  std::wstring text;    // DeviceString: the adapter's or monitor's description
  std::wstring id;      // DeviceID: PnP hardware id, or a device interface path for monitors
  std::wstring key;     // DeviceKey: \Registry\Machine\... driver key
  DWORD state = 0;      // DISPLAY_DEVICE_* flags
};

class IDisplaySystem {
 public:
  virtual ~IDisplaySystem() = default;
  // The monitors of the desktop in the system's enumeration order.
  virtual std::vector<HMONITOR> Monitors() = 0;
  virtual HMONITOR MonitorOfWindow(HWND window, DWORD flags) = 0;
  // GetMonitorInfoW: the GDI device name (\\.\DISPLAYn) of a monitor.
  virtual bool MonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) = 0;
  // EnumDisplayDevicesW: adapter is empty for the desktop's adapters, else an adapter's
  // DeviceName for its monitors; flags as EnumDisplayDevicesW takes them.
  virtual bool EnumDevice(const std::wstring& adapter, DWORD index, DWORD flags, TDisplayDevice& device) = 0;
  // The raw "EDID" value of a monitor's "Device Parameters" key under
  // HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\Display\<model>\<instance>.
  virtual bool ReadEdidValue(const std::wstring& model, const std::wstring& instance, std::string& value) = 0;
  // The subkey names (instances) of HKEY_LOCAL_MACHINE\...\Enum\Display\<model> and the "Driver"
  // value of one of them.
  virtual std::vector<std::wstring> EdidInstances(const std::wstring& model) = 0;
  virtual bool InstanceDriver(const std::wstring& model, const std::wstring& instance, std::wstring& driver) = 0;
  // EnumDisplaySettingsExW: the display's modes by index (0, 1, ...) or its current mode
  // (ENUM_CURRENT_SETTINGS); flags as EnumDisplaySettingsExW takes them (EDS_RAWMODE...).
  virtual bool EnumMode(const std::wstring& deviceName, DWORD index, DWORD flags, DEVMODEW& mode);
};

// The process-wide display system: the real one unless a test installed its own.
IDisplaySystem& DisplaySystem();
// nullptr restores the real one. The caller keeps the object alive while it is installed.
void SetDisplaySystem(IDisplaySystem* system);

// A display system made of plain data, for tests and tools.
class TDisplaySystemTable : public IDisplaySystem {
 public:
  struct Monitor {
    TDisplayDevice device;         // name \\.\DISPLAYn\Monitor0, id "\\?\DISPLAY#model#instance#{...}"
    std::string edid;              // raw registry value; empty: none stored
    std::wstring driver;           // "Driver" value of its Enum\Display instance key
  };
  struct Adapter {
    TDisplayDevice device;         // name \\.\DISPLAYn
    std::vector<Monitor> monitors;
    RECT desktop{};                // the part of the desktop shown on this adapter's first monitor
    std::vector<DEVMODEW> modes;   // the modes EnumMode lists, in order
    int currentMode = -1;          // the index in modes of the current mode; -1: none
  };
  std::vector<Adapter> adapters;

  std::vector<HMONITOR> Monitors() override;
  HMONITOR MonitorOfWindow(HWND window, DWORD flags) override;
  bool MonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) override;
  bool EnumDevice(const std::wstring& adapter, DWORD index, DWORD flags, TDisplayDevice& device) override;
  bool ReadEdidValue(const std::wstring& model, const std::wstring& instance, std::string& value) override;
  std::vector<std::wstring> EdidInstances(const std::wstring& model) override;
  bool InstanceDriver(const std::wstring& model, const std::wstring& instance, std::wstring& driver) override;
  bool EnumMode(const std::wstring& deviceName, DWORD index, DWORD flags, DEVMODEW& mode) override;
  // A mode record as the system fills it: size, bits per pixel, resolution, flags and frequency.
  static DEVMODEW ModeOf(DWORD width, DWORD height, DWORD frequency, DWORD bitsPerPixel = 32, DWORD flags = 0);
};
