// The 3DLUT file format: the check's messages on hand-made files, the bounded text block, the
// writer, the eeColor reader and converter, the resampling weights and ExpandExePath.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "eeColorFixture.h"
#include "lut3dFile.h"
#include "testSupport.h"
#include "zetStrings.h"

namespace {

// Checks the functions that read, check, write and resample lookup table files by giving them real
// files on disk and comparing messages, header texts or table words. A test builds the bytes in
// memory, spoils a field or a line where needed, stores them in a temp subfolder and passes the
// path on. File names such as check.3dlut and ee.txt are reused from case to case, so a case must
// be finished with its file before the next one writes. Two tests instead read inputs that Python
// scripts have put beside the test executable.
std::wstring TempDir() {
  wchar_t buf[MAX_PATH];
  GetTempPathW(MAX_PATH, buf);
  std::wstring dir = std::wstring(buf) + L"lut3dFileTest\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// Copies the four bytes in the machine's own order, which is little endian on Windows. It does not
// grow the string, so at + 4 must not exceed its size.
void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }

// A renderer 3DLUT head and text written byte by byte, independent of the writer.
std::string MakeLut(const std::string& text, uint32_t bits = 8, uint32_t outBits = 16) {
  // The head takes 96 bytes and the text follows directly, so the text offset stored at 72 is 96.
  // The size stored at 76 counts the closing zero: kSdr has 56 characters and gives 57. Texts up
  // to 927 characters end before the table at 1024, since 96 + 927 + 1 = 1024.
  std::string s(96, '\0');
  std::memcpy(&s[0], "3DLT", 4);
  Put32(s, 4, 1);
  for (size_t o : {48u, 52u, 56u}) Put32(s, o, bits);
  Put32(s, 64, outBits);
  Put32(s, 72, 96);
  Put32(s, 76, static_cast<uint32_t>(text.size() + 1));
  Put32(s, 80, 1024);
  s += text;
  s.push_back('\0');
  s.resize(1024 + 6 * 16, '\0');  // a token table: the check does not read it
  return s;
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// caller opens the path. Binary mode keeps LF and CR LF apart, which several tests depend on, and
// opening truncates a longer file left by the previous case.
std::wstring WriteFile(const std::wstring& name, const std::string& bytes) {
  const std::wstring path = TempDir() + name;
  std::ofstream(std::filesystem::path(path), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Returns the message of the check, empty for an accepted file. The flag starts as false on each
// call, so a true seen by the caller was set by this check and is not left over from an earlier
// one.
std::wstring Check(const std::string& bytes, bool hdr, std::string* header = nullptr, bool* pq = nullptr) {
  const std::wstring path = WriteFile(L"check.3dlut", bytes);
  std::string h;
  bool outPq = false;
  std::wstring e = Check3dlutFile(path, hdr, h, outPq);
  if (header) *header = h;
  if (pq) *pq = outPq;
  return e;
}

const std::string kSdr = "Input_Primaries 0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329";

}  // namespace

TEST(Lut3dCheck, EachMessageOnFilesFromAnIndependentWriter) {
  const std::wstring dir = testsupport::ExeDir() + L"lut3dPy\\";
  std::ifstream manifest(std::filesystem::path(dir + L"manifest.txt"));
  ASSERT_TRUE(manifest) << "the files come from lut3dPy.py; run through ctest";
  // The script names the expected outcome by a key, so the message texts live in one place. An
  // unknown key makes at() throw, which fails the test instead of adding an empty message as
  // operator[] would.
  const std::map<std::string, std::wstring> messages = {
      {"ok", L""},
      {"notvalid", k3dlutNotValid},
      {"bitdepths", k3dlutBitDepths},
      {"input", k3dlutInputFormat},
      {"inout", k3dlutInOutFormat},
  };
  int files = 0;
  int checked = 0;
  // Each entry is a file name, a number that selects the hdr argument and a message key. Reading
  // stops at the first incomplete or malformed entry, so the count after the loop is what notices
  // a cut or empty manifest.
  for (std::string file, key; manifest >> file >> checked >> key;) {
    const bool hdr = checked != 0;
    ++files;
    std::string header;
    bool pq = false;
    EXPECT_EQ(Check3dlutFile(dir + AnsiToWide(file), hdr, header, pq), messages.at(key)) << file << " " << hdr;
  }
  EXPECT_GE(files, 19);
  std::string none;
  bool pq = false;
  EXPECT_EQ(Check3dlutFile(dir + L"missing.3dlut", false, none, pq), k3dlutOpenFailed);
}

TEST(Lut3dCheck, TextBlockSizeIsBoundedByTheFileAndOneMebibyte) {
  // The file from MakeLut is 1120 bytes long, so 2000 is a modest size that still runs past the
  // end (96 + 2000 = 2096). The two largest values are the ones that would turn negative or wrap
  // in 32-bit sums.
  for (uint32_t size : {0x7FFFFFFFu, 0xFFFFFFFFu, (1u << 20) + 1, 2000u}) {
    std::string bytes = MakeLut(kSdr);
    Put32(bytes, 76, size);
    EXPECT_EQ(Check(bytes, false), k3dlutNotValid) << size;
  }
  std::string offset = MakeLut(kSdr);
  Put32(offset, 72, 0xFFFFFF00u);
  EXPECT_EQ(Check(offset, false), k3dlutNotValid);
  // A text that fits exactly is read.
  std::string fits = MakeLut(kSdr);
  // Everything behind the head counts as text here: 1120 - 96 = 1024 bytes, padding and table
  // bytes included. One more byte would pass the end of the file, so this pins the inclusive side
  // of the bound.
  Put32(fits, 76, static_cast<uint32_t>(fits.size() - 96));
  EXPECT_EQ(Check(fits, false), L"");
}

TEST(Lut3dCheck, HeaderTextTurnsLfIntoCrLfAndTellsPqOutput) {
  std::string header;
  bool pq = false;
  EXPECT_EQ(Check(MakeLut(kSdr + "\nOutput_Transfer_Function pq\r\nX 1"), false, &header, &pq), L"");
  // The conversion puts a CR before each LF without looking at what precedes it. A lone LF becomes
  // CR LF, and a text that already had CR LF comes out as CR CR LF.
  EXPECT_EQ(header, kSdr + "\r\nOutput_Transfer_Function pq\r\r\nX 1");
  EXPECT_TRUE(pq);
  EXPECT_EQ(Check(MakeLut(kSdr), false, &header, &pq), L"");
  EXPECT_FALSE(pq);
  // The key is found regardless of case, while the line comes back in the spelling of the file and
  // without its line end. A missing key gives an empty string.
  EXPECT_EQ(HeaderKeyLine("a\r\noutput_primaries 1 2\r\nb", "Output_Primaries"), "output_primaries 1 2");
  EXPECT_EQ(HeaderKeyLine("a", "Output_Primaries"), "");
}

TEST(Lut3dCheck, MutatingAnyHeaderFieldNeverCrashesAndOnlyTheCheckedOnesMatter) {
  const std::string good = MakeLut(kSdr);
  for (size_t at = 0; at < 96; at += 4) {
    std::string bytes = good;
    Put32(bytes, at, 0xDEADBEEFu);
    const std::wstring e = Check(bytes, false);
    // Seven of the 24 fields decide the outcome: the one at 0, the three bit depths at 48, 52 and
    // 56, and those at 64, 72 and 76. The table offset at 80 is not among them, so a file can pass
    // the check with a wrong value there.
    const bool checked = at == 0 || (at >= 48 && at <= 56) || at == 64 || at == 72 || at == 76;
    EXPECT_EQ(e.empty(), !checked) << at;
  }
}

TEST(Lut3dWrite, WritesAFileTheCheckAcceptsAndRefusesLongTexts) {
  std::vector<uint16_t> table(k3dlutTableBytes / 2, 0x1234);
  const std::wstring path = TempDir() + L"written.3dlut";
  ASSERT_TRUE(Write3dlutFile(path, kSdr, table.data()));
  std::string header;
  bool pq = true;
  EXPECT_EQ(Check3dlutFile(path, false, header, pq), L"");
  EXPECT_EQ(header, kSdr);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a));
  EXPECT_EQ(a.nFileSizeLow, 1024u + k3dlutTableBytes);
  // The writer must leave no .tmp file beside its result after a successful write.
  EXPECT_EQ(GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  // 928 bytes and more do not fit the text block: the existing file stays.
  EXPECT_FALSE(Write3dlutFile(path, std::string(928, 'x'), table.data()));
  // The key with its blank takes 16 characters, so the text has exactly 927, the longest that fits
  // with its closing zero. The check then accepts it although no numbers follow the key.
  EXPECT_TRUE(Write3dlutFile(path, "Input_Primaries " + std::string(927 - 16, 'x'), table.data()));
  EXPECT_EQ(Check3dlutFile(path, false, header, pq), L"");
  DeleteFileW(path.c_str());
}


TEST(EeColor, VerifyAcceptsCompleteFilesAndAMissingLastLineOnly) {
  // One table text, cut and changed for each case (making the text is the slow part).
  const std::string full = IdentityEeColor(274625);
  auto withoutLines = [&full](int n) {
    size_t end = full.size();
    // end stands just behind a CR LF, whose CR is at end - 2. Searching backwards from end - 3
    // skips that pair and finds the one before it, so each round drops one whole line. The text
    // must end in CR LF and hold more than n lines.
    for (int i = 0; i < n; ++i) end = full.rfind("\r\n", end - 3) + 2;
    return full.substr(0, end);
  };
  std::string lfOnly = full;
  std::erase(lfOnly, '\r');
  struct Case {
    const char* what;
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"complete", full, true},
      {"lf only", lfOnly, true},
      {"last line without end", full.substr(0, full.size() - 2), true},
      {"one line short", withoutLines(1), true},
      {"two lines short", withoutLines(2), false},
      {"header line first", "# eeColor\r\n" + full, false},
      {"extra lines ignored", full + "garbage\r\n", true},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VerifyEeColorLut(WriteFile(L"ee.txt", c.text)), c.want) << c.what;
  std::string nan = full;
  // The replacement is as long as the field it overwrites, so line lengths and line count stay the
  // same and the rejection comes from the field not being a number.
  nan.replace(nan.find("\r\n") + 2 + 27, 8, "abcdefgh");  // an output field of the second line
  EXPECT_FALSE(VerifyEeColorLut(WriteFile(L"ee.txt", nan)));
  EXPECT_FALSE(VerifyEeColorLut(TempDir() + L"missing.txt"));
}

TEST(EeColor, ShortLinesMergeWithTheNextBecauseTheEndIsSoughtTenCharactersOn) {
  const std::wstring path = WriteFile(L"lines.txt", "1 2\r\n3 4 5 6 7 8\r\nabc");
  TEeColorLineReader reader(path);
  std::string line;
  ASSERT_TRUE(reader.Next(line));
  // The search for the end starts at character 10, inside the second line, so it passes the CR LF
  // at 3 and stops at the one at 16. The result is 16 characters long with the first line end
  // still in it.
  EXPECT_EQ(line, "1 2\r\n3 4 5 6 7 8");
  EXPECT_FALSE(reader.Next(line));  // the text after the last line end is never read
  double v[3];
  EXPECT_FALSE(ParseEeColorLine(line, v));
  // The three results are the fourth to sixth fields, so v[1] is the fifth, and runs of blanks
  // count as one separator.
  ASSERT_TRUE(ParseEeColorLine("0 0 0  0.5  0.25 1", v));
  EXPECT_DOUBLE_EQ(v[1], 0.25);
}

TEST(EeColor, IdentityConvertsToIdentityWithinOneStepAndTheNameIsDerived) {
  EXPECT_EQ(ConvertedLutName(L"D:\\luts\\tv.txt"), L"D:\\luts\\tv.Ravelo.3dlut");
  const std::wstring src = WriteFile(L"identity.txt", IdentityEeColor(274625));
  const DWORD t0 = GetTickCount();
  const std::vector<uint16_t> table = ResampleEeColorLut(src);
  const DWORD ms = GetTickCount() - t0;
  ASSERT_EQ(table.size(), size_t{256} * 256 * 256 * 3);
  // One worst difference is collected because an expectation for each of the many sampled points
  // would be slow and flood the log. The factor 257 maps a byte onto the full word range: 255 *
  // 257 = 65535.
  int worst = 0;
  for (int a = 0; a < 256; a += 5)
    for (int b = 0; b < 256; b += 3)
      for (int c = 0; c < 256; c += 7) {
        const uint16_t* e = &table[((size_t{static_cast<size_t>(a)} * 256 + b) * 256 + c) * 3];
        const int want[3] = {a * 257, b * 257, c * 257};  // component k sits in word 2 - k
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(e[2 - k] - want[k]));
      }
  EXPECT_LE(worst, 1);
  // The peak covers the whole process since its start, so tests that ran earlier in the same
  // process can raise the printed figure. Nothing is asserted on it or on the time.
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
  std::printf("conversion took %lu ms, peak commit %llu MB\n", static_cast<unsigned long>(ms),
              static_cast<unsigned long long>(pmc.PeakPagefileUsage >> 20));
}

