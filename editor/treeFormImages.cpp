// The tree pictures are drawn with GDI at 16x16 on a key colour, so the program needs no image
// files; an icon resource of the same name, when the program carries one, is preferred.
#include "treeFormImages.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr COLORREF kKey = RGB(255, 0, 255);

void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  RECT rc{l, t, r, b};
  HBRUSH br = CreateSolidBrush(c);
  FillRect(dc, &rc, br);
  DeleteObject(br);
}

void Frame(HDC dc, int l, int t, int r, int b, COLORREF fill, COLORREF edge) {
  Fill(dc, l, t, r, b, edge);
  Fill(dc, l + 1, t + 1, r - 1, b - 1, fill);
}

void Disc(HDC dc, int l, int t, int r, int b, COLORREF fill, COLORREF edge) {
  HBRUSH br = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, edge);
  HGDIOBJ ob = SelectObject(dc, br), op = SelectObject(dc, pen);
  Ellipse(dc, l, t, r, b);
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(br);
  DeleteObject(pen);
}

using Painter = std::function<void(HDC)>;

// Draws the pictures side by side on one bitmap of memory and hands them to the list at once:
// one device context and one bitmap for all, however many there are. Returns the first index.
// A strip of pictures side by side: 16 x (16 * count) pixels on the key colour.
struct Strip {
  int count = 0;
  std::vector<DWORD> pixels;
};

BITMAPINFO StripInfo(int count) {
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 16 * count, -16, 1, 32, BI_RGB};
  return bi;
}

Strip DrawStrip(std::span<const Painter> pictures) {
  Strip strip;
  strip.count = static_cast<int>(pictures.size());
  const BITMAPINFO bi = StripInfo(strip.count);
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  Fill(dc, 0, 0, 16 * strip.count, 16, kKey);
  for (int i = 0; i < strip.count; ++i) {
    SetViewportOrgEx(dc, 16 * i, 0, nullptr);
    pictures[static_cast<size_t>(i)](dc);
  }
  GdiFlush();
  if (bits) {
    const auto* p = static_cast<const DWORD*>(bits);
    strip.pixels.assign(p, p + 16 * 16 * strip.count);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bmp);
  return strip;
}

// Adds the strip's pictures to the list; the bitmap is made for the call, as the list takes the
// key colour out of the bitmap it is given.
int AddStrip(HIMAGELIST list, const Strip& strip) {
  if (strip.count == 0 || strip.pixels.empty()) return -1;
  const BITMAPINFO bi = StripInfo(strip.count);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) return -1;
  std::copy(strip.pixels.begin(), strip.pixels.end(), static_cast<DWORD*>(bits));
  const int index = ImageList_AddMasked(list, bmp, kKey);
  DeleteObject(bmp);
  return index;
}

int AddDrawn(HIMAGELIST list, std::span<const Painter> pictures) {
  if (pictures.empty()) return -1;
  return AddStrip(list, DrawStrip(pictures));
}

int AddDrawn(HIMAGELIST list, const Painter& draw) { return AddDrawn(list, std::span<const Painter>(&draw, 1)); }

const COLORREF kEdge = RGB(64, 64, 64);

void ClosedFolder(HDC dc) {
  Frame(dc, 1, 3, 7, 6, RGB(240, 200, 80), RGB(160, 120, 30));
  Frame(dc, 1, 5, 15, 14, RGB(250, 215, 100), RGB(160, 120, 30));
}

void OpenFolder(HDC dc) {
  Frame(dc, 1, 3, 7, 6, RGB(240, 200, 80), RGB(160, 120, 30));
  Frame(dc, 1, 5, 13, 14, RGB(230, 190, 70), RGB(160, 120, 30));
  POINT pts[] = {{3, 8}, {15, 8}, {13, 14}, {1, 14}};
  HBRUSH br = CreateSolidBrush(RGB(255, 230, 140));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(160, 120, 30));
  HGDIOBJ ob = SelectObject(dc, br), op = SelectObject(dc, pen);
  Polygon(dc, pts, 4);
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(br);
  DeleteObject(pen);
}

