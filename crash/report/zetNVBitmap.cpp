/*
 * Holds 32-bit bitmaps in memory, fills them from the screen, a file or a rescaled picture, and
 * turns them into BMP or indexed PNG bytes. Each producer creates a TCanvas, draws into it and
 * hands its handles to a TINVBitmap through Wrap. For a PNG, the pixels are reduced to a palette
 * of 256 colours or 16 grays, packed into rows and passed to BuildPng, which compresses and frames
 * them. App-only screenshots are clipped to the visible parts of this process's windows. Rows lie
 * bottom first in memory, so the PNG writers walk them backwards.
 */
#include "zetNVBitmap.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "flBase.h"
#include "zetZip.h"
#include "zetTypes.h"

namespace {

class TINVBitmap final : public INVBitmap {
 public:
  // Takes over the DC and the bitmap from the canvas. oldBmp is what the DC held before the bitmap
  // was selected, and bits points into the DIB section, so it dies with bmp.
  TINVBitmap(const BITMAPINFOHEADER& bih, HBITMAP bmp, HGDIOBJ oldBmp, HDC dc, uint8_t* bits)
      : FBIH(bih), FBmpH(bmp), FOldBmpH(oldBmp), FDC(dc), FBits(bits) {}
  ~TINVBitmap() override {
    // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the
    // former object goes back in first.
    SelectObject(FDC, FOldBmpH);
    DeleteDC(FDC);
    DeleteObject(FBmpH);
  }
  int GetWidth() const override { return FBIH.biWidth; }
  int GetHeight() const override { return FBIH.biHeight; }
  bool Draw(HDC dc, int x, int y) const override {
    return BitBlt(dc, x, y, FBIH.biWidth, FBIH.biHeight, FDC, 0, 0, SRCCOPY) != FALSE;
  }
  std::string AsBmpStr() const override;
  // Not const, unlike AsBmpStr, because the gray path overwrites the pixels.
  std::string AsPngStr(TPngFormat format) override;
  bool SaveBmp(const std::wstring& fileName) const override;
  bool SavePng(const std::wstring& fileName, TPngFormat format) override;
  ZetPtr<INVBitmap> Zoom(int width, int height) const override;
  uint8_t* Bits() const override { return FBits; }
  HDC Dc() const override { return FDC; }

 private:
  uint64_t Pixels() const { return uint64_t(FBIH.biWidth) * uint64_t(FBIH.biHeight); }
  std::string ColourPng() const;
  std::string GrayPng();

  BITMAPINFOHEADER FBIH;
  HBITMAP FBmpH;
  HGDIOBJ FOldBmpH;
  HDC FDC;
  uint8_t* FBits;
};

// The canvas every producer draws into: header, screen-compatible DC, DIB section selected.
struct TCanvas {
  // Create acquires dc and bmp, and nothing here releases them automatically. After a successful
  // Create, call exactly one of Wrap, which gives them to the new bitmap, or Free.
  BITMAPINFOHEADER bih{};
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;

  bool Create(int width, int height) {
    // The product is taken in 64 bits because two large ints would overflow. The pixel limit also
    // keeps biSizeImage within a DWORD: 64 Mi pixels times 4 bytes is 256 MiB.
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxBitmapPixels) return false;
    bih.biSize = sizeof(bih);
    // The positive height makes the DIB bottom-up, which the row loops in ColourPng and GrayPng
    // rely on. At 32 bits a pixel, rows need no padding, so row y starts at y * width * 4.
    bih.biWidth = width;
    bih.biHeight = height;
    bih.biPlanes = 1;
    bih.biBitCount = 32;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = DWORD(uint64_t(width) * uint64_t(height) * 4);
    dc = CreateCompatibleDC(nullptr);
    if (!dc) return false;
    void* p = nullptr;
    bmp = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bih), DIB_RGB_COLORS, &p, nullptr, 0);
    if (!bmp || !p) {
      // A failed Create cleans up after itself, so callers must not call Free then.
      if (bmp) DeleteObject(bmp);
      DeleteDC(dc);
      return false;
    }
    bits = static_cast<uint8_t*>(p);
    old = SelectObject(dc, bmp);
    return true;
  }
  // For a canvas that will not be wrapped, such as after a failed copy. It uses the same release
  // order as the bitmap's destructor.
  void Free() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  ZetPtr<INVBitmap> Wrap() { return ZetPtr<INVBitmap>(new TINVBitmap(bih, bmp, old, dc, bits)); }
};

// PNG and zlib store their integers with the high byte first, unlike BMP, which uses PutLe.
void PutBe32(std::string& s, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}

// Writes the low bytes of v, lowest first: 54 in 4 bytes becomes 36 00 00 00 in hex.
void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(char(v >> (8 * i)));
}

// The length field counts the data alone, while the checksum covers name and data. That is why
// start is taken after the length has been written. The CRC starts from all ones and is inverted
// at the end, as PNG requires.
void AppendChunk(std::string& png, const char* name, const std::string& data) {
  PutBe32(png, uint32_t(data.size()));
  const size_t start = png.size();
  png.append(name, 4);
  png += data;
  PutBe32(png, ~Crc32Update(0xFFFFFFFFu, png.data() + start, png.size() - start));
}

