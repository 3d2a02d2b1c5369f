// Printing a report onto Wine's PostScript driver. The test adds two printers of that driver to
// its prefix, each with a small PPD of its own, and maps their ports to files through Wine's
// spooler key; the pages, positions and glyphs are then read back from the PostScript.
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flException.h"
#include "flPrint.h"
#include "testSupport.h"

using namespace testsupport;

namespace {

// A4 at 300 dpi: 2480 x 3508 pixels.
constexpr int kPaperWidth = 2480;
constexpr int kDpi = 300;
constexpr int kOneCm = 118, kTwoCm = 236;  // 300 / 2.54 per centimetre, rounded

struct TestPrinter {
  const wchar_t* name;
  const wchar_t* port;
  const char* ppdFile;
  const char* imageableArea;  // points: left bottom right top
  int offsetX, offsetY;       // the unprintable border left and top, in pixels
};

// An ordinary laser printer's border (12 pt left and right, 18 pt top and bottom), and one wider
// than the margins (36 pt sides, 54 pt top).
const TestPrinter kNarrow{L"Faultline Test Printer", L"FLTEST1:", "fltest1.ppd", "12 18 583 824", 50, 75};
const TestPrinter kWide{L"Faultline Wide Border Printer", L"FLTEST2:", "fltest2.ppd", "36 54 559 788", 150, 225};

std::string Ppd(const TestPrinter& p) {
  std::string s =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
      "*ModelName: \"Test Printer\"\n*NickName: \"Test Printer\"\n*ShortNickName: \"Test Printer\"\n"
      "*PCFileName: \"FLTEST.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n*PSVersion: \"(3010) 0\"\n"
      "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n"
      "*TTRasterizer: Type42\n*DefaultResolution: 300dpi\n"
      "*OpenUI *PageSize/Page Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
      "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
      "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
      "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
      "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"";
  return s + p.imageableArea + "\"\n*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n";
}

// The driver with its PPD in the driver folder (where the PostScript driver reads it) and the
// printer on its port. Nothing is added twice.
bool InstallPrinter(const TestPrinter& p) {
  wchar_t dir[MAX_PATH];
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &needed)) return false;
  const std::wstring folder = std::wstring(dir) + L"\\3";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring ppd = folder + L"\\" + std::wstring(p.ppdFile, p.ppdFile + strlen(p.ppdFile));
  {
    std::ofstream out(std::filesystem::path(ppd), std::ios::binary);
    out << Ppd(p);
    if (!out) return false;
  }
  DRIVER_INFO_3W di{};
  di.cVersion = 3;
  di.pName = const_cast<wchar_t*>(p.name);
  di.pDriverPath = const_cast<wchar_t*>(L"wineps.drv");
  di.pConfigFile = const_cast<wchar_t*>(L"wineps.drv");
  di.pDataFile = ppd.data();
  if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&di), 0)) return false;
  HANDLE h = nullptr;
  if (OpenPrinterW(const_cast<wchar_t*>(p.name), &h, nullptr)) {
    ClosePrinter(h);
    return true;
  }
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = const_cast<wchar_t*>(p.name);
  pi.pPortName = const_cast<wchar_t*>(p.port);
  pi.pDriverName = const_cast<wchar_t*>(p.name);
  pi.pPrintProcessor = const_cast<wchar_t*>(L"WinPrint");
  pi.pDatatype = const_cast<wchar_t*>(L"RAW");
  pi.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&pi));
  if (!h) return false;
  ClosePrinter(h);
  return true;
}

