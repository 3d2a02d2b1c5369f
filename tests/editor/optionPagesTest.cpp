// The option pages of the scaling, processing and rendering folders: untouched pages leave their
// folders alone, the enabling rules, strengths in tenths and hundredths, the queue sizes and the
// frame counts of the presentation paths.
#include "editorFixture.h"
#include <map>

#include "optionPages.h"

namespace {

// The pages and the folders they show.
struct PageCase {
  // Identifies the folder in the settings tree. Tests that bring their own tree may lack some of
  // these folders and skip them.
  const wchar_t* folder;
  // Name of the tab sheet that has to be showing once the folder is selected. It also serves to
  // look up the page control itself.
  const char* page;
};
constexpr PageCase kPages[] = {
    {L"chromaUp", "ChromaScaleTab"},
    {L"lumaUp", "UpscaleTab"},
    {L"lumaDown", "DownscaleTab"},
    {L"upRefine", "UpRefineTab"},
    {L"enhancements", "ImageEnhanceTab"},
    {L"artifactRemoval", "ArtifactTab"},
    {L"deinterlacing", "DeinterlacingTab"},
    {L"basicRendering", "RenderTweakTab"},
    {L"tradeQuality", "TradeQualityTab"},
    {L"windowedTweaks", "WindowedTweakTab"},
    {L"exclusiveSettings", "ExclusiveTweakTab"},
};

// Returns -999 when the value is missing or is not an integer, a number that no expectation here
// uses, so such a mistake shows as a failed comparison and not as a crash.
int Int(IFolder* f, const char* id) {
  auto v = ZetCast<IIntegerValue>(f->FindValue(id, false));
  return v ? v->GetValue() : -999;
}

}  // namespace

class OptionPagesTest : public EditorTest {
 protected:
  // Marks the loaded page as changed and runs the common change handler, as if some other control
  // had been used. The page then writes all its values, which shows what it makes of those its
  // controls could not display.
  static void ChangeSomethingElse(TFRaveloSettings* d) {
    d->FLoadedPageChanged = true;
    d->AnyChange(nullptr);
  }
};

TEST_F(OptionPagesTest, DefaultFoldersLoadAndWriteBackUnchanged) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // The exported text of the whole tree is the reference, so a write to any folder shows, not just
  // one to the folder of the page being visited.
  const std::string before = root->Export();
  for (const PageCase& p : kPages) {
    ASSERT_TRUE(Select(d, Folder(p.folder).get())) << p.page;
    EXPECT_EQ(ShownPage(d), p.page);
    d->AnyChange(nullptr);
    // Changes may be delivered later through the message queue. Emptying it first makes sure that
    // a late write happens before the comparison.
    Application::ProcessMessages();
    EXPECT_EQ(root->Export(), before) << p.page;
    EXPECT_FALSE(d->ApplyBtn->Enabled()) << p.page;
  }
}

