// The AMD binding: the ADL2 entries, the library context and the display lookup.
#include "zetAmdAdl.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zetStrings.h"

namespace {

// Binds the AMD display library at run time and runs its queries and changes for one display at a
// time. AdlInit loads the library once and keeps the entry points and context in the shared gAdl.
// The public operations reach the driver through FindDisplay, which calls AdlInit and then turns a
// GDI device name into the adapter and display index the ADL calls want. Those indexes are looked
// up afresh per operation and not cached, so a changed display layout is picked up by the next
// call.
struct TAdl {
  TAdlMainControlCreate create = nullptr;
  TAdlContextCall refresh = nullptr;
  TAdlNumberOfAdaptersGet numberOfAdapters = nullptr;
  TAdlAdapterInfoGet adapterInfo = nullptr;
  TAdlDisplayInfoGet displayInfo = nullptr;
  TAdlEdidDataGet edidData = nullptr;
  TAdlCustomizedModeListNumGet modeListNum = nullptr;
  TAdlCustomizedModeListGet modeList = nullptr;
  TAdlCustomizedModeAdd modeAdd = nullptr;
  TAdlCustomizedModeDelete modeDelete = nullptr;
  TAdlModeTimingOverrideListGet overrideList = nullptr;
  TAdlModeTimingOverrideSet overrideSet = nullptr;
  ADL_CONTEXT_HANDLE context = nullptr;
};
// Its pointers and context stay null until InitOnce has succeeded, so code must get past AdlInit
// or FindDisplay before calling through it.
TAdl gAdl;

// Buffers ADL hands back were allocated through this; they are freed with free().
void* __stdcall AdlAlloc(int size) { return size > 0 ? calloc(1, size_t(size)) : nullptr; }

// Runs once, as the initializer of a static in AdlInit. It returns false when neither DLL loads, a
// required export is missing or the context cannot be created.
bool InitOnce() {
  // The function pointers kept in gAdl point into this module, so unloading it would leave them
  // dangling.
  HMODULE lib = LoadLibraryA("atiadlxx.dll");  // never freed
  if (!lib) lib = LoadLibraryA("atiadlxy.dll");
  if (!lib) return false;
  // The list is wider than the set of entries stored in TAdl: a library lacking one of these names
  // is rejected as a whole, even if the missing entry is not called here.
  static const char* const kRequired[] = {
      "ADL2_Main_Control_Create", "ADL2_Main_Control_Refresh", "ADL2_Main_Control_Destroy",
      "ADL2_Adapter_NumberOfAdapters_Get", "ADL2_Adapter_AdapterInfo_Get", "ADL2_Display_DisplayInfo_Get",
      "ADL2_Display_DDCBlockAccess_Get", "ADL2_Display_EdidData_Get", "ADL2_Display_Size_Get",
      "ADL2_Display_SupportedPixelFormat_Get", "ADL2_Display_PixelFormat_Get", "ADL2_Display_PixelFormat_Set",
      "ADL2_DFP_PixelFormat_Caps", "ADL2_DFP_PixelFormat_Get", "ADL2_DFP_PixelFormat_Set",
      "ADL2_Display_CustomizedModeListNum_Get", "ADL2_Display_CustomizedModeList_Get",
      "ADL2_Display_CustomizedMode_Add", "ADL2_Display_CustomizedMode_Delete",
      "ADL2_Display_CustomizedMode_Validate", "ADL2_Display_ModeTimingOverrideList_Get",
      "ADL2_Display_ModeTimingOverride_Get", "ADL2_Display_ModeTimingOverride_Set", "ADL2_Display_Modes_Get",
      "ADL2_Display_Modes_Set"};
  for (const char* name : kRequired)
    if (!GetProcAddress(lib, name)) return false;
  auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); };
  // Filled locally and copied to gAdl after the context exists, so a failed start leaves no
  // half-filled table behind. The required-name loop has already proved that these lookups give no
  // null.
  TAdl a;
  a.create = reinterpret_cast<TAdlMainControlCreate>(get("ADL2_Main_Control_Create"));
  a.refresh = reinterpret_cast<TAdlContextCall>(get("ADL2_Main_Control_Refresh"));
  a.numberOfAdapters = reinterpret_cast<TAdlNumberOfAdaptersGet>(get("ADL2_Adapter_NumberOfAdapters_Get"));
  a.adapterInfo = reinterpret_cast<TAdlAdapterInfoGet>(get("ADL2_Adapter_AdapterInfo_Get"));
  a.displayInfo = reinterpret_cast<TAdlDisplayInfoGet>(get("ADL2_Display_DisplayInfo_Get"));
  a.edidData = reinterpret_cast<TAdlEdidDataGet>(get("ADL2_Display_EdidData_Get"));
  a.modeListNum = reinterpret_cast<TAdlCustomizedModeListNumGet>(get("ADL2_Display_CustomizedModeListNum_Get"));
  a.modeList = reinterpret_cast<TAdlCustomizedModeListGet>(get("ADL2_Display_CustomizedModeList_Get"));
  a.modeAdd = reinterpret_cast<TAdlCustomizedModeAdd>(get("ADL2_Display_CustomizedMode_Add"));
  a.modeDelete = reinterpret_cast<TAdlCustomizedModeDelete>(get("ADL2_Display_CustomizedMode_Delete"));
  a.overrideList = reinterpret_cast<TAdlModeTimingOverrideListGet>(get("ADL2_Display_ModeTimingOverrideList_Get"));
  a.overrideSet = reinterpret_cast<TAdlModeTimingOverrideSet>(get("ADL2_Display_ModeTimingOverride_Set"));
  // The argument 1 asks ADL for connected adapters only. AdlAlloc must keep pairing with free(),
  // which releases the buffers ADL allocates through it.
  if (a.create(AdlAlloc, 1, &a.context) != 0) return false;
  gAdl = a;
  return true;
}

