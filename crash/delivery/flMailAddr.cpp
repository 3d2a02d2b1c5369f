/*
 * Cleans and checks recipient lists, then hands a report either to the MAPI mail client or to the
 * registered mailto program. Both routes tidy the list first and reduce each entry to a bare
 * local@domain, dropping entries that do not pass. The MAPI route goes on to ANSI bytes and blocks
 * until the client returns; the mailto route escapes the texts into one command line and only
 * starts the program. The mail code page and the main thread callbacks are globals without a lock,
 * so they have to be set before a send that relies on them.
 */
#include "flMailAddr.h"

#include <mapi.h>
#include <algorithm>
#include <cstring>
#include <shlwapi.h>

#include "flBase.h"
#include "zetCrypt.h"
#include "zetStrings.h"

int CountMailAddresses(std::wstring& list) {
  for (auto& c : list)
    if (c == L';') c = L',';
  TidyFieldsW(list, ',');
  return FieldCountW(list, ',');
}

std::wstring MailAddressAt(const std::wstring& list, int index) {
  return GetFieldW(list, index + 1, ',');
}

std::wstring StripControls(const std::wstring& text) {
  std::wstring r;
  r.reserve(text.size());
  // DEL, the C1 range 0x80 to 0x9F and the Unicode line and paragraph separators go as well, so
  // that no character read as a line end gets into a header.
  for (wchar_t c : text)
    if (c >= 32 && c != 127 && !(c >= 0x80 && c < 0xA0) && c != 0x2028 && c != 0x2029) r += c;
  return r;
}

namespace {

// The part between "<" and ">" (or the end), else the whole text.
std::wstring AddressPart(const std::wstring& address) {
  const size_t lt = address.find(L'<');
  if (lt == std::wstring::npos) return address;
  const size_t gt = address.find(L'>', lt + 1);
  return address.substr(lt + 1, gt == std::wstring::npos ? std::wstring::npos : gt - lt - 1);
}

std::wstring NamePart(const std::wstring& address) {
  const size_t lt = address.find(L'<');
  if (lt == std::wstring::npos) return L"";
  return TrimTextW(address.substr(0, lt));
}

}  // namespace

std::wstring BareMailAddress(const std::wstring& address) {
  const std::wstring a = TrimTextW(StripControls(AddressPart(address)));
  const size_t at = a.rfind(L'@');
  if (a.empty() || at == 0 || at == std::wstring::npos || at + 1 >= a.size() || a.size() > 254)
    return L"";
  for (wchar_t c : a)
    if (c <= 32 || wcschr(L"<>\"(),;:[]\\", c)) return L"";
  // at is the last "@"; when the first one lies elsewhere, the text has two and is refused.
  if (a.find(L'@') != at) return L"";
  return a;
}

namespace {

UINT g_mailCodePage = CP_ACP;

// The address in the code page, or empty when a character has no byte form of its own there.
std::string AddressBytes(const std::wstring& bare, UINT codePage) {
  // ASCII is itself in every code page (and all an SMTP server without SMTPUTF8 takes).
  if (std::all_of(bare.begin(), bare.end(), [](wchar_t c) { return c < 0x80; })) return std::string(bare.begin(), bare.end());
  // The system's ANSI code page can itself be UTF-8, which the comparison below would miss while
  // codePage still holds the CP_ACP placeholder.
  if (codePage == CP_ACP) codePage = GetACP();
  // UTF-8 has a form for every character and knows no look-alikes: its conversion takes no
  // best-fit flag (and fails with one).
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  // WideCharToMultiByte accepts no used-default pointer for UTF-8. There lossy stays FALSE, and an
  // unpaired surrogate shows up as n == 0 instead.
  BOOL* lossyOut = utf8 ? nullptr : &lossy;
  const int n = WideCharToMultiByte(codePage, flags, bare.data(), int(bare.size()), nullptr, 0, nullptr, lossyOut);
  if (n <= 0 || lossy) return "";
  std::string bytes(size_t(n), '\0');
  if (WideCharToMultiByte(codePage, flags, bare.data(), int(bare.size()), bytes.data(), n, nullptr, lossyOut) != n ||
      lossy)
    return "";
  return bytes;
}

}  // namespace

