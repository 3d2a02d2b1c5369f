// The crash dialog of a crashing program (boxKid) as a user meets it with the real mouse and
// keyboard: a send that only hands the report to a mail program keeps what the bug report file
// holds and still saves the report, a crash saved twice is counted once, and after an assistant,
// a file dialog or a message the keyboard works on at once on the button that was pressed.
#include <windows.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>

#include "crashBoxDriver.h"
#include "testSupport.h"
#include "zetStrings.h"

using namespace testsupport;

namespace {

constexpr char kMessage[] = "The schedule could not be read. Its third line is damaged.";
// A report of another crash that the file held before.
constexpr char kEarlier[] =
    "date/time          : 2026-11-02, 09:14:05\r\n"
    "exception message  : The lens table is empty.\r\n"
    "callstack crc      : $0badf00d, $0badf00d, $0badf00d\r\n\r\n";
constexpr wchar_t kDialogClass[] = L"#32770";

// boxKid's own folder in a folder of the user (application data, or the temporary folder) made
// impossible: a file of its name stands there while the value lives. A folder that stood there
// is put aside and back.
class TBlockedFolder {
 public:
  explicit TBlockedFolder(std::wstring base) {
    if (!base.empty() && base.back() != L'\\') base += L'\\';
    folder_ = base + L"boxKid";
    const DWORD attr = GetFileAttributesW(folder_.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) && !RemoveDirectoryW(folder_.c_str())) {
      aside_ = folder_ + L".aside" + std::to_wstring(GetCurrentProcessId());
      MoveFileW(folder_.c_str(), aside_.c_str());
    }
    HANDLE f = CreateFileW(folder_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    blocked_ = f != INVALID_HANDLE_VALUE;
    CloseHandle(f);
  }
  ~TBlockedFolder() {
    DeleteFileW(folder_.c_str());
    if (!aside_.empty()) MoveFileW(aside_.c_str(), folder_.c_str());
  }
  bool Blocked() const { return blocked_; }
  const std::wstring& Folder() const { return folder_; }

 private:
  std::wstring folder_, aside_;
  bool blocked_ = false;
};

std::wstring AppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::wstring TempFolder() {
  wchar_t path[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, path);
  return path;
}

class FlBoxKeys : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir(L"boxKeys");
    report_ = dir_ + L"report.txt";
  }
  HWND Start(const std::wstring& settings) {
    if (!kid_.Start(L"boxKid.exe", L"\"" + report_ + L"\" " + settings)) return nullptr;
    HWND box = WaitForClassWindow(kid_.Pid(), kBoxClass);
    return box && AwaitBoxReady(box) ? box : nullptr;
  }
  void WriteEarlierReport() {
    HANDLE f = CreateFileW(report_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, kEarlier, sizeof kEarlier - 1, &written, nullptr);
    CloseHandle(f);
  }
  DWORD ExitCode(DWORD timeoutMs = 60000) {
    DWORD code = 0xDEAD;
    if (!kid_.Wait(timeoutMs, &code)) return 0xDEAD;
    return code;
  }
  // The program's end after a click on a box button, and what the screen shows when it did not end.
  void ExpectEndAfterClick(HWND box, TBoxButton button, DWORD wanted) {
    ClickBoxButtonWithMouse(box, button);
    const DWORD code = ExitCode();
    if (code != 0xDEAD) {
      EXPECT_EQ(code, wanted);
      return;
    }
    RECT br{}, bb{};
    GetWindowRect(box, &br);
    GetWindowRect(GetDlgItem(box, 100 + button), &bb);
    POINT cursor{};
    GetCursorPos(&cursor);
    SaveWindowPng(GetDesktopWindow(), L"boxKeys_notEnded");
    ADD_FAILURE() << "the program did not end: box " << IsWindow(box) << " enabled " << IsWindowEnabled(box)
                  << " foreground " << (GetForegroundWindow() == box) << " box at " << br.left << "," << br.top
                  << " button " << bb.left << "," << bb.top << "-" << bb.right << "," << bb.bottom << " cursor "
                  << cursor.x << "," << cursor.y;
  }
  // Answers both pages of the assistant that `page` begins (contact data, error details).
  void AnswerAssistant(HWND page) {
    std::vector<HWND> edits = ChildrenOfClass(page, L"Edit");
    ASSERT_EQ(edits.size(), 2u);
    wchar_t text[64] = {};
    SendMessageW(edits[0], WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    if (!text[0]) {
      ASSERT_TRUE(TypeText(edits[0], L"Ada Walker"));
      ASSERT_TRUE(TypeText(edits[1], L"ada@example.org"));
    }
    ASSERT_TRUE(ClickPageButton(page, L"Continue"));
    HWND details = WaitForClassWindow(kid_.Pid(), kPageClass, 10000, page);
    ASSERT_NE(details, nullptr);
    edits = ChildrenOfClass(details, L"Edit");
    ASSERT_EQ(edits.size(), 2u);
    SendMessageW(edits[0], WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    if (!text[0]) {
      ASSERT_TRUE(TypeText(edits[0], L"It happened while the schedule was loading."));
      ASSERT_TRUE(TypeText(edits[1], L"Every time."));
    }
    ASSERT_TRUE(ClickPageButton(details, L"Continue"));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(details); }, 20000));
  }
  // Return, with no Tab before it, presses the button that has the focus again: its assistant
  // comes up once more, and Esc cancels it.
  void ReturnPressesAgain(HWND box, TBoxButton button, const char* after) {
    SCOPED_TRACE(after);
    HWND pressed = GetDlgItem(box, 100 + button);
    ASSERT_TRUE(WaitFor([&] { return FocusOf(box) == pressed && GetForegroundWindow() == box; }, 10000))
        << "the focus is back on the pressed button: focus " << FocusOf(box) << " pressed " << pressed
        << " foreground " << GetForegroundWindow() << " box " << box << " enabled " << IsWindowEnabled(box)
        << " visible " << IsWindowVisible(box) << " pages " << WaitForClassWindow(kid_.Pid(), kPageClass, 100)
        << " dialog " << WaitForClassWindow(kid_.Pid(), kDialogClass, 100);
    PressKey(VK_RETURN);
    HWND page = WaitForClassWindow(kid_.Pid(), kPageClass, 10000);
    ASSERT_NE(page, nullptr) << "Return pressed the button";
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == page; }, 20000));
    PressKey(VK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(page); }, 20000)) << "Esc cancels the assistant";
  }
  std::wstring dir_, report_;
  Child kid_;
};

