// A stand-in for the program registered for a shell verb (the "edit" verb of .bmp files in the
// tests): it appends its command line to a log file, waits until the named event is set (at most
// 20 s) when one is given, then draws a mark into the picture and saves it back.
//   verbRecorder <log file> <event name or -> <picture>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool SaveMarked(const std::wstring& path) {
  HBITMAP loaded = HBITMAP(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!loaded) return false;
  BITMAP bm{};
  GetObjectW(loaded, sizeof(bm), &bm);
  const int w = bm.bmWidth, h = bm.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP out = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ oldSrc = SelectObject(src, loaded);
  HGDIOBJ oldOut = SelectObject(dc, out);
  BitBlt(dc, 0, 0, w, h, src, 0, 0, SRCCOPY);
  // The mark: a green square in the top left corner.
  const RECT mark{0, 0, w < 16 ? w : 16, h < 16 ? h : 16};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  FillRect(dc, &mark, green);
  DeleteObject(green);
  GdiFlush();
  const DWORD size = DWORD(w) * DWORD(h) * 4;
  BITMAPFILEHEADER fh{0x4D42, DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0, 0,
                      DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
  bool ok = false;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD n1 = 0, n2 = 0, n3 = 0;
    ok = WriteFile(f, &fh, sizeof(fh), &n1, nullptr) && WriteFile(f, &bi.bmiHeader, sizeof(BITMAPINFOHEADER), &n2, nullptr) &&
         WriteFile(f, bits, size, &n3, nullptr);
    CloseHandle(f);
  }
  SelectObject(src, oldSrc);
  SelectObject(dc, oldOut);
  DeleteDC(src);
  DeleteDC(dc);
  DeleteObject(out);
  DeleteObject(loaded);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  HANDLE log = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    const std::wstring line = std::wstring(GetCommandLineW()) + L"\r\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), utf8.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(log, utf8.data(), DWORD(utf8.size()), &written, nullptr);
    CloseHandle(log);
  }
  if (std::wstring(argv[2]) != L"-") {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
    WaitForSingleObject(go, 20000);
    CloseHandle(go);
  }
  return SaveMarked(argv[3]) ? 0 : 1;
}
