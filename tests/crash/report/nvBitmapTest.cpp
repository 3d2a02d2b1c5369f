/*
 * Checks bitmaps from creation to file: PNG and BMP output, loading, zooming and screen capture.
 * Picture paints a bitmap from a colour function, the bitmap encodes itself, and DecodePng turns
 * the PNG back into palette indices that PaletteColour and PixelAt let a test compare with the
 * source pixels. The helpers count y from the top, although the pixels lie in memory bottom row
 * first. The gray formats rewrite the bitmap itself, so it matters whether pixels are read before
 * or after AsPngStr. The last test leaves files on disk for a separate script.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <set>

#include "testSupport.h"
#include "zetNVBitmap.h"

using namespace testsupport;

namespace {

// A PNG read back with zlib's own CRC and inflate, independent of the writer's helpers.
struct TDecodedPng {
  // Stays false on each early return of DecodePng, so the other fields count only once this is
  // true.
  bool ok = false;
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0;
  std::string palette;
  std::vector<std::vector<uint8_t>> rows;  // palette indices, top row first
  std::vector<std::string> chunks;
};

// Big-endian, as PNG stores its numbers. The casts to uint8_t keep a negative char from spreading
// sign bits; the caller must ensure that four bytes exist at the position.
uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

// Walks the chunks, checking each CRC and collecting the IDAT data, then inflates that as one
// stream and splits it into rows. It reads only what these tests need: palette images of 8 or 4
// bits, with filter type 0 on each row.
TDecodedPng DecodePng(const std::string& png) {
  TDecodedPng d;
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return d;
  std::string idat;
  // A chunk takes 12 bytes besides its data: length, name and CRC, 4 each. The loop therefore
  // needs at least 12 bytes left, and the next check makes sure the data fits as well.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = Be32(png, at);
    if (at + 12 + len > png.size()) return d;
    const std::string name = png.substr(at + 4, 4), data = png.substr(at + 8, len);
    // The CRC covers the name and the data but not the length, hence the start at +4 and the 4
    // extra bytes.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4));
    if (crc != Be32(png, at + 8 + len)) return d;
    d.chunks.push_back(name);
    if (name == "IHDR") {
      d.width = Be32(data, 0);
      d.height = Be32(data, 4);
      d.depth = uint8_t(data[8]);
      d.colourType = uint8_t(data[9]);
    } else if (name == "PLTE") {
      d.palette = data;
    } else if (name == "IDAT") {
      // The data may be spread over several IDAT chunks that form a single zlib stream, so nothing
      // can be inflated before the loop ends.
      idat += data;
    }
    at += 12 + len;
  }
  // One filter byte, then the pixels; at 4 bits an odd width rounds up to a whole byte. Width 5
  // gives 1 + 3 = 4 bytes, width 16 gives 1 + 8 = 9.
  const size_t rowBytes = 1 + (d.depth == 8 ? d.width : (d.width + 1) / 2);
  std::string raw(rowBytes * d.height, '\0');
  // Goes in as the room available and comes back as the size inflated. Too much data makes
  // uncompress fail, and too little shows in the comparison of the lengths.
  uLongf rawLen = uLongf(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLen, reinterpret_cast<const Bytef*>(idat.data()),
                 uLong(idat.size())) != Z_OK ||
      rawLen != raw.size())
    return d;
  for (uint32_t y = 0; y < d.height; ++y) {
    const uint8_t* r = reinterpret_cast<const uint8_t*>(raw.data()) + y * rowBytes;
    // Any other filter type would need the row to be rebuilt from its neighbours before its bytes
    // were indices.
    if (r[0] != 0) return d;
    std::vector<uint8_t> row;
    // At 4 bits the left pixel of a pair sits in the high nibble: byte 0x3A holds index 3 for even
    // x and 10 for the odd x after it.
    for (uint32_t x = 0; x < d.width; ++x)
      row.push_back(d.depth == 8 ? r[1 + x] : (x % 2 ? r[1 + x / 2] & 15 : r[1 + x / 2] >> 4));
    if (d.depth == 4 && d.width % 2 && (r[rowBytes - 1] & 15)) return d;  // padding nibble must be 0
    d.rows.push_back(row);
  }
  d.ok = true;
  return d;
}

// Fills a bitmap from a function of (x, y) with y counted from the top; returns 0xRRGGBB.
ZetPtr<INVBitmap> Picture(int w, int h, const std::function<uint32_t(int, int)>& colour) {
  auto bmp = NewBitmap(w, h);
  if (!bmp) return bmp;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      // Rows are stored bottom up, 4 bytes a pixel without padding. In a 7 x 3 picture, (0, 0)
      // lies at (2 * 7 + 0) * 4 = byte 56.
      uint8_t* p = bmp->Bits() + (size_t(h - 1 - y) * w + x) * 4;
      // Stored as blue, green, red. The fourth byte gets a nonzero filler, which PixelAt ignores.
      p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = 0x5A;
    }
  return bmp;
}

uint32_t PixelAt(const ZetPtr<INVBitmap>& bmp, int x, int y) {
  const uint8_t* p = bmp->Bits() + (size_t(bmp->GetHeight() - 1 - y) * bmp->GetWidth() + x) * 4;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The palette holds 3 bytes an entry in the order red, green, blue, the reverse of the bitmap's.
// The index must lie within the palette that was read.
uint32_t PaletteColour(const TDecodedPng& d, int index) {
  return uint32_t(uint8_t(d.palette[index * 3])) << 16 | uint32_t(uint8_t(d.palette[index * 3 + 1])) << 8 |
         uint8_t(d.palette[index * 3 + 2]);
}

// A fixed hash of the position, not a random source: two pictures of the same size are identical,
// which lets a test compare the output of one with that of another.
uint32_t Noise(int x, int y) {
  uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  v ^= v >> 13;
  return (v * 2246822519u) & 0xFFFFFF;
}

}  // namespace

TEST(NVBitmapPng, OneColourGivesItsColourFirstAndBlackRest) {
  auto bmp = Picture(7, 3, [](int, int) { return 0x336699u; });
  const TDecodedPng d = DecodePng(bmp->AsPngStr(pf256Colors));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ((std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}), d.chunks);
  EXPECT_EQ(8, d.depth);
  EXPECT_EQ(3, d.colourType);
  // 256 entries of 3 bytes: the palette is written in full even for a single colour.
  ASSERT_EQ(768u, d.palette.size());
  EXPECT_EQ(0x336699u, PaletteColour(d, 0));
  for (int k = 1; k < 256; ++k) ASSERT_EQ(0u, PaletteColour(d, k)) << k;
  for (const auto& row : d.rows)
    for (uint8_t i : row) ASSERT_EQ(0, i);
}

TEST(NVBitmapPng, FewColoursComeBackExactlyTopRowFirst) {
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x102030};
  // Runs of four pixels, shifted by two colours from one row to the next. Row 0 starts with colour
  // 0 and row 8 with colour 16 % 6 = 4, so a picture written upside down would not match.
  auto bmp = Picture(33, 9, [&](int x, int y) { return colours[(x / 4 + y * 2) % 6]; });
  const TDecodedPng d = DecodePng(bmp->AsPngStr(pf256Colors));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(9u, d.rows.size());
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 33; ++x) ASSERT_EQ(PixelAt(bmp, x, y), PaletteColour(d, d.rows[y][x])) << x << "," << y;
}

TEST(NVBitmapPng, NoisyPictureMapsEachPixelToItsNearestEntry) {
  // 3072 pixels of noise hold far more colours than the palette has entries, so the result can
  // only be approximate.
  auto bmp = Picture(64, 48, Noise);
  const TDecodedPng d = DecodePng(bmp->AsPngStr(pf256Colors));
  ASSERT_TRUE(d.ok);
  std::set<int> used;
  for (const auto& row : d.rows) used.insert(row.begin(), row.end());
  EXPECT_GT(used.size(), 200u);  // the quantiser spreads its boxes over the colours present
  // The first pixel in memory (bottom left) decides its colour cell: check it by brute force.
  const uint32_t c = PixelAt(bmp, 0, 47);
  int best = 0, bestDiff = 1 << 30;
  for (int k = 0; k < 256; ++k) {
    const uint32_t p = PaletteColour(d, k);
    const int diff = std::abs(int(c >> 16) - int(p >> 16)) + std::abs(int(c >> 8 & 255) - int(p >> 8 & 255)) +
                     std::abs(int(c & 255) - int(p & 255));
    // The strict comparison keeps the lowest index when two entries are equally near.
    if (diff < bestDiff) bestDiff = diff, best = k;
  }
  // Row 47 counted from the top is the first row in memory.
  EXPECT_EQ(best, d.rows[47][0]);
}

TEST(NVBitmapPng, GraysAreFourBitPackedAndTurnTheBitmapGray) {
  struct {
    int width;
    size_t rowBytes;
  } cases[] = {{1, 2}, {2, 2}, {5, 4}, {16, 9}};
  for (const auto& c : cases) {
    auto bmp = Picture(c.width, 3, [](int x, int y) { return x * 0x203040u + y * 0x101010u; });
    const std::string png = bmp->AsPngStr(pf16Grays);
    const TDecodedPng d = DecodePng(png);
    ASSERT_TRUE(d.ok) << c.width;
    EXPECT_EQ(4, d.depth);
    ASSERT_EQ(48u, d.palette.size());
    for (int k = 0; k < 16; ++k) EXPECT_EQ(nvbitmap::kGrayLevels[k] * 0x010101u, PaletteColour(d, k));
    // Taken after the PNG, so it has to hold the gray pixels.
    const std::string bmpStr = bmp->AsBmpStr();
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint32_t p = PixelAt(bmp, x, y);
        ASSERT_EQ((p & 255) * 0x010101u, p) << "bitmap stays gray";
        // Nearest level, lowest index on a tie.
        int best = 0;
        for (int k = 1; k < 16; ++k)
          if (std::abs(int(p & 255) - nvbitmap::kGrayLevels[k]) < std::abs(int(p & 255) - nvbitmap::kGrayLevels[best]))
            best = k;
        ASSERT_EQ(best, d.rows[y][x]);
      }
    // Past the 54 header bytes the BMP is a plain copy of the pixel memory, fourth byte included.
    EXPECT_EQ(0, std::memcmp(bmpStr.data() + 54, bmp->Bits(), size_t(c.width) * 3 * 4));
  }
  // The gray formula itself: 77, 151 and 28 parts of red, green and blue.
  auto one = Picture(1, 1, [](int, int) { return 0xC86432u; });
  one->AsPngStr(pf16Grays);
  // 15400 + 15100 + 1400 = 31900, and shifted right by 8 that is 124. The three parts add up to
  // 256, so a pixel that is already gray keeps its value.
  EXPECT_EQ(uint32_t((200 * 77 + 100 * 151 + 50 * 28) >> 8) * 0x010101u, PixelAt(one, 0, 0));
}

TEST(NVBitmapPng, SizeFormatsFallBackToGrayOnlyWhenTheColourFileIsTooLarge) {
  // Small and flat: the colour file stays.
  auto flat = Picture(40, 40, [](int x, int) { return x < 20 ? 0xFF0000u : 0x00FF00u; });
  EXPECT_EQ(8, DecodePng(flat->AsPngStr(pf50kb)).depth);
  EXPECT_NE(0u, PixelAt(flat, 0, 0) & 0xFF0000) << "colour path leaves the pixels alone";
  // Noise of 300x300 packs far above 50 KB in colour: the smaller gray file wins.
  auto noisy = Picture(300, 300, Noise);
  const std::string colour = Picture(300, 300, Noise)->AsPngStr(pf256Colors);
  // 51200 is 50 * 1024. Should the noise ever pack below that, the fallback would not be
  // exercised, so the test stops here.
  ASSERT_GT(colour.size(), 51200u);
  const std::string small = noisy->AsPngStr(pf50kb);
  EXPECT_EQ(4, DecodePng(small).depth);
  EXPECT_LT(small.size(), colour.size());
  // pf256Colors never tries grays, whatever the size.
  EXPECT_EQ(8, DecodePng(Picture(300, 300, Noise)->AsPngStr(pf256Colors)).depth);
}

TEST(NVBitmapFiles, BmpRoundTripAndSavesThatLeaveNothingOnFailure) {
  const std::wstring dir = MakeTempDir(L"bitmap");
  auto bmp = Picture(13, 5, Noise);
  const std::string bmpStr = bmp->AsBmpStr();
  // 54 bytes of headers and 13 * 5 * 4 = 260 of pixels make 314. Rows of 4-byte pixels need no
  // padding.
  ASSERT_EQ(54u + 13 * 5 * 4, bmpStr.size());
  EXPECT_EQ("BM", bmpStr.substr(0, 2));
  uint32_t fileSize, offset;
  std::memcpy(&fileSize, bmpStr.data() + 2, 4);
  // Bytes 2 to 5 hold the file size and 10 to 13 the start of the pixels; they are copied because
  // neither position is aligned for a 32-bit read.
  std::memcpy(&offset, bmpStr.data() + 10, 4);
  EXPECT_EQ(bmpStr.size(), fileSize);
  EXPECT_EQ(54u, offset);
  ASSERT_TRUE(bmp->SaveBmp(dir + L"a.bmp"));
  auto back = LoadBitmapFromFile(dir + L"a.bmp");
  ASSERT_TRUE(back);
  ASSERT_EQ(13, back->GetWidth());
  ASSERT_EQ(5, back->GetHeight());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(PixelAt(bmp, x, y), PixelAt(back, x, y));

  EXPECT_TRUE(bmp->SavePng(dir + L"a.png", pf256Colors));
  EXPECT_FALSE(bmp->SavePng(dir + L"missing\\a.png", pf256Colors));
  EXPECT_FALSE(bmp->SaveBmp(dir + L"missing\\a.bmp"));
  // A failed save must not create the missing directory either.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"missing").c_str()));
  EXPECT_FALSE(LoadBitmapFromFile(dir + L"nothing.bmp"));
}

TEST(NVBitmapFiles, TopDownBmpLoadsUpright) {
  // 3 x 2, 24 bits, negative height: the first row in the file is the top row.
  std::string file("BM", 2);
  // Three pixels of 3 bytes make 9, padded to 12 because BMP rows end on a multiple of 4.
  const uint32_t rowBytes = 12, image = rowBytes * 2;
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) file += char(v >> (8 * i));
  };
  le(54 + image, 4), le(0, 4), le(54, 4);
  le(40, 4), le(3, 4), le(uint32_t(-2), 4), le(1, 2), le(24, 2), le(0, 4), le(image, 4), le(0, 16);
  // The six colours all differ, so swapped rows, swapped columns or exchanged channels would show.
  const uint32_t top[3] = {0xFF0000, 0x00FF00, 0x0000FF}, bottom[3] = {0x111111, 0x222222, 0x333333};
  for (const uint32_t* row : {top, bottom}) {
    for (int x = 0; x < 3; ++x) le(row[x], 3);
    le(0, 3);
  }
  const std::wstring path = MakeTempDir(L"topdown") + L"t.bmp";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(f, file.data(), DWORD(file.size()), &written, nullptr);
  CloseHandle(f);
  auto bmp = LoadBitmapFromFile(path);
  ASSERT_TRUE(bmp);
  ASSERT_EQ(3, bmp->GetWidth());
  ASSERT_EQ(2, bmp->GetHeight());
  // Where the system's loader keeps the pixels of a top-down file (Wine's hands back a black
  // one), they stand upright.
  if (PixelAt(bmp, 0, 0) || PixelAt(bmp, 0, 1)) {
    // Both colours in the left column are nonzero, so a loader that kept the pixels always gets
    // here.
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(top[x], PixelAt(bmp, x, 0));
      EXPECT_EQ(bottom[x], PixelAt(bmp, x, 1));
    }
  }
}

TEST(NVBitmapZoom, FitsTheBoxKeepingTheAspect) {
  struct {
    // The smaller of the two ratios sets the scale: 400 x 100 in 200 x 200 is halved to 200 x 50.
    // 1000 x 1 in 10 x 10 would come to a height of 0.01, which is held at 1.
    int w, h, boxW, boxH, wantW, wantH;
  } cases[] = {
      {400, 100, 200, 200, 200, 50},  {100, 400, 200, 200, 50, 200}, {300, 300, 200, 200, 200, 200},
      {100, 50, 400, 200, 400, 200},  {64, 48, 64, 48, 64, 48},      {1000, 1, 10, 10, 10, 1},
      {1, 1, 3, 3, 3, 3},             {5, 5, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    auto src = Picture(c.w, c.h, [](int, int) { return 0x4080C0u; });
    auto z = src->Zoom(c.boxW, c.boxH);
    ASSERT_TRUE(z) << c.w << "x" << c.h;
    EXPECT_EQ(c.wantW, z->GetWidth()) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    EXPECT_EQ(c.wantH, z->GetHeight()) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    // Even at an unchanged size, as with 64 x 48, the caller gets a bitmap of its own.
    EXPECT_NE(src.get(), z.get());
    // Enlarging, the weights sum to one exactly; reducing, they only approximate it (a sum of
    // samples of the filter), so a flat picture stays flat within a few levels.
    const int tolerance = (c.wantW < c.w || c.wantH < c.h) ? 8 : 2;
    for (int y = 0; y < z->GetHeight(); ++y)
      for (int x = 0; x < z->GetWidth(); ++x) {
        const uint32_t p = PixelAt(z, x, y);
        ASSERT_LE(std::abs(int(p >> 16) - 0x40), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(int(p >> 8 & 255) - 0x80), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(int(p & 255) - 0xC0), tolerance) << x << "," << y;
      }
  }
}

TEST(NVBitmapZoom, KeepsEdgesWhereTheyWereAndClipsOvershoot) {
  // Left half black, right half white, enlarged: the filter rings next to the edge, and the
  // ringing is clipped to 0..255 instead of wrapping round to the other end.
  auto src = Picture(20, 2, [](int x, int) { return x < 10 ? 0u : 0xFFFFFFu; });
  // Three times the size puts the edge at x = 30. The checks below leave out 26 to 33, four pixels
  // on either side, where the filter blends the halves.
  auto z = src->Zoom(60, 6);
  ASSERT_TRUE(z);
  for (int x = 0; x < 60; ++x) {
    const uint32_t p = PixelAt(z, x, 3);
    ASSERT_EQ((p & 255) * 0x010101u, p) << x;
    if (x < 26) {
      EXPECT_LE(p & 255, 8u) << x;
    }
    if (x >= 34) {
      EXPECT_GE(p & 255, 247u) << x;
    }
  }
  EXPECT_EQ(0u, PixelAt(z, 0, 0));
  EXPECT_EQ(0xFFFFFFu, PixelAt(z, 59, 5));
}

TEST(NVBitmapCanvas, RefusesSizesOutOfBounds) {
  EXPECT_FALSE(NewBitmap(0, 10));
  EXPECT_FALSE(NewBitmap(10, -1));
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; a size check done in that width would let
  // it through.
  EXPECT_FALSE(NewBitmap(65536, 65536));
  EXPECT_FALSE(NewBitmap(0x7FFFFFFF, 2));
  EXPECT_TRUE(NewBitmap(1, 1));
}

TEST(NVBitmapCapture, ScreenAndOwnWindows) {
  // Has to come before the test's own window is shown.
  EXPECT_FALSE(CaptureScreen(true)) << "no window of ours is visible";
  auto full = CaptureScreen(false);
  ASSERT_TRUE(full);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), full->GetWidth());
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), full->GetHeight());

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = CreateSolidBrush(RGB(200, 30, 60));
  wc.lpszClassName = L"NVBitmapCaptureTest";
  RegisterClassW(&wc);
  // A popup without a frame, so the captured size is exactly the 150 x 90 asked for; topmost keeps
  // ordinary windows from covering it.
  HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP, 100, 120, 150, 90, nullptr, nullptr,
                           wc.hInstance, nullptr);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  UpdateWindow(w);
  WaitFor([] { return false; }, 200);
  auto app = CaptureScreen(true);
  ASSERT_TRUE(app);
  EXPECT_EQ(150, app->GetWidth());
  EXPECT_EQ(90, app->GetHeight());
  // The brush colour 200, 30, 60 in hex, as PixelAt returns it with red on top.
  EXPECT_EQ(0xC81E3Cu, PixelAt(app, 75, 10));
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_FALSE(CaptureScreen(true)) << "minimised windows do not count";
  DestroyWindow(w);
}

// Writes PNG and BMP files beside their expected palette indices and pixels, for pngPy.py, which
// checks them with pngcheck and decodes them with PIL.
TEST(NVBitmapPng, WritesFixturesForTheIndependentReaders) {
  const std::wstring dir = ExeDir() + L"pngPy\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  struct {
    const wchar_t* name;
    int w, h;
    TPngFormat format;
    uint32_t (*colour)(int, int);
  } cases[] = {
      {L"flat", 7, 3, pf256Colors, [](int, int) { return 0x336699u; }},
      {L"gray1", 1, 5, pf16Grays, [](int, int y) { return y * 0x333333u; }},
      {L"grayOdd", 5, 4, pf16Grays, [](int x, int y) { return (x * 50 + y * 10) * 0x010101u; }},
      {L"noise", 97, 61, pf256Colors, Noise},
      {L"noise50kb", 300, 300, pf50kb, Noise},
  };
  for (const auto& c : cases) {
    auto bmp = Picture(c.w, c.h, c.colour);
    // Saved before AsPngStr, because a gray format changes the pixels: the BMP of the 300 x 300
    // noise keeps the colours that its PNG loses.
    ASSERT_TRUE(bmp->SaveBmp(dir + c.name + L".bmp"));
    const std::string png = bmp->AsPngStr(c.format);
    const TDecodedPng d = DecodePng(png);
    ASSERT_TRUE(d.ok) << c.w;
    std::string indices;
    // One byte a pixel, top row first, even where the PNG packs two pixels into a byte.
    for (const auto& row : d.rows) indices.append(row.begin(), row.end());
    for (const auto& [suffix, data] : {std::pair{L".png", png}, std::pair{L".idx", indices}}) {
      HANDLE f = CreateFileW((dir + c.name + suffix).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, f);
      DWORD written = 0;
      WriteFile(f, data.data(), DWORD(data.size()), &written, nullptr);
      CloseHandle(f);
      ASSERT_EQ(data.size(), written);
    }
  }
}
