// The proof that a thread holds a heap's lock and that another one waits in that heap: it reads
// the heaps the process has when it is asked, not only those of the engine's start.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "flStall.h"

namespace {

struct THeapHolder {
  HANDLE heap;
  HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD threadId = 0;
  HANDLE thread = nullptr;

  explicit THeapHolder(HANDLE h) : heap(h) {
    thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          auto* self = static_cast<THeapHolder*>(p);
          HeapLock(self->heap);
          SetEvent(self->holding);
          WaitForSingleObject(self->release, 60000);
          HeapUnlock(self->heap);
          return 0;
        },
        this, 0, &threadId);
    WaitForSingleObject(holding, 30000);
  }
  ~THeapHolder() {
    SetEvent(release);
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
    CloseHandle(holding);
    CloseHandle(release);
  }
};

// First in this program: the start's list holds the heap that is destroyed. A thread that waits
// for its report asks ten times a second; it must not read the heap's freed block.
TEST(FlStall, AHeapDestroyedAfterTheStartIsReadNoMore) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  NoteHeapLocks();
  ASSERT_TRUE(HeapDestroy(heap));
  // Its block is given back to the system: a read of it would fault.
  MEMORY_BASIC_INFORMATION mbi{};
  ASSERT_TRUE(VirtualQuery(heap, &mbi, sizeof mbi));
  ASSERT_NE(mbi.State, static_cast<DWORD>(MEM_COMMIT)) << "the destroyed heap's block is still there";
  EXPECT_FALSE(HoldsHeapLock(GetCurrentThreadId(), false));
  HANDLE self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
  THeapHolder holder(GetProcessHeap());
  EXPECT_FALSE(WaitsInHeapHeldBy(self, GetCurrentThreadId()));
  EXPECT_TRUE(HoldsHeapLock(holder.threadId, false)) << "the process heap is still known";
  CloseHandle(self);
}

// A thread that waits for its report looks ten times a second whether it holds a heap's lock,
// while another thread may take the process heap's lock at any moment and keep it for good (a
// fault inside the heap). The look never waits for that lock: in each of many rounds the holder
// takes it at a moment of its own and keeps it until the looking thread has looked again
// several times.
TEST(FlStall, ALookAtTheHeapLocksNeverWaitsForTheHeap) {
  NoteHeapLocks();
  std::atomic<unsigned> looks{0};
  std::atomic<bool> stop{false};
  std::thread looker([&] {
    while (!stop.load()) {
      HoldsHeapLock(GetCurrentThreadId(), true);
      ++looks;
    }
  });
  int stuck = 0;
  for (int round = 0; round < 300 && !stuck; ++round) {
    // A moment of its own within the looker's look: the next look's start, then a spin of any
    // length up to about a look's.
    for (unsigned seen = looks.load(); looks.load() == seen;) {
    }
    for (int spin = rand() % 4000; spin > 0; --spin) asm volatile("");
    HeapLock(GetProcessHeap());
    const unsigned before = looks.load();
    // A look that waits for the heap ends only once the lock is given back.
    for (int i = 0; i < 2000 && looks.load() < before + 3; ++i) Sleep(5);
    if (looks.load() < before + 3) ++stuck;
    HeapUnlock(GetProcessHeap());
  }
  stop = true;
  looker.join();
  EXPECT_EQ(stuck, 0) << "a look waited for the process heap's lock that another thread kept";
}

// A plug-in's heap, made after the start: its holder is known, and a thread that waits for its
// lock is shown waiting inside it.
TEST(FlStall, AHeapMadeAfterTheStartIsFoundAtTheWait) {
  NoteHeapLocks();
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  {
    THeapHolder holder(heap);
    EXPECT_TRUE(HoldsHeapLock(holder.threadId, false));
    EXPECT_FALSE(HoldsHeapLock(holder.threadId, true)) << "nobody waits yet";
    static HANDLE waitHeap;
    static std::atomic<bool> allocated{false};
    waitHeap = heap;
    allocated = false;
    HANDLE waiter = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
          HeapFree(waitHeap, 0, HeapAlloc(waitHeap, 0, 64));
          allocated = true;
          return 0;
        },
        nullptr, 0, nullptr);
    for (int i = 0; i < 1000 && !HoldsHeapLock(holder.threadId, true); ++i) Sleep(10);
    EXPECT_TRUE(HoldsHeapLock(holder.threadId, true)) << "the waiter is counted";
    EXPECT_TRUE(WaitsInHeapHeldBy(waiter, holder.threadId));
    EXPECT_FALSE(allocated.load());
    SetEvent(holder.release);
    EXPECT_EQ(WaitForSingleObject(waiter, 30000), WAIT_OBJECT_0);
    CloseHandle(waiter);
  }
  HeapDestroy(heap);
}

