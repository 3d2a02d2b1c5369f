// The fixed slot tables that threads claim by their id: a slot is one thread's at a time, is
// found by that thread only, and comes back free; a full table refuses, and frees up again.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "flThreadSlots.h"

namespace {

struct TCountedSlot : TThreadSlot {
  // Threads inside the slot at once, counted by the test around each claim.
  std::atomic<int> inside{0};
};

// Runs the body on a thread of its own and waits for it.
template <class TBody>
void OnOtherThread(TBody body) {
  std::thread(body).join();
}

TEST(FlThreadSlots, AClaimedSlotIsItsThreadsUntilReleasedAndThenTheFirstFreeAgain) {
  TThreadSlots<TThreadSlot, 3> table;
  EXPECT_EQ(table.Own(), nullptr);
  TThreadSlot* mine = table.Claim();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(table.IndexOf(*mine), 0) << "the first free slot is taken";
  EXPECT_EQ(mine->thread.load(), GetCurrentThreadId());
  EXPECT_EQ(table.Own(), mine);
  EXPECT_EQ(table.Find(GetCurrentThreadId()), mine);
  EXPECT_EQ(table.Find(0), nullptr) << "a free slot is nobody's";

  DWORD otherId = 0;
  const TThreadSlot* othersOwn = mine;
  int othersIndex = -1;
  const TThreadSlot* othersFind = nullptr;
  OnOtherThread([&] {
    otherId = GetCurrentThreadId();
    othersOwn = table.Own();
    TThreadSlot* claimed = table.Claim();
    othersIndex = claimed ? table.IndexOf(*claimed) : -1;
    othersFind = table.Find(otherId);
    // Left claimed by a thread that has ended: still not this thread's.
  });
  EXPECT_EQ(othersOwn, nullptr) << "another thread found this thread's slot as its own";
  EXPECT_EQ(othersIndex, 1) << "the second claim took a slot already held";
  EXPECT_EQ(othersFind, &table[1]);
  EXPECT_EQ(table.Own(), mine);

  table.Release(*mine);
  EXPECT_EQ(table.Own(), nullptr);
  EXPECT_EQ(table.Find(otherId), &table[1]) << "a release freed another thread's slot";
  TThreadSlot* again = table.Claim();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(table.IndexOf(*again), 0) << "a released slot is not the first free one";

  // A thread that claims twice holds two slots; the first is the one it finds.
  TThreadSlot* second = table.Claim();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(table.IndexOf(*second), 2);
  EXPECT_EQ(table.Own(), again) << "the thread's first slot is the one found";
}

// Every slot held by threads that wait: the next claim, of any thread, gets none; once one of
// them gives its slot back, exactly that slot is claimed.
TEST(FlThreadSlots, AFullTableRefusesUntilASlotIsGivenBack) {
  constexpr int kSlots = 4;
  TThreadSlots<TThreadSlot, kSlots> table;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE releaseOne = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE oneReleased = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> holding{0};
  std::vector<std::thread> holders;
  int released = -1;
  for (int i = 0; i < kSlots; ++i)
    holders.emplace_back([&, i] {
      TThreadSlot* slot = table.Claim();
      ++holding;
      if (i == 2 && slot) {
        WaitForSingleObject(releaseOne, 30000);
        released = table.IndexOf(*slot);
        table.Release(*slot);
        SetEvent(oneReleased);
        return;
      }
      WaitForSingleObject(release, 30000);
      if (slot) table.Release(*slot);
    });
  for (int waited = 0; holding.load() < kSlots && waited < 30000; waited += 10) Sleep(10);
  ASSERT_EQ(holding.load(), kSlots);
  for (const TThreadSlot& slot : table) EXPECT_NE(slot.thread.load(), 0u) << "a holder got no slot";

  TThreadSlot* refused = table.Claim();
  const TThreadSlot* refusedElsewhere = &table[0];
  OnOtherThread([&] { refusedElsewhere = table.Claim(); });
  EXPECT_EQ(refused, nullptr) << "a full table gave out a held slot";
  EXPECT_EQ(refusedElsewhere, nullptr);
  EXPECT_EQ(table.Own(), nullptr);

  SetEvent(releaseOne);
  ASSERT_EQ(WaitForSingleObject(oneReleased, 30000), WAIT_OBJECT_0);
  TThreadSlot* freed = table.Claim();
  ASSERT_NE(freed, nullptr) << "a slot given back stayed taken";
  EXPECT_EQ(table.IndexOf(*freed), released);
  EXPECT_EQ(table.Claim(), nullptr) << "only one slot was given back";
  table.Release(*freed);

  SetEvent(release);
  for (auto& t : holders) t.join();
  for (const TThreadSlot& slot : table) EXPECT_EQ(slot.thread.load(), 0u) << "a slot stayed taken";
  CloseHandle(release);
  CloseHandle(releaseOne);
  CloseHandle(oneReleased);
}

// Many more threads than slots claim and give back at once: no slot is ever two threads' at once,
// each thread finds its own slot while it holds it, and every slot is free at the end.
TEST(FlThreadSlots, ThreadsClaimingAtOnceNeverShareASlot) {
  constexpr int kSlots = 4, kThreads = 12, kRounds = 2000;
  TThreadSlots<TCountedSlot, kSlots> table;
  std::atomic<int> shared{0}, lost{0}, claims{0}, refusals{0};
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      WaitForSingleObject(start, 30000);
      const DWORD self = GetCurrentThreadId();
      for (int round = 0; round < kRounds; ++round) {
        TCountedSlot* slot = table.Claim();
        if (!slot) {
          ++refusals;
          if (table.Own()) ++lost;
          continue;
        }
        ++claims;
        if (slot->inside.fetch_add(1) != 0) ++shared;
        if (table.Own() != slot || slot->thread.load() != self) ++lost;
        if (round % 8 == 0) Sleep(0);
        slot->inside.fetch_sub(1);
        table.Release(*slot);
      }
    });
  SetEvent(start);
  for (auto& t : threads) t.join();
  CloseHandle(start);
  EXPECT_EQ(shared.load(), 0) << "two threads held one slot at once";
  EXPECT_EQ(lost.load(), 0) << "a thread did not find the slot it held, or found one it did not";
  EXPECT_EQ(claims.load() + refusals.load(), kThreads * kRounds);
  EXPECT_GT(claims.load(), 0);
  for (const TCountedSlot& slot : table) EXPECT_EQ(slot.thread.load(), 0u) << "a slot stayed taken";
}

}  // namespace
