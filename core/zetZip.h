// Raw deflate over memory buffers, CRC-32, self-checking packed strings and a plain ZIP writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Deflates `srcLen` bytes into `dst`. Returns the bytes written, 0 on failure or when the
// destination has no byte left free at the end.
uint32_t CompressBuf(const void* src, void* dst, uint32_t srcLen, uint32_t dstLen);

// Inflates a raw deflate stream. Returns dstLen when the whole source decoded, up to the end of
// the stream, to exactly that many bytes, else 0.
uint32_t UncompressBuf(const void* src, void* dst, uint32_t srcLen, uint32_t dstLen);

// Neither presets nor inverts: start with 0xFFFFFFFF and invert the end value for CRC-32.
uint32_t Crc32Update(uint32_t crc, const void* buf, size_t len);

// Packed string: 64-bit length, CRC-32, raw deflate data. Empty on failure or, with
// onlyIfSmaller, when packing saves nothing.
std::string PackString(const std::string& data, bool onlyIfSmaller);

// Empty for short, truncated, corrupted or tampered input.
std::string UnpackString(const std::string& packed);

// The plain stream of a packed string, read piece by piece: a large stream never has to be in
// memory whole. The packed bytes may pass a decipher step first, which gets them in order in
// pieces of whole 8-byte blocks; a trailing partial block stays as it is. What was read is
// trusted only once Finish says the stream is whole: UnpackString's checks, at its end.
class TUnpackReader {
 public:
  using TDecipher = std::function<void(char* data, size_t length)>;
  // The packed bytes are read where they are: they must outlive the reader.
  explicit TUnpackReader(std::string_view packed, TDecipher decipher = nullptr);
  TUnpackReader(std::string&&, TDecipher = nullptr) = delete;
  ~TUnpackReader();
  TUnpackReader(const TUnpackReader&) = delete;
  TUnpackReader& operator=(const TUnpackReader&) = delete;

  // False for input that UnpackString refuses before inflating (short, an implausible length).
  bool Valid() const { return valid_; }
  // Plain bytes not read yet, as the stored length says.
  uint64_t Left() const { return left_; }
  // The next n bytes; false past the end (nothing taken) or on a broken stream.
  bool Take(void* out, size_t n) {
    if (n <= size_t(end_ - cur_)) {
      memcpy(out, cur_, n);
      cur_ += n;
      left_ -= n;
      return true;
    }
    return TakeSlow(out, n);
  }
  // Reads what is left; true when the stream ends exactly at its stored length, with no input
  // over and its check matching.
  bool Finish();

 private:
  bool TakeSlow(void* out, uint64_t n);
  bool Fill();
  bool FeedInput();

  struct TState;
  std::unique_ptr<TState> z_;
  std::string_view packed_;
  TDecipher decipher_;
  size_t fed_ = 0;  // packed bytes handed on so far
  bool valid_ = false, broken_ = false, ended_ = false;
  uint64_t left_ = 0;
  uint32_t crc_ = 0, storedCrc_ = 0;
  std::vector<char> in_, out_;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
};

// Ceilings of the plain ZIP format: 0xFFFFFFFF and 0xFFFF are the markers of ZIP64, which
// this writer does not produce. Tests lower them to reach the refusals cheaply.
struct TZipLimits {
  uint64_t maxField = 0xFFFFFFFEu;  // sizes and offsets
  uint32_t maxEntries = 0xFFFEu;
};

// Writes a new archive of the files (names[i] or the file name part). Files that cannot be
// read, or that would need ZIP64, are left out. True when at least one file went in and every
// write succeeded; on failure no archive is left behind.
bool CreateZipArchive(const std::wstring& zipPath, const std::vector<std::wstring>& files,
                      const std::vector<std::wstring>& names, const TZipLimits& limits = TZipLimits());
