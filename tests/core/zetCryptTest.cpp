/*
 * Checks Blowfish and Base64 routines against fixed vectors and against each other. Hex turns the
 * vectors into bytes, BlowfishRun changes a buffer in place, and ToHex turns the result back into
 * text for comparison. An iv of 0 selects codebook mode and any other iv used here selects counter
 * mode, so Ecb, once proven by the vectors, serves to rebuild the counter mode key stream. The
 * padding test enciphers with BlowfishRun and then takes the text back with BlowfishDecrypt, which
 * may also shorten it.
 */
#include <gtest/gtest.h>

#include <string>

#include "zetCrypt.h"

namespace {

// Reads two digits per byte. The bound i + 1 < size drops an odd last digit, so "41F" gives the
// single byte 0x41.
std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ToHex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: where char is signed, a byte from 0x80 on would be negative and c
  // >> 4 would index before the table. 0xFB gives digits[15] and digits[11], "FB".
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Codebook in the big-endian block convention, the convention of the published vectors.
std::string Ecb(std::string data, const std::string& key, bool encrypt) {
  // The data came in by value, so the in-place run leaves the caller's text alone.
  BlowfishRun(data.data(), data.size(), encrypt, key, 0, false);
  return data;
}

// Repeatable bytes that start 0B 30 55. As 37 is odd, no value repeats within 256 bytes, so equal
// blocks cannot hide a mix-up.
std::string Sample(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(i * 37 + 11);
  return s;
}

}  // namespace

TEST(Blowfish, PublishedVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      // Keys of other lengths.
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  for (const Vector& v : vectors) {
    const std::string key = Hex(v.key);
    EXPECT_EQ(v.cipher, ToHex(Ecb(Hex(v.plain), key, true))) << v.key;
    EXPECT_EQ(v.plain, ToHex(Ecb(Hex(v.cipher), key, false))) << v.key;
  }

  TBlowfishState state;
  // The length is passed on its own because zero bytes in the key would end a C string at once.
  BlowfishKeySchedule("\0\0\0\0\0\0\0\0", 8, state);
  uint32_t l = 0, r = 0;
  // Works on two 32-bit halves instead of bytes; 1 enciphers and -1 deciphers. The halves are the
  // first vector's cipher, 4EF99745 and 6198DD78.
  BlowfishBlock(l, r, state, 1);
  EXPECT_EQ(0x4EF99745u, l);
  EXPECT_EQ(0x6198DD78u, r);
  BlowfishBlock(l, r, state, -1);
  EXPECT_EQ(0u, l | r);
  EXPECT_EQ(0x78563412u, ByteSwap32(0x12345678u));
}

TEST(Blowfish, KeyBytesBeyondTheSeventySecondHaveNoEffect) {
  // Blowfish has 18 subkeys of 4 bytes, so the schedule takes in at most 18 * 4 = 72 key bytes.
  std::string key = Sample(72);
  const std::string a = Ecb(Sample(16), key + "tail one", true);
  EXPECT_EQ(a, Ecb(Sample(16), key + "other tail", true));
  // Flips one bit in the last byte that still counts, which would go unnoticed if the key were cut
  // any shorter.
  key[71] ^= 1;
  EXPECT_NE(a, Ecb(Sample(16), key + "tail one", true));
  // An empty key cannot be cycled through; it must not bring the schedule down.
  const std::string noKey = Ecb(Sample(16), "", true);
  EXPECT_NE(Sample(16), noKey);
  EXPECT_EQ(Sample(16), Ecb(noKey, "", false));
}

TEST(Blowfish, NativeConventionAndLegacyForm) {
  const std::string key(8, '\0');
  std::string block(8, '\0');
  BlowfishRun(block.data(), 8, true, key, 0, true);
  // Same zero key and block as the first vector, with the eight result bytes in reverse order: 4E
  // F9 .. DD 78 becomes 78 DD .. F9 4E.
  EXPECT_EQ("78DD98614597F94E", ToHex(block));

  const std::string plain = Sample(21);
  std::string data = plain;
  LegacyEncrypt(data, "debug info key");
  std::string native = plain;
  BlowfishRun(native.data(), native.size(), true, "debug info key", 0, true);
  // The legacy form equals codebook mode in the native convention. Of the 21 bytes, two blocks
  // (16) are enciphered and the last 5 stay plain.
  EXPECT_EQ(native, data);
  EXPECT_NE(plain.substr(0, 16), data.substr(0, 16));
  EXPECT_EQ(plain.substr(16), data.substr(16));
  LegacyDecrypt(data, "debug info key");
  EXPECT_EQ(plain, data);
}

TEST(Blowfish, PartialBlocksNeverChange) {
  struct Mode {
    bool encrypt;
    uint64_t iv;
    bool native;
  } modes[] = {{true, 0, false}, {false, 0, false}, {true, 0, true}, {true, 7, false}, {false, ~0ull, false}};
  for (const Mode& m : modes) {
    // 13 bytes are one whole block and 5 left over; the 7 bytes further down hold no whole block
    // at all.
    const std::string plain = Sample(13);
    std::string data = plain;
    BlowfishRun(data.data(), data.size(), m.encrypt, "k", m.iv, m.native);
    EXPECT_NE(plain.substr(0, 8), data.substr(0, 8)) << m.iv;
    EXPECT_EQ(plain.substr(8), data.substr(8)) << m.iv;
    std::string shortData = Sample(7);
    BlowfishRun(shortData.data(), shortData.size(), m.encrypt, "k", m.iv, m.native);
    EXPECT_EQ(Sample(7), shortData) << m.iv;
  }
}

