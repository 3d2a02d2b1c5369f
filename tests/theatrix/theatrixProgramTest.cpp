#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the tree's virtual bases
#include <gtest/gtest.h>

#include "settingsIntf.h"
#include "theatrixFixture.h"

using namespace testsupport;
using namespace thxtest;

namespace {

void SetShowTrayIcon(DWORD value) {
  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\pelmor\\Theatrix", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, L"ShowTrayIcon", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
}

bool TrayRunning() {
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"TheatrixRunOnce");
  if (m) CloseHandle(m);
  return m != nullptr;
}

class TheatrixProgram : public testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"LINKWELL_PORT", L"38604");
    SetShowTrayIcon(1);
    dir_ = MakeTempDir(L"program");
  }
  void TearDown() override {
    if (TrayRunning()) RunChild(L"Theatrix.exe", L"quit", 10000);
    WaitFor([] { return !TrayRunning(); }, 10000);
  }
  std::wstring dir_;
};

}  // namespace

TEST_F(TheatrixProgram, SecondInstancesHandTheirWishToTheFirstAndEnd) {
  std::string blob("zcfg\x01\0\0\0\0\0\0\0\0\0\0\0", 16);
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  WriteBytes(dir_ + L"blob.bin", blob + root->Export());
  TFake fake;
  ASSERT_TRUE(fake.Start(dir_, L"local", L"--settings \"" + dir_ + L"blob.bin\""));

  Child first;
  ASSERT_TRUE(first.Start(L"Theatrix.exe", L""));
  ASSERT_TRUE(WaitFor(TrayRunning, 15000));
  ASSERT_TRUE(WaitFor([&] { return fake.Count("connected") == 1; }, 15000));

  struct {
    const wchar_t* args;
  } seconds[] = {{L""}, {L"autostart"}, {L"normal"}, {L"editLocalSettingsDontWait"}, {L"EDITLOCALSETTINGS"}};
  for (const auto& s : seconds) {
    ChildResult r = RunChild(L"Theatrix.exe", s.args, 15000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut) << std::wstring(s.args).size();
    EXPECT_EQ(0u, r.exitCode);
  }
  // Both edit starts reached the first instance, which asked the local instance.
  EXPECT_TRUE(WaitFor([&] { return fake.Count("cmd 1 GetSettings") == 2; }, 15000)) << fake.Count("cmd 1 GetSettings");
  EXPECT_FALSE(first.Wait(0));

  ChildResult quit = RunChild(L"Theatrix.exe", L"Quit", 15000);
  EXPECT_EQ(0u, quit.exitCode);
  DWORD code = 99;
  EXPECT_TRUE(first.Wait(15000, &code));
  EXPECT_EQ(0u, code);
}

TEST_F(TheatrixProgram, EndsOnItsMainThreadWhenNothingIsLeftToShow) {
  // Icon only while a local instance runs; "normal" forces the icon for the first 5 s only.
  TFake fake;
  ASSERT_TRUE(fake.Start(dir_, L"local", L""));
  Child tray;
  ASSERT_TRUE(tray.Start(L"Theatrix.exe", L"normal"));
  ASSERT_TRUE(WaitFor([&] { return fake.Count("connected") == 1; }, 15000));
  Sleep(6000);
  EXPECT_FALSE(tray.Wait(0));
  fake.child->Kill();  // the last local instance goes: the program ends
  DWORD code = 99;
  EXPECT_TRUE(tray.Wait(15000, &code));
  EXPECT_EQ(0u, code);

  // Never show the icon: an autostart ends at once.
  SetShowTrayIcon(0);
  ChildResult r = RunChild(L"Theatrix.exe", L"autostart", 15000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(0u, r.exitCode);
}

TEST_F(TheatrixProgram, OneShotWords) {
  // Without the display subsystem the reset fails, and a failure never exits with 0.
  ChildResult reset = RunChild(L"Theatrix.exe", L"resetGpu __.\\DISPLAY1", 15000);
  EXPECT_FALSE(reset.timedOut);
  EXPECT_NE(0u, reset.exitCode);
  // A restore verb whose helper already runs ends at once.
  HANDLE held = CreateMutexW(nullptr, FALSE, L"TheatrixRestoreVideoLUTsOnce");
  ChildResult restore = RunChild(L"Theatrix.exe", L"restoreVideoLUTs 1234 \\\\.\\DISPLAY1", 15000);
  EXPECT_FALSE(restore.timedOut);
  EXPECT_EQ(0u, restore.exitCode);
  CloseHandle(held);
  // "quit" with nothing running does nothing and ends.
  EXPECT_EQ(0u, RunChild(L"Theatrix.exe", L"quit", 15000).exitCode);
}
