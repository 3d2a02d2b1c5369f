/*
 * Checks how a crash report's text becomes the tabs and tables of a report window. WantedTabs
 * names the tabs, TabContent turns a tab index into text, a tab number and a section name, and
 * BuildTabView picks a builder from these to fill a TReportView with columns and tab-separated
 * rows. RowCells then turns a stored row into the cells to show. The tests share a small
 * two-thread report and compare whole captions and rows, so a shifted column break shows up as a
 * changed string.
 */
#include <gtest/gtest.h>

#include "flReportViews.h"

namespace {

// Writes each column back in the notation SetColumns reads: "^" for upper case, then a blank if
// the column has a format, then the caption. An expected "^ rel." therefore checks both flags and
// the text at once.
std::vector<std::wstring> Captions(const TReportView& v) {
  std::vector<std::wstring> out;
  for (const TColumn& c : v.columns)
    out.push_back((c.upperCase ? L"^" : L"") + std::wstring(c.format ? L" " : L"") + c.caption);
  return out;
}

// Takes the rows as stored, with their tabs and padding blanks. Trimming, upper case and doubled
// "&" come only with RowCells, so they must not appear in expected rows.
std::vector<std::wstring> Rows(const TReportView& v) {
  std::vector<std::wstring> out;
  for (const TItem& i : v.items) out.push_back(i.captions);
  return out;
}

// A two-thread report as the engine writes it, with a ">> created by" block under the second
// thread.
const TNamedTexts kHeader = {{L"date/time", L"2026-12-14, 18:40:00"},
                             {L"exception class", L"EAccessViolation"},
                             {L"callstack crc", L"$1a2b3c4d"}};

// The line numbers are right-aligned ("120" and " 88"), so the blanks before and after them end at
// the same positions in both lines. The column breaks are found from such shared positions; keep
// the padding when changing a row.
const std::wstring kMainThread =
    L"0041a2b3 +013 Theatrix.exe trayMenu 120 +3 BuildTrayMenu\r\n"
    L"0041b000 +000 Theatrix.exe trayIcon  88 +0 OnTrayClick";

// The first row has neither unit nor line, and the ">> created by" line follows without an empty
// line. Both are special cases for the stack builder.
const std::wstring kWorker =
    L"7c80b729 +037 kernel32.dll                 BaseThreadStart\r\n"
    L">> created by main thread ($1a4) at:\r\n"
    L"00412345 +5 Theatrix.exe workers 44 +1 StartWorkers";

// The tests pick sections by position: 1 is the worker, 2 modules, 3 processes, 4 the registers
// and 5 the disassembly. A new section belongs at the end, or those indexes must move too. Each
// call returns a new list, so a test may change its own.
TNamedTexts Sections() {
  return {{L"main thread ($1a4):", kMainThread},
          {L"worker ($2c8):", kWorker},
          {L"modules", L"00400000 Theatrix.exe 1.2.3.4 C:\\Program Files\\Theatrix\\Theatrix.exe\r\n"
                       L"7c800000 kernel32.dll 5.1.0.0 C:\\windows\\system32\\kernel32.dll"},
          {L"processes", L"0108 Theatrix.exe 1  12  30 normal C:\\Theatrix\\Theatrix.exe\r\n"
                         L"0234 explorer.exe 1  40  22 normal C:\\windows\\explorer.exe"},
          {L"cpu registers", L"eax = 00000000\r\nebx = 7ffd8000"},
          {L"disassembling", L"0041a2b0   119   mov eax, [ebp-4]\r\n"
                             L"0041a2b3       > mov eax, [eax] ; crash\r\n"
                             L"0041a2b5   120   ret"}};
}

TEST(FlReportViews, TabsNameCallStacksAndFollowAGrowingReport) {
  TNamedTexts sections = Sections();
  // Both thread sections share one tab, so seven sections and the header give only six tabs. The
  // tab captions may be shorter than the section names, as in "cpu regs" for "cpu registers".
  EXPECT_EQ(WantedTabs(kHeader, sections),
            (std::vector<std::wstring>{L"general", L"call stacks", L"modules", L"processes", L"cpu regs", L"disasm"}));
  // Still being completed: one thread, the rest to come.
  TNamedTexts early = {{L"main thread ($1a4):", kMainThread}, {L"modules", L">> will be calculated soon"}};
  EXPECT_EQ(WantedTabs(kHeader, early), (std::vector<std::wstring>{L"general", L"call stack", L"modules"}));
  int t;
  std::wstring name;
  TReportView v;
  // Tab 2 is section 1 here: the general tab takes index 0 and the single thread takes tab 1.
  std::wstring text = TabContent(kHeader, early, 2, &t, &name);
  BuildTabView(v, t, name, text);
  EXPECT_TRUE(v.columns.empty()) << "a section still to come is plain text";
  // The report grows: the same tab now has a table.
  early[1].second = Sections()[2].second;
  // The modules text has to be replaced before this insertion, which moves that section from index
  // 1 to 2. Its tab stays at index 2, because the new thread joins the existing call stack tab and
  // only turns its caption into the plural.
  early.insert(early.begin() + 1, Sections()[1]);
  EXPECT_EQ(WantedTabs(kHeader, early), (std::vector<std::wstring>{L"general", L"call stacks", L"modules"}));
  BuildTabView(v, t, name, TabContent(kHeader, early, 2, &t, &name));
  EXPECT_EQ(v.builder, L"modules");
  // A memory leak report has no general tab and shifts the tab index.
  TNamedTexts leakHeader = {{L"allocation number", L"12"}};
  TNamedTexts leak = {{L"memory dump", L"00a01000  41 42 43"}};
  EXPECT_EQ(WantedTabs(leakHeader, leak), (std::vector<std::wstring>{L"memory dump"}));
  text = TabContent(leakHeader, leak, 0, &t, &name);
  // The tab number counts as if the general tab were there: index 0 gives 1. Number 0 thus stays
  // with the header table, which the builder cases below request with 0 and an empty section name.
  EXPECT_EQ(t, 1);
  EXPECT_EQ(name, L"memory dump");
  EXPECT_EQ(text, L"00a01000  41 42 43");
  // Header tab: name, tab, content.
  EXPECT_EQ(TabContent(kHeader, sections, 0, &t, &name),
            L"date/time\t2026-12-14, 18:40:00\r\nexception class\tEAccessViolation\r\ncallstack crc\t$1a2b3c4d");
  // Thread tab: both threads with headings; later tabs map to their sections.
  EXPECT_EQ(TabContent(kHeader, sections, 1, &t, &name),
            L">> main thread ($1a4):\r\n" + kMainThread + L"\r\n\r\n>> worker ($2c8):\r\n" + kWorker);
  // Tab 4 is section 4 in this report: the general tab adds one index and the second thread,
  // sharing a tab, takes one away. The name returned is the section's own, not the tab's short
  // caption.
  TabContent(kHeader, sections, 4, &t, &name);
  EXPECT_EQ(name, L"cpu registers");
  // With no tab selected the index is -1; the text is empty and -1 is handed back as the tab
  // number.
  EXPECT_EQ(TabContent(kHeader, sections, -1, &t, &name), L"");
  EXPECT_EQ(t, -1);
}

TEST(FlReportViews, LineHelpers) {
  // Starts count from 1 and include the line breaks: "ab" fills 1 to 2, ">> x" starts at 5, the
  // empty line at 11 and "cde" at 13.
  std::vector<TDALine> lines = SplitLines(L"ab\r\n>> x\r\n\r\ncde");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].start, 1);
  EXPECT_EQ(lines[0].length, 2);
  // A ">>" line gets length -1, which keeps it apart from an empty line with length 0.
  EXPECT_EQ(lines[1].length, -1);
  EXPECT_EQ(lines[2].length, 0);
  EXPECT_EQ(lines[3].start, 13);
  // Trimming stops at a tab, since tabs separate cells. The outer blank and line breaks go, while
  // the blank before the last tab stays.
  EXPECT_EQ(TrimLine(L" \n\tx \t\r"), L"\tx \t");
  TReportView v;
  SetColumns(v, L"^a| b|^ c|d");
  EXPECT_EQ(Captions(v), (std::vector<std::wstring>{L"^a", L" b", L"^ c", L"d"}));
  // Strict: one vote is not enough when there are several lines; a run of blanks is one break.
  std::wstring t = L"ab   cd x\r\nef   gh y";
  // A break is the 1-based position of the last blank in a run: the blanks at 3 to 5 give 5, the
  // one at 8 gives 8.
  EXPECT_EQ(FindColumnBreaks(t, SplitLines(t), false), (std::vector<int>{5, 8}));
  t = L"a=b cd\r\nx=y zz";
  // The "=" at 2 counts as a break here. It is overwritten in the text itself, one character for
  // one, so the starts and lengths from SplitLines still fit afterwards.
  EXPECT_EQ(FindColumnBreaks(t, SplitLines(t), true), (std::vector<int>{2, 4}));
  EXPECT_EQ(t, L"a b cd\r\nx y zz") << "separators become blanks";
  t = L"ab";
  EXPECT_TRUE(FindColumnBreaks(t, SplitLines(t), true).empty());
}

