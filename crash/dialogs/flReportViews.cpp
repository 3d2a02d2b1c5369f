/*
 * Turns the plain text of a bug report's tab into a TReportView: columns plus rows whose cells are
 * separated by tabs. TabContent picks the text and section name for a selected tab, BuildTabView
 * uses them to choose a builder, and RowCells later cuts a finished row into cells. Builders for
 * aligned text find the character positions where columns end, declare the columns, then overwrite
 * the separator there with a tab. Those positions are 1-based and refer to the untrimmed line, so
 * tabs go in before trimming. WantedTabs and TabContent must agree on how sections are folded into
 * tabs, as a tab is identified by its index alone.
 */
#include "flReportViews.h"

#include <algorithm>
#include <cwctype>

namespace {

// Neither TrimLine nor Trim removes this character (both stop at 32), so a blank that must keep
// its place at the start of a row or cell is replaced by it.
constexpr wchar_t kNbsp = 160;

// compare() clamps to the length of s, so a text shorter than the prefix compares unequal and
// needs no size check.
bool StartsWith(const std::wstring& s, const std::wstring& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
  return true;
}

// The lines of a text, without CR and LF.
std::vector<std::wstring> LinesOf(const std::wstring& text) {
  std::vector<std::wstring> lines;
  for (const TDALine& l : SplitLines(text)) {
    // TDALine starts are 1-based. The end is searched again instead of taken from the length,
    // because SplitLines reports -1 as the length of a ">>" line.
    size_t start = l.start - 1;
    size_t end = text.find(L'\r', start);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Unlike TrimLine this strips tabs too, so it suits single cells but not whole rows, where a
// leading tab stands for an empty first cell.
std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= L' ') ++b;
  while (e > b && s[e - 1] <= L' ') --e;
  return s.substr(b, e - b);
}

// Empty lines and ">>" lines carry no columns, so they must not take part in deciding a layout.
bool IsContentLine(const std::wstring& line) { return !line.empty() && !StartsWith(line, L">>"); }

std::wstring Join(const std::vector<std::wstring>& lines) {
  std::wstring out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += L"\r\n";
    out += lines[i];
  }
  return out;
}

// Puts tabs at the 1-based positions of the first `count` breaks of a line (before its last
// character only).
std::wstring TabLine(std::wstring line, const std::vector<int>& breaks, size_t count) {
  // The separator is overwritten, not moved aside: the line keeps its length and the later breaks
  // stay valid. A line that ends at or before a break gets no tab there.
  for (size_t b = 0; b < breaks.size() && b < count; ++b) {
    int pos = breaks[b];
    if (pos >= 1 && pos < static_cast<int>(line.size())) line[pos - 1] = L'\t';
  }
  return line;
}

}  // namespace

// Yields at least one line: an empty text gives start 1, length 0, and a final line break gives an
// empty last line. For "ab\r\n>> x" the result is {1, 2} and {5, -1}. A CR ends a line with or
// without an LF after it; an LF alone does not.
std::vector<TDALine> SplitLines(const std::wstring& text) {
  std::vector<TDALine> lines;
  size_t start = 0;
  while (true) {
    size_t cr = text.find(L'\r', start);
    size_t end = cr == std::wstring::npos ? text.size() : cr;
    TDALine line;
    line.start = static_cast<int>(start) + 1;
    line.length = static_cast<int>(end - start);
    if (text.compare(start, 2, L">>") == 0) line.length = -1;
    lines.push_back(line);
    if (cr == std::wstring::npos) break;
    start = cr + 1;
    if (start < text.size() && text[start] == L'\n') ++start;
  }
  return lines;
}

// Tabs survive because they are cell separators by now; stripping a leading one would shift every
// cell of the row to the left.
std::wstring TrimLine(const std::wstring& line) {
  auto blank = [](wchar_t c) { return c <= 32 && c != L'\t'; };
  size_t b = 0, e = line.size();
  while (b < e && blank(line[b])) ++b;
  while (e > b && blank(line[e - 1])) --e;
  return line.substr(b, e - b);
}

