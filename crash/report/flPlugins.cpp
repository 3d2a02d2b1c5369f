#include "flPlugins.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace {

std::mutex gPluginLock;
std::vector<TBugReportPlugin> gPlugins;
int gStandardCount = 0;

}  // namespace

void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginProc proc,
                        bool ownSection) {
  std::lock_guard<std::mutex> lock(gPluginLock);
  gPlugins.push_back({name, description, proc, ownSection});
}

void RemoveBugReportPlugin(TBugReportPluginProc proc) {
  std::lock_guard<std::mutex> lock(gPluginLock);
  for (size_t i = 0; i < gPlugins.size(); ++i)
    if (gPlugins[i].proc == proc) {
      gPlugins.erase(gPlugins.begin() + ptrdiff_t(i));
      return;
    }
}

bool FindBugReportPlugin(const std::wstring& name, TBugReportPlugin& plugin) {
  std::lock_guard<std::mutex> lock(gPluginLock);
  for (const TBugReportPlugin& p : gPlugins)
    if (_wcsicmp(p.name.c_str(), name.c_str()) == 0) {
      plugin = p;
      return true;
    }
  return false;
}

void RegisterStandardPlugins() {
  if (gStandardCount++ != 0) return;
  AddBugReportPlugin(L"hardware", L"list of installed hardware", &ListHardware, true);
  AddBugReportPlugin(L"processes", L"list of running processes", &ListProcesses, true);
  AddBugReportPlugin(L"modules", L"list of loaded modules", &ListModules, true);
}

void UnregisterStandardPlugins() {
  if (gStandardCount == 0 || --gStandardCount != 0) return;
  RemoveBugReportPlugin(&ListModules);
  RemoveBugReportPlugin(&ListProcesses);
  RemoveBugReportPlugin(&ListHardware);
}