// Works in two passes over the same tree. The first visits the pages without a change and expects
// the tree to stay as it was; the second forces a write and compares each value with the table.
// They cannot be merged, because the first forced write would already make the export differ from
// the reference.
TEST_F(OptionPagesTest, UntouchedPagesKeepStoredValuesTheirControlsCannotShow) {
  // Texts no control names and numbers outside the controls' ranges (the values' own ranges
  // admit them, as those of an older or newer renderer may).
  ZetPtr<IFolder> tree = ParseTree(
      L"[folder\\root\\root\\\\0\\0\\]\n"
      L"[folder\\chromaUp\\chroma upscaling\\ChromaScaleTab\\1\\1\\help]\n"
      L"<string\\chromaUp\\a\\help\\Nedi3\\\\\\Bicubic60>\n"
      L"<string\\chromaUpLastSuperXbr\\a\\help\\999\\\\\\100>\n"
      L"<integer\\superChromaResStrength\\a\\help\\9\\0..100\\-1\\3>\n[/folder]\n"
      L"[folder\\lumaUp\\image upscaling\\UpscaleTab\\1\\1\\help]\n"
      L"<string\\lumaUp\\a\\help\\Foo\\\\\\Lanczos3>\n"
      L"<string\\lumaUpVqkLumaDoubleQuality\\a\\help\\ultra\\\\\\med>\n[/folder]\n"
      L"[folder\\lumaDown\\image downscaling\\DownscaleTab\\1\\1\\help]\n"
      L"<string\\lumaDown\\a\\help\\Bar\\\\\\Bicubic150>\n"
      L"<integer\\ssimABStrength\\a\\help\\110\\1..150\\-1\\100>\n[/folder]\n"
      L"[folder\\upRefine\\upscaling refinement\\UpRefineTab\\1\\1\\help]\n"
      L"<integer\\upRefCrispenEdgesStrength\\a\\help\\55\\0..100\\-1\\10>\n[/folder]\n"
      L"[folder\\enhancements\\image enhancements\\ImageEnhanceTab\\1\\1\\help]\n"
      L"<integer\\lumaSharpenStrength\\a\\help\\5\\0..2000\\-1\\65>\n"
      L"<integer\\sharpenABStrength\\a\\help\\90\\1..150\\-1\\100>\n[/folder]\n"
      L"[folder\\artifactRemoval\\artifact removal\\ArtifactTab\\1\\1\\help]\n"
      L"<integer\\debandLevel\\a\\help\\7\\0..9\\-1\\0>\n"
      L"<string\\deblockQuality\\a\\help\\HIGH\\\\\\med>\n"
      L"<integer\\deblockStrength\\a\\help\\0\\0..20\\-1\\1>\n[/folder]\n"
      L"[folder\\deinterlacing\\deinterlacing\\DeinterlacingTab\\1\\1\\help]\n"
      L"<string\\contentType\\a\\help\\telecine\\\\\\auto>\n"
      L"<boolean\\deinterlaceThread\\a\\help\\-\\0\\->\n[/folder]\n"
      L"[folder\\basicRendering\\general settings\\RenderTweakTab\\1\\1\\help]\n"
      L"<integer\\cpuQueueSize\\a\\help\\30\\0..200\\-1\\16>\n"
      L"<boolean\\disableAero\\a\\help\\+\\0\\->\n"
      L"<string\\disableAeroCfg\\a\\help\\while Ravelo is in exclusive mode\\\\\\always>\n[/folder]\n"
      L"[folder\\windowedTweaks\\windowed mode\\WindowedTweakTab\\1\\1\\help]\n"
      L"<integer\\preRenderFramesWindowed\\a\\help\\5\\1..16\\-1\\8>\n"
      L"<string\\flushAfterPresent\\a\\help\\bogus\\\\\\don't flush>\n[/folder]\n"
      L"[folder\\exclusiveSettings\\exclusive mode\\ExclusiveTweakTab\\1\\1\\help]\n"
      L"<boolean\\presentThread\\a\\help\\+\\0\\->\n"
      L"<string\\flushAfterLastStepExcl\\a\\help\\bogus\\\\\\don't flush>\n[/folder]\n"
      L"[/folder]");
  ASSERT_TRUE(tree);
  // What a change elsewhere on the page then writes: the page's own texts and numbers.
  struct After {
    const wchar_t* folder;
    const char* id;
    // A null pointer here means that number holds the expected value, so string entries must give
    // a text even if it is the stored one, as with bogus.
    const wchar_t* text;  // string values
    int number;           // integer and boolean values
  } after[] = {
      {L"chromaUp", "chromaUp", L"VQKAntiAliasMed", 0},
      {L"chromaUp", "chromaUpLastSuperXbr", L"25", 0},
      {L"chromaUp", "superChromaResStrength", nullptr, 4},
      {L"lumaUp", "lumaUp", L"Catmull-Rom", 0},
      {L"lumaUp", "lumaUpVqkLumaDoubleQuality", L"med", 0},
      {L"lumaDown", "lumaDown", L"Bicubic150", 0},
      {L"lumaDown", "ssimABStrength", nullptr, 125},
      {L"upRefine", "upRefCrispenEdgesStrength", nullptr, 40},
      {L"enhancements", "lumaSharpenStrength", nullptr, 10},
      {L"enhancements", "sharpenABStrength", nullptr, 100},
      {L"artifactRemoval", "debandLevel", nullptr, 0},
      {L"artifactRemoval", "deblockQuality", L"med", 0},
      {L"artifactRemoval", "deblockStrength", nullptr, 1},
      {L"deinterlacing", "contentType", L"auto", 0},
      {L"deinterlacing", "deinterlaceThread", nullptr, 1},
      {L"basicRendering", "cpuQueueSize", nullptr, 32},
      {L"basicRendering", "disableAeroCfg", L"while media player is in fullscreen mode", 0},
      {L"windowedTweaks", "preRenderFramesWindowed", nullptr, 5},
      {L"windowedTweaks", "flushAfterPresent", L"bogus", 0},
      {L"exclusiveSettings", "presentThread", nullptr, 0},
      {L"exclusiveSettings", "flushAfterLastStepExcl", L"bogus", 0},
  };
  // The dialog works on the tree passed in, so the test can read the results from that tree
  // without asking the dialog.
  TFRaveloSettings* d = Open("127.0.0.1", "chromaUp", tree);
  ASSERT_TRUE(d);
  const std::string before = tree->Export();
  for (const PageCase& p : kPages) {
    ZetPtr<IFolder> f = tree->FindFolder(p.folder, false);
    // The tree above has no tradeQuality folder, so that page is passed over here and in the
    // second loop.
    if (!f) continue;
    ASSERT_TRUE(Select(d, f.get())) << p.page;
    d->AnyChange(nullptr);
    EXPECT_EQ(tree->Export(), before) << p.page << " wrote without a change";
    EXPECT_FALSE(d->ApplyBtn->Enabled()) << p.page;
  }
  for (const PageCase& p : kPages) {
    ZetPtr<IFolder> f = tree->FindFolder(p.folder, false);
    if (!f) continue;
    ASSERT_TRUE(Select(d, f.get())) << p.page;
    // Writing replaces what a control could not show by what it shows instead. A queue size of 30,
    // for example, sits at position 26 and comes back as 32. The frame count 5 and the two bogus
    // flush texts are exceptions that survive the write.
    ChangeSomethingElse(d);
    for (const After& a : after) {
      if (std::wstring(a.folder) != p.folder) continue;
      ZetPtr<IValue> v = f->FindValue(a.id, false);
      ASSERT_TRUE(v) << a.id;
      // The kind of value is settled in order: a text in the table, then a successful cast to a
      // boolean, then an integer. The unbraced branches work because the gtest macros are built to
      // sit inside if and else.
      if (a.text)
        EXPECT_EQ(Text(f.get(), a.id), a.text) << a.id;
      else if (auto b = ZetCast<IBooleanValue>(v))
        EXPECT_EQ(b->GetValue(), a.number != 0) << a.id;
      else
        EXPECT_EQ(Int(f.get(), a.id), a.number) << a.id;
    }
  }
}

