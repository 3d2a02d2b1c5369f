#include "flReportFile.h"

#include <commdlg.h>
#include <shlobj.h>

#include <cstring>
#include <string_view>

#include "flBase.h"
#include "zetStrings.h"

namespace {

const std::wstring kCrLf = L"\r\n";
constexpr std::string_view kReportStart = "\r\ndate/time";
constexpr std::string_view kFirstReport = "date/time";

DWORD g_openWait = 5000;

bool DefaultSaveDialog(HWND owner, const std::wstring& title, const std::wstring& proposedName,
                       const std::wstring& initialFolder, std::wstring& chosen) {
  wchar_t file[260] = {};
  proposedName.copy(file, 259);
  static const wchar_t filter[] = L"*.txt\0*.txt\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = initialFolder.c_str();
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOREADONLYRETURN;
  if (!GetSaveFileNameW(&ofn)) return false;
  chosen = file;
  return true;
}

TSaveFileDialog g_saveDialog = DefaultSaveDialog;

bool DefaultWriter(HANDLE file, const char* data, size_t size) {
  DWORD written = 0;
  return size <= 0xFFFFFFFFu && WriteFile(file, data, DWORD(size), &written, nullptr) && written == size;
}

TReportFileWriter g_writer = DefaultWriter;

std::wstring TrimControls(const std::wstring& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= 32) ++a;
  while (b > a && s[b - 1] <= 32) --b;
  return s.substr(a, b - a);
}

// The file opened for reading and writing, unshared. Another saver holding it (another crashing
// thread or process) is waited for a while, so that its report does not push ours out.
HANDLE OpenReportFile(const std::wstring& path) {
  const DWORD start = GetTickCount();
  for (;;) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - start >= g_openWait)
      return f;
    Sleep(50);
  }
}

size_t FindBack(std::string_view hay, std::string_view needle, size_t before) {
  if (needle.size() > hay.size() || before < needle.size()) return std::string_view::npos;
  return hay.rfind(needle, before - needle.size());
}

// Merges the newest earlier report of the same crash into the new one (its count) and cuts it
// out of the content. Returns the content's new size.
size_t MergeDuplicate(char* content, size_t size, const std::string& pattern, std::wstring& report) {
  const std::string_view all(content, size);
  size_t searchEnd = size;
  for (;;) {
    const size_t hit = FindBack(all, pattern, searchEnd);
    if (hit == std::string_view::npos) return size;
    searchEnd = hit + pattern.size() - 1;  // the next hit lies before this one
    size_t start;
    const size_t prev = hit == 0 ? std::string_view::npos : all.rfind(kReportStart, hit - 1);
    if (prev != std::string_view::npos) {
      start = prev + 2;
    } else if (all.substr(0, kFirstReport.size()) == kFirstReport) {
      start = 0;
    } else {
      continue;
    }
    const size_t next = all.find(kReportStart, hit);
    const size_t end = next == std::string_view::npos ? size : next + 2;
    const std::wstring old = Utf8ToUtf16(all.substr(start, end - start));
    bool same = true;
    for (const wchar_t* field : {L"executable", L"current module", L"exception class", L"version"})
      same = same && HeaderFieldEquals(old, report, field);
    if (same && ReportHeaderField(old, L"version").empty())
      for (const wchar_t* field : {L"exec. date/time", L"module date/time"})
        same = same && HeaderFieldEquals(old, report, field);
    if (!same) continue;
    uint64_t count = 1;
    const std::wstring oldCount = ReportHeaderField(old, L"count");
    if (!oldCount.empty()) {
      count = 0;
      for (wchar_t c : oldCount) {
        if (c < L'0' || c > L'9' || count > 1000000000) {
          count = 1;
          break;
        }
        count = count * 10 + uint64_t(c - L'0');
      }
    }
    InsertHeaderField(report, L"count", L"callstack crc", std::to_wstring(count + 1));
    std::memmove(content + start, content + end, size - end);
    return size - (end - start);
  }
}

// Drops the oldest reports until less than three quarters of the limit are left.
size_t TrimOldReports(char* content, size_t size, uint32_t limit) {
  const size_t keep = limit - limit / 4;
  const std::string_view all(content, size);
  for (size_t from = 0;;) {
    const size_t hit = all.find(kReportStart, from);
    if (hit == std::string_view::npos) return size;
    if (size - hit < keep) {
      const size_t cut = hit + 2;
      std::memmove(content, content + cut, size - cut);
      return size - cut;
    }
    from = hit + 1;
  }
}

