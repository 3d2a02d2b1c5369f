// unrar.dll stand-in: extraction of the project's own archive format through the four calls the
// settings editor makes, with the library's published records. Every length comes from the file
// and is bounded before use; entries whose names carry a drive, a root or ".." are refused.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "unrarApi.h"

namespace {

// One open archive, handed to the caller as an opaque HANDLE. The entry fields hold meaning only
// while haveEntry is true, from a successful RARReadHeader until the next RARReadHeader or
// RARProcessFileW.
struct Archive {
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t fileSize = 0;
  uint64_t dataPos = 0;     // the current entry's data
  std::string ansiName;     // the archive's name as the header record carries it
  std::wstring name;
  bool isFolder = false;
  uint32_t size = 0;
  bool haveEntry = false;
};

// ReadFile may deliver less than asked, so this loops until the full count has arrived. Zero bytes
// read means end of file and counts as failure.
bool ReadExact(HANDLE h, void* dest, DWORD size) {
  auto* p = static_cast<char*>(dest);
  while (size > 0) {
    DWORD n = 0;
    if (!ReadFile(h, p, size, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

// Moving by zero bytes from the current position reports that position without changing it.
uint64_t Position(HANDLE h) {
  LARGE_INTEGER zero{}, pos{};
  SetFilePointerEx(h, zero, &pos, FILE_CURRENT);
  return static_cast<uint64_t>(pos.QuadPart);
}

void Seek(HANDLE h, uint64_t to) {
  LARGE_INTEGER p{};
  p.QuadPart = static_cast<LONGLONG>(to);
  SetFilePointerEx(h, p, nullptr, FILE_BEGIN);
}

// A relative name that stays below the destination: no drive, no root, no "." or ".." part.
bool SafeEntryName(const std::wstring& name) {
  if (name.empty() || name.find_first_of(L":/") != std::wstring::npos || name[0] == L'\\') return false;
  size_t a = 0;
  // The bound is <= so that a trailing backslash yields one last empty part: for "a\" the second
  // pass starts at 2, the name's length, and the name is refused.
  while (a <= name.size()) {
    size_t b = name.find(L'\\', a);
    if (b == std::wstring::npos) b = name.size();
    const std::wstring part = name.substr(a, b - a);
    if (part.empty() || part == L"." || part == L"..") return false;
    for (wchar_t c : part)
      if (c < 32 || wcschr(L"<>\"|?*", c)) return false;
    a = b + 1;
  }
  return true;
}

bool CreateFolders(const std::wstring& path) {
  // Starts at 3 to step over a drive root such as "C:\". For "C:\a\b" the loop creates "C:\a" and
  // the last statement creates "C:\a\b". Results inside the loop are ignored because a parent may
  // already exist; the final check decides.
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  const DWORD a = GetFileAttributesW(path.c_str());
  return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) || CreateDirectoryW(path.c_str(), nullptr);
}

// A text into a fixed 8-bit field of a record, cut to fit and always terminated.
template <size_t N>
void PutText(char (&field)[N], const std::string& text) {
  // At most N - 1 characters are kept, so the memset below has at least one byte left to zero as
  // the terminator. With N = 4, "abcd" is stored as "abc".
  const size_t n = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// The first call measures and the second converts. Characters outside the ANSI code page are lost,
// so the result goes only into header records while extraction uses the wide name.
std::string Ansi(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string r(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr, nullptr);
  return r;
}

std::wstring Wide(const char* s) {
  const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  // With -1 as the input length, the count n includes the terminator, which the string must not
  // count as a character.
  std::wstring r(n > 1 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, s, -1, r.data(), n);
  return r;
}

// Writes the current entry below destPath, creating parent folders as needed. An empty destPath
// leaves the target relative to the current directory. An existing file is truncated on opening,
// so its old contents are gone even if the copy then fails.
int Extract(Archive& a, const std::wstring& destPath) {
  if (!SafeEntryName(a.name)) return kRarOutsideDestination;
  std::wstring base = destPath;
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  const std::wstring target = base + a.name;
  if (a.isFolder) return CreateFolders(target) ? kRarSuccess : kRarCreateError;
  const size_t slash = target.rfind(L'\\');
  if (slash != std::wstring::npos && !CreateFolders(target.substr(0, slash))) return kRarCreateError;
  HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return kRarCreateError;
  Seek(a.file, a.dataPos);
  std::vector<char> buf(1 << 16);
  uint32_t left = a.size;
  int result = kRarSuccess;
  while (left > 0 && result == kRarSuccess) {
    // Data is copied in pieces of up to 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
    const DWORD chunk = left < buf.size() ? left : static_cast<DWORD>(buf.size());
    DWORD written = 0;
    if (!ReadExact(a.file, buf.data(), chunk)) result = kRarBadData;
    else if (!WriteFile(out, buf.data(), chunk, &written, nullptr) || written != chunk) result = kRarWriteError;
    left -= chunk;
  }
  CloseHandle(out);
  // A partial file is removed, after its unshared handle has been closed.
  if (result != kRarSuccess) DeleteFileW(target.c_str());
  return result;
}

}  // namespace

extern "C" {

HANDLE WINAPI RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
  if (!data) return nullptr;
  // The archives carry no comment.
  data->CmtSize = 0;
  data->CmtState = 0;
  data->Flags = 0;
  // The wide name wins when both are given; the ANSI one is converted only as a fallback.
  const std::wstring arcName = data->ArcNameW ? std::wstring(data->ArcNameW) : data->ArcName ? Wide(data->ArcName) : L"";
  HANDLE h = arcName.empty() ? INVALID_HANDLE_VALUE
                             : CreateFileW(arcName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    data->OpenResult = kRarOpenError;
    return nullptr;
  }
  char magic[8];
  LARGE_INTEGER size{};
  // Reading the 8 magic bytes also leaves the file pointer at the first entry, where RARReadHeader
  // expects it. A file shorter than that fails here too.
  if (!GetFileSizeEx(h, &size) || !ReadExact(h, magic, 8) || std::memcmp(magic, kThxArcMagic, 8) != 0) {
    CloseHandle(h);
    data->OpenResult = kRarBadArchive;
    return nullptr;
  }
  auto* a = new (std::nothrow) Archive;
  if (!a) {
    CloseHandle(h);
    data->OpenResult = kRarNoMemory;
    return nullptr;
  }
  a->file = h;
  a->fileSize = static_cast<uint64_t>(size.QuadPart);
  a->ansiName = Ansi(arcName);
  data->OpenResult = kRarSuccess;
  return a;
}

int WINAPI RARReadHeader(HANDLE archive, RARHeaderData* header) {
  auto* a = static_cast<Archive*>(archive);
  if (!a || !header) return kRarBadData;
  // An entry that was not processed is skipped.
  if (a->haveEntry) Seek(a->file, a->dataPos + (a->isFolder ? 0 : a->size));
  // Cleared before parsing, so that after a bad header or the end of the archive RARProcessFileW
  // has no entry to work on.
  a->haveEntry = false;
  const uint64_t at = Position(a->file);
  // Only a position exactly at the end of the file is a normal end; leftover bytes that do not
  // form an entry are reported as bad data.
  if (at == a->fileSize) return kRarEndArchive;
  // An entry is a 16-bit name length in characters (1 to 259), the UTF-16 name, a kind byte (0
  // file, 1 folder) and, for files only, a 32-bit size followed by the data.
  uint16_t nameLength = 0;
  if (!ReadExact(a->file, &nameLength, 2) || nameLength == 0 || nameLength >= 260) return kRarBadData;
  std::wstring name(nameLength, L'\0');
  uint8_t kind = 0;
  if (!ReadExact(a->file, name.data(), nameLength * 2u) || !ReadExact(a->file, &kind, 1) || kind > 1)
    return kRarBadData;
  uint32_t entrySize = 0;
  if (kind == 0 && !ReadExact(a->file, &entrySize, 4)) return kRarBadData;
  const uint64_t dataPos = Position(a->file);
  // Comparing with the remaining bytes avoids an addition: in a 100-byte archive with data at 40,
  // a size up to 60 passes.
  if (entrySize > a->fileSize - dataPos) return kRarBadData;
  a->name = name;
  a->isFolder = kind == 1;
  a->size = entrySize;
  a->dataPos = dataPos;
  a->haveEntry = true;
  PutText(header->ArcName, a->ansiName);
  PutText(header->FileName, Ansi(name));
  header->Flags = 0;
  // Both sizes are equal because entries are stored as they are; Extract copies the bytes
  // unchanged.
  header->PackSize = entrySize;
  header->UnpSize = entrySize;
  header->HostOS = 0;
  header->FileCRC = 0;
  header->FileTime = 0;
  header->UnpVer = 0;
  header->Method = 0;
  header->FileAttr = a->isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  header->CmtSize = 0;
  header->CmtState = 0;
  return kRarSuccess;
}

int WINAPI RARProcessFileW(HANDLE archive, int operation, const wchar_t* destPath,
                                                 const wchar_t* destName) {
  auto* a = static_cast<Archive*>(archive);
  if (!a || !a->haveEntry) return kRarBadData;
  int result = kRarSuccess;
  // Any other operation just moves past the entry.
  if (operation == kRarExtract) {
    if (destName && *destName) {
      // An explicit destination name replaces the entry's place.
      const std::wstring name = destName;
      const size_t slash = name.rfind(L'\\');
      const std::wstring saved = a->name;
      // The name is swapped for the duration of the call, since Extract takes it from the archive
      // state. "D:\out\x.ini" gives folder "D:\out" and name "x.ini", and only that last part goes
      // through SafeEntryName.
      a->name = slash == std::wstring::npos ? name : name.substr(slash + 1);
      result = Extract(*a, slash == std::wstring::npos ? std::wstring() : name.substr(0, slash));
      a->name = saved;
    } else {
      result = Extract(*a, destPath ? destPath : L"");
    }
  }
  // Runs whatever the result was, because a failed or partial extraction leaves the file pointer
  // elsewhere and the next header starts right after this entry's data.
  Seek(a->file, a->dataPos + (a->isFolder ? 0 : a->size));
  a->haveEntry = false;
  return result;
}

// Releases the file and the state created by RAROpenArchiveEx; the handle must not be used
// afterwards.
int WINAPI RARCloseArchive(HANDLE archive) {
  auto* a = static_cast<Archive*>(archive);
  if (!a) return kRarCloseError;
  CloseHandle(a->file);
  delete a;
  return kRarSuccess;
}

}  // extern "C"
