/*
 * Sends HTTP and HTTPS requests through WinHTTP and builds the multipart upload that carries
 * report fields and attachments. A request runs from Connect through OpenRequest, SendRequest,
 * SendData or SendFile to ReceiveResponse, in that order, as each step uses the handles and the
 * announced length of the one before. The send loops in Get and InternalPost are steered by two
 * shared flags: FRetrySend asks for another round, FReopen says that the session was replaced and
 * the request must be opened anew first. Calls that may block go through NetCall, which keeps the
 * progress box alive while a helper thread waits for the network.
 */
#include "flWinHttp.h"

#include <winhttp.h>

#include <algorithm>

#include "flBase.h"
#include "flSendMarks.h"
#include "flDeliverySeams.h"
#include "flMailAddr.h"
#include "flSettings.h"
#include "flSmtp.h"
#include "uiPrompts.h"
#include "zetCrypt.h"
#include "zetStrings.h"

namespace {

constexpr size_t kMaxReply = 32u << 20;  // no upload answer is larger
// Four rounds cover the longest regular chain: the direct send fails and a proxy is found (1), the
// proxy wants a login (2), the server wants one (3), the upload is accepted (4). The bound also
// ends a loop in which a resend is asked for again and again.
constexpr int kMaxRounds = 4;            // sends of one request (login, proxy login, resend)
constexpr DWORD kSecureFailure = 12175;  // ERROR_WINHTTP_SECURE_FAILURE
constexpr DWORD kSecureChannel = 12157;  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR

std::wstring Wide(const std::string& s) { return AnsiToWide(s); }

// A part name or file name inside a quoted header value: no quotes, no line breaks.
std::wstring CleanPartName(const std::wstring& name) {
  // Quotes and backslashes would end or escape the quoted value in the Content-Disposition line,
  // so a"b\c becomes a_b_c.
  std::wstring r = StripControls(name);
  for (auto& c : r)
    if (c == L'"' || c == L'\\') c = L'_';
  return r;
}

// Cleaning comes before encoding, so both branches work on the same harmless characters; the
// Base64 alphabet itself has no quote that could break the quoted value.
std::string HeaderName(const std::wstring& name) {
  const std::wstring clean = CleanPartName(name);
  return NeedsUnicode(clean) ? "=?UTF-8?B?" + Base64Encode(Utf16ToUtf8(clean)) + "?=" : WideToAnsi(clean);
}

// Searches the file block by block instead of loading it whole. It moves the file pointer, which
// is why SendFile rewinds before it reads.
bool FileContains(HANDLE h, uint64_t size, const std::string& needle) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return false;
  std::string window;
  char buf[65536];
  for (uint64_t done = 0; done < size;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) break;
    done += got;
    window.append(buf, got);
    if (window.find(needle) != std::string::npos) return true;
    // The tail of the window stays for the next round, so a needle that straddles two blocks is
    // still found. With a needle of 33 characters the last 33 bytes are kept and the window never
    // grows much beyond one block.
    window.erase(0, window.size() > needle.size() ? window.size() - needle.size() : 0);
  }
  return false;
}

// The path of a location (absolute or relative), without query or fragment.
std::wstring PathOf(const std::wstring& location) {
  std::wstring rest = location;
  const size_t scheme = rest.find(L"://");
  if (scheme != std::wstring::npos) {
    const size_t slash = rest.find(L'/', scheme + 3);
    rest = slash == std::wstring::npos ? L"/" : rest.substr(slash);
  }
  const size_t q = rest.find_first_of(L"?#");
  if (q != std::wstring::npos) rest.resize(q);
  return rest.empty() ? L"/" : rest;
}

}  // namespace

// The thread of a TWinHttp's calls: it makes one call at a time, on `go`, and says so on `done`.
// It lets itself go once told to quit (the TWinHttp may be gone by then).
struct TNetCallThread {
  HANDLE go = nullptr, done = nullptr;
  // Points at the caller's own function object, which stays alive because NetCall does not return
  // before `done` is set.
  const std::function<BOOL()>* call = nullptr;
  BOOL ok = FALSE;
  DWORD error = 0;
  bool quit = false;

