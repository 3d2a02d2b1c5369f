/*
 * Answers text commands about a window, builds its caption strings, fits window rectangles onto a
 * screen area and keeps integer settings in the registry. AnswerTpgCommand reaches the window only
 * through ITpgWindowOps and holds no state of its own. SetWindowSize is parsed against the current
 * bounds and passed on unchecked for size; fitting a rectangle to a monitor or work area is the
 * separate job of PlacePeerBounds and KeepReachable.
 */
#include "tpgCommands.h"

#include <algorithm>
#include <climits>

#include "zetStrings.h"
#include "zetTools.h"

const wchar_t kTpgKey[] = L"Software\\pelmor\\Ravelo";

bool ParseSetWindowSize(const std::string& command, const TpgBounds& current, TpgBounds& result) {
  if (FieldCountA(command, '|') != 5 || GetFieldA(command, 1, '|') != "SetWindowSize") return false;
  result = current;
  auto field = [&](int i, int fallback) { return StrToIntDefA(GetFieldA(command, i, '|'), fallback); };
  result.left = field(2, current.left);
  result.top = field(3, current.top);
  // The fallback edge is the new left plus the old width, so a field that is no number keeps the
  // size. From 10,10 at 300 by 200, "SetWindowSize|50|x|450|x" gives left 50, top 10, width 400,
  // height 200. Edges in the wrong order give a negative size.
  result.width = static_cast<int>(
      static_cast<long long>(field(4, result.left + current.width)) - result.left);
  result.height = static_cast<int>(
      static_cast<long long>(field(5, result.top + current.height)) - result.top);
  return true;
}

LRESULT AnswerTpgCommand(const std::string& c, ITpgWindowOps& ops) {
  if (c == "IsMinimized") return ops.AppMinimized() ? 1 : 0;
  // A minimized application counts as neither maximized nor restored. Yes is -1 here but 1 for
  // IsMinimized, so a caller should test against 0.
  if (c == "IsMaximized") return !ops.AppMinimized() && ops.Maximized() ? -1 : 0;
  if (c == "IsRestored") return !ops.AppMinimized() && !ops.Maximized() ? -1 : 0;
  if (c == "IsFullscreen") return ops.Fullscreen() ? -1 : 0;
  if (c == "EnterFullscreen") {
    // The operation is a toggle, so the state is tested first; a repeated command changes nothing
    // and still answers 1.
    if (!ops.Fullscreen()) ops.ToggleFullscreen();
    return 1;
  }
  if (c == "LeaveFullscreen") {
    if (ops.Fullscreen()) ops.ToggleFullscreen();
    return 1;
  }
  if (c == "Minimize") {
    ops.MinimizeApp();
    return 1;
  }
  if (c == "Maximize") {
    ops.RestoreApp();
    ops.SetMaximized();
    return 1;
  }
  if (c == "Restore") {
    ops.RestoreApp();
    ops.SetNormal();
    return 1;
  }
  if (c == "GetWindowSize.Left") return ops.Bounds().left;
  if (c == "GetWindowSize.Top") return ops.Bounds().top;
  if (c == "GetWindowSize.Right") {
    TpgBounds b = ops.Bounds();
    return b.left + b.width;
  }
  if (c == "GetWindowSize.Bottom") {
    TpgBounds b = ops.Bounds();
    return b.top + b.height;
  }
  if (GetFieldA(c, 1, '|') == "SetWindowSize") {
    TpgBounds b;
    if (!ParseSetWindowSize(c, ops.Bounds(), b)) return 0;
    ops.SetBounds(b);
    return 1;
  }
  // An unknown command gets the same 0 as a "no" or a coordinate of zero.
  return 0;
}

std::string GamutName(int gamut) {
  switch (gamut) {
    case 0: return "BT.709";
    case 1: return "SMPTE C";
    case 2: return "EBU/PAL";
    case 3: return "BT.2020";
    case 4: return "DCI-P3";
    case -1: return "dynamically loaded 3DLUT";
    default: return "unknown 3DLUT";
  }
}

std::string BuildCaption(int gamut, const std::string& ipText) {
  if (ipText.empty()) return "Patternix  -  " + GamutName(gamut);
  return "Patternix  -  " + ipText + "  -  " + GamutName(gamut);
}

std::string ShortCaption(const std::string& ipText) {
  return "Patternix  -  " + ipText;
}

TpgBounds KeepReachable(TpgBounds b, const RECT& wa, const TpgBounds& fallback) {
  // Raising the area to the minimum size keeps the upper limit of the clamps below from falling
  // under the lower one, which std::clamp does not allow.
  const int waWidth = std::max<int>(kReachMinWidth, wa.right - wa.left);
  const int waHeight = std::max<int>(kReachMinHeight, wa.bottom - wa.top);
  if (b.width < kReachMinWidth) b.width = fallback.width;
  if (b.height < kReachMinHeight) b.height = fallback.height;
  b.width = std::clamp(b.width, kReachMinWidth, waWidth);
  b.height = std::clamp(b.height, kReachMinHeight, waHeight);
  // Enough of the caption to grab stays on the work area.
  const int grip = 100;
  // On an area from 0 to 1920, a window 800 wide may have its left edge from -700 to 1820, so 100
  // pixels stay on it.
  b.left = std::clamp(b.left, int(wa.left) - b.width + grip, std::max(int(wa.left), int(wa.right) - grip));
  b.top = std::clamp(b.top, int(wa.top), std::max(int(wa.top), int(wa.bottom) - 40));
  return b;
}

TpgBounds PlacePeerBounds(const TpgBounds& wanted, const RECT* monitor, const RECT& nearestWorkArea,
                          const TpgBounds& current) {
  return KeepReachable(wanted, monitor ? *monitor : nearestWorkArea, current);
}

bool IsWindows7OrNewer(DWORD major, DWORD minor) {
  return major > 6 || (major == 6 && minor >= 1);
}

bool ReadTpgSetting(const wchar_t* name, int& value) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kTpgKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // At most four bytes, whatever the value's type.
  DWORD data = 0, size = sizeof data;
  // A value longer than four bytes makes the query fail, and a shorter one leaves the remaining
  // bytes zero. On failure the caller's value keeps its default.
  LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  value = static_cast<int>(data);
  return true;
}

void WriteTpgSetting(const wchar_t* name, int value) {
  HKEY key;
  // The key is never created here: without it nothing is stored.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kTpgKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DWORD data = static_cast<DWORD>(value);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  RegCloseKey(key);
}
