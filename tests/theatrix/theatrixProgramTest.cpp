#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the tree's virtual bases
#include <gtest/gtest.h>

#include "settingsIntf.h"
#include "theatrixFixture.h"
#include "theatrixRegistry.h"

using namespace testsupport;
using namespace thxtest;

namespace {

void SetShowTrayIcon(DWORD value) {
  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\pelmor\\Theatrix", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, L"ShowTrayIcon", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
}

class TheatrixProgram : public testing::Test {
 protected:
  void SetUp() override {
    UseFreePort();
    SetShowTrayIcon(1);
    dir_ = MakeTempDir(L"program");
  }
  void TearDown() override {
    if (TrayRunning()) RunChild(L"Theatrix.exe", L"quit", 10000);
    WaitFor([] { return !TrayRunning(); }, 10000);
  }
  // A settings blob of the default tree, for a fake instance to serve.
  void WriteDefaultBlob() {
    std::string blob("zcfg\x01\0\0\0\0\0\0\0\0\0\0\0", 16);
    ZetPtr<IFolder> root;
    CreateDefaultSettings(root);
    WriteBytes(dir_ + L"blob.bin", blob + root->Export());
  }
  std::wstring dir_;
};

}  // namespace

TEST_F(TheatrixProgram, SecondInstancesHandTheirWishToTheFirstAndEnd) {
  WriteDefaultBlob();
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
  // Wine's display adapter cannot be restarted, and a failure never exits with 0.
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

namespace {
// The open settings dialog of a process: a visible window whose caption begins "Ravelo settings".
HWND FindSettingsDialog(DWORD pid, DWORD timeoutMs) {
  return FindProcessWindow(pid, L"Ravelo settings", timeoutMs, true);
}
}  // namespace

TEST_F(TheatrixProgram, AnEditStartWaitsUpToFiveSecondsForALocalInstance) {
  // No instance comes: after 5 s the settings come from the files beside the program.
  Child tray;
  const DWORD start = GetTickCount();
  ASSERT_TRUE(tray.Start(L"Theatrix.exe", L"editLocalSettings"));
  HWND dialog = FindSettingsDialog(tray.Pid(), 30000);
  ASSERT_TRUE(dialog);
  EXPECT_GE(GetTickCount() - start, 5000u);
  wchar_t title[200] = {};
  GetWindowTextW(dialog, title, 200);
  EXPECT_NE(nullptr, wcsstr(title, L"(127.0.0.1)")) << title;
  SaveWindowPng(dialog, L"theatrix-local-settings");
  // Closing the last dialog leaves nothing to show: the program ends.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  DWORD code = 99;
  EXPECT_TRUE(tray.Wait(15000, &code));
  EXPECT_EQ(0u, code);

  // An instance that appears within the 5 s is asked for its settings. It comes once the program
  // has made its window, just before the wait. Its process runs before then and waits for the
  // word to come: a process start, which a busy machine can stretch beyond 5 s, is not raced.
  const std::wstring word = L"TheatrixTestLateFake" + std::to_wstring(GetCurrentProcessId());
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, word.c_str());
  TFake fake;
  ASSERT_TRUE(fake.Start(dir_, L"late", L"--start-on " + word));
  ASSERT_TRUE(WaitFor([&] { return fake.Count("waiting") == 1; }, 30000));
  Child tray2;
  ASSERT_TRUE(tray2.Start(L"Theatrix.exe", L"editLocalSettings"));
  ASSERT_TRUE(WaitFor([&] { return FindProcessWindowOfClass(tray2.Pid(), L"zetToolsMsgHandlerWindow", false); }, 30000));
  SetEvent(go);
  CloseHandle(go);
  EXPECT_TRUE(WaitFor([&] { return fake.Count("cmd 1 GetSettings") == 1; }, 15000));
  // Its blob is no settings export: the program says so and waits for the box.
  HWND box = FindProcessWindow(tray2.Pid(), L"zet home cinema control...", 15000);
  ASSERT_TRUE(box);
  wchar_t text[200] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 200);
  EXPECT_STREQ(L"Ravelo instance didn't reply properly.", text);
  SaveWindowPng(box, L"theatrix-fetch-refused");
  EXPECT_FALSE(tray2.Wait(0));
  // The icon stays while the local instance runs; once it is gone nothing is left to show.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  Sleep(1000);
  EXPECT_FALSE(tray2.Wait(0));
  fake.child->Kill();
  code = 99;
  EXPECT_TRUE(tray2.Wait(15000, &code));
  EXPECT_EQ(0u, code);
}


