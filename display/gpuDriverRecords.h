// The records the three GPU driver interfaces exchange with us, declared once as the vendors'
// SDK documentation publishes them (field names kept). The bindings and the simulated drivers of
// the tests both use these declarations; the size and offset checks hold on both targets.
#pragma once
#include <cstddef>
#include <cstdint>

#include <windows.h>
#include <oleauto.h>

// ---- NVIDIA (NVAPI) --------------------------------------------------------------------------

using NvAPI_Status = int32_t;  // 0 = NVAPI_OK, negative = failure
using NvDisplayHandle = void*;
using NvPhysicalGpuHandle = void*;

// Interface id for a TNvQueryInterface. The entry comes back as void*, so the caller casts it to
// TNvInitialize itself and the compiler cannot notice an id paired with the wrong type.
constexpr uint32_t kNvIdInitialize = 0x0150E828;
// The array passed to TNvGetPhysicalGPUsFromDisplay has to hold this many handles, however few
// GPUs are present.
constexpr uint32_t kNvMaxPhysicalGpus = 64;

// Alignment puts two hidden bytes after rr and two after rep, which is how rrx1k lands on 8 and
// name on 24.
struct NV_TIMINGEXT {
  uint32_t flag;
  uint16_t rr;       // refresh rate, whole Hz
  // Keeps the fraction that rr has to drop: 59.94 Hz is 59940 here.
  uint32_t rrx1k;    // refresh rate x 1000
  uint32_t aspect;
  uint16_t rep;      // pixel repetition
  uint32_t status;
  uint8_t name[40];
};

// The totals include the back porch, which has no member of its own. With 1920 visible, no border,
// front porch 88, sync 44 and total 2200 it is 2200 - 1920 - 88 - 44 = 148.
struct NV_TIMING {
  uint16_t HVisible, HBorder, HFrontPorch, HSyncWidth, HTotal;
  uint8_t HSyncPol;  // 0 = positive, 1 = negative
  uint16_t VVisible, VBorder, VFrontPorch, VSyncWidth, VTotal;
  uint8_t VSyncPol;
  uint16_t interlaced;
  // 148.5 MHz is stored as 14850. The refresh rate follows as pclk * 10000 / (HTotal * VTotal):
  // 148500000 / (2200 * 1125) = 60 Hz.
  uint32_t pclk;     // 10 kHz
  NV_TIMINGEXT etc;
};

struct NV_VIEWPORTF {
  float x, y, w, h;
};

// version has to be filled with NvStructVersion before a call. The try entry takes this record,
// but the save and revert entries take only display ids, so they act on the trial made before
// them.
struct NV_CUSTOM_DISPLAY {
  uint32_t version;
  uint32_t width, height, depth;
  uint32_t colorFormat;
  NV_VIEWPORTF srcPartition;
  float xRatio, yRatio;
  NV_TIMING timing;
  uint32_t hwModeSetOnly;  // bit 0
};

// One page of up to 256 bytes. offset chooses where it starts and sizeofEDID gives the full
// length, so an EDID of 384 bytes takes two calls, at offsets 0 and 256.
struct NV_EDID_V3 {
  uint32_t version;
  uint8_t EDID_Data[256];
  uint32_t sizeofEDID;
  uint32_t edidId;
  uint32_t offset;
};

struct NV_HDR_COLOR_DATA_V1 {
  uint32_t version;
  uint32_t cmd;      // 0 = get, 1 = set
  uint32_t hdrMode;  // 0 = off
  uint32_t static_metadata_descriptor_id;
  uint16_t mastering_display_data[12];
};

// Packs the size into the low 16 bits and the version above it: for NV_EDID_V3 that is 272 + (3 <<
// 16) = 196880, or 0x30110. A size of 65536 or more would carry into the version.
constexpr uint32_t NvStructVersion(uint32_t size, uint32_t version) { return size + (version << 16); }

static_assert(sizeof(NV_TIMINGEXT) == 64 && offsetof(NV_TIMINGEXT, rrx1k) == 8 && offsetof(NV_TIMINGEXT, name) == 24);
// One byte of padding follows each polarity byte, and two follow interlaced before the 4-byte pclk
// at 28.
static_assert(sizeof(NV_TIMING) == 96 && offsetof(NV_TIMING, HSyncPol) == 10 && offsetof(NV_TIMING, VVisible) == 12 &&
              offsetof(NV_TIMING, interlaced) == 24 && offsetof(NV_TIMING, pclk) == 28 && offsetof(NV_TIMING, etc) == 32);
