// zetEdid: which adapter and monitor stand behind a Windows display, the monitor's EDID from the
// registry, a readable monitor name, and the EDID parser (base block and one CTA-861 extension).
// Text is UTF-16 except the EDID itself (a byte string) and the text fields of TParsedEdid.
// Nothing here raises; every routine is reentrant.
#pragma once
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TDetailedTiming {
  uint32_t pixelClock = 0;  // 10 kHz
  uint32_t horzActive = 0, horzBlanking = 0, horzFrontPorch = 0, horzSyncPulsWidth = 0, horzBorder = 0;
  bool horzSyncPolarity = false;  // true = positive
  uint32_t vertActive = 0, vertBlanking = 0, vertFrontPorch = 0, vertSyncPulsWidth = 0, vertBorder = 0;
  bool vertSyncPolarity = false;
  bool interlaced = false;
  uint32_t stereoMode = 0;  // flags bits 6-5 shifted to 2-1, plus bit 0
};

struct TParsedEdid {
  bool valid = false;
  bool complete = false;
  uint8_t majorVersion = 0, minorVersion = 0;
  std::string manufacturerId, productCode, productName, serialNumber, dateOfManufacture, modelYear;
  struct {
    int32_t width = 0, height = 0;
  } resolution;
  int32_t maxHorzRate = 0, maxVertRate = 0, maxPixelClock = 0;  // kHz, Hz, MHz
  bool rgbLevelsSelectable = false, yccLevelsSelectable = false;
  std::vector<TDetailedTiming> detailedTimings;
  int32_t numNativeDetailed = 0;
  std::vector<int32_t> vicModes;  // HDMI VICs of the HDMI vendor block
  int32_t preferredCeaMode = 0;
  std::vector<int32_t> ceaModes;  // video data block VICs in block order
  bool rgbDeepColor10 = false, rgbDeepColor12 = false, rgbDeepColor16 = false;
  std::vector<int32_t> ceaModes420;
  bool y420DeepColor10 = false, y420DeepColor12 = false, y420DeepColor16 = false;
  std::vector<int32_t> framePackedModes, fieldAltModes, lineAltModes, sideBySideHalfModes, lDepthModes,
      lDepthGraphicsModes, topAndBottomModes, sideBySideFullModes;
  bool hdrGamma = false, hdrPq = false, hdrHlg = false;
  int32_t desiredMinLum = 0, desiredMaxLum = 0, desiredMaxAvgLum = 0;  // cd/m²
  bool dynamicMetadata = false;
  bool rgbBt2020 = false, yccBt2020 = false, cYccBt2020 = false, dciP3 = false;
};

// "AAA|Short vendor name", by PNP id. A linear search takes the first row that matches.
extern const std::span<const std::string_view> PnpVendorTable;

struct TCtaTimingRow {
  int32_t width, height, interlaced, refresh;  // refresh: nominal whole Hz (59.94 reads 60)
  int32_t hFrontPorch, hSyncWidth, hBackPorch, hSyncPositive;
  int32_t vFrontPorch, vSyncWidth, vBackPorch, vSyncPositive;
  int32_t pixelClockKhz;
};
// Indexed by VIC directly; rows without a VIC (0 and 128 to 192) are all zero.
inline constexpr int kMaxCtaVic = 219;
extern const TCtaTimingRow CtaTimingTable[kMaxCtaVic + 1];

// The short name of a PNP vendor id; empty when the table does not know it.
std::string_view PnpVendorName(std::string_view pnpId);

bool GetMonitorDeviceName(HMONITOR monitor, std::wstring& deviceName);
bool GetDisplayDeviceInfo(const std::wstring& deviceName, std::wstring& adapterName, std::wstring& adapterId,
                          std::wstring& monitorId, std::wstring& monitorString);
// The monitor's registry EDID, cut to whole 128-byte blocks without trailing padding blocks.
bool ReadRegistryEdid(const std::wstring& monitorId, std::string& edid);
// The trimming step of ReadRegistryEdid on a raw registry value.
std::string TrimRegistryEdid(std::string_view raw);
bool GetEdidMonitorName(std::string_view edid, std::wstring& name);
bool GetMonitorEdidInfo(HMONITOR monitor, std::wstring& adapterName, std::wstring& adapterId, std::string& edid,
                        std::wstring& monitorName, std::wstring& monitorId, std::wstring& monitorString);

// An 18-byte display descriptor with tag FC, FE or FF: its label and text.
bool GetEdidDescriptorString(std::string_view descriptor, std::wstring& label, std::wstring& text);
bool ParseEdidIdentity(std::string_view edid, std::string& manufacturerId, uint16_t& productCode,
                       uint32_t& serialNumber, uint8_t& week, uint8_t& year, std::wstring& text1,
                       std::wstring& text2, std::wstring& text3, std::wstring& text4);
void ParseEdid(std::string_view edid, TParsedEdid& parsed);

// Steps of ParseEdid, open for their callers and tests.
void AddDetailedTiming(const uint8_t* b, std::vector<TDetailedTiming>& timings);
// Removes from list what additions hold, then puts the additions in front.
void MergeModeLists(std::vector<int32_t>& list, const std::vector<int32_t>& additions);
