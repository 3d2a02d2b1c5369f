/*
 * Checks the MX lookup in two layers: its parts on hand-made bytes, then whole lookups against
 * scripted name servers on loopback addresses. The servers share one port and differ only by
 * address, so a script is keyed by address and by question. Settings reach the lookup through the
 * shared DeliverySeams object, which the fixture fills anew before each of its tests. The servers'
 * log then shows which queries were really sent.
 */
#include <gtest/gtest.h>

#include <set>

#include "deliveryPeers.h"
#include "flDeliverySeams.h"
#include "flMxLookup.h"

using namespace deliverytest;

namespace {

class PeersEnv : public PeersEnvironment {
 public:
  // The base class sets up first, so that the resolver assigned here is the one that stays.
  void SetUp() override {
    PeersEnvironment::SetUp();
    // The name servers of the referral walk live on loopback addresses.
    DeliverySeams().resolve = [](const std::string& host) {
      if (host == "ns.tld.test") return std::string("127.0.0.6");
      if (host == "ns.zone.test") return std::string("127.0.0.7");
      if (host == "ns.final.test") return std::string("127.0.0.2");
      return std::string();
    };
  }
};
// Registered while globals are initialised, before the tests run; googletest takes ownership and
// deletes the object.
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnv);

// Reads two digits per byte; an odd last digit is dropped.
std::string Hex(const std::string& hex) {
  std::string r;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) r += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return r;
}

// A reply to the MX query for example.test with id 0x1234: header, question, then `records`.
std::string Reply(const std::string& flags, int answers, const std::string& records, int authority = 0) {
  // The four counts of a DNS header: one question, the answers, the authority records, no
  // additional ones.
  char counts[32];
  snprintf(counts, sizeof counts, "0001%04x%04x0000", answers, authority);
  // The header takes 12 bytes, so the question's name starts at offset 12 and "c00c" in a record
  // points to it. The question is 18 bytes long, which puts the first record at offset 30.
  return Hex("1234" + flags + counts + "076578616d706c6504746573740000" "0f0001" + records);
}

TEST(FlMxParts, DomainsAndNames) {
  EXPECT_EQ("mail.maker.test", MailDomainOf("Dev Team <dev@mail.maker.test>"));
  EXPECT_EQ("", MailDomainOf("no address"));
  EXPECT_EQ("a.b.test", BaseDomainOf("a.b.test")) << "three labels are their own base";
  // The last three labels are kept: "x.b.c.test" loses its "x".
  EXPECT_EQ("b.c.test", BaseDomainOf("x.b.c.test"));
  EXPECT_EQ(Hex("123401000001000000000000" "076578616d706c6504746573740000" "0f0001"),
            BuildDnsQuery("example.test", kDnsTypeMx, 0x1234).substr(0, 30) + std::string());
}

// A fault in the header, the question or a record's length makes the whole reply unusable. A bad
// host name inside a record costs only that record: the reply stays usable with no answers.
TEST(FlMxParts, RepliesAreReadWithinTheirBytes) {
  const std::string query = BuildDnsQuery("example.test", kDnsTypeMx, 0x1234);
  // MX 20 b.example.test (compressed against the question), MX 10 a.example.test, an A record.
  const std::string mx20 = "c00c000f00010000003c0006" "0014" "0162c00c";
  // The data is 6 bytes: preference 10, the label "a", and a pointer to the question's name, which
  // together read a.example.test. In a first record the host name starts at offset 30 + 12 + 2 =
  // 44, or 0x2c, so "c02c" there points to itself and "c030" points forward.
  const std::string mx10 = "c00c000f00010000003c0006" "000a" "0161c00c";
  const std::string aRec = "c00c000100010000003c0004" "7f000001";
  struct Case {
    const char* name;
    std::string reply;
    bool usable;
    std::vector<std::string> answers;
  } cases[] = {
      {"by preference, foreign types passed over", Reply("8180", 3, mx20 + aRec + mx10), true,
       {"a.example.test", "b.example.test"}},
      {"wrong id", "9999" + Reply("8180", 1, mx10).substr(2), false, {}},
      {"name error", Reply("8183", 1, mx10), false, {}},
      {"truncated", Reply("8380", 1, mx10), false, {}},
      {"not a response", Reply("0100", 1, mx10), false, {}},
      {"pointer to itself", Reply("8180", 1, "c00c000f00010000003c0004" "000a" "c02c"), true, {}},
      {"forward pointer", Reply("8180", 1, "c00c000f00010000003c0004" "000a" "c030"), true, {}},
      {"record data past the end", Reply("8180", 1, "c00c000f00010000003c00ff" "000a0161c00c"), false, {}},
      {"label past the end", Reply("8180", 1, "c00c000f00010000003c0004" "000a" "3f61"), true, {}},
      {"another question", Hex("123481800001000000000000" "076578626d706c6504746573740000" "0f0001"), false, {}},
  };
  for (auto& c : cases) {
    std::vector<std::string> authority, answers;
    // The query goes in as well, because the reply's id and question are compared with it.
    const bool usable = ParseDnsReply(reinterpret_cast<const unsigned char*>(c.reply.data()), c.reply.size(), query,
                                      kDnsTypeMx, authority, answers);
    EXPECT_EQ(c.usable, usable) << c.name;
    EXPECT_EQ(c.answers, answers) << c.name;
  }
  // Pointer chains end: each pointer must lead further back.
  const std::string chain = Hex("0161c000");
  // Decoding starts at the pointer in offset 2, goes back to offset 0, reads "a" and meets the
  // same pointer again. Its target is no further back than before, so the name is refused instead
  // of looping.
  size_t pos = 2;
  std::string name;
  EXPECT_FALSE(DecodeDnsName(reinterpret_cast<const unsigned char*>(chain.data()), pos, chain.size(), name));
}

class FlMxLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartPeers()) << "the Python peers did not start";
    // The log outlives a test, and the checks on ids and on the order of queries must see this
    // test's entries only.
    ClearLog("dns");
    auto& seams = DeliverySeams();
    seams.dnsPort = PeerPort("dns");
    seams.dnsServersSet = true;
    seams.dnsServers = {"127.0.0.2", "127.0.0.3"};
    seams.rootServers = {"127.0.0.5"};
  }
  void Script(const std::string& json) { WritePeerFile("dns-script.json", json); }
};

TEST_F(FlMxLookup, ConfiguredServers) {
  // In the rows with a bad reply, the good server answers 0.2 s later, so the bad one normally
  // arrives first and would win if it were taken. In the first row the 3 s delay makes the other
  // server's reply the first usable one. In the row with four labels, mail.eu.maker.test gives a
  // name error and eu.maker.test is asked next.
  struct Case {
    const char* name;
    std::string script;
    std::string address;
    std::string mx;
    bool silent = false;  // nothing answers: the wait is shortened to wait it out
  } cases[] = {
      {"both answer, the first usable reply wins, lowest preference first",
       R"({"127.0.0.2": {"maker.test/MX": {"mx": [[20, "mx2.maker.test"], [10, "mx1.maker.test"]]}},
           "127.0.0.3": {"maker.test/MX": {"mx": [[5, "slow.maker.test"]], "delay": 3}}})",
       "Dev <dev@maker.test>", "mx1.maker.test"},
      {"a name error is passed over",
       R"({"127.0.0.2": {"maker.test/MX": {"rcode": 3}},
           "127.0.0.3": {"maker.test/MX": {"mx": [[10, "mx.maker.test"]], "delay": 0.2}}})",
       "dev@maker.test", "mx.maker.test"},
      {"a reply with another id is not taken",
       R"({"127.0.0.2": {"maker.test/MX": {"mx": [[10, "spoof.evil.test"]], "wrong_id": true}},
           "127.0.0.3": {"maker.test/MX": {"mx": [[10, "mx.maker.test"]], "delay": 0.2}}})",
       "dev@maker.test", "mx.maker.test"},
      {"a reply from a server not asked is not taken",
       R"({"127.0.0.2": {"maker.test/MX": {"mx": [[10, "spoof.evil.test"]], "from": "127.0.0.4"}},
           "127.0.0.3": {"maker.test/MX": {"mx": [[10, "mx.maker.test"]], "delay": 0.2}}})",
       "dev@maker.test", "mx.maker.test"},
      {"four labels: the base domain is asked when the domain has none",
       R"({"127.0.0.2": {"mail.eu.maker.test/MX": {"rcode": 3}, "eu.maker.test/MX": {"mx": [[10, "mx.eu.maker.test"]]}},
           "127.0.0.3": {"*": {"rcode": 3}}})",
       "dev@mail.eu.maker.test>", "mx.eu.maker.test"},
      {"nothing answers", R"({})", "dev@maker.test", "", true},
  };
  for (const auto& c : cases) {
    Script(c.script);
    DeliverySeams().dnsWaitMs = c.silent ? 1000 : kPeerAnswersMs;
    EXPECT_EQ(c.mx, LookupMxHosts(c.address)) << c.name;
  }
  // The last row left the wait at 1000 ms.
  DeliverySeams().dnsWaitMs = kPeerAnswersMs;
  std::set<std::string> ids;
  for (auto& r : ReadLog("dns")) ids.insert(r["id"]);
  // Asks for more than three different ids, not one per log entry, so two ids that happen to be
  // equal do no harm.
  EXPECT_GT(ids.size(), 3u) << "every query has an id of its own";
  // Fails a sender that numbers its queries from 1.
  EXPECT_EQ(0u, ids.count("1"));
}

TEST_F(FlMxLookup, RootReferralWalk) {
  DeliverySeams().dnsServersSet = true;
  // With the list set but empty, the lookup has no configured server to ask and starts at
  // rootServers.
  DeliverySeams().dnsServers.clear();
  Script(R"({"127.0.0.5": {"maker.test/NS": {"ns": [["test", "ns.tld.test"]]}},
             "127.0.0.6": {"maker.test/NS": {"ns": [["maker.test", "ns.zone.test"]]}},
             "127.0.0.7": {"maker.test/NS": {"answer_ns": ["ns.final.test"]}},
             "127.0.0.2": {"maker.test/MX": {"mx": [[10, "mx.maker.test"]]}}})");
  EXPECT_EQ("mx.maker.test", LookupMxHosts("dev@maker.test"));
  std::vector<std::string> asked;
  for (auto& r : ReadLog("dns")) asked.push_back(r["server"] + " " + r["type"]);
  // The whole log is compared, so a repeated, extra or misordered query fails even when the right
  // host is found.
  EXPECT_EQ((std::vector<std::string>{"127.0.0.5 NS", "127.0.0.6 NS", "127.0.0.7 NS", "127.0.0.2 MX"}), asked);
  DeliverySeams().dnsServersSet = true;
}

}  // namespace
