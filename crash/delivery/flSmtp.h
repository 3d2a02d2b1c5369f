// The mail way of report delivery: one SMTP session (TSmtp) with SSL, STARTTLS and login, and
// the sessions of one send (SendMailViaSmtp), straight to each recipient's mail server or
// through a configured server.
#pragma once
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zetNVPrgrAlert.h"

class IFLSettings;

extern const char kMimeBoundary[];  // "zetmapresource_multipart_boundary"
// A boundary of its own for content that holds the fixed one.
std::string RandomMimeBoundary();

std::wstring MimeTypeOfFile(const std::wstring& fileName);
// The port a session uses for the configured port (0: by ssl, tls and login).
uint16_t SmtpPortFor(uint16_t port, bool ssl, bool tls, bool withLogin);
// A subject as encoded words ("=?UTF-8?B?...?=" or "=?ISO-8859-1?Q?...?="), folded into lines of
// at most 76 characters (each continuation begins with a blank).
std::string EncodeMailSubject(const std::wstring& subject);
// Every line that begins with "." gets a second one; bare CR and LF become CR LF.
std::string DotStuff(const std::string& text, bool& atLineStart);

class TSmtp {
 public:
  // direct: delivery to a recipient's own mail server: STARTTLS when offered, never a login.
  // box: the send's progress box, whose messages its thread reads while the session waits for
  // the server (a greeting that never ends, a write into a full socket buffer), or nullptr.
  TSmtp(const std::string& server, uint16_t port, bool ssl, bool tls, const std::wstring& userName,
        const std::wstring& password, bool direct = false, IProgressAlert* box = nullptr);
  ~TSmtp();
  TSmtp(const TSmtp&) = delete;
  TSmtp& operator=(const TSmtp&) = delete;

  bool SendMail(const std::wstring& mailFrom, const std::wstring& rcptTo, const std::wstring& replyTo,
                const std::wstring& subject, const std::wstring& body, bool attachmentsFollow = true);
  bool SendFile(HANDLE fileHandle, uint64_t fileSize, const std::wstring& fileName, IProgressAlert* pa);
  bool Finalize();

  bool ServerOk() const { return FServerOk; }
  bool AuthOk() const { return FAuthOk; }
  bool TlsOk() const { return FTlsOk; }
  bool SslOk() const { return FSslOk; }
  bool TlsSupported() const { return FTlsSupported; }
  bool AuthNeeded() const { return FAuthNeeded; }
  uint16_t Port() const { return FPort; }
  const std::string& LastError() const { return FLastErrorStr; }

 private:
  bool Command(const std::string& command, const char* expected, std::string* reply = nullptr);
  bool ReadReply(std::string& reply);
  bool SendRaw(const std::string& data);
  bool SendData(const std::string& text);  // message text, dot-stuffed
  int Receive(char* buf, int size);        // plain bytes; 0 closed, -1 failure or time-out
  bool WaitReadable();
  // recv after a wait for bytes (WaitReadable): bytes, 0 closed, -1 failed, -2 no bytes in time.
  int ReceiveRaw(char* buf, int size);
  // Up to ms for the socket to become readable (or writable: room to send, a connection made);
  // meanwhile the box reads its messages. 1 ready, 0 the time is over, -1 failed.
  int AwaitSocket(bool write, DWORD ms);
  // The longest single wait now: the wait for one read or write, never past the session's end.
  DWORD WaitNow() const;
  // Sends all of data, each wait for room as long as a read waits.
  bool SendAll(const char* data, size_t size);
  bool StartTls();
  bool Handshake(bool initial);
  bool CheckServerCertificate();
  void CloseTls();
  std::string Greet(const char* whichFailure, std::string& reply);

  std::string FServer;
  uint16_t FPort = 0;
  PSecurityFunctionTableW FSSPI = nullptr;
  CredHandle FCreds{};
  bool FCredsValid = false;
  uintptr_t FSocket = ~uintptr_t(0);  // a Winsock SOCKET
  CtxtHandle FContext{};
  bool FContextValid = false;
  bool FSecure = false;      // the stream is encrypted with FContext
  SecPkgContext_StreamSizes FSizes{};
  std::vector<char> FRaw;    // received, not yet decrypted bytes
  std::string FPlain;        // received and decrypted bytes, not yet read
  bool FServerOk = false, FSslOk = false, FTlsSupported = false, FTlsNeeded = false, FTlsOk = false;
  bool FAuthNeeded = false, FAuthOk = false, FFinalNeeded = false, FFinalDone = false, FQuitDone = false;
  bool FClosed = false;       // the peer closed the connection
  bool FAtLineStart = true;   // for dot-stuffing the message text
  std::string FBoundary;
  std::string FLastErrorStr;
  DWORD FDeadline = 0;        // tick count when the session must end
  bool FWinsock = false;
  IProgressAlert* FBox = nullptr;
};

// Opens the attachment files and sets up the progress areas of one send.
bool OpenAttachmentFiles(IProgressAlert* alert, IFLSettings* settings, const std::vector<std::wstring>& files,
                         std::vector<HANDLE>& handles, std::vector<uint64_t>& sizes, int& openCount,
                         bool withSmtp, bool withMxLookup);
void CloseAttachmentFiles(std::vector<HANDLE>& handles);

bool SendMailViaSmtp(const std::wstring& mailFrom, const std::wstring& rcptTo, const std::wstring& replyTo,
                     const std::wstring& subject, const std::wstring& body,
                     const std::vector<std::wstring>& files, const std::vector<std::wstring>& sendAs,
                     const std::string& server, const std::wstring& userName, const std::wstring& password,
                     uint16_t port, bool ssl, bool tls, IProgressAlert* alert, IFLSettings* settings);
