#include "flHooks.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>
#ifndef _WIN64
#include <unwind.h>
#endif

#include "flBase.h"
#include "flHandler.h"
#include "flRestart.h"
#include "flThreads.h"
#include "flValidate.h"
#include "zetMapFile.h"
#include "zetStackTrace.h"
#include "zetStrings.h"

namespace {

// ---- the patch list ----

TFLMutex gPatchLock;
std::vector<TImportPatch> gPatches;

void RestoreSlot(const TImportPatch& p) {
  // A DLL of the program may have been unloaded since: its slot is read guarded and written
  // only while it still holds the replacement.
  void* now = nullptr;
  DWORD old;
  if (GuardedCopyPtr(p.slot, &now, sizeof now) != sizeof now || now != p.replacement ||
      !VirtualProtect(p.slot, sizeof *p.slot, PAGE_EXECUTE_READWRITE, &old))
    return;
  __atomic_store_n(p.slot, p.original, __ATOMIC_SEQ_CST);
  DWORD dummy;
  VirtualProtect(p.slot, sizeof *p.slot, old, &dummy);
}

// ---- the run time's thread start routines ----

// Code ranges the creator search steps over: std::thread's start routine and pthread_create,
// which call _beginthreadex for the code that started the std::thread.
struct TCodeRange {
  uintptr_t begin = 0, end = 0;
};
TCodeRange gStartRanges[2];

// std::thread's start routine is private; an explicit instantiation may name it.
template <typename Tag, typename Tag::type Member>
struct TExposeMember {
  friend typename Tag::type MemberOf(Tag) { return Member; }
};
struct TStartThreadTag {
  using type = void (std::thread::*)(std::thread::_State_ptr, void (*)());
  friend type MemberOf(TStartThreadTag);
};
template struct TExposeMember<TStartThreadTag, &std::thread::_M_start_thread>;

TCodeRange RangeOfFunction(uintptr_t start) {
  TCodeRange r;
#ifdef _WIN64
  DWORD64 base = 0;
  if (PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(start, &base, nullptr)) {
    r.begin = base + f->BeginAddress;
    r.end = base + f->EndAddress;
  }
#else
  TFunctionInfo info;
  AnalyseFunction(TAddr32(start), info);
  if (info.IsValid) {
    r.begin = info.CodeBegin;
    r.end = info.CodeBegin + static_cast<uint32_t>(info.CodeLen);
  }
#endif
  return r;
}

void RecordThreadStartRoutines() {
  if (gStartRanges[0].begin) return;
  const auto member = MemberOf(TStartThreadTag{});
  uintptr_t start = 0;
  memcpy(&start, &member, sizeof start);  // a non-virtual member: the routine's address first
  gStartRanges[0] = RangeOfFunction(start);
  gStartRanges[1] = RangeOfFunction(reinterpret_cast<uintptr_t>(&pthread_create));
}

bool InThreadStartRoutine(uintptr_t address) {
  for (const TCodeRange& r : gStartRanges)
    if (r.begin <= address && address < r.end) return true;
  return false;
}

// ---- thread and work item wrappers ----

using TCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
using TBeginThreadProc = unsigned(__stdcall*)(void*);
using TBeginThreadEx = uintptr_t(__cdecl*)(void*, unsigned, TBeginThreadProc, void*, unsigned, unsigned*);
using TQueueUserWorkItem = BOOL(WINAPI*)(LPTHREAD_START_ROUTINE, PVOID, ULONG);
using TCreateRemoteThread = HANDLE(WINAPI*)(HANDLE, LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                            DWORD, LPDWORD);
using TCreateRemoteThreadEx = HANDLE(WINAPI*)(HANDLE, LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                              DWORD, LPPROC_THREAD_ATTRIBUTE_LIST, LPDWORD);
void* gRealCreateThread = nullptr;
void* gRealCreateRemoteThread = nullptr;
void* gRealCreateRemoteThreadEx = nullptr;
void* gRealBeginThreadEx = nullptr;
void* gRealQueueUserWorkItem = nullptr;
std::atomic<bool> gThreadHooks{false};

// What a created thread or work item needs from its creator.
struct TThreadBlock {
  LPTHREAD_START_ROUTINE proc;
  void* param;
  void* creator;
  DWORD creatorThreadId;
};

TThreadBlock* NewThreadBlock(LPTHREAD_START_ROUTINE proc, void* param, void* creator) {
  return new (std::nothrow) TThreadBlock{proc, param, creator, GetCurrentThreadId()};
}

// A thread or work item runs its procedure in a thread frame: a processor fault or an exception
// that nothing handles (the unhandled-exception filter reports it and lands in the frame) ends
// the procedure alone, with -1.
struct TThreadRun {
  const TThreadBlock& block;
  DWORD result;
};

// landed: the procedure ended by a landing after a fault; the wrapper then calls
// LandedWrapperLeaves once it is done with the engine. A frame of its own in every build: a
// worker's report shows the same callers whichever compiler built the program.
__attribute__((noinline)) DWORD RunInThreadFrame(const TThreadBlock& block, void (*call)(void* run), bool& landed) {
  TThreadRun run{block, static_cast<DWORD>(-1)};
  landed = !RunThreadFrame(call, &run);
  if (landed)
    if (void (*seam)() = EndSeams().landedWrapperExit) seam();
  return run.result;
}

void LandedWrapperLeaves(bool landed) {
  if (landed) LandedThreadLeaves();
}

// A throw that leaves the procedure is reported as one the program may go on after, and ends it
// with -1 too.
void CallReportingThrows(void* r) {
  TThreadRun& run = *static_cast<TThreadRun*>(r);
  try {
    run.result = run.block.proc(run.block.param);
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true, 0, 0, nullptr, esThreadFrame);
  }
}

