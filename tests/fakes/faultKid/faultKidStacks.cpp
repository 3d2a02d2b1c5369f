// The kid's own watchdog for a run that hangs: with FAULTKID_STACKS=<seconds>[,<seconds>...] in
// the environment, a thread started before the engine writes every thread's registers and the
// code addresses on its stack to "<report file>.stacks" when the kid still runs after that long
// (up to four times). A hung kid
// usually holds the heap or the loader lock, which a debugger's attach needs (its break-in
// thread starts through both): the dump uses neither. Its file is opened at the start, its text
// is built in fixed buffers, and threads, registers, memory and mapped file names are read by
// calls that the system answers without the process's heap.
#include <windows.h>
#include <winternl.h>

#include <psapi.h>

#include <cstdint>
#include <string>

#include "faultKid.h"

namespace {

using TQueryThread = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
using TQuerySystem = LONG(NTAPI*)(int, void*, ULONG, ULONG*);

HANDLE gStacksFile = INVALID_HANDLE_VALUE;
// The moments of the dumps, from the start (ms).
DWORD gStacksAfterMs[4] = {};
int gStacksDumps = 0;
TQueryThread gQueryThread = nullptr;
TQuerySystem gQuerySystem = nullptr;

class TLine {
 public:
  TLine& Text(const char* s) {
    while (*s && used_ < sizeof buf_ - 2) buf_[used_++] = *s++;
    return *this;
  }
  TLine& Hex(uint64_t v) {
    char digits[17];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v && n < 16);
    while (n && used_ < sizeof buf_ - 2) buf_[used_++] = digits[--n];
    return *this;
  }
  void Write() {
    buf_[used_++] = '\r';
    buf_[used_++] = '\n';
    DWORD written = 0;
    WriteFile(gStacksFile, buf_, used_, &written, nullptr);
    used_ = 0;
  }

 private:
  char buf_[512];
  DWORD used_ = 0;
};

// The modules met so far: their bases and file names, narrowed.
struct TModule {
  uintptr_t base;
  char name[64];
};
TModule gModules[64];
int gModuleCount = 0;

const char* ModuleName(uintptr_t base) {
  for (int i = 0; i < gModuleCount; ++i)
    if (gModules[i].base == base) return gModules[i].name;
  if (gModuleCount == 64) return "?";
  TModule& m = gModules[gModuleCount++];
  m.base = base;
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetMappedFileNameW(GetCurrentProcess(), reinterpret_cast<void*>(base), path, MAX_PATH);
  const wchar_t* name = path;
  for (DWORD i = 0; i < length; ++i)
    if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
  size_t n = 0;
  for (; name[n] && n < sizeof m.name - 1; ++n) m.name[n] = static_cast<char>(name[n]);
  m.name[n] = 0;
  if (!n) strcpy(m.name, "?");
  return m.name;
}

// "module+offset" when the value points into executable code of an image.
bool CodeAddress(uintptr_t value, TLine& line) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (value < 0x10000 || !VirtualQuery(reinterpret_cast<void*>(value), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT ||
      mbi.Type != MEM_IMAGE || !(mbi.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)))
    return false;
  const uintptr_t base = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
  line.Text(ModuleName(base)).Text("+").Hex(value - base);
  return true;
}

struct TThreadBasics {
  LONG exitStatus;
  void* teb;
  CLIENT_ID clientId;
  ULONG_PTR affinity;
  LONG priority, basePriority;
};

