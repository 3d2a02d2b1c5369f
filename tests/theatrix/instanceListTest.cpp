/*
 * Exercises the list of connected instances, first by calling the connection callbacks directly,
 * then with fake players in their own processes, and last with hello readers that stall or throw.
 * The callbacks add and remove entries, possibly on several threads at once, and the tests read
 * the result back as counts, snapshots and presence queries. The list is shared by the whole
 * program, so each test begins by releasing it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "theatrixFixture.h"
#include "trayMenu.h"
#include "uiDriver.h"

using namespace testsupport;
using namespace thxtest;

namespace {

// Atomic because the hook also runs while eight threads call the callbacks at once.
std::atomic<int> gChanges{0};
void CountChange() { ++gChanges; }

class InstanceList : public testing::Test {
 protected:
  static void SetUpTestSuite() { Listen(); }
  void SetUp() override {
    // Without this, entries left by one test would spoil the exact counts of the next: the
    // concurrent test alone leaves 800.
    ReleaseInstanceList();
    SetInstanceListChangedHook(CountChange);
  }
  void TearDown() override { SetInstanceListChangedHook(nullptr); }
};

// Calls the callback as a connection would. The tests tell entries apart by connection, address,
// process id and instance; the other arguments stay fixed.
void Connect(DWORD connection, const char* ip, uint64_t instance, BOOL connected, DWORD pid = 1) {
  OnInstanceConnection(nullptr, connection, ip, pid, 0x400000, "Ravelo", instance, connected);
}

}  // namespace

TEST_F(InstanceList, EntriesFollowConnectsAndDisconnects) {
  gChanges = 0;
  Connect(1, "127.0.0.1", 1, TRUE);
  Connect(1, "127.0.0.1", 2, TRUE);  // a second instance in the same process
  Connect(1, "127.0.0.1", 2, TRUE);  // reported twice: two equal entries
  Connect(2, "10.0.0.5", 1, TRUE);
  OnTpgConnection(nullptr, 3, "127.0.0.1", 9, 0, "Patternix", 1, TRUE);
  EXPECT_EQ(5u, InstanceCount());
  // Each connect is announced once, including the repeated one, which adds an entry of its own.
  EXPECT_EQ(5, gChanges.load());

  Connect(1, "127.0.0.1", 1, FALSE);  // the first entry goes, the last takes its slot
  auto snap = SnapshotInstances();
  ASSERT_EQ(4u, snap.size());
  EXPECT_EQ("Patternix", snap[0].component);
  // Takes out only one of the two equal entries, so the count drops from 4 to 3; the next call
  // takes the other.
  Connect(1, "127.0.0.1", 2, FALSE);
  EXPECT_EQ(3u, InstanceCount());
  Connect(1, "127.0.0.1", 2, FALSE);
  Connect(1, "127.0.0.1", 2, FALSE);  // matches nothing any more
  Connect(2, "10.0.0.5", 1, FALSE, 2);  // another process id: no match
  EXPECT_EQ(2u, InstanceCount());
  // One entry is left on each address: the Patternix one locally and the Ravelo one on 10.0.0.5.
  EXPECT_EQ(2u, TargetsWithIp("127.0.0.1").size() + TargetsWithIp("10.0.0.5").size());

  // A Patternix instance alone counts as a local instance.
  Connect(2, "10.0.0.5", 1, FALSE);
  EXPECT_TRUE(HasLocalInstance());
  OnTpgConnection(nullptr, 3, "127.0.0.1", 9, 0, "Patternix", 1, FALSE);
  EXPECT_FALSE(HasLocalInstance());
  EXPECT_FALSE(GetInstancePresence().any);
}

TEST_F(InstanceList, ConcurrentCallbacksKeepTheListConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        // Each thread has its own connection number, so its disconnects cannot match the entry of
        // another thread with the same instance number.
        Connect(100 + t, "127.0.0.1", i, TRUE);
        if (i % 3 != 0) Connect(100 + t, "127.0.0.1", i, FALSE);
        // Puts readers among the writers, so snapshots are taken while the list changes.
        if (i % 50 == 0) SnapshotInstances();
      }
    });
  for (auto& th : threads) th.join();
  // Instances whose number divides by 3 stay connected: 0, 3 and so on up to 297 make 100 for each
  // of the 8 threads.
  EXPECT_EQ(8u * 100, InstanceCount());
}

TEST_F(InstanceList, FakeInstancesOnSeveralPcsConnectAndDisconnect) {
  const std::wstring dir = MakeTempDir(L"instances");
  TFake local, den, tpg, attic;
  ASSERT_TRUE(local.Start(dir, L"local", L"--instances 2 --computer HOME --descr \"Media Player\""));
  ASSERT_TRUE(den.Start(dir, L"den", L"--bind 127.0.0.2 --computer DEN"));
  ASSERT_TRUE(tpg.Start(dir, L"tpg", L"--component Patternix --descr Patternix --computer HOME"));
  ASSERT_TRUE(attic.Start(dir, L"attic", L"--bind 127.0.0.3 --instances 3 --computer ATTIC"));
  // 2 local, 1 on DEN, 1 Patternix and 3 on ATTIC make 7.
  ASSERT_TRUE(WaitFor([] { return InstancesReady(7); }, 20000)) << InstanceCount();

  auto snap = SnapshotInstances();
  int local2 = 0, atticN = 0;
  for (const auto& x : snap) {
    const std::wstring pc = GetHelloField(x.hello, L"computerName");
    if (x.ip == "127.0.0.1" && x.component == "Ravelo") {
      ++local2;
      EXPECT_EQ(L"HOME", pc);
      EXPECT_EQ(L"Media Player", GetHelloField(x.hello, L"exeDescr"));
      EXPECT_EQ(local.child->Pid(), x.processId);
    } else if (x.ip == "127.0.0.2") {
      EXPECT_EQ(L"DEN", pc);
    } else if (x.ip == "127.0.0.3") {
      ++atticN;
    } else {
      EXPECT_EQ("Patternix", x.component);
    }
    EXPECT_FALSE(GetHelloField(x.hello, L"exeIcon").empty());
  }
  EXPECT_EQ(2, local2);
  EXPECT_EQ(3, atticN);

  // The menu lists the local PC first and the others as submenus, each with its players.
  TTrayMenu menu = BuildTrayMenu(snap, false, LiveTrayMenuSource());
  ASSERT_EQ(3u, menu.pcs.size());
  EXPECT_EQ(L"HOME", menu.pcs[0].pcName);
  // The Patternix instance counts as a player of HOME too: 2 + 1 = 3.
  EXPECT_EQ(3, menu.pcs[0].count);

  attic.child->Kill();
  den.child->Kill();
  // Killing the two processes must take their 3 + 1 entries out of the list, leaving 7 - 4 = 3.
  ASSERT_TRUE(WaitFor([] { return InstancesReady(3); }, 20000)) << InstanceCount();
  for (const auto& x : SnapshotInstances()) EXPECT_EQ("127.0.0.1", x.ip);

  // Short-lived instances coming and going at once from several processes.
  std::vector<TFake> churn(6);
  for (int round = 0; round < 2; ++round) {
    // The lifetimes run from 300 to 1050 in steps of 150, so the players end at different moments
    // while others still run. Odd ones use a second address.
    for (size_t i = 0; i < churn.size(); ++i)
      ASSERT_TRUE(churn[i].Start(dir, L"churn" + std::to_wstring(i),
                                 L"--instances 2 --lifetime " + std::to_wstring(300 + 150 * i) +
                                     (i % 2 ? L" --bind 127.0.0.4" : L"")));
    // All six must have ended before the next round starts new processes through the same objects.
    for (auto& c : churn) ASSERT_TRUE(c.child->Wait(20000));
  }
  ASSERT_TRUE(WaitFor([] { return InstancesReady(3); }, 20000)) << InstanceCount();
  local.child->Kill();
  tpg.child->Kill();
  ASSERT_TRUE(WaitFor([] { return InstanceCount() == 0; }, 20000)) << InstanceCount();
}

namespace {
// A hello that is being read until the test lets it return (at most 10 s).
HANDLE gHelloReading = CreateEventW(nullptr, TRUE, FALSE, nullptr);
// Both events are manual-reset: once set they stay set, so a wait that comes late still succeeds,
// but they have to be reset before they are used again.
HANDLE gHelloRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);

std::string SlowHello(DWORD, DWORD) {
  SetEvent(gHelloReading);
  WaitForSingleObject(gHelloRelease, 10000);
  return "late";
}

// Resets the events before installing the reader. An event still set from an earlier test would
// let the test go on before the hello is being read, or let the hello return at once.
void StartSlowHello() {
  ResetEvent(gHelloReading);
  ResetEvent(gHelloRelease);
  SetReadHello(SlowHello);
}
}  // namespace

TEST_F(InstanceList, AHelloThatTakesLongDoesNotHoldUpReaders) {
  StartSlowHello();
  std::thread connect([] { Connect(1, "127.0.0.1", 1, TRUE); });
  ASSERT_EQ(WaitForSingleObject(gHelloReading, 10000), WAIT_OBJECT_0);
  // The entry is listed at once, without its hello, and readers are not kept waiting: a held
  // reader would wait the whole 10 s of the hello.
  const DWORD start = GetTickCount();
  EXPECT_TRUE(HasLocalInstance());
  auto early = SnapshotInstances();
  // The release event is not set yet, so a reader blocked by the hello would need about 10 s; the
  // limit of 9 s tells the two apart without being strict on a slow machine.
  EXPECT_LT(GetTickCount() - start, 9000u);
  SetEvent(gHelloRelease);
  ASSERT_EQ(1u, early.size());
  EXPECT_EQ("", early[0].hello);
  // Joining first ensures that the callback has finished, so the hello must be in the entry by the
  // time the second snapshot is taken.
  connect.join();
  SetReadHello(nullptr);
  auto snap = SnapshotInstances();
  ASSERT_EQ(1u, snap.size());
  EXPECT_EQ("late", snap[0].hello);
}

TEST_F(InstanceList, ADisconnectWhileTheHelloIsReadLeavesNoGhost) {
  StartSlowHello();
  std::thread connect([] { Connect(1, "127.0.0.1", 1, TRUE); });
  ASSERT_EQ(WaitForSingleObject(gHelloReading, 10000), WAIT_OBJECT_0);
  // Runs on the test's thread while the connect callback is still inside SlowHello. The hello that
  // arrives afterwards must not bring the removed entry back.
  Connect(1, "127.0.0.1", 1, FALSE);
  EXPECT_FALSE(HasLocalInstance());
  SetEvent(gHelloRelease);
  connect.join();
  SetReadHello(nullptr);
  EXPECT_EQ(0u, InstanceCount());
  EXPECT_FALSE(HasLocalInstance());
}

namespace {
std::string ThrowingHello(DWORD, DWORD) { throw std::runtime_error("hello failed"); }
}  // namespace

TEST_F(InstanceList, AnExceptionInTheCallbackDoesNotLeaveIt) {
  // The callback runs on Linkwell32's threads, called from outside code.
  CatchBoundaryExceptions caught;
  SetReadHello(ThrowingHello);
  // An exception that leaves a thread's function ends the whole process, so if the callback let it
  // through, the test program would stop here.
  std::thread([] { Connect(1, "127.0.0.1", 1, TRUE); }).join();
  SetReadHello(nullptr);
  EXPECT_EQ("hello failed", caught.Last());
  EXPECT_EQ(1u, InstanceCount());  // listed before the hello was asked for
}