// The stored integer is unscaled and the form decides where the point goes: 105 in hundredths
// reads 1.05, while 10 reads 1.0 in tenths and 0.10 in hundredths. Trailing zeros are kept.
TEST(StrengthTexts, TenthsHundredthsAndIntegers) {
  struct Case {
    int p;
    TStrengthForm form;
    const wchar_t* text;
  } cases[] = {{10, sfTenths, L"1.0"},       {5, sfTenths, L"0.5"},          {33, sfTenths, L"3.3"},
               {80, sfTenths, L"8.0"},       {65, sfHundredths, L"0.65"},    {100, sfHundredths, L"1.00"},
               {105, sfHundredths, L"1.05"}, {1000, sfHundredths, L"10.00"}, {10, sfHundredths, L"0.10"},
               {3, sfInteger, L"3"},         {14, sfInteger, L"14"}};
  for (const Case& c : cases) EXPECT_EQ(StrengthText(c.p, c.form), c.text) << c.p;
}

TEST_F(OptionPagesTest, StrengthUpDownsStepWithinTheirRangeAndWriteThroughTheDeferredChange) {
  ZetPtr<IFolder> f = Folder(L"enhancements");
  auto luma = ZetCast<IIntegerValue>(f->FindValue("lumaSharpenStrength", false));
  // Stored before the dialog opens, so the page loads with the control already at its upper limit
  // of 10.00.
  ASSERT_TRUE(luma && luma->SetValue(1000));
  TFRaveloSettings* d = Open("127.0.0.1", "processing\\enhancements");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Ctl<Edit>("LumaSharpenStrengthEdit").Text(), L"10.00");
  // The stepper follows its check box, which is off by default. Both boxes are therefore ticked
  // before any stepping.
  EXPECT_FALSE(d->Ctl<UpDown>("LumaSharpenStrengthUpDown").Enabled());
  ASSERT_TRUE(Click<CheckBox>(d, "LumaSharpenCheck"));
  ASSERT_TRUE(Click<CheckBox>(d, "SharpenCheck"));
  // A step up at the limit must change neither the text nor the stored number. The step down that
  // follows gives 999, shown as 9.99.
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("LumaSharpenStrengthUpDown"), true));
  Application::ProcessMessages();
  EXPECT_EQ(d->Ctl<Edit>("LumaSharpenStrengthEdit").Text(), L"10.00");
  EXPECT_EQ(luma->GetValue(), 1000);
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("LumaSharpenStrengthUpDown"), false));
  Application::ProcessMessages();
  EXPECT_EQ(d->Ctl<Edit>("LumaSharpenStrengthEdit").Text(), L"9.99");
  EXPECT_EQ(luma->GetValue(), 999);
  auto& sharpen = d->Ctl<UpDown>("SharpenUpDown");
  // Moves to the lower limit by code, so that the click below tries to go under it. The value has
  // to stay at 1, shown as 0.1.
  sharpen.SetPosition(1);
  ASSERT_TRUE(UiDriver::ClickUpDown(sharpen, false));
  Application::ProcessMessages();
  EXPECT_EQ(d->Ctl<Edit>("SharpenEdit").Text(), L"0.1");
  EXPECT_EQ(Int(f.get(), "sharpenEdgesStrength"), 1);
  // The restore button sets only the six strengths, and stores them at once.
  ASSERT_TRUE(Click<Button>(d, "Button1"));
  EXPECT_EQ(d->Ctl<Edit>("SharpenEdit").Text(), L"1.0");
  EXPECT_EQ(d->Ctl<Edit>("LumaSharpenStrengthEdit").Text(), L"0.65");
  EXPECT_EQ(d->Ctl<Edit>("AdaptiveSharpenStrengthEdit").Text(), L"0.5");
  EXPECT_EQ(luma->GetValue(), 65);
  EXPECT_EQ(Int(f.get(), "sharpenEdgesStrength"), 10);
  // The filter switched on earlier must still be on, which shows that the restore button leaves
  // the check boxes alone.
  EXPECT_EQ(Bool(f.get(), "lumaSharpen"), 1);
}