// One call of BuildTabView and its expected result: section, t and text go in; columns are in the
// notation of Captions and rows are unprocessed, as Rows returns them.
struct BuilderCase {
  const wchar_t* section;
  int t;
  std::wstring text;
  std::wstring builder;
  std::vector<std::wstring> columns;
  std::vector<std::wstring> rows;
};

TEST(FlReportViews, BuildersGiveGoldenColumnsAndRows) {
  TNamedTexts s = Sections();
  const std::vector<BuilderCase> cases = {
      {L"", 0, L"date/time\t2026\r\nexception class\tEAccessViolation", L"header", {L"description", L"value"},
       {L"date/time\t2026", L"exception class\tEAccessViolation"}},
      {L"modules", 2, s[2].second, L"modules", {L"^handle", L"file name", L" version", L"path"},
       {L"00400000\tTheatrix.exe\t1.2.3.4\tC:\\Program Files\\Theatrix\\Theatrix.exe",
        L"7c800000\tkernel32.dll\t5.1.0.0\tC:\\windows\\system32\\kernel32.dll"}},
      {L"processes", 3, s[3].second, L"processes",
       {L"id", L"file name", L"session", L"gdi objects", L"user objects", L"priority", L"path"},
       {L"0108\tTheatrix.exe\t1 \t12 \t30\tnormal\tC:\\Theatrix\\Theatrix.exe",
        L"0234\texplorer.exe\t1 \t40 \t22\tnormal\tC:\\windows\\explorer.exe"}},
      {L"processes", 3, L"0108 Theatrix.exe 12 30 normal C:\\a.exe\r\n0234 explorer.exe 40 22 normal C:\\b.exe",
       L"processes", {L"id", L"file name", L"gdi objects", L"user objects", L"priority", L"path"},
       {L"0108\tTheatrix.exe\t12\t30\tnormal\tC:\\a.exe", L"0234\texplorer.exe\t40\t22\tnormal\tC:\\b.exe"}},
      {L"cpu registers", 4, s[4].second, L"registers", {L"reg.", L"content"},
       {L"eax  \t00000000", L"ebx  \t7ffd8000"}},
      {L"stack dump", 5, L"0012f000  41 42 43 44 45 46 47 48 - 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP", L"dump",
       {L"address", L"data - hexadecimal", L"data - chars"},
       {L"0012f000 \t41 42 43 44 45 46 47 48 - 49 4a 4b 4c 4d 4e 4f 50 \tABCDEFGHIJKLMNOP"}},
      {L"stack dump", 5, L"000000000012f000  41 42 43 44 45 46 47 48 - 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP",
       L"dump", {L"address", L"data - hexadecimal", L"data - chars"},
       {L"000000000012f000 \t41 42 43 44 45 46 47 48 - 49 4a 4b 4c 4d 4e 4f 50 \tABCDEFGHIJKLMNOP"}},
      {L"disassembling", 5, s[5].second, L"disasm", {L"address", L"line", L"asm code", L"comments"},
       {L"0041a2b0\t  119\t\u00a0 mov eax, [ebp-4]", L"0041a2b3\t     \t\u00a0 mov eax, [eax] \t; crash",
        L"0041a2b5\t  120\t\u00a0 ret"}},
      {L"hardware", 5, L"+ cpu\r\n  - Intel\r\n+ display\r\n  - NVIDIA", L"auto", {L""},
       {L"+ cpu", L"\u00a0 - Intel", L"+ display", L"\u00a0 - NVIDIA"}},
      {L"notes", 5, L"^name\t value\r\nfirst\t1\r\nsecond\t22", L"auto", {L"name", L" value"},
       {L"first\t1", L"second\t22"}},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.section);
    TReportView v;
    BuildTabView(v, c.t, c.section, c.text);
    EXPECT_EQ(v.builder, c.builder);
    EXPECT_EQ(Captions(v), c.columns);
    EXPECT_EQ(Rows(v), c.rows);
  }
}

