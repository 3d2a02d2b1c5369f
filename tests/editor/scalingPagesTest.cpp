// The three scaling pages: stored algorithm texts to radio and variant and back, the family
// memories, the doubling settings of the image upscaling page, their enabling and the bars.
#include "editorFixture.h"
#include "scalingFamilies.h"

namespace {

// Ties a settings folder to the string value in it that holds the algorithm, and to the control
// that lists the variants of the chosen family.
struct PageOf {
  const wchar_t* folder;
  const char* value;
  const char* combo;
};
constexpr PageOf kChroma{L"chromaUp", "chromaUp", "CScalingParamsCombo"};
constexpr PageOf kUp{L"lumaUp", "lumaUp", "UScalingParamsCombo"};
constexpr PageOf kDown{L"lumaDown", "lumaDown", "DScalingParamsCombo"};

// Looks only in f itself, so the caller must pass the folder that holds the value. SetValue can
// refuse a text outside the value's range, and then the test data is wrong rather than the page.
void SetText(IFolder* f, const char* id, const wchar_t* text) {
  auto v = ZetCast<IStringValue>(f->FindValue(id, false));
  ASSERT_TRUE(v) << id;
  ASSERT_TRUE(v->SetValue(text)) << id << " refuses the text";
}

}  // namespace

class ScalingPagesTest : public EditorTest {
 protected:
  // Shows the page of a folder afresh (another folder first, so that it really loads).
  void Show(TFRaveloSettings* d, const wchar_t* folder) {
    ASSERT_TRUE(Select(d, Folder(L"dithering").get()));
    ASSERT_TRUE(Select(d, Folder(folder).get()));
  }
  // A change somewhere else on the page: the page then writes everything it shows.
  static void ChangeSomethingElse(TFRaveloSettings* d) {
    // AnyChange on an untouched page leaves the stored text alone. Setting this flag first is what
    // makes the same call write the page.
    d->FLoadedPageChanged = true;
    d->AnyChange(nullptr);
  }
};

// Each row goes from tree to controls and back. Several stored names are aliases that the page
// replaces on writing: Nnedi64 becomes VQKAntiAliasHigh and Bicubic50 becomes Catmull-Rom. The
// result can depend on the page: Nearest Neighbor survives on the chroma page but turns into
// Bilinear on the image upscaling page.
TEST_F(ScalingPagesTest, StoredTextsShowTheirFamilyAndVariantAndAreWrittenBackAsThePageWritesThem) {
  struct Case {
    const PageOf* page;
    const wchar_t* stored;
    const char* radio;
    const wchar_t* item;  // nullptr: the parameter list is empty and disabled
    const wchar_t* written;
  } cases[] = {
      {&kChroma, L"VQKSharpHigh", "CVQKRadio", L"Sharp, high quality", L"VQKSharpHigh"},
      {&kChroma, L"Nnedi64", "CVQKRadio", L"Anti-Alias, high quality", L"VQKAntiAliasHigh"},
      {&kChroma, L"Nedi", "CVQKRadio", L"Anti-Alias, medium quality", L"VQKAntiAliasMed"},
      {&kChroma, L"Bicubic50", "CCubicRadio", L"Bicubic50 / Catmull-Rom", L"Catmull-Rom"},
      {&kChroma, L"SuperXbr125", "CSuperXbrRadio", L"sharpness: 125", L"SuperXbr125"},
      {&kChroma, L"ReconSharpDenoise", "CReconRadio", L"sharp AR", L"ReconSharpDenoise"},
      {&kChroma, L"BilateralOld", "CBilateralRadio", L"old", L"BilateralOld"},
      {&kChroma, L"Lanczos4", "CLanczosRadio", L"4 taps", L"Lanczos4"},
      {&kChroma, L"Nearest Neighbor", "CNearestNeighborRadio", nullptr, L"Nearest Neighbor"},
      {&kChroma, L"Jinc3", "CJincRadio", nullptr, L"Jinc3"},
      {&kUp, L"NNEDI3", "UVQKAntiAliasRadio", nullptr, L"VQKAntiAlias"},
      {&kUp, L"Nearest Neighbor", "UBilinearRadio", nullptr, L"Bilinear"},
      {&kUp, L"Dxva", "UDXVARadio", nullptr, L"Dxva"},
      {&kUp, L"Spline64", "USplineRadio", L"4 taps", L"Spline64"},
      {&kUp, L"SoftCubic70", "UCubicRadio", L"SoftCubic70", L"SoftCubic70"},
      {&kUp, L"SuperXbr", "USuperXbrRadio", nullptr, L"SuperXbr"},
      {&kDown, L"SSIM2D75", "DSSimRadio", L"2D - strength: 75%", L"SSIM2D75"},
      {&kDown, L"Mitchell-Netravali", "DCubicRadio", L"Mitchell-Netravali", L"Mitchell-Netravali"},
      {&kDown, L"Dxva", "DDXVARadio", nullptr, L"Dxva"},
      {&kDown, L"Lanczos3", "DLanczosRadio", L"3 taps", L"Lanczos3"},
  };
  // One dialog serves the whole table, so a row also proves that nothing of the previous family is
  // left in the controls, such as list items where the parameter list must be empty.
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  for (const Case& c : cases) {
    // The wide text is narrowed character by character, which is enough for these plain ASCII
    // names.
    SCOPED_TRACE(testing::Message() << c.page->value << " " << std::string(c.stored, c.stored + wcslen(c.stored)));
    ZetPtr<IFolder> f = Folder(c.page->folder);
    SetText(f.get(), c.page->value, c.stored);
    Show(d, c.page->folder);
    EXPECT_TRUE(d->Ctl<RadioButton>(c.radio).Checked());
    auto& combo = d->Ctl<ComboBox>(c.page->combo);
    if (c.item) {
      EXPECT_TRUE(combo.Enabled());
      EXPECT_EQ(combo.Text(), c.item);
    } else {
      // Families without variants must leave the list both disabled and empty.
      EXPECT_FALSE(combo.Enabled());
      EXPECT_EQ(combo.Count(), 0);
    }
    // Untouched, the page leaves the stored text as it is; any change writes the page's text.
    d->AnyChange(nullptr);
    // Merely looking at a page must not replace an alias, or browsing through the folders would
    // count as a change.
    EXPECT_EQ(Text(f.get(), c.page->value), c.stored);
    ChangeSomethingElse(d);
    EXPECT_EQ(Text(f.get(), c.page->value), c.written);
  }
}