TEST_F(TheatrixProgram, TrayIconClicks) {
  WriteDefaultBlob();
  TFake fake;
  ASSERT_TRUE(fake.Start(dir_, L"local", L"--computer HOME --settings \"" + dir_ + L"blob.bin\""));
  Child tray;
  ASSERT_TRUE(tray.Start(L"Theatrix.exe", L""));
  ASSERT_TRUE(WaitFor([&] { return fake.Count("connected") == 1; }, 15000));
  HWND handler = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (handler = FindProcessWindowOfClass(tray.Pid(), L"zetToolsMsgHandlerWindow", false)); }));

  // A right click shows the menu after 100 ms; Escape closes it without a command.
  PostMessageW(handler, 1067, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = FindProcessWindowOfClass(tray.Pid(), L"#32768", true)); }));
  SaveWindowPng(menu, L"theatrix-tray-menu");
  PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitFor([&] { return !FindProcessWindowOfClass(tray.Pid(), L"#32768", true); }));

  // A double click opens the settings of the local instance, and the button-up that follows
  // it brings no menu.
  PostMessageW(handler, 1067, 1, WM_LBUTTONDBLCLK);
  PostMessageW(handler, 1067, 1, WM_LBUTTONUP);
  HWND dialog = FindSettingsDialog(tray.Pid(), 15000);
  ASSERT_TRUE(dialog);
  wchar_t title[200] = {};
  GetWindowTextW(dialog, title, 200);
  // The local PC goes by this computer's own name there.
  EXPECT_NE(nullptr, wcsstr(title, L"(127.0.0.1)")) << title;
  EXPECT_EQ(1u, fake.Count("cmd 1 GetSettings"));
  Sleep(500);
  EXPECT_FALSE(FindProcessWindowOfClass(tray.Pid(), L"#32768", true));
  PostMessageW(dialog, WM_CLOSE, 0, 0);
}

TEST_F(TheatrixProgram, TrayIconSettingsFromTheMenu) {
  Child tray;
  ASSERT_TRUE(tray.Start(L"Theatrix.exe", L""));
  HWND handler = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (handler = FindProcessWindowOfClass(tray.Pid(), L"zetToolsMsgHandlerWindow", false)); }));
  PostMessageW(handler, 1067, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = FindProcessWindowOfClass(tray.Pid(), L"#32768", true)); }));
  // From the top, Up wraps to "Exit", and once more reaches "Edit Tray Icon Settings...".
  for (WPARAM key : {VK_UP, VK_UP, VK_RETURN}) {
    PostMessageW(menu, WM_KEYDOWN, key, 0);
    Sleep(150);
  }
  HWND dialog = FindProcessWindow(tray.Pid(), L"Tray icon settings", 15000);
  ASSERT_TRUE(dialog);
  SaveWindowPng(dialog, L"theatrix-tray-icon-settings");
  HWND lan = FindWindowExW(dialog, nullptr, L"Button", L"Show it while Ravelo runs anywhere in the &LAN");
  HWND ok = FindWindowExW(dialog, nullptr, L"Button", L"OK");
  ASSERT_TRUE(lan && ok);
  SendMessageW(lan, BM_CLICK, 0, 0);
  SendMessageW(ok, BM_CLICK, 0, 0);
  // The choice is stored, autostart follows it, and with no instance the program keeps
  // running without its icon.
  DWORD policy = 0;
  EXPECT_TRUE(WaitFor([&] {
    DWORD size = sizeof(policy);
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Theatrix", L"ShowTrayIcon", RRF_RT_REG_DWORD,
                        nullptr, &policy, &size) == ERROR_SUCCESS && policy == 2;
  }));
  char run[600] = {};
  DWORD size = sizeof(run);
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueA(HKEY_CURRENT_USER, kRunKey, "Theatrix", RRF_RT_REG_SZ, nullptr, run, &size));
  EXPECT_NE(nullptr, strstr(run, "Theatrix.exe\" autostart")) << run;
  Sleep(500);
  EXPECT_FALSE(tray.Wait(0));
  RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunKey, "Theatrix");
}

