// Builds EDIDs byte by byte for the parser tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace edidtest {

struct Edid {
  std::vector<uint8_t> b;

  // A base block with header, vendor letters, product 0x1234, serial 0x00ABCDEF, week 12 of 2019
  // and four empty (dummy) descriptors.
  static Edid Base(const char vendor[4] = "THX") {
    Edid e;
    e.b.assign(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 8; ++i) e.b[i] = header[i];
    const int l1 = vendor[0] - 0x40, l2 = vendor[1] - 0x40, l3 = vendor[2] - 0x40;
    e.b[8] = static_cast<uint8_t>((l1 << 2) | (l2 >> 3));
    e.b[9] = static_cast<uint8_t>(((l2 & 7) << 5) | l3);
    e.b[10] = 0x34;
    e.b[11] = 0x12;
    e.b[12] = 0xEF;
    e.b[13] = 0xCD;
    e.b[14] = 0xAB;
    e.b[16] = 12;
    e.b[17] = 29;
    e.b[18] = 1;
    e.b[19] = 3;
    for (int d = 0; d < 4; ++d) e.b[54 + 18 * d + 3] = 0x10;  // dummy descriptor
    return e;
  }

  void Descriptor(int index, std::initializer_list<uint8_t> bytes) {
    size_t i = 54 + 18 * static_cast<size_t>(index);
    for (int k = 0; k < 18; ++k) b[i + k] = 0;
    for (uint8_t v : bytes) b[i++] = v;
  }
  void TextDescriptor(int index, uint8_t tag, const std::string& text) {
    Descriptor(index, {0, 0, 0, tag, 0});
    size_t i = 54 + 18 * static_cast<size_t>(index) + 5;
    for (size_t k = 0; k < 13; ++k) b[i + k] = k < text.size() ? static_cast<uint8_t>(text[k]) : (k == text.size() ? 0x0A : 0x20);
  }
  // A CTA-861 revision 3 extension with the given data block bytes and detailed timings after.
  void Cta(const std::vector<uint8_t>& blocks, const std::vector<std::vector<uint8_t>>& dtds = {},
           uint8_t flags = 0) {
    b[126] = 1;
    std::vector<uint8_t> x(128, 0);
    x[0] = 0x02;
    x[1] = 0x03;
    x[2] = static_cast<uint8_t>(4 + blocks.size());
    x[3] = flags;
    for (size_t i = 0; i < blocks.size(); ++i) x[4 + i] = blocks[i];
    size_t at = x[2];
    for (const auto& d : dtds) {
      for (size_t k = 0; k < 18 && at + k < 127; ++k) x[at + k] = d[k];
      at += 18;
    }
    b.resize(128);
    b.insert(b.end(), x.begin(), x.end());
  }
  std::string Bytes() const { return std::string(b.begin(), b.end()); }
};

// 1920x1080 at 60 Hz (CTA VIC 16), both syncs positive.
inline std::vector<uint8_t> Dtd1080p60() {
  return {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E};
}
// 1280x720 at 60 Hz (CTA VIC 4), interlace bit off, syncs negative, stereo bits 0x61.
inline std::vector<uint8_t> Dtd720p60Stereo() {
  return {0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20, 0x6E, 0x28, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x79};
}

}  // namespace edidtest