// The page keeps one variant per family. The memory of the shown family comes from the algorithm
// text, that of the others from their last-used values.
TEST_F(ScalingPagesTest, EachFamilyRemembersItsVariantAndTheLastUsedValuesKeepThem) {
  ZetPtr<IFolder> f = Folder(L"lumaDown");
  SetText(f.get(), "lumaDown", L"Bicubic75");
  SetText(f.get(), "lumaDownLastLanczos", L"8");
  TFRaveloSettings* d = Open("127.0.0.1", "scalingParent\\lumaDown");
  ASSERT_TRUE(d);
  ASSERT_EQ(ShownPage(d), "DownscaleTab");
  auto& combo = d->Ctl<ComboBox>("DScalingParamsCombo");
  EXPECT_EQ(combo.Text(), L"Bicubic75");
  // A Lanczos memory of "8" names no item: the list shows "3 taps" and the memory stays.
  ASSERT_TRUE(Click<RadioButton>(d, "DLanczosRadio"));
  EXPECT_EQ(combo.Text(), L"3 taps");
  EXPECT_EQ(Text(f.get(), "lumaDown"), L"Lanczos3");
  EXPECT_EQ(Text(f.get(), "lumaDownLastLanczos"), L"8");
  // Only a real choice replaces the memory that named no item. Item 1 stands for 4 taps, so "8"
  // becomes "4".
  ASSERT_TRUE(UiDriver::Select(combo, 1));
  EXPECT_EQ(Text(f.get(), "lumaDownLastLanczos"), L"4");
  // Coming back to the cubic family restores Bicubic75, although the algorithm text has meanwhile
  // been overwritten with Lanczos3.
  ASSERT_TRUE(Click<RadioButton>(d, "DCubicRadio"));
  EXPECT_EQ(combo.Text(), L"Bicubic75");
  EXPECT_EQ(Text(f.get(), "lumaDown"), L"Bicubic75");
  EXPECT_EQ(Text(f.get(), "lumaDownLastCubic"), L"Bicubic75");
  // Writing the cubic choice must leave the memories of the other families alone.
  EXPECT_EQ(Text(f.get(), "lumaDownLastLanczos"), L"4");
  // SSIM's memory comes from its last-used value; the anti-bloating box follows the family.
  EXPECT_FALSE(d->Ctl<CheckBox>("DAntiBloatingCheck").Enabled());
  ASSERT_TRUE(Click<RadioButton>(d, "DSSimRadio"));
  EXPECT_EQ(combo.Text(), L"1D - strength: 100%");
  EXPECT_TRUE(d->Ctl<CheckBox>("DAntiBloatingCheck").Enabled());
  // Family and variant are joined into one text: SSIM, 1D and 100 give SSIM1D100.
  EXPECT_EQ(Text(f.get(), "lumaDown"), L"SSIM1D100");
}

