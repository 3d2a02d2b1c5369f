// The EDID parser and the EDID texts. Every offset inside an EDID is checked against the bytes
// given: what would lie beyond them is not read.
#include <algorithm>
#include <array>
#include <cstring>

#include "zetEdid.h"
#include "zetStrings.h"

namespace {

// Decodes monitor EDIDs into identity fields, display names and a full TParsedEdid. ParseEdid
// reads the base block first and then the first CTA extension, whose data blocks fill both the
// result and a TCtaState. 3D and 4:2:0 entries refer to video modes by their position in the raw
// mode list, so they are kept in that state and resolved after the whole extension has been read.
// The preferred resolution comes last, since it depends on the timings and modes found before.
// Vendor letters and descriptor texts are decoded by helpers that the smaller public functions
// share.
constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The four 18-byte descriptors of the base block, in ascending order; the loops over them rely on
// that when they stop at the first one that does not fit.
constexpr size_t kDescriptorOffsets[4] = {54, 72, 90, 108};

// Reads past the end give 0, so a caller that must tell a missing byte from a zero one has to
// check the size itself, as ParseEdid does with given().
inline uint8_t Byte(std::string_view s, size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; }

// Asks for 10 bytes rather than 8, so that the two vendor bytes are present once this returns
// true.
bool HasHeader(std::string_view edid) {
  return edid.size() >= 10 && std::memcmp(edid.data(), kHeader, 8) == 0;
}

// The three vendor letters of bytes 8 and 9; empty when the first letter's bits are zero.
std::string VendorLetters(std::string_view edid) {
  const uint8_t b8 = Byte(edid, 8), b9 = Byte(edid, 9);
  // The letters are packed as three 5-bit numbers with A = 1. Bytes 0x10 0xAC give 4, 5 and 12,
  // which is "DEL".
  if (((b8 >> 2) & 0x1F) == 0) return {};
  std::string id(3, ' ');
  id[0] = static_cast<char>(((b8 >> 2) & 0x1F) + 0x40);
  id[1] = static_cast<char>(((b8 & 3) << 3) + (b9 >> 5) + 0x40);
  id[2] = static_cast<char>((b9 & 0x1F) + 0x40);
  return id;
}

// The 13 text bytes of a display descriptor: zero-terminated, cut at the first line feed, trimmed.
std::string DescriptorText(const uint8_t* d) {
  std::string text;
  // The caller must have checked that 18 bytes are there; the text occupies bytes 5 to 17.
  for (int i = 5; i < 18 && d[i] != 0 && d[i] != 0x0A; ++i) text.push_back(static_cast<char>(d[i]));
  return TrimTextA(text);
}

bool IsDisplayDescriptor(const uint8_t* d) { return d[0] == 0 && d[1] == 0 && d[2] == 0; }

// Product code and serial number as the EDID texts show them.
std::string HexText(uint32_t v) { return UpperTextA(UInt32ToHexA(v)); }

// 2^(k/32) for k = 0..31, folded by the compiler, so that luminance values come out alike on
// every target whatever its floating-point unit does with pow.
constexpr std::array<double, 32> kTwoPowFraction = [] {
  std::array<double, 32> t{};
  for (int k = 0; k < 32; ++k) t[k] = __builtin_exp2(k / 32.0);
  return t;
}();

// The CTA luminance code: 50 * 2^(code / 32). The whole part becomes a shift of at most 7 and the
// remainder a table lookup: code 96 gives 50 * 8 * 1 = 400.
double Luminance50(uint8_t code) {
  return 50.0 * static_cast<double>(1u << (code / 32)) * kTwoPowFraction[code % 32];
}

// Rule of the video data block for one short video descriptor: the VIC, or 0 for an invalid one.
// A native SVD (129-192) gives VIC s - 128 and reports itself as native.
int SvdVic(uint8_t s, bool* native = nullptr) {
  if (native) *native = false;
  if (s >= 129 && s <= 192) {
    if (native) *native = true;
    return s - 128;
  }
  // Codes 1 to 128 and those from 193 up stand for themselves, while 129 to 192 are the native
  // forms of 1 to 64. So 16 and 144 both give VIC 16, the second one as native.
  if ((s >= 1 && s <= 128) || (s >= 193 && s <= kMaxCtaVic)) return s;
  return 0;
}

bool IsProgressiveAt(int vic, int hz) {
  // The range check must come before the table access. A row of width 0 is treated as having no
  // timing.
  if (vic < 1 || vic > kMaxCtaVic) return false;
  const TCtaTimingRow& r = CtaTimingTable[vic];
  return r.width != 0 && r.interlaced == 0 && r.refresh == hz;
}

// What the CTA blocks leave for the steps after them.
struct TCtaState {
  // The zeros matter: dropping an invalid SVD would shift the later ones, and the 4:2:0 map and
  // the 3D positions would then pick wrong modes.
  std::vector<int> svdVics;     // every SVD of the video data blocks in raw order; 0 = invalid
  std::vector<bool> map420;     // YCbCr 4:2:0 capability map, entry i for raw SVD i
  // Set by the HDMI block; ParseEdid then adds the mandatory 3D formats.
  bool present3d = false;
  // 3D lists as raw SVD positions, in the order of TParsedEdid's eight lists.
  std::array<std::vector<int>, 8> positions3d;
};

// Maps a 3D structure number to its mode list. Number 7 and those above 8 have none and give null;
// ParseEdid passes 0 to 6 and 8, so it can use the pointer unchecked.
std::vector<int32_t>* List3d(TParsedEdid& e, int structure) {
  switch (structure) {
    case 0: return &e.framePackedModes;
    case 1: return &e.fieldAltModes;
    case 2: return &e.lineAltModes;
    case 3: return &e.sideBySideFullModes;
    case 4: return &e.lDepthModes;
    case 5: return &e.lDepthGraphicsModes;
    case 6: return &e.topAndBottomModes;
    case 8: return &e.sideBySideHalfModes;
    default: return nullptr;
  }
}

// Slot in TCtaState::positions3d for a 3D structure number (0-6, 8), -1 for others.
int Slot3d(int structure) { return structure <= 6 ? structure : structure == 8 ? 7 : -1; }

// HDMI 1.4 vendor block; p points at the payload, n its length. Positions follow the block's
// own numbering, where the header byte is position 0: position q is p[q - 1].
void ParseHdmiBlock(const uint8_t* p, int n, TParsedEdid& e, TCtaState& st) {
  if (n > 5) {
    e.rgbDeepColor10 = (p[5] >> 4) & 1;
    e.rgbDeepColor12 = (p[5] >> 5) & 1;
    e.rgbDeepColor16 = (p[5] >> 6) & 1;
  }
  // The byte counts steps of 5 MHz: 60 means 300 MHz. It can raise the limit from the base block's
  // range descriptor but not lower it.
  if (n > 6 && p[6] != 0) e.maxPixelClock = std::max<int32_t>(e.maxPixelClock, p[6] * 5);
  if (!(n > 7 && (p[7] & 0x20))) return;
  // Gives -1 outside the payload, which the loops below use as their end test.
  auto at = [&](int q) -> int { return q >= 1 && q <= n ? p[q - 1] : -1; };
  // Two optional pairs of latency bytes push the video byte back: it is at position 9 without
  // them, 11 with one pair and 13 with both.
  int k = 9 + ((p[7] & 0x40) ? 2 : 0) + ((p[7] & 0x80) ? 2 : 0);
  if (n < k) return;
  const int videoByte = at(k);
  if (videoByte & 0x80) st.present3d = true;
  if (k >= n) return;
  // One byte holds two lengths: 0x65 means 3 HDMI VICs followed by 5 bytes of 3D data.
  const int lengths = at(k + 1);
  const int vicCount = lengths >> 5;
  int len3d = lengths & 0x1F;
  k += 2;
  for (int i = 0; i < vicCount; ++i, ++k) {
    if (at(k) < 0) return;
    e.vicModes.push_back(at(k));
  }
  const int multi = (videoByte >> 5) & 3;
  if (multi != 0) {
    // Two bytes of structure bits, followed by a two-byte SVD mask if bit 1 of multi is set.
    // Without the mask the structures apply to the first 16 SVDs.
    const int need = (multi & 2) ? 4 : 2;
    if (k + need - 1 > n) return;
    std::vector<int> svds;
    if (multi & 2) {
      const int mask = (at(k + 2) << 8) | at(k + 3);
      for (int i = 0; i < 16; ++i)
        if (mask & (1 << i)) svds.push_back(i);
    } else {
      // Positions beyond the real number of SVDs do no harm: ParseEdid drops them when it looks
      // them up.
      for (int i = 0; i < 16; ++i) svds.push_back(i);
    }
    const int structures = (at(k) << 8) | at(k + 1);
    for (int bit = 0; bit <= 8; ++bit) {
      const int slot = Slot3d(bit);
      if (slot >= 0 && (structures & (1 << bit)))
        st.positions3d[slot].insert(st.positions3d[slot].end(), svds.begin(), svds.end());
    }
    // These bytes count towards the 3D length, so what is left belongs to the single entries
    // below. It may turn negative, and then the loop does not run.
    len3d -= need;
    k += need;
  }
  // The high nibble is an SVD position, the low one a structure. Structures from 8 up carry a
  // detail byte that must be stepped over, or it would be read as the next entry: 0x28 means
  // position 2, side-by-side half, two bytes long.
  while (len3d > 0 && at(k) >= 0) {
    const int entry = at(k);
    const int structure = entry & 0x0F;
    const int slot = Slot3d(structure);
    if (slot >= 0) st.positions3d[slot].push_back(entry >> 4);
    const int size = structure >= 8 ? 2 : 1;
    len3d -= size;
    k += size;
  }
}

// p[0] is the extended tag and counts in n, so the data starts at p[1]. Shorter blocks leave the
// fields they do not reach at their former values.
void ParseExtendedBlock(const uint8_t* p, int n, TParsedEdid& e, TCtaState& st) {
  if (n < 1) return;
  switch (p[0]) {
    case 0:
      if (n > 1) {
        e.rgbLevelsSelectable = (p[1] >> 6) & 1;
        e.yccLevelsSelectable = (p[1] >> 7) & 1;
      }
      break;
    case 5:
      if (n > 1) {
        e.rgbBt2020 = (p[1] >> 7) & 1;
        e.yccBt2020 = (p[1] >> 6) & 1;
        e.cYccBt2020 = (p[1] >> 5) & 1;
      }
      if (n > 2) e.dciP3 = (p[2] >> 7) & 1;
      break;
    case 6:
      if (n > 1) {
        e.hdrGamma = (p[1] >> 1) & 1;
        e.hdrPq = (p[1] >> 2) & 1;
        e.hdrHlg = (p[1] >> 3) & 1;
      }
      // Maximum, average and minimum luminance are optional trailing bytes; they are taken
      // together, once p[5] is there.
      if (n >= 6) {
        const double maxLum = Luminance50(p[3]);
        e.desiredMaxLum = static_cast<int32_t>(Round(maxLum));
        e.desiredMaxAvgLum = static_cast<int32_t>(Round(Luminance50(p[4])));
        const double ratio = p[5] / 255.0;
        e.desiredMinLum = static_cast<int32_t>(Round(maxLum * (ratio * ratio) / 100.0));
      }
      break;
    case 7:
      e.dynamicMetadata = n > 3;
      break;
    case 13:
      // The value is not range-checked here; ParseEdid does that before using it as a table index.
      if (n > 1) e.preferredCeaMode = (p[1] >= 129 && p[1] <= 192) ? p[1] - 128 : p[1];
      break;
    case 14:
      for (int i = 1; i < n; ++i)
        if (const int vic = SvdVic(p[i])) e.ceaModes420.push_back(vic);
      break;
    case 15:
      st.map420.assign(8 * static_cast<size_t>(n - 1), false);
      // Bits count from the lowest one up: a first byte of 0x05 marks the raw SVDs 0 and 2.
      for (int i = 0; i < 8 * (n - 1); ++i) st.map420[i] = (p[1 + i / 8] >> (i % 8)) & 1;
      break;
    default:
      break;
  }
}

// Walks the data blocks between byte 4 and the offset in x[2], then the detailed timings from that
// offset on. An offset of 0 means that the extension has neither.
void ParseCtaExtension(std::string_view ext, TParsedEdid& e, TCtaState& st) {
  // ext is the extension block as far as the bytes given reach, at most 128 bytes.
  const auto* x = reinterpret_cast<const uint8_t*>(ext.data());
  const int size = static_cast<int>(ext.size());
  if (size < 3 || x[0] != 0x02 || x[1] != 0x03 || x[2] == 0) return;
  const int d = x[2];
  int pos = 4;
  while (pos < d && pos < size) {
    const int tag = x[pos] >> 5, n = x[pos] & 0x1F;
    if (pos + 1 + n > size) break;  // a block running past the bytes given is not read
    const uint8_t* p = x + pos + 1;
    if (tag == 2) {
      for (int i = 0; i < n; ++i) {
        bool native = false;
        const int vic = SvdVic(p[i], &native);
        // Stored before the validity test, so that invalid SVDs keep their place in the raw list.
        st.svdVics.push_back(vic);
        if (!vic) continue;
        // The first native SVD sets the resolution; later ones find it filled. ParseEdid may still
        // replace it with a detailed timing.
        if (native && e.resolution.width == 0 && e.resolution.height == 0) {
          e.resolution.width = CtaTimingTable[vic].width;
          e.resolution.height = CtaTimingTable[vic].height;
        }
        e.ceaModes.push_back(vic);
      }
    } else if (tag == 3 && n >= 3) {
      // The vendor id is stored lowest byte first: 03 0C 00 reads as 0x000C03, the HDMI 1.4 block,
      // while 0xC45DD8 is the HDMI Forum block.
      const uint32_t oui = (p[2] << 16) | (p[1] << 8) | p[0];
      if (oui == 0x000C03) {
        ParseHdmiBlock(p, n, e, st);
      } else if (oui == 0xC45DD8) {
        if (n > 4) e.maxPixelClock = std::max<int32_t>(e.maxPixelClock, p[4] * 5);
        if (n > 6) {
          e.y420DeepColor10 = p[6] & 1;
          e.y420DeepColor12 = (p[6] >> 1) & 1;
          e.y420DeepColor16 = (p[6] >> 2) & 1;
        }
      }
    } else if (tag == 7) {
      ParseExtendedBlock(p, n, e, st);
    }
    // The length excludes the header byte, hence the extra 1. It also keeps the loop moving when a
    // block is empty.
    pos += 1 + n;
  }
  e.numNativeDetailed = size > 3 ? (x[3] & 0x0F) : 0;
  // A slot is read when its 18 bytes lie within the given data and end no later than offset 125.
  // With d = 4 the slots start at 4, 22, 40, 58, 76 and 94.
  for (int slot = d; slot + 17 <= 125 && slot + 17 < size; slot += 18) AddDetailedTiming(x + slot, e.detailedTimings);
}

}  // namespace

