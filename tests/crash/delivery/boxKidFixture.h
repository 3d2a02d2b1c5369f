// The fixture of the delivery tests that drive a crashing program's box (boxKid): the loopback
// peers, a fresh work folder with the bug report file the kid writes, and the kid's box once it
// takes input.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "crashBoxDriver.h"
#include "deliveryPeers.h"
#include "testSupport.h"

namespace deliverytest {

// How often `what` stands in `text`.
inline size_t Count(const std::string& text, const std::string& what) {
  return static_cast<size_t>(testsupport::Occurrences(text, what));
}

class BoxKidFixture : public testing::Test {
 protected:
  // The work folder's name tells the test programs' folders apart.
  explicit BoxKidFixture(const wchar_t* folderTag) : folderTag_(folderTag) {}
  void SetUp() override {
    ASSERT_TRUE(StartPeers());
    ClearLog("http");
    dir_ = testsupport::MakeTempDir(folderTag_);
    report_ = dir_ + L"report.txt";
  }
  // Starts boxKid writing into report_ with the given settings; its box once it takes input.
  HWND StartBox(testsupport::Child& kid, const std::wstring& settings) {
    if (!kid.Start(L"boxKid.exe", L"\"" + report_ + L"\" " + settings)) return nullptr;
    HWND box = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass);
    return box && testsupport::AwaitBoxReady(box) ? box : nullptr;
  }
  std::wstring dir_, report_;

 private:
  const wchar_t* folderTag_;
};

}  // namespace deliverytest
