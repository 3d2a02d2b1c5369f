// Report plug-ins: named text procedures that add a section (or a header field) to every bug
// report, and the three that every program carries ("hardware", "processes", "modules").
#pragma once
#include <string>

class IFLException;

// The four forms of a plug-in's text procedure: 8-bit or wide text, without or with the
// exception whose report asks.
using TBugReportPluginA = std::string (*)();
using TBugReportPluginW = std::wstring (*)();
using TBugReportPluginExA = std::string (*)(IFLException* exception);
using TBugReportPluginExW = std::wstring (*)(IFLException* exception);

struct TBugReportPlugin {
  std::wstring name, description;
  // One of the four is set.
  TBugReportPluginA procOldA = nullptr;
  TBugReportPluginW procOldW = nullptr;
  TBugReportPluginExA procNewA = nullptr;
  TBugReportPluginExW procNewW = nullptr;
  bool ownSection = true;
};

// Appends a plug-in (no duplicate check).
void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginW proc,
                        bool ownSection);
void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginA proc,
                        bool ownSection);
void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginExW proc,
                        bool ownSection);
void AddBugReportPlugin(const std::wstring& name, const std::wstring& description, TBugReportPluginExA proc,
                        bool ownSection);
// Removes the first plug-in of exactly this name (letter case counts); an unknown name changes
// nothing.
void RemoveBugReportPlugin(const std::wstring& name);
// By name, case ignored.
bool FindBugReportPlugin(const std::wstring& name, TBugReportPlugin& plugin);
// The plug-in's text from the first procedure that is set, in the order procOldA, procOldW,
// procNewA, procNewW; 8-bit text is read in the ANSI code page.
std::wstring CallBugReportPlugin(const TBugReportPlugin& plugin, IFLException* exception);

// Start-up registers the three in the order hardware, processes, modules; shutdown removes them.
// Counted: only the first registration and the last removal act.
void RegisterStandardPlugins();
void UnregisterStandardPlugins();
// At the engine's start: what the three need once is found and loaded then, never during a
// report (the hardware list's library only when plugins, the settings' "|"-list, names it).
void PrepareStandardPlugins(const std::wstring& plugins);

std::wstring ListHardware();
std::wstring ListProcesses();
std::wstring ListModules();
