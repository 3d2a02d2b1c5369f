// The exception box's report views: the tabs of a bug report and the columns and rows that each
// tab's text is parsed into. Windows-free, so that the box only draws what is decided here.
#pragma once

#include <windows.h>

#include <string>
#include <vector>



// Row and cell colours (COLORREF, blue in the high byte).
constexpr COLORREF kViewLightBlue = 0xFFF8F0;
constexpr COLORREF kViewLightRed = 0xF4F4FF;
constexpr COLORREF kViewCrashRed = 0xD0D0FF;
constexpr COLORREF kViewWhite = 0xFFFFFF;
constexpr COLORREF kViewSelFrame = 0xB0B0B0;
constexpr COLORREF kViewRowLine = 0xE0E0E0;
constexpr COLORREF kViewHeading = 0xC0C0C0;
constexpr COLORREF kViewHeadingSel = 0xA0A0A0;
constexpr COLORREF kViewGreyText = 0x606060;

struct TColumn {
  std::wstring caption;
  int format = 0;  // 0 left, 1 right
  bool upperCase = false;
};

struct TItem {
  std::wstring captions;  // cells separated by tabs, or a whole ">>" line
  COLORREF forceColor = 0;
  bool title = false;
};

// One line of a text: 1-based start, length without the line break, -1 for a ">>" line.
struct TDALine {
  int start = 1;
  int length = 0;
};

// What a builder made of a tab's text. No columns: the text is shown as it is.
struct TReportView {
  std::vector<TColumn> columns;
  std::vector<TItem> items;
  bool monospaced = false;
  bool headers = true;
  wchar_t separator = L'\t';
  std::wstring builder;  // the builder's name, for tests and diagnostics
};

// A report's header and sections as ordered name/content pairs.
using TNamedTexts = std::vector<std::pair<std::wstring, std::wstring>>;

std::vector<TDALine> SplitLines(const std::wstring& text);
std::wstring TrimLine(const std::wstring& line);
std::vector<int> FindColumnBreaks(std::wstring& text, const std::vector<TDALine>& lines, bool strict);
void SetColumns(TReportView& view, const std::wstring& columns);
void FillItems(TReportView& view, const std::wstring& text, const std::vector<int>& breaks, int count);

void BuildHeaderList(TReportView& view, const std::wstring& text);
void BuildDumpList(TReportView& view, const std::wstring& text);
void BuildRegisterList(TReportView& view, const std::wstring& text);
void BuildModuleList(TReportView& view, const std::wstring& text);
void BuildProcessList(TReportView& view, const std::wstring& text);
void BuildDisasmList(TReportView& view, const std::wstring& text);
void BuildStackList(TReportView& view, const std::wstring& text);
void BuildAutoList(TReportView& view, const std::wstring& text);

// The tab names a report wants, in order.
std::vector<std::wstring> WantedTabs(const TNamedTexts& header, const TNamedTexts& sections);
// The text of the selected tab (-1: none) and the name that picks its builder.
std::wstring TabContent(const TNamedTexts& header, const TNamedTexts& sections, int selected,
                        int* t, std::wstring* sectionName);
// Builds the view of tab t (after TabContent's shift) from its text.
void BuildTabView(TReportView& view, int t, const std::wstring& sectionName, const std::wstring& text);

// The cells of one row as the list view shows them: ">>" rows hold ">>" alone; cells trimmed,
// "&" doubled, upper-cased where the column says so.
std::vector<std::wstring> RowCells(const TReportView& view, const TItem& item);


