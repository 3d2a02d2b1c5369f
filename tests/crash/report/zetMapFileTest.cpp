#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "testSupport.h"
#include "zetCrypt.h"
#include "zetMapFile.h"
#include "zetZip.h"

#include <malloc.h>
#include <memory>
#include <zlib.h>

namespace {

// Bytes placed so that their end touches a no-access page: a read past the end faults.
class TFencedBuffer {
 public:
  explicit TFencedBuffer(const std::string& data) {
    const size_t page = 4096, pages = (data.size() + page - 1) / page + 1;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
    begin_ = base_ + (pages - 1) * page - data.size();
    memcpy(begin_, data.data(), data.size());
    size_ = data.size();
  }
  ~TFencedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
  std::string_view View() const { return {begin_, size_}; }

 private:
  char* base_ = nullptr;
  char* begin_ = nullptr;
  size_t size_ = 0;
};

// A map whose minimal-variant lookups are recorded instead of reaching a module.
class TProbeMap : public TMapFile {
 public:
  int minimalAsks = 0;

 protected:
  bool LoadMinimalNames(std::string& key) override {
    ++minimalAsks;
    key.clear();
    return false;
  }
};

constexpr TMfAddr kBase = 0x401000;

// Segments of two files, publics spaced by the packed integer's edge values, lines going up and
// down by them, and one name of each interesting length.
TProbeMap SampleMap(const std::string& longName) {
  TProbeMap m;
  m.SetRanges(kBase, kBase + 0x10000, kBase + 0x10000, kBase + 0x12000);
  m.AddSegment(true, true, false, false, "first.cpp", 0x400, 0);
  m.AddSegment(true, true, false, false, longName, 0x800, 0x400);
  const uint32_t offsets[] = {0, 127, 127 + 128, 127 + 128 + 1, 0x900};
  const char* names[] = {"Alpha", "Beta(int)", "ns::Gamma<char>()", "delta", "epsilon"};
  for (int i = 0; i < 5; ++i) m.AddPublic(true, names[i], offsets[i]);
  m.AddPublic(true, longName, 0xA00);
  int line = 500;
  const int steps[] = {127, -127, 128, -128, 1, 1000};
  uint32_t at = 0;
  m.AddLine(line, kBase + at, false);
  for (int s : steps) {
    line += s;
    at += 0x10;
    m.AddLine(line, kBase + at, false);
  }
  m.SetEntryPoint(kBase + 0x123);
  m.SortItems();
  m.SetValid(true);
  return m;
}

void ExpectSameItems(const TMapFile& a, const TMapFile& b, TMfAddr shift) {
  ASSERT_EQ(a.SegmentCount(), b.SegmentCount());
  for (size_t i = 0; i < a.SegmentCount(); ++i) {
    EXPECT_EQ(a.SegmentAt(i).Unit_, b.SegmentAt(i).Unit_);
    EXPECT_EQ(a.SegmentAt(i).StartAddress + shift, b.SegmentAt(i).StartAddress);
    EXPECT_EQ(a.SegmentAt(i).Length, b.SegmentAt(i).Length);
  }
  ASSERT_EQ(a.PublicCount(), b.PublicCount());
  for (size_t i = 0; i < a.PublicCount(); ++i) {
    EXPECT_EQ(a.PublicAt(i).Name, b.PublicAt(i).Name);
    EXPECT_EQ(a.PublicAt(i).Address + shift, b.PublicAt(i).Address);
  }
  ASSERT_EQ(a.LineCount(), b.LineCount());
  for (size_t i = 0; i < a.LineCount(); ++i) {
    EXPECT_EQ(a.Lines()[i].Line, b.Lines()[i].Line);
    EXPECT_EQ(a.Lines()[i].Address + shift, b.Lines()[i].Address);
  }
  EXPECT_EQ(a.EntryPoint() + shift, b.EntryPoint());
}

uint32_t VersionOf(const std::string& c) {
  uint32_t v = 0;
  memcpy(&v, c.data() + 18, 4);
  return v;
}

// A container around a hand-made stream, for what the writer never produces.
// badCheck: the packed stream's CRC does not match, although every byte of it decodes.
std::string ContainerOf(const std::string& stream, uint32_t version, uint32_t flags = 0, bool badCheck = false) {
  std::string body = PackString(stream, false);
  if (badCheck) body[8] ^= 1;
  LegacyEncrypt(body, BuildPackedMapPassword(uint32_t(body.size())));
  std::string out = "zetmapresource";
  auto put = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put(uint32_t(body.size()));
  put(version);
  if (version >= 3) {
    put(0), put(0), put(flags);
  }
  return out + body;
}

}  // namespace

TEST(ZetPackedMap, PackedIntegersTakeOneByteUpTo127) {
  const struct {
    int32_t value;
    size_t bytes;
  } cases[] = {{0, 1}, {127, 1}, {-127, 1}, {128, 5}, {-128, 5}, {INT32_MIN, 5}, {INT32_MAX, 5}};
  for (const auto& c : cases) {
    std::string s;
    PutPackedInt(s, c.value);
    EXPECT_EQ(s.size(), c.bytes) << c.value;
    size_t pos = 0;
    int32_t back = 0;
    ASSERT_TRUE(GetPackedInt(s, pos, back));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(pos, s.size());
  }
}

TEST(ZetPackedMap, ExportAndImportKeepEveryCodeItem) {
  // 255 bytes still fit version 3; 1,000 bytes need the long texts of version 4.
  const struct {
    size_t nameLength;
    uint32_t version;
  } cases[] = {{20, 3}, {255, 3}, {1000, 4}};
  for (const auto& c : cases) {
    std::string longName(c.nameLength, 'n');
    longName.replace(0, 4, "\xC3\xA4\xC3\xB6");  // UTF-8 stays whole
    TProbeMap source = SampleMap(longName);
    const std::string container = source.Export(true, false, false);
    ASSERT_FALSE(container.empty());
    EXPECT_EQ(VersionOf(container), c.version);
    EXPECT_EQ(container.size() % 4, 0u);
    TProbeMap target;
    const TMfAddr loadedAt = 0x7FF600001000;
    target.SetRanges(loadedAt, loadedAt + 0x10000, 0, 0);
    ASSERT_TRUE(target.ImportPackedMap(container));
    ExpectSameItems(source, target, loadedAt - kBase);
    EXPECT_EQ(target.PublicAt(5).Name.size(), c.nameLength);
  }
}

