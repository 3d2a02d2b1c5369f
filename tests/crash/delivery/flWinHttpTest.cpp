/*
 * Posts multipart uploads with the WinHTTP client to Python peers on the local machine and checks
 * both the client's result and the requests as the peers parsed them. The fixture starts the peers
 * and empties the request log before each of its tests, so the number of entries tells how often
 * the client sent. The proxy search is a seam shared by the whole process: a test that needs its
 * own search sets it before Post and replaces it afterwards. Pages opened after an upload are read
 * from the recorded prompts.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include "deliveryPeers.h"
#include "flDeliverySeams.h"
#include "flLists.h"
#include "flWinHttp.h"
#include "uiPrompts.h"
#include "zetCrypt.h"
#include "zetStrings.h"

using namespace deliverytest;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

std::wstring User() { return Utf8ToUtf16(PeerValue("user")); }
std::wstring Password() { return Utf8ToUtf16(PeerValue("password")); }

class FlWinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartPeers()) << "the Python peers did not start";
    ClearLog("http");
  }
  // Only the pages that were to be opened, in order; other kinds of prompt are left out.
  std::vector<std::wstring> Opened() {
    std::vector<std::wstring> urls;
    for (auto& r : prompts.Log())
      if (r.kind == ScriptedPrompts::Kind::OpenUrl) urls.push_back(r.text);
    return urls;
  }
  ScriptedPrompts prompts;
};

// Has no port, because the client takes that as a separate argument. The path must bring its own
// leading slash.
std::string Url(const char* scheme, const std::string& host, const std::string& path) {
  return std::string(scheme) + "://" + host + path;
}

// Nothing is sent here. The scheme is cut off and the text is split at the first slash after the
// host, so ":8080" stays in the server text while the port comes from the argument.
TEST(FlWinHttpParts, ServerTextAndSchemes) {
  TWinHttp a("https://bugs.maker.test:8080/tracker/", true, 443, false, L"", L"", L"", L"", "", "", L"", L"", nullptr,
             nullptr);
  EXPECT_EQ("bugs.maker.test:8080", a.Server()) << "the port never comes from the text";
  EXPECT_EQ("/tracker/", a.Url());
  TWinHttp b("bugs.maker.test", false, 80, false, L"", L"", L"", L"", "", "", L"", L"", nullptr, nullptr);
  EXPECT_EQ("bugs.maker.test", b.Server());
  EXPECT_EQ("", b.Url());
  // The argument is a mask of the schemes a server offers. The order of preference is Negotiate,
  // NTLM, Digest, Basic, and 0 means that none of them was offered.
  EXPECT_EQ(DWORD(WINHTTP_AUTH_SCHEME_NEGOTIATE), ChooseAuthScheme(0xFFFF));
  EXPECT_EQ(DWORD(WINHTTP_AUTH_SCHEME_NTLM), ChooseAuthScheme(WINHTTP_AUTH_SCHEME_NTLM | WINHTTP_AUTH_SCHEME_BASIC));
  EXPECT_EQ(DWORD(WINHTTP_AUTH_SCHEME_DIGEST), ChooseAuthScheme(WINHTTP_AUTH_SCHEME_DIGEST | WINHTTP_AUTH_SCHEME_BASIC));
  EXPECT_EQ(DWORD(WINHTTP_AUTH_SCHEME_BASIC), ChooseAuthScheme(WINHTTP_AUTH_SCHEME_BASIC));
  EXPECT_EQ(0u, ChooseAuthScheme(0));
}

TEST_F(FlWinHttp, MultipartUploadParsedBack) {
  std::string bytes(5000, '\0');
  // 13 is odd, so the 5000 bytes run through all 256 values, including zero and line breaks.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + 1);
  const std::wstring file = WriteTempFile(L"report.txt", bytes);
  const std::wstring empty = WriteTempFile(L"nothing.bin", "");
  auto fields = NewFieldList();
  fields->AcceptData();
  fields->Add(L"MailFrom", L"Bob Builder <bob@maker.test>");
  fields->Add(L"Comment", L"Grüße \x4e2d");
  // \xe9 fits Latin-1, so this field goes out as iso-8859-1, while the U+4E2D in the comment above
  // it forces UTF-8.
  fields->Add(L"Plain", L"caf\xe9");
  // The quote becomes an underscore and the line break is removed, which gives Na_meX.
  fields->Add(L"Na\"me\r\nX", L"v");
  TWinHttp http(Url("http", "127.0.0.1", "/reportBug/bugRepMailer.php"), false, PeerPort("http"), false, L"", L"",
                L"", L"", "", "", L"", L"", nullptr, nullptr);
  // The three lists are matched by position: path, file name to announce, and form field. The
  // missing file is left out and does not fail the upload.
  ASSERT_TRUE(http.Post(L"Bob <bob@maker.test>", fields.get(), {file, empty, L"C:\\missing\\file.txt"},
                        {L"bugreport.txt", L"empty.bin", L"missing.txt"}, {L"BugReport", L"Empty", L"Missing"}))
      << Utf16ToUtf8(http.LastErrorStr());
  auto log = WaitLog("http", 1);
  ASSERT_EQ(1u, log.size());
  auto& r = log[0];
  EXPECT_EQ("POST", r["method"]);
  EXPECT_EQ("/reportBug/bugRepMailer.php", r["path"]);
  EXPECT_EQ("Faultline/4.0", r["headers.User-Agent"]);
  EXPECT_EQ("<bob@maker.test>", r["headers.From"]);
  EXPECT_EQ(r["length"], r["headers.Content-Length"]) << "announced length is the bytes sent";
  EXPECT_EQ("0", r["defects.count"]);
  // Four fields and two files; the missing third file has no part.
  ASSERT_EQ("6", r["parts.count"]);
  EXPECT_EQ("MailFrom", r["parts.0.name"]);
  EXPECT_EQ(Base64Encode("bob@maker.test"), r["parts.0.content"]) << "bare address for the script";
  EXPECT_EQ("utf-8", r["parts.1.charset"]);
  EXPECT_EQ("", r["parts.1.cte"]) << "raw UTF-8 without a transfer encoding line";
  EXPECT_EQ(Base64Encode(Utf16ToUtf8(L"Grüße \x4e2d")), r["parts.1.content"]);
  EXPECT_EQ("iso-8859-1", r["parts.2.charset"]);
  EXPECT_EQ(Base64Encode("caf\xe9"), r["parts.2.content"]);
  EXPECT_EQ("Na_meX", r["parts.3.name"]) << "no quote or line break in a part name";
  EXPECT_EQ("BugReport", r["parts.4.name"]);
  EXPECT_EQ("bugreport.txt", r["parts.4.filename"]);
  EXPECT_EQ(Base64Encode(bytes), r["parts.4.content"]);
  EXPECT_EQ("empty.bin", r["parts.5.filename"]) << "an empty file still gets its part";
  EXPECT_EQ("", r["parts.5.content"]);
}

TEST_F(FlWinHttp, ContentWithTheBoundaryGetsAnotherOne) {
  // The content contains a closing line made of the client's usual boundary. With that boundary in
  // use, the parser would end the part after "a", so getting the whole content back shows that
  // another one was chosen.
  const std::wstring file = WriteTempFile(L"tricky.txt", "a\r\n--zetmapresource_multipart_boundary--\r\nb");
  TWinHttp http(Url("http", "127.0.0.1", "/upload"), false, PeerPort("http"), true, L"", L"", L"", L"", "", "", L"",
                L"", nullptr, nullptr);
  ASSERT_TRUE(http.Post(L"", nullptr, {file}, {L"tricky.txt"}, {L"F"}));
  auto log = WaitLog("http", 1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("1", log[0]["parts.count"]);
  EXPECT_EQ(Base64Encode("a\r\n--zetmapresource_multipart_boundary--\r\nb"), log[0]["parts.0.content"]);
}

TEST_F(FlWinHttp, HttpsWithTheTestCaAndCertificateFailures) {
  // Counts the proxy searches. An empty result means that no proxy was found.
  int searches = 0;
  DeliverySeams().proxySearch = [&](const std::wstring&) {
    ++searches;
    return std::wstring();
  };
  TWinHttp good(Url("https", "localhost", "/upload"), true, PeerPort("https"), true, L"", L"", L"", L"", "", "", L"",
                L"", nullptr, nullptr);
  EXPECT_TRUE(good.Post(L"", nullptr, {}, {}, {})) << Utf16ToUtf8(good.LastErrorStr());
  for (const char* peer : {"https_wrongname", "https_unknown"}) {
    TWinHttp bad(Url("https", "localhost", "/upload"), true, PeerPort(peer), true, L"", L"", L"", L"", "", "", L"",
                 L"", nullptr, nullptr);
    EXPECT_FALSE(bad.Post(L"", nullptr, {}, {}, {})) << peer;
    // Either of these WinHTTP codes is accepted for a refused certificate; a plain connection
    // error would not pass.
    EXPECT_TRUE(bad.LastErrorNo() == 12157 || bad.LastErrorNo() == 12175) << peer << " " << bad.LastErrorNo();
  }
  EXPECT_EQ(0, searches) << "a certificate failure starts no proxy search";
  // The lambda above refers to the local counter, so it must be gone from the seam before this
  // function returns.
  DeliverySeams().proxySearch = [](const std::wstring&) { return std::wstring(); };
}

// The first request goes without a login and gets a 401, then the login is sent once. That makes
// two requests over HTTPS whether or not the password is right, and one over plain HTTP, where the
// client gives up rather than send it.
TEST_F(FlWinHttp, ServerLoginResentOnceOverHttpsOnly) {
  struct Case {
    const char* name;
    const char* scheme;
    const char* peer;
    std::wstring password;
    bool ok;
    size_t requests;
  } cases[] = {
      {"right password", "https", "https", Password(), true, 2},
      {"wrong password: the second 401 fails", "https", "https", L"wrong", false, 2},
      {"no password over plain HTTP", "http", "http", Password(), false, 1},
  };
  for (const auto& c : cases) {
    ClearLog("http");
    TWinHttp http(Url(c.scheme, "localhost", "/auth/upload"), std::string(c.scheme) == "https", PeerPort(c.peer), true,
                  User(), c.password, L"", L"", "", "", L"", L"", nullptr, nullptr);
    EXPECT_EQ(c.ok, http.Post(L"", nullptr, {}, {}, {})) << c.name;
    auto log = WaitLog("http", c.requests);
    EXPECT_EQ(c.requests, log.size()) << c.name;
    // Even with the right password, the first request must not carry it.
    EXPECT_EQ("", log.empty() ? "" : log[0]["headers.Authorization"]) << c.name;
    // Over plain HTTP this holds for each logged request, not just the first.
    if (std::string(c.scheme) == "http") {
      for (auto& r : log) EXPECT_EQ("", r["headers.Authorization"]) << c.name;
    }
  }
}

// After the upload, 302 and 303 count as success and lead to a page, which is opened only for a
// web address and only if the ignore flag is off. 301, 307 and 308 count as failure. So does the
// last row, a 302 to another host with the very path that was posted to.
TEST_F(FlWinHttp, RedirectsAfterTheUpload) {
  const std::string thanks = "http://127.0.0.1:" + std::to_string(PeerPort("http")) + "/thanks";
  struct Case {
    int status;
    std::string location;
    bool ignore;
    bool ok;
    bool opens;
  } cases[] = {
      {302, thanks, false, true, true},
      {303, thanks, false, true, true},
      {303, thanks, true, true, false},
      {302, "ftp://files.maker.test/thanks", false, true, false},
      {301, thanks, false, false, false},
      {307, thanks, false, false, false},
      {308, thanks, false, false, false},
      {302, "https://elsewhere.test/redirect/302", false, false, false},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so pages opened by the row before must be forgotten first.
    prompts.Clear();
    // Written as a JSON string without escaping, so a location must not contain quotes or
    // backslashes.
    WritePeerFile("http-location.json", "\"" + c.location + "\"");
    TWinHttp http(Url("http", "127.0.0.1", "/redirect/" + std::to_string(c.status)), false, PeerPort("http"),
                  c.ignore, L"", L"", L"", L"", "", "", L"", L"", nullptr, nullptr);
    EXPECT_EQ(c.ok, http.Post(L"", nullptr, {}, {}, {})) << c.status << " " << c.location;
    const auto opened = Opened();
    EXPECT_EQ(c.opens ? 1u : 0u, opened.size()) << c.status << " " << c.location;
    if (c.opens && !opened.empty()) {
      EXPECT_EQ(Utf8ToUtf16(c.location), opened[0]);
    }
  }
}

TEST_F(FlWinHttp, ProxyFoundAfterAFailedSendAndItsLogin) {
  ClearLog("http");
  const std::wstring proxy = L"127.0.0.1:" + Utf8ToUtf16(std::to_string(PeerPort("proxy")));
  // Refers to the local proxy text, so this search is replaced before the function ends. The
  // credentials below stand in the proxy's place in the argument list; those for the server are
  // empty.
  DeliverySeams().proxySearch = [&](const std::wstring&) { return proxy; };
  // Nothing listens on the server port (the peers hold it closed): the direct send fails.
  TWinHttp http(Url("http", "127.0.0.1", "/upload"), false, PeerPort("closed"), true, L"", L"", L"", L"", "", "", User(),
                Password(), nullptr, nullptr);
  EXPECT_TRUE(http.Post(L"", nullptr, {}, {}, {})) << Utf16ToUtf8(http.LastErrorStr()) << http.LastErrorNo();
  DeliverySeams().proxySearch = [](const std::wstring&) { return std::wstring(); };
  // The proxy's requests land in the same log: one without a login, which the proxy rejects, then
  // one with it.
  auto log = WaitLog("http", 2);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ("proxy", log.back()["scheme"]);
  EXPECT_EQ("", log[0]["headers.Proxy-Authorization"]) << "the login only after the proxy asked";
  // Basic login is the Base64 form of user, colon and password.
  EXPECT_EQ("Basic " + Base64Encode(PeerValue("user") + ":" + PeerValue("password")),
            log.back()["headers.Proxy-Authorization"]);
}

}  // namespace
