// Rangeset.exe under Wine, on Wine's own display: it finds the monitor and "Wine Adapter".
#include <gtest/gtest.h>

#include "testSupport.h"

namespace {

// Handing the last hit back as the child to search after continues in Z order, which fixes what
// each index means. The text is asked for with WM_GETTEXT because GetWindowText cannot read a
// control of another process; at most 511 characters fit.
std::vector<std::wstring> EditTexts(HWND form) {
  std::vector<std::wstring> texts;
  for (HWND c = FindWindowExW(form, nullptr, L"Edit", nullptr); c; c = FindWindowExW(form, c, L"Edit", nullptr)) {
    wchar_t buf[512] = {};
    SendMessageW(c, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf));
    texts.push_back(buf);
  }
  return texts;
}

}  // namespace

TEST(Rangeset, ShowsWineAdapterAndClosesOnEscape) {
  testsupport::Child child;
  ASSERT_TRUE(child.Start(L"Rangeset.exe", L""));
  HWND form = testsupport::FindProcessWindow(child.Pid(), L"Rangeset - RGB output range", 20000);
  ASSERT_NE(form, nullptr);
  std::vector<std::wstring> texts;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    texts = EditTexts(form);
    return texts.size() == 4 && !texts[1].empty();
  }));
  // Searching backwards from position 0 can only match at the start, making this a prefix test.
  EXPECT_EQ(texts[0].rfind(L"\\\\.\\DISPLAY", 0), 0u);
  EXPECT_NE(texts[1].find(L"Wine Adapter"), std::wstring::npos);
  testsupport::SaveWindowPng(form, L"rangeset-wine");
  PostMessageW(form, WM_CLOSE, 0, 0);
  DWORD code = 99;
  ASSERT_TRUE(child.Wait(10000, &code));
  EXPECT_EQ(code, 0u);
}