TEST(ZetPackedMap, VersionTwoHasNoChecksAndNoFlags) {
  TProbeMap source = SampleMap("second.cpp");
  std::string v2 = source.Export(false, false, false);
  ASSERT_EQ(VersionOf(v2), 2u);
  TProbeMap target;
  target.SetRanges(kBase, kBase + 0x10000, 0, 0);
  ASSERT_TRUE(target.ImportPackedMap(v2));
  ExpectSameItems(source, target, 0);
  // Offset 30 lies in a version 2 body: its bit 0 never asks for the minimal names.
  for (uint8_t bit : {0, 1}) {
    std::string flipped = v2;
    flipped[30] = char((flipped[30] & ~1) | bit);
    TProbeMap probe;
    EXPECT_TRUE(probe.ImportPackedMap(flipped));
    EXPECT_EQ(probe.minimalAsks, 0);
  }
}

TEST(ZetPackedMap, HeadersMustBeCompleteForTheirVersion) {
  const std::string v3 = SampleMap("x.cpp").Export(true, false, false);
  for (size_t n = 0; n < 34; ++n) {
    TFencedBuffer b(v3.substr(0, n));
    TProbeMap probe;
    EXPECT_FALSE(probe.ImportPackedMap(b.View())) << n;
    EXPECT_EQ(probe.SegmentCount(), 0u);
  }
  std::string wrongMarker = v3;
  wrongMarker[0] = 'Z';
  std::string wrongVersion = v3;
  wrongVersion[18] = 5;
  TProbeMap probe;
  EXPECT_FALSE(probe.ImportPackedMap(wrongMarker));
  EXPECT_FALSE(probe.ImportPackedMap(wrongVersion));
}

TEST(ZetPackedMap, CountsThatCannotFitEndTheirPart) {
  std::string stream;
  auto put = [&](uint32_t v) { stream.append(reinterpret_cast<const char*>(&v), 4); };
  put(1), put(0x10), put(0x20), stream += '\x01', stream += 'A';  // one segment
  put(0x800);  // publics: more than the stream holds, though the code could hold them
  TProbeMap probe;
  probe.SetRanges(kBase, kBase + 0x1000, 0, 0);
  ASSERT_TRUE(probe.ImportPackedMap(ContainerOf(stream, 3)));
  EXPECT_EQ(probe.SegmentCount(), 1u);
  EXPECT_EQ(probe.PublicCount(), 0u);
  EXPECT_EQ(probe.LineCount(), 0u);

  // A name length running past the stream is not read.
  std::string cut;
  cut.append("\x01\0\0\0\x10\0\0\0\x20\0\0\0\xF0", 13);
  TProbeMap probe2;
  ASSERT_TRUE(probe2.ImportPackedMap(ContainerOf(cut, 3)));
  EXPECT_EQ(probe2.SegmentCount(), 0u);
}

// Every block this program asks for is measured: the largest since a test reset it, and the
// bytes held at once (their peak since a test reset it). A block that would take what is held
// past 1 GB is refused, so that a reading that runs away fails at once instead of taking the
// machine's memory.
std::atomic<size_t> gLargestAllocation{0};
std::atomic<size_t> gHeldBytes{0}, gPeakHeldBytes{0};
// Blocks of this size and more are refused while a test sets it.
std::atomic<size_t> gRefuseFrom{SIZE_MAX};
void* operator new(size_t n) {
  for (size_t seen = gLargestAllocation; n > seen && !gLargestAllocation.compare_exchange_weak(seen, n);) {
  }
  if (n >= gRefuseFrom || gHeldBytes + n > (size_t(1) << 30)) throw std::bad_alloc();
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const size_t held = gHeldBytes += _msize(p);
  for (size_t seen = gPeakHeldBytes; held > seen && !gPeakHeldBytes.compare_exchange_weak(seen, held);) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p) gHeldBytes -= _msize(p);
  free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

// A packed string (as PackString makes it) of count zero-filled items of itemSize bytes after
// the count: made piece by piece, as the plain stream is far larger than what the test may hold.
std::string PackedZeroRun(uint32_t count, uint32_t itemSize, uint32_t tail) {
  const uint64_t length = 4 + uint64_t(count) * itemSize + tail;
  std::string out(12, '\0');
  for (int i = 0; i < 8; ++i) out[i] = char(length >> (8 * i));
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  uLong crc = crc32(0, nullptr, 0);
  std::string piece(1 << 20, '\0'), outBuf(1 << 16, '\0');
  memcpy(piece.data(), &count, 4);
  for (uint64_t done = 0; done < length;) {
    const uInt n = uInt(std::min<uint64_t>(piece.size(), length - done));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), n);
    z.next_in = reinterpret_cast<Bytef*>(piece.data());
    z.avail_in = n;
    done += n;
    const int flush = done == length ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(outBuf.data());
      z.avail_out = uInt(outBuf.size());
      deflate(&z, flush);
      out.append(outBuf.data(), outBuf.size() - z.avail_out);
    } while (z.avail_out == 0);
    memset(piece.data(), 0, 4);  // only the first piece carries the count
  }
  deflateEnd(&z);
  for (int i = 0; i < 4; ++i) out[8 + i] = char(crc >> (8 * i));
  return out;
}

std::string ContainerOfPacked(std::string body) {
  LegacyEncrypt(body, BuildPackedMapPassword(uint32_t(body.size())));
  std::string out = "zetmapresource";
  auto put = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put(uint32_t(body.size())), put(3), put(0), put(0), put(0);
  return out + body;
}

