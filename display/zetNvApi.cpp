// The NVIDIA binding: the entry table of the NVAPI calls we make, resolved lazily through
// nvapi_QueryInterface, and the operations on one display.
#include "zetNvApi.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "zetStrings.h"

#ifdef _WIN64
// Loads the NVIDIA driver library on first use, resolves functions by id through its single query
// export and builds the EDID, custom-display and HDR operations on them. Each operation first gets
// its entry points, then turns the GDI name into a display handle or id, and fails quietly if
// either step does. The entry table and the query pointer are shared by the whole process. Custom
// displays follow the order try, then save or revert.
const char* const kNvApiLibrary = "nvapi64.dll";
#else
const char* const kNvApiLibrary = "nvapi.dll";
#endif

namespace {

// A cache slot with three states: not asked yet (both fields empty), resolved (entry set) and
// known to be missing (absent set). Atomics let threads share the slots without a lock.
struct TNvEntry {
  uint32_t id;
  const char* name;
  std::atomic<void*> entry{nullptr};
  std::atomic<bool> absent{false};
};

// The names are lookup keys for NvApiFunc as well as labels. A function needs a row here before
// Func can find it.
TNvEntry gEntries[] = {
    {0x35C29134, "GetAssociatedNvidiaDisplayHandle"}, {0x4575DD94, "DISP_GetDisplayIdFromDisplayHandle"},
    {0x351DA224, "Disp_HdrColorControl"},             {0xD995937E, "GetAssociatedDisplayOutputId"},
    {0x34EF9506, "GetPhysicalGPUsFromDisplay"},       {0x37D32E69, "GPU_GetEDID"},
    {0xA2072D59, "DISP_EnumCustomDisplay"},           {0x552E5B9B, "DISP_DeleteCustomDisplay"},
    {0x1F7DB630, "DISP_TryCustomDisplay"},            {0x49882876, "DISP_SaveCustomDisplay"},
    {0xCBBD40F0, "DISP_RevertCustomDisplayTrial"},
};

// Written once by InitOnce. NvApiFunc reads it only after NvApiInit has succeeded, so it is not
// null there.
TNvQueryInterface gQuery = nullptr;

bool InitOnce() {
  // The library has to stay loaded because gQuery and the cached entries point into it.
  HMODULE lib = LoadLibraryA(kNvApiLibrary);  // never freed
  if (!lib) return false;
  gQuery = reinterpret_cast<TNvQueryInterface>(GetProcAddress(lib, "nvapi_QueryInterface"));
  if (!gQuery) return false;
  auto init = reinterpret_cast<TNvInitialize>(gQuery(kNvIdInitialize));
  // NVAPI reports errors as negative status values, so 0 and above count as initialized.
  return init && init() >= 0;
}

// T must match the real signature of the named function; the cast cannot check it. The result is
// null when the library or the function is unavailable.
template <class T>
T Func(const char* name) {
  return reinterpret_cast<T>(NvApiFunc(name));
}

// The display lookup every operation starts with; displayId only when asked for.
bool LookupDisplay(const std::string& deviceName, NvDisplayHandle& handle, uint32_t* displayId) {
  auto getHandle = Func<TNvGetAssociatedNvidiaDisplayHandle>("GetAssociatedNvidiaDisplayHandle");
  if (!getHandle) return false;
  handle = nullptr;
  if (getHandle(deviceName.c_str(), &handle) != 0) return false;
  // A null displayId means the handle alone is wanted, as in NvGetEdid, and saves the second
  // lookup. Otherwise false can also mean that the handle was found but its id was not.
  if (!displayId) return true;
  auto getId = Func<TNvGetDisplayIdFromDisplayHandle>("DISP_GetDisplayIdFromDisplayHandle");
  *displayId = 0;
  return getId && getId(handle, displayId) == 0;
}

bool LookupDisplayId(const std::string& deviceName, uint32_t& displayId) {
  NvDisplayHandle handle;
  return LookupDisplay(deviceName, handle, &displayId);
}

// Calls enumerate(index, record) for the driver's custom displays until one fails or the limit.
template <class F>
void EnumCustomDisplays(TNvEnumCustomDisplay enumerate, uint32_t displayId, F&& each) {
  for (uint32_t i = 0; i < kNvMaxCustomDisplays; ++i) {
    NV_CUSTOM_DISPLAY d{};
    // The version field carries both the structure's size and its version, which the driver uses
    // to recognize the layout. It is set anew for every index because the record is cleared each
    // time.
    d.version = NvStructVersion(sizeof(NV_CUSTOM_DISPLAY), 1);
    // Any nonzero status ends the walk, be it the end of the list or an error. The callback can
    // end it earlier by returning false.
    if (enumerate(displayId, i, &d) != 0) return;
    if (!each(d)) return;
  }
}

}  // namespace

