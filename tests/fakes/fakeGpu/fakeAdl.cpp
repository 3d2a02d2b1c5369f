// A simulated AMD display library with every ADL2 entry the binding requires. Adapters follow
// the state's "display" lines; each adapter has a connected display that is not mapped to the
// desktop first (it must be passed over), then the mapped one. Custom modes and timing
// overrides live in the state file (fakeGpuState.h).
#include <cstring>

#include "fakeGpuState.h"
#include "gpuDriverRecords.h"

using namespace fakegpu;

namespace {

// Zero means success, and each entry returns a nonzero value from Enter straight to its caller.
// kBadParameter answers arguments that do not fit the state, kError the other failures.
constexpr int kOk = 0, kError = -1, kBadParameter = -3;
ADL_MAIN_MALLOC_CALLBACK gAlloc = nullptr;
// A made-up value that is only compared and never dereferenced. Entries that check their context
// refuse any other one with kBadParameter.
ADL_CONTEXT_HANDLE const kContext = reinterpret_cast<ADL_CONTEXT_HANDLE>(intptr_t(0xAD1));

// Logs before asking whether the state wants this entry to fail, so a call that is made to fail
// still shows up in the log.
int Enter(const State& s, const std::string& name, const std::string& args = "") {
  Log(name + (args.empty() ? "" : " " + args));
  return s.Fail(name);
}

// Spreads the indexes so that they differ from list positions: positions 0, 1 and 2 give 1, 4 and
// 7. A caller that passes position 0 as an index gets kBadParameter from the entries that look the
// display up.
int AdapterIndex(size_t i) { return int(i) * 3 + 1; }
constexpr int kDisplayIndex = 5;

// The state's display of an adapter and display index; -1 when they name none.
int Display(const State& s, ADL_CONTEXT_HANDLE context, int adapter, int display) {
  // Only the mapped display's index passes. The unmapped display that is listed first is refused
  // here.
  if (context != kContext || display != kDisplayIndex) return -1;
  const size_t n = s.All("display").size();
  // Finds the position by trying AdapterIndex on each one: with two "display" lines, adapter 4
  // gives 1 and adapter 7 gives -1.
  for (size_t i = 0; i < n; ++i)
    if (AdapterIndex(i) == adapter) return int(i);
  return -1;
}

// extern "C" keeps the exported names undecorated, so the entries can be looked up by their plain
// names.
#define ADL_EXPORT extern "C" __declspec(dllexport) int __cdecl

}  // namespace

ADL_EXPORT ADL2_Main_Control_Create(ADL_MAIN_MALLOC_CALLBACK callback, int connectedOnly, ADL_CONTEXT_HANDLE* context) {
  // Without a state file there is nothing to simulate. The check comes before Enter, so such a
  // call is not logged.
  if (StatePath().empty()) return kError;
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Main_Control_Create", std::to_string(connectedOnly))) return f;
  if (!callback || !context) return kBadParameter;
  // Kept for ADL2_Display_DisplayInfo_Get, which allocates its result with it. Creation must
  // therefore have succeeded before that entry is called.
  gAlloc = callback;
  *context = kContext;
  return kOk;
}

// Has nothing to refresh, since the entries that report state load it anew on each call. It does
// not ask for a planned failure either.
ADL_EXPORT ADL2_Main_Control_Refresh(ADL_CONTEXT_HANDLE) {
  Log("ADL2_Main_Control_Refresh");
  return kOk;
}
ADL_EXPORT ADL2_Main_Control_Destroy(ADL_CONTEXT_HANDLE) { return kOk; }

ADL_EXPORT ADL2_Adapter_NumberOfAdapters_Get(ADL_CONTEXT_HANDLE context, int* count) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Adapter_NumberOfAdapters_Get")) return f;
  if (context != kContext || !count) return kBadParameter;
  *count = int(s.All("display").size());
  return kOk;
}

ADL_EXPORT ADL2_Adapter_AdapterInfo_Get(ADL_CONTEXT_HANDLE context, AdapterInfo* info, int size) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Adapter_AdapterInfo_Get", std::to_string(size))) return f;
  const auto displays = s.All("display");
  // The size is in bytes and must match exactly: two "display" lines need 2 * sizeof(AdapterInfo).
  // If lines were added or removed since the count was read, the call fails.
  if (context != kContext || !info || size != int(displays.size() * sizeof(AdapterInfo))) return kBadParameter;
  for (size_t i = 0; i < displays.size(); ++i) {
    AdapterInfo& a = info[i];
    memset(&a, 0, sizeof a);
    a.iSize = sizeof a;
    a.iAdapterIndex = AdapterIndex(i);
    a.iVendorID = 1002;
    // Copies at most one byte less than the field holds. The memset above left the last byte zero,
    // so a name that is too long is cut but still terminated.
    strncpy(a.strDisplayName, displays[i].c_str(), sizeof a.strDisplayName - 1);
    strcpy(a.strAdapterName, "Simulated Radeon");
    a.iPresent = a.iExist = 1;
  }
  return kOk;
}