// Goes through the filters one at a time: a click switches one on, the dependent controls are
// compared with the table, and a second click switches it off again. Without that second click the
// rules of several filters would add up and hide a wrong one.
TEST_F(OptionPagesTest, RefinementAndEnhancementEnablingRules) {
  struct Case {
    const char* box;   // the only filter switched on
    bool radios;       // Refine2xRadio / RefineOnceRadio
    bool antiBloat;    // UpSharpenABCheck
    bool antiRinging;  // UpSharpenARCheck
  } refine[] = {{"UpFineSharpCheck", true, false, true},  {"UpThinCheck", true, false, false},
                {"UpSharpenCheck", true, true, true},     {"UpDetailCheck", true, false, false},
                {"UpSoftenCheck", false, false, false},   {"UpGrainCheck", false, false, false},
                {"UpLumaSharpenCheck", true, true, true}, {"UpAdaptiveSharpenCheck", true, true, true},
                {"SuperResCheck", true, false, false}};
  TFRaveloSettings* d = Open("127.0.0.1", "scalingParent\\upRefine");
  ASSERT_TRUE(d);
  ASSERT_EQ(ShownPage(d), "UpRefineTab");
  // With no filter on there is nothing to refine, so the choice between the two ways is disabled
  // from the start.
  EXPECT_FALSE(d->Ctl<RadioButton>("Refine2xRadio").Enabled());
  for (const Case& c : refine) {
    ASSERT_TRUE(Click<CheckBox>(d, c.box)) << c.box;
    EXPECT_EQ(d->Ctl<RadioButton>("RefineOnceRadio").Enabled(), c.radios) << c.box;
    EXPECT_EQ(d->Ctl<CheckBox>("UpSharpenABCheck").Enabled(), c.antiBloat) << c.box;
    // The combo needs both a filter that supports anti-bloating and the ticked anti-bloating box.
    // The box is off on this page, so the combo stays disabled for all nine filters.
    EXPECT_EQ(d->Ctl<ComboBox>("UpSharpenABCombo").Enabled(), false) << "the default leaves anti-bloating off";
    EXPECT_EQ(d->Ctl<CheckBox>("UpSharpenARCheck").Enabled(), c.antiRinging) << c.box;
    ASSERT_TRUE(Click<CheckBox>(d, c.box)) << c.box;
  }
  ASSERT_TRUE(Click<CheckBox>(d, "SuperResCheck"));
  EXPECT_TRUE(d->Ctl<CheckBox>("SuperResLinearCheck").Enabled());
  EXPECT_TRUE(d->Ctl<UpDown>("SuperResStrengthUpDown").Enabled());
  // The choice is stored directly on the click. SuperRes is left on above because the radio button
  // could not be clicked while disabled.
  ASSERT_TRUE(Click<RadioButton>(d, "RefineOnceRadio"));
  EXPECT_EQ(Bool(Folder(L"upRefine").get(), "refineOnce"), 1);

  // There is one flag fewer than in the table before, since this page has no choice of refinement
  // steps. The same anti-bloating flag serves for box and combo, as the box starts ticked here.
  struct EnhanceCase {
    const char* box;
    bool antiBloat, antiRinging;
  } enhance[] = {{"FineSharpCheck", false, true},  {"SharpenCheck", true, true},
                 {"ThinCheck", false, false},      {"DetailCheck", false, false},
                 {"LumaSharpenCheck", true, true}, {"AdaptiveSharpenCheck", true, true}};
  ASSERT_TRUE(Select(d, Folder(L"enhancements").get()));
  for (const EnhanceCase& c : enhance) {
    ASSERT_TRUE(Click<CheckBox>(d, c.box)) << c.box;
    EXPECT_EQ(d->Ctl<CheckBox>("SharpenABCheck").Enabled(), c.antiBloat) << c.box;
    EXPECT_EQ(d->Ctl<ComboBox>("SharpenABCombo").Enabled(), c.antiBloat) << "anti-bloating is on by default";
    EXPECT_EQ(d->Ctl<CheckBox>("SharpenARCheck").Enabled(), c.antiRinging) << c.box;
    ASSERT_TRUE(Click<CheckBox>(d, c.box)) << c.box;
  }
}

