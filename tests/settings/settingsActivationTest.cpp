// Profile activation and reset: the flags, the command lines (only with ExecuteProfileActions,
// in order, once, and exactly as stored), the lens-memory requests and the remembered profile.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lensFixture.h"
#include "settingsClasses.h"
#include "testSupport.h"

#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the virtual bases

namespace {

std::vector<std::wstring> gStarted;
void RecordStart(const std::wstring& commandLine) { gStarted.push_back(commandLine); }

void SetString(const ZetPtr<IFolder>& f, const char* id, const std::wstring& v, bool recursive = false) {
  ZetCast<IStringValue>(f->FindValue(id, recursive))->SetValue(v);
}

// Switch, starter and registry value as every test expects them, put back afterwards.
class SettingsActivation : public testing::Test {
 protected:
  void SetUp() override {
    gStarted.clear();
    SetCommandLineStarter(RecordStart);
    ExecuteProfileActions = true;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, L"LastLensMemoryProfile");
      RegCloseKey(key);
    }
    // New profiles of a device's group take their folders from a fresh tree with the displays.
    SetUpdateDisplayDevices(AddProjector);
  }
  void TearDown() override {
    ExecuteProfileActions = false;
    SetCommandLineStarter(nullptr);
    SetUpdateDisplayDevices(nullptr);
  }

  static void AddProjector(IFolder* root) {
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false), device;
    NewDeviceFolder(devices.get(), "", "beamer", L"Projector", device);
    devices->AddFolder(device);
  }

  // "processing" with a group of the profiles A, B and C, each with its two command lines.
  ZetPtr<IProfileRoot> CommandGroup(ZetPtr<IFolder>& root) {
    CreateDefaultSettings(root);
    ZetPtr<IProfileRoot> group =
        root->FindFolder(L"processing", false)->CreateProfileGroup({"deinterlacing"}, L"", L"A");
    group->AddProfile(L"B");
    group->AddProfile(L"C");
    for (const wchar_t* name : {L"A", L"B", L"C"}) {
      ZetPtr<IFolder> p = group->FindFolder(name, false);
      SetString(p, "activateCmdline", std::wstring(L"on ") + name);
      SetString(p, "deactivateCmdline", std::wstring(L"off ") + name);
    }
    return group;
  }

  ZetPtr<IProfile> Profile(const ZetPtr<IProfileRoot>& group, const wchar_t* name) {
    return ZetCast<IProfile>(group->FindFolder(name, false));
  }

  // An active projector under JVC control whose screen configuration is in a group of two
  // profiles that move the lens to memories 1 and 2.
  ZetPtr<IProfileRoot> LensGroup(ZetPtr<IFolder>& root, const std::string& deviceType = "beamer") {
    CreateDefaultSettings(root);
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
    ZetPtr<IFolder> device, id;
    NewDeviceFolder(devices.get(), "", deviceType, L"Projector", device);
    NewIdFolder("P1", "edid", L"", id);
    ZetCast<IIDFolder>(id)->SetActive(true);
    device->AddFolder(id);
    devices->AddFolder(device);
    SetString(device, "ipControlType", L"JvcProjector", true);
    SetString(device, "ipControlAddr", L"10.0.0.9", true);
    ZetPtr<IProfileRoot> group = device->CreateProfileGroup({"screenConfig"}, L"Lens", L"Scope");
    group->AddProfile(L"Flat");
    int n = 1;
    for (const wchar_t* name : {L"Scope", L"Flat"}) {
      ZetPtr<IFolder> p = group->FindFolder(name, false);
      ZetCast<IBooleanValue>(p->FindValue("setLensMem", true))->SetValue(true);
      ZetCast<IIntegerValue>(p->FindValue("lensMemNum", true))->SetValue(n++);
    }
    return group;
  }
};

TEST_F(SettingsActivation, WithTheSwitchOffOnlyTheFlagsChange) {
  ExecuteProfileActions = false;
  lensFixture::TLensUnit lens;
  ZetPtr<IFolder> root;
  ZetPtr<IProfileRoot> group = CommandGroup(root);
  EXPECT_TRUE(Profile(group, L"A")->Activate(true, true));
  EXPECT_TRUE(Profile(group, L"B")->Activate(true, true));
  EXPECT_FALSE(Profile(group, L"A")->IsActive());
  EXPECT_TRUE(Profile(group, L"B")->IsActive());
  EXPECT_TRUE(gStarted.empty());

  ZetPtr<IProfileRoot> lensGroup = LensGroup(root);
  EXPECT_TRUE(Profile(lensGroup, L"Flat")->Activate(true, true));
  EXPECT_FALSE(LensMemoryWorkerRunning());
  EXPECT_EQ(ReadLastLensMemoryProfile(), "");
}

TEST_F(SettingsActivation, CommandLinesRunInOrderAndOnlyOnChange) {
  ZetPtr<IFolder> root;
  ZetPtr<IProfileRoot> group = CommandGroup(root);
  using L = std::vector<std::wstring>;
  Profile(group, L"A")->Activate(true, false);  // the first in a group runs no deactivation
  EXPECT_EQ(gStarted, (L{L"on A"}));
  Profile(group, L"B")->Activate(true, false);  // the new profile's line before the old one's
  EXPECT_EQ(gStarted, (L{L"on A", L"on B", L"off A"}));
  Profile(group, L"B")->Activate(true, false);  // already active: nothing runs
  EXPECT_EQ(gStarted.size(), 3u);
  Profile(group, L"C")->Activate(false, false);
  EXPECT_EQ(gStarted.size(), 3u);
  EXPECT_TRUE(Profile(group, L"C")->IsActive());
  EXPECT_FALSE(Profile(group, L"B")->IsActive());

  // by name from anywhere in the tree, case ignored
  EXPECT_TRUE(root->ActivateProfiles(L"a"));
  EXPECT_EQ(gStarted, (L{L"on A", L"on B", L"off A", L"on A", L"off C"}));
  EXPECT_FALSE(root->ActivateProfiles(L"nobody"));
}

