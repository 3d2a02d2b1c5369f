// The renderer's 3DLUT files: the bounded header and text reader with the checks every chosen
// file must pass, the writer, and the import of eeColor 3DLUT text files (verification and
// resampling of the 65-point grid to the renderer's 256-point grid).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The fixed 96-byte head of a ".3dlut" file; all integers 32-bit little-endian.
struct T3dlutHeader {
  char magic[4];           // "3DLT"
  uint32_t version;        // 1
  char creator[32];        // zero padded
  uint32_t reserved1[2];
  uint32_t inputBits[3];   // 6, 7 or 8, all three the same
  uint32_t reserved2;
  uint32_t outputBits;     // 16
  uint32_t reserved3;
  uint32_t textOffset;
  uint32_t textSize;       // terminating zero included
  uint32_t tableOffset;
  uint32_t reserved4;
  uint32_t tableSize;
  uint32_t tableSize2;
};
static_assert(sizeof(T3dlutHeader) == 96);

inline constexpr uint32_t k3dlutTableBytes = 256u * 256u * 256u * 6u;  // 100,663,296
inline constexpr uint32_t k3dlutTextBlock = 928;                       // the table starts at 1024
// A text block larger than this is not a header text but a damaged or hostile file.
inline constexpr uint32_t k3dlutMaxText = 1u << 20;

// The check's messages.
extern const wchar_t* const k3dlutOpenFailed;
extern const wchar_t* const k3dlutReadFailed;
extern const wchar_t* const k3dlutNotValid;
extern const wchar_t* const k3dlutBitDepths;
extern const wchar_t* const k3dlutInputFormat;
extern const wchar_t* const k3dlutInOutFormat;

// Checks a renderer 3DLUT file: the empty text when it passes for hdr (PQ input) or SDR use.
// headerText gets the text block (up to its terminating zero) with LF turned into CR LF;
// outputIsPq is written when the text was read.
std::wstring Check3dlutFile(const std::wstring& path, bool hdr, std::string& headerText, bool& outputIsPq);

// The line of a key in a header text: from the key (any case) up to CR LF or the end; empty when
// the key is missing.
std::string HeaderKeyLine(const std::string& text, const std::string& key);

// Writes a renderer 3DLUT of 8-bit input (256^3 entries of three 16-bit words, table as the
// converter lays it out) with the given header text, shorter than the 928-byte text block.
// The file is written under a temporary name and renamed over path when complete.
bool Write3dlutFile(const std::wstring& path, const std::string& headerText, const uint16_t* table);

// --- eeColor import
// The eeColor lines' reader: each line end is looked for from 10 characters after the previous
// one, and the text after the last line end is never read. The file is read as a stream.
class TEeColorLineReader {
 public:
  explicit TEeColorLineReader(const std::wstring& path);
  ~TEeColorLineReader();
  bool Opened() const { return file_ != nullptr; }
  // The next line, trimmed; false at the end (or after a read failure, see Failed).
  bool Next(std::string& line);
  bool Failed() const { return failed_; }

 private:
  bool Fill();
  void* file_ = nullptr;
  std::string buf_;   // the text read and not yet thrown away
  size_t start_ = 0;  // where the current line starts in buf_
  bool eof_ = false;
  bool failed_ = false;
};

// Splits a trimmed eeColor line into its fields' last three numbers: false unless the line has
// exactly six blank-separated fields whose last three are numbers.
bool ParseEeColorLine(std::string_view line, double out[3]);

// True when the file is a complete eeColor 3DLUT text (274,625 lines, or all but the last).
bool VerifyEeColorLut(const std::wstring& fileName);
// Converts an eeColor file into a renderer 3DLUT with the given header text (< 928 bytes).
bool ConvertEeColorLut(const std::wstring& sourceName, const std::wstring& destName, const std::string& headerText);
// The converted table without writing it: 256^3 x 3 words, or empty on failure.
std::vector<uint16_t> ResampleEeColorLut(const std::wstring& sourceName);
// A table value times 65535 as a word: rounded to the nearest integer, a tie to the even one,
// and clamped to 0..65535 (NaN gives 0).
uint16_t RoundToWord(double x);
// "D:\luts\tv.txt" becomes "D:\luts\tv.Ravelo.3dlut".
std::wstring ConvertedLutName(const std::wstring& sourceName);

// --- resampling
struct TContributorPixel {
  int32_t index;
  double weight;
};
using TContributorList = std::vector<std::vector<TContributorPixel>>;
double CubicWeight(double x, double B, double C);
double FilterWeight(uint8_t kernel, double x);
void BuildContributorList(int inCount, int outCount, uint8_t kernel, TContributorList& list);

// --- paths
// Makes a path absolute relative to the program's folder (exeFolder ends with "\").
std::wstring ExpandExePath(const std::wstring& path, const std::wstring& exeFolder);
