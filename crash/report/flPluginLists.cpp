// The three standard report sections: installed hardware, running processes, loaded modules.
#include <windows.h>
#include <setupapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "flBase.h"
#include "flPlugins.h"
#include "flStall.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

const wchar_t kClassKey[] = L"System\\CurrentControlSet\\Control\\Class\\";

std::wstring Trim(const std::wstring& s) {
  size_t a = s.find_first_not_of(L" \t\r\n"), b = s.find_last_not_of(L" \t\r\n");
  return a == std::wstring::npos ? std::wstring() : s.substr(a, b - a + 1);
}

std::wstring Padded(std::wstring s, size_t width) {
  if (s.size() < width) s.resize(width, L' ');
  return s;
}

// ---- hardware ----

struct TDevice {
  std::wstring name, driverKey;
};
struct TDeviceClass {
  std::wstring name;
  std::vector<TDevice> devices;
};

using TGetClassDevs = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using TDestroyList = BOOL(WINAPI*)(HDEVINFO);
using TEnumInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
using TGetProperty = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);

std::wstring DeviceProperty(TGetProperty get, HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  DWORD size = 0;
  get(set, &info, property, nullptr, nullptr, 0, &size);
  if (size == 0 || size > (1u << 20)) return {};
  std::vector<BYTE> buf(size_t(size) * 2 + 2, 0);
  if (!get(set, &info, property, nullptr, buf.data(), DWORD(buf.size() - 2), nullptr)) return {};
  return std::wstring(reinterpret_cast<const wchar_t*>(buf.data()));
}

bool IsLess(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; }

void AddDevice(std::vector<TDeviceClass>& classes, const std::wstring& className, const TDevice& device) {
  auto it = std::find_if(classes.begin(), classes.end(), [&](const TDeviceClass& c) { return !IsLess(c.name, className); });
  if (it == classes.end() || it->name != className) it = classes.insert(it, TDeviceClass{className, {}});
  auto& devs = it->devices;
  auto d = std::find_if(devs.begin(), devs.end(), [&](const TDevice& x) { return !IsLess(x.name, device.name); });
  devs.insert(d, device);
}

DWORD RegDword(const std::wstring& key, const wchar_t* value, bool& found) {
  DWORD v = 0, size = sizeof v;
  found = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &v, &size) == ERROR_SUCCESS;
  return v;
}

// The library's routines, found once: at the engine's start for a program whose settings list
// the hardware, else by the first report that lists it. The library then stays loaded: loading
// or freeing it, even asking the loader for it by name, needs the loader lock, which a thread's
// start or end keeps for good while a faulting thread holds the heap that start or end needs.
// Two threads that find them at once find the same routines; no lock is taken, as a thread that
// took its request over must not wait for one that the handling thread holds inside the loader.
std::atomic<TGetClassDevs> gGetDevs{nullptr};
std::atomic<TDestroyList> gDestroy{nullptr};
std::atomic<TEnumInfo> gEnumInfo{nullptr};
std::atomic<TGetProperty> gGetProp{nullptr};
std::atomic<bool> gSetupApiReady{false};

const wchar_t* const kHardwareLockHeld = L"hardware (the loader lock stayed held)";

// Under the loader lock taken within its bound; a thread that took its request over loads no
// library. False when the routines are not to be had now (noted left out on such a thread).
bool FindSetupApi() {
  if (gSetupApiReady.load()) return true;
  CallWithLoaderLock(
      [] {
        HMODULE lib = GetModuleHandleW(L"setupapi.dll");
        if (!lib && !TakingOver()) lib = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!lib) {
          NoteLeftOut(L"hardware (setupapi not loaded)");
          return;
        }
        gGetDevs = reinterpret_cast<TGetClassDevs>(GetProcAddress(lib, "SetupDiGetClassDevsW"));
        gDestroy = reinterpret_cast<TDestroyList>(GetProcAddress(lib, "SetupDiDestroyDeviceInfoList"));
        gEnumInfo = reinterpret_cast<TEnumInfo>(GetProcAddress(lib, "SetupDiEnumDeviceInfo"));
        gGetProp = reinterpret_cast<TGetProperty>(GetProcAddress(lib, "SetupDiGetDeviceRegistryPropertyW"));
        gSetupApiReady = gGetDevs.load() && gDestroy.load() && gEnumInfo.load() && gGetProp.load();
      },
      kHardwareLockHeld);
  return gSetupApiReady.load();
}