// Creates the file unshared, writes everything in one call; a failed or short write leaves no file.
bool WriteWholeFile(const std::wstring& fileName, const std::string& data) {
  HANDLE f = CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed open returns before DeleteFileW, so a file that another process holds locked is not
  // removed.
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // WriteFile takes a 32-bit length, so larger data is rejected before the cast could cut it
  // short.
  const bool ok = data.size() <= 0xFFFFFFFFu &&
                  WriteFile(f, data.data(), DWORD(data.size()), &written, nullptr) && written == data.size();
  CloseHandle(f);
  if (!ok) DeleteFileW(fileName.c_str());
  return ok;
}

// ---- Wu's colour quantiser ------------------------------------------------------------------

constexpr int kSide = 33;
// Each channel is reduced to 5 bits, giving 32 levels, stored at 1 to 32. Index 0 is an empty
// border plane, so the cumulative sums can look one step back without a special case.
constexpr int kCells = kSide * kSide * kSide;
inline int Idx(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

// A box of histogram cells. The lower bounds are exclusive and the upper ones inclusive, so r0 =
// 0, r1 = 32 covers cells 1 to 32. vol counts cells, not pixels.
struct TBox {
  int r0, r1, g0, g1, b0, b1, vol;
};
enum { cRed, cGreen, cBlue };

// Counts and channel sums in 64 bits: a 4K screenshot overflows 32-bit sums.
struct TMoments {
  // Pixel count, sums of red, green and blue, and the sum of squared channel values. WuPalette
  // first fills them as a histogram and then makes them cumulative. Vol, Bottom, Top and
  // everything built on them need the cumulative form.
  std::vector<int64_t> wt, mr, mg, mb;
  std::vector<double> m2;
  TMoments() : wt(kCells), mr(kCells), mg(kCells), mb(kCells), m2(kCells) {}
};

// Sum over a box by inclusion and exclusion on its eight corners of the cumulative table, so the
// cost does not depend on the box size.
template <class T>
T Vol(const TBox& c, const std::vector<T>& m) {
  return m[Idx(c.r1, c.g1, c.b1)] - m[Idx(c.r1, c.g1, c.b0)] - m[Idx(c.r1, c.g0, c.b1)] + m[Idx(c.r1, c.g0, c.b0)] -
         m[Idx(c.r0, c.g1, c.b1)] + m[Idx(c.r0, c.g1, c.b0)] + m[Idx(c.r0, c.g0, c.b1)] - m[Idx(c.r0, c.g0, c.b0)];
}

// The part of Vol that belongs to the box's lower face in direction dir. It does not depend on
// where a cut falls, so Maximize computes it once for all positions.
int64_t Bottom(const TBox& c, int dir, const std::vector<int64_t>& m) {
  switch (dir) {
    case cRed:
      return -m[Idx(c.r0, c.g1, c.b1)] + m[Idx(c.r0, c.g1, c.b0)] + m[Idx(c.r0, c.g0, c.b1)] - m[Idx(c.r0, c.g0, c.b0)];
    case cGreen:
      return -m[Idx(c.r1, c.g0, c.b1)] + m[Idx(c.r1, c.g0, c.b0)] + m[Idx(c.r0, c.g0, c.b1)] - m[Idx(c.r0, c.g0, c.b0)];
    default:
      return -m[Idx(c.r1, c.g1, c.b0)] + m[Idx(c.r1, c.g0, c.b0)] + m[Idx(c.r0, c.g1, c.b0)] - m[Idx(c.r0, c.g0, c.b0)];
  }
}

// The matching upper-face part, with the upper bound replaced by pos. Bottom plus Top is the sum
// of the half of the box from its lower bound up to pos.
int64_t Top(const TBox& c, int dir, int pos, const std::vector<int64_t>& m) {
  switch (dir) {
    case cRed:
      return m[Idx(pos, c.g1, c.b1)] - m[Idx(pos, c.g1, c.b0)] - m[Idx(pos, c.g0, c.b1)] + m[Idx(pos, c.g0, c.b0)];
    case cGreen:
      return m[Idx(c.r1, pos, c.b1)] - m[Idx(c.r1, pos, c.b0)] - m[Idx(c.r0, pos, c.b1)] + m[Idx(c.r0, pos, c.b0)];
    default:
      return m[Idx(c.r1, c.g1, pos)] - m[Idx(c.r1, c.g0, pos)] - m[Idx(c.r0, c.g1, pos)] + m[Idx(c.r0, c.g0, pos)];
  }
}

// Total squared distance of the box's pixels from their mean colour. For two pixels with red 10
// and 20 and nothing else: 500 - 30 * 30 / 2 = 50. The box must contain pixels, since the count is
// a divisor; Cut ensures this by refusing empty halves.
double Var(const TBox& c, const TMoments& m) {
  const double dr = double(Vol(c, m.mr)), dg = double(Vol(c, m.mg)), db = double(Vol(c, m.mb));
  const double xx = Vol(c, m.m2);
  return xx - (dr * dr + dg * dg + db * db) / double(Vol(c, m.wt));
}

// Finds the cut that leaves the least variance in the two halves. The squared sums of the whole
// box are fixed, so it is enough to maximise the sum of |channel sums|² / count over both halves.
// cut stays -1 when no position leaves pixels on both sides.
double Maximize(const TBox& c, int dir, int first, int last, int& cut, int64_t wr, int64_t wg, int64_t wb,
                int64_t ww, const TMoments& m) {
  const int64_t br = Bottom(c, dir, m.mr), bg = Bottom(c, dir, m.mg), bb = Bottom(c, dir, m.mb),
                bw = Bottom(c, dir, m.wt);
  double best = 0.0;
  cut = -1;
  for (int i = first; i < last; ++i) {
    double hr = double(br + Top(c, dir, i, m.mr)), hg = double(bg + Top(c, dir, i, m.mg)),
           hb = double(bb + Top(c, dir, i, m.mb));
    double hw = double(bw + Top(c, dir, i, m.wt));
    if (hw == 0) continue;
    double temp = (hr * hr + hg * hg + hb * hb) / hw;
    // The upper half is the whole box minus the lower half, so no second table lookup is needed.
    hr = double(wr) - hr;
    hg = double(wg) - hg;
    hb = double(wb) - hb;
    hw = double(ww) - hw;
    if (hw == 0) continue;
    temp += (hr * hr + hg * hg + hb * hb) / hw;
    if (temp > best) {
      best = temp;
      cut = i;
    }
  }
  return best;
}

// Splits a at the best cut over the three directions; a keeps the lower part and b receives the
// upper. On false neither box has been changed.
bool Cut(TBox& a, TBox& b, const TMoments& m) {
  const int64_t wr = Vol(a, m.mr), wg = Vol(a, m.mg), wb = Vol(a, m.mb), ww = Vol(a, m.wt);
  int cr, cg, cb;
  const double maxr = Maximize(a, cRed, a.r0 + 1, a.r1, cr, wr, wg, wb, ww, m);
  const double maxg = Maximize(a, cGreen, a.g0 + 1, a.g1, cg, wr, wg, wb, ww, m);
  const double maxb = Maximize(a, cBlue, a.b0 + 1, a.b1, cb, wr, wg, wb, ww, m);
  int dir;
  if (maxr >= maxg && maxr >= maxb) {
    dir = cRed;
    // Checking red alone is enough. When nothing can be split all three scores are 0, and the tie
    // lands in this branch; green or blue is chosen only with a score above red's, thus above 0,
    // which implies a valid cut.
    if (cr < 0) return false;
  } else if (maxg >= maxr && maxg >= maxb) {
    dir = cGreen;
  } else {
    dir = cBlue;
  }
  b.r1 = a.r1;
  b.g1 = a.g1;
  b.b1 = a.b1;
  switch (dir) {
    case cRed:
      // The cut becomes a's inclusive upper bound and b's exclusive lower bound, so the halves
      // share no cell and leave no gap.
      b.r0 = a.r1 = cr;
      b.g0 = a.g0;
      b.b0 = a.b0;
      break;
    case cGreen:
      b.g0 = a.g1 = cg;
      b.r0 = a.r0;
      b.b0 = a.b0;
      break;
    default:
      b.b0 = a.b1 = cb;
      b.r0 = a.r0;
      b.g0 = a.g0;
      break;
  }
  a.vol = (a.r1 - a.r0) * (a.g1 - a.g0) * (a.b1 - a.b0);
  b.vol = (b.r1 - b.r0) * (b.g1 - b.g0) * (b.b1 - b.b0);
  return true;
}

// ---- Mitchell-Netravali resampling --------------------------------------------------------------

struct TContrib {
  int index;
  int weight;  // 16.16 fixed point
};

// The filter kernel for a distance x >= 0, with both parameters at 1/3. It is 8/9 at 0, 1/18 at 1
// and 0 from 2 on.
double Mitchell(double x) {
  if (x < 1) return 7.0 / 6.0 * x * x * x - 2.0 * x * x + 8.0 / 9.0;
  if (x < 2) return -7.0 / 18.0 * x * x * x + 2.0 * x * x - 10.0 / 3.0 * x + 16.0 / 9.0;
  return 0;
}

// A source index outside 0..n-1 is mirrored once; what still lies outside (a source of one point,
// a very strong reduction) is clamped to the nearest edge.
int MirrorIndex(int j, int n) {
  // With n = 10, index -2 reads 2, 10 reads 9 and 11 reads 8.
  if (j < 0) j = -j;
  else if (j >= n) j = 2 * n - 1 - j;
  return std::clamp(j, 0, n - 1);
}

// For each of m destination points, lists the source points out of n that feed it, with their
// weights. Zoom uses it once for columns and once for rows.
std::vector<std::vector<TContrib>> Contributors(int n, int m) {
  std::vector<std::vector<TContrib>> list(m);
  if (m < n) {
    // When shrinking, the kernel is stretched to span 2 / f source points each way, so that no
    // source detail is skipped. Multiplying by f brings the weights back to a sum near 1. Halving
    // a picture gives f = 0.5 and a reach of 4 points.
    const float f = float(m) / float(n);
    for (int i = 0; i < m; ++i) {
      const int lo = int(std::floor((i - 2.0f) / f)), hi = int(std::ceil((i + 2.0f) / f));
      for (int j = lo; j <= hi; ++j) {
        const float x = std::fabs(float(i) - float(j) * f);
        if (x < 2.0f) list[i].push_back({MirrorIndex(j, n), int(std::nearbyint(Mitchell(x) * f * 65536.0))});
      }
    }
  } else {
    // When enlarging, the kernel keeps its own width of 2 source points each way. At equal sizes
    // the weights are 3641, 58254 and 3641, which add up to 65536, so a same-size copy is slightly
    // softened rather than exact.
    const float f = float(n) / float(m);
    for (int i = 0; i < m; ++i) {
      const float center = float(i) * f;
      const int lo = int(std::floor(center - 2.0f)), hi = int(std::ceil(center + 2.0f));
      for (int j = lo; j <= hi; ++j) {
        const float x = std::fabs(center - float(j));
        if (x < 2.0f) list[i].push_back({MirrorIndex(j, n), int(std::nearbyint(Mitchell(x) * 65536.0))});
      }
    }
  }
  return list;
}

// Turns a 16.16 sum back into a byte. The clamping is needed because the kernel has negative
// lobes, which can push a sum below 0 or above 255 near sharp edges.
inline uint8_t Clip16(int64_t sum) {
  if (sum < 0) return 0;
  if (sum >= 0xFF0001) return 255;
  return uint8_t(sum >> 16);
}

// ---- Screen capture ------------------------------------------------------------------------------

struct TSnapshotRec {
  // Screen position of the picture's top left corner. WindowArea subtracts it, so its results
  // change once SnapshotDc has moved the origin to the cropped area.
  int ix = 0, iy = 0;
  HRGN region = nullptr;
  RECT rect{};
  std::vector<HWND> exclude;
};

bool Excluded(const TSnapshotRec& rec, HWND w) {
  return std::find(rec.exclude.begin(), rec.exclude.end(), w) != rec.exclude.end();
}

// A window's rectangle in capture coordinates when it counts (visible, not minimised, not empty
// in both directions).
bool WindowArea(HWND w, const TSnapshotRec& rec, RECT& r) {
  if (!IsWindowVisible(w) || IsIconic(w) || !GetWindowRect(w, &r)) return false;
  if (r.left >= r.right && r.top >= r.bottom) return false;
  OffsetRect(&r, -rec.ix, -rec.iy);
  return true;
}

bool OwnWindow(HWND w) {
  // A window that has vanished since it was listed leaves pid at 0, which does not match this
  // process.
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid == GetCurrentProcessId();
}

// push_back can throw, and an exception must not pass through EnumWindows, hence the guard. TRUE
// asks for the next window; FALSE would end the enumeration.
BOOL CALLBACK CollectWindow(HWND w, LPARAM list) {
  return GuardCallback(FALSE, [&] {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
    return TRUE;
  });
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> list;
  EnumWindows(CollectWindow, LPARAM(&list));
  return list;  // top of the z-order first
}

// Draws the mouse pointer into a capture whose top left corner is at screen position x, y.
void DrawMouseCursor(HDC dc, int x, int y) {
  using TGetCursorInfo = BOOL(WINAPI*)(PCURSORINFO);
  auto getInfo =
      reinterpret_cast<TGetCursorInfo>(reinterpret_cast<void*>(SystemRoutine(L"user32.dll", "GetCursorInfo", false)));
  CURSORINFO ci{};
  ci.cbSize = sizeof(ci);
  if (!getInfo || !getInfo(&ci)) {
    // Fallback when the routine is absent or fails. GetCursor reports the cursor of the calling
    // thread's input state, so this thread briefly attaches to the one owning the window under the
    // pointer and detaches straight after.
    ci = CURSORINFO{};
    if (!GetCursorPos(&ci.ptScreenPos)) return;
    const HWND under = WindowFromPoint(ci.ptScreenPos);
    const DWORD thread = under ? GetWindowThreadProcessId(under, nullptr) : 0;
    const DWORD self = GetCurrentThreadId();
    const bool attached = thread && thread != self && AttachThreadInput(self, thread, TRUE);
    ci.hCursor = GetCursor();
    if (attached) AttachThreadInput(self, thread, FALSE);
    ci.flags = CURSOR_SHOWING;
  }
  if (!ci.hCursor || !(ci.flags & CURSOR_SHOWING)) return;
  POINT pos = ci.ptScreenPos;
  ICONINFO ii{};
  if (GetIconInfo(ci.hCursor, &ii)) {
    // The pointer position is that of the hotspot, while drawing starts at the image's corner.
    // Pointer at 500, hotspot 8, capture origin 100: drawn at 392.
    pos.x -= LONG(ii.xHotspot);
    pos.y -= LONG(ii.yHotspot);
    // GetIconInfo creates both bitmaps for the caller, who must delete them. The cursor handle
    // itself is not destroyed here.
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
  }
  DrawIconEx(dc, pos.x - x, pos.y - y, ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

}  // namespace

namespace nvbitmap {

const uint8_t kGrayLevels[16] = {0, 28, 52, 73, 92, 109, 125, 140, 155, 170, 185, 199, 213, 227, 241, 255};

// Sorts the pixels into a 32-level histogram per channel, then repeatedly splits the box with the
// greatest variance until there are 256 boxes or none is worth splitting. Each box yields its mean
// colour.
std::string WuPalette(const uint8_t* bgra, uint64_t pixels) {
  auto m = std::make_unique<TMoments>();
  for (uint64_t i = 0; i < pixels; ++i) {
    const int b = bgra[i * 4], g = bgra[i * 4 + 1], r = bgra[i * 4 + 2];
    const int k = Idx((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
    m->wt[k] += 1;
    m->mr[k] += r;
    m->mg[k] += g;
    m->mb[k] += b;
    m->m2[k] += double(r * r + g * g + b * b);
  }
  // Cumulative moments: each cell becomes the sum of the box from the origin to it.
  for (int r = 1; r < kSide; ++r) {
    // Running sums: the l values add up one line along b, the a arrays collect those lines over g
    // within this plane, and the cell at r - 1 adds the planes before. One pass over the table is
    // enough.
    int64_t aw[kSide] = {}, ar[kSide] = {}, ag[kSide] = {}, ab[kSide] = {};
    double a2[kSide] = {};
    for (int g = 1; g < kSide; ++g) {
      int64_t lw = 0, lr = 0, lg = 0, lb = 0;
      double l2 = 0;
      for (int b = 1; b < kSide; ++b) {
        const int k = Idx(r, g, b), up = Idx(r - 1, g, b);
        lw += m->wt[k];
        lr += m->mr[k];
        lg += m->mg[k];
        lb += m->mb[k];
        l2 += m->m2[k];
        aw[b] += lw;
        ar[b] += lr;
        ag[b] += lg;
        ab[b] += lb;
        a2[b] += l2;
        m->wt[k] = m->wt[up] + aw[b];
        m->mr[k] = m->mr[up] + ar[b];
        m->mg[k] = m->mg[up] + ag[b];
        m->mb[k] = m->mb[up] + ab[b];
        m->m2[k] = m->m2[up] + a2[b];
      }
    }
  }
  TBox cube[256];
  double vv[256] = {};
  cube[0] = {0, 32, 0, 32, 0, 32, 0};
  int count = 256;
  int next = 0;
  for (int i = 1; i < 256; ++i) {
    if (Cut(cube[next], cube[i], *m)) {
      // A box of a single cell cannot be split any further; variance 0 keeps it from being picked
      // again.
      vv[next] = cube[next].vol > 1 ? Var(cube[next], *m) : 0.0;
      vv[i] = cube[i].vol > 1 ? Var(cube[i], *m) : 0.0;
    } else {
      // The box could not be split. Its variance is cleared so that another box is tried, and
      // stepping i back reuses the slot that Cut left unfilled.
      vv[next] = 0.0;
      --i;
    }
    next = 0;
    double temp = vv[0];
    for (int k = 1; k <= i; ++k) {
      if (vv[k] > temp) {
        temp = vv[k];
        next = k;
      }
    }
    // No box has variance left, so fewer than 256 are used. A picture of one colour fails its
    // first cut and ends with count = 1.
    if (temp <= 0.0) {
      count = i + 1;
      break;
    }
  }
  std::string palette(768, '\0');
  for (int k = 0; k < count; ++k) {
    const int64_t w = Vol(cube[k], m->wt);
    if (w <= 0) continue;
    palette[k * 3] = char(Vol(cube[k], m->mr) / w);
    palette[k * 3 + 1] = char(Vol(cube[k], m->mg) / w);
    palette[k * 3 + 2] = char(Vol(cube[k], m->mb) / w);
  }
  return palette;
}

// Expects rows from top to bottom, each beginning with its filter byte, and packed to match the
// palette: one byte per pixel for 256 entries, half a byte for 16. Returns an empty string when
// compression fails.
std::string BuildPng(uint32_t width, uint32_t height, const std::string& palette, const std::string& filtered) {
  // zlib stream by hand: header, raw deflate, Adler-32 of the filtered rows.
  const uint64_t room = uint64_t(filtered.size()) * 11 / 10 + 12;
  if (room > 0xFFFFFFFFu) return {};
  std::string deflated(size_t(room), '\0');
  const uint32_t n = CompressBuf(filtered.data(), deflated.data(), uint32_t(filtered.size()), uint32_t(room));
  if (n == 0) return {};
  deflated.resize(n);
  std::string idat("\x78\x01", 2);
  idat += deflated;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (size_t done = 0; done < filtered.size();) {
    // adler32 takes a 32-bit length, so the data is fed in pieces of at most 1 GiB.
    const uInt part = uInt(std::min<size_t>(filtered.size() - done, 1u << 30));
    adler = adler32(adler, reinterpret_cast<const Bytef*>(filtered.data() + done), part);
    done += part;
  }
  PutBe32(idat, uint32_t(adler));

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  // The palette's byte length picks the bit depth: 768 bytes means 8, and the 48 bytes from
  // GrayPng mean 4.
  ihdr += char(palette.size() == 768 ? 8 : 4);
  ihdr += char(3);
  // Compression, filter and interlace method, all 0, complete the 13-byte header.
  ihdr.append(3, '\0');
  AppendChunk(png, "IHDR", ihdr);
  AppendChunk(png, "PLTE", palette);
  AppendChunk(png, "IDAT", idat);
  AppendChunk(png, "IEND", {});
  return png;
}

}  // namespace nvbitmap

std::string TINVBitmap::AsBmpStr() const {
  const uint32_t image = FBIH.biSizeImage;
  std::string s("BM", 2);
  // The file header is 14 bytes and the info header 40, so pixels start at 54. A 100 x 50 picture
  // has 20000 bytes of pixels and a file size of 20054.
  PutLe(s, image + 54, 4);
  PutLe(s, 0, 4);
  PutLe(s, 54, 4);
  s.append(reinterpret_cast<const char*>(&FBIH), sizeof(FBIH));
  s.append(reinterpret_cast<const char*>(FBits), image);
  return s;
}

// Maps each pixel to a palette entry by the smallest sum of channel differences.
std::string TINVBitmap::ColourPng() const {
  const std::string palette = nvbitmap::WuPalette(FBits, Pixels());
  const auto* pal = reinterpret_cast<const uint8_t*>(palette.data());
  // One slot per 5-bit colour, with -1 for not yet looked up. The first pixel with a given key
  // decides the entry for all that share it, which saves searching 256 entries for each pixel.
  std::vector<int16_t> cache(32768, -1);
  const int w = FBIH.biWidth, h = FBIH.biHeight;
  std::string filtered;
  filtered.reserve(size_t(w + 1) * size_t(h));
  for (int row = h - 1; row >= 0; --row) {
    // Filter type 0: the row is stored unfiltered.
    filtered += '\0';
    const uint8_t* p = FBits + size_t(row) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, p += 4) {
      const int b = p[0], g = p[1], r = p[2];
      const int key = ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
      if (cache[key] < 0) {
        int best = 0, bestDiff = INT32_MAX;
        for (int k = 0; k < 256; ++k) {
          const int d = std::abs(r - pal[k * 3]) + std::abs(g - pal[k * 3 + 1]) + std::abs(b - pal[k * 3 + 2]);
          if (d < bestDiff) {
            bestDiff = d;
            best = k;
          }
        }
        cache[key] = int16_t(best);
      }
      filtered += char(cache[key]);
    }
  }
  return nvbitmap::BuildPng(uint32_t(w), uint32_t(h), palette, filtered);
}

// Overwrites the bitmap with its gray version, then packs it as 4-bit indices into kGrayLevels.
std::string TINVBitmap::GrayPng() {
  const uint64_t n = Pixels();
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t* p = FBits + i * 4;
    // The weights add up to 256, so the shift divides exactly and white stays 255.
    const uint8_t gray = uint8_t((p[2] * 77 + p[1] * 151 + p[0] * 28) >> 8);
    p[0] = p[1] = p[2] = gray;
  }
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) {
    int best = 0;
    // Finds the nearest level for each gray value once. The strict comparison leaves ties with the
    // darker level: 40 is 12 away from both 28 and 52 and gets index 1.
    for (int k = 1; k < 16; ++k)
      if (std::abs(v - nvbitmap::kGrayLevels[k]) < std::abs(v - nvbitmap::kGrayLevels[best])) best = k;
    map[v] = uint8_t(best);
  }
  std::string palette;
  for (uint8_t level : nvbitmap::kGrayLevels) palette.append(3, char(level));
  const int w = FBIH.biWidth, h = FBIH.biHeight;
  // One filter byte plus two pixels per byte, rounded up: a width of 5 takes 1 + 3 bytes.
  const size_t rowBytes = 1 + size_t(w + 1) / 2;
  std::string filtered(rowBytes * size_t(h), '\0');
  char* out = filtered.data();
  for (int row = h - 1; row >= 0; --row) {
    out[0] = 0;
    const uint8_t* p = FBits + size_t(row) * size_t(w) * 4;
    // The left pixel of each pair goes into the high half of the byte. Using |= relies on the
    // string having been filled with zeros.
    for (int x = 0; x < w; ++x) out[1 + x / 2] |= char(x % 2 ? map[p[x * 4]] : map[p[x * 4]] << 4);
    out += rowBytes;
  }
  return nvbitmap::BuildPng(uint32_t(w), uint32_t(h), palette, filtered);
}

std::string TINVBitmap::AsPngStr(TPngFormat format) {
  std::string result;
  if (format != pf16Grays) result = ColourPng();
  // Indexed by TPngFormat, so the order must follow the enum. The first two entries are
  // placeholders, as sizes are compared only from pf50kb on.
  static constexpr size_t kTarget[] = {0, 0, 51200, 102400, 204800, 307200};
  const bool tryGray = result.empty() || (format >= pf50kb && result.size() > kTarget[format]);
  if (tryGray) {
    std::string gray = GrayPng();
    // Gray replaces colour only when it is smaller or colour failed, so the result may still
    // exceed the target. The bitmap has turned gray either way, and a later colour PNG of it will
    // be gray too.
    if (!gray.empty() && (result.empty() || result.size() > gray.size())) result.swap(gray);
  }
  return result;
}

bool TINVBitmap::SaveBmp(const std::wstring& fileName) const { return WriteWholeFile(fileName, AsBmpStr()); }

bool TINVBitmap::SavePng(const std::wstring& fileName, TPngFormat format) {
  const std::string png = AsPngStr(format);
  return !png.empty() && WriteWholeFile(fileName, png);
}

ZetPtr<INVBitmap> TINVBitmap::Zoom(int width, int height) const {
  const int bw = FBIH.biWidth, bh = FBIH.biHeight;
  if (width <= 0 || height <= 0) return nullptr;
  // h2 is the height that suits the full width, w2 the width that suits the full height. For 1920
  // x 1080 into 800 x 800, h2 is 450 and w2 is 1422; the width is the tighter limit, so the result
  // is 800 x 450.
  const int64_t h2 = int64_t(bh) * width / bw, w2 = int64_t(bw) * height / bh;
  if (height < h2 || width < w2) {
    if ((int64_t(bw) << 16) / width > (int64_t(bh) << 16) / height) height = int(std::max<int64_t>(h2, 1));
    else width = int(std::max<int64_t>(w2, 1));
  }
  TCanvas canvas;
  if (!canvas.Create(width, height)) return nullptr;
  const auto cols = Contributors(bw, width), rows = Contributors(bh, height);
  // Resampling runs in two passes, one destination column at a time: the source rows are first
  // scaled horizontally into this buffer, which is then scaled vertically into the canvas. Only
  // one column of intermediate data is held.
  std::vector<uint8_t> column(size_t(bh) * 3);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < bh; ++y) {
      const uint8_t* src = FBits + size_t(y) * size_t(bw) * 4;
      int64_t sb = 0, sg = 0, sr = 0;
      for (const TContrib& c : cols[x]) {
        const uint8_t* p = src + size_t(c.index) * 4;
        sb += int64_t(c.weight) * p[0];
        sg += int64_t(c.weight) * p[1];
        sr += int64_t(c.weight) * p[2];
      }
      column[size_t(y) * 3] = Clip16(sb);
      column[size_t(y) * 3 + 1] = Clip16(sg);
      column[size_t(y) * 3 + 2] = Clip16(sr);
    }
    for (int y = 0; y < height; ++y) {
      int64_t sb = 0, sg = 0, sr = 0;
      for (const TContrib& c : rows[y]) {
        const uint8_t* p = &column[size_t(c.index) * 3];
        sb += int64_t(c.weight) * p[0];
        sg += int64_t(c.weight) * p[1];
        sr += int64_t(c.weight) * p[2];
      }
      // Source and canvas are both bottom-up, so y needs no flipping.
      uint8_t* d = canvas.bits + (size_t(y) * size_t(width) + size_t(x)) * 4;
      d[0] = Clip16(sb);
      d[1] = Clip16(sg);
      d[2] = Clip16(sr);
    }
  }
  return canvas.Wrap();
}