  ~TNetCallThread() {
    if (go) CloseHandle(go);
    if (done) CloseHandle(done);
  }
  static DWORD WINAPI Main(LPVOID p) {
    auto* t = static_cast<TNetCallThread*>(p);
    // `go` is reset by the wait itself, so one signal runs one call. The results are written
    // before `done` is set and read after it, which is what lets the two threads share these
    // fields without a lock.
    while (WaitForSingleObject(t->go, INFINITE) == WAIT_OBJECT_0 && !t->quit) {
      t->ok = (*t->call)();
      // The last error belongs to a thread, so it must be picked up here, straight after the call,
      // to be handed over.
      t->error = GetLastError();
      SetEvent(t->done);
    }
    delete t;
    return 0;
  }
};

// The order of the list decides, not the size of the flag values: an offer of NTLM (2) and Digest
// (8), together 10, gives NTLM.
DWORD ChooseAuthScheme(DWORD supported) {
  for (DWORD scheme : {DWORD(WINHTTP_AUTH_SCHEME_NEGOTIATE), DWORD(WINHTTP_AUTH_SCHEME_NTLM),
                       DWORD(WINHTTP_AUTH_SCHEME_PASSPORT), DWORD(WINHTTP_AUTH_SCHEME_DIGEST),
                       DWORD(WINHTTP_AUTH_SCHEME_BASIC)})
    if (supported & scheme) return scheme;
  return 0;
}

TWinHttp::TWinHttp(const std::string& url, bool ssl, uint16_t port, bool ignoreRedirect,
                   const std::wstring& httpAuthUser, const std::wstring& httpAuthPassword,
                   const std::wstring& bugTrackerUser, const std::wstring& bugTrackerPassword,
                   const std::string& proxyServer, const std::string& proxyBypass, const std::wstring& proxyUser,
                   const std::wstring& proxyPassword, IFLSettings* settings, IProgressAlert* pa)
    : FSslFlags(ssl ? WINHTTP_FLAG_SECURE : 0),
      FPort(port),
      FIgnoreRedirect(ignoreRedirect),
      FBugTrackerUser(bugTrackerUser),
      FBugTrackerPassword(bugTrackerPassword),
      FHttpAuthUser(httpAuthUser),
      FHttpAuthPassword(httpAuthPassword),
      FProxyUser(proxyUser),
      FProxyPassword(proxyPassword),
      FPA(pa),
      FSettings(settings) {
  std::string rest = url;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest.erase(0, scheme + 3);
  const size_t slash = rest.find('/');
  FServer = rest.substr(0, slash);
  if (slash != std::string::npos) FUrl = rest.substr(slash);
  FProxy = Wide(proxyServer);
  FProxyBypass = Wide(proxyBypass);
}

TWinHttp::~TWinHttp() {
  // No call is under way here, since NetCall waits for each one to end. `quit` must be set before
  // `go` is signalled, and FNetCalls must not be touched afterwards, because the thread deletes
  // the object.
  if (FNetCalls) {
    FNetCalls->quit = true;
    SetEvent(FNetCalls->go);
  }
  if (FRequest) WinHttpCloseHandle(FRequest);
  if (FConnect) WinHttpCloseHandle(FConnect);
  if (FSession) WinHttpCloseHandle(FSession);
}

void TWinHttp::SetLastErrorNo() {
  // Must run right after the failed call: a further system call in between could replace the code.
  FLastErrorNo = GetLastError();
  FLastErrorStr = FLastErrorNo ? ErrorTextW(FLastErrorNo) : L"";
}

void TWinHttp::SetLastErrorStr(const std::wstring& str) {
  // An error that has only a text gets the code 0xFFFFFFFF, so LastErrorNo is nonzero for it as
  // well; an empty text clears both.
  FLastErrorNo = str.empty() ? 0 : DWORD(-1);
  FLastErrorStr = str;
}