// The stored text is the whole command line: it starts once, and no shell splits it at "&".
TEST_F(SettingsActivation, CommandLineRunsExactlyAsStoredOnce) {
  SetCommandLineStarter(nullptr);
  const std::wstring dir = testsupport::MakeTempDir(L"activation");
  const std::wstring marker = dir + L"marker.txt";
  ZetPtr<IFolder> root;
  ZetPtr<IProfileRoot> group = CommandGroup(root);
  const std::wstring recorder = L"\"" + testsupport::ExeDir() + L"cmdRecorder.exe\" \"" + marker + L"\" ";
  SetString(group->FindFolder(L"A", false), "activateCmdline", recorder + L"A & echo B > \"" + dir + L"x\"");
  SetString(group->FindFolder(L"B", false), "activateCmdline", L"");
  SetString(group->FindFolder(L"A", false), "deactivateCmdline", recorder + L"off A");
  auto lines = [&] {
    std::ifstream f(WideToAnsi(marker));
    std::vector<std::string> all;
    for (std::string line; std::getline(f, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      all.push_back(line);
    }
    return all;
  };
  Profile(group, L"A")->Activate(true, true);
  ASSERT_TRUE(testsupport::WaitFor([&] { return lines().size() == 1; }));
  Profile(group, L"A")->Activate(true, true);
  Profile(group, L"B")->Activate(true, true);
  ASSERT_TRUE(testsupport::WaitFor([&] { return lines().size() == 2; }));
  Sleep(300);
  EXPECT_EQ(lines(), (std::vector<std::string>{"A & echo B > \"" + WideToAnsi(dir) + "x\"", "off A"}));
  EXPECT_EQ(GetFileAttributesW((dir + L"x").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsActivation, ActivationMovesTheLensAndRemembersTheProfile) {
  lensFixture::TLensUnit lens;
  ZetPtr<IFolder> root;
  ZetPtr<IProfileRoot> group = LensGroup(root);
  ZetPtr<IProfile> flat = Profile(group, L"Flat");
  flat->Activate(true, true);
  ASSERT_TRUE(lens.WaitIdle());
  EXPECT_EQ(lens.projector.Moves(), (std::vector<std::string>{"JvcSelectLensMemory 10.0.0.9 2"}));
  EXPECT_EQ(ReadLastLensMemoryProfile(), flat->GetID());

  // a projector without IP control is not asked, but the profile is still remembered
  ZetPtr<IProfile> scope = Profile(group, L"Scope");
  SetString(ZetPtr<IFolder>(group->Parent()), "ipControlType", L"na", true);
  scope->Activate(true, true);
  ASSERT_TRUE(lens.WaitIdle());
  EXPECT_EQ(lens.projector.Moves().size(), 1u);
  EXPECT_EQ(ReadLastLensMemoryProfile(), scope->GetID());
}

TEST_F(SettingsActivation, ResetGoesBackToTheRememberedLensProfile) {
  lensFixture::TLensUnit lens;
  ZetPtr<IFolder> root;
  ZetPtr<IProfileRoot> group = LensGroup(root);
  ZetPtr<IProfile> scope = Profile(group, L"Scope"), flat = Profile(group, L"Flat");
  group->ActivateAutoselect(false);

  // without rules: the first profile, lens included
  root->ResetProfiles();
  EXPECT_TRUE(group->IsAutoselectActive());
  EXPECT_TRUE(scope->IsActive());
  ASSERT_TRUE(lens.WaitIdle());
  EXPECT_EQ(lens.projector.Moves(), (std::vector<std::string>{"JvcSelectLensMemory 10.0.0.9 1"}));

  // with rules: the profile the lens was last moved for, without moving it
  WriteLastLensMemoryProfile(flat->GetID());
  SetString(ZetPtr<IFolder>(group), "autoselectRules", L"if (ar > 2) 'Scope' else 'Flat'");
  root->ResetProfiles();
  EXPECT_TRUE(flat->IsActive());
  EXPECT_FALSE(scope->IsActive());
  ASSERT_TRUE(lens.WaitIdle());
  EXPECT_EQ(lens.projector.Moves().size(), 1u);

  // the rules wait for black bar detection while bars are detected on such a projector
  ZetCast<IBooleanValue>(root->FindValue("detectBars", true))->SetValue(true);
  std::vector<std::string> numbers = {"ar"}, bools = {"blackbarsdetected"}, strings;
  EXPECT_FALSE(root->CheckProfiles(numbers, bools, strings, {2.35}, {0}, {}));
  EXPECT_TRUE(flat->IsActive());
  EXPECT_TRUE(root->CheckProfiles(numbers, bools, strings, {2.35}, {1}, {}));
  EXPECT_TRUE(scope->IsActive());
}

}  // namespace
