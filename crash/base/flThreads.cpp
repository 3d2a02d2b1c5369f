#include "flThreads.h"

#include <atomic>
#include <cstring>

#include "flBase.h"
#include "flStall.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

constexpr uint32_t kStampMagic = 0x4254464c;  // "LFTB"
// How long the closing of the buffer waits for the threads inside the list.
constexpr DWORD kCloseWaitMs = 5000;

// What the named mapping holds: whose buffer it is, then the buffer.
struct TFLThreadNameMap {
  uint32_t magic;
  uint32_t processId;
  TFLThreadNameBuf buf;
};

TFLThreadNameBuf* gBuf = nullptr;      // inside the view, or the private buffer
TFLThreadNameMap* gView = nullptr;     // this copy's view of the mapping
bool gPrivate = false;
std::atomic<bool> gStarting{false};
std::atomic<bool> gListStuck{false};
// Each time this copy's code gives the list back: a waiter that sees it change tells a busy list
// from one that stands still.
std::atomic<uint32_t> gListTurns{0};
// The closing of the buffer and the threads that use it: a thread counts itself before it looks
// at the closing flag, the closing sets the flag before it counts the threads, so that each
// sees the other. Nothing is closed or unmapped while a thread still uses the buffer.
std::atomic<bool> gClosing{false};
std::atomic<int> gListUsers{0};

constexpr const wchar_t* kHiddenNames[] = {L"-", L"Faultline - AntiFreezeThread",
                                           L"Faultline - HandleExceptionThread",
                                           L"Faultline - TraceProcessThread"};

size_t RecordSize(const TFLThreadRecord* r) { return LocalSize(const_cast<TFLThreadRecord*>(r)); }

bool HandleValid(HANDLE h) {
  DWORD flags;
  return h && GetHandleInformation(h, &flags);
}

// The buffer of an existing mapping: this process's stamp, live handles, and a list that starts
// in this process's own memory.
bool BufferTrusted(const TFLThreadNameMap* map) {
  if (IsBadReadRange(map, sizeof *map)) return false;
  if (map->magic != kStampMagic || map->processId != GetCurrentProcessId()) return false;
  const TFLThreadNameBuf& b = map->buf;
  if (!HandleValid(b.listMutex)) return false;
  return !b.head || IsOwnPrivateMemory(b.head, kFLRecordBasic);
}

// Waits for the list while it changes hands, within busyMs in all, and gives up once it stood
// still for stillMs.
DWORD AwaitBusyList(DWORD stillMs, DWORD busyMs) {
  constexpr DWORD kSliceMs = 25;
  const DWORD start = GetTickCount();
  DWORD stillSince = start;
  uint32_t turns = gListTurns.load();
  for (;;) {
    const DWORD r = WaitForSingleObject(gBuf->listMutex, kSliceMs);
    if (r != WAIT_TIMEOUT) return r;
    const DWORD now = GetTickCount();
    if (const uint32_t seen = gListTurns.load(); seen != turns) {
      // Another look-up or registration had the list meanwhile: the process goes on.
      turns = seen;
      stillSince = now;
      TickMovement();
    }
    if (now - stillSince >= stillMs || now - start >= busyMs) return WAIT_TIMEOUT;
  }
}

void FreeRecord(TFLThreadRecord* r, bool closeHandle) {
  FreeSharedText(r->name);
  const size_t size = RecordSize(r);
  if (size > kFLRecordBasic) FreeSharedText(r->className);
  if (closeHandle && size > kFLRecordNoHandle && r->thread) CloseHandle(r->thread);
  LocalFree(r);
}

TFLThreadRecord* Unlink(DWORD threadId) {
  for (TFLThreadRecord** link = &gBuf->head; *link; link = &(*link)->next)
    if ((*link)->threadId == threadId) {
      TFLThreadRecord* r = *link;
      *link = r->next;
      r->next = nullptr;
      return r;
    }
  return nullptr;
}

