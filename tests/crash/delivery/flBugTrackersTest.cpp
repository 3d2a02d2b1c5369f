/*
 * Checks the XML and list helpers on literal strings, then has TWinHttp file bugs with FogBugz,
 * BugZilla and Mantis endpoints served by the loopback Python peers. The peers log what they
 * receive as flat records, and the upload tests compare those records with the arguments they
 * passed in. Logs and the peers' settings outlive a test, so the fixture resets them first. A test
 * that wants another answer writes tracker.json before it starts the upload.
 */
#include <gtest/gtest.h>
#include <memory>

#include "deliveryPeers.h"
#include "flDeliverySeams.h"
#include "flWinHttp.h"
#include "zetCrypt.h"
#include "zetStrings.h"

using namespace deliverytest;

namespace {

// Initialising this global registers the environment before main runs, early enough for
// RUN_ALL_TESTS to set the loopback seams ahead of the first test. googletest owns the object and
// deletes it.
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

TEST(FlTrackerXml, PathsValuesAndLists) {
  const std::string xml =
      "<Response><list><item id=\"1\"><name>a &amp;lt; b</name><item id=\"2\"><name>inner</name></item></item>"
      "<item><name><![CDATA[x & <y>]]></name></item><itemize>no</itemize></list><empty/></Response>";
  // Path steps ignore case, and a step without its closing bracket also matches a tag with
  // attributes: "<item" finds <item id="1">. Decoding &amp;lt; once gives &lt;, whereas a second
  // pass would turn it into a bare bracket.
  EXPECT_EQ("a &lt; b", ExtractXml(xml, "<response>|<list>|<item|<name>")) << "decoded once, after parsing";
  EXPECT_EQ((std::vector<std::string>{"a &lt; b", "x & <y>"}), ExtractXmlList(xml, "<list>|<item", "<name>"))
      << "nested items are skipped, <itemize> is another tag";
  // An empty element, a missing one and an unclosed one all yield the same empty string, so a
  // caller cannot tell them apart by the result.
  EXPECT_EQ("", ExtractXml(xml, "<empty>"));
  EXPECT_EQ("", ExtractXml(xml, "<missing>"));
  EXPECT_EQ("", ExtractXml("<a><b>unclosed</a>", "<a>|<b>"));
  const std::string rpc =
      "<struct><member><name>id</name><value><int>7</int></value></member>"
      "<member><name>faultString</name><value><string>bad &amp; worse</string></value></member></struct>";
  // XmlRpcMember returns the markup inside <value>, type tag included. The text still has to be
  // taken out with ExtractXml, as the faultString line does.
  EXPECT_EQ("<int>7</int>", XmlRpcMember(rpc, "id"));
  EXPECT_EQ("bad & worse", ExtractXml(XmlRpcMember(rpc, "faultString"), "<string>"));
  EXPECT_EQ("a&amp;b&lt;c>", XmlEncode("a&b<c>"));

  // CheckListValue rewrites its first argument in place. A match ignores case and yields the
  // list's own spelling or, when ids are given, the id at the same index: "beta" matches index 1
  // and becomes "20". A miss returns false but still leaves a usable value, the first entry.
  const TDAString list{L"Alpha", L"Beta"}, ids{L"10", L"20"};
  std::wstring v = L"beta";
  EXPECT_TRUE(CheckListValue(v, list, nullptr));
  EXPECT_EQ(L"Beta", v);
  v = L"beta";
  EXPECT_TRUE(CheckListValue(v, list, &ids));
  EXPECT_EQ(L"20", v);
  v = L"gamma";
  EXPECT_FALSE(CheckListValue(v, list, nullptr));
  EXPECT_EQ(L"Alpha", v);
  // The two arrays run in parallel, and only entries whose owner matches count. For P2 that leaves
  // index 2 alone, so "Nope" falls back to that entry and not to index 0, which belongs to P1.
  const TDAString areas{L"Crash", L"UI", L"Crash"}, owners{L"P1", L"P1", L"P2"};
  v = L"crash";
  EXPECT_TRUE(CheckDoubleListValue(v, areas, nullptr, L"P2", owners));
  v = L"Nope";
  EXPECT_FALSE(CheckDoubleListValue(v, areas, nullptr, L"P2", owners));
  EXPECT_EQ(L"Crash", v) << "the first area of that project";
}

class FlTrackers : public ::testing::Test {
 protected:
  // The peers are started once per program, so records and settings of an earlier test would still
  // be there. Writing "{}" takes back overrides such as minversion or attach_fault.
  void SetUp() override {
    ASSERT_TRUE(StartPeers()) << "the Python peers did not start";
    ClearLog("tracker");
    ClearLog("http");
    WritePeerFile("tracker.json", "{}");
  }
  // The ssl flag selects both the transport and the matching peer port, while the URL text stays
  // https in either case. The credentials are the ones the peers announced at startup.
  std::unique_ptr<TWinHttp> Client(const std::string& path, bool ssl = true) {
    return std::make_unique<TWinHttp>("https://localhost" + path, ssl, PeerPort(ssl ? "https" : "http"), true, L"",
                                      L"", Utf8ToUtf16(PeerValue("user")), Utf8ToUtf16(PeerValue("password")), "",
                                      "", L"", L"", nullptr, nullptr);
  }
  // Gives the oldest record of that command, or an empty one. Indexing a Record with an absent key
  // yields "", so a field that was not sent and a request that was not made look alike to the
  // caller.
  Record Find(const std::string& cmd) {
    for (auto& r : ReadLog("tracker"))
      if (r["cmd"] == cmd) return r;
    return {};
  }
};

TEST_F(FlTrackers, FogBugzCaseWithMappingAndFile) {
  const std::wstring file = WriteTempFile(L"fb.txt", "report text");
  auto http = Client("/fogbugz");
  ASSERT_TRUE(http->UploadBugToFogBugz(L"Crash in tray", L"Details", L"theatrix", L"crashes", L"Ann Dev", L"2.1",
                                       L"PC-1", L"Bob <bob@maker.test>", L"$1234abcd, $00000000", nullptr, {file},
                                       {L"bugreport.txt"}, {L"BugReport"}))
      << Utf16ToUtf8(http->LastErrorStr());
  // The upload also leaves the fetched project list in FProjects. The lower-case "theatrix" and
  // "crashes" passed above are sent in the tracker's spelling.
  EXPECT_EQ((TDAString{L"Theatrix", L"Tools &lt;beta&gt;"}), http->FProjects);
  auto c = Find("new");
  EXPECT_EQ("Theatrix", c["params.sProject"]);
  EXPECT_EQ("Crashes", c["params.sArea"]);
  EXPECT_EQ("Bug", c["params.sCategory"]);
  EXPECT_EQ("Ann Dev", c["params.sPersonAssignedTo"]);
  EXPECT_EQ("Crash in tray", c["params.sTitle"]);
  EXPECT_EQ("bob@maker.test", c["params.sCustomerEmail"]);
  EXPECT_EQ("1", c["params.nFileCount"]);
  EXPECT_EQ("bugreport.txt", c["params.files.File1.filename"]);
  EXPECT_EQ(Base64Encode("report text"), c["params.files.File1.content"]);
  for (auto& r : ReadLog("tracker")) {
    if (r["cmd"] == "logon") {
      EXPECT_EQ("POST", r["method"]) << "the password travels in a body";
    }
  }
  // Request paths are searched too, since a password passed as a query parameter would show up
  // there.
  for (auto& r : ReadLog("http")) EXPECT_EQ(std::string::npos, r["path"].find("password")) << r["path"];
}

TEST_F(FlTrackers, FogBugzRefusals) {
  auto unknown = Client("/fogbugz");
  ASSERT_TRUE(unknown->UploadBugToFogBugz(L"t", L"d", L"Nobody's", L"crashes", L"Zed", L"", L"", L"", L"", nullptr,
                                          {}, {}, {}));
  auto c = Find("new");
  EXPECT_EQ("", c["params.sProject"]) << "an unknown project leaves project and area out";
  EXPECT_EQ("", c["params.sArea"]);
  EXPECT_EQ("", c["params.sPersonAssignedTo"]);

  // Emptying the log makes the check below cover the refused upload alone, without the records of
  // the successful one above.
  ClearLog("tracker");
  WritePeerFile("tracker.json", R"({"minversion": 9})");
  EXPECT_FALSE(Client("/fogbugz")->UploadBugToFogBugz(L"t", L"d", L"", L"", L"", L"", L"", L"", L"", nullptr, {}, {},
                                                      {}));
  EXPECT_TRUE(ReadLog("tracker").empty()) << "an interface too new is not used";

  // The version override has to go first, otherwise the upload would be refused for that reason
  // and the plain HTTP case would prove nothing.
  WritePeerFile("tracker.json", "{}");
  auto plain = Client("/fogbugz", false);
  EXPECT_FALSE(plain->UploadBugToFogBugz(L"t", L"d", L"", L"", L"", L"", L"", L"", L"", nullptr, {}, {}, {}));
  EXPECT_TRUE(Find("logon").empty()) << "no password over plain HTTP";
}

TEST_F(FlTrackers, BugZillaBugWithMappingAndAttachments) {
  // 4003 bytes leave a remainder of 1 when divided by 3, so the expected Base64 text ends in
  // padding.
  const std::wstring file = WriteTempFile(L"bz.bin", std::string(4000, 'z') + "end");
  const std::wstring empty = WriteTempFile(L"bz0.bin", "");
  auto http = Client("/bugzilla");
  ASSERT_TRUE(http->UploadBugToBugZilla(L"Crash & <burn>", L"Details \x4e2d", L"theatrix", L"Crash", L"dev@maker.test",
                                        L"3.0", L"Linux", L"$1234abcd, $00000000", {file, empty},
                                        {L"bugreport.zip", L"empty.bin"}, {L"BugReport", L"Empty"}))
      << Utf16ToUtf8(http->LastErrorStr());
  auto c = Find("Bug.create");
  EXPECT_EQ("Theatrix", c["params.product"]);
  EXPECT_EQ("Crash", c["params.component"]);
  EXPECT_EQ("1.0", c["params.version"]) << "an unknown version becomes the product's first";
  EXPECT_EQ("other", c["params.op_sys"]);
  EXPECT_EQ("P2", c["params.priority"]);
  EXPECT_EQ("critical", c["params.severity"]) << "normal is not listed: the first value";
  EXPECT_EQ("PC", c["params.platform"]);
  // The separating comma and blank are dropped, which joins both numbers into one alias.
  EXPECT_EQ("$1234abcd$00000000", c["params.alias"]);
  EXPECT_EQ("Crash & <burn>", c["params.summary"]);
  EXPECT_EQ(Utf16ToUtf8(L"Details \x4e2d"), c["params.description"]);
  auto a = Find("Bug.add_attachment");
  EXPECT_EQ("77", a["params.ids.0"]);
  EXPECT_EQ("bugreport.zip", a["params.file_name"]);
  EXPECT_EQ("application/zip", a["params.content_type"]);
  EXPECT_EQ(Base64Encode(std::string(4000, 'z') + "end"), a["params.data"]);
  int attachments = 0;
  for (auto& r : ReadLog("tracker")) attachments += r["cmd"] == "Bug.add_attachment";
  EXPECT_EQ(1, attachments) << "an empty file is not attached";
}

TEST_F(FlTrackers, BugZillaFaultsAndUnknownProduct) {
  // The fault hits only the attachment: the upload reports failure with the fault's text, yet the
  // bug has already been created, as the Bug.create record below shows.
  WritePeerFile("tracker.json", R"({"attach_fault": true})");
  const std::wstring file = WriteTempFile(L"bz2.bin", "data");
  auto http = Client("/bugzilla");
  EXPECT_FALSE(http->UploadBugToBugZilla(L"t", L"d", L"Unknown", L"", L"", L"", L"Windows 10", L"", {file}, {L"f.txt"},
                                         {L"F"}));
  EXPECT_EQ(L"Attachment too big & <ugly>", http->LastErrorStr());
  auto c = Find("Bug.create");
  EXPECT_EQ("Theatrix", c["params.product"]) << "an unknown product becomes the first";
  EXPECT_EQ("Windows 10", c["params.op_sys"]);
}

TEST_F(FlTrackers, MantisIssueWithReferencesAndAttachment) {
  const std::wstring file = WriteTempFile(L"mt.txt", "mantis report");
  auto http = Client("/mantis");
  ASSERT_TRUE(http->UploadBugToMantis(L"Crash <1>", L"Said \"boom\" & <fell>", L"Theatrix", L"crashes", L"ann",
                                      L"2.1", L"Windows 10 build 19045 (x64)", L"$1234", {file}, {L"bugreport.txt"},
                                      {L"BugReport"}))
      << Utf16ToUtf8(http->LastErrorStr());
  EXPECT_EQ((TDAString{L"Theatrix", L"Theatrix/Tray", L"Patternix"}), http->FProjects);
  auto c = Find("mc_issue_add");
  EXPECT_EQ("", c["malformed"]);
  EXPECT_EQ("1", c["refs.project.id"]);
  EXPECT_EQ("2.1", c["refs.IssueData.version"]);
  EXPECT_EQ("7", c["refs.handler.id"]) << "the developer of the project, by id";
  EXPECT_EQ("30", c["refs.priority.id"]);
  EXPECT_EQ("70", c["refs.severity.id"]);
  EXPECT_EQ("Crashes", c["refs.IssueData.category"]);
  EXPECT_EQ("Windows 10", c["refs.IssueData.os"]) << "cut before the word build";
  // Quotes, ampersand and angle brackets are removed from the description, not encoded. The two
  // blanks are those that stood on either side of the ampersand. The summary keeps its brackets.
  EXPECT_EQ("Said boom  fell", c["refs.IssueData.description"]);
  EXPECT_EQ("Crash <1>", c["refs.IssueData.summary"]);
  auto a = Find("mc_issue_attachment_add");
  EXPECT_EQ("88", a["params.issue_id"]);
  EXPECT_EQ("bugreport.txt", a["params.name"]);
  EXPECT_EQ("text/plain", a["params.file_type"]);
  EXPECT_EQ(Base64Encode("mantis report"), a["params.content"]);
}

TEST_F(FlTrackers, MantisWithoutPriorityOrSeverity) {
  WritePeerFile("tracker.json", R"({"no_enums": true})");
  auto http = Client("/mantis");
  // Unknown values are treated differently: the version "9.9" and the developer "nobody" are left
  // out, while the empty category is replaced by a listed one. None of this, nor the absent
  // priorities and severities, makes the upload fail.
  ASSERT_TRUE(http->UploadBugToMantis(L"t", L"d", L"Patternix", L"", L"nobody", L"9.9", L"Windows", L"", {}, {}, {}));
  auto c = Find("mc_issue_add");
  EXPECT_EQ("", c["refs.priority.id"]);
  EXPECT_EQ("", c["refs.severity.id"]);
  EXPECT_EQ("", c["refs.IssueData.priority"]);
  EXPECT_EQ("", c["refs.IssueData.version"]) << "a version the project does not list is dropped";
  EXPECT_EQ("", c["refs.handler.id"]);
  EXPECT_EQ("2", c["refs.project.id"]);
  EXPECT_EQ("Misc", c["refs.IssueData.category"]) << "the project's first category";
}

}  // namespace