ADL_EXPORT ADL2_Display_DisplayInfo_Get(ADL_CONTEXT_HANDLE context, int adapter, int* count, ADLDisplayInfo** info,
                                         int forceDetect) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Display_DisplayInfo_Get", std::to_string(adapter) + " " + std::to_string(forceDetect)))
    return f;
  if (context != kContext || !count || !info) return kBadParameter;
  // The list comes from the caller's own allocator and passes to the caller. Nothing here keeps or
  // frees it.
  auto* list = static_cast<ADLDisplayInfo*>(gAlloc(int(2 * sizeof(ADLDisplayInfo))));
  memset(list, 0, 2 * sizeof(ADLDisplayInfo));
  // Connected but without the mapped flag. A caller that simply takes the first display gets index
  // 9, which the later entries refuse.
  list[0].displayID = {9, 9, adapter, adapter};
  list[0].iDisplayInfoValue = ADL_DISPLAY_DISPLAYINFO_DISPLAYCONNECTED;
  list[1].displayID = {kDisplayIndex, kDisplayIndex, adapter, adapter};
  // With "adlunmapped" set to 1 neither display is mapped, which gives the case of an adapter
  // without a usable display.
  list[1].iDisplayInfoValue = ADL_DISPLAY_DISPLAYINFO_DISPLAYCONNECTED |
                              (s.Get("adlunmapped") == "1" ? 0 : ADL_DISPLAY_DISPLAYINFO_DISPLAYMAPPED);
  *count = 2;
  *info = list;
  return kOk;
}

ADL_EXPORT ADL2_Display_EdidData_Get(ADL_CONTEXT_HANDLE context, int adapter, int display, ADLDisplayEDIDData* edid) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Display_EdidData_Get")) return f;
  // The caller must fill in iSize and iBlockIndex before the call. Only block 0 is answered, and
  // it carries the whole EDID.
  if (Display(s, context, adapter, display) < 0 || !edid || edid->iSize != int(sizeof *edid) || edid->iBlockIndex != 0)
    return kBadParameter;
  const std::string bytes = FromHex(s.Get("edid"));
  // Copies at most 256 bytes. "edidsize" replaces only the reported size and not the bytes copied,
  // so a test can make the two disagree.
  memcpy(edid->cEDIDData, bytes.data(), bytes.size() < 256 ? bytes.size() : 256);
  edid->iEDIDSize = s.Get("edidsize").empty() ? int(bytes.size()) : atoi(s.Get("edidsize").c_str());
  return kOk;
}

ADL_EXPORT ADL2_Display_CustomizedModeListNum_Get(ADL_CONTEXT_HANDLE context, int adapter, int display, int* count) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Display_CustomizedModeListNum_Get")) return f;
  if (Display(s, context, adapter, display) < 0 || !count) return kBadParameter;
  *count = int(s.All("adlmode").size());
  return kOk;
}

ADL_EXPORT ADL2_Display_CustomizedModeList_Get(ADL_CONTEXT_HANDLE context, int adapter, int display,
                                                ADLCustomMode* list, int size) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Display_CustomizedModeList_Get")) return f;
  const auto modes = s.All("adlmode");
  // As with the adapters, the size must be exactly that of the stored modes, so the count has to
  // be read first.
  if (Display(s, context, adapter, display) < 0 || !list || size != int(modes.size() * sizeof(ADLCustomMode)))
    return kBadParameter;
  for (size_t i = 0; i < modes.size(); ++i) list[i] = RecordFromHex<ADLCustomMode>(modes[i]);
  return kOk;
}

ADL_EXPORT ADL2_Display_CustomizedMode_Add(ADL_CONTEXT_HANDLE context, int adapter, int display, ADLCustomMode mode) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Display_CustomizedMode_Add",
                    std::to_string(mode.iModeWidth) + "x" + std::to_string(mode.iModeHeight) + "@" +
                        std::to_string(mode.iRefreshRate)))
    return f;
  if (Display(s, context, adapter, display) < 0) return kBadParameter;
  // Stores the raw bytes of the record, so the list entry later returns them unchanged. Duplicates
  // are not looked for: adding a mode twice makes two lines.
  s.Add("adlmode", ToHex(&mode, sizeof mode));
  s.Save();
  return kOk;
}

