// The yCMS road of the calibration check against the loopback server (tests/fakes/ycmsHttp),
// the unrar.dll stand-in and the fake yCMS; plus its pure parts: the control text, safe names,
// archive entries and the folder deletion.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "editorFixture.h"

#include <tlhelp32.h>

#include "lut3dFile.h"
#include "testSupport.h"
#include "treeFormYcms.h"
#include "unrarApi.h"
#include "zetStrings.h"

namespace fs = std::filesystem;

namespace {

// Bytes come back as stored, line ends included. A file that does not exist reads as an empty
// string, so a removed requests.log counts as no requests.
std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
// the text can be read by another process as soon as the call returns.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Blank lines are dropped and a trailing carriage return is cut, so the size of the result is the
// number of entries in a log, whichever line end it was written with.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

// Chosen for easy coordinates: red adds up to 2 + 1 + 1 = 4, which gives x = 0.5 and y = 0.25;
// blue adds up to 6, which gives 1/6 twice; white gives 1/3 twice.
const std::wstring kGamutXyz =
    L"red,   XYZ, 2.0, 1.0, 1.0\r\ngreen, XYZ, 1.0, 2.0, 1.0\r\nblue,  XYZ, 1.0, 1.0, 4.0\r\nwhite, XYZ, 1.0, 1.0, 1.0";

// The tests and the server talk through files in this folder: the server's port and archive
// digests are read from it, the mode is written to it, and the requests are read back from its
// log.
fs::path HttpDir() { return fs::path(testsupport::ExeDir()) / L"ycmsHttp"; }

// A download that the loopback server answers gets the program's own time-out, far above what
// a loaded server needs; only the stalled one, which is waited out on purpose, gets 2 s.
constexpr DWORD kAnsweredMs = 30000;
// The mode is turned into a std::string because == on two character pointers would compare
// addresses and not the text.
DWORD TimeOutFor(const char* mode) { return std::string(mode) == "stalled" ? 2000 : kAnsweredMs; }

// Each test gets empty program and application data folders of its own, but the server's folder is
// shared by all of them. Its mode file and request log therefore have to be put back around each
// test.
class YcmsRoad : public EditorTest {
 protected:
  // The base class goes first because AddDevice at the end needs the settings tree in root. If the
  // port file is missing, the assertion ends SetUp and the test body is skipped, though TearDown
  // still runs.
  void SetUp() override {
    EditorTest::SetUp();
    base = fs::path(testsupport::MakeTempDir(L"ycmsRoad"));
    prog = base / L"prog";
    appData = base / L"appdata";
    fs::create_directories(prog);
    fs::create_directories(appData);
    ASSERT_TRUE(fs::exists(HttpDir() / L"port")) << "the server is started by the ycmsHttpStart fixture";
    setup.server = L"http://127.0.0.1:" + AnsiToWide(ReadText(HttpDir() / L"port"));
    setup.digestX64 = ReadText(HttpDir() / L"digest.x64");
    setup.digestX86 = ReadText(HttpDir() / L"digest.x86");
    // 1 makes the program ask for the x64 archive and 0 for the x86 one. Both digests are filled
    // in, so a test can switch by changing this field alone.
    setup.architecture = 1;
    // The path built above ends without a separator, so the backslash is added here, as for the
    // application data folder.
    setup.programFolder = prog.wstring() + L"\\";
    setup.appDataFolder = appData.wstring() + L"\\";
    setup.timeoutMs = kAnsweredMs;
    setup.unrarPath = testsupport::ExeDir() + L"unrar.dll";
    SetYcmsSetup(&setup);
    Mode("ok");
    // The log outlives a test. Without this, Requests would also count what earlier tests fetched.
    fs::remove(HttpDir() / L"requests.log");
    device = AddDevice("DISP1", L"Living room TV");
  }
  // setup is a member and dies with the fixture right after this, so the pointer to it is
  // withdrawn first. The mode goes back to "ok" because its file stays behind for the next test.
  void TearDown() override {
    EditorTest::TearDown();
    SetYcmsSetup(nullptr);
    Mode("ok");
  }

  void Install() { SetYcmsSetup(&setup); }
  // A mode holds until the next write, so it has to be set before the request it is meant for.
  static void Mode(const std::string& m) { WriteText(HttpDir() / L"mode", m); }
  static std::vector<std::string> Requests() { return Lines(ReadText(HttpDir() / L"requests.log")); }

  // Adds a display that is set to yCMS calibration and has gamut measurements, so the next Apply
  // wants a LUT for it. Failures are reported with EXPECT because a fatal ASSERT cannot be used in
  // a function that returns a value; the result may therefore be null.
  ZetPtr<IFolder> AddDevice(const std::string& id, const std::wstring& name, const std::wstring& gamut = kGamutXyz) {
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
    ZetPtr<IFolder> d;
    NewDeviceFolder(devices.get(), id, "flatPanel", name, d);
    EXPECT_TRUE(d && devices->AddFolder(d));
    if (!d) return nullptr;
    ZetPtr<IFolder> cal = d->FindFolder(L"calibration", false);
    ZetCast<IStringValue>(cal->FindValue("calibrate", false))->SetValue(L"calibrate this display by using yCMS");
    ZetCast<IStringValue>(cal->FindValue("gamutMeasurements", false))->SetValue(gamut);
    return d;
  }

  // The control text that the display's present measurements call for, at bit depth 8. It comes
  // from the function under test, so comparing with it shows that a LUT belongs to these
  // measurements; the wording itself is checked in YcmsControlText.
  std::string Control(const ZetPtr<IFolder>& d) {
    std::string text;
    auto g = ZetCast<IStringValue>(d->FindValue("gamutMeasurements", true));
    auto y = ZetCast<IStringValue>(d->FindValue("gammaMeasurements", true));
    EXPECT_TRUE(BuildYcmsControlText(g->GetValue(), y->GetValue(), 8, text));
    return text;
  }

  // Files left in a folder, names only.
  static std::vector<std::wstring> Files(const fs::path& folder) {
    // Subfolders are listed too, and a folder that does not exist gives an empty list. The order
    // of a directory iteration is unspecified, so a comparison with several names has to sort
    // first.
    std::vector<std::wstring> names;
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().wstring());
    return names;
  }

