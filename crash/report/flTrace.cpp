/*
 * Builds a report of all threads for another process and passes single call stack lines to a
 * development environment. zetTraceProcess raises a flag while BuildAllThreadsReport runs, then
 * delivers the text as UTF-8 in a mapping or through the clipboard. JumpToIdeLine fills a TIdeJump
 * that the window enumeration carries to its callback.
 */
#include "flTrace.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "flBase.h"
#include "flException.h"
#include "flThreads.h"
#include "zetStrings.h"

namespace {

std::atomic<bool> gTracing{false};

struct TIdeJump {
  std::string windowName;
  std::string item;
  bool sent = false;
};

// Compares only the beginning of the class name; FALSE ends the enumeration at the first match.
BOOL CALLBACK FindIdeWindowProc(HWND window, LPARAM param) {
  auto* jump = reinterpret_cast<TIdeJump*>(param);
  char cls[261] = {};
  GetClassNameA(window, cls, 261);
  if (strncmp(cls, jump->windowName.c_str(), jump->windowName.size()) != 0) return TRUE;
  static const UINT msg = RegisterWindowMessageW(L"FaultlineIdeJumpCommand");
  DWORD_PTR answer = 0;
  // The receiver gets this process's id and an address inside it, so the item has to outlive the
  // call, which waits about a second at most.
  SendMessageTimeoutW(window, msg, GetCurrentProcessId(), reinterpret_cast<LPARAM>(jump->item.data()),
                      SMTO_ABORTIFHUNG, 1000, &answer);
  jump->sent = true;
  return FALSE;
}

}  // namespace

bool TraceProcessRunning() { return gTracing; }

std::wstring BuildAllThreadsReport() {
  TFLExceptionInit init;
  init.module = CallerSettings() ? CallerSettings()->Module() : nullptr;
  init.exceptType = etFrozen;
  init.canContinue = true;
  init.source = esManual;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->SetShowPleaseWaitBox(false);
  e->SetListThreads(true);
  return e->GetBugReport(true, INFINITE);
}

// An exception leaving a thread routine would end the whole process, so all of them stop here.
DWORD WINAPI zetTraceProcess(LONG_PTR bufferSize) {
  try {
    AssignThreadName(GetCurrentThreadId(), L"Faultline - TraceProcessThread");
    gTracing = true;
    const std::string text = Utf16ToUtf8(BuildAllThreadsReport());
    gTracing = false;
    if (!text.empty()) {
      if (bufferSize < 1) {
        CopyTextToClipboard(Utf8ToUtf16(text));
      } else {
        HANDLE map = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Global\\zetTraceProcessMap");
        if (!map) map = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"zetTraceProcessMap");
        if (map) {
          if (char* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0))) {
            // The requester's size may exceed its mapping: the view bounds the copy too.
            MEMORY_BASIC_INFORMATION mbi{};
            // A failed query gives 0, and nothing is written.
            size_t room = VirtualQuery(view, &mbi, sizeof mbi) ? mbi.RegionSize : 0;
            room = std::min<size_t>(room, size_t(bufferSize));
            if (room > 0) {
              // One byte stays reserved for the zero: with room 100, a report of 500 bytes is cut
              // to 99.
              const size_t n = std::min(text.size(), room - 1);
              memcpy(view, text.data(), n);
              view[n] = '\0';
            }
            UnmapViewOfFile(view);
          }
          CloseHandle(map);
        }
      }
    }
  } catch (...) {
  }
  // Needed again for a build that threw before its own reset.
  gTracing = false;
  AssignThreadName(GetCurrentThreadId(), L"");
  return 0;
}

void JumpToIdeLine(const std::wstring& line) {
  HWND ide = FindWindowW(L"TAppBuilder", nullptr);
  if (!ide) return;
  TIdeJump jump;
  // The number is the window's thread id, not its process id.
  jump.windowName = "zetToolsMsgHandlerWindow$" + UInt32ToHexA(GetWindowThreadProcessId(ide, nullptr));
  jump.item = Utf16ToUtf8(line);
  jump.item.push_back('\0');
  // 20 bytes and their zero grow to 260; 300 stay 301.
  if (jump.item.size() < 260) jump.item.resize(260, '\0');
  // EnumWindows returns only after the last callback, so a local jump suffices.
  EnumWindows(&FindIdeWindowProc, reinterpret_cast<LPARAM>(&jump));
}