TEST(EeColor, TheEdgePointTakesInThePaddingAndAMissingLastLineKeepsIdentity) {
  // All outputs 0.5: at (0,0,0) the identity padding pulls the value below 0.5.
  std::string s;
  // Every line claims the input 0 0 0, yet the table comes out complete, because a line's place in
  // the grid follows from its number and not from its input fields.
  for (int n = 0; n < 274625; ++n) s += "0 0 0 0.5 0.5 0.5\n";
  const std::vector<uint16_t> flat = ResampleEeColorLut(WriteFile(L"flat.txt", s));
  ASSERT_FALSE(flat.empty());
  EXPECT_LT(flat[0], 32768 - 100);
  const size_t mid = ((size_t{128} * 256 + 128) * 256 + 128) * 3;
  EXPECT_NEAR(flat[mid], 32768, 1);
  // The very last grid point without its line keeps the identity value 1.0.
  s.resize(s.size() - 1);
  // The final LF is removed first, so that rfind meets the end of the line before and the cut
  // removes exactly one line. Without that step the search would find the last LF and remove
  // nothing.
  s.resize(s.rfind('\n') + 1);
  s += "0 0 0 0.5 0.5 0.5";  // no line end: never read
  const std::vector<uint16_t> last = ResampleEeColorLut(WriteFile(L"flat.txt", s));
  ASSERT_FALSE(last.empty());
  const size_t end = (size_t{256} * 256 * 256 - 1) * 3;
  // The comparison is with flat at the same point, so the pull of the padding cancels out. Raising
  // the corner from 0.5 to 1.0 at its weight of (8/9)^3 adds about 23000, well over the margin.
  EXPECT_GT(last[end], flat[end] + 10000);
  EXPECT_TRUE(ResampleEeColorLut(WriteFile(L"flat.txt", "0 0 0 1 1 1\n")).empty());
}