  // An empty result of Check3dlutFile means that the file is valid. The header it hands back must
  // then equal the control text to the last character, so a valid LUT made from older measurements
  // is still refused.
  bool LutUpToDate(const fs::path& path, const std::string& control) {
    std::string header;
    bool pq = false;
    return Check3dlutFile(path.wstring(), false, header, pq).empty() && header == control;
  }

  // Apply with scripted answers; returns the message boxes shown.
  std::vector<ScriptedPrompts::Record> Apply(TFRaveloSettings* d, int answer = IDYES) {
    // The scripted answers are in force only while this object lives, so each Apply starts with an
    // empty log. The log is returned by value because the object is gone afterwards.
    ScriptedPrompts prompts;
    prompts.AnswerMessage(answer);
    d->ApplyBtnClick();
    return prompts.Log();
  }

  fs::path base, prog, appData;
  TYcmsSetup setup;
  // The display that SetUp adds. It is a handle into the tree under root, so changing its name or
  // values here changes what the next Apply checks.
  ZetPtr<IFolder> device;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure parts

TEST(YcmsControlText, XyzAndYxyGamutsAndGrayscaleCodes) {
  std::string t;
  ASSERT_TRUE(BuildYcmsControlText(kGamutXyz, L"", 8, t));
  // The primaries are x = X / (X + Y + Z) and y = Y / (X + Y + Z) of the readings. The last pair,
  // the input white, is a constant: it is the same in the Yxy case below although the white
  // measured there differs.
  EXPECT_EQ(t.substr(0, t.find("\r\n")),
            "Input_Primaries 0.5 0.25 0.25 0.5 0.166666666666667 0.166666666666667 0.31272661468101209 "
            "0.32902313032606195");
  EXPECT_NE(t.find("\r\nOutput_Primaries 0.5 0.25 0.25 0.5 0.166666666666667 0.166666666666667 0.333333333333333 "
                   "0.333333333333333\r\n\r\nInput_Transfer_Function 1.0 0.0 0.45454545454545454545454545454545 0.0\r\n"),
            std::string::npos);
  // The numbers are copied as they were typed, "2.0" and not "2", without the colour names. The 2
  // behind Gamut_Measurements is the code for XYZ.
  EXPECT_NE(t.find("Input_Bit_Depth 8\r\nOutput_Bit_Depth 16\r\n\r\nGamut_Measurements 2\r\n2.0 1.0 1.0\r\n"),
            std::string::npos);
  // Empty grayscale measurements leave the whole section out, its heading included.
  EXPECT_EQ(t.find("Grayscale"), std::string::npos);
  // The text ends with the white row and a single line end: eleven characters and two for the line
  // break make 13.
  EXPECT_EQ(t.substr(t.size() - 13), "1.0 1.0 1.0\r\n");

  ASSERT_TRUE(BuildYcmsControlText(L"red, Yxy, 20, 0.640, 0.33\r\ngreen, Yxy, 70, 0.3, 0.6\r\nblue, Yxy, 7, 0.15, "
                                   L"0.06\r\nwhite, Yxy, 100, 0.3127, 0.329",
                                   L"0,   Y,   0.05\r\n50,  xyz, 1, 2, 3\r\n100, Yxy, 100, 0.31, 0.32", 7, t));
  // Yxy readings already hold the coordinates, so x and y are taken over as typed, "0.640" with
  // its last zero, and the luminance in front is left out.
  EXPECT_EQ(t.substr(0, t.find("\r\n")),
            "Input_Primaries 0.640 0.33 0.3 0.6 0.15 0.06 0.31272661468101209 0.32902313032606195");
  EXPECT_NE(t.find("Input_Bit_Depth 7\r\n"), std::string::npos);
  EXPECT_NE(t.find("Gamut_Measurements 1\r\n20 0.640 0.33\r\n"), std::string::npos);
  // Each row is the level, the code of the format and the readings. A Y row has one reading, and
  // the separators of the two absent ones remain, hence the two blanks before its line end. The
  // lower-case "xyz" is not recognised and gets 777.
  EXPECT_NE(t.find("\r\n\r\nGrayscale_Measurements\r\n0 0 0.05  \r\n50 777 1 2 3\r\n100 1 100 0.31 0.32\r\n"),
            std::string::npos);
  // A reading that adds up to nothing cannot give coordinates.
  EXPECT_FALSE(BuildYcmsControlText(L"red, XYZ, 0, 0, 0\r\ngreen, XYZ, 1, 1, 1\r\nblue, XYZ, 1, 1, 1\r\nwhite, XYZ, 1, "
                                    L"1, 1",
                                    L"", 8, t));
  // All four colours are required: red alone gives no text.
  EXPECT_FALSE(BuildYcmsControlText(L"red, XYZ, 1, 1, 1", L"", 8, t));
  // The match depends on case: "XYZ" gives 2, while "yxy" falls through to 777, the code for an
  // unknown format.
  EXPECT_EQ(MeasurementFormatCode("Y"), "0");
  EXPECT_EQ(MeasurementFormatCode("XYZ"), "2");
  EXPECT_EQ(MeasurementFormatCode("yxy"), "777");
}

TEST(YcmsNames, SafeFileNamesAndPlainIds) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } names[] = {
      {L"Living room TV", L"Living room TV"}, {L"..\\..\\x", L".._.._x"}, {L"a\" /x \"b", L"a_ _x _b"},
      {L"*", L"_"},                           {L"CON", L"_CON"},          {L"con.txt", L"_con.txt"},
      {L"tv. ", L"tv._"},                     {L"", L"_"},                {L"Sony VPL-VW5000", L"Sony VPL-VW5000"},
  };
  // Characters that Windows forbids become underscores one for one, so ..\..\x turns into .._.._x
  // and can no longer climb. A reserved device name gets an underscore in front, even with an
  // extension. In "tv. " only the last blank is replaced, after which the dot no longer ends the
  // name. An empty name becomes a single underscore.
  for (const auto& n : names) EXPECT_EQ(SafeFileName(n.in), n.out) << WideToAnsi(n.in);
  // Long names are cut to 100 characters, which leaves room for the id and the extensions that are
  // added to them.
  EXPECT_EQ(SafeFileName(std::wstring(300, L'a')).size(), 100u);
  // Ids are refused, not repaired: separators, quotes, blanks, dots, wildcards and the empty id
  // all fail. CON passes, because it consists of letters only.
  for (const char* bad : {"..\\..\\x", "a\" /x \"b", "*", "", "a b", "x.y"}) EXPECT_FALSE(PlainDeviceId(bad)) << bad;
  for (const char* good : {"CON", "DISP1", "SAM0F9E"}) EXPECT_TRUE(PlainDeviceId(good)) << good;
}

