// Program-wide state of the tray program, shared by its units (main thread unless noted).
#pragma once
#include <windows.h>
#include <atomic>
#include <string>

extern std::atomic<int> ShowTrayIcon;          // 0 never, 1 local instance, 2 any instance, 3 always
extern std::atomic<bool> ForcedTrayIcon;       // show the icon whatever ShowTrayIcon says
extern std::atomic<bool> EditStartRunning;     // a start with an edit word is being served
extern std::atomic<bool> TraySettingsOpen;     // the tray icon settings dialog is open

// Work on the main thread that must not be cut short by the program ending: a settings fetch
// or save, a message box, a menu or a dialog. While any runs, the end is put off.
class TBusyScope {
 public:
  TBusyScope();
  ~TBusyScope();
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
};
bool ProgramBusy();
// Called when the last busy scope closes (the program re-checks whether it should end).
extern void (*OnProgramIdle)();

// A message box of the tray program (through the prompts interface); it counts as busy. One
// without owner comes up topmost and in front.
int TheatrixMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);

extern const wchar_t kFetchCaption[];   // "zet home cinema control..."
extern const wchar_t kPlayerCaption[];  // "zet* home cinema control..."
