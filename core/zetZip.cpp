#include "zetZip.h"

#include "zetStrings.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// A deflate stream yields at most 1032 bytes per input byte: two bits for a 258-byte match.
constexpr uint64_t kMaxDeflateRatio = 1032;

void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
void Put64(unsigned char* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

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

namespace {

constexpr uint32_t kLocalSig = 0x04034B50, kCentralSig = 0x02014B50, kEndSig = 0x06054B50;
constexpr size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;

struct ZipEntry {
  unsigned char local[kLocalSize];
  std::string name;
  uint32_t attributes;
  uint32_t offset;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(HANDLE h) : h_(h) {}
  bool Write(const void* data, size_t len) {
    auto* p = static_cast<const char*>(data);
    while (len > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(h_, p, chunk, &done, nullptr) || done != chunk) return false;
      p += chunk;
      len -= chunk;
      pos_ += chunk;
    }
    return true;
  }
  uint64_t Pos() const { return pos_; }

 private:
  HANDLE h_;
  uint64_t pos_ = 0;
};

struct FileData {
  std::vector<unsigned char> packed;
  uint32_t packedLen = 0, size = 0, crc = 0, attributes = 0;
  uint16_t dosDate = 0x21, dosTime = 0;  // 1 January 1980 when the time does not convert
};

// Reads and deflates one file. False when it cannot be read whole or would need ZIP64.
bool LoadFile(const std::wstring& path, const TZipLimits& limits, FileData& fd) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  try {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
      const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      const uint64_t room = size * 11 / 10 + 12;
      if (size <= limits.maxField && size <= 0xFFFFFFFEu && room <= SIZE_MAX) {
        std::vector<unsigned char> raw(static_cast<size_t>(size));
        size_t got = 0;
        while (got < raw.size()) {
          DWORD chunk = static_cast<DWORD>(std::min<size_t>(raw.size() - got, 1u << 30)), done = 0;
          if (!ReadFile(h, raw.data() + got, chunk, &done, nullptr) || done == 0) break;
          got += done;
        }
        if (got == raw.size()) {
          fd.size = static_cast<uint32_t>(size);
          fd.crc = ~Crc32Update(0xFFFFFFFFu, raw.data(), raw.size());
          fd.packed.resize(static_cast<size_t>(room));
          fd.packedLen = CompressBuf(raw.data(), fd.packed.data(), fd.size,
                                     static_cast<uint32_t>(std::min<uint64_t>(room, 0xFFFFFFFFu)));
          FILETIME local;
          WORD d, t;
          if (FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) &&
              FileTimeToDosDateTime(&local, &d, &t)) {
            fd.dosDate = d;
            fd.dosTime = t;
          }
          fd.attributes = info.dwFileAttributes;
          ok = fd.packedLen > 0 && fd.packedLen <= limits.maxField;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  CloseHandle(h);
  return ok;
}

}  // namespace

bool CreateZipArchive(const std::wstring& zipPath, const std::vector<std::wstring>& files,
                      const std::vector<std::wstring>& names, const TZipLimits& limits) {
  HANDLE h = CreateFileW(zipPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ArchiveWriter out(h);
  std::vector<ZipEntry> entries;
  bool failed = false;
  try {
    for (size_t i = 0; i < files.size() && !failed; ++i) {
      ZipEntry e{};
      e.name = Utf16ToUtf8(i < names.size() ? names[i] : NamePartW(files[i]));
      FileData fd;
      if (e.name.size() > 0xFFFF || !LoadFile(files[i], limits, fd)) continue;
      // Past these the format needs ZIP64: refuse the archive rather than write a corrupt one.
      if (out.Pos() > limits.maxField || entries.size() + 1 > limits.maxEntries) {
        failed = true;
        break;
      }
      e.offset = static_cast<uint32_t>(out.Pos());
      e.attributes = fd.attributes;
      Put32(e.local, kLocalSig);
      Put16(e.local + 4, 20);
      Put16(e.local + 6, 0x0800);  // names are UTF-8
      Put16(e.local + 8, 8);
      Put16(e.local + 10, fd.dosTime);
      Put16(e.local + 12, fd.dosDate);
      Put32(e.local + 14, fd.crc);
      Put32(e.local + 18, fd.packedLen);
      Put32(e.local + 22, fd.size);
      Put16(e.local + 26, static_cast<uint32_t>(e.name.size()));
      Put16(e.local + 28, 0);
      if (!out.Write(e.local, kLocalSize) || !out.Write(e.name.data(), e.name.size()) ||
          !out.Write(fd.packed.data(), fd.packedLen)) {
        failed = true;
        break;
      }
      entries.push_back(std::move(e));
    }
    if (!failed && !entries.empty()) {
      const uint64_t dirOffset = out.Pos();
      std::vector<unsigned char> dir;
      for (const ZipEntry& e : entries) {
        unsigned char c[kCentralSize] = {};
        Put32(c, kCentralSig);
        Put16(c + 4, 20);
        std::copy(e.local + 4, e.local + kLocalSize, c + 6);
        Put32(c + 38, e.attributes);
        Put32(c + 42, e.offset);
        dir.insert(dir.end(), c, c + kCentralSize);
        dir.insert(dir.end(), e.name.begin(), e.name.end());
      }
      if (dirOffset > limits.maxField || dir.size() > limits.maxField) {
        failed = true;
      } else {
        unsigned char end[kEndSize] = {};
        Put32(end, kEndSig);
        Put16(end + 8, static_cast<uint32_t>(entries.size()));
        Put16(end + 10, static_cast<uint32_t>(entries.size()));
        Put32(end + 12, static_cast<uint32_t>(dir.size()));
        Put32(end + 16, static_cast<uint32_t>(dirOffset));
        failed = !out.Write(dir.data(), dir.size()) || !out.Write(end, kEndSize);
      }
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  failed = failed || entries.empty();
  CloseHandle(h);
  if (failed) DeleteFileW(zipPath.c_str());
  return !failed;
}
