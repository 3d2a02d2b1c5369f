// Display discovery.
#include "settingsDisplays.h"

#include <objbase.h>

#include <atomic>
#include <memory>

#include "settingsClasses.h"
#include "zetTypes.h"

namespace {

// An EDID has at most 255 extension blocks; anything longer from a driver is not one.
constexpr size_t kMaxEdidLength = 256 * 128;

// Stands in until SetDiscoveryDisplays gives a real one. It answers false to every question, so
// AddMonitorTo returns before it touches the tree.
class TBareDiscoveryDisplays final : public IDiscoveryDisplays {
 public:
  std::vector<HMONITOR> EnumMonitors() override {
    std::vector<HMONITOR> monitors;
    // The enumeration calls Collect before it returns, so the address of a local vector is good as
    // callback data. Two nulls ask for every monitor of the desktop, unclipped.
    EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
  }
  bool GetMonitorEdidInfo(HMONITOR, TMonitorFacts&) override { return false; }
  bool GetMonitorDeviceName(HMONITOR, std::wstring&) override { return false; }
  bool ParseEdidIdentity(const std::string&, TEdidIdentityFacts&) override { return false; }
  bool NvGetEdid(const std::string&, std::string&) override { return false; }
  bool CuiGetEdid(const std::wstring&, std::string&) override { return false; }
  bool AdlGetEdids(const std::string&, std::vector<std::string>&) override { return false; }