void SetMailCodePage(UINT codePage) { g_mailCodePage = codePage; }

std::string AnsiMailAddress(const std::wstring& bare) {
  if (bare.empty() || bare.size() > 254) return "";
  // No look-alikes: a fullwidth ">" or "@" would otherwise become the real one in the command.
  const std::string ansi = AddressBytes(bare, g_mailCodePage);
  if (ansi.empty()) return "";
  // What goes out is checked as it goes out: the bytes keep the form that the text had.
  size_t ats = 0;
  // In a double-byte code page the second byte of a character can equal "\" or "@", although the
  // wide text had neither there. Such an address is refused here, because a receiver reading
  // single bytes would see a different form.
  for (char c : ansi) {
    if (static_cast<unsigned char>(c) <= 32 || strchr("<>\"(),;:[]\\", c)) return "";
    ats += c == '@';
  }
  return ats == 1 ? ansi : "";
}

std::string MailAddressHeader(const std::wstring& address, bool withName) {
  const std::string ansi = AnsiMailAddress(BareMailAddress(address));
  if (ansi.empty()) return "";
  const std::string angle = "<" + ansi + ">";
  if (!withName) return angle;
  std::wstring name = StripControls(NamePart(address));
  // A quoted name needs no inner quotes of its own.
  if (name.size() >= 2 && name.front() == L'"' && name.back() == L'"') name = name.substr(1, name.size() - 2);
  if (name.empty()) return angle;
  if (NeedsUnicode(name)) return "=?UTF-8?B?" + Base64Encode(Utf16ToUtf8(name)) + "?= " + angle;
  std::string quoted = "\"";
  for (char c : WideToAnsi(name)) {
    // Inside a quoted name both characters need a backslash: the name Ann "Bee" goes out as "Ann
    // \"Bee\"".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" " + angle;
}

// ---- MAPI ----

namespace {

TFLMainThreadPause gMainThreadPause;

struct TMapiCall {
  LPMAPISENDMAIL send;
  HWND parent;
  MapiMessage* message;
  FLAGS flags;
  ULONG result;
};

std::string AnsiPath(const std::wstring& path) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (n > 0 && !lossy) return WideToAnsi(path);
  wchar_t shortPath[MAX_PATH * 4];
  const DWORD len = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH * 4);
  if (len > 0 && len < MAX_PATH * 4) return WideToAnsi(shortPath);
  return WideToAnsi(path);
}

}  // namespace

void SetMainThreadPause(const TFLMainThreadPause& pause) { gMainThreadPause = pause; }