void StoreLocked(DWORD threadId, HANDLE thread, std::wstring name, std::wstring className, void* creatorAddress,
                 DWORD creatorThreadId) {
  const bool wanted = !name.empty() || creatorAddress;
  HANDLE kept = nullptr;
  if (TFLThreadRecord* old = Unlink(threadId)) {
    const size_t size = RecordSize(old);
    if (wanted) {
      if (name.empty()) name = ReadSharedText(old->name);
      if (size > kFLRecordBasic) {
        if (className.empty()) className = ReadSharedText(old->className);
        if (!creatorAddress) creatorAddress = old->creatorAddress;
        if (!creatorThreadId) creatorThreadId = old->creatorThreadId;
      }
    }
    if (size > kFLRecordNoHandle) kept = old->thread;
    FreeRecord(old, false);
  }
  if (!wanted) {
    if (kept) CloseHandle(kept);
    return;
  }
  if (!kept) {
    if (thread) DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept, 0x100040, FALSE, 0);
    else kept = OpenThreadById(threadId, 0x100040);
  }
  if (!kept) return;  // the thread stays unregistered
  auto* r = static_cast<TFLThreadRecord*>(LocalAlloc(LPTR, sizeof(TFLThreadRecord)));
  if (!r) {
    CloseHandle(kept);
    return;
  }
  r->threadId = threadId;
  r->thread = kept;
  r->name = MakeSharedTextW(name);
  r->className = MakeSharedTextW(className);
  r->creatorAddress = creatorAddress;
  r->creatorThreadId = creatorThreadId;
  r->next = gBuf->head;
  gBuf->head = r;
}

// Removes the records of threads that have ended, one after the other.
void SweepEndedLocked() {
  for (;;) {
    TFLThreadRecord* ended = nullptr;
    for (TFLThreadRecord* r = gBuf->head; r; r = r->next)
      if (RecordSize(r) > kFLRecordNoHandle && r->thread && WaitForSingleObject(r->thread, 0) == WAIT_OBJECT_0) {
        ended = r;
        break;
      }
    if (!ended) return;
    StoreLocked(ended->threadId, nullptr, {}, {}, nullptr, 0);
  }
}

TFLThreadNameBuf* NewPrivateBuffer() {
  auto* b = static_cast<TFLThreadNameBuf*>(LocalAlloc(LPTR, sizeof(TFLThreadNameBuf)));
  if (!b) return nullptr;
  b->watchdogMutex = CreateMutexW(nullptr, FALSE, nullptr);
  b->listMutex = CreateMutexW(nullptr, FALSE, nullptr);
  b->userCount = 1;
  return b;
}

DWORD RegisterMainThread() {
  TDACardinal ids;
  ListProcessThreads(ids);
  // Without a list the calling thread stands in: start-up runs on the main thread.
  const DWORD main = ids.empty() ? GetCurrentThreadId() : ids.front();
  StoreThreadInfo(main, nullptr, L"main thread", {}, nullptr, 0);
  return main;
}

}  // namespace

// ---- thread primitives ----

namespace {
using TQuerySystem = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
// Found with the program: a one-time set-up at a first use inside a report could be waited for by
// a thread that takes its request over.
const TQuerySystem gQuerySystem = reinterpret_cast<TQuerySystem>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
}  // namespace

void ListProcessThreads(TDACardinal& ids) {
  ids.clear();
  const TQuerySystem query = gQuerySystem;
  if (!query) return;
#if defined(__x86_64__)
  constexpr size_t kPidOffset = 0x50, kThreadsOffset = 0x100, kThreadSize = 0x50, kTidOffset = 0x30;
#else
  constexpr size_t kPidOffset = 0x44, kThreadsOffset = 184, kThreadSize = 64, kTidOffset = 36;
#endif
  constexpr ULONG kProcessInformation = 5;
  ULONG needed = 0;
  query(kProcessInformation, nullptr, 0, &needed);
  std::vector<uint8_t> buf;
  bool ok = false;
  if (needed) {
    buf.assign(size_t(needed) * 2, 0);
    ok = query(kProcessInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed) >= 0;
  } else {
    for (size_t size = 0x20000; size <= 0x400000 && !ok; size *= 2) {
      buf.assign(size, 0);
      ok = query(kProcessInformation, buf.data(), static_cast<ULONG>(size), &needed) >= 0;
    }
  }
  if (!ok) return;
  const uintptr_t self = GetCurrentProcessId();
  size_t pos = 0;
  for (;;) {
    if (pos + kThreadsOffset > buf.size()) return;
    const uint8_t* p = buf.data() + pos;
    uint32_t next, count;
    uintptr_t pid;
    memcpy(&next, p, 4);
    memcpy(&count, p + 4, 4);
    memcpy(&pid, p + kPidOffset, sizeof pid);
    if (pid == self) {
      // The counts come from the system; they are still bounded by the buffer.
      for (uint32_t i = 0; i < count; ++i) {
        const size_t at = pos + kThreadsOffset + i * kThreadSize + kTidOffset;
        if (at + sizeof(uintptr_t) > buf.size()) break;
        uintptr_t tid;
        memcpy(&tid, buf.data() + at, sizeof tid);
        ids.push_back(static_cast<uint32_t>(tid));
      }
      return;
    }
    if (next == 0) return;
    pos += next;
  }
}

HANDLE OpenThreadById(DWORD threadId, DWORD access) { return OpenThread(access, FALSE, threadId); }