namespace {

// Offsets of the archive library's published records, from its manual: written out here and not
// taken from any declaration of ours, so that a record that drifted from them shows.
struct TRarAbi {
  // Byte offsets into the record for opening an archive; openSize is that record's full length,
  // behind which the guard bytes begin. The row below does the same for the header record.
  size_t arcNameW, openMode, openResult, cmtBuf, cmtBufSize, cmtSize, cmtState, openSize;
  size_t fileName, unpSize, fileAttr, headerCmtBuf, headerCmtState, headerSize;
};
#ifdef _WIN64
// The two tables differ through the pointer size. Two leading pointers put openMode at 16 here and
// at 8 in the 32-bit table. In the header record the attributes end at 552 + 4 = 556, where the
// 32-bit pointer follows at once, while the 64-bit one waits for the next multiple of 8, 560.
constexpr TRarAbi kRarAbi{8, 16, 20, 24, 32, 36, 40, 184, 260, 528, 552, 560, 576, 584};
#else
constexpr TRarAbi kRarAbi{4, 8, 12, 16, 20, 24, 28, 152, 260, 528, 552, 556, 568, 572};
#endif

template <class T>
void Put(std::vector<unsigned char>& b, size_t at, T v) {
  // Copied byte by byte because the buffer is plain bytes and an offset need not suit the type's
  // alignment. There is no range check: at plus the size of v must lie within the vector. For a
  // pointer the address is stored, not what it points to.
  memcpy(b.data() + at, &v, sizeof v);
}
template <class T>
T Get(const std::vector<unsigned char>& b, size_t at) {
  // The type must be named by the caller, as nothing in the arguments tells it, and it decides how
  // many bytes are read.
  T v;
  memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// One archive entry: a 2-byte name length in characters, the name in UTF-16, and a byte that is 1
// for a folder and 0 for a file. Only a file goes on with a 4-byte size and its data. "ok.txt"
// with "fine" takes 2 + 12 + 1 + 4 + 4 = 23 bytes. A null data pointer makes a folder, whereas an
// empty string makes an empty file.
std::string ArcEntry(const std::wstring& name, const std::string* data) {
  std::string e;
  const uint16_t n = static_cast<uint16_t>(name.size());
  e.append(reinterpret_cast<const char*>(&n), 2);
  e.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  e.push_back(data ? '\0' : '\1');
  if (!data) return e;
  const uint32_t size = static_cast<uint32_t>(data->size());
  e.append(reinterpret_cast<const char*>(&size), 4);
  return e + *data;
}

}  // namespace

TEST(YcmsArchive, EntriesLeavingTheFolderAreRefusedAndTheFolderRemoved) {
  const fs::path dir = testsupport::MakeTempDir(L"ycmsArchive");
  auto entry = [](const std::wstring& name, const std::string& data) { return ArcEntry(name, &data); };
  // The length is given, so exactly eight bytes are taken whether or not a null follows them.
  const std::string magic(kThxArcMagic, 8);
  const std::wstring unrar = testsupport::ExeDir() + L"unrar.dll";
  // The ways out of a folder: a step to the parent, a full path, a path from the drive's root, a
  // path that goes down once and up twice, and a name with a colon, which Windows reads as
  // relative to a drive.
  for (const wchar_t* name : {L"..\\evil.txt", L"C:\\evil.txt", L"\\evil.txt", L"a\\..\\..\\evil.txt", L"x:y"}) {
    const fs::path arc = dir / L"bad.arc";
    // A good entry comes first, so there is something to unpack before the bad one is met. The
    // missing folder below then shows that ok.txt was taken away as well.
    WriteText(arc, magic + entry(L"ok.txt", "fine") + entry(name, "evil"));
    const fs::path out = dir / L"out";
    EXPECT_FALSE(ExtractRarArchive(arc.wstring(), out.wstring(), unrar)) << WideToAnsi(name);
    EXPECT_FALSE(fs::exists(out)) << WideToAnsi(name);
    EXPECT_FALSE(fs::exists(dir / L"evil.txt"));
  }
  // A length beyond the file and a truncated archive fail; a good one unpacks.
  std::string big = magic + entry(L"ok.txt", "fine");
  // The magic (8), the name length (2), six UTF-16 characters (12) and the folder byte (1) come
  // first, so this index, 23, is the lowest byte of the data size. It goes from 4 to 127 while
  // only four bytes of data follow.
  big[8 + 2 + 12 + 1] = '\x7f';
  WriteText(dir / L"big.arc", big);
  EXPECT_FALSE(ExtractRarArchive((dir / L"big.arc").wstring(), (dir / L"out").wstring(), unrar));
  WriteText(dir / L"good.arc", magic + entry(L"sub\\ok.txt", "fine"));
  EXPECT_TRUE(ExtractRarArchive((dir / L"good.arc").wstring(), (dir / L"out").wstring(), unrar));
  EXPECT_EQ(ReadText(dir / L"out" / L"sub" / L"ok.txt"), "fine");
  WriteText(dir / L"none.arc", "RAR!");
  // The file has four bytes, fewer than the magic alone. The folder still holds the good archive's
  // files at this point, and the check below expects them gone: a failed extraction leaves no
  // folder, not even an older one.
  EXPECT_FALSE(ExtractRarArchive((dir / L"none.arc").wstring(), (dir / L"out").wstring(), unrar));
  EXPECT_FALSE(fs::exists(dir / L"out"));
}

// The stand-in is called with records laid out byte for byte as the real library's, with guard
// bytes behind them: it must read its arguments where the real library would, write its results
// there, and touch nothing beyond.
TEST(YcmsArchive, TheStandInTakesThePublishedRecordsAndNothingBeyond) {
  const fs::path dir = testsupport::MakeTempDir(L"ycmsAbi");
  const std::string fine = "fine", evil = "evil";
  const fs::path arc = dir / L"abi.arc";
  // The test below takes these entries one after the other, so their order matters: a file in a
  // subfolder, a folder, and last the one that has to be refused.
  WriteText(arc, std::string(kThxArcMagic, 8) + ArcEntry(L"sub\\ok.txt", &fine) + ArcEntry(L"bin", nullptr) +
                     ArcEntry(L"..\\evil.txt", &evil));
  HMODULE lib = LoadLibraryW((testsupport::ExeDir() + L"unrar.dll").c_str());
  ASSERT_TRUE(lib);
  // The functions are fetched by name and take a plain pointer, so no record type of the program
  // takes part and the byte offsets above alone decide the layout.
  auto open = reinterpret_cast<HANDLE(WINAPI*)(void*)>(GetProcAddress(lib, "RAROpenArchiveEx"));
  auto read = reinterpret_cast<int(WINAPI*)(HANDLE, void*)>(GetProcAddress(lib, "RARReadHeader"));
  auto process = reinterpret_cast<int(WINAPI*)(HANDLE, int, const wchar_t*, const wchar_t*)>(
      GetProcAddress(lib, "RARProcessFileW"));
  auto close = reinterpret_cast<int(WINAPI*)(HANDLE)>(GetProcAddress(lib, "RARCloseArchive"));
  ASSERT_TRUE(open && read && process && close);
  constexpr unsigned char kGuard = 0xA5;
  // Looks only behind the first size bytes. On a vector without extra bytes it would be true for
  // nothing, which is why each record gets 64 more than its length.
  auto guardIntact = [&](const std::vector<unsigned char>& b, size_t size) {
    return std::all_of(b.begin() + size, b.end(), [&](unsigned char c) { return c == kGuard; });
  };

  // Open: the wide name behind the null 8-bit one, extract mode, a comment buffer.
  const std::wstring arcName = arc.wstring();
  std::vector<char> comment(16384);
  std::vector<unsigned char> rec(kRarAbi.openSize + 64, kGuard);
  // Zeroes the record but not the guard bytes. This also makes the 8-bit name at offset 0 null.
  std::fill(rec.begin(), rec.begin() + kRarAbi.openSize, 0);
  Put(rec, kRarAbi.arcNameW, arcName.c_str());
  Put<uint32_t>(rec, kRarAbi.openMode, 1);
  // The 77 here and the 99s below are values that the call has to overwrite. Had they started at
  // 0, the checks for 0 afterwards would pass even if nothing was written.
  Put<uint32_t>(rec, kRarAbi.openResult, 77);
  Put(rec, kRarAbi.cmtBuf, comment.data());
  Put<uint32_t>(rec, kRarAbi.cmtBufSize, 16384);
  Put<uint32_t>(rec, kRarAbi.cmtSize, 99);
  Put<uint32_t>(rec, kRarAbi.cmtState, 99);
  HANDLE h = open(rec.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(Get<uint32_t>(rec, kRarAbi.openResult), 0u);
  EXPECT_EQ(Get<uint32_t>(rec, kRarAbi.cmtSize), 0u);
  EXPECT_EQ(Get<uint32_t>(rec, kRarAbi.cmtState), 0u);  // no comment
  // An argument field must come back as it was; only the result fields may change.
  EXPECT_EQ(Get<const wchar_t*>(rec, kRarAbi.arcNameW), arcName.c_str());
  EXPECT_TRUE(guardIntact(rec, kRarAbi.openSize));

  // Headers: 8-bit names at 260, sizes and attributes at their places, nothing written beyond.
  const fs::path out = dir / L"out";
  // Every read gets a freshly cleared record, so nothing left from the entry before can pass for a
  // result, and the guard bytes are new each time.
  auto next = [&](std::vector<unsigned char>& header) {
    header.assign(kRarAbi.headerSize + 64, kGuard);
    std::fill(header.begin(), header.begin() + kRarAbi.headerSize, 0);
    return read(h, header.data());
  };
  auto text = [](const std::vector<unsigned char>& b, size_t at) {
    // The archive name at 0 and the file name at 260 each have 260 bytes. The bound keeps a name
    // without a closing null from running on into the next field.
    return std::string(reinterpret_cast<const char*>(b.data() + at), strnlen(reinterpret_cast<const char*>(b.data() + at), 260));
  };
  std::vector<unsigned char> header;
  ASSERT_EQ(next(header), 0);
  EXPECT_EQ(text(header, kRarAbi.fileName), "sub\\ok.txt");
  EXPECT_EQ(text(header, 0), WideToAnsi(arcName));
  EXPECT_EQ(Get<uint32_t>(header, kRarAbi.unpSize), 4u);
  EXPECT_EQ(Get<uint32_t>(header, kRarAbi.fileAttr) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(Get<char*>(header, kRarAbi.headerCmtBuf), nullptr);
  EXPECT_EQ(Get<uint32_t>(header, kRarAbi.headerCmtState), 0u);
  EXPECT_TRUE(guardIntact(header, kRarAbi.headerSize));
  // Operation 2 extracts, and the third argument is the target folder. Neither out nor sub exists
  // yet, so the call has to create both.
  EXPECT_EQ(process(h, 2, out.c_str(), nullptr), 0);
  EXPECT_EQ(ReadText(out / L"sub" / L"ok.txt"), "fine");

  ASSERT_EQ(next(header), 0);
  EXPECT_EQ(text(header, kRarAbi.fileName), "bin");
  EXPECT_NE(Get<uint32_t>(header, kRarAbi.fileAttr) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(guardIntact(header, kRarAbi.headerSize));
  EXPECT_EQ(process(h, 2, out.c_str(), nullptr), 0);
  EXPECT_TRUE(fs::is_directory(out / L"bin"));

  // An entry that would leave the folder fails with a number of the stand-in's own: the
  // library's codes are 0 and 10 to 24 (24 is its "bad password").
  ASSERT_EQ(next(header), 0);
  const int refused = process(h, 2, out.c_str(), nullptr);
  EXPECT_TRUE(refused != 0 && (refused < 10 || refused > 24)) << refused;
  EXPECT_FALSE(fs::exists(dir / L"evil.txt"));
  // 10 is the library's code for the end of the archive. Reaching it shows that the refused entry
  // was passed over and is not offered again.
  EXPECT_EQ(next(header), 10);
  EXPECT_EQ(close(h), 0);

  // The 8-bit name alone opens the archive as well.
  std::fill(rec.begin(), rec.begin() + kRarAbi.openSize, 0);
  // Kept in a variable because the record stores only the address, which has to stay valid during
  // the call. The record was cleared before, so the wide name is null this time.
  const std::string ansiName = WideToAnsi(arcName);
  Put(rec, 0, ansiName.c_str());
  Put<uint32_t>(rec, kRarAbi.openMode, 1);
  h = open(rec.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(next(header), 0);
  EXPECT_EQ(text(header, kRarAbi.fileName), "sub\\ok.txt");
  EXPECT_EQ(close(h), 0);
  // The four function pointers are invalid from here on, so this comes after the last call through
  // them.
  FreeLibrary(lib);
}

TEST(YcmsFolders, DeleteFolderTreeRemovesLinksWithoutEnteringThem) {
  const fs::path dir = testsupport::MakeTempDir(L"ycmsDelete");
  const fs::path target = dir / L"target";
  fs::create_directories(target);
  WriteText(target / L"keep.txt", "mine");
  const fs::path tree = dir / L"tree";
  fs::create_directories(tree / L"sub" / L".hidden");
  WriteText(tree / L".dotfile", "x");
  WriteText(tree / L"sub" / L".hidden" / L"a.txt", "x");
  // Wine shows no reparse points here: "link" stands in for a junction to target.
  fs::create_directories(tree / L"link");
  WriteText(tree / L"link" / L"inside.txt", "the junction's target");
  // Windows refuses to delete a read-only file, so sub can only disappear if the attribute is
  // dealt with on the way.
  SetFileAttributesW((tree / L"sub" / L".hidden" / L"a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  DeleteFolderTree(tree.wstring(), [](const WIN32_FIND_DATAW& fd) { return std::wstring(fd.cFileName) == L"link"; });
  EXPECT_TRUE(fs::exists(tree / L"link" / L"inside.txt"));  // not entered
  EXPECT_FALSE(fs::exists(tree / L"sub"));                   // dot names are entered and deleted
  EXPECT_FALSE(fs::exists(tree / L".dotfile"));
  EXPECT_TRUE(fs::exists(target / L"keep.txt"));
  // Without a link test of its own the call sees "link" as the ordinary folder it is, and the
  // whole tree goes.
  DeleteFolderTree(tree.wstring());
  EXPECT_FALSE(fs::exists(tree));
}

// ---------------------------------------------------------------------------------------------
// The road under Wine

TEST_F(YcmsRoad, DownloadFileKeepsOnlyACompleteAnswerOfStatus200) {
  const std::wstring file = (base / L"dl.bin").wstring();
  const std::wstring url = setup.server + L"/ravelo.x64.php";
  ASSERT_TRUE(DownloadFile(url, file, kAnsweredMs)) << GetLastError();
  EXPECT_EQ(FileSha256(file), setup.digestX64);
  // The good download above leaves its file in place, so the first failing mode also shows that an
  // older copy does not survive a failed download.
  for (const char* mode : {"404", "500", "short", "oversize", "stalled"}) {
    Mode(mode);
    EXPECT_FALSE(DownloadFile(url, file, TimeOutFor(mode))) << mode;
    EXPECT_FALSE(fs::exists(file)) << mode;
  }
  Mode("ok");
  // The server is back to answering properly here, so the failure comes from the path alone.
  EXPECT_FALSE(DownloadFile(setup.server + L"/other.php", file, kAnsweredMs));
}

TEST_F(YcmsRoad, DownloadsUnpacksRunsAndTheNextApplyRunsNothing) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  std::vector<ScriptedPrompts::Record> boxes = Apply(d);
  ASSERT_EQ(boxes.size(), 1u) << WideToAnsi(boxes.back().text);
  EXPECT_EQ(boxes[0].caption, L"\"Question...");
  EXPECT_EQ(boxes[0].text,
            L"The external software \"yCMS\" is needed to calibrate the display \"Living room TV\".\r\n\r\nDo you want "
            L"Ravelo to download and install yCMS now?");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
  // A single request: the archive is fetched once.
  EXPECT_EQ(Requests(), std::vector<std::string>{"/ravelo.x64.php"});
  EXPECT_EQ(ReadText(prog / L"yCMS" / L"arch.txt"), "x64");
  // A LUT is named after the display, then its id, then the extension. The parts that follow check
  // this pattern after a rename.
  const fs::path lut = prog / L"Living room TV.DISP1.3dlut";
  EXPECT_TRUE(LutUpToDate(lut, Control(device)));
  const std::vector<std::string> runs = Lines(ReadText(prog / L"yCMS" / L"fakeYcms.log"));
  ASSERT_EQ(runs.size(), 1u);
  // The fake logs the number of its arguments, the program included, and then each of them:
  // itself, the control file, which is the LUT's path with ".txt" added, and the LUT to write.
  EXPECT_EQ(runs[0], "3|" + WideToAnsi((prog / L"yCMS" / L"yCMS.exe").wstring()) + "|" +
                         WideToAnsi(lut.wstring()) + ".txt|" + WideToAnsi(lut.wstring()));
  // Nothing temporary is left: no control file, no archive, no write test.
  std::vector<std::wstring> left = Files(prog);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::wstring>{L"Living room TV.DISP1.3dlut", L"yCMS"}));
  ASSERT_EQ(applied.size(), 1u);
  // What was applied must equal the whole tree as it stands after the check, not an earlier state.
  EXPECT_EQ(applied[0].blob, BuildSettingsBlob(root->Export()));

  // Same measurements: nothing is asked, downloaded or run.
  boxes = Apply(d);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Lines(ReadText(prog / L"yCMS" / L"fakeYcms.log")).size(), 1u);
  // Nothing had to be made, but the settings are still applied a second time.
  EXPECT_EQ(applied.size(), 2u);

  // A renamed display moves its file and uses it again.
  device->SetName(L"Cinema projector");
  // Only the name part of the file changes while the id stays DISP1. The run count below remains
  // 1, so the file was moved and not made anew.
  boxes = Apply(d);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(fs::exists(lut));
  EXPECT_TRUE(LutUpToDate(prog / L"Cinema projector.DISP1.3dlut", Control(device)));
  EXPECT_EQ(Lines(ReadText(prog / L"yCMS" / L"fakeYcms.log")).size(), 1u);

  // Changed measurements run the yCMS already in its folder again, into the same file.
  ZetCast<IStringValue>(device->FindValue("gamutMeasurements", true))
      ->SetValue(L"red, XYZ, 3, 1, 1\r\ngreen, XYZ, 1, 2, 1\r\nblue, XYZ, 1, 1, 4\r\nwhite, XYZ, 1, 1, 1");
  boxes = Apply(d);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Lines(ReadText(prog / L"yCMS" / L"fakeYcms.log")).size(), 2u);
  EXPECT_TRUE(LutUpToDate(prog / L"Cinema projector.DISP1.3dlut", Control(device)));
}

TEST_F(YcmsRoad, ThirtyTwoBitSystemsFetchTheirArchive) {
  setup.architecture = 0;
  Install();
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  Apply(d);
  EXPECT_EQ(Requests(), std::vector<std::string>{"/ravelo.x86.php"});
  EXPECT_EQ(ReadText(prog / L"yCMS" / L"arch.txt"), "x86");
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(YcmsRoad, AnUnwritableProgramFolderSendsEverythingToApplicationData) {
  // Running as root ignores read-only bits: a folder of the probe's name blocks the probe instead.
  fs::create_directories(prog / L"$writetest$");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  Apply(d);
  // In the application data folder everything goes into a subfolder "Ravelo", whereas the program
  // folder is used directly.
  EXPECT_TRUE(LutUpToDate(appData / L"Ravelo" / L"Living room TV.DISP1.3dlut", Control(device)));
  EXPECT_TRUE(fs::exists(appData / L"Ravelo" / L"yCMS" / L"yCMS.exe"));
  EXPECT_FALSE(fs::exists(prog / L"yCMS"));
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(YcmsRoad, EachServerFaultShowsOneDownloadErrorAndLeavesNothing) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // The same dialog serves every round, so a failed download must leave it open and able to apply
  // again. The question comes back each time because no yCMS was installed, which makes two boxes
  // with the error.
  for (const char* mode : {"404", "500", "short", "oversize", "stalled", "altered"}) {
    Mode(mode);
    setup.timeoutMs = TimeOutFor(mode);
    const std::vector<ScriptedPrompts::Record> boxes = Apply(d);
    ASSERT_EQ(boxes.size(), 2u) << mode;
    EXPECT_EQ(boxes[1].text, L"Downloading yCMS failed.") << mode;
    EXPECT_EQ(boxes[1].caption, L"Error...") << mode;
    EXPECT_EQ(Files(prog), std::vector<std::wstring>{}) << mode;
  }
  EXPECT_TRUE(applied.empty());
  // Declining the download stops the save without a further box.
  Mode("ok");
  // The failed rounds above did reach the server, so their entries have to go before the log can
  // show that declining sends no request.
  fs::remove(HttpDir() / L"requests.log");
  EXPECT_EQ(Apply(d, IDNO).size(), 1u);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(applied.empty());
}

// Without the server's address or the archive's digest nothing is fetched, and the error names
// what is missing.
TEST_F(YcmsRoad, AMissingServerOrDigestIsNamedBelowTheDownloadError) {
  const std::wstring head =
      L"Downloading yCMS failed.\r\n\r\nNot set under HKEY_CURRENT_USER\\Software\\pelmor\\Theatrix:\r\n";
  const std::wstring server = L"\"yCMSServer\": the address of the download server";
  const struct {
    bool noServer, noX64, noX86;
    int architecture;
    std::wstring missing;
  } cases[] = {
      {true, false, false, 1, server},
      {false, true, false, 1, L"\"yCMSDigestX64\": the SHA-256 digest of the 64-bit archive"},
      {false, false, true, 0, L"\"yCMSDigestX86\": the SHA-256 digest of the 32-bit archive"},
      {true, true, true, 1, server + L"\r\n\"yCMSDigestX64\": the SHA-256 digest of the 64-bit archive"},
  };
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // Every case starts again from this copy, otherwise a field emptied in one case would still be
  // missing in the next.
  const TYcmsSetup full = setup;
  for (const auto& c : cases) {
    setup = full;
    if (c.noServer) setup.server.clear();
    if (c.noX64) setup.digestX64.clear();
    if (c.noX86) setup.digestX86.clear();
    setup.architecture = c.architecture;
    Install();
    // The question is still asked first. What is missing shows only after Yes, as the second box.
    const std::vector<ScriptedPrompts::Record> boxes = Apply(d);
    ASSERT_EQ(boxes.size(), 2u) << WideToAnsi(c.missing);
    EXPECT_EQ(boxes[1].text, head + c.missing);
    EXPECT_EQ(boxes[1].caption, L"Error...");
    EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(Files(prog), std::vector<std::wstring>{});
  // The other system's digest is not needed.
  setup = full;
  setup.digestX86.clear();
  Install();
  // One box, the question, and no error: on a 64-bit system the empty 32-bit digest goes
  // unnoticed.
  EXPECT_EQ(Apply(d).size(), 1u);
  EXPECT_EQ(Requests(), std::vector<std::string>{"/ravelo.x64.php"});
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(YcmsRoad, AYcmsThatLeavesNoFittingLutRefusesTheSave) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  Apply(d);  // installs yCMS and makes the first LUT
  ASSERT_EQ(applied.size(), 1u);
  const fs::path lut = prog / L"Living room TV.DISP1.3dlut";
  // The display's tree keeps the value alive, so the reference stays good through the whole loop.
  auto& gamut = *ZetCast<IStringValue>(device->FindValue("gamutMeasurements", true));
  int n = 0;
  const std::wstring c6 = L"Creating the 3DLUT for the display \"Living room TV\" failed.";
  // "nostart" has to be last: it overwrites yCMS.exe, which the other modes need as a program that
  // runs. The header mode writes a LUT whose header does not match the control text.
  for (const char* mode : {"nothing", "garbage", "header Input_Primaries 1 2 3 4 5 6 7 8", "nostart"}) {
    // New measurements each time, so that the old LUT no longer fits.
    gamut.SetValue(L"red, XYZ, " + std::to_wstring(5 + n++) +
                   L", 1, 1\r\ngreen, XYZ, 1, 2, 1\r\nblue, XYZ, 1, 1, 4\r\nwhite, XYZ, 1, 1, 1");
    if (std::string(mode) == "nostart") WriteText(prog / L"yCMS" / L"yCMS.exe", "not a program");
    else WriteText(prog / L"yCMS" / L"fakeYcms.mode", mode);
    const std::vector<ScriptedPrompts::Record> boxes = Apply(d);
    ASSERT_EQ(boxes.size(), 1u) << mode;
    EXPECT_EQ(boxes[0].text, c6) << mode;
    // The control file is removed after a failure too.
    EXPECT_FALSE(fs::exists(fs::path(lut.wstring() + L".txt"))) << mode;
    // Still the one save from the start: each failure stops the settings from being applied.
    EXPECT_EQ(applied.size(), 1u) << mode;
  }
}

TEST_F(YcmsRoad, AHangingYcmsKeepsTheDialogBlockedUntilItEnds) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  Apply(d);
  ASSERT_EQ(applied.size(), 1u);
  ZetCast<IStringValue>(device->FindValue("gamutMeasurements", true))
      ->SetValue(L"red, XYZ, 9, 1, 1\r\ngreen, XYZ, 1, 2, 1\r\nblue, XYZ, 1, 1, 4\r\nwhite, XYZ, 1, 1, 1");
  WriteText(prog / L"yCMS" / L"fakeYcms.mode", "hang");
  // Written by the helper thread and read here, hence atomic.
  std::atomic<bool> dialogWasDisabled{false};
  // Apply does not return before yCMS ends, so another thread has to end it. The search gives up
  // after 60 seconds; the tick difference is unsigned and stays right when the counter wraps.
  std::thread killer([&] {
    // Wait for the fake, look at the dialog while it runs, then end it.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
      // A snapshot is a fixed picture of the processes, so each round takes a new one until the
      // fake appears.
      HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
      // Windows wants the size of the record in its first field and refuses the call otherwise.
      PROCESSENTRY32W pe{sizeof(pe)};
      DWORD pid = 0;
      for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
        if (_wcsicmp(pe.szExeFile, L"yCMS.exe") == 0) pid = pe.th32ProcessID;
      CloseHandle(snap);
      if (pid) {
        // The dialog is disabled before the fake starts; the alert shows as the wait begins.
        const DWORD seen = GetTickCount();
        while (!FindWindowW(nullptr, L"Creating 3DLUT...") && GetTickCount() - seen < 20000) Sleep(20);
        if (HWND alert = FindWindowW(nullptr, L"Creating 3DLUT...")) testsupport::SaveWindowPng(alert, L"alert-creating-3dlut");
        // Has to be read before the process is ended, because the end of yCMS lets Apply go on and
        // the dialog may be enabled again.
        dialogWasDisabled = !IsWindowEnabled(d->Handle());
        HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        TerminateProcess(p, 1);
        CloseHandle(p);
        return;
      }
      Sleep(20);
    }
  });
  const std::vector<ScriptedPrompts::Record> boxes = Apply(d);
  // Joined before the flag is read and before the locals that the thread refers to go out of
  // scope.
  killer.join();
  EXPECT_TRUE(dialogWasDisabled);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Creating the 3DLUT for the display \"Living room TV\" failed.");
  EXPECT_FALSE(fs::exists(fs::path(prog / L"Living room TV.DISP1.3dlut.txt")));
}

TEST_F(YcmsRoad, RemoteNamesBecomeSafeFileNamesAndArgumentsAndBadIdsAreRefused) {
  device->SetName(L"a\" /x \"b");
  ZetPtr<IFolder> bad = AddDevice("x", L"second");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  Apply(d);
  const fs::path lut = prog / L"a_ _x _b.DISP1.3dlut";
  EXPECT_TRUE(LutUpToDate(lut, Control(device)));
  const std::vector<std::string> runs = Lines(ReadText(prog / L"yCMS" / L"fakeYcms.log"));
  // Two displays need a LUT, so there are two runs.
  ASSERT_EQ(runs.size(), 2u);
  // The count is still 3 although the name holds quotes, blanks and a slash: the path reached yCMS
  // as one argument and added no switch.
  EXPECT_EQ(runs[0].substr(0, 2), "3|");
  EXPECT_EQ(runs[0].substr(runs[0].rfind('|') + 1), WideToAnsi(lut.wstring()));
  EXPECT_EQ(applied.size(), 1u);
  // An id that is not plain letters and digits never reaches a path or a command line.
  d->Close();
  Application::ProcessMessages();
  for (const char* id : {"..\\..\\x", "a\" /x \"b", "*"}) {
    // A fresh tree drops the displays from before, so the one with the refused id is the only one
    // that can cause a box or a run.
    root = nullptr;
    CreateDefaultSettings(root);
    AddDevice(id, L"TV");
    TFRaveloSettings* e = Open();
    ASSERT_TRUE(e);
    const std::vector<ScriptedPrompts::Record> boxes = Apply(e);
    ASSERT_EQ(boxes.size(), 1u) << id;
    EXPECT_EQ(boxes[0].text, L"Creating the 3DLUT for the display \"TV\" failed.") << id;
    e->Close();
    Application::ProcessMessages();
  }
  // Still the two runs of the first part: none of the three refused ids started yCMS.
  EXPECT_EQ(Lines(ReadText(prog / L"yCMS" / L"fakeYcms.log")).size(), 2u);
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(YcmsRoad, AnotherPcsExternalFilesAreNeverOpened) {
  ZetPtr<IFolder> cal = device->FindFolder(L"calibration", false);
  ZetCast<IStringValue>(cal->FindValue("calibrate", false))
      ->SetValue(L"calibrate this display by using an external 3dlut file");
  const fs::path lut = prog / L"locked.3dlut";
  WriteText(lut, "no 3dlut");
  ZetCast<IStringValue>(cal->FindValue("external3dlutFile709", false))->SetValue(lut.wstring());
  // Held open without sharing: any attempt to open it would fail the check.
  HANDLE hold = CreateFileW(lut.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  TFRaveloSettings* d = Open("192.168.1.5");
  ASSERT_TRUE(d);
  // The file is no valid LUT and is locked besides, so an empty log means that it was not looked
  // at for a dialog opened with another PC's address.
  EXPECT_TRUE(Apply(d).empty());
  EXPECT_EQ(applied.size(), 1u);
  // Released before the second half, where the check has to read the content to find that it is
  // not a LUT.
  CloseHandle(hold);
  // The same on this PC is looked at and refused.
  d->Close();
  Application::ProcessMessages();
  TFRaveloSettings* local = Open();
  ASSERT_TRUE(local);
  const std::vector<ScriptedPrompts::Record> boxes = Apply(local);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Checking the external BT.709 3DLUT file for the display \"Living room TV\" produced the "
                           L"following error:\r\n\r\nThis is not a valid 3DLUT file.");
}

namespace {

// Real message boxes: each is photographed and answered from a helper thread.
class PhotographedPrompts : public WindowsPrompts {
 public:
  // Puts itself in place of the current prompts for as long as it lives; the destructor brings the
  // previous ones back, also when an assertion leaves the test early.
  PhotographedPrompts() : previous_(SetPrompts(this)) {}
  ~PhotographedPrompts() override { SetPrompts(previous_); }
  // Picture name and answer of the coming boxes, in order.
  std::deque<std::pair<std::wstring, int>> plan;
  std::vector<std::wstring> texts;

  // The real box blocks this thread until it is answered, so the helper is started first. It waits
  // for the box, takes the picture and presses the button; only then does the call below return.
  int Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) override {
    texts.push_back(text);
    // Used when the plan is empty, so that a surplus box is also photographed and answered with
    // OK. The test then sees it in the number of texts.
    std::pair<std::wstring, int> next{L"box-unplanned", IDOK};
    if (!plan.empty()) {
      next = plan.front();
      plan.pop_front();
    }
    // Caption, picture name and answer are captured as copies, so the helper does not depend on
    // variables of this call.
    std::thread helper([caption, shot = next.first, reply = next.second] {
      // A box left unanswered would hold the test for good: the bound is far above its start.
      for (const DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
        // #32770 is the window class of Windows dialogs, message boxes included. The caption tells
        // the right one apart.
        HWND box = FindWindowW(L"#32770", caption.c_str());
        if (box && IsWindowVisible(box)) {
          testsupport::SaveWindowPng(box, shot);
          // The same message that a click on the button with this id sends. It is posted, so the
          // helper does not wait for the box to handle it.
          PostMessageW(box, WM_COMMAND, reply, 0);
          return;
        }
        Sleep(20);
      }
    });
    const int r = WindowsPrompts::Message(owner, text, caption, flags);
    // A thread that is still joinable when its object is destroyed ends the program, so the helper
    // is joined before the return.
    helper.join();
    return r;
  }

 private:
  IPrompts* previous_;
};

}  // namespace

TEST_F(YcmsRoad, TheCheckBoxesAsTheUserSeesThem) {
  ZetPtr<IFolder> cal = device->FindFolder(L"calibration", false);
  ZetPtr<IFolder> hdr = device->FindFolder(L"hdr", false);
  auto set = [](const ZetPtr<IFolder>& f, const char* id, const std::wstring& v) {
    ZetCast<IStringValue>(f->FindValue(id, false))->SetValue(v);
  };
  const fs::path garbage = prog / L"garbage.3dlut";
  WriteText(garbage, "no 3dlut");
  struct Shot {
    const wchar_t* name;
    std::function<void()> arrange;
    int answer;
    const wchar_t* starts;
  };
  // Each step changes the tree that the step before left, so the order counts. box-c2 turns tone
  // mapping off again and chooses an external file, box-c7 and box-c8 give that choice a missing
  // and then an invalid file, and box-c3 goes back to yCMS without measurements. box-c4 restores
  // them and declines the download, so nothing gets installed.
  const Shot shots[] = {
      {L"box-c1", [&] { set(hdr, "hdrMode", L"toneMap3dlut"); }, IDOK, L"Please specify which external HDR"},
      {L"box-c2",
       [&] {
         set(hdr, "hdrMode", L"auto");
         set(cal, "calibrate", L"calibrate this display by using an external 3dlut file");
       },
       IDOK, L"Please specify which external 3DLUT"},
      {L"box-c7", [&] { set(cal, "external3dlutFileNtsc", (prog / L"missing.3dlut").wstring()); }, IDOK,
       L"The external SMPTE C 3DLUT file"},
      {L"box-c8", [&] { set(cal, "external3dlutFileNtsc", garbage.wstring()); }, IDOK,
       L"Checking the external SMPTE C 3DLUT file"},
      {L"box-c3",
       [&] {
         set(cal, "calibrate", L"calibrate this display by using yCMS");
         set(cal, "gamutMeasurements", L"");
       },
       IDOK, L"You've chosen to calibrate the display"},
      {L"box-c4", [&] { set(cal, "gamutMeasurements", kGamutXyz); }, IDNO, L"The external software \"yCMS\""},
  };
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  PhotographedPrompts prompts;
  for (const Shot& s : shots) {
    s.arrange();
    prompts.plan = {{s.name, s.answer}};
    prompts.texts.clear();
    d->ApplyBtnClick();
    ASSERT_EQ(prompts.texts.size(), 1u) << WideToAnsi(s.name);
    // A search from the back that may only start at 0 finds the text at the very beginning or not
    // at all, so this checks how the message starts.
    EXPECT_EQ(prompts.texts[0].rfind(s.starts, 0), 0u) << WideToAnsi(s.name);
  }
  // C4 answered Yes, then C5 for a server error.
  Mode("404");
  prompts.texts.clear();
  // Two boxes are planned: Yes to the question lets the download start, and the server's 404
  // brings the error.
  prompts.plan = {{L"box-c4-yes", IDYES}, {L"box-c5", IDOK}};
  d->ApplyBtnClick();
  ASSERT_EQ(prompts.texts.size(), 2u);
  EXPECT_EQ(prompts.texts[1], L"Downloading yCMS failed.");
  EXPECT_TRUE(applied.empty());
  // C6: yCMS is installed but makes nothing.
  Mode("ok");
  fs::create_directories(prog / L"yCMS");
  // A file of this name is enough for yCMS to count as installed, so no question comes. As it
  // cannot run, the only box is the one about the LUT.
  WriteText(prog / L"yCMS" / L"yCMS.exe", "not a program");
  prompts.texts.clear();
  prompts.plan = {{L"box-c6", IDOK}};
  d->ApplyBtnClick();
  ASSERT_EQ(prompts.texts.size(), 1u);
  EXPECT_EQ(prompts.texts[0], L"Creating the 3DLUT for the display \"Living room TV\" failed.");
}
