// Times packing, unpacking and CRC-32 against direct zlib calls on the same data.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "benchClock.h"
#include "zetZip.h"

namespace {

struct Times {
  // The huge start values lose to the first measured time in std::min.
  double ours = 1e30, direct = 1e30;
};

// Best of several runs, alternating the two so that load from elsewhere hits both alike.
template <class A, class B>
Times Compare(A ours, B direct) {
  Times t;
  // The minimum of nine rounds drops rounds slowed by other work. Both callables run nine times,
  // so each must be repeatable and leave the same result behind.
  for (int i = 0; i < 9; ++i) {
    double t0 = BenchSeconds();
    ours();
    t.ours = std::min(t.ours, BenchSeconds() - t0);
    t0 = BenchSeconds();
    direct();
    t.direct = std::min(t.direct, BenchSeconds() - t0);
  }
  return t;
}

// A bug report's mix: text lines, some incompressible bytes and a run of zeros.
std::string MakeData() {
  // The fixed seed keeps the data the same from run to run, so timings can be compared.
  std::mt19937 rnd(11);
  std::string s;
  // Text grows to at least 3 MiB; 512 KiB of random bytes and 512 KiB of zeros follow, a little
  // over 4 MiB in all.
  while (s.size() < (3u << 20))
    s += "thread " + std::to_string(rnd() % 40) + ": $" + std::to_string(rnd() % 999999) +
         " theatrix.exe zetTools.ShowMessage + " + std::to_string(rnd() % 400) + "\r\n";
  for (int i = 0; i < (512 << 10); ++i) s += char(rnd());
  s.append(512u << 10, '\0');
  return s;
}

// Writes a 12-byte header, the length in bytes 0 to 7 and the CRC-32 in bytes 8 to 11, then the
// deflate stream. DirectUnpack and the comparison in main rely on that offset of 12.
std::string DirectPack(const std::string& data) {
  // The spare tenth plus 24 bytes leaves room for the header and for data that hardly shrinks,
  // since a single deflate call has to finish the stream.
  std::string out(data.size() * 11 / 10 + 24, '\0');
  const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  uint64_t len = data.size();
  memcpy(&out[0], &len, 8);
  memcpy(&out[8], &crc, 4);
  z_stream s{};
  // Level 2, and negative window bits for a raw stream without zlib's own header and trailer.
  // Changing these can make the stream differ from PackString's, which main reports.
  deflateInit2(&s, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[12]);
  s.avail_out = uInt(out.size() - 12);
  deflate(&s, Z_FINISH);
  out.resize(12 + s.total_out);
  deflateEnd(&s);
  return out;
}

std::string DirectUnpack(const std::string& packed) {
  uint32_t len;
  // Reads the low four bytes of the eight-byte length, which is enough below 4 GiB.
  memcpy(&len, packed.data(), 4);
  std::string out(len, '\0');
  z_stream s{};
  inflateInit2(&s, -15);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + 12));
  s.avail_in = uInt(packed.size() - 12);
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = len;
  inflate(&s, Z_FINISH);
  inflateEnd(&s);
  // The checksum is computed for its share of the time; volatile keeps the compiler from dropping
  // it.
  volatile uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size());
  (void)crc;
  return out;
}

void Report(const char* what, Times t, size_t bytes) {
  // bytes is the unpacked size in every row, and MB means 10^6 bytes: 4,200,000 bytes in 0.02 s
  // print as 210.0 MB/s. A ratio below 1 means zetZip was faster.
  std::printf("%-8s zetZip %8.2f ms (%7.1f MB/s)   zlib %8.2f ms (%7.1f MB/s)   ratio %.2f\n", what,
              t.ours * 1e3, bytes / t.ours / 1e6, t.direct * 1e3, bytes / t.direct / 1e6,
              t.ours / t.direct);
}

}  // namespace

int main() {
  const std::string data = MakeData();
  std::string packed, direct, back, directBack;
  const Times pack = Compare([&] { packed = PackString(data, false); }, [&] { direct = DirectPack(data); });
  // Skips the 12 header bytes and compares the streams alone. A mismatch is printed but does not
  // change the exit code.
  if (packed.substr(12) != direct.substr(12)) std::printf("deflate streams differ\n");
  const Times unpack =
      Compare([&] { back = UnpackString(packed); }, [&] { directBack = DirectUnpack(direct); });
  if (back != data || directBack != data) std::printf("round trip failed\n");
  // Volatile, so that the checksum calls are not optimised away as unused.
  volatile uint32_t sink = 0;
  const Times crc = Compare([&] { sink = Crc32Update(0xFFFFFFFFu, data.data(), data.size()); },
                            [&] { sink = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()); });
  (void)sink;
  std::printf("%zu bytes, packed to %zu bytes\n", data.size(), packed.size());
  Report("pack", pack, data.size());
  Report("unpack", unpack, data.size());
  Report("crc32", crc, data.size());
  return 0;
}
