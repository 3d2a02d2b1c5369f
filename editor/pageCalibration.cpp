// Calibration page (folder "calibration") and its companion YCMS1Tab: how the display is
// calibrated, the external 3DLUT files, and the yCMS measurement editors with their texts.
#include <algorithm>
#include <array>
#include <cmath>

#include "pageCalibration.h"
#include "treeForm3dlut.h"
#include "treeFormPages.h"
#include "zetStrings.h"

// Lets the user choose how a display counts as calibrated and turns typed or pasted yCMS
// measurements into aligned, normalised text. Build functions create the controls, load functions
// fill them from a folder's values, and WriteCalibrationTab puts the calibration page's choices
// back. Measurement texts take another path: the edit button opens a memo over the list, the
// matching parser checks each change, and saving stores the parser's output, not the raw memo
// text. List positions link combos to stored strings, so item order must stay the same in
// building, loading, writing and the placeholder lists.
const wchar_t* const kGamutTemplate =
    L"red,   Yxy, 0.0, 0.0, 0.0\r\ngreen, Yxy, 0.0, 0.0, 0.0\r\nblue,  Yxy, 0.0, 0.0, 0.0\r\nwhite, Yxy, 0.0, 0.0, 0.0";
// The five levels already meet the rules of ParseGammaMeasurements: more than four entries, the
// first at most 30, the last 100. Only the zeros have to be replaced.
const wchar_t* const kGammaTemplate =
    L"20,  Yxy, 0.0, 0.0, 0.0\r\n40,  Yxy, 0.0, 0.0, 0.0\r\n60,  Yxy, 0.0, 0.0, 0.0\r\n80,  Yxy, 0.0, 0.0, "
    L"0.0\r\n100, Yxy, 0.0, 0.0, 0.0";