enum class TWriteResult { written, failed, busy };

// Appends the bytes behind size; a failed write cuts the file back to size, as it was.
bool AppendWhole(HANDLE f, uint64_t size, const std::string& bytes) {
  LARGE_INTEGER pos;
  pos.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(f, pos, nullptr, FILE_BEGIN)) return false;
  if (g_writer(f, bytes.data(), bytes.size()) && SetEndOfFile(f)) return true;
  if (SetFilePointerEx(f, pos, nullptr, FILE_BEGIN)) SetEndOfFile(f);
  return false;
}

// Changed content is written aside first and takes the file's place only once it is there
// whole, so that a failed write (a full disk) leaves the file as it was. Closes f.
TWriteResult ReplaceWhole(HANDLE f, const std::wstring& path, const std::string& content) {
  const std::wstring aside = path + L".new";
  HANDLE a = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool whole = false;
  if (a != INVALID_HANDLE_VALUE) {
    whole = g_writer(a, content.data(), content.size()) && FlushFileBuffers(a);
    CloseHandle(a);
  }
  // The file must be closed before another can take its place.
  CloseHandle(f);
  if (whole && MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return TWriteResult::written;
  const DWORD error = GetLastError();
  if (a != INVALID_HANDLE_VALUE) DeleteFileW(aside.c_str());
  return whole && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) ? TWriteResult::busy
                                                                                     : TWriteResult::failed;
}

// Merges a duplicate, trims the oldest reports and writes the report into the open file f,
// which it closes.
TWriteResult WriteReport(HANDLE f, const std::wstring& path, std::wstring& report, IFLSettings& settings) {
  LARGE_INTEGER fileSize{};
  GetFileSizeEx(f, &fileSize);
  const uint64_t oldSize = uint64_t(fileSize.QuadPart);
  const bool append = settings.GetAppendBugReports();
  // Without appending the new report alone replaces what the file holds.
  bool replace = !append && oldSize > 0;
  std::string kept;
  if (append && oldSize > 0) {
    std::string key;
    const std::wstring crc = ReportHeaderField(report, L"callstack crc");
    if (crc.size() == 31) {
      const bool isException = !ReportHeaderField(report, L"exception class").empty();
      const bool merge = isException ? settings.GetNoDupExcepts() : settings.GetNoDupFreezes();
      const TFLDupDef def = isException ? settings.GetDupExceptDef() : settings.GetDupFreezeDef();
      if (merge) key = Utf16ToUtf8(def == ddExceptAddrIdentical ? crc.substr(0, 9)
                                   : def == ddCrashStackIdentical ? crc.substr(0, 20)
                                                                  : crc);
    }
    const uint32_t limit = settings.GetBugReportFileSize();
    const bool trim = limit > 0 && limit < oldSize;
    HANDLE map = (!key.empty() || trim) && oldSize < (uint64_t(1) << 31)
                     ? CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr)
                     : nullptr;
    if (map) {
      if (const auto* view = static_cast<const char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0))) {
        std::string content(view, size_t(oldSize));
        UnmapViewOfFile(view);
        size_t size = content.size();
        if (!key.empty()) size = MergeDuplicate(content.data(), size, ": " + key, report);
        if (trim) size = TrimOldReports(content.data(), size, limit);
        if (size < content.size()) {
          content.resize(size);
          kept = std::move(content);
          replace = true;
        }
      }
      CloseHandle(map);
    }
  }
  const std::string bytes = Utf16ToUtf8(report) + "\r\n\r\n";
  if (replace) return ReplaceWhole(f, path, kept + bytes);
  const bool ok = AppendWhole(f, append ? oldSize : 0, bytes);
  CloseHandle(f);
  return ok ? TWriteResult::written : TWriteResult::failed;
}

}  // namespace

std::wstring ReportHeaderField(const std::wstring& bugReport, const std::wstring& name) {
  const size_t at = bugReport.find(kCrLf + name);
  if (at == std::wstring::npos) return {};
  size_t end = bugReport.find(kCrLf, at + 2);
  if (end == std::wstring::npos) end = bugReport.size();
  const size_t colon = bugReport.find(L':', at + 2);
  if (colon == std::wstring::npos || colon >= end) return {};
  return TrimControls(bugReport.substr(colon + 1, end - colon - 1));
}