// Wine's spooler sends a port's output to the host file named in its key.
bool MapPortToFile(const TestPrinter& p, const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  char* name = unixName(path.c_str());
  if (!name) return false;
  std::wstring target(name, name + strlen(name));
  HeapFree(GetProcessHeap(), 0, name);
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Printing\\Spooler", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExW(key, p.port, 0, REG_SZ, reinterpret_cast<const BYTE*>(target.c_str()),
                                DWORD((target.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

// What the print dialog was asked and what it answers.
enum class Answer { printer, cancel, noPrinterDc };
struct DialogScript {
  Answer answer = Answer::printer;
  const TestPrinter* printer = &kNarrow;
  int calls = 0;
  DWORD flags = 0;
  HWND owner = nullptr;
} g_dialog;

BOOL WINAPI ScriptedPrintDialog(PRINTDLGW* pd) {
  ++g_dialog.calls;
  g_dialog.flags = pd->Flags;
  g_dialog.owner = pd->hwndOwner;
  switch (g_dialog.answer) {
    case Answer::cancel: return FALSE;
    case Answer::noPrinterDc: pd->hDC = CreateCompatibleDC(nullptr); return TRUE;
    default: pd->hDC = CreateDCW(nullptr, g_dialog.printer->name, nullptr, nullptr); return pd->hDC != nullptr;
  }
}

// One text row as the driver wrote it: its start (top left of the printable area, y down, the
// baseline) and the glyphs drawn from there.
struct PsRow {
  int x = 0, y = 0, glyphs = 0;
};
struct PsDocument {
  std::string title;
  int trailerPages = -1;
  std::vector<std::vector<PsRow>> pages;
};

PsDocument ReadPostScript(const std::wstring& path) {
  PsDocument doc;
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  const std::regex moveto(R"((-?\d+) (-?\d+) moveto\r?)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("%%Title: ", 0) == 0) doc.title = line.substr(9);
    else if (line.rfind("%%Pages: ", 0) == 0 && line.find("atend") == std::string::npos)
      doc.trailerPages = std::atoi(line.c_str() + 9);
    else if (line.rfind("%%Page: ", 0) == 0) doc.pages.emplace_back();
    else if (!doc.pages.empty() && std::regex_match(line, m, moveto))
      doc.pages.back().push_back(PsRow{std::stoi(m[1]), std::stoi(m[2]), 0});
    else if (!doc.pages.empty() && !doc.pages.back().empty() && line.find(" glyphshow") != std::string::npos)
      ++doc.pages.back().back().glyphs;
  }
  // The clip and background rectangles start with a moveto too; rows are what draws glyphs.
  for (auto& page : doc.pages) std::erase_if(page, [](const PsRow& r) { return r.glyphs == 0; });
  return doc;
}

// The report font on a printer, to know where a row's top is and how wide a text is.
class PrinterFont {
 public:
  explicit PrinterFont(const TestPrinter& p) : dc_(CreateDCW(nullptr, p.name, nullptr, nullptr)) {
    if (!dc_) return;
    font_ = CreateReportPrintFont(dc_);
    old_ = SelectObject(dc_, font_);
    GetTextMetricsW(dc_, &tm_);
  }
  ~PrinterFont() {
    if (!dc_) return;
    SelectObject(dc_, old_);
    DeleteObject(font_);
    DeleteDC(dc_);
  }
  const TEXTMETRICW& Metrics() const { return tm_; }
  int LineHeight() const { return tm_.tmHeight + tm_.tmExternalLeading; }
  int Width(const std::wstring& text) const {
    SIZE size{};
    GetTextExtentPoint32W(dc_, text.c_str(), int(text.size()), &size);
    return size.cx;
  }
  int VertRes() const { return GetDeviceCaps(dc_, VERTRES); }

 private:
  HDC dc_;
  HFONT font_ = nullptr;
  HGDIOBJ old_ = nullptr;
  TEXTMETRICW tm_{};
};

std::wstring Lines(int from, int count) {
  std::wstring s;
  for (int i = from; i < from + count; ++i) s += L"line " + std::to_wstring(i) + L": thread $1a4, module Theatrix.exe\r\n";
  return s;
}

class PrintReport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    installed_ = InstallPrinter(kNarrow) && InstallPrinter(kWide);
  }
  void SetUp() override {
    ASSERT_TRUE(installed_) << "the test printers could not be added";
    dir_ = MakeTempDir(L"print");
    out_ = dir_ + L"page.ps";
    ASSERT_TRUE(MapPortToFile(kNarrow, out_));
    ASSERT_TRUE(MapPortToFile(kWide, out_));
    g_dialog = DialogScript{};
    SetPrintDialog(ScriptedPrintDialog);
    settings_ = ModuleSettingsOf(nullptr);
    ASSERT_TRUE(settings_);
  }
  void TearDown() override { SetPrintDialog(nullptr); }
  bool Printed() const { return GetFileAttributesW(out_.c_str()) != INVALID_FILE_ATTRIBUTES; }

  static inline bool installed_ = false;
  std::wstring dir_, out_;
  ZetPtr<IFLModuleSettings> settings_;
};

// Twenty lines, the fifth wider than the page and the tenth empty, on each printer: one page,
// every row 2 cm from the paper's left edge (or at the printable edge, when that is further in),
// the first 1 cm below the top edge (idem), rows one line height apart with the empty line and
// the wrapped part of the long line in place, and no row reaching into the right margin.
TEST_F(PrintReport, TwentyLinesOnOnePageWithinTheMargins) {
  struct Case {
    const TestPrinter* printer;
    int leftFromPaper, topFromPaper, rightLimitFromPaper;
  };
  const Case cases[] = {
      {&kNarrow, kTwoCm, kOneCm, kPaperWidth - kOneCm},
      {&kWide, kTwoCm, kWide.offsetY, kPaperWidth - kWide.offsetX},
  };
  std::wstring longLine;
  for (int i = 0; i < 30; ++i) longLine += L"word" + std::to_wstring(i % 10) + L" ";
  longLine.pop_back();  // 30 words of five letters: about one and a half widths
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "printer " << std::string(c.printer->name, c.printer->name + wcslen(c.printer->name)));
    DeleteFileW(out_.c_str());
    g_dialog.printer = c.printer;
    const std::wstring text = Lines(1, 4) + longLine + L"\r\n" + Lines(6, 4) + L"\r\n" + Lines(11, 10);
    HWND owner = GetDesktopWindow();
    ASSERT_TRUE(PrintReportText(text, owner, settings_));
    EXPECT_EQ(owner, g_dialog.owner);
    const DWORD wanted = PD_RETURNDC | PD_NOSELECTION | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE | PD_NONETWORKBUTTON |
                         PD_NOWARNING | PD_USEDEVMODECOPIESANDCOLLATE;
    EXPECT_EQ(wanted, g_dialog.flags);

    const PsDocument doc = ReadPostScript(out_);
    const std::wstring caption = settings_->GetPrintBtnCaption();
    EXPECT_EQ(std::string(caption.begin(), caption.end()), doc.title);
    EXPECT_EQ(1, doc.trailerPages);
    ASSERT_EQ(1u, doc.pages.size());
    const std::vector<PsRow>& rows = doc.pages[0];
    ASSERT_EQ(21u, rows.size()) << "19 lines, an empty one and the long one in two rows";

    const PrinterFont font(*c.printer);
    const int lineHeight = font.LineHeight();
    ASSERT_GT(lineHeight, 20);
    EXPECT_NEAR(c.topFromPaper, rows[0].y - font.Metrics().tmAscent + c.printer->offsetY, 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_NEAR(c.leftFromPaper, rows[i].x + c.printer->offsetX, 1) << "row " << i;
      if (i > 0) {
        EXPECT_EQ(lineHeight, rows[i].y - rows[i - 1].y) << "row " << i;
      }
    }
    // The long line: its first row holds the words that fit before the right margin, the rest
    // follows on the next row.
    // The row keeps the space it broke at.
    const std::wstring firstRow = longLine.substr(0, rows[4].glyphs);
    ASSERT_TRUE(!firstRow.empty() && firstRow.back() == L' ') << "the row breaks between words: " << rows[4].glyphs;
    const int room = c.rightLimitFromPaper - c.leftFromPaper;
    EXPECT_LE(font.Width(firstRow.substr(0, firstRow.size() - 1)), room);
    EXPECT_GT(font.Width(longLine.substr(0, firstRow.size() + 5)), room) << "the next word would have fit";
    EXPECT_EQ(int(longLine.size()), rows[4].glyphs + rows[5].glyphs);
    EXPECT_EQ(1, rows[10].glyphs) << "the empty line is printed as one space";
  }
}