bool NvApiInit() {
  // The static makes the attempt exactly once, with other threads waiting for it. A failure is
  // remembered too, so a driver installed later is not noticed until the process restarts.
  static const bool available = InitOnce();
  return available;
}

void* NvApiFunc(const char* name) {
  if (!NvApiInit()) return nullptr;
  for (TNvEntry& e : gEntries) {
    if (!SameNoCaseA(e.name, name)) continue;
    // The cached pointer is tested before the absent flag. Threads that meet an unresolved slot
    // together may each query it, which costs only a repeated call.
    if (void* p = e.entry.load()) return p;
    if (e.absent.load()) return nullptr;
    void* p = gQuery(e.id);
    if (p)
      e.entry.store(p);
    else
      e.absent.store(true);
    return p;
  }
  return nullptr;
}

bool NvGetEdid(const std::string& deviceName, std::string& edid) {
  edid.clear();
  auto getOutput = Func<TNvGetAssociatedDisplayOutputId>("GetAssociatedDisplayOutputId");
  auto getGpus = Func<TNvGetPhysicalGPUsFromDisplay>("GetPhysicalGPUsFromDisplay");
  auto getEdid = Func<TNvGpuGetEdid>("GPU_GetEDID");
  NvDisplayHandle handle;
  // All entry points are checked before the display is looked up, so the later calls need no null
  // tests.
  if (!getOutput || !getGpus || !getEdid || !LookupDisplay(deviceName, handle, nullptr)) return false;
  uint32_t outputId = 0, count = 0;
  NvPhysicalGpuHandle gpus[kNvMaxPhysicalGpus] = {};
  if (getOutput(handle, &outputId) != 0 || getGpus(handle, gpus, &count) != 0 || count == 0) return false;
  NV_EDID_V3 record{};
  record.version = NvStructVersion(sizeof(NV_EDID_V3), 3);
  // Only the first GPU behind the display is asked. Anything under 128 bytes is less than one EDID
  // block and is refused.
  if (getEdid(gpus[0], outputId, &record) != 0 || record.sizeofEDID < 128) return false;
  // The record holds 256 bytes; a larger reported size is the size of the whole EDID, of which
  // only the first 256 bytes are here.
  const uint32_t size = record.sizeofEDID < sizeof record.EDID_Data ? record.sizeofEDID : sizeof record.EDID_Data;
  edid.assign(reinterpret_cast<const char*>(record.EDID_Data), size);
  return true;
}

void NvGetCustomDisplays(const std::string& deviceName, TDANvCustomDisplay& list) {
  list.clear();
  auto enumerate = Func<TNvEnumCustomDisplay>("DISP_EnumCustomDisplay");
  uint32_t displayId;
  if (!enumerate || !LookupDisplayId(deviceName, displayId)) return;
  EnumCustomDisplays(enumerate, displayId, [&](const NV_CUSTOM_DISPLAY& d) {
    list.push_back(d);
    return true;
  });
}