TEST(FlReportViews, DisassemblyMarksTheCrashLineRed) {
  TReportView v;
  BuildDisasmList(v, Sections()[5].second);
  ASSERT_EQ(v.items.size(), 3u);
  // Zero means that no colour is forced on the row.
  EXPECT_EQ(v.items[0].forceColor, 0u);
  EXPECT_EQ(v.items[1].forceColor, kViewCrashRed);
  // Without a line number column the marker stands next to the address.
  TReportView plain;
  // Only the second row has a ";", yet that is enough for a comments column.
  BuildDisasmList(plain, L"0000000041a2b0a0   8b 45 fc\r\n0000000041a2b0a3 > 8b 00 ; ---------------------------- a.cpp");
  EXPECT_EQ(Captions(plain), (std::vector<std::wstring>{L"address", L"asm code", L"comments"}));
  EXPECT_EQ(plain.items[1].forceColor, kViewCrashRed);
  EXPECT_EQ(plain.items[0].captions, L"0000000041a2b0a0\t\u00a0 8b 45 fc");
  EXPECT_EQ(plain.items[1].captions, L"0000000041a2b0a3\t\u00a0 8b 00 ;  a.cpp")
      << "a \"; --\" row loses the 28 characters from its dash";
}

TEST(FlReportViews, CallStacksAnalyseEachPieceOnItsOwn) {
  TNamedTexts s = Sections();
  int t;
  std::wstring name;
  std::wstring text = TabContent(kHeader, s, 1, &t, &name);
  TReportView v;
  BuildTabView(v, t, name, text);
  EXPECT_EQ(v.builder, L"stack");
  EXPECT_EQ(Captions(v), (std::vector<std::wstring>{L"^address", L"^ rel.", L"module", L"unit", L" line", L" rel.",
                                                    L"function"}));
  std::vector<std::wstring> rows = Rows(v);
  // Main heading, two rows, an empty line, worker heading, one row, the created-by line and its
  // row make eight; the indexes below follow this order.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], L">> main thread ($1a4):");
  EXPECT_TRUE(v.items[0].title);
  EXPECT_EQ(rows[1], L"0041a2b3\t+013\tTheatrix.exe\ttrayMenu\t120\t+3\tBuildTrayMenu");
  EXPECT_EQ(rows[2], L"0041b000\t+000\tTheatrix.exe\ttrayIcon\t88\t+0\tOnTrayClick");
  EXPECT_EQ(rows[3], L"");
  EXPECT_TRUE(v.items[4].title) << "a thread's heading follows an empty line";
  // The worker's first piece has no unit or line: module then function.
  EXPECT_EQ(rows[5], L"7c80b729\t+037\tkernel32.dll\t\t\t\tBaseThreadStart");
  // ">> created by" directly under a content line: its own piece, grey and no heading.
  EXPECT_EQ(rows[6], L">> created by main thread ($1a4) at:");
  EXPECT_FALSE(v.items[6].title);
  EXPECT_EQ(v.items[6].forceColor, kViewWhite);
  EXPECT_EQ(rows[7], L"00412345\t+5\tTheatrix.exe\tworkers\t44\t+1\tStartWorkers");
  std::vector<std::wstring> cells = RowCells(v, v.items[1]);
  // The stored row keeps its lower case; only the cell is converted.
  EXPECT_EQ(cells[0], L"0041A2B3") << "address column is upper case";
  // This row has no tabs. Its cells hold just the ">>", while the full sentence remains in the
  // item's captions.
  EXPECT_EQ(RowCells(v, v.items[6]), std::vector<std::wstring>{L">>"});
}