// Threads of CreateThread, which end with exit code -1 after a fault or throw.
DWORD WINAPI ThreadProcWrapper(void* p) {
  const TThreadBlock block = *static_cast<TThreadBlock*>(p);
  delete static_cast<TThreadBlock*>(p);
  const DWORD self = GetCurrentThreadId();
  StoreThreadInfo(self, nullptr, L"", L"", block.creator, block.creatorThreadId);
  bool landed;
  const DWORD result = RunInThreadFrame(block, &CallReportingThrows, landed);
  StoreThreadInfo(self, nullptr, L"", L"", nullptr, 0);
  LandedWrapperLeaves(landed);
  return result;
}

// Threads of _beginthreadex (std::thread among them): the creator is recorded, and a fault ends
// the thread with exit code -1; a throw that leaves a std::thread keeps the language's meaning
// and ends in the terminate report.
unsigned __stdcall BeginThreadWrapper(void* p) {
  const TThreadBlock block = *static_cast<TThreadBlock*>(p);
  delete static_cast<TThreadBlock*>(p);
  const DWORD self = GetCurrentThreadId();
  StoreThreadInfo(self, nullptr, L"", L"", block.creator, block.creatorThreadId);
  bool landed;
  const DWORD result = RunInThreadFrame(
      block,
      [](void* r) {
        TThreadRun& run = *static_cast<TThreadRun*>(r);
        run.result = reinterpret_cast<TBeginThreadProc>(run.block.proc)(run.block.param);
      },
      landed);
  StoreThreadInfo(self, nullptr, L"", L"", nullptr, 0);
  LandedWrapperLeaves(landed);
  return result;
}

// A work item that raises or faults is reported once and returns -1; the pool thread goes on.
DWORD WINAPI WorkItemWrapper(void* p) {
  const TThreadBlock block = *static_cast<TThreadBlock*>(p);
  delete static_cast<TThreadBlock*>(p);
  bool landed;
  const DWORD result = RunInThreadFrame(block, &CallReportingThrows, landed);
  LandedWrapperLeaves(landed);
  return result;
}

