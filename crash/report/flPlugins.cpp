/*
 * Keeps the process-wide list of report plug-ins and runs the text procedure of one of them.
 * Adding, removing and finding take the same lock; a lookup hands out a copy, so calling a plug-in
 * needs neither the lock nor the list. The three standard sections enter through the same add
 * path, guarded by a count of registrations.
 */
#include "flPlugins.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "flBase.h"
#include "flStall.h"
#include "zetStrings.h"

namespace {

TFLMutex gPluginLock;
std::vector<TBugReportPlugin> gPlugins;
int gStandardCount = 0;

void AddPlugin(TBugReportPlugin plugin) {
  std::lock_guard<TFLMutex> lock(gPluginLock);
  gPlugins.push_back(std::move(plugin));
}

}  // namespace

// The type of proc picks the overload, and each overload fills a different field;
// CallBugReportPlugin later tells the form by which field is set.
void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginW proc,
                        bool ownSection) {
  AddPlugin({.name = name, .description = description, .procOldW = proc, .ownSection = ownSection});
}

void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginA proc,
                        bool ownSection) {
  AddPlugin({.name = name, .description = description, .procOldA = proc, .ownSection = ownSection});
}

void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginExW proc,
                        bool ownSection) {
  AddPlugin({.name = name, .description = description, .procNewW = proc, .ownSection = ownSection});
}

void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginExA proc,
                        bool ownSection) {
  AddPlugin({.name = name, .description = description, .procNewA = proc, .ownSection = ownSection});
}

void RemoveBugReportPlugin(const std::wstring& name) {
  std::lock_guard<TFLMutex> lock(gPluginLock);
  for (size_t i = 0; i < gPlugins.size(); ++i)
    if (gPlugins[i].name == name) {
      // Erasing shifts the later entries down, so the loop ends here; a second plug-in of the same
      // name stays and is found from then on.
      gPlugins.erase(gPlugins.begin() + ptrdiff_t(i));
      return;
    }
}

bool FindBugReportPlugin(const std::wstring& name, TBugReportPlugin& plugin) {
  const TTakeOverLock<TFLMutex> lock(gPluginLock, L"plug-ins");
  // False can also mean that the lock was not had, so it does not prove the name unknown; plugin
  // is then left unchanged.
  if (!lock.Held()) return false;
  for (const TBugReportPlugin& p : gPlugins)
    if (_wcsicmp(p.name.c_str(), name.c_str()) == 0) {
      plugin = p;
      return true;
    }
  return false;
}

std::wstring CallBugReportPlugin(const TBugReportPlugin& plugin, IFLException* exception) {
  if (plugin.procOldA) return AnsiToWide(plugin.procOldA());
  if (plugin.procOldW) return plugin.procOldW();
  if (plugin.procNewA) return AnsiToWide(plugin.procNewA(exception));
  if (plugin.procNewW) return plugin.procNewW(exception);
  return {};
}

void RegisterStandardPlugins() {
  if (gStandardCount++ != 0) return;
  AddBugReportPlugin(L"hardware", L"list of installed hardware", &ListHardware, true);
  AddBugReportPlugin(L"processes", L"list of running processes", &ListProcesses, true);
  AddBugReportPlugin(L"modules", L"list of loaded modules", &ListModules, true);
}

void UnregisterStandardPlugins() {
  // Testing for zero first keeps the count from going negative. After two registrations, the first
  // call here takes 2 to 1 and returns, the second reaches 0 and removes the three.
  if (gStandardCount == 0 || --gStandardCount != 0) return;
  RemoveBugReportPlugin(L"modules");
  RemoveBugReportPlugin(L"processes");
  RemoveBugReportPlugin(L"hardware");
}
