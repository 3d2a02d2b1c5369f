// Page loading and change writing: the frame (FIgnoreChange, Apply, message 0x0709, up-downs)
// and the blocks of the smooth motion, dithering, stereo 3D and screenshot pages.
#include "editorFixture.h"

// Selecting a folder loads its page from the tree, and a direct AnyChange call then writes the
// controls back. Comparing the whole export, not single options, catches a control on any of the
// four pages that cannot return the value it was loaded with.
TEST_F(EditorTest, LoadingAndWritingBackWithoutAChangeKeepsTheExport) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  const std::string before = root->Export();
  for (const wchar_t* id : {L"smoothMotion", L"dithering", L"3dSettings", L"screenshots"}) {
    ZetPtr<IFolder> f = Folder(id);
    ASSERT_TRUE(Select(d, f.get())) << id;
    // Checked before the write too, so a load that by itself counts as a change fails here rather
    // than being blamed on AnyChange.
    EXPECT_FALSE(d->ApplyBtn->Enabled()) << id;
    d->AnyChange(nullptr);
    EXPECT_EQ(root->Export(), before) << id;
    EXPECT_FALSE(d->ApplyBtn->Enabled()) << id;
  }
}

// Walks one option pair away from the remembered export and back, then separates the two ways a
// control change can miss being written: suppressed by FIgnoreChange, or postponed by a posted
// message.
TEST_F(EditorTest, ApplyIsEnabledExactlyWhileTheExportDiffers) {
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
  ASSERT_TRUE(d);
  ZetPtr<IFolder> f = Folder(L"smoothMotion");
  ASSERT_EQ(d->SelectedFolder(), f.get());
  EXPECT_FALSE(d->ApplyBtn->Enabled());
  ASSERT_TRUE(Click<CheckBox>(d, "SmoothMotionCheck"));
  EXPECT_EQ(Bool(f.get(), "smoothMotionEnabled"), 1);
  EXPECT_TRUE(d->ApplyBtn->Enabled());
  ASSERT_TRUE(Click<RadioButton>(d, "SmoothMotion3Radio"));
  EXPECT_EQ(Text(f.get(), "smoothMotionMode"), L"always");
  ASSERT_TRUE(Click<RadioButton>(d, "SmoothMotion1Radio"));
  // The mode is back at its starting text here, but smoothMotionEnabled is still 1, so the export
  // still differs and Apply has to stay on.
  EXPECT_TRUE(d->ApplyBtn->Enabled());
  // Undoing by hand returns to the remembered export.
  ASSERT_TRUE(Click<CheckBox>(d, "SmoothMotionCheck"));
  EXPECT_EQ(Text(f.get(), "smoothMotionMode"), L"avoidJudder");
  EXPECT_FALSE(d->ApplyBtn->Enabled());
  // Changes made while a load runs are not written.
  d->FIgnoreChange++;
  // FIgnoreChange is a counter, so each increment needs its matching decrement or later edits
  // would go on being dropped. The box stays checked after this while the option stays 0, and the
  // deferred write below relies on that mismatch.
  d->Ctl<CheckBox>("SmoothMotionCheck").SetChecked(true);
  d->FIgnoreChange--;
  EXPECT_EQ(Bool(f.get(), "smoothMotionEnabled"), 0);
  EXPECT_FALSE(d->ApplyBtn->Enabled());
  // The deferred change message writes once the poster has finished.
  d->PostDeferredChange();
  EXPECT_EQ(Bool(f.get(), "smoothMotionEnabled"), 0);
  // Posting only queues the message, which is why the option still reads 0 just before this.
  // Pumping the queue delivers it, and the write then picks up the box left checked earlier,
  // turning 0 into 1.
  Application::ProcessMessages();
  EXPECT_EQ(Bool(f.get(), "smoothMotionEnabled"), 1);
  EXPECT_TRUE(d->ApplyBtn->Enabled());
}