void Sheet(HDC dc) {
  Frame(dc, 3, 1, 13, 15, RGB(255, 255, 255), RGB(110, 110, 110));
  for (int y = 4; y < 13; y += 3) Fill(dc, 5, y, 11, y + 1, RGB(120, 140, 190));
}

void Projector(HDC dc, bool crt) {
  Frame(dc, 0, 5, 16, 13, RGB(215, 215, 220), kEdge);
  if (crt) {
    Disc(dc, 2, 7, 6, 11, RGB(220, 40, 40), kEdge);
    Disc(dc, 6, 7, 10, 11, RGB(40, 170, 40), kEdge);
    Disc(dc, 10, 7, 14, 11, RGB(40, 80, 220), kEdge);
  } else {
    Disc(dc, 9, 6, 15, 12, RGB(90, 150, 230), kEdge);
    Fill(dc, 2, 8, 7, 9, kEdge);
  }
  Fill(dc, 2, 13, 4, 15, kEdge);
  Fill(dc, 12, 13, 14, 15, kEdge);
}

void FlatPanel(HDC dc) {
  Frame(dc, 0, 2, 16, 12, RGB(70, 130, 210), kEdge);
  Fill(dc, 7, 12, 9, 14, kEdge);
  Fill(dc, 4, 14, 12, 15, kEdge);
}

void Crt(HDC dc) {
  Frame(dc, 1, 1, 15, 13, RGB(200, 200, 190), kEdge);
  Frame(dc, 3, 3, 13, 10, RGB(70, 130, 210), kEdge);
  Fill(dc, 4, 13, 12, 15, kEdge);
}

void Receiver(HDC dc) {
  Frame(dc, 0, 5, 16, 12, RGB(50, 50, 55), RGB(20, 20, 20));
  Fill(dc, 2, 7, 8, 9, RGB(80, 220, 120));
  Disc(dc, 10, 6, 15, 11, RGB(150, 150, 150), RGB(20, 20, 20));
}

void UnknownDevice(HDC dc) {
  Frame(dc, 0, 2, 16, 12, RGB(180, 180, 180), kEdge);
  Fill(dc, 7, 12, 9, 14, kEdge);
  Fill(dc, 4, 14, 12, 15, kEdge);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  HFONT font = CreateFontW(-10, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, L"Tahoma");
  HGDIOBJ old = SelectObject(dc, font);
  RECT rc{0, 2, 16, 12};
  DrawTextW(dc, L"?", 1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  DeleteObject(font);
}

void IdCard(HDC dc) {
  Frame(dc, 0, 3, 16, 13, RGB(250, 245, 225), RGB(130, 110, 70));
  Disc(dc, 2, 5, 7, 10, RGB(200, 150, 110), RGB(130, 110, 70));
  Fill(dc, 9, 6, 14, 7, RGB(130, 110, 70));
  Fill(dc, 9, 9, 13, 10, RGB(130, 110, 70));
}

void Sliders(HDC dc) {
  Frame(dc, 1, 1, 15, 15, RGB(245, 245, 250), RGB(110, 110, 130));
  for (int i = 0; i < 3; ++i) {
    const int y = 4 + i * 4;
    Fill(dc, 3, y, 13, y + 1, RGB(120, 120, 140));
    const int x = 4 + (i * 3 + 2) % 7;
    Fill(dc, x, y - 1, x + 3, y + 2, RGB(60, 110, 200));
  }
}

// The rule check's passed and failed marks.
void RuleOk(HDC dc) {
  Disc(dc, 0, 0, 16, 16, RGB(40, 160, 60), RGB(20, 110, 40));
  const POINT tick[] = {{4, 8}, {7, 11}, {12, 5}};
  HPEN pen = CreatePen(PS_SOLID, 2, RGB(255, 255, 255));
  HGDIOBJ op = SelectObject(dc, pen);
  Polyline(dc, tick, 3);
  SelectObject(dc, op);
  DeleteObject(pen);
}

void RuleWrong(HDC dc) {
  Disc(dc, 0, 0, 16, 16, RGB(210, 40, 40), RGB(150, 20, 20));
  HPEN pen = CreatePen(PS_SOLID, 2, RGB(255, 255, 255));
  HGDIOBJ op = SelectObject(dc, pen);
  MoveToEx(dc, 5, 5, nullptr);
  LineTo(dc, 11, 11);
  MoveToEx(dc, 11, 5, nullptr);
  LineTo(dc, 5, 11);
  SelectObject(dc, op);
  DeleteObject(pen);
}

// The drawn twin of a named picture; empty for an unknown name.
Painter DrawnPicture(std::wstring_view n) {
  if (n == L"BEAMER") return [](HDC dc) { Projector(dc, false); };
  if (n == L"CRTBEAMER") return [](HDC dc) { Projector(dc, true); };
  if (n == L"FLATPANEL") return FlatPanel;
  if (n == L"CRT") return Crt;
  if (n == L"RECEIVER") return Receiver;
  if (n == L"UNKNOWN") return UnknownDevice;
  if (n == L"ID") return IdCard;
  if (n == L"SETTINGS3") return Sliders;
  if (n == L"RULEOK") return RuleOk;
  if (n == L"RULEWRONG") return RuleWrong;
  return {};
}

HICON PictureIcon(const wchar_t* name) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), name, IMAGE_ICON, 16, 16, 0));
}

}  // namespace

