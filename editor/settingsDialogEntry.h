// The settings editor's entry points as the tray program calls them. The editor's dialog
// unit provides the implementation; tests replace it with their own.
#pragma once
#include <windows.h>
#include <string>

#include "zetRef.h"

class IFolder;

// The editor's save procedure: (dialog window, IP address, settings blob) -> delivered.
using TApplySettingsProc = bool (*)(HWND window, const std::string& ip, const std::string& blob);

struct TSettingsDialogEntry {
  void (*open)(const ZetPtr<IFolder>& settings, const std::string& ip, const std::wstring& pcName,
               TApplySettingsProc applyProc, const std::string& lastKey, bool showActiveProfiles) = nullptr;
  bool (*isOpen)() = nullptr;
  // The program is about to end: every open dialog that holds edits not applied yet asks
  // whether to save them. False when the user keeps the program running.
  bool (*queryEnd)() = nullptr;
};

// Installs the implementation; returns the one it replaces.
TSettingsDialogEntry SetSettingsDialogEntry(const TSettingsDialogEntry& entry);

void OpenSettingsDialog(const ZetPtr<IFolder>& settings, const std::string& ip, const std::wstring& pcName,
                        TApplySettingsProc applyProc, const std::string& lastKey, bool showActiveProfiles);
bool IsSettingsDialogOpen();
// Asks the open dialogs before the program ends (see queryEnd); true when it may end.
bool QuerySettingsDialogsEnd();

// Runs when the last open settings dialog has closed; empty at start.
extern void (*OnLastSettingsDialogClosed)();
