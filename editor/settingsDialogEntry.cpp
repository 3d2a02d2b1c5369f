/*
 * Passes the open, is-open and query-end calls on to the installed table of function pointers,
 * which starts out as the real dialog's.
 */
#include "settingsDialogEntry.h"

#include "treeForm.h"

// The editor's dialog; tests install their own in its place.
namespace {
TSettingsDialogEntry gEntry{&TreeFormOpen, &TreeFormIsOpen, &TreeFormQueryEnd};
}

void (*OnLastSettingsDialogClosed)() = nullptr;

// Passing the returned table back in restores the earlier entry.
TSettingsDialogEntry SetSettingsDialogEntry(const TSettingsDialogEntry& entry) {
  TSettingsDialogEntry old = gEntry;
  gEntry = entry;
  return old;
}

void OpenSettingsDialog(const ZetPtr<IFolder>& settings, const std::string& ip, const std::wstring& pcName,
                        TApplySettingsProc applyProc, const std::string& lastKey, bool showActiveProfiles) {
  if (gEntry.open) gEntry.open(settings, ip, pcName, applyProc, lastKey, showActiveProfiles);
}

// Without an isOpen pointer the answer is false.
bool IsSettingsDialogOpen() { return gEntry.isOpen && gEntry.isOpen(); }

// A null queryEnd counts as consent, so a table without one does not keep the program running.
bool QuerySettingsDialogsEnd() { return !gEntry.queryEnd || gEntry.queryEnd(); }
