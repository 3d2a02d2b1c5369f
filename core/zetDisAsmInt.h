// Shared inside the disassembler unit: opcode tables and small module helpers.
#pragma once
#include <cstdint>
#include <string>
#include "zetDisAsm.h"

// Flag word bits of the opcode tables.
enum : uint16_t {
  kFlagKindMask = 0x0007,
  kFlagModRmMask = 0x0038,
  kFlagGroup = 0x0008,
  kFlagRegPrefix = 0x0040,
  kFlagRmPrefix = 0x0080,
  kFlagShowSize = 0x0100,  // without ModRM: the immediate is an address
  kFlagSwap = 0x0200,
  kFlagImmMask = 0x0C00,
  kFlagRel = 0x1000,
  kFlagEffectMask = 0xE000,
  kFlagInvalid = 0xFFFF,
};

extern const uint16_t kOneByteFlags[256];
extern const uint16_t kTwoByteFlags[256];
extern const uint16_t kGroupRows[10][17];
extern const uint8_t kOneByteMnemonics[256];
extern const uint8_t kTwoByteMnemonics[256];
extern const char* const kMnemonicPatterns[242];  // index 0 unused

// The image (PE32) that holds an address of the 32-bit address space.
struct TModule32 {
  TAddr32 base = 0;
  uint32_t imageSize = 0;  // 0 when the region holds no PE32 image
  std::string fileName;    // full path, may be empty
};
bool ModuleOfAddress32(TAddr32 address, TModule32& module);
// Export name of exactly this address, "" when none.
std::string ExportNameOf32(const TModule32& module, TAddr32 address);
// Code range of an image per its headers (first code sections, data widened); false without.
bool ModuleCodeRange32(TAddr32 base, TAddr32& begin, TAddr32& end);
// The module of this program, as a 32-bit address (0 when it lies above 4 GB).
TAddr32 OwnModule32();

inline const void* HostPtr(TAddr32 a) { return reinterpret_cast<const void*>(uintptr_t(a)); }
