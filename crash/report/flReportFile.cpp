#include "flReportFile.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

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

// A writer holds the file alone; a reader shares it with other readers only, so that no saver
// changes it while it is read.
HANDLE DefaultOpener(const std::wstring& path, DWORD access, DWORD disposition) {
  const DWORD share = access & (GENERIC_WRITE | DELETE) ? 0 : FILE_SHARE_READ;
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TReportFileOpener g_opener = DefaultOpener;

std::wstring TrimControls(const std::wstring& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= 32) ++a;
  while (b > a && s[b - 1] <= 32) --b;
  return s.substr(a, b - a);
}

// The file opened for reading and writing, unshared (or only for reading, kept from writers).
// Another saver holding it (another crashing thread or process) is waited for a while, so that
// its report does not push ours out.
// Without `wait` it looks once.
HANDLE OpenReportFile(const std::wstring& path, DWORD disposition = OPEN_ALWAYS,
                      DWORD access = GENERIC_READ | GENERIC_WRITE, bool wait = true) {
  const DWORD start = GetTickCount();
  for (;;) {
    HANDLE f = g_opener(path, access, disposition);
    if (f != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || !wait ||
        GetTickCount() - start >= g_openWait)
      return f;
    Sleep(10);
  }
}

// The open report file, closed when the save ends, also by a throw or a fault that lands past
// it: a handle left open and unshared would keep every later save out.
using TOpenFile = TNotedHandle;

size_t FindBack(std::string_view hay, std::string_view needle, size_t before) {
  if (needle.size() > hay.size() || before < needle.size()) return std::string_view::npos;
  return hay.rfind(needle, before - needle.size());
}

// A header value, also on the report's first line (where "date/time" stands).
std::wstring HeaderValue(const std::wstring& report, const std::wstring& name) {
  if (report.compare(0, name.size(), name) == 0) return ReportHeaderField(kCrLf + report, name);
  return ReportHeaderField(report, name);
}

// Two reports of one occurrence of an exception: the same time and exception number, in the
// same process.
bool SameOccurrence(const std::wstring& old, const std::wstring& report) {
  for (const wchar_t* field : {L"date/time", L"exception number"}) {
    const std::wstring value = HeaderValue(report, field);
    if (value.empty() || value != HeaderValue(old, field)) return false;
  }
  return HeaderValue(report, L"process id") == HeaderValue(old, L"process id");
}

// What the user typed into the send, save or print assistant: header lines and own sections.
constexpr const wchar_t* kTypedHeaderLines[] = {L"contact name", L"contact email"};
constexpr const wchar_t* kTypedSections[] = {L"error details", L"reproducible"};

// Each earlier occurrence's typed lines are kept in a section of their own, titled with that
// occurrence's time: the user's contact lines and answers indented, so that no reader takes them
// for the report's own fields (nor a line of them for the start of a report).
constexpr std::wstring_view kEarlierTyped = L"\r\n\r\ntyped at the occurrence of ";

void TrimLineBreaks(std::wstring& s) {
  while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n')) s.pop_back();
}

// The report's own typed lines as the body of such a section; empty when it has none.
std::wstring TypedBlockBody(const std::wstring& report) {
  std::wstring body;
  for (const wchar_t* name : kTypedHeaderLines) {
    if (ReportHeaderField(report, name).empty()) continue;
    const size_t at = report.find(kCrLf + name) + 2;
    body += L"\r\n  " + report.substr(at, report.find(kCrLf, at) - at);
  }
  for (const wchar_t* name : kTypedSections) {
    std::wstring text = ReportSection(report, name);
    TrimLineBreaks(text);
    if (text.empty()) continue;
    body += L"\r\n  " + std::wstring(name) + L":";
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(kCrLf, at);
      if (end == std::wstring::npos) end = text.size();
      if (end > at) body += L"\r\n    " + text.substr(at, end - at);
      at = end + 2;
    }
  }
  return body;
}

