// zetNvApi: the NVIDIA driver through NVAPI, loaded by name at run time: a display's EDID, its
// custom displays (list, try, save, revert, delete) and switching its HDR output off. A display
// is named by its GDI device name as 8-bit text. Nothing raises; failures give false or nothing.
#pragma once
#include <string>
#include <vector>

#include "gpuDriverRecords.h"

using TDANvCustomDisplay = std::vector<NV_CUSTOM_DISPLAY>;

// The library: nvapi64.dll in 64-bit programs, nvapi.dll in 32-bit ones.
extern const char* const kNvApiLibrary;
// The most custom displays read from the driver.
constexpr uint32_t kNvMaxCustomDisplays = 1000;

bool NvApiInit();
// An entry by its NVAPI name (without the library's prefix), resolved on first use; nullptr
// when NVAPI is unavailable or the driver does not know it (it is then never asked again).
void* NvApiFunc(const char* name);

bool NvGetEdid(const std::string& deviceName, std::string& edid);
void NvGetCustomDisplays(const std::string& deviceName, TDANvCustomDisplay& list);
bool NvDeleteCustomDisplay(const std::string& deviceName, uint32_t width, uint32_t height, uint32_t refreshRate);
bool NvTryCustomDisplay(const std::string& deviceName, NV_CUSTOM_DISPLAY& display);
bool NvSaveCustomDisplay(const std::string& deviceName);
bool NvRevertCustomDisplayTrial(const std::string& deviceName);
bool NvDisableHdr(const std::string& deviceName);