// The present devices by class, read through the setup routines found before.
void ListDevices(std::vector<TDeviceClass>& classes) {
  const auto getDevs = gGetDevs.load();
  const auto destroy = gDestroy.load();
  const auto enumInfo = gEnumInfo.load();
  const auto getProp = gGetProp.load();
  if (getDevs && destroy && enumInfo && getProp) {
    HDEVINFO set = getDevs(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set != INVALID_HANDLE_VALUE) {
      SP_DEVINFO_DATA info{};
      info.cbSize = sizeof info;
      for (DWORD i = 0; enumInfo(set, i, &info); ++i) {
        const std::wstring cls = DeviceProperty(getProp, set, info, SPDRP_CLASS);
        if (cls == L"LegacyDriver" || cls == L"Unknown" || cls == L"Volume") continue;
        const std::wstring hwid = DeviceProperty(getProp, set, info, SPDRP_HARDWAREID);
        if (hwid.size() >= 3 && _wcsnicmp(hwid.c_str(), L"sw\\", 3) == 0) continue;
        const std::wstring guid = DeviceProperty(getProp, set, info, SPDRP_CLASSGUID);
        std::wstring className = guid.empty() ? L"" : QueryRegText(HKEY_LOCAL_MACHINE, kClassKey + guid, L"");
        if (className.empty()) className = guid;
        if (className.empty()) continue;
        TDevice dev;
        dev.name = DeviceProperty(getProp, set, info, SPDRP_FRIENDLYNAME);
        if (dev.name.empty()) dev.name = DeviceProperty(getProp, set, info, SPDRP_DEVICEDESC);
        const std::wstring driver = DeviceProperty(getProp, set, info, SPDRP_DRIVER);
        if (!driver.empty()) dev.driverKey = kClassKey + driver;
        bool found = false;
        if (!dev.driverKey.empty() && (RegDword(dev.driverKey, L"Characteristics", found) & 8) && found) continue;
        AddDevice(classes, className, dev);
      }
      destroy(set);
    }
  }
}

}  // namespace

std::wstring ListHardware() {
  if (!FindSetupApi()) return {};
  // The enumeration asks the loader itself (a module's handle by name). A thread that took its
  // request over holds the heap that a thread's start or end inside the loader lock may wait for:
  // it lists the hardware only under the loader lock, had within the bound, for the whole list.
  std::vector<TDeviceClass> classes;
  if (!TakingOver()) ListDevices(classes);
  else if (!CallWithLoaderLock([&] { ListDevices(classes); }, kHardwareLockHeld)) return {};
  std::wstring out;
  for (const TDeviceClass& c : classes) {
    if (!out.empty()) out += L"\r\n";
    out += L"+ " + c.name;
    for (const TDevice& d : c.devices) {
      out += L"\r\n  - " + d.name;
      if (d.driverKey.empty()) continue;
      const std::wstring provider = QueryRegText(HKEY_LOCAL_MACHINE, d.driverKey, L"ProviderName");
      if (provider.empty() || provider[0] == L'(' || _wcsicmp(provider.c_str(), L"Microsoft") == 0) continue;
      std::wstring version = Trim(QueryRegText(HKEY_LOCAL_MACHINE, d.driverKey, L"DriverVersion"));
      if (version.empty()) version = Trim(QueryRegText(HKEY_LOCAL_MACHINE, d.driverKey, L"DriverDate"));
      if (!version.empty()) out += L" (driver " + version + L")";
    }
  }
  return out;
}

// ---- processes ----

namespace {

struct TProcess {
  std::wstring name, folder;
  DWORD pid = 0, session = 0;
  int64_t priority = -1;
  DWORD gdi = 0, user = 0;
};

// The native layout of the system's process records.
#ifdef _WIN64
constexpr size_t kNameOff = 0x38, kPidOff = 0x50, kSessionOff = 0x64;
#else
constexpr size_t kNameOff = 0x38, kPidOff = 0x44, kSessionOff = 0x50;
#endif

using TNtQuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using TGetModuleFileNameEx = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
using TGetGuiResources = DWORD(WINAPI*)(HANDLE, DWORD);

std::wstring PriorityText(int64_t p) {
  switch (p) {
    case 0x20: return L"normal";
    case 0x40: return L"idle";
    case 0x80: return L"high";
    case 0x100: return L"realtime";
    case 0x4000: return L"below normal";
    case 0x8000: return L"above normal";
    case 0:
    case -1: return L"";
    default: return HexId(uint32_t(p));
  }
}

std::wstring LowerHex(uint32_t v) { return HexId(v).substr(1); }

}  // namespace

