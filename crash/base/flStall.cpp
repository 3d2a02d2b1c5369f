#include "flStall.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "flThreadSlots.h"
#include "flThreads.h"
#include "zetDisAsm.h"

namespace {

std::atomic<DWORD> gMovedAt{GetTickCount()};

// A heap's lock: the section inside the heap's own block, and how it counts (older systems and
// Wine count every entry and waiter up from -1; newer ones keep a held bit and count waiters in
// steps of 4 below it).
struct THeapLock {
  HANDLE heap;
  const RTL_CRITICAL_SECTION* section;
  bool countsEntries;
};
constexpr int kMaxHeaps = 64;
// How much of a waiting thread's stack is searched for the heap it waits in.
constexpr uintptr_t kStackScan = 16 * 1024;
// The locks found at the start, by taking each heap's lock.
THeapLock gHeapLocks[kMaxHeaps];
std::atomic<int> gHeapLockCount{0};
// Where every heap found at the start keeps its lock, from the heap's start, and how it counts:
// a heap made later keeps it at the same place. -1: the heaps differed, or none was found.
std::atomic<intptr_t> gLockOffset{-1};
bool gLockCountsEntries = false;
// Whether the section of every lock found at the start had debug information that names it.
bool gLinkedBack = false;

bool OwnedBy(const RTL_CRITICAL_SECTION* cs, DWORD threadId, LONG entries) {
  return reinterpret_cast<uintptr_t>(cs->OwningThread) == threadId && cs->RecursionCount == entries;
}

// A copy of the section read as it stands; false when its memory is gone (a heap destroyed
// meanwhile).
bool ReadSection(const RTL_CRITICAL_SECTION* cs, RTL_CRITICAL_SECTION& copy) {
  return GuardedCopyPtr(cs, &copy, sizeof copy) == sizeof copy;
}

// Whether the section's debug information names it, as the system's sections do.
bool LinkedBack(const RTL_CRITICAL_SECTION* cs, const RTL_CRITICAL_SECTION& copy) {
  const auto* debug = copy.DebugInfo;
  if (!debug || debug == reinterpret_cast<decltype(debug)>(-1)) return false;
  const RTL_CRITICAL_SECTION* named = nullptr;
  return GuardedCopyPtr(&debug->CriticalSection, &named, sizeof named) == sizeof named && named == cs;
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
LONG Waiters(const RTL_CRITICAL_SECTION& section, bool countsEntries) {
  const LONG count = section.LockCount;
  if (countsEntries) return count + 1 - section.RecursionCount;
  return static_cast<LONG>(static_cast<ULONG>(~count) >> 2);
}

// Whether a heap made after the start keeps a section of the start's kind where the start's
// heaps kept theirs: a section that is held exactly when it counts entries, named by its debug
// information as the start's were.
bool LateHeapLock(HANDLE heap, THeapLock& found) {
  const intptr_t offset = gLockOffset.load();
  if (offset < 0) return false;
  const auto* cs = reinterpret_cast<const RTL_CRITICAL_SECTION*>(static_cast<const char*>(heap) + offset);
  RTL_CRITICAL_SECTION copy;
  if (!ReadSection(cs, copy) || copy.RecursionCount < 0 || (copy.OwningThread == nullptr) != (copy.RecursionCount == 0))
    return false;
  if (gLinkedBack && !LinkedBack(cs, copy)) return false;
  found = {heap, cs, gLockCountsEntries};
  return true;
}

// The heaps' locks as they stand now: those of the heaps that the process lists, the ones made
// after the start too; a destroyed heap is listed no more. The system lists its heaps under the
// process heap's lock (Wine does), which is taken here only where it is free at once, and kept
// over the listing: a look that found it free and then asked for the list would wait for good
// when a thread faulting inside the heap took it in between. While another thread holds it, the
// start's locks stand in, read only through guarded copies.
int LiveHeapLocks(THeapLock* live) {
  const int known = gHeapLockCount.load();
  RTL_CRITICAL_SECTION* processLock = nullptr;
  const HANDLE processHeap = GetProcessHeap();
  for (int i = 0; i < known; ++i)
    if (gHeapLocks[i].heap == processHeap) processLock = const_cast<RTL_CRITICAL_SECTION*>(gHeapLocks[i].section);
  const bool listable = !processLock || TryEnterCriticalSection(processLock);
  HANDLE heaps[kMaxHeaps];
  const DWORD listed = listable ? GetProcessHeaps(kMaxHeaps, heaps) : 0;
  if (listable && processLock) LeaveCriticalSection(processLock);
  if (!listed || listed > kMaxHeaps) {
    std::copy(gHeapLocks, gHeapLocks + known, live);
    return known;
  }
  int count = 0;
  for (DWORD h = 0; h < listed; ++h) {
    const THeapLock* noted = std::find_if(gHeapLocks, gHeapLocks + known,
                                          [&](const THeapLock& lock) { return lock.heap == heaps[h]; });
    if (noted != gHeapLocks + known) live[count++] = *noted;
    else if (LateHeapLock(heaps[h], live[count])) ++count;
  }
  return count;
}

uintptr_t OwnerOf(const THeapLock& lock, RTL_CRITICAL_SECTION& copy) {
  return ReadSection(lock.section, copy) ? reinterpret_cast<uintptr_t>(copy.OwningThread) : 0;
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
  intptr_t offset = -1;
  bool linked = found > 0;
  for (int i = 0; i < found; ++i) {
    const THeapLock& lock = gHeapLocks[i];
    const intptr_t at = reinterpret_cast<const char*>(lock.section) - static_cast<const char*>(lock.heap);
    if (i > 0 && (at != offset || lock.countsEntries != gLockCountsEntries)) {
      offset = -2;
      break;
    }
    offset = at;
    gLockCountsEntries = lock.countsEntries;
    RTL_CRITICAL_SECTION copy;
    linked = linked && ReadSection(lock.section, copy) && LinkedBack(lock.section, copy);
  }
  gLinkedBack = linked;
  gLockOffset = offset < 0 ? -1 : offset;
  gHeapLockCount = found;
}

// Whether the value points into the heap's own block, up to its lock's end.
bool PointsIntoLockedHeap(uintptr_t value, const THeapLock& lock) {
  return value >= reinterpret_cast<uintptr_t>(lock.heap) &&
         value < reinterpret_cast<uintptr_t>(lock.section) + sizeof(RTL_CRITICAL_SECTION);
}

bool HoldsHeapLock(DWORD threadId, bool waitedFor) {
  THeapLock live[kMaxHeaps];
  const int count = LiveHeapLocks(live);
  for (int i = 0; i < count; ++i) {
    RTL_CRITICAL_SECTION copy;
    if (OwnerOf(live[i], copy) != threadId) continue;
    if (!waitedFor || Waiters(copy, live[i].countsEntries) > 0) return true;
  }
  return false;
}

bool WaitsInHeapHeldBy(HANDLE thread, DWORD ownerId) {
  // Nothing is allocated here: the heaps may be held.
  THeapLock live[kMaxHeaps];
  const int count = LiveHeapLocks(live);
  const THeapLock* held[kMaxHeaps];
  int heldCount = 0;
  for (int i = 0; i < count; ++i) {
    RTL_CRITICAL_SECTION copy;
    if (OwnerOf(live[i], copy) == ownerId) held[heldCount++] = &live[i];
  }
  if (!heldCount) return false;
  const TThreadHold hold(thread);
  if (!hold.Held()) return false;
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
  return found;
}

// ---- a thread that took its request over ----

namespace {

// A thread that took its request over, with what its own report went without. Only the owner
// reads or writes the notes: two threads taking over at once each name only their own parts.
struct TTakeOverSlot : TThreadSlot {
  // Set once the thread's report is written.
  std::atomic<bool> written{false};
  // Set once a wait of this take-over for a lock ran out.
  bool stuck = false;
  TLeftOutNotes leftOut;
};
// The first kMaxTakeOvers slots keep notes; a thread in a later one is known to take over, with
// its own "a wait ran out" mark, but what it goes without is not noted.
constinit TThreadSlots<TTakeOverSlot, kMaxTakeOvers + kMaxUnnotedTakeOvers> gTakeOvers;
// The threads taking over beyond every slot, and those of them whose report is still to be
// written: they cannot be told from the others, so they make their report as any thread does,
// and are only counted, for the end that waits for their reports.
std::atomic<int> gBeyondTakeOvers{0}, gBeyondWriting{0};

bool Noted(const TTakeOverSlot* slot) { return gTakeOvers.IndexOf(*slot) < kMaxTakeOvers; }

// What a thread taking over without notes of its own says: a constant, as that thread may hold
// the heap. It names kMaxTakeOvers.
constexpr wchar_t kNotNoted[] = L"not noted (more than 8 threads took over at once)";
// The first number the text names.
constexpr int FirstNumber(const wchar_t* text) {
  while (*text && (*text < L'0' || *text > L'9')) ++text;
  int number = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) number = number * 10 + (*text - L'0');
  return number;
}
static_assert(FirstNumber(kNotNoted) == kMaxTakeOvers, "the text names how many threads have notes");

TTakeOverSlot* OwnTakeOver() { return gTakeOvers.Own(); }

}  // namespace

bool WaitsInOwnHeap(DWORD threadId) {
  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (!thread) return false;
  const bool waits = WaitsInHeapHeldBy(thread, GetCurrentThreadId());
  CloseHandle(thread);
  return waits;
}

namespace {
// How many of the slots' threads have a report still to be written, leaving out the calling
// thread and, once nothing moves, those that wait inside a heap it holds. threadOf gives 0 for a
// slot without such a report.
template <class TSlots, class TThreadOf>
int OthersStillWriting(const TSlots& slots, bool nothingMoves, TThreadOf threadOf) {
  const DWORD self = GetCurrentThreadId();
  // Only a thread that holds a heap's lock looks into the others: the look suspends each of them,
  // and many threads at their end looking every few milliseconds would keep the writers still.
  const bool lookInside = nothingMoves && HoldsHeapLock(self, false);
  int writing = 0;
  for (const auto& slot : slots) {
    const DWORD thread = threadOf(slot);
    if (thread && thread != self && !(lookInside && WaitsInOwnHeap(thread))) ++writing;
  }
  return writing;
}
}  // namespace

namespace {

// A slot of a report under way. The thread claims it; its exception is read and changed only
// under gUnderWayLock, whose holders take no other lock and never allocate.
struct TUnderWaySlot : TThreadSlot {
  std::atomic<bool> owed{false};
  IZetRef* exception = nullptr;
  // Read and changed by the thread only.
  TLeftOutNotes* notes = nullptr;
};
constinit TThreadSlots<TUnderWaySlot, kMaxReportsUnderWay> gUnderWay;
SRWLOCK gUnderWayLock = SRWLOCK_INIT;
// The owed reports past every slot.
std::atomic<int> gOwedBeyond{0};

// The notes of the report the calling thread makes; nullptr when it makes none.
TLeftOutNotes* OwnReportNotes() {
  const TUnderWaySlot* slot = gUnderWay.Own();
  return slot ? slot->notes : nullptr;
}

}  // namespace

void TLeftOutNotes::Note(const wchar_t* part) {
  for (auto& noted : parts_) {
    const wchar_t* free = nullptr;
    if (noted.compare_exchange_strong(free, part) || free == part) return;
  }
}

void TLeftOutNotes::Clear() {
  for (auto& noted : parts_) noted = nullptr;
}

void TLeftOutNotes::AddTo(std::wstring& parts) const {
  for (const auto& noted : parts_) {
    const wchar_t* part = noted.load();
    if (!part) break;
    if ((L", " + parts + L", ").find(L", " + std::wstring(part) + L", ") != std::wstring::npos) continue;
    parts += (parts.empty() ? L"" : L", ") + std::wstring(part);
  }
}

TReportUnderWay::TReportUnderWay(bool owed) : owed_(owed) {
  if (TUnderWaySlot* slot = gUnderWay.Claim()) {
    slot->owed = owed;
    slot_ = gUnderWay.IndexOf(*slot);
    return;
  }
  if (owed) ++gOwedBeyond;
}

TReportUnderWay::~TReportUnderWay() {
  if (slot_ < 0) {
    if (owed_) --gOwedBeyond;
    return;
  }
  TUnderWaySlot& slot = gUnderWay[slot_];
  slot.notes = nullptr;
  AcquireSRWLockExclusive(&gUnderWayLock);
  IZetRef* leaving = std::exchange(slot.exception, nullptr);
  ReleaseSRWLockExclusive(&gUnderWayLock);
  slot.owed = false;
  gUnderWay.Release(slot);
  // The last reference may go here, outside the lock.
  if (leaving) leaving->Release();
}

void TReportUnderWay::Note(IZetRef* exception) {
  if (slot_ < 0 || !exception) return;
  exception->AddRef();
  AcquireSRWLockExclusive(&gUnderWayLock);
  IZetRef* before = std::exchange(gUnderWay[slot_].exception, exception);
  ReleaseSRWLockExclusive(&gUnderWayLock);
  if (before) before->Release();
}

void TReportUnderWay::KeepLeftOut(TLeftOutNotes* notes) {
  if (slot_ >= 0) gUnderWay[slot_].notes = notes;
}

int ReportsUnderWay(ZetPtr<IZetRef> (&found)[kMaxReportsUnderWay]) {
  int n = 0;
  AcquireSRWLockShared(&gUnderWayLock);
  for (const auto& slot : gUnderWay)
    if (slot.exception) found[n++] = ZetPtr<IZetRef>(slot.exception);
  ReleaseSRWLockShared(&gUnderWayLock);
  return n;
}

int OwnReportsWriting(bool nothingMoves) {
  return gOwedBeyond.load() +
         OthersStillWriting(gUnderWay, nothingMoves, [](const TUnderWaySlot& slot) { return slot.owed.load() ? slot.thread.load() : 0; });
}

void EnterTakeOver() {
  if (OwnTakeOver()) return;
  if (TTakeOverSlot* slot = gTakeOvers.Claim()) {
    slot->stuck = false;
    slot->leftOut.Clear();
    slot->written = false;
    return;
  }
  ++gBeyondWriting;
  ++gBeyondTakeOvers;
}

void LeaveTakeOver() {
  if (TTakeOverSlot* slot = OwnTakeOver()) {
    gTakeOvers.Release(*slot);
    return;
  }
  if (gBeyondTakeOvers.load() <= 0) return;
  // Its report may be unwritten: the count of those is never above the threads counted.
  const int left = --gBeyondTakeOvers;
  int writing = gBeyondWriting.load();
  while (writing > left && !gBeyondWriting.compare_exchange_weak(writing, left)) {
  }
}

bool TakingOver() { return OwnTakeOver() != nullptr; }

namespace {
std::atomic<int> gFaultsHoldingHeap{0};
}  // namespace

TFaultHoldingHeap::TFaultHoldingHeap() {
  if (!HoldsHeapLock(GetCurrentThreadId(), false)) return;
  counted_ = true;
  ++gFaultsHoldingHeap;
}

TFaultHoldingHeap::~TFaultHoldingHeap() {
  if (counted_) --gFaultsHoldingHeap;
}

bool LoaderWaitMayDeadlock() {
  return TakingOver() || gFaultsHoldingHeap.load() > 0 || HoldsHeapLock(GetCurrentThreadId(), false);
}

void NoteLeftOut(const wchar_t* part) {
  if (TTakeOverSlot* slot = OwnTakeOver()) {
    if (Noted(slot)) slot->leftOut.Note(part);
    return;
  }
  if (TLeftOutNotes* notes = OwnReportNotes()) notes->Note(part);
}

std::wstring LeftOutParts() {
  std::wstring parts;
  const TTakeOverSlot* slot = OwnTakeOver();
  // A thread without a slot asks only when it took its request over beyond every slot.
  if (slot ? !Noted(slot) : gBeyondTakeOvers.load() > 0) parts = kNotNoted;
  else if (slot) slot->leftOut.AddTo(parts);
  if (slot && !Noted(slot)) return parts;
  if (const TLeftOutNotes* notes = OwnReportNotes()) notes->AddTo(parts);
  return parts;
}

void TakeOverWritten() {
  if (TTakeOverSlot* slot = OwnTakeOver()) {
    slot->written = true;
    return;
  }
  int writing = gBeyondWriting.load();
  while (writing > 0 && !gBeyondWriting.compare_exchange_weak(writing, writing - 1)) {
  }
}

int OtherTakeOversWriting(bool nothingMoves) {
  // The calling thread's own report is written: it is no longer counted there.
  return gBeyondWriting.load() + OthersStillWriting(gTakeOvers, nothingMoves, [](const TTakeOverSlot& slot) {
           return slot.written.load() ? DWORD(0) : slot.thread.load();
         });
}

bool TakeOverWait(bool (*tryTake)(void* lock), void* lock) {
  TTakeOverSlot* slot = OwnTakeOver();
  const DWORD start = GetTickCount();
  const DWORD bound = slot && slot->stuck ? 0 : kTakeOverLockMs;
  for (;;) {
    if (tryTake(lock)) return true;
    if (GetTickCount() - start >= bound) break;
    Sleep(5);
  }
  if (slot) slot->stuck = true;
  return false;
}
