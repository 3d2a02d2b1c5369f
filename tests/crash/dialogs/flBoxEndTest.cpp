// The program's end while its crash dialog waits for the user (boxKid with endMeanwhile): the end
// waits as long as the box turns, after an earlier report that paused the program's threads and
// while the user is inside a dialog of the system opened from the box.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "crashBoxDriver.h"
#include "testSupport.h"

using namespace testsupport;

namespace {

constexpr wchar_t kDialogClass[] = L"#32770";
// The end's limit for a handling side that stands still, and the user's time in the box: twice as
// long. The limit stays far above the pauses of a report being written on a loaded machine (a few
// seconds), so that only a box that is not seen turning runs into it.
constexpr DWORD kEndStallMs = 15000;
constexpr DWORD kUserMs = 2 * kEndStallMs;

class FlBoxEnd : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir(L"boxEnd");
    report_ = dir_ + L"report.txt";
  }
  // The kid with its settings, ending while its last report's box is open; its first box.
  HWND StartEndingKid(const std::wstring& settings) {
    if (!kid_.Start(L"boxKid.exe",
                    L"\"" + report_ + L"\" " + settings + L" endMeanwhile=" + std::to_wstring(kEndStallMs)))
      return nullptr;
    return AwaitBox();
  }
  HWND AwaitBox(HWND except = nullptr) {
    HWND box = WaitForClassWindow(kid_.Pid(), kBoxClass, 20000, except);
    return box && AwaitBoxReady(box) ? box : nullptr;
  }
  // With waitEnd: the program's end begins now.
  bool BeginTheEnd() {
    HANDLE f = CreateFileW((report_ + L".end").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    const std::wstring ending = report_ + L".ending";
    return WaitFor([&] { return GetFileAttributesW(ending.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000);
  }
  // The user reads for a while; the program's end meanwhile must not take the box away.
  void UserTakesTime(HWND window, const wchar_t* what) {
    Sleep(kUserMs);
    DWORD code = 0;
    EXPECT_FALSE(kid_.Wait(0, &code)) << "the program ended while the user was in " << what;
    EXPECT_TRUE(IsWindowVisible(window)) << what;
  }
  // The end waited for the report the box showed: 0, not 5.
  void ExpectEndWaited(HWND box) {
    ASSERT_TRUE(AwaitBoxReady(box));
    ClickBoxButtonWithMouse(box, boxContinue);
    DWORD code = 0xDEAD;
    ASSERT_TRUE(kid_.Wait(60000, &code)) << "the program did not end after the box";
    EXPECT_EQ(code, 0u) << "5: the end gave up the report while its box was open";
    EXPECT_NE(ReadFileBytes(report_ + L".went").find("went on"), std::string::npos);
  }
  std::wstring dir_, report_;
  Child kid_;
};

// The first report paused the program's threads; the second one's box still counts as turning.
TEST_F(FlBoxEnd, ASecondReportsBoxAfterAPausedOneKeepsTheEndWaiting) {
  HWND first = StartEndingKid(L"PauseThreads=true twice");
  ASSERT_NE(first, nullptr);
  ClickBoxButtonWithMouse(first, boxContinue);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(first); }, 20000));
  HWND second = AwaitBox(first);
  ASSERT_NE(second, nullptr) << "the second report's box";
  UserTakesTime(second, L"the second box");
  ExpectEndWaited(second);
}

// The save button's file dialog runs the system's own loop. The program ends while the user is
// inside it: the system builds its dialog without taking a single message, for seconds on a
// loaded machine, and an end that had begun before would time the machine rather than the loop.
TEST_F(FlBoxEnd, TheSystemsSaveDialogOpenedFromTheBoxKeepsTheEndWaiting) {
  HWND box = StartEndingKid(L"SaveBtnVis=true SaveAssis= waitEnd");
  ASSERT_NE(box, nullptr);
  ClickBoxButtonWithMouse(box, boxSave);
  HWND dialog = WaitForClassWindow(kid_.Pid(), kDialogClass, 20000);
  ASSERT_NE(dialog, nullptr) << "the save dialog";
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == dialog; }, 20000));
  ASSERT_TRUE(BeginTheEnd());
  UserTakesTime(dialog, L"the save dialog");
  PressKey(VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }, 20000));
  ExpectEndWaited(box);
}

}  // namespace
