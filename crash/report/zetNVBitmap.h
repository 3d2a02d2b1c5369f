// The crash library's bitmap: a 32-bit bottom-up DIB in its own memory device context, written
// as BMP or as a small indexed PNG, scaled, captured from the screen or loaded from a file.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zetRef.h"

enum TPngFormat { pf256Colors, pf16Grays, pf50kb, pf100kb, pf200kb, pf300kb };
// The format of its name ("pf256Colors" ... "pf300kb"); false for any other text.
bool PngFormatOfName(const std::string& name, TPngFormat& format);

class INVBitmap : public IZetRef {
 public:
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual bool Draw(HDC dc, int x, int y) const = 0;
  virtual std::string AsBmpStr() const = 0;
  // Empty when no PNG could be made. The gray path turns the bitmap itself gray.
  virtual std::string AsPngStr(TPngFormat format) = 0;
  virtual bool SaveBmp(const std::wstring& fileName) const = 0;
  virtual bool SavePng(const std::wstring& fileName, TPngFormat format) = 0;
  // A new copy scaled to fit the box with the picture's aspect ratio; nil when no canvas.
  virtual ZetPtr<INVBitmap> Zoom(int width, int height) const = 0;
  // Pixel memory: width * height blue, green, red, unused quads, bottom row first.
  virtual uint8_t* Bits() const = 0;
  virtual HDC Dc() const = 0;
};

// Pictures larger than this many pixels are refused: a report screenshot never needs more, and
// every size computed from it stays far inside 32 bits.
constexpr uint64_t kMaxBitmapPixels = 64ull * 1024 * 1024;

// A new white-less (zeroed) bitmap of the given size; nil when the size is out of bounds or the
// canvas cannot be made.
ZetPtr<INVBitmap> NewBitmap(int width, int height);

ZetPtr<INVBitmap> CaptureScreen(bool appOnly);
ZetPtr<INVBitmap> LoadBitmapFromFile(const std::wstring& fileName);
ZetPtr<INVBitmap> SnapshotDc(HDC sourceDc, int x, int y, int width, int height, bool drawCursor,
                             bool appOnly, const std::vector<HWND>& exclude);

// Parts of the PNG writer that tests and the benchmark look at directly.
namespace nvbitmap {
// Wu's quantiser: 256 palette entries (red, green, blue), unfilled ones black.
std::string WuPalette(const uint8_t* bgra, uint64_t pixels);
// A complete PNG file from a palette of 256 (8-bit indices) or 16 entries (4-bit) and filtered rows.
std::string BuildPng(uint32_t width, uint32_t height, const std::string& palette,
                     const std::string& filtered);
extern const uint8_t kGrayLevels[16];
}  // namespace nvbitmap
