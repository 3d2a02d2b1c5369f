#include "zetZip.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "zetZipIntern.h"

using namespace zetzip;

namespace {

// A deflate stream yields at most 1032 bytes per input byte: two bits for a 258-byte match.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The whole source comes from memory; the deflate state lives for this call only.
uint32_t DeflateRaw(const void* src, void* dst, uint32_t srcLen, uint32_t dstLen) {
  z_stream s{};
  // Level 2 is the fast strategy with good 4, insert 5, nice 16, chain 8; window bits 15
  // without a header, memory level 8 (15-bit hash, 16 KB literal buffer).
  if (deflateInit2(&s, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  s.next_in = static_cast<Bytef*>(const_cast<void*>(src));
  s.avail_in = srcLen;
  s.next_out = static_cast<Bytef*>(dst);
  s.avail_out = dstLen;
  const int rc = deflate(&s, Z_FINISH);
  const uint32_t produced = dstLen - s.avail_out;
  // A destination that filled up exactly may have cut the stream short: count it as too small.
  const bool ok = rc == Z_STREAM_END && s.avail_out > 0;
  deflateEnd(&s);
  return ok ? produced : 0;
}

uint32_t InflateRaw(const void* src, void* dst, uint32_t srcLen, uint32_t dstLen) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return 0;
  s.next_in = static_cast<Bytef*>(const_cast<void*>(src));
  s.avail_in = srcLen;
  s.next_out = static_cast<Bytef*>(dst);
  s.avail_out = dstLen;
  int rc;
  do {
    rc = inflate(&s, Z_NO_FLUSH);
  } while (rc == Z_OK && s.avail_in > 0);
  const uint32_t produced = dstLen - s.avail_out;
  inflateEnd(&s);
  // Only a stream that reaches its end counts: a cut stream can still yield every byte before
  // its end code, and truncated input must not pass for whole.
  const bool ok = rc == Z_STREAM_END && s.avail_in == 0 && produced == dstLen;
  return ok ? produced : 0;
}

}  // namespace

uint32_t CompressBuf(const void* src, void* dst, uint32_t srcLen, uint32_t dstLen) {
  return DeflateRaw(src, dst, srcLen, dstLen);
}

uint32_t UncompressBuf(const void* src, void* dst, uint32_t srcLen, uint32_t dstLen) {
  return InflateRaw(src, dst, srcLen, dstLen);
}

uint32_t Crc32Update(uint32_t crc, const void* buf, size_t len) {
  // zlib's routine inverts on the way in and out; undo both so callers keep the raw register.
  if (len == 0) return crc;
  return static_cast<uint32_t>(~crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(buf), len));
}

std::string PackString(const std::string& data, bool onlyIfSmaller) {
  const uint64_t n = data.size();
  if (n > 0xFFFFFFFFu) return {};
  std::string out;
  try {
    out.resize(static_cast<size_t>(n * 11 / 10 + 24));
  } catch (const std::exception&) {
    return {};
  }
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  // The stored length is the 32-bit length sign-extended; readers use the low half.
  Put64(p, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(n)))));
  Put32(p + 8, ~Crc32Update(0xFFFFFFFFu, data.data(), data.size()));
  const uint64_t room = std::min<uint64_t>(out.size() - 12, 0xFFFFFFFFu);
  const uint32_t m = CompressBuf(data.data(), p + 12, static_cast<uint32_t>(n),
                                 static_cast<uint32_t>(room));
  if (m == 0 || (onlyIfSmaller && m + 12ull >= n)) return {};
  out.resize(m + 12ull);
  return out;
}

std::string UnpackString(const std::string& packed) {
  if (packed.size() <= 12) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(packed.data());
  const uint32_t len = Get32(p);
  const uint64_t srcLen = packed.size() - 12;
  // The stored length is outside data: never allocate more than the stream could produce.
  if (srcLen > 0xFFFFFFFFu || len > srcLen * kMaxDeflateRatio) return {};
  std::string out;
  try {
    out.resize(len);
  } catch (const std::exception&) {
    return {};
  }
  const uint32_t m = UncompressBuf(p + 12, out.data(), static_cast<uint32_t>(srcLen), len);
  out.resize(m);
  if (out.empty() || ~Crc32Update(0xFFFFFFFFu, out.data(), out.size()) != Get32(p + 8)) return {};
  return out;
}
