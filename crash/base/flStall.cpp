#include "flStall.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

std::atomic<DWORD> gMovedAt{GetTickCount()};

// A heap's lock as found at the start: the section, and how it counts (older systems and Wine
// count every entry and waiter up from -1; newer ones keep a held bit and count waiters in
// steps of 4 below it).
struct THeapLock {
  HANDLE heap;
  const RTL_CRITICAL_SECTION* section;
  bool countsEntries;
};
constexpr int kMaxHeaps = 32;
// How much of a waiting thread's stack is searched for the heap it waits in.
constexpr uintptr_t kStackScan = 16 * 1024;
THeapLock gHeapLocks[kMaxHeaps];
std::atomic<int> gHeapLockCount{0};

bool OwnedBy(const RTL_CRITICAL_SECTION* cs, DWORD threadId, LONG entries) {
  return reinterpret_cast<uintptr_t>(cs->OwningThread) == threadId && cs->RecursionCount == entries;
}

// The section inside the heap's own block that this thread's HeapLock took: the one whose
// owner is this thread with one entry after one lock and two after two, and nobody after the
// unlock. Only the committed part of the heap's first region is read.
bool FindHeapLock(HANDLE heap, THeapLock& found) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(heap, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT ||
      !(mbi.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)))
    return false;
  const size_t room = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize - static_cast<const char*>(heap);
  const size_t span = std::min<size_t>(room, 0x2000);
  if (span < sizeof(RTL_CRITICAL_SECTION)) return false;
  const DWORD self = GetCurrentThreadId();
  auto at = [&](size_t offset) {
    return reinterpret_cast<const RTL_CRITICAL_SECTION*>(static_cast<const char*>(heap) + offset);
  };
  std::vector<size_t> candidates;
  if (!HeapLock(heap)) return false;
  for (size_t offset = 0; offset + sizeof(RTL_CRITICAL_SECTION) <= span; offset += sizeof(void*))
    if (OwnedBy(at(offset), self, 1)) candidates.push_back(offset);
  bool twice = HeapLock(heap);
  if (twice)
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](size_t offset) { return !OwnedBy(at(offset), self, 2); }),
                     candidates.end());
  // Read while held once: a held section with nobody waiting.
  if (twice) HeapUnlock(heap);
  std::vector<bool> countsEntries;
  for (size_t offset : candidates) countsEntries.push_back(at(offset)->LockCount >= 0);
  HeapUnlock(heap);
  if (!twice) return false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const RTL_CRITICAL_SECTION* cs = at(candidates[i]);
    if (cs->OwningThread == nullptr && cs->RecursionCount == 0) {
      found = {heap, cs, countsEntries[i]};
      return true;
    }
  }
  return false;
}

// How many threads wait for the section now.
LONG Waiters(const THeapLock& lock) {
  const LONG count = lock.section->LockCount;
  if (lock.countsEntries) return count + 1 - lock.section->RecursionCount;
  return static_cast<LONG>(static_cast<ULONG>(~count) >> 2);
}

}  // namespace

void TickMovement() { gMovedAt = GetTickCount(); }

DWORD LastMovement() { return gMovedAt.load(); }

void NoteHeapLocks() {
  if (gHeapLockCount.load() > 0) return;
  HANDLE heaps[kMaxHeaps];
  const DWORD count = std::min<DWORD>(GetProcessHeaps(kMaxHeaps, heaps), kMaxHeaps);
  int found = 0;
  for (DWORD i = 0; i < count; ++i)
    if (FindHeapLock(heaps[i], gHeapLocks[found])) ++found;
  gHeapLockCount = found;
}

// Whether the value points into the heap's own block, up to its lock's end.
bool PointsIntoLockedHeap(uintptr_t value, const THeapLock& lock) {
  return value >= reinterpret_cast<uintptr_t>(lock.heap) &&
         value < reinterpret_cast<uintptr_t>(lock.section) + sizeof(RTL_CRITICAL_SECTION);
}

bool HoldsHeapLock(DWORD threadId, bool waitedFor) {
  const int count = gHeapLockCount.load();
  for (int i = 0; i < count; ++i) {
    const THeapLock& lock = gHeapLocks[i];
    if (reinterpret_cast<uintptr_t>(lock.section->OwningThread) != threadId) continue;
    if (!waitedFor || Waiters(lock) > 0) return true;
  }
  return false;
}

bool WaitsInHeapHeldBy(HANDLE thread, DWORD ownerId) {
  // Nothing is allocated here: the heaps may be held.
  const THeapLock* held[kMaxHeaps];
  int heldCount = 0;
  const int count = gHeapLockCount.load();
  for (int i = 0; i < count; ++i)
    if (reinterpret_cast<uintptr_t>(gHeapLocks[i].section->OwningThread) == ownerId) held[heldCount++] = &gHeapLocks[i];
  if (!heldCount || SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  auto heldHeap = [&](uintptr_t value) {
    for (int i = 0; i < heldCount; ++i)
      if (PointsIntoLockedHeap(value, *held[i])) return true;
    return false;
  };
  bool found = false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (GetThreadContext(thread, &context)) {
#ifdef _WIN64
    const DWORD64 registers[] = {context.Rax, context.Rbx, context.Rcx, context.Rdx, context.Rsi,
                                 context.Rdi, context.R8,  context.R9,  context.R10, context.R11,
                                 context.R12, context.R13, context.R14, context.R15, context.Rbp};
    const uintptr_t sp = context.Rsp;
#else
    const DWORD registers[] = {context.Eax, context.Ebx, context.Ecx, context.Edx,
                               context.Esi, context.Edi, context.Ebp};
    const uintptr_t sp = context.Esp;
#endif
    for (auto value : registers) found = found || heldHeap(static_cast<uintptr_t>(value));
    // The live part of its stack: the frames of the heap's routine and of the lock's wait
    // keep the heap they work on.
    MEMORY_BASIC_INFORMATION mbi{};
    if (!found && sp && VirtualQuery(reinterpret_cast<void*>(sp), &mbi, sizeof mbi) && mbi.State == MEM_COMMIT) {
      const uintptr_t end = std::min<uintptr_t>(reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize,
                                                (sp & ~uintptr_t(sizeof(void*) - 1)) + kStackScan);
      for (uintptr_t at = sp & ~uintptr_t(sizeof(void*) - 1); !found && at + sizeof(uintptr_t) <= end;
           at += sizeof(uintptr_t))
        found = heldHeap(*reinterpret_cast<const uintptr_t*>(at));
    }
  }
  ResumeThread(thread);
  return found;
}
