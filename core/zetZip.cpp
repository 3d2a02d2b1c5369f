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

struct TUnpackReader::TState {
  z_stream s{};
};

TUnpackReader::TUnpackReader(std::string_view packed, TDecipher decipher)
    : z_(new TState), packed_(packed), decipher_(std::move(decipher)) {
  if (packed.size() <= 12) return;
  // Pieces of 16 KB, fewer for a shorter input; the header lies in the first deciphered blocks.
  in_.resize(std::min<size_t>(packed.size(), 16 * 1024));
  const size_t first = in_.size();
  memcpy(in_.data(), packed.data(), first);
  if (decipher_) decipher_(in_.data(), first / 8 * 8);
  const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
  const uint32_t len = Get32(p);
  storedCrc_ = Get32(p + 8);
  const uint64_t srcLen = packed.size() - 12;
  if (srcLen > 0xFFFFFFFFu || len == 0 || len > srcLen * kMaxDeflateRatio) return;
  if (inflateInit2(&z_->s, -15) != Z_OK) return;
  left_ = len;
  fed_ = first;
  z_->s.next_in = reinterpret_cast<Bytef*>(in_.data() + 12);
  z_->s.avail_in = static_cast<uInt>(first - 12);
  out_.resize(std::min<size_t>(len, 64 * 1024));
  cur_ = end_ = out_.data();
  valid_ = true;
}

TUnpackReader::~TUnpackReader() {
  if (valid_) inflateEnd(&z_->s);
}

bool TUnpackReader::FeedInput() {
  if (fed_ >= packed_.size()) return false;
  // Only whole blocks are deciphered, so a piece ends on a block of the packed bytes.
  size_t n = std::min(packed_.size() - fed_, in_.size());
  const size_t blocksEnd = packed_.size() / 8 * 8;
  memcpy(in_.data(), packed_.data() + fed_, n);
  if (decipher_ && fed_ < blocksEnd) decipher_(in_.data(), std::min(n, blocksEnd - fed_));
  fed_ += n;
  z_->s.next_in = reinterpret_cast<Bytef*>(in_.data());
  z_->s.avail_in = static_cast<uInt>(n);
  return true;
}

// More plain bytes behind those not taken yet; never beyond the stored length.
bool TUnpackReader::Fill() {
  if (!valid_ || broken_ || ended_) return false;
  const size_t kept = size_t(end_ - cur_);
  memmove(out_.data(), cur_, kept);
  cur_ = out_.data();
  end_ = cur_ + kept;
  const uint64_t wanted = std::min<uint64_t>(out_.size() - kept, left_ - kept);
  if (wanted == 0) return false;
  z_stream& s = z_->s;
  s.next_out = reinterpret_cast<Bytef*>(const_cast<char*>(end_));
  s.avail_out = static_cast<uInt>(wanted);
  while (s.avail_out > 0) {
    if (s.avail_in == 0 && !FeedInput()) break;
    const int rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (rc != Z_OK) {
      broken_ = true;
      break;
    }
  }
  const size_t got = size_t(wanted - s.avail_out);
  crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(end_), got));
  end_ += got;
  return got > 0;
}

// Without out the bytes are passed over.
bool TUnpackReader::TakeSlow(void* out, uint64_t n) {
  if (n > left_) return false;
  auto* to = static_cast<char*>(out);
  while (n > 0) {
    if (cur_ == end_ && !Fill()) return false;
    const size_t part = size_t(std::min<uint64_t>(n, uint64_t(end_ - cur_)));
    if (to) {
      memcpy(to, cur_, part);
      to += part;
    }
    cur_ += part;
    left_ -= part;
    n -= part;
  }
  return true;
}

bool TUnpackReader::Finish() {
  if (!valid_ || !TakeSlow(nullptr, left_) || broken_) return false;
  // The stream must end here: its end code may still wait behind the last byte.
  z_stream& s = z_->s;
  while (!ended_) {
    if (s.avail_in == 0 && !FeedInput()) return false;
    Bytef spare;
    s.next_out = &spare;
    s.avail_out = 1;
    const int rc = inflate(&s, Z_NO_FLUSH);
    if (s.avail_out == 0 || (rc != Z_OK && rc != Z_STREAM_END)) return false;
    ended_ = rc == Z_STREAM_END;
  }
  return s.avail_in == 0 && fed_ >= packed_.size() && crc_ == storedCrc_;
}

std::string UnpackString(const std::string& packed) {
  TUnpackReader in(packed);
  if (!in.Valid()) return {};
  std::string out;
  try {
    out.resize(size_t(in.Left()));
  } catch (const std::exception&) {
    return {};
  }
  if (!in.Take(out.data(), out.size()) || !in.Finish()) return {};
  return out;
}