HANDLE WINAPI CreateThreadHook(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE proc,
                               LPVOID param, DWORD flags, LPDWORD threadId) {
  const auto real = reinterpret_cast<TCreateThread>(gRealCreateThread);
  TThreadBlock* block = proc ? NewThreadBlock(proc, param, CreatorAddress()) : nullptr;
  if (!block) return real(security, stackSize, proc, param, flags, threadId);
  HANDLE h = real(security, stackSize, &ThreadProcWrapper, block, flags, threadId);
  if (!h) delete block;
  return h;
}

// A thread of another process runs none of our code: only threads of this process are wrapped.
bool IsOwnProcess(HANDLE process) {
  return process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId();
}

HANDLE WINAPI CreateRemoteThreadHook(HANDLE process, LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                                     LPTHREAD_START_ROUTINE proc, LPVOID param, DWORD flags, LPDWORD threadId) {
  const auto real = reinterpret_cast<TCreateRemoteThread>(gRealCreateRemoteThread);
  TThreadBlock* block = proc && IsOwnProcess(process) ? NewThreadBlock(proc, param, CreatorAddress()) : nullptr;
  if (!block) return real(process, security, stackSize, proc, param, flags, threadId);
  HANDLE h = real(process, security, stackSize, &ThreadProcWrapper, block, flags, threadId);
  if (!h) delete block;
  return h;
}

HANDLE WINAPI CreateRemoteThreadExHook(HANDLE process, LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                                       LPTHREAD_START_ROUTINE proc, LPVOID param, DWORD flags,
                                       LPPROC_THREAD_ATTRIBUTE_LIST attributes, LPDWORD threadId) {
  const auto real = reinterpret_cast<TCreateRemoteThreadEx>(gRealCreateRemoteThreadEx);
  TThreadBlock* block = proc && IsOwnProcess(process) ? NewThreadBlock(proc, param, CreatorAddress()) : nullptr;
  if (!block) return real(process, security, stackSize, proc, param, flags, attributes, threadId);
  HANDLE h = real(process, security, stackSize, &ThreadProcWrapper, block, flags, attributes, threadId);
  if (!h) delete block;
  return h;
}

uintptr_t __cdecl BeginThreadExHook(void* security, unsigned stackSize, TBeginThreadProc proc, void* param,
                                    unsigned flags, unsigned* threadId) {
  const auto real = reinterpret_cast<TBeginThreadEx>(gRealBeginThreadEx);
  TThreadBlock* block = proc ? NewThreadBlock(reinterpret_cast<LPTHREAD_START_ROUTINE>(proc), param, CreatorAddress()) : nullptr;
  if (!block) return real(security, stackSize, proc, param, flags, threadId);
  const uintptr_t h = real(security, stackSize, &BeginThreadWrapper, block, flags, threadId);
  if (!h) delete block;
  return h;
}

// A work item's block carries no creator: the report names none for a pool thread, and the
// wrapper's copy of a queuing call's return address would sit in the pool thread's stack where a
// stack scan may take it for a caller.
BOOL WINAPI QueueUserWorkItemHook(LPTHREAD_START_ROUTINE proc, PVOID context, ULONG flags) {
  const auto real = reinterpret_cast<TQueueUserWorkItem>(gRealQueueUserWorkItem);
  TThreadBlock* block = proc ? NewThreadBlock(proc, context, nullptr) : nullptr;
  if (!block) return real(proc, context, flags);
  const BOOL ok = real(&WorkItemWrapper, block, flags);
  if (!ok) delete block;
  return ok;
}

// ---- message hooks ----

std::atomic<TWaitWhilePaused> gWaitWhilePaused{nullptr};
void* gRealGetMessageA = nullptr;
void* gRealPeekMessageA = nullptr;
void* gRealGetMessageW = nullptr;
void* gRealPeekMessageW = nullptr;
std::atomic<bool> gMessageHooks{false};

using TGetMessage = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT);
using TPeekMessage = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT, UINT);