// A crafted map whose body really inflates to its claimed length, about a thousand times its
// packed bytes, all of it zero runs: a count of twenty million empty-named segments that the
// stream does hold. No module's code holds that many items: the import stops as broken before it
// commits memory for them, and the map stays usable (recognised, without items). Read beside a
// loaded module, as a report reads it, the code range is the module's own.
TEST(ZetPackedMap, AZeroRunBodyThatInflatesToItsClaimCommitsNoMoreThanTheModuleHolds) {
  const uint32_t count = 20000000;
  const std::string container = ContainerOfPacked(PackedZeroRun(count, 9, 8));
  ASSERT_LT(container.size(), size_t(1) << 20) << "a thousand to one";
  TProbeMap probe;
  probe.SetRanges(kBase, kBase + 0x1000, 0, 0);
  gPeakHeldBytes = gHeldBytes.load();
  size_t before = gHeldBytes;
  bool imported = false;
  EXPECT_NO_THROW(imported = probe.ImportPackedMap(container));
  EXPECT_TRUE(imported);
  EXPECT_LT(gPeakHeldBytes - before, size_t(64) << 20) << "the most held at once while reading";
  EXPECT_EQ(probe.SegmentCount(), 0u);
  EXPECT_EQ(probe.PublicCount(), 0u);

  // The same map as the ".zet" file beside this program's own module.
  const std::wstring dir = testsupport::MakeTempDir(L"zerorun");
  {
    FILE* f = _wfopen((dir + L"probe.zet").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(container.data(), 1, container.size(), f);
    fclose(f);
  }
  gPeakHeldBytes = gHeldBytes.load();
  before = gHeldBytes;
  std::unique_ptr<TModuleMapFile> map;
  EXPECT_NO_THROW(map = std::make_unique<TModuleMapFile>(GetModuleHandleW(nullptr), dir + L"probe.exe", true, false));
  ASSERT_NE(map, nullptr);
  EXPECT_LT(gPeakHeldBytes - before, size_t(64) << 20) << "the most held at once while reading";
  EXPECT_LT(map->TopOfCode() - map->BaseOfCode(), TMfAddr(count));
  EXPECT_TRUE(map->IsValid()) << "recognised as the module's map";
  EXPECT_EQ(map->SegmentCount(), 0u);
  EXPECT_EQ(map->FindPublic(reinterpret_cast<uintptr_t>(&PackedZeroRun)).IsValid, false);
}

// What one map makes is bounded in absolute terms too. Beside a module of the programs' own code
// size (2.9 MB), a crafted map of under 1 MB whose counts each stay within the code's addresses
// would make hundreds of MB: one list as long as the code has addresses, or three lists of which
// each alone would fit the bound. The import stops as broken and keeps nothing.
TEST(ZetPackedMap, AMapBesideAProgramSizedModuleMakesNoMoreThanItsBound) {
  constexpr TMfAddr kProgramCode = 0x2D1BA8;  // Theatrix's code
  const struct {
    const char* name;
    uint32_t segments, publics, lines;
  } cases[] = {
      {"one list", 2900000, 0, 0},
      {"three lists", 950000, 950000, 950000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string container;
    {
      std::string stream;
      auto put = [&](uint32_t v) { stream.append(reinterpret_cast<const char*>(&v), 4); };
      put(c.segments);
      stream.append(size_t(c.segments) * 9, '\0');  // start, length, an empty unit name
      put(c.publics);
      if (c.publics) {
        stream += '\0';  // an empty name and the first address
        put(0);
        stream.append(size_t(c.publics - 1) * 2, '\0');  // an empty name and no step
      }
      put(c.lines);
      if (c.lines) {
        put(1), put(0);
        stream.append(size_t(c.lines - 1) * 2, '\0');
      }
      put(0);  // the entry point
      container = ContainerOfPacked(PackString(stream, false));
    }
    ASSERT_LT(container.size(), size_t(1) << 20);
    TProbeMap probe;
    probe.SetRanges(kBase, kBase + kProgramCode, 0, 0);
    gPeakHeldBytes = gHeldBytes.load();
    const size_t before = gHeldBytes;
    bool imported = false;
    EXPECT_NO_THROW(imported = probe.ImportPackedMap(container));
    EXPECT_TRUE(imported) << "recognised as a map";
    // The bound's 48 MB of items, held twice while a list grows, and the reader's pieces.
    EXPECT_LT(gPeakHeldBytes - before, size_t(100) << 20) << "the most held at once while reading";
    EXPECT_EQ(probe.SegmentCount() + probe.PublicCount() + probe.LineCount(), 0u);
  }
}

// A damaged map whose stored length claims about a thousand times its packed bytes, and whose
// first count claims nearly all of that: reading it takes memory in the measure of what the
// packed bytes hold, and the map stays usable (empty).
TEST(ZetPackedMap, AHugeClaimedLengthTakesNoMoreMemoryThanTheInputHolds) {
  std::string stream;
  auto put = [&](uint32_t v) { stream.append(reinterpret_cast<const char*>(&v), 4); };
  put(100000000);  // segments
  uint32_t seed = 12345;
  for (int i = 0; i < 1 << 20; ++i) {
    seed = seed * 1103515245u + 12345u;
    stream += char(seed >> 24);
  }
  std::string body = PackString(stream, false);
  ASSERT_GT(body.size(), 1000000u);
  const uint32_t claimed = uint32_t(body.size() - 12) * 1000;
  memcpy(body.data(), &claimed, 4);
  LegacyEncrypt(body, BuildPackedMapPassword(uint32_t(body.size())));
  std::string container = "zetmapresource";
  auto putC = [&](uint32_t v) { container.append(reinterpret_cast<const char*>(&v), 4); };
  putC(uint32_t(body.size())), putC(3), putC(0), putC(0), putC(0);
  container += body;

  gLargestAllocation = 0;
  TProbeMap probe;
  probe.SetRanges(kBase, kBase + 0x1000, 0, 0);
  bool imported = false;
  EXPECT_NO_THROW(imported = probe.ImportPackedMap(container));
  EXPECT_TRUE(imported);
  EXPECT_LT(gLargestAllocation.load(), size_t(16) << 20) << "the largest block asked for while reading";
  EXPECT_EQ(probe.SegmentCount(), 0u);
  EXPECT_EQ(probe.PublicCount(), 0u);
  EXPECT_EQ(probe.FindLine(kBase + 0x10), 0);
}

TEST(ZetPackedMap, MinimalMapWithoutItsZetFileNamesByIndex) {
  TProbeMap source = SampleMap("unit.cpp");
  const std::string minimal = source.Export(true, true, false);
  uint32_t flags = 0;
  memcpy(&flags, minimal.data() + 30, 4);
  EXPECT_EQ(flags & 1, 1u);
  TProbeMap target;
  target.SetRanges(kBase, kBase + 0x10000, 0, 0);
  ASSERT_TRUE(target.ImportPackedMap(minimal));
  EXPECT_EQ(target.minimalAsks, 1);
  ASSERT_EQ(target.SegmentCount(), 2u);
  EXPECT_EQ(target.SegmentAt(0).Unit_, "segment%0");
  EXPECT_EQ(target.SegmentAt(1).Unit_, "segment%1");
  EXPECT_TRUE(target.SegmentAt(0).LineNumbers);
  ASSERT_EQ(target.PublicCount(), source.PublicCount());
  for (size_t i = 0; i < source.PublicCount(); ++i) {
    EXPECT_EQ(target.PublicAt(i).Name, "public%" + std::to_string(i));
    EXPECT_EQ(target.PublicAt(i).Address, source.PublicAt(i).Address);
  }
  EXPECT_EQ(target.LineCount(), 0u);
  // A ".zet" file of another build (its key differs) is refused.
  TProbeMap keyed;
  keyed.SetMinDebugInfo("$00000000, $00000000, $00000000");
  EXPECT_FALSE(keyed.ImportPackedMap(source.Export(true, false, false)));
  const std::string zet = source.Export(true, false, false);
  keyed.SetMinDebugInfo(PackedMapKey(zet));
  EXPECT_TRUE(keyed.ImportPackedMap(zet));
  EXPECT_EQ(PackedMapKey(zet).size(), 31u);
}

TEST(ZetPackedMap, TruncatedAndFlippedContainersNeverFault) {
  const std::string good = SampleMap(std::string(300, 'q')).Export(true, false, false);
  for (size_t n = 0; n <= good.size(); ++n) {
    TFencedBuffer b(good.substr(0, n));
    TProbeMap probe;
    probe.ImportPackedMap(b.View());
  }
  for (size_t bit = 0; bit < good.size() * 8; bit += 3) {
    std::string bad = good;
    bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
    TFencedBuffer b(bad);
    TProbeMap probe;
    probe.ImportPackedMap(b.View());
  }
  // Streams cut anywhere, behind a valid cipher and checksum.
  TProbeMap source = SampleMap(std::string(300, 'q'));
  std::string stream;
  {
    std::string body = good.substr(34, good.size() - 34);
    uint32_t length = 0;
    memcpy(&length, good.data() + 14, 4);
    body.resize(length);
    LegacyDecrypt(body, BuildPackedMapPassword(length));
    stream = UnpackString(body);
  }
  ASSERT_FALSE(stream.empty());
  for (size_t n = 0; n < stream.size(); ++n) {
    TProbeMap probe;
    EXPECT_TRUE(probe.ImportPackedMap(ContainerOf(stream.substr(0, n), 4)));
    EXPECT_LE(probe.LineCount(), source.LineCount());
  }
  // A stream whose check fails gives nothing, not even the items read before its end showed it.
  TProbeMap whole, broken;
  ASSERT_TRUE(whole.ImportPackedMap(ContainerOf(stream, 4)));
  EXPECT_EQ(whole.SegmentCount(), source.SegmentCount());
  EXPECT_EQ(whole.LineCount(), source.LineCount());
  EXPECT_TRUE(broken.ImportPackedMap(ContainerOf(stream, 4, 0, true)));
  EXPECT_EQ(broken.SegmentCount(), 0u);
  EXPECT_EQ(broken.PublicCount(), 0u);
  EXPECT_EQ(broken.LineCount(), 0u);
}

TEST(ZetMapLookups, PublicsLinesAndUnits) {
  TProbeMap m;
  m.SetRanges(kBase, kBase + 0x1000, 0, 0);
  m.AddSegment(true, true, false, false, "Main.PAS", 0x100, 0);
  m.AddSegment(true, true, false, false, "Unit1.cpp", 0x100, 0x100);
  m.AddPublic(true, "Start", 0);
  m.AddPublic(true, "Work", 0x100);
  m.AddLine(10, kBase + 0x100, false);
  m.AddLine(12, kBase + 0x110, false);
  m.SortItems();
  EXPECT_EQ(m.SegmentAt(0).Unit_, "Main");
  EXPECT_EQ(m.FindPublic(kBase + 0x10).Name, "Start");
  EXPECT_EQ(m.FindPublic(kBase + 0x105).Name, "Work");
  EXPECT_FALSE(m.FindPublic(kBase + 0x1000).IsValid);
  EXPECT_EQ(m.FindPublic(true, "Unit1", "work", false), kBase + 0x100);
  EXPECT_EQ(m.FindPublic(true, "Unit1", "work", true), 0u);
  TMfAddr next = 0;
  EXPECT_EQ(m.FindLine(kBase + 0x105, next), 10);
  EXPECT_EQ(next, kBase + 0x110);
  EXPECT_EQ(m.FindLine(kBase + 0x50), 0);  // before the first line
}

// The compiler places the rarely taken paths of a function apart from it, in a part of its own
// named after it (658 of them in the 32-bit programs): a frame there is the function's, so that
// the report names it as the other target does and counts its relative line from the
// function's first line.
TEST(ZetMapLookups, AColdPartIsItsFunctions) {
  TProbeMap m;
  m.SetRanges(kBase, kBase + 0x2000, 0, 0);
  m.AddSegment(true, true, false, false, "one.cpp", 0x800, 0);
  m.AddSegment(true, true, false, false, "two.cpp", 0x800, 0x800);
  struct TCase {
    const char* part;   // the part's public
    TMfAddr partAt;     // its offset
    const char* owner;  // the function the lookup answers ("": none, the part itself)
    TMfAddr ownerAt;
  };
  const TCase cases[] = {
      {"Run(int) [clone .cold]", 0x20, "Run(int)", 0x400},
      {"Run(int) [clone .cold.2]", 0x30, "Run(int)", 0x400},
      {"WndProc(HWND__*, unsigned int, unsigned int, long)@16.cold", 0x40,
       "WndProc(HWND__*, unsigned int, unsigned int, long)@16", 0x480},
      {"pthread_once.cold", 0x50, "pthread_once", 0x500},
      {"once_raw.constprop.0.isra.0.cold.1", 0x60, "once_raw.constprop.0.isra.0", 0x540},
      {"Pick() [clone .constprop.0] [clone .cold]", 0x70, "Pick() [clone .constprop.0]", 0x580},
      // Names that only look like a part, or whose function the map does not name for certain.
      {"_M_release_last_use_cold()", 0x80, "", 0},
      {"Lost() [clone .cold]", 0x90, "", 0},
      {"Twice() [clone .cold]", 0xA0, "", 0},  // two functions of one.cpp share the name
      // and two that start at one line (a destructor's variants): either gives name and line
      {"Form::~Form() [clone .cold]", 0xC0, "Form::~Form()", 0x6C0},
      {"Static() [clone .cold]", 0x880, "Static()", 0x900},  // the one of two.cpp, where the part is
      {".cold", 0xB0, "", 0},
  };
  const std::pair<const char*, TMfAddr> functions[] = {
      {"Run(int)", 0x400}, {"WndProc(HWND__*, unsigned int, unsigned int, long)@16", 0x480},
      {"pthread_once", 0x500}, {"once_raw.constprop.0.isra.0", 0x540}, {"Pick() [clone .constprop.0]", 0x580},
      {"Twice()", 0x600}, {"Twice()", 0x640}, {"Static()", 0x680}, {"Form::~Form()", 0x6C0},
      {"Form::~Form()", 0x700}, {"Static()", 0x900}};
  for (const auto& [name, at] : functions) m.AddPublic(true, name, at);
  for (const TCase& c : cases) m.AddPublic(true, c.part, c.partAt);
  m.AddLine(40, kBase + 0x400, false);  // Run's first line
  m.AddLine(57, kBase + 0x20, false);   // a line of its cold part
  m.AddLine(60, kBase + 0x600, false);  // the two of one name start at lines of their own
  m.AddLine(64, kBase + 0x640, false);
  m.AddLine(80, kBase + 0x6C0, false);  // the destructor's line, where both variants start
  m.AddLine(80, kBase + 0x700, false);
  m.SortItems();
  for (const TCase& c : cases) {
    const TMfPublic p = m.FindFunction(kBase + c.partAt + 4);
    EXPECT_EQ(p.Name, *c.owner ? c.owner : c.part) << c.part;
    EXPECT_EQ(p.Address, kBase + (*c.owner ? c.ownerAt : c.partAt)) << c.part;
    EXPECT_EQ(m.FindPublic(kBase + c.partAt + 4).Name, c.part) << "the map's own public stays";
  }
  // The relative line of a frame in the part counts from the function's first line.
  EXPECT_EQ(m.FindLine(kBase + 0x24) - m.FindLine(m.FindFunction(kBase + 0x24).Address), 17);
  EXPECT_EQ(m.FindFunction(kBase + 0x404).Name, "Run(int)");
  EXPECT_FALSE(m.FindFunction(kBase + 0x2000).IsValid);
}

TEST(ZetPackedMap, EveryProgramCarriesTheMapOfItsOwnCode) {
  for (const wchar_t* program : {L"Theatrix", L"Patternix", L"Rangeset"}) {
    const std::wstring file = std::wstring(program) + L".exe";
    HMODULE image = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << file.c_str();
    HRSRC info = FindResourceW(image, L"EXCEPT", L"ZET");
    ASSERT_NE(info, nullptr) << file.c_str();
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, info)));
    const std::string container(data, SizeofResource(image, info));
    TProbeMap map;
    ASSERT_TRUE(map.ImportPackedMap(container));
    EXPECT_GT(map.LineCount(), 1000u);
    EXPECT_GT(map.PublicCount(), 100u);
    const std::string main = std::string(file.begin(), file.end() - 4) + "Main.cpp";
    bool sawMain = false, sawCrashUnit = false;
    for (size_t i = 0; i < map.SegmentCount(); ++i) {
      sawMain |= map.SegmentAt(i).Unit_ == main;
      sawCrashUnit |= map.SegmentAt(i).Unit_ == "zetStrings.cpp";
    }
    EXPECT_TRUE(sawMain) << main;
    EXPECT_TRUE(sawCrashUnit);
    FreeLibrary(image);
  }
}

