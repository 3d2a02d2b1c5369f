// Packed strings and archives are also read (and packed strings written) by Python's zlib and
// zipfile: this program exchanges files with tests/core/zipPy.py through bin\zipPy\.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "testSupport.h"
#include "zetCrypt.h"
#include "zetZip.h"

namespace fs = std::filesystem;

// The replacement pairs malloc with free, which the compiler cannot see through new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation passes here so that a test can see the largest one a call asked for. While
// tracking, anything above 256 MB is refused instead of being touched.
static std::atomic<bool> gTrack{false};
static std::atomic<size_t> gLargest{0};

void* operator new(size_t n) {
  if (gTrack) {
    size_t seen = gLargest;
    // A failed exchange reloads seen, so the loop ends once n is stored or another thread has
    // stored a size at least as large.
    while (n > seen && !gLargest.compare_exchange_weak(seen, n)) {
    }
    // The size is noted before it is refused, so a test still sees a request of, say, 4 GB in
    // gLargest.
    if (n > (size_t(256) << 20)) throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for a failure here; one byte avoids that.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Passes through the scalar form so that array allocations are measured too.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// A file that cannot be opened gives an empty string, so callers that need content must check for
// it.
std::string Bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Save(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

fs::path ExchangeDir() { return fs::path(testsupport::ExeDir()) / L"zipPy"; }

// Outputs for the Python check; emptied once per run so that nothing stale is checked.
fs::path OutDir() {
  // The initializer runs at the first call only. Emptying the folder at each call would delete
  // what an earlier test in the same run wrote for Python.
  static const fs::path dir = [] {
    fs::path d = ExchangeDir() / L"out";
    fs::remove_all(d);
    fs::create_directories(d / L"src");
    return d;
  }();
  return dir;
}

// The same seed gives the same bytes in every run. Deflate finds nothing to shorten in them, which
// the tests use to get streams larger than their data.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rnd(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rnd());
  return s;
}

// Lines that differ only in two numbers, so the text packs to much less than half. The last line
// is cut to give exactly n bytes.
std::string ReportText(size_t n) {
  std::string s;
  std::mt19937 rnd(3);
  while (s.size() < n)
    s += "thread " + std::to_string(rnd() % 40) + ": call stack at $" + std::to_string(rnd() % 99999) +
         " in module theatrix.exe\r\n";
  s.resize(n);
  return s;
}

// The preset and the final inversion belong to the caller; Crc32Update does neither.
uint32_t Crc32(const std::string& s) { return ~Crc32Update(0xFFFFFFFFu, s.data(), s.size()); }

// Largest allocation made while `f` runs.
size_t LargestAllocation(const std::function<void()>& f) {
  // Reset before tracking starts, so that inputs built earlier do not count.
  gLargest = 0;
  gTrack = true;
  f();
  gTrack = false;
  return gLargest;
}

// The plain stream of a reader taken in pieces of changing sizes (1, 7, 4096 and 70000 bytes,
// so that pieces end inside, at and across the reader's buffers), and whether it ended whole.
std::pair<std::string, bool> ReadInPieces(TUnpackReader& r) {
  std::string out;
  const size_t sizes[] = {1, 7, 4096, 70000};
  for (size_t i = 0; r.Left() > 0; ++i) {
    // A piece never asks for more than is left, so a refused Take means a bad stream and not a
    // read past its end.
    std::string piece(std::min<uint64_t>(sizes[i % 4], r.Left()), '\0');
    if (!r.Take(piece.data(), piece.size())) break;
    out += piece;
  }
  // Finish is asked even after a refused Take; its answer tells whether the stream passed.
  return {out, r.Finish()};
}

}  // namespace

TEST(Crc32, StandardCheckValueAndRawRegister) {
  EXPECT_EQ(0xCBF43926u, Crc32("123456789"));
  // Split updates chain through the running value.
  uint32_t c = Crc32Update(0xFFFFFFFFu, "1234", 4);
  EXPECT_EQ(0xCBF43926u, ~Crc32Update(c, "56789", 5));
  // No preset and no inversion inside: a zero register stays zero over zero bytes.
  const std::string zeros(100, '\0');
  EXPECT_EQ(0u, Crc32Update(0, zeros.data(), zeros.size()));
  EXPECT_EQ(0x12345678u, Crc32Update(0x12345678u, "x", 0));
  // No bytes leave the preset 0xFFFFFFFF as it is, and its inversion is 0. That is why an empty
  // packed string carries CRC 0.
  EXPECT_EQ(0u, Crc32(""));
}

TEST(DeflateBuffers, DestinationMustFitWithRoomToSpare) {
  const std::string src = ReportText(20000);
  std::string big(src.size() * 2, '\0');
  // The first call has room for twice the source and serves to learn n, the exact size of the
  // stream, which the limits below are built around.
  const uint32_t n = CompressBuf(src.data(), big.data(), uint32_t(src.size()), uint32_t(big.size()));
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, src.size() / 2);
  std::string dst(n + 1, '\0');
  // One byte more than the stream is the smallest room that works; a destination filled to its
  // last byte is reported as 0, like one that is too small.
  EXPECT_EQ(n, CompressBuf(src.data(), dst.data(), uint32_t(src.size()), n + 1));
  EXPECT_EQ(0u, CompressBuf(src.data(), dst.data(), uint32_t(src.size()), n));  // exactly full
  EXPECT_EQ(0u, CompressBuf(src.data(), dst.data(), uint32_t(src.size()), n / 2));

  // One byte larger than the source, so that the call below that names size + 1 stays inside the
  // buffer.
  std::string back(src.size() + 1, '\0');
  EXPECT_EQ(src.size(), UncompressBuf(big.data(), back.data(), n, uint32_t(src.size())));
  EXPECT_EQ(src, back.substr(0, src.size()));
  // The size given must be the exact plain length, not just an upper bound: one more fails as one
  // less does.
  EXPECT_EQ(0u, UncompressBuf(big.data(), back.data(), n, uint32_t(src.size() + 1)));
  EXPECT_EQ(0u, UncompressBuf(big.data(), back.data(), n, uint32_t(src.size() - 1)));
  EXPECT_EQ(0u, UncompressBuf(big.data(), back.data(), n - 1, uint32_t(src.size())));
}

