// Running tests/fakes/faultKid for one kind and reading what it left: the report file, the
// faulting thread's id and the fault's site it wrote beside it, and the report's sections; and
// the checks that every fault kind's report must pass.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "flReportFile.h"
#include "testSupport.h"

using namespace testsupport;

inline std::string ReadFileText(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string HexId(unsigned long id) {
  char buf[16];
  snprintf(buf, sizeof buf, "$%lx", id);
  return buf;
}

// The faulting thread's id as the kid wrote it ("<kind> <id>").
inline unsigned long FaultingThread(const std::wstring& reportFile) {
  std::istringstream s(ReadFileText(reportFile + L".tid"));
  std::string kind;
  unsigned long id = 0;
  s >> kind >> id;
  return id;
}

// The first section of the report after its header: the faulting thread's.
inline std::string FirstSection(const std::string& report, std::string& name) {
  const size_t start = report.find("\r\n\r\n");
  if (start == std::string::npos) return {};
  const size_t nameEnd = report.find("\r\n", start + 4);
  name = report.substr(start + 4, nameEnd - start - 4);
  const size_t end = report.find("\r\n\r\n", nameEnd);
  return report.substr(nameEnd + 2, end == std::string::npos ? std::string::npos : end - nameEnd - 2);
}

// A section's lines.
inline std::vector<std::string> SectionLines(const std::string& section) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < section.size()) {
    const size_t end = section.find("\r\n", at);
    lines.push_back(section.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// The lines of a report's module list ("address name version folder"), each with its name and
// version.
struct ModuleLine {
  std::string line, name, version;
};
inline std::vector<ModuleLine> ModuleLines(const std::string& report) {
  std::vector<ModuleLine> modules;
  for (const std::string& l : SectionLines(report)) {
    std::istringstream words(l);
    std::string address, name, version;
    words >> address >> name >> version;
    if (address.size() != 2 * sizeof(void*) || address.find_first_not_of("0123456789abcdef") != std::string::npos ||
        name.find('.') == std::string::npos)
      continue;
    modules.push_back({l, name, version});
  }
  return modules;
}

// Index of the first line that names the function, or -1.
inline int LineOf(const std::vector<std::string>& lines, const std::string& function) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(function) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// Where the kid said its fault or throw stands: "<source file> <line>" (empty when it did not).
inline std::string FaultSite(const std::wstring& reportFile) {
  std::string site = ReadFileText(reportFile + L".site");
  while (!site.empty() && (site.back() == '\n' || site.back() == '\r')) site.pop_back();
  return site;
}

// The source file and absolute line that a report line of a call stack names, as
// "<file> <line>" (address, offset, module, file, absolute line, relative line, function);
// empty when the line has none.
inline std::string FrameSite(const std::string& frame) {
  std::istringstream s(frame);
  std::string word, file;
  while (s >> word) {
    if (!file.empty() && !word.empty() && word.find_first_not_of("0123456789") == std::string::npos)
      return file + " " + word;
    file = word.find('.') != std::string::npos && word.find(".exe") == std::string::npos &&
                   word.find(".dll") == std::string::npos
               ? word
               : std::string();
  }
  return {};
}

// Runs the kid for one kind with AutoClose, AutoRestart and show setting; answers its exit
// code (99 when it did not start or end within boundMs, when it is killed) and fills the
// report text and the faulting thread. An earlier kind runs first into the same report file.
inline DWORD RunKid(const std::wstring& kind, const std::wstring& settings, std::string& text, std::string& tid,
             std::wstring* reportPath = nullptr, const wchar_t* earlier = nullptr, DWORD boundMs = 60000,
             const std::wstring& runName = L"") {
  std::wstring tag = kind + L"_" + settings + runName;
  for (wchar_t& c : tag)
    if (c == L' ') c = L'_';
  const std::wstring report = MakeTempDir(tag) + L"report.txt";
  if (earlier) {
    RunChild(L"faultKid.exe", std::wstring(earlier) + L" \"" + report + L"\" " + settings, 60000);
    DeleteFileW((report + L".tid").c_str());  // the faulting thread is the later run's
  }
  const ChildResult r = RunChild(L"faultKid.exe", kind + L" \"" + report + L"\" " + settings, boundMs);
  text = ReadFileText(report);
  tid = HexId(FaultingThread(report));
  if (reportPath) *reportPath = report;
  return r.started && !r.timedOut ? r.exitCode : 99;
}

// ---- one fault kind and what its report must say ----

struct FaultKind {
  const wchar_t* kind;
  const wchar_t* settings;  // autoClose autoRestart showSetting
  DWORD exitCode;           // 0: the program went on, 1: it closed
  const char* exceptClass;  // nullptr: no report at all
  const char* message;      // as shown; "*" stands for any text (an address)
  const char* topFunction;  // the frame of the fault or throw
  bool mainThread;
  // A code that the kid raises as the system does: the system's raising routine is the first
  // frame, the kid's call of it the next.
  const char* raisedBy = nullptr;
  const char* deeperFrame = nullptr;  // a frame further down that the trace must reach
  int faults = 1;                     // the kid's reported faults; the report file holds the last one's
                                      // (0: many at once, whose reports may be saved in any order)
  const wchar_t* earlier = nullptr;   // a kind run first into the same report file
  DWORD boundMs = 60000;              // the longest the kid may run before it is killed
};

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

inline void PrintTo(const FaultKind& row, std::ostream* out) { *out << Narrow(row.kind); }

// A row's test name: "<kind>_<exit code>".
inline std::string KindTestName(const FaultKind& row) { return Narrow(row.kind) + "_" + std::to_string(row.exitCode); }

// The kid's access violation: a write of address $10 in its own code.
inline const char* const kKidAccessViolation =
    "Access violation at address $* in module 'faultKid.exe'. Write of address $10.";

// What one run of the kid left.
struct KidRun {
  DWORD exitCode = 99;
  DWORD ms = 0;  // start to exit
  std::string text, tid, site;
  std::wstring report;
};

// runName tells runs of the same kind apart: each gets its own report file.
inline KidRun RunKind(const wchar_t* kind, const wchar_t* settings, const wchar_t* earlier = nullptr,
                      DWORD boundMs = 60000, const std::wstring& runName = L"") {
  KidRun run;
  const DWORD start = GetTickCount();
  run.exitCode = RunKid(kind, settings, run.text, run.tid, &run.report, earlier, boundMs, runName);
  run.ms = GetTickCount() - start;
  run.site = FaultSite(run.report);
  return run;
}

// The text matches the pattern, "*" standing for any run of characters.
inline bool Matches(const std::string& text, const std::string& pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  const std::string rest = pattern.substr(star + 1);
  for (size_t at = star; at <= text.size(); ++at)
    if (Matches(text.substr(at), rest)) return true;
  return false;
}

// The run's report names the kind (class and message as shown, exactly one report, the faulting
// thread's section first), its first frame names the kid's function and the file and line that
// the kid wrote as the fault's site, and the program went on or closed as the row says.
inline void ExpectReportOfKind(const FaultKind& c, const KidRun& run) {
  EXPECT_EQ(run.exitCode, c.exitCode) << "(exit code 99 means it never ended)";
  if (!c.exceptClass) {
    EXPECT_TRUE(run.text.empty()) << run.text;
    return;
  }
  ASSERT_FALSE(run.text.empty()) << "no report";
  const std::wstring wide(run.text.begin(), run.text.end());
  EXPECT_EQ(Narrow(ReportHeaderField(wide, L"exception class")), c.exceptClass);
  const std::string shown = Narrow(ReportHeaderField(wide, L"exception message"));
  EXPECT_TRUE(Matches(shown, c.message)) << "message: " << shown;
  if (c.faults) EXPECT_EQ(ReportHeaderField(wide, L"exception number"), std::to_wstring(c.faults)) << "one report a fault";

  std::string name;
  const std::vector<std::string> lines = SectionLines(FirstSection(run.text, name));
  if (c.faults)
    EXPECT_EQ(name, c.mainThread ? "main thread (" + run.tid + "):" : "thread " + run.tid + ":") << run.text;
  else
    EXPECT_TRUE(Matches(name, "thread $*:")) << run.text;
  size_t frame = 0;
  if (c.raisedBy) {
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.raisedBy), std::string::npos) << lines[0];
    frame = 1;
  }
  ASSERT_GT(lines.size(), frame) << run.text;
  const std::string& top = lines[frame];
  EXPECT_NE(top.find("faultKid.exe"), std::string::npos) << top;
  EXPECT_NE(top.find(c.topFunction), std::string::npos) << top;
  ASSERT_FALSE(run.site.empty()) << "the kid told no site";
  EXPECT_EQ(FrameSite(top), run.site) << "the first frame names the line of the fault: " << top;
  if (c.deeperFrame) {
    EXPECT_GT(LineOf(lines, c.deeperFrame), static_cast<int>(frame)) << run.text;
  }
}