// The programs' own settings with no delivery values: the upload has no server and the mail no
// recipient, so only the system's mail hand-over is left. That is no delivery: the bug report
// file with its earlier report stays, and at close the report with its answers is saved to it.
TEST_F(FlBoxKeys, SendWithoutDeliveryValuesKeepsTheFileAndSavesTheReport) {
  WriteEarlierReport();
  HWND box = Start(L"HttpServer= MailAddr=");
  ASSERT_NE(box, nullptr);
  HWND page = ClickForAssistant(kid_.Pid(), box, boxSend);
  ASSERT_NE(page, nullptr);
  AnswerAssistant(page);
  // A mail program that did not start, or a failure message, whichever the system gives.
  if (HWND message = WaitForClassWindow(kid_.Pid(), kDialogClass, 3000)) PostMessageW(message, WM_CLOSE, 0, 0);
  ReturnPressesAgain(box, boxSend, "after the send assistant");
  ReturnPressesAgain(box, boxSend, "after a cancelled send assistant");
  EXPECT_FALSE(SaveWindowPng(box, L"boxKeys_afterSend").empty());
  ASSERT_TRUE(AwaitBoxReady(box));
  ExpectEndAfterClick(box, boxClose, 1u);
  const std::string file = ReadFileBytes(report_);
  EXPECT_EQ(file.compare(0, sizeof kEarlier - 1, kEarlier), 0) << "the earlier report is still there\n"
                                                                << file.substr(0, 300);
  EXPECT_EQ(Occurrences(file, kMessage), 1) << "this report is saved once";
  EXPECT_NE(file.find("Ada Walker"), std::string::npos) << "with the contact data typed into the assistant";
}