void TWinHttp::SetProgress(int progress) {
  if (FPA) FPA->SetPosition(progress);
}

bool TWinHttp::Connect() {
  if (FConnect) return true;
  // The proxy is fixed when the session is opened. A proxy found later therefore takes effect on a
  // new session, which is why SendRequest closes all three handles after a successful search.
  if (!FSession)
    FSession = FProxy.empty()
                   ? WinHttpOpen(L"Faultline/4.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0)
                   : WinHttpOpen(L"Faultline/4.0", WINHTTP_ACCESS_TYPE_NAMED_PROXY, FProxy.c_str(),
                                 FProxyBypass.empty() ? WINHTTP_NO_PROXY_BYPASS : FProxyBypass.c_str(), 0);
  if (!FSession) {
    SetLastErrorNo();
    return false;
  }
  // Every wait has its end: without one a server that never answers holds the send (and its
  // progress box) for good. The answer gets longer than the rest, as a script may store the
  // upload before it answers.
  const auto& seams = DeliverySeams();
  WinHttpSetTimeouts(FSession, int(seams.httpResolveMs), int(seams.httpConnectMs), int(seams.httpSendMs),
                     int(seams.httpReceiveMs));
  DWORD answerMs = seams.httpReceiveMs;
  WinHttpSetOption(FSession, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerMs, sizeof answerMs);
  // This only creates a handle and contacts nobody; an unknown or unreachable server shows up when
  // the request is sent.
  FConnect = WinHttpConnect(FSession, Wide(FServer).c_str(), FPort, 0);
  if (!FConnect) {
    SetLastErrorNo();
    return false;
  }
  return true;
}

bool TWinHttp::SetProxyOnRequest() {
  if (FProxy.empty() || !FRequest) return false;
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info.lpszProxy = FProxy.data();
  info.lpszProxyBypass = FProxyBypass.empty() ? nullptr : FProxyBypass.data();
  return WinHttpSetOption(FRequest, WINHTTP_OPTION_PROXY, &info, sizeof info);
}

// Replaces the request under way with a new one. Options, headers and credentials belong to the
// request handle, so they have to be set again after each call.
bool TWinHttp::OpenRequest(const std::string& url, const std::string& verb) {
  if (!Connect()) return false;
  if (FRequest) WinHttpCloseHandle(FRequest);
  // Kept for ReceiveResponse, which compares it with the target of a redirect.
  FRequestPath = url.empty() ? "/" : url;
  FRequest = WinHttpOpenRequest(FConnect, Wide(verb).c_str(), Wide(FRequestPath).c_str(), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, FSslFlags);
  if (!FRequest) {
    SetLastErrorNo();
    return false;
  }
  // WinHTTP would otherwise follow redirects by itself, and ReceiveResponse could not tell a page
  // of thanks from an upload that went to the wrong place.
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(FRequest, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
  // The machine's own logon never goes to a server or proxy by itself.
  DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(FRequest, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
  SetProxyOnRequest();
  // A scheme settled by an earlier 401 is applied at once to the new handle, which knows nothing
  // of the former login.
  if (FServerAuthScheme)
    FRetrySend = WinHttpSetCredentials(FRequest, WINHTTP_AUTH_TARGET_SERVER, FServerAuthScheme,
                                       FHttpAuthUser.c_str(), FHttpAuthPassword.c_str(), nullptr);
  return true;
}

bool TWinHttp::AddHeaderData(const std::wstring& headerData) {
  if (!FRequest) return false;
  if (!WinHttpAddRequestHeaders(FRequest, headerData.c_str(), DWORD(-1), WINHTTP_ADDREQ_FLAG_ADD)) {
    SetLastErrorNo();
    return false;
  }
  return true;
}

// Looks for a proxy in this order: the test hook, the proxy named in the user's Internet settings,
// then the configured script together with automatic detection. The session must be open, as the
// last step uses it. FProxyDone is set first, so SendRequest starts the search once at most,
// whatever comes of it.
bool TWinHttp::FindProxy() {
  FProxyDone = true;
  const std::wstring url = std::wstring(FSslFlags ? L"https://" : L"http://") + Wide(FServer) + Wide(FUrl);
  const auto& seams = DeliverySeams();
  if (seams.proxySearch) {
    FProxy = seams.proxySearch(url);
    return !FProxy.empty();
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  std::wstring script;
  if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    if (ie.lpszProxy && *ie.lpszProxy) {
      FProxy = ie.lpszProxy;
      FProxyBypass = ie.lpszProxyBypass ? ie.lpszProxyBypass : L"";
    }
    if (ie.lpszAutoConfigUrl) script = ie.lpszAutoConfigUrl;
    // WinHTTP hands these strings over to the caller; they are freed after the copies are made,
    // whether they were used or not.
    if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
    if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
    if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
    // A proxy named outright wins over the script, and the slow detection on the network is
    // skipped.
    if (!FProxy.empty()) return true;
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
  options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  if (!script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  // No automatic logon to whatever server answers for the proxy script.
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(FSession, url.c_str(), &options, &info)) return false;
  // The script may also answer that no proxy is needed; FProxy then stays empty and the search
  // counts as failed.
  if (info.lpszProxy && info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) FProxy = info.lpszProxy;
  if (info.lpszProxyBypass) FProxyBypass = info.lpszProxyBypass;
  if (info.lpszProxy) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  return !FProxy.empty();
}

// Sends the headers and sendData, and announces sizeOfAttachments further bytes. The caller must
// then write exactly that many through SendData or SendFile before it asks for the response. False
// together with FRetrySend means that a proxy was found and another round is worthwhile.
bool TWinHttp::SendRequest(const std::string& sendData, uint64_t sizeOfAttachments) {
  FRetrySend = false;
  if (!FRequest) return false;
  if (FProxyAuthScheme)
    FRetrySend = WinHttpSetCredentials(FRequest, WINHTTP_AUTH_TARGET_PROXY, FProxyAuthScheme, FProxyUser.c_str(),
                                       FProxyPassword.c_str(), nullptr);
  // Added up in 64 bits, as attachments may take the sum past what a DWORD holds.
  const uint64_t total = sendData.size() + sizeOfAttachments;
  DWORD announced = DWORD(total);
  if (total > 0xFFFFFFFEull) {
    // Beyond what the call can announce: the length goes into the header itself.
    AddHeaderData(L"Content-Length: " + Utf8ToUtf16(std::to_string(total)));
    announced = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
  }
  // At most 1 MiB travels with the call itself. Of 3 MiB, the first goes here and the other two
  // follow through SendData in pieces of 1 MiB.
  const DWORD first = DWORD(std::min<size_t>(sendData.size(), 1u << 20));
  auto send = [&] {
    if (!NetCall([&] {
          return WinHttpSendRequest(FRequest, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                    first ? const_cast<char*>(sendData.data()) : WINHTTP_NO_REQUEST_DATA, first,
                                    announced, 0);
        }))
      return false;
    NoteDeliveryBytesOut();
    return first == sendData.size() || SendData(sendData.substr(first));
  };
  if (send()) return true;
  SetLastErrorNo();
  // A certificate that failed is no reason to look for a proxy.
  if (FLastErrorNo != kSecureFailure && FLastErrorNo != kSecureChannel && !FProxyDone && FProxy.empty() &&
      FindProxy()) {
    // The session takes its proxy when it is opened: the caller opens the request again
    // on a new session and sends once more.
    WinHttpCloseHandle(FRequest);
    // Handles are closed from the innermost outwards. All three members are cleared so that
    // Connect builds a fresh session with the proxy just found.
    WinHttpCloseHandle(FConnect);
    WinHttpCloseHandle(FSession);
    FRequest = FConnect = FSession = nullptr;
    // Both flags are true only if the new session opened, so the loops in Get and InternalPost do
    // not go on with handles that are missing.
    FReopen = FRetrySend = Connect();
  }
  return false;
}

// Writes in pieces of up to 1 MiB and advances by what WinHTTP really took, which may be less than
// offered. A write of zero bytes counts as failure, or the loop would never end.
bool TWinHttp::SendData(const std::string& data) {
  for (size_t off = 0; off < data.size();) {
    DWORD written = 0;
    const DWORD n = DWORD(std::min<size_t>(data.size() - off, 1u << 20));
    if (!NetCall([&] { return WinHttpWriteData(FRequest, data.data() + off, n, &written); }) || written == 0) {
      SetLastErrorNo();
      return false;
    }
    off += written;
    NoteDeliveryBytesOut();
  }
  return true;
}

// Streams exactly fileSize bytes from the start of the file. The rewind matters: the boundary
// search and an earlier round leave the pointer elsewhere. An empty file writes nothing and
// succeeds.
bool TWinHttp::SendFile(HANDLE fileHandle, uint64_t fileSize, bool base64) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(fileHandle, zero, nullptr, FILE_BEGIN)) return false;
  FSendingFile = true;
  // Base64 turns three bytes into four characters. 1536 bytes are 512 whole groups and give 2048
  // characters, so padding can appear only after the last block and the pieces join into one valid
  // text.
  const DWORD block = base64 ? 1536 : 2048;
  char buf[2048];
  bool ok = true;
  for (uint64_t done = 0; ok && done < fileSize;) {
    const DWORD want = DWORD(std::min<uint64_t>(block, fileSize - done));
    DWORD got = 0;
    // A short read means that the file shrank or failed. The length is already announced, so going
    // on would leave the request incomplete.
    if (!ReadFile(fileHandle, buf, want, &got, nullptr) || got != want) {
      ok = false;
      break;
    }
    ok = SendData(base64 ? Base64EncodeBuf(buf, got) : std::string(buf, got));
    done += got;
    // Progress runs in thousandths of the file: 2048 bytes of 8192 give 250.
    SetProgress(int(done * 1000 / fileSize));
  }
  FSendingFile = false;
  return ok;
}

namespace {
// While a call waits, the box's thread reads its messages at least this often: a message that
// this thread saw before the wait (without taking it) wakes no wait.
constexpr DWORD kBoxSliceMs = 30;
}  // namespace

BOOL TWinHttp::NetCall(const std::function<BOOL()>& call) {
  if (!FPA) return call();
  // The thread is started at the first call that needs it and then reused. Under the loader lock a
  // new thread could not begin to run, and waiting for it would hang, so the call is made
  // directly.
  if (!FNetCalls && !IsLoaderLocked(0)) {
    auto* t = new TNetCallThread;
    t->go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    t->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = t->go && t->done ? CreateThread(nullptr, 0, TNetCallThread::Main, t, 0, nullptr) : nullptr;
    if (thread) {
      // Closing the handle does not end the thread; nothing here needs to wait for it, as it
      // deletes its own data when told to quit.
      CloseHandle(thread);
      FNetCalls = t;
    } else {
      delete t;
    }
  }
  if (!FNetCalls) return call();
  TNetCallThread* t = FNetCalls;
  t->call = &call;
  SetEvent(t->go);
  // Each wait ends with `done`, a new message or the time slice; in the last two cases the box
  // gets its turn and the wait starts over. There is no time limit here: the session's time-outs
  // end the call itself.
  while (MsgWaitForMultipleObjects(1, &t->done, FALSE, kBoxSliceMs, QS_ALLINPUT) != WAIT_OBJECT_0) {
    FPA->ProcessMessages();
    // What the box did not take (its window closed meanwhile) is seen now: only new messages
    // end the next wait early.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  // Puts the helper thread's error into this thread, so that SetLastErrorNo works the same
  // whichever thread made the call.
  SetLastError(t->error);
  return t->ok;
}

// The wait for the server's answer is the send's longest, up to its bound.
bool TWinHttp::AwaitResponse() {
  return NetCall([&] { return WinHttpReceiveResponse(FRequest, nullptr); });
}

// Waits for the answer and judges it by its status: 200 and certain redirects are success,
// anything else is failure with a text. For 401 and 407 it may also prepare a login and set
// FRetrySend, leaving the resend to the caller's loop. The body is read only after success.
bool TWinHttp::ReceiveResponse(std::string& reply) {
  reply.clear();
  FLastStatus = 0;
  // The request is out; until the server answers, the box says so (a slow server holds it here).
  if (FPA) FPA->SetAreaText(kAwaitServerAnswerText);
  if (!AwaitResponse()) {
    SetLastErrorNo();
    // WinHTTP reports this when the same request has to go out once more. It is followed only
    // while no login scheme has been chosen.
    if (!FServerAuthScheme && !FProxyAuthScheme && FLastErrorNo == ERROR_WINHTTP_RESEND_REQUEST) FRetrySend = true;
    return false;
  }
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(FRequest, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  FLastStatus = status;
  bool ok = false;
  switch (status) {
    case 200:
      FAuthAccepted = FAuthRequested;
      ok = true;
      break;
    case 301: case 302: case 303: case 307: case 308: {
      wchar_t location[4096];
      DWORD len = sizeof location;
      if (!WinHttpQueryHeaders(FRequest, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location, &len,
                               WINHTTP_NO_HEADER_INDEX)) {
        SetLastErrorStr(L"Redirect without a location");
        return false;
      }
      const std::wstring target = location;
      // Post, then get a page of thanks: the upload landed. A permanent or method-keeping
      // redirect, or one to the same script elsewhere, means it did not.
      const std::wstring requested = PathOf(Wide(FRequestPath));
      if ((status != 302 && status != 303) || SameNoCaseW(PathOf(target), requested)) {
        SetLastErrorStr(L"Upload redirected to " + target);
        return false;
      }
      const bool web = StartsWithNoCaseW(L"http://", target) || StartsWithNoCaseW(L"https://", target);
      // Only full web addresses are opened, so a redirect cannot make the system launch a target
      // of another kind.
      if (!FIgnoreRedirect && web) Prompts().OpenUrl(nullptr, target);
      FAuthAccepted = FAuthRequested;
      ok = true;
      break;
    }
    case 401: {
      if (!FAuthRequested)
        FAuthRequested = true;
      else
        FAuthAccepted = false;
      // The login is tried once. If the server answers 401 again, FRetrySend stays as SendRequest
      // left it and the error text is set.
      if (!FServerAuthDone && !FHttpAuthUser.empty()) {
        FServerAuthDone = true;
        if (!FSslFlags) {
          // A password never goes over plain HTTP.
          SetLastErrorStr(L"Login refused without a secure connection");
          return false;
        }
        DWORD supported = 0, first = 0, target = 0;
        if (WinHttpQueryAuthSchemes(FRequest, &supported, &first, &target)) {
          FServerAuthScheme = ChooseAuthScheme(supported);
          // The credentials go onto the present request, which the caller then sends again without
          // reopening it.
          FRetrySend = FServerAuthScheme &&
                       WinHttpSetCredentials(FRequest, WINHTTP_AUTH_TARGET_SERVER, FServerAuthScheme,
                                             FHttpAuthUser.c_str(), FHttpAuthPassword.c_str(), nullptr);
        }
      }
      SetLastErrorStr(L"Login required (401)");
      return false;
    }
    case 407: {
      if (!FProxyAuthDone && !FProxyUser.empty()) {
        FProxyAuthDone = true;
        DWORD supported = 0, first = 0, target = 0;
        if (WinHttpQueryAuthSchemes(FRequest, &supported, &first, &target))
          FProxyAuthScheme = ChooseAuthScheme(supported);
        // Only the scheme is chosen here; SendRequest sets the proxy credentials itself before
        // each send.
        FRetrySend = FProxyAuthScheme != 0;
      }
      SetLastErrorStr(L"Proxy login required (407)");
      return false;
    }
    default:
      SetLastErrorStr(L"HTTP status " + Int32ToDecW(int32_t(status)));
      return false;
  }
  // The body as it came: values are decoded where they are read, once.
  for (;;) {
    // Zero available bytes mark the end of the body. The string grows to fit each piece and is
    // then cut to what was really read.
    DWORD available = 0;
    if (!NetCall([&] { return WinHttpQueryDataAvailable(FRequest, &available); }) || available == 0) break;
    const size_t old = reply.size();
    if (old + available > kMaxReply) break;
    reply.resize(old + available);
    DWORD got = 0;
    if (!NetCall([&] { return WinHttpReadData(FRequest, &reply[old], available, &got); })) {
      reply.resize(old);
      break;
    }
    reply.resize(old + got);
    if (got < available) break;
  }
  return ok;
}

// Returns the body of the answer. A failed request and an empty body both give an empty string;
// the error members tell more.
std::string TWinHttp::Get(const std::string& url) {
  if (!OpenRequest(url, "GET")) return "";
  std::string reply;
  for (int round = 0; round < kMaxRounds; ++round) {
    if (FReopen && !OpenRequest(url, "GET")) break;
    FReopen = false;
    if (SendRequest("", 0) && ReceiveResponse(reply)) return reply;
    if (!FRetrySend) break;
  }
  return "";
}

// Builds the field parts in memory, streams the files between their part heads, and repeats the
// whole upload while a resend is due. fileHandles and fileSizes run in parallel; a file that is
// not open keeps its place as INVALID_HANDLE_VALUE and is skipped, so names and sizes still match
// by index. fields may be null.
bool TWinHttp::InternalPost(const std::string& url, const std::wstring& mailFrom,
                            const std::vector<HANDLE>& fileHandles, const std::vector<uint64_t>& fileSizes,
                            const TDAString& fileSendAs, const TDAString& fileFields, IFLFields* fields,
                            std::string& reply, bool cleanEmail, bool maybeBlockBase64) {
  std::string boundary = kMimeBoundary;
  // Field values, then files: none may contain the boundary.
  struct Field {
    std::string name, charset, encoding, value;
  };
  std::vector<Field> parts;
  if (fields) {
    for (int i = 0, n = fields->GetItemCount(); i < n; ++i) {
      const std::wstring name = fields->GetItem(i);
      std::wstring value = fields->GetContent(name);
      // Mail fields are reduced to bare addresses joined by commas; entries that yield no address
      // drop out.
      if (cleanEmail && (SameNoCaseW(name, L"MailFrom") || SameNoCaseW(name, L"MailAddr"))) {
        std::wstring list = value, bare;
        for (int k = 0, c = CountMailAddresses(list); k < c; ++k) {
          const std::wstring one = BareMailAddress(MailAddressAt(list, k));
          if (!one.empty()) bare += (bare.empty() ? L"" : L",") + one;
        }
        value = bare;
      }
      Field f{HeaderName(name), "iso-8859-1", "8bit", ""};
      if (NeedsUnicode(value)) {
        f.charset = "utf-8";
        f.value = Utf16ToUtf8(value);
        // With maybeBlockBase64 the UTF-8 bytes go out as they are, and the transfer encoding line
        // is left out below; a plain script then need not decode anything.
        if (!maybeBlockBase64) {
          f.encoding = "base64";
          f.value = Base64Encode(f.value);
        }
      } else {
        f.value = WideToAnsi(value);
      }
      parts.push_back(f);
    }
  }
  auto boundaryInside = [&] {
    for (const auto& f : parts)
      if (f.value.find(boundary) != std::string::npos || f.name.find(boundary) != std::string::npos) return true;
    for (size_t i = 0; i < fileHandles.size(); ++i)
      if (fileHandles[i] != INVALID_HANDLE_VALUE && FileContains(fileHandles[i], fileSizes[i], boundary)) return true;
    return false;
  };
  // The boundary has to be settled before the parts are built, since each part head, the closing
  // line and the Content-Type header must carry the same one.
  if (boundaryInside()) boundary = RandomMimeBoundary();

  std::string body;
  for (const auto& f : parts) {
    body += "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"\r\n";
    body += "Content-Type: text/plain; charset=\"" + f.charset + "\"\r\n";
    if (!maybeBlockBase64) body += "Content-Transfer-Encoding: " + f.encoding + "\r\n";
    body += "\r\n" + f.value;
  }
  // The heads are built ahead of the send because their lengths belong to the total that is
  // announced before the first file byte goes out.
  std::vector<std::string> heads(fileHandles.size());
  uint64_t filesLength = 0;
  for (size_t i = 0; i < fileHandles.size(); ++i) {
    if (fileHandles[i] == INVALID_HANDLE_VALUE) continue;
    // Without a given field name the position counts from one: the first file becomes "File1".
    const std::wstring field = i < fileFields.size() ? fileFields[i] : L"File" + Int32ToDecW(int32_t(i + 1));
    const std::wstring sendAs = i < fileSendAs.size() ? fileSendAs[i] : L"";
    heads[i] = "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + HeaderName(field) +
               "\"; filename=\"" + HeaderName(sendAs) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    filesLength += heads[i].size() + fileSizes[i];
  }
  // With the fixed boundary of 33 characters this is 41 bytes. A body of 400, one file of 1000
  // with a head of 150, and this line announce 1591 bytes in all.
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  const std::string from = MailAddressHeader(mailFrom, false);
  // Used for the first round and again after a proxy was found, because the headers are lost with
  // the old request handle.
  auto open = [&] {
    if (!OpenRequest(url, "POST")) return false;
    AddHeaderData(L"Content-Type: multipart/form-data; boundary=" + Wide(boundary));
    if (!from.empty()) AddHeaderData(L"From: " + Wide(from));
    return true;
  };
  if (!open()) return false;
  // Remembered so that a repeated upload starts its progress display where the first one did
  // instead of running on.
  const int area = FPA ? FPA->GetCurrentArea() : 0;
  const int position = FPA ? FPA->GetPosition() : 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    if (FPA) {
      FPA->SetCurrentArea(area);
      FPA->SetPosition(position);
    }
    if (FReopen && !open()) return false;
    FReopen = false;
    bool ok = SendRequest(body, filesLength + closing.size());
    for (size_t i = 0; ok && i < fileHandles.size(); ++i) {
      if (fileHandles[i] == INVALID_HANDLE_VALUE) continue;
      // Head, contents and finally the closing line must go out in the order and sizes counted
      // above, or the length would not match.
      ok = SendData(heads[i]) && SendFile(fileHandles[i], fileSizes[i], false);
      if (FPA) FPA->AreaDone();
    }
    if (ok && SendData(closing) && ReceiveResponse(reply)) return true;
    if (!FRetrySend) break;
  }
  return false;
}

// Opens the attachments, uploads them to the path of the configured address, and closes the
// handles on either way out. When opening fails, some files may already be open, so they are
// closed there too. The answer's text is not passed on, only whether the upload was accepted.
bool TWinHttp::Post(const std::wstring& mailFrom, IFLFields* fields, const TDAString& attachFiles,
                    const TDAString& attachSendAs, const TDAString& attachFields) {
  std::vector<HANDLE> handles;
  std::vector<uint64_t> sizes;
  int openCount = 0;
  if (!OpenAttachmentFiles(FPA.get(), FSettings, attachFiles, handles, sizes, openCount, false, false)) {
    CloseAttachmentFiles(handles);
    SetLastErrorStr(L"No attachment could be opened");
    return false;
  }
  std::string reply;
  const bool ok = InternalPost(FUrl, mailFrom, handles, sizes, attachSendAs, attachFields, fields, reply, true, true);
  CloseAttachmentFiles(handles);
  return ok;
}