// Stays at -1, -1 until FindDisplay succeeds; callers must not pass it to ADL before that.
struct TAdlDisplay {
  int adapterIndex = -1, displayIndex = -1;
};

// AdlInit and the display lookup every operation starts with.
bool FindDisplay(const std::string& deviceName, TAdlDisplay& display) {
  if (!AdlInit()) return false;
  int count = 0;
  // An adapter count outside 1 to 1024 counts as a failure, which bounds the allocation below.
  if (gAdl.numberOfAdapters(gAdl.context, &count) != 0 || count <= 0 || count > 1024) return false;
  std::vector<AdapterInfo> adapters(static_cast<size_t>(count));
  if (gAdl.adapterInfo(gAdl.context, adapters.data(), int(count * sizeof(AdapterInfo))) != 0) return false;
  const AdapterInfo* adapter = nullptr;
  for (AdapterInfo& a : adapters) {
    // Forces a terminator into the fixed-size name, so that the comparison cannot run past the
    // array if the driver filled it completely.
    a.strDisplayName[sizeof a.strDisplayName - 1] = 0;
    if (SameNoCaseA(a.strDisplayName, deviceName)) {
      adapter = &a;
      break;
    }
  }
  if (!adapter) return false;
  int displays = 0;
  ADLDisplayInfo* info = nullptr;
  // The last argument, 0, asks for the known display state without forcing a new detection. ADL
  // allocates info, so both the failure path and the normal end free it; free() accepts null.
  if (gAdl.displayInfo(gAdl.context, adapter->iAdapterIndex, &displays, &info, 0) != 0) {
    free(info);
    return false;
  }
  // Both bits are required: a display that is connected but not mapped to a desktop is passed
  // over.
  constexpr int kWanted = ADL_DISPLAY_DISPLAYINFO_DISPLAYCONNECTED | ADL_DISPLAY_DISPLAYINFO_DISPLAYMAPPED;
  bool found = false;
  // The list can name displays of other logical adapters, hence the index comparison. The first
  // match wins.
  for (int i = 0; info && i < displays && i < 1024; ++i)
    if ((info[i].iDisplayInfoValue & kWanted) == kWanted &&
        info[i].displayID.iDisplayLogicalAdapterIndex == adapter->iAdapterIndex) {
      display.adapterIndex = adapter->iAdapterIndex;
      display.displayIndex = info[i].displayID.iDisplayLogicalIndex;
      found = true;
      break;
    }
  free(info);
  return found;
}

// The custom mode list; false when it could not be read.
bool ReadCustomModes(const TAdlDisplay& d, TDAADLCustomMode& list) {
  list.clear();
  int count = 0;
  // An empty list is reported as false too, like a failed call. Callers here treat both alike,
  // since neither leaves a mode to work on.
  if (gAdl.modeListNum(gAdl.context, d.adapterIndex, d.displayIndex, &count) != 0 || count <= 0 || count > 65536)
    return false;
  list.resize(size_t(count));
  if (gAdl.modeList(gAdl.context, d.adapterIndex, d.displayIndex, list.data(), int(count * sizeof(ADLCustomMode))) !=
      0) {
    list.clear();
    return false;
  }
  return true;
}

}  // namespace

// The static initializer makes concurrent first callers wait for a single InitOnce. A failed start
// is remembered and not retried. The first successful call skips the refresh because the context
// has just been created.
bool AdlInit() {
  // The first call's outcome stands; later successful calls refresh the library's view.
  static std::atomic<bool> first{true};
  static const bool available = InitOnce();
  if (!available) return false;
  if (!first.exchange(false)) gAdl.refresh(gAdl.context);
  return true;
}