// Searches the table row by row; a row is three letters, one separator and the name. An unknown id
// or a row without a name gives an empty view. The result points into the table's text and is not
// a copy.
std::string_view PnpVendorName(std::string_view pnpId) {
  if (pnpId.size() != 3) return {};
  for (std::string_view row : PnpVendorTable)
    if (row.substr(0, 3) == pnpId) return row.size() > 4 ? row.substr(4) : std::string_view{};
  return {};
}

// Unpacks an 18-byte detailed timing. The caller must guarantee those bytes, as nothing is checked
// here.
void AddDetailedTiming(const uint8_t* b, std::vector<TDetailedTiming>& timings) {
  TDetailedTiming t;
  // In units of 10 kHz, low byte first: 0x02 0x3A gives 14850, which is 148.5 MHz.
  t.pixelClock = b[0] + (b[1] << 8);
  // Bytes 4 and 7 hold the upper four bits of two values each. With b[2] = 0x80, b[3] = 0x18 and
  // b[4] = 0x71, active is 0x780 = 1920 and blanking is 0x118 = 280.
  t.horzActive = ((b[4] >> 4) << 8) + b[2];
  t.horzBlanking = ((b[4] & 0x0F) << 8) + b[3];
  t.vertActive = ((b[7] >> 4) << 8) + b[5];
  t.vertBlanking = ((b[7] & 0x0F) << 8) + b[6];
  t.horzFrontPorch = ((b[11] >> 6) << 8) + b[8];
  // Byte 11 holds the top two bits of four sync values. The horizontal ones extend 8-bit values to
  // 10 bits, the vertical ones extend 4-bit values to 6 bits, so the shifts differ.
  t.horzSyncPulsWidth = ((b[11] & 0x30) << 4) + b[9];
  t.vertFrontPorch = ((b[11] & 0x0C) << 2) + (b[10] >> 4);
  t.vertSyncPulsWidth = ((b[11] & 3) << 4) + (b[10] & 0x0F);
  t.horzBorder = b[15];
  t.vertBorder = b[16];
  t.interlaced = (b[17] >> 7) & 1;
  // Joins bits 6, 5 and 0 into one number from 0 to 7.
  t.stereoMode = ((b[17] & 0x60) >> 4) + (b[17] & 1);
  // Without this bit the polarity fields keep their defaults from TDetailedTiming.
  if (b[17] & 0x08) {
    t.horzSyncPolarity = (b[17] >> 1) & 1;
    t.vertSyncPolarity = (b[17] >> 2) & 1;
  }
  timings.push_back(t);
}

