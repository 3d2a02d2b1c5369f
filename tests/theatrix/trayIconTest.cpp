#include <gtest/gtest.h>

#include <thread>

#include "instanceList.h"
#include "testSupport.h"
#include "theatrixState.h"
#include "trayIcon.h"
#include "uiPrompts.h"

using namespace testsupport;

TEST(TrayIcon, ShowAndEndDecision) {
  struct {
    int policy;
    bool local, any, forced, editStart, dialog;
    bool show, exit;
  } table[] = {
      // policy 0: never shown; the program ends unless something keeps it
      {0, true, true, false, false, false, false, true},
      {0, false, false, true, false, false, true, false},
      {0, false, false, false, true, false, false, false},
      {0, false, false, false, false, true, false, false},
      // policy 1: while an instance runs on this PC
      {1, true, true, false, false, false, true, false},
      {1, false, true, false, false, false, false, true},
      {1, false, false, false, false, true, false, false},
      {1, false, false, true, false, false, true, false},
      // policy 2: while an instance runs anywhere; never ends by itself
      {2, false, true, false, false, false, true, false},
      {2, false, false, false, false, false, false, false},
      // policy 3: always
      {3, false, false, false, false, false, true, false},
      // unknown policies show nothing and do not end
      {7, false, false, false, false, false, false, false},
  };
  for (const auto& r : table) {
    const TTrayDecision d = DecideTrayIcon(r.policy, r.local, r.any, r.forced, r.editStart, r.dialog);
    EXPECT_EQ(r.show, d.show) << r.policy << r.local << r.any << r.forced << r.editStart << r.dialog;
    EXPECT_EQ(r.exit, d.exit) << r.policy << r.local << r.any << r.forced << r.editStart << r.dialog;
  }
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
    WaitFor([] { return false; }, 200);  // the handed-over update runs now
    EXPECT_FALSE(TrayExitRequested());
  }
  // Idle again: the pending decision is taken on the main thread.
  EXPECT_TRUE(WaitFor(TrayExitRequested, 5000));
}
