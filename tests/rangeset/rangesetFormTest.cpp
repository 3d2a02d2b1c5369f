// Rangeset's dialog in this process, on adapters played through a filled display system: the
// fields, the check box per vendor, the value written, the hint, and following the window.
#include <gtest/gtest.h>

#include "TweakerMainForm.h"
#include "displaySystem.h"
#include "testSupport.h"

namespace {

// Wine keeps Control\\Video volatile; the test adapters keep their driver keys elsewhere.
const wchar_t kVideo[] = L"Software\\TheatrixTests\\RangesetVideo\\";

// The path is relative to HKEY_LOCAL_MACHINE; 1 gives a key named 0001 below the test tree.
std::wstring DriverKey(int n) { return kVideo + std::wstring(L"000") + std::to_wstring(n); }

TDisplaySystemTable::Adapter MakeAdapter(int n, const std::wstring& text, const std::wstring& id, int left) {
  TDisplaySystemTable::Adapter a;
  a.device = {L"\\\\.\\DISPLAY" + std::to_wstring(n), text, id, L" \\REGISTRY\\MACHINE\\" + DriverKey(n) + L" ", 5};
  a.desktop = {left, -10000, left + 5000, 10000};
  TDisplaySystemTable::Monitor m;
  m.device = {a.device.name + L"\\Monitor0", L"Generic PnP Monitor", L"\\\\?\\DISPLAY#THX000" + std::to_wstring(n) + L"#1#{x}", L"", 3};
  a.monitors = {m};
  return a;
}

void CreateKey(const std::wstring& path) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Opens the key without creating it, so CreateKey has to come first.
void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

// Fails for a missing value and also for one of another type, so true shows that a DWORD was
// stored.
bool ReadDword(const std::wstring& path, const wchar_t* name, DWORD& value) {
  DWORD size = sizeof(value);
  return RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
         ERROR_SUCCESS;
}

// Lets the form read its adapters from table_, which a test must fill before it calls Open(). The
// registry tree is removed before each test as well as after it, so keys left by an aborted run
// can't change a result.
class RangesetForm : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\TheatrixTests\\RangesetVideo");
    SetDisplaySystem(&table_);
  }
  void TearDown() override {
    // Taken out while table_ still exists, because the display system was given its address.
    SetDisplaySystem(nullptr);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\TheatrixTests\\RangesetVideo");
  }
  // The form's window lies on the first adapter's part of the desktop.
  std::unique_ptr<TLevelsTweakForm> Open() {
    auto form = std::make_unique<TLevelsTweakForm>();
    form->Show();
    // Handles the messages that showing the window has queued, before a test reads the controls.
    Application::ProcessMessages();
    return form;
  }
  static std::wstring Text(TLevelsTweakForm& f, const char* name) { return f.Ctl<Edit>(name).Text(); }

  TDisplaySystemTable table_;
};

}  // namespace

TEST_F(RangesetForm, SwitchPerVendor) {
  struct Case {
    const wchar_t* text;
    const wchar_t* id;
    const wchar_t* valueName;  // nullptr: the box stays disabled
    int stored;                // -1: no value stored
    // Only a stored 1 counts as full range: the Intel row with 2 starts unchecked, like the one
    // without a value. That row also has its id in lower case, so the vendor must be found
    // regardless of case.
    bool checkedAtStart;
  } cases[] = {
      {L"NVIDIA GeForce GTX 1080", L"PCI\\VEN_10DE&DEV_1B80&SUBSYS_00000000", L"SetDefaultFullRGBRangeOnHDMI", 1, true},
      {L"Intel(R) UHD Graphics 630", L"PCI\\VEN_8086&DEV_3E92", L"EnableRGBFullRange", -1, false},
      {L"Intel(R) HD Graphics", L"pci\\ven_8086&dev_0412", L"EnableRGBFullRange", 2, false},
      {L"AMD Radeon RX 580", L"PCI\\VEN_1002&DEV_67DF", nullptr, 1, false},
      {L"Wine Adapter", L"PCI\\VEN_0000&DEV_0000", nullptr, -1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
    // A new number gives each row a driver key of its own, untouched by what earlier rows wrote.
    ++n;
    table_.adapters = {MakeAdapter(n, c.text, c.id, -5000)};
    CreateKey(DriverKey(n));
    // The AMD row has no value name, so its 1 goes under the NVIDIA name. The box must stay
    // unchecked all the same, since the vendor decides which value is read.
    if (c.stored >= 0) SetDword(DriverKey(n), c.valueName ? c.valueName : L"SetDefaultFullRGBRangeOnHDMI", c.stored);
    auto form = Open();
    auto& check = form->Ctl<CheckBox>("LevelsCheck");
    auto& apply = form->Ctl<Button>("ApplyBtn");
    auto& hint = form->Ctl<Label>("ChangeHintLabel");
    EXPECT_EQ(Text(*form, "MonitorEdit"), L"\\\\.\\DISPLAY" + std::to_wstring(n) + L", Generic PnP Monitor");
    EXPECT_EQ(Text(*form, "GpuEdit"), c.text);
    EXPECT_EQ(Text(*form, "IdEdit"), c.id);
    EXPECT_EQ(Text(*form, "RegEdit"), DriverKey(n));
    EXPECT_EQ(check.Enabled(), c.valueName != nullptr);
    EXPECT_EQ(check.Checked(), c.checkedAtStart);
    EXPECT_FALSE(apply.Enabled());
    EXPECT_FALSE(hint.Visible());
    if (n == 1) testsupport::SaveWindowPng(form->Handle(), L"rangeset-nvidia");
    // What follows works the switch, which is disabled for these vendors.
    if (!c.valueName) continue;

    check.SetChecked(!c.checkedAtStart);  // as a click: OnClick runs
    EXPECT_TRUE(apply.Enabled());
    EXPECT_TRUE(hint.Visible());
    check.SetChecked(c.checkedAtStart);   // back to the stored state: Apply off, the hint stays
    EXPECT_FALSE(apply.Enabled());
    EXPECT_TRUE(hint.Visible());
    check.SetChecked(!c.checkedAtStart);
    apply.Click();
    DWORD value = 99;
    ASSERT_TRUE(ReadDword(DriverKey(n), c.valueName, value));
    // The click wrote the opposite of the start: 0 for the NVIDIA row, 1 for both Intel rows, even
    // over the stored 2.
    EXPECT_EQ(value, c.checkedAtStart ? 0u : 1u);
    EXPECT_FALSE(apply.Enabled());
    EXPECT_TRUE(hint.Visible());
    if (n == 2) testsupport::SaveWindowPng(form->Handle(), L"rangeset-intel-applied");
    // Back once more: the comparison is with what was just written.
    check.SetChecked(c.checkedAtStart);
    EXPECT_TRUE(apply.Enabled());
  }
}

TEST_F(RangesetForm, FailedWriteSaysSoAndKeepsApply) {
  table_.adapters = {MakeAdapter(1, L"NVIDIA", L"PCI\\VEN_10DE&DEV_1B80", -5000)};
  CreateKey(DriverKey(1));
  auto form = Open();
  auto& check = form->Ctl<CheckBox>("LevelsCheck");
  auto& apply = form->Ctl<Button>("ApplyBtn");
  ASSERT_TRUE(check.Enabled());
  check.SetChecked(true);
  // The driver key disappears before the write (as it would be refused without admin rights).
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriverKey(1).c_str());
  apply.Click();
  // Nothing was stored, so the box still differs from the registry and Apply stays on for the
  // second try below.
  EXPECT_TRUE(apply.Enabled());
  const std::wstring hint = form->Ctl<Label>("ChangeHintLabel").Caption();
  EXPECT_NE(hint.find(L"could not be written"), std::wstring::npos) << std::string(hint.begin(), hint.end());
  testsupport::SaveWindowPng(form->Handle(), L"rangeset-write-failed");
  // Written to the key kept in the form, not to what an edit shows.
  CreateKey(DriverKey(1));
  form->Ctl<Edit>("RegEdit").SetText(L"Software\\Elsewhere");
  apply.Click();
  DWORD value = 0;
  EXPECT_TRUE(ReadDword(DriverKey(1), L"SetDefaultFullRGBRangeOnHDMI", value));
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(apply.Enabled());
}

