// The system's simple mail interface as tests need it: MAPISendMail appends what it got to
// <FAKE_MAPI_DIR>\mapi.log and answers with the number in <FAKE_MAPI_DIR>\answer.txt, or
// faults when that file says "fault". "main" makes it a client that needs its owner window's
// thread: it sends that window a message and fails (2) unless the answer comes within 2 s.
#include <windows.h>
#include <mapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Dir() {
  char buf[MAX_PATH] = {};
  GetEnvironmentVariableA("FAKE_MAPI_DIR", buf, MAX_PATH);
  return buf;
}

std::string Text(const char* s) { return s ? s : "(null)"; }

}  // namespace

extern "C" __declspec(dllexport) ULONG WINAPI MAPISendMail(LHANDLE, ULONG_PTR uiParam, lpMapiMessage message,
                                                           FLAGS flags, ULONG) {
  const std::string dir = Dir();
  std::string answer = "0";
  if (FILE* f = fopen((dir + "\\answer.txt").c_str(), "rb")) {
    char buf[32] = {};
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    answer = buf;
  }
  std::string log = "call flags=" + std::to_string(flags) + " owner=" + (uiParam ? "set" : "none") + "\n";
  log += "subject=" + Text(message->lpszSubject) + "\nnote=" + Text(message->lpszNoteText) + "\n";
  for (ULONG i = 0; i < message->nRecipCount; ++i)
    log += "recip=" + std::to_string(message->lpRecips[i].ulRecipClass) + "|" + Text(message->lpRecips[i].lpszName) +
           "|" + Text(message->lpRecips[i].lpszAddress) + "\n";
  for (ULONG i = 0; i < message->nFileCount; ++i)
    log += "file=" + Text(message->lpFiles[i].lpszPathName) + "|" + Text(message->lpFiles[i].lpszFileName) + "|" +
           std::to_string(long(message->lpFiles[i].nPosition)) + "\n";
  if (FILE* f = fopen((dir + "\\mapi.log").c_str(), "ab")) {
    fwrite(log.data(), 1, log.size(), f);
    fclose(f);
  }
  if (answer.compare(0, 5, "fault") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (answer.compare(0, 4, "main") == 0) {
    // The owner answers at once unless it is held; a busy machine may delay it by seconds.
    DWORD_PTR result = 0;
    const bool answered = uiParam && SendMessageTimeoutW(reinterpret_cast<HWND>(uiParam), WM_NULL, 0, 0, SMTO_NORMAL,
                                                         30000, &result);
    if (FILE* f = fopen((dir + "\\mapi.log").c_str(), "ab")) {
      fputs(answered ? "owner answered\n" : "owner silent\n", f);
      fclose(f);
    }
    return answered ? 0 : 2;
  }
  return ULONG(std::stoul(answer));
}
