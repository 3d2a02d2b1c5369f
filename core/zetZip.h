// Raw deflate over memory buffers, CRC-32, self-checking packed strings and a plain ZIP writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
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