// The sections of earlier occurrences' typed lines that the report carries, oldest first.
std::vector<std::wstring> EarlierTypedBlockList(const std::wstring& report) {
  std::vector<std::wstring> blocks;
  for (size_t at = report.find(kEarlierTyped); at != std::wstring::npos; at = report.find(kEarlierTyped, at + 2)) {
    const size_t end = report.find(L"\r\n\r\n", at + 4);
    std::wstring block = report.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    TrimLineBreaks(block);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::wstring EarlierTypedBlocks(const std::wstring& report) {
  std::wstring blocks;
  for (const std::wstring& block : EarlierTypedBlockList(report)) blocks += block;
  return blocks;
}

// The report's own typed lines as the section that a merge into a later occurrence makes of them;
// empty when it has none.
std::wstring OwnTypedBlock(const std::wstring& report) {
  const std::wstring own = TypedBlockBody(report);
  return own.empty() ? own : std::wstring(kEarlierTyped) + HeaderValue(report, L"date/time") + L":" + own;
}

// The old report's own typed lines become the new one's when it has none of its own.
void MoveTypedLines(const std::wstring& old, std::wstring& report) {
  size_t headerEnd = report.find(L"\r\n\r\n");
  if (headerEnd == std::wstring::npos) headerEnd = report.size();
  for (const wchar_t* name : kTypedHeaderLines) {
    const size_t at = old.find(kCrLf + name);
    if (at == std::wstring::npos || ReportHeaderField(old, name).empty()) continue;
    size_t end = old.find(kCrLf, at + 2);
    if (end == std::wstring::npos) end = old.size();
    const std::wstring line = old.substr(at, end - at);
    report.insert(headerEnd, line);
    headerEnd += line.size();
  }
  for (const wchar_t* name : kTypedSections) {
    std::wstring body = ReportSection(old, name);
    TrimLineBreaks(body);
    if (body.empty()) continue;
    TrimLineBreaks(report);
    report += kCrLf + kCrLf + name + L":" + body;
  }
}

// Nothing a user typed for a crash is lost when it comes again. The new report keeps its own
// words; a new save of the same occurrence without any takes over those of the report it
// replaces. At a later occurrence the earlier user's words go with that user's contact lines
// into a section of their own, dated with the occurrence they were typed at, beside those that
// earlier merges kept: they are never the later occurrence's own.
void KeepTypedLines(const std::wstring& old, std::wstring& report) {
  std::wstring blocks = EarlierTypedBlocks(old);
  const std::wstring oldOwn = TypedBlockBody(old);
  if (!oldOwn.empty()) {
    const std::wstring newOwn = TypedBlockBody(report);
    if (SameOccurrence(old, report)) {
      if (newOwn.empty()) MoveTypedLines(old, report);
    } else if (oldOwn != newOwn) {
      blocks += OwnTypedBlock(old);
    }
  }
  if (blocks.empty()) return;
  TrimLineBreaks(report);
  report += blocks;
}

// The crashes a report counts: 1 without a count line or with one that is no number.
uint64_t CrashCount(const std::wstring& report) {
  const std::wstring text = ReportHeaderField(report, L"count");
  uint64_t count = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9' || count > 1000000000) return 1;
    count = count * 10 + uint64_t(c - L'0');
  }
  return count > 0 ? count : 1;
}

void SetCrashCount(std::wstring& report, uint64_t count) {
  const size_t at = ReportHeaderField(report, L"count").empty() ? std::wstring::npos : report.find(kCrLf + L"count");
  if (at == std::wstring::npos) return InsertHeaderField(report, L"count", L"callstack crc", std::to_wstring(count));
  const size_t colon = report.find(L':', at + 2);
  size_t end = report.find(kCrLf, at + 2);
  if (end == std::wstring::npos) end = report.size();
  report.replace(colon + 1, end - colon - 1, L" " + std::to_wstring(count));
}

void RemoveCrashCount(std::wstring& report) {
  if (ReportHeaderField(report, L"count").empty()) return;
  const size_t at = report.find(kCrLf + L"count");
  size_t end = report.find(kCrLf, at + 2);
  if (end == std::wstring::npos) end = report.size();
  report.erase(at, end - at);
}

// A merged report names the occurrences it took in, one a line, in a section of its own after
// everything else: a report that went out while a save merged it into a newer report of its
// crash is known there, and its part leaves that report once it is delivered (TakeOutDelivered).
// The newest kMaxEarlierOccurrences are kept; an occurrence beyond them is only counted.
constexpr std::wstring_view kEarlierOccurrences = L"\r\n\r\nearlier occurrences:";
constexpr size_t kMaxEarlierOccurrences = 32;
// What is read of such a section in a file: a longer one comes from elsewhere.
constexpr size_t kMaxEarlierRead = 256;

// The occurrence's line in that section; empty for a report without a time or an exception
// number, which cannot be told from another occurrence.
std::wstring OccurrenceLine(const std::wstring& report) {
  const std::wstring time = HeaderValue(report, L"date/time"), number = HeaderValue(report, L"exception number");
  if (time.empty() || number.empty()) return {};
  const std::wstring process = HeaderValue(report, L"process id");
  return time + L", exception number " + number + (process.empty() ? L"" : L", process id " + process);
}

// Cuts the section out of the report; its lines, oldest first.
std::vector<std::wstring> TakeEarlierOccurrences(std::wstring& report) {
  std::vector<std::wstring> lines;
  const size_t at = report.find(kEarlierOccurrences);
  if (at == std::wstring::npos) return lines;
  const size_t body = at + kEarlierOccurrences.size();
  size_t end = report.find(L"\r\n\r\n", body);
  if (end == std::wstring::npos) end = report.size();
  for (size_t line = body; line < end;) {
    size_t next = report.find(kCrLf, line + 2);
    if (next == std::wstring::npos || next > end) next = end;
    const std::wstring text = TrimControls(report.substr(line, next - line));
    if (!text.empty() && lines.size() < kMaxEarlierRead) lines.push_back(text);
    line = next;
  }
  report.erase(at, end - at);
  return lines;
}

void PutEarlierOccurrences(std::wstring& report, std::vector<std::wstring> lines) {
  if (lines.empty()) return;
  if (lines.size() > kMaxEarlierOccurrences) lines.erase(lines.begin(), lines.end() - kMaxEarlierOccurrences);
  TrimLineBreaks(report);
  report += kEarlierOccurrences;
  for (const std::wstring& line : lines) report += L"\r\n  " + line;
}

bool Holds(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The occurrences that the new report takes in as it takes the old one's place: the old one's
// own and those it took in, and those the new one brings (from a fallback file's merges). Cuts
// the section out of both.
std::vector<std::wstring> JoinedOccurrences(std::wstring& old, std::wstring& report) {
  std::vector<std::wstring> lines = TakeEarlierOccurrences(old);
  const std::vector<std::wstring> own = TakeEarlierOccurrences(report);
  lines.push_back(OccurrenceLine(old));
  lines.insert(lines.end(), own.begin(), own.end());
  const std::wstring self = OccurrenceLine(report);
  std::vector<std::wstring> joined;
  for (const std::wstring& line : lines)
    if (!line.empty() && line != self && !Holds(joined, line)) joined.push_back(line);
  return joined;
}

// Cuts the typed-lines section `block` out of the report; false when it does not carry it.
bool CutTypedBlock(std::wstring& report, const std::wstring& block) {
  for (size_t at = report.find(block); at != std::wstring::npos; at = report.find(block, at + 1)) {
    const size_t end = at + block.size();
    if (end == report.size() || report.compare(end, 4, L"\r\n\r\n") == 0) {
      report.erase(at, block.size());
      return true;
    }
  }
  return false;
}

// A delivered report that a save merged into a newer report of its crash after the send took it
// (another program's crash, while the send ran) leaves that report again: its count, the
// occurrences it had taken in itself and the typed lines that came with it all went out. The
// newer report keeps its own occurrence and what else it took in, for the next send. False
// when `merged` did not take the delivered report in.
bool TakeOutDelivered(std::wstring& merged, const std::wstring& delivered) {
  std::wstring sent = delivered;
  const std::vector<std::wstring> sentEarlier = TakeEarlierOccurrences(sent);
  const std::wstring line = OccurrenceLine(sent);
  std::wstring rest = merged;
  std::vector<std::wstring> earlier = TakeEarlierOccurrences(rest);
  if (line.empty() || !Holds(earlier, line)) return false;
  earlier.erase(std::remove_if(earlier.begin(), earlier.end(),
                               [&](const std::wstring& l) { return l == line || Holds(sentEarlier, l); }),
                earlier.end());
  std::vector<std::wstring> blocks = EarlierTypedBlockList(sent);
  blocks.push_back(OwnTypedBlock(sent));
  for (const std::wstring& block : blocks)
    if (!block.empty()) CutTypedBlock(rest, block);
  const uint64_t had = CrashCount(rest), went = CrashCount(sent);
  if (had > went + 1) SetCrashCount(rest, had - went);
  else RemoveCrashCount(rest);
  PutEarlierOccurrences(rest, std::move(earlier));
  merged = std::move(rest);
  return true;
}

// The report holds nothing that the delivered one did not carry: it is the delivered occurrence
// as a save wrote it again, the same or less (after TakeOutDelivered took another report's part
// out of it while the send ran).
bool DeliveredWhole(const std::wstring& report, const std::wstring& delivered) {
  std::wstring own = report, sent = delivered;
  const std::vector<std::wstring> ownEarlier = TakeEarlierOccurrences(own);
  const std::vector<std::wstring> sentEarlier = TakeEarlierOccurrences(sent);
  const std::wstring line = OccurrenceLine(own);
  if (line.empty() || line != OccurrenceLine(sent) || CrashCount(own) > CrashCount(sent)) return false;
  for (const std::wstring& l : ownEarlier)
    if (!Holds(sentEarlier, l)) return false;
  const std::vector<std::wstring> sentBlocks = EarlierTypedBlockList(sent);
  for (const std::wstring& block : EarlierTypedBlockList(own))
    if (!Holds(sentBlocks, block)) return false;
  const std::wstring typed = TypedBlockBody(own);
  return typed.empty() || typed == TypedBlockBody(sent);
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
    // The same crash saved again (a save button, then the automatic save) replaces the report
    // it was before and keeps its count: the count counts crashes, not saves. A report that
    // comes with a count of its own (from a fallback file's merges) adds the crashes it counted.
    const uint64_t count = CrashCount(old) + CrashCount(report) - (SameOccurrence(old, report) ? 1 : 0);
    std::wstring oldReport = old;
    std::vector<std::wstring> earlier = JoinedOccurrences(oldReport, report);
    KeepTypedLines(oldReport, report);
    if (count > 1) SetCrashCount(report, count);
    PutEarlierOccurrences(report, std::move(earlier));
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

bool SetPosition(HANDLE f, uint64_t pos) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(pos);
  return SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
}

// The file's new content keeps its first `from` bytes; `tail` follows them and ends the file.
// `before` holds the old bytes that tail overwrites. The file stays held all the while, so no
// other saver can come between, and a short write (a full disk) puts those bytes back and gives
// the file its old size: a failed write leaves the file as it was.
bool WriteTail(HANDLE f, uint64_t from, std::string_view tail, std::string_view before, uint64_t oldSize) {
  if (SetPosition(f, from) && g_writer(f, tail.data(), tail.size()) && SetEndOfFile(f)) return true;
  // The old bytes go back where they were, which takes no room that the disk lacks.
  if (SetPosition(f, from)) DefaultWriter(f, before.data(), std::min(before.size(), tail.size()));
  if (SetPosition(f, oldSize)) SetEndOfFile(f);
  return false;
}

// Reads size bytes from the file's start.
bool ReadAll(HANDLE f, size_t size, std::string& out) {
  out.assign(size, '\0');
  if (!SetPosition(f, 0)) return false;
  for (size_t at = 0; at < size;) {
    DWORD read = 0;
    const DWORD want = DWORD(std::min<size_t>(size - at, size_t(1) << 24));
    if (!ReadFile(f, out.data() + at, want, &read, nullptr) || read == 0) return false;
    at += read;
  }
  return true;
}

// Writes the new content from the first byte where it differs from the file's, read piece by
// piece; the old bytes that the new tail overwrites are kept, and a failed write puts them back.
bool WriteChangedFromFile(HANDLE f, std::string_view content, uint64_t oldSize) {
  std::string piece;
  size_t from = 0;
  for (const size_t common = size_t(std::min<uint64_t>(oldSize, content.size())); from < common;) {
    const size_t n = std::min<size_t>(common - from, 64 * 1024);
    piece.assign(n, '\0');
    DWORD read = 0;
    if (!SetPosition(f, from) || !ReadFile(f, piece.data(), DWORD(n), &read, nullptr) || read != n) return false;
    const size_t same = size_t(std::mismatch(piece.begin(), piece.end(), content.begin() + from).first - piece.begin());
    from += same;
    if (same < n) break;
  }
  const size_t overwritten = size_t(std::min<uint64_t>(oldSize - std::min<uint64_t>(oldSize, from), content.size() - from));
  std::string before(overwritten, '\0');
  DWORD read = 0;
  if (overwritten > 0 &&
      (!SetPosition(f, from) || !ReadFile(f, before.data(), DWORD(overwritten), &read, nullptr) || read != overwritten))
    return false;
  return WriteTail(f, from, content.substr(from), before, oldSize);
}

// Merges a duplicate, trims the oldest reports and writes the report into the open file f.
// written gets the report's own bytes as they now stand in the file.
bool WriteReport(HANDLE f, std::wstring& report, IFLSettings& settings, std::string& written) {
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(f, &fileSize)) return false;
  const uint64_t oldSize = uint64_t(fileSize.QuadPart);
  if (!settings.GetAppendBugReports()) {
    // The new report alone replaces what the file holds.
    written = Utf16ToUtf8(report) + "\r\n\r\n";
    return WriteChangedFromFile(f, written, oldSize);
  }
  if (oldSize > 0) {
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
    // One copy of the old content, read rather than mapped: a read error is an answer, not an
    // in-page fault. What a rewrite overwrites is read again from the file before it does.
    // Without the memory for the old content, its merge or its cut, the report is appended as
    // it came (with no count): a crash under memory pressure still gets its report. Nothing is
    // allocated once the rewrite writes, so the file is still whole then.
    try {
      std::string content;
      if ((!key.empty() || trim) && oldSize < (uint64_t(1) << 31) && ReadAll(f, size_t(oldSize), content)) {
        std::wstring merged = report;
        size_t size = content.size();
        if (!key.empty()) size = MergeDuplicate(content.data(), size, ": " + key, merged);
        if (trim) size = TrimOldReports(content.data(), size, limit);
        if (size < content.size()) {
          content.resize(size);
          written = Utf16ToUtf8(merged) + "\r\n\r\n";
          content += written;
          return WriteChangedFromFile(f, content, oldSize);
        }
      }
    } catch (const std::bad_alloc&) {
    }
  }
  written = Utf16ToUtf8(report) + "\r\n\r\n";
  return WriteTail(f, oldSize, written, {}, oldSize);
}

bool ReadWhole(HANDLE f, std::string& bytes) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(f, &size) && uint64_t(size.QuadPart) < (uint64_t(1) << 31) &&
         ReadAll(f, size_t(size.QuadPart), bytes);
}