namespace {

// The caption doubles as the stored "calibrate" value, so rewording one changes what is written.
// WriteCalibrationTab picks entries by index 0 to 3, so the order is fixed too.
constexpr TRadioOption kCalibrate[] = {
    {"DisableCalibrationRadio", L"disable calibration controls for this display"},
    {"AlreadyCalibratedRadio", L"this display is already calibrated"},
    {"CalibrateYCmsRadio", L"calibrate this display by using yCMS"},
    {"Calibrate3dlutRadio", L"calibrate this display by using an external 3dlut file"},
};

// Stored values, in the item order of PrimariesCombo: item 1, shown as SMPTE C, is written as
// "BT.601 (SD)".
constexpr const wchar_t* kPrimaries[] = {L"BT.709 (HD)", L"BT.601 (SD)", L"PAL", L"BT.2020 (UHD)", L"DCI-P3"};
// Serves both as combo captions and as stored values, so load, write and display all compare
// against the same strings.
constexpr const wchar_t* kCurves[] = {L"pure power curve", L"BT.709/601 curve"};
// The placeholders also act as state marks: UpdateCalibrationSummary looks at a combo's first item
// to see which list it holds, so they must differ from the real first items.
constexpr const wchar_t* kYcmsPlaceholder = L"  - see yCMS tab -";
constexpr const wchar_t* k3dlutPlaceholder = L"- defined by 3DLUT -";

// The first text plus "Edit" names the row's edit control, and the second is the id of the stored
// value.
constexpr T3dlutRow kLutRows[] = {
    {"Thr3dlut709", "external3dlutFile709", L"BT.709:"},   {"Thr3dlutNtsc", "external3dlutFileNtsc", L"SMPTE C:"},
    {"Thr3dlutPal", "external3dlutFilePal", L"EBU/PAL:"},  {"Thr3dlut2020", "external3dlutFile2020", L"BT.2020:"},
    {"Thr3dlutDci", "external3dlutFileDci", L"DCI-P3:"},
};

// Index 0 is "1.80", 8 is "2.20", 16 is "2.60" and 20 is "2.80". Stored values are compared as
// text, so the two decimals matter.
std::wstring GammaText(int i) { return FloatToFixedW(1.80 + 0.05 * i, 2); }

// --- numbers of the measurement texts

// Shortest decimal form with at least one decimal.
std::string NumberText(double v) {
  // AlignColumn searches for the point without checking for a miss, so the result must contain
  // one: 20 becomes "20.0".
  std::string s = FloatToStrA(v);
  if (s.find_first_of("Ee") != std::string::npos) {
    // Exponent notation cannot be aligned on a point, so such values are written out with 15
    // decimals. The loop then drops trailing zeros but keeps the one directly behind the point.
    s = FloatToFixedA(v, 15);
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  }
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Aligns a column of numbers on the decimal point: blanks in front, zeros appended.
std::vector<std::string> AlignColumn(const std::vector<double>& values) {
  std::vector<std::string> texts;
  // The widest integer part and the longest fraction are found first, since no text can be padded
  // before all are known. For 0.64 and 12.5 both are 2, which gives " 0.64" and "12.50".
  size_t intWidth = 0, decimals = 0;
  for (double v : values) {
    texts.push_back(NumberText(v));
    const size_t dot = texts.back().find('.');
    intWidth = std::max(intWidth, dot);
    decimals = std::max(decimals, texts.back().size() - dot - 1);
  }
  for (std::string& t : texts) {
    const size_t dot = t.find('.');
    t.insert(0, intWidth - dot, ' ');
    // The point has moved by the blanks just inserted, so it is searched again instead of using
    // dot.
    t.append(decimals - (t.size() - t.find('.') - 1), '0');
  }
  return texts;
}

bool ReadNumber(const std::wstring& s, double& v) { return TryStrToFloatW(TrimTextW(s), v); }

std::vector<std::wstring> MemoLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t a = 0;
  // The comparison includes the end position, so empty text gives one empty line and a final line
  // break gives an empty last line. The parsers skip empty lines.
  while (a <= text.size()) {
    size_t b = text.find_first_of(L"\r\n", a);
    if (b == std::wstring::npos) b = text.size();
    lines.push_back(text.substr(a, b - a));
    // A CR LF pair counts as one break, while a lone CR or LF also ends a line.
    if (b < text.size() && text[b] == L'\r' && b + 1 < text.size() && text[b + 1] == L'\n') ++b;
    a = b + 1;
  }
  return lines;
}

std::wstring ToolLine(std::wstring line) {
  // Tabs become blanks first, so tab-separated and blank-separated output of a measuring tool can
  // both be split on a blank.
  std::replace(line.begin(), line.end(), L'\t', L' ');
  TidyFieldsW(line, ' ');
  return line;
}

std::wstring PlainLine(std::wstring line) {
  TidyFieldsW(line, ',');
  return line;
}

std::wstring Join(const std::vector<std::wstring>& lines) {
  std::wstring r;
  for (size_t i = 0; i < lines.size(); ++i) r += (i ? L"\r\n" : L"") + lines[i];
  return r;
}

struct TGrayEntry {
  double level;
  int format;  // 0 Y, 1 Yxy, 2 XYZ
  // With format 0 only v[0] is filled and the other two stay 0, so checks and columns must leave
  // them out.
  double v[3];
};

// Indexed by the format numbers of TGrayEntry. The gamut parser uses the same numbers but accepts
// only 1 and 2.
constexpr const wchar_t* kFormats[] = {L"Y", L"Yxy", L"XYZ"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts

std::string TidyGamutText(const std::string& text) {
  // Brings the accepted separators down to blanks, so "0.64,0.33;0.3" can be counted and split on
  // a single character.
  std::string s = text;
  for (char& c : s)
    if (c == '\t' || c == ',' || c == ';') c = ' ';
  TidyFieldsA(s, ' ');
  return s;
}

std::string GamutSpellingName(const std::string& tidied) {
  // The spellings with a blank also cover separators that TidyGamutText replaced: "BT,709" arrives
  // as "BT 709". Case is ignored, and an empty result means that no spelling matched.
  static const char* const k709[] = {"709",     "BT.709", "BT709",   "BT-709",  "BT:709", "BT 709",
                                     "Rec.709", "Rec709", "Rec-709", "Rec:709", "Rec 709"};
  static const char* const k2020[] = {"2020",     "BT.2020", "BT2020",   "BT-2020",  "BT:2020", "BT 2020",
                                      "Rec.2020", "Rec2020", "Rec-2020", "Rec:2020", "Rec 2020"};
  static const char* const kDci[] = {"dci", "p3", "dci.p3", "dcip3", "dci-p3", "dci:p3", "dci p3"};
  for (const char* s : k709)
    if (SameNoCaseA(tidied, s)) return "BT.709";
  for (const char* s : k2020)
    if (SameNoCaseA(tidied, s)) return "BT.2020";
  for (const char* s : kDci)
    if (SameNoCaseA(tidied, s)) return "DCI-P3";
  return {};
}

std::string ParseGamutName(const std::string& text) {
  std::string s = TidyGamutText(text);
  // Eight fields are taken as x and y of red, green, blue and white, in that order. Text with
  // another field count goes straight to the name lookup.
  if (FieldCountA(s, ' ') == 8) {
    double v[8];
    bool allNumbers = true;
    for (int i = 0; i < 8; ++i) {
      // A field that is no number becomes -1, so one sign test rejects both unreadable and
      // negative fields.
      if (!TryStrToFloatA(GetFieldA(s, i + 1, ' '), v[i])) v[i] = -1;
      allNumbers = allNumbers && v[i] >= 0;
    }
    struct Known {
      double c[8];
      const char* name;
    };
    static constexpr Known kKnown[] = {
        {{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329}, "DCI-P3"},
        {{0.708, 0.292, 0.17, 0.797, 0.131, 0.046, 0.3127, 0.329}, "BT.2020"},
        {{0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329}, "BT.709"},
    };
    if (allNumbers)
      for (const Known& k : kKnown) {
        bool same = true;
        // All eight coordinates must match within 0.000001. A white x of 0.3127 typed as 0.31270
        // matches, while 0.3128 does not.
        for (int i = 0; i < 8; ++i) same = same && std::fabs(v[i] - k.c[i]) <= 0.000001;
        if (same) {
          s = k.name;
          break;
        }
      }
  }
  const std::string name = GamutSpellingName(s);
  // Unknown names and unmatched coordinates come back as tidied text, so the result is not always
  // one of the three standard names.
  return name.empty() ? s : name;
}

bool ParseGamutMeasurements(const std::wstring& memoText, std::wstring& text) {
  text.clear();
  // Blank text is valid and gives empty text, which is how a user removes stored measurements.
  if (TrimTextW(memoText).empty()) return true;
  // The keyword anywhere in the text switches all lines to the tool layout, so the two layouts
  // cannot be mixed.
  const bool tool = FindNoCaseW(L"Gamut_Measurements", memoText) != 0;
  double values[4][3] = {};
  // Stays -1 until a line names a format, so text without one is rejected after the loop.
  int format = -1;
  int next = 0;
  for (const std::wstring& raw : MemoLines(memoText)) {
    if (tool) {
      const std::wstring line = ToolLine(raw);
      if (line.empty()) continue;
      const int n = FieldCountW(line, ' ');
      // Two fields can only be the header with its format code: "Gamut_Measurements 1" selects Yxy
      // and 2 selects XYZ.
      if (n == 2) {
        if (!SameNoCaseW(GetFieldW(line, 1, ' '), L"Gamut_Measurements")) return false;
        const std::wstring code = GetFieldW(line, 2, ' ');
        if (code == L"1") format = 1;
        else if (code == L"2") format = 2;
        else return false;
      } else if (n == 3) {
        // Tool rows carry no colour name and are taken by position as red, green, blue, white. A
        // fifth row is an error.
        if (next >= 4) return false;
        for (int k = 0; k < 3; ++k)
          if (!ReadNumber(GetFieldW(line, k + 1, ' '), values[next][k])) return false;
        ++next;
      } else {
        return false;
      }
    } else {
      const std::wstring line = PlainLine(raw);
      if (line.empty()) continue;
      if (FieldCountW(line, ',') != 5) return false;
      static const wchar_t* const kColours[] = {L"red", L"green", L"blue", L"white"};
      int colour = -1;
      // Rows are stored by colour name, so they may come in any order, and a repeated colour
      // overwrites the earlier row. The output order is fixed by kHeads.
      for (int c = 0; c < 4; ++c)
        if (SameNoCaseW(GetFieldW(line, 1, ','), kColours[c])) colour = c;
      if (colour < 0) return false;
      const std::wstring f = GetFieldW(line, 2, ',');
      // Unlike the colour, the format name is compared with exact case, so "yxy" is refused.
      const int lineFormat = f == L"Yxy" ? 1 : f == L"XYZ" ? 2 : -1;
      // One format is written for all four rows, so a line that differs from an earlier one is an
      // error.
      if (lineFormat < 0 || (format >= 0 && format != lineFormat)) return false;
      format = lineFormat;
      for (int k = 0; k < 3; ++k)
        if (!ReadNumber(GetFieldW(line, k + 3, ','), values[colour][k])) return false;
    }
  }
  if (format < 0) return false;
  // The array starts out as zeros, so this check catches missing rows as well as typed zeros and
  // untouched template rows.
  for (auto& colour : values)
    for (double v : colour)
      if (v == 0) return false;
  std::array<std::vector<std::string>, 3> columns;
  // Each column is aligned over all four colours, which makes the decimal points line up in the
  // memo's fixed-pitch font.
  for (int k = 0; k < 3; ++k) columns[k] = AlignColumn({values[0][k], values[1][k], values[2][k], values[3][k]});
  static const wchar_t* const kHeads[] = {L"red,   ", L"green, ", L"blue,  ", L"white, "};
  std::vector<std::wstring> lines;
  for (int c = 0; c < 4; ++c)
    lines.push_back(kHeads[c] + std::wstring(kFormats[format]) + L", " + AnsiToWide(columns[0][c]) + L", " +
                    AnsiToWide(columns[1][c]) + L", " + AnsiToWide(columns[2][c]));
  text = Join(lines);
  return true;
}

bool ParseGammaMeasurements(const std::wstring& memoText, std::wstring& text) {
  text.clear();
  // Grayscale measurements are optional: blank text succeeds with an empty result.
  if (TrimTextW(memoText).empty()) return true;
  const bool tool = FindNoCaseW(L"Grayscale_Measurements", memoText) != 0;
  std::vector<TGrayEntry> entries;
  for (const std::wstring& raw : MemoLines(memoText)) {
    const std::wstring line = tool ? ToolLine(raw) : PlainLine(raw);
    if (line.empty()) continue;
    const char d = tool ? ' ' : ',';
    const int n = FieldCountW(line, d);
    // In the tool layout a single field must be the keyword itself. It carries no format code,
    // because each grayscale row has its own.
    if (tool && n == 1) {
      if (!SameNoCaseW(line, L"Grayscale_Measurements")) return false;
      continue;
    }
    // A row holds level, format and one or three values, so only three or five fields are
    // possible.
    if (n != 3 && n != 5) return false;
    TGrayEntry e{};
    const std::wstring f = GetFieldW(line, 2, d);
    // The format and the field count must agree: format 0 needs three fields, formats 1 and 2 need
    // five. Rows of different formats may be mixed.
    if (tool) e.format = f == L"0" && n == 3 ? 0 : f == L"1" && n == 5 ? 1 : f == L"2" && n == 5 ? 2 : -1;
    else e.format = f == L"Y" && n == 3 ? 0 : f == L"Yxy" && n == 5 ? 1 : f == L"XYZ" && n == 5 ? 2 : -1;
    if (e.format < 0) return false;
    if (!ReadNumber(GetFieldW(line, 1, d), e.level)) return false;
    // Three fields give one value and five give three, read from field 3 on.
    for (int k = 0; k < n - 2; ++k)
      if (!ReadNumber(GetFieldW(line, k + 3, d), e.v[k])) return false;
    entries.push_back(e);
  }
  // At least five entries are needed, beginning at 30 or below. Together with the upper limit in
  // the loop, the last level must be exactly 100.
  if (entries.size() <= 4 || entries.front().level > 30 || entries.back().level < 100) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TGrayEntry& e = entries[i];
    // Levels must rise strictly, so 20, 40, 40 fails on the duplicate. A level of 0 is allowed,
    // but a measured value of 0 is not.
    if (e.level < 0 || e.level > 100 || (i > 0 && e.level <= entries[i - 1].level)) return false;
    for (int k = 0; k < (e.format == 0 ? 1 : 3); ++k)
      if (e.v[k] == 0) return false;
  }
  // Level column.
  std::vector<std::string> levels;
  // One fractional level is enough to align the whole column on the decimal point. Whole numbers
  // keep the shorter form without ".0".
  bool anyDot = false;
  for (const TGrayEntry& e : entries) {
    levels.push_back(FloatToStrA(e.level));
    anyDot = anyDot || levels.back().find('.') != std::string::npos;
  }
  if (anyDot) {
    std::vector<double> lv;
    for (const TGrayEntry& e : entries) lv.push_back(e.level);
    levels = AlignColumn(lv);
    for (std::string& l : levels) l += ", ";
  } else {
    size_t longest = 0;
    for (const std::string& l : levels) longest = std::max(longest, l.size());
    // The width covers the longest level, its comma and one blank: for levels up to 100 it is 3 +
    // 2 = 5, as in kGammaTemplate.
    for (std::string& l : levels) l = PadTextA(l + ",", -static_cast<int>(longest + 2));
  }
  // Value columns: every entry takes part in the first, the three-value entries in the others.
  std::array<std::vector<std::string>, 3> columns;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> v;
    // Leaving the single-value entries out keeps their unused zeros from affecting the width of
    // columns 1 and 2.
    for (const TGrayEntry& e : entries)
      if (k == 0 || e.format != 0) v.push_back(e.v[k]);
    columns[k] = AlignColumn(v);
  }
  std::vector<std::wstring> lines;
  // Counts only the three-value rows, because columns 1 and 2 are shorter than column 0. If the
  // entries are Y, Yxy, XYZ, the last one reads column 0 at index 2 but the others at index 1.
  size_t row3 = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TGrayEntry& e = entries[i];
    std::wstring line = AnsiToWide(levels[i]);
    if (e.format == 0) {
      line += L"Y,   " + AnsiToWide(columns[0][i]);
    } else {
      line += std::wstring(kFormats[e.format]) + L", " + AnsiToWide(columns[0][i]) + L", " +
              AnsiToWide(columns[1][row3]) + L", " + AnsiToWide(columns[2][row3]);
      ++row3;
    }
    lines.push_back(line);
  }
  text = Join(lines);
  return true;
}

