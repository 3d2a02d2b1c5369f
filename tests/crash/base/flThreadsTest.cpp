#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "flBase.h"
#include "flSettings.h"
#include "flTestSupport.h"
#include "flThreads.h"
#include "testSupport.h"

namespace {

// A real thread that waits until it is told to end.
class TWaiter {
 public:
  TWaiter() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &Run, stop_, 0, &id_);
  }
  ~TWaiter() {
    End();
    CloseHandle(stop_);
  }
  void End() {
    if (!thread_) return;
    SetEvent(stop_);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  DWORD Id() const { return id_; }
  HANDLE Handle() const { return thread_; }

 private:
  static DWORD WINAPI Run(void* stop) {
    WaitForSingleObject(stop, INFINITE);
    return 0;
  }
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};

std::wstring Display(DWORD id, bool force = false) {
  void* creator = nullptr;
  DWORD creatorTid = 0;
  return ThreadDisplayName(id, force, creator, creatorTid);
}

std::wstring Hex(DWORD id) { return HexId(id); }

class FlThreads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TFLThreadBufferResult r = OpenThreadNameBuffer();
    ASSERT_TRUE(r.opened);
    ASSERT_TRUE(r.created);
    ASSERT_TRUE(r.shared);
    EXPECT_EQ(GetCurrentThreadId(), r.mainThreadId);
  }
};

TEST_F(FlThreads, ListsThisProcessesThreadsMainFirst) {
  TWaiter w;
  TDACardinal ids;
  ListProcessThreads(ids);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(GetCurrentThreadId(), ids.front());
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), w.Id()));
  HANDLE h = OpenThreadById(w.Id(), SYNCHRONIZE);
  ASSERT_NE(nullptr, h);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(h, &flags));
  EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT) << "children must not inherit thread handles";
  CloseHandle(h);
  EXPECT_EQ(nullptr, OpenThreadById(0xFFFFFFF0u, SYNCHRONIZE));
}

TEST_F(FlThreads, TheBufferIsOwnerOnlyAndNamesTheMainThread) {
  EXPECT_EQ(L"main thread (" + Hex(GetCurrentThreadId()) + L")", Display(GetCurrentThreadId()));
  HANDLE m = OpenFileMappingW(READ_CONTROL, FALSE, ThreadNameBufName(GetCurrentProcessId()).c_str());
  ASSERT_NE(nullptr, m);
  EXPECT_TRUE(IsOwnerOnly(m));
  CloseHandle(m);
  EXPECT_EQ(L"FaultlineThreadNameBuf$1f40", ThreadNameBufName(0x1f40));
}

TEST_F(FlThreads, DisplayNames) {
  TWaiter a, b, c;
  StoreThreadInfo(a.Id(), a.Handle(), {}, L"TWorker", reinterpret_cast<void*>(0x401000), GetCurrentThreadId());
  AssignThreadName(a.Id(), L"decoder");
  AssignThreadName(b.Id(), L"Faultline - HandleExceptionThread");
  AssignThreadName(c.Id(), L"-");
  void* creator = nullptr;
  DWORD creatorTid = 0;
  EXPECT_EQ(L"decoder (" + Hex(a.Id()) + L")", ThreadDisplayName(a.Id(), false, creator, creatorTid));
  EXPECT_EQ(reinterpret_cast<void*>(0x401000), creator) << "naming keeps the creator";
  EXPECT_EQ(GetCurrentThreadId(), creatorTid);
  const struct {
    DWORD id;
    bool force;
    std::wstring text;
  } cases[] = {
      {b.Id(), false, L""},
      {b.Id(), true, L"Faultline - HandleExceptionThread (" + Hex(b.Id()) + L")"},
      {c.Id(), false, L""},
      {c.Id(), true, L"thread " + Hex(c.Id())},
      {0xFFFFFFF0u, false, L"thread $fffffff0"},
  };
  for (const auto& t : cases) EXPECT_EQ(t.text, Display(t.id, t.force)) << t.id;
  // Only a class name: "thread $id (TWorker)".
  AssignThreadName(a.Id(), L"");
  EXPECT_EQ(L"thread " + Hex(a.Id()), Display(a.Id())) << "an empty name removes the record";
  StoreThreadInfo(a.Id(), nullptr, {}, L"TWorker", reinterpret_cast<void*>(0x402000), 0);
  EXPECT_EQ(L"thread " + Hex(a.Id()) + L" (TWorker)", Display(a.Id()));
  for (DWORD id : {a.Id(), b.Id(), c.Id()}) StoreThreadInfo(id, nullptr, {}, {}, nullptr, 0);
}

TEST_F(FlThreads, EndedThreadsAreSweptByTheNextRegistration) {
  TWaiter gone, next;
  AssignThreadName(gone.Id(), L"short-lived");
  ASSERT_EQ(L"short-lived (" + Hex(gone.Id()) + L")", Display(gone.Id()));
  gone.End();
  AssignThreadName(next.Id(), L"next");
  EXPECT_EQ(L"thread " + Hex(gone.Id()), Display(gone.Id(), true));
  AssignThreadName(next.Id(), L"");
}