namespace {

// The calls the process list needs, found once by PrepareStandardPlugins at the engine's start:
// found during a report, psapi would be loaded with the loader's lock taken while a faulting
// thread may hold the heap, and that thread, taking its request over, would wait for the loader
// for good.
std::atomic<TNtQuerySystemInformation> gQuerySystem{nullptr};
std::atomic<TGetModuleFileNameEx> gFileNameEx{nullptr};
std::atomic<TGetGuiResources> gGuiResources{nullptr};
std::atomic<bool> gProcessListReady{false};

void PrepareProcessList() {
  if (gProcessListReady.load()) return;
  if (void (*seam)() = FaultSeams().onceSetUp) seam();
  gQuerySystem = reinterpret_cast<TNtQuerySystemInformation>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation"));
  HMODULE psapi = LoadLibraryW(L"psapi.dll");
  gFileNameEx = psapi ? reinterpret_cast<TGetModuleFileNameEx>(GetProcAddress(psapi, "GetModuleFileNameExW")) : nullptr;
  gGuiResources = reinterpret_cast<TGetGuiResources>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetGuiResources"));
  gProcessListReady = true;
}

}  // namespace

void PrepareStandardPlugins(const std::wstring& plugins) {
  PrepareProcessList();
  // The hardware list's library is big: loaded at the start only for a program that lists it.
  for (size_t start = 0; start <= plugins.size();) {
    size_t bar = plugins.find(L'|', start);
    if (bar == std::wstring::npos) bar = plugins.size();
    if (_wcsicmp(plugins.substr(start, bar - start).c_str(), L"hardware") == 0) FindSetupApi();
    start = bar + 1;
  }
}