void WaitIfPaused() {
  if (TWaitWhilePaused wait = gWaitWhilePaused.load()) wait();
}
BOOL WINAPI GetMessageAHook(LPMSG msg, HWND wnd, UINT first, UINT last) {
  WaitIfPaused();
  return reinterpret_cast<TGetMessage>(gRealGetMessageA)(msg, wnd, first, last);
}
BOOL WINAPI PeekMessageAHook(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove) {
  WaitIfPaused();
  return reinterpret_cast<TPeekMessage>(gRealPeekMessageA)(msg, wnd, first, last, remove);
}
BOOL WINAPI GetMessageWHook(LPMSG msg, HWND wnd, UINT first, UINT last) {
  WaitIfPaused();
  return reinterpret_cast<TGetMessage>(gRealGetMessageW)(msg, wnd, first, last);
}
BOOL WINAPI PeekMessageWHook(LPMSG msg, HWND wnd, UINT first, UINT last, UINT remove) {
  WaitIfPaused();
  return reinterpret_cast<TPeekMessage>(gRealPeekMessageW)(msg, wnd, first, last, remove);
}

struct THookEntry {
  const char* dll;
  const char* name;
  void* hook;
  void** next;
};

const THookEntry kThreadHooks[] = {
    {"kernel32.dll", "CreateThread", reinterpret_cast<void*>(&CreateThreadHook), &gRealCreateThread},
    {"kernel32.dll", "CreateRemoteThread", reinterpret_cast<void*>(&CreateRemoteThreadHook), &gRealCreateRemoteThread},
    {"kernel32.dll", "CreateRemoteThreadEx", reinterpret_cast<void*>(&CreateRemoteThreadExHook),
     &gRealCreateRemoteThreadEx},
    {"msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&BeginThreadExHook), &gRealBeginThreadEx},
    {"kernel32.dll", "QueueUserWorkItem", reinterpret_cast<void*>(&QueueUserWorkItemHook), &gRealQueueUserWorkItem},
};
const THookEntry kMessageHooks[] = {
    {"user32.dll", "GetMessageA", reinterpret_cast<void*>(&GetMessageAHook), &gRealGetMessageA},
    {"user32.dll", "PeekMessageA", reinterpret_cast<void*>(&PeekMessageAHook), &gRealPeekMessageA},
    {"user32.dll", "GetMessageW", reinterpret_cast<void*>(&GetMessageWHook), &gRealGetMessageW},
    {"user32.dll", "PeekMessageW", reinterpret_cast<void*>(&PeekMessageWHook), &gRealPeekMessageW},
};

// ---- the C++ run time's thrown objects ----

// The thrown objects this thread allocated last, with their trailers: the throw wrap and the
// catchers find a trailer here (the object's size is known only at its allocation).
struct TAllocated {
  const void* object;
  unsigned char* trailer;
};
constexpr int kAllocatedRing = 8;
thread_local TAllocated tAllocated[kAllocatedRing];
thread_local int tAllocatedNext = 0;
thread_local bool tInAllocHook = false;

unsigned char* TrailerOf(const void* object) {
  if (!object) return nullptr;
  for (const TAllocated& a : tAllocated)
    if (a.object == object) return a.trailer;
  return nullptr;
}

// The trailer's address when its check holds; false when it cannot be read or does not hold.
bool ReadTrailer(const unsigned char* trailer, uintptr_t& address, uint32_t& count) {
  uintptr_t head[2] = {};
  if (!trailer || GuardedCopyPtr(trailer, head, sizeof head) != sizeof head) return false;
  if (head[1] != (head[0] ^ kTrailerCheck)) return false;
  if (GuardedCopyPtr(trailer + sizeof head, &count, sizeof count) != sizeof count) return false;
  address = head[0];
  return true;
}

// The prepared stack of the allocating thread without the allocation hook's frame; on x86_64
// also without the allocating (throwing) function's own entry, which the throw address stands
// for. hookFrame: the allocation hook's frame pointer.
__attribute__((noinline)) std::string ThrowerStack(const void* hookFrame) {
#ifdef _WIN64
  (void)hookFrame;
  // Newest entries: this routine, the allocation hook, the allocating function.
  constexpr uint32_t kOwnEntries = 3;
  std::string prepared = PrepareStack(0, 0, 0, false, 0);
  constexpr size_t kEntry = 1 + sizeof(uintptr_t);
  uint32_t count = 0;
  if (prepared.size() < 4) return {};
  memcpy(&count, prepared.data(), 4);
  count -= count < kOwnEntries ? count : kOwnEntries;
  prepared.resize(4 + size_t(count) * kEntry);
  memcpy(prepared.data(), &count, 4);
  return prepared;
#else
  // The stack above the allocation hook's frame (its saved frame pointer and return address):
  // the allocating function's own slots and its callers'. The saved frame pointer is the
  // allocating function's frame only when it keeps one; code built without frame pointers
  // leaves an older frame there, and a scan from that frame would skip every caller below it.
  if (!hookFrame) return {};
  uintptr_t savedFrame = 0;
  if (GuardedCopyPtr(hookFrame, &savedFrame, sizeof savedFrame) != sizeof savedFrame) return {};
  const uintptr_t above = reinterpret_cast<uintptr_t>(hookFrame) + 2 * sizeof(uintptr_t);
  return PrepareStack(0, above, savedFrame, false, 0);
#endif
}

// The Windows folder with its final "\\"; empty when it cannot be read.
std::wstring WindowsFolder() {
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder(windows, n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

// The modules whose import slots the engine redirects: its own, and when it lives in the program
// itself, every loaded module that is not the system's (the program's DLLs wherever they were
// loaded from, and those of other vendors). A system module is one whose file lies in the
// Windows folder (the system's own DLLs, side-by-side assemblies).
std::vector<HMODULE> RedirectedModules() {
  std::vector<HMODULE> list{LibraryModule()};
  HMODULE program = GetModuleHandleW(nullptr);
  if (LibraryModule() != program) return list;
  const std::wstring windows = WindowsFolder();
  if (windows.empty()) return list;
  TDAModule modules;
  ListLoadedModules(modules);
  for (const TModule& m : modules) {
    if (m.handle == program) continue;
    const std::wstring path = GetModulePathName(m.handle);
    if (!path.empty() && _wcsnicmp(path.c_str(), windows.c_str(), windows.size()) != 0) list.push_back(m.handle);
  }
  return list;
}

}  // namespace

// ---- import slots ----

bool PatchImportedApi(const char* dllName, const char* apiName, void* replacement, void*& next) {
  HMODULE dll = GetModuleHandleA(dllName);
  // The loader's own resolution, so forwarded exports match the values in the slots.
  void* real = dll ? reinterpret_cast<void*>(GetProcAddress(dll, apiName)) : nullptr;
  if (!real || (next && next != real)) return false;
  // Known before the first slot leads to the replacement: another thread may call through that
  // slot at once, and the replacement goes on to next.
  __atomic_store_n(&next, real, __ATOMIC_SEQ_CST);
  std::vector<void**> written;
  for (HMODULE module : RedirectedModules()) PatchModuleImports(module, real, replacement, &written);
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
  std::lock_guard<TFLMutex> l(gPatchLock);
  for (void** slot : written) gPatches.push_back({slot, real, replacement});
  return !written.empty();
}

void UnpatchImportedApi(void* replacement) {
  std::lock_guard<TFLMutex> l(gPatchLock);
  for (auto it = gPatches.begin(); it != gPatches.end();) {
    if (it->replacement != replacement) {
      ++it;
      continue;
    }
    RestoreSlot(*it);
    it = gPatches.erase(it);
  }
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
}

std::vector<TImportPatch> ImportPatches() {
  std::lock_guard<TFLMutex> l(gPatchLock);
  return gPatches;
}

void DiscardPatches() {
  std::lock_guard<TFLMutex> l(gPatchLock);
  for (auto it = gPatches.rbegin(); it != gPatches.rend(); ++it) RestoreSlot(*it);
  gPatches.clear();
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
}

// ---- thread and work item hooks ----

namespace {

// The real routines stay known after removal: a thread may still be inside a hook then. Each is
// known before its first slot is redirected, or a thread that calls through that slot at once
// would go on to nowhere.
template <size_t N>
void PatchEntries(const THookEntry (&hooks)[N]) {
  for (const THookEntry& h : hooks) PatchImportedApi(h.dll, h.name, h.hook, *h.next);
}

template <size_t N>
void UnpatchEntries(const THookEntry (&hooks)[N]) {
  for (const THookEntry& h : hooks) UnpatchImportedApi(h.hook);
}

}  // namespace

void InstallThreadHooks() {
  if (gThreadHooks.exchange(true)) return;
  RecordThreadStartRoutines();
  PatchEntries(kThreadHooks);
}

void RemoveThreadHooks() {
  if (!gThreadHooks.exchange(false)) return;
  UnpatchEntries(kThreadHooks);
}

__attribute__((noinline)) void* CreatorAddress() {
  // [0] this routine, [1] the creation hook, [2] the code that called the creation routine.
#ifdef _WIN64
  CONTEXT context{};
  CaptureOwnContext(context);
  const std::vector<uintptr_t> frames = ReturnAddressChain(context, StackRegionEnd(context.Rsp));
#else
  // Unwound by the call frame information, as CallerContext: a chain of frame pointers skips
  // every caller built without one (the thread library's pthread_create and the C++ run time's
  // start of a std::thread) and ends before the code that started the thread.
  constexpr size_t kMaxCreatorFrames = 16;
  struct TWalk {
    uintptr_t ip[kMaxCreatorFrames];
    size_t count = 0;
  } walk;
  _Unwind_Backtrace(
      [](_Unwind_Context* c, void* p) -> _Unwind_Reason_Code {
        auto& w = *static_cast<TWalk*>(p);
        w.ip[w.count++] = _Unwind_GetIP(c);
        return w.count < kMaxCreatorFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
      },
      &walk);
  const std::vector<uintptr_t> frames(walk.ip, walk.ip + walk.count);
#endif
  size_t i = 2;
  while (i < frames.size() && InThreadStartRoutine(frames[i])) ++i;
  return i < frames.size() ? reinterpret_cast<void*>(frames[i]) : nullptr;
}

// ---- message hooks ----

void InstallMessageHooks(TWaitWhilePaused waitWhilePaused) {
  TWaitWhilePaused none = nullptr;
  gWaitWhilePaused.compare_exchange_strong(none, waitWhilePaused);
  if (gMessageHooks.exchange(true)) return;
  PatchEntries(kMessageHooks);
}

void RemoveMessageHooks() {
  if (!gMessageHooks.exchange(false)) return;
  UnpatchEntries(kMessageHooks);
  gWaitWhilePaused = nullptr;
}

// ---- registers ----

__attribute__((noinline)) bool CallerContext(CONTEXT& context) {
  memset(&context, 0, sizeof context);
#ifdef _WIN64
  RtlCaptureContext(&context);
  for (int level = 0; level < 2; ++level) {
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
    if (!function) return false;
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context, &handlerData, &establisher, nullptr);
    if (!context.Rip) return false;
  }
  return true;
#else
  // Unwound by the call frame information that every function of the build has: the caller's
  // frame pointer is no frame of its own when it was built without one. [0] this routine, [1]
  // its caller, [2] the caller's caller, whose return address and stack pointer after the
  // return [1] gives.
  CaptureOwnContext(context);
  struct TWalk {
    int level = 0;
    uintptr_t ip = 0, sp = 0, fp = 0;
  } walk;
  _Unwind_Backtrace(
      [](_Unwind_Context* c, void* p) -> _Unwind_Reason_Code {
        auto& w = *static_cast<TWalk*>(p);
        if (w.level == 1) w.sp = _Unwind_GetCFA(c);
        if (w.level == 2) {
          w.ip = _Unwind_GetIP(c);
          w.fp = _Unwind_GetGR(c, 5);  // ebp
          return _URC_END_OF_STACK;
        }
        ++w.level;
        return _URC_NO_REASON;
      },
      &walk);
  if (walk.level != 2 || !walk.ip || !walk.sp) return false;
  context.Eip = walk.ip;
  context.Esp = walk.sp;
  context.Ebp = walk.fp;
  return true;
#endif
}

// ---- exception parameters ----

void ReadCppExceptInfo(uintptr_t& address, const void*& object, std::string& preparedStack) {
  try {
    if (!object) {
      const void* current = CurrentExceptionObject();
      if (current && IsLiveObject(current)) object = current;
    }
    if (address && !preparedStack.empty()) return;
    const unsigned char* trailer = TrailerOf(object);
    uintptr_t thrownAt = 0;
    uint32_t count = 0;
    if (!ReadTrailer(trailer, thrownAt, count)) return;
    if (thrownAt && !address) address = thrownAt;
    if (count && preparedStack.empty() && count <= 4096) {
      std::string bytes(4 + size_t(count) * (1 + sizeof(uintptr_t)), '\0');
      const unsigned char* from = trailer + 2 * sizeof(uintptr_t);
      if (GuardedCopyPtr(from, bytes.data(), uint32_t(bytes.size())) == bytes.size()) preparedStack = std::move(bytes);
    }
  } catch (...) {
  }
}

void NoteCppThrow(const void* object, uintptr_t address) {
  unsigned char* trailer = TrailerOf(object);
  uintptr_t old = 0;
  uint32_t count = 0;
  if (!ReadTrailer(trailer, old, count)) return;
  const uintptr_t head[2] = {address, address ^ kTrailerCheck};
  memcpy(trailer, head, sizeof head);
}

uintptr_t ThrowAddressInFlight() {
  uintptr_t address = 0;
  uint32_t count = 0;
  return ReadTrailer(TrailerOf(CurrentExceptionObject()), address, count) ? address : 0;
}

void CompleteExceptionParams(const void*& object, uintptr_t& address, std::string& preparedStack,
                             const CONTEXT*& context, uintptr_t liveStack) {
  const TThreadExceptFacts facts = ThreadExceptFacts();
  // The run time's newest exception: the one of the calling catch block, thrown where the
  // throw wrap saw it.
  if (!object) object = CurrentExceptionObject();
  if (!address && object && object == facts.raiseObject) address = facts.raiseAddr;
  std::string thrownType;
  if (object && !IsLiveObject(object) && !ThrownTypeName(object, thrownType)) object = nullptr;
  if (!address || !object || preparedStack.empty()) ReadCppExceptInfo(address, object, preparedStack);
  // The registers kept for this exception stand for it only while its frames are still on the
  // stack: once a catch of it has begun, the unwinding has left them and the catch's calls may
  // have written over that stack (they reach as deep as the throw's did, or deeper, wherever the
  // caller's frame lies). Then the report goes by the stack kept at the throw, or, with none
  // kept, by the stack of the code that reports it.
#ifdef _WIN64
  const uintptr_t sp = facts.lastContext ? facts.lastContext->Rsp : 0;
#else
  const uintptr_t sp = facts.lastContext ? facts.lastContext->Esp : 0;
#endif
  if (!context && object && object == facts.lastException && address == facts.lastExceptAddr && facts.lastContext &&
      object == facts.raiseObject && facts.raiseLive && sp >= liveStack)
    context = facts.lastContext;
}

bool IsPlausibleExceptionAddress(const TFunctionInfo& info, TAddr32 address) {
  for (const TFarCall& c : info.FarCalls)
    if (c.Call && c.CodeAddr2 == address) return true;
  for (const TUnknownTarget& u : info.UnknownTargets)
    if (u.Call && u.CodeAddr2 == address) return true;
  for (const TCodeArea& area : info.CodeAreas) {
    if (address < area.AreaBegin || address > area.AreaEnd + 1) continue;
    TDATryRead snapshot = BeginGuardedReads();
    TAddr32 at = area.AreaBegin;
    bool landed = false;
    for (int guard = 0; guard < 100000 && at < address; ++guard) {
      TInstructionInfo ii;
      DecodeInstrGuarded(at, snapshot, ii);
      if (!ii.NextInstr || ii.NextInstr <= at) break;
      at = ii.NextInstr;
    }
    landed = at == address;
    EndGuardedReads(snapshot);
    if (landed) return true;
  }
  return false;
}

void AdjustExceptionAddress(const void* object, uintptr_t& address) {
#ifdef _WIN64
  // Return addresses of the unwinder and the wraps are exact; the decoder reads IA-32 code only.
  (void)object;
  (void)address;
#else
  if (!address || (object && IsObjectOfClass(object, "EAbort"))) return;
  try {
    TMapFilePtr map = MapFileOfAddress(reinterpret_cast<const void*>(address));
    if (!map || !map->IsValid()) return;
    const TMfPublic p = map->FindPublic(address);
    if (!p.IsValid || !p.Code) return;
    TFunctionInfo info;
    AnalyseFunction(TAddr32(p.Address), info);
    if (!info.IsValid) return;
    if (!IsPlausibleExceptionAddress(info, TAddr32(address)) && IsPlausibleExceptionAddress(info, TAddr32(address + 4)))
      address += 4;
  } catch (...) {
  }
#endif
}

const void* CurrentExceptionObject() {
  std::exception_ptr current = std::current_exception();
  if (!current) return nullptr;
  const void* object = nullptr;
  static_assert(sizeof(current) == sizeof(object), "exception_ptr holds the thrown object");
  memcpy(&object, &current, sizeof object);
  return object;
}

// ---- the link-time wraps of the C++ run time ----

extern "C" {
void* __real___cxa_allocate_exception(size_t size);
void __real___cxa_end_catch();
void __real___cxa_pure_virtual();

// Every thrown object gets the trailer: its throw address (stored by the throw wrap) and the
// stack of the throwing thread now, before any unwinding.
// Without the engine a throw costs what it costs without the library.
void* __wrap___cxa_allocate_exception(size_t size) {
  if (tInAllocHook || !CrashHandlingInstalled()) return __real___cxa_allocate_exception(size);
  tInAllocHook = true;
  NoteRaisedFlag(&tInAllocHook);
  std::string prepared;
  try {
    prepared = ThrowerStack(__builtin_frame_address(0));
  } catch (...) {
  }
  if (prepared.size() < 4) prepared.assign(4, '\0');
  const size_t trailerSize = 2 * sizeof(uintptr_t) + prepared.size();
  void* object = __real___cxa_allocate_exception(size + trailerSize);
  NoteReleased(&tInAllocHook);
  tInAllocHook = false;
  if (!object) return nullptr;
  memset(object, 0, size);
  unsigned char* trailer = static_cast<unsigned char*>(object) + size;
  const uintptr_t head[2] = {0, 0 ^ kTrailerCheck};
  memcpy(trailer, head, sizeof head);
  memcpy(trailer + sizeof head, prepared.data(), prepared.size());
  tAllocated[tAllocatedNext] = {object, trailer};
  tAllocatedNext = (tAllocatedNext + 1) % kAllocatedRing;
  return object;
}

// A handler that completes (not by a re-raise, not while another exception travels) has dealt
// with the thread's exception.
void __wrap___cxa_end_catch() {
  if (!CrashHandlingInstalled()) return __real___cxa_end_catch();
  const void* object = CurrentExceptionObject();
  __real___cxa_end_catch();
  if (object && std::uncaught_exceptions() == 0 && object == ThreadLastException()) ForgetThreadException();
}

// A call of a pure function: a run-time error reported from the caller's registers; the
// program cannot go on. Without the engine the run time's own routine deals with it.
void __wrap___cxa_pure_virtual() {
  CONTEXT context;
  if (CrashHandlingInstalled() && CallerContext(context)) {
    EPureCall object(L"Pure virtual function call");
#ifdef _WIN64
    const uintptr_t ip = context.Rip, sp = context.Rsp, fp = context.Rbp;
#else
    const uintptr_t ip = context.Eip, sp = context.Esp, fp = context.Ebp;
#endif
    HandleCaughtException(etNormal, &object, ip, false, sp, fp, &context, esRuntimeError);
    TerminateWithExitCode();
  }
  __real___cxa_pure_virtual();
}
}
