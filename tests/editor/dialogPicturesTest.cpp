// Pictures of the dialog on each page built so far (build/x64/screenshots/settings*.png).
#include "editorFixture.h"
#include "testSupport.h"

// Saves a picture of each listed settings page for visual comparison. It adds two devices, opens
// the dialog once on the smooth motion page, then for each table row selects the folder, checks
// which page shows and writes a PNG. The same dialog serves the whole table, so a node expanded
// for one row is not closed again for the next. At the end a setting is changed behind the dialog
// and its page is entered again for one more picture.
TEST_F(EditorTest, PicturesOfEachPage) {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  // The tuple constructor turns the literals into pointers, so both entries have one type and fit
  // in one braced list although "beamer" and "flatPanel" differ in length.
  for (auto [id, type, name] : {std::tuple{"dev1", "beamer", L"JVC projector"},
                                std::tuple{"dev2", "flatPanel", L"Living room TV"}}) {
    ZetPtr<IFolder> device;
    NewDeviceFolder(devices.get(), id, type, name, device);
    ASSERT_TRUE(device && devices->AddFolder(device));
  }
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
  ASSERT_TRUE(d);
  struct Shot {
    const wchar_t* folder;
    const char* page;
    const wchar_t* file;
  } shots[] = {
      {L"smoothMotion", "SmoothMotionTab", L"settingsSmoothMotion"},
      {L"dithering", "DitheringTab", L"settingsDithering"},
      {L"3dSettings", "Thr3dTab", L"settingsStereo3d"},
      {L"screenshots", "ScreenshotTab", L"settingsScreenshot"},
      {L"devices", "DevicesTab", L"settingsDevices"},
      {L"chromaUp", "ChromaScaleTab", L"settingsChromaUpscaling"},
      {L"lumaUp", "UpscaleTab", L"settingsImageUpscaling"},
      {L"lumaDown", "DownscaleTab", L"settingsImageDownscaling"},
      {L"upRefine", "UpRefineTab", L"settingsUpscalingRefinement"},
      {L"enhancements", "ImageEnhanceTab", L"settingsImageEnhancement"},
      {L"artifactRemoval", "ArtifactTab", L"settingsArtifactRemoval"},
      {L"deinterlacing", "DeinterlacingTab", L"settingsDeinterlacing"},
      {L"basicRendering", "RenderTweakTab", L"settingsRendering"},
      {L"tradeQuality", "TradeQualityTab", L"settingsTradeQuality"},
      {L"windowedTweaks", "WindowedTweakTab", L"settingsWindowedMode"},
      {L"exclusiveSettings", "ExclusiveTweakTab", L"settingsExclusiveMode"},
  };
  for (const Shot& s : shots) {
    ASSERT_TRUE(Select(d, Folder(s.folder).get())) << s.page;
    // The std::string makes this compare the text and not two pointers. Expanding the node brings
    // the two devices into the picture's tree.
    if (s.page == std::string("DevicesTab")) d->TreeView1->Expand(d->TreeView1->Selected());
    EXPECT_EQ(ShownPage(d), s.page);
    UpdateWindow(d->Handle());
    Application::ProcessMessages();
    EXPECT_FALSE(testsupport::SaveWindowPng(d->Handle(), s.file).empty()) << s.page;
  }
  // The image upscaling page with a doubling algorithm shows its other panel.
  ASSERT_TRUE(ZetCast<IStringValue>(Folder(L"lumaUp")->FindValue("lumaUp", false))->SetValue(L"VQKSharp"));
  // The value went straight into the settings, past the page's controls, so lumaUp is entered
  // afresh from another folder to make the page read it.
  ASSERT_TRUE(Select(d, Folder(L"dithering").get()));
  ASSERT_TRUE(Select(d, Folder(L"lumaUp").get()));
  UpdateWindow(d->Handle());
  Application::ProcessMessages();
  EXPECT_FALSE(testsupport::SaveWindowPng(d->Handle(), L"settingsImageUpscalingDoubling").empty());
}