 private:
  static BOOL CALLBACK Collect(HMONITOR m, HDC, LPRECT, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<HMONITOR>*>(data);
    return GuardCallback(FALSE, [&] {
      // Monitors past the 64th are dropped, but TRUE still lets the enumeration run to its end.
      if (list->size() < 64) list->push_back(m);
      return TRUE;
    });
  }
};

std::atomic<IDiscoveryDisplays*> g_system{nullptr};
std::atomic<uint32_t> g_fullEdidTimeout{kDefaultFullEdidTimeoutMs};

// Shared by the asking thread and the worker: a worker that outlives the wait still writes
// into a live record.
struct TGetFullEdidThreadInfo {
  HMONITOR hm = nullptr;
  std::wstring deviceId;  // PNP id of the display adapter
  std::string edid;       // from the registry
  std::string result;     // the EDID found, empty when none
  IDiscoveryDisplays* system = nullptr;
};

// Leaves result empty whenever nothing better is found; GetFullEdid then keeps the registry's
// EDID. An EDID longer than the 128-byte base block already has its extensions, so no driver is
// asked.
void FindFullEdid(TGetFullEdidThreadInfo& info) {
  if (info.edid.size() > 128) {
    info.result = info.edid;
    return;
  }
  std::wstring deviceName;
  if (!info.system->GetMonitorDeviceName(info.hm, deviceName)) return;
  std::string edid;
  // The vendor part of the adapter's PNP id chooses the single binding to ask. For another vendor
  // edid stays empty.
  if (FindNoCaseW(L"ven_10de", info.deviceId)) {
    info.system->NvGetEdid(WideToAnsi(deviceName), edid);
  } else if (FindNoCaseW(L"ven_8086", info.deviceId)) {
    // This runs on a fresh thread where COM is not up yet. CoUninitialize may only balance a
    // successful start, and S_FALSE counts as one.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    info.system->CuiGetEdid(deviceName, edid);
    if (SUCCEEDED(com)) CoUninitialize();
  } else if (FindNoCaseW(L"ven_1002", info.deviceId)) {
    std::vector<std::string> edids;
    if (info.system->AdlGetEdids(WideToAnsi(deviceName), edids) && !edids.empty())
      edid = edids[0];
  }
  // 32768 bytes still pass; one more and the answer is dropped as if the driver had given none.
  if (edid.size() <= kMaxEdidLength) info.result = edid;
}

DWORD WINAPI GetFullEdidThread(void* parameter) {
  auto* holder = static_cast<std::shared_ptr<TGetFullEdidThreadInfo>*>(parameter);
  // The thread takes its own reference before it frees the holder, so the record lives on even
  // when GetFullEdid has stopped waiting and let go of its own.
  std::shared_ptr<TGetFullEdidThreadInfo> info = *holder;
  delete holder;
  try {
    FindFullEdid(*info);
  } catch (...) {
    // A driver binding that throws gives no EDID; nothing unwinds out of the thread.
    info->result.clear();
  }
  return 0;
}

// Looks at direct subfolders only, with the exact id. A null root gives null, because AsFolder
// does.
TIFolder* DevicesFolder(IFolder* root) {
  if (TIFolder* r = AsFolder(root))
    for (auto& f : r->Folders())
      if (f->GetID() == "devices") return f.get();
  return nullptr;
}

// The template layout of an identification: "edid" binary first, "id" two strings first.
IBinaryValue* StoredEdid(TIID* id) {
  auto& v = id->Values();
  // The count is tested before v[0] is touched, so an identification with no values is turned away
  // here.
  if (id->IdType() != "edid" || v.size() != 2 || v[0]->Type_() != "binary") return nullptr;
  // The type text alone proves nothing: a value whose record could not be read still says
  // "binary", and the cast gives null for it.
  return dynamic_cast<IBinaryValue*>(v[0].get());
}

// Compares, case and all, with the two texts AddMonitorTo stores for a display without an EDID.
bool SameIdNames(TIID* id, const TMonitorFacts& info) {
  auto& v = id->Values();
  if (id->IdType() != "id" || v.size() != 3 || v[0]->Type_() != "string" ||
      v[1]->Type_() != "string")
    return false;
  return v[0]->ValueAsText() == info.monitorString && v[1]->ValueAsText() == info.monitorId;
}

// Walks exactly two levels, devices and their identifications, and gives the first match, active
// or not. The pointer holds no reference and is good only while the tree keeps the folder.
template <class F>
TIID* FindIdentification(TIFolder* devices, F match) {
  for (auto& device : devices->Folders())
    for (auto& f : device->Folders())
      if (auto id = dynamic_cast<TIID*>(f.get()); id && match(id)) return id;
  return nullptr;
}

// A value that is missing or of another kind is passed over silently.
void SetString(const ZetPtr<IFolder>& f, const char* id, const std::wstring& text) {
  ZetPtr<IValue> v = f->FindValue(id, false);
  if (auto s = dynamic_cast<IStringValue*>(v.get())) s->SetValue(text);
}

void SetBinary(const ZetPtr<IFolder>& f, const char* id, const std::string& bytes) {
  ZetPtr<IValue> v = f->FindValue(id, false);
  if (auto b = dynamic_cast<IBinaryValue*>(v.get())) b->SetValue(bytes);
}

// The result is not in the tree yet; the caller fills it and adds it to a device.
ZetPtr<IFolder> NewActiveId(const std::string& idType) {
  std::string id;
  NewSettingsId(id);
  ZetPtr<IFolder> f;
  NewIdFolder(id, idType, L"identification", f);
  if (auto idf = ZetCast<IIDFolder>(f)) idf->SetActive(true);
  return f;
}

// Ends in one of three ways: a known identification is switched on, a known device gets one more
// identification, or a new device is made.
void AddMonitorTo(HMONITOR monitor, IFolder* root) {
  TMonitorFacts info;
  if (!DiscoveryDisplays().GetMonitorEdidInfo(monitor, info)) return;
  TIFolder* devices = DevicesFolder(root);
  if (!devices) return;
  const std::string& registryEdid = info.edid;
  const bool hasEdid = !registryEdid.empty();
  // Only the base block is compared, so a stored EDID of 256 bytes still matches a registry EDID
  // of 128. A shorter one is taken whole.
  const std::string base = registryEdid.substr(0, 128);

  // Known: by monitor name and id, or by the same 128-byte base block.
  TIID* known = FindIdentification(devices, [&](TIID* id) {
    if (!hasEdid) return SameIdNames(id, info);
    IBinaryValue* stored = StoredEdid(id);
    return stored && stored->GetValue().substr(0, 128) == base;
  });
  if (known) {
    known->SetActive(true);
    IBinaryValue* stored = StoredEdid(known);
    const uint8_t extensions = registryEdid.size() > 126 ? uint8_t(registryEdid[126]) : 0;
    // Byte 126 of an EDID counts its extension blocks. With a count of 1 and only 128 bytes
    // stored, the driver is asked and a 256-byte answer replaces the stored one. Once the longer
    // EDID is stored, later runs skip the driver and its possible wait.
    if (stored && extensions != 0 && extensions != 255 && stored->GetValue().size() == 128) {
      std::string full;
      GetFullEdid(monitor, info.adapterId, registryEdid, full);
      if (full.size() > 128) stored->SetValue(full);
    }
    return;
  }

  std::string full;
  if (hasEdid) {
    GetFullEdid(monitor, info.adapterId, registryEdid, full);
    // The same monitor with a changed EDID gets a further identification on its device.
    TIID* same = FindIdentification(devices, [&](TIID* id) {
      IBinaryValue* stored = StoredEdid(id);
      return stored && SameEdidIdentity(stored->GetValue(), full);
    });
    if (same) {
      ZetPtr<IFolder> id = NewActiveId("edid");
      ZetPtr<IValue> output = id->FindValue("outputDevice", false);
      ZetPtr<IValue> sameOutput = same->FindValue("outputDevice", false);
      // The new identification takes over the old one's output device, so a receiver goes on
      // feeding the same device.
      if (output && sameOutput) output->AssignValue(sameOutput.get());
      SetBinary(id, "edid", full);
      if (TIFolder* device = same->ParentFolder()) device->AddFolder(id);
      NameIdentificationFolders(root);
      return;
    }
  }

  std::wstring name = info.monitorName;
  if (name.empty()) name = info.monitorString;
  if (name.empty()) name = L"Unnamed";
  ZetPtr<IFolder> device;
  NewDeviceFolder(devices, "", "unknown", name, device);
  if (!device) return;
  ZetPtr<IFolder> id = NewActiveId(hasEdid ? "edid" : "id");
  if (hasEdid) {
    SetBinary(id, "edid", full);
  } else {
    SetString(id, "monitorName", info.monitorString);
    SetString(id, "deviceId", info.monitorId);
  }
  device->AddFolder(id);
  // The device joins the tree last, when it is complete. An exception further up leaves the folder
  // without a half-filled device.
  devices->AddFolder(device);
}

}  // namespace