// SetUpDownFromValue gets the control, the page default and the option found, which may be none. A
// stored integer is clamped to the control's range; without a usable integer the page default is
// shown.
TEST_F(EditorTest, UpDownsClampToTheirRangeAndShowThePageDefaultForAMissingValue) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  ZetPtr<IFolder> f = ParseTree(
      L"[folder\\x\\x\\\\0\\0\\]\n"
      L"<integer\\low\\low\\help\\2\\0..100\\-1\\50>\n"
      L"<integer\\high\\high\\help\\99\\0..100\\-1\\50>\n"
      L"<integer\\inside\\inside\\help\\7\\0..100\\-1\\50>\n"
      L"<boolean\\flag\\flag\\help\\+\\0\\->\n"
      L"[/folder]");
  ASSERT_TRUE(f);
  auto* ud = d->Add<UpDown>(ControlArgs{"TestUpDown", L"", 0, 0, 16, 22});
  // Narrower than the 0..100 the options themselves allow, so a stored 2 becomes 5, 99 becomes 10,
  // and 7 passes unchanged. The name "missing" is not in the tree and "flag" is a boolean, so both
  // give the default 8.
  ud->SetRange(5, 10);
  struct Case {
    const char* id;
    int expected;
  } cases[] = {{"low", 5}, {"high", 10}, {"inside", 7}, {"missing", 8}, {"flag", 8}};
  for (const Case& c : cases) {
    // 6 is none of the expected results, so a call that leaves the position alone fails in every
    // case, and no case can pass on the position left by the one before.
    ud->SetPosition(6);
    d->SetUpDownFromValue(*ud, 8, f->FindValue(c.id, false).get());
    EXPECT_EQ(ud->Position(), c.expected) << c.id;
  }
}

// The stored text picks the radio even while smooth motion is off; the box decides only whether
// the radios can be used.
TEST_F(EditorTest, SmoothMotionModesAreExactTextsAndTheRadiosFollowTheBox) {
  ZetPtr<IFolder> f = Folder(L"smoothMotion");
  auto mode = ZetCast<IStringValue>(f->FindValue("smoothMotionMode", false));
  ASSERT_TRUE(mode);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  struct Case {
    const wchar_t* stored;
    const char* radio;
  } cases[] = {{L"always", "SmoothMotion3Radio"}, {L"almostAlways", "SmoothMotion2Radio"},
               {L"avoidJudder", "SmoothMotion1Radio"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(mode->SetValue(c.stored));
    // The text is changed directly in the tree, behind the page's back. Going to another folder
    // and returning makes the page load again and pick it up.
    ASSERT_TRUE(Select(d, Folder(L"dithering").get()));
    ASSERT_TRUE(Select(d, f.get()));
    EXPECT_TRUE(d->Ctl<RadioButton>(c.radio).Checked()) << c.radio;
    EXPECT_FALSE(d->Ctl<RadioButton>(c.radio).Enabled()) << "smooth motion is off";
  }
  ASSERT_TRUE(Click<CheckBox>(d, "SmoothMotionCheck"));
  EXPECT_TRUE(d->Ctl<RadioButton>("SmoothMotion2Radio").Enabled());
  // A disabled box disables its radios whatever its state.
  d->Ctl<CheckBox>("SmoothMotionCheck").SetEnabled(false);
  // SetEnabled is not a click, so the handler is called by hand to work out the radios again. The
  // box is still checked from the click above, which shows that its enabled state counts as well
  // as its check.
  d->SmoothMotionCheckClick(nullptr);
  EXPECT_FALSE(d->Ctl<RadioButton>("SmoothMotion2Radio").Enabled());
}

// The stored "AlmostAlways" differs from the known "almostAlways" only in case. Matching is exact,
// so it counts as unknown and falls to the first radio.
TEST_F(EditorTest, ASmoothMotionModeInAnotherCaseLoadsAsTheFirstRadio) {
  ZetPtr<IFolder> tree = ParseTree(
      L"[folder\\root\\root\\\\0\\0\\]\n"
      L"[folder\\smoothMotion\\smooth motion\\SmoothMotionTab\\1\\1\\help]\n"
      L"<boolean\\smoothMotionEnabled\\e\\help\\+\\0\\->\n"
      L"<string\\smoothMotionMode\\m\\help\\AlmostAlways\\\\\\avoidJudder>\n"
      L"[/folder]\n[/folder]");
  ASSERT_TRUE(tree);
  ZetPtr<IFolder> f = tree->FindFolder(L"smoothMotion", false);
  TFRaveloSettings* d = Open("127.0.0.1", "smoothMotion", tree);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->SelectedFolder(), f.get());
  EXPECT_TRUE(d->Ctl<RadioButton>("SmoothMotion1Radio").Checked());
  EXPECT_TRUE(d->Ctl<RadioButton>("SmoothMotion1Radio").Enabled());
  // Unlike a known text, an unknown one does not survive a write: the first radio stores its own
  // "avoidJudder", so the export changes and Apply turns on without any click.
  d->AnyChange(nullptr);
  EXPECT_EQ(Text(f.get(), "smoothMotionMode"), L"avoidJudder");
  EXPECT_TRUE(d->ApplyBtn->Enabled());
}