ADL_EXPORT ADL2_Display_CustomizedMode_Delete(ADL_CONTEXT_HANDLE context, int adapter, int display, int index) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Display_CustomizedMode_Delete", std::to_string(index))) return f;
  // The index is a position in the list that ADL2_Display_CustomizedModeList_Get returns. The
  // order of the tests matters: a negative index is refused before the conversion to size_t, and
  // RemoveAt runs only once the display is accepted.
  if (Display(s, context, adapter, display) < 0 || index < 0 || !s.RemoveAt("adlmode", size_t(index)))
    return kBadParameter;
  s.Save();
  return kOk;
}

ADL_EXPORT ADL2_Display_ModeTimingOverrideList_Get(ADL_CONTEXT_HANDLE context, int adapter, int display, int capacity,
                                                    ADLDisplayModeInfo* list, int* count) {
  State s = State::Load();
  if (int f = Enter(s, "ADL2_Display_ModeTimingOverrideList_Get", std::to_string(capacity))) return f;
  if (Display(s, context, adapter, display) < 0 || !list || !count || capacity <= 0) return kBadParameter;
  // Fills no more than the capacity. With "adlfull" set to 1 the count claims a full list: for a
  // capacity of 10 and 2 overrides, two records are written and 10 is reported.
  const auto overrides = s.All("adlover");
  int n = 0;
  for (; n < capacity && n < int(overrides.size()); ++n) list[n] = RecordFromHex<ADLDisplayModeInfo>(overrides[size_t(n)]);
  *count = s.Get("adlfull") == "1" ? capacity : n;
  return kOk;
}

ADL_EXPORT ADL2_Display_ModeTimingOverride_Set(ADL_CONTEXT_HANDLE context, int adapter, int display,
                                                ADLDisplayModeInfo* mode, int forceUpdate) {
  State s = State::Load();
  // Comes before Enter because the log text reads the record. A call with a null mode is therefore
  // not logged.
  if (!mode) return kBadParameter;
  if (int f = Enter(s, "ADL2_Display_ModeTimingOverride_Set",
                    std::to_string(mode->iTimingStandard) + " " + std::to_string(mode->iPelsWidth) + "x" +
                        std::to_string(mode->iPelsHeight) + "@" + std::to_string(mode->iRefreshRate) + " " +
                        std::to_string(forceUpdate)))
    return f;
  if (Display(s, context, adapter, display) < 0 || mode->sDetailedTiming.iSize != int(sizeof(ADLDetailedTiming)))
    return kBadParameter;
  const auto overrides = s.All("adlover");
  bool removed = false;
  // Runs from the end so that a removal does not shift the positions still to be visited, which
  // come from the list read before the loop.
  for (size_t i = overrides.size(); i-- > 0;) {
    const auto o = RecordFromHex<ADLDisplayModeInfo>(overrides[i]);
    // Size and refresh rate alone identify an override. A new one therefore replaces an old one of
    // another timing standard.
    if (o.iPelsWidth == mode->iPelsWidth && o.iPelsHeight == mode->iPelsHeight && o.iRefreshRate == mode->iRefreshRate)
      removed = s.RemoveAt("adlover", i);
  }
  // The driver default is a request to delete: the loop above has already done the work and
  // nothing is added. It fails when there was no override to remove.
  if (mode->iTimingStandard == ADL_DL_MODETIMING_STANDARD_DRIVER_DEFAULT) {
    s.Save();
    return removed ? kOk : kError;
  }
  s.Add("adlover", ToHex(mode, sizeof *mode));
  s.Save();
  return kOk;
}

// Entries the binding requires but the display subsystem does not call.
#define ADL_UNUSED(name) \
  ADL_EXPORT name() {    \
    Log(#name);          \
    return kError;       \
  }
// The entries are declared without parameters. Under __cdecl the caller removes its own arguments,
// so they can be called with any argument list.
ADL_UNUSED(ADL2_Display_DDCBlockAccess_Get)
ADL_UNUSED(ADL2_Display_Size_Get)
ADL_UNUSED(ADL2_Display_SupportedPixelFormat_Get)
ADL_UNUSED(ADL2_Display_PixelFormat_Get)
ADL_UNUSED(ADL2_Display_PixelFormat_Set)
ADL_UNUSED(ADL2_DFP_PixelFormat_Caps)
ADL_UNUSED(ADL2_DFP_PixelFormat_Get)
ADL_UNUSED(ADL2_DFP_PixelFormat_Set)
ADL_UNUSED(ADL2_Display_CustomizedMode_Validate)
ADL_UNUSED(ADL2_Display_ModeTimingOverride_Get)
ADL_UNUSED(ADL2_Display_Modes_Get)
ADL_UNUSED(ADL2_Display_Modes_Set)