TEST_F(FlThreads, AnOlderCopysShortRecordIsReadAndReplaced) {
  TWaiter w;
  // A record of an older library copy: id, name and next only.
  auto* old = static_cast<TFLThreadRecord*>(LocalAlloc(LPTR, kFLRecordBasic));
  old->threadId = w.Id();
  old->name = MakeSharedTextW(L"legacy");
  HANDLE list = ThreadListMutex();
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(list, 1000));
  // The registry head sits behind the stamp of the shared mapping.
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, ThreadNameBufName(GetCurrentProcessId()).c_str());
  ASSERT_NE(nullptr, mapping);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* shared = reinterpret_cast<TFLThreadNameBuf*>(view + 8);
  ASSERT_EQ(list, shared->listMutex);
  old->next = shared->head;
  shared->head = old;
  ReleaseMutex(list);
  void* creator = reinterpret_cast<void*>(1);
  DWORD creatorTid = 7;
  EXPECT_EQ(L"legacy (" + Hex(w.Id()) + L")", ThreadDisplayName(w.Id(), false, creator, creatorTid));
  EXPECT_EQ(nullptr, creator);
  EXPECT_EQ(7u, creatorTid) << "the short record has no creator fields";
  // Storing again replaces it with a full record that keeps the old name.
  StoreThreadInfo(w.Id(), nullptr, {}, L"TPump", reinterpret_cast<void*>(0x1234), 0);
  EXPECT_EQ(L"legacy (" + Hex(w.Id()) + L")", Display(w.Id()));
  StoreThreadInfo(w.Id(), nullptr, {}, {}, nullptr, 0);
  StoreThreadInfo(w.Id(), nullptr, {}, {}, nullptr, 0);
  EXPECT_EQ(L"thread " + Hex(w.Id()), Display(w.Id()));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

DWORD WINAPI HoldList(void* arg) {
  auto* events = static_cast<HANDLE*>(arg);
  WaitForSingleObject(ThreadListMutex(), INFINITE);
  SetEvent(events[0]);
  WaitForSingleObject(events[1], 30000);
  ReleaseMutex(ThreadListMutex());
  return 0;
}

// A holder that only lost the processor is waited for; one that keeps the list costs the
// first lookup its 2 s, and the next gives up at once.
TEST_F(FlThreads, AReportGivesUpOnAListThatStaysBusy) {
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE holder = CreateThread(nullptr, 0, HoldList, events, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[0], 5000));
  DWORD start = GetTickCount();
  EXPECT_EQ(L"thread " + Hex(GetCurrentThreadId()), Display(GetCurrentThreadId()));
  DWORD took = GetTickCount() - start;
  // The holder lets go after 30 s at the latest: a report that waited for it would come then.
  EXPECT_GE(took, 1900u) << "a busy machine's stall is waited for";
  EXPECT_LT(took, 20000u) << "gave up long before the holder let go";
  start = GetTickCount();
  EXPECT_EQ(L"thread " + Hex(GetCurrentThreadId()), Display(GetCurrentThreadId()));
  took = GetTickCount() - start;
  EXPECT_LT(took, 1900u) << "the second lookup waits no more than a moment";
  SetEvent(events[1]);
  WaitForSingleObject(holder, 5000);
  CloseHandle(holder);
  for (HANDLE e : events) CloseHandle(e);
  EXPECT_EQ(L"main thread (" + Hex(GetCurrentThreadId()) + L")", Display(GetCurrentThreadId()));
}

// Threads that register themselves while a report reads the list: a holder that lets go
// after a stall longer than a scheduler's slice still leaves the report its names.
TEST_F(FlThreads, AListHeldForAMomentIsWaitedFor) {
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE holder = CreateThread(nullptr, 0, HoldList, events, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[0], 5000));
  std::thread letGo([&] {
    Sleep(100);
    SetEvent(events[1]);
  });
  EXPECT_EQ(L"main thread (" + Hex(GetCurrentThreadId()) + L")", Display(GetCurrentThreadId()));
  letGo.join();
  WaitForSingleObject(holder, 5000);
  CloseHandle(holder);
  for (HANDLE e : events) CloseHandle(e);
}