// A worker's fault: the worker's stack with its ">> created by" block comes first, the main
// thread after it. Every thread's rows stand in the same columns, whatever block comes before.
TEST(FlReportViews, CallStacksOfAWorkersFaultKeepTheirColumnsInEveryThread) {
  // The blocks do not line up with each other: the second blank is at position 14 after "+012" but
  // at 12 after "+5". Breaks taken from one block would cut the other in the wrong places, hence
  // the check that every row still lands in the same seven columns.
  const TNamedTexts s = {{L"worker ($2c8):", L"00412a00 +012 Theatrix.exe lensMemory 210 +4 ReadLens\r\n"
                                              L"00412b00 +020 Theatrix.exe workers     61 +2 WorkerLoop\r\n"
                                              L">> created by main thread ($1a4) at:\r\n"
                                              L"00412345 +5 Theatrix.exe workers 44 +1 StartWorkers"},
                         {L"main thread ($1a4):", kMainThread},
                         {L"modules", L"00400000 Theatrix.exe 1.2.3.4 C:\\Theatrix\\Theatrix.exe"}};
  int t;
  std::wstring name;
  const std::wstring text = TabContent(kHeader, s, 1, &t, &name);
  TReportView v;
  BuildTabView(v, t, name, text);
  EXPECT_EQ(Captions(v), (std::vector<std::wstring>{L"^address", L"^ rel.", L"module", L"unit", L" line", L" rel.",
                                                    L"function"}));
  EXPECT_EQ(Rows(v), (std::vector<std::wstring>{
                         L">> worker ($2c8):",
                         L"00412a00\t+012\tTheatrix.exe\tlensMemory\t210\t+4\tReadLens",
                         L"00412b00\t+020\tTheatrix.exe\tworkers\t61\t+2\tWorkerLoop",
                         L">> created by main thread ($1a4) at:",
                         L"00412345\t+5\tTheatrix.exe\tworkers\t44\t+1\tStartWorkers",
                         L"",
                         L">> main thread ($1a4):",
                         L"0041a2b3\t+013\tTheatrix.exe\ttrayMenu\t120\t+3\tBuildTrayMenu",
                         L"0041b000\t+000\tTheatrix.exe\ttrayIcon\t88\t+0\tOnTrayClick",
                     }));
  ASSERT_EQ(v.items.size(), 9u);
  EXPECT_TRUE(v.items[6].title) << "the main thread's heading";
  EXPECT_FALSE(v.items[3].title) << "the created-by line is no heading";
}