TEST(PackedString, EmptyAndSmallerOnlyRules) {
  const std::string empty = PackString("", false);
  ASSERT_GE(empty.size(), 13u);
  // The header takes 12 bytes, eight for the plain length and four for the CRC, and the stream
  // follows. Even empty data has a stream, hence at least 13 bytes.
  EXPECT_EQ(std::string(12, '\0'), empty.substr(0, 12));  // length 0, CRC 0
  EXPECT_EQ("", UnpackString(empty));
  // Nothing is smaller than empty data, so with the smaller-only rule the result is empty, which
  // here means "not packed".
  EXPECT_EQ("", PackString("", true));

  const std::string equal(1000, 'q');
  const std::string packed = PackString(equal, true);
  ASSERT_FALSE(packed.empty());
  EXPECT_LT(packed.size(), 100u);
  EXPECT_EQ(equal, UnpackString(packed));

  const std::string noise = Noise(5000, 1);
  EXPECT_EQ("", PackString(noise, true));
  const std::string stored = PackString(noise, false);
  EXPECT_GT(stored.size(), noise.size());
  EXPECT_EQ(noise, UnpackString(stored));
}

// Each case spoils one property of a good string. The result must be empty, and the memory asked
// for must follow from the size of the input, not from the length its header states.
TEST(PackedString, TamperedInputGivesEmptyAndBoundedAllocation) {
  const std::string data = ReportText(50000);
  const std::string good = PackString(data, false);
  ASSERT_EQ(data, UnpackString(good));
  // Writes the low four bytes of the length, lowest first: 0x01020304 is stored as 04 03 02 01.
  auto setLen = [](std::string s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
    return s;
  };
  // Inverts a single bit, so that the size and all other bytes stay as they were.
  auto flip = [](std::string s, size_t at) {
    s[at] ^= 0x10;
    return s;
  };
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"nothing", ""},
      {"header only", good.substr(0, 12)},
      {"one data byte", good.substr(0, 13)},
      {"last byte cut", good.substr(0, good.size() - 1)},
      {"half cut", good.substr(0, good.size() / 2)},
      {"byte appended", good + '\0'},
      {"CRC flipped", flip(good, 9)},
      {"first data byte flipped", flip(good, 12)},
      {"middle data byte flipped", flip(good, good.size() / 2)},
      {"last data byte flipped", flip(good, good.size() - 1)},
      {"length one more", setLen(good, uint32_t(data.size() + 1))},
      {"length one less", setLen(good, uint32_t(data.size() - 1))},
      {"length zero", setLen(good, 0)},
      {"length near 4 GB", setLen(good, 0xFFFFFFF0u)},
      {"length near 4 GB, short stream", setLen(good.substr(0, 20), 0xFFFFFFF0u)},
      {"length beyond any ratio", setLen(good, uint32_t((good.size() - 12) * 1032 + 1))},
      {"not a stream", good.substr(0, 12) + Noise(3000, 2)},
  };
  for (const Case& c : cases) {
    std::string result = "unset";
    const size_t largest = LargestAllocation([&] { result = UnpackString(c.input); });
    EXPECT_EQ("", result) << c.what;
    // Deflate expands by at most about 1032 to 1. The 20-byte case has 8 bytes of stream and so
    // may ask for about 8256 bytes, although its header says nearly 4 GB.
    const size_t room = c.input.size() > 12 ? (c.input.size() - 12) * 1032 : 0;
    // The extra 64 bytes leave room for small allocations, also where the input has no stream and
    // room is 0.
    EXPECT_LE(largest, std::max<size_t>(room, 64) + 64) << c.what;
    // Read in pieces, the same input never passes for whole, and no allocation comes near what
    // the stored length says (the reader keeps two small buffers; the pieces are 70000 bytes).
    bool whole = true;
    const size_t readerLargest = LargestAllocation([&] {
      TUnpackReader r(c.input);
      // Valid comes first: a reader that already refused the input is not read from.
      whole = r.Valid() && ReadInPieces(r).second;
    });
    EXPECT_FALSE(whole) << c.what;
    EXPECT_LE(readerLargest, size_t(1) << 17) << c.what;
  }
  // The high half of the stored length is not read.
  std::string high = good;
  for (int i = 4; i < 8; ++i) high[i] = char(0xFF);
  EXPECT_EQ(data, UnpackString(high));
  TUnpackReader highReader(high);
  const auto [read, whole] = ReadInPieces(highReader);
  EXPECT_TRUE(read == data && whole);
}

