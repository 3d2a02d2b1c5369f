// The archive extraction library as the settings editor calls it: open an archive, read one
// entry header after the other, extract or skip each, close. The two records are the library's
// published ones, field for field; the asserts below hold them to its offsets on both targets, so
// that the real DLL, put beside the program, reads and writes exactly them. The stand-in built
// here takes the same records and reads the project's own archive format (below).
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kRarOpenList = 0;
inline constexpr uint32_t kRarOpenExtract = 1;
inline constexpr int kRarSkip = 0;
inline constexpr int kRarTest = 1;
inline constexpr int kRarExtract = 2;

// Results of the library.
inline constexpr int kRarSuccess = 0;
inline constexpr int kRarEndArchive = 10;
inline constexpr int kRarNoMemory = 11;
inline constexpr int kRarBadData = 12;
inline constexpr int kRarBadArchive = 13;
inline constexpr int kRarUnknownFormat = 14;
inline constexpr int kRarOpenError = 15;
inline constexpr int kRarCreateError = 16;
inline constexpr int kRarCloseError = 17;
inline constexpr int kRarReadError = 18;
inline constexpr int kRarWriteError = 19;
inline constexpr int kRarSmallBuffer = 20;
inline constexpr int kRarUnknown = 21;
inline constexpr int kRarMissingPassword = 22;
inline constexpr int kRarReferenceError = 23;
inline constexpr int kRarBadPassword = 24;
// The stand-in's own result, far from the library's numbers: an entry whose name would land
// outside the destination folder.
inline constexpr int kRarOutsideDestination = 1000;

struct RAROpenArchiveDataEx {
  char* ArcName;            // null when ArcNameW is set
  wchar_t* ArcNameW;
  uint32_t OpenMode;
  uint32_t OpenResult;      // out
  char* CmtBuf;             // archive comment, may be null
  uint32_t CmtBufSize;
  uint32_t CmtSize;         // out
  uint32_t CmtState;        // out: 0 none, 1 read, else an error code
  uint32_t Flags;           // out
  void* Callback;           // __stdcall callback, may be null
  LPARAM UserData;
  uint32_t OpFlags;
  wchar_t* CmtBufW;         // may be null
  uint32_t Reserved[25];    // zero
};

struct RARHeaderData {
  char ArcName[260];
  char FileName[260];       // the entry's name, 8-bit
  uint32_t Flags;
  uint32_t PackSize;
  uint32_t UnpSize;
  uint32_t HostOS;
  uint32_t FileCRC;
  uint32_t FileTime;        // DOS date and time
  uint32_t UnpVer;
  uint32_t Method;
  uint32_t FileAttr;
  char* CmtBuf;             // null: no comment
  uint32_t CmtBufSize;
  uint32_t CmtSize;         // out
  uint32_t CmtState;        // out
};

#ifdef _WIN64
static_assert(offsetof(RAROpenArchiveDataEx, ArcNameW) == 8 && offsetof(RAROpenArchiveDataEx, OpenMode) == 16 &&
              offsetof(RAROpenArchiveDataEx, OpenResult) == 20 && offsetof(RAROpenArchiveDataEx, CmtBuf) == 24 &&
              offsetof(RAROpenArchiveDataEx, CmtBufSize) == 32 && offsetof(RAROpenArchiveDataEx, CmtSize) == 36 &&
              offsetof(RAROpenArchiveDataEx, CmtState) == 40 && offsetof(RAROpenArchiveDataEx, Flags) == 44 &&
              offsetof(RAROpenArchiveDataEx, Callback) == 48 && offsetof(RAROpenArchiveDataEx, UserData) == 56 &&
              offsetof(RAROpenArchiveDataEx, OpFlags) == 64 && offsetof(RAROpenArchiveDataEx, CmtBufW) == 72 &&
              offsetof(RAROpenArchiveDataEx, Reserved) == 80 && sizeof(RAROpenArchiveDataEx) == 184);
static_assert(offsetof(RARHeaderData, CmtBuf) == 560 && offsetof(RARHeaderData, CmtBufSize) == 568 &&
              offsetof(RARHeaderData, CmtSize) == 572 && offsetof(RARHeaderData, CmtState) == 576 &&
              sizeof(RARHeaderData) == 584);
#else
static_assert(offsetof(RAROpenArchiveDataEx, ArcNameW) == 4 && offsetof(RAROpenArchiveDataEx, OpenMode) == 8 &&
              offsetof(RAROpenArchiveDataEx, OpenResult) == 12 && offsetof(RAROpenArchiveDataEx, CmtBuf) == 16 &&
              offsetof(RAROpenArchiveDataEx, CmtBufSize) == 20 && offsetof(RAROpenArchiveDataEx, CmtSize) == 24 &&
              offsetof(RAROpenArchiveDataEx, CmtState) == 28 && offsetof(RAROpenArchiveDataEx, Flags) == 32 &&
              offsetof(RAROpenArchiveDataEx, Callback) == 36 && offsetof(RAROpenArchiveDataEx, UserData) == 40 &&
              offsetof(RAROpenArchiveDataEx, OpFlags) == 44 && offsetof(RAROpenArchiveDataEx, CmtBufW) == 48 &&
              offsetof(RAROpenArchiveDataEx, Reserved) == 52 && sizeof(RAROpenArchiveDataEx) == 152);
static_assert(offsetof(RARHeaderData, CmtBuf) == 556 && offsetof(RARHeaderData, CmtBufSize) == 560 &&
              offsetof(RARHeaderData, CmtSize) == 564 && offsetof(RARHeaderData, CmtState) == 568 &&
              sizeof(RARHeaderData) == 572);
#endif
// The same on both targets.
static_assert(offsetof(RAROpenArchiveDataEx, ArcName) == 0 && offsetof(RARHeaderData, ArcName) == 0 &&
              offsetof(RARHeaderData, FileName) == 260 && offsetof(RARHeaderData, Flags) == 520 &&
              offsetof(RARHeaderData, PackSize) == 524 && offsetof(RARHeaderData, UnpSize) == 528 &&
              offsetof(RARHeaderData, HostOS) == 532 && offsetof(RARHeaderData, FileCRC) == 536 &&
              offsetof(RARHeaderData, FileTime) == 540 && offsetof(RARHeaderData, UnpVer) == 544 &&
              offsetof(RARHeaderData, Method) == 548 && offsetof(RARHeaderData, FileAttr) == 552);

using TRarOpenArchiveExProc = HANDLE(WINAPI*)(RAROpenArchiveDataEx* data);
using TRarReadHeaderProc = int(WINAPI*)(HANDLE archive, RARHeaderData* header);
using TRarProcessFileWProc = int(WINAPI*)(HANDLE archive, int operation, const wchar_t* destPath,
                                          const wchar_t* destName);
using TRarCloseArchiveProc = int(WINAPI*)(HANDLE archive);

// The archive format of the stand-in: the 8 bytes "THXARC1\0", then per entry a 16-bit name
// length in UTF-16 units (1..259), the UTF-16LE name with "\" between folders, one byte kind
// (0 file, 1 folder) and, for a file, a 32-bit size and the stored bytes. Integers little-endian.
inline constexpr char kThxArcMagic[8] = {'T', 'H', 'X', 'A', 'R', 'C', '1', '\0'};