// The page spans two folders: the algorithm is stored in dithering, while dontDither sits in the
// rendering folder that contains it.
TEST_F(EditorTest, DitheringFindsDontDitherAboveItsFolderAndKeepsTheAlgorithm) {
  ZetPtr<IFolder> tree = ParseTree(
      L"[folder\\root\\root\\\\0\\0\\]\n"
      L"[folder\\rendering\\rendering\\\\0\\0\\]\n"
      L"<boolean\\dontDither\\d\\help\\+\\0\\->\n"
      L"[folder\\dithering\\dithering\\DitheringTab\\1\\1\\help]\n"
      L"<string\\ditheringAlgo\\a\\help\\random\\random|ordered|errorDifLowNoise|errorDifMedNoise\\\\ordered>\n"
      L"[/folder]\n[/folder]\n[/folder]");
  ASSERT_TRUE(tree);
  ZetPtr<IFolder> rendering = tree->FindFolder(L"rendering", false);
  // Dithering lies one level below rendering, so this lookup passes true to search deeper than the
  // direct children.
  ZetPtr<IFolder> f = tree->FindFolder(L"dithering", true);
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\dithering", tree);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->SelectedFolder(), f.get());
  EXPECT_TRUE(d->Ctl<RadioButton>("NoDitherRadio").Checked());
  // Missing noise options load checked, and are disabled without dithering.
  EXPECT_TRUE(d->Ctl<CheckBox>("ColoredDitherCheck").Checked());
  EXPECT_FALSE(d->Ctl<CheckBox>("ColoredDitherCheck").Enabled());
  // With the no-dithering radio on, a write sets dontDither and leaves ditheringAlgo alone, so the
  // earlier choice is still there when dithering is turned on again.
  d->AnyChange(nullptr);
  EXPECT_EQ(Text(f.get(), "ditheringAlgo"), L"random");
  EXPECT_EQ(Bool(rendering.get(), "dontDither"), 1);
  ASSERT_TRUE(Click<RadioButton>(d, "RandomDitherRadio"));
  EXPECT_EQ(Bool(rendering.get(), "dontDither"), 0);
  EXPECT_EQ(Text(f.get(), "ditheringAlgo"), L"random");
  EXPECT_TRUE(d->Ctl<CheckBox>("DynamicDitherCheck").Enabled());
  ASSERT_TRUE(Click<RadioButton>(d, "ErrorDifMedRadio"));
  EXPECT_EQ(Text(f.get(), "ditheringAlgo"), L"errorDifMedNoise");
  // The algorithm kept is the latest one picked, errorDifMedNoise, not the "random" the tree
  // started with.
  ASSERT_TRUE(Click<RadioButton>(d, "NoDitherRadio"));
  EXPECT_EQ(Text(f.get(), "ditheringAlgo"), L"errorDifMedNoise");
  EXPECT_EQ(Bool(rendering.get(), "dontDither"), 1);
}