// Nobody at the screen, and the automatic send finds only the mail hand-over: the earlier report
// of another crash stays in the file beside this one.
TEST_F(FlBoxKeys, UnattendedAutomaticSendKeepsTheEarlierReports) {
  WriteEarlierReport();
  SetEnvironmentVariableW(L"FAULTLINE_UNATTENDED", L"1");
  const bool started = kid_.Start(L"boxKid.exe", L"\"" + report_ + L"\" AutoSend=true HttpServer= MailAddr=");
  SetEnvironmentVariableW(L"FAULTLINE_UNATTENDED", nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(ExitCode(), 0u);
  const std::string file = ReadFileBytes(report_);
  EXPECT_EQ(file.compare(0, sizeof kEarlier - 1, kEarlier), 0) << file.substr(0, 300);
  EXPECT_EQ(Occurrences(file, kMessage), 1);
}

// Two saves of one crash with the save button, then the automatic save at continue: one report
// in the file, counted as the one crash it is. Between the saves the keyboard goes on where the
// save dialog left it.
TEST_F(FlBoxKeys, OneCrashSavedThreeTimesIsCountedOnce) {
  HWND box = Start(L"SaveBtnVis=true");
  ASSERT_NE(box, nullptr);
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    HWND page = nullptr;
    if (save == 0) {
      page = ClickForAssistant(kid_.Pid(), box, boxSave);
    } else {
      HWND button = GetDlgItem(box, 100 + boxSave);
      ASSERT_TRUE(WaitFor([&] { return FocusOf(box) == button && GetForegroundWindow() == box; }, 10000))
          << "the focus is back on the save button after the save dialog";
      PressKey(VK_RETURN);
      page = WaitForClassWindow(kid_.Pid(), kPageClass);
    }
    ASSERT_NE(page, nullptr);
    AnswerAssistant(page);
    HWND dialog = WaitForClassWindow(kid_.Pid(), kDialogClass, 10000);
    ASSERT_NE(dialog, nullptr) << "the save dialog";
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == dialog; }, 20000));
    PressKey(VK_RETURN);  // the proposed file: the bug report file
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }, 20000));
    ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(report_).find(kMessage) != std::string::npos; }, 20000));
  }
  ASSERT_TRUE(AwaitBoxReady(box));
  ExpectEndAfterClick(box, boxContinue, 0u);
  const std::string file = ReadFileBytes(report_);
  EXPECT_EQ(Occurrences(file, kMessage), 1) << "one report of the one crash";
  const size_t count = file.find("\r\ncount");
  if (count != std::string::npos) {
    const std::string line = file.substr(count + 2, file.find("\r\n", count + 2) - count - 2);
    EXPECT_EQ(line.substr(line.find(':')), ": 1") << line;
  }
}

// The print assistant leads to the print dialog, or to the message that asks for a printer when
// the system has none: after either, Return presses the print button again.
TEST_F(FlBoxKeys, ReturnWorksAfterThePrintMessage) {
  HWND box = Start(L"PrintBtnVis=true");
  ASSERT_NE(box, nullptr);
  HWND page = ClickForAssistant(kid_.Pid(), box, boxPrint);
  ASSERT_NE(page, nullptr);
  AnswerAssistant(page);
  HWND dialog = WaitForClassWindow(kid_.Pid(), kDialogClass, 10000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == dialog; }, 20000));
  EXPECT_FALSE(SaveWindowPng(dialog, L"boxKeys_printMessage").empty());
  PressKey(VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }, 20000));
  ReturnPressesAgain(box, boxPrint, "after the print message");
  ASSERT_TRUE(AwaitBoxReady(box));
  ExpectEndAfterClick(box, boxContinue, 0u);
}

// The text of a message box of the program, as it stands in the box.
std::wstring MessageText(HWND message) {
  std::wstring said;
  for (HWND label : ChildrenOfClass(message, L"Static")) {
    wchar_t text[8192] = {};
    GetWindowTextW(label, text, 8192);
    said += text;
  }
  return said;
}

std::wstring ClipboardText() {
  std::wstring text;
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(100);
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) text = chars;
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

void EmptyTheClipboard() {
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(100);
  EmptyClipboard();
  CloseClipboard();
}

// The value of a header line of a report text ("name  : value").
std::wstring HeaderOf(const std::wstring& report, const std::wstring& name) {
  const size_t at = report.find(name);
  if (at == std::wstring::npos) return {};
  const size_t colon = report.find(L": ", at), end = report.find(L"\r\n", at);
  return colon < end ? report.substr(colon + 2, end - colon - 2) : std::wstring();
}

