// The bug report file: every saved report of a program in one UTF-8 text file, a repeated crash
// replacing its earlier report with a count (and a list of the occurrences it took in), the
// oldest reports dropped to keep a size limit.
// Also the small readers of the report text that the file and the crash dialog share.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "flSettings.h"

// The value of the header line "name: value" (first match after a line break, trimmed); empty
// when absent. A field on the first line of a report cannot be found.
std::wstring ReportHeaderField(const std::wstring& bugReport, const std::wstring& name);
// The body of the section "name:" after an empty line, up to the next empty line; untrimmed.
std::wstring ReportSection(const std::wstring& bugReport, const std::wstring& name);
// Inserts "name: value" after the line of afterName, its colon under that line's colon.
void InsertHeaderField(std::wstring& bugReport, const std::wstring& name, const std::wstring& afterName,
                       const std::wstring& value);
bool HeaderFieldEquals(const std::wstring& report1, const std::wstring& report2, const std::wstring& name);
// Makes the folder of a file path and its missing parents; true when it exists afterwards.
bool EnsureFolderExists(const std::wstring& filePath);

// The places a save of the bug report file at path tries in turn: path itself, then the file's
// name in each of the user's fallback folders (UserFallbackFolders), in the temporary folder
// itself and in the program's own folder.
std::vector<std::wstring> BugReportFilePlaces(const std::wstring& path);
// The file that the saves of the configured bug report file write: where this process's last
// save of it went, else the first of its places that holds a file, else the configured place.
std::wstring BugReportFileInUse(const std::wstring& configured);

// One occurrence of an exception as its report names it (time, exception number, process), the
// same for every copy of that report; empty for a text without them.
std::wstring ReportOccurrence(const std::wstring& bugReport);
// The report as a user knows it, to follow "the bug report": of its exception message (shortened)
// and its time.
std::wstring ReportName(const std::wstring& bugReport);

// What a save by the program's settings did that the user has to learn of: no place took the
// report (lost), or it went to another file than the set one (moved).
struct TSaveNotice {
  std::wstring occurrence, name;
  bool lost = false;
  // Lost: the report itself, to be copied, and the files tried, each with the system's reason,
  // one a line.
  std::wstring report, places;
  // Moved: the set file, why it could not be written, and the file that took the report.
  std::wstring setPlace, reason, savedTo;
};
// The notices not told yet whose occurrence `want` accepts; they count as told from now on. A
// lost report is told once for each save of it that found no place. Where a set file's reports
// went instead is told once for each file that took them. atEnd: the program ends, so every
// report whose last save found no place is told again (its text goes with the program).
std::vector<TSaveNotice> TakeSaveNotices(const std::function<bool(const std::wstring& occurrence)>& want, bool atEnd);

// The whole bug report file, read while no saver holds it; false when it is missing or
// unreadable.
bool ReadBugReportFile(const std::wstring& path, std::string& bytes);
// After a send of the file's content `sent`: takes out of the file the reports that were sent,
// keeping those that savers added since, and deletes the file when nothing else is left. A sent
// report that a save merged into a newer report of its crash meanwhile (a merge names the
// occurrences it took in) leaves that report: its count goes down by the sent one's, and what
// came with it goes; a sent occurrence saved again with nothing the send did not carry goes too.
// Where path is another place of a set file that this process's saves wrote (a fallback file),
// the sent reports that a save joined into that set file meanwhile leave it too. True when the
// sent reports are no longer in those files.
bool RemoveSentReports(const std::wstring& path, const std::string& sent);

// Saves one report. An empty fileName takes the path from the settings; autoSave means no user
// interaction (else the save dialog asks). Such an automatic save that cannot write there tries
// the path's other places (BugReportFilePlaces) and leaves a notice (TakeSaveNotices) when the
// report went elsewhere or nowhere. A place such a save found held by another program for the
// whole wait is remembered as held: the next saves look at it once and go on, until one finds it
// free or 30 s pass without a save finding it held. Once such a save writes the path itself
// again (appending), the reports in its other places join it and those files go. A file the user chose is never replaced by another: a save
// into it that fails says so with the system's reason and opens the save dialog again. True
// when the report was written; savedTo gets the file it was written to, savedBytes the report's
// bytes as they stand there (with its count when it took an earlier copy's place), which
// RemoveSentReports takes out again.
bool SaveBugReportFile(const std::wstring& fileName, const std::wstring& bugReport, HWND parentWnd,
                       const ZetPtr<IFLSettings>& settings, bool autoSave, std::wstring* savedTo = nullptr,
                       std::string* savedBytes = nullptr);

// An exception object learns that its report was saved automatically.
class IFLSavedMark {
 public:
  virtual void SetMailWasSaved(bool saved) = 0;

 protected:
  ~IFLSavedMark() = default;
};

// The save dialog: owner, title, proposed file name, initial folder; fills the chosen path.
// Tests replace it.
using TSaveFileDialog = bool (*)(HWND owner, const std::wstring& title, const std::wstring& proposedName,
                                 const std::wstring& initialFolder, std::wstring& chosen);
void SetSaveFileDialog(TSaveFileDialog dialog);

// How long an open that meets another saver's open file is retried. Tests shorten it.
void SetReportFileOpenWait(DWORD ms);

// Writes the bytes at the file's position; true when all were written. Tests put one here that
// fails part-way, as a full disk does.
using TReportFileWriter = bool (*)(HANDLE file, const char* data, size_t size);
void SetReportFileWriter(TReportFileWriter writer);

// Opens the bug report file, or makes it, unshared, as CreateFileW does. Tests put one here that
// makes no new file, as a folder does whose access list forbids it.
using TReportFileOpener = HANDLE (*)(const std::wstring& path, DWORD access, DWORD disposition);
void SetReportFileOpener(TReportFileOpener opener);
