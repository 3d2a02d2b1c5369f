// Display discovery through the display seam: displays met before are recognised again, stored
// EDIDs are completed, a changed EDID of the same monitor gets a further identification, new
// displays get their own device; a hung driver costs a bounded wait; the real Wine monitor.
#include <gtest/gtest.h>

#include <algorithm>

#include "displaysFixture.h"
#include "edidSamples.h"
#include "testSupport.h"
#include "zetTypes.h"

#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the virtual bases

namespace {

using displaysFixture::DumpDevices;
using displaysFixture::TDiscovery;
using displaysFixture::TFakeMonitor;
using namespace edidSamples;

ZetPtr<IFolder> StoredDevice(const ZetPtr<IFolder>& root, const std::wstring& name,
                             const std::string& idType, const std::string& edid,
                             const std::wstring& monitorName = L"", const std::wstring& deviceId = L"",
                             const std::wstring& outputDevice = L"") {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false), device, id;
  NewDeviceFolder(devices.get(), "", "unknown", name, device);
  NewIdFolder("", idType, L"identification", id);
  if (idType == "edid") {
    ZetCast<IBinaryValue>(id->FindValue("edid", false))->SetValue(edid);
  } else {
    ZetCast<IStringValue>(id->FindValue("monitorName", false))->SetValue(monitorName);
    ZetCast<IStringValue>(id->FindValue("deviceId", false))->SetValue(deviceId);
  }
  ZetCast<IStringValue>(id->FindValue("outputDevice", false))->SetValue(outputDevice);
  device->AddFolder(id);
  devices->AddFolder(device);
  return device;
}

// The LG's EDID with another first detailed timing: a new base block, the same identity.
std::string ChangedLgEdid() {
  std::string e = kLgOledC9Hdmi;
  e[54] = char(uint8_t(e[54]) + 1);
  uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = uint8_t(sum + uint8_t(e[size_t(i)]));
  e[127] = char(uint8_t(0x100 - sum));
  return e;
}

std::string Edid(const std::string& bytes) {
  return std::to_string(bytes.size()) + "/" + UInt32ToHexA(~Crc32Update(0xFFFFFFFFu, bytes.data(), bytes.size()));
}

