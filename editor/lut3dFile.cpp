// The renderer's 3DLUT file format and the eeColor import.
#include "lut3dFile.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zetStrings.h"

const wchar_t* const k3dlutOpenFailed = L"Opening the 3DLUT file failed.";
const wchar_t* const k3dlutReadFailed = L"Reading the 3DLUT file failed.";
const wchar_t* const k3dlutNotValid = L"This is not a valid 3DLUT file.";
const wchar_t* const k3dlutBitDepths = L"This 3DLUT file does not have the bitdepths required by Ravelo.";
const wchar_t* const k3dlutInputFormat = L"This 3DLUT file does not match the input format required by Ravelo.";
const wchar_t* const k3dlutInOutFormat =
    L"This 3DLUT file does not match the input/output format required by Ravelo.";

namespace {

// 65 points per axis make 274625 lines. The 12 extra points on each side give the resampling
// filter something to read beyond the table's edges.
constexpr int kEeAxis = 65;
constexpr int kEeLines = kEeAxis * kEeAxis * kEeAxis;
constexpr int kPad = 12;
constexpr int kPadded = kEeAxis + 2 * kPad;  // 89
constexpr int kOut = 256;
// No eeColor line comes near this; a longer one is not part of a table.
constexpr size_t kMaxLine = 4096;

struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool Valid() const { return h != INVALID_HANDLE_VALUE; }
};

// Buffers of the conversion come from the page allocator and go back as soon as possible.
struct PageBuffer {
  // Null after a failed allocation, which the users must test. Free resets it, so an early Free
  // and the destructor's own call do not collide.
  void* p = nullptr;
  explicit PageBuffer(size_t bytes) { p = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }
  ~PageBuffer() { Free(); }
  void Free() {
    if (p) VirtualFree(p, 0, MEM_RELEASE);
    p = nullptr;
  }
  double* D() const { return static_cast<double*>(p); }
};

