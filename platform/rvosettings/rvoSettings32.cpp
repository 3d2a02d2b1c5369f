// rvoSettings32.dll over two files beside the renderer:
//  settings.bin: "RVOS", u32 format 1, u32 length, u32 CRC-32 of the export, the export;
//  settings.ini: a readable note of the same length and CRC.
// Without a settings.bin the renderer runs on its defaults, and so does the export.
// Both are replaced whole (written to a temporary file, then moved over the old one), so a
// save that is cut short never leaves a half-written settings file behind.
#include "rvoSettings.h"

#include <zlib.h>

#include "settingsIntf.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kMaxFile = 64u << 20;
// Export puts these 8 bytes first, leaves 8 zero bytes after them and starts the payload at offset
// 16; Import compares only these 8.
constexpr BYTE kFrame[8] = {'z', 'c', 'f', 'g', 1, 0, 0, 0};

struct Handle {
  std::wstring bin, ini;
};

// The size is checked before the buffer is allocated, so an oversized file is refused unread. An
// empty file succeeds with an empty vector; a short read fails.
bool ReadWhole(const std::wstring& path, Bytes& out) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart <= kMaxFile;
  if (ok) {
    out.resize(size_t(size.QuadPart));
    DWORD got = 0;
    ok = out.empty() || (ReadFile(f, out.data(), DWORD(out.size()), &got, nullptr) && got == out.size());
  }
  CloseHandle(f);
  return ok;
}

bool ReplaceWhole(const std::wstring& path, const void* data, size_t size) {
  const std::wstring tmp = path + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  // Flushing comes before the move so that the contents reach the disk before they take over the
  // real name.
  bool ok = WriteFile(f, data, DWORD(size), &put, nullptr) && put == size && FlushFileBuffers(f);
  // The handle was opened without sharing, so it must be closed before the file can be moved or
  // deleted.
  CloseHandle(f);
  ok = ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(tmp.c_str());
  return ok;
}

// Appends the low byte first: 0x01020304 becomes 04 03 02 01, the order GetU32 reads back.
void PutU32(Bytes& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
}
DWORD GetU32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

DWORD Crc(const BYTE* p, size_t n) { return DWORD(crc32(crc32(0, nullptr, 0), p, uInt(n))); }

}  // namespace

extern "C" {

void* __stdcall rvoSettings_Init(const wchar_t* binPath, const wchar_t* iniPath) {
  if (!binPath || !iniPath || !*binPath || !*iniPath) return nullptr;
  return new Handle{binPath, iniPath};
}

BOOL __stdcall rvoSettings_Export(void* handle, BYTE** buffer, DWORD* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  auto* h = static_cast<Handle*>(handle);
  Bytes file;
  if (!h || !buffer || !length) return FALSE;
  // Only a missing file selects the defaults; any other lookup error falls to the branch below,
  // where a failed read returns FALSE.
  if (GetFileAttributesW(h->bin.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
    ZetPtr<IFolder> defaults;
    CreateDefaultSettings(defaults);
    if (!defaults) return FALSE;
    const std::string exported = defaults->Export();
    // Sixteen filler bytes stand in for the file header, so the payload starts at offset 16 in
    // both branches.
    file.assign(16, 0);
    file.insert(file.end(), exported.begin(), exported.end());
  } else {
    if (!ReadWhole(h->bin, file) || file.size() < 16) return FALSE;
    if (memcmp(file.data(), "RVOS", 4) != 0 || GetU32(&file[4]) != 1) return FALSE;
    const DWORD size = GetU32(&file[8]);
    // The length is compared first, which keeps the CRC within the bytes actually read.
    if (size != file.size() - 16 || Crc(&file[16], size) != GetU32(&file[12])) return FALSE;
  }
  const DWORD size = DWORD(file.size() - 16);
  // Zeroed memory supplies bytes 8 to 15 of the blob, which neither copy below writes.
  BYTE* out = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, 16 + size_t(size)));
  if (!out) return FALSE;
  memcpy(out, kFrame, 8);
  if (size) memcpy(out + 16, &file[16], size);
  *buffer = out;
  *length = 16 + size;
  return TRUE;
}

BOOL __stdcall rvoSettings_Import(void* handle, const BYTE* blob, DWORD length) {
  auto* h = static_cast<Handle*>(handle);
  // Testing length < 16 first keeps length - 16 from wrapping around.
  if (!h || !blob || length < 16 || length - 16 > kMaxFile || memcmp(blob, kFrame, 8) != 0) return FALSE;
  const DWORD size = length - 16;
  const DWORD crc = Crc(blob + 16, size);
  Bytes file = {'R', 'V', 'O', 'S'};
  PutU32(file, 1);
  PutU32(file, size);
  PutU32(file, crc);
  file.insert(file.end(), blob + 16, blob + length);
  char ini[160];
  int n = wsprintfA(ini, "[rvoSettings]\r\nFormat=1\r\nSize=%lu\r\nCrc32=%08lX\r\n", size, crc);
  // settings.bin goes first because Export reads only that file; the note is not written if this
  // replacement fails.
  return ReplaceWhole(h->bin, file.data(), file.size()) && ReplaceWhole(h->ini, ini, size_t(n));
}

void __stdcall rvoSettings_Final(void** handle) {
  if (!handle) return;
  // Deleting null does nothing, so a second call through the same pointer is harmless.
  delete static_cast<Handle*>(*handle);
  *handle = nullptr;
}

}  // extern "C"
