// Pictures of the hardware pages (build/x64/screenshots/settings*.png), the shortcut input box
// and the check-box dialog of a new profile group.
#include "editorFixture.h"
#include "testSupport.h"

TEST_F(EditorTest, PicturesOfTheHardwarePages) {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> beamer, receiver;
  NewDeviceFolder(devices.get(), "dev1", "beamer", L"JVC projector", beamer);
  ASSERT_TRUE(beamer && devices->AddFolder(beamer));
  NewDeviceFolder(devices.get(), "dev2", "receiver", L"AV receiver", receiver);
  ZetPtr<IFolder> id;
  NewIdFolder("dev2id", "id", L"identification", id);
  receiver->AddFolder(id);
  ASSERT_TRUE(devices->AddFolder(receiver));
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"film");
  ASSERT_TRUE(group && group->AddProfile(L"video"));
  ZetCast<IStringValue>(group->FindValue("autoselectRules", false))
      ->SetValue(L"if (srcfps < 30) \"film\"\r\nelse \"cartoon\"");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  struct Shot {
    ZetPtr<IFolder> folder;
    const char* page;
    const wchar_t* file;
  } shots[] = {
      {beamer, "DeviceTab", L"settingsDevice"},
      {beamer->FindFolder(L"properties", false), "DisplayPropsTab", L"settingsDisplayProps"},
      {beamer->FindFolder(L"colorGamma", false), "ColorGammaTab", L"settingsColorGamma"},
      {beamer->FindFolder(L"screenConfig", false), "ScreenTab", L"settingsScreen"},
      {root->FindFolder(L"zoomControl", true), "ZoomControlTab", L"settingsZoomControl"},
      {root->FindFolder(L"keys", true), "KeysTab", L"settingsKeys"},
      {processing, "ProfileParentTab", L"settingsProfileParent"},
      {group, "ProfileRootTab", L"settingsProfileRootFailingRule"},
      {group->GetFolder(0), "ProfileTab", L"settingsProfile"},
      {id, "IdTab", L"settingsIdentification"},
  };
  for (const Shot& s : shots) {
    ASSERT_TRUE(s.folder) << s.page;
    ASSERT_TRUE(Select(d, s.folder.get())) << s.page;
    EXPECT_EQ(ShownPage(d), s.page);
    UpdateWindow(d->Handle());
    Application::ProcessMessages();
    EXPECT_FALSE(testsupport::SaveWindowPng(d->Handle(), s.file).empty()) << s.page;
  }
  ASSERT_TRUE(Select(d, group.get()));
  EXPECT_TRUE(d->Ctl<Image>("ProfileWrongImage").Visible());

  // The check-box dialog of a new profile group, as the user sees it.
  ASSERT_TRUE(Select(d, processing.get()));
  std::wstring shot;
  UiDriver::OnNextModal([&](Form& form) {
    UpdateWindow(form.Handle());
    Application::ProcessMessages();
    shot = testsupport::SaveWindowPng(form.Handle(), L"settingsCreateProfileGroup");
    form.Ctl<Button>("Button2").Click();
  });
  ASSERT_TRUE(Click<Button>(d, "ActivateProfilesButton"));
  EXPECT_FALSE(shot.empty());
}
