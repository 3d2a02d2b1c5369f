// The hardware section over devices that the test registers in the prefix, and the plug-in list.
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flPlugins.h"

namespace {

// Made-up classes: the first has a description key, the second none (listed by its GUID).
const GUID kNamedClass = {0x6c1d2e3f, 0x1a2b, 0x4c5d, {0x9e, 0x8f, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25}};
const GUID kBareClass = {0x7d2e3f40, 0x2b3c, 0x4d5e, {0xaf, 0x90, 0x81, 0x72, 0x63, 0x54, 0x45, 0x36}};
// Ends in a backslash so that the GUID text, braces included, can be appended directly to form the
// class key's path.
const wchar_t kClassKey[] = L"System\\CurrentControlSet\\Control\\Class\\";

std::wstring GuidText(const GUID& g) {
  wchar_t buf[64];
  // The text is 38 characters with its braces, plus the terminator, so 64 is ample and the call
  // can't fail for lack of room.
  StringFromGUID2(g, buf, 64);
  return buf;
}

// The version and characteristics are written only when there is a provider; without one both are
// ignored, so the version may be null too.
struct TTestDevice {
  const GUID* cls;
  const wchar_t* instance;
  const wchar_t* name;
  const wchar_t* provider;  // nullptr: no driver key
  const wchar_t* version;
  DWORD characteristics;
};

// Registers the devices for the lifetime of the object: ListHardware must run while it is in
// scope, since the destructor removes them again.
class TDevices {
 public:
  explicit TDevices(const std::vector<TTestDevice>& devices) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClassKey + GuidText(kNamedClass)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
      const wchar_t name[] = L"Faultline Test Class";
      // The null value name writes the key's default value. sizeof counts bytes with the
      // terminator, as REG_SZ data needs.
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
      RegCloseKey(key);
    }
    for (const TTestDevice& d : devices) {
      HDEVINFO set = SetupDiCreateDeviceInfoList(d.cls, nullptr);
      SP_DEVINFO_DATA info{};
      info.cbSize = sizeof info;
      // No flag asks for a generated ID, so the instance is taken as the full ID and one that
      // already exists makes the call fail. Such a device is skipped and never reaches sets_, so
      // the destructor removes only what was created here.
      if (!SetupDiCreateDeviceInfoW(set, d.instance, d.cls, d.name, nullptr, 0, &info)) {
        SetupDiDestroyDeviceInfoList(set);
        continue;
      }
      // Hardware IDs are a multi-string, which ends with an additional null. For ROOT\FLTEST\0001
      // that is 7 + 16 characters, the explicit null and the one from c_str(): 25 characters, 50
      // bytes.
      const std::wstring hwid = std::wstring(L"FLTEST\\") + d.instance + L'\0';
      SetupDiSetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(hwid.c_str()),
                                        DWORD((hwid.size() + 1) * 2));
      SetupDiSetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(d.name),
                                        DWORD((wcslen(d.name) + 1) * 2));
      // Must come before the driver key is created, which needs a registered device.
      SetupDiRegisterDeviceInfo(set, &info, 0, nullptr, nullptr, nullptr);
      if (d.provider) {
        HKEY drv = SetupDiCreateDevRegKeyW(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
        if (drv != INVALID_HANDLE_VALUE) {
          RegSetValueExW(drv, L"ProviderName", 0, REG_SZ, reinterpret_cast<const BYTE*>(d.provider),
                         DWORD((wcslen(d.provider) + 1) * 2));
          RegSetValueExW(drv, L"DriverVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(d.version),
                         DWORD((wcslen(d.version) + 1) * 2));
          RegSetValueExW(drv, L"Characteristics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d.characteristics), 4);
          RegCloseKey(drv);
        }
      }
      // The set stays open and now belongs to sets_, because the removal needs this set together
      // with its info.
      sets_.push_back({set, info});
    }
  }
  ~TDevices() {
    for (auto& [set, info] : sets_) {
      // Removal comes first: info refers to an element of the set and means nothing once the set
      // is destroyed.
      SetupDiRemoveDevice(set, &info);
      SetupDiDestroyDeviceInfoList(set);
    }
  }

 private:
  std::vector<std::pair<HDEVINFO, SP_DEVINFO_DATA>> sets_;
};

}  // namespace