TEST(SettingsDisplays, DiscoveryScenariosGiveTheGoldenTree) {
  TDiscovery d;
  using displaysFixture::kAmd;
  using displaysFixture::kIntel;
  using displaysFixture::kNvidia;
  const std::string dellBase = kDellP2415qDp.substr(0, 128);  // announces one extension
  const std::string lgChanged = ChangedLgEdid();
  d.displays.monitors = {
      // stored with its base block only: the driver completes it
      {kNvidia, dellBase, L"DELL P2415Q", L"Generic PnP Monitor", L"\\\\?\\DISPLAY#DELA0BE#1", kDellP2415qDp},
      // the same TV with a changed EDID
      {kAmd, lgChanged, L"LG Electronics LG TV", L"Generic PnP Monitor", L"\\\\?\\DISPLAY#GSMC0C8#1", ""},
      // no EDID: known by monitor name and id
      {kNvidia, "", L"", L"Generic PnP Monitor", L"MONITOR\\GEN0001", ""},
      // an unknown adapter and vendor, no name at all
      {displaysFixture::kOther, kSonyKd55xdHdmi, L"", L"", L"\\\\?\\DISPLAY#SNY0000#1", ""},
      {displaysFixture::kOther, "", L"", L"", L"MONITOR\\X", ""},
      // two identical monitors
      {kIntel, kAsusVw246Hdmi, L"ASUS VW246", L"Generic PnP Monitor", L"\\\\?\\DISPLAY#ACI0001#1", ""},
      {kIntel, kAsusVw246Hdmi, L"ASUS VW246", L"Generic PnP Monitor", L"\\\\?\\DISPLAY#ACI0001#2", ""},
  };
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  StoredDevice(root, L"DELL P2415Q", "edid", dellBase);
  StoredDevice(root, L"LG TV", "edid", kLgOledC9Hdmi, L"", L"", L"RX1");
  StoredDevice(root, L"Old", "id", "", L"Generic PnP Monitor", L"MONITOR\\GEN0001");
  StoredDevice(root, L"Gone", "edid", kHpLp2480zxDp);
  ZetCast<IIDFolder>(root->FindFolder(L"Gone", true)->GetFolder(0))->SetActive(true);

  UpdateDisplayDevices(root.get());

  const std::string golden =
      "device \"DELL P2415Q\" unknown active folders=7\n"
      "  \"identification\" edid active edid=" + Edid(kDellP2415qDp) + " outputDevice=\"\"\n"
      "device \"LG TV\" unknown active folders=8\n"
      "  \"identification 1\" edid edid=" + Edid(kLgOledC9Hdmi) + " outputDevice=\"RX1\"\n"
      "  \"identification 2\" edid active edid=" + Edid(lgChanged) + " outputDevice=\"RX1\"\n"
      "device \"Old\" unknown active folders=7\n"
      "  \"identification\" id active monitorName=\"Generic PnP Monitor\" deviceId=\"MONITOR\\GEN0001\" outputDevice=\"\"\n"
      "device \"Gone\" unknown folders=7\n"
      "  \"identification\" edid edid=" + Edid(kHpLp2480zxDp) + " outputDevice=\"\"\n"
      "device \"Unnamed\" unknown active folders=7\n"
      "  \"identification\" edid active edid=" + Edid(kSonyKd55xdHdmi) + " outputDevice=\"\"\n"
      "device \"Unnamed (1)\" unknown active folders=7\n"
      "  \"identification\" id active monitorName=\"\" deviceId=\"MONITOR\\X\" outputDevice=\"\"\n"
      "device \"ASUS VW246\" unknown active folders=7\n"
      "  \"identification\" edid active edid=" + Edid(kAsusVw246Hdmi) + " outputDevice=\"\"\n";
  EXPECT_EQ(DumpDevices(root.get()), golden);
  // the display folders of a new device are the template's
  ZetPtr<IFolder> asus = root->FindFolder(L"ASUS VW246", true);
  EXPECT_EQ(asus->GetFolder(1)->GetID(), "properties");
  EXPECT_EQ(asus->GetFolder(6)->GetID(), "screenConfig");

  // the export carries all of it
  ZetPtr<IFolder> back = ImportFolder(root->Export(), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(DumpDevices(back.get()), golden);

  // again with only the Dell attached: the rest goes inactive, nothing new appears
  d.displays.monitors.resize(1);
  UpdateDisplayDevices(back.get());
  std::string dump = DumpDevices(back.get());
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 15);
  EXPECT_EQ(dump.find("\"LG TV\" unknown active"), std::string::npos);
  EXPECT_NE(dump.find("\"DELL P2415Q\" unknown active"), std::string::npos);
}

TEST(SettingsDisplays, TheDriverOfTheAdaptersVendorCompletesTheEdid) {
  const std::string dellBase = kDellP2415qDp.substr(0, 128);
  struct {
    const wchar_t* adapter;
    std::string expected;
  } cases[] = {
      {displaysFixture::kNvidia, kDellP2415qDp},
      {displaysFixture::kAmd, kDellP2415qDp},
      {displaysFixture::kIntel, kDellP2415qDp},
      {displaysFixture::kOther, dellBase},  // no binding: the registry EDID as it is
  };
  for (auto& c : cases) {
    SCOPED_TRACE(WideToAnsi(c.adapter));
    TDiscovery d;
    d.displays.monitors = {{c.adapter, dellBase, L"DELL P2415Q", L"", L"\\\\?\\DISPLAY#DELA0BE#1", kDellP2415qDp}};
    ZetPtr<IFolder> root;
    CreateSettingsWithDisplays(root);
    ZetPtr<IFolder> id = root->FindFolder(L"DELL P2415Q", true)->GetFolder(0);
    EXPECT_EQ(ZetCast<IBinaryValue>(id->FindValue("edid", false))->GetValue(), c.expected);
    if (c.adapter == displaysFixture::kIntel) {
      EXPECT_TRUE(d.displays.comWasUp.load());
    }
  }
}