ZetPtr<INVBitmap> NewBitmap(int width, int height) {
  TCanvas canvas;
  if (!canvas.Create(width, height)) return nullptr;
  return canvas.Wrap();
}

// Copies a rectangle of sourceDc into a new bitmap. With appOnly it crops to the process's own
// windows and leaves everything that is not theirs white; returns null when there is no such
// window or no canvas.
ZetPtr<INVBitmap> SnapshotDc(HDC sourceDc, int x, int y, int width, int height, bool drawCursor, bool appOnly,
                             const std::vector<HWND>& exclude) {
  TSnapshotRec rec;
  rec.ix = x;
  rec.iy = y;
  rec.exclude = exclude;
  if (appOnly) {
    const std::vector<HWND> windows = TopLevelWindows();
    bool any = false;
    for (HWND w : windows) {
      RECT r;
      if (!OwnWindow(w) || Excluded(rec, w) || !WindowArea(w, rec, r)) continue;
      if (!any) rec.rect = r;
      else UnionRect(&rec.rect, &rec.rect, &r);
      any = true;
    }
    if (!any) return nullptr;
    // Windows may reach beyond the captured area. One lying wholly outside collapses to width or
    // height 0, which Create then refuses.
    rec.rect.left = std::clamp<LONG>(rec.rect.left, 0, width);
    rec.rect.right = std::clamp<LONG>(rec.rect.right, 0, width);
    rec.rect.top = std::clamp<LONG>(rec.rect.top, 0, height);
    rec.rect.bottom = std::clamp<LONG>(rec.rect.bottom, 0, height);
    // Moves the origin to the cropped corner. A window from 100 to 500 gives ix + 100 and a width
    // of 400, and the second WindowArea pass below then reports it at 0 to 400.
    rec.ix += rec.rect.left;
    rec.iy += rec.rect.top;
    width = rec.rect.right - rec.rect.left;
    height = rec.rect.bottom - rec.rect.top;
    // Each own window minus every window above it, whoever owns that one.
    HRGN above = CreateRectRgn(0, 0, 0, 0);
    rec.region = CreateRectRgn(0, 0, 0, 0);
    // This depends on the list running from the top of the z-order down: above must already hold
    // all windows covering the current one. Excluded and foreign windows are added to it as well,
    // since they hide what lies beneath.
    for (HWND w : windows) {
      RECT r;
      if (!WindowArea(w, rec, r)) continue;
      HRGN own = CreateRectRgnIndirect(&r);
      if (OwnWindow(w) && !Excluded(rec, w)) {
        HRGN visible = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(visible, own, above, RGN_DIFF);
        CombineRgn(rec.region, rec.region, visible, RGN_OR);
        DeleteObject(visible);
      }
      CombineRgn(above, above, own, RGN_OR);
      DeleteObject(own);
    }
    DeleteObject(above);
    RECT box;
    if (GetRgnBox(rec.region, &box) == NULLREGION) {
      DeleteObject(rec.region);
      rec.region = nullptr;
    }
  }
  TCanvas canvas;
  if (!canvas.Create(width, height)) {
    if (rec.region) DeleteObject(rec.region);
    return nullptr;
  }
  if (rec.region) {
    RECT all = {0, 0, width, height};
    // The white fill has to come before the clip region is set; afterwards it would reach only the
    // windows' own areas.
    FillRect(canvas.dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
    SelectClipRgn(canvas.dc, rec.region);
  }
  const bool copied = BitBlt(canvas.dc, 0, 0, width, height, sourceDc, rec.ix, rec.iy, SRCCOPY) != FALSE;
  if (rec.region) {
    // The DC lives on inside the returned bitmap, so the clip is removed; otherwise it would also
    // limit the cursor and later drawing.
    SelectClipRgn(canvas.dc, nullptr);
    DeleteObject(rec.region);
  }
  if (!copied) {
    canvas.Free();
    return nullptr;
  }
  if (drawCursor) DrawMouseCursor(canvas.dc, rec.ix, rec.iy);
  return canvas.Wrap();
}

bool PngFormatOfName(const std::string& name, TPngFormat& format) {
  static const char* const kNames[] = {"pf256Colors", "pf16Grays", "pf50kb", "pf100kb", "pf200kb", "pf300kb"};
  // The index is cast to the enum, so the names must stay in its order. The match is exact and
  // case-sensitive, and format is left untouched when nothing matches.
  for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i)
    if (name == kNames[i]) {
      format = TPngFormat(i);
      return true;
    }
  return false;
}