namespace {

void FillMeasurementList(ListView& list, const std::wstring& text) {
  list.Clear();
  size_t a = 0;
  while (a <= text.size()) {
    // Splitting on CR alone is enough for the CR LF text the parsers produce, since the LF left at
    // the start of the next piece is trimmed off.
    size_t b = text.find(L'\r', a);
    if (b == std::wstring::npos) b = text.size();
    const std::wstring line = TrimTextW(text.substr(a, b - a));
    a = b + 1;
    if (line.empty()) continue;
    const int item = list.AddItem(TrimTextW(GetFieldW(line, 1, ',')));
    list.SetSubItem(item, 1, L"CIE " + TrimTextW(GetFieldW(line, 2, ',')));
    // Fields 3 to 5 go to sub-items 2 to 4, behind the name and the format.
    for (int k = 3; k <= 5; ++k) list.SetSubItem(item, k - 1, TrimTextW(GetFieldW(line, k, ',')));
  }
}

ListView* AddMeasurementList(TFRaveloSettings& f, TabSheet& page, const char* name, const wchar_t* first, int y) {
  auto* list = f.Add<ListView>(ControlArgs{name, L"", 16, y, 380, 150, &page, cfShowSelAlways});
  list->AddColumn(first, 80);
  list->AddColumn(L"format", 70);
  // The headings name both meanings because the column order follows the format: Yxy puts Y, x, y
  // here and XYZ puts X, Y, Z.
  list->AddColumn(L"Y / X", 74, LVCFMT_RIGHT);
  list->AddColumn(L"x / Y", 74, LVCFMT_RIGHT);
  list->AddColumn(L"y / Z", 74, LVCFMT_RIGHT);
  return list;
}

Memo* AddMeasurementMemo(TFRaveloSettings& f, TabSheet& page, const char* name, int y) {
  // Has the same position and size as the list, so it can cover it during editing, and starts
  // hidden.
  auto* memo = f.Add<Memo>(ControlArgs{name, L"", 16, y, 380, 150, &page, cfHidden});
  // Created once and shared by both memos. WM_SETFONT does not hand over ownership, so the font
  // has to outlive the controls that use it.
  static HFONT fixed = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, FIXED_PITCH | FF_MODERN,
                                   L"Courier New");
  SendMessageW(memo->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(fixed), TRUE);
  return memo;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout

void BuildCalibrationTab(TFRaveloSettings& f, TabSheet& page) {
  auto* top = f.Add<Panel>(ControlArgs{"CalibrationTopPanel", L"", 0, 0, 487, 124, &page});
  auto radio = [&](const char* name, const wchar_t* caption, int y) {
    // The four radios share one handler, which reads the checked states itself instead of relying
    // on which radio was clicked.
    auto* r = AddRadio(f, top, name, caption, 16, y, 440);
    r->OnClick = [&f](Control& s) { f.CalibrateRadioClick(&s); };
  };
  radio("DisableCalibrationRadio", L"disable calibration controls for this display", 12);
  radio("AlreadyCalibratedRadio", L"this display is already calibrated", 34);
  radio("CalibrateYCmsRadio", L"calibrate this display by using yCMS", 56);
  radio("Calibrate3dlutRadio", L"calibrate this display by using an external 3dlut file", 78);
  AddCheck(f, top, "DisableGpuRampsCheck", L"disable GPU gamma ramps", 16, 102, 440);

  // This panel and External3dlutPanel start at the same position and begin hidden. The radio
  // choice shows at most one of them.
  auto* already = f.Add<Panel>(ControlArgs{"AlreadyCalibratedPanel", L"", 0, 132, 487, 150, &page, cfHidden});
  AddLabel(f, already, "DisplayGamutLabel", L"display primaries / gamut:", 16, 13);
  auto* primaries = f.Add<ComboBox>(ControlArgs{"PrimariesCombo", L"", 206, 10, 150, 21, already});
  primaries->SetItems({L"BT.709", L"SMPTE C", L"EBU/PAL", L"BT.2020", L"DCI-P3"});
  primaries->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  AddLabel(f, already, "DisplayGammaLabel", L"display gamma curve / value:", 16, 43);
  auto* curve = f.Add<ComboBox>(ControlArgs{"DisplayCurveCombo", L"", 206, 40, 150, 21, already});
  curve->SetItems({kCurves[0], kCurves[1]});
  curve->OnChange = [&f](Control& s) { f.DisplayCurveComboChange(&s); };
  auto* gamma = f.Add<ComboBox>(ControlArgs{"DisplayGammaCombo", L"", 364, 40, 70, 21, already});
  gamma->SetDropDownCount(25);
  // Seventeen items from "1.80" to "2.60". The placeholder list in UpdateCalibrationSummary must
  // have the same count to keep the index.
  for (int i = 0; i <= 16; ++i) gamma->AddItem(GammaText(i));
  gamma->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  // Both panels have a checkbox for the single stored value "report2020", and Report2020CheckClick
  // keeps the two in step.
  auto* b2020 = AddCheck(f, already, "Report2020BCheck", L"report BT.2020 to the display", 16, 76, 440);
  b2020->OnClick = [&f](Control& s) { f.Report2020CheckClick(&s); };

  auto* external = f.Add<Panel>(ControlArgs{"External3dlutPanel", L"", 0, 132, 487, 180, &page, cfHidden});
  Add3dlutRows(f, external, kLutRows, 16, 10);
  auto* a2020 = AddCheck(f, external, "Report2020ACheck", L"report BT.2020 to the display", 16, 152, 440);
  a2020->OnClick = [&f](Control& s) { f.Report2020CheckClick(&s); };
}

void BuildYcms1Tab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "GamutLabel", L"gamut measurements:", 16, 10);
  AddMeasurementList(f, page, "GamutListView", L"color", 28);
  AddMeasurementMemo(f, page, "GamutMemo", 28);
  auto* gamutBtn = f.Add<Button>(ControlArgs{"GamutButton", L"edit", 404, 28, 67, 25, &page});
  gamutBtn->OnClick = [&f](Control& s) { f.GamutButtonClick(&s); };
  AddLabel(f, &page, "GammaLabel", L"grayscale measurements (optional):", 16, 190);
  AddMeasurementList(f, page, "GammaListView", L"stimulus", 208);
  AddMeasurementMemo(f, page, "GammaMemo", 208);
  auto* gammaBtn = f.Add<Button>(ControlArgs{"GammaButton", L"edit", 404, 208, 67, 25, &page});
  gammaBtn->OnClick = [&f](Control& s) { f.GammaButtonClick(&s); };
  for (const char* name : {"GamutMemo", "GammaMemo"}) {
    auto& memo = f.Ctl<Memo>(name);
    // The names differ first at their fourth letter: "GamutMemo" has 'u' there and "GammaMemo" has
    // 'm'.
    const bool gamut = name[2] == 'm' && name[3] == 'u';
    // The flag is captured by value because it ends with the loop pass, while the handler runs
    // much later.
    memo.OnChange = [&f, gamut](Control&) { f.MeasurementMemoChange(gamut); };
    memo.OnKeyDown = [&f, gamut](Control&, WORD& key, UINT) {
      if (key != VK_ESCAPE) return;
      // The key is passed by reference, so the caller no longer finds Escape in it after the
      // editor has used it.
      key = 0;
      f.MeasurementMemoEscape(gamut);
    };
  }
}