// Eleven 4-byte values come before timing, hence 44; its 96 bytes then put hwModeSetOnly at 140.
static_assert(sizeof(NV_CUSTOM_DISPLAY) == 144 && offsetof(NV_CUSTOM_DISPLAY, timing) == 44 &&
              offsetof(NV_CUSTOM_DISPLAY, hwModeSetOnly) == 140);
static_assert(sizeof(NV_EDID_V3) == 272 && offsetof(NV_EDID_V3, sizeofEDID) == 260);
static_assert(sizeof(NV_HDR_COLOR_DATA_V1) == 40);

// The entries we call, as nvapi_QueryInterface hands them out (C calling convention).
using TNvQueryInterface = void* (__cdecl*)(uint32_t id);
using TNvInitialize = NvAPI_Status(__cdecl*)();
using TNvGetAssociatedNvidiaDisplayHandle = NvAPI_Status(__cdecl*)(const char* name, NvDisplayHandle* handle);
using TNvGetDisplayIdFromDisplayHandle = NvAPI_Status(__cdecl*)(NvDisplayHandle handle, uint32_t* displayId);
using TNvHdrColorControl = NvAPI_Status(__cdecl*)(uint32_t displayId, NV_HDR_COLOR_DATA_V1* data);
using TNvGetAssociatedDisplayOutputId = NvAPI_Status(__cdecl*)(NvDisplayHandle handle, uint32_t* outputId);
using TNvGetPhysicalGPUsFromDisplay = NvAPI_Status(__cdecl*)(NvDisplayHandle handle, NvPhysicalGpuHandle* gpus,
                                                             uint32_t* count);
using TNvGpuGetEdid = NvAPI_Status(__cdecl*)(NvPhysicalGpuHandle gpu, uint32_t outputId, NV_EDID_V3* edid);
using TNvEnumCustomDisplay = NvAPI_Status(__cdecl*)(uint32_t displayId, uint32_t index, NV_CUSTOM_DISPLAY* display);
using TNvDeleteCustomDisplay = NvAPI_Status(__cdecl*)(uint32_t* displayIds, uint32_t count, NV_CUSTOM_DISPLAY* display);
using TNvTryCustomDisplay = NvAPI_Status(__cdecl*)(uint32_t* displayIds, uint32_t count, NV_CUSTOM_DISPLAY* display);
using TNvSaveCustomDisplay = NvAPI_Status(__cdecl*)(uint32_t* displayIds, uint32_t count, uint32_t outputOnly,
                                                    uint32_t monitorOnly);
using TNvRevertCustomDisplayTrial = NvAPI_Status(__cdecl*)(uint32_t* displayIds, uint32_t count);

// ---- AMD (ADL) ---------------------------------------------------------------------------------

using ADL_CONTEXT_HANDLE = void*;
using ADL_MAIN_MALLOC_CALLBACK = void*(__stdcall*)(int size);

// TAdlAdapterInfoGet fills an array of these and takes its size in bytes: three adapters need 3 *
// 1572 = 4716. The other entries expect iAdapterIndex as their adapter argument, not the position
// in this array.
struct AdapterInfo {
  int iSize;
  int iAdapterIndex;
  char strUDID[256];
  int iBusNumber, iDeviceNumber, iFunctionNumber, iVendorID;
  char strAdapterName[256];
  char strDisplayName[256];
  int iPresent, iExist;
  char strDriverPath[256];
  char strDriverPathExt[256];
  char strPNPString[256];
  int iOSDisplayIndex;
};

struct ADLDisplayID {
  int iDisplayLogicalIndex, iDisplayPhysicalIndex, iDisplayLogicalAdapterIndex, iDisplayPhysicalAdapterIndex;
};

// ADL allocates the array that TAdlDisplayInfoGet returns with the callback given to
// TAdlMainControlCreate, so the caller frees it with the function matching that callback.
struct ADLDisplayInfo {
  ADLDisplayID displayID;
  int iDisplayControllerIndex;
  char strDisplayName[256];
  char strDisplayManufacturerName[256];
  int iDisplayType, iDisplayOutputType, iDisplayConnector, iDisplayInfoMask, iDisplayInfoValue;
};
// Bits of iDisplayInfoValue, to be tested with &: a display that is both connected and mapped has
// 3, one that is only connected has 1.
constexpr int ADL_DISPLAY_DISPLAYINFO_DISPLAYCONNECTED = 1;
constexpr int ADL_DISPLAY_DISPLAYINFO_DISPLAYMAPPED = 2;