TEST_F(EditorTest, StereoPageEnablesByThePlayBoxesAndKeepsADisabledRestoreValue) {
  ZetPtr<IFolder> f = Folder(L"3dSettings");
  auto restore = ZetCast<IBooleanValue>(f->FindValue("restore3d", false));
  ASSERT_TRUE(restore);
  // Set before the export is remembered and before the dialog opens, so the page loads a true
  // value into a box that is disabled.
  restore->SetValue(true);
  const std::string before = root->Export();
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\3dSettings");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->SelectedFolder(), f.get());
  auto& restoreBox = d->Ctl<CheckBox>("Restore3dCheck");
  EXPECT_FALSE(restoreBox.Enabled());
  EXPECT_TRUE(restoreBox.Checked());
  EXPECT_FALSE(d->Ctl<RadioButton>("Enable2dRadio").Enabled());
  // A write that took a disabled box for an unchecked one would turn restore3d to false here, and
  // the export would differ.
  d->AnyChange(nullptr);
  EXPECT_EQ(root->Export(), before);

  ASSERT_TRUE(Click<CheckBox>(d, "Play3dCheck"));
  EXPECT_TRUE(restoreBox.Enabled());
  EXPECT_TRUE(d->Ctl<RadioButton>("Enable3dRadio").Enabled());
  // The 2D radios do not follow the 3D playback box, so they stay disabled after this click.
  EXPECT_FALSE(d->Ctl<RadioButton>("Enable2dRadio").Enabled());
  EXPECT_EQ(Bool(f.get(), "play3dAction"), 1);
  ASSERT_TRUE(Click<RadioButton>(d, "Disable3dRadio"));
  EXPECT_EQ(Bool(f.get(), "play3dEnable"), 0);
  ASSERT_TRUE(Click<CheckBox>(d, "Thr3dCheck"));
  EXPECT_EQ(Bool(f.get(), "3d"), 0);
  EXPECT_TRUE(d->ApplyBtn->Enabled());
}

// The stereo page's 3D playback box shares the mode changer's handler: a click brings the mode
// changer options in line with their boxes and records the change.
TEST_F(EditorTest, TheStereoPlaybackBoxRunsTheModeChangerRule) {
  ZetPtr<IFolder> f = Folder(L"3dSettings");
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> device;
  NewDeviceFolder(devices.get(), "TESTDISP", "flatPanel", L"Test display", device);
  // The new device has to be in the tree before the dialog opens, as its display modes folder is
  // selected there below.
  ASSERT_TRUE(device && devices->AddFolder(device));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // The mode changer page is built when a display's modes are first shown.
  ASSERT_TRUE(Select(d, device->FindFolder(L"displayModes", false).get()));
  ASSERT_TRUE(Select(d, f.get()));
  const bool changer = d->Ctl<CheckBox>("EnableDisplayModeChangerCheck").Checked();
  const bool restore = d->Ctl<CheckBox>("RestoreDisplayModeCheck").Checked();
  // Each control is first put in the opposite state to the one the rule gives, so the checks after
  // the click can pass only if the handler really ran. With the changer off, for example,
  // SlowDownCheck is enabled here and must end up disabled.
  for (const char* name : {"SlowDownCheck", "RestoreDisplayModeCheck"}) d->Ctl<CheckBox>(name).SetEnabled(!changer);
  d->Ctl<Edit>("DisplayModesEdit").SetEnabled(!changer);
  // This radio depends on two boxes, the mode changer and the restore box, so its preset negates
  // both together.
  d->Ctl<RadioButton>("RestoreOnCloseRadio").SetEnabled(!(changer && restore));
  ASSERT_TRUE(Click<CheckBox>(d, "Thr3dCheck"));
  EXPECT_EQ(d->Ctl<CheckBox>("SlowDownCheck").Enabled(), changer);
  EXPECT_EQ(d->Ctl<CheckBox>("RestoreDisplayModeCheck").Enabled(), changer);
  EXPECT_EQ(d->Ctl<Edit>("DisplayModesEdit").Enabled(), changer);
  EXPECT_EQ(d->Ctl<RadioButton>("RestoreOnCloseRadio").Enabled(), changer && restore);
  EXPECT_EQ(Bool(f.get(), "3d"), 0);
  EXPECT_TRUE(d->ApplyBtn->Enabled());
}