TEST_F(OptionPagesTest, ArtifactRemovalEnablingAndTheFadeStrength) {
  ZetPtr<IFolder> f = Folder(L"artifactRemoval");
  auto level = ZetCast<IIntegerValue>(f->FindValue("debandLevel", false));
  auto fade = ZetCast<IIntegerValue>(f->FindValue("debandFadeLevel", false));
  // High debanding with a low fade is a pair that the page itself does not allow once debanding is
  // on. Storing it directly shows that loading does not correct it.
  ASSERT_TRUE(level->SetValue(2) && fade->SetValue(0));
  TFRaveloSettings* d = Open("127.0.0.1", "processing\\artifactRemoval");
  ASSERT_TRUE(d);
  // Loaded as stored, with the enabling of the loaded level.
  EXPECT_TRUE(d->Ctl<RadioButton>("Deband2Radio").Checked());
  EXPECT_TRUE(d->Ctl<RadioButton>("DebandFade0Radio").Checked());
  // The radio buttons show the stored level but stay disabled until debanding is switched on.
  EXPECT_FALSE(d->Ctl<RadioButton>("Deband2Radio").Enabled());
  // Switching debanding on applies the rule for the loaded level: at level 2 the fade becomes 2 as
  // well, the lower fades are disabled, and the new fade is stored.
  ASSERT_TRUE(Click<CheckBox>(d, "DebandCheck"));
  EXPECT_TRUE(d->Ctl<RadioButton>("DebandFade2Radio").Checked()) << "high level forces the high fade";
  EXPECT_FALSE(d->Ctl<RadioButton>("DebandFade0Radio").Enabled());
  EXPECT_FALSE(d->Ctl<RadioButton>("DebandFade1Radio").Enabled());
  EXPECT_EQ(fade->GetValue(), 2);
  // Going to the low level frees all fades again. This has to come first, because the low fade
  // chosen next cannot be clicked while the high level blocks it.
  ASSERT_TRUE(Click<RadioButton>(d, "Deband0Radio"));
  EXPECT_TRUE(d->Ctl<RadioButton>("DebandFade0Radio").Enabled());
  ASSERT_TRUE(Click<RadioButton>(d, "DebandFade0Radio"));
  ASSERT_TRUE(Click<RadioButton>(d, "Deband1Radio"));
  EXPECT_TRUE(d->Ctl<RadioButton>("DebandFade1Radio").Checked()) << "medium moves a low fade to medium";
  EXPECT_EQ(level->GetValue(), 1);
  EXPECT_EQ(fade->GetValue(), 1);

  EXPECT_FALSE(d->Ctl<ComboBox>("DeblockQualityCombo").Enabled());
  ASSERT_TRUE(Click<CheckBox>(d, "DeblockCheck"));
  EXPECT_TRUE(d->Ctl<UpDown>("DeblockStrengthUpDown").Enabled());
  EXPECT_TRUE(d->Ctl<ComboBox>("DeblockQualityCombo").Enabled()) << "the default does not deblock only for free";
  // With free deblocking only, the quality has no effect to choose, so its combo is disabled
  // although deblocking itself remains on.
  ASSERT_TRUE(Click<CheckBox>(d, "DeblockFreeCheck"));
  EXPECT_FALSE(d->Ctl<ComboBox>("DeblockQualityCombo").Enabled());
  ASSERT_TRUE(Click<CheckBox>(d, "DenoiseCheck"));
  EXPECT_TRUE(d->Ctl<CheckBox>("DenoiseChromaCheck").Enabled());
  // The strength starts at 1 and one click upwards gives 2. It is shown as a plain integer, unlike
  // the strengths on the enhancement page.
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("DenoiseStrengthUpDown"), true));
  Application::ProcessMessages();
  EXPECT_EQ(d->Ctl<Edit>("DenoiseStrengthEdit").Text(), L"2");
  EXPECT_EQ(Int(f.get(), "denoiseStrength"), 2);
  EXPECT_FALSE(d->Ctl<CheckBox>("DeringFullCheck").Enabled());
  ASSERT_TRUE(Click<CheckBox>(d, "DeringCheck"));
  EXPECT_TRUE(d->Ctl<CheckBox>("DeringFullCheck").Enabled());

  // The stereo 3D page's radios reach the change writer through the debanding handler.
  ZetPtr<IFolder> stereo = Folder(L"3dSettings");
  ASSERT_TRUE(Select(d, stereo.get()));
  ASSERT_TRUE(Click<CheckBox>(d, "Play2dCheck"));
  ASSERT_TRUE(Click<RadioButton>(d, "Enable2dRadio"));
  EXPECT_EQ(Bool(stereo.get(), "play2dEnable"), 1);
  // The level was left at 1 by the steps above. Since both pages share a handler, a write to the
  // wrong folder would show in this value.
  EXPECT_EQ(level->GetValue(), 1) << "the debanding folder is not written from the stereo page";
}