// ---------------------------------------------------------------------------------------------
// Load and write

void LoadCalibrationTab(TFRaveloSettings& f, IFolder* folder) {
  // The radios must be set first, since panel and tab visibility are derived from them below.
  LoadRadioGroup(f, kCalibrate, FindStr(folder, "calibrate").get(), "DisableCalibrationRadio");
  LoadCheck(f.Ctl<CheckBox>("DisableGpuRampsCheck"), folder, "disableGpuGammaRamps");
  LoadCheck(f.Ctl<CheckBox>("Report2020ACheck"), folder, "report2020");
  LoadCheck(f.Ctl<CheckBox>("Report2020BCheck"), folder, "report2020");
  f.Ctl<Panel>("AlreadyCalibratedPanel").SetVisible(f.Ctl<RadioButton>("AlreadyCalibratedRadio").Checked());
  f.Ctl<Panel>("External3dlutPanel").SetVisible(f.Ctl<RadioButton>("Calibrate3dlutRadio").Checked());

  auto& primaries = f.Ctl<ComboBox>("PrimariesCombo");
  if (auto v = FindStr(folder, "displayPrimaries")) {
    struct Map {
      const wchar_t* text;
      int item;
    };
    static constexpr Map kMap[] = {{L"BT.709 (HD)", 0}, {L"BT.601 (SD)", 1},   {L"PAL", 2},           {L"sRGB", 0},
                                   {L"BT.2020 (UHD)", 3}, {L"DCI-P3", 4}, {L"something else", 0}};
    // Several stored values share item 0. A value outside the table leaves the current selection
    // as it is.
    for (const Map& m : kMap)
      if (v->GetValue() == m.text) {
        primaries.SetItemIndex(m.item);
        break;
      }
  } else {
    primaries.SetItemIndex(0);
  }
  auto& curve = f.Ctl<ComboBox>("DisplayCurveCombo");
  if (auto v = FindStr(folder, "displayGammaCurve")) {
    if (v->GetValue() == kCurves[0] || v->GetValue() == L"something else") curve.SetItemIndex(0);
    else if (v->GetValue() == kCurves[1]) curve.SetItemIndex(1);
  } else {
    curve.SetItemIndex(0);
  }
  auto& gamma = f.Ctl<ComboBox>("DisplayGammaCombo");
  if (auto v = FindStr(folder, "displayGammaValue")) {
    // "2.65" to "2.80" are stored values without an item: the combo shows no selection.
    for (int i = 0; i <= 20; ++i)
      if (v->GetValue() == GammaText(i)) {
        gamma.SetItemIndex(i < gamma.Count() ? i : -1);
        break;
      }
  } else {
    // Item 8 is "2.20", the choice when no gamma value is found.
    gamma.SetItemIndex(8);
  }
  // Only the first two curves take a gamma value. The third item, "unknown", which
  // UpdateCalibrationSummary can add, switches the combo off.
  gamma.SetEnabled(curve.Enabled() && curve.ItemIndex() < 2);
  if (TabSheet* ycms = f.Page("YCMS1Tab")) ycms->SetTabVisible(f.Ctl<RadioButton>("CalibrateYCmsRadio").Checked());

  for (const T3dlutRow& row : kLutRows) {
    auto v = FindStr(folder, row.id);
    // The BT.709 row falls back to the general id "external3dlutFile" when it has no value of its
    // own. WriteCalibrationTab fills that id from the same edit field.
    if (!v && std::string_view(row.id) == "external3dlutFile709") v = FindStr(folder, "external3dlutFile");
    f.Ctl<Edit>(std::string(row.stem) + "Edit").SetText(v ? v->GetValue() : std::wstring());
  }
}