namespace {

const char kTextMap[] =
    "\r\n Start         Length     Name                   Class\r\n"
    " 0001:00401000 00001000H .text                   CODE\r\n"
    " 0002:00402000 00000200H .data                   DATA\r\n"
    "\r\n\r\nDetailed map of segments\r\n\r\n"
    " 0001:00000000 00000100 C=CODE     S=.text    G=(none)   M=System   ACBP=A9\r\n"
    " 0001:00000100 00000200 C=CODE     S=.text    G=(none)   M=Main.pas ACBP=A9\r\n"
    " 0001:00000300 00000100 C=CODE     S=.text    G=(none)   M=Unit1    ACBP=A9\r\n"
    " 0002:00000000 00000010 C=DATA     S=.data    G=DGROUP   M=Unit1    ACBP=A9\r\n"
    "\r\n\r\n  Address             Publics by Value\r\n\r\n"
    " 0001:00000000       System.Start\r\n"
    " 0001:00000120       Main.TForm1.Click (some note)\r\n"
    " 0001:00000300       Unit1\r\n"
    " 0002:00000004       Unit1.Counter\r\n"
    "\r\n\r\nLine numbers for Main(Main.pas) segment .text\r\n\r\n"
    "    10 0001:00000120    11 0001:00000130    12 0001:00000128\r\n"
    "    13 0001:00000140    14 0001:00000110\r\n"
    "\r\nProgram entry point at 0001:00000300\r\n";

}  // namespace