ZetPtr<INVBitmap> CaptureScreen(bool appOnly) {
  // Per-monitor awareness (context -3) where the system has it, so that the capture is not scaled.
  using TSetCtx = HANDLE(WINAPI*)(HANDLE);
  auto setCtx = reinterpret_cast<TSetCtx>(
      reinterpret_cast<void*>(SystemRoutine(L"user32.dll", "SetThreadDpiAwarenessContext", false)));
  // Must precede the DC and the metrics, so that both use the same unscaled coordinates. The
  // setting belongs to the caller's thread and is therefore put back at the end.
  HANDLE previous = setCtx ? setCtx(HANDLE(INT_PTR(-3))) : nullptr;
  ZetPtr<INVBitmap> result;
  if (HDC display = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr)) {
    int x = 0, y = 0, w, h;
    if (GetSystemMetrics(SM_CMONITORS) >= 1) {
      // The origin of the virtual screen can be negative, when a monitor stands to the left of or
      // above the primary one.
      x = GetSystemMetrics(SM_XVIRTUALSCREEN);
      y = GetSystemMetrics(SM_YVIRTUALSCREEN);
      w = GetSystemMetrics(SM_CXVIRTUALSCREEN);
      h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    } else {
      w = GetDeviceCaps(display, HORZRES);
      h = GetDeviceCaps(display, VERTRES);
    }
    result = SnapshotDc(display, x, y, w, h, true, appOnly, {});
    DeleteDC(display);
  }
  if (previous) setCtx(previous);
  return result;
}

// The loaded file may have any colour depth; copying it through SnapshotDc gives the 32-bit layout
// the other methods expect. The size limit applies here too, so an oversized picture yields null.
ZetPtr<INVBitmap> LoadBitmapFromFile(const std::wstring& fileName) {
  HBITMAP bmp = HBITMAP(LoadImageW(nullptr, fileName.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE));
  if (!bmp) return nullptr;
  ZetPtr<INVBitmap> result;
  DIBSECTION ds{};
  if (GetObjectW(bmp, sizeof(ds), &ds) >= int(sizeof(BITMAP))) {
    if (HDC dc = CreateCompatibleDC(nullptr)) {
      HGDIOBJ old = SelectObject(dc, bmp);
      // The height is made positive because SnapshotDc refuses sizes below 1.
      result = SnapshotDc(dc, 0, 0, ds.dsBm.bmWidth, std::abs(ds.dsBm.bmHeight), false, false, {});
      // Deselect before the DC and the loaded bitmap are deleted. The result has its own pixels
      // and does not depend on either.
      SelectObject(dc, old);
      DeleteDC(dc);
    }
  }
  DeleteObject(bmp);
  return result;
}
