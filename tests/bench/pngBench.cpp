// The crash library's PNG writer on screenshots: time and size per format, beside zlib at
// levels 1, 6 and 9 on the same filtered rows; and the zoom of a 4K picture to a thumbnail.
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "benchClock.h"
#include "zetNVBitmap.h"

namespace {

// Each byte goes through uint8_t first: a signed char of 0xFF would otherwise widen to 0xFFFFFFFF
// and spoil the higher bytes. The caller makes sure that four bytes are there.
uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

// The filtered rows inside one of our PNG files.
std::string FilteredRows(const std::string& png) {
  std::string idat;
  uint32_t width = 0, height = 0, depth = 8;
  // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte name, the data and
  // a 4-byte CRC, hence the step of 12 + len.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = Be32(png, at);
    const std::string name = png.substr(at + 4, 4);
    if (name == "IHDR") width = Be32(png, at + 8), height = Be32(png, at + 12), depth = uint8_t(png[at + 16]);
    // A PNG may split its one zlib stream over several IDAT chunks, so they are joined before
    // inflating.
    if (name == "IDAT") idat += png.substr(at + 8, len);
    at += 12 + len;
  }
  // Each row is a filter byte plus its pixels, one per byte at depth 8, otherwise two per byte
  // rounded up: 5 pixels at depth 4 take 1 + 3 = 4 bytes. This holds only for one sample per
  // pixel, as with a palette or grays.
  std::string raw(size_t(height) * (1 + (depth == 8 ? width : (width + 1) / 2)), '\0');
  uLongf n = uLongf(raw.size());
  uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size()));
  return raw;
}

// A desktop-like picture: gradients, flat panels, text and a photo-like noisy area.
ZetPtr<INVBitmap> Synthetic(int w, int h) {
  auto bmp = NewBitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bmp->Bits() + (size_t(y) * w + x) * 4;
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t(128 + (x ^ y) % 64);
      if (x > w / 2 && y > h / 2) {
        // The noise is computed from the coordinates alone, so every run compresses the same
        // picture.
        uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        v ^= v >> 13;
        // Halving first leaves room for the noise: at most 127 + 63 = 190, so the byte can't wrap.
        p[0] = uint8_t(p[0] / 2 + (v & 63)), p[1] = uint8_t(p[1] / 2 + (v >> 8 & 63));
      }
    }
  HDC dc = bmp->Dc();
  for (int i = 0; i < 12; ++i) {
    RECT r = {40 + i * w / 14, 40 + (i % 3) * h / 8, 40 + i * w / 14 + w / 16, 40 + (i % 3) * h / 8 + h / 10};
    HBRUSH b = CreateSolidBrush(RGB(240 - i * 10, 240, 230 + i));
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  SetBkMode(dc, TRANSPARENT);
  for (int line = 0; line < h / 2 / 16; ++line) {
    const std::wstring text = L"Line " + std::to_wstring(line) + L": an exception of class EAccessViolation at 0x004A1F3C";
    TextOutW(dc, 20, h / 2 + line * 16, text.c_str(), int(text.size()));
  }
  return bmp;
}

ZetPtr<INVBitmap> Copy(const ZetPtr<INVBitmap>& bmp) {
  auto c = NewBitmap(bmp->GetWidth(), bmp->GetHeight());
  std::memcpy(c->Bits(), bmp->Bits(), size_t(bmp->GetWidth()) * bmp->GetHeight() * 4);
  return c;
}

void Formats(const char* what, const ZetPtr<INVBitmap>& source) {
  std::printf("\n%s, %dx%d\n", what, source->GetWidth(), source->GetHeight());
  static const char* names[] = {"pf256Colors", "pf16Grays", "pf50kb", "pf100kb", "pf200kb", "pf300kb"};
  // f also indexes names, so the enumerators must run from 0 in the order of that table. Each
  // format encodes its own untimed copy and so starts from the same pixels.
  for (int f = pf256Colors; f <= pf300kb; ++f) {
    auto bmp = Copy(source);
    const double start = BenchSeconds();
    const std::string png = bmp->AsPngStr(TPngFormat(f));
    const double ms = (BenchSeconds() - start) * 1e3;
    // Byte 24 is the bit depth: 8 of signature, 8 of chunk head, then 4 each of width and height.
    std::printf("  %-12s ours %8.1f ms %9zu bytes (%s bits)", names[f], ms, png.size(),
                png.size() > 24 && png[24] == 8 ? "8" : "4");
    // Our time covers the whole AsPngStr call, zlib's the deflating alone.
    if (f <= pf16Grays) {
      // The same filtered rows through zlib itself, at three levels.
      const std::string rows = FilteredRows(png);
      for (int level : {1, 6, 9}) {
        // compressBound is the worst case, so the output always fits; n goes in as the capacity
        // and comes back as the compressed size.
        std::string out(compressBound(uLong(rows.size())), '\0');
        uLongf n = uLongf(out.size());
        const double z0 = BenchSeconds();
        compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(rows.data()),
                  uLong(rows.size()), level);
        std::printf(" | zlib-%d %6.1f ms %9lu", level, (BenchSeconds() - z0) * 1e3, static_cast<unsigned long>(n));
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main() {
  // Must come before the first window, or Windows may scale the coordinates and the captured
  // desktop on a high-DPI screen.
  SetProcessDPIAware();
  HWND w = CreateWindowExW(0, L"EDIT", L"A window on the captured desktop\r\nwith a few lines of text",
                           WS_POPUP | WS_VISIBLE | WS_BORDER | ES_MULTILINE, 200, 150, 700, 400, nullptr, nullptr,
                           nullptr, nullptr);
  // Paints at once, as no message loop runs here to deliver WM_PAINT before the capture.
  UpdateWindow(w);
  auto screen = CaptureScreen(false);
  if (screen) Formats("Screen capture", screen);
  DestroyWindow(w);
  Formats("Synthetic desktop", Synthetic(1600, 1000));
  auto big = Synthetic(3840, 2160);
  Formats("Synthetic 4K", big);
  std::printf("\n");
  BenchTime("Zoom 3840x2160 to 400x300", 3, [&] { big->Zoom(400, 300); });
  BenchTime("CaptureScreen(false)", 10, [] { CaptureScreen(false); });
  return 0;
}