TEST(ZetTextMap, SegmentsPublicsLinesAndEntryPoint) {
  TProbeMap m;
  m.SetRanges(kBase, kBase + 0x1000, kBase + 0x1000, kBase + 0x1200);
  m.ParseTextMap(kTextMap);
  ASSERT_EQ(m.SegmentCount(), 3u);  // code only
  EXPECT_EQ(m.SegmentAt(1).Unit_, "Main");  // ".pas" dropped
  EXPECT_EQ(m.SegmentAt(1).StartAddress, kBase + 0x100);
  EXPECT_EQ(m.FindPublic(kBase + 0x125).Name, "TForm1.Click");  // unit prefix and note gone
  EXPECT_EQ(m.FindPublic(kBase + 0x300).Name, "initialization");  // named like its unit
  EXPECT_EQ(m.PublicCount(), 3u);
  // The first text line's pairs go in as they are, later ones only above the last address.
  EXPECT_EQ(m.LineCount(), 4u);
  EXPECT_EQ(m.FindLine(kBase + 0x142), 13);
  EXPECT_EQ(m.EntryPoint(), kBase + 0x300);
}

TEST(ZetTextMap, TruncatedAndFlippedMapsNeverFault) {
  const std::string good = kTextMap;
  for (size_t n = 0; n <= good.size(); ++n) {
    TFencedBuffer b(good.substr(0, n));
    TProbeMap m;
    m.ParseTextMap(b.View());
  }
  for (size_t i = 0; i < good.size(); ++i)
    for (char c : {'\0', ':', ' ', 'F', '\n', '9'}) {
      std::string bad = good;
      bad[i] = c;
      TFencedBuffer b(bad);
      TProbeMap m;
      m.SetRanges(kBase, kBase + 0x1000, 0, 0);
      m.ParseTextMap(b.View());
      EXPECT_LE(m.SegmentCount(), 4u);
    }
}

