// The main window inside the test process, driven by keys and clicks as a user would.
#include <gtest/gtest.h>

#include <algorithm>

#include "TPGMainForm.h"
#include "raveloClient.h"
#include "testSupport.h"
#include "uiDriver.h"

using namespace testsupport;

namespace {

// ShowCursor returns the display count only after changing it, so the count is raised and lowered
// again. At 0 the calls give 1 and then 0, and the second result is the unchanged count.
int CursorCount() {
  ShowCursor(TRUE);
  return ShowCursor(FALSE);
}

}  // namespace

TEST(PatternixForm, AltEnterAndDoubleClickToggleFullscreen) {
  // Settings left in the registry by an earlier run must not decide how the form starts.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo");
  std::wstring log = MakeTempDir(L"form") + L"ravelo.log";
  SetEnvironmentVariableW(L"RAVELO_LOG", log.c_str());
  auto* form = new TFTPGMainForm;
  form->Show();
  // The form is driven only once the log holds the line "Run", so the keys below do not meet a
  // graph that is still being built.
  ASSERT_TRUE(UiDriver::WaitFor(
      [&] {
        auto l = ravelo::ReadLog(log);
        return std::find(l.begin(), l.end(), "Run") != l.end();
      },
      20000));
  Panel& toolbar = form->Ctl<Panel>("ToolbarPanel");
  Panel& pattern = form->Ctl<Panel>("RaveloPanel");
  CheckBox& hdr = form->Ctl<CheckBox>("HdrButton");
  // The later checks are relative to this count, since it need not start at 0.
  const int cursor = CursorCount();

  // The key goes to a button here and to the pattern panel below: Alt+Enter has to toggle
  // whichever control receives it.
  ASSERT_TRUE(UiDriver::PressKey(hdr, VK_RETURN, ssAlt));
  EXPECT_TRUE(form->IsFullscreen());
  EXPECT_FALSE(toolbar.Visible());
  EXPECT_EQ(cursor - 1, CursorCount());
  RECT rc = pattern.ClientRect();
  RECT client = form->ClientRect();
  EXPECT_EQ(client.bottom - client.top, rc.bottom - rc.top);  // the pattern fills the window

  ASSERT_TRUE(UiDriver::PressKey(pattern, VK_RETURN, ssAlt));
  EXPECT_FALSE(form->IsFullscreen());
  EXPECT_TRUE(toolbar.Visible());
  EXPECT_EQ(cursor, CursorCount());
  EXPECT_TRUE(GetWindowLongW(form->Handle(), GWL_STYLE) & WS_CAPTION);

  // A double click on the pattern, as the renderer's window hands it on.
  SendMessageW(pattern.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));
  EXPECT_TRUE(form->IsFullscreen());
  SendMessageW(pattern.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));
  EXPECT_FALSE(form->IsFullscreen());

  delete form;
  // The environment belongs to the whole test process, so the path is removed for the tests that
  // follow.
  SetEnvironmentVariableW(L"RAVELO_LOG", nullptr);
}

TEST(PatternixForm, TheDropDownArrowsAreTabStopsWithTips) {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo");
  auto* form = new TFTPGMainForm;
  HWND tips = nullptr;
  // A tooltip is a top-level window and not a child of the form, so it is looked for among this
  // thread's windows. The callback captures nothing, as a plain function pointer is needed, and
  // gets the address of tips through its LPARAM.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM lp) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (_wcsicmp(cls, TOOLTIPS_CLASSW) == 0) *reinterpret_cast<HWND*>(lp) = w;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&tips));
  ASSERT_TRUE(tips);
  const std::pair<const char*, const wchar_t*> arrows[] = {{"HdrMetaButton", L"HDR gamut and luminance"},
                                                           {"BackgrDropBtn", L"Background mode"},
                                                           {"Thr3dlutDropBtn", L"3DLUT gamut"}};
  for (const auto& [name, tip] : arrows) {
    Button& b = form->Ctl<Button>(name);
    EXPECT_TRUE(GetWindowLongW(b.Handle(), GWL_STYLE) & WS_TABSTOP) << name;
    wchar_t text[80] = {};
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // The tooltip control finds a tool by hwnd and uId together: the button's parent and the
    // button's own handle. If the pair matches no tool, text stays empty and the comparison fails.
    ti.hwnd = GetParent(b.Handle());
    ti.uId = UINT_PTR(b.Handle());
    ti.lpszText = text;
    SendMessageW(tips, TTM_GETTEXTW, 80, LPARAM(&ti));
    EXPECT_STREQ(tip, text) << name;
  }
  delete form;
}