// The additions come first in their own order, followed by the old entries they do not contain:
// {4, 16} merged with {32, 4} gives {32, 4, 16}.
void MergeModeLists(std::vector<int32_t>& list, const std::vector<int32_t>& additions) {
  std::vector<int32_t> merged(additions);
  for (int32_t v : list)
    if (std::find(additions.begin(), additions.end(), v) == additions.end()) merged.push_back(v);
  list = std::move(merged);
}

// Accepts the three text descriptors and returns true even if the text is empty. On false both
// outputs are empty.
bool GetEdidDescriptorString(std::string_view descriptor, std::wstring& label, std::wstring& text) {
  label.clear();
  text.clear();
  if (descriptor.size() < 18) return false;
  const auto* d = reinterpret_cast<const uint8_t*>(descriptor.data());
  if (!IsDisplayDescriptor(d)) return false;
  switch (d[3]) {
    case 0xFC: label = L"product name"; break;
    case 0xFE: label = L"data string"; break;
    case 0xFF: label = L"serial number"; break;
    default: return false;
  }
  text = AnsiToWide(DescriptorText(d));
  return true;
}

// Outputs are reset before the checks, so a false result leaves them empty or zero. Week and year
// are the raw bytes, without the 1990 that ParseEdid adds.
bool ParseEdidIdentity(std::string_view edid, std::string& manufacturerId, uint16_t& productCode,
                       uint32_t& serialNumber, uint8_t& week, uint8_t& year, std::wstring& text1,
                       std::wstring& text2, std::wstring& text3, std::wstring& text4) {
  manufacturerId.clear();
  productCode = 0;
  serialNumber = 0;
  week = year = 0;
  std::wstring* texts[4] = {&text1, &text2, &text3, &text4};
  for (std::wstring* t : texts) t->clear();
  if (!HasHeader(edid)) return false;
  manufacturerId = VendorLetters(edid);
  if (manufacturerId.empty()) return false;
  productCode = static_cast<uint16_t>(Byte(edid, 10) | (Byte(edid, 11) << 8));
  serialNumber = Byte(edid, 12) | (Byte(edid, 13) << 8) | (Byte(edid, 14) << 16) |
                 (static_cast<uint32_t>(Byte(edid, 15)) << 24);
  week = Byte(edid, 16);
  year = Byte(edid, 17);
  int slot = 0;
  for (size_t off : kDescriptorOffsets) {
    if (off + 18 > edid.size()) break;
    std::wstring label, text;
    // slot advances on text descriptors alone, so text1 to text4 fill without gaps. Four offsets
    // mean at most four texts.
    if (GetEdidDescriptorString(edid.substr(off, 18), label, text)) *texts[slot++] = label + L"\t" + text;
  }
  return true;
}

