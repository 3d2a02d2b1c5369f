// startupKid <result file>: starts crash handling as the programs do and writes what start-up
// installed, each 0 or 1: "filter=" the unhandled-exception filter changed, "vectored=" the
// engine's vectored handler saw an exception, "threads=" the process has more threads,
// "imports=" the program's import slots of CreateThread and GetMessageW were redirected,
// "terminate=" the terminate handler changed; after shutdown "kept=" the filter is the one from
// before start-up. Built with settings that are on, settings that are off, and without any.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <exception>
#include <string>

#include "flHandler.h"

namespace {

int ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    count += te.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snap);
  return count;
}

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(filter);
  return filter;
}

constexpr DWORD kProbeCode = 0xE0505242;

LONG CALLBACK LastHandler(EXCEPTION_POINTERS* p) {
  return p->ExceptionRecord->ExceptionCode == kProbeCode ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

// Whether a vectored handler of the engine saw an exception: it keeps the thread's last one. The
// handler keeps nothing for a thread that has no state yet (it never allocates), so a throw
// first gives this thread one, and the throw's own facts are forgotten before the probe.
bool EngineSawException() {
  try {
    throw 1;
  } catch (...) {
  }
  ForgetThreadException();
  PVOID last = AddVectoredExceptionHandler(0, &LastHandler);
  RaiseException(kProbeCode, 0, 0, nullptr);
  RemoveVectoredExceptionHandler(last);
  return ThreadExceptFacts().lastContext != nullptr;
}

// The program's own import slots (what a call through the import table reaches) against the
// exports of the system libraries.
bool ImportsRedirected() {
  const auto createThread = reinterpret_cast<void*>(&CreateThread);
  const auto getMessage = reinterpret_cast<void*>(&GetMessageW);
  return createThread != reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateThread")) ||
         getMessage != reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetMessageW"));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 3;
  const LPTOP_LEVEL_EXCEPTION_FILTER filter = CurrentFilter();
  const std::terminate_handler terminate = std::get_terminate();
  const int threads = ThreadCount();
  StartCrashHandling();
  Sleep(100);  // threads that start-up made are running
  char text[160];
  snprintf(text, sizeof text, "filter=%d vectored=%d threads=%d imports=%d terminate=%d", CurrentFilter() != filter,
           EngineSawException(), ThreadCount() > threads, ImportsRedirected(),
           std::get_terminate() != terminate);
  StopCrashHandling();
  std::string result = std::string(text) + " kept=" + (CurrentFilter() == filter ? "1" : "0");
  FILE* f = _wfopen(argv[1], L"wb");
  if (!f) return 3;
  fwrite(result.data(), 1, result.size(), f);
  fclose(f);
  return 0;
}