// The report's columns line up on paper: the font is of fixed pitch, whether the system has
// "Courier New" or not.
TEST_F(PrintReport, TheReportFontIsOfFixedPitch) {
  const PrinterFont font(kNarrow);
  EXPECT_EQ(0, font.Metrics().tmPitchAndFamily & TMPF_FIXED_PITCH) << "the flag is set for a variable pitch";
  EXPECT_EQ(font.Width(L"iiiiiiiiii"), font.Width(L"WWWWWWWWWW"));
  EXPECT_EQ(font.Width(L"$0badf00d"), font.Width(L"thread $1"));
}

// A report longer than a page: the first page holds as many rows as fit above the bottom margin,
// the second starts at the same place as the first and nothing is lost.
TEST_F(PrintReport, ALongReportGoesOnTwoPagesStartingAtTheSamePlace) {
  const int lines = 100;
  ASSERT_TRUE(PrintReportText(Lines(1, lines), nullptr, settings_));
  const PsDocument doc = ReadPostScript(out_);
  EXPECT_EQ(2, doc.trailerPages);
  ASSERT_EQ(2u, doc.pages.size());
  ASSERT_FALSE(doc.pages[0].empty());
  ASSERT_FALSE(doc.pages[1].empty());
  EXPECT_EQ(size_t(lines), doc.pages[0].size() + doc.pages[1].size());
  EXPECT_EQ(doc.pages[0][0].x, doc.pages[1][0].x);
  EXPECT_EQ(doc.pages[0][0].y, doc.pages[1][0].y);

  const PrinterFont font(kNarrow);
  const int lineHeight = font.LineHeight();
  // The text block is as high as the printable area less twice the space above it.
  const int bottom = font.VertRes() - 2 * (kOneCm - kNarrow.offsetY);
  const int lastBottom = doc.pages[0].back().y - font.Metrics().tmAscent + lineHeight;
  EXPECT_LE(lastBottom, bottom);
  EXPECT_GT(lastBottom + lineHeight, bottom) << "the next row would still have fit on the first page";
}