// The driver deletes by full record, so the list is searched for size and whole-Hz rate and the
// first matching record is handed back unchanged. Interlaced records are passed over, just as
// GpuModeOfNvCustomDisplay leaves them out of the listed modes.
bool NvDeleteCustomDisplay(const std::string& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate) {
  auto enumerate = Func<TNvEnumCustomDisplay>("DISP_EnumCustomDisplay");
  auto remove = Func<TNvDeleteCustomDisplay>("DISP_DeleteCustomDisplay");
  uint32_t displayId;
  if (!enumerate || !remove || !LookupDisplayId(deviceName, displayId)) return false;
  bool found = false;
  NV_CUSTOM_DISPLAY match{};
  EnumCustomDisplays(enumerate, displayId, [&](const NV_CUSTOM_DISPLAY& d) {
    if (d.width == width && d.height == height && d.timing.etc.rr == refreshRate && d.timing.interlaced == 0) {
      match = d;
      found = true;
    }
    return !found;
  });
  return found && remove(&displayId, 1, &match) == 0;
}

bool NvTryCustomDisplay(const std::string& deviceName, NV_CUSTOM_DISPLAY& display) {
  auto tryDisplay = Func<TNvTryCustomDisplay>("DISP_TryCustomDisplay");
  uint32_t displayId;
  // The && order matters: displayId has no value until LookupDisplayId succeeds.
  return tryDisplay && LookupDisplayId(deviceName, displayId) && tryDisplay(&displayId, 1, &display) == 0;
}

bool NvSaveCustomDisplay(const std::string& deviceName) {
  auto save = Func<TNvSaveCustomDisplay>("DISP_SaveCustomDisplay");
  uint32_t displayId;
  // The two zeros leave the saved mode unrestricted to this output or this monitor alone.
  return save && LookupDisplayId(deviceName, displayId) && save(&displayId, 1, 0, 0) == 0;
}

bool NvRevertCustomDisplayTrial(const std::string& deviceName) {
  auto revert = Func<TNvRevertCustomDisplayTrial>("DISP_RevertCustomDisplayTrial");
  uint32_t displayId;
  return revert && LookupDisplayId(deviceName, displayId) && revert(&displayId, 1) == 0;
}

// True only when the driver accepts the off command itself. HDR being off already and the detour
// through a plain mode both end in false.
bool NvDisableHdr(const std::string& deviceName) {
  auto control = Func<TNvHdrColorControl>("Disp_HdrColorControl");
  uint32_t displayId;
  if (!control || !LookupDisplayId(deviceName, displayId)) return false;
  NV_HDR_COLOR_DATA_V1 data{};
  data.version = NvStructVersion(sizeof data, 1);
  // Command 1 sets the state and mode 0 is off; command 0 below reads the state back.
  data.cmd = 1;
  data.hdrMode = 0;
  if (control(displayId, &data) == 0) return true;
  // A display that reports HDR as off already needs nothing.
  NV_HDR_COLOR_DATA_V1 query{};
  query.version = NvStructVersion(sizeof query, 1);
  query.cmd = 0;
  if (control(displayId, &query) == 0 && query.hdrMode == 0) return false;
  // The driver refused: a plain mode and back makes it drop HDR. Only when the current mode can
  // be read and the driver accepts it back, so that the desktop is never left in the plain mode.
  DEVMODEA saved{};
  saved.dmSize = sizeof saved;
  if (!EnumDisplaySettingsExA(deviceName.c_str(), ENUM_CURRENT_SETTINGS, &saved, 0)) return false;
  // dmFields tells Windows which members to apply, here size, depth, flags and rate. The position
  // is left out, so the desktop layout is not part of the request.
  saved.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  // CDS_TEST only asks whether the mode would be accepted and switches nothing.
  if (ChangeDisplaySettingsExA(deviceName.c_str(), &saved, nullptr, CDS_TEST, nullptr) != DISP_CHANGE_SUCCESSFUL)
    return false;
  DEVMODEA plain = saved;
  plain.dmPelsWidth = 800;
  plain.dmPelsHeight = 600;
  plain.dmDisplayFrequency = 60;
  plain.dmBitsPerPel = 32;
  plain.dmDisplayFlags = 0;
  // Flags of 0 change the mode for now without storing it in the registry. The saved mode is set
  // again only if the plain one really took effect.
  if (ChangeDisplaySettingsExA(deviceName.c_str(), &plain, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL)
    ChangeDisplaySettingsExA(deviceName.c_str(), &saved, nullptr, 0, nullptr);
  return false;
}
