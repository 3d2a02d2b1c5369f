// The yCMS road of the calibration check: control text, existing 3D LUT, work and yCMS folders,
// download, digest and unpacking of yCMS, running it and checking what it made.
#include "treeFormYcms.h"

#include <bcrypt.h>
#include <shlobj.h>
#include <wininet.h>

#include <memory>
#include <mutex>
#include <optional>

#include "lut3dFile.h"
#include "treeForm3dlut.h"
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "unrarApi.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// The shift gives 67108864 bytes. DownloadFile holds both the announced length and the running
// total against it, so an answer that announces no length is bounded as well.
constexpr uint64_t kMaxDownload = 64ull << 20;
// One MiB per read. DownloadFile and FileSha256 take this buffer from the heap because it would
// fill a default thread stack.
constexpr DWORD kChunk = 1048576;

std::mutex gSetupLock;
// Empty means that YcmsSetup falls back to the registry. It is read and written under gSetupLock.
std::optional<TYcmsSetup> gSetup;

// An empty string stays empty instead of becoming a lone backslash, so a caller can still
// recognise "no folder" afterwards.
std::wstring WithSlash(std::wstring s) {
  if (!s.empty() && s.back() != L'\\') s += L'\\';
  return s;
}

// Where the download server's address and the archives' digests are set (HKEY_CURRENT_USER).
constexpr char kSetupKey[] = "Software\\pelmor\\Theatrix";