TEST(Blowfish, CounterModeKeepsCountingAcrossTheWrap) {
  const std::string key = "stored credentials key";
  // The counter block holds the iv's little-endian bytes and counts as a big-endian number.
  struct Case {
    uint64_t iv;
    // The counter is raised before its first use. The iv 1 has the bytes 01 00 .. 00, read
    // big-endian as 0x0100000000000000, and one more gives the value in the table.
    uint64_t firstCounter;
  } cases[] = {
      {1, 0x0100000000000001ull},
      {0xFFFF000000000000ull, 0x0000000000010000ull},  // carry through two bytes
      {0xFFFFFFFFFFFFFFFFull, 0},                        // wraps on the first block
      {0xFEFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},    // wraps on the second block
  };
  for (const Case& c : cases) {
    const std::string plain = Sample(8 * 5 + 3);
    std::string data = plain;
    BlowfishRun(data.data(), data.size(), true, key, c.iv, false);
    for (int b = 0; b < 5; ++b) {
      std::string counter(8, '\0');
      // Unsigned addition wraps as the counter must: in the last case block 0 uses all ones and
      // block 1 uses 0.
      const uint64_t value = c.firstCounter + uint64_t(b);
      for (int i = 0; i < 8; ++i) counter[i] = char(value >> (56 - 8 * i));
      const std::string stream = Ecb(counter, key, true);
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(char(plain[b * 8 + i] ^ stream[i]), data[b * 8 + i]) << c.iv << " block " << b;
    }
    EXPECT_EQ(plain.substr(40), data.substr(40));
    // Enciphering and deciphering are the same operation in counter mode.
    BlowfishRun(data.data(), data.size(), true, key, c.iv, false);
    EXPECT_EQ(plain, data) << c.iv;
  }
}

TEST(Blowfish, DecryptRemovesOnlyValidPadding) {
  struct Case {
    const char* plainHex;
    // Padding goes only if the last byte n is 1 to 8 and the last n bytes all equal n. With 02 03
    // 03 the third byte from the end breaks the run, 09 exceeds a block, and ten bytes of 06 lose
    // just six.
    size_t keep;
  } cases[] = {
      {"4142434445030303", 5},
      {"4142434445020303", 8},
      {"4142434445464709", 8},
      {"4142434445464701", 7},
      {"0808080808080808", 0},
      {"41424344454647480808080808080808", 8},
      {"4142434445464700", 8},
      {"41424344454606060606060606060606", 10},
  };
  for (uint64_t iv : {0ull, 0x1122334455667788ull, ~0ull}) {
    for (const Case& c : cases) {
      const std::string plain = Hex(c.plainHex);
      std::string data = plain;
      // Made the way the stored credentials are: enciphered in the big-endian convention.
      BlowfishRun(data.data(), data.size(), true, "key", iv, false);
      BlowfishDecrypt(data, "key", iv);
      EXPECT_EQ(ToHex(plain.substr(0, c.keep)), ToHex(data)) << c.plainHex << " iv " << iv;
    }
  }
  std::string empty;
  BlowfishDecrypt(empty, "key", 5);
  EXPECT_EQ("", empty);
  // Too short for its padding value: nothing is removed.
  std::string shortPad = "\x03\x03";
  // Two bytes are no whole block, so they are not deciphered, and their padding value 3 is more
  // than the length.
  BlowfishDecrypt(shortPad, "key", 0);
  EXPECT_EQ("\x03\x03", shortPad);
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                              {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},   {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    EXPECT_EQ(v[1], Base64Encode(v[0])) << v[0];
    EXPECT_EQ(v[0], Base64Decode(v[1])) << v[1];
  }
  EXPECT_EQ("+/8=", Base64Encode("\xFB\xFF"));
  EXPECT_EQ("", Base64EncodeBuf("abc", 0));
  EXPECT_EQ("", Base64EncodeBuf("abc", -1));
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  const std::string text = Base64Encode(all);
  // 256 bytes make 86 groups, the last one padded, so 344 characters.
  EXPECT_EQ(4 * ((all.size() + 2) / 3), text.size());
  EXPECT_EQ(all, Base64Decode(text));
}

TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
  // 'Y' has the value 24, and 24 << 2 is 96, the '`' that the last group still writes. In an
  // earlier group a lone 'Y' yields no byte.
  const char* cases[][2] = {
      {"Zm9", ""},            // not a multiple of 4
      {"Zm9vY", ""},
      {"", ""},
      {"Zm9v!mFyZm9v", "foo"},  // before the last group: the bytes decoded up to the stop
      {"Zm9vY!FyZm9v", "foo"},
      {"Zm9vYm!yZm9v", "foob"},
      {"Zm9vY===", "foo`"},     // in the last group an early stop still writes its first byte
      {"Zm9vYm=y", "foob"},   // padding inside a group
      {"Zg==Zm9v", "f"},      // padding before the last group
      {"Zm9vYmE\n", "fooba"},  // no line breaks
  };
  for (auto& c : cases) EXPECT_EQ(c[1], Base64Decode(c[0])) << c[0];
  // The length 4 hides the second group, so the padding counts as being in the last group. A
  // negative length gives an empty text.
  EXPECT_EQ("fo", Base64DecodeBuf("Zm8=Zm8=", 4));
  EXPECT_EQ("", Base64DecodeBuf("Zm8=", -4));
}