// A driver that never answers used to freeze the program for ever.
TEST(SettingsDisplays, AHungDriverCostsABoundedWait) {
  TDiscovery d;
  d.displays.hang = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const std::string dellBase = kDellP2415qDp.substr(0, 128);
  d.displays.monitors = {{displaysFixture::kNvidia, dellBase, L"DELL P2415Q", L"", L"id1", kDellP2415qDp}};
  SetFullEdidTimeout(300);
  ZetPtr<IFolder> root;
  const DWORD start = GetTickCount();
  CreateSettingsWithDisplays(root);
  const DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 10000u) << "the hung driver never answers: only the time-out ends the wait";
  ZetPtr<IFolder> id = root->FindFolder(L"DELL P2415Q", true)->GetFolder(0);
  EXPECT_EQ(ZetCast<IBinaryValue>(id->FindValue("edid", false))->GetValue(), dellBase);
  // the driver answers late: its thread ends without touching the tree
  SetEvent(d.displays.hang);
  // The abandoned call reads the fake: it must have returned before the fake goes.
  ASSERT_TRUE(testsupport::WaitFor([&] { return d.displays.driverReturns.load() == d.displays.driverCalls.load(); }, 30000));
  EXPECT_EQ(d.displays.driverCalls.load(), 1);
  EXPECT_EQ(ZetCast<IBinaryValue>(id->FindValue("edid", false))->GetValue(), dellBase);
  CloseHandle(d.displays.hang);
  d.displays.hang = nullptr;
}

std::string gCaught;
void NoteCaught() {
  try {
    throw;
  } catch (const std::exception& e) {
    gCaught = e.what();
  }
}

TEST(SettingsDisplays, AnUnreadableDisplayIsHandedToTheCrashHandlerAndTheOthersAreFound) {
  TDiscovery d;
  TFakeMonitor unreadable;
  unreadable.unreadable = true;
  d.displays.monitors = {unreadable, {displaysFixture::kIntel, kAsusVw246Hdmi, L"ASUS VW246", L"Generic PnP Monitor",
                                      L"\\\\?\\DISPLAY#ACI0001#1", ""}};
  gCaught.clear();
  SetCallbackExceptionHandler(&NoteCaught);
  ZetPtr<IFolder> root;
  CreateSettingsWithDisplays(root);
  SetCallbackExceptionHandler(nullptr);
  EXPECT_EQ(gCaught, "an unreadable display");
  EXPECT_EQ(DumpDevices(root.get()),
            "device \"ASUS VW246\" unknown active folders=7\n"
            "  \"identification\" edid active edid=256/b99452cd outputDevice=\"\"\n");
}

// The monitors Wine reports, with what the system says about them and no EDID.
class TWineMonitors final : public IDiscoveryDisplays {
 public:
  std::vector<HMONITOR> EnumMonitors() override { return BareDiscoveryDisplays().EnumMonitors(); }
  bool GetMonitorEdidInfo(HMONITOR m, TMonitorFacts& info) override {
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof(mi);
    if (!GetMonitorInfoW(m, &mi)) return false;
    DISPLAY_DEVICEW adapter{};
    adapter.cb = sizeof(adapter);
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &adapter, 0); ++i)
      if (_wcsicmp(adapter.DeviceName, mi.szDevice) == 0) break;
    info.adapterName = adapter.DeviceString;
    info.adapterId = adapter.DeviceID;
    info.monitorString = mi.szDevice;
    info.monitorId = std::wstring(L"MONITOR\\") + mi.szDevice;
    return true;
  }
  bool GetMonitorDeviceName(HMONITOR, std::wstring&) override { return false; }
  bool ParseEdidIdentity(const std::string&, TEdidIdentityFacts&) override { return false; }
  bool NvGetEdid(const std::string&, std::string&) override { return false; }
  bool CuiGetEdid(const std::wstring&, std::string&) override { return false; }
  bool AdlGetEdids(const std::string&, std::vector<std::string>&) override { return false; }
};

TEST(SettingsDisplays, TheWineMonitorIsFoundAndRecognisedAgain) {
  TWineMonitors wine;
  SetDiscoveryDisplays(&wine);
  DisplayDiscoveryStart();
  const size_t monitors = wine.EnumMonitors().size();
  ASSERT_GE(monitors, 1u);
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IProfileRoot> group =
      root->FindFolder(L"processing", false)->CreateProfileGroup({"deinterlacing"}, L"", L"a");
  // a new profile takes its folders from a fresh tree, which discovery fills as well
  EXPECT_TRUE(group->AddProfile(L"b"));
  UpdateDisplayDevices(root.get());
  UpdateDisplayDevices(root.get());
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  EXPECT_EQ(size_t(devices->FolderCount()), monitors);
  for (int i = 0; i < devices->FolderCount(); ++i) {
    auto device = ZetCast<IDevice>(devices->GetFolder(i));
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->Active());
    EXPECT_EQ(ZetCast<IIDFolder>(device->GetFolder(0))->IdType(), "id");
  }
  DisplayDiscoveryStop();
  SetDiscoveryDisplays(nullptr);
}

}  // namespace
