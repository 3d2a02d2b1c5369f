/*
 * Runs the tray icon's decision against a real tray window and the shell's notification area:
 * whether an icon is shown and whether the program may end. The tests set the policy and override
 * globals, call UpdateTrayIcon, then read the outcome through IconShown and TrayExitRequested.
 * Those globals and the instance list outlive a test, so the first test puts back what it changed
 * and the second sets the values it depends on. Both create the instance list lock and the tray
 * window before the first update.
 */
#include <gtest/gtest.h>

#include <thread>

#include <windows.h>
#include <shellapi.h>

#include "instanceList.h"
#include "settingsDialogEntry.h"
#include "testSupport.h"
#include "theatrixState.h"
#include "trayIcon.h"
#include "uiPrompts.h"

using namespace testsupport;

namespace {

// Asks the shell to modify icon 1 of the tray window with no flags set, so nothing changes; the
// call fails when that icon does not exist.
bool IconShown() {
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof d;
  d.hWnd = TrayWindow();
  d.uID = 1;
  return Shell_NotifyIconA(NIM_MODIFY, &d) != FALSE;
}

bool gDialogOpen = false;
bool DialogOpen() { return gDialogOpen; }

void Connect(const char* ip, BOOL connected) {
  OnInstanceConnection(nullptr, 1, ip, 1, 0, "Ravelo", 1, connected);
}

}  // namespace

TEST(TrayIcon, TheIconFollowsThePolicyAndWhatKeepsTheProgram) {
  CreateInstanceListLock();
  ASSERT_TRUE(CreateTrayWindow());
  TSettingsDialogEntry entry;
  entry.isOpen = DialogOpen;
  const TSettingsDialogEntry old = SetSettingsDialogEntry(entry);
  SetReadHello([](DWORD, DWORD) { return std::string(); });  // no Linkwell32 peer here
  struct {
    const char* what;
    int policy;
    const char* instance;  // ip of the one listed instance, or none
    bool forced, editStart, dialog;
    bool shown;
  } steps[] = {
      {"a local renderer with policy 1", 1, "127.0.0.1", false, false, false, true},
      {"only a LAN renderer with policy 1, a settings dialog open", 1, "10.0.0.5", false, false, true, false},
      {"a LAN renderer with policy 2", 2, "10.0.0.5", false, false, false, true},
      {"no renderer with policy 2: no icon, and the program waits", 2, nullptr, false, false, false, false},
      {"always", 3, nullptr, false, false, false, true},
      {"the forced icon beats policy 0", 0, nullptr, true, false, false, true},
      {"an edit start keeps policy 0 running without an icon", 0, nullptr, false, true, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ReleaseInstanceList();
    if (s.instance) Connect(s.instance, TRUE);
    ShowTrayIcon = s.policy;
    ForcedTrayIcon = s.forced;
    EditStartRunning = s.editStart;
    gDialogOpen = s.dialog;
    UpdateTrayIcon();
    EXPECT_EQ(s.shown, IconShown());
    // Holds for the steps without an icon too: there the open dialog, policy 2 or the edit start
    // keeps the program running.
    EXPECT_FALSE(TrayExitRequested());
  }
  RemoveTrayIcon();
  ReleaseInstanceList();
  EditStartRunning = false;
  ForcedTrayIcon = false;
  gDialogOpen = false;
  SetReadHello(nullptr);
  SetSettingsDialogEntry(old);
}

namespace {
// A message box whose own loop dispatches the program's messages, an update among them.
class TBoxThatRunsAnUpdate : public ScriptedPrompts {
 public:
  int Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) override {
    UpdateTrayIcon();
    EXPECT_FALSE(TrayExitRequested());
    return ScriptedPrompts::Message(owner, text, caption, flags);
  }
};
}  // namespace

TEST(TrayIcon, TheProgramEndsOnlyOnItsMainThreadAndWhenIdle) {
  CreateInstanceListLock();
  ASSERT_TRUE(CreateTrayWindow());
  OnProgramIdle = PostTrayUpdate;
  // Policy 0 with no forced icon and no edit start gives the program no reason to stay, so only
  // the wrong thread or the busy scope can hold back the exit below.
  ShowTrayIcon = 0;
  ForcedTrayIcon = false;
  EditStartRunning = false;

  // A Linkwell32 thread only hands the decision over.
  std::thread([] { UpdateTrayIcon(); }).join();
  EXPECT_FALSE(TrayExitRequested());

  {
    TBusyScope fetch;  // a settings fetch under way
    TBoxThatRunsAnUpdate box;
    TheatrixMessageBox(nullptr, L"text", L"caption", MB_OK);
    EXPECT_EQ(1u, box.Count());
    // The condition is never true, so messages are handled for the full 200 ms.
    WaitFor([] { return false; }, 200);  // the handed-over update runs now
    EXPECT_FALSE(TrayExitRequested());
  }
  // Idle again: the pending decision is taken on the main thread.
  EXPECT_TRUE(WaitFor(TrayExitRequested, 5000));
}
