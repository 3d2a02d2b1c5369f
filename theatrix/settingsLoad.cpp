/*
 * Loads an export into a settings tree and opens the editor on it, passing SendSettings along as
 * the way to deliver changes.
 */
#include "settingsDialogEntry.h"
#include "settingsFetch.h"
#include "settingsIntf.h"
#include "theatrixRegistry.h"
#include "zetStrings.h"

bool OpenSettingsFromExport(const std::string& exportBytes, const std::string& ip, const std::wstring& pcName,
                            bool showActiveProfiles) {
  ZetPtr<IFolder> tree;
  LoadSettings(exportBytes, false, tree);
  if (!tree) return false;
  std::wstring key;
  // Without a stored value the key stays empty.
  GetRegString(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", L"LastSettingsKey", key);
  OpenSettingsDialog(tree, ip, pcName, SendSettings, WideToAnsiBytes(key.c_str()), showActiveProfiles);
  return true;
}