TEST(PackedString, ReadInPiecesGivesWhatUnpackGives) {
  // One byte, text that packs well, noise that does not, and a mix with a long run of zeros, so
  // that the reader meets different densities within one stream.
  const std::string datas[] = {"x", ReportText(600000), Noise(70000, 5),
                               ReportText(150000) + std::string(300000, '\0') + Noise(20000, 6)};
  for (const std::string& data : datas) {
    for (bool onlyIfSmaller : {false, true}) {
      const std::string packed = PackString(data, onlyIfSmaller);
      // "x" and the noise do not shrink, so with the smaller-only rule there is no stream to read.
      if (packed.empty()) continue;
      TUnpackReader r(packed);
      ASSERT_TRUE(r.Valid()) << data.size();
      EXPECT_EQ(uint64_t(data.size()), r.Left());
      const auto [read, whole] = ReadInPieces(r);
      EXPECT_TRUE(read == data) << data.size() << " bytes, " << read.size() << " read";
      EXPECT_TRUE(whole) << data.size();
      EXPECT_EQ(0u, r.Left());
      char more = 0;
      EXPECT_FALSE(r.Take(&more, 1));
    }
  }
  // Not read to its end, a stream is still checked whole by Finish.
  const std::string text = ReportText(200000);
  const std::string packed = PackString(text, false);
  TUnpackReader part(packed);
  std::string head(1000, '\0');
  ASSERT_TRUE(part.Take(head.data(), head.size()));
  EXPECT_EQ(text.substr(0, 1000), head);
  EXPECT_TRUE(part.Finish());
}