namespace {

// A ".jdbg" file of three source runs, three symbols and four lines; names in both encodings.
class TJdbgWriter {
 public:
  uint32_t Name(const std::string& text, bool packed) {
    const uint32_t offset = uint32_t(strings_.size()) + 1;
    if (!packed) {
      strings_ += '\x01';
      for (char c : text) strings_ += c == char(0xAA) ? c : char(uint8_t(c) ^ 0xAA);
      strings_ += '\0';
      return offset;
    }
    static const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
    uint32_t bits = 0;
    int have = 0;
    auto put = [&](uint32_t code) {
      bits |= code << have;
      have += 6;
      while (have >= 8) {
        strings_ += char(bits & 0xFF);
        bits >>= 8;
        have -= 8;
      }
    };
    for (char c : text) put(uint32_t(chars.find(c)) + 1);
    put(0);
    if (have > 0) strings_ += char(bits & 0xFF);
    return offset;
  }
  static void Var(std::string& s, uint32_t v) {
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      s += char(v ? b | 0x80 : b);
    } while (v);
  }
  std::string Build(const std::string& sources, const std::string& symbols, const std::string& lines, bool checked) {
    std::string d(36, '\0');
    memcpy(d.data(), "JDBG\x01", 5);
    auto at = [&](size_t field, uint32_t v) { memcpy(d.data() + field, &v, 4); };
    at(9, uint32_t(d.size()));
    d += sources;
    at(13, uint32_t(d.size()));
    d += symbols;
    at(17, uint32_t(d.size()));
    d += lines;
    at(21, uint32_t(d.size()));
    d += strings_;
    while (d.size() % 4) d += '\0';
    if (checked) {
      d[33] = 1;
      uint32_t sum = 0;
      for (size_t i = 0; i < d.size(); i += 4) {
        uint32_t w;
        memcpy(&w, d.data() + i, 4);
        sum += w;
      }
      at(29, sum);  // with the field zero, the sum is the checksum itself
    }
    return d;
  }

 private:
  std::string strings_;
};

std::string SampleJdbg(bool checked) {
  TJdbgWriter w;
  const uint32_t mainPas = w.Name("C:\\src\\Main.pas", false), unit1 = w.Name("Unit1", true),
                 unit1b = w.Name("Unit1", true);
  const uint32_t form = w.Name("TForm1", true), click = w.Name("Click", true), start = w.Name("Start_2", true);
  std::string src, sym, lin;
  auto pair = [](std::string& s, uint32_t a, uint32_t b) { TJdbgWriter::Var(s, a), TJdbgWriter::Var(s, b); };
  pair(src, 0, mainPas), pair(src, 0x100, unit1 - mainPas), pair(src, 0x80, unit1b - unit1);
  TJdbgWriter::Var(src, 0x7FFFFFFF);
  auto triple = [](std::string& s, uint32_t a, uint32_t b, uint32_t c) {
    TJdbgWriter::Var(s, a), TJdbgWriter::Var(s, b), TJdbgWriter::Var(s, c);
  };
  triple(sym, 0x10, start, 0), triple(sym, 0x110, form - start, click), triple(sym, 0x10, 0, 0);
  TJdbgWriter::Var(sym, 0x7FFFFFFF);
  pair(lin, 0x10, 7), pair(lin, 0x10, 1), pair(lin, 0x100, 20), pair(lin, 0x300, 1);
  TJdbgWriter::Var(lin, 0x7FFFFFFF);
  return w.Build(src, sym, lin, checked);
}

}  // namespace

TEST(ZetJdbg, SourcesSymbolsAndLinesInBothNameForms) {
  TProbeMap m;
  m.SetRanges(kBase, kBase + 0x1000, 0, 0);
  ASSERT_TRUE(m.ReadJdbg(SampleJdbg(true)));
  ASSERT_EQ(m.SegmentCount(), 2u);  // the two runs of Unit1 merge; the last reaches the code's end
  EXPECT_EQ(m.SegmentAt(0).Unit_, "Main");
  EXPECT_EQ(m.SegmentAt(0).Length, 0x100u);
  EXPECT_EQ(m.SegmentAt(1).Unit_, "Unit1");
  EXPECT_EQ(m.SegmentAt(1).StartAddress + m.SegmentAt(1).Length, kBase + 0x1000);
  EXPECT_EQ(m.FindPublic(kBase + 0x12).Name, "Start_2");
  EXPECT_EQ(m.FindPublic(kBase + 0x125).Name, "TForm1.Click");
  EXPECT_EQ(m.LineCount(), 4u);
  EXPECT_EQ(m.FindLine(kBase + 0x125), 28);
  std::string wrongSum = SampleJdbg(true);
  wrongSum[29] ^= 1;
  TProbeMap refused;
  EXPECT_FALSE(refused.ReadJdbg(wrongSum));
}

TEST(ZetJdbg, TruncatedAndFlippedFilesNeverFault) {
  const std::string good = SampleJdbg(false);
  for (size_t n = 0; n <= good.size(); n += 4) {
    TFencedBuffer b(good.substr(0, n));
    TProbeMap m;
    m.ReadJdbg(b.View());
  }
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::string bad = good;
    bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
    TFencedBuffer b(bad);
    TProbeMap m;
    m.SetRanges(kBase, kBase + 0x1000, 0, 0);
    m.ReadJdbg(b.View());
  }
}

