// The pure rules of the main window: remote text commands, captions, the keep-reachable rule for
// window positions, and the registry values under Software\pelmor\Ravelo.
#pragma once
#include <windows.h>

#include <string>

#include "foreignText.h"

struct TpgBounds {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const TpgBounds&) const = default;
};

// What a text command needs to know of and do to the window.
class ITpgWindowOps {
 public:
  virtual bool AppMinimized() = 0;  // the application window is iconic
  virtual bool Maximized() = 0;
  virtual bool Fullscreen() = 0;
  virtual TpgBounds Bounds() = 0;
  virtual void ToggleFullscreen() = 0;  // sends the toggle message
  virtual void MinimizeApp() = 0;
  virtual void RestoreApp() = 0;
  virtual void SetMaximized() = 0;
  virtual void SetNormal() = 0;
  virtual void SetBounds(const TpgBounds& b) = 0;

 protected:
  ~ITpgWindowOps() = default;
};

// Answers one text command (exact, case-sensitive) and carries out its effect.
LRESULT AnswerTpgCommand(const std::string& command, ITpgWindowOps& ops);

// "SetWindowSize|l|t|r|b": the new bounds; the right and bottom fields are edges, not sizes.
// False when the text does not have exactly five fields.
bool ParseSetWindowSize(const std::string& command, const TpgBounds& current, TpgBounds& result);

// Captions.
std::string GamutName(int gamut);
std::string BuildCaption(int gamut, const std::string& ipText);
std::string ShortCaption(const std::string& ipText);

// Moves and sizes a window so that its caption lies on the given work area, where the user can
// grab it. A size too small to hold anything takes the fallback's size; no size exceeds the area.
TpgBounds KeepReachable(TpgBounds b, const RECT& workArea, const TpgBounds& fallback);
inline constexpr int kReachMinWidth = 120, kReachMinHeight = 80;

// Where a calibration client's "SetWindowSize" puts the window. A request that lies on a
// monitor is obeyed within that monitor's rectangle (monitor not null), taskbar or not: the
// client sizes the window to the screen it measures. One that touches no monitor is kept
// reachable on the nearest work area, as a restored position is.
TpgBounds PlacePeerBounds(const TpgBounds& wanted, const RECT* monitor, const RECT& nearestWorkArea,
                          const TpgBounds& current);

bool IsWindows7OrNewer(DWORD major, DWORD minor);

// Registry values under HKEY_CURRENT_USER\Software\pelmor\Ravelo.
extern const wchar_t kTpgKey[];
bool ReadTpgSetting(const wchar_t* name, int& value);
void WriteTpgSetting(const wchar_t* name, int value);