TEST(PackedString, ReadsThroughADecipherStepInWholeBlocks) {
  const std::string key = "a key of the legacy kind";
  // With the noise added, the plain data has 1, 6666 and 533334 bytes: less than a block, a few
  // reads, and many refills of the reader's buffer.
  for (size_t n : {size_t(1), size_t(5000), size_t(400001)}) {
    const std::string data = ReportText(n) + Noise(n / 3, 7);
    std::string body = PackString(data, false);
    ASSERT_FALSE(body.empty());
    LegacyEncrypt(body, key);  // a trailing partial block stays plain
    const TLegacyDecipher decipher(key);
    std::vector<size_t> pieces;
    // The reader hands over each stretch of packed bytes to be deciphered in place before it is
    // used; the lengths are kept for the check below.
    TUnpackReader r(body, [&](char* p, size_t len) {
      pieces.push_back(len);
      decipher.Run(p, len);
    });
    ASSERT_TRUE(r.Valid()) << n;
    const auto [read, whole] = ReadInPieces(r);
    EXPECT_TRUE(read == data) << n << " bytes, " << read.size() << " read";
    EXPECT_TRUE(whole) << n;
    // The cipher works on blocks of 8 bytes. A stretch ending inside a block would put all later
    // blocks out of step, and the plain remainder at the end must not be handed over at all.
    for (size_t len : pieces) EXPECT_EQ(0u, len % 8) << n;
    // The wrong key gives no stream that passes.
    const TLegacyDecipher wrong("another key");
    TUnpackReader w(body, [&](char* p, size_t len) { wrong.Run(p, len); });
    // A wrong key may show at the header or only at the end of the stream; either is accepted, as
    // long as the input never passes for whole.
    EXPECT_FALSE(w.Valid() && ReadInPieces(w).second) << n;
  }
}

TEST(PackedString, WrittenForPythonToRead) {
  struct Out {
    const char* name;
    std::string data;
    // Must be false for the empty and the noise entries: the smaller-only rule would give them no
    // packed string to save.
    bool onlyIfSmaller;
  } outs[] = {
      {"empty", "", false},
      {"equal1000", std::string(1000, 'A'), true},
      {"text", ReportText(600000), true},
      {"noise", Noise(70000, 5), false},
      {"mixed", ReportText(1500000) + Noise(300000, 6) + std::string(1200000, '\0'), true},
  };
  for (const Out& o : outs) {
    const std::string packed = PackString(o.data, o.onlyIfSmaller);
    ASSERT_FALSE(packed.empty()) << o.name;
    EXPECT_EQ(o.data, UnpackString(packed)) << o.name;
    // The plain and the packed file share a base name, which pairs them.
    Save(OutDir() / (std::string(o.name) + ".raw"), o.data);
    Save(OutDir() / (std::string(o.name) + ".packed"), packed);
  }
}

TEST(PackedString, ReadsWhatPythonPacked) {
  const fs::path in = ExchangeDir() / L"in";
  ASSERT_TRUE(fs::exists(in / L"text.packed")) << "the inputs come from zipPy.py; run through ctest";
  for (const char* name : {"text", "stored", "best", "fixed", "zeros", "highlen", "onebyte"}) {
    const std::string raw = Bytes(in / (std::string(name) + ".raw"));
    // UnpackString answers bad input with an empty string, and Bytes a missing file. Without this
    // check, two missing files would compare equal and pass.
    ASSERT_FALSE(raw.empty()) << name;
    EXPECT_EQ(raw, UnpackString(Bytes(in / (std::string(name) + ".packed")))) << name;
  }
}