IDiscoveryDisplays& BareDiscoveryDisplays() {
  static TBareDiscoveryDisplays bare;
  return bare;
}

// The object is not owned. It must outlive its use here, including a worker that GetFullEdid gave
// up waiting for, since that thread still calls it.
void SetDiscoveryDisplays(IDiscoveryDisplays* system) { g_system = system; }

void DisplayDiscoveryStart() { SetUpdateDisplayDevices(UpdateDisplayDevices); }
void DisplayDiscoveryStop() { SetUpdateDisplayDevices(nullptr); }

IDiscoveryDisplays& DiscoveryDisplays() {
  // Loaded once, so the null test and the use see the same pointer even if another thread changes
  // it in between.
  IDiscoveryDisplays* s = g_system.load();
  return s ? *s : BareDiscoveryDisplays();
}

void SetFullEdidTimeout(uint32_t ms) { g_fullEdidTimeout = ms; }

void CreateSettingsWithDisplays(ZetPtr<IFolder>& root) {
  CreateDefaultSettings(root);
  if (root) UpdateDisplayDevices(root.get());
}

// Switches every identification off first; AddMonitorTo then switches on those of the attached
// displays. What is no longer attached, or could not be read, stays off.
void UpdateDisplayDevices(IFolder* root) {
  TIFolder* r = AsFolder(root);
  if (!r) return;
  for (auto& devices : r->Folders()) {
    if (devices->GetID() != "devices") continue;
    for (auto& device : devices->Folders())
      for (auto& f : device->Folders())
        if (auto id = dynamic_cast<TIID*>(f.get())) id->SetActive(false);
  }
  for (HMONITOR m : DiscoveryDisplays().EnumMonitors())
    AddMonitorProc(m, nullptr, nullptr, reinterpret_cast<LPARAM>(root));
}

BOOL CALLBACK AddMonitorProc(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  try {
    AddMonitorTo(monitor, reinterpret_cast<IFolder*>(data));
  } catch (...) {
    // One display that cannot be read must not stop the others (nor unwind into Windows).
    HandleCallbackException();
  }
  return TRUE;
}

void GetFullEdid(HMONITOR monitor, const std::wstring& adapterId, const std::string& registryEdid,
                 std::string& edid) {
  // The fallback is in place from the start, so a thread that fails to start, a timeout and an
  // empty answer all end with the registry's EDID.
  edid = registryEdid;
  auto info = std::make_shared<TGetFullEdidThreadInfo>();
  info->hm = monitor;
  info->deviceId = adapterId;
  info->edid = registryEdid;
  info->system = &DiscoveryDisplays();
  auto* holder = new std::shared_ptr<TGetFullEdidThreadInfo>(info);
  HANDLE thread = CreateThread(nullptr, 0, GetFullEdidThread, holder, 0, nullptr);
  if (!thread) {
    // No thread took the holder over, so it is still ours to free.
    delete holder;
    return;
  }
  // A driver that hangs costs this much once per display, not the program.
  const bool ended = WaitForSingleObject(thread, g_fullEdidTimeout.load()) == WAIT_OBJECT_0;
  CloseHandle(thread);
  // The result may be read only after the thread has ended; after a timeout the worker could be
  // writing it at this moment.
  if (ended && !info->result.empty()) edid = info->result;
}

// Every field must agree. An EDID that cannot be parsed matches nothing, so AddMonitorTo makes a
// new device for it.
bool SameEdidIdentity(const std::string& edid1, const std::string& edid2) {
  TEdidIdentityFacts a, b;
  IDiscoveryDisplays& s = DiscoveryDisplays();
  if (!s.ParseEdidIdentity(edid1, a) || !s.ParseEdidIdentity(edid2, b)) return false;
  for (int i = 0; i < 4; ++i)
    if (a.texts[i] != b.texts[i]) return false;
  return a.manufacturerId == b.manufacturerId && a.productCode == b.productCode &&
         a.serialNumber == b.serialNumber && a.week == b.week && a.year == b.year;
}