void LoadYcms1Tab(TFRaveloSettings& f, IFolder* folder) {
  auto text = [&](const char* id) {
    auto v = FindStr(folder, id);
    return v ? v->GetValue() : std::wstring();
  };
  FillMeasurementList(f.Ctl<ListView>("GamutListView"), text("gamutMeasurements"));
  FillMeasurementList(f.Ctl<ListView>("GammaListView"), text("gammaMeasurements"));
  // Grayscale data can be edited only once gamut measurements exist, so this must follow the
  // filling of the gamut list.
  f.Ctl<Button>("GammaButton").SetEnabled(f.Ctl<ListView>("GamutListView").Count() > 0);
}

void WriteCalibrationTab(TFRaveloSettings& f, IFolder* folder) {
  const bool already = f.Ctl<RadioButton>("AlreadyCalibratedRadio").Checked();
  const bool external = f.Ctl<RadioButton>("Calibrate3dlutRadio").Checked();
  if (auto v = FindStr(folder, "calibrate")) {
    // The external 3dlut text is the starting choice, and the other three radios replace it when
    // checked.
    const wchar_t* text = kCalibrate[3].text;
    if (f.Ctl<RadioButton>("DisableCalibrationRadio").Checked()) text = kCalibrate[0].text;
    else if (already) text = kCalibrate[1].text;
    else if (f.Ctl<RadioButton>("CalibrateYCmsRadio").Checked()) text = kCalibrate[2].text;
    v->SetValue(text);
  }
  WriteCheck(f.Ctl<CheckBox>("DisableGpuRampsCheck"), folder, "disableGpuGammaRamps");
  // Only the checkbox of the active panel is written. In the other two modes the stored value
  // stays unchanged.
  if (already) WriteCheck(f.Ctl<CheckBox>("Report2020BCheck"), folder, "report2020");
  else if (external) WriteCheck(f.Ctl<CheckBox>("Report2020ACheck"), folder, "report2020");
  const std::wstring file709 = f.Ctl<Edit>("Thr3dlut709Edit").Text();
  if (auto v = FindStr(folder, "external3dlutFile")) v->SetValue(file709);
  Write3dlutRows(f, folder, kLutRows);
  // The placeholder lists keep the item index, so the indexes stand for the real items.
  if (auto v = FindStr(folder, "displayPrimaries")) {
    const int i = f.Ctl<ComboBox>("PrimariesCombo").ItemIndex();
    // No selection gives index -1, which is stored as "something else".
    v->SetValue(i >= 0 && i < 5 ? kPrimaries[i] : L"something else");
  }
  if (auto v = FindStr(folder, "displayGammaCurve")) {
    const int i = f.Ctl<ComboBox>("DisplayCurveCombo").ItemIndex();
    v->SetValue(i >= 0 && i < 2 ? kCurves[i] : L"something else");
  }
  if (auto v = FindStr(folder, "displayGammaValue")) {
    const int i = f.Ctl<ComboBox>("DisplayGammaCombo").ItemIndex();
    // Without a selection nothing is written, so a stored "2.70", which has no item, survives
    // loading and saving.
    if (i >= 0 && i <= 20) v->SetValue(GammaText(i));
  }
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TFRaveloSettings::CalibrateRadioClick(Control* sender) {
  // The yCMS page is made only when its tab is to show.
  const bool ycms = Ctl<RadioButton>("CalibrateYCmsRadio").Checked();
  if (TabSheet* sheet = ycms ? EnsurePage("YCMS1Tab") : Page("YCMS1Tab")) sheet->SetTabVisible(ycms);
  Ctl<Panel>("AlreadyCalibratedPanel").SetVisible(Ctl<RadioButton>("AlreadyCalibratedRadio").Checked());
  Ctl<Panel>("External3dlutPanel").SetVisible(Ctl<RadioButton>("Calibrate3dlutRadio").Checked());
  AnyChange(sender);
}

void TFRaveloSettings::DisplayCurveComboChange(Control* sender) {
  auto& curve = Ctl<ComboBox>("DisplayCurveCombo");
  // Uses the same rule as loading: the gamma value applies to items 0 and 1 only.
  Ctl<ComboBox>("DisplayGammaCombo").SetEnabled(curve.Enabled() && curve.ItemIndex() < 2);
  AnyChange(sender);
}

void TFRaveloSettings::UpdateCalibrationSummary() {
  auto& primaries = Ctl<ComboBox>("PrimariesCombo");
  auto& curve = Ctl<ComboBox>("DisplayCurveCombo");
  auto& gamma = Ctl<ComboBox>("DisplayGammaCombo");
  // Refilling a combo clears its items, so the indexes are parked in Tag and put back at the end.
  primaries.Tag = primaries.ItemIndex();
  curve.Tag = curve.ItemIndex();
  gamma.Tag = gamma.ItemIndex();
  auto first = [](ComboBox& c) { return c.Count() ? c.Item(0) : std::wstring(); };
  auto fill = [](ComboBox& c, const std::vector<std::wstring>& items) {
    c.Clear();
    for (const std::wstring& s : items) c.AddItem(s);
  };
  auto showPrimariesChoices = [&] {
    Ctl<Label>("DisplayGamutLabel").SetEnabled(true);
    primaries.SetEnabled(true);
    // The first item tells whether the real list is already in place, which avoids needless
    // refilling.
    if (first(primaries) != L"BT.709") fill(primaries, {L"BT.709", L"SMPTE-C", L"EBU/PAL", L"BT.2020", L"DCI-P3"});
  };
  auto showCurveAndGammaChoices = [&] {
    Ctl<Label>("DisplayGammaLabel").SetEnabled(true);
    curve.SetEnabled(true);
    if (first(curve) != kCurves[0]) fill(curve, {kCurves[0], kCurves[1], L"unknown"});
    if (first(gamma) != L"1.80") {
      std::vector<std::wstring> values;
      for (int i = 0; i <= 16; ++i) values.push_back(GammaText(i));
      fill(gamma, values);
    }
  };
  auto showPrimariesPlaceholder = [&](const std::wstring& text) {
    Ctl<Label>("DisplayGamutLabel").SetEnabled(false);
    primaries.SetEnabled(false);
    // Five equal entries match the five real primaries, so the saved index stays valid and can
    // still be written as the real choice.
    if (first(primaries) != text) fill(primaries, std::vector<std::wstring>(5, text));
  };
  auto showCurveAndGammaPlaceholder = [&](const std::wstring& text) {
    Ctl<Label>("DisplayGammaLabel").SetEnabled(false);
    curve.SetEnabled(false);
    // Three and seventeen entries match the curve list with "unknown" and the gamma list. Changing
    // a real list means changing these counts too.
    if (first(curve) != text) fill(curve, std::vector<std::wstring>(3, text));
    if (first(gamma) != L" ") fill(gamma, std::vector<std::wstring>(17, L" "));
  };
  if (Ctl<RadioButton>("CalibrateYCmsRadio").Checked()) {
    showPrimariesPlaceholder(kYcmsPlaceholder);
    showCurveAndGammaPlaceholder(kYcmsPlaceholder);
  } else if (Ctl<RadioButton>("Calibrate3dlutRadio").Checked()) {
    showPrimariesPlaceholder(k3dlutPlaceholder);
    showCurveAndGammaPlaceholder(k3dlutPlaceholder);
  } else {
    showPrimariesChoices();
    showCurveAndGammaChoices();
  }
  gamma.SetEnabled(curve.Enabled() && curve.ItemIndex() < 2);
  primaries.SetItemIndex(static_cast<int>(primaries.Tag));
  curve.SetItemIndex(static_cast<int>(curve.Tag));
  gamma.SetItemIndex(static_cast<int>(gamma.Tag));
  // Repeated because the curve's index has only now been restored: item 2, "unknown", must leave
  // the gamma combo disabled.
  gamma.SetEnabled(curve.Enabled() && curve.ItemIndex() < 2);
}

void TFRaveloSettings::Report2020CheckClick(Control* sender) {
  auto& a = Ctl<CheckBox>("Report2020ACheck");
  auto& b = Ctl<CheckBox>("Report2020BCheck");
  // WriteCalibrationTab reads one or the other checkbox depending on the mode, so a click on
  // either must reach both.
  if (sender == &a) b.SetChecked(a.Checked());
  else if (sender == &b) a.SetChecked(b.Checked());
  AnyChange(sender);
}

void TFRaveloSettings::MeasurementEditing(bool gamut, bool editing) {
  const char* list = gamut ? "GamutListView" : "GammaListView";
  const char* otherButton = gamut ? "GammaButton" : "GamutButton";
  // While a memo is open, the tree, the calibration tab and the dialog buttons are locked, so the
  // edit can end only through save or Escape.
  TreeView1->SetEnabled(!editing);
  if (TabSheet* calibration = Page("CalibrationTab")) calibration->SetTabVisible(!editing);
  Ctl<ListView>(list).SetEnabled(!editing);
  OkBtn->SetEnabled(!editing);
  CancelBtn->SetEnabled(!editing);
  if (editing) {
    // Apply is only switched off here, never on again. Both ways out of the editor call AnyChange
    // after this method.
    ApplyBtn->SetEnabled(false);
    Ctl<Button>(otherButton).SetEnabled(false);
  } else if (gamut) {
    // Reads the gamut list's count, so a save must refill that list before it ends the editing
    // state.
    Ctl<Button>(otherButton).SetEnabled(Ctl<ListView>(list).Count() > 0);
  } else {
    Ctl<Button>(otherButton).SetEnabled(true);
  }
}

void TFRaveloSettings::MeasurementButtonClick(bool gamut) {
  Memo& memo = Ctl<Memo>(gamut ? "GamutMemo" : "GammaMemo");
  Button& button = Ctl<Button>(gamut ? "GamutButton" : "GammaButton");
  ListView& list = Ctl<ListView>(gamut ? "GamutListView" : "GammaListView");
  const char* id = gamut ? "gamutMeasurements" : "gammaMeasurements";
  IFolder* folder = SelectedFolder();
  // Stored measurements are read and written only when the selected folder belongs to the
  // calibration page.
  const bool calibration = folder && folder->TabName() == "CalibrationTab";
  // One button both opens and saves, and the memo's visibility tells which of the two a click
  // means.
  if (!memo.Visible()) {
    MeasurementEditing(gamut, true);
    auto v = calibration ? FindStr(folder, id) : nullptr;
    const std::wstring stored = v ? v->GetValue() : std::wstring();
    memo.SetText(stored.empty() ? (gamut ? kGamutTemplate : kGammaTemplate) : stored);
    // Must come before the call of MeasurementMemoChange, which ignores a hidden memo.
    memo.SetVisible(true);
    // The memo takes the list's place: above it, not behind.
    SetWindowPos(memo.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    memo.SetFocus();
    button.SetCaption(L"save");
    // The text the memo opens with is checked as a typed one would be: the zero templates are
    // not valid, so "save" waits for valid text.
    MeasurementMemoChange(gamut);
    return;
  }
  // Invalid text saves nothing, however the click came: the editor stays open on it.
  std::wstring text;
  if (!(gamut ? ParseGamutMeasurements(memo.Text(), text) : ParseGammaMeasurements(memo.Text(), text))) {
    // The button stays off until a later change of the memo yields valid text.
    button.SetEnabled(false);
    return;
  }
  // Stores the normalised text from the parser, so tool output pasted into the memo is saved in
  // the comma layout.
  if (calibration)
    if (auto v = FindStr(folder, id)) v->SetValue(text);
  memo.SetVisible(false);
  FillMeasurementList(list, text);
  button.SetCaption(L"edit");
  button.SetEnabled(true);
  MeasurementEditing(gamut, false);
  if (!gamut) UpdateCalibrationSummary();
  AnyChange(&button);
}

void TFRaveloSettings::GamutButtonClick(Control*) { MeasurementButtonClick(true); }
void TFRaveloSettings::GammaButtonClick(Control*) { MeasurementButtonClick(false); }

void TFRaveloSettings::MeasurementMemoChange(bool gamut) {
  Memo& memo = Ctl<Memo>(gamut ? "GamutMemo" : "GammaMemo");
  // Changes made while the memo is hidden are ignored, so the button keeps its "edit" state.
  if (!memo.Visible()) return;
  std::wstring text;
  // Only validity counts here. The parsed text is dropped and produced again on saving.
  const bool ok = gamut ? ParseGamutMeasurements(memo.Text(), text) : ParseGammaMeasurements(memo.Text(), text);
  Ctl<Button>(gamut ? "GamutButton" : "GammaButton").SetEnabled(ok);
}

void TFRaveloSettings::MeasurementMemoEscape(bool gamut) {
  Memo& memo = Ctl<Memo>(gamut ? "GamutMemo" : "GammaMemo");
  Button& button = Ctl<Button>(gamut ? "GamutButton" : "GammaButton");
  // Nothing is stored and the list keeps its rows, so the typed text is discarded. The next
  // opening loads the stored value or the template again.
  memo.SetVisible(false);
  button.SetCaption(L"edit");
  // Invalid text may have disabled the button, so it has to be enabled again or the editor could
  // not be reopened.
  button.SetEnabled(true);
  MeasurementEditing(gamut, false);
  AnyChange(&button);
}