namespace {
// The threads that hold another thread suspended right now, one a slot; 0 marks a free slot.
// A thread takes a slot before it looks whether its target has one: of two threads that would
// suspend each other at once, at least one sees the other's slot and waits, and none is
// suspended while it holds another. No heap: a thread holding the heap's lock may be read.
constexpr int kMaxThreadHolds = 128;
std::atomic<DWORD> gHolding[kMaxThreadHolds] = {};

int ClaimHoldSlot(DWORD self) {
  for (int i = 0; i < kMaxThreadHolds; ++i) {
    DWORD free = 0;
    if (gHolding[i].compare_exchange_strong(free, self)) return i;
  }
  return -1;
}

bool HoldsAnother(DWORD threadId) {
  for (const auto& holder : gHolding)
    if (holder.load() == threadId) return true;
  return false;
}
}  // namespace

TThreadHold::TThreadHold(HANDLE thread) : thread_(thread) {
  const DWORD self = GetCurrentThreadId(), target = GetThreadId(thread);
  if (!target || target == self) return;
  const DWORD start = GetTickCount();
  for (unsigned tries = 0;; ++tries) {
    slot_ = ClaimHoldSlot(self);
    if (slot_ >= 0 && !HoldsAnother(target)) break;
    if (slot_ >= 0) gHolding[slot_] = 0;
    slot_ = -1;
    if (GetTickCount() - start >= kThreadHoldWaitMs) return;
    // The other hold is a read's: it ends soon. Two threads that saw each other's slot part
    // ways by their ids, so that they do not meet again at once.
    Sleep(((self ^ tries) & 1) ? 1 : 0);
  }
  previous_ = SuspendThread(thread);
  held_ = previous_ != DWORD(-1);
  if (held_) return;
  previous_ = 0;
  gHolding[slot_] = 0;
  slot_ = -1;
}

TThreadHold::~TThreadHold() {
  if (held_) ResumeThread(thread_);
  if (slot_ >= 0) gHolding[slot_] = 0;
}

// ---- the buffer ----

std::wstring ThreadNameBufName(DWORD processId) { return L"FaultlineThreadNameBuf" + HexId(processId); }

bool ThreadNameBufferOpen() { return gBuf != nullptr; }
TThreadListLock::TThreadListLock(DWORD stillMs, DWORD busyMs) {
  ++gListUsers;
  if (!gBuf || gClosing.load()) {
    --gListUsers;
    return;
  }
  const DWORD r = stillMs == busyMs ? WaitForSingleObject(gBuf->listMutex, stillMs) : AwaitBusyList(stillMs, busyMs);
  held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  if (held_) NoteScope(this);
  else --gListUsers;
}

TThreadListLock::~TThreadListLock() {
  if (!held_) return;
  NoteReleased(this);
  ++gListTurns;
  ReleaseMutex(gBuf->listMutex);
  --gListUsers;
}

HANDLE ThreadListMutex() { return gBuf ? gBuf->listMutex : nullptr; }
HANDLE WatchdogMutex() { return gBuf ? gBuf->watchdogMutex : nullptr; }
void SetCrashEngineStarting(bool starting) { gStarting = starting; }

TFLThreadBufferResult OpenThreadNameBuffer() {
  TFLThreadBufferResult result;
  if (gBuf) {
    result.opened = true;
    result.shared = !gPrivate;
    return result;
  }
  SECURITY_ATTRIBUTES sa;
  SECURITY_DESCRIPTOR sd;
  InitOwnerSecurityAttributes(sa, sd);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof(TFLThreadNameMap),
                                      ThreadNameBufName(GetCurrentProcessId()).c_str());
  const bool existed = mapping && GetLastError() == ERROR_ALREADY_EXISTS;
  auto* view = mapping ? static_cast<TFLThreadNameMap*>(
                             MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TFLThreadNameMap)))
                       : nullptr;
  if (view && !existed) {
    view->magic = kStampMagic;
    view->processId = GetCurrentProcessId();
    view->buf.userCount = 1;
    view->buf.watchdogMutex = CreateMutexW(nullptr, FALSE, nullptr);
    view->buf.listMutex = CreateMutexW(nullptr, FALSE, nullptr);
    view->buf.mapping = mapping;
    gView = view;
    gBuf = &view->buf;
    result.created = result.shared = true;
    result.mainThreadId = RegisterMainThread();
  } else if (view && BufferTrusted(view)) {
    CloseHandle(mapping);
    InterlockedIncrement(&view->buf.userCount);
    gView = view;
    gBuf = &view->buf;
    result.shared = true;
    // The oldest record is the main thread's: the first copy registered it first.
    TThreadListLock lock(INFINITE);
    for (const TFLThreadRecord* r = gBuf->head; r; r = r->next)
      if (!r->next) result.mainThreadId = r->threadId;
  } else {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    gBuf = NewPrivateBuffer();
    gPrivate = gBuf != nullptr;
    if (gBuf) result.mainThreadId = RegisterMainThread();
  }
  if (!result.mainThreadId) {
    TDACardinal ids;
    ListProcessThreads(ids);
    result.mainThreadId = ids.empty() ? GetCurrentThreadId() : ids.front();
  }
  result.opened = gBuf != nullptr;
  return result;
}