void DumpThread(DWORD threadId) {
  TLine line;
  line.Text("thread ").Hex(threadId);
  HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, threadId);
  if (!thread) return line.Text(" cannot be opened").Write();
  if (threadId != GetCurrentThreadId()) SuspendThread(thread);
  CONTEXT c{};
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  uintptr_t stackTop = 0;
  TThreadBasics basics{};
  if (gQueryThread && gQueryThread(thread, 0, &basics, sizeof basics, nullptr) >= 0 && basics.teb)
    stackTop = reinterpret_cast<uintptr_t>(static_cast<NT_TIB*>(basics.teb)->StackBase);
  if (threadId != GetCurrentThreadId() && GetThreadContext(thread, &c)) {
#ifdef _WIN64
    line.Text(" ip ").Hex(c.Rip).Text(" ");
    CodeAddress(c.Rip, line);
    line.Text(" sp ").Hex(c.Rsp).Text(" rcx ").Hex(c.Rcx).Text(" rdx ").Hex(c.Rdx).Text(" r8 ").Hex(c.R8);
    const uintptr_t sp = c.Rsp;
#else
    line.Text(" ip ").Hex(c.Eip).Text(" ");
    CodeAddress(c.Eip, line);
    line.Text(" sp ").Hex(c.Esp).Text(" ecx ").Hex(c.Ecx).Text(" edx ").Hex(c.Edx);
    const uintptr_t sp = c.Esp;
#endif
    line.Write();
    const uintptr_t end = stackTop > sp && stackTop - sp < 0x10000 ? stackTop : sp + 0x10000;
    for (uintptr_t at = sp & ~uintptr_t(sizeof(void*) - 1); at + sizeof(void*) <= end; at += sizeof(void*)) {
      MEMORY_BASIC_INFORMATION mbi{};
      if (!VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) break;
      const uintptr_t value = *reinterpret_cast<const uintptr_t*>(at);
      line.Text("  ").Hex(at - sp).Text(" ");
      if (CodeAddress(value, line)) line.Write();
      else line = TLine();
    }
  } else {
    line.Write();
  }
  if (threadId != GetCurrentThreadId()) ResumeThread(thread);
  CloseHandle(thread);
}

void DumpAllThreads() {
  const SIZE_T size = 4u << 20;
  auto* buf = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!buf || !gQuerySystem || gQuerySystem(5, buf, static_cast<ULONG>(size), nullptr) < 0) return;
  const DWORD self = GetCurrentProcessId();
  for (size_t at = 0;;) {
    const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buf + at);
    if (reinterpret_cast<uintptr_t>(p->UniqueProcessId) == self) {
      // The thread entries follow the process entry.
      struct TThreadEntry {
        LARGE_INTEGER times[3];
        ULONG waitTime;
        void* startAddress;
        CLIENT_ID clientId;
        LONG priority, basePriority;
        ULONG switches, state, waitReason;
      };
      const auto* threads = reinterpret_cast<const TThreadEntry*>(p + 1);
      for (ULONG i = 0; i < p->NumberOfThreads && i < 256; ++i)
        DumpThread(static_cast<DWORD>(reinterpret_cast<uintptr_t>(threads[i].clientId.UniqueThread)));
      break;
    }
    if (!p->NextEntryOffset) break;
    at += p->NextEntryOffset;
  }
  VirtualFree(buf, 0, MEM_RELEASE);
}

DWORD WINAPI StacksWatchdog(void*) {
  const DWORD start = GetTickCount();
  for (int i = 0; i < gStacksDumps; ++i) {
    const DWORD spent = GetTickCount() - start;
    if (gStacksAfterMs[i] > spent) Sleep(gStacksAfterMs[i] - spent);
    TLine().Text("still running after ").Hex(gStacksAfterMs[i]).Text(" ms (hex)").Write();
    DumpAllThreads();
    FlushFileBuffers(gStacksFile);
  }
  return 0;
}

}  // namespace

void StartStacksWatchdog() {
  wchar_t value[64] = {};
  if (!GetEnvironmentVariableW(L"FAULTKID_STACKS", value, 64)) return;
  // "<seconds>[,<seconds>...]": up to four dumps.
  for (const wchar_t* at = value; *at && gStacksDumps < 4;) {
    gStacksAfterMs[gStacksDumps++] = static_cast<DWORD>(_wtoi(at)) * 1000;
    while (*at && *at != L',') ++at;
    if (*at) ++at;
  }
  gStacksFile = CreateFileW((gReportFile + L".stacks").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (gStacksFile == INVALID_HANDLE_VALUE) return;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  gQueryThread = reinterpret_cast<TQueryThread>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
  gQuerySystem = reinterpret_cast<TQuerySystem>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  // Its first call of each kind is made now, while the heap is free: the names, the query of the
  // system's process list and a mapped file's name.
  TLine().Text("faultKid stacks, module ").Text(ModuleName(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)))).Write();
  CloseHandle(CreateThread(nullptr, 0, &StacksWatchdog, nullptr, 0, nullptr));
}