// cEDIDData is plain char, which Windows compilers treat as signed by default, so a byte 0xFF
// reads as -1 and needs a cast to uint8_t before a comparison or checksum.
struct ADLDisplayEDIDData {
  int iSize, iFlag, iEDIDSize, iBlockIndex;
  char cEDIDData[256];
  int iReserved[4];
};

// TAdlCustomizedModeAdd takes this record by value, so its size is part of the call's argument
// layout. TAdlCustomizedModeDelete takes an index instead, so the list has to be read first to
// find the mode.
struct ADLCustomMode {
  int iFlags, iModeWidth, iModeHeight, iBaseModeWidth, iBaseModeHeight, iRefreshRate;
};
// A bit of iFlags. In ADLDetailedTiming::sTimingFlags interlace is 2 and 8 is the vertical sync
// polarity, so flags cannot be copied from one to the other.
constexpr int ADL_CUSTOMIZEDMODEFLAG_INTERLACED = 8;

// Sync is given by its start, not by a porch: the front porch is sHSyncStart - sHDisplay, for
// example 2008 - 1920 = 88. The short members are signed, so a 16-bit value above 32767 reads back
// negative (59400 as -6136) unless cast to uint16_t.
struct ADLDetailedTiming {
  int iSize;
  short sTimingFlags, sHTotal, sHDisplay, sHSyncStart, sHSyncWidth, sVTotal, sVDisplay, sVSyncStart, sVSyncWidth,
      sPixelClock, sHOverscanRight, sHOverscanLeft, sVOverscanBottom, sVOverscanTop, sOverscan8B, sOverscanGR;
};
constexpr short ADL_DL_TIMINGFLAG_INTERLACED = 2;
// The opposite sense of NV_TIMING::HSyncPol, where 1 is negative, so a conversion has to invert
// it.
constexpr short ADL_DL_TIMINGFLAG_H_SYNC_POLARITY = 4;  // set = positive sync
constexpr short ADL_DL_TIMINGFLAG_V_SYNC_POLARITY = 8;

struct ADLDisplayModeInfo {
  int iTimingStandard, iPossibleStandard, iRefreshRate, iPelsWidth, iPelsHeight;
  ADLDetailedTiming sDetailedTiming;
};
constexpr int ADL_DL_MODETIMING_STANDARD_CUSTOM = 8;
constexpr int ADL_DL_MODETIMING_STANDARD_DRIVER_DEFAULT = 16;

// The ADL records hold no pointers, so their layout does not change between 32-bit and 64-bit
// builds.
static_assert(sizeof(AdapterInfo) == 1572 && offsetof(AdapterInfo, strDisplayName) == 536 &&
              offsetof(AdapterInfo, iOSDisplayIndex) == 1568);
static_assert(sizeof(ADLDisplayInfo) == 552 && offsetof(ADLDisplayInfo, iDisplayInfoValue) == 548);
static_assert(sizeof(ADLDisplayEDIDData) == 288 && offsetof(ADLDisplayEDIDData, cEDIDData) == 16);
static_assert(sizeof(ADLCustomMode) == 24);
static_assert(sizeof(ADLDetailedTiming) == 36 && offsetof(ADLDetailedTiming, sPixelClock) == 22);
static_assert(sizeof(ADLDisplayModeInfo) == 56 && offsetof(ADLDisplayModeInfo, sDetailedTiming) == 20);

// The ADL2 entries we call (C calling convention).
using TAdlMainControlCreate = int(__cdecl*)(ADL_MAIN_MALLOC_CALLBACK callback, int connectedOnly,
                                           ADL_CONTEXT_HANDLE* context);
using TAdlContextCall = int(__cdecl*)(ADL_CONTEXT_HANDLE context);
using TAdlNumberOfAdaptersGet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int* count);
using TAdlAdapterInfoGet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, AdapterInfo* info, int inputSize);
using TAdlDisplayInfoGet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int* count, ADLDisplayInfo** info,
                                        int forceDetect);
using TAdlEdidDataGet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int display, ADLDisplayEDIDData* edid);
using TAdlCustomizedModeListNumGet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int display, int* count);
using TAdlCustomizedModeListGet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int display,
                                               ADLCustomMode* list, int bufferSize);
using TAdlCustomizedModeAdd = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int display, ADLCustomMode mode);
using TAdlCustomizedModeDelete = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int display, int index);
using TAdlModeTimingOverrideListGet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int display,
                                                   int capacity, ADLDisplayModeInfo* list, int* count);