// Finds positions where each line long enough to reach them has the same separator character,
// using the longest line as the guide. Neighbouring separators merge into one break, at the last
// of them. For "eax = 00000001" over "ebx = 0000000a" the blank, "=" and blank at positions 4 to 6
// give the single break 6. The text is changed too: accepted separators become blanks, so callers
// must cut this text and not their original.
std::vector<int> FindColumnBreaks(std::wstring& text, const std::vector<TDALine>& lines, bool strict) {
  std::vector<int> breaks;
  const TDALine* ref = nullptr;
  int contentLines = 0;
  for (const TDALine& l : lines) {
    if (l.length > 0) ++contentLines;
    if (!ref || l.length > ref->length) ref = &l;
  }
  // The first and last characters cannot be breaks, so fewer than three leave nothing to find.
  // ">>" lines have length -1 and end up here as well when there is nothing else.
  if (!ref || ref->length < 3) return breaks;
  auto at = [&](const TDALine& l, int i) { return text[l.start - 1 + i]; };
  int lastSep = -2;
  for (int i = 1; i <= ref->length - 2; ++i) {
    wchar_t c = at(*ref, i);
    bool candidate = c == L' ' || c == L'=' || c == L'|' || (c == L':' && at(*ref, i + 1) == L' ');
    if (!candidate) continue;
    bool separator = true;
    int votes = 0;
    for (const TDALine& l : lines) {
      if (l.length <= i) continue;  // too short, or a ">>" line
      if (at(l, i) != c) {
        separator = false;
        break;
      }
      // A blank counts for a line only where its run of padding ends, that is, where text or the
      // line's end follows. Other separators count at once.
      if (c != L' ' || i + 1 >= l.length || at(l, i + 1) != L' ') ++votes;
    }
    if (!separator) continue;
    // Strict mode wants two lines to agree, so a gap inside one row's text does not become a
    // column. With a single content line there is nobody to agree with, and one vote or none is
    // enough.
    if (strict && votes <= 1 && contentLines > 1) continue;
    for (const TDALine& l : lines)
      if (l.length > i) text[l.start - 1 + i] = L' ';
    // Moving the break to the end of the run keeps the padding in the cell on the left, where
    // trimming removes it.
    if (lastSep == i - 1 && !breaks.empty())
      breaks.back() = i + 1;
    else
      breaks.push_back(i + 1);
    lastSep = i;
  }
  return breaks;
}

