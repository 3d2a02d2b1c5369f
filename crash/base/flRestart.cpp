#include "flRestart.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "flBase.h"
#include "flBounds.h"
#include "flStall.h"
#include "flThreadSlots.h"

int64_t ExceptionTimeRing[kExceptionTimeRingSize] = {};

namespace {

#pragma pack(push, 1)
struct TRestartRecord {
  uint32_t oldProcessId;
  uint32_t mappingHandle;  // valid in the new process
  int64_t ring[kExceptionTimeRingSize];
};
#pragma pack(pop)
static_assert(sizeof(TRestartRecord) == 88, "the restart record is shared between processes");

// The record's name can be guessed, so a block of that name that this process did not make
// is never trusted: the writer stamps its block behind the 88 bytes, the reader wants the stamp.
constexpr uint32_t kRecordMagic = 0x53524C46;  // "FLRS"
constexpr DWORD kBlockSize = sizeof(TRestartRecord) + sizeof(uint32_t);

constexpr UINT kRestartExitCode = 2;

DWORD ParentProcessId() {
  DWORD parent = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof(pe);
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
    if (pe.th32ProcessID == GetCurrentProcessId()) {
      parent = pe.th32ParentProcessID;
      break;
    }
  CloseHandle(snap);
  return parent;
}

}  // namespace

bool WriteRestartRecord(const PROCESS_INFORMATION& pi) {
  SECURITY_ATTRIBUTES sa;
  SECURITY_DESCRIPTOR sd;
  InitOwnerSecurityAttributes(sa, sd);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, kBlockSize,
                                      RestartRecordName(pi.dwProcessId).c_str());
  if (!mapping) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Somebody else made a block of this name: leave it, the new process starts without history.
    CloseHandle(mapping);
    return false;
  }
  auto* block = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kBlockSize));
  if (!block) {
    CloseHandle(mapping);
    return false;
  }
  auto* rec = reinterpret_cast<TRestartRecord*>(block);
  HANDLE forChild = nullptr;
  DuplicateHandle(GetCurrentProcess(), mapping, pi.hProcess, &forChild, 0, FALSE, DUPLICATE_SAME_ACCESS);
  rec->oldProcessId = GetCurrentProcessId();
  // Kernel handles fit in 32 bits on both builds; the record keeps the 32-bit form.
  rec->mappingHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(forChild));
  memcpy(rec->ring, ExceptionTimeRing, sizeof(rec->ring));
  memcpy(block + sizeof(TRestartRecord), &kRecordMagic, sizeof(kRecordMagic));
  // This process ends right away; its own handles go with it.
  return true;
}

std::wstring RestartRecordName(DWORD processId) {
  wchar_t buf[40];
  swprintf(buf, 40, L"FaultlineRestart$%lx", static_cast<unsigned long>(processId));
  return buf;
}

namespace {

// A start the system refuses for a passing reason (a scanner that holds the program file for a
// moment, a machine short of memory or busy starting others) is tried again after a pause; the
// pauses bound the whole at under two seconds. One that names no program, folder or program
// format is not tried again: waiting does not make it there.
constexpr DWORD kStartRetryPauses[] = {250, 500, 1000};
static_assert(kStartRetryPauses[0] + kStartRetryPauses[1] + kStartRetryPauses[2] == kStartRetryPausesMs,
              "the table of bounds knows the pauses of a start");

bool IsLastingStartError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return true;
    default:
      return false;
  }
}

// ERROR_SUCCESS once the new process runs with its record; else the system's error of the last try.
DWORD StartNewProcess(const std::wstring& commandLine) {
  const std::wstring cmd = commandLine.empty() ? std::wstring(GetCommandLineW()) : commandLine;
  for (size_t attempt = 0;; ++attempt) {
    // CreateProcessW may write into the line it is given: each try gets a fresh copy.
    std::wstring line = cmd;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // The new process starts in this one's current folder, whatever its length.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
      WriteRestartRecord(pi);
      ResumeThread(pi.hThread);
      return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
    if (IsLastingStartError(error) || attempt == std::size(kStartRetryPauses)) return error;
    Sleep(kStartRetryPauses[attempt]);
  }
}

[[noreturn]] void EndForRestart(bool hard) {
  if (hard) TerminateProcess(GetCurrentProcess(), kRestartExitCode);
  std::exit(kRestartExitCode);
}

std::atomic<TProcessEndStep> gEndStep{nullptr};
// The thread that runs the end step; another end waits for it.
std::atomic<DWORD> gEndStepThread{0};
std::atomic<bool> gEndStepAwaitsReports{false};

}  // namespace

void SetProcessEndStep(TProcessEndStep step) { gEndStep = step; }

namespace {

// What a thread taking over goes without when the end step of another thread stays running: the
// sends that end awaits, and the reports it keeps.
const wchar_t kEndStepLeftOut[] = L"other reports' sends (the end step stayed held)";
// The longest another thread's end step is waited for (its own waits are bounded: see the engine).
constexpr DWORD kOtherEndPollMs = 50;
constexpr int kOtherEndPolls = int(kOtherEndStepMs / kOtherEndPollMs);

bool OtherEndOver(void*) { return gEndStepThread.load() == 0; }

// The threads that wait for the end step another thread runs. The running step stops waiting for
// what such a thread would have finished (the handling thread's own requests): that thread will
// not move before the step is over. A thread past the slots is only not noted.
constinit TThreadSlots<TThreadSlot, 8> gEndAwaiters;
struct TAwaitingEnd {
  TThreadSlot* slot = gEndAwaiters.Claim();
  TAwaitingEnd() = default;
  TAwaitingEnd(const TAwaitingEnd&) = delete;
  TAwaitingEnd& operator=(const TAwaitingEnd&) = delete;
  ~TAwaitingEnd() {
    if (slot) gEndAwaiters.Release(*slot);
  }
};

// Waits for the end step that another thread runs; false when it still runs.
bool AwaitEndOf(DWORD running) {
  if (running == 0 || running == GetCurrentThreadId()) return true;
  const TAwaitingEnd awaiting;
  if (TakingOver()) {
    if (TakeOverWait(&OtherEndOver, nullptr)) return true;
    NoteLeftOut(kEndStepLeftOut);
    return false;
  }
  for (int i = 0; i < kOtherEndPolls && !OtherEndOver(nullptr); ++i) Sleep(kOtherEndPollMs);
  return OtherEndOver(nullptr);
}

}  // namespace