TEST_F(OptionPagesTest, DeinterlacingSourceTypeAndTheDeinterlacingThread) {
  ZetPtr<IFolder> f = Folder(L"deinterlacing");
  auto thread = ZetCast<IBooleanValue>(f->FindValue("deinterlaceThread", false));
  // Set to false beforehand so that the later true can come only from the page's own write and not
  // from the default.
  thread->SetValue(false);
  TFRaveloSettings* d = Open("127.0.0.1", "processing\\deinterlacing");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Ctl<CheckBox>("DisableAutoContentTypeCheck").Checked());
  // With automatic detection the film button is preselected but disabled. That is why ticking the
  // box below stores film at once, without a click on either radio button.
  EXPECT_TRUE(d->Ctl<RadioButton>("FilmModeRadio").Checked());
  EXPECT_FALSE(d->Ctl<RadioButton>("FilmModeRadio").Enabled());
  EXPECT_TRUE(d->Ctl<RadioButton>("IfInDoubtOffRadio").Enabled());
  ASSERT_TRUE(Click<CheckBox>(d, "DisableAutoContentTypeCheck"));
  EXPECT_EQ(Text(f.get(), "contentType"), L"film");
  EXPECT_TRUE(thread->GetValue()) << "every write of the page runs deinterlacing in its own thread";
  ASSERT_TRUE(Click<RadioButton>(d, "VideoModeRadio"));
  EXPECT_EQ(Text(f.get(), "contentType"), L"video");
  // This click switches deinterlacing off, and the choice for doubtful cases is disabled with it.
  ASSERT_TRUE(Click<CheckBox>(d, "ActivateDeinterlacingCheck"));
  EXPECT_FALSE(d->Ctl<RadioButton>("IfInDoubtOffRadio").Enabled());
}

