// The archive extraction library as the settings editor calls it: open an archive, read one
// entry header after the other, extract or skip each, close. The stand-in built here reads the
// project's own archive format (below); the records are this code base's own.
#pragma once
#include <windows.h>

#include <cstdint>

inline constexpr uint32_t kRarOpenList = 0;
inline constexpr uint32_t kRarOpenExtract = 1;
inline constexpr int kRarSkip = 0;
inline constexpr int kRarTest = 1;
inline constexpr int kRarExtract = 2;

// Results.
inline constexpr int kRarSuccess = 0;
inline constexpr int kRarEndArchive = 10;
inline constexpr int kRarNoMemory = 11;
inline constexpr int kRarBadData = 12;
inline constexpr int kRarBadArchive = 13;
inline constexpr int kRarOpenError = 15;
inline constexpr int kRarCreateError = 16;
inline constexpr int kRarCloseError = 17;
inline constexpr int kRarWriteError = 19;
inline constexpr int kRarBadPath = 24;  // an entry that would land outside the destination

struct TRarOpenArchiveEx {
  const wchar_t* arcNameW;
  uint32_t openMode;
  uint32_t openResult;  // out
  char* cmtBuf;         // optional archive comment
  uint32_t cmtBufSize;
  uint32_t cmtSize;     // out
};

struct TRarHeader {
  wchar_t fileName[260];  // out: the entry's relative name
  uint32_t isFolder;      // out
  uint64_t size;          // out
  char* cmtBuf;           // unused, kept for the callers' record
  uint32_t cmtBufSize;
};

using TRarOpenArchiveExProc = HANDLE(WINAPI*)(TRarOpenArchiveEx* data);
using TRarReadHeaderProc = int(WINAPI*)(HANDLE archive, TRarHeader* header);
using TRarProcessFileWProc = int(WINAPI*)(HANDLE archive, int operation, const wchar_t* destPath,
                                          const wchar_t* destName);
using TRarCloseArchiveProc = int(WINAPI*)(HANDLE archive);

// The archive format of the stand-in: the 8 bytes "THXARC1\0", then per entry a 16-bit name
// length in UTF-16 units (1..259), the UTF-16LE name with "\" between folders, one byte kind
// (0 file, 1 folder) and, for a file, a 32-bit size and the stored bytes. Integers little-endian.
inline constexpr char kThxArcMagic[8] = {'T', 'H', 'X', 'A', 'R', 'C', '1', '\0'};
