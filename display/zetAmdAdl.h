// zetAmdAdl: the AMD driver through its display library (ADL2 functions of atiadlxx.dll, else
// atiadlxy.dll), loaded by name at run time: EDIDs, custom modes and mode timing overrides. A
// display is named by its GDI device name as 8-bit text. Nothing raises; failures give false.
#pragma once
#include <string>
#include <vector>

#include "gpuDriverRecords.h"

using TADLAdapterInfo = AdapterInfo;
using TADLCustomMode = ADLCustomMode;
using TADLDetailedTiming = ADLDetailedTiming;
using TADLDisplayModeInfo = ADLDisplayModeInfo;
using TDAADLCustomMode = std::vector<ADLCustomMode>;
using TDAADLDisplayModeInfo = std::vector<ADLDisplayModeInfo>;

// The override list is asked for with a capacity of 16, doubled while the driver fills it, up to
// this capacity: a driver that always reports the list full cannot make it grow without end.
constexpr int kAdlMaxTimingOverrides = 4096;

bool AdlInit();
void AdlGetEdids(const std::vector<std::string>& deviceNames, std::vector<std::string>& edids);
void AdlGetCustomModes(const std::string& deviceName, TDAADLCustomMode& list);
bool AdlAddCustomMode(const std::string& deviceName, const TADLCustomMode& mode);
bool AdlDeleteCustomMode(const std::string& deviceName, int width, int height, int refreshRate);
void AdlGetTimingOverrides(const std::string& deviceName, TDAADLDisplayModeInfo& list);
bool AdlSetTimingOverride(const std::string& deviceName, const TADLDisplayModeInfo& mode);
bool AdlDeleteTimingOverride(const std::string& deviceName, int width, int height, int refreshRate);
