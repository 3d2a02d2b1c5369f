// Saving: the blob, Apply and OK, and the checks before saving with scripted answers.
#include "editorFixture.h"

#include "lut3dFile.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// The search starts at root and goes down into its subfolders, so a test can name a value without
// knowing its folder. ASSERT_TRUE in a void helper only leaves the helper: the failure is
// recorded, but the calling test runs on.
void SetText(IFolder* root, const char* id, const std::wstring& v) {
  auto s = ZetCast<IStringValue>(root->FindValue(id, true));
  ASSERT_TRUE(s) << id;
  ASSERT_TRUE(s->SetValue(v)) << id;
}
void SetBool(IFolder* root, const char* id, bool v) {
  auto b = ZetCast<IBooleanValue>(root->FindValue(id, true));
  ASSERT_TRUE(b) << id;
  b->SetValue(v);
}
void SetInt(IFolder* root, const char* id, int v) {
  auto i = ZetCast<IIntegerValue>(root->FindValue(id, true));
  ASSERT_TRUE(i) << id;
  ASSERT_TRUE(i->SetValue(v)) << id;
}

// The new folder comes back through the last argument of NewDeviceFolder and belongs to the tree
// only after AddFolder. EXPECT is used because the ASSERT macros need a void function. The name
// matters to the callers, since the calibration messages quote it.
ZetPtr<IFolder> AddDevice(IFolder* root, const std::string& id, const std::wstring& name) {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> device;
  NewDeviceFolder(devices.get(), id, "flatPanel", name, device);
  EXPECT_TRUE(device && devices->AddFolder(device));
  return device;
}

const std::wstring kDxva =
    L"You can't activate the \"create screenshots with a custom zoom factor\" option together with DXVA image up "
    L"or downscaling, unfortunately.";

}  // namespace

// The export follows a header of 16 bytes, so 4 bytes of export give 20. The sample contains a
// null byte, which shows that the length comes from the string and not from a terminator.
TEST(SettingsBlob, FramesTheExport) {
  const std::string blob = BuildSettingsBlob(std::string("ab\0c", 4));
  ASSERT_EQ(blob.size(), 20u);
  EXPECT_EQ(blob.substr(0, 4), "zcfg");
  // The explicit length of 12 is needed because a string built from the bare literal would end at
  // the first null, after one byte.
  EXPECT_EQ(blob.substr(4, 12), std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(blob.substr(16), std::string("ab\0c", 4));
  EXPECT_EQ(BuildSettingsBlob("").size(), 16u);
}

// The fixture records each delivery attempt in applied, also the failing ones, and applyResult
// decides what the dialog is told about the outcome.
TEST_F(EditorTest, ApplySendsEvenUnchangedAndRemembersOnlyADeliveredExport) {
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
  ASSERT_TRUE(d);
  const std::string opened = root->Export();
  // The handler is called directly, so this send does not depend on whether the button is enabled.
  d->ApplyBtnClick();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].window, d->Handle());
  EXPECT_EQ(applied[0].ip, "127.0.0.1");
  EXPECT_EQ(applied[0].blob, BuildSettingsBlob(opened));

  ASSERT_TRUE(Click<CheckBox>(d, "SmoothMotionCheck"));
  ASSERT_TRUE(d->ApplyBtn->Enabled());
  // After a failed delivery FOldExport must still hold the state at opening. If it moved on here,
  // the edit would count as delivered and the button would go grey with the change unsent.
  applyResult = false;
  ASSERT_TRUE(UiDriver::Click(*d->ApplyBtn));
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_TRUE(d->ApplyBtn->Enabled());
  EXPECT_EQ(d->FOldExport, opened);

  applyResult = true;
  ASSERT_TRUE(UiDriver::Click(*d->ApplyBtn));
  ASSERT_EQ(applied.size(), 3u);
  // The retry sends the current export with the ticked box, and only now does FOldExport catch up
  // with the tree, which clears the unapplied state.
  EXPECT_EQ(applied[2].blob, BuildSettingsBlob(root->Export()));
  EXPECT_FALSE(d->ApplyBtn->Enabled());
  EXPECT_EQ(d->FOldExport, root->Export());
  EXPECT_FALSE(TreeFormHasUnappliedChanges());
}