// chromaUp and chromaUpLastCubic disagree on purpose. The algorithm text decides for the family it
// names, and the last-used value must not override it.
TEST_F(ScalingPagesTest, AnAlgorithmTextKeepsItsVariantWhileTheLastUsedValueNamesAnother) {
  ZetPtr<IFolder> f = Folder(L"chromaUp");
  SetText(f.get(), "chromaUp", L"Mitchell-Netravali");
  SetText(f.get(), "chromaUpLastCubic", L"Bicubic60");
  SetText(f.get(), "chromaUpLastBilateral", L"sharp");
  TFRaveloSettings* d = Open("127.0.0.1", "scalingParent\\chromaUp");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Ctl<ComboBox>("CScalingParamsCombo").Text(), L"Mitchell-Netravali");
  // The box has nothing to do with the algorithm, but its change writes the whole page. That
  // brings the stale cubic memory Bicubic60 into line with the shown Mitchell-Netravali.
  ASSERT_TRUE(Click<CheckBox>(d, "CSuperResCheck"));
  EXPECT_EQ(Text(f.get(), "chromaUp"), L"Mitchell-Netravali");
  EXPECT_EQ(Text(f.get(), "chromaUpLastCubic"), L"Mitchell-Netravali");
  EXPECT_TRUE(d->Ctl<UpDown>("CSuperResStrengthUpDown").Enabled());
  // The stored text does not name this family, so here the last-used value counts: "sharp" selects
  // the item, and the algorithm is written as BilateralSharp.
  ASSERT_TRUE(Click<RadioButton>(d, "CBilateralRadio"));
  EXPECT_EQ(d->Ctl<ComboBox>("CScalingParamsCombo").Text(), L"sharp");
  EXPECT_EQ(Text(f.get(), "chromaUp"), L"BilateralSharp");
  // The schema's range of the last-used VQK value admits none of the texts the page writes.
  ASSERT_TRUE(Click<RadioButton>(d, "CVQKRadio"));
  ASSERT_TRUE(UiDriver::Select(d->Ctl<ComboBox>("CScalingParamsCombo"), 13));
  EXPECT_EQ(Text(f.get(), "chromaUp"), L"VQKSharpMed");
  // The algorithm itself is stored, but its last-used value refuses the new text and keeps what it
  // had.
  EXPECT_EQ(Text(f.get(), "chromaUpLastVQK"), L"low");
}

TEST_F(ScalingPagesTest, AntiRingingIsOfferedPerFamilyAndKeepsItsStateWhileDisabled) {
  struct Case {
    const char* radio;
    bool offered;
  } cases[] = {
      {"CNearestNeighborRadio", false}, {"CBilinearRadio", false}, {"CCubicRadio", true},      {"CLanczosRadio", true},
      {"CSplineRadio", true},           {"CJincRadio", true},      {"CBilateralRadio", false}, {"CReconRadio", false},
      {"CSuperXbrRadio", true},         {"CVQKRadio", false}};
  ZetPtr<IFolder> f = Folder(L"chromaUp");
  TFRaveloSettings* d = Open("127.0.0.1", "scalingParent\\chromaUp");
  ASSERT_TRUE(d);
  // The box is ticked once, before the loop. From then on only the family changes, so a lost tick
  // could come only from switching families.
  ASSERT_TRUE(Click<CheckBox>(d, "CAntiRingingCheck"));
  for (const Case& c : cases) {
    ASSERT_TRUE(Click<RadioButton>(d, c.radio)) << c.radio;
    EXPECT_EQ(d->Ctl<CheckBox>("CAntiRingingCheck").Enabled(), c.offered) << c.radio;
    EXPECT_TRUE(d->Ctl<CheckBox>("CAntiRingingCheck").Checked()) << c.radio;
    // The stored value stays on even for a family that does not offer the option, so going back to
    // one that does finds the old choice.
    EXPECT_EQ(Bool(f.get(), "chromaAntiRinging"), 1) << c.radio;
  }
  // Without the value (an older renderer) the box stays disabled for every family.
  ZetPtr<IFolder> tree =
      ParseTree(L"[folder\\root\\root\\\\0\\0\\]\n[folder\\chromaUp\\chroma\\ChromaScaleTab\\1\\1\\help]\n"
                L"<string\\chromaUp\\c\\help\\Lanczos3\\\\\\Bicubic60>\n[/folder]\n[/folder]");
  ASSERT_TRUE(tree);
  // The second dialog gets its own tree, whose chroma folder holds the algorithm text but no
  // chromaAntiRinging.
  TFRaveloSettings* old = Open("127.0.0.2", "chromaUp", tree);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->Ctl<RadioButton>("CLanczosRadio").Checked());
  // Lanczos offers the option in the table above, so the box is disabled here because the value is
  // absent and not because of the family.
  EXPECT_FALSE(old->Ctl<CheckBox>("CAntiRingingCheck").Enabled());
  EXPECT_FALSE(old->Ctl<CheckBox>("CAntiRingingCheck").Checked());
}

