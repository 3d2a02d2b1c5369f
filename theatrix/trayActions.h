// The tray program's answers to its menu and to the tray icon settings dialog.
#pragma once
#include "trayMenu.h"

TTrayMenuActions TrayMenuActions();
void ToggleLanAccess();
void UpdateAutostart();
void OnTrayIconSettingChanged(int newShowTrayIcon);
// The tray icon settings dialog's entry (showTrayIcon, onChanged); tests may replace it.
using TShowTrayIconSettings = void (*)(int showTrayIcon, void (*onChanged)(int));
void SetShowTrayIconSettings(TShowTrayIconSettings entry);
