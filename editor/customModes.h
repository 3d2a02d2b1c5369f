// The custom modes page's records and the parts of it that need no dialog: the order of the
// listed modes, their status texts and row colours, the registry tree deletion of a mode's
// measurements, and the entry that reports exceptions caught in the monitor callback.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CustomResForm.h"
#include "zetGpuApi.h"

enum TModeState { msStandard, msCustom, msTiming, msOptimized };

// One listed mode of the display under the device.
struct TListedMode {
  DEVMODEW devMode{};  // width, height, bits per pixel, display flags and frequency are used
  TGpuCustomMode customMode;
  TModeState state = msStandard;
  bool knownToOs = false, active = false, optAvail = false, optDone = false;
  TMeasuredMode measuredMode{};
  uint32_t measurementDuration = 0;
  double actualRefreshRate = 0, neededRefreshRate = 0, clockDeviation = 0;
};
using TDAMode = std::vector<TListedMode>;

// Negative: a is listed before b; positive: after; 0: either. Modes of the native resolution
// first, then the larger area, at equal areas the wider mode, at equal sizes the lower frequency.
int CompareModes(const TListedMode& a, const TListedMode& b, int32_t nativeWidth, int32_t nativeHeight);
std::wstring ModeStatusText(const TListedMode& mode);
COLORREF ModeRowColor(const TListedMode& mode);
// A measured mode whose corrected needed rate meets the actual rate so closely that no frame is
// dropped or repeated within a week (604800 s).
bool PerfectlyOptimized(double actualRefreshRate, double neededRefreshRate, double clockDeviation);

// Deletes the key at path below root with all its subkeys; failures are not reported. Stops
// when a pass over the subkeys deletes none of them, and below a bounded depth.
void DeleteRegistryTree(HKEY root, const std::wstring& path);

// Called from inside the catch block of an exception caught in the monitor callback (the
// exception being handled is the one to report). Theatrix puts in the crash engine's manual
// report; without an entry such exceptions are dropped.
using TCaughtExceptionEntry = void (*)();
void SetCaughtExceptionEntry(TCaughtExceptionEntry entry);
TCaughtExceptionEntry CaughtExceptionEntry();
