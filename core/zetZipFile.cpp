// The ZIP archive writer: files read from disk into a plain archive.
#include <windows.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "zetStrings.h"
#include "zetZip.h"
#include "zetZipIntern.h"

using namespace zetzip;

namespace {

// Packs files from disk into a ZIP archive. Each file is read and deflated whole in memory, then
// appended as a local header, its name and the packed data. The kept headers are turned into the
// central directory, and an end record closes the archive. A file that cannot be loaded is
// skipped, while a failed write or an exceeded limit gives up the whole archive and deletes it.
constexpr uint32_t kLocalSig = 0x04034B50, kCentralSig = 0x02014B50, kEndSig = 0x06054B50;
constexpr size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;

struct ZipEntry {
  // Kept after writing because the central directory repeats most of these bytes.
  unsigned char local[kLocalSize];
  std::string name;
  uint32_t attributes;
  uint32_t offset;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(HANDLE h) : h_(h) {}
  // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB. A short write
  // counts as failure, and zero bytes succeed without a call.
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
      // Leaves a tenth and 12 bytes for data that does not shrink: 1000 bytes get 1112, an empty
      // file 12.
      const uint64_t room = size * 11 / 10 + 12;
      if (size <= limits.maxField && size <= 0xFFFFFFFEu && room <= SIZE_MAX) {
        std::vector<unsigned char> raw(static_cast<size_t>(size));
        size_t got = 0;
        while (got < raw.size()) {
          DWORD chunk = static_cast<DWORD>(std::min<size_t>(raw.size() - got, 1u << 30)), done = 0;
          // Other programs may write to the file meanwhile. If it has shrunk, a read returns 0
          // bytes, got stays short and the file is refused.
          if (!ReadFile(h, raw.data() + got, chunk, &done, nullptr) || done == 0) break;
          got += done;
        }
        if (got == raw.size()) {
          fd.size = static_cast<uint32_t>(size);
          fd.crc = ~Crc32Update(0xFFFFFFFFu, raw.data(), raw.size());
          fd.packed.resize(static_cast<size_t>(room));
          // For sizes near 4 GB the room passes 32 bits, so the length handed over is capped.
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

// names[i] belongs to files[i]; without one, the file's own name is used. True means that at least
// one entry was written, since skipped files are not reported.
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
      // Skipping happens before anything is written, so a skipped file leaves no gap in the
      // archive.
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
      // Sizes and CRC are already known here, so the header never needs patching afterwards.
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
        // Bytes 4 to 29 have the same layout in both records, two bytes further on here: the CRC
        // moves from 14 to 16, the name length from 26 to 28.
        std::copy(e.local + 4, e.local + kLocalSize, c + 6);
        Put32(c + 38, e.attributes);
        Put32(c + 42, e.offset);
        dir.insert(dir.end(), c, c + kCentralSize);
        dir.insert(dir.end(), e.name.begin(), e.name.end());
      }
      // The offset is checked again because the last entry moved the position after its own check.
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
  // The handle shares no access, so the file must be closed before it can be deleted.
  CloseHandle(h);
  if (failed) DeleteFileW(zipPath.c_str());
  return !failed;
}
