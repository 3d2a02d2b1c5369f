// The tray icon settings dialog and the autostart entry that follows the tray icon policy.
#include <gtest/gtest.h>

#include "testSupport.h"
#include "theatrixProgram.h"
#include "theatrixRegistry.h"
#include "theatrixState.h"
#include "trayActions.h"
#include "trayIconSettings.h"
#include "uiDriver.h"
#include "zetStrings.h"

namespace {

// Widened because the string read in the autostart test takes a wide key name, while the DWORD
// calls below take a narrow one.
const std::wstring kRun = AnsiToWide(kRunKey);

// ShowTrayIconSettings hands back no pointer, so the dialog is looked up by window class and
// caption. With two of them open the lookup returns whichever is higher in the Z order, so a test
// that needs its own dialog must start with none open.
TFTrayIconSettings* OpenDialog(int policy, TOnTrayIconSettingChanged cb) {
  ShowTrayIconSettings(policy, cb);
  HWND w = FindWindowW(L"uiForm", L"Tray icon settings");
  return dynamic_cast<TFTrayIconSettings*>(Control::FromHandle(w));
}

// -1 lies outside the policies 0 to 3, so finding it unchanged shows that the callback did not
// run.
int gChanged = -1;
void RecordChange(int v) { gChanged = v; }

}  // namespace

TEST(TrayIconSettings, StoredPoliciesCheckTheirRadioAndUnknownOnesMeanAlways) {
  struct Case {
    int stored;
    const char* radio;
  } cases[] = {{0, "DontShowRadio"}, {1, "LocalPcRadio"}, {2, "LanRadio"}, {3, "AlwaysRadio"},
               {7, "AlwaysRadio"},   {-1, "AlwaysRadio"}, {INT32_MIN, "AlwaysRadio"}};
  for (const Case& c : cases) {
    TFTrayIconSettings* d = OpenDialog(c.stored, RecordChange);
    ASSERT_TRUE(d) << c.stored;
    // Counting the checked radios catches a second checked one, which looking only at the expected
    // radio would miss.
    int checked = 0;
    for (const char* n : {"DontShowRadio", "LocalPcRadio", "LanRadio", "AlwaysRadio"})
      checked += d->Ctl<RadioButton>(n).Checked() ? 1 : 0;
    EXPECT_EQ(1, checked) << c.stored;
    EXPECT_TRUE(d->Ctl<RadioButton>(c.radio).Checked()) << c.stored;
    UiDriver::Click(d->Ctl<Button>("CancelBtn"));
    // The old window must be gone before the next pass, or the lookup by caption could return it
    // instead of the new dialog.
    UiDriver::WaitFor([] { return !FindWindowW(L"uiForm", L"Tray icon settings"); });
  }
}

TEST(TrayIconSettings, OkReportsTheCheckedPolicyCancelReportsNothingAndBothFreeTheDialog) {
  struct Case {
    const char* click;
    const char* button;
    int want;
  } cases[] = {{"DontShowRadio", "OkBtn", 0}, {"LocalPcRadio", "OkBtn", 1}, {"LanRadio", "OkBtn", 2},
               {"AlwaysRadio", "OkBtn", 3},   {"LanRadio", "CancelBtn", -1}};
  for (const Case& c : cases) {
    gChanged = -1;
    // The dialog starts on a policy other than the wanted one, so the click has to change
    // something: "DontShowRadio" starts from 3 and must report 0, "LanRadio" starts from 0 and
    // must report 2. Reporting the starting value back would fail.
    TFTrayIconSettings* d = OpenDialog(c.want == 0 ? 3 : 0, RecordChange);
    ASSERT_TRUE(d);
    EXPECT_TRUE(TraySettingsOpen);
    bool freed = false;
    // The button leads to the dialog being freed, so d is not touched after that click; the
    // handler reports the end through a local flag instead.
    d->OnDestroy = [&](Control&) { freed = true; };
    UiDriver::Click(d->Ctl<RadioButton>(c.click));
    UiDriver::Click(d->Ctl<Button>(c.button));
    EXPECT_TRUE(UiDriver::WaitFor([&] { return freed; })) << c.click;
    EXPECT_EQ(c.want, gChanged) << c.click;
    EXPECT_FALSE(TraySettingsOpen);
  }
}