namespace {

void Put16(std::string& s, uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8 & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A symbol record: length, kind, then the body with a 32-bit name index and offset at their places.
std::string Symbol(uint32_t kind, uint32_t len, uint32_t nameAt, uint32_t name, uint32_t offsetAt, uint32_t offset) {
  std::string r;
  Put16(r, len);
  Put16(r, kind);
  r.resize(len + 2, '\0');
  std::string v;
  Put32(v, name);
  r.replace(nameAt, 4, v);
  v.clear();
  Put32(v, offset);
  r.replace(offsetAt, 4, v);
  return r;
}

// TD32 data of two source files in one module: names, a module with one code segment, the
// lines of both files (the second file's block in the second code section) and symbols.
// extraProc: one more procedure, at 0x1F0 past the module's segment.
std::string SampleTds(bool newFormat, const char* extraProc = nullptr) {
  std::string names;
  Put32(names, extraProc ? 5 : 4);
  for (const char* n : {"C:\\src\\Player.cpp", "Player::Open", "gVolume", "D:\\lib\\Helper.cpp", extraProc}) {
    if (!n) break;
    names.push_back(char(strlen(n)));
    names += n;
    names.push_back('\0');
  }
  std::string module(28, '\0');
  module[4] = 1;                 // one segment
  module[8] = 1;                 // name 1
  std::string seg;
  Put16(seg, 1), Put16(seg, 1), Put32(seg, 0x100), Put32(seg, 0x80);
  module += seg;
  // Source modules: two files, each with one block.
  std::string src;
  Put16(src, 2);
  const uint32_t file1 = 10, block1 = file1 + 10, file2 = block1 + 4 + 3 * 6, block2 = file2 + 10;
  Put32(src, file1), Put32(src, file2);
  Put16(src, 1), Put32(src, 1), Put32(src, block1);
  Put16(src, 1), Put16(src, 3);
  for (uint32_t o : {0x100u, 0x110u, 0x130u}) Put32(src, o);
  for (uint32_t l : {10u, 12u, 15u}) Put16(src, l);
  Put16(src, 1), Put32(src, 4), Put32(src, block2);
  Put16(src, 2), Put16(src, 1), Put32(src, 0x20), Put16(src, 40);
  std::string syms(newFormat ? 32 : 4, '\0');
  syms += Symbol(0x205, 44, 40, 2, 28, 0x110);   // procedure
  syms += Symbol(0x202, 20, 16, 3, 4, 0x40);     // data
  syms += Symbol(0x205, 44, 40, 99, 28, 0x120);  // name index outside the table
  syms += Symbol(0x205, 40, 36, 2, 28, 0x120);   // too short for a procedure
  if (extraProc) syms += Symbol(0x205, 44, 40, 5, 28, 0x1F0);
  std::string d = newFormat ? "FB0A" : "FB09";
  Put32(d, 8);
  const uint32_t subs = 4, dirSize = 12 + subs * 10;
  uint32_t at = 8 + dirSize;
  std::string dir;
  Put16(dir, 12), Put16(dir, 10), Put32(dir, subs), Put32(dir, 0);
  for (const auto& [type, body] : {std::pair<uint32_t, const std::string*>{0x130, &names}, {0x120, &module},
                                   {0x127, &src}, {newFormat ? 0x129u : 0x125u, &syms}}) {
    Put16(dir, type), Put32(dir, at), Put32(dir, uint32_t(body->size()));
    at += uint32_t(body->size());
  }
  return d + dir + names + module + src + syms;
}

}  // namespace

TEST(ZetTds, NamesModulesLinesAndSymbolsOfBothSignatures) {
  for (bool newFormat : {true, false}) {
    TProbeMap m;
    m.SetRanges(kBase, kBase + 0x2000, 0, 0);
    ASSERT_TRUE(m.ParseTdsData(SampleTds(newFormat), true, 0x1000)) << newFormat;
    EXPECT_EQ(m.FindSegment(true, kBase + 0x120).Unit_, "Player.cpp");
    EXPECT_EQ(m.FindSegment(true, kBase + 0x1020).Unit_, "Helper.cpp");
    EXPECT_EQ(m.FindLine(kBase + 0x115), 12);
    EXPECT_EQ(m.FindLine(kBase + 0x1020), 40);  // the second code section's block
    EXPECT_EQ(m.FindPublic(kBase + 0x118).Name, "Player::Open");
    EXPECT_EQ(m.PublicCount(), 1u);  // code only; the two bad records are skipped
  }
  TProbeMap old;
  EXPECT_FALSE(old.ParseTdsData(SampleTds(false), false, 0));  // the old signature refused
  EXPECT_FALSE(old.ParseTdsData("MZ\x90\0\3\0\0\0\4\0", true, 0));
}

TEST(ZetTds, TruncatedFlippedAndLoopingDataNeverFaults) {
  const std::string good = SampleTds(true);
  for (size_t n = 0; n <= good.size(); ++n) {
    TFencedBuffer b(good.substr(0, n));
    TProbeMap m;
    m.ParseTdsData(b.View(), true, 0);
  }
  for (size_t bit = 0; bit < good.size() * 8; bit += 3) {
    std::string bad = good;
    bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
    TFencedBuffer b(bad);
    TProbeMap m;
    m.SetRanges(kBase, kBase + 0x2000, 0, 0);
    m.ParseTdsData(b.View(), true, 0);
  }
  // A directory that names itself as the next one is read once.
  std::string loop = good;
  loop[8 + 8] = 8;
  TFencedBuffer b(loop);
  TProbeMap m;
  m.SetRanges(kBase, kBase + 0x2000, 0, 0);
  EXPECT_TRUE(m.ParseTdsData(b.View(), true, 0));
  EXPECT_EQ(m.FindLine(kBase + 0x115), 12);
}

namespace {

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

// A PE32 file whose one section holds the debug directory; its entry points at tds.
std::string ImageWithDebugData(const std::string& tds) {
  std::string img(0x400, '\0');
  IMAGE_DOS_HEADER dos{};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = 0x40;
  memcpy(img.data(), &dos, sizeof dos);
  IMAGE_NT_HEADERS32 nt{};
  nt.Signature = IMAGE_NT_SIGNATURE;
  nt.FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
  nt.FileHeader.NumberOfSections = 1;
  nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
  nt.OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  nt.OptionalHeader.NumberOfRvaAndSizes = 16;
  nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG] = {0x1000, sizeof(IMAGE_DEBUG_DIRECTORY)};
  memcpy(img.data() + 0x40, &nt, sizeof nt);
  IMAGE_SECTION_HEADER sec{};
  memcpy(sec.Name, ".debug", 6);
  sec.VirtualAddress = 0x1000;
  sec.SizeOfRawData = 0x200;
  sec.PointerToRawData = 0x200;
  memcpy(img.data() + 0x40 + sizeof nt, &sec, sizeof sec);
  IMAGE_DEBUG_DIRECTORY entry{};
  entry.SizeOfData = DWORD(tds.size());
  entry.PointerToRawData = 0x400;
  memcpy(img.data() + 0x200, &entry, sizeof entry);
  return img + tds;
}

}  // namespace