// The writers of many reports made at once each look thread names up, and on a busy machine each
// holds the list a while: a look-up queued behind them waits as long as the list changes hands,
// though that is longer than a list may stand still. Before, it gave up after 2 s, its report
// lost the thread's name and creator, and the look-ups after it gave up at once, so that alike
// reports were no longer merged.
TEST_F(FlThreads, ALookUpWaitsForAListThatChangesHands) {
  constexpr int kHolders = 20;
  constexpr DWORD kHoldMs = 150;  // 3 s in all behind them, above the 2 s a list may stand still
  std::atomic<bool> gateHeld{false}, letGateGo{false};
  std::atomic<int> started{0}, done{0};
  std::thread gate([&] {
    TThreadListLock lock(INFINITE);
    gateHeld = true;
    while (!letGateGo.load()) Sleep(5);
  });
  while (!gateHeld.load()) Sleep(5);
  std::vector<std::thread> holders;
  for (int i = 0; i < kHolders; ++i)
    holders.emplace_back([&] {
      ++started;
      TThreadListLock lock(INFINITE);
      Sleep(kHoldMs);
      ++done;
    });
  // The holders queue for the list before the look-up does (a look-up that came first would
  // only make this pass on the old code too).
  while (started.load() < kHolders) Sleep(5);
  Sleep(300);
  const DWORD mainTid = GetCurrentThreadId();
  std::wstring seen;
  DWORD took = 0;
  std::thread lookUp([&] {
    const DWORD start = GetTickCount();
    seen = Display(mainTid);
    took = GetTickCount() - start;
  });
  Sleep(300);
  letGateGo = true;
  gate.join();
  lookUp.join();
  for (std::thread& t : holders) t.join();
  EXPECT_EQ(kHolders, done.load());
  EXPECT_EQ(L"main thread (" + Hex(mainTid) + L")", seen) << "after " << took << " ms";
  // The next look-up is not cut short by a stand-still that never was.
  EXPECT_EQ(L"main thread (" + Hex(mainTid) + L")", Display(mainTid));
}

// Threads that read each other's registers at once, as the writers of many reports made at once
// do: none is left suspended for good, and each is read by the others. Before, two threads that
// suspended each other at the same moment both stayed suspended, and their reports were lost.
struct TMutualReaders {
  static constexpr int kThreads = 16, kRounds = 40;
  HANDLE threads[kThreads] = {};
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> reads[kThreads][kThreads] = {};
  std::atomic<int> started{0};
  std::atomic<bool> stop{false};
  struct TArg {
    TMutualReaders* all;
    int self;
  } args[kThreads];

  static DWORD WINAPI Read(void* p) {
    const TArg& arg = *static_cast<TArg*>(p);
    TMutualReaders& all = *arg.all;
    ++all.started;
    WaitForSingleObject(all.go, INFINITE);
    for (int round = 0; round < kRounds && !all.stop.load(); ++round)
      for (int other = 0; other < kThreads; ++other) {
        if (other == arg.self) continue;
        const TThreadHold hold(all.threads[other]);
        if (!hold.Held()) continue;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(all.threads[other], &context)) ++all.reads[arg.self][other];
      }
    return 0;
  }
};

TEST(FlThreadHold, ThreadsReadingEachOtherAtOnceNeverStayHeld) {
  TMutualReaders all;
  for (int i = 0; i < TMutualReaders::kThreads; ++i) {
    all.args[i] = {&all, i};
    all.threads[i] = CreateThread(nullptr, 0, &TMutualReaders::Read, &all.args[i], 0, nullptr);
    ASSERT_TRUE(all.threads[i]);
  }
  while (all.started.load() < TMutualReaders::kThreads) Sleep(1);
  SetEvent(all.go);
  const DWORD start = GetTickCount();
  DWORD ended = WAIT_TIMEOUT;
  while (ended == WAIT_TIMEOUT && GetTickCount() - start < 90000)
    ended = WaitForMultipleObjects(TMutualReaders::kThreads, all.threads, TRUE, 1000);
  EXPECT_EQ(ended, WAIT_OBJECT_0) << "readers left suspended for good";
  // Whatever stayed suspended is let go, so that the test's process can end.
  all.stop = true;
  for (HANDLE thread : all.threads)
    while (ResumeThread(thread) > 1) {
    }
  WaitForMultipleObjects(TMutualReaders::kThreads, all.threads, TRUE, 30000);
  for (int reader = 0; reader < TMutualReaders::kThreads; ++reader)
    for (int other = 0; other < TMutualReaders::kThreads; ++other) {
      if (other != reader) {
        EXPECT_GT(all.reads[reader][other].load(), 0) << reader << " read " << other;
      }
    }
  for (HANDLE thread : all.threads) CloseHandle(thread);
  CloseHandle(all.go);
}

TEST(FlThreadsSquatter, AChildKeepsAPrivateRegistryWhenTheNameIsTaken) {
  const std::wstring out = testsupport::MakeTempDir(L"threadsquat") + L"child.txt";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      StartSuspended(L"\"" + testsupport::ExeDir() + L"flSettingsChild.exe\" \"" + out + L"\" threads", pi));
  HANDLE squat = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                    ThreadNameBufName(pi.dwProcessId).c_str());
  ASSERT_NE(nullptr, squat);
  auto* view = static_cast<uint32_t*>(MapViewOfFile(squat, FILE_MAP_WRITE, 0, 0, 0));
  for (int i = 0; i < 64; ++i) view[i] = 0x41414141;
  EXPECT_EQ(0u, ResumeAndWait(pi));
  std::wifstream f{std::filesystem::path(out)};
  std::wstring line;
  std::getline(f, line);
  EXPECT_EQ(L"opened 1 shared 0 main thread", line.substr(0, 29)) << line;
  UnmapViewOfFile(view);
  CloseHandle(squat);
}

}  // namespace
