// The vendor-neutral layer: vendor routing, the GPU reset with its one elevation, the
// "resetGpu" verb of the real program, and display discovery through the display subsystem.
#include <gtest/gtest.h>

#include "displayDiscovery.h"
#include "edidSamples.h"
#include "gpuFixture.h"
#include "settingsClasses.h"
#include "zetGpuApi.h"

#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the virtual bases

namespace {

using fakegpu::ToHex;

TEST(GpuVendor, ByThePciIdOfTheAdapter) {
  struct {
    const wchar_t* id;
    TGpuVendor vendor;
  } cases[] = {
      {L"PCI\\VEN_10DE&DEV_1B80&SUBSYS_11111111", gvNvidia},
      {L"pci\\ven_10de&dev_2204", gvNvidia},
      {L"PCI\\VEN_8086&DEV_3E92", gvIntel},
      {L"PCI\\VEN_1002&DEV_67DF", gvAmd},
      {L"PCI\\VEN_8086&DEV_0001&SUBSYS_VEN_10DE", gvNvidia},  // NVIDIA is asked first
      {L"PCI\\VEN_1002&SUBSYS_VEN_8086", gvIntel},
      {L"PCI\\VEN_0000&DEV_0000", gvUnknown},  // Wine
      {L"", gvUnknown},
      {L"VEN_10D", gvUnknown},
  };
  for (auto& c : cases) EXPECT_EQ(GpuVendorOfDeviceId(c.id), c.vendor) << WideToAnsi(c.id);
}

class GpuApi : public gpuFixture::GpuTest {};

TEST_F(GpuApi, VendorOfADisplayByItsAdapter) {
  EXPECT_EQ(GetGpuVendor(L"\\\\.\\DISPLAY1"), gvNvidia);
  EXPECT_EQ(GetGpuVendor(L"\\\\.\\display2"), gvAmd);
  EXPECT_EQ(GetGpuVendor(L"\\\\.\\DISPLAY3"), gvIntel);
  EXPECT_EQ(GetGpuVendor(L"\\\\.\\DISPLAY4"), gvUnknown);
  EXPECT_EQ(GetGpuVendor(L"\\\\.\\DISPLAY9"), gvUnknown);
  std::wstring id;
  EXPECT_TRUE(GetAdapterDeviceId(L"\\\\.\\DISPLAY2", id));
  EXPECT_EQ(id, gpuFixture::kAmdId);
  EXPECT_FALSE(GetAdapterDeviceId(L"\\\\.\\DISPLAY9", id));
  EXPECT_EQ(id, L"");
  // No vendor: nothing to list, add or delete, and no driver asked.
  TDAGpuCustomMode list;
  GetCustomModes(L"\\\\.\\DISPLAY4", list);
  EXPECT_TRUE(list.empty());
  TGpuCustomMode m;
  m.width = 1920, m.height = 1080, m.refreshRate = 24, m.pixelClock = 7425;
  EXPECT_FALSE(AddCustomMode(L"\\\\.\\DISPLAY4", m));
  EXPECT_FALSE(DeleteCustomMode(L"\\\\.\\DISPLAY4", 1920, 1080, 24));
  EXPECT_TRUE(Log().empty());
}

// The reset against the simulated setup library; the elevated copy is a recorder program (its
// exit code 0 is the verdict) or the real Theatrix.
class GpuReset : public gpuFixture::GpuTest {
 protected:
  TResetGpuSystem system;
  std::wstring oldDir, dir;
  void SetUp() override {
    GpuTest::SetUp();
    system.setupLibrary = testsupport::ExeDir() + L"fakeSetupApi.dll";
    system.program = testsupport::ExeDir() + L"cmdRecorder.exe";
    SetResetGpuSystem(&system);
    state.Add("setupdevice", "PCI\\VEN_1002&DEV_67DF");
    state.Add("setupdevice", "PCI\\VEN_10DE&DEV_1B80&SUBSYS_11111111");
    Save();
    // The elevated copy starts in the current folder: a fresh one.
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    oldDir = cwd;
    dir = testsupport::MakeTempDir(L"reset");
    SetCurrentDirectoryW(dir.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryW(oldDir.c_str());
    SetResetGpuSystem(nullptr);
    GpuTest::TearDown();
  }
  // What the recorder received ("resetGpu" is its marker file), or "" when it never ran.
  std::string Recorded() { return fakegpu::ReadFileText(WideToAnsi(dir) + "resetGpu"); }
};

TEST_F(GpuReset, TheMatchingAdapterIsRestarted) {
  EXPECT_TRUE(ResetGpu(L"\\\\.\\DISPLAY1"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"SetupDiGetClassDevsA 2", "SetupDiEnumDeviceInfo 0",
                                             "SetupDiEnumDeviceInfo 1", "SetupDiSetClassInstallParamsA 8 18 3 1 0 20",
                                             "SetupDiChangeState 2", "SetupDiDestroyDeviceInfoList"}));
  EXPECT_EQ(Recorded(), "");
  // No such adapter in the setup list, or none of that display name: false.
  ClearLog();
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY3"));
  EXPECT_EQ(Count("SetupDiEnumDeviceInfo"), 3);
  EXPECT_EQ(Count("SetupDiDestroyDeviceInfoList"), 1);
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY9"));
  // Another failure: false with its error, no elevation.
  state.Add("fail", "SetupDiChangeState 31");
  Save();
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY1"));
  EXPECT_EQ(GetLastError(), 31u);
  state.RemoveAll("fail");
  state.Add("fail", "SetupDiGetClassDevsA 13");
  Save();
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY1"));
  EXPECT_EQ(Recorded(), "");
  // A setup library without the entries: false.
  system.setupLibrary = L"kernel32.dll";
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY1"));
}

TEST_F(GpuReset, AccessDeniedStartsOneElevatedCopy) {
  state.Add("fail", "SetupDiChangeState 5");
  Save();
  EXPECT_TRUE(ResetGpu(L"\\\\.\\DISPLAY1"));
  EXPECT_EQ(Recorded(), "__._DISPLAY1\r\n");
  EXPECT_EQ(Count("SetupDiChangeState"), 1);
  // The elevated copy itself never elevates again: false, access denied.
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY1", false));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_FALSE(ResetGpuFromVerb(L"\\\\.\\DISPLAY1"));
  EXPECT_EQ(Recorded(), "__._DISPLAY1\r\n");
  // The same for the class install parameters.
  state.RemoveAll("fail");
  state.Add("fail", "SetupDiSetClassInstallParamsA 5");
  Save();
  EXPECT_TRUE(ResetGpu(L"\\\\.\\DISPLAY1"));
  EXPECT_EQ(Recorded(), "__._DISPLAY1\r\n__._DISPLAY1\r\n");
  // A program that cannot start: false.
  system.program = dir + L"missing.exe";
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY1"));
}

// The real program's verb: the elevated copy runs the real reset, and its failure is its exit
// code, never 0. Its display (only in this test's table) does not exist for it.
TEST_F(GpuReset, TheRealResetGpuVerbReportsItsFailure) {
  state.Add("fail", "SetupDiChangeState 5");
  Save();
  system.program = testsupport::ExeDir() + L"Theatrix.exe";
  Adapter(L"\\\\.\\DISPLAY9", L"Simulated GeForce", L"PCI\\VEN_10DE&DEV_9999");
  state.Add("setupdevice", "PCI\\VEN_10DE&DEV_9999");
  Save();
  EXPECT_FALSE(ResetGpu(L"\\\\.\\DISPLAY9"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
  const testsupport::ChildResult r = testsupport::RunChild(L"Theatrix.exe", L"resetGpu __._DISPLAY9", 30000);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, DWORD(ERROR_DEVICE_NOT_CONNECTED));
}

// Discovery over the display seam: the monitor of the NVIDIA adapter is found with its registry
// EDID, which the NVIDIA driver completes.
TEST_F(GpuApi, DiscoveryFindsTheMonitorWithItsEdid) {
  const std::string& full = edidSamples::kDellP2415qDp;
  table.adapters[0].monitors[0].edid = full.substr(0, 128) + std::string(128, '\0');  // padded registry value
  table.adapters[1].monitors.clear();
  table.adapters[2].monitors.clear();
  table.adapters[3].monitors.clear();
  state.Add("display", "\\\\.\\DISPLAY1");
  state.Add("edid", ToHex(full.data(), full.size()));
  Save();
  SetDiscoveryDisplays(&DisplayDiscoveryCalls());
  ZetPtr<IFolder> root;
  CreateSettingsWithDisplays(root);
  SetDiscoveryDisplays(nullptr);
  ASSERT_TRUE(root);
  ZetPtr<IFolder> device = root->FindFolder(L"DELL P2415Q", true);
  ASSERT_TRUE(device);
  ZetPtr<IFolder> id = device->GetFolder(0);
  ASSERT_TRUE(id);
  EXPECT_EQ(ZetCast<IBinaryValue>(id->FindValue("edid", false))->GetValue(), full);
  EXPECT_EQ(Count("GPU_GetEDID"), 1);

  TEdidIdentityFacts identity;
  ASSERT_TRUE(DisplayDiscoveryCalls().ParseEdidIdentity(full, identity));
  EXPECT_EQ(identity.manufacturerId, "DEL");
  EXPECT_EQ(identity.productCode, 0xA0BE);
}

}  // namespace