std::wstring ReportSection(const std::wstring& bugReport, const std::wstring& name) {
  const std::wstring head = kCrLf + kCrLf + name + L":";
  const size_t at = bugReport.find(head);
  if (at == std::wstring::npos) return {};
  const size_t body = at + head.size();
  const size_t end = bugReport.find(kCrLf + kCrLf, body);
  return bugReport.substr(body, end == std::wstring::npos ? std::wstring::npos : end - body);
}

void InsertHeaderField(std::wstring& bugReport, const std::wstring& name, const std::wstring& afterName,
                       const std::wstring& value) {
  const size_t at = bugReport.find(kCrLf + afterName);
  if (at == std::wstring::npos) return;
  const size_t lineStart = at + 2;
  const size_t end = bugReport.find(kCrLf, lineStart);
  if (end == std::wstring::npos) return;
  const size_t colon = bugReport.find(L':', lineStart);
  if (colon == std::wstring::npos || colon > end) return;
  std::wstring padded = name;
  if (padded.size() < colon - lineStart) padded.resize(colon - lineStart, L' ');
  bugReport.insert(end, kCrLf + padded + L": " + value);
}

bool HeaderFieldEquals(const std::wstring& report1, const std::wstring& report2, const std::wstring& name) {
  return ReportHeaderField(report1, name) == ReportHeaderField(report2, name);
}

bool EnsureFolderExists(const std::wstring& filePath) {
  std::wstring path = filePath;
  for (int depth = 0; depth < 64; ++depth) {
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return false;
    const std::wstring folder = path.substr(0, slash);
    const DWORD attr = GetFileAttributesW(folder.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder.find(L'\\') != std::wstring::npos && !EnsureFolderExists(folder)) return false;
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  }
  return false;
}

std::wstring BugReportFallbackPath(HMODULE module, const std::wstring& bareName) {
  const std::wstring program = GetModulePathName(nullptr);
  std::wstring fallback =
      L"%userappdata%\\" + StripFileExt(program.substr(program.rfind(L'\\') + 1)) + L"\\" + bareName;
  ExpandReportVariables(module, fallback, {}, {}, {}, {}, true);
  for (size_t i = 2; i < fallback.size(); ++i)
    if (fallback[i] == L':') fallback[i] = L'.';
  return fallback;
}

bool SaveBugReportFile(const std::wstring& fileName, const std::wstring& bugReport, HWND parentWnd,
                       const ZetPtr<IFLSettings>& settings, bool autoSave) {
  if (bugReport.empty() || !settings) return false;
  const std::wstring bugRepFile = settings->GetBugReportFile();
  std::wstring path = fileName;
  if (path.empty()) {
    if (autoSave) {
      path = MakeAbsolutePath(bugRepFile);
    } else {
      if (IsLoaderLocked(250)) {
        MessageBeep(0);
        return false;
      }
      const size_t slash = bugRepFile.rfind(L'\\');
      const std::wstring proposed = slash == std::wstring::npos ? bugRepFile : bugRepFile.substr(slash + 1);
      std::wstring folder;
      if (slash != std::wstring::npos) folder = MakeAbsolutePath(bugRepFile.substr(0, slash + 1));
      else folder = GetShellFolder(CSIDL_DESKTOPDIRECTORY, false);
      if (!g_saveDialog(parentWnd, settings->GetSaveBtnCaption(), proposed, folder, path)) return false;
    }
  }
  // A saver that takes the file between our close and the replacement makes our new content
  // stale: then we start over with the file as that saver left it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring opened = path;
    EnsureFolderExists(opened);
    HANDLE f = OpenReportFile(opened);
    if (f == INVALID_HANDLE_VALUE && bugRepFile.find(L'\\') == std::wstring::npos) {
      opened = BugReportFallbackPath(settings->Module(), bugRepFile);
      EnsureFolderExists(opened);
      f = OpenReportFile(opened);
    }
    if (f == INVALID_HANDLE_VALUE) return false;
    std::wstring report = bugReport;
    const TWriteResult result = WriteReport(f, opened, report, *settings);
    if (result == TWriteResult::busy) continue;
    const bool ok = result == TWriteResult::written;
    if (ok && fileName.empty() && autoSave)
      if (auto* mark = dynamic_cast<IFLSavedMark*>(settings.get())) mark->SetMailWasSaved(true);
    return ok;
  }
  return false;
}

void SetSaveFileDialog(TSaveFileDialog dialog) { g_saveDialog = dialog ? dialog : DefaultSaveDialog; }

void SetReportFileOpenWait(DWORD ms) { g_openWait = ms; }

void SetReportFileWriter(TReportFileWriter writer) { g_writer = writer ? writer : DefaultWriter; }