TEST_F(RangesetForm, FollowsTheWindowToAnotherAdapter) {
  table_.adapters = {MakeAdapter(1, L"NVIDIA", L"PCI\\VEN_10DE&DEV_1B80", -5000),
                     MakeAdapter(2, L"Intel", L"PCI\\VEN_8086&DEV_3E92", 5000)};
  // Both adapters' keys exist; the Intel one stores full range.
  CreateKey(DriverKey(1));
  CreateKey(DriverKey(2));
  SetDword(DriverKey(2), L"EnableRGBFullRange", 1);
  auto form = Open();
  auto& check = form->Ctl<CheckBox>("LevelsCheck");
  check.SetChecked(true);
  ASSERT_TRUE(form->Ctl<Button>("ApplyBtn").Enabled());

  // Another monitor text on the same adapter: nothing shown changes.
  table_.adapters[0].monitors[0].device.text = L"Other monitor";
  // Called directly instead of waiting for the timer. Loading the same adapter again would discard
  // the tick that is not yet applied, so Apply staying on shows that the form left its state
  // alone.
  form->Timer1Timer();
  EXPECT_EQ(Text(*form, "MonitorEdit"), L"\\\\.\\DISPLAY1, Generic PnP Monitor");
  EXPECT_TRUE(form->Ctl<Button>("ApplyBtn").Enabled());

  // The second adapter covers 5000 to 10000 from left to right, so 5200 lies on it. SWP_NOSIZE
  // makes the two zeros after the position count for nothing.
  SetWindowPos(form->Handle(), nullptr, 5200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  form->Timer1Timer();
  EXPECT_EQ(Text(*form, "GpuEdit"), L"Intel");
  EXPECT_EQ(Text(*form, "RegEdit"), DriverKey(2));
  // Checked now because the Intel key stores 1, not because of the tick made for the first
  // adapter. That pending change is dropped, and Apply and the hint go with it.
  EXPECT_TRUE(check.Checked());
  EXPECT_FALSE(form->Ctl<Button>("ApplyBtn").Enabled());
  EXPECT_FALSE(form->Ctl<Label>("ChangeHintLabel").Visible());
  // Differs from the stored 1, so the comparison now uses the second adapter's value.
  check.SetChecked(false);
  EXPECT_TRUE(form->Ctl<Button>("ApplyBtn").Enabled());
}

TEST_F(RangesetForm, EscapeCloses) {
  table_.adapters = {MakeAdapter(1, L"NVIDIA", L"PCI\\VEN_10DE&DEV_1B80", -5000)};
  auto form = Open();
  bool closed = false;
  // Records the close and only hides the window, as the form object belongs to the unique_ptr.
  form->OnClose = [&](Form&, CloseAction& action) {
    closed = true;
    action = CloseAction::Hide;
  };
  wchar_t key = L'a';
  form->FormKeyPress(key);
  EXPECT_FALSE(closed);
  // 27 is the character code of Escape; the letter before it must not close the form.
  key = 27;
  form->FormKeyPress(key);
  EXPECT_TRUE(closed);
}
