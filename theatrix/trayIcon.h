// The notification-area icon: when it shows, when the program ends, and its mouse handling.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

constexpr UINT kTrayCallbackMessage = 1067;

bool AddTrayIcon(const std::string& tip, const std::string& iconName);
bool RemoveTrayIcon();
// Shows or removes the icon. Off the main thread it only hands the work to the main thread.
bool UpdateTrayIcon();

struct TTrayDecision {
  bool show = false;
  bool exit = false;  // nothing is left to show: the program should end
};
TTrayDecision DecideTrayIcon(int showTrayIcon, bool local, bool any, bool forced, bool editStart, bool dialogOpen);

void OnTrayMessage(WPARAM wParam, LPARAM lParam);
void OnTaskbarCreated(WPARAM wParam, LPARAM lParam);

// The window that owns the icon and receives the program's messages; made on the main thread.
HWND CreateTrayWindow();
HWND TrayWindow();
using TTrayMessageHandler = void (*)(WPARAM, LPARAM);
void RegisterTrayMessage(UINT message, TTrayMessageHandler handler);
// Asks the main thread to run UpdateTrayIcon (any thread).
void PostTrayUpdate();

void ShowTrayMenuNow(bool leftClick);

// Set when the tray program decided to end; the message loop then stops.
bool TrayExitRequested();