std::wstring ListProcesses() {
  if (!gProcessListReady.load()) {
    if (TakingOver()) {
      NoteLeftOut(L"processes (not prepared)");
      return {};
    }
    PrepareProcessList();
  }
  const auto query = gQuerySystem.load();
  const auto fileNameEx = gFileNameEx.load();
  const auto guiResources = gGuiResources.load();
  if (!query) return {};
  std::vector<uint8_t> buf;
  ULONG need = 0;
  query(5, nullptr, 0, &need);
  bool ok = false;
  if (need > 0 && need < (64u << 20)) {
    buf.assign(size_t(need) * 2, 0);
    ok = query(5, buf.data(), ULONG(buf.size()), &need) >= 0;
  }
  for (size_t size = 128u << 10; !ok && size <= (4u << 20); size *= 2) {
    buf.assign(size, 0);
    ok = query(5, buf.data(), ULONG(buf.size()), &need) >= 0;
  }
  if (!ok) return {};
  std::vector<TProcess> list;
  wchar_t sysDir[MAX_PATH] = {};
  GetSystemDirectoryW(sysDir, MAX_PATH);
  size_t off = 0;
  while (off + kSessionOff + 4 <= buf.size()) {
    const uint8_t* e = buf.data() + off;
    ULONG next = 0;
    memcpy(&next, e, 4);
    UNICODE_STRING name{};
    memcpy(&name, e + kNameOff, sizeof name);
    uintptr_t pid = 0;
    memcpy(&pid, e + kPidOff, sizeof pid);
    TProcess p;
    p.pid = DWORD(pid);
    memcpy(&p.session, e + kSessionOff, 4);
    std::wstring image;
    const auto* nameAt = reinterpret_cast<const uint8_t*>(name.Buffer);
    if (name.Buffer && nameAt >= buf.data() && nameAt + name.Length <= buf.data() + buf.size())
      image.assign(name.Buffer, name.Length / 2);
    if (image.empty()) image = L"Idle";
    if (fileNameEx && p.pid) {
      if (HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, p.pid)) {
        wchar_t path[MAX_PATH] = {};
        if (fileNameEx(h, nullptr, path, MAX_PATH)) {
          std::wstring full = path;
          if (_wcsnicmp(full.c_str(), L"\\SystemRoot\\System32\\", 21) == 0) full = sysDir + full.substr(20);
          else if (full.compare(0, 4, L"\\??\\") == 0) full = full.substr(4);
          image = full;
        }
        CloseHandle(h);
      }
    }
    const size_t slash = image.rfind(L'\\');
    p.name = slash == std::wstring::npos ? image : image.substr(slash + 1);
    p.folder = slash == std::wstring::npos ? L"" : image.substr(0, slash);
    if (p.pid) {
      if (HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, p.pid)) {
        p.priority = GetPriorityClass(h);
        if (guiResources) {
          p.gdi = guiResources(h, 0);
          p.user = guiResources(h, 1);
        }
        CloseHandle(h);
      }
    }
    list.push_back(std::move(p));
    if (next == 0 || next > buf.size() - off) break;
    off += next;
  }
  size_t wPid = 0, wName = 0, wSession = 0, wGdi = 0, wUser = 0, wPrio = 0;
  bool sessions = false;
  for (const TProcess& p : list) {
    wPid = std::max(wPid, LowerHex(p.pid).size());
    wName = std::max(wName, p.name.size());
    if (p.session) {
      sessions = true;
      wSession = std::max(wSession, std::to_wstring(p.session).size());
    }
    wGdi = std::max(wGdi, std::to_wstring(p.gdi).size());
    wUser = std::max(wUser, std::to_wstring(p.user).size());
    wPrio = std::max(wPrio, PriorityText(p.priority).size());
  }
  std::wstring out;
  for (const TProcess& p : list) {
    std::wstring pid = LowerHex(p.pid);
    if (pid.size() < wPid) pid.insert(0, wPid - pid.size(), L'0');
    std::wstring line = pid + L" " + Padded(p.name, wName + 1);
    if (sessions) line += Padded(std::to_wstring(p.session), wSession + 1);
    line += Padded(std::to_wstring(p.gdi), wGdi + 1) + Padded(std::to_wstring(p.user), wUser + 1);
    line += Padded(PriorityText(p.priority), wPrio + 1) + p.folder;
    if (!out.empty()) out += L"\r\n";
    out += line;
  }
  return out;
}

// ---- modules ----

std::wstring ListModules() {
  struct TMod {
    uintptr_t base;
    std::wstring name, folder, version;
  };
  std::vector<TMod> mods;
  uintptr_t at = 0, lastBase = ~uintptr_t(0);
  MEMORY_BASIC_INFORMATION mbi{};
  while (VirtualQuery(reinterpret_cast<const void*>(at), &mbi, sizeof mbi)) {
    const auto alloc = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
    if (mbi.State == MEM_COMMIT && reinterpret_cast<uintptr_t>(mbi.BaseAddress) == alloc && alloc != lastBase) {
      const std::wstring path = mbi.Type == MEM_IMAGE ? GetModulePathName(reinterpret_cast<HMODULE>(alloc)) : L"";
      if (!path.empty()) {
        const std::wstring full = LongPathW(path);
        const size_t slash = full.rfind(L'\\');
        mods.push_back({alloc, slash == std::wstring::npos ? full : full.substr(slash + 1),
                        slash == std::wstring::npos ? L"" : full.substr(0, slash), FileVersionTextWithin(full)});
      }
    }
    lastBase = alloc;
    const uintptr_t next = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    if (next <= at) break;
    at = next;
  }
  size_t wName = 0, wVersion = 0;
  for (const TMod& m : mods) {
    wName = std::max(wName, m.name.size() + 1);
    wVersion = std::max(wVersion, m.version.size() + 1);
  }
  std::wstring out;
  for (const TMod& m : mods) {
    wchar_t addr[32];
    swprintf(addr, 32, L"%0*llx", int(sizeof(void*) * 2), static_cast<unsigned long long>(m.base));
    if (!out.empty()) out += L"\r\n";
    out += std::wstring(addr) + L" " + Padded(m.name, wName) + Padded(m.version, wVersion) + m.folder;
  }
  return out;
}