// A std::thread worker: its ">> created by" row has no line offset and a function text with
// blanks. The row keeps that text whole in the function column, and the other rows keep theirs.
TEST(FlReportViews, AStdThreadWorkersCreatedByRowKeepsItsFunctionWhole) {
  // The four blanks in this name would each look like a column break. Its block has only one row,
  // so no second line can outvote them.
  const std::wstring starter =
      L"std::thread::_M_start_thread(std::unique_ptr<std::thread::_State, "
      L"std::default_delete<std::thread::_State> >, void (*)())";
  const TNamedTexts s = {{L"worker ($2c8):", L"00412a00 +012 Theatrix.exe lensMemory 210 +4 ReadLens\r\n"
                                              L"00412b00 +020 Theatrix.exe workers     61 +2 WorkerLoop\r\n"
                                              L">> created by main thread ($1a4) at:\r\n"
                                              L"00498765 +45 Theatrix.exe thread 172 " + starter},
                         {L"main thread ($1a4):", kMainThread}};
  int t;
  std::wstring name;
  const std::wstring text = TabContent(kHeader, s, 1, &t, &name);
  TReportView v;
  BuildTabView(v, t, name, text);
  EXPECT_EQ(Captions(v), (std::vector<std::wstring>{L"^address", L"^ rel.", L"module", L"unit", L" line", L" rel.",
                                                    L"function"}));
  // The missing line offset leaves an empty cell between 172 and the function, which keeps the
  // name in the seventh column.
  EXPECT_EQ(Rows(v), (std::vector<std::wstring>{
                         L">> worker ($2c8):",
                         L"00412a00\t+012\tTheatrix.exe\tlensMemory\t210\t+4\tReadLens",
                         L"00412b00\t+020\tTheatrix.exe\tworkers\t61\t+2\tWorkerLoop",
                         L">> created by main thread ($1a4) at:",
                         L"00498765\t+45\tTheatrix.exe\tthread\t172\t\t" + starter,
                         L"",
                         L">> main thread ($1a4):",
                         L"0041a2b3\t+013\tTheatrix.exe\ttrayMenu\t120\t+3\tBuildTrayMenu",
                         L"0041b000\t+000\tTheatrix.exe\ttrayIcon\t88\t+0\tOnTrayClick",
                     }));
}