// The kid's temporary folder, as its environment names it, for as long as the value lives.
class TKidTemp {
 public:
  explicit TKidTemp(const std::wstring& folder) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t old[MAX_PATH] = {};
      old_.emplace_back(name, GetEnvironmentVariableW(name, old, MAX_PATH) ? old : L"");
      SetEnvironmentVariableW(name, folder.c_str());
    }
  }
  ~TKidTemp() {
    for (const auto& [name, value] : old_) SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> old_;
};

// A message of the program, waited for while the program runs; nullptr when it ended without one.
HWND AwaitMessage(Child& kid, DWORD timeoutMs = 60000) {
  HWND message = nullptr;
  WaitFor([&] { return (message = WaitForClassWindow(kid.Pid(), kDialogClass, 200)) != nullptr || kid.Wait(0); },
          timeoutMs);
  return message;
}

// No place takes the report at close: a folder of its name stands at the set place (and beside
// the program), the program's folders in application data and in the temporary folder cannot be
// made, and the temporary folder itself lies under a plain file. Before the program ends it says
// so, naming the report by its message and time and every file it tried, and Return copies the
// report to the clipboard.
TEST_F(FlBoxKeys, AReportNoPlaceTakesAtCloseIsToldAndCanBeCopied) {
  const std::wstring name = L"lost" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  report_ = dir_ + name;
  const std::wstring beside = ExeDir() + name, noTemp = dir_ + L"noTemp";
  ASSERT_TRUE(CreateDirectoryW(report_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(beside.c_str(), nullptr));
  struct TRemove {
    const std::wstring& folder;
    ~TRemove() { RemoveDirectoryW(folder.c_str()); }
  } removeBeside{beside};
  TBlockedFolder appData(AppDataFolder());
  ASSERT_TRUE(appData.Blocked());
  HANDLE f = CreateFileW(noTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  EmptyTheClipboard();
  HWND box = nullptr;
  {
    TKidTemp temp(noTemp + L"\\");
    box = Start(L"");
  }
  ASSERT_NE(box, nullptr);
  ClickBoxButtonWithMouse(box, boxClose);
  HWND message = AwaitMessage(kid_);
  ASSERT_NE(message, nullptr) << "the program ended without a word of the lost report";
  const std::wstring said = MessageText(message);
  EXPECT_FALSE(SaveWindowPng(message, L"boxKeys_lostAtClose").empty());
  EXPECT_NE(said.find(L"could not be saved"), std::wstring::npos) << Utf16ToUtf8(said);
  EXPECT_NE(said.find(Utf8ToUtf16(kMessage)), std::wstring::npos) << "names the report\n" << Utf16ToUtf8(said);
  for (const std::wstring& place : {report_, appData.Folder() + L"\\" + name, noTemp + L"\\boxKid\\" + name,
                                    noTemp + L"\\" + name, beside})
    EXPECT_NE(said.find(place + L"\r\n    "), std::wstring::npos) << Utf16ToUtf8(place) << " in " << Utf16ToUtf8(said);
  EXPECT_NE(said.find(L"Copy the report to the clipboard?"), std::wstring::npos) << Utf16ToUtf8(said);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == message; }, 20000));
  PressKey(VK_RETURN);  // Yes
  EXPECT_EQ(ExitCode(), 1u);
  const std::wstring copied = ClipboardText();
  EXPECT_NE(copied.find(Utf8ToUtf16(kMessage)), std::wstring::npos) << Utf16ToUtf8(copied.substr(0, 300));
  const std::wstring time = HeaderOf(copied, L"date/time");
  EXPECT_FALSE(time.empty());
  EXPECT_NE(said.find(L"(" + time + L")"), std::wstring::npos) << "with its time\n" << Utf16ToUtf8(said);
  RemoveDirectoryW(report_.c_str());
}

