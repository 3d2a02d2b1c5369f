// The bounds of the crash engine keep the order in which they must decide: a bound that gives up
// later than the one it waits for would decide apart from it, and a report would be lost.
#include <gtest/gtest.h>

#include "flBounds.h"
#include "flHandler.h"

namespace {

TEST(FlBounds, EachBoundStaysBelowTheOneThatWaitsForIt) {
  for (const TFLBoundOrder& o : kBoundOrders)
    EXPECT_LT(o.lowerMs, o.higherMs) << o.lower << " (" << o.lowerMs << " ms) must stay below " << o.higher << " ("
                                     << o.higherMs << " ms)";
  // The meetings that lost reports: the end's give-up against the last resort, a taken-over end
  // against the end's owed wait.
  EXPECT_LT(kLastResortMs, kEndStallMs);
  EXPECT_LT(kLastResortMs + kTakeOverEndStallMs, kEndOwedMs);
  EXPECT_LT(kTakeOverLockMs, kRequestStallMs);
}

// The engine's last resort is the table's, and a test's shortened limit is undone by 0.
TEST(FlBounds, TheEngineReadsTheTable) {
  EXPECT_EQ(LastResortLimit(), kLastResortMs);
  SetLastResortLimit(3000);
  EXPECT_EQ(LastResortLimit(), 3000u);
  SetLastResortLimit(0);
  EXPECT_EQ(LastResortLimit(), kLastResortMs);
}

}  // namespace
