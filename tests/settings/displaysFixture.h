// Simulated displays for discovery: monitors with their registry EDIDs and adapters, GPU
// drivers that give the complete EDID (or hang), and a dump of the "devices" folder that shows
// everything discovery decides, for comparing with a golden text.
#pragma once
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "settingsClasses.h"
#include "settingsDisplays.h"
#include "zetZip.h"

namespace displaysFixture {

constexpr wchar_t kNvidia[] = L"PCI\\VEN_10DE&DEV_1B80&SUBSYS_11111111";
constexpr wchar_t kAmd[] = L"PCI\\VEN_1002&DEV_67DF";
constexpr wchar_t kIntel[] = L"PCI\\VEN_8086&DEV_3E92";
constexpr wchar_t kOther[] = L"PCI\\VEN_1234&DEV_1111";

struct TFakeMonitor {
  std::wstring adapterId = kOther;
  std::string registryEdid;
  std::wstring monitorName;    // from the EDID
  std::wstring monitorString;  // as the system reports it
  std::wstring monitorId;
  std::string driverEdid;      // what the GPU driver answers; empty: nothing
  bool unreadable = false;     // asking the system about it throws
};

class TFakeDisplays final : public IDiscoveryDisplays {
 public:
  std::vector<TFakeMonitor> monitors;
  HANDLE hang = nullptr;  // when set, every driver call waits for it
  std::atomic<int> driverCalls{0}, driverReturns{0};
  std::atomic<bool> comWasUp{false};

  std::vector<HMONITOR> EnumMonitors() override {
    std::vector<HMONITOR> list;
    for (size_t i = 0; i < monitors.size(); ++i) list.push_back(reinterpret_cast<HMONITOR>(i + 1));
    return list;
  }
  bool GetMonitorEdidInfo(HMONITOR m, TMonitorFacts& info) override {
    const TFakeMonitor* f = Find(m);
    if (!f) return false;
    if (f->unreadable) throw std::runtime_error("an unreadable display");
    info.adapterName = L"Simulated adapter";
    info.adapterId = f->adapterId;
    info.edid = f->registryEdid;
    info.monitorName = f->monitorName;
    info.monitorId = f->monitorId;
    info.monitorString = f->monitorString;
    return true;
  }
  bool GetMonitorDeviceName(HMONITOR m, std::wstring& name) override {
    if (!Find(m)) return false;
    name = L"\\\\.\\DISPLAY" + std::to_wstring(reinterpret_cast<uintptr_t>(m));
    return true;
  }
  // Identity: vendor, product, serial, week and year, and the text descriptors.
  bool ParseEdidIdentity(const std::string& edid, TEdidIdentityFacts& id) override {
    if (edid.size() < 128 || edid.compare(0, 8, std::string("\0\xff\xff\xff\xff\xff\xff\0", 8)) != 0)
      return false;
    auto b = [&](size_t i) { return uint8_t(edid[i]); };
    id.manufacturerId = edid.substr(8, 2);
    id.productCode = uint16_t(b(10) | b(11) << 8);
    id.serialNumber = uint32_t(b(12) | b(13) << 8 | b(14) << 16 | uint32_t(b(15)) << 24);
    id.week = b(16);
    id.year = b(17);
    int slot = 0;
    for (size_t d = 54; d < 126; d += 18)
      if (b(d) == 0 && b(d + 1) == 0 && b(d + 2) == 0 && (b(d + 3) == 0xFC || b(d + 3) == 0xFE || b(d + 3) == 0xFF))
        id.texts[slot++] = edid.substr(d + 3, 15);
    return true;
  }
  bool NvGetEdid(const std::string& name, std::string& edid) override {
    return Driver(AnsiToWide(name), L"VEN_10DE", edid);
  }
  bool CuiGetEdid(const std::wstring& name, std::string& edid) override {
    // The binding needs COM on its thread: asking again must find it up already.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comWasUp = hr == S_FALSE;
    if (SUCCEEDED(hr)) CoUninitialize();
    return Driver(name, L"VEN_8086", edid);
  }
  bool AdlGetEdids(const std::string& name, std::vector<std::string>& edids) override {
    std::string edid;
    if (!Driver(AnsiToWide(name), L"VEN_1002", edid)) return false;
    edids = {edid, std::string(128, '\0')};
    return true;
  }

 private:
  const TFakeMonitor* Find(HMONITOR m) const {
    const uintptr_t i = reinterpret_cast<uintptr_t>(m);
    return i >= 1 && i <= monitors.size() ? &monitors[i - 1] : nullptr;
  }
  bool Driver(const std::wstring& deviceName, const wchar_t* vendor, std::string& edid) {
    ++driverCalls;
    // A call the program gave up on still reads this fake: the test waits for its return.
    struct TReturns {
      std::atomic<int>& n;
      ~TReturns() { ++n; }
    } returns{driverReturns};
    if (hang) WaitForSingleObject(hang, 20000);
    const size_t n = size_t(_wtoi(deviceName.c_str() + 11));
    if (n < 1 || n > monitors.size()) return false;
    const TFakeMonitor& f = monitors[n - 1];
    if (f.adapterId.find(vendor) == std::wstring::npos || f.driverEdid.empty()) return false;
    edid = f.driverEdid;
    return true;
  }
};

// Puts the simulated displays in and discovery in charge of the model's hook; undone at the end.
struct TDiscovery {
  TFakeDisplays displays;
  TDiscovery() {
    SetDiscoveryDisplays(&displays);
    DisplayDiscoveryStart();
  }
  ~TDiscovery() {
    DisplayDiscoveryStop();
    SetDiscoveryDisplays(nullptr);
    SetFullEdidTimeout(kDefaultFullEdidTimeoutMs);
  }
};

// One line per device and identification, generated identifiers left out.
inline std::string DumpDevices(IFolder* root) {
  std::string out;
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  for (int i = 0; devices && i < devices->FolderCount(); ++i) {
    auto device = ZetCast<IDevice>(devices->GetFolder(i));
    if (!device) continue;
    out += "device \"" + WideToAnsi(device->GetName()) + "\" " + device->GetDeviceType() +
           (device->Active() ? " active" : "") + " folders=" + std::to_string(device->FolderCount()) + "\n";
    for (int j = 0; j < device->FolderCount(); ++j) {
      auto id = ZetCast<IIDFolder>(device->GetFolder(j));
      if (!id) continue;
      out += "  \"" + WideToAnsi(id->GetName()) + "\" " + id->IdType() + (id->GetActive() ? " active" : "");
      for (int k = 0; k < id->ValueCount(); ++k) {
        ZetPtr<IValue> v = id->GetValue(k);
        if (auto b = ZetCast<IBinaryValue>(v)) {
          const std::string& e = b->GetValue();
          out += " " + v->ID() + "=" + std::to_string(e.size()) + "/" +
                 UInt32ToHexA(~Crc32Update(0xFFFFFFFFu, e.data(), e.size()));
        } else {
          out += " " + v->ID() + "=\"" + WideToAnsi(v->ValueAsText()) + "\"";
        }
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace displaysFixture