TEST(EeColor, AnAffineTableGivesItsAffineWordsAwayFromTheEdges) {
  // Mitchell-Netravali weights reproduce a linear function exactly where no contributor reaches
  // into the identity padding: output positions 8..247 of each axis. Each output mixes all
  // three grid axes, so a swapped axis or component shows.
  auto affine = [](double m, double f, double s, double out[3]) {
    out[0] = 0.10 + 0.50 * m + 0.20 * f + 0.15 * s;
    out[1] = 0.05 + 0.10 * m + 0.70 * f + 0.10 * s;
    out[2] = 0.20 + 0.05 * m + 0.25 * f + 0.45 * s;
  };
  std::string text;
  char buf[160];
  for (int n = 0; n < 274625; ++n) {
    // The first input column runs fastest and the third slowest, with 4225 = 65 * 65 lines for
    // each step of s. In the result the outermost index a follows the middle column m, b follows f
    // and c follows s.
    const int f = n % 65, m = (n / 65) % 65, s = n / 4225;
    double o[3];
    affine(m / 64.0, f / 64.0, s / 64.0, o);
    std::snprintf(buf, sizeof(buf), "%.6f %.6f %.6f %.9f %.9f %.9f\n", f / 64.0, m / 64.0, s / 64.0, o[0], o[1], o[2]);
    text += buf;
  }
  const std::vector<uint16_t> table = ResampleEeColorLut(WriteFile(L"affine.txt", text));
  ASSERT_FALSE(table.empty());
  int checked = 0;
  for (int a = 8; a <= 247; a += 13)
    for (int b = 8; b <= 247; b += 11)
      for (int c : {8, 9, 100, 127, 200, 246, 247}) {
        double want[3];
        affine(a / 255.0, b / 255.0, c / 255.0, want);
        const uint16_t* e = &table[((size_t{static_cast<size_t>(a)} * 256 + b) * 256 + c) * 3];
        for (int k = 0; k < 3; ++k) {
          const double x = want[k] * 65535;
          // The text holds nine decimals: only words clear of a rounding tie are exact.
          if (std::fabs(x - std::floor(x) - 0.5) < 1e-3) continue;
          EXPECT_EQ(e[2 - k], static_cast<int>(std::lround(x))) << a << " " << b << " " << c << " component " << k;
          ++checked;
        }
      }
  // Guards against a loop that skips nearly everything as a tie. There are 19 * 22 * 7 points with
  // three components each, 8778 words before skipping.
  EXPECT_GT(checked, 2000);
}