// A lock of the report's way that another thread keeps for good: a thread that took its request
// over goes without it after the bound, notes the part once, and waits no more for the next
// one; once it leaves the take-over it waits as every thread does.
TEST(FlStall, AThreadTakingOverGoesWithoutALockHeldForGood) {
  static std::mutex held, other;
  static HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE keeper = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        std::lock_guard<std::mutex> a(held), b(other);
        SetEvent(taken);
        WaitForSingleObject(release, 60000);
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(taken, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(TakingOver());
  EnterTakeOver();
  EXPECT_TRUE(TakingOver());
  const DWORD start = GetTickCount();
  {
    const TTakeOverLock<std::mutex> first(held, L"map cache");
    EXPECT_FALSE(first.Held());
  }
  EXPECT_GE(GetTickCount() - start, kTakeOverLockMs - 20) << "the bound is waited";
  {
    const TTakeOverLock<std::mutex> again(held, L"map cache");
    const TTakeOverLock<std::mutex> second(other, L"handler events");
    EXPECT_FALSE(again.Held() || second.Held());
  }
  EXPECT_EQ(LeftOutParts(), L"map cache, handler events");
  LeaveTakeOver();
  EXPECT_FALSE(TakingOver());
  SetEvent(release);
  {
    const TTakeOverLock<std::mutex> waited(held, L"map cache");
    EXPECT_TRUE(waited.Held()) << "taken once the keeper gave it back";
  }
  EXPECT_EQ(WaitForSingleObject(keeper, 30000), WAIT_OBJECT_0);
  CloseHandle(keeper);
  EnterTakeOver();
  EXPECT_EQ(LeftOutParts(), L"") << "a new take-over starts without notes";
  LeaveTakeOver();
}

// A report made outside a take-over keeps what it went without: the parts that its own thread and
// a thread completing it beside it leave out, each once, in the order noted. A thread that makes
// no report notes nothing; a thread taking over names its take-over's parts first.
TEST(FlStall, AReportOutsideATakeOverKeepsWhatItsThreadsLeaveOut) {
  TLeftOutNotes notes;
  {
    TReportUnderWay report(false);
    report.KeepLeftOut(&notes);
    NoteLeftOut(L"file versions");
    std::thread completion([&] {
      TReportUnderWay beside(false);
      beside.KeepLeftOut(&notes);
      NoteLeftOut(L"system routines");
      NoteLeftOut(L"file versions");
    });
    completion.join();
    std::wstring bystanderParts = L"?";
    std::thread bystander([&] {
      NoteLeftOut(L"plug-ins");
      bystanderParts = LeftOutParts();
    });
    bystander.join();
    EXPECT_EQ(bystanderParts, L"");
    EXPECT_EQ(LeftOutParts(), L"file versions, system routines");
    EnterTakeOver();
    NoteLeftOut(L"map cache");
    EXPECT_EQ(LeftOutParts(), L"map cache, file versions, system routines");
    LeaveTakeOver();
  }
  EXPECT_EQ(LeftOutParts(), L"") << "the report is made";
  std::wstring parts;
  notes.AddTo(parts);
  EXPECT_EQ(parts, L"file versions, system routines");
}

// Two threads take over at once: each report names only what that thread went without, and one
// thread's wait that ran out does not cut the other's bound. The steps are held in turn by
// events, so the old shared notes fail every run.
TEST(FlStall, TwoThreadsTakingOverAtOnceEachNameOnlyTheirOwnParts) {
  struct TStep {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~TStep() { CloseHandle(done); }
    void Set() { SetEvent(done); }
    bool Wait() { return WaitForSingleObject(done, 30000) == WAIT_OBJECT_0; }
  };
  // A lock that its keeper gives back once a taker first asked for it: free from a later try on.
  struct TAskedLock {
    TStep asked;
    std::atomic<int> tries{0};
    std::atomic<bool> free{false};
    bool try_lock() {
      if (tries++ > 0) return free.load();
      asked.Set();
      return false;
    }
    void lock() {}
    void unlock() {}
  };
  static std::mutex held;
  held.lock();
  TStep firstEntered, secondEntered, firstStuck, secondNoted;
  TAskedLock late;
  std::wstring firstParts, secondParts;
  bool secondGotLate = false;
  std::thread first([&] {
    EnterTakeOver();
    firstEntered.Set();
    if (!secondEntered.Wait()) return;
    const TTakeOverLock<std::mutex> never(held, L"map cache");
    firstStuck.Set();
    if (secondNoted.Wait()) firstParts = LeftOutParts();
    LeaveTakeOver();
  });
  std::thread second([&] {
    if (!firstEntered.Wait()) return;
    EnterTakeOver();
    secondEntered.Set();
    if (!firstStuck.Wait()) return;
    {
      const TTakeOverLock<TAskedLock> lock(late, L"plug-ins");
      secondGotLate = lock.Held();
    }
    const TTakeOverLock<std::mutex> never(held, L"handler events");
    secondParts = LeftOutParts();
    secondNoted.Set();
    LeaveTakeOver();
  });
  std::thread keeper([&] {
    if (late.asked.Wait()) late.free = true;
  });
  first.join();
  second.join();
  late.asked.Set();
  keeper.join();
  held.unlock();
  EXPECT_EQ(firstParts, L"map cache") << "the other's start keeps this one's notes";
  EXPECT_TRUE(secondGotLate) << "the other's wait that ran out left this one no bound";
  EXPECT_EQ(secondParts, L"handler events");
}

// Nine threads take over at once, one more than have notes of their own: the ninth's wait for a
// lock held for good is bounded too, and its report says that what it left out is not noted.
// A thread that does not take over meanwhile (the handling thread, a report made on its own
// thread) waits for its locks as ever and has nothing left out. The threads are held together by
// events; before, the ninth waited for that lock for good, and later every other thread counted
// as taking over while the ninth did.
TEST(FlStall, ANinthThreadTakingOverAtOnceWaitsBoundedAndSaysItsNotesAreMissing) {
  constexpr int kThreads = 9;
  static std::mutex held;
  held.lock();
  HANDLE allIn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> entered{0};
  struct TResult {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool takingOver = false, gotLock = true;
    std::wstring parts;
  } results[kThreads];
  std::thread threads[kThreads];
  for (int i = 0; i < kThreads; ++i)
    threads[i] = std::thread([&, i] {
      EnterTakeOver();
      if (++entered == kThreads) SetEvent(allIn);
      WaitForSingleObject(allIn, 30000);
      results[i].takingOver = TakingOver();
      {
        const TTakeOverLock<std::mutex> lock(held, L"map cache");
        results[i].gotLock = lock.Held();
      }
      results[i].parts = LeftOutParts();
      SetEvent(results[i].done);
      WaitForSingleObject(release, 30000);
      LeaveTakeOver();
    });
  bool allDone = true;
  for (auto& r : results) allDone = WaitForSingleObject(r.done, 30000) == WAIT_OBJECT_0 && allDone;
  bool bystanderTakingOver = true;
  std::wstring bystanderParts = L"?";
  std::thread([&] {
    bystanderTakingOver = TakingOver();
    bystanderParts = LeftOutParts();
  }).join();
  EXPECT_FALSE(bystanderTakingOver) << "a thread that takes nothing over counts as taking over";
  EXPECT_EQ(bystanderParts, L"");
  held.unlock();
  SetEvent(release);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(allDone) << "a thread taking over waited for a lock held for good";
  int noted = 0, unnoted = 0;
  for (const auto& r : results) {
    EXPECT_TRUE(r.takingOver);
    EXPECT_FALSE(r.gotLock);
    if (r.parts == L"map cache") ++noted;
    else if (r.parts == L"not noted (more than 8 threads took over at once)") ++unnoted;
    else ADD_FAILURE() << "left out: " << std::string(r.parts.begin(), r.parts.end());
    CloseHandle(r.done);
  }
  EXPECT_EQ(noted, 8);
  EXPECT_EQ(unnoted, 1);
  EXPECT_FALSE(TakingOver()) << "every take-over left";
  CloseHandle(allIn);
  CloseHandle(release);
}

}  // namespace