std::string ReadSetting(const char* name) {
  // The size passed is 511, one less than the zeroed buffer. A value that is absent, not a string
  // or too long gives an empty result, which CreateYcmsLut reports as not set.
  char buf[512] = {};
  DWORD size = sizeof(buf) - 1;
  if (RegGetValueA(HKEY_CURRENT_USER, kSetupKey, name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
      ERROR_SUCCESS)
    return {};
  return buf;
}

bool FolderExists(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Quotes inside the text are not escaped. On the yCMS command line this works because a Windows
// path cannot contain one.
std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Lines of a measurement text split at CR, each trimmed; fields trimmed the same way.
std::vector<std::string> TextLines(const std::wstring& text) {
  std::vector<std::string> lines;
  const std::string s = WideToAnsi(text);
  size_t a = 0;
  // The bound is <= so that the piece after the last CR counts even when it is empty: "a\rb" gives
  // "a" and "b", "a\r" gives "a" and "", and an empty text gives one empty line.
  while (a <= s.size()) {
    size_t b = s.find('\r', a);
    if (b == std::string::npos) b = s.size();
    lines.push_back(TrimTextA(std::string_view(s).substr(a, b - a)));
    a = b + 1;
  }
  return lines;
}

std::string Field(const std::string& line, int i) { return TrimTextA(GetFieldA(line, i, ',')); }

// The thread gets a pointer to this record on CreateYcmsLut's stack, so the record has to outlive
// the thread.
struct TDownloadRec {
  std::wstring url;
  std::wstring downloadPath;
  DWORD timeoutMs;
};

// The exit code carries the result: 1 for a complete file, 0 otherwise. CreateYcmsLut goes on only
// when it gets 1 back.
DWORD WINAPI DownloadYCmsThread(void* parameter) {
  auto* rec = static_cast<TDownloadRec*>(parameter);
  return DownloadFile(rec->url, rec->downloadPath, rec->timeoutMs) ? 1 : 0;
}

}  // namespace

// The setup is copied, so the caller may drop its own one afterwards.
void SetYcmsSetup(const TYcmsSetup* setup) {
  std::lock_guard<std::mutex> lock(gSetupLock);
  if (setup) gSetup = *setup;
  else gSetup.reset();
}

TYcmsSetup YcmsSetup() {
  {
    // The result is a copy, so a later SetYcmsSetup does not change what a caller already holds.
    // An installed setup is used whole: its empty fields are not filled in from the registry.
    std::lock_guard<std::mutex> lock(gSetupLock);
    if (gSetup) return *gSetup;
  }
  // These three fields are read afresh on each call, so a changed registry value takes effect
  // without a restart. The others keep the defaults of the struct.
  TYcmsSetup s;
  s.server = AnsiToWide(ReadSetting("yCMSServer"));
  s.digestX64 = ReadSetting("yCMSDigestX64");
  s.digestX86 = ReadSetting("yCMSDigestX86");
  return s;
}

// The comparison is exact, including case: "xyz" gives "777", not "2". BuildYcmsControlText uses
// this for each grayscale line.
std::string MeasurementFormatCode(const std::string& format) {
  if (format == "Y") return "0";
  if (format == "Yxy") return "1";
  if (format == "XYZ") return "2";
  return "777";
}

bool BuildYcmsControlText(const std::wstring& gamut, const std::wstring& gamma, int bitDepth, std::string& text) {
  // The first three lines supply the primaries and the fourth the white point, so fewer than four
  // cannot work. Further lines are ignored.
  const std::vector<std::string> g = TextLines(gamut);
  if (g.size() < 4) return false;
  // One "Yxy" anywhere in the text decides the format for all four gamut lines.
  const bool yxy = FindNoCaseW(L"Yxy", gamut) != 0;
  std::string xy[4][2];
  for (int c = 0; c < 4; ++c) {
    // In Yxy lines fields 4 and 5 already are the chromaticity and are copied as text, which keeps
    // the digits as measured.
    if (yxy) {
      xy[c][0] = Field(g[c], 4);
      xy[c][1] = Field(g[c], 5);
      continue;
    }
    double X = 0, Y = 0, Z = 0;
    if (!TryStrToFloatA(Field(g[c], 3), X) || !TryStrToFloatA(Field(g[c], 4), Y) ||
        !TryStrToFloatA(Field(g[c], 5), Z))
      return false;
    // Chromaticity is x = X / (X + Y + Z) and y = Y / (X + Y + Z): a reading of 20, 10, 10 has the
    // sum 40 and gives 0.5 and 0.25. A sum of zero is refused before the division.
    const double sum = X + Y + Z;
    if (sum == 0) return false;
    xy[c][0] = FloatToStrA(X / sum);
    xy[c][1] = FloatToStrA(Y / sum);
  }
  std::string p;
  for (int c = 0; c < 3; ++c) p += xy[c][0] + " " + xy[c][1] + " ";
  // Both primaries lines carry the measured values in p and differ in the white point: the input
  // side has a fixed D65, the output side the fourth reading. The exponent 0.4545... is 1 / 2.2.
  // The closing 1 or 2 is the same code that MeasurementFormatCode gives for Yxy and XYZ.
  std::vector<std::string> lines = {
      "Input_Primaries " + p + "0.31272661468101209 0.32902313032606195",
      "Output_Primaries " + p + xy[3][0] + " " + xy[3][1],
      "",
      "Input_Transfer_Function 1.0 0.0 0.45454545454545454545454545454545 0.0",
      "Output_Transfer_Function 1.0 0.0 0.45454545454545454545454545454545 0.0",
      "",
      "Input_Matrix_Coefficients 0",
      "Output_Matrix_Coefficients 0",
      "",
      "Input_Range 16 235",
      "Output_Range 16 235",
      "",
      "Input_Bit_Depth " + std::to_string(bitDepth),
      "Output_Bit_Depth 16",
      "",
      std::string("Gamut_Measurements ") + (yxy ? "1" : "2"),
  };
  // The raw readings follow unconverted, in fields 3 to 5 of each line, so they have to match the
  // format code written just before.
  for (int c = 0; c < 4; ++c) lines.push_back(Field(g[c], 3) + " " + Field(g[c], 4) + " " + Field(g[c], 5));
  if (!gamma.empty()) {
    lines.push_back("");
    lines.push_back("Grayscale_Measurements");
    // Here each line names its own format in field 2, so gamut and grayscale readings may differ
    // in format.
    for (const std::string& l : TextLines(gamma))
      lines.push_back(Field(l, 1) + " " + MeasurementFormatCode(Field(l, 2)) + " " + Field(l, 3) + " " + Field(l, 4) +
                      " " + Field(l, 5));
  }
  // The output is touched only on success. CreateYcmsLut later compares this exact text with the
  // header of a 3D LUT, so a change in its wording makes existing files count as outdated.
  text.clear();
  for (const std::string& l : lines) text += l + "\r\n";
  return true;
}

// The steps depend on their order: replace characters, cut, replace a final dot or blank, then
// look for device names. "TV: Den." becomes "TV_ Den_".
std::wstring SafeFileName(const std::wstring& name) {
  std::wstring s = name;
  for (wchar_t& c : s)
    if (c < 32 || wcschr(L"<>:\"/\\|?*", c)) c = L'_';
  // Cutting comes before the check of the last character, because the cut can leave a dot or blank
  // at the end.
  if (s.size() > 100) s.resize(100);
  while (!s.empty() && (s.back() == L'.' || s.back() == L' ')) s.back() = L'_';
  if (s.empty()) return L"_";
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"COM1", L"COM2", L"COM3", L"COM4",
                                            L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",
                                            L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9"};
  // Windows reserves a device name with an extension too, so the part before the first dot is
  // compared: "con.1" becomes "_con.1".
  const std::wstring stem = s.substr(0, s.find(L'.'));
  for (const wchar_t* d : kDevices)
    if (SameNoCaseW(stem, d)) return L"_" + s;
  return s;
}

bool PlainDeviceId(const std::string& id) {
  if (id.empty() || id.size() > 100) return false;
  // The ranges are spelled out so that the locale has no say. Wildcards, dots, backslashes, blanks
  // and quotes are all refused by this.
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool DownloadFile(const std::wstring& url, const std::wstring& fileName, DWORD timeoutMs) {
  bool result = false;
  HINTERNET net = InternetOpenW(L"Ravelodownload", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (net) {
    // Set on the session handle, from which the request opened below inherits the time-outs.
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT})
      InternetSetOptionW(net, option, &timeoutMs, sizeof(timeoutMs));
    HINTERNET request = InternetOpenUrlW(net, url.c_str(), nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 0);
    if (request) {
      DWORD status = 0, length = 0, size = sizeof(status);
      // An error page also arrives as a readable body, so any status but 200 stops here, before a
      // file is created.
      bool ok = HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
                status == 200;
      // The query overwrites size with the number of bytes it returned, so it is set again for the
      // next one.
      size = sizeof(length);
      // A server may leave the length out. That is no failure, but then only the running total
      // limits the download.
      const bool haveLength =
          HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr) != FALSE;
      if (haveLength && length > kMaxDownload) ok = false;
      HANDLE file = ok ? CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr)
                       : INVALID_HANDLE_VALUE;
      if (file != INVALID_HANDLE_VALUE) {
        std::unique_ptr<char[]> buf(new char[kChunk]);
        uint64_t total = 0;
        for (;;) {
          DWORD got = 0;
          // WinINet signals the end by a successful read of zero bytes; a failed read is an error
          // and makes the partial file worthless.
          if (!InternetReadFile(request, buf.get(), kChunk, &got)) {
            ok = false;
            break;
          }
          if (got == 0) break;
          total += got;
          DWORD written = 0;
          // The total already includes this chunk, so the limit is checked before the chunk
          // reaches the disk. A short write, as on a full disk, fails too.
          if (total > kMaxDownload || !WriteFile(file, buf.get(), got, &written, nullptr) || written != got) {
            ok = false;
            break;
          }
        }
        // A connection that closes early can look like a normal end, so the count is compared with
        // the announced length.
        if (haveLength && total != length) ok = false;
        // The file was opened without sharing and has to be closed before DeleteFileW below can
        // remove it.
        CloseHandle(file);
        result = ok;
      }
      InternetCloseHandle(request);
    }
    InternetCloseHandle(net);
  }
  // This runs for every failure, even one before the file was created, so an earlier file of that
  // name goes as well.
  if (!result) DeleteFileW(fileName.c_str());
  return result;
}