bool GetEdidMonitorName(std::string_view edid, std::wstring& name) {
  name.clear();
  std::wstring vendor;
  // The vendor name needs only the vendor letters: a damaged fixed header does not hide it.
  const std::string letters = VendorLetters(edid);
  if (!letters.empty()) vendor = AnsiToWide(PnpVendorName(letters));
  // AppendEdidDescriptorText over the four descriptors: monitor names and data strings.
  std::wstring text;
  for (size_t off : kDescriptorOffsets) {
    if (off + 18 > edid.size()) break;
    const auto* d = reinterpret_cast<const uint8_t*>(edid.data() + off);
    if (!IsDisplayDescriptor(d) || (d[3] != 0xFC && d[3] != 0xFE)) continue;
    const std::wstring part = AnsiToWide(DescriptorText(d));
    text = text.empty() ? part : text + L" " + part;
  }
  if (!vendor.empty()) {
    auto cut = [&](int pos, size_t count) {
      // FindNoCaseW positions are used as 1-based, with 0 for not found, hence the - 1.
      text.erase(static_cast<size_t>(pos - 1), count);
      ReplaceAllW(text, L"  ", L" ", true);
    };
    // Takes the vendor out of the text because it is put in front again below: vendor "Acme" with
    // text "Acme X24" gives "Acme X24", not "Acme Acme X24".
    if (const int pos = FindNoCaseW(vendor, text)) {
      cut(pos, vendor.size());
    } else if (vendor == L"LG-Philips") {
      if (const int pos2 = FindNoCaseW(L"LGPhilips", text)) cut(pos2, 9);
    }
  }
  text = TrimTextW(text);
  if (!vendor.empty() && !text.empty())
    name = vendor + L" " + text;
  else
    name = text;
  return !vendor.empty() || !text.empty();
}