TEST_F(EditorTest, OkSendsOnlyAChangedExportAndClosesUnlessDeliveryFailed) {
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
  ASSERT_TRUE(d);
  ASSERT_TRUE(Click<CheckBox>(d, "SmoothMotionCheck"));
  EXPECT_TRUE(TreeFormHasUnappliedChanges());
  // A failed delivery keeps the dialog and its edits.
  applyResult = false;
  ASSERT_TRUE(UiDriver::Click(*d->OkBtn));
  // Pending messages are handled before the dialogs are counted, so a close that is still queued
  // would show up in the count.
  Application::ProcessMessages();
  ASSERT_EQ(applied.size(), 1u);
  // This must stop the test on failure, because the lines below go on using d.
  ASSERT_EQ(SettingsDialogs().size(), 1u);
  EXPECT_TRUE(d->ApplyBtn->Enabled());

  applyResult = true;
  ASSERT_TRUE(UiDriver::Click(*d->OkBtn));
  Application::ProcessMessages();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1].blob, BuildSettingsBlob(root->Export()));
  EXPECT_TRUE(SettingsDialogs().empty());

  // Unchanged: nothing is sent, the dialog closes.
  TFRaveloSettings* again = Open();
  // The new dialog opens on the tree that was just delivered, so its export equals the remembered
  // one and the count stays at 2.
  ASSERT_TRUE(again);
  ASSERT_TRUE(UiDriver::Click(*again->OkBtn));
  Application::ProcessMessages();
  EXPECT_EQ(applied.size(), 2u);
  EXPECT_TRUE(SettingsDialogs().empty());
}

// The tree is set up to trip two checks at once: VQKStandard together with superRes raises a
// question, and customScreenshotZoom together with Dxva downscaling is refused outright. Which box
// appears first, and whether the second appears at all, shows the order.
TEST_F(EditorTest, TheChecksRunInOrderAndTheFirstRefusalStopsTheSave) {
  SetText(root.get(), "lumaUp", L"VQKStandard");
  SetBool(root.get(), "superRes", true);
  SetBool(root.get(), "customScreenshotZoom", true);
  SetText(root.get(), "lumaDown", L"Dxva");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  {
    ScriptedPrompts prompts;
    // Answering No ends the save at the first check: one box is logged, the Dxva message is not
    // reached and the dialog stays open.
    prompts.AnswerMessage(IDNO);
    ASSERT_TRUE(UiDriver::Click(*d->OkBtn));
    Application::ProcessMessages();
    ASSERT_EQ(prompts.Count(), 1u);
    EXPECT_EQ(prompts.Last().caption, L"Question...");
    EXPECT_EQ(prompts.Last().flags, UINT(MB_ICONQUESTION | MB_YESNO));
    EXPECT_NE(prompts.Last().text.find(L"VQK doesn't really need SuperRes."), std::wstring::npos);
    EXPECT_EQ(SettingsDialogs().size(), 1u);
  }
  {
    ScriptedPrompts prompts;
    // Yes lets the save go on to the second check. That box has only an OK button, so it cannot be
    // overruled and nothing is sent.
    prompts.AnswerMessage(IDYES);
    d->ApplyBtnClick();
    ASSERT_EQ(prompts.Count(), 2u);
    EXPECT_EQ(prompts.Log()[1].text, kDxva);
    EXPECT_EQ(prompts.Log()[1].caption, L"Error...");
    EXPECT_EQ(prompts.Log()[1].flags, UINT(MB_ICONWARNING | MB_OK));
  }
  EXPECT_TRUE(applied.empty());
  // VQK anti-alias asks nothing; the screenshot check still refuses.
  SetText(root.get(), "lumaUp", L"VQKAntiAlias");
  {
    ScriptedPrompts prompts;
    d->ApplyBtnClick();
    ASSERT_EQ(prompts.Count(), 1u);
    EXPECT_EQ(prompts.Last().text, kDxva);
  }
  // Dxva downscaling is still stored, but without the screenshot option there is no conflict left.
  SetBool(root.get(), "customScreenshotZoom", false);
  {
    ScriptedPrompts prompts;
    d->ApplyBtnClick();
    EXPECT_EQ(prompts.Count(), 0u);
  }
  // One delivery in total means that the three earlier attempts sent nothing.
  EXPECT_EQ(applied.size(), 1u);
}