TEST_F(ScalingPagesTest, DoublingFamiliesShowTheirOwnSettingsAndKeepThemInStep) {
  ZetPtr<IFolder> f = Folder(L"lumaUp");
  SetText(f.get(), "lumaUp", L"VQKAntiAlias");
  SetText(f.get(), "lumaUpVqkLumaQuadQuality", L"4xhigh");
  SetText(f.get(), "lumaUpSuperXbrDoubleAlgo", L"50");
  TFRaveloSettings* d = Open("127.0.0.1", "scalingParent\\lumaUp");
  ASSERT_TRUE(d);
  // The families share these three lists. Their items and selection are exchanged when the family
  // changes, so the references stay good while the counts below differ.
  auto& doubling = d->Ctl<ComboBox>("ULumaDoublingCombo");
  auto& quad = d->Ctl<ComboBox>("ULumaQuadCombo");
  auto& chroma = d->Ctl<ComboBox>("UChromaCombo");
  EXPECT_TRUE(d->Ctl<Panel>("UDoublerPanel").Visible());
  EXPECT_FALSE(d->Ctl<Panel>("ULinearPanel").Visible());
  // A direct quadrupling quality shows as the same quality of the anti-alias list.
  EXPECT_EQ(quad.Count(), 6);
  EXPECT_EQ(quad.Text(), L"high");
  EXPECT_EQ(doubling.Text(), L"medium");
  EXPECT_FALSE(chroma.Enabled());
  // The forced write turns the stored 4xhigh into 2xhigh, since the anti-alias list has no
  // separate item for direct quadrupling.
  d->FLoadedPageChanged = true;
  d->AnyChange(nullptr);
  EXPECT_EQ(Text(f.get(), "lumaUpVqkLumaQuadQuality"), L"2xhigh");

  // The second doubling step never has a higher quality than the first; chroma follows too.
  ASSERT_TRUE(Click<RadioButton>(d, "UVQKSharpRadio"));
  // The sharp family has a longer list of second steps, 10 items instead of 6, so the same index
  // need not mean the same quality in both.
  EXPECT_EQ(quad.Count(), 10);
  // The first step is raised before the second, because a lower doubling quality would cap the
  // choices made next.
  ASSERT_TRUE(UiDriver::Select(doubling, 3));
  EXPECT_TRUE(chroma.Enabled());
  ASSERT_TRUE(UiDriver::Select(chroma, 3));
  ASSERT_TRUE(UiDriver::Select(quad, 5));
  EXPECT_EQ(quad.ItemIndex(), 5) << "very high doubling allows any second step";
  EXPECT_EQ(chroma.ItemIndex(), 3);
  // Lowering the first step drags the others down. Doubling item 0 is "low" and quadrupling item 2
  // is "2xlow", so the second step falls from item 5 to 2, and chroma falls from 3 to 0 and is
  // locked.
  ASSERT_TRUE(UiDriver::Select(doubling, 0));
  EXPECT_EQ(quad.ItemIndex(), 2);
  EXPECT_EQ(chroma.ItemIndex(), 0);
  EXPECT_FALSE(chroma.Enabled());
  EXPECT_EQ(Text(f.get(), "lumaUp"), L"VQKSharp");
  EXPECT_EQ(Text(f.get(), "lumaUpVqkLumaDoubleQuality"), L"low");
  EXPECT_EQ(Text(f.get(), "lumaUpVqkLumaQuadQuality"), L"2xlow");
  // "disabled" quadrupling disables when to quadruple, which keeps its item.
  ASSERT_TRUE(UiDriver::Select(quad, 1));
  // Only the enabling changes. The selection is kept for the time when quadrupling is switched on
  // again.
  EXPECT_FALSE(d->Ctl<ComboBox>("UActivateQuadCombo").Enabled());
  EXPECT_EQ(d->Ctl<ComboBox>("UActivateQuadCombo").ItemIndex(), 0);

  // super-xbr shows its own memories and back again the VQK ones.
  ASSERT_TRUE(Click<RadioButton>(d, "USuperXbrRadio"));
  // The text comes from the 50 stored before opening, not from the doubling quality just used by
  // VQK.
  EXPECT_EQ(doubling.Text(), L"sharpness: 50");
  EXPECT_EQ(chroma.ItemIndex(), 0);
  EXPECT_FALSE(chroma.Enabled()) << "super-xbr has no chroma choice";
  ASSERT_TRUE(UiDriver::Select(doubling, 5));
  EXPECT_EQ(Text(f.get(), "lumaUpSuperXbrDoubleAlgo"), L"150");
  ASSERT_TRUE(Click<RadioButton>(d, "UVQKSharpRadio"));
  // Editing the super-xbr sharpness to 150 has not touched the VQK settings: low doubling and
  // disabled quadrupling are both back.
  EXPECT_EQ(doubling.Text(), L"low");
  EXPECT_EQ(quad.ItemIndex(), 1);
  // The direct families use the other panel.
  ASSERT_TRUE(Click<RadioButton>(d, "UDXVARadio"));
  EXPECT_FALSE(d->Ctl<Panel>("UDoublerPanel").Visible());
  EXPECT_TRUE(d->Ctl<Panel>("ULinearPanel").Visible());
  EXPECT_FALSE(d->Ctl<CheckBox>("USigmoidalLightCheck").Enabled());
  EXPECT_EQ(Text(f.get(), "lumaUp"), L"Dxva");
}