TEST(TrayIconSettings, TwoDialogsAndClosingEitherClearsTheFlag) {
  TFTrayIconSettings* a = OpenDialog(1, RecordChange);
  ShowTrayIconSettings(2, RecordChange);
  int n = 0;
  // Each call resumes the walk over the top-level windows after the previous match, and a null
  // result ends it.
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"uiForm", L"Tray icon settings"));) ++n;
  EXPECT_EQ(2, n);
  UiDriver::CloseByUser(*a);
  // The condition never holds, so this waits out its 100 ms. Waiting for the caption to disappear
  // would not work here, since the second dialog still has it.
  UiDriver::WaitFor([] { return false; }, 100);
  // The flag does not count dialogs: it is already false here although the other one is still
  // open, as the lookup below confirms.
  EXPECT_FALSE(TraySettingsOpen);
  HWND other = FindWindowW(L"uiForm", L"Tray icon settings");
  ASSERT_TRUE(other);
  UiDriver::CloseByUser(*static_cast<Form*>(Control::FromHandle(other)));
  UiDriver::WaitFor([] { return !FindWindowW(L"uiForm", L"Tray icon settings"); });
}

TEST(TrayIconSettings, TheZOrderOnlyChangeIsKeptFromMovingTheWindowInZ) {
  TFTrayIconSettings* d = OpenDialog(1, RecordChange);
  WINDOWPOS wp{};
  wp.hwnd = d->Handle();
  wp.flags = 0x213;
  // SendMessageW returns only after the window has handled the message, so a change made to wp
  // through the pointer can be checked right away.
  SendMessageW(d->Handle(), WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // 0x213 comes back with 0x4 added, as 0x217. The second value, 0x203, lacks only the 0x10 bit of
  // the first and must come back unchanged.
  EXPECT_EQ(0x217u, wp.flags);
  wp.flags = 0x203;
  SendMessageW(d->Handle(), WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  EXPECT_EQ(0x203u, wp.flags);
  RECT rc;
  GetClientRect(d->Handle(), &rc);
  EXPECT_EQ(341, rc.right);
  EXPECT_EQ(140, rc.bottom);
  testsupport::SaveWindowPng(d->Handle(), L"tray-icon-settings");
  UiDriver::CloseByUser(*d);
  UiDriver::WaitFor([] { return !FindWindowW(L"uiForm", L"Tray icon settings"); });
}

TEST(TrayIconSettings, AutostartFollowsEachPolicy) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The quotes keep a path with blanks together as one word. The path is that of the running test
  // program, because the entry names the process that writes it.
  const std::wstring want = L"\"" + std::wstring(self) + L"\" autostart";
  struct Case {
    int policy;
    // The order matters, as each row starts from the entry the previous one left: 2 creates it, 1
    // removes it, 3 creates it again, the second 3 must leave it intact and the last 0 removes it.
    bool run;
  } cases[] = {{0, false}, {2, true}, {1, false}, {3, true}, {3, true}, {0, false}};
  for (const Case& c : cases) {
    ShowTrayIcon = c.policy;
    UpdateAutostart();
    // Declared anew in each pass, so text from an earlier read cannot hide a missing entry.
    std::wstring v;
    EXPECT_EQ(c.run, GetRegString(HKEY_CURRENT_USER, kRun, L"Theatrix", v)) << c.policy;
    EXPECT_EQ(c.run ? want : L"", v) << c.policy;
  }
}

TEST(TrayIconSettings, AnOpenDialogKeepsTheProgramAlive) {
  // With the program already busy for another reason, the check after opening would prove nothing.
  ASSERT_FALSE(ProgramBusy());
  TFTrayIconSettings* d = OpenDialog(0, RecordChange);
  ASSERT_TRUE(d);
  EXPECT_TRUE(ProgramBusy());
  UiDriver::CloseByUser(*d);
  UiDriver::WaitFor([] { return !FindWindowW(L"uiForm", L"Tray icon settings"); });
  EXPECT_FALSE(ProgramBusy());
}

TEST(TrayIconSettings, AStoredPolicyOutsideTheFourCountsAsAFailedRead) {
  // Here a missing value and one above 3 both give policy 1, unlike in the dialog, which shows an
  // unknown policy as always. 0xFFFFFFFF covers the value that would be -1 as a signed number.
  struct Case {
    bool stored;
    DWORD value;
    int policy;
  } cases[] = {{false, 0, 1}, {true, 0, 0}, {true, 2, 2}, {true, 3, 3},
               {true, 4, 1},  {true, 7, 1}, {true, 0xFFFFFFFF, 1}};
  for (const Case& c : cases) {
    // The else belongs to this if even without braces, because ASSERT_TRUE expands to a statement
    // that already has its own else.
    if (c.stored) ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "ShowTrayIcon", c.value));
    else DeleteRegEntry(HKEY_CURRENT_USER, kTheatrixKey, "ShowTrayIcon");
    EXPECT_EQ(c.policy, ReadShowTrayIcon()) << c.stored << " " << c.value;
  }
  DeleteRegEntry(HKEY_CURRENT_USER, kTheatrixKey, "ShowTrayIcon");
}