namespace {

// Gives each test a folder of its own, removed with its contents afterwards. Handles opened
// without sharing must be closed by then, or Windows refuses to delete their files.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::path(testsupport::MakeTempDir(L"zip")); }
  void TearDown() override { fs::remove_all(dir_); }
  std::wstring Make(const std::wstring& name, const std::string& data) {
    Save(dir_ / name, data);
    return (dir_ / name).wstring();
  }
  // A sparse file just past the 32-bit size limit; nothing of it is ever read.
  std::wstring MakeHuge(const std::wstring& name) {
    const std::wstring path = (dir_ / name).wstring();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    DWORD bytes;
    // Set before the file is extended, so that the 4 GB take up no disk space.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
    LARGE_INTEGER size;
    // 4 GB and 16 bytes. Cut to 32 bits this would read as 16, a size that looks harmless.
    size.QuadPart = 0x100000010ll;
    EXPECT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    return path;
  }
  // Reads the entry count from the record that ends a ZIP file. Without an archive comment that
  // record has 22 bytes and the count stands at its offset 10, so 12 bytes before the end, low
  // byte first. A missing or shorter file counts as 0.
  static uint16_t EntriesOf(const std::wstring& zip) {
    const std::string b = Bytes(zip);
    if (b.size() < 22) return 0;
    return uint16_t(uint8_t(b[b.size() - 12]) | (uint8_t(b[b.size() - 11]) << 8));
  }
  fs::path dir_;
};

}  // namespace

TEST_F(ZipTest, ArchiveForPythonLeavesOutUnreadableAndOversizedFiles) {
  const fs::path src = OutDir() / L"src";
  auto make = [&](const wchar_t* name, const std::string& data) {
    Save(src / name, data);
    return (src / name).wstring();
  };
  const std::wstring a = make(L"a.txt", ReportText(300000));
  const std::wstring b = make(L"b.bin", Noise(200000, 9));
  const std::wstring c = make(L"c.txt", "read-only, with a known time");
  const std::wstring e = make(L"empty.txt", "");
  const std::wstring locked = make(L"locked.txt", "held open without sharing");
  // Share mode 0 makes every other open fail for as long as this handle lives, so it is closed
  // only after the archive is made.
  HANDLE hold = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, hold);

  // 2021-06-15 12:34:56 UTC
  const int64_t unixTime = 1623760496;
  HANDLE hc = CreateFileW(c.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, hc);
  ULARGE_INTEGER t;
  // FILETIME counts steps of 100 ns from 1601, and 11644473600 seconds lie between 1601 and 1970.
  // The sum here is 13268234096 seconds, times ten million.
  t.QuadPart = (unixTime + 11644473600ll) * 10000000ll;
  FILETIME ft{t.LowPart, t.HighPart};
  ASSERT_TRUE(SetFileTime(hc, nullptr, nullptr, &ft));
  CloseHandle(hc);
  ASSERT_TRUE(SetFileAttributesW(c.c_str(), FILE_ATTRIBUTE_READONLY));

  const std::wstring zip = (OutDir() / L"archive.zip").wstring();
  const std::vector<std::wstring> files = {a, locked, b, (src / L"missing.txt").wstring(),
                                           MakeHuge(L"huge.bin"), c, e};
  // Names go with files by position, and a file left out uses up its name: "never.txt" belongs to
  // the locked file, so the third name still reaches b.bin. Files past the end of the list, such
  // as c.txt, keep their own names.
  const std::vector<std::wstring> names = {L"first.txt", L"never.txt", L"Gr\u00FC\u00DFe \u2603.bin"};
  EXPECT_TRUE(CreateZipArchive(zip, files, names));
  CloseHandle(hold);
  // Windows does not delete a read-only file, and OutDir has to empty this folder in the next run.
  SetFileAttributesW(c.c_str(), FILE_ATTRIBUTE_NORMAL);

  std::ofstream expect(OutDir() / L"archive.expect", std::ios::binary);
  // One line an entry, separated by tabs: name in the archive, source file, read-only flag, and
  // the Unix time, or "-" where the test set none.
  expect << "first.txt\tsrc/a.txt\t0\t-\n"
         << "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83.bin\tsrc/b.bin\t0\t-\n"
         << "c.txt\tsrc/c.txt\t1\t" << unixTime << "\n"
         << "empty.txt\tsrc/empty.txt\t0\t-\n";
  // Seven files are given; the locked, the missing and the huge one are left out.
  EXPECT_EQ(4, EntriesOf(zip));
}

