// Report plug-ins: named text procedures that add a section (or a header field) to every bug
// report, and the three that every program carries ("hardware", "processes", "modules").
#pragma once
#include <string>

using TBugReportPluginProc = std::wstring (*)();

struct TBugReportPlugin {
  std::wstring name, description;
  TBugReportPluginProc proc = nullptr;
  bool ownSection = true;
};

void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginProc proc,
                        bool ownSection);
void RemoveBugReportPlugin(TBugReportPluginProc proc);
// By name, case ignored.
bool FindBugReportPlugin(const std::wstring& name, TBugReportPlugin& plugin);

// Start-up registers the three in the order hardware, processes, modules; shutdown removes them.
// Counted: only the first registration and the last removal act.
void RegisterStandardPlugins();
void UnregisterStandardPlugins();

std::wstring ListHardware();
std::wstring ListProcesses();
std::wstring ListModules();