// The file's reports, each from its "date/time" up to the next one (its closing empty line
// included); bytes before the first report form a piece of their own.
std::vector<std::string_view> SplitReports(std::string_view all) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t from = 0;;) {
    const size_t hit = all.find(kReportStart, from);
    if (hit == std::string_view::npos) break;
    if (hit + 2 > start) {
      pieces.push_back(all.substr(start, hit + 2 - start));
      start = hit + 2;
    }
    from = hit + 1;
  }
  if (start < all.size()) pieces.push_back(all.substr(start));
  return pieces;
}

}  // namespace

bool ReadBugReportFile(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  // Read access only: a read-only file (or one in a read-only folder) goes out whole too.
  HANDLE f = OpenReportFile(path, OPEN_EXISTING, GENERIC_READ);
  if (f == INVALID_HANDLE_VALUE) return false;
  const TOpenFile file(f);
  return ReadWhole(f, bytes);
}

namespace {

// The set files of this process's saves by the settings, the newest last. A report sent from one
// of their other places may stand in the set file by now: a save that wrote the set file again
// joined it there meanwhile.
constexpr size_t kMaxSetPlaces = 16;
SRWLOCK g_setPlacesLock = SRWLOCK_INIT;
std::vector<std::wstring> g_setPlaces;

void NoteSetPlace(const std::wstring& place) {
  AcquireSRWLockExclusive(&g_setPlacesLock);
  const auto at =
      std::find_if(g_setPlaces.begin(), g_setPlaces.end(), [&](const std::wstring& p) { return SameNoCaseW(p, place); });
  if (at != g_setPlaces.end()) g_setPlaces.erase(at);
  if (g_setPlaces.size() >= kMaxSetPlaces) g_setPlaces.erase(g_setPlaces.begin());
  g_setPlaces.push_back(place);
  ReleaseSRWLockExclusive(&g_setPlacesLock);
}

// The set files whose other place path is.
std::vector<std::wstring> SetFilesJoining(const std::wstring& path) {
  std::vector<std::wstring> found;
  // Not while another thread keeps the loader lock: the other places come from the shell.
  if (IsLoaderLocked(0)) return found;
  AcquireSRWLockShared(&g_setPlacesLock);
  const std::vector<std::wstring> sets = g_setPlaces;
  ReleaseSRWLockShared(&g_setPlacesLock);
  for (const std::wstring& set : sets) {
    const std::vector<std::wstring> places = BugReportFilePlaces(set);
    if (std::any_of(places.begin() + 1, places.end(), [&](const std::wstring& p) { return SameNoCaseW(p, path); }))
      found.push_back(set);
  }
  return found;
}

// A report's text in the file, without the line breaks that end it.
std::string_view ReportText(std::string_view piece) {
  while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.remove_suffix(1);
  return piece;
}

bool TakeSentOut(const std::wstring& path, const std::string& sent) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE f = OpenReportFile(path, OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE | DELETE);
  if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const TOpenFile file(f);
  std::string content;
  if (!ReadWhole(f, content)) return false;
  // Savers that came after the copy added reports (or merged one into a newer count, or
  // trimmed the oldest): only the reports that went out, byte for byte, leave the file.
  std::vector<std::string_view> unsent = SplitReports(sent);
  std::vector<std::string> pieces;
  bool changed = false;
  for (std::string_view piece : SplitReports(content)) {
    const auto same = std::find(unsent.begin(), unsent.end(), piece);
    if (same != unsent.end()) {
      unsent.erase(same);
      changed = true;
    } else {
      pieces.emplace_back(piece);
    }
  }
  // A sent report that is no longer there as it went out was merged into a newer report of its
  // crash meanwhile, or saved again: its part of that report leaves it, and a report that holds
  // nothing else goes.
  std::vector<std::wstring> ownLines;  // each kept report's occurrence, read once when needed
  for (std::string_view gone : unsent) {
    if (gone.substr(0, kFirstReport.size()) != kFirstReport) continue;
    const std::wstring delivered = Utf8ToUtf16(ReportText(gone));
    const std::wstring line = OccurrenceLine(delivered);
    if (line.empty()) continue;
    if (ownLines.size() != pieces.size()) {
      ownLines.clear();
      for (const std::string& piece : pieces)
        ownLines.push_back(OccurrenceLine(Utf8ToUtf16(std::string_view(piece).substr(0, piece.find("\r\n\r\n")))));
    }
    const std::string lineBytes = Utf16ToUtf8(line);
    for (size_t i = pieces.size(); i-- > 0;) {
      std::string& piece = pieces[i];
      // Only a report that names the sent one among its earlier occurrences, or is its occurrence.
      if (piece.compare(0, kFirstReport.size(), kFirstReport) != 0 ||
          (ownLines[i] != line && piece.find(lineBytes) == std::string::npos))
        continue;
      const std::string_view text = ReportText(piece);
      const std::string tail(piece, text.size());
      std::wstring report = Utf8ToUtf16(text);
      if (DeliveredWhole(report, delivered)) {
        pieces.erase(pieces.begin() + std::ptrdiff_t(i));
        ownLines.erase(ownLines.begin() + std::ptrdiff_t(i));
      } else if (TakeOutDelivered(report, delivered)) {
        piece = Utf16ToUtf8(report) + tail;
      } else {
        continue;
      }
      changed = true;
      break;
    }
  }
  if (!changed) return true;
  std::string kept;
  for (const std::string& piece : pieces) kept += piece;
  // Deleted while still held, so that no saver adds a report between the check and the delete.
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (kept.empty() && SetFileInformationByHandle(f, FileDispositionInfo, &dispose, sizeof(dispose))) return true;
  return WriteChangedFromFile(f, kept, content.size());
}

}  // namespace