// With no renderer on this PC, the policy "while Ravelo runs on this PC" leaves nothing to show:
// once it is confirmed the program ends, whichever way the choice is made and the dialog's OK
// given: clicks, Space on the button, or, with the keyboard alone while the mouse rests on
// another program, Return, which is the dialog's default button.
TEST_F(TheatrixProgram, ConfirmingAPolicyThatShowsNothingEndsTheProgramWhicheverWayOkIsGiven) {
  const std::vector<WORD> kClick{};  // a click on the choice, or on OK
  struct Case {
    const char* how;
    std::vector<std::vector<WORD>> choose, confirm;
  } cases[] = {{"clicks", {kClick}, {kClick}},
               {"a click, Tab to OK and Space", {kClick}, {{VK_TAB}, {VK_SPACE}}},
               {"Alt+T and Return", {{VK_MENU, 'T'}}, {{VK_RETURN}}},
               {"the arrows and Return", {{VK_UP}, {VK_UP}}, {{VK_RETURN}}}};
  // Another program's window, as a desktop has one.
  const HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 1250, 40, 300,
                                     200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  for (const Case& c : cases) {
    SetShowTrayIcon(3);
    Child tray;
    ASSERT_TRUE(tray.Start(L"Theatrix.exe", L"")) << c.how;
    HWND handler = nullptr, menu = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (handler = FindProcessWindowOfClass(tray.Pid(), L"zetToolsMsgHandlerWindow", false)); }));
    PostMessageW(handler, 1067, 1, WM_RBUTTONUP);
    ASSERT_TRUE(WaitFor([&] { return (menu = FindProcessWindowOfClass(tray.Pid(), L"#32768", true)); }, 15000)) << c.how;
    // From the top, Up wraps to "Exit", and once more reaches "Edit Tray Icon Settings...".
    for (WPARAM key : {VK_UP, VK_UP, VK_RETURN}) PostMessageW(menu, WM_KEYDOWN, key, 0);
    const HWND dialog = FindProcessWindow(tray.Pid(), L"Tray icon settings", 15000);
    ASSERT_TRUE(dialog) << c.how;
    const HWND local = FindWindowExW(dialog, nullptr, L"Button", L"Show it while Ravelo runs on &this PC");
    const HWND ok = FindWindowExW(dialog, nullptr, L"Button", L"OK");
    ASSERT_TRUE(local && ok) << c.how;
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == dialog; }, 15000)) << c.how;
    RECT r{};
    GetWindowRect(other, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    GUITHREADINFO info{sizeof info};
    auto focus = [&] { return GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) ? info.hwndFocus : nullptr; };
    for (const auto& keys : c.choose) {
      if (keys.empty()) SendClick(local, POINT{8, 9});
      else SendChord(keys);
    }
    ASSERT_TRUE(WaitFor([&] { return SendMessageW(local, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 15000)) << c.how;
    for (const auto& keys : c.confirm) {
      if (keys.empty()) SendClick(ok, POINT{37, 12});
      else SendChord(keys);
      if (keys == std::vector<WORD>{VK_TAB}) {
        EXPECT_TRUE(WaitFor([&] { return focus() == ok; }, 15000)) << c.how << ": Tab leads from the choice to OK";
      }
    }
    DWORD code = 99;
    EXPECT_TRUE(tray.Wait(15000, &code)) << c.how << ": Theatrix stayed";
    EXPECT_EQ(code, 0u) << c.how;
    DWORD policy = 0, size = sizeof(policy);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Theatrix", L"ShowTrayIcon", RRF_RT_REG_DWORD, nullptr,
                           &policy, &size), ERROR_SUCCESS);
    EXPECT_EQ(policy, 1u) << c.how;
    if (!tray.Wait(0)) {
      RunChild(L"Theatrix.exe", L"quit", 10000);
      WaitFor([] { return !TrayRunning(); }, 10000);
    }
  }
  DestroyWindow(other);
}