TEST(EeColor, WordsRoundToTheNearestWithTiesToEvenAndClamp) {
  // Ties go to the even neighbour, so 1.5 and 2.5 both give 2, while 2.5000001 gives 3. Huge
  // values stop at the ends of the range instead of wrapping, and NaN has to give 0.
  const struct {
    double x;
    int want;
  } cases[] = {
      {0.5, 0},         {1.5, 2},          {2.5, 2},         {2.5000001, 3},     {32767.5, 32768},
      {32768.5, 32768}, {65534.5, 65534},  {65534.51, 65535}, {65535.4, 65535},  {65535.6, 65535},
      {1e300, 65535},   {0.49999, 0},      {0.0, 0},          {-0.0, 0},         {-0.5, 0},
      {-1e300, 0},      {std::nan(""), 0}, {1234.49, 1234},   {1234.5000001, 1235},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToWord(c.x), c.want) << c.x;
}

TEST(Resampling, KernelsAndContributors) {
  EXPECT_DOUBLE_EQ(FilterWeight(5, 0), 8.0 / 9);
  EXPECT_NEAR(FilterWeight(5, 1), 1.0 / 18, 1e-12);
  // Adding 128 to the filter number must leave the kernel itself unchanged.
  EXPECT_NEAR(FilterWeight(5 + 128, 1), 1.0 / 18, 1e-12);
  EXPECT_DOUBLE_EQ(FilterWeight(0, 0.25), 0.75);
  EXPECT_DOUBLE_EQ(FilterWeight(2, 0), 1);
  EXPECT_DOUBLE_EQ(FilterWeight(11, 0), 1);
  EXPECT_NEAR(FilterWeight(13, 0), 1, 1e-12);
  EXPECT_NEAR(FilterWeight(14, 0), 1, 1e-12);
  EXPECT_DOUBLE_EQ(FilterWeight(15, 0), 1);
  // A number without a kernel weighs 0, and so does a distance beyond the kernel's radius in the
  // next line.
  EXPECT_EQ(FilterWeight(16, 0), 0);
  EXPECT_EQ(FilterWeight(6, 2.5), 0);
  TContributorList list;
  BuildContributorList(65, 256, 5, list);
  ASSERT_EQ(list.size(), 256u);
  // Only the neighbours within the radius carry weight (the kernel's end points may leave a
  // rounding residue that is kept, as any weight that is not exactly 0).
  std::vector<TContributorPixel> significant;
  for (const auto& p : list[0])
    if (std::fabs(p.weight) > 1e-12) significant.push_back(p);
  ASSERT_EQ(significant.size(), 3u);
  // Indices are not clamped to the grid: -1 is the padding point before the first one. The caller
  // of the list therefore needs padded data.
  EXPECT_EQ(significant[0].index, -1);
  EXPECT_NEAR(significant[1].weight, (8.0 / 9) / (8.0 / 9 + 2.0 / 18), 1e-12);
  for (const auto& c : list) {
    double sum = 0;
    for (const auto& p : c) sum += p.weight;
    EXPECT_NEAR(sum, 1, 1e-12);
  }
  // The grid ends at index 64, so at most two padding points, 65 and 66, may be used behind it.
  EXPECT_LE(list[255].back().index, 66);
}