TEST(FlReportViews, AutoListTableOrText) {
  // Puts an equal share of short lines before each long one and adds "end = 1" as one more short
  // line. Lines(4, 2) gives 5 short and 2 long lines, Lines(12, 2) gives 13 and 2. The division
  // drops a remainder, so shortLines should be a multiple of longLines.
  auto Lines = [](int shortLines, int longLines) {
    std::wstring t;
    for (int i = 0; i < longLines; ++i) {
      for (int j = 0; j < shortLines / std::max(longLines, 1); ++j) t += L"key" + std::to_wstring(j) + L" = value\r\n";
      t += std::wstring(81, L'x') + L"\r\n";
    }
    return t + L"end = 1";
  };
  TReportView text;
  BuildAutoList(text, Lines(4, 2));  // 9 short, 2 long: 10 is not less than 9
  EXPECT_TRUE(text.columns.empty());
  TReportView table;
  BuildAutoList(table, Lines(12, 2));  // 13 short, 2 long
  EXPECT_FALSE(table.columns.empty());
  // Without a "^" row there are no captions, so the table is shown without a heading row.
  EXPECT_FALSE(table.headers);
  // "!" first: monospaced, the first row's "!" removed and light red.
  TReportView bang;
  BuildAutoList(bang, L"!warning\r\n+ ok");
  ASSERT_EQ(bang.items.size(), 2u);
  EXPECT_EQ(bang.items[0].captions, L"warning");
  EXPECT_EQ(bang.items[0].forceColor, kViewLightRed);
  // The "+" row keeps its sign in the text, unlike the "!" row, and gets a colour of its own.
  EXPECT_EQ(bang.items[1].forceColor, kViewLightBlue);
  // Cells: trimmed, "&" doubled.
  TReportView v;
  SetColumns(v, L"a|b");
  // "&&" is the Win32 notation for a literal ampersand in drawn text. The doubling happens per
  // cell, after the row is split at its tabs.
  EXPECT_EQ(RowCells(v, {L" R&D \t x ", 0, false}), (std::vector<std::wstring>{L"R&&D", L"x"}));
}

}  // namespace
