/*
 * Restarts the program and carries the exception times over in a named shared-memory record. The
 * old process creates the new one suspended, writes the record under the new process's id, then
 * resumes it and ends. The new process finds the record by its own id, waits for the old one to
 * end and copies the times.
 */
#include "flRestart.h"

#include <cstdlib>
#include <cstring>

int64_t ExceptionTimeRing[kExceptionTimeRingSize] = {};

namespace {

#pragma pack(push, 1)
struct TRestartRecord {
  uint32_t oldProcessId;
  uint32_t mappingHandle;  // valid in the new process
  int64_t ring[kExceptionTimeRingSize];
};
#pragma pack(pop)
// 4 + 4 + 10 * 8 = 88 bytes; packing and fixed-width fields give 32-bit and 64-bit builds the same
// layout.
static_assert(sizeof(TRestartRecord) == 88, "the restart record is shared between processes");

constexpr UINT kRestartExitCode = 2;

void WriteRecord(const PROCESS_INFORMATION& pi) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TRestartRecord),
                                      RestartRecordName(pi.dwProcessId).c_str());
  if (!mapping) return;
  auto* rec = static_cast<TRestartRecord*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(TRestartRecord)));
  if (!rec) return;
  HANDLE forChild = nullptr;
  // The duplicate belongs to the new process, so the mapping outlives this one, whose own handles
  // close when it ends.
  DuplicateHandle(GetCurrentProcess(), mapping, pi.hProcess, &forChild, 0, FALSE, DUPLICATE_SAME_ACCESS);
  rec->oldProcessId = GetCurrentProcessId();
  // Kernel handles fit in 32 bits on both builds; the record keeps the 32-bit form.
  rec->mappingHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(forChild));
  memcpy(rec->ring, ExceptionTimeRing, sizeof(rec->ring));
  // This process ends right away; its own handles go with it.
}

}  // namespace

std::wstring RestartRecordName(DWORD processId) {
  wchar_t buf[40];
  swprintf(buf, 40, L"FaultlineRestart$%lx", static_cast<unsigned long>(processId));
  return buf;
}

void RestartProcess(const std::wstring& commandLine, bool hard) {
  // CreateProcessW may write into the command line, so it gets a modifiable copy.
  std::wstring cmd = commandLine.empty() ? std::wstring(GetCommandLineW()) : commandLine;
  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, folder, &si, &pi)) {
    WriteRecord(pi);
    ResumeThread(pi.hThread);
  }
  if (hard) TerminateProcess(GetCurrentProcess(), kRestartExitCode);
  std::exit(kRestartExitCode);
}

void TerminateWithExitCode() {
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}

void TakeOverRestartState() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, RestartRecordName(GetCurrentProcessId()).c_str());
  if (!mapping) return;
  auto* rec = static_cast<const TRestartRecord*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(TRestartRecord)));
  if (rec) {
    // Sign extension restores the handle's full width; the view and this function's own handle
    // still keep the mapping alive.
    if (rec->mappingHandle)
      CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(rec->mappingHandle))));
    // If the old process can no longer be opened, the wait is skipped and the times are still
    // copied.
    if (HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, rec->oldProcessId)) {
      WaitForSingleObject(parent, INFINITE);
      CloseHandle(parent);
    }
    memcpy(ExceptionTimeRing, rec->ring, sizeof(ExceptionTimeRing));
    UnmapViewOfFile(rec);
  }
  CloseHandle(mapping);
}