// The tree holds just four options, so the other boxes show what the page makes of a missing
// value, and the zoom text 150 matches no radio.
TEST_F(EditorTest, ScreenshotZoomTextsAndTheMissingDontValues) {
  ZetPtr<IFolder> tree = ParseTree(
      L"[folder\\root\\root\\\\0\\0\\]\n"
      L"[folder\\screenshots\\screenshots\\ScreenshotTab\\1\\1\\help]\n"
      L"<boolean\\customScreenshotZoom\\z\\help\\+\\0\\->\n"
      L"<string\\screenshotZoom\\z\\help\\150\\\\\\100>\n"
      L"<boolean\\screenshotHqScaling\\h\\help\\-\\1\\+>\n"
      L"<string\\screenshotLumaUpAlgo\\a\\help\\VqkAa\\\\\\VqkStandardGrain>\n"
      L"[/folder]\n[/folder]");
  ASSERT_TRUE(tree);
  ZetPtr<IFolder> f = tree->FindFolder(L"screenshots", false);
  TFRaveloSettings* d = Open("127.0.0.1", "screenshots", tree);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->SelectedFolder(), f.get());
  // 150 falls back to the 100 radio, and the write further down then stores "100" in its place.
  EXPECT_TRUE(d->Ctl<RadioButton>("Screenshot100Radio").Checked());
  EXPECT_TRUE(d->Ctl<RadioButton>("Screenshot100Radio").Enabled());
  // Missing options do not all load alike: the OSD box comes up checked, the colour box unchecked.
  EXPECT_TRUE(d->Ctl<CheckBox>("ScreenshotOsdCheck").Checked());
  EXPECT_FALSE(d->Ctl<CheckBox>("ScreenshotColorCheck").Checked());
  EXPECT_FALSE(d->Ctl<ComboBox>("ScreenshotImageUpCombo").Enabled());
  // The combo is disabled because high quality scaling is off, yet it still shows the stored VqkAa
  // as item 2.
  EXPECT_EQ(d->Ctl<ComboBox>("ScreenshotImageUpCombo").ItemIndex(), 2);
  d->AnyChange(nullptr);
  EXPECT_EQ(Text(f.get(), "screenshotZoom"), L"100");

  ASSERT_TRUE(Click<RadioButton>(d, "Screenshot1080Radio"));
  EXPECT_EQ(Text(f.get(), "screenshotZoom"), L"1080");
  // Turning the custom zoom off disables the radios but keeps the choice.
  ASSERT_TRUE(Click<CheckBox>(d, "ScreenshotZoomCheck"));
  EXPECT_FALSE(d->Ctl<RadioButton>("Screenshot1080Radio").Enabled());
  EXPECT_TRUE(d->Ctl<RadioButton>("Screenshot1080Radio").Checked());
  EXPECT_EQ(Text(f.get(), "screenshotZoom"), L"1080");
  EXPECT_EQ(Bool(f.get(), "customScreenshotZoom"), 0);

  ASSERT_TRUE(Click<CheckBox>(d, "ScreenshotHqScalingCheck"));
  auto& combo = d->Ctl<ComboBox>("ScreenshotImageUpCombo");
  EXPECT_TRUE(combo.Enabled());
  // Picking item 3 stores that item's algorithm text, not its index.
  ASSERT_TRUE(UiDriver::Select(combo, 3));
  EXPECT_EQ(Text(f.get(), "screenshotLumaUpAlgo"), L"VqkSharpGrain");
  EXPECT_EQ(Bool(f.get(), "screenshotHqScaling"), 1);
}

TEST_F(EditorTest, TheDefaultScreenshotFolderLoadsItsTemplateValues) {
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\screenshots");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Ctl<CheckBox>("ScreenshotZoomCheck").Checked());
  EXPECT_FALSE(d->Ctl<RadioButton>("Screenshot100Radio").Enabled());
  // The 100 radio is checked although the custom zoom is off, so a choice is ready as soon as the
  // box is turned on.
  EXPECT_TRUE(d->Ctl<RadioButton>("Screenshot100Radio").Checked());
  EXPECT_TRUE(d->Ctl<CheckBox>("ScreenshotColorCheck").Checked());
  EXPECT_TRUE(d->Ctl<CheckBox>("ScreenshotHqScalingCheck").Checked());
  EXPECT_TRUE(d->Ctl<ComboBox>("ScreenshotImageUpCombo").Enabled());
  EXPECT_EQ(d->Ctl<ComboBox>("ScreenshotImageUpCombo").ItemIndex(), 4);
  // These boxes say what to include while their options say what to leave out, so the two are
  // inverted: one click clears a box and sets its option to 1.
  for (const char* box : {"ScreenshotSubtitlesCheck", "ScreenshotArtifactCheck", "ScreenshotShadersCheck"}) {
    ASSERT_TRUE(Click<CheckBox>(d, box)) << box;
  }
  ZetPtr<IFolder> f = Folder(L"screenshots");
  EXPECT_EQ(Bool(f.get(), "dontScreenshotSubtitles"), 1);
  EXPECT_EQ(Bool(f.get(), "dontScreenshotArtifactRemoval"), 1);
  EXPECT_EQ(Bool(f.get(), "dontScreenshotShaders"), 1);
}