// Nothing printed: a cancelled dialog, a device context the printer side refuses (no document
// can start on it). Both answer false, also through the report's print action.
TEST_F(PrintReport, NothingPrintedAnswersFalse) {
  for (Answer answer : {Answer::cancel, Answer::noPrinterDc}) {
    SCOPED_TRACE(int(answer));
    g_dialog.answer = answer;
    g_dialog.calls = 0;
    EXPECT_FALSE(PrintReportText(Lines(1, 3), nullptr, settings_));
    EXPECT_FALSE(FLPresentation().PrintBugReport(nullptr, Lines(1, 3), nullptr));
    EXPECT_EQ(2, g_dialog.calls);
    EXPECT_FALSE(Printed());
  }
}

// Without settings the document takes the print button's caption of the calling module. An "&"
// in the text is no prefix character.
TEST_F(PrintReport, WithoutSettingsTheCallersCaptionNamesTheDocument) {
  const std::wstring before = settings_->GetPrintBtnCaption();
  ASSERT_TRUE(settings_->SetPrintBtnCaption(L"print the crash & its report"));
  const bool printed = PrintReportText(L"crash & report", nullptr, nullptr);
  settings_->SetPrintBtnCaption(before);
  ASSERT_TRUE(printed);
  const PsDocument doc = ReadPostScript(out_);
  EXPECT_EQ("print the crash & its report", doc.title);
  ASSERT_EQ(1u, doc.pages.size());
  ASSERT_EQ(1u, doc.pages[0].size());
  EXPECT_EQ(14, doc.pages[0][0].glyphs) << "the & is printed as it stands";
}


// The common print dialog itself: it opens with the default printer, OK prints there and Cancel
// prints nothing.
TEST_F(PrintReport, TheCommonDialogPrintsOnOkOnly) {
  SetPrintDialog(nullptr);
  ASSERT_TRUE(SetDefaultPrinterW(kNarrow.name));
  for (int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button);
    HWND dialog = nullptr;
    std::thread user([&] {
      dialog = FindProcessWindow(GetCurrentProcessId(), L"Print", 10000);
      if (!dialog) return;
      if (button == IDOK) SaveWindowPng(dialog, L"printDialog");
      PostMessageW(dialog, WM_COMMAND, button, 0);
    });
    const bool printed = PrintReportText(Lines(1, 2), nullptr, settings_);
    user.join();
    ASSERT_TRUE(dialog) << "no print dialog";
    EXPECT_EQ(button == IDOK, printed);
    EXPECT_EQ(button == IDOK, Printed());
    if (button == IDOK) {
      const PsDocument doc = ReadPostScript(out_);
      ASSERT_EQ(1u, doc.pages.size());
      EXPECT_EQ(2u, doc.pages[0].size());
    }
  }
}

}  // namespace