TEST(FlPlugins, HardwareListsClassesAndDriversOfPresentDevices) {
  TDevices devices({
      {&kNamedClass, L"ROOT\\FLTEST\\0001", L"Zz device with a driver", L"Acme Corp", L" 1.2.3 ", 0},
      {&kNamedClass, L"ROOT\\FLTEST\\0002", L"Aa network filter", L"Acme Corp", L"9.9", 8},
      {&kNamedClass, L"ROOT\\FLTEST\\0003", L"Mm system device", L"microsoft", L"6.1", 0},
      {&kNamedClass, L"ROOT\\FLTEST\\0004", L"Nn standard device", L"(Standard devices)", L"1.0", 0},
      {&kBareClass, L"ROOT\\FLTEST\\0005", L"Device of a class without name", nullptr, nullptr, 0},
  });
  const std::wstring text = ListHardware();
  const size_t named = text.find(L"+ Faultline Test Class");
  // Skips only if both the class and its device are absent. A device listed without its class
  // heading goes on to fail the assertion below.
  if (named == std::wstring::npos && text.find(L"Zz device") == std::wstring::npos)
    GTEST_SKIP() << "this prefix lists no registered device as present:\n" << std::string(text.begin(), text.end());
  ASSERT_NE(named, std::wstring::npos);
  const size_t mm = text.find(L"  - Mm system device"), nn = text.find(L"  - Nn standard device"),
               zz = text.find(L"  - Zz device with a driver (driver 1.2.3)");
  // The devices were registered in the order Zz, Mm, Nn, so this order shows sorting by name. The
  // version was stored as " 1.2.3 " and is expected trimmed.
  EXPECT_TRUE(named < mm && mm < nn && nn < zz) << std::string(text.begin(), text.end());
  EXPECT_EQ(text.find(L"Aa network filter"), std::wstring::npos);  // Characteristics bit 3
  // An opening parenthesis after the name would start the driver suffix. Both devices have a
  // version, but the providers "microsoft" and "(Standard devices)" must keep it out of the list.
  EXPECT_EQ(text.find(L"Mm system device ("), std::wstring::npos);
  EXPECT_EQ(text.find(L"Nn standard device ("), std::wstring::npos);
  EXPECT_NE(text.find(L"+ " + GuidText(kBareClass) + L"\r\n  - Device of a class without name"), std::wstring::npos);
}

TEST(FlPlugins, RegistrationsAreCountedAndFoundByName) {
  TBugReportPlugin p;
  RegisterStandardPlugins();
  RegisterStandardPlugins();
  EXPECT_TRUE(FindBugReportPlugin(L"HARDWARE", p));
  EXPECT_EQ(p.description, L"list of installed hardware");
  // Two registrations need two removals: after this one the plug-ins are still found, after the
  // next they are gone.
  UnregisterStandardPlugins();
  EXPECT_TRUE(FindBugReportPlugin(L"modules", p));
  UnregisterStandardPlugins();
  EXPECT_FALSE(FindBugReportPlugin(L"modules", p));
}

namespace {
// Two distinct texts, so that calling a found plug-in tells which of the two entries of the same
// name it is.
std::wstring First() { return L"first"; }
std::wstring Second() { return L"second"; }
}  // namespace

TEST(FlPlugins, RemovalTakesTheFirstOfExactlyThatName) {
  AddBugReportPlugin(L"twice", L"", &First, true);
  AddBugReportPlugin(L"twice", L"", &Second, true);
  TBugReportPlugin p;
  RemoveBugReportPlugin(L"TWICE");
  RemoveBugReportPlugin(L"unknown");
  ASSERT_TRUE(FindBugReportPlugin(L"twice", p));
  EXPECT_EQ(CallBugReportPlugin(p, nullptr), L"first") << "another letter case removes nothing";
  RemoveBugReportPlugin(L"twice");
  ASSERT_TRUE(FindBugReportPlugin(L"twice", p));
  EXPECT_EQ(CallBugReportPlugin(p, nullptr), L"second");
  // Takes out the second entry too, so the list keeps nothing of this test.
  RemoveBugReportPlugin(L"twice");
  EXPECT_FALSE(FindBugReportPlugin(L"twice", p));
}