TEST_F(ZipTest, NoArchiveLeftWhenNothingGoesIn) {
  const std::wstring zip = (dir_ / L"out.zip").wstring();
  // Something already at the target shows that a failed call also removes an older file.
  Save(zip, "an older archive");
  const std::wstring locked = Make(L"locked.txt", "x");
  HANDLE hold = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, hold);
  EXPECT_FALSE(CreateZipArchive(zip, {locked, (dir_ / L"missing").wstring()}, {}));
  EXPECT_FALSE(fs::exists(zip));
  CloseHandle(hold);

  EXPECT_FALSE(CreateZipArchive(zip, {}, {}));
  EXPECT_FALSE(fs::exists(zip));
  // A file past 4 GB would need ZIP64: it is refused, not cut to its low 32 bits.
  EXPECT_FALSE(CreateZipArchive(zip, {MakeHuge(L"huge.bin")}, {}));
  EXPECT_FALSE(fs::exists(zip));

  const std::wstring ok = Make(L"ok.txt", "fine");
  EXPECT_FALSE(CreateZipArchive((dir_ / L"no such folder" / L"out.zip").wstring(), {ok}, {}));
}

TEST_F(ZipTest, RefusesWhatWouldNeedZip64) {
  // Three one-byte files: entries of 30 + 1 + n bytes, directory entries of 47 bytes.
  std::string packed(16, '\0');
  const uint32_t n = CompressBuf("x", packed.data(), 1, 16);
  ASSERT_GT(n, 0u);
  // A local header has 30 bytes and a directory entry 46, each followed by the one-letter name.
  // With n = 3, for example, an entry takes 34 bytes, the directory starts at 102 and has 141.
  const uint64_t entry = 31 + n, dirOffset = 3 * entry, dirSize = 3 * 47;
  // The directory size must be the largest of the values, so that each lower limit below trips one
  // check of its own. With n = 3, a limit of 67 stops the third header at 68, 68 stops the
  // directory offset 102, and 140 stops the directory size 141.
  ASSERT_LT(dirOffset, dirSize);
  const std::vector<std::wstring> files = {Make(L"a", "x"), Make(L"b", "x"), Make(L"c", "x")};
  struct Case {
    const char* what;
    uint64_t maxField;
    uint32_t maxEntries;
    bool ok;
  } cases[] = {
      {"all within", dirSize, 3, true},
      {"too many entries", dirSize, 2, false},
      {"last header offset too far", 2 * entry - 1, 3, false},
      {"directory offset too far", 2 * entry, 3, false},
      {"directory too large", dirSize - 1, 3, false},
  };
  const std::wstring zip = (dir_ / L"out.zip").wstring();
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, CreateZipArchive(zip, files, {}, TZipLimits{c.maxField, c.maxEntries})) << c.what;
    // The first case leaves an archive at this path, so the refused ones must also clear away what
    // was there.
    EXPECT_EQ(c.ok, fs::exists(zip)) << c.what;
    if (c.ok) {
      EXPECT_EQ(3, EntriesOf(zip)) << c.what;
    }
  }
  // A single file over the size limit is left out like an unreadable one.
  const std::wstring big = Make(L"big", Noise(500, 4));
  // The 500 bytes exceed the limit of 400 for one field, yet the small file still goes in, so the
  // call succeeds with one entry.
  EXPECT_TRUE(CreateZipArchive(zip, {big, files[0]}, {}, TZipLimits{400, 10}));
  EXPECT_EQ(1, EntriesOf(zip));
}
