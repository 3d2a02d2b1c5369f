// Loading faultKit.dll into a running program (CreateRemoteThread with LoadLibraryW), running
// its exports there, and the report file the programs write.
#pragma once
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crashBoxDriver.h"
#include "testSupport.h"

namespace faultkit {

// The programs' bug report file: "Ravelo - crash report.txt" on the desktop.
inline std::wstring ReportFile() {
  wchar_t desktop[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop);
  return std::wstring(desktop) + L"\\Ravelo - crash report.txt";
}

inline std::string ReadFileText(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts a program of ours. Unattended, it saves each crash report without a dialog (the checks
// read the report file); otherwise its crash dialog waits for an answer.
inline bool StartProgram(testsupport::Child& child, const std::wstring& program, bool unattended) {
  SetEnvironmentVariableW(L"FAULTLINE_UNATTENDED", unattended ? L"1" : nullptr);
  const bool started = child.Start(program, L"");
  SetEnvironmentVariableW(L"FAULTLINE_UNATTENDED", nullptr);
  return started;
}

// Runs a routine in the program and answers its exit code (0xDEAD when it did not end).
inline DWORD RunRemote(HANDLE process, void* start, void* parameter) {
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(start), parameter,
                                     0, nullptr);
  if (!thread) return 0xDEAD;
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

// Loads faultKit.dll into the program and answers the program's address of one of its exports.
inline void* InjectKit(HANDLE process, const char* exportName) {
  const std::wstring path = testsupport::ExeDir() + L"faultKit.dll";
  const SIZE_T bytes = (path.size() + 1) * sizeof(wchar_t);
  void* remotePath = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
  if (!remotePath || !WriteProcessMemory(process, remotePath, path.c_str(), bytes, nullptr)) return nullptr;
  RunRemote(process, reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")),
            remotePath);
  VirtualFreeEx(process, remotePath, 0, MEM_RELEASE);
  HMODULE local = LoadLibraryW(path.c_str());
  if (!local) return nullptr;
  const auto offset = reinterpret_cast<uintptr_t>(GetProcAddress(local, exportName)) - reinterpret_cast<uintptr_t>(local);
  FreeLibrary(local);
  HMODULE modules[512] = {};
  DWORD needed = 0;
  if (!EnumProcessModules(process, modules, sizeof modules, &needed)) return nullptr;
  for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
    wchar_t name[MAX_PATH] = {};
    GetModuleBaseNameW(process, modules[i], name, MAX_PATH);
    if (lstrcmpiW(name, L"faultKit.dll") == 0) return reinterpret_cast<char*>(modules[i]) + offset;
  }
  return nullptr;
}

// Loads the kit and runs one of its exports in the program; 0xDEAD when that was not possible.
// The window exports take the thread whose window gets the fault: the program's main thread.
inline DWORD RunKit(const testsupport::Child& child, const char* exportName) {
  void* start = InjectKit(child.Process(), exportName);
  return start ? RunRemote(child.Process(), start, reinterpret_cast<void*>(uintptr_t{child.MainThreadId()})) : 0xDEAD;
}

// Waits until the program's main thread has made a top-level window (the one the window
// exports fault on); a program slow to start may take long.
inline bool WaitForMainThreadWindow(const testsupport::Child& child, DWORD timeoutMs = 30000) {
  return testsupport::WaitFor([&] {
    bool any = false;
    EnumThreadWindows(child.MainThreadId(), [](HWND, LPARAM lp) -> BOOL {
      *reinterpret_cast<bool*>(lp) = true;
      return FALSE;
    }, reinterpret_cast<LPARAM>(&any));
    return any;
  }, timeoutMs);
}

// One fault the kit makes in a program and what must follow.
struct KitCase {
  const char* kitExport;
  DWORD kitResult;   // the export's own exit code
  bool programEnds;  // with exit code 1; else it lives on
  const char* exceptClass;
  const char* message;
};

inline std::string KitCaseName(const testing::TestParamInfo<KitCase>& info) { return info.param.kitExport; }

// Starts the program, waits for its window, makes the fault and checks the decision and the one
// report in the bug report file; the program is closed afterwards when it lives on.
inline void CheckKitCase(const std::wstring& program, const KitCase& c) {
  DeleteFileW(ReportFile().c_str());
  testsupport::Child child;
  ASSERT_TRUE(StartProgram(child, program, true));
  ASSERT_TRUE(WaitForMainThreadWindow(child)) << "no window";
  EXPECT_EQ(RunKit(child, c.kitExport), c.kitResult);
  if (c.programEnds) {
    DWORD code = 0;
    ASSERT_TRUE(child.Wait(30000, &code)) << "the program did not end";
    EXPECT_EQ(code, 1u);
  } else {
    EXPECT_TRUE(testsupport::WaitFor([] { return !ReadFileText(ReportFile()).empty(); }, 20000)) << "no report";
    EXPECT_EQ(WaitForSingleObject(child.Process(), 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
    if (HWND w = testsupport::FindProcessWindow(child.Pid(), L"", 1000)) PostMessageW(w, WM_CLOSE, 0, 0);
    if (!child.Wait(10000)) child.Kill();
  }
  const std::string report = ReadFileText(ReportFile());
  DeleteFileW(ReportFile().c_str());
  std::string exe(program.begin(), program.end());
  EXPECT_NE(report.find(std::string("exception class    : ") + c.exceptClass), std::string::npos) << report;
  EXPECT_NE(report.find(c.message), std::string::npos) << report;
  EXPECT_NE(report.find("executable         : " + exe), std::string::npos) << report;
  EXPECT_NE(report.find("exception number   : 1\r\n"), std::string::npos) << "one report: " << report;
}

// With someone at the screen: a main-thread access violation shows the crash dialog (saved as
// the screenshot `shot`) with continue disabled; closing it ends the program with exit code 1
// and the report saved in the bug report file.
inline void CheckCrashBoxCloses(const std::wstring& program, const wchar_t* shot) {
  DeleteFileW(ReportFile().c_str());
  testsupport::Child child;
  ASSERT_TRUE(StartProgram(child, program, false));
  ASSERT_TRUE(WaitForMainThreadWindow(child)) << "no window";
  EXPECT_EQ(RunKit(child, "FaultKitWindowFault"), 0u);
  HWND box = testsupport::WaitForClassWindow(child.Pid(), testsupport::kBoxClass);
  ASSERT_NE(box, nullptr) << "no crash dialog";
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(box, 100 + testsupport::boxContinue)))
      << "a main-thread access violation cannot continue";
  EXPECT_FALSE(testsupport::SaveWindowPng(box, shot).empty());
  EXPECT_EQ(WaitForSingleObject(child.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the dialog waits for an answer";
  testsupport::ClickBoxButton(box, testsupport::boxClose);
  DWORD code = 0;
  ASSERT_TRUE(child.Wait(30000, &code)) << "the program did not end";
  EXPECT_EQ(code, 1u);
  const std::string report = ReadFileText(ReportFile());
  DeleteFileW(ReportFile().c_str());
  const std::string exe(program.begin(), program.end());
  EXPECT_NE(report.find("Write of address $20."), std::string::npos) << report.substr(0, 2000);
  EXPECT_NE(report.find("executable         : " + exe), std::string::npos) << report.substr(0, 2000);
}

}  // namespace faultkit