// A stored strength that matches no item moves up to the next one rather than to the nearest: 110
// lies closer to 100 but shows 125, and 76 shows 100. An exact match such as 150 stays.
TEST_F(ScalingPagesTest, DownscalingEnablingAndTheAntiBloatingStrengths) {
  struct Case {
    int stored;
    const wchar_t* shown;
    int written;
  } cases[] = {{110, L"strength: 125%", 125},
               {1, L"strength: 25%", 25},
               {76, L"strength: 100%", 100},
               {150, L"strength: 150%", 150}};
  ZetPtr<IFolder> f = Folder(L"lumaDown");
  auto strength = ZetCast<IIntegerValue>(f->FindValue("ssimABStrength", false));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  for (const Case& c : cases) {
    ASSERT_TRUE(strength->SetValue(c.stored));
    Show(d, L"lumaDown");
    EXPECT_EQ(d->Ctl<ComboBox>("DAntiBloatingCombo").Text(), c.shown) << c.stored;
    // The rounded strength reaches the tree only with a write. Showing the page does not store it.
    ChangeSomethingElse(d);
    EXPECT_EQ(strength->GetValue(), c.written) << c.stored;
  }
  ASSERT_TRUE(Click<CheckBox>(d, "DAntiRingingCheck"));
  EXPECT_TRUE(d->Ctl<ComboBox>("DAntiRingingCombo").Enabled());
  ASSERT_TRUE(Click<RadioButton>(d, "DBilinearRadio"));
  EXPECT_FALSE(d->Ctl<CheckBox>("DAntiRingingCheck").Enabled());
  EXPECT_FALSE(d->Ctl<CheckBox>("DLinearLightCheck").Enabled());
  EXPECT_TRUE(d->Ctl<ComboBox>("DAntiRingingCombo").Enabled()) << "follows the box's state, not its enabling";
  // Disabling the box for the bilinear family leaves both its tick and the stored value on.
  EXPECT_EQ(Bool(f.get(), "lumaDownAntiRinging"), 1);
}