void RunProcessEndStep() {
  const TProcessEndStep step = gEndStep.load();
  if (!step) return;
  const DWORD self = GetCurrentThreadId();
  DWORD running = 0;
  if (!gEndStepThread.compare_exchange_strong(running, self)) {
    // Another end keeps the reports (or this thread's own, further up: nothing to wait for); this
    // one waits for it a bounded time, then ends anyway.
    AwaitEndOf(running);
    return;
  }
  if (void (*seam)() = FaultSeams().endStepRunning) seam();
  step();
  gEndStepThread = 0;
}

bool AwaitsEndStep(DWORD threadId) { return gEndAwaiters.Find(threadId) != nullptr; }

void AwaitOtherEndStep() {
  // An end step that waits for the reports under way waits for this one: it holds nothing yet.
  if (TakingOver() && gEndStep.load() && !gEndStepAwaitsReports.load()) AwaitEndOf(gEndStepThread.load());
}

TEndStepAwaitsReports::TEndStepAwaitsReports() { gEndStepAwaitsReports = true; }
TEndStepAwaitsReports::~TEndStepAwaitsReports() { gEndStepAwaitsReports = false; }

namespace {

// The end of the program that was decided first: a restart when it is called, a close likewise.
// An end that comes later (a thread that took its request over and closes while the program
// restarts itself) ends the program as the decided one does, so that the exit code says what
// happened: 2 once the new process was started, 1 after a close, and no new process starts once
// a close was decided. A restart's own end step waits for the reports under way first, a
// taken-over one among them.
enum : int { kNoEnd, kRestartEnd, kCloseEnd };
std::atomic<int> gDecidedEnd{kNoEnd};
// Set once the decided restart ends the program: its new process was started (or RestartProcess
// gave it up, and still ends with the restart's code).
std::atomic<bool> gRestartEnds{false};

// Claims the program's end for this one; answers the end decided before (kNoEnd: this one).
int ClaimEnd(int end) {
  int decided = kNoEnd;
  gDecidedEnd.compare_exchange_strong(decided, end);
  return decided;
}

[[noreturn]] void EndWith(UINT code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}

// Another end decided first; this one has run (or waited for) the end step. A close ends the
// program as it would. A restart is waited for until its new process was started, and the program
// ends with the restart's code; returns when that restart gave up (a TryRestartProcess whose start
// failed) or did not come that far within kRestartStartMs.
void EndAsDecided(int decided) {
  if (decided == kCloseEnd) EndWith(1);
  if (decided != kRestartEnd) return;
  const TAwaitingEnd awaiting;
  const DWORD start = GetTickCount();
  while (gDecidedEnd.load() == kRestartEnd && !gRestartEnds.load() && GetTickCount() - start < kRestartStartMs)
    Sleep(10);
  if (gRestartEnds.load()) EndWith(kRestartExitCode);
}

}  // namespace

void RestartProcess(const std::wstring& commandLine, bool hard) {
  const int decided = ClaimEnd(kRestartEnd);
  // Before the new process starts: it waits for this one's end only a while.
  RunProcessEndStep();
  EndAsDecided(decided);
  StartNewProcess(commandLine);
  gRestartEnds = true;
  EndForRestart(hard);
}

bool TryRestartProcess(const std::wstring& commandLine, DWORD* error) {
  const int decided = ClaimEnd(kRestartEnd);
  RunProcessEndStep();
  EndAsDecided(decided);
  const DWORD result = StartNewProcess(commandLine);
  if (error) *error = result;
  if (result != ERROR_SUCCESS) {
    // The program goes on: a close that waited for this restart ends it after all.
    if (decided == kNoEnd) gDecidedEnd = kNoEnd;
    return false;
  }
  gRestartEnds = true;
  EndForRestart(true);
}

void TerminateWithExitCode() {
  const int decided = ClaimEnd(kCloseEnd);
  RunProcessEndStep();
  EndAsDecided(decided);
  EndWith(1);
}

void TakeOverRestartState() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, RestartRecordName(GetCurrentProcessId()).c_str());
  if (!mapping) return;
  // Views cover whole pages, so the stamp behind the record is readable even in a smaller block.
  auto* block = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  MEMORY_BASIC_INFORMATION mbi{};
  if (block && VirtualQuery(block, &mbi, sizeof(mbi)) && mbi.RegionSize >= kBlockSize) {
    TRestartRecord rec;
    uint32_t magic;
    memcpy(&rec, block, sizeof(rec));
    memcpy(&magic, block + sizeof(rec), sizeof(magic));
    // Only the process that started this one hands its history over.
    if (magic == kRecordMagic && rec.oldProcessId == ParentProcessId()) {
      if (rec.mappingHandle)
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(rec.mappingHandle))));
      if (HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, rec.oldProcessId)) {
        WaitForSingleObject(parent, kRestartParentMs);
        CloseHandle(parent);
      }
      memcpy(ExceptionTimeRing, rec.ring, sizeof(ExceptionTimeRing));
    }
  }
  if (block) UnmapViewOfFile(block);
  CloseHandle(mapping);
}