// The automatic save at close cannot write the set file (a folder of its name stands there): the
// report goes to the program's folder in application data, and before the program ends a message
// says where, and why not at the set place.
TEST_F(FlBoxKeys, AReportSavedElsewhereAtCloseSaysWhere) {
  const std::wstring name = L"moved" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  report_ = dir_ + name;
  ASSERT_TRUE(CreateDirectoryW(report_.c_str(), nullptr));
  const std::wstring landed = AppDataFolder() + L"\\boxKid\\" + name;
  DeleteFileW(landed.c_str());
  HWND box = Start(L"");
  ASSERT_NE(box, nullptr);
  ClickBoxButtonWithMouse(box, boxClose);
  HWND message = AwaitMessage(kid_);
  const std::string there = ReadFileBytes(landed);
  DeleteFileW(landed.c_str());
  RemoveDirectoryW(report_.c_str());
  ASSERT_NE(message, nullptr) << "the program ended without saying where the report went";
  const std::wstring said = MessageText(message);
  EXPECT_FALSE(SaveWindowPng(message, L"boxKeys_movedAtClose").empty());
  EXPECT_NE(said.find(L"could not be saved to\r\n" + report_ + L"\r\n("), std::wstring::npos) << Utf16ToUtf8(said);
  EXPECT_NE(said.find(L"It was saved to this file instead:\r\n" + landed), std::wstring::npos) << Utf16ToUtf8(said);
  EXPECT_NE(said.find(Utf8ToUtf16(kMessage)), std::wstring::npos) << Utf16ToUtf8(said);
  EXPECT_EQ(Occurrences(there, kMessage), 1);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == message; }, 20000));
  PressKey(VK_RETURN);
  EXPECT_EQ(ExitCode(), 1u);
}

// The save button's file, chosen by the user, is held by another program: the report does not go
// anywhere else. The save says that it failed, with the system's reason, and the save dialog asks
// again; after Esc the box still holds the report, and at close, with the file free again, it is
// saved there.
TEST_F(FlBoxKeys, ASaveIntoAChosenFileThatFailsSaysWhyAndAsksAgain) {
  WriteEarlierReport();
  const std::wstring fallback = AppDataFolder() + L"\\boxKid\\report.txt";
  DeleteFileW(fallback.c_str());
  HANDLE held = CreateFileW(report_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HWND box = Start(L"SaveBtnVis=true");
  ASSERT_NE(box, nullptr);
  HWND page = ClickForAssistant(kid_.Pid(), box, boxSave);
  ASSERT_NE(page, nullptr);
  AnswerAssistant(page);
  HWND dialog = WaitForClassWindow(kid_.Pid(), kDialogClass, 10000);
  ASSERT_NE(dialog, nullptr) << "the save dialog";
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == dialog; }, 20000));
  PressKey(VK_RETURN);  // the proposed file: the bug report file
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }, 20000));
  HWND notice = WaitForClassWindow(kid_.Pid(), kDialogClass, 30000);
  ASSERT_NE(notice, nullptr) << "the failed save is told";
  const std::wstring said = MessageText(notice);
  EXPECT_FALSE(SaveWindowPng(notice, L"boxKeys_chosenFileFailed").empty());
  EXPECT_NE(said.find(L"The bug report could not be saved to this file:\r\n\r\n" + report_ + L"\r\n\r\n"),
            std::wstring::npos)
      << Utf16ToUtf8(said);
  wchar_t reason[256] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_SHARING_VIOLATION, 0, reason,
                 256, nullptr);
  std::wstring system = reason;
  system = system.substr(0, system.find_first_of(L".\r\n"));
  ASSERT_FALSE(system.empty());
  EXPECT_NE(said.find(L"\r\n\r\n" + system), std::wstring::npos) << "the system's reason\n" << Utf16ToUtf8(said);
  EXPECT_NE(said.find(L"Choose another file or folder."), std::wstring::npos) << Utf16ToUtf8(said);
  EXPECT_EQ(GetFileAttributesW(fallback.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing went to a place the user did not choose";
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == notice; }, 20000));
  PressKey(VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(notice); }, 20000));
  HWND again = WaitForClassWindow(kid_.Pid(), kDialogClass, 30000);
  ASSERT_NE(again, nullptr) << "the save dialog asks again";
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == again; }, 20000));
  PressKey(VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(again); }, 20000));
  CloseHandle(held);
  EXPECT_EQ(ReadFileBytes(report_), kEarlier) << "the held file is as it was";
  EXPECT_EQ(GetFileAttributesW(fallback.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(AwaitBoxReady(box));
  ExpectEndAfterClick(box, boxClose, 1u);
  const std::string file = ReadFileBytes(report_);
  EXPECT_EQ(Occurrences(file, kMessage), 1) << "saved at close\n" << file.substr(0, 300);
}

}  // namespace