// Reaching the end of the file early still returns true, so callers have to compare got with the
// size they wanted.
bool ReadAll(HANDLE h, void* dest, DWORD size, DWORD& got) {
  got = 0;
  auto* p = static_cast<char*>(dest);
  while (got < size) {
    DWORD n = 0;
    if (!ReadFile(h, p + got, size - got, &n, nullptr)) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool WriteAll(HANDLE h, const void* src, size_t size) {
  auto* p = static_cast<const char*>(src);
  while (size > 0) {
    // ReadFile and WriteFile take 32-bit sizes, so a large buffer goes out in pieces of at most 16
    // MiB; 40 MiB becomes 16, 16 and 8.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 24));
    DWORD n = 0;
    if (!WriteFile(h, p, chunk, &n, nullptr) || n != chunk) return false;
    p += n;
    size -= n;
  }
  return true;
}

}  // namespace

// Gives the text from the key's first occurrence up to the next CR LF, or to the end if there is
// none: key "B" in "A 1\r\nB 2\r\nC 3" gives "B 2".
std::string HeaderKeyLine(const std::string& text, const std::string& key) {
  const int pos = FindNoCaseA(key, text);
  if (pos == 0) return {};
  const size_t start = static_cast<size_t>(pos - 1);
  const size_t end = text.find("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// An empty result means the file is accepted. The checks run from the fixed header to the text, so
// a message names the first one that failed.
std::wstring Check3dlutFile(const std::wstring& path, bool hdr, std::string& headerText, bool& outputIsPq) {
  headerText.clear();
  FileHandle f;
  f.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!f.Valid()) return k3dlutOpenFailed;
  T3dlutHeader head{};
  DWORD got = 0;
  if (!ReadAll(f.h, &head, sizeof(head), got)) return k3dlutReadFailed;
  if (got < sizeof(head) || std::memcmp(head.magic, "3DLT", 4) != 0) return k3dlutNotValid;
  const uint32_t bits = head.inputBits[0];
  if (bits < 6 || bits > 8 || head.inputBits[1] != bits || head.inputBits[2] != bits || head.outputBits != 16)
    return k3dlutBitDepths;
  // The text's size and place come from the file: they must lie inside it before anything is
  // allocated for them.
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(f.h, &fileSize)) return k3dlutReadFailed;
  // Added in 64 bits, because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would come out as 0x10
  // and pass the size test.
  const uint64_t textEnd = uint64_t{head.textOffset} + head.textSize;
  if (head.textSize > k3dlutMaxText || textEnd > static_cast<uint64_t>(fileSize.QuadPart)) return k3dlutNotValid;
  std::string text(head.textSize, '\0');
  LARGE_INTEGER to{};
  to.QuadPart = head.textOffset;
  if (!SetFilePointerEx(f.h, to, nullptr, FILE_BEGIN) || !ReadAll(f.h, text.data(), head.textSize, got) ||
      got != head.textSize)
    return k3dlutNotValid;
  text.resize(std::strlen(text.c_str()));  // up to the terminating zero
  if (FindNoCaseA("Input_Primaries", text) == 0 || FindNoCaseA("RGB_PC", text) != 0 ||
      FindNoCaseA("YCbCr", text) != 0)
    return k3dlutInputFormat;
  // HeaderKeyLine ends a line at CR LF, so the line ends are converted before the two transfer
  // functions are looked up.
  ReplaceAllA(text, "\n", "\r\n", false);
  // Both outputs are filled before the last test, so a caller told of a wrong input/output format
  // still gets the text and the PQ flag.
  headerText = text;
  outputIsPq = FindNoCaseA("PQ", HeaderKeyLine(text, "Output_Transfer_Function")) != 0;
  const bool pqInput = FindNoCaseA("PQ", HeaderKeyLine(text, "Input_Transfer_Function")) != 0;
  return pqInput == hdr ? std::wstring() : std::wstring(k3dlutInOutFormat);
}

// The table must hold k3dlutTableBytes bytes. The text has to be shorter than its block so that a
// terminating zero still fits.
bool Write3dlutFile(const std::wstring& path, const std::string& headerText, const uint16_t* table) {
  if (headerText.size() >= k3dlutTextBlock) return false;
  T3dlutHeader head{};
  std::memcpy(head.magic, "3DLT", 4);
  head.version = 1;
  std::memcpy(head.creator, "Theatrix", 8);
  head.inputBits[0] = head.inputBits[1] = head.inputBits[2] = 8;
  head.outputBits = 16;
  head.textOffset = sizeof(T3dlutHeader);
  head.textSize = static_cast<uint32_t>(headerText.size() + 1);
  head.tableOffset = sizeof(T3dlutHeader) + k3dlutTextBlock;
  head.tableSize = head.tableSize2 = k3dlutTableBytes;
  // Padded with zeros to the full block, so the table starts at the same offset however long the
  // text is.
  std::string text(headerText);
  text.resize(k3dlutTextBlock, '\0');

  const std::wstring temp = path + L".tmp";
  bool ok = false;
  {
    // The inner scope closes the handle before the rename; the file is opened without sharing, so
    // moving it while still open would fail.
    FileHandle f;
    f.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!f.Valid()) return false;
    ok = WriteAll(f.h, &head, sizeof(head)) && WriteAll(f.h, text.data(), text.size()) &&
         WriteAll(f.h, table, k3dlutTableBytes);
  }
  // An existing file is replaced only by a complete one.
  if (ok) ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  // Covers a failed write as well as a failed move, so no partial temporary file is left behind.
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

// ---------------------------------------------------------------------------------------------
// eeColor files

TEeColorLineReader::TEeColorLineReader(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) file_ = h;
}

TEeColorLineReader::~TEeColorLineReader() {
  if (file_) CloseHandle(file_);
}