// Columns are separated by "|". A "^" for upper case must come before a blank for right alignment:
// "^ rel." gives an upper-case, right-aligned column "rel.". An empty string still adds one column
// without a caption, so n bars give n + 1 columns.
void SetColumns(TReportView& view, const std::wstring& columns) {
  size_t start = 0;
  while (true) {
    size_t bar = columns.find(L'|', start);
    std::wstring name = columns.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
    TColumn col;
    if (!name.empty() && name[0] == L'^') {
      col.upperCase = true;
      name.erase(0, 1);
    }
    if (!name.empty() && name[0] == L' ') {
      col.format = 1;
      name.erase(0, 1);
    }
    col.caption = name;
    view.columns.push_back(col);
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
}

// At most count + 1 tabs go into a line, and no more than one fewer than the columns. Further
// breaks are ignored and their text stays in the last cell, so the columns must be set before this
// call.
void FillItems(TReportView& view, const std::wstring& text, const std::vector<int>& breaks, int count) {
  size_t boundaries = view.columns.empty() ? 0 : view.columns.size() - 1;
  size_t n = std::min<size_t>(static_cast<size_t>(std::max(count + 1, 0)), boundaries);
  for (const std::wstring& raw : LinesOf(text)) {
    TItem item;
    // Tabs go in before trimming (trimming keeps tabs), so indented lines keep their positions.
    item.captions = StartsWith(raw, L">>") ? TrimLine(raw) : TrimLine(TabLine(raw, breaks, n));
    view.items.push_back(item);
  }
}

// TabContent has already put a tab between name and value, so the lines are taken as they are.
void BuildHeaderList(TReportView& view, const std::wstring& text) {
  view.builder = L"header";
  SetColumns(view, L"description|value");
  for (const std::wstring& line : LinesOf(text)) view.items.push_back({line, 0, false});
}

void BuildDumpList(TReportView& view, const std::wstring& text) {
  view.builder = L"dump";
  view.monospaced = true;
  SetColumns(view, L"address|data - hexadecimal|data - chars");
  // The address column is as wide as the first line's address (8 or 16 digits).
  std::vector<std::wstring> lines = LinesOf(text);
  int addr = 8;
  for (const std::wstring& l : lines)
    if (IsContentLine(l)) {
      size_t sp = l.find(L' ');
      if (sp != std::wstring::npos && sp >= 8) addr = static_cast<int>(sp);
      break;
    }
  // An 8-digit address gives breaks 10 and 61, a 16-digit one 18 and 69. The 1 allows both tabs.
  FillItems(view, text, {addr + 2, addr + 53}, 1);
}

void BuildRegisterList(TReportView& view, const std::wstring& text) {
  view.builder = L"registers";
  view.monospaced = true;
  SetColumns(view, L"reg.|content");
  // A copy, because FindColumnBreaks blanks the separators it accepts and the caller's text is
  // const.
  std::wstring t = text;
  std::vector<int> breaks = FindColumnBreaks(t, SplitLines(t), true);
  FillItems(view, t, breaks, static_cast<int>(breaks.size()));
}

void BuildModuleList(TReportView& view, const std::wstring& text) {
  view.builder = L"modules";
  SetColumns(view, L"^handle|file name| version|path");
  std::wstring t = text;
  std::vector<int> breaks = FindColumnBreaks(t, SplitLines(t), true);
  FillItems(view, t, breaks, static_cast<int>(breaks.size()));
}

void BuildProcessList(TReportView& view, const std::wstring& text) {
  std::wstring t = text;
  std::vector<int> breaks = FindColumnBreaks(t, SplitLines(t), true);
  // The number of breaks identifies the layout; each caption list has one column more than there
  // are breaks. The fallback gets the original text, as t has lost its separators.
  switch (breaks.size()) {
    case 3: SetColumns(view, L"^id|file name|priority|path"); break;
    case 4: SetColumns(view, L"id|file name|session|priority|path"); break;
    case 5: SetColumns(view, L"id|file name|gdi objects|user objects|priority|path"); break;
    case 6: SetColumns(view, L"id|file name|session|gdi objects|user objects|priority|path"); break;
    default: BuildAutoList(view, text); return;  // a layout the list does not know: shown as any other text
  }
  view.builder = L"processes";
  FillItems(view, t, breaks, static_cast<int>(breaks.size()));
}

// The 1-based position m of the first ">" found near the start of a line fixes the marker column
// for the whole listing. In "00401000 123 > mov" the address is 8 wide and m is 14, so there is
// room for a line number and the breaks are 9 and 13. In "00401000 > mov" m is 10, below 8 + 3,
// and the line column is left out.
void BuildDisasmList(TReportView& view, const std::wstring& text) {
  view.builder = L"disasm";
  view.monospaced = true;
  std::vector<std::wstring> lines = LinesOf(text);
  int m = 0;
  int addr = 8;
  bool addrSeen = false;
  for (const std::wstring& l : lines) {
    if (!IsContentLine(l)) continue;
    if (!addrSeen) {
      // The address is 8 digits in 32-bit reports and 16 in 64-bit ones.
      size_t sp = l.find_first_of(L" >");
      if (sp != std::wstring::npos && sp >= 8) addr = static_cast<int>(sp);
      addrSeen = true;
    }
    size_t gt = l.find(L'>');
    if (gt != std::wstring::npos && gt < 26 && !m) m = static_cast<int>(gt) + 1;
  }
  std::vector<int> breaks{addr + 1};
  bool lineCol = m >= addr + 3;
  if (lineCol) breaks.push_back(m - 1);
  SetColumns(view, lineCol ? L"address|line|asm code|comments" : L"address|asm code|comments");
  size_t boundaries = view.columns.size() - 2;  // the comments' tab is put in by the ";" rule
  for (std::wstring line : lines) {
    TItem item;
    if (StartsWith(line, L">>")) {
      item.captions = TrimLine(line);
      view.items.push_back(item);
      continue;
    }
    line = TabLine(line, breaks, boundaries);
    bool marked = false;
    // Rows with and without the marker get the same non-breaking space, so their code stays
    // aligned after trimming. The marker itself survives as the row's red colour.
    if (m >= 1 && m <= static_cast<int>(line.size()) && (line[m - 1] == L' ' || line[m - 1] == L'>')) {
      marked = line[m - 1] == L'>';
      line[m - 1] = kNbsp;
    }
    // A "; --" rule is shortened by up to 28 characters and stays in the code column. On other
    // rows the ";" opens the comments cell. Both edits change the line's length, so they come
    // after the tabs and the marker, which rely on fixed positions.
    size_t dash = line.find(L"; --");
    if (dash != std::wstring::npos) {
      size_t first = line.find(L'-', dash);
      line.erase(first, 28);
    } else {
      size_t semi = line.find(L';');
      if (semi != std::wstring::npos) line.insert(semi, 1, L'\t');
    }
    item.captions = TrimLine(line);
    if (marked) item.forceColor = kViewCrashRed;
    view.items.push_back(item);
  }
}

namespace {

// One block of stack rows that shares a layout. The column members index the cells of a row (0 is
// the address), with -1 for a column the block lacks; cols holds the breaks between the cells.
struct TPiece {
  std::wstring str;
  std::vector<int> cols;
  int moduleCol = -1, relAddrCol = -1, unitCol = -1, lineCol = -1, relLineCol = -1, funcCol = -1;
};

std::vector<std::wstring> SplitStackPieces(const std::wstring& text) {
  std::vector<std::wstring> lines = LinesOf(text);
  std::vector<std::wstring> pieces;
  size_t end = lines.size();
  for (size_t i = lines.size(); i-- > 1;) {
    // A thread's heading (a ">>" line after an empty one) starts a piece too: the thread before
    // it may end in a block of another origin that must not decide this thread's columns.
    const bool createdBy = StartsWith(lines[i], L">> created") && IsContentLine(lines[i - 1]);
    const bool heading = StartsWith(lines[i], L">>") && lines[i - 1].empty();
    if (createdBy || heading) {
      pieces.insert(pieces.begin(), Join(std::vector<std::wstring>(lines.begin() + i, lines.begin() + end)));
      end = i;
    }
  }
  pieces.insert(pieces.begin(), Join(std::vector<std::wstring>(lines.begin(), lines.begin() + end)));
  return pieces;
}

// The cell of column n (0 = before the first break) of a line, untrimmed; empty when too short.
std::wstring CellOf(const std::wstring& line, const std::vector<int>& cols, int n) {
  // A 1-based break is also the 0-based index of the character after it, so it serves directly as
  // the start of the next cell. The separator stays at the end of the cell before.
  size_t from = n == 0 ? 0 : cols[n - 1];
  size_t to = n < static_cast<int>(cols.size()) ? cols[n] : line.size();
  if (from >= line.size()) return L"";
  return line.substr(from, std::min(to, line.size()) - from);
}

// Every line long enough to reach column n passes the test.
template <class Test>
bool ColumnIs(const std::vector<std::wstring>& lines, const std::vector<int>& cols, int n, Test test) {
  size_t from = n == 0 ? 0 : cols[n - 1];
  // Stays false when no line reaches the column, so a column without any text to judge passes no
  // test.
  bool any = false;
  for (const std::wstring& l : lines) {
    if (!IsContentLine(l) || l.size() <= from) continue;
    any = true;
    if (!test(CellOf(l, cols, n))) return false;
  }
  return any;
}

// Works out from the cells' contents which column is which. A relative address in column 1 moves
// the module to column 2; then a column of numbers is sought as the line, with the unit just
// before it. Without one, a column of plain names decides, and failing that the number of breaks.
void AnalyzeStackPiece(TPiece& p) {
  std::vector<TDALine> split = SplitLines(p.str);
  // Not strict, because a piece may consist of very few rows. The lines are taken afterwards so
  // that they show the blanked separators.
  p.cols = FindColumnBreaks(p.str, split, false);
  std::vector<std::wstring> lines = LinesOf(p.str);
  int breaks = static_cast<int>(p.cols.size());
  int columns = breaks + 1;
  auto relAddr = [](const std::wstring& cell) {
    std::wstring c = Trim(cell);
    if (c.size() < 2 || c[0] != L'+') return false;
    return std::all_of(c.begin() + 1, c.end(), [](wchar_t ch) { return std::iswxdigit(ch) != 0; });
  };
  if (breaks >= 2 && ColumnIs(lines, p.cols, 1, relAddr)) {
    p.relAddrCol = 1;
    p.moduleCol = 2;
  } else {
    p.moduleCol = breaks >= 1 ? 1 : -1;
  }
  // A blank cell passes too, as all_of is true for no digits; anyFilled is what rejects a column
  // that is blank throughout.
  auto number = [](const std::wstring& cell) {
    size_t i = 0;
    while (i < cell.size() && cell[i] == L' ') ++i;
    std::wstring digits = Trim(cell.substr(i));
    return std::all_of(digits.begin(), digits.end(), [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; });
  };
  // The line number can come no earlier than this, as address, module and unit (and a relative
  // address, if present) stand before it.
  int first = p.relAddrCol >= 0 ? 4 : 3;
  // Frames without line information leave the column blank; some frame must have a number.
  auto filled = [](const std::wstring& cell) { return !Trim(cell).empty(); };
  // Also true when no line reaches the column, so it is meaningful only after another ColumnIs
  // test on that column has passed.
  auto anyFilled = [&](int n) { return !ColumnIs(lines, p.cols, n, [&](const std::wstring& c) { return !filled(c); }); };
  for (int n = first; n < columns; ++n)
    if (ColumnIs(lines, p.cols, n, number) && anyFilled(n)) {
      p.lineCol = n;
      p.unitCol = n - 1;
      int follow = columns - 1 - n;
      // A relative line reads "+N". A piece of one row (a worker's ">> created by" row) breaks
      // at every blank, so without that offset the function's own words follow the line: the
      // function then starts right after it and runs to the end of the row.
      auto relLine = [&](const std::wstring& cell) { return Trim(cell).empty() || relAddr(cell); };
      // For cells "00401000", "+1000", "app.exe", "Unit1", "42", "+3", "Foo" the line is column 4
      // and two columns follow, so "+3" becomes the relative line and "Foo" the function. With a
      // single column left, that one is the function.
      if (follow >= 2 && ColumnIs(lines, p.cols, n + 1, relLine)) {
        p.relLineCol = n + 1;
        p.funcCol = n + 2;
      } else if (follow >= 1) {
        p.funcCol = n + 1;
      }
      break;
    }
  if (p.lineCol < 0) {
    // Accepts a name made of letters, digits and "_" once dots, colons and ".obj" are taken out,
    // so "Unit1.obj" passes. Blank cells pass as well.
    auto ident = [](const std::wstring& cell) {
      std::wstring c = Trim(cell);
      for (auto& ch : c) ch = static_cast<wchar_t>(std::towlower(ch));
      if (StartsWith(c, L"public%") || StartsWith(c, L"segment%")) return true;
      size_t obj;
      while ((obj = c.find(L".obj")) != std::wstring::npos) c.erase(obj, 4);
      c.erase(std::remove_if(c.begin(), c.end(), [](wchar_t ch) { return ch == L'.' || ch == L':'; }), c.end());
      if (c.empty()) return true;
      if (!(std::iswalpha(c[0]) || c[0] == L'_')) return false;
      return std::all_of(c.begin(), c.end(), [](wchar_t ch) { return std::iswalnum(ch) || ch == L'_'; });
    };
    for (int n = p.relAddrCol >= 0 ? 3 : 2; n < columns; ++n)
      if (ColumnIs(lines, p.cols, n, ident)) {
        // A name column with exactly one column after it is the unit and the last one is the
        // function. In any other position it is the function itself.
        if (n == columns - 2) {
          p.unitCol = n;
          p.funcCol = n + 1;
        } else {
          p.funcCol = n;
        }
        break;
      }
  }
  if (p.unitCol < 0 && p.funcCol < 0) {
    if (breaks == 3) {
      p.unitCol = 2;
      p.funcCol = 3;
    } else if (breaks == 2 && p.moduleCol != 2) {
      p.funcCol = 2;  // (with a relative address column, column 2 is the module's)
    }
  }
}

}  // namespace

// Pieces may have different layouts but share one list. The first pass collects the columns that
// at least one piece has; the second writes each row into that common set, leaving a cell empty
// where the row's own piece lacks the column.
void BuildStackList(TReportView& view, const std::wstring& text) {
  view.builder = L"stack";
  std::vector<TPiece> pieces;
  for (const std::wstring& s : SplitStackPieces(text)) {
    TPiece p;
    p.str = s;
    AnalyzeStackPiece(p);
    pieces.push_back(p);
  }
  bool has[6] = {};
  for (const TPiece& p : pieces) {
    // This order must match the one in names and the order of the columns in the text, because a
    // cell below ends where the next present column starts.
    int c[6] = {p.relAddrCol, p.moduleCol, p.unitCol, p.lineCol, p.relLineCol, p.funcCol};
    for (int i = 0; i < 6; ++i) has[i] = has[i] || c[i] >= 0;
  }
  static const wchar_t* names[6] = {L"|^ rel.", L"|module", L"|unit", L"| line", L"| rel.", L"|function"};
  std::wstring columns = L"^address";
  for (int i = 0; i < 6; ++i)
    if (has[i]) columns += names[i];
  SetColumns(view, columns);
  bool first = true;
  bool prevEmpty = false;
  bool internal = StartsWith(text, L">> internal error");
  for (const TPiece& p : pieces) {
    int c[6] = {p.relAddrCol, p.moduleCol, p.unitCol, p.lineCol, p.relLineCol, p.funcCol};
    for (const std::wstring& raw : LinesOf(p.str)) {
      std::wstring line = TrimLine(raw);
      TItem item;
      if (!IsContentLine(line)) {
        item.captions = line;
        item.forceColor = kViewWhite;
        // A heading is a title when it follows an empty line or opens the text. One directly below
        // a stack row, such as ">> created by", is not, nor is the opening line of an internal
        // error.
        item.title = (prevEmpty || (first && !internal)) && !line.empty();
      } else {
        auto start = [&](int col) { return col == 0 ? 0 : p.cols[col - 1]; };
        // The breaks count characters of the untrimmed row, so cells are cut from raw and not from
        // line.
        size_t addrEnd = p.cols.empty() ? raw.size() : std::min<size_t>(p.cols[0], raw.size());
        item.captions = Trim(raw.substr(0, addrEnd));
        for (int i = 0; i < 6; ++i) {
          if (!has[i]) continue;
          item.captions += L'\t';
          if (c[i] < 0) continue;
          size_t from = start(c[i]);
          size_t to = raw.size();
          // Running on to the next column in use, not to the next break, keeps a function name
          // with blanks in one cell.
          for (int j = i + 1; j < 6; ++j)
            if (c[j] >= 0) {
              to = start(c[j]);
              break;
            }
          if (from < raw.size()) item.captions += Trim(raw.substr(from, std::min(to, raw.size()) - from));
        }
      }
      prevEmpty = line.empty();
      first = false;
      view.items.push_back(item);
    }
  }
}

// Chooses a form for text without a known layout. A leading "^" announces a caption line and
// forces a table; otherwise a table needs two lines and more than five short lines for each one
// over 80 characters. With 10 short lines, 1 long one still gives a table and 2 do not. Returning
// without columns makes the text appear as it is.
void BuildAutoList(TReportView& view, const std::wstring& text) {
  view.builder = L"auto";
  std::vector<std::wstring> lines = LinesOf(text);
  int shortLines = 0, longLines = 0;
  bool mono = !text.empty();
  for (const std::wstring& l : lines) {
    (l.size() < 81 ? shortLines : longLines)++;
    std::wstring t = Trim(l);
    // One line starting with something other than "+" or "-" rules out this form, unless a leading
    // "!" below restores it.
    if (!t.empty() && t[0] != L'+' && t[0] != L'-') mono = false;
  }
  if (StartsWith(text, L"!")) mono = true;
  bool caret = StartsWith(text, L"^");
  bool table = (lines.size() >= 2 && 5 * longLines < shortLines) || caret;
  view.headers = false;
  if (!table) return;
  if (caret) {
    view.headers = true;
    // The "^" that marks the caption line is dropped first; prefixes on the single captions still
    // work. "^Name\t Size" gives "Name" and a right-aligned "Size".
    std::wstring columns = lines[0].substr(1);
    std::replace(columns.begin(), columns.end(), L'\t', L'|');
    SetColumns(view, columns);
    for (size_t i = 1; i < lines.size(); ++i) view.items.push_back({TrimLine(lines[i]), 0, false});
    return;
  }
  if (mono) {
    view.monospaced = true;
    // One column without a caption: with none at all the view would count as plain text.
    SetColumns(view, L"");
    bool firstRow = true;
    for (std::wstring l : lines) {
      // Keeps unmarked rows aligned with those that start with "+" or "-", as trimming would pull
      // them one place to the left.
      if (!l.empty() && l[0] == L' ') l[0] = kNbsp;
      TItem item;
      item.captions = TrimLine(l);
      if (!item.captions.empty() && item.captions[0] == L'+') item.forceColor = kViewLightBlue;
      if (!item.captions.empty() && item.captions[0] == L'!') {
        item.forceColor = kViewLightRed;
        // The "!" at the very start selects this form and is not shown; on later rows it stays
        // visible.
        if (firstRow) item.captions.erase(0, 1);
      }
      firstRow = false;
      view.items.push_back(item);
    }
    return;
  }
  if (text.find(L'\t') == std::wstring::npos) {
    std::wstring t = text;
    std::vector<int> breaks = FindColumnBreaks(t, SplitLines(t), true);
    SetColumns(view, std::wstring(breaks.size(), L'|'));
    FillItems(view, t, breaks, static_cast<int>(breaks.size()));
    return;
  }
  size_t tabs = 0;
  // The row with the most tabs sets the number of columns, so no row has more cells than the list.
  for (const std::wstring& l : lines) tabs = std::max<size_t>(tabs, std::count(l.begin(), l.end(), L'\t'));
  SetColumns(view, std::wstring(tabs, L'|'));
  for (const std::wstring& l : lines) view.items.push_back({TrimLine(l), 0, false});
}

std::vector<std::wstring> WantedTabs(const TNamedTexts& header, const TNamedTexts& sections) {
  std::vector<std::wstring> names;
  // A header that starts with this entry marks a leak report, which has no "general" tab.
  // TabContent makes the same test.
  bool leak = !header.empty() && header[0].first == L"allocation number";
  if (!leak) {
    names = {L"general", L"call stack"};
  } else {
    names = {(sections.empty() || sections[0].first != L"memory dump") ? L"call stack" : L"memory dump"};
  }
  // Sections with "$" in their names that directly follow the first are shown within its tab,
  // hence the plural. "call stack", "thread $1a", "modules" give the tabs "general", "call stacks"
  // and "modules". A "$" section after any other one gets its own tab.
  if (sections.size() > 1 && sections[1].first.find(L'$') != std::wstring::npos) names.back() += L"s";
  bool leading = true;
  for (size_t i = 1; i < sections.size(); ++i) {
    const std::wstring& name = sections[i].first;
    if (leading && name.find(L'$') != std::wstring::npos) continue;
    leading = false;
    names.push_back(name == L"cpu registers" ? L"cpu regs" : name == L"disassembling" ? L"disasm" : name);
  }
  return names;
}

std::wstring TabContent(const TNamedTexts& header, const TNamedTexts& sections, int selected, int* tOut,
                        std::wstring* sectionName) {
  bool leak = !header.empty() && header[0].first == L"allocation number";
  // Without the "general" tab the first tab would be 0, the header's number; the shift makes it 1.
  // A selection of -1 stays -1.
  int t = selected >= 0 && leak ? selected + 1 : selected;
  *tOut = t;
  sectionName->clear();
  if (t < 0) return L"";
  // k becomes the number of sections folded into tab 1, counting the first, and has to match the
  // run that WantedTabs skips.
  size_t k = 1;
  while (k < sections.size() && sections[k].first.find(L'$') != std::wstring::npos) ++k;
  if (t == 0) {
    std::wstring out;
    for (size_t i = 0; i < header.size(); ++i) {
      if (i) out += L"\r\n";
      out += header[i].first + L"\t" + header[i].second;
    }
    return out;
  }
  if (t == 1 && !(sections.empty() == false && sections[0].first == L"memory dump")) {
    if (sections.empty()) return L"";
    std::wstring out;
    for (size_t i = 0; i < k && i < sections.size(); ++i)
      out += L"\r\n\r\n>> " + sections[i].first + L"\r\n" + sections[i].second;
    // Drops the two line breaks before the first heading. The later headings keep theirs, and the
    // empty line this leaves is how SplitStackPieces recognises a new piece.
    return out.substr(4);
  }
  // Tab 2 is the first section after the folded ones: with k = 2 it is index 2. A memory dump in
  // tab 1 with k = 1 comes out as index 0.
  size_t index = k + t - 2;
  if (t < 1 || index >= sections.size()) return L"";
  *sectionName = sections[index].first;
  return sections[index].second;
}

// The order of the tests matters. Texts starting with ">> will be" or ">> internal" stand in for a
// tab's usual content and come before its layout, and "memory dump" comes before t == 1 because a
// leak report may show the dump in that tab. The view is reset first since the builders append to
// it.
void BuildTabView(TReportView& view, int t, const std::wstring& sectionName, const std::wstring& text) {
  view = TReportView();
  if (t < 0) return;
  if (StartsWithNoCase(text, L">> will be")) return BuildAutoList(view, text);
  if (StartsWithNoCase(text, L">> internal")) return BuildStackList(view, text);
  if (t == 0) return BuildHeaderList(view, text);
  if (sectionName == L"memory dump") return BuildDumpList(view, text);
  if (t == 1) return BuildStackList(view, text);
  if (sectionName == L"modules") return BuildModuleList(view, text);
  if (sectionName == L"cpu registers") return BuildRegisterList(view, text);
  if (sectionName == L"stack dump") return BuildDumpList(view, text);
  if (sectionName == L"processes") return BuildProcessList(view, text);
  if (sectionName == L"disassembling") return BuildDisasmList(view, text);
  BuildAutoList(view, text);
}

std::vector<std::wstring> RowCells(const TReportView& view, const TItem& item) {
  std::vector<std::wstring> cells;
  if (StartsWith(item.captions, L">>")) {
    cells.push_back(L">>");
    return cells;
  }
  // Each column but the last ends at the next separator; the last takes the rest, further tabs
  // included. A row with too few cells gives empty ones, so the result has one cell per column.
  size_t pos = 0;
  for (size_t c = 0; c < view.columns.size(); ++c) {
    std::wstring cell;
    if (c + 1 < view.columns.size()) {
      size_t sep = item.captions.find(view.separator, pos);
      cell = item.captions.substr(std::min(pos, item.captions.size()),
                                  sep == std::wstring::npos ? std::wstring::npos : sep - pos);
      pos = sep == std::wstring::npos ? item.captions.size() : sep + 1;
    } else {
      cell = pos < item.captions.size() ? item.captions.substr(pos) : L"";
    }
    cell = Trim(cell);
    // Steps over both characters of the pair, or the inserted "&" would be found and doubled again
    // without end.
    for (size_t i = 0; (i = cell.find(L'&', i)) != std::wstring::npos; i += 2) cell.insert(i, 1, L'&');
    if (view.columns[c].upperCase)
      for (auto& ch : cell)
        if (ch < 256) ch = static_cast<wchar_t>(std::towupper(ch));
    cells.push_back(cell);
  }
  return cells;
}
