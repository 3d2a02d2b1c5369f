#include "flPrint.h"

#include <algorithm>
#include <atomic>

#include "flBase.h"
#include "flException.h"

namespace {

std::atomic<TPrintDialog> g_printDialog{PrintDlgW};

// Where the text goes on the page, in device pixels of the printable area.
struct TPageGeometry {
  int top, usableHeight, left, width;
};

// A centimetre in device pixels, rounded from the device's pixels per millimetre.
int Centimetres(HDC dc, int res, int size, int cm) {
  const int pixels = GetDeviceCaps(dc, res), mm = GetDeviceCaps(dc, size);
  return mm > 0 ? (pixels * 10 * cm + mm / 2) / mm : 0;
}

// Margins are measured from the paper's edge. A printer whose unprintable border is wider than a
// margin starts the text at the printable area instead of drawing it off the paper.
TPageGeometry PageGeometry(HDC dc) {
  TPageGeometry g;
  const int offsetX = GetDeviceCaps(dc, PHYSICALOFFSETX), offsetY = GetDeviceCaps(dc, PHYSICALOFFSETY);
  const int horzRes = GetDeviceCaps(dc, HORZRES), vertRes = GetDeviceCaps(dc, VERTRES);
  g.top = std::max(0, Centimetres(dc, VERTRES, VERTSIZE, 1) - offsetY);
  g.usableHeight = vertRes - 2 * g.top;
  g.left = std::max(0, Centimetres(dc, HORZRES, HORZSIZE, 2) - offsetX);
  g.width = horzRes - g.left - std::max(0, Centimetres(dc, HORZRES, HORZSIZE, 1) - offsetX);
  return g;
}

// The text, line by line, each word-wrapped into the page width; a line that no longer fits
// below the previous one starts a new page. False when a page could not be started.
bool PrintLines(HDC dc, const std::wstring& text, const TPageGeometry& g) {
  // No prefix characters: an "&" in the report is printed as it stands.
  const UINT format = DT_WORDBREAK | DT_EXTERNALLEADING | DT_NOPREFIX;
  if (StartPage(dc) <= 0) return false;
  int y = g.top;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 2;
    if (line.empty()) line = L" ";
    RECT r{g.left, 0, g.left + g.width, 0};
    DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &r, format | DT_CALCRECT);
    const int height = r.bottom - r.top;
    if (y + height > g.usableHeight && y > g.top) {
      EndPage(dc);
      if (StartPage(dc) <= 0) return true;  // the pages before went out
      y = g.top;
    }
    r = RECT{g.left, y, g.left + g.width, y + height};
    DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &r, format);
    y = r.bottom;
  }
  EndPage(dc);
  return true;
}

}  // namespace

void SetPrintDialog(TPrintDialog dialog) { g_printDialog = dialog ? dialog : PrintDlgW; }

HFONT CreateReportPrintFont(HDC printerDc) {
  LOGFONTW lf{};
  lf.lfHeight = -(GetDeviceCaps(printerDc, LOGPIXELSY) * 8 / 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  // Without "Courier New" the system still picks a fixed-pitch face: the report's columns line up.
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  wcscpy(lf.lfFaceName, L"Courier New");
  return CreateFontIndirectW(&lf);
}

__attribute__((noinline)) bool PrintReportText(const std::wstring& text, HWND parentWnd,
                                               const ZetPtr<IFLSettings>& settings) {
  ZetPtr<IFLSettings> own = settings ? settings : ZetPtr<IFLSettings>(CallerSettingsEx(1));
  if (IsLoaderLocked(kLoaderLockMs)) {
    MessageBeep(0);
    return false;
  }
  PRINTDLGW pd{};
  pd.lStructSize = sizeof pd;
  pd.hwndOwner = parentWnd;
  pd.Flags = PD_RETURNDC | PD_NOSELECTION | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE | PD_NONETWORKBUTTON | PD_NOWARNING |
             PD_USEDEVMODECOPIESANDCOLLATE;
  pd.nCopies = 1;
  const BOOL chosen = g_printDialog.load()(&pd);
  if (pd.hDevMode) GlobalFree(pd.hDevMode);
  if (pd.hDevNames) GlobalFree(pd.hDevNames);
  if (!chosen || !pd.hDC) {
    if (pd.hDC) DeleteDC(pd.hDC);
    return false;
  }
  HDC dc = pd.hDC;
  SetMapMode(dc, MM_TEXT);
  const TPageGeometry g = PageGeometry(dc);
  HFONT font = CreateReportPrintFont(dc);
  HGDIOBJ oldFont = SelectObject(dc, font);
  const std::wstring docName = own ? own->GetPrintBtnCaption() : std::wstring();
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = docName.c_str();
  bool printed = false;
  if (StartDocW(dc, &doc) > 0) {
    printed = PrintLines(dc, text, g);
    if (printed) EndDoc(dc);
    else AbortDoc(dc);
  }
  SelectObject(dc, oldFont);
  DeleteObject(font);
  DeleteDC(dc);
  return printed;
}

bool TFLPresentation::PrintBugReport(IFLException* exception, const std::wstring& report, HWND window) {
  return PrintReportText(report, window, ZetPtr<IFLSettings>(exception));
}