uint8_t SendViaMapi(const std::wstring& recipients, const std::wstring& subject,
                    const std::wstring& body, bool hidden, HWND parentWnd,
                    const std::vector<std::wstring>& sendAs, const std::vector<std::wstring>& files) {
  // LoadLibraryW needs the loader lock. In a crashed process a stopped thread may hold it for
  // good, and the load would then never return.
  if (IsLoaderLocked(250)) return kMapiFailed;
  HMODULE mapi = LoadLibraryW(L"mapi32.dll");
  if (!mapi) return kMapiFailed;
  auto send = reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(mapi, "MAPISendMail"));
  if (!send) {
    FreeLibrary(mapi);
    return kMapiFailed;
  }
  std::wstring list = recipients;
  const int given = CountMailAddresses(list);
  std::vector<std::string> names, addresses;
  names.reserve(size_t(given));
  addresses.reserve(size_t(given));
  for (int i = 0; i < given; ++i) {
    const std::wstring entry = MailAddressAt(list, i);
    const std::wstring bare = BareMailAddress(entry);
    // An address without a form of its own in the code page is left out: an empty one, or a
    // look-alike, would reach another mailbox or none.
    const std::string address = AnsiMailAddress(bare);
    if (address.empty()) continue;
    std::wstring name = StripControls(NamePart(entry));
    names.push_back(name.empty() ? address : WideToAnsi(name));
    addresses.push_back("SMTP:" + address);
  }
  const int count = int(addresses.size());
  // A list whose entries were all dropped is a failure, but a list that was empty from the start
  // goes on: the client's dialog then lets the user choose the recipient.
  if (given > 0 && count == 0) {
    FreeLibrary(mapi);
    return kMapiFailed;
  }
  std::vector<MapiRecipDesc> recips(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    recips[i] = {};
    recips[i].ulRecipClass = MAPI_TO;
    // MAPI gets raw pointers into names, addresses, paths and fileNames, so these vectors must
    // stay unchanged until the call has returned.
    recips[i].lpszName = names[i].data();
    recips[i].lpszAddress = addresses[i].data();
  }
  // Files and their display names pair up by index; three files with two names attach only the
  // first two.
  const size_t fileCount = std::min(files.size(), sendAs.size());
  std::vector<std::string> paths(fileCount), fileNames(fileCount);
  std::vector<MapiFileDesc> fileDescs(fileCount);
  for (size_t i = 0; i < fileCount; ++i) {
    paths[i] = AnsiPath(files[i]);
    fileNames[i] = WideToAnsi(sendAs[i]);
    fileDescs[i] = {};
    fileDescs[i].nPosition = ULONG(-1);
    fileDescs[i].lpszPathName = paths[i].data();
    fileDescs[i].lpszFileName = fileNames[i].data();
  }
  std::string subj = WideToAnsi(subject), note = WideToAnsi(body);
  MapiMessage message{};
  message.lpszSubject = subj.data();
  message.lpszNoteText = note.data();
  message.nRecipCount = ULONG(count);
  message.lpRecips = count ? recips.data() : nullptr;
  message.nFileCount = ULONG(fileCount);
  message.lpFiles = fileCount ? fileDescs.data() : nullptr;

  // A mail client may need the main thread (its windows, its message loop): a main thread that
  // the crash handler paused runs for the length of the call (and of the window changes around it).
  const TFLMainThreadPause pause = gMainThreadPause;
  // The main thread is released only when it can also be paused again, and released remembers
  // whether there is a pause to restore afterwards.
  const bool released = pause.unpause && pause.pause && pause.unpause();
  const bool topmost = parentWnd && (GetWindowLongW(parentWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  if (topmost) SetWindowPos(parentWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Hidden sending needs at least one recipient; without one the logon and compose windows are
  // allowed even when hidden is set.
  TMapiCall call{send, parentWnd, &message, (hidden && count > 0) ? FLAGS(0) : FLAGS(MAPI_LOGON_UI | MAPI_DIALOG),
                 ULONG(-1)};
  // The lambda captures nothing, so everything travels through the TMapiCall pointer. When the
  // guarded call answers false, the window order, the pause and the library reference are still
  // restored before the failure is returned.
  const bool ran = RunFaultGuarded(
      [](void* p) {
        auto* c = static_cast<TMapiCall*>(p);
        c->result = c->send(0, reinterpret_cast<ULONG_PTR>(c->parent), c->message, c->flags, 0);
      },
      &call);
  if (topmost) SetWindowPos(parentWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (released) pause.pause();
  FreeLibrary(mapi);
  if (!ran) return kMapiFailed;
  if (call.result == SUCCESS_SUCCESS) return kMapiSent;
  if (call.result == MAPI_USER_ABORT) return kMapiCancelled;
  return kMapiFailed;
}

// ---- mailto ----

namespace {

bool IsFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ExpandEnvironment(const std::wstring& text) {
  const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring r(n, L'\0');
  const DWORD m = ExpandEnvironmentStringsW(text.c_str(), r.data(), n);
  // Both sizes include the terminating null. m > n means that the text grew between the two calls
  // and r was not filled.
  if (m == 0 || m > n) return text;
  r.resize(m - 1);
  return r;
}

}  // namespace

std::string MailtoText(std::wstring recipients, const std::wstring& subject, const std::wstring& body,
                       bool outlook) {
  CountMailAddresses(recipients);
  std::wstring list;
  for (int i = 0, n = FieldCountW(recipients, ','); i < n; ++i) {
    const std::wstring bare = BareMailAddress(MailAddressAt(recipients, i));
    if (bare.empty()) continue;
    if (!list.empty()) list += outlook ? L';' : L',';
    list += bare;
  }
  return "mailto:" + PercentEscape(list, ".@") + "?subject=" + PercentEscape(subject, ".@") + "&body=" + PercentEscape(body, ".@");
}

bool BuildMailtoCommand(const std::wstring& registered, const std::string& mailto, TMailtoCommand& command) {
  std::wstring cmd = TrimTextW(ExpandEnvironment(registered));
  if (cmd.empty()) return false;
  // The program: a quoted path, else the longest blank-ended start of the command that names a
  // file (so that "C:\Program Files\Mail\mail.exe %1" never runs "C:\Program.exe").
  std::wstring program, args;
  if (cmd[0] == L'"') {
    const size_t q = cmd.find(L'"', 1);
    if (q == std::wstring::npos) return false;
    program = cmd.substr(1, q - 1);
    args = cmd.substr(q + 1);
  } else {
    // For an existing C:\Program Files\Mail\mail.exe followed by %1, the whole command is tried
    // first and names no file. The next cut, at the last blank, does, and args becomes " %1" with
    // its blank. Each candidate is also tried with ".exe" added, and running out of blanks means
    // failure.
    for (size_t end = cmd.size();;) {
      const std::wstring candidate = cmd.substr(0, end);
      if (IsFile(candidate)) {
        program = candidate;
        args = cmd.substr(end);
        break;
      }
      if (IsFile(candidate + L".exe")) {
        program = candidate + L".exe";
        args = cmd.substr(end);
        break;
      }
      const size_t blank = cmd.rfind(L' ', end - 1);
      if (blank == std::wstring::npos || blank == 0) return false;
      end = blank;
    }
  }
  if (program.empty()) return false;
  const std::wstring text = AnsiToWide(mailto);
  bool replaced = false;
  // The search goes on behind the inserted text, because an escape in it such as "%1F" also
  // contains "%1" and would be replaced again and again.
  for (size_t p = args.find(L"%1"); p != std::wstring::npos; p = args.find(L"%1", p + text.size())) {
    args.replace(p, 2, text);
    replaced = true;
  }
  if (!replaced) args += (args.empty() || args.back() != L' ' ? L" " : L"") + text;
  std::wstring line = L"\"" + program + L"\"" + args;
  if (line.size() > 32766) {
    // CreateProcessW takes at most 32767 characters including the terminating null.
    size_t cut = 32766;
    // Never leave a "%" without its two digits.
    for (size_t back = 1; back <= 2; ++back)
      if (line[cut - back] == L'%') cut -= back;
    line.resize(cut);
  }
  command.program = program;
  command.commandLine = line;
  return true;
}

bool SendViaMailto(const std::wstring& recipients, const std::wstring& subject, const std::wstring& body) {
  const std::wstring registered = QueryRegText(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", L"");
  if (registered.empty()) return false;
  const bool outlook = FindNoCaseW(L"OUTLOOK", registered) > 0;
  TMailtoCommand command;
  if (!BuildMailtoCommand(registered, MailtoText(recipients, subject, body, outlook), command)) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = command.commandLine;
  if (!CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  // Closing the handles does not end the program. True therefore means that it was started, not
  // that a mail was sent.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::string PercentEscape(const std::wstring& text, const char* alsoKeep) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : Utf16ToUtf8(text)) {
    // strchr also finds the terminating null of alsoKeep, so a zero byte is excluded first and
    // becomes "%00". Bytes are handled singly: "ä" is C3 A4 in UTF-8 and becomes "%C3%A4".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c && strchr(alsoKeep, c))) {
      r += char(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

bool IsOnline(bool) { return true; }