std::string FileSha256(const std::wstring& fileName) {
  HANDLE file = CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string hex;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
    bool ok = true;
    for (;;) {
      DWORD got = 0;
      // A read or hash error ends the loop with ok false, so the digest of a part of the file is
      // never returned. An empty file is no error and has a digest of its own.
      if (!ReadFile(file, buf.get(), kChunk, &got, nullptr)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      if (!BCRYPT_SUCCESS(BCryptHashData(hash, buf.get(), got, 0))) {
        ok = false;
        break;
      }
    }
    unsigned char digest[32];
    if (ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0)))
      for (unsigned char b : digest) {
        // High half first: the byte 0xA7 adds "a" and then "7". The 32 bytes make 64 characters.
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
      }
  }
  // The hash object goes before the provider that it was created from.
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  CloseHandle(file);
  return hex;
}

bool ExtractRarArchive(const std::wstring& archive, const std::wstring& folder, const std::wstring& unrarPath) {
  HMODULE lib = LoadLibraryW(unrarPath.c_str());
  bool ok = false;
  if (lib) {
    auto open = reinterpret_cast<TRarOpenArchiveExProc>(GetProcAddress(lib, "RAROpenArchiveEx"));
    auto read = reinterpret_cast<TRarReadHeaderProc>(GetProcAddress(lib, "RARReadHeader"));
    auto process = reinterpret_cast<TRarProcessFileWProc>(GetProcAddress(lib, "RARProcessFileW"));
    auto close = reinterpret_cast<TRarCloseArchiveProc>(GetProcAddress(lib, "RARCloseArchive"));
    // All four functions are needed; a library that lacks one is not used at all.
    if (open && read && process && close) {
      std::unique_ptr<char[]> comment(new char[16384]);
      // The wide name travels in a buffer of our own: the record's field is not const.
      std::wstring name = archive;
      RAROpenArchiveDataEx data{};
      data.ArcNameW = name.data();
      data.OpenMode = kRarOpenExtract;
      data.CmtBuf = comment.get();
      data.CmtBufSize = 16384;
      if (HANDLE h = open(&data)) {
        // A handle alone does not mean that the archive is usable, so the loop starts from the
        // result stored in the record.
        int last = data.OpenResult;
        while (last == kRarSuccess) {
          RARHeaderData header{};
          last = read(h, &header);
          // A failed extraction leaves the loop with last still at kRarSuccess. The test after the
          // loop then sees no kRarEndArchive and reports failure.
          if (last == kRarSuccess && process(h, kRarExtract, folder.c_str(), nullptr) != kRarSuccess) break;
        }
        close(h);
        ok = last == kRarEndArchive;
      }
    }
    FreeLibrary(lib);
  }
  // A half-filled folder must not stay: CreateYcmsLut takes the existence of the yCMS folder as
  // proof that yCMS is installed. Whatever was in the folder before goes too.
  if (!ok) DeleteFolderTree(folder);
  return ok;
}