TEST_F(OptionPagesTest, QueueSizesMapToTrackBarPositionsAndStayInOrder) {
  struct Case {
    // size is the stored number, position the place on the track bar, and written the number
    // stored for that place. Where size and written differ, the bar has no place of its own for
    // the size.
    int size, position, written;
  } cases[] = {{4, 4, 4},    {24, 24, 24}, {25, 25, 28}, {28, 25, 28},  {30, 26, 32},   {33, 27, 40},
               {48, 28, 48}, {60, 30, 64}, {96, 31, 96}, {97, 32, 128}, {200, 32, 128}, {-5, 32, 128}};
  for (const Case& c : cases) {
    // Up to 24 position and size are equal; above that the places lie further apart and a size
    // goes to the next larger one. So 25 gives place 25, which stands for 28, and 33 gives place
    // 27, which stands for 40. Sizes above 128, and negative ones, end at the last place, 32.
    EXPECT_EQ(CpuQueuePosition(c.size), c.position) << c.size;
    EXPECT_EQ(CpuQueueSize(c.position), c.written) << c.size;
  }
  ZetPtr<IFolder> f = Folder(L"basicRendering");
  auto cpu = ZetCast<IIntegerValue>(f->FindValue("cpuQueueSize", false));
  auto gpu = ZetCast<IIntegerValue>(f->FindValue("gpuQueueSize", false));
  // A stored pair that breaks the order, with the GPU queue longer than the CPU queue. The page
  // must not show it this way.
  ASSERT_TRUE(cpu->SetValue(6) && gpu->SetValue(10));
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\basicRendering");
  ASSERT_TRUE(d);
  auto& cpuTrack = d->Ctl<TrackBar>("CpuQueueTrack");
  auto& gpuTrack = d->Ctl<TrackBar>("GpuQueueTrack");
  EXPECT_EQ(cpuTrack.Position(), 10) << "the GPU position pushes the CPU one up";
  EXPECT_EQ(gpuTrack.Position(), 10);
  EXPECT_EQ(d->Ctl<Label>("CpuQueueLabel").Caption(), L"CPU queue size: 10");
  // One step down takes the CPU queue from 10 to 9. The GPU queue follows to keep the order, and
  // both new numbers are stored.
  ASSERT_TRUE(UiDriver::StepTrackBar(cpuTrack, false));
  EXPECT_EQ(gpuTrack.Position(), 9) << "the CPU position pulls the GPU one down";
  EXPECT_EQ(cpu->GetValue(), 9);
  EXPECT_EQ(gpu->GetValue(), 9);
  // Position 25 is the first where place and size differ, so label and stored value must both say
  // 28 and not 25.
  cpuTrack.SetPosition(25);
  EXPECT_EQ(d->Ctl<Label>("CpuQueueLabel").Caption(), L"CPU queue size: 28");
  EXPECT_EQ(cpu->GetValue(), 28);

  // The older separate device value, and the desktop composition text without its switch.
  ZetPtr<IFolder> tree = ParseTree(
      L"[folder\\root\\root\\\\0\\0\\]\n[folder\\basicRendering\\general\\RenderTweakTab\\1\\1\\help]\n"
      L"<boolean\\enableGlitchHack\\a\\help\\+\\0\\->\n"
      L"<string\\disableAeroCfg\\a\\help\\always\\\\\\always>\n[/folder]\n[/folder]");
  ASSERT_TRUE(tree);
  ZetPtr<IFolder> old = tree->FindFolder(L"basicRendering", false);
  TFRaveloSettings* d2 = Open("127.0.0.2", "basicRendering", tree);
  ASSERT_TRUE(d2);
  EXPECT_TRUE(d2->Ctl<CheckBox>("SeparateDeviceCheck").Checked());
  // The stored text selects the box even though the tree has no disableAero value, and for lack of
  // that switch the box is disabled.
  EXPECT_TRUE(d2->Ctl<CheckBox>("MpFullscreenCheck").Checked());
  EXPECT_FALSE(d2->Ctl<CheckBox>("MpFullscreenCheck").Enabled());
  // The change goes back into enableGlitchHack, the value the tree has. The write also covers the
  // composition text, which must come through unchanged.
  ASSERT_TRUE(Click<CheckBox>(d2, "SeparateDeviceCheck"));
  EXPECT_EQ(Bool(old.get(), "enableGlitchHack"), 0);
  EXPECT_EQ(Text(old.get(), "disableAeroCfg"), L"always");
}