bool RemoveSentReports(const std::wstring& path, const std::string& sent) {
  // The file first: a report taken out there can no longer move into the set file afterwards.
  bool gone = TakeSentOut(path, sent);
  for (const std::wstring& set : SetFilesJoining(path)) gone = TakeSentOut(set, sent) && gone;
  return gone;
}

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

namespace {

// Where the saves of each configured bug report file went last in this process, when that was
// not the configured place itself: the send takes the file from there.
SRWLOCK g_inUseLock = SRWLOCK_INIT;
std::vector<std::pair<std::wstring, std::wstring>> g_inUse;

void NoteFileInUse(const std::wstring& configured, const std::wstring& used) {
  AcquireSRWLockExclusive(&g_inUseLock);
  auto at = std::find_if(g_inUse.begin(), g_inUse.end(), [&](const auto& e) { return SameNoCaseW(e.first, configured); });
  if (at == g_inUse.end() && !SameNoCaseW(configured, used)) g_inUse.emplace_back(configured, used);
  else if (at != g_inUse.end()) at->second = used;
  ReleaseSRWLockExclusive(&g_inUseLock);
}

// The notices of saves that the user has to learn of, under g_inUseLock. Bounded: the oldest
// with nothing left to tell make room first.
struct TLostReport {
  std::wstring occurrence, name, report, places;
  uint32_t lost = 0, told = 0;
  bool stillLost = false;
};
struct TMovedReports {
  std::wstring setPlace, savedTo, reason, occurrence, name;
  bool told = false;
};
constexpr size_t kMaxNotices = 64;
std::vector<TLostReport> g_lost;
std::vector<TMovedReports> g_moved;

template <class T, class Done>
void MakeRoom(std::vector<T>& notes, Done done) {
  if (notes.size() < kMaxNotices) return;
  const auto at = std::find_if(notes.begin(), notes.end(), done);
  notes.erase(at == notes.end() ? notes.begin() : at);
}

void NoteSaveLost(const std::wstring& report, const std::wstring& places) {
  const std::wstring occurrence = ReportOccurrence(report);
  AcquireSRWLockExclusive(&g_inUseLock);
  auto at = std::find_if(g_lost.begin(), g_lost.end(), [&](const TLostReport& l) { return l.occurrence == occurrence; });
  if (at == g_lost.end()) {
    MakeRoom(g_lost, [](const TLostReport& l) { return !l.stillLost && l.told == l.lost; });
    g_lost.push_back({occurrence, ReportName(report)});
    at = g_lost.end() - 1;
  }
  ++at->lost;
  at->stillLost = true;
  at->report = report;
  at->places = places;
  ReleaseSRWLockExclusive(&g_inUseLock);
}

// A later save of a lost report took it: the end need not carry it.
void NoteSaveTaken(const std::wstring& report, const std::wstring& setPlace, const std::wstring& savedTo,
                   const std::wstring& reason) {
  const std::wstring occurrence = ReportOccurrence(report);
  AcquireSRWLockExclusive(&g_inUseLock);
  for (TLostReport& l : g_lost)
    if (l.occurrence == occurrence) {
      l.stillLost = false;
      l.report.clear();
    }
  if (!SameNoCaseW(setPlace, savedTo) &&
      std::none_of(g_moved.begin(), g_moved.end(), [&](const TMovedReports& m) {
        return SameNoCaseW(m.setPlace, setPlace) && SameNoCaseW(m.savedTo, savedTo);
      })) {
    MakeRoom(g_moved, [](const TMovedReports& m) { return m.told; });
    g_moved.push_back({setPlace, savedTo, reason, occurrence, ReportName(report)});
  }
  ReleaseSRWLockExclusive(&g_inUseLock);
}

bool FileThere(const std::wstring& path) {
  const DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Places that a save by the settings found held by another program, and when a save last found
// them so. A burst of reports (many threads faulting at once) pays the wait for such a place
// once: while it is remembered, a save looks at it once and goes on to the next place. A save
// that finds it free, or a pause of kHeldMemoryMs without a save finding it held, ends that.
constexpr ULONGLONG kHeldMemoryMs = 30000;
constexpr size_t kMaxHeldPlaces = 16;
SRWLOCK g_heldLock = SRWLOCK_INIT;
std::vector<std::pair<std::wstring, ULONGLONG>> g_held;

bool RememberedHeld(const std::wstring& place) {
  const ULONGLONG now = GetTickCount64();
  AcquireSRWLockShared(&g_heldLock);
  const bool held = std::any_of(g_held.begin(), g_held.end(), [&](const auto& h) {
    return now - h.second < kHeldMemoryMs && SameNoCaseW(h.first, place);
  });
  ReleaseSRWLockShared(&g_heldLock);
  return held;
}

void NoteHeld(const std::wstring& place, bool held) {
  AcquireSRWLockExclusive(&g_heldLock);
  const auto at = std::find_if(g_held.begin(), g_held.end(), [&](const auto& h) { return SameNoCaseW(h.first, place); });
  if (!held) {
    if (at != g_held.end()) g_held.erase(at);
  } else if (at != g_held.end()) {
    at->second = GetTickCount64();
  } else {
    if (g_held.size() >= kMaxHeldPlaces)
      g_held.erase(std::min_element(g_held.begin(), g_held.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
    g_held.emplace_back(place, GetTickCount64());
  }
  ReleaseSRWLockExclusive(&g_heldLock);
}

// The reports that saves left in the set file's other places while it could not be written join
// it (merged with their own occurrences there) once a save writes it again, so that the next send
// of the file takes them and its delivery takes them out. setFile is that file, open and held.
// A fallback file goes only once all its reports stand in the set file; one that another saver
// holds right now joins at a later save.
void JoinFallbackReports(HANDLE setFile, const std::wstring& setPlace, IFLSettings& settings) {
  const std::vector<std::wstring> places = BugReportFilePlaces(setPlace);
  for (size_t i = 1; i < places.size(); ++i) {
    if (!FileThere(places[i])) continue;
    HANDLE h = OpenReportFile(places[i], OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE | DELETE, false);
    if (h == INVALID_HANDLE_VALUE) continue;
    const TOpenFile fallback(h);
    std::string content;
    if (!ReadWhole(h, content)) continue;
    std::string kept;
    bool joined = false;
    for (std::string_view piece : SplitReports(content)) {
      // Each report's closing empty line is the file's; its own line breaks stay as they were.
      std::string_view body = piece;
      if (body.size() >= 4 && body.substr(body.size() - 4) == "\r\n\r\n") body.remove_suffix(4);
      std::wstring report = Utf8ToUtf16(body);
      std::string written;
      if (body.substr(0, kFirstReport.size()) == kFirstReport && WriteReport(setFile, report, settings, written)) {
        joined = true;
      } else {
        kept.append(piece);
      }
    }
    if (!joined || !FlushFileBuffers(setFile)) continue;
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (kept.empty() && SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof(dispose))) continue;
    WriteChangedFromFile(h, kept, content.size());
  }
}

}  // namespace

std::vector<std::wstring> BugReportFilePlaces(const std::wstring& path) {
  std::vector<std::wstring> places{path};
  // A time's colons would not do in a file name.
  std::wstring name = path.substr(path.rfind(L'\\') + 1);
  for (wchar_t& c : name)
    if (c == L':') c = L'.';
  if (name.empty()) return places;
  // Last the temporary folder itself (its folder for the program may be what cannot be made)
  // and the program's own folder.
  std::vector<std::wstring> folders = UserFallbackFolders();
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n > 0 && n <= MAX_PATH) folders.emplace_back(temp, n);
  folders.push_back(PathPartW(GetModulePathName(nullptr)));
  for (std::wstring& folder : folders) {
    if (folder.empty()) continue;
    if (folder.back() != L'\\') folder += L'\\';
    const std::wstring place = folder + name;
    if (std::none_of(places.begin(), places.end(), [&](const std::wstring& p) { return SameNoCaseW(p, place); }))
      places.push_back(place);
  }
  return places;
}

std::wstring ReportOccurrence(const std::wstring& bugReport) {
  std::wstring key;
  for (const wchar_t* field : {L"date/time", L"exception number", L"process id"}) {
    const std::wstring value = HeaderValue(bugReport, field);
    if (value.empty() && key.empty()) return {};
    key += value + L"|";
  }
  return key;
}

std::wstring ReportName(const std::wstring& bugReport) {
  std::wstring message = HeaderValue(bugReport, L"exception message");
  if (message.size() > 120) message = message.substr(0, 117) + L"...";
  const std::wstring time = HeaderValue(bugReport, L"date/time");
  if (message.empty()) return time.empty() ? L"" : L"of " + time;
  return L"of \"" + message + L"\"" + (time.empty() ? L"" : L" (" + time + L")");
}

std::vector<TSaveNotice> TakeSaveNotices(const std::function<bool(const std::wstring& occurrence)>& want, bool atEnd) {
  std::vector<TSaveNotice> notices;
  AcquireSRWLockExclusive(&g_inUseLock);
  for (TLostReport& l : g_lost) {
    if (!(l.told < l.lost || (atEnd && l.stillLost)) || !want(l.occurrence)) continue;
    l.told = l.lost;
    TSaveNotice n{l.occurrence, l.name, true, l.report, l.places};
    notices.push_back(std::move(n));
  }
  for (TMovedReports& m : g_moved) {
    if (m.told || !want(m.occurrence)) continue;
    m.told = true;
    TSaveNotice n{m.occurrence, m.name, false, {}, {}, m.setPlace, m.reason, m.savedTo};
    notices.push_back(std::move(n));
  }
  ReleaseSRWLockExclusive(&g_inUseLock);
  return notices;
}

std::wstring BugReportFileInUse(const std::wstring& configured) {
  const std::wstring path = MakeAbsolutePath(configured);
  AcquireSRWLockShared(&g_inUseLock);
  std::wstring used;
  for (const auto& e : g_inUse)
    if (SameNoCaseW(e.first, path)) used = e.second;
  ReleaseSRWLockShared(&g_inUseLock);
  if (!used.empty()) return used;
  for (const std::wstring& place : BugReportFilePlaces(path))
    if (FileThere(place)) return place;
  return path;
}

bool SaveBugReportFile(const std::wstring& fileName, const std::wstring& bugReport, HWND parentWnd,
                       const ZetPtr<IFLSettings>& settings, bool autoSave, std::wstring* savedTo,
                       std::string* savedBytes) {
  if (savedTo) savedTo->clear();
  if (savedBytes) savedBytes->clear();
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
  // A file that cannot be written where it belongs (another program holds it, a folder of its
  // name stands there, its folder cannot be made) goes to the user's fallback folder, then to
  // the temporary folder, then beside the program: a report is never dropped for want of its
  // place. A copy that delivery writes has no other place, and neither has a file the user chose.
  // The fallback places are looked up only once the file's own place failed: their folders
  // come from the shell and the environment, which a save that succeeds does not need.
  const bool byTheSettings = fileName.empty() && autoSave;
  if (byTheSettings) NoteSetPlace(path);
  for (;;) {
    std::vector<std::wstring> places{path};
    std::wstring tried, firstReason;
    bool ok = false;
    for (size_t i = 0; i < places.size() && !ok; ++i) {
      const std::wstring place = places[i];
      std::wstring reason;
      const bool lookOnce = byTheSettings && RememberedHeld(place);
      if (!EnsureFolderExists(place)) {
        reason = L"its folder could not be made";
      } else if (HANDLE f = OpenReportFile(place, OPEN_ALWAYS, GENERIC_READ | GENERIC_WRITE, !lookOnce);
                 f == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (byTheSettings && error == ERROR_SHARING_VIOLATION) NoteHeld(place, true);
        reason = ErrorTextW(error);
      } else {
        const TOpenFile file(f);
        if (lookOnce) NoteHeld(place, false);
        // Not while another thread keeps the loader lock: the fallback places come from the shell.
        if (i == 0 && byTheSettings && settings->GetAppendBugReports() && !IsLoaderLocked(0))
          JoinFallbackReports(f, place, *settings);
        std::wstring report = bugReport;
        SetLastError(0);
        std::string written;
        ok = WriteReport(f, report, *settings, written);
        if (ok && savedBytes) *savedBytes = std::move(written);
        if (!ok) reason = GetLastError() ? ErrorTextW(GetLastError()) : L"it could not be written";
      }
      if (ok) {
        if (savedTo) *savedTo = place;
        if (fileName.empty() && SameNoCaseW(path, MakeAbsolutePath(bugRepFile)))
          NoteFileInUse(MakeAbsolutePath(bugRepFile), place);
        if (fileName.empty()) NoteSaveTaken(bugReport, byTheSettings ? path : place, place, firstReason);
        break;
      }
      while (!reason.empty() && (reason.back() == L' ' || reason.back() == L'.')) reason.pop_back();
      tried += (tried.empty() ? L"" : L"\r\n") + place + L"\r\n    " + reason;
      if (i == 0) {
        firstReason = reason;
        if (byTheSettings) places = BugReportFilePlaces(path);  // the file's own place first, as tried
      }
    }
    if (ok || !fileName.empty()) {
      if (ok && byTheSettings)
        if (auto* mark = dynamic_cast<IFLSavedMark*>(settings.get())) mark->SetMailWasSaved(true);
      return ok;
    }
    if (byTheSettings) {
      NoteSaveLost(bugReport, tried);
      return false;
    }
    // The user's own choice failed: the user learns why and chooses again (or cancels).
    const std::wstring text = L"The bug report could not be saved to this file:\r\n\r\n" + path + L"\r\n\r\n" +
                              firstReason + L".\r\n\r\nChoose another file or folder.";
    MessageBoxW(parentWnd, text.c_str(), settings->GetSaveBtnCaption().c_str(), MB_OK | MB_ICONWARNING);
    const std::wstring again = NamePartW(path), folder = PathPartW(path);
    path.clear();
    if (!g_saveDialog(parentWnd, settings->GetSaveBtnCaption(), again, folder, path)) return false;
  }
}

void SetSaveFileDialog(TSaveFileDialog dialog) { g_saveDialog = dialog ? dialog : DefaultSaveDialog; }

void SetReportFileOpenWait(DWORD ms) { g_openWait = ms; }

void SetReportFileWriter(TReportFileWriter writer) { g_writer = writer ? writer : DefaultWriter; }

void SetReportFileOpener(TReportFileOpener opener) { g_opener = opener ? opener : DefaultOpener; }