using TAdlModeTimingOverrideSet = int(__cdecl*)(ADL_CONTEXT_HANDLE context, int adapter, int display,
                                               ADLDisplayModeInfo* mode, int forceUpdate);

// ---- Intel (CUI SDK COM server) ------------------------------------------------------------------

struct IGFX_CUSTOM_MODE {
  uint32_t dwHzRes, dwVtRes, dwRR, dwBPP;
  int32_t bInterlacedMode;
};

// No totals are stored. The horizontal total is the sum of active, both porches and sync: 1920 +
// 88 + 148 + 44 = 2200.
struct IGFX_ADVANCED_MODE {
  uint32_t dwBPP, dwHFPorch, dwHBPorch, dwHSWidth, dwHActive;
  int32_t bHSPolarity;
  float fHSRate;
  uint32_t dwVFPorch, dwVBPorch, dwVSWidth, dwVActive;
  int32_t bVSPolarity;
  float fVSRate;      // Hz
  // 148.5 here is 14850 in NV_TIMING::pclk; round when converting, since truncating a float
  // product can lose a step.
  float fPixelClock;  // MHz
  int32_t bInterlacedMode;
};

// Fixes the size of IGFX_DISPLAY_LIST: 16 + 1700 * 4 = 6816 bytes.
constexpr uint32_t kCuiMaxDisplays = 1700;
// Fixes the size of IGFX_CUSTOM_MODELIST: 12 + 1200 * 20 + 20 = 24032 bytes.
constexpr uint32_t kCuiMaxModes = 1200;

struct IGFX_DISPLAY_LIST {  // 6816 bytes
  uint32_t dwDisplayUID;
  uint32_t dwFlags;
  uint32_t dwSize;
  // Comes from the server, so a loop over dwIds has to stop at kCuiMaxDisplays as well.
  uint32_t dwCount;
  uint32_t dwIds[kCuiMaxDisplays];
};
struct IGFX_EDID_BLOCK {  // 268 bytes
  uint32_t dwDisplayUID;
  uint32_t dwBlockIndex;
  uint32_t dwReserved;
  uint8_t data[256];
};
struct IGFX_CUSTOM_MODELIST {  // 24032 bytes
  uint32_t dwDisplayUID;
  uint32_t dwFlags;  // 1 = basic modes, 2 = advanced modes
  uint32_t dwTotalModes;
  IGFX_CUSTOM_MODE ModeList[kCuiMaxModes];
  uint8_t reserved[20];
};
struct IGFX_CUSTOM_MODE_TIMING {  // 88 bytes
  uint32_t dwDisplayUID;
  uint32_t dwReserved;
  IGFX_CUSTOM_MODE mode;
  IGFX_ADVANCED_MODE advanced;
};
struct IGFX_ADD_ADVANCED_MODE {  // 72 bytes
  uint32_t dwDisplayUID;
  uint32_t dwReserved;
  uint32_t dwOverwrite;  // all bits set = overwrite an existing mode
  IGFX_ADVANCED_MODE mode;
};
// Names the mode by its short form, so an entry of IGFX_CUSTOM_MODELIST::ModeList can be copied in
// as it is.
struct IGFX_DELETE_MODE {  // 32 bytes
  uint32_t dwDisplayUID;
  uint32_t dwReserved;
  uint32_t dwCount;  // 1
  IGFX_CUSTOM_MODE mode;
};

static_assert(sizeof(IGFX_CUSTOM_MODE) == 20 && sizeof(IGFX_ADVANCED_MODE) == 60);
static_assert(sizeof(IGFX_DISPLAY_LIST) == 6816 && offsetof(IGFX_DISPLAY_LIST, dwCount) == 12 &&
              offsetof(IGFX_DISPLAY_LIST, dwIds) == 16);
static_assert(sizeof(IGFX_EDID_BLOCK) == 268 && offsetof(IGFX_EDID_BLOCK, data) == 12);
static_assert(sizeof(IGFX_CUSTOM_MODELIST) == 24032 && offsetof(IGFX_CUSTOM_MODELIST, ModeList) == 12);
static_assert(sizeof(IGFX_CUSTOM_MODE_TIMING) == 88 && offsetof(IGFX_CUSTOM_MODE_TIMING, mode) == 8 &&
              offsetof(IGFX_CUSTOM_MODE_TIMING, advanced) == 28);
