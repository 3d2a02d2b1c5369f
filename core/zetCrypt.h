// Blowfish in the few ways the system applies it, and Base64 (standard alphabet, "=" padding).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct TBlowfishState {
  uint32_t P[18];
  uint32_t S[4][256];
};

uint32_t ByteSwap32(uint32_t v);

// direction +1 enciphers (P in order), -1 deciphers (P in reverse).
void BlowfishBlock(uint32_t& left, uint32_t& right, const TBlowfishState& state, int direction);
void BlowfishKeySchedule(const void* key, size_t keyLen, TBlowfishState& state);

// Whole 8-byte blocks change in place; a trailing partial block never does. A non-zero iv
// selects counter mode (keystream from the incremented counter), iv 0 electronic codebook in
// the native (nativeOrder) or the big-endian block convention.
void BlowfishRun(void* data, size_t length, bool encrypt, const std::string& key, uint64_t iv,
                 bool nativeOrder);

// Counter mode when iv is not 0, else big-endian codebook deciphering; then drops valid padding.
void BlowfishDecrypt(std::string& data, const std::string& key, uint64_t iv);

void LegacyEncrypt(std::string& data, const std::string& key);
void LegacyDecrypt(std::string& data, const std::string& key);

// LegacyDecrypt in pieces of whole blocks, in order, with the key prepared once.
class TLegacyDecipher {
 public:
  explicit TLegacyDecipher(const std::string& key);
  void Run(void* data, size_t length) const;

 private:
  TBlowfishState state_;
};

std::string Base64EncodeBuf(const void* buffer, ptrdiff_t length);
std::string Base64Encode(const std::string& data);
// Stops at the first character outside the alphabet; the result holds the bytes decoded so far.
std::string Base64DecodeBuf(const char* text, ptrdiff_t length);
std::string Base64Decode(const std::string& text);
