// Running tests/fakes/faultKid for one kind and reading what it left: the report file, the
// faulting thread's id it wrote beside it, and the report's sections.
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

// Runs the kid for one kind with AutoClose, AutoRestart and show setting; answers its exit
// code (99 when it did not start or end) and fills the report text and the faulting thread.
inline DWORD RunKid(const std::wstring& kind, const std::wstring& settings, std::string& text, std::string& tid,
             std::wstring* reportPath = nullptr) {
  const std::wstring report = MakeTempDir(kind) + L"report.txt";
  const ChildResult r = RunChild(L"faultKid.exe", kind + L" \"" + report + L"\" " + settings, 60000);
  text = ReadFileText(report);
  tid = HexId(FaultingThread(report));
  if (reportPath) *reportPath = report;
  return r.started && !r.timedOut ? r.exitCode : 99;
}