// The result runs parallel to deviceNames: a display that is not found or gives no usable EDID
// keeps an empty string at its index, so positions still match.
void AdlGetEdids(const std::vector<std::string>& deviceNames, std::vector<std::string>& edids) {
  edids.assign(deviceNames.size(), std::string());
  for (size_t i = 0; i < deviceNames.size(); ++i) {
    TAdlDisplay d;
    if (!FindDisplay(deviceNames[i], d)) continue;
    ADLDisplayEDIDData record{};
    record.iSize = sizeof record;
    record.iFlag = 0;
    record.iBlockIndex = 0;
    if (gAdl.edidData(gAdl.context, d.adapterIndex, d.displayIndex, &record) != 0) continue;
    // Clamps the reported size to 0 to 256, so a negative or oversized value cannot make the
    // string copy read too far.
    const int size = record.iEDIDSize < 0 ? 0 : record.iEDIDSize > 256 ? 256 : record.iEDIDSize;
    std::string edid(record.cEDIDData, size_t(size));
    // An EDID made up solely of 0x00 bytes or solely of 0xFF bytes carries no data and is dropped.
    // An empty one fails the same test.
    if (edid.find_first_not_of('\0') != std::string::npos && edid.find_first_not_of('\xFF') != std::string::npos)
      edids[i] = edid;
  }
}

void AdlGetCustomModes(const std::string& deviceName, TDAADLCustomMode& list) {
  list.clear();
  TAdlDisplay d;
  if (FindDisplay(deviceName, d)) ReadCustomModes(d, list);
}

bool AdlAddCustomMode(const std::string& deviceName, const TADLCustomMode& mode) {
  TAdlDisplay d;
  return FindDisplay(deviceName, d) && gAdl.modeAdd(gAdl.context, d.adapterIndex, d.displayIndex, mode) == 0;
}

// ADL deletes by position in the custom mode list, so the list is read again right before the
// search and index i refers to that reading. Interlaced modes are skipped even if size and rate
// match, and just the first match is deleted.
bool AdlDeleteCustomMode(const std::string& deviceName, int width, int height, int refreshRate) {
  TAdlDisplay d;
  TDAADLCustomMode list;
  if (!FindDisplay(deviceName, d) || !ReadCustomModes(d, list)) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    const ADLCustomMode& m = list[i];
    if (m.iModeWidth == width && m.iModeHeight == height && m.iRefreshRate == refreshRate &&
        !(m.iFlags & ADL_CUSTOMIZEDMODEFLAG_INTERLACED))
      return gAdl.modeDelete(gAdl.context, d.adapterIndex, d.displayIndex, int(i)) == 0;
  }
  return false;
}

void AdlGetTimingOverrides(const std::string& deviceName, TDAADLDisplayModeInfo& list) {
  list.clear();
  TAdlDisplay d;
  if (!FindDisplay(deviceName, d)) return;
  // A count equal to the capacity may mean that the list was cut off, so the call is repeated with
  // twice the room: 20 overrides fill 16 entries, then fit into 32.
  for (int capacity = 16;; capacity *= 2) {
    list.assign(size_t(capacity), ADLDisplayModeInfo{});
    int count = 0;
    if (gAdl.overrideList(gAdl.context, d.adapterIndex, d.displayIndex, capacity, list.data(), &count) != 0) {
      list.clear();
      return;
    }
    if (count < capacity || capacity >= kAdlMaxTimingOverrides) {
      // The count comes from the driver and is limited to 0 to capacity, so the resize neither
      // wraps on a negative value nor adds blank records.
      list.resize(size_t(count < 0 ? 0 : count < capacity ? count : capacity));
      return;
    }
  }
}

bool AdlSetTimingOverride(const std::string& deviceName, const TADLDisplayModeInfo& mode) {
  TAdlDisplay d;
  // The ADL entry takes a pointer to a writable record, so it gets a copy and the caller's mode
  // stays untouched.
  ADLDisplayModeInfo record = mode;
  return FindDisplay(deviceName, d) &&
         gAdl.overrideSet(gAdl.context, d.adapterIndex, d.displayIndex, &record, 0) == 0;
}

// Deletion is itself an override call: a record naming the mode by size and rate, with the driver
// default as its standard and no detailed timing values, goes through AdlSetTimingOverride.
bool AdlDeleteTimingOverride(const std::string& deviceName, int width, int height, int refreshRate) {
  ADLDisplayModeInfo record{};
  record.iTimingStandard = ADL_DL_MODETIMING_STANDARD_DRIVER_DEFAULT;
  record.iPossibleStandard = ADL_DL_MODETIMING_STANDARD_DRIVER_DEFAULT;
  record.iRefreshRate = refreshRate;
  record.iPelsWidth = width;
  record.iPelsHeight = height;
  record.sDetailedTiming.iSize = sizeof(ADLDetailedTiming);
  return AdlSetTimingOverride(deviceName, record);
}