void AddFormPictures(HIMAGELIST list, std::span<const wchar_t* const> names, std::span<int> indices) {
  // Which names the program has icons for, and the pictures drawn for the others, are the same
  // for every dialog: both are found and drawn once in the process and kept.
  struct Kept {
    Strip strip;
    std::vector<bool> icon;
    std::vector<int> drawnAt;  // place on the strip, or -1
  };
  static std::mutex lock;
  static std::map<std::wstring, Kept> kept;
  std::wstring key;
  for (const wchar_t* n : names) key += std::wstring(n) + L'|';
  std::lock_guard<std::mutex> hold(lock);
  auto it = kept.find(key);
  if (it == kept.end()) {
    Kept k;
    std::vector<Painter> drawn = {Sheet, Sheet, Sheet, Sheet, ClosedFolder, Sheet, OpenFolder, Sheet};
    for (const wchar_t* name : names) {
      HICON icon = PictureIcon(name);
      k.icon.push_back(icon != nullptr);
      k.drawnAt.push_back(-1);
      if (icon) {
        DestroyIcon(icon);
      } else if (Painter p = DrawnPicture(name)) {
        k.drawnAt.back() = static_cast<int>(drawn.size());
        drawn.push_back(std::move(p));
      }
    }
    k.strip = DrawStrip(drawn);
    it = kept.emplace(key, std::move(k)).first;
  }
  const Kept& k = it->second;
  const int first = AddStrip(list, k.strip);
  for (size_t i = 0; i < names.size(); ++i) {
    indices[i] = k.drawnAt[i] >= 0 && first >= 0 ? first + k.drawnAt[i] : -1;
    if (!k.icon[i]) continue;
    if (HICON icon = PictureIcon(names[i])) {
      indices[i] = ImageList_AddIcon(list, icon);
      DestroyIcon(icon);
    }
  }
}

int AddNamedPicture(HIMAGELIST list, const wchar_t* name) {
  if (HICON icon = PictureIcon(name)) {
    int index = ImageList_AddIcon(list, icon);
    DestroyIcon(icon);
    return index;
  }
  const Painter p = DrawnPicture(name);
  return p ? AddDrawn(list, p) : -1;
}
