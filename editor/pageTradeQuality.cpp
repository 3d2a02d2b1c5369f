// Trade-quality page (folder "tradeQuality"): switches that give up quality for speed.
#include "optionPages.h"

namespace {

// Runs a page of check boxes from one table: the build step creates a box per row, the load step
// sets it from the settings folder, and the write step stores it back. All three walk kTrades, so
// names and ids cannot drift apart and a new switch needs only a new row. The box name links the
// steps, since load and write look the control up by it, so the page has to be built first.
struct TTrade {
  const char* box;
  const char* id;
  const wchar_t* caption;
  bool missing;
};
constexpr TTrade kTrades[] = {
    {"NoAnglesCheck", "noGradientAngles", L"don't analyze gradient &angles for debanding", true},
    {"GammaBlendingCheck", "gammaBlending", L"don't use &linear light for smooth motion frame blending", false},
    {"GammaDitherCheck", "gammaDithering", L"don't use linear light for &dithering", true},
    {"HalfDxvaCheck", "halfDxvaDeintFramerate", L"use &half frame rate for DXVA deinterlacing", false},
    {"TenBitChromaCheck", "10bitChroma", L"use 10-bit &chroma buffer instead of 16-bit", false},
    {"TenBitLumaCheck", "10bitLuma", L"use 10-bit &image buffer instead of 16-bit", false},
    {"CustomShaders16fCheck", "customShaders16f", L"run custom pixel shaders in 16-bit &float instead of 32-bit", true},
    {"CustomShadersTvCheck", "customShadersTv", L"run custom pixel shaders in &video levels instead of PC levels",
     false},
    {"FastSubtitlesCheck", "fastSubtitles", L"render &subtitles faster, with lower quality", true},
    {"DxvaChromaWhenDecodeCheck", "dxvaChromaWhenDecode", L"let DXVA upscale chroma when d&ecoding with DXVA", true},
    {"DxvaChromaWhenDeintCheck", "dxvaChromaWhenDeint", L"let DXVA upscale chroma when deinterlacing &with DXVA", true},
    {"DxvaTrustMatrixCheck", "dxvaTrustMatrix", L"&trust the color matrix of DXVA processing", false},
    {"MayLoseBtbCheck", "mayLoseBtb", L"may lose &BTB and WTW if that improves performance", false},
    {"DontRerenderFadeCheck", "dontRerenderFades", L"don't &rerender frames when a fade in/out is detected", true},
    {"DownscalePathCheck", "downscalePath", L"use a faster d&ownscaling path", true},
    {"DumbToneMappingCheck", "dumbToneMapping", L"use si&mple tone mapping for HDR content", true},
};

}  // namespace

void BuildTradeQualityTab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "TradeQualityLabel", L"trade quality for performance:", 16, 8);
  int y = 28;
  // Row i lands at y = 28 + 21 * i, so the first box sits at 28 and the sixteenth at 343; the
  // order of the table is the order on screen.
  for (const TTrade& t : kTrades) {
    AddCheck(f, &page, t.box, t.caption, 24, y, 447);
    y += 21;
  }
}

void LoadTradeQualityTab(TFRaveloSettings& f, IFolder* folder) {
  for (const TTrade& t : kTrades) LoadCheck(f.Ctl<CheckBox>(t.box), folder, t.id, t.missing);
  // Comes after the last box is set, and uses the page name that the write step passes to
  // PageChangedSinceLoad.
  RememberLoadedPage(f, "TradeQualityTab");
}

void WriteTradeQualityTab(TFRaveloSettings& f, IFolder* folder) {
  if (!PageChangedSinceLoad(f, "TradeQualityTab")) return;
  for (const TTrade& t : kTrades) WriteCheck(f.Ctl<CheckBox>(t.box), folder, t.id);
}