TEST_F(OptionPagesTest, FrameCountsOfTheTwoPresentationPaths) {
  // The list has no entry for 5: item 3 stands for 4 frames and item 4 for 6, so 5 is shown as
  // item 3. The index -1, which a combo reports without a selection, also gives 4.
  EXPECT_EQ(PrePresentsOfItem(4), 6);
  EXPECT_EQ(PrePresentsOfItem(-1), 4);
  EXPECT_EQ(ItemOfPrePresents(16), 9);
  EXPECT_EQ(ItemOfPrePresents(5), 3);
  ZetPtr<IFolder> f = Folder(L"windowedTweaks");
  auto pre = ZetCast<IIntegerValue>(f->FindValue("preRenderFramesWindowed", false));
  ASSERT_TRUE(pre->SetValue(5));
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\windowedTweaks");
  ASSERT_TRUE(d);
  auto& combo = d->Ctl<ComboBox>("BackbufferNoCombo");
  EXPECT_EQ(combo.Text(), L"4");
  EXPECT_EQ(d->Ctl<Label>("WindowedComboLabel").Caption(), L"how many video frames shall be presented in advance:");
  // Using another control writes the whole page. The combo shows 4 for the stored 5, so storing
  // what it shows would lose the user's number.
  ASSERT_TRUE(UiDriver::Select(d->Ctl<ComboBox>("AfterPresentCombo"), 3));
  EXPECT_EQ(Text(f.get(), "flushAfterPresent"), L"flush & wait (loop)");
  EXPECT_EQ(pre->GetValue(), 5) << "kept until the combo itself changes";
  // The click switches to the older path, where the same combo is refilled to show the number of
  // backbuffers. From here on its items have another meaning and are stored in another value.
  ASSERT_TRUE(Click<CheckBox>(d, "NewWindowedPathCheck"));
  EXPECT_EQ(combo.Count(), 8);
  EXPECT_EQ(combo.Text(), L"3");
  EXPECT_EQ(d->Ctl<Label>("WindowedComboLabel").Caption(), L"how many backbuffers shall be used:");
  // For backbuffers the items count up from 1, so item 4 stores 5. On the other path the same item
  // stands for 6 frames, as the end of this block shows.
  ASSERT_TRUE(UiDriver::Select(combo, 4));
  EXPECT_EQ(Int(f.get(), "backbufferCount"), 5);
  EXPECT_EQ(Bool(f.get(), "oldWindowedPath"), 1);
  ASSERT_TRUE(Click<CheckBox>(d, "NewWindowedPathCheck"));
  ASSERT_TRUE(UiDriver::Select(combo, 4));
  EXPECT_EQ(pre->GetValue(), 6);
  // Each path keeps its own number, so choosing a frame count must not touch the backbuffer count
  // chosen before.
  EXPECT_EQ(Int(f.get(), "backbufferCount"), 5);

  // The exclusive page switches the options of the older path off whenever it writes.
  ZetPtr<IFolder> excl = Folder(L"exclusiveSettings");
  // Set after the dialog is open but before the page is selected, so the page loads with the
  // option on. Showing the page leaves it on, and the first write, caused here by the seek bar
  // box, clears it.
  ZetCast<IBooleanValue>(excl->FindValue("avoidGlitches", false))->SetValue(true);
  ASSERT_TRUE(Select(d, excl.get()));
  EXPECT_EQ(Bool(excl.get(), "avoidGlitches"), 1);
  ASSERT_TRUE(Click<CheckBox>(d, "SeekbarCheck"));
  EXPECT_EQ(Bool(excl.get(), "avoidGlitches"), 0);
  EXPECT_EQ(Bool(excl.get(), "enableSeekbar"), 0);
}

TEST_F(OptionPagesTest, KeyboardAcceleratorsDoNotClashOnAPage) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  for (const PageCase& p : kPages) {
    ASSERT_TRUE(Select(d, Folder(p.folder).get())) << p.page;
    const Control* page = d->Page(p.page);
    // Maps each accelerator letter to the name of the first control that uses it, and starts empty
    // for each page, so the same letter may be used on different pages.
    std::map<wchar_t, std::string> seen;
    for (const auto& c : d->Controls()) {
      bool onPage = false;
      // Walks up the chain of parents, because controls may sit in group boxes or panels and not
      // directly on the page. The walk stops as soon as the page is met.
      for (const Control* q = c.get(); q && !onPage; q = q->Parent()) onPage = q == page;
      // The page itself passes the walk above and is left out here, as its caption is not an
      // accelerator within the page. Hidden controls are left out too.
      if (!onPage || c.get() == page || !c->Visible()) continue;
      const std::wstring caption = c->Caption();
      const size_t amp = caption.find(L'&');
      if (amp == std::wstring::npos || amp + 1 >= caption.size()) continue;
      // Accelerators do not depend on case, so letters are compared in lower case.
      const wchar_t key = towlower(caption[amp + 1]);
      // emplace refuses a letter that is already present and keeps the earlier name. The message
      // can therefore name both controls, and its lookup finds an existing entry.
      EXPECT_TRUE(seen.emplace(key, c->Name()).second)
          << p.page << ": " << c->Name() << " and " << seen[key] << " share '" << char(key) << "'";
    }
    // Makes sure that the loop really found accelerators. If the parent walk or the visibility
    // test let nothing through, the clash check would pass without comparing anything.
    EXPECT_GT(seen.size(), 2u) << p.page;
  }
}