// Dxva downscaling with customScreenshotZoom is refused when the folder stands outside a profile.
// Here the same pair must pass without a box.
TEST_F(EditorTest, ScalingFoldersInsideProfilesAreLeftToTheProfiles) {
  SetBool(root.get(), "customScreenshotZoom", true);
  SetText(root.get(), "lumaDown", L"Dxva");
  SetText(root.get(), "lumaUp", L"VQKSharp");
  SetBool(root.get(), "superRes", true);
  ZetPtr<IFolder> scaling = Folder(L"scalingParent");
  ASSERT_TRUE(scaling);
  ASSERT_TRUE(scaling->CreateProfileGroup({"lumaUp", "lumaDown"}, L"", L"Profile 1"));
  // This confirms the precondition. If the folder had stayed outside the group, the test would be
  // exercising the ordinary check.
  ASSERT_TRUE(Folder(L"lumaDown")->IsInAProfile());
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  ScriptedPrompts prompts;
  d->ApplyBtnClick();
  EXPECT_EQ(prompts.Count(), 0u);
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(EditorTest, ExclusiveModeWithoutPresentingAheadRefusesDirectComputeFeatures) {
  SetBool(root.get(), "enableExclusive", true);
  SetBool(root.get(), "oldExclusivePath", true);
  ZetPtr<IFolder> device = AddDevice(root.get(), "dev1", L"TV");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // The refused rows each bring in one conflicting feature: error diffusion, highlight recovery or
  // peak measuring. The third row stores error diffusion too but is accepted, because dontDither
  // switches dithering off.
  struct Case {
    const wchar_t* algo;
    bool dontDither;
    int recovery;
    bool measure;
    const wchar_t* refusal;  // nullptr: accepted
  } cases[] = {
      {L"ordered", false, 0, false, nullptr},
      {L"errorDifMedNoise", false, 0, false, L"you can't use error diffusion dithering, unfortunately."},
      {L"errorDifLowNoise", true, 0, false, nullptr},
      {L"ordered", false, 2, false, L"\"highlight recovery strength\" to \"none\", unfortunately."},
      {L"ordered", false, 0, true, L"\"measure each frame's peak luminance\", unfortunately."},
  };
  for (const Case& c : cases) {
    // Each round writes the four values afresh, so a refused setting from the row before cannot
    // cause the next refusal.
    SetText(root.get(), "ditheringAlgo", c.algo);
    SetBool(root.get(), "dontDither", c.dontDither);
    SetInt(device.get(), "hdrHighlightRecovery", c.recovery);
    SetBool(device.get(), "hdrMeasureFrameNits", c.measure);
    ScriptedPrompts prompts;
    const size_t sent = applied.size();
    d->ApplyBtnClick();
    if (!c.refusal) {
      EXPECT_EQ(prompts.Count(), 0u) << c.algo;
      EXPECT_EQ(applied.size(), sent + 1) << c.algo;
      continue;
    }
    ASSERT_EQ(prompts.Count(), 1u) << c.algo;
    const std::wstring text = prompts.Last().text;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this sentence.
    EXPECT_EQ(text.rfind(L"You've activated the option \"enable automatic fullscreen exclusive mode\"", 0), 0u);
    EXPECT_NE(text.find(c.refusal), std::wstring::npos) << text;
    EXPECT_EQ(applied.size(), sent);
  }
}

TEST_F(EditorTest, TheCalibrationCheckWantsItsFilesAndMeasurements) {
  ZetPtr<IFolder> device = AddDevice(root.get(), "dev1", L"TV");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // Runs one change, saves and returns the last box's text, or an empty string when no box came
  // up. The changes stay in the tree, so each call builds on the ones before it.
  auto saveWith = [&](auto prepare) {
    prepare();
    ScriptedPrompts prompts;
    d->ApplyBtnClick();
    return prompts.Count() ? prompts.Last().text : std::wstring();
  };
  EXPECT_EQ(saveWith([&] { SetText(device.get(), "hdrMode", L"toneMap3dlut"); }),
            L"Please specify which external HDR 3DLUT file you want to use for the display \"TV\".");
  // hdrMode still asks for an external file from the step before. With a name now stored, the
  // complaint moves from "specify" to "does not exist".
  EXPECT_EQ(saveWith([&] { SetText(device.get(), "hdr3dlutFileDci", L"C:\\no\\such.3dlut"); }),
            L"The external DCI-P3 3DLUT file for the display \"TV\" does not exist.");
  // hdrMode goes back to auto first, otherwise the missing DCI-P3 file would still be there to
  // refuse the save.
  EXPECT_EQ(saveWith([&] {
              SetText(device.get(), "hdrMode", L"auto");
              SetText(device.get(), "calibrate", L"calibrate this display by using an external 3dlut file");
            }),
            L"Please specify which external 3DLUT file you want to use for the display \"TV\".");
  EXPECT_EQ(saveWith([&] { SetText(device.get(), "external3dlutFilePal", L"missing.3dlut"); }),
            L"The external EBU/PAL 3DLUT file for the display \"TV\" does not exist.");
  EXPECT_EQ(saveWith([&] { SetText(device.get(), "calibrate", L"calibrate this display by using yCMS"); }),
            L"You've chosen to calibrate the display \"TV\" by using yCMS.\r\n\r\nFor that to work you need to "
            L"provide gamut (and optionally grayscale) measurements.");
  EXPECT_TRUE(applied.empty());
  // Files of another PC are not looked at.
  SetText(device.get(), "calibrate", L"calibrate this display by using an external 3dlut file");
  // The calibration again uses external files and the PAL name still points to nothing, yet the
  // changed FIp alone lets the save through.
  d->FIp = "192.168.1.20";
  EXPECT_EQ(saveWith([] {}), L"");
  EXPECT_EQ(applied.size(), 1u);
}

// The check finds an external file where the pick button and the renderer find it: relative names
// beside the program, a leading "\" on the program's drive, ".." resolved.
TEST_F(EditorTest, ExternalLutPathsResolveAsThePickButtonDoes) {
  ZetPtr<IFolder> device = AddDevice(root.get(), "dev1", L"TV");
  SetText(device.get(), "calibrate", L"calibrate this display by using an external 3dlut file");
  const std::wstring exe = ExeFolder();
  // The call fails if the folder already exists, which still leaves a place for the file.
  CreateDirectoryW((exe + L"savePaths").c_str(), nullptr);
  const std::wstring lut = exe + L"savePaths\\x.3dlut";
  // The constant counts bytes and a table entry has two, hence the division.
  std::vector<uint16_t> table(k3dlutTableBytes / 2);
  ASSERT_TRUE(Write3dlutFile(lut, "Input_Primaries 1 2 3 4 5 6 7 8", table.data()));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  const std::wstring missing = L"The external BT.709 3DLUT file for the display \"TV\" does not exist.";
  // With the program in C:\Prog\, substr(2) drops "C:" and leaves \Prog\savePaths\x.3dlut, which
  // is found on the program's drive. The last row means C:\savePaths\x.3dlut, where the test puts
  // no file. The folder "none" is not created either, but ".." cancels it before the file is
  // looked up.
  const struct {
    std::wstring path;
    std::wstring box;  // empty: accepted
  } cases[] = {
      {L"savePaths\\x.3dlut", L""},
      {lut, L""},
      {exe.substr(2) + L"savePaths\\x.3dlut", L""},  // "\..." on the program's drive
      {L"savePaths\\none\\..\\x.3dlut", L""},
      {L"savePaths\\.\\x.3dlut", L""},
      {L"\\savePaths\\x.3dlut", missing},  // the drive's root, not the program's folder
  };
  // Counts the accepted rows so far. It ends at 5, since the refused sixth row must leave applied
  // as it was.
  size_t sent = 0;
  for (const auto& c : cases) {
    SetText(device.get(), "external3dlutFile709", c.path);
    ScriptedPrompts prompts;
    d->ApplyBtnClick();
    EXPECT_EQ(prompts.Count() ? prompts.Last().text : std::wstring(), c.box) << WideToAnsi(c.path);
    if (c.box.empty()) ++sent;
    EXPECT_EQ(applied.size(), sent) << WideToAnsi(c.path);
  }
  // The file goes first, because RemoveDirectoryW removes only an empty folder.
  DeleteFileW(lut.c_str());
  RemoveDirectoryW((exe + L"savePaths").c_str());
}
