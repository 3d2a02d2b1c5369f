/*
 * Runs the SMTP client against Python peers on the local machine and compares what the peers
 * logged with what was to be sent. Ordinary peers take a mail and log it parsed; the scripted peer
 * plays a list of JSON steps, so a test can choose each reply and read back the client's lines.
 * The fixture starts the peers and empties their logs, then a test writes its script or sets its
 * seams, and only then creates the client, because the constructor already connects, secures the
 * channel and logs in. The seams are state shared by the whole process, so a changed time limit or
 * mail port is put back before the test ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "deliveryPeers.h"
#include "flDeliverySeams.h"
#include "flMailAddr.h"
#include "flSmtp.h"
#include "testSupport.h"
#include "zetCrypt.h"
#include "zetStrings.h"

using namespace deliverytest;

namespace {

// GoogleTest takes ownership of the environment, so nothing here deletes it. The initialiser of
// this constant registers it before main can start the tests.
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// The login comes from the peers' own values, so client and server agree on it without a copy of
// it here.
std::wstring User() { return Utf8ToUtf16(PeerValue("user")); }
std::wstring Password() { return Utf8ToUtf16(PeerValue("password")); }

// One scripted session: the peer's steps as JSON, the client's lines as the peer got them.
std::vector<std::string> ScriptedLines() {
  // Takes the newest session in the log. After 30 s without one the result is empty.
  auto log = WaitLog("scripted", 1, 30000);
  std::vector<std::string> lines;
  if (log.empty()) return lines;
  // The log entry is flat: got.count holds the number of lines, and got.0, got.1 and so on hold
  // the lines.
  for (int i = 0, n = ToInt(log.back()["got.count"]); i < n; ++i) lines.push_back(log.back()["got." + std::to_string(i)]);
  return lines;
}

// Compares only the start of a line: "AUTH" finds "AUTH LOGIN", but not a line that has AUTH
// further on.
bool Has(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& l : lines)
    if (l.compare(0, start.size(), start) == 0) return true;
  return false;
}

// The peer greets and then waits for the client's first command, so the step joined to this must
// be the answer to EHLO. There is no comma at the end; each script adds its own.
const char kGreeting[] = R"(["send", "220 peer ready\r\n"], ["expect"])";

class FlSmtp : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test's body. The logs are emptied because the
  // tests count entries from zero.
  void SetUp() override {
    ASSERT_TRUE(StartPeers()) << "the Python peers did not start";
    ClearLog("smtp");
    ClearLog("smtp-auth");
    ClearLog("scripted");
  }
  // Adds the outer brackets of the JSON array, so callers pass bare steps. Call it before the
  // client connects.
  void Script(const std::string& steps) { WritePeerFile("smtp-script.json", "[" + steps + "]"); }
};

// Port 0 asks for a default: 465 for implicit SSL, 587 only when both TLS and a login are wanted,
// otherwise 25. Any other port is kept, as 2525 is here with every option on.
TEST(FlSmtpTexts, PortsSubjectsDotsAndMimeTypes) {
  EXPECT_EQ(25, SmtpPortFor(0, false, true, false)) << "tls without a login";
  EXPECT_EQ(587, SmtpPortFor(0, false, true, true));
  EXPECT_EQ(465, SmtpPortFor(0, true, false, true));
  EXPECT_EQ(25, SmtpPortFor(0, false, false, true));
  EXPECT_EQ(2525, SmtpPortFor(2525, true, true, true));
  EXPECT_EQ("=?ISO-8859-1?Q?bug=20report?=", EncodeMailSubject(L"bug report"));
  EXPECT_EQ("=?ISO-8859-1?Q?ab?=", EncodeMailSubject(L"a\r\nb")) << "no header injection through the subject";
  // 300 characters of three UTF-8 bytes each make 900 bytes, far more than one header line may
  // hold, so the result has to be folded.
  const std::string longSubject = EncodeMailSubject(std::wstring(300, L'\x4e2d'));
  size_t lineStart = 0, longest = 0;
  for (size_t p; (p = longSubject.find("\r\n", lineStart)) != std::string::npos; lineStart = p + 2)
    longest = std::max(longest, p - lineStart);
  // The last line has no line break after it, so the loop did not measure it.
  longest = std::max(longest, longSubject.size() - lineStart);
  EXPECT_LE(longest, 76u) << "folded into short encoded words";
  // The flag tells whether the text begins at a line start, and it comes back updated, so a mail
  // can be stuffed piece by piece. In this input "." becomes "..", ".b" becomes "..b" and ".."
  // becomes "...", the bare \n turns into \r\n, and the dot in "c." stays single because it is not
  // first in its line. The text ends inside a line, hence false afterwards.
  bool atStart = true;
  EXPECT_EQ("a\r\n..\r\n..b\r\n...\r\nc.", DotStuff("a\r\n.\r\n.b\n..\r\nc.", atStart));
  EXPECT_FALSE(atStart);
  EXPECT_EQ(L"text/plain", MimeTypeOfFile(L"bugreport.TXT"));
  EXPECT_EQ(L"image/png", MimeTypeOfFile(L"s.png"));
  EXPECT_EQ(L"application/zip", MimeTypeOfFile(L"logs.zip"));
  EXPECT_EQ(L"image/jpeg", MimeTypeOfFile(L"a.jpeg"));
  EXPECT_EQ(L"application/octet-stream", MimeTypeOfFile(L"noext"));
}

TEST_F(FlSmtp, StartTlsLoginAndMimeParsedBack) {
  // 7 and 256 have no common factor, so the 600 bytes run through all 256 values, among them zero,
  // CR, LF and the dot.
  std::string bytes(600, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  const std::wstring file = WriteTempFile(L"attach.bin", bytes);
  const std::wstring empty = WriteTempFile(L"empty.txt", "");
  // U+4E2D does not fit Latin-1, which forces UTF-8. The line with a lone dot would end the mail
  // early if it went out unstuffed, and ".hidden" would lose its dot.
  const std::wstring body = L"Grüße \x4e2d\r\n.\r\n.hidden\r\nend";
  // Files and their names are matched by position, so attach.bin arrives as screen.bin and
  // empty.txt as leer.txt.
  ASSERT_TRUE(SendMailViaSmtp(L"Faultline <crash@maker.test>", L"Dev Team <dev@maker.test>;ops@maker.test",
                              L"", L"Absturz \x4e2d", body, {file, empty}, {L"screen.bin", L"leer.txt"}, "localhost",
                              User(), Password(), PeerPort("smtp_good"), false, true, nullptr, nullptr));
  auto log = WaitLog("smtp", 1);
  ASSERT_EQ(1u, log.size());
  auto& m = log[0];
  EXPECT_EQ("true", m["tls"]);
  EXPECT_EQ("true", m["auth"]);
  EXPECT_EQ("crash@maker.test", m["mail_from"]);
  // Both recipients are in the envelope, while the To header read back shows the first one.
  EXPECT_EQ("2", m["rcpt.count"]);
  EXPECT_EQ("ops@maker.test", m["rcpt.1"]);
  EXPECT_EQ(Utf16ToUtf8(L"Absturz \x4e2d"), m["mail.subject"]);
  EXPECT_EQ("Faultline <crash@maker.test>", m["mail.from"]);
  EXPECT_EQ("Dev Team <dev@maker.test>", m["mail.to"]);
  EXPECT_EQ("0", m["mail.defects.count"]);
  // The body and the two attachments.
  EXPECT_EQ("3", m["mail.parts.count"]);
  EXPECT_EQ("utf-8", m["mail.parts.0.charset"]);
  EXPECT_EQ(Utf16ToUtf8(L"Grüße \x4e2d\r\n.\r\n.hidden\r\nend"), m["mail.parts.0.text"]) << "dots come back as sent";
  EXPECT_EQ("screen.bin", m["mail.parts.1.filename"]);
  // The log is text, so the peer writes a part's bytes as Base64 and the expected bytes are
  // encoded the same way.
  EXPECT_EQ(Base64Encode(bytes), m["mail.parts.1.content"]);
  EXPECT_EQ("leer.txt", m["mail.parts.2.filename"]) << "an empty file still gets its part";
  EXPECT_EQ("", m["mail.parts.2.content"]);
  // 998 characters without the line break is the limit for a line in an internet message.
  EXPECT_LE(ToInt(m["mail.longest_line"]), 998);
  auto auth = ReadLog("smtp-auth");
  // Exactly one login attempt: an earlier one in the clear would show up as a second entry.
  ASSERT_EQ(1u, auth.size());
  EXPECT_EQ("true", auth[0]["tls"]) << "the login went over the secure channel only";
}

// Without a character beyond Latin-1 the body is marked iso-8859-1. Its last line is a lone dot
// without a line break, which must not run together with the dot that ends the mail. Empty
// credentials mean that no login is tried.
TEST_F(FlSmtp, PlainBodyKeepsLatin1AndDots) {
  ASSERT_TRUE(SendMailViaSmtp(L"crash@maker.test", L"dev@maker.test", L"", L"bug report",
                              L"line one\r\n.\r\n..two\r\n.", {}, {}, "localhost", L"", L"", PeerPort("smtp_good"),
                              false, true, nullptr, nullptr));
  auto log = WaitLog("smtp", 1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("bug report", log[0]["mail.subject"]);
  EXPECT_EQ("iso-8859-1", log[0]["mail.parts.0.charset"]);
  EXPECT_EQ("line one\r\n.\r\n..two\r\n.", log[0]["mail.parts.0.text"]);
  EXPECT_EQ("true", log[0]["tls"]) << "tls asked for";
  EXPECT_EQ("false", log[0]["auth"]);
}

// Here the channel is encrypted from the first byte instead of being upgraded by STARTTLS.
// Finalize comes before the look at the log, as it closes the mail session.
TEST_F(FlSmtp, ImplicitSsl) {
  TSmtp smtp("localhost", PeerPort("smtp_ssl"), true, false, User(), Password());
  EXPECT_TRUE(smtp.SslOk());
  EXPECT_TRUE(smtp.AuthOk()) << smtp.LastError();
  ASSERT_TRUE(smtp.SendMail(L"a@maker.test", L"b@maker.test", L"", L"s", L"b"));
  EXPECT_TRUE(smtp.Finalize());
  EXPECT_EQ(1u, WaitLog("smtp", 1).size());
}

// Each peer shows a certificate that must be refused: wrong host name, expired, or unknown issuer.
// The failure has to hold for the rest of the session, so a later SendMail fails as well.
TEST_F(FlSmtp, CertificatesThatFailEndTheSession) {
  for (const char* peer : {"smtp_wrongname", "smtp_expired", "smtp_unknown"}) {
    TSmtp smtp("localhost", PeerPort(peer), false, true, User(), Password());
    EXPECT_FALSE(smtp.AuthOk()) << peer;
    EXPECT_EQ("TLS failed", smtp.LastError()) << peer;
    EXPECT_FALSE(smtp.SendMail(L"a@maker.test", L"b@maker.test", L"", L"s", L"b")) << peer;
  }
  // The counter-check: the same options pass with a good certificate, so the failures above come
  // from the certificates. It uses no login, which keeps the login log empty for the last check.
  TSmtp ssl("localhost", PeerPort("smtp_good"), false, true, L"", L"");
  EXPECT_TRUE(ssl.TlsOk()) << "the trusted peer passes: " << ssl.LastError();
  EXPECT_TRUE(ReadLog("smtp-auth").empty()) << "no password reached a peer that failed";
}

TEST_F(FlSmtp, WrongPasswordFailsTheLogin) {
  // TLS is not asked for here, yet TlsOk must be true: with credentials given, the client upgrades
  // when the server offers it.
  TSmtp smtp("localhost", PeerPort("smtp_good"), false, false, User(), L"wrong");
  EXPECT_TRUE(smtp.TlsOk()) << "credentials take STARTTLS when offered";
  EXPECT_FALSE(smtp.AuthOk());
  // Position 0 means that the error starts with this text; 535 is the server's own reply code.
  EXPECT_EQ(0u, smtp.LastError().find("Authentication failed (535")) << smtp.LastError();
  EXPECT_FALSE(smtp.SendMail(L"a@maker.test", L"b@maker.test", L"", L"s", L"b"));
}

// The first recipient holds a line break and is dropped whole, while the second has an escaped
// quote in its name and must still be read properly. In the sender's name only the line break
// goes, and the rest is quoted because it contains a colon and an @.
TEST_F(FlSmtp, InjectionThroughNamesAndAddressesIsDropped) {
  ASSERT_TRUE(SendMailViaSmtp(L"Evil\r\nBcc: x@evil.test <crash@maker.test>",
                              L"dev@maker.test\r\nRCPT TO:spy@evil.test, \"Q\\\" A\" <qa@maker.test>", L"",
                              L"s\r\nBcc: spy@evil.test", L"b", {}, {}, "localhost", L"", L"", PeerPort("smtp_good"),
                              false, true, nullptr, nullptr));
  auto log = WaitLog("smtp", 1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("1", log[0]["rcpt.count"]) << "the smuggled recipient goes nowhere";
  EXPECT_EQ("qa@maker.test", log[0]["rcpt.0"]);
  EXPECT_EQ("\"EvilBcc: x@evil.test\" <crash@maker.test>", log[0]["mail.from"]);
  EXPECT_EQ("0", log[0]["mail.defects.count"]);
}

// Fullwidth look-alikes of ">", ",", "<" and "@" pass the check of the text, but they never turn
// into the real characters on the way out: those addresses are refused, the other one goes. The
// peer says yes to every command and logs the bytes as they came.
TEST_F(FlSmtp, LookAlikeCharactersNeverBecomeAddressSyntax) {
  std::string steps = std::string(kGreeting) + R"(, ["send", "250 peer\r\n"])";
  // Eight rounds of command and "250 ok" are enough for MAIL, a RCPT for each of the four
  // addresses, and DATA. DATA gets 250 too, not the usual 354, so the result of SendMail is not
  // checked; only the RCPT lines matter.
  for (int i = 0; i < 8; ++i) steps += R"(, ["expect"], ["send", "250 ok\r\n"])";
  Script(steps);
  {
    TSmtp smtp("localhost", PeerPort("smtp_scripted"), false, false, L"", L"");
    // The third address is split into two literals because a hex escape takes in every hex digit
    // that follows: in one literal the "b" would become part of \xff20.
    smtp.SendMail(L"crash@maker.test",
                  L"x\xff1e@y.test, Dev <d\xff1e\xff0c\xff1c@e.test>, a\xff20" L"b@c.test, qa@maker.test", L"", L"s",
                  L"b");
  }
  std::vector<std::string> rcpt;
  for (const auto& line : ScriptedLines())
    if (line.rfind("RCPT", 0) == 0) rcpt.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
  EXPECT_EQ(rcpt, std::vector<std::string>{"RCPT TO:<qa@maker.test>"});
}

// One row of the fault table. tls and withLogin choose what the client is given, sent is the joint
// result of SendMail and Finalize, and the two lists hold beginnings of lines that the client must
// or must not have sent.
struct ScriptCase {
  const char* name;
  std::string steps;
  bool tls;
  bool withLogin;
  bool sent;
  const char* error;           // start of LastError, "" for none
  std::vector<const char*> mustSee, mustNotSee;
  DWORD waitMs = kPeerAnswersMs;  // shortened where a silent peer is waited out
};

TEST_F(FlSmtp, ScriptedPeerFaults) {
  // Offers a login but no STARTTLS, so a client that insists on a secure channel has to stop here.
  const std::string ehloAuthNoTls = R"(["send", "250-peer\r\n250-AUTH=LOGIN PLAIN\r\n250 OK\r\n"])";
  // Rounds for MAIL, RCPT and DATA, then the step that takes the mail itself. It starts by waiting
  // for a command, so it must follow the answer to EHLO or HELO, and each case adds its own answer
  // to the finished mail.
  const std::string mailSteps =
      R"(["expect"], ["send", "250 ok\r\n"], ["expect"], ["send", "250 ok\r\n"], ["expect"], ["send", "354 go\r\n"], ["data"])";
  // In the STARTTLS case the extra lines after "220 go ahead" arrive before encryption and
  // advertise AUTH LOGIN. The greeting inside TLS offers no login, so although credentials are
  // given, an AUTH line would show that the client had believed the unencrypted text.
  const ScriptCase cases[] = {
      {"tls wanted but not offered: no plain session", std::string(kGreeting) + ", " + ehloAuthNoTls + R"(, ["expect"])",
       true, false, false, "TLS failed", {"EHLO "}, {"MAIL FROM", "AUTH"}},
      {"credentials, AUTH offered without TLS: never in clear", std::string(kGreeting) + ", " + ehloAuthNoTls + R"(, ["expect"], ["send", "250 ok\r\n"], ["expect"], ["send", "221 bye\r\n"])",
       false, true, false, "Authentication failed (no secure channel", {"EHLO "}, {"AUTH"}},
      {"closing after DATA is no success", std::string(kGreeting) + R"(, ["send", "250 peer\r\n"], )" + mailSteps + R"(, ["close"])",
       false, false, false, "", {"MAIL FROM:<a@maker.test>", "RCPT TO:<b@maker.test>", "DATA"}, {}},
      {"split reply lines", std::string(kGreeting) + R"(, ["send", "250-peer\r\n"], ["sleep", 0.2], ["send", "250-SIZE 1\r\n"], ["sleep", 0.2], ["send", "250 OK\r\n"], )" + mailSteps + R"(, ["send", "250 queued\r\n"], ["expect"], ["send", "221 bye\r\n"])",
       false, false, true, "", {"DATA", "QUIT"}, {}},
      {"HELO when EHLO is refused", std::string(kGreeting) + R"(, ["send", "500 what\r\n"], ["expect"], ["send", "250 hi\r\n"], )" + mailSteps + R"(, ["send", "250 queued\r\n"], ["expect"], ["send", "221 bye\r\n"])",
       false, false, true, "", {"HELO "}, {}},
      {"a server without LOGIN takes the mail without a login", std::string(kGreeting) + R"(, ["send", "250-peer\r\n250 AUTH CRAM-MD5\r\n"], )" + mailSteps + R"(, ["send", "250 queued\r\n"], ["expect"], ["send", "221 bye\r\n"])",
       false, false, true, "", {"MAIL FROM"}, {"AUTH"}},
      {"text after the 220 of STARTTLS is dropped, capabilities come from the secured greeting",
       std::string(kGreeting) + R"(, ["send", "250-peer\r\n250 STARTTLS\r\n"], ["expect"], ["send", "220 go ahead\r\n250-injected\r\n250 AUTH LOGIN\r\n"], ["starttls"], ["expect"], ["send", "250 secured\r\n"], )" + mailSteps + R"(, ["send", "250 queued\r\n"], ["expect"], ["send", "221 bye\r\n"])",
       true, true, true, "", {"STARTTLS", "MAIL FROM"}, {"AUTH"}},
      {"silence", R"(["sleep", 4])", false, false, false, "HELO failed", {}, {}, 1000},
  };
  for (const auto& c : cases) {
    ClearLog("scripted");
    Script(c.steps);
    // Set before the client exists, since its constructor already waits for the greeting. The
    // silent peer sleeps 4 s against a limit of 1 s, so the client gives up first.
    DeliverySeams().smtpWaitMs = c.waitMs;
    bool sent = false;
    std::string error;
    {
      TSmtp smtp("localhost", PeerPort("smtp_scripted"), false, c.tls, c.withLogin ? User() : L"",
                 c.withLogin ? Password() : L"");
      sent = smtp.SendMail(L"a@maker.test", L"b@maker.test", L"", L"s", L"body\r\n.");
      // Finalize stands on the left so that it runs even when SendMail failed; the other way
      // round, && would skip it.
      sent = smtp.Finalize() && sent;
      error = smtp.LastError();
    }
    EXPECT_EQ(c.sent, sent) << c.name << ": " << error;
    EXPECT_EQ(0u, error.find(c.error)) << c.name << ": " << error;
    const auto lines = ScriptedLines();
    for (auto* s : c.mustSee) EXPECT_TRUE(Has(lines, s)) << c.name << " misses " << s;
    for (auto* s : c.mustNotSee) EXPECT_FALSE(Has(lines, s)) << c.name << " sent " << s;
  }
  DeliverySeams().smtpWaitMs = kPeerAnswersMs;
}

TEST_F(FlSmtp, TricklingPeerIsBoundedBySessionTime) {
  auto& seams = DeliverySeams();
  const DWORD old = seams.smtpSessionMs;
  seams.smtpSessionMs = 2500;
  // Each line is a "220-" continuation, so the greeting never completes. One arrives every 0.1 s,
  // which keeps any limit on a single read from running out; only the limit of 2.5 s on the whole
  // session can stop it.
  Script(R"(["trickle", "220-still talking\r\n", 0.1, 30])");
  const DWORD start = GetTickCount();
  TSmtp smtp("127.0.0.1", PeerPort("smtp_scripted"), false, false, L"", L"");
  // Can be put back at once because the wait for the greeting happened in the constructor.
  seams.smtpSessionMs = old;
  EXPECT_FALSE(smtp.ServerOk());
  // The peer talks for 30 s: a session that were not bounded would last that long.
  EXPECT_LT(GetTickCount() - start, 20000u) << "each read is short, the session is bounded";
}

// A server that takes DATA and then reads nothing: once the sockets' buffers are full, each
// wait for room is as long as a wait for an answer, and the session ends in a few of them, not
// when the server lets go of the connection (25 s here).
TEST_F(FlSmtp, AServerThatStopsReadingEndsTheSessionInBoundedTime) {
  const std::wstring file = testsupport::MakeTempDir(L"smtpDeaf") + L"large.bin";
  {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 24 blocks of 1 MiB, far more than the sockets' buffers are expected to take in while the
    // peer reads nothing.
    const std::string block(1 << 20, 'x');
    DWORD written = 0;
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(WriteFile(h, block.data(), DWORD(block.size()), &written, nullptr));
    CloseHandle(h);
  }
  Script(std::string(kGreeting) +
         R"(, ["send", "250 peer\r\n"], ["expect"], ["send", "250 ok\r\n"], ["expect"], ["send", "250 ok\r\n"],)"
         R"( ["expect"], ["send", "354 go\r\n"], ["sleep", 25])");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Held by pointer so that the session can be destroyed inside the measured time.
  auto smtp = std::make_unique<TSmtp>("127.0.0.1", PeerPort("smtp_scripted"), false, false, L"", L"");
  const bool mailed = smtp->SendMail(L"a@maker.test", L"b@maker.test", L"", L"s", L"body");
  // Copied now, before the failing transfer can replace it.
  const std::string error = smtp->LastError();
  // The server answered all it will: from here on each wait is short.
  DeliverySeams().smtpWaitMs = 1000;
  const DWORD start = GetTickCount();
  // 24u << 20 is 25165824, the exact size of the file written above. If SendFile fails, Finalize
  // is skipped and the destructor ends the session.
  const bool sent = smtp->SendFile(h, 24u << 20, L"large.bin", nullptr) && smtp->Finalize();
  // Whatever time the destructor needs counts towards the limit as well.
  smtp.reset();
  const DWORD spent = GetTickCount() - start;
  CloseHandle(h);
  DeliverySeams().smtpWaitMs = kPeerAnswersMs;
  EXPECT_TRUE(mailed) << "the server took the mail's head; " << error;
  EXPECT_FALSE(sent);
  EXPECT_LT(spent, 15000u) << "the session ended long before the server let go";
}

TEST_F(FlSmtp, DirectDeliveryOneSessionPerRecipientsServer) {
  // With no server named, the client looks up the mail server of each recipient's domain. The
  // seams point that lookup at the DNS peer and replace port 25 by the port of the good SMTP peer.
  auto& seams = DeliverySeams();
  seams.dnsPort = PeerPort("dns");
  seams.dnsServersSet = true;
  seams.dnsServers = {"127.0.0.2"};
  seams.directSmtpPort = PeerPort("smtp_good");
  // Both working domains name the same host, yet each must get its own session. Response code 3
  // means that the domain does not exist.
  WritePeerFile("dns-script.json", R"({"127.0.0.2": {"maker.test/MX": {"mx": [[10, "localhost"]]},
                                                     "other.test/MX": {"mx": [[10, "localhost"]]},
                                                     "nowhere.test/MX": {"rcode": 3}}})");
  // Credentials are passed on purpose: they must not be used on a recipient's server, which the
  // last checks confirm.
  EXPECT_TRUE(SendMailViaSmtp(L"", L"dev@maker.test; qa@other.test; lost@nowhere.test", L"", L"s", L"b", {}, {}, "",
                              User(), Password(), 0, false, false, nullptr, nullptr))
      << "an unreachable recipient does not stop the others";
  seams.directSmtpPort = 25;
  seams.dnsServersSet = false;
  auto log = WaitLog("smtp", 2);
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("dev@maker.test", log[0]["rcpt.0"]);
  EXPECT_EQ("dev@maker.test", log[0]["mail_from"]) << "an empty sender becomes the recipient";
  EXPECT_EQ("qa@other.test", log[1]["rcpt.0"]);
  EXPECT_EQ("true", log[0]["tls"]) << "STARTTLS taken when offered";
  EXPECT_EQ("false", log[0]["auth"]) << "no login on a recipient's server";
  EXPECT_TRUE(ReadLog("smtp-auth").empty());
}

}  // namespace