void CloseThreadNameBuffer() {
  TFLThreadNameBuf* b = gBuf;
  if (!b) return;
  const bool last = InterlockedDecrement(&b->userCount) == 0;
  if (last) StoreThreadInfo(GetCurrentThreadId(), nullptr, {}, {}, nullptr, 0);
  // A thread still inside the list (a wrapper that leaves it as its thread ends) is waited for;
  // one that does not leave it within the bound keeps the buffer as it is.
  gClosing = true;
  const DWORD start = GetTickCount();
  while (gListUsers.load() > 0) {
    if (GetTickCount() - start >= kCloseWaitMs) {
      gClosing = false;
      if (last) InterlockedIncrement(&b->userCount);
      return;
    }
    Sleep(5);
  }
  gBuf = nullptr;
  if (last) {
    CloseHandle(b->watchdogMutex);
    CloseHandle(b->listMutex);
    if (b->mapping) CloseHandle(b->mapping);
    if (gPrivate) LocalFree(b);
  }
  if (gView) UnmapViewOfFile(gView);
  gView = nullptr;
  gPrivate = false;
  gClosing = false;
}

// ---- the registry ----

void StoreThreadInfo(DWORD threadId, HANDLE thread, const std::wstring& name, const std::wstring& className,
                     void* creatorAddress, DWORD creatorThreadId) {
  if (!gBuf) return;
  TThreadListLock lock(INFINITE);
  if (!lock.Held()) return;
  StoreLocked(threadId, thread, name, className, creatorAddress, creatorThreadId);
  if (!gStarting) SweepEndedLocked();
}

namespace {

LONG CALLBACK SkipThreadNameException(PEXCEPTION_POINTERS ep) {
  return ep->ExceptionRecord->ExceptionCode == 0x406D1388 ? EXCEPTION_CONTINUE_EXECUTION
                                                          : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void AssignThreadName(DWORD threadId, const std::wstring& name) {
  StoreThreadInfo(threadId, nullptr, name, {}, nullptr, 0);
  if (name.empty() || !IsDebuggerPresent()) return;
  const std::string utf8 = Utf16ToUtf8(name);
#pragma pack(push, 8)
  struct {
    DWORD type;
    LPCSTR name;
    DWORD threadId;
    DWORD flags;
  } info{0x1000, utf8.c_str(), threadId, 0};
#pragma pack(pop)
  // The debugger takes the name; when it passes the exception back, it ends here.
  PVOID handler = AddVectoredExceptionHandler(0, SkipThreadNameException);
  RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR), reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler) RemoveVectoredExceptionHandler(handler);
}

std::wstring ThreadDisplayName(DWORD threadId, bool forceShow, void*& creatorAddress, DWORD& creatorThreadId) {
  creatorAddress = nullptr;
  const std::wstring hex = HexId(threadId);
  std::wstring name, className;
  {
    // A holder that lost the processor on a busy machine (threads that start register
    // themselves) gives the list back within a moment, and the writers of many reports made at
    // once each hold it in turn: the wait goes on while the list changes hands. One that never
    // gives it back (a thread that faulted while holding it) costs a single long wait, and the
    // lookups after it give up after a moment of standing still until the list is had again.
    TThreadListLock lock(gListStuck.load() ? kThreadListStuckMs : kThreadListStillMs, kThreadListBusyMs);
    gListStuck = !lock.Held();
    if (!lock.Held()) return L"thread " + hex;
    for (const TFLThreadRecord* r = gBuf->head; r; r = r->next) {
      if (r->threadId != threadId) continue;
      name = ReadSharedText(r->name);
      if (RecordSize(r) > kFLRecordBasic) {
        className = ReadSharedText(r->className);
        creatorAddress = r->creatorAddress;
        creatorThreadId = r->creatorThreadId;
      }
      break;
    }
  }
  if (!forceShow)
    for (const wchar_t* hidden : kHiddenNames)
      if (name == hidden) return {};
  if (!name.empty() && name != L"-") return name + L" (" + hex + L")";
  std::wstring r = L"thread " + hex;
  if (!className.empty()) r += L" (" + className + L")";
  return r;
}
