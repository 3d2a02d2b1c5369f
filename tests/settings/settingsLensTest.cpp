// The lens-memory worker: the latest request wins, equal requests move the lens once, what each
// projector kind is asked, and a stop that never waits on a projector for long.
#include <gtest/gtest.h>

#include "lensFixture.h"

namespace {

using lensFixture::Sleeps;
using lensFixture::TLensUnit;
using Calls = std::vector<std::string>;

TEST(SettingsLens, RequestsDuringAMoveRunOnlyTheLast) {
  TLensUnit unit;
  unit.projector.hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  QueueLensMemory("JvcProjector", "10.0.0.9", 1);
  const DWORD start = GetTickCount();
  while (unit.projector.Moves().empty() && GetTickCount() - start < 5000) Sleep(1);
  // the first move is under way; three more requests come in before it ends
  QueueLensMemory("JvcProjector", "10.0.0.9", 2);
  QueueLensMemory("JvcProjector", "10.0.0.9", 3);
  QueueLensMemory("JvcProjector", "10.0.0.9", 4);
  SetEvent(unit.projector.hold);
  ASSERT_TRUE(unit.WaitIdle());
  CloseHandle(unit.projector.hold);
  unit.projector.hold = nullptr;
  EXPECT_EQ(unit.projector.Moves(),
            (Calls{"JvcSelectLensMemory 10.0.0.9 1", "JvcSelectLensMemory 10.0.0.9 4"}));
  EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{29000, 1000, 29000, 1000}));
}

TEST(SettingsLens, EqualRequestsMoveOnceUnlessRepeating) {
  TLensUnit unit;
  QueueLensMemory("JvcProjector", "10.0.0.9", 3);
  ASSERT_TRUE(unit.WaitIdle());
  QueueLensMemory("JvcProjector", "10.0.0.9", 3);  // ends the worker without a move
  ASSERT_TRUE(unit.WaitIdle());
  EXPECT_EQ(unit.projector.Moves().size(), 1u);

  RepeatLensMemory = true;  // once
  QueueLensMemory("JvcProjector", "10.0.0.9", 3);
  ASSERT_TRUE(unit.WaitIdle());
  EXPECT_FALSE(RepeatLensMemory.load());
  QueueLensMemory("JvcProjector", "10.0.0.9", 3);
  ASSERT_TRUE(unit.WaitIdle());
  EXPECT_EQ(unit.projector.Moves().size(), 2u);

  SetLensMemoryRepeatMarker(true);  // the "lensMemoryHack" file: always
  QueueLensMemory("JvcProjector", "10.0.0.9", 3);
  const DWORD start = GetTickCount();
  while (unit.projector.Moves().size() < 3 && GetTickCount() - start < 5000) Sleep(1);
  QueueLensMemory("JvcProjector", "10.0.0.9", 3);
  ASSERT_TRUE(unit.WaitIdle());
  EXPECT_EQ(unit.projector.Moves().size(), 4u);
}

std::vector<int> gHookFlags;
void RecordHook(void* context, int flag) { static_cast<std::vector<int>*>(context)->push_back(flag); }

TEST(SettingsLens, WhatEachProjectorIsAsked) {
  struct {
    const char* type;
    char jvcPower;
    uint8_t sonyPower, sonyLens;
    uint32_t answerMs;
    Calls calls;
    std::vector<int> hook;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"JvcProjector", '1', 3, 0, 100,
       {"JvcGetPower 10.0.0.9", "JvcSelectLensMemory 10.0.0.9 5"}, {-1, 0}, {29000, 1000}},
      // a slow answer means the projector did not take the move: no long pause
      {"somethingElse", '1', 3, 0, 800,
       {"JvcGetPower 10.0.0.9", "JvcSelectLensMemory 10.0.0.9 5"}, {-1, 0}, {1000}},
      // switched off: no selection, but the hook is still told
      {"JvcProjector", '0', 3, 0, 100, {"JvcGetPower 10.0.0.9"}, {-1, 0}, {1000}},
      {"SonyProjector", '1', 3, 2, 100,
       {"SonyGetPowerStatus 10.0.0.9", "SonyGetLensMemory 10.0.0.9", "SonySetLensMemory 10.0.0.9 5"},
       {-1, 0}, {29000, 1000}},
      // already at the memory: nothing to move
      {"SonyProjector", '1', 3, 5, 100,
       {"SonyGetPowerStatus 10.0.0.9", "SonyGetLensMemory 10.0.0.9"}, {}, {1000}},
      {"SonyProjector", '1', 2, 0, 100, {"SonyGetPowerStatus 10.0.0.9"}, {}, {1000}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    TLensUnit unit;
    gHookFlags.clear();
    SetLensMemoryHook(RecordHook, &gHookFlags);
    unit.projector.jvcPower = c.jvcPower;
    unit.projector.sonyPower = c.sonyPower;
    unit.projector.sonyLens = c.sonyLens;
    unit.projector.answerMs = c.answerMs;
    QueueLensMemory(c.type, "10.0.0.9", 5);
    ASSERT_TRUE(unit.WaitIdle());
    EXPECT_EQ(unit.projector.Calls(), c.calls);
    EXPECT_EQ(gHookFlags, c.hook);
    EXPECT_EQ(Sleeps(), c.sleeps);
  }
}

bool RealLengthSleep(uint32_t ms, HANDLE stop) {
  return WaitForSingleObject(stop, ms) == WAIT_TIMEOUT;
}

// Finalisation used to delete the lock under a worker that was still pausing or talking.
TEST(SettingsLens, StopDuringAMoveEndsWithinTheBound) {
  {
    TLensUnit unit(RealLengthSleep);  // the 29-second pause for real
    QueueLensMemory("JvcProjector", "10.0.0.9", 1);
    const DWORD start = GetTickCount();
    while (unit.projector.Moves().empty() && GetTickCount() - start < 5000) Sleep(1);
    const DWORD stopAt = GetTickCount();
    LensMemoryStop(20000);
    EXPECT_LT(GetTickCount() - stopAt, 18000u) << "the pause ends at the stop, not at the bound of 20 s";
    EXPECT_FALSE(LensMemoryWorkerRunning());
    QueueLensMemory("JvcProjector", "10.0.0.9", 2);  // after the stop: ignored, no crash
    EXPECT_EQ(unit.projector.Moves().size(), 1u);
  }
  {
    // A projector that hangs in its call: the stop gives up after its bound and keeps the lock
    // for the worker, which ends on its own once the call returns.
    TLensUnit unit;
    unit.projector.hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QueueLensMemory("JvcProjector", "10.0.0.9", 1);
    const DWORD start = GetTickCount();
    while (unit.projector.Moves().empty() && GetTickCount() - start < 5000) Sleep(1);
    const DWORD stopAt = GetTickCount();
    LensMemoryStop(300);
    const DWORD took = GetTickCount() - stopAt;
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 10000u);
    EXPECT_TRUE(LensMemoryWorkerRunning());
    SetEvent(unit.projector.hold);
    EXPECT_TRUE(unit.WaitIdle());
    CloseHandle(unit.projector.hold);
    unit.projector.hold = nullptr;
  }
}

}  // namespace