// Without the memory for a debug information file's content, the reading throws: the file is
// closed all the same, and can be had without sharing right after.
TEST(ZetTds, AReadingThatThrowsLeavesNoFileOpen) {
  const std::wstring dir = testsupport::MakeTempDir(L"throwing");
  WriteBytes(dir + L"text.map", std::string(2 << 20, ' '));             // read whole
  WriteBytes(dir + L"image.dll", ImageWithDebugData(std::string(2 << 20, 'x')));  // TD32 data inside
  const struct {
    const wchar_t* module;
    const wchar_t* file;  // the file that is read
    const char* what;
  } kCases[] = {{L"text.dll", L"text.map", "a text map"}, {L"image.dll", L"image.dll", "TD32 data of an image"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    gRefuseFrom = 1 << 20;
    EXPECT_THROW(TModuleMapFile(nullptr, dir + c.module, true, false), std::bad_alloc);
    gRefuseFrom = SIZE_MAX;
    HANDLE f = CreateFileW((dir + c.file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << "still open: " << GetLastError();
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
}

TEST(ZetTds, ModulesFindTheirTdsFileOrTheDataInsideTheirFile) {
  const std::wstring dir = testsupport::MakeTempDir(L"tds");
  WriteBytes(dir + L"player.tds", SampleTds(false));  // only the last step takes the old signature
  TModuleMapFile beside(nullptr, dir + L"player.dll", true, false);
  ASSERT_TRUE(beside.IsValid());
  EXPECT_EQ(beside.FindLine(0x115), 12);
  EXPECT_EQ(beside.FindPublic(0x118).Name, "Player.Open");
  TModuleMapFile zetOnly(nullptr, dir + L"player.dll", true, true);
  EXPECT_FALSE(zetOnly.IsValid());

  WriteBytes(dir + L"helper.dll", ImageWithDebugData(SampleTds(true)));
  TModuleMapFile inside(nullptr, dir + L"helper.dll", true, false);
  ASSERT_TRUE(inside.IsValid());
  EXPECT_EQ(inside.FindSegment(true, 0x120).Unit_, "Player.cpp");
  // A debug entry that reaches past the file's end gives nothing.
  std::string cut = ImageWithDebugData(SampleTds(true));
  cut.resize(cut.size() - 1);
  WriteBytes(dir + L"cut.dll", cut);
  EXPECT_FALSE(TModuleMapFile(nullptr, dir + L"cut.dll", true, false).IsValid());
}

// Publics that files beside a module name in their mangled form: demangled, and put in the
// unit of the segment that holds them.
TEST(ZetTextMap, MangledPublicsAreDemangledAgainstTheSegmentThatHoldsThem) {
  const std::wstring dir = testsupport::MakeTempDir(L"mangled");
  WriteBytes(dir + L"forms.map",
             "\r\n Start         Length     Name                   Class\r\n"
             " 0001:00401000 00001000H .text                   CODE\r\n"
             "\r\n\r\nDetailed map of segments\r\n\r\n"
             " 0001:00000000 00000100 C=CODE     S=.text    G=(none)   M=System   ACBP=A9\r\n"
             " 0001:00000100 00000200 C=CODE     S=.text    G=(none)   M=Main.pas ACBP=A9\r\n"
             " 0001:00000300 00000100 C=CODE     S=.text    G=(none)   M=Unit1    ACBP=A9\r\n"
             "\r\n\r\n  Address             Publics by Value\r\n\r\n"
             " 0001:00000010       @$xp$7TForm1\r\n"
             " 0001:00000120       @Unit1@TForm1@Button1Click$qqrp14System@TObject\r\n"
             " 0001:00000300       Unit1\r\n"
             " 0001:00000310       @Unit1@TForm1@FormCreate$qqrp14System@TObject\r\n"
             " 0001:00000320       Helper::Run\r\n");
  TModuleMapFile map(nullptr, dir + L"forms.exe", true, false);
  ASSERT_TRUE(map.IsValid());
  const struct {
    TMfAddr address;
    const char* name;
  } kCases[] = {
      {0x120, "Unit1.TForm1.Button1Click"},  // another unit's code inside Main
      {0x300, "initialization"},
      {0x310, "TForm1.FormCreate"},  // its own unit: no prefix
      {0x320, "Helper.Run"},         // "::" read as "."
  };
  for (const auto& c : kCases) {
    const TMfPublic p = map.FindPublic(c.address);
    EXPECT_EQ(p.Address, c.address) << c.name;
    EXPECT_EQ(p.Name, c.name);
  }
  EXPECT_EQ(map.PublicCount(), 4u) << "the compiler's helper record is left out";
  EXPECT_EQ(map.FindPublic(true, "Unit1", "tform1.formcreate", false), 0x310u);
}

// A TD32 procedure of another unit, past every segment, starts a segment of that unit.
TEST(ZetTds, ProceduresOfAnotherUnitStartTheirOwnSegment) {
  const std::wstring dir = testsupport::MakeTempDir(L"tdsunit");
  WriteBytes(dir + L"audio.tds", SampleTds(true, "@Audio@Mixer@Start$qqrv"));
  TModuleMapFile map(nullptr, dir + L"audio.dll", true, false);
  ASSERT_TRUE(map.IsValid());
  EXPECT_EQ(map.FindPublic(0x1F0).Name, "Mixer.Start");
  EXPECT_EQ(map.FindSegment(true, 0x1F0).Unit_, "Audio");
  EXPECT_EQ(map.FindSegment(true, 0x120).Unit_, "Player.cpp");
  EXPECT_EQ(map.FindPublic(true, "Audio", "Mixer.Start", true), 0x1F0u);
}