static_assert(sizeof(IGFX_ADD_ADVANCED_MODE) == 72 && offsetof(IGFX_ADD_ADVANCED_MODE, mode) == 12);
static_assert(sizeof(IGFX_DELETE_MODE) == 32 && offsetof(IGFX_DELETE_MODE, mode) == 12);

// The CUI server's class, its interfaces and data blocks.
inline constexpr GUID kCuiClassId = {0x7160A13D, 0x73DA, 0x4CEA, {0x95, 0xB9, 0x37, 0x35, 0x64, 0x78, 0x58, 0x8A}};
inline constexpr GUID kCuiExternal2Iid = {0x27E7234F, 0x429F, 0x4787, {0xAC, 0x8F, 0x8A, 0xAD, 0xDE, 0xD0, 0x13, 0x55}};
inline constexpr GUID kCuiExternal8Iid = {0xF932C038, 0x6484, 0x45CA, {0x8F, 0xA1, 0x7C, 0x8C, 0x27, 0x9F, 0x7A, 0xEE}};
inline constexpr GUID kCuiEventsIid = {0xF4C4B98D, 0xF59E, 0x4A0C, {0xAE, 0xE9, 0x80, 0x1E, 0x0C, 0xDB, 0x67, 0x1E}};
// This and the block GUIDs below go in as the guid argument of GetData or SetData, with the size
// of the matching record. The buffer is a BYTE*, so the compiler does not check the pairing.
inline constexpr GUID kCuiDisplayListGuid = {0x21ADA76B, 0xA70E, 0x4D4E, {0x94, 0xE2, 0x4B, 0x8E, 0xE0, 0xCC, 0x32, 0x84}};
inline constexpr GUID kCuiEdidGuid = {0x897843AE, 0x998A, 0x4EEC, {0xA2, 0x1E, 0xEA, 0x64, 0x2B, 0x44, 0x90, 0xEC}};
inline constexpr GUID kCuiCustomModeListGuid = {0x2CCC237D, 0x4438, 0x4159, {0xBE, 0x45, 0x79, 0x4E, 0x2F, 0xAF, 0x07, 0x4D}};
inline constexpr GUID kCuiCustomModeTimingGuid = {0x1BE9CBD4, 0x2611, 0x4817, {0x9F, 0x7A, 0xDE, 0x4B, 0x84, 0x18, 0x5C, 0x16}};
inline constexpr GUID kCuiAddAdvancedModeGuid = {0xFC43F7AB, 0xE9F2, 0x4388, {0xBC, 0x2C, 0xFE, 0x47, 0x6C, 0x7F, 0x4E, 0x67}};
inline constexpr GUID kCuiDeleteModeGuid = {0xFE4362FA, 0x0FF8, 0x4D5B, {0x8C, 0xCB, 0xBF, 0x6A, 0x23, 0x27, 0x8A, 0x44}};

// ICUIExternal8 as a plain table of entries: the three IUnknown methods, then method 1 (the
// display identifier of a display name), methods 2 to 40 (not used here), method 41 (get data)
// and method 42 (set data).
struct ICuiExternal8;
// The order of the entries is the contract with the server: method n sits in slot n + 2, so method
// 1 is slot 3 and method 41 is slot 43.
struct ICuiExternal8Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICuiExternal8* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICuiExternal8* self);
  ULONG(STDMETHODCALLTYPE* Release)(ICuiExternal8* self);
  // name has to be a real BSTR, as from SysAllocString; a cast wide literal lacks the length
  // prefix.
  HRESULT(STDMETHODCALLTYPE* GetDeviceID)(ICuiExternal8* self, BSTR name, DWORD index, DWORD* uid, DWORD* error);
  void* unused[39];
  HRESULT(STDMETHODCALLTYPE* GetData)(ICuiExternal8* self, GUID guid, DWORD size, BYTE* buffer, DWORD* error);
  HRESULT(STDMETHODCALLTYPE* SetData)(ICuiExternal8* self, GUID guid, DWORD size, BYTE* buffer, DWORD* error);
};
struct ICuiExternal8 {
  // A COM object begins with the pointer to its table, so a call reads
  // object->lpVtbl->GetData(object, ...), with the object passed by hand as self.
  const ICuiExternal8Vtbl* lpVtbl;
};
// 3 IUnknown entries, GetDeviceID and 39 unused ones make 43, which is byte 344 in a 64-bit build
// and 172 in a 32-bit one.
static_assert(offsetof(ICuiExternal8Vtbl, GetData) == 43 * sizeof(void*) &&
              offsetof(ICuiExternal8Vtbl, SetData) == 44 * sizeof(void*));
