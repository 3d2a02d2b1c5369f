// The "dontSaveDisplays" marker beside the program drops the devices from an export. Writes
// beside the test programs, where every test program would see it, so it runs with no other test.
#include <windows.h>

#include <gtest/gtest.h>

#include "settingsFixture.h"
#include "testSupport.h"

TEST(SettingsMarkerFile, DropsTheDevicesWhileItExists) {
  ZetPtr<IFolder> root = settingsFixture::FullTree();
  const std::wstring marker = testsupport::ExeDir() + L"dontSaveDisplays";
  DeleteFileW(marker.c_str());
  ASSERT_EQ(ImportFolder(root->Export(), nullptr)->FindFolder(L"devices", false)->FolderCount(), 3);

  HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const std::string without = root->Export();
  DeleteFileW(marker.c_str());

  ZetPtr<IFolder> back = ImportFolder(without, nullptr);
  ASSERT_TRUE(back);
  ZetPtr<IFolder> devices = back->FindFolder(L"devices", false);
  EXPECT_EQ(devices->FolderCount(), 0);
  EXPECT_TRUE(back->FindFolder(L"Movies", true));
  EXPECT_EQ(root->Export().size() > without.size(), true);
}