void DeleteFolderTree(const std::wstring& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& isLink) {
  WIN32_FIND_DATAW fd{};
  // On Windows "*.*" also matches names without a dot.
  HANDLE find = FindFirstFileW((WithSlash(folder) + L"*.*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = WithSlash(folder) + name;
      const bool link = isLink ? isLink(fd) : (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Read-only files and folders cannot be deleted, so the attribute is cleared first.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A link to a folder is removed as a link: what it points to is not ours.
      if (dir && !link) DeleteFolderTree(path, isLink);
      // For a link this removes the link itself. Results are not checked: a file in use stays, and
      // so do the folders above it.
      if (dir) RemoveDirectoryW(path.c_str());
      else DeleteFileW(path.c_str());
    } while (FindNextFileW(find, &fd));
    // The search handle keeps the folder open and has to be closed before the folder itself can be
    // removed.
    FindClose(find);
  }
  SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(folder.c_str());
}

bool IsWindows64Bit() {
  // A setup with 0 or 1 overrides the system; -1 asks it.
  const int forced = YcmsSetup().architecture;
  if (forced >= 0) return forced == 1;
  using Proc = void(WINAPI*)(SYSTEM_INFO*);
  // GetNativeSystemInfo describes the real system even to a 32-bit process, where GetSystemInfo
  // would report a 32-bit one.
  auto get = reinterpret_cast<Proc>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo"));
  if (!get) return false;
  SYSTEM_INFO info{};
  get(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

std::wstring GetAppDataFolder() {
  const TYcmsSetup setup = YcmsSetup();
  if (!setup.appDataFolder.empty()) return WithSlash(setup.appDataFolder);
  using Proc = BOOL(WINAPI*)(HWND, wchar_t*, int, BOOL);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  auto get = shell ? reinterpret_cast<Proc>(GetProcAddress(shell, "SHGetSpecialFolderPathW")) : nullptr;
  wchar_t buf[MAX_PATH + 1] = {};
  std::wstring r;
  // TRUE asks the shell to create the folder if it does not exist. On failure the result stays
  // empty, and CreateYcmsLut then does without this folder.
  if (get && get(nullptr, buf, CSIDL_APPDATA, TRUE)) r = WithSlash(buf);
  if (shell) FreeLibrary(shell);
  return r;
}

bool CreateFolderPath(const std::wstring& path) {
  // Only the part before the last backslash is created: "C:\a\b\" makes a and then b, while
  // "C:\a\b" makes only a. The recursion climbs until it meets an existing folder and creates the
  // levels on its way back; a path without a backslash ends it with false.
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return false;
  const std::wstring folder = path.substr(0, slash);
  if (folder.empty()) return false;
  if (FolderExists(folder)) return true;
  if (!CreateFolderPath(folder)) return false;
  return CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
}

// ---------------------------------------------------------------------------------------------
// The road for one device

bool TFRaveloSettings::CreateYcmsLut(IFolder* device) {
  // The method works in stages: build the control text, look for a 3D LUT already made from it,
  // find or install yCMS, run it and check the file. It returns true only when a 3D LUT with
  // exactly this control text is in place.
  const std::wstring displayName = device->GetName();
  auto text = [&](const char* id) {
    auto v = ZetCast<IStringValue>(device->FindValue(id, true));
    return v ? v->GetValue() : std::wstring();
  };
  auto box = [&](const std::wstring& message, const wchar_t* caption, UINT flags) {
    return Prompts().Message(Handle(), message, caption, flags);
  };
  const std::wstring c3 = L"You've chosen to calibrate the display " + Quoted(displayName) +
                          L" by using yCMS.\r\n\r\nFor that to work you need to provide gamut (and optionally "
                          L"grayscale) measurements.";
  // c5 and c6 show their message and return false, so a failing step can leave the method with one
  // return statement.
  auto c5 = [&](const std::wstring& reason = {}) {
    box(L"Downloading yCMS failed." + reason, L"Error...", MB_ICONERROR | MB_OK);
    return false;
  };
  auto c6 = [&] {
    box(L"Creating the 3DLUT for the display " + Quoted(displayName) + L" failed.", L"Error...", MB_ICONERROR | MB_OK);
    return false;
  };
  const std::wstring gamut = text("gamutMeasurements");
  if (gamut.empty()) {
    box(c3, L"Error...", MB_ICONWARNING | MB_OK);
    return false;
  }
  // The depth is 8 unless the lower bit depth is switched on; then the stored depth counts, or 7
  // when there is none.
  int bitDepth = 8;
  auto lower = ZetCast<IBooleanValue>(FSettings->FindValue("3dlutLowerBitdepth", true));
  auto depth = ZetCast<IIntegerValue>(FSettings->FindValue("3dlutBitdepth", true));
  if (lower && lower->GetValue()) bitDepth = depth ? depth->GetValue() : 7;
  std::string control;
  if (!BuildYcmsControlText(gamut, text("gammaMeasurements"), bitDepth, control)) {
    box(c3, L"Error...", MB_ICONWARNING | MB_OK);
    return false;
  }
  // The id goes into a search mask, a file name and a command line.
  const std::string id = device->GetID();
  if (!PlainDeviceId(id)) return c6();
  const std::wstring wid = AnsiToWide(id);
  // The id stands between the name and the extension, as in "Den.ABC1234.3dlut", so the mask below
  // finds the file even after the display was renamed.
  const std::wstring lutName = SafeFileName(displayName) + L"." + wid + L".3dlut";

  const TYcmsSetup setup = YcmsSetup();
  const std::wstring program = setup.programFolder.empty() ? ExeFolder() : WithSlash(setup.programFolder);
  const std::wstring appData = GetAppDataFolder();
  const std::wstring appRavelo = appData.empty() ? std::wstring() : appData + L"Ravelo\\";

  // An earlier 3D LUT of this device, possibly under an older display name.
  std::wstring found;
  // The program folder is searched first, and the first folder with a match ends the search.
  for (const std::wstring& folder : {program, appRavelo}) {
    if (folder.empty() || !found.empty()) continue;
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW((folder + L"*." + wid + L".3dlut").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    found = folder + fd.cFileName;
    FindClose(h);
    // A failed rename does no harm: found keeps the old name and the file is used under it.
    if (!SameNoCaseW(fd.cFileName, lutName) && MoveFileW(found.c_str(), (folder + lutName).c_str()))
      found = folder + lutName;
  }
  // A 3D LUT carries the control text it was made from in its header. Equal texts mean that
  // measurements and bit depth are unchanged.
  auto upToDate = [&](const std::wstring& path) {
    std::string header;
    bool pq = false;
    return Check3dlutFile(path, false, header, pq).empty() && SameNoCaseA(header, control);
  };
  // Leaving here spares the user the question about the download, as yCMS is not needed.
  if (!found.empty() && upToDate(found)) return true;

  std::wstring work = appRavelo;
  // Whether the program folder can be written to is found out by creating a file there. If that
  // fails, work remains the folder under the application data.
  const std::wstring test = program + L"$writetest$";
  HANDLE probe = CreateFileW(test.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    DeleteFileW(test.c_str());
    work = program;
  }
  if (work.empty()) return c6();
  // An existing file is replaced where it lies, even if new files would go to another folder.
  const std::wstring lutPath = found.empty() ? work + lutName : found;
  std::wstring ycms = program + L"yCMS";
  // yCMS is looked for beside the program and then under the application data. If neither has it,
  // it is to be installed in the work folder.
  if (!FolderExists(ycms)) ycms = FolderExists(appRavelo + L"yCMS") ? appRavelo + L"yCMS" : work + L"yCMS";
  // The result is not tested; without the folder, creating the files below fails and is reported
  // there.
  CreateFolderPath(work);

  if (!FolderExists(ycms)) {
    if (box(L"The external software \"yCMS\" is needed to calibrate the display " + Quoted(displayName) +
                L".\r\n\r\nDo you want Ravelo to download and install yCMS now?",
            L"\"Question...", MB_ICONQUESTION | MB_YESNO) != IDYES)
      return false;
    const bool x64 = IsWindows64Bit();
    // Digest and download address follow the same x64 flag and have to be changed together.
    const std::string digest = x64 ? setup.digestX64 : setup.digestX86;
    const std::wstring archive = ycms + L".rar";
    // Without a configured digest nothing downloaded could be trusted. The user is told which
    // setting is missing, so that whoever set the program up can add it.
    std::wstring missing;
    if (setup.server.empty()) missing += L"\r\n\"yCMSServer\": the address of the download server";
    if (digest.empty())
      missing += x64 ? L"\r\n\"yCMSDigestX64\": the SHA-256 digest of the 64-bit archive"
                     : L"\r\n\"yCMSDigestX86\": the SHA-256 digest of the 32-bit archive";
    if (!missing.empty())
      return c5(L"\r\n\r\nNot set under HKEY_CURRENT_USER\\" + AnsiToWide(kSetupKey) + L":" + missing);
    TDownloadRec rec{setup.server + (x64 ? L"/ravelo.x64.php" : L"/ravelo.x86.php"), archive, setup.timeoutMs};
    if (RunBehindProgressAlert(Handle(), L"Downloading yCMS...", L"Please wait while Ravelo is downloading yCMS...", 1,
                               DownloadYCmsThread, &rec) != 1) {
      DeleteFileW(archive.c_str());
      return c5();
    }
    // The digest is compared before the archive is opened by the unpacking library. FileSha256
    // gives an empty string for an unreadable file, which cannot equal the digest that was found
    // non-empty above.
    if (!SameNoCaseA(FileSha256(archive), digest)) {
      DeleteFileW(archive.c_str());
      return c5();
    }
    const std::wstring unrar = setup.unrarPath.empty() ? ExeFolder() + L"unrar.dll" : setup.unrarPath;
    const bool unpacked = ExtractRarArchive(archive, ycms, unrar);
    // The archive is not needed again, whether unpacking worked or not.
    DeleteFileW(archive.c_str());
    if (!unpacked) return c5();
  }

  const std::wstring controlFile = lutPath + L".txt";
  HANDLE file = CreateFileW(controlFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return c6();
  DWORD written = 0;
  // A full disk can cut the text short, and yCMS must not run on half of it, so the written count
  // is compared too.
  const bool complete = WriteFile(file, control.data(), static_cast<DWORD>(control.size()), &written, nullptr) &&
                        written == control.size();
  CloseHandle(file);
  if (!complete) {
    DeleteFileW(controlFile.c_str());
    return c6();
  }

  // CreateProcessW may write into the command line, so it gets this modifiable string.
  std::wstring commandLine = Quoted(ycms + L"\\yCMS.exe") + L" " + Quoted(controlFile) + L" " + Quoted(lutPath);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // The exit code is not looked at. If the process cannot start, the code runs on, and the check
  // at the end decides from the file alone.
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, ycms.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    WaitBehindProgressAlert(Handle(), L"Creating 3DLUT...", L"Please wait while yCMS is creating the 3DLUT...", 1,
                            pi.hProcess);
    CloseHandle(pi.hProcess);
  }
  // This has to follow the wait, since yCMS gets the file by its path.
  DeleteFileW(controlFile.c_str());
  // Only a 3D LUT made from this control text counts: one that yCMS did not write (or an old one
  // it left) is not what the measurements ask for.
  if (!upToDate(lutPath)) return c6();
  return true;
}
