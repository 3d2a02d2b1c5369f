/*
 * Sends a mail with attachments over SMTP, through a named server with an optional login or,
 * without one, straight to the mail exchanger of each recipient. SendMailViaSmtp opens the files
 * and runs a TSmtp session: the constructor connects, greets, secures and logs in, SendMail sends
 * envelope and text, SendFile an attachment, Finalize ends message and session. The calls need
 * this order, because flags set by one step decide what a later one may do. Commands and text
 * leave through SendRaw and replies arrive through Receive, which encrypt and decrypt once TLS
 * runs; waits on the socket are bounded in AwaitSocket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "flSmtp.h"

#include <wincrypt.h>

#include <algorithm>
#include <random>

#include "flBase.h"
#include "flSendMarks.h"
#include "flDeliverySeams.h"
#include "flMailAddr.h"
#include "flMxLookup.h"
#include "flSettings.h"
#include "zetCrypt.h"
#include "zetStrings.h"

// The boundary a session starts with. SendMail swaps it for a random one when the plain text body
// contains it.
const char kMimeBoundary[] = "zetmapresource_multipart_boundary";

namespace {

constexpr size_t kMaxReply = 64 * 1024;    // a reply longer than this is no SMTP reply
constexpr int kPlainPiece = 1024;          // bytes per send without TLS
// Bounds the undecoded bytes kept in FRaw, so a peer that never completes a record cannot make it
// grow without end. Receive allows 1024 bytes more, Handshake twice the value.
constexpr size_t kMaxTlsRecord = 64 * 1024;
// While the session waits for the server, the send's box reads its messages this often.
constexpr DWORD kBoxSliceMs = 20;

// Cuts a reply down for an error text. Without a line end the whole reply is taken, and an empty
// reply gives an empty text.
std::string FirstLine(const std::string& reply) {
  const size_t e = reply.find_first_of("\r\n");
  return TrimTextA(reply.substr(0, e));
}

// Plain ASCII ranges, independent of the locale, so bytes from 0x80 up are escaped in a subject.
bool IsAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Each line, the last one included, ends in CRLF. With 76 characters a line, 100 characters of
// Base64 become lines of 76 and 24; empty data gives no line at all.
std::string Base64Lines(const std::string& data, size_t lineChars) {
  const std::string b = Base64Encode(data);
  std::string r;
  for (size_t i = 0; i < b.size(); i += lineChars) r += b.substr(i, lineChars) + "\r\n";
  return r;
}

}  // namespace

// The fixed 15 characters plus 24 random hex digits make 39, well below the 70 that MIME allows
// for a boundary.
std::string RandomMimeBoundary() {
  static std::random_device device;
  std::string b = "zetmapresource_";
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 24; ++i) b += digits[device() & 15];
  return b;
}

namespace {

std::string MailDate() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  // English names from a table, since a mail date must not follow the language of the system.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // wMonth counts from 1: January gives (1 + 11) % 12 = 0 and December (12 + 11) % 12 = 11. The
  // remainder also keeps the index inside the table for odd values.
  wsprintfA(buf, "%u %s %u %02u:%02u:%02u UT", t.wDay, months[(t.wMonth + 11) % 12], t.wYear, t.wHour,
            t.wMinute, t.wSecond);
  return buf;
}

// Unique by time alone: the 64-bit file time, in steps of 100 ns, as 16 hex digits.
std::string MessageId() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  char buf[64];
  wsprintfA(buf, "<%08lx%08lx@Faultline>", ft.dwHighDateTime, ft.dwLowDateTime);
  return buf;
}

}  // namespace

// The extension is compared in lower case with its dot. No dot, or an extension not listed here,
// falls back to plain binary.
std::wstring MimeTypeOfFile(const std::wstring& fileName) {
  const size_t dot = fileName.rfind(L'.');
  const std::wstring ext = dot == std::wstring::npos ? L"" : LowerTextW(fileName.substr(dot));
  if (ext == L".txt" || ext == L".mbr" || ext == L".ini") return L"text/plain";
  if (ext == L".jpg" || ext == L".jpeg") return L"image/jpeg";
  if (ext == L".png") return L"image/png";
  if (ext == L".zip") return L"application/zip";
  return L"application/octet-stream";
}

// A port that is given wins over the defaults. TLS without a login stays on 25, the port between
// mail servers; 587 is the submission port and expects a login.
uint16_t SmtpPortFor(uint16_t port, bool ssl, bool tls, bool withLogin) {
  if (port) return port;
  if (ssl) return 465;
  if (tls && withLogin) return 587;
  return 25;
}

std::string EncodeMailSubject(const std::wstring& subject) {
  const std::wstring clean = StripControls(subject);
  // Short encoded words, so that no header line comes near the line limit; a word never splits
  // a character.
  std::vector<std::string> words;
  if (NeedsUnicode(clean)) {
    std::string chunk;
    for (size_t i = 0; i < clean.size(); ++i) {
      // A surrogate pair is taken as one unit of two, so its UTF-8 bytes stay together in one
      // encoded word. The step of i below skips the second half.
      size_t n = (clean[i] >= 0xD800 && clean[i] < 0xDC00 && i + 1 < clean.size()) ? 2 : 1;
      const std::string ch = Utf16ToUtf8(clean.substr(i, n));
      i += n - 1;
      // 39 bytes become 52 Base64 characters without padding, and 64 with the 12 characters around
      // them, which keeps within the 75 allowed for an encoded word. A character has at most 4
      // bytes, so an empty chunk is never pushed here.
      if (chunk.size() + ch.size() > 39) {
        words.push_back("=?UTF-8?B?" + Base64Encode(chunk) + "?=");
        chunk.clear();
      }
      chunk += ch;
    }
    words.push_back("=?UTF-8?B?" + Base64Encode(chunk) + "?=");
  } else {
    static const char hex[] = "0123456789ABCDEF";
    std::string chunk;
    for (unsigned char c : WideToAnsi(clean)) {
      // Letters and digits stay, and all else, blanks included, becomes its hex code: byte 0xE4 is
      // written as "=E4".
      std::string enc = IsAlnum(c) ? std::string(1, char(c)) : std::string{'=', hex[c >> 4], hex[c & 15]};
      // An escape is added whole or moved to the next word, never cut. 45 characters plus the 17
      // around them make 62.
      if (chunk.size() + enc.size() > 45) {
        words.push_back("=?ISO-8859-1?Q?" + chunk + "?=");
        chunk.clear();
      }
      chunk += enc;
    }
    words.push_back("=?ISO-8859-1?Q?" + chunk + "?=");
  }
  std::string r;
  // Words are joined by CRLF and a blank, which folds the header. A reader drops that white space
  // between two encoded words, so the subject comes back unbroken.
  for (size_t i = 0; i < words.size(); ++i) r += (i ? "\r\n " : "") + words[i];
  return r;
}

// Makes text fit for the DATA phase: a lone CR or LF becomes CRLF, and a dot at the start of a
// line is doubled, since a line with a single dot would end the message. From a line start,
// ".a\n.b" becomes "..a\r\n..b". atLineStart carries the state from one piece to the next, so a
// piece may begin in the middle of a line.
std::string DotStuff(const std::string& text, bool& atLineStart) {
  std::string r;
  r.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // A CR and LF side by side count as one line end.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      r += "\r\n";
      atLineStart = true;
      continue;
    }
    if (atLineStart && c == '.') r += '.';
    r += c;
    atLineStart = false;
  }
  return r;
}

// ---- session ----

TSmtp::TSmtp(const std::string& server, uint16_t port, bool ssl, bool tls, const std::wstring& userName,
             const std::wstring& password, bool direct, IProgressAlert* box)
    : FServer(server), FBoundary(kMimeBoundary), FBox(box) {
  // The constructor runs the session as far as the login. It does not throw on a failed step but
  // leaves a text in FLastErrorStr and returns; the flags reached by then tell SendMail and
  // Finalize how far it came.
  const auto& seams = DeliverySeams();
  FDeadline = GetTickCount() + seams.smtpSessionMs;
  // Direct delivery ignores user name and password: the exchanger of a foreign domain has no
  // account for them.
  const bool withLogin = !direct && (!userName.empty() || !password.empty());
  FPort = SmtpPortFor(port, ssl, tls, withLogin);
  WSADATA data;
  // Remembered so that the destructor calls WSACleanup only for a startup that worked.
  FWinsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(FPort);
  if (!ResolveHostAddress(server, addr.sin_addr)) {
    FLastErrorStr = "Server not found (" + ErrorTextA(WSAGetLastError()) + ")";
    return;
  }
  FSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (FSocket == INVALID_SOCKET) {
    FLastErrorStr = "No connection to server";
    return;
  }
  // The socket never blocks: each wait is a bounded wait for it (AwaitSocket), during which the
  // send's box stays alive.
  u_long nonBlocking = 1;
  ioctlsocket(FSocket, FIONBIO, &nonBlocking);
  // The result is not looked at, since a connect on a non-blocking socket normally reports "would
  // block". Success shows when the socket becomes writable.
  connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (AwaitSocket(true, seams.smtpWaitMs) <= 0) {
    FLastErrorStr = "No connection to server";
    return;
  }
  // With ssl the handshake comes before the first SMTP byte, so even the server's greeting arrives
  // encrypted. STARTTLS is then out of the question, see FTlsSupported.
  if (ssl) {
    if (!StartTls()) {
      FLastErrorStr = "SSL failed";
      return;
    }
    FSslOk = true;
  }
  std::string reply;
  if (!ReadReply(reply) || reply.compare(0, 3, "220") != 0) {
    FLastErrorStr = "HELO failed (" + FirstLine(reply) + ")";
    return;
  }
  const std::string hello = WideToAnsi(StripControls(GetComputerNameStr()));
  // Tries the extended greeting first and the old one only while the connection still stands. The
  // reply that counts stays in r, because the capabilities are read from it; after HELO there are
  // none.
  auto greet = [&](std::string& r) {
    return Command("EHLO " + hello, "250", &r) || (!FClosed && Command("HELO " + hello, "250", &r));
  };
  if (!greet(reply)) {
    FLastErrorStr = "HELO failed (" + FirstLine(reply) + ")";
    return;
  }
  FServerOk = true;

  // STARTTLS: asked for, needed for a login, or taken whenever offered on direct delivery. A
  // session that should be secured but cannot be ends here: nothing goes over plain text.
  const std::string upper = UpperTextA(reply);
  // The line must match whole, up to its line end, so a longer keyword that merely begins with
  // STARTTLS does not count. Both forms are needed because the last line of a reply has a blank in
  // place of the dash.
  FTlsSupported = !ssl && (upper.find("250-STARTTLS\r\n") != std::string::npos ||
                           upper.find("250 STARTTLS\r\n") != std::string::npos);
  FTlsNeeded = FTlsSupported && (tls || withLogin || direct);
  if (!ssl && tls && !FTlsSupported) {
    FLastErrorStr = "TLS failed (not offered)";
    return;
  }
  if (FTlsNeeded) {
    std::string r;
    if (!Command("STARTTLS", "220", &r)) {
      FLastErrorStr = "TLS failed";
      return;
    }
    // Whatever the server sent behind its "220" came before the secure channel: dropped.
    FPlain.clear();
    FRaw.clear();
    if (!StartTls()) {
      FLastErrorStr = "TLS failed";
      return;
    }
    // After the handshake a client has to greet anew. The server may now offer other capabilities,
    // often a login it withheld before, so the earlier list is overwritten.
    if (!greet(reply)) {
      FLastErrorStr = "2nd HELO failed (" + FirstLine(reply) + ")";
      // Keeps Finalize and the destructor from sending QUIT to a server that refused the greeting,
      // and makes Finalize return false.
      FServerOk = false;
      return;
    }
  }
  // Also reached without TLS: the flag says that no TLS step failed, not that the line is
  // encrypted.
  FTlsOk = true;
  FAuthOk = true;

  // Login, from the capabilities of the last greeting (after TLS when TLS ran).
  std::string caps = reply;
  // Brings the spellings of the login line to one form: "250-AUTH=LOGIN PLAIN" and "250 AUTH LOGIN
  // PLAIN" become the same.
  for (auto& c : caps)
    if (c == '-' || c == '=') c = ' ';
  std::string authLine;
  const std::string capsUpper = UpperTextA("\r\n" + caps);
  // Runs at most once and takes the first AUTH line. The CRLF put in front of the capabilities
  // lets the very first line match too.
  for (size_t p = capsUpper.find("\r\n250 AUTH"); p != std::string::npos; p = std::string::npos) {
    const size_t e = capsUpper.find("\r\n", p + 2);
    authLine = capsUpper.substr(p + 2, e == std::string::npos ? std::string::npos : e - p - 2);
  }
  // The added blank lets LOGIN be found as the last word, and the blanks around it keep longer
  // method names from matching.
  if (authLine.empty() || (authLine + " ").find(" LOGIN ") == std::string::npos) return;
  FAuthNeeded = true;
  if (!withLogin) return;
  if (!FSslOk && !FTlsNeeded) {
    // Credentials never travel in clear text.
    FAuthOk = false;
    FLastErrorStr = "Authentication failed (no secure channel)";
    return;
  }
  std::string r;
  // The server asks for name and password one after the other, each with a 334, and accepts with
  // 235. The && stops at the first refusal, and r then holds that reply for the error text.
  if (!Command("AUTH LOGIN", "334", &r) || !Command(Base64Encode(Utf16ToUtf8(userName)), "334", &r) ||
      !Command(Base64Encode(Utf16ToUtf8(password)), "235", &r)) {
    FAuthOk = false;
    FLastErrorStr = "Authentication failed (" + FirstLine(r) + ")";
  }
}

// Winds up what Finalize did not. An open message is ended first, because in the DATA phase the
// server would take RSET and QUIT for mail text.
TSmtp::~TSmtp() {
  if (FSocket != INVALID_SOCKET && !FClosed) {
    if (FFinalNeeded && !FFinalDone) {
      FFinalDone = true;
      // Starts with a line end because the text may have broken off in the middle of a line, and a
      // boundary must stand at the start of one.
      SendRaw("\r\n--" + FBoundary + "--\r\n");
      Command("\r\n.", "250");
    }
    if (FServerOk && !FQuitDone) {
      Command("RSET", "250");
      Command("QUIT", "221");
    }
  }
  // The TLS shutdown still needs the socket, so it comes before closesocket.
  CloseTls();
  if (FSocket != INVALID_SOCKET) closesocket(FSocket);
  if (FWinsock) WSACleanup();
}

// The time one wait may take: the single limit or the rest of the session, whichever is less, and
// 0 when the session has run out.
DWORD TSmtp::WaitNow() const {
  const DWORD now = GetTickCount();
  // The signed difference survives the wrap of the 32-bit tick: with a deadline of 0x10 and now at
  // 0xFFFFFFF0 it is 0x20, so 32 ms are left. This holds for session times below about 24 days.
  const DWORD sessionLeft = int32_t(FDeadline - now) > 0 ? FDeadline - now : 0;
  return std::min<DWORD>(DeliverySeams().smtpWaitMs, sessionLeft);
}

// Gives 1 when the socket is ready, 0 when the time is up and -1 on failure. With a box, a wait of
// 50 ms runs as slices of about 20, 20 and 10, and messages are handled between them.
int TSmtp::AwaitSocket(bool write, DWORD ms) {
  const uint64_t start = GetTickCount64();
  for (;;) {
    const uint64_t spent = GetTickCount64() - start;
    const DWORD left = spent >= ms ? 0 : DWORD(ms - spent);
    const DWORD slice = FBox ? std::min(left, kBoxSliceMs) : left;
    fd_set set, failed;
    // select overwrites its sets, so they are filled anew for each slice.
    FD_ZERO(&set);
    FD_SET(FSocket, &set);
    FD_ZERO(&failed);
    FD_SET(FSocket, &failed);
    // Seconds and microseconds apart: 1500 ms become 1 and 500000.
    timeval tv{long(slice / 1000), long(slice % 1000) * 1000};
    // A connection that could not be made shows among the failed ones.
    const int r = select(0, write ? nullptr : &set, write ? &set : nullptr, write ? &failed : nullptr, &tv);
    if (r < 0 || (r > 0 && !FD_ISSET(FSocket, &set))) return -1;
    if (r > 0) return 1;
    // Slice and rest are equal only in the last round, so nothing is left to wait for.
    if (left <= slice) return 0;
    if (FBox) FBox->ProcessMessages();
  }
}

bool TSmtp::WaitReadable() {
  const DWORD wait = WaitNow();
  return wait != 0 && AwaitSocket(false, wait) > 0;
}

// Gives the count of bytes, 0 when the server closed, -1 on a socket error and -2 when the wait
// ran out. The callers need the last one apart, because a timeout does not mean a closed
// connection.
int TSmtp::ReceiveRaw(char* buf, int size) {
  for (;;) {
    if (!WaitReadable()) return -2;
    const int n = recv(FSocket, buf, size, 0);
    // A wake-up without bytes after all: the wait goes on, within the session's bounds.
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    return n;
  }
}

// send may take only a part, so the loop goes on from there. A full buffer is waited out, with a
// new wait each time but never beyond the session's deadline.
bool TSmtp::SendAll(const char* data, size_t size) {
  for (size_t sent = 0; sent < size;) {
    const int w = send(FSocket, data + sent, int(std::min<size_t>(size - sent, 1u << 20)), 0);
    if (w > 0) {
      sent += size_t(w);
      continue;
    }
    if (w == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // The server reads nothing for now: its buffers are full.
    const DWORD wait = WaitNow();
    if (wait == 0 || AwaitSocket(true, wait) <= 0) return false;
  }
  return true;
}

// Gives up to size bytes of plain data, 0 at the end of the connection and -1 on failure. With TLS
// it uses up what it already holds, first FPlain, then FRaw, before it reads the socket: one read
// may bring several records, and waiting for more could last until the timeout.
int TSmtp::Receive(char* buf, int size) {
  if (FSocket == INVALID_SOCKET || FClosed) return 0;
  if (!FSecure) {
    const int n = ReceiveRaw(buf, size);
    if (n == 0) FClosed = true;
    return n < 0 ? -1 : n;
  }
  for (;;) {
    if (!FPlain.empty()) {
      const int n = std::min<int>(size, int(FPlain.size()));
      memcpy(buf, FPlain.data(), n);
      FPlain.erase(0, n);
      return n;
    }
    if (!FRaw.empty()) {
      // DecryptMessage works in place and needs four buffers: it turns them into header, data,
      // trailer and whatever follows the record.
      SecBuffer bufs[4] = {{DWORD(FRaw.size()), SECBUFFER_DATA, FRaw.data()},
                           {0, SECBUFFER_EMPTY, nullptr},
                           {0, SECBUFFER_EMPTY, nullptr},
                           {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
      const SECURITY_STATUS st = FSSPI->DecryptMessage(&FContext, &desc, 0, nullptr);
      if (st == SEC_E_OK || st == SEC_I_RENEGOTIATE || st == SEC_I_CONTEXT_EXPIRED) {
        // The decrypted buffers point into FRaw, so data and rest are copied out before FRaw is
        // replaced. The rest is the start of the next record and must be kept.
        std::vector<char> extra;
        for (auto& b : bufs) {
          if (b.BufferType == SECBUFFER_DATA && b.cbBuffer) FPlain.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
          if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer)
            extra.assign(static_cast<char*>(b.pvBuffer), static_cast<char*>(b.pvBuffer) + b.cbBuffer);
        }
        FRaw.swap(extra);
        // The server ended the TLS stream. Text that came in the same call is handed out before
        // the end is reported.
        if (st == SEC_I_CONTEXT_EXPIRED) {
          FClosed = true;
          if (FPlain.empty()) return 0;
          continue;
        }
        // The server wants a new handshake. It continues on the same context, beginning with the
        // bytes left in FRaw.
        if (st == SEC_I_RENEGOTIATE && !Handshake(false)) return -1;
        continue;
      }
      // Only an incomplete record is a reason to read on; FRaw stays as it is and grows by the
      // next chunk.
      if (st != SEC_E_INCOMPLETE_MESSAGE) return -1;
      if (FRaw.size() > kMaxTlsRecord + 1024) return -1;
    }
    char chunk[16384];
    const int n = ReceiveRaw(chunk, sizeof chunk);
    if (n == -2) return -1;
    if (n <= 0) {
      FClosed = true;
      return n == 0 ? 0 : -1;
    }
    FRaw.insert(FRaw.end(), chunk, chunk + n);
  }
}

// Collects a reply that may have several lines. It ends at a line with a blank behind the three
// digits or with the digits alone; a dash there means that more follows.
bool TSmtp::ReadReply(std::string& reply) {
  reply.clear();
  for (;;) {
    if (reply.size() > 2 && reply.compare(reply.size() - 2, 2, "\r\n") == 0) {
      // Finds the start of the last full line. In "250-SIZE\r\n250 OK\r\n", 18 characters long,
      // the line starts at 10, has 6 characters and a blank at 13, so the reply is complete.
      const size_t start = reply.rfind("\r\n", reply.size() - 3);
      const size_t lineStart = start == std::string::npos ? 0 : start + 2;
      const size_t lineLen = reply.size() - 2 - lineStart;
      if ((lineLen > 3 && reply[lineStart + 3] == ' ') || lineLen == 3) return true;
    }
    if (reply.size() > kMaxReply) return false;
    char buf[1024];
    const int n = Receive(buf, sizeof buf);
    // A closed connection is no reply; only QUIT may end that way.
    if (n <= 0) return false;
    reply.append(buf, n);
  }
}

// Sends bytes as they are, without dot doubling, in pieces; with TLS a piece is one record.
bool TSmtp::SendRaw(const std::string& data) {
  if (FSocket == INVALID_SOCKET || FClosed) return false;
  const size_t piece = FSecure ? std::min<size_t>(FSizes.cbMaximumMessage, 16384) : kPlainPiece;
  for (size_t off = 0; off < data.size(); off += piece) {
    const size_t n = std::min(piece, data.size() - off);
    std::string out;
    if (FSecure) {
      // Header, data and trailer lie in one block, because EncryptMessage works in place and the
      // record has to go out in one run.
      out.resize(FSizes.cbHeader + n + FSizes.cbTrailer);
      memcpy(&out[FSizes.cbHeader], data.data() + off, n);
      SecBuffer bufs[4] = {{FSizes.cbHeader, SECBUFFER_STREAM_HEADER, out.data()},
                           {DWORD(n), SECBUFFER_DATA, out.data() + FSizes.cbHeader},
                           {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, out.data() + FSizes.cbHeader + n},
                           {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
      if (FSSPI->EncryptMessage(&FContext, 0, &desc, 0) != SEC_E_OK) return false;
      // The trailer can turn out shorter than the room kept for it, so the block is cut to the
      // real sizes.
      out.resize(bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
    } else {
      out.assign(data, off, n);
    }
    if (!SendAll(out.data(), out.size())) return false;
    // Noted after each piece that went out, so a long attachment keeps moving the tick. Commands
    // pass here too and move it as well.
    NoteDeliveryBytesOut();
  }
  return true;
}

// Mail text goes this way. Commands and the closing dot must use SendRaw instead, or the dot would
// be doubled and the message never end.
bool TSmtp::SendData(const std::string& text) { return SendRaw(DotStuff(text, FAtLineStart)); }

bool TSmtp::Command(const std::string& command, const char* expected, std::string* reply) {
  std::string local;
  std::string& r = reply ? *reply : local;
  // Cleared before sending, so an empty reply afterwards means that nothing came back. Finalize
  // relies on this after QUIT.
  r.clear();
  if (!SendRaw(command + "\r\n")) return false;
  if (!ReadReply(r)) return false;
  return r.compare(0, strlen(expected), expected) == 0;
}

// ---- TLS ----

bool TSmtp::StartTls() {
  // The function table is fetched once and kept in FSSPI; without it there is no TLS.
  if (!FSSPI) {
    HMODULE dll = LoadLibraryW(L"secur32.dll");
    auto init = dll ? reinterpret_cast<INIT_SECURITY_INTERFACE_W>(GetProcAddress(dll, "InitSecurityInterfaceW"))
                    : nullptr;
    FSSPI = init ? init() : nullptr;
    if (!FSSPI) return false;
  }
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // The server's certificate is checked here, with its name, not left to the package.
  cred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
  TimeStamp expiry;
  if (FSSPI->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                       &cred, nullptr, nullptr, &FCreds, &expiry) != SEC_E_OK)
    return false;
  // Set as soon as the handle exists, so that CloseTls frees it when a later step fails.
  FCredsValid = true;
  if (!Handshake(true)) return false;
  // The certificate can be judged only after the handshake, but must be before a command or login
  // goes over the channel.
  if (!CheckServerCertificate()) return false;
  if (FSSPI->QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK) return false;
  return true;
}

// Exchanges tokens with the server until the context is complete. initial creates the context and
// sends the first token; otherwise the existing one is renegotiated. Bytes behind the last
// handshake record stay in FRaw for Receive.
bool TSmtp::Handshake(bool initial) {
  const DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                      ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM |
                      ISC_REQ_MANUAL_CRED_VALIDATION;
  std::wstring target = AnsiToWide(FServer);
  // The package allocates the tokens (ISC_REQ_ALLOCATE_MEMORY), so they are freed here whether or
  // not sending worked. An empty token counts as sent.
  auto sendToken = [&](SecBuffer& out) {
    const bool ok = !(out.cbBuffer && out.pvBuffer) || SendAll(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
    if (out.pvBuffer) FSSPI->FreeContextBuffer(out.pvBuffer);
    out.pvBuffer = nullptr;
    return ok;
  };
  SECURITY_STATUS st;
  DWORD attrs = 0;
  TimeStamp expiry;
  if (initial) {
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    st = FSSPI->InitializeSecurityContextW(&FCreds, nullptr, target.data(), flags, 0, 0, nullptr, 0, &FContext,
                                           &outDesc, &attrs, &expiry);
    if (st != SEC_I_CONTINUE_NEEDED) return false;
    FContextValid = true;
    if (!sendToken(out)) return false;
  }
  // Until the context is complete, the stream carries handshake records only.
  FSecure = false;
  // In a renegotiation the server's first bytes may already be in FRaw; waiting for more before
  // using them could stall.
  bool readMore = FRaw.empty();
  for (;;) {
    if (readMore) {
      char chunk[16384];
      const int n = ReceiveRaw(chunk, sizeof chunk);
      if (n <= 0) return false;
      FRaw.insert(FRaw.end(), chunk, chunk + n);
      if (FRaw.size() > kMaxTlsRecord * 2) return false;
    }
    SecBuffer in[2] = {{DWORD(FRaw.size()), SECBUFFER_TOKEN, FRaw.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    st = FSSPI->InitializeSecurityContextW(&FCreds, &FContext, target.data(), flags, 0, 0, &inDesc, 0, nullptr,
                                           &outDesc, &attrs, &expiry);
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      readMore = true;
      continue;
    }
    // Sent before the status is judged, so that an alert the package made for a failed handshake
    // still reaches the server.
    if (!sendToken(out)) return false;
    if (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_I_INCOMPLETE_CREDENTIALS) {
      std::vector<char> extra;
      // An extra buffer gives the count of unused bytes at the end of the input: of 500 bytes with
      // 80 extra, the last 80 are kept for the next round.
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= FRaw.size())
        extra.assign(FRaw.end() - in[1].cbBuffer, FRaw.end());
      FRaw.swap(extra);
      if (st == SEC_E_OK) {
        FSecure = true;
        return true;
      }
      readMore = FRaw.empty();
      // A request for a client certificate: go on without one.
      continue;
    }
    return false;
  }
}

// Accepts the certificate only when three things hold: a chain can be built for server use, the
// chain has no error, and the SSL policy finds it issued for the name in FServer. That name must
// therefore be the host name the server is known by.
bool TSmtp::CheckServerCertificate() {
  PCCERT_CONTEXT cert = nullptr;
  if (FSSPI->QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
    return false;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed along because it holds the intermediate certificates the
  // server sent.
  bool ok = CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain) && chain;
  // A partial chain or one with any error is not trusted, whatever a policy says about it.
  if (ok) ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
  if (ok) {
    std::wstring name = AnsiToWide(FServer);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // A true result only says that the policy could be checked; the verdict is in status.dwError.
    ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
  }
  if (chain) CertFreeCertificateChain(chain);
  CertFreeCertificateContext(cert);
  return ok;
}

// Tells the server that the TLS stream ends, without waiting for an answer, and then frees context
// and credentials. The flags are cleared at the end, so a second call does nothing.
void TSmtp::CloseTls() {
  if (FSecure && FSocket != INVALID_SOCKET && !FClosed) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer in{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    if (FSSPI->ApplyControlToken(&FContext, &inDesc) == SEC_E_OK) {
      const DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                          ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
      DWORD attrs = 0;
      TimeStamp expiry;
      std::wstring target = AnsiToWide(FServer);
      FSSPI->InitializeSecurityContextW(&FCreds, &FContext, target.data(), flags, 0, 0, nullptr, 0, nullptr,
                                        &outDesc, &attrs, &expiry);
      if (out.pvBuffer) {
        send(FSocket, static_cast<const char*>(out.pvBuffer), int(out.cbBuffer), 0);
        FSSPI->FreeContextBuffer(out.pvBuffer);
      }
    }
  }
  if (FSSPI && FContextValid) FSSPI->DeleteSecurityContext(&FContext);
  if (FSSPI && FCredsValid) FSSPI->FreeCredentialsHandle(&FCreds);
  FSecure = FContextValid = FCredsValid = false;
}

// ---- the message ----

bool TSmtp::SendMail(const std::wstring& mailFrom, const std::wstring& rcptTo, const std::wstring& replyTo,
                     const std::wstring& subject, const std::wstring& body, bool attachmentsFollow) {
  // No envelope is begun when the login failed.
  if (!FAuthOk) return false;
  (void)attachmentsFollow;
  const std::string from = MailAddressHeader(mailFrom, false);
  if (from.empty()) {
    FLastErrorStr = "No valid sender address";
    return false;
  }
  if (!Command("MAIL FROM:" + from, "250")) return false;
  std::wstring list = rcptTo;
  const int count = CountMailAddresses(list);
  bool anyRecipient = false;
  for (int i = 0; i < count; ++i) {
    const std::string to = MailAddressHeader(MailAddressAt(list, i), false);
    // A refused or unreadable recipient is passed over; one accepted address is enough to go on.
    if (!to.empty() && Command("RCPT TO:" + to, "250")) anyRecipient = true;
  }
  if (!anyRecipient) return false;

  // Body: 8-bit text unless it needs Unicode or has lines the transport would break.
  std::string charset = "iso-8859-1", encoding = "8bit", text;
  bool longLine = false;
  size_t lineLen = 0;
  for (wchar_t c : body) {
    // Counts characters since the last line end. Beyond 900 the body goes as Base64, because SMTP
    // limits a line to 998 characters.
    lineLen = (c == L'\r' || c == L'\n') ? 0 : lineLen + 1;
    if (lineLen > 900) longLine = true;
  }
  if (NeedsUnicode(body) || longLine) {
    charset = "utf-8";
    encoding = "base64";
    text = Base64Lines(Utf16ToUtf8(body), 76);
  } else {
    text = WideToAnsi(body);
    // Only plain text can hold the boundary: its underscore does not occur in Base64. The change
    // must come before the header is built, as all parts of the message and its end use the same
    // FBoundary.
    if (text.find(kMimeBoundary) != std::string::npos) FBoundary = RandomMimeBoundary();
  }
  if (!Command("DATA", "354")) return false;
  // From here on the server takes everything as mail text until the closing dot, so Finalize or
  // the destructor has to send it, even when the rest fails.
  FFinalNeeded = true;
  FAtLineStart = true;
  // The header names the first recipient only; the others were given to the server with RCPT
  // alone.
  std::string firstTo = MailAddressHeader(MailAddressAt(list, 0), true);
  if (firstTo.empty()) firstTo = MailAddressHeader(MailAddressAt(list, 0), false);
  const std::string fromHeader = MailAddressHeader(mailFrom, true);
  std::string reply = replyTo.empty() ? fromHeader : MailAddressHeader(replyTo, true);
  if (reply.empty()) reply = fromHeader;
  std::string head;
  head += "To: " + firstTo + "\r\n";
  head += "From: " + fromHeader + "\r\n";
  head += "Reply-To: " + reply + "\r\n";
  head += "Subject: " + EncodeMailSubject(subject) + "\r\n";
  head += "Date: " + MailDate() + "\r\n";
  head += "Message-ID: " + MessageId() + "\r\n";
  head += "MIME-Version: 1.0\r\n";
  head += "Content-Type: multipart/mixed; boundary=\"" + FBoundary + "\"\r\n\r\n";
  head += "This is a multi-part message in MIME format.\r\n\r\n";
  head += "--" + FBoundary + "\r\n";
  head += "Content-Type: text/plain; charset=\"" + charset + "\"\r\n";
  head += "Content-Transfer-Encoding: " + encoding + "\r\n\r\n";
  head += text;
  // The next boundary has to start on a line of its own.
  if (text.empty() || text.back() != '\n') head += "\r\n";
  return SendData(head);
}

bool TSmtp::SendFile(HANDLE fileHandle, uint64_t fileSize, const std::wstring& fileName, IProgressAlert* pa) {
  // Works only after SendMail has opened the DATA phase.
  if (!FFinalNeeded) return false;
  std::wstring clean = StripControls(fileName);
  // The name stands between quotes in the header, where a quote or backslash would end or change
  // it.
  for (auto& c : clean)
    if (c == L'"' || c == L'\\') c = L'_';
  const std::string name =
      NeedsUnicode(clean) ? "=?UTF-8?B?" + Base64Encode(Utf16ToUtf8(clean)) + "?=" : WideToAnsi(clean);
  std::string head = "--" + FBoundary + "\r\n";
  head += "Content-Type: " + WideToAnsi(MimeTypeOfFile(clean)) + "; name=\"" + name + "\"\r\n";
  head += "Content-Transfer-Encoding: base64\r\n";
  head += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
  if (!SendData(head)) return false;
  // The same handle is read again for each recipient of a direct delivery, so it goes back to the
  // start.
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(fileHandle, zero, nullptr, FILE_BEGIN)) return false;
  uint64_t done = 0;
  std::string lines;
  while (done < fileSize) {
    // 255 is a multiple of 3, so a full block becomes 340 characters without padding, and the
    // lines together form one unbroken Base64 stream. Only the last block may end in padding.
    char block[255];
    const DWORD want = DWORD(std::min<uint64_t>(sizeof block, fileSize - done));
    DWORD got = 0;
    // Fewer bytes than the size noted at opening mean that the file shrank or cannot be read. What
    // was collected still goes out, but the result is false.
    if (!ReadFile(fileHandle, block, want, &got, nullptr) || got != want) {
      SendData(lines + "\r\n");
      return false;
    }
    lines += Base64EncodeBuf(block, got) + "\r\n";
    done += got;
    // Lines are gathered to save small sends: 48 lines of 342 characters make 16416 and go out
    // together.
    if (lines.size() >= 16384 || done == fileSize) {
      if (!SendData(lines)) return false;
      lines.clear();
    }
    // Progress in thousandths of the file. An empty file never enters the loop, so there is no
    // division by zero.
    if (pa) pa->SetPosition(int(done * 1000 / fileSize));
  }
  if (pa) pa->AreaDone();
  return true;
}

// Ends an open message and then the session. The flags are set before sending, so the destructor
// does not repeat a step that failed. A true result does not tell whether SendMail and SendFile
// worked; the caller keeps track of that.
bool TSmtp::Finalize() {
  bool ok = true;
  if (FFinalNeeded && !FFinalDone) {
    FFinalDone = true;
    // Command adds the CRLF behind the dot, which gives the line with a single dot that ends the
    // message. The 250 after it is the server's word that it took the mail.
    ok = SendData("--" + FBoundary + "--\r\n") && Command("\r\n.", "250");
  }
  if (FServerOk && !FQuitDone) {
    FQuitDone = true;
    std::string reply;
    // After QUIT a server may simply close: that ends the session well.
    if (!Command("QUIT", "221", &reply) && !(FClosed && reply.empty())) ok = false;
  }
  return ok && FServerOk && FAuthOk;
}

// ---- one send ----

bool OpenAttachmentFiles(IProgressAlert* alert, IFLSettings* settings, const std::vector<std::wstring>& files,
                         std::vector<HANDLE>& handles, std::vector<uint64_t>& sizes, int& openCount,
                         bool withSmtp, bool withMxLookup) {
  auto text = [&](std::wstring (IFLSettings::*get)()) { return settings ? (settings->*get)() : std::wstring(); };
  // The areas are added in the order in which the send finishes them, since AreaDone moves from
  // one to the next. Their numbers are weights: connecting counts 500, a file one sixteenth of its
  // bytes.
  if (alert) {
    alert->ClearAreas();
    alert->AddArea(text(&IFLSettings::GetPrepareAttachMsg), 500);
    if (withMxLookup) alert->AddArea(text(&IFLSettings::GetMxLookupMsg), 500);
    if (withSmtp) {
      alert->AddArea(text(&IFLSettings::GetConnectMsg), 500);
      alert->AddArea(text(&IFLSettings::GetSendMailMsg), 100);
    } else {
      alert->AddArea(text(&IFLSettings::GetConnectMsg), 5000);
    }
  }
  // A file that does not open keeps its slot with an invalid handle, so the index still fits files
  // and sendAs.
  handles.assign(files.size(), INVALID_HANDLE_VALUE);
  sizes.assign(files.size(), 0);
  openCount = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // Sharing for writing lets a file be read that is still open for writing elsewhere.
    HANDLE h = CreateFileW(files[i].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    handles[i] = h;
    sizes[i] = uint64_t(size.QuadPart);
    ++openCount;
    if (alert) alert->AddArea(text(&IFLSettings::GetSendAttachMsg), int64_t(sizes[i] / 16));
  }
  if (alert) {
    alert->AddArea(text(&IFLSettings::GetSendFinalizeMsg), 1000);
    alert->AreaDone();
  }
  // False only when files were asked for and none opened; there is then no handle to close.
  return files.empty() || openCount > 0;
}

void CloseAttachmentFiles(std::vector<HANDLE>& handles) {
  for (auto& h : handles)
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  handles.clear();
}

bool SendMailViaSmtp(const std::wstring& mailFrom, const std::wstring& rcptTo, const std::wstring& replyTo,
                     const std::wstring& subject, const std::wstring& body,
                     const std::vector<std::wstring>& files, const std::vector<std::wstring>& sendAs,
                     const std::string& server, const std::wstring& userName, const std::wstring& password,
                     uint16_t port, bool ssl, bool tls, IProgressAlert* alert, IFLSettings* settings) {
  std::vector<HANDLE> handles;
  std::vector<uint64_t> sizes;
  int openCount = 0;
  const bool direct = server.empty();
  if (!OpenAttachmentFiles(alert, settings, files, handles, sizes, openCount, true, direct)) {
    if (alert) alert->Close();
    return false;
  }
  // One complete session with one server. The TSmtp object lives only inside the call, so its
  // connection is closed before the next recipient's turn.
  auto session = [&](const std::string& host, const std::wstring& recipients) {
    std::string mx = host;
    if (direct) {
      // Every address handed in here has its own domain, so the exchanger is looked up per
      // session.
      mx = LookupMxHosts(AnsiMailAddress(BareMailAddress(recipients)));
      if (alert) alert->AreaDone();
      if (mx.empty()) return false;
    }
    TSmtp smtp(mx, direct ? DeliverySeams().directSmtpPort : port, direct ? false : ssl, direct ? false : tls,
               direct ? L"" : userName, direct ? L"" : password, direct, alert);
    if (alert) alert->AreaDone();
    // Without a sender the recipient also stands as the sender.
    const std::wstring sender = mailFrom.empty() ? recipients : mailFrom;
    bool ok = smtp.SendMail(sender, recipients, replyTo, subject, body);
    if (alert) alert->AreaDone();
    for (size_t i = 0; ok && i < handles.size(); ++i)
      if (handles[i] != INVALID_HANDLE_VALUE)
        ok = smtp.SendFile(handles[i], sizes[i], i < sendAs.size() ? sendAs[i] : files[i], alert);
    // Finalize comes first in the condition because it has to run after a failed step too; the
    // other way round, && would skip it.
    return smtp.Finalize() && ok;
  };
  bool result = false;
  if (!direct) {
    result = session(server, rcptTo);
  } else {
    std::wstring list = rcptTo;
    const int count = CountMailAddresses(list);
    auto text = [&](std::wstring (IFLSettings::*get)()) { return settings ? (settings->*get)() : std::wstring(); };
    // Starts at 1 because OpenAttachmentFiles has already added the areas of the first recipient.
    if (alert)
      for (int i = 1; i < count; ++i) {
        alert->AddArea(text(&IFLSettings::GetMxLookupMsg), 500);
        alert->AddArea(text(&IFLSettings::GetConnectMsg), 5000);
        alert->AddArea(text(&IFLSettings::GetSendMailMsg), 100);
        for (size_t f = 0; f < handles.size(); ++f)
          if (handles[f] != INVALID_HANDLE_VALUE) alert->AddArea(text(&IFLSettings::GetSendAttachMsg), int64_t(sizes[f] / 16));
        alert->AddArea(text(&IFLSettings::GetSendFinalizeMsg), 1000);
      }
    for (int i = 0; i < count; ++i) {
      // One session per recipient, and one that succeeds makes the whole send a success.
      if (session("", MailAddressAt(list, i))) result = true;
      // A failed session leaves areas unfinished, so the position is set outright. With two open
      // files a recipient has 4 + 2 = 6 areas; after the first one the value is 1 + 6 = 7, the 1
      // standing for the preparation.
      if (alert) alert->SetCurrentArea(1 + (i + 1) * (4 + openCount));
    }
  }
  if (alert) alert->Close();
  CloseAttachmentFiles(handles);
  return result;
}
