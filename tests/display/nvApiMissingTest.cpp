// A driver that lacks an entry: the entry is asked for once per process (hence a program of
// its own), every operation needing it fails, the others work.
#include <gtest/gtest.h>

#include "gpuFixture.h"
#include "zetGpuApi.h"

namespace {

class NvApiMissing : public gpuFixture::GpuTest {};

TEST_F(NvApiMissing, AMissingEntryIsAskedForOnce) {
  state.Add("display", "\\\\.\\DISPLAY1");
  state.Add("missing", "DISP_TryCustomDisplay");
  Save();
  TGpuCustomMode mode;
  mode.width = 1920;
  mode.height = 1080;
  mode.refreshRate = 24;
  mode.pixelClock = 7425;
  EXPECT_FALSE(TryCustomMode(L"\\\\.\\DISPLAY1", mode));
  EXPECT_FALSE(TryCustomMode(L"\\\\.\\DISPLAY1", mode));
  EXPECT_EQ(Count("QueryInterface DISP_TryCustomDisplay"), 1);
  EXPECT_EQ(Count("DISP_TryCustomDisplay"), 0);
  EXPECT_TRUE(RevertCustomModeTrial(L"\\\\.\\DISPLAY1"));
}

}  // namespace