// Resets e first, so an EDID without the fixed header or vendor letters leaves a default result
// whose valid flag was not set here.
void ParseEdid(std::string_view edid, TParsedEdid& e) {
  e = TParsedEdid();
  if (!HasHeader(edid)) return;
  const std::string letters = VendorLetters(edid);
  if (letters.empty()) return;
  // A base block cut short gives what its bytes hold: a field whose bytes are not all there stays
  // empty, a descriptor that does not fit is not read, and such an EDID is never complete.
  const size_t size = edid.size();
  auto given = [size](size_t end) { return size >= end; };  // bytes [0, end) are there
  auto at = [&edid](size_t i) { return Byte(edid, i); };
  e.valid = true;
  // Byte 126 counts the extension blocks. 0 and 0xFF ask for nothing beyond the base block; other
  // counts need data after byte 127.
  e.complete = size >= 128 && (at(126) == 0 || at(126) == 0xFF || size > 128);
  if (given(19)) e.majorVersion = at(18);
  if (given(20)) e.minorVersion = at(19);
  e.manufacturerId = letters;
  if (given(12)) e.productCode = HexText(at(10) | (at(11) << 8));
  if (given(16))
    e.serialNumber = HexText(at(12) | (at(13) << 8) | (at(14) << 16) | (static_cast<uint32_t>(at(15)) << 24));
  if (given(18)) {
    // Byte 17 counts from 1990, so 30 means 2020. Byte 16 is the week, with 0 for unknown and 0xFF
    // marking the year as a model year.
    const std::string year = Int32ToDecA(at(17) + 1990);
    if (at(16) == 0)
      e.dateOfManufacture = year;
    else if (at(16) == 0xFF)
      e.modelYear = year;
    else
      e.dateOfManufacture = year + ", week " + Int32ToDecA(at(16));
  }

  for (size_t off : kDescriptorOffsets) {
    if (!given(off + 18)) break;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(edid.data()) + off;
    // The first two bytes are the pixel clock of a timing; zero there marks a display descriptor
    // instead.
    if (d[0] != 0 || d[1] != 0) {
      AddDetailedTiming(d, e.detailedTimings);
    } else if (d[2] == 0) {
      switch (d[3]) {
        case 0xFC: e.productName = DescriptorText(d); break;
        case 0xFD:
          // Byte 4 holds flags that add 255 to rates too large for one byte: 45 with the flag set
          // means 300.
          e.maxVertRate = d[6] + ((d[4] & 0x02) ? 255 : 0);
          e.maxHorzRate = d[8] + ((d[4] & 0x08) ? 255 : 0);
          // Steps of 10 MHz. This must be set before the CTA extension is parsed, because the
          // blocks there take the larger of their value and this one.
          e.maxPixelClock = d[9] * 10;
          break;
        // A serial number text replaces the hexadecimal number taken from bytes 12 to 15.
        case 0xFF: e.serialNumber = DescriptorText(d); break;
        default: break;
      }
    }
  }

  TCtaState st;
  // Just the first extension block is parsed; substr shortens it if fewer than 128 bytes follow.
  if (edid.size() >= 129) ParseCtaExtension(edid.substr(128, 128), e, st);

  // The capability map counts raw SVDs: an invalid SVD holds its place without giving a mode.
  std::vector<int32_t> map420;
  for (size_t i = 0; i < st.map420.size() && i < st.svdVics.size(); ++i)
    if (st.map420[i] && st.svdVics[i] != 0) map420.push_back(st.svdVics[i]);
  if (!map420.empty()) MergeModeLists(e.ceaModes420, map420);

  for (int slot = 0; slot < 8; ++slot) {
    // Slot 7 holds structure 8, the reverse of Slot3d.
    std::vector<int32_t>* list = List3d(e, slot == 7 ? 8 : slot);
    // Turns raw positions into VICs now that the SVD list is finished. With svdVics {16, 0, 31},
    // position 2 adds 31, while positions 1 and 3 add nothing.
    for (int position : st.positions3d[slot])
      if (position < static_cast<int>(st.svdVics.size()) && st.svdVics[position] != 0)
        list->push_back(st.svdVics[position]);
  }

  // 3D support implies mandatory formats by refresh family: 1080p24 (32) with 720p60 (4) or 720p50
  // (19), and 1080i (5 or 20) for side-by-side half. If both families apply, the frame packed list
  // starts 32, 19, 4, because the later merge goes in front.
  if (st.present3d) {
    const bool any60 = std::any_of(e.ceaModes.begin(), e.ceaModes.end(), [](int v) { return IsProgressiveAt(v, 60); });
    const bool any50 = std::any_of(e.ceaModes.begin(), e.ceaModes.end(), [](int v) { return IsProgressiveAt(v, 50); });
    if (any60) {
      MergeModeLists(e.framePackedModes, {32, 4});
      MergeModeLists(e.topAndBottomModes, {32, 4});
      MergeModeLists(e.sideBySideHalfModes, {5});
    }
    if (any50) {
      MergeModeLists(e.framePackedModes, {32, 19});
      MergeModeLists(e.topAndBottomModes, {32, 19});
      MergeModeLists(e.sideBySideHalfModes, {20});
    }
  }

  // The first detailed timing wins if the extension declares native timings or there are no CTA
  // modes. Otherwise a native SVD's resolution stands, then the preferred VIC, then the first CTA
  // mode.
  if ((e.numNativeDetailed > 0 || e.ceaModes.empty()) && !e.detailedTimings.empty()) {
    e.resolution.width = static_cast<int32_t>(e.detailedTimings[0].horzActive);
    e.resolution.height = static_cast<int32_t>(e.detailedTimings[0].vertActive);
  } else if (e.resolution.width == 0 && e.resolution.height == 0) {
    if (e.preferredCeaMode >= 1 && e.preferredCeaMode <= kMaxCtaVic) {
      e.resolution.width = CtaTimingTable[e.preferredCeaMode].width;
      e.resolution.height = CtaTimingTable[e.preferredCeaMode].height;
    } else if (!e.ceaModes.empty()) {
      const TCtaTimingRow& r = CtaTimingTable[e.ceaModes[0]];
      e.resolution.width = r.width;
      e.resolution.height = r.height;
      // The first CTA mode is a weak hint, so a detailed timing at least as large in both
      // directions replaces it: 1920x1200 beats 1920x1080, while 1280x1024 does not.
      if (!e.detailedTimings.empty() && static_cast<int32_t>(e.detailedTimings[0].horzActive) >= r.width &&
          static_cast<int32_t>(e.detailedTimings[0].vertActive) >= r.height) {
        e.resolution.width = static_cast<int32_t>(e.detailedTimings[0].horzActive);
        e.resolution.height = static_cast<int32_t>(e.detailedTimings[0].vertActive);
      }
    }
  }
}