// True means that bytes were added. The end of the file and a read error both give false and stay
// set, so later calls do not read again.
bool TEeColorLineReader::Fill() {
  if (eof_ || failed_) return false;
  // The lines already read go first, so the buffer holds one chunk and a part line at most.
  buf_.erase(0, start_);
  start_ = 0;
  constexpr DWORD kChunk = 1u << 18;
  const size_t had = buf_.size();
  // Grown by a whole chunk for the read, then cut back to the bytes that really arrived.
  buf_.resize(had + kChunk);
  DWORD n = 0;
  const bool ok = ReadFile(file_, buf_.data() + had, kChunk, &n, nullptr) != FALSE;
  buf_.resize(had + (ok ? n : 0));
  if (!ok) {
    failed_ = true;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

bool TEeColorLineReader::Next(std::string& line) {
  if (!file_) return false;
  for (;;) {
    // The line's end is searched from 10 characters after its start.
    const char* p = buf_.data();
    // Just one line-end character is consumed per line, so after CR LF the next line starts with
    // the LF. Starting at index 9 passes over it, and no valid line is cut short: six fields with
    // five blanks need at least 11 characters.
    size_t end = start_ + 9;
    while (end < buf_.size() && p[end] != '\r' && p[end] != '\n') ++end;
    if (end < buf_.size()) {
      line.assign(TrimmedViewA(std::string_view(p + start_, end - start_)));
      start_ = end + 1;
      return true;
    }
    // Stops a file without line ends from being pulled into memory as a whole.
    if (buf_.size() - start_ > kMaxLine) return false;
    // At the end of the file an unfinished last line is not returned. After a successful fill the
    // loop takes the data pointer afresh, since the buffer may have moved.
    if (!Fill()) return false;
  }
}

// The line must have exactly six fields, of which the last three are converted. The first three
// are counted but not read as numbers: a triple's place in the table follows from its line number
// alone. On false, out may be partly written.
bool ParseEeColorLine(std::string_view line, double out[3]) {
  // The blank-delimited fields without the blanks around them; empty ones do not count.
  std::string_view fields[6];
  int count = 0;
  for (size_t from = 0; from <= line.size();) {
    size_t to = line.find(' ', from);
    if (to == std::string_view::npos) to = line.size();
    const std::string_view field = TrimmedViewA(line.substr(from, to - from));
    if (!field.empty()) {
      // Tested before the store, so a seventh field cannot write past the array.
      if (count == 6) return false;
      fields[count++] = field;
    }
    from = to + 1;
  }
  if (count != 6) return false;
  for (int k = 0; k < 3; ++k)
    if (!TryStrToFloatA(fields[3 + k], out[k])) return false;
  return true;
}

namespace {

// Reads the lines into sink(n, triple) and tells whether the table is complete.
template <class Sink>
bool ReadEeColorLines(const std::wstring& fileName, Sink sink) {
  // The sink runs while reading, before completeness is known, so it has to cope with a table that
  // is rejected later.
  TEeColorLineReader reader(fileName);
  if (!reader.Opened()) return false;
  std::string line;
  int n = 0;
  while (n < kEeLines && reader.Next(line)) {
    double v[3];
    if (!ParseEeColorLine(line, v)) break;
    sink(n, v);
    ++n;
  }
  // A read error rejects the file even when the number of lines happens to be enough.
  if (reader.Failed()) return false;
  // All lines, or all but the last one (a file whose last line has no line end).
  return n == kEeLines || n == kEeLines - 1;
}

}  // namespace

bool VerifyEeColorLut(const std::wstring& fileName) {
  return ReadEeColorLines(fileName, [](int, const double*) {});
}

// Drops the last four characters, whatever they are: "film.txt" becomes "film.Ravelo.3dlut". A
// shorter name is dropped whole.
std::wstring ConvertedLutName(const std::wstring& sourceName) {
  return sourceName.substr(0, sourceName.size() >= 4 ? sourceName.size() - 4 : 0) + L".Ravelo.3dlut";
}

// Enlarges the 65-point cube to 256 points per axis, one axis per pass, which costs far less than
// filtering in three dimensions at once. A failed allocation or an incomplete table gives an empty
// vector.
std::vector<uint16_t> ResampleEeColorLut(const std::wstring& sourceName) {
  std::vector<uint16_t> none;
  PageBuffer grid(size_t{kPadded} * kPadded * kPadded * 3 * sizeof(double));
  if (!grid.p) return none;
  double* g = grid.D();
  auto gi = [](int a, int b, int c) { return ((size_t{static_cast<size_t>(a)} * kPadded + b) * kPadded + c) * 3; };
  // The whole grid first gets a straight ramp that runs on past the table: index 0 gives -0.1875,
  // 12 gives 0, 76 gives 1 and 88 gives 1.1875. The lines then overwrite the inner cube. If the
  // last line is missing, its point keeps the ramp's 1, 1, 1.
  for (int a = 0; a < kPadded; ++a)
    for (int b = 0; b < kPadded; ++b)
      for (int c = 0; c < kPadded; ++c) {
        double* p = g + gi(a, b, c);
        p[0] = (a - kPad) / 64.0;
        p[1] = (b - kPad) / 64.0;
        p[2] = (c - kPad) / 64.0;
      }
  const bool complete = ReadEeColorLines(sourceName, [&](int n, const double* v) {
    const int f = n % kEeAxis, m = (n / kEeAxis) % kEeAxis, s = n / (kEeAxis * kEeAxis);
    double* p = g + gi(m + kPad, f + kPad, s + kPad);
    p[0] = v[0];
    p[1] = v[1];
    p[2] = v[2];
  });
  if (!complete) return none;

  TContributorList contrib;
  // One list serves the three passes because each axis goes from 65 to 256 points. Kernel 5 is the
  // cubic with B and C of one third.
  BuildContributorList(kEeAxis, kOut, 5, contrib);

  // Pass 1: the first axis.
  PageBuffer pass1(size_t{kOut} * kPadded * kPadded * 3 * sizeof(double));
  if (!pass1.p) return none;
  double* p1 = pass1.D();
  for (int i = 0; i < kOut; ++i)
    for (int b = 0; b < kPadded; ++b)
      for (int c = 0; c < kPadded; ++c) {
        double acc[3] = {0, 0, 0};
        for (const TContributorPixel& cp : contrib[i]) {
          // The index can lie outside the table; the padding turns -1 into 11 and 65 into 77. The
          // other two axes keep their full 89 points here, as the later passes need their padding
          // too.
          const double* src = g + gi(cp.index + kPad, b, c);
          for (int k = 0; k < 3; ++k) acc[k] += cp.weight * src[k];
        }
        double* dst = p1 + ((size_t{static_cast<size_t>(i)} * kPadded + b) * kPadded + c) * 3;
        for (int k = 0; k < 3; ++k) dst[k] = acc[k];
      }
  // Released before the next buffer is requested, to hold the peak down: the grid takes about 16
  // MiB, pass 1 about 46 and pass 2 about 133.
  grid.Free();

  // Pass 2: the second axis.
  PageBuffer pass2(size_t{kOut} * kOut * kPadded * 3 * sizeof(double));
  if (!pass2.p) return none;
  double* p2 = pass2.D();
  for (int i = 0; i < kOut; ++i)
    for (int k2 = 0; k2 < kOut; ++k2)
      for (int c = 0; c < kPadded; ++c) {
        double acc[3] = {0, 0, 0};
        for (const TContributorPixel& cp : contrib[k2]) {
          // Same sum as in pass 1, but along the second axis, whose stride in pass 1's buffer is
          // one row of 89 triples.
          const double* src = p1 + ((size_t{static_cast<size_t>(i)} * kPadded + cp.index + kPad) * kPadded + c) * 3;
          for (int k = 0; k < 3; ++k) acc[k] += cp.weight * src[k];
        }
        double* dst = p2 + ((size_t{static_cast<size_t>(i)} * kOut + k2) * kPadded + c) * 3;
        for (int k = 0; k < 3; ++k) dst[k] = acc[k];
      }
  pass1.Free();

  // Pass 3: the third axis, straight into 16-bit words; output component k goes to word 2 - k.
  std::vector<uint16_t> table;
  // The table takes 96 MiB, so running out of memory is expected here and ends in the same empty
  // result as the other failures.
  try {
    table.resize(size_t{kOut} * kOut * kOut * 3);
  } catch (const std::bad_alloc&) {
    return none;
  }
  for (int i = 0; i < kOut; ++i)
    for (int k2 = 0; k2 < kOut; ++k2) {
      const double* row = p2 + (size_t{static_cast<size_t>(i)} * kOut + k2) * kPadded * 3;
      uint16_t* out = table.data() + (size_t{static_cast<size_t>(i)} * kOut + k2) * kOut * 3;
      for (int l = 0; l < kOut; ++l) {
        double acc[3] = {0, 0, 0};
        for (const TContributorPixel& cp : contrib[l]) {
          const double* src = row + size_t{static_cast<size_t>(cp.index + kPad)} * 3;
          for (int k = 0; k < 3; ++k) acc[k] += cp.weight * src[k];
        }
        // The filter has negative weights and can overshoot 0 to 1 near steep steps; RoundToWord
        // clamps such sums instead of letting them wrap.
        for (int k = 0; k < 3; ++k) out[l * 3 + 2 - k] = RoundToWord(acc[k] * 65535.0);
      }
    }
  return table;
}

// Rounds to nearest within 0 to 65535: 2.5 gives 2, 3.5 gives 4, 2.6 gives 3. Below the upper
// clamp whole is at most 65534, so adding 1 still fits a word.
uint16_t RoundToWord(double x) {
  if (!(x > 0)) return 0;  // NaN as well
  if (x >= 65535) return 65535;
  // Truncated, the rest is exact; a tie goes to the even word. The library's rounding call
  // would do the same but costs more than the whole sum, once for each of 50 million words.
  const int whole = static_cast<int>(x);
  const double rest = x - whole;
  return static_cast<uint16_t>(whole + (rest > 0.5 || (rest == 0.5 && (whole & 1) != 0) ? 1 : 0));
}

bool ConvertEeColorLut(const std::wstring& sourceName, const std::wstring& destName, const std::string& headerText) {
  // Write3dlutFile makes the same test, but here it comes before the long resampling.
  if (headerText.size() >= k3dlutTextBlock) return false;
  const std::vector<uint16_t> table = ResampleEeColorLut(sourceName);
  if (table.empty()) return false;
  return Write3dlutFile(destName, headerText, table.data());
}

// ---------------------------------------------------------------------------------------------
// Resampling

double CubicWeight(double x, double B, double C) {
  // x is a distance and must not be negative. The two pieces meet at x = 1 with the value B / 6.
  // With B = C = 1/3 the weights at 0, 1 and 2 are 8/9, 1/18 and 0.
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x <= 2)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

namespace {

// The limit at 0 is returned directly, since the formula would divide zero by zero.
double Sinc(double t) {
  if (t == 0) return 1;
  const double a = 3.14159265358979323846 * t;
  return std::sin(a) / a;
}

// A sinc faded out by a second, wider sinc that reaches zero at the radius, where the weight is
// cut off.
double Lanczos(double x, double radius) {
  if (x == 0) return 1;
  return x < radius ? Sinc(x) * Sinc(x / radius) : 0;
}

}  // namespace

// Takes the distance from the sample, not below zero. An unknown kernel number gives 0 everywhere,
// which leaves contributor lists empty.
double FilterWeight(uint8_t kernel, double x) {
  struct Bc {
    double b, c;
  };
  static constexpr Bc kCubics[] = {{0, 0.5}, {0, 0.6}, {0, 0.75}, {1.0 / 3, 1.0 / 3}, {1, 0},
                                   {0.8, 0.2}, {0.7, 0.3}, {0.6, 0.4}, {0.5, 0.5}};
  // The top bit does not take part in the choice: 133 selects the same kernel as 5.
  kernel %= 128;
  switch (kernel) {
    case 0:
    case 1:
      return x < 1 ? 1 - x : 0;
    case 11:
      return Lanczos(x, 3);
    case 12:
      return Lanczos(x, 4);
    // One cubic per unit of distance, with t counted from the start of the piece. The weight is 1
    // at 0 and 0 at 1, 2 and 3, so an output that falls exactly on a sample reproduces it. Kernel
    // 14 works the same way with a fourth piece.
    case 13: {
      if (x < 1) return ((13.0 / 11 * x - 453.0 / 209) * x - 3.0 / 209) * x + 1;
      if (x < 2) {
        const double t = x - 1;
        return ((-6.0 / 11 * t + 270.0 / 209) * t - 156.0 / 209) * t;
      }
      if (x < 3) {
        const double t = x - 2;
        return ((1.0 / 11 * t - 45.0 / 209) * t + 26.0 / 209) * t;
      }
      return 0;
    }
    case 14: {
      if (x < 1) return ((49.0 / 41 * x - 6387.0 / 2911) * x - 3.0 / 2911) * x + 1;
      if (x < 2) {
        const double t = x - 1;
        return ((-24.0 / 41 * t + 4032.0 / 2911) * t - 2328.0 / 2911) * t;
      }
      if (x < 3) {
        const double t = x - 2;
        return ((6.0 / 41 * t - 1008.0 / 2911) * t + 582.0 / 2911) * t;
      }
      if (x < 4) {
        const double t = x - 3;
        return ((-1.0 / 41 * t + 168.0 / 2911) * t - 97.0 / 2911) * t;
      }
      return 0;
    }
    case 15:
      // Not zero at whole distances, so it also smooths outputs that fall on a sample. At the cut
      // the value is down to 2 to the power of -40.
      return x < 4 ? std::pow(2.0, -2.5 * x * x) : 0;
    default:
      if (kernel >= 2 && kernel <= 10) return CubicWeight(x, kCubics[kernel - 2].b, kCubics[kernel - 2].c);
      return 0;
  }
}

// Lists for each output point the input points it is summed from, with weights that add up to 1.
// Indices below 0 or from inCount on are kept, so the caller must supply values there.
void BuildContributorList(int inCount, int outCount, uint8_t kernel, TContributorList& list) {
  list.assign(static_cast<size_t>(std::max(outCount, 0)), {});
  // The step below divides by outCount - 1. A single output therefore gets one empty list.
  if (outCount <= 1) return;
  for (int i = 0; i < outCount; ++i) {
    // Maps the first and last points onto each other: for 65 to 256, output 0 sits at 0, 128 at
    // about 32.13 and 255 at 64.
    const double x = static_cast<double>(i) * (inCount - 1) / (outCount - 1);
    // A deliberately wide window, narrowed by the zero test below. For output 128 it is 27 to 37;
    // over all 256 outputs it stays within -4 to 69, inside the padding of 12.
    const int from = (i * inCount - 5 * outCount + 1) / outCount;
    const int to = (i * inCount + 5 * outCount - 1) / outCount;
    double sum = 0;
    for (int j = from; j <= to; ++j) {
      const double w = FilterWeight(kernel, std::fabs(x - j));
      if (w == 0) continue;
      list[i].push_back({j, w});
      sum += w;
    }
    // Dividing by the sum keeps a flat area flat for kernels whose weights do not add up to 1 by
    // themselves.
    if (sum != 0)
      for (TContributorPixel& p : list[i]) p.weight /= sum;
  }
}

// ---------------------------------------------------------------------------------------------
// Paths

std::wstring ExpandExePath(const std::wstring& path, const std::wstring& exeFolder) {
  // A relative path is put behind exeFolder, which must end in a backslash. A path with a single
  // leading backslash gets just the drive, the first two characters of exeFolder. Drive and
  // network paths stay.
  std::wstring r = path;
  if (r.size() <= 2 || (r[0] != L'\\' && r[1] != L':')) {
    r = exeFolder + r;
  } else if (r[0] == L'\\' && r[1] != L'\\') {
    r = exeFolder.substr(0, 2) + r;
  }
  // Done first, because the scan below would otherwise count the "." as a folder and remove it in
  // place of the real one.
  ReplaceAllW(r, L"\\.\\", L"\\", true);
  // "\..\" removes the folder in front of it, scanning from the end; a drive root stays.
  for (;;) {
    const size_t dots = r.rfind(L"\\..\\");
    if (dots == std::wstring::npos || dots < 2) break;
    // Counts how many folders are still to be skipped; a further "\..\" on the way left adds one.
    // In "C:\a\b\..\..\c" the count goes 1, 2, 1, 0, the cut falls at index 2, and one erase
    // leaves "C:\c".
    int level = 1;
    size_t cut = std::wstring::npos;
    for (size_t p = dots; p-- > 2;) {
      if (r[p] != L'\\') continue;
      if (r.compare(p, 4, L"\\..\\") == 0) {
        ++level;
      } else if (--level == 0) {
        cut = p;
        break;
      }
    }
    // Not enough folders in front, as in "C:\..\x": the rest is left as it stands, which also ends
    // the loop.
    if (cut == std::wstring::npos) break;
    r.erase(cut, dots + 3 - cut);
  }
  return r;
}