TEST(ExpandExePathTest, Table) {
  const std::wstring exe = L"C:\\prog\\";
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"luts\\a.3dlut", L"C:\\prog\\luts\\a.3dlut"},
      {L"C:\\a\\b\\..\\c\\x", L"C:\\a\\c\\x"},
      {L"C:\\a\\.\\b", L"C:\\a\\b"},
      {L"\\luts\\x", L"C:\\luts\\x"},
      {L"x", L"C:\\prog\\x"},
      {L"C:\\a\\b\\c\\..\\..\\x", L"C:\\a\\x"},
      {L"C:\\..\\x", L"C:\\..\\x"},
      {L"\\\\srv\\share\\x", L"\\\\srv\\share\\x"},
      {L"D:\\a\\.\\.\\b", L"D:\\a\\b"},
  };
  // A relative path is put behind the program folder, and a path with a single leading backslash
  // takes only the drive from it. A \\server path stays whole, and a .. with no folder left to
  // remove is kept as it is.
  for (const auto& c : cases) EXPECT_EQ(ExpandExePath(c.in, exe), c.out) << std::string(c.in, c.in + wcslen(c.in));
}

TEST(EeColor, SampledWordsEqualTheNumpyModel) {
  const std::wstring dir = testsupport::ExeDir() + L"eeColorPy\\";
  std::ifstream samples(std::filesystem::path(dir + L"samples.txt"));
  ASSERT_TRUE(samples) << "the inputs come from eeColorPy.py; run through ctest";
  const std::vector<uint16_t> table = ResampleEeColorLut(dir + L"ee.txt");
  ASSERT_FALSE(table.empty());
  int count = 0, worst = 0;
  for (int a, b, c, w0, w1, w2; samples >> a >> b >> c >> w0 >> w1 >> w2; ++count) {
    const uint16_t* e = &table[((size_t{static_cast<size_t>(a)} * 256 + b) * 256 + c) * 3];
    const int want[3] = {w0, w1, w2};
    for (int k = 0; k < 3; ++k) {
      worst = std::max(worst, std::abs(e[2 - k] - want[k]));
      // One step of difference is allowed because the two computations may round a value near a
      // tie differently. Components are again stored in reverse, so w0 belongs to word 2.
      EXPECT_LE(std::abs(e[2 - k] - want[k]), 1) << a << " " << b << " " << c << " component " << k;
    }
  }
  EXPECT_GT(count, 100);
  std::printf("%d sampled points, largest difference %d\n", count, worst);
}
