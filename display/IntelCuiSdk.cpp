// The Intel binding: the CUI server object, its data requests and the display search.
#include "IntelCuiSdk.h"

#include <algorithm>
#include <cstring>

#include "displaySystem.h"
#include "zetEdid.h"
#include "zetStrings.h"

TCUI::~TCUI() { Disconnect(); }

// Repeat calls are cheap: once FIntf is held, the method returns at once. It asks the server for
// IUnknown first and then queries that for the interface the other methods call through.
bool TCUI::Connect() {
  if (FIntf) return true;
  IUnknown* unknown = nullptr;
  if (FAILED(CoCreateInstance(kCuiClassId, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
      !unknown)
    return false;
  void* intf = nullptr;
  const HRESULT hr = unknown->QueryInterface(kCuiExternal8Iid, &intf);
  // A successful QueryInterface took its own reference, so the IUnknown one is given back here
  // whether or not the query worked. Releasing before the test keeps the failure path from leaking
  // the server.
  unknown->Release();
  if (FAILED(hr) || !intf) return false;
  FIntf = static_cast<ICuiExternal8*>(intf);
  return true;
}

// FIntf is nulled after the release, so the destructor can follow an explicit Disconnect without
// releasing the interface twice.
void TCUI::Disconnect() {
  if (FIntf) FIntf->lpVtbl->Release(FIntf);
  FIntf = nullptr;
}

// The block goes in with its request fields filled and comes back with the answer. Success needs
// both an HRESULT of exactly S_OK and a zero error value, so S_FALSE counts as failure. Without a
// connection the result is false.
bool TCUI::GetData(const GUID& guid, void* block, DWORD size) {
  DWORD error = 0;
  return FIntf && FIntf->lpVtbl->GetData(FIntf, guid, size, static_cast<BYTE*>(block), &error) == S_OK && error == 0;
}

bool TCUI::SetData(const GUID& guid, void* block, DWORD size) {
  DWORD error = 0;
  return FIntf && FIntf->lpVtbl->SetData(FIntf, guid, size, static_cast<BYTE*>(block), &error) == S_OK && error == 0;
}

// Calls through FIntf without testing it, so Connect must have succeeded first, as Open sees to.
// Zero stands for no identifier, which is why a failed call and a zero answer look alike to
// callers.
uint32_t TCUI::DeviceUid(const std::wstring& deviceName) {
  BSTR name = SysAllocStringLen(deviceName.data(), UINT(deviceName.size()));
  DWORD uid = 0, error = 0;
  const HRESULT hr = FIntf->lpVtbl->GetDeviceID(FIntf, name, 0, &uid, &error);
  SysFreeString(name);
  return hr == S_OK && error == 0 ? uid : 0;
}

// Tries the direct lookup by name, then a single listed display, then elimination, then an EDID
// comparison. The first to give a nonzero identifier wins. It stays in FDisplayUid, which the mode
// requests below put into their blocks, so Open must come before them.
bool TCUI::Open(const std::wstring& deviceName) {
  if (!Connect()) return false;
  if (FDisplayUid == 0) FDisplayUid = DeviceUid(deviceName);
  if (FDisplayUid != 0) return true;
  auto list = std::make_unique<IGFX_DISPLAY_LIST>();
  // Two requests are made, with flag 1 and then flag 0, and the block is wiped before each. The
  // second answer is the one used below, but a failure of either ends the search.
  for (uint32_t flag : {1u, 0u}) {
    memset(list.get(), 0, sizeof *list);
    list->dwFlags = flag;
    list->dwSize = sizeof *list;
    if (!GetData(kCuiDisplayListGuid, list.get(), sizeof *list)) return false;
  }
  // The driver's count is capped before it becomes the end of the copied range.
  const uint32_t count = std::min(list->dwCount, kCuiMaxDisplays);
  std::vector<uint32_t> ids(list->dwIds, list->dwIds + count);
  if (count == 1) {
    FDisplayUid = ids[0];
    return FDisplayUid != 0;
  }
  if (count > 1) {
    // The identifiers of the adapter's other desktop displays; the one left over is ours.
    IDisplaySystem& ds = DisplaySystem();
    std::vector<TDisplayDevice> attached;
    std::wstring adapterId;
    TDisplayDevice d;
    // The limit of 1000 ends the loop even if the enumeration never reports an end. Attached
    // devices are gathered first and filtered afterwards, because our own adapter's id may turn up
    // after theirs.
    for (DWORD i = 0; i < 1000 && ds.EnumDevice(L"", i, 0, d); ++i) {
      if (d.state & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) attached.push_back(d);
      if (SameNoCaseW(d.name, deviceName)) adapterId = d.id;
    }
    // Our own device is not excluded by name. Its lookup already gave 0 above, and zero results
    // are not added.
    std::vector<uint32_t> others;
    for (const TDisplayDevice& a : attached)
      if (!adapterId.empty() && SameNoCaseW(a.id, adapterId))
        if (uint32_t uid = DeviceUid(a.name)) others.push_back(uid);
    // Elimination is tried when exactly one identifier is unaccounted for. With ids 5, 7, 9 and
    // others 5, 9, the sizes fit (2 + 1 = 3) and 7 is left. If a zero or an unlisted identifier
    // upsets the match, left does not end up with one entry and the EDID comparison follows.
    if (others.size() + 1 == ids.size()) {
      std::vector<uint32_t> left;
      for (uint32_t id : ids)
        if (id != 0 && std::find(others.begin(), others.end(), id) == others.end()) left.push_back(id);
      if (left.size() == 1) FDisplayUid = left[0];
    }
  }
  if (FDisplayUid == 0) {
    // Last resort: the display whose first EDID block is the one the registry holds.
    std::wstring adapterName, adapterId, monitorId, monitorString;
    std::string registryEdid;
    if (GetDisplayDeviceInfo(deviceName, adapterName, adapterId, monitorId, monitorString) &&
        ReadRegistryEdid(monitorId, registryEdid) && registryEdid.size() >= 128)
      for (uint32_t id : ids) {
        if (id == 0) continue;
        // The block index stays 0 from the initialisation, which asks for the base block. The
        // registry copy was checked for 128 bytes because memcmp reads that many from both sides.
        IGFX_EDID_BLOCK block{};
        block.dwDisplayUID = id;
        if (GetData(kCuiEdidGuid, &block, sizeof block) && memcmp(block.data, registryEdid.data(), 128) == 0) {
          FDisplayUid = id;
          break;
        }
      }
  }
  return FDisplayUid != 0;
}

// The result is a whole number of 128-byte blocks. It is empty if the base block can't be read,
// and if an extension fails it keeps the blocks read so far.
void TCUI::GetEdid(uint32_t displayUid, std::string& edid) {
  edid.clear();
  IGFX_EDID_BLOCK block{};
  block.dwDisplayUID = displayUid;
  if (!GetData(kCuiEdidGuid, &block, sizeof block)) return;
  edid.assign(reinterpret_cast<const char*>(block.data), 128);
  // The base block says how many extension blocks follow.
  const uint8_t extensions = block.data[126];
  // A count of 0xFF is not followed, so the result stays at the base block. With a count of 1 the
  // loop reads index 1 and the result is 256 bytes long.
  if (extensions == 0xFF) return;
  for (uint32_t index = 1; index <= extensions && index < kCuiMaxEdidBlocks; ++index) {
    block = IGFX_EDID_BLOCK{};
    block.dwDisplayUID = displayUid;
    block.dwBlockIndex = index;
    if (!GetData(kCuiEdidGuid, &block, sizeof block)) return;
    edid.append(reinterpret_cast<const char*>(block.data), 128);
  }
}

std::unique_ptr<IGFX_CUSTOM_MODELIST> TCUI::GetCustomModeList(bool basic, bool advanced) {
  auto list = std::make_unique<IGFX_CUSTOM_MODELIST>();
  memset(list.get(), 0, sizeof *list);
  list->dwDisplayUID = FDisplayUid;
  // The two choices are separate bits: basic gives 1, advanced gives 2, both give 3.
  list->dwFlags = (basic ? 1 : 0) | (advanced ? 2 : 0);
  // This field works both ways: it goes in as kCuiMaxModes and comes back as the number of modes
  // found. Capping it again after the call lets callers use it directly as their loop limit over
  // ModeList.
  list->dwTotalModes = kCuiMaxModes;
  if (!GetData(kCuiCustomModeListGuid, list.get(), sizeof *list) || list->dwTotalModes == 0) return nullptr;
  list->dwTotalModes = std::min(list->dwTotalModes, kCuiMaxModes);
  return list;
}

// A failed request gives an all-zero timing instead of an error. CuiGetCustomModes recognises that
// by the zero sync width.
void TCUI::GetCustomModeTiming(const IGFX_CUSTOM_MODE& mode, IGFX_ADVANCED_MODE& advanced) {
  IGFX_CUSTOM_MODE_TIMING block{};
  block.dwDisplayUID = FDisplayUid;
  block.mode = mode;
  advanced = GetData(kCuiCustomModeTimingGuid, &block, sizeof block) ? block.advanced : IGFX_ADVANCED_MODE{};
}

bool TCUI::AddCustomAdvancedMode(const IGFX_ADVANCED_MODE& mode, bool overwriteExisting) {
  IGFX_ADD_ADVANCED_MODE block{};
  block.dwDisplayUID = FDisplayUid;
  block.dwOverwrite = overwriteExisting ? 0xFFFFFFFF : 0;
  block.mode = mode;
  return SetData(kCuiAddAdvancedModeGuid, &block, sizeof block);
}

bool TCUI::DelCustomMode(const IGFX_CUSTOM_MODE& mode) {
  IGFX_DELETE_MODE block{};
  block.dwDisplayUID = FDisplayUid;
  block.dwCount = 1;
  block.mode = mode;
  return SetData(kCuiDeleteModeGuid, &block, sizeof block);
}

void CuiGetEdid(const std::wstring& deviceName, std::string& edid) {
  edid.clear();
  TCUI cui;
  if (cui.Open(deviceName)) cui.GetEdid(cui.FDisplayUid, edid);
}

// Basic modes come first, then advanced ones, fetched by two requests so that timings are asked
// for only where they apply. Basic entries keep zeros in their timing fields.
void CuiGetCustomModes(const std::wstring& deviceName, TDACuiCustomMode& list) {
  list.clear();
  TCUI cui;
  if (!cui.Open(deviceName)) return;
  auto copy = [](const IGFX_CUSTOM_MODE& m) {
    TCuiCustomMode c;
    c.width = m.dwHzRes;
    c.height = m.dwVtRes;
    c.refreshRate = m.dwRR;
    c.bpp = m.dwBPP;
    c.interlaced = m.bInterlacedMode;
    return c;
  };
  if (auto basic = cui.GetCustomModeList(true, false))
    for (uint32_t i = 0; i < basic->dwTotalModes; ++i) list.push_back(copy(basic->ModeList[i]));
  if (auto advanced = cui.GetCustomModeList(false, true))
    for (uint32_t i = 0; i < advanced->dwTotalModes; ++i) {
      TCuiCustomMode c = copy(advanced->ModeList[i]);
      IGFX_ADVANCED_MODE a;
      cui.GetCustomModeTiming(advanced->ModeList[i], a);
      // A zero sync width means there is no usable timing. The mode is still listed, with its size
      // and rate but zero timing fields.
      if (a.dwHSWidth != 0) {
        c.horzFrontPorch = a.dwHFPorch;
        c.horzBackPorch = a.dwHBPorch;
        c.horzSyncWidth = a.dwHSWidth;
        c.horzSyncPolarity = a.bHSPolarity;
        c.horzSyncRate = a.fHSRate;
        c.vertFrontPorch = a.dwVFPorch;
        c.vertBackPorch = a.dwVBPorch;
        c.vertSyncWidth = a.dwVSWidth;
        c.vertSyncPolarity = a.bVSPolarity;
        c.vertSyncRate = a.fVSRate;
        c.pixelClock = a.fPixelClock;
      }
      list.push_back(c);
    }
}

bool CuiAddCustomMode(const std::wstring& deviceName, const TCuiCustomMode& mode) {
  TCUI cui;
  if (!cui.Open(deviceName)) return false;
  IGFX_ADVANCED_MODE a{};
  a.dwBPP = mode.bpp;
  a.dwHFPorch = mode.horzFrontPorch;
  a.dwHBPorch = mode.horzBackPorch;
  a.dwHSWidth = mode.horzSyncWidth;
  a.dwHActive = mode.width;
  a.bHSPolarity = mode.horzSyncPolarity;
  a.fHSRate = mode.horzSyncRate;
  a.dwVFPorch = mode.vertFrontPorch;
  a.dwVBPorch = mode.vertBackPorch;
  a.dwVSWidth = mode.vertSyncWidth;
  a.dwVActive = mode.height;
  a.bVSPolarity = mode.vertSyncPolarity;
  a.fVSRate = mode.vertSyncRate;
  a.fPixelClock = mode.pixelClock;
  a.bInterlacedMode = mode.interlaced;
  return cui.AddCustomAdvancedMode(a, true);
}

bool CuiDeleteCustomMode(const std::wstring& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate) {
  TCUI cui;
  if (!cui.Open(deviceName)) return false;
  // Callers give just size and rate, so the mode to delete is described as 32 bits per pixel and
  // not interlaced.
  IGFX_CUSTOM_MODE m{width, height, refreshRate, 32, FALSE};
  return cui.DelCustomMode(m);
}