TEST(ScalingBars, BarGeometryAndValuesOfEachFamily) {
  // A bar value counts in thousandths of the width and is rounded: 375 * 197 / 1000 is 73.875, so
  // the bar ends at 74.
  EXPECT_EQ(BarEnd(375, 197), 74);
  EXPECT_EQ(BarEnd(1000, 197), 197);
  EXPECT_EQ(BarEnd(0, 197), 0);
  // The background moves by 8 per channel. White has no room upwards and goes down to 247, while
  // 8, 40, 40 goes up. In the third colour 250 has no room above and 4 none below, so it stays as
  // it is.
  EXPECT_EQ(ShiftedBarBackground(RGB(255, 255, 255)), RGB(247, 247, 247));
  EXPECT_EQ(ShiftedBarBackground(RGB(8, 40, 40)), RGB(16, 48, 48));
  EXPECT_EQ(ShiftedBarBackground(RGB(4, 250, 40)), RGB(4, 250, 40));
  // item is the index in the variant list, with -1 for no selection, and ar is the state of
  // anti-ringing. The five bars are given in thousandths, from top to bottom.
  struct Case {
    TScaling family;
    int item;
    bool ar;
    TBars bars;
  } cases[] = {
      {TScaling::NearestNeighbor, 0, true, {750, 0, 1000, 0, 0}},
      {TScaling::Bilinear, 0, false, {375, 300, 500, 0, 0}},
      {TScaling::Dxva, 0, true, {0, 0, 0, 0, 0}},
      {TScaling::Cubic, 0, true, {375, 100, 425, 10, 0}},
      {TScaling::Cubic, 6, false, {700, 0, 300, 800, 0}},
      {TScaling::Cubic, 11, true, {37, 900, 60, 0, 0}},
      {TScaling::Lanczos, 1, false, {675, 0, 100, 800, 0}},
      {TScaling::Lanczos, -1, true, {617, 0, 225, 40, 0}},
      {TScaling::Spline, 1, true, {587, 0, 255, 40, 0}},
      {TScaling::Jinc, 0, false, {534, 0, 30, 100, 0}},
      {TScaling::Recon, 3, true, {450, 10, 20, 75, 300}},
      {TScaling::Bilateral, 0, false, {450, 10, 20, 75, 300}},
      {TScaling::SuperXbr, 5, false, {720, 10, 25, 70, 150}},
  };
  for (const Case& c : cases) {
    const TBars b = SharedBars(c.family, c.item, c.ar);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.v[i], c.bars.v[i]) << int(c.family) << " item " << c.item << " row " << i;
  }
  // The VQK bars come from a function of their own, so the table above does not cover them.
  EXPECT_EQ(VqkBars(2).v[0], 760);
  EXPECT_EQ(VqkBars(3).v[2], 0);
}

TEST_F(ScalingPagesTest, TheBarsArePaintedRowByRowUpToTheirEnd) {
  ZetPtr<IFolder> f = Folder(L"lumaUp");
  SetText(f.get(), "lumaUp", L"Bilinear");
  TFRaveloSettings* d = Open("127.0.0.1", "scalingParent\\lumaUp");
  ASSERT_TRUE(d);
  auto& box = d->Ctl<PaintBox>("UScalingPaintBox");
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made to match the screen, because a new memory DC is monochrome and would yield
  // a bitmap without colours. Its height of 105 holds five rows of 21 pixels.
  HBITMAP bmp = CreateCompatibleBitmap(screen, 197, 105);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  // The bars are handed in directly and drawn into the test's own bitmap, so neither the page's
  // selection nor windows lying over the dialog can affect the pixels.
  PaintQualityBars(*d, box, dc, SharedBars(TScaling::Bilinear, 0, false));
  // Bilinear: sharpness 375 (x 0..73), aliasing 500 (0..98); ringing 0 draws no red at all.
  const COLORREF green = RGB(208, 240, 208), red = RGB(240, 208, 208);
  EXPECT_EQ(GetPixel(dc, 73, 19), green);
  EXPECT_NE(GetPixel(dc, 74, 19), green);
  // The third row starts at 2 * 21. A value of 500 gives 98.5, rounded to 99, so the last red
  // pixel is at x 98.
  EXPECT_EQ(GetPixel(dc, 98, 2 * 21 + 19), red);
  EXPECT_NE(GetPixel(dc, 99, 2 * 21 + 19), red);
  EXPECT_NE(GetPixel(dc, 0, 3 * 21 + 19), red);
  EXPECT_NE(GetPixel(dc, 0, 20), green) << "one pixel gap between rows";
  // The old bitmap must be selected back first, because GDI does not delete a bitmap that is still
  // selected into a DC.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}
