// Running tests/fakes/faultKid for one kind and reading what it left: the report file, the
// faulting thread's id it wrote beside it, and the report's sections.
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
// code (99 when it did not start or end) and fills the report text and the faulting thread.
inline DWORD RunKid(const std::wstring& kind, const std::wstring& settings, std::string& text, std::string& tid,
             std::wstring* reportPath = nullptr) {
  std::wstring tag = kind + L"_" + settings;
  for (wchar_t& c : tag)
    if (c == L' ') c = L'_';
  const std::wstring report = MakeTempDir(tag) + L"report.txt";
  const ChildResult r = RunChild(L"faultKid.exe", kind + L" \"" + report + L"\" " + settings, 60000);
  text = ReadFileText(report);
  tid = HexId(FaultingThread(report));
  if (reportPath) *reportPath = report;
  return r.started && !r.timedOut ? r.exitCode : 99;
}
