// Projector control against the fake JVC and Sony projectors of tests/fakes on loopback: the
// exact bytes of every command, answers in one and two packets, bad greetings and silence with
// their retries and time-outs, short replies, and the test and search behind progress alerts.
// A wait that a healthy fake answers runs at its real length, far above the few milliseconds
// an answer takes even on a loaded machine; only the cases that wait out a silent fake shorten
// every wait, to a quarter, which still leaves a connection and a greeting over a second.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakeProjectorChild.h"
#include "ipControl.h"
#include "testSupport.h"
#include "zetStrings.h"

namespace {

constexpr double kRealTime = 1.0;
constexpr double kSilenceScale = 0.25;

class Projectors : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = ProjectorNetwork();
    ProjectorNetwork().timeScale = kRealTime;
  }
  // For the time-outs a case reaches on purpose: the fake stays silent, so nothing is raced.
  void WaitOutSilence() { ProjectorNetwork().timeScale = kSilenceScale; }
  void TearDown() override { ProjectorNetwork() = saved_; }
  void UseJvc(const FakeProjector& f) { ProjectorNetwork().jvcPort = f.Port(); }
  void UseSony(const FakeProjector& f) { ProjectorNetwork().sonyPort = f.Port(); }
  // Ports where nothing listens.
  void NothingListens() {
    ProjectorNetwork().jvcPort = 1;
    ProjectorNetwork().sonyPort = 1;
  }
  TProjectorNetwork saved_;
};

const char* kPjReq = "50 4A 52 45 51";

DWORD Since(DWORD start) { return GetTickCount() - start; }

}  // namespace

TEST_F(Projectors, JvcPowerInOneAndTwoPackets) {
  for (const wchar_t* mode : {L"", L"--split"}) {
    FakeProjector jvc;
    ASSERT_TRUE(jvc.Start("jvc", "127.0.0.1", std::wstring(mode) + L" --power 1"));
    UseJvc(jvc);
    char state = 0;
    ASSERT_TRUE(JvcGetPower("127.0.0.1", state)) << mode;
    EXPECT_EQ(state, '1');
    EXPECT_EQ(jvc.Log(), (std::vector<std::string>{"1", std::string("1 ") + kPjReq, "1 3F 89 01 50 57 0A"}));
  }
}

TEST_F(Projectors, JvcLensMemoryBytesAndSlowMove) {
  FakeProjector jvc;
  ASSERT_TRUE(jvc.Start("jvc", "127.0.0.1", L"--delay-ms 400"));
  UseJvc(jvc);
  DWORD elapsed = 0;
  ASSERT_TRUE(JvcSelectLensMemory("127.0.0.1", 3, elapsed));
  EXPECT_GE(elapsed, 350u);
  EXPECT_EQ(jvc.Log(), (std::vector<std::string>{"1", std::string("1 ") + kPjReq, "1 21 89 01 49 4E 4D 4C 33 0A"}));
  EXPECT_FALSE(JvcSelectLensMemory("127.0.0.1", 10, elapsed));
}

TEST_F(Projectors, JvcBadGreetingsAreRetriedOneSecondApart) {
  FakeProjector bad;
  ASSERT_TRUE(bad.Start("jvc", "127.0.0.1", L"--greet PJ_NG"));
  UseJvc(bad);
  WaitOutSilence();
  char state = 0;
  DWORD start = GetTickCount();
  EXPECT_FALSE(JvcGetPower("127.0.0.1", state));
  EXPECT_GE(Since(start), 2 * 1000 * kSilenceScale - 10);  // two pauses between three attempts
  EXPECT_EQ(bad.Connections(), 3);
  EXPECT_EQ(bad.Log().size(), 3u);  // nothing sent after a wrong greeting

  FakeProjector third;
  ASSERT_TRUE(third.Start("jvc", "127.0.0.1", L"--greet PJ_NG,-,PJ_OK"));
  UseJvc(third);
  ASSERT_TRUE(JvcGetPower("127.0.0.1", state));
  EXPECT_EQ(third.Connections(), 3);
}

TEST_F(Projectors, JvcSilenceTimesOut) {
  FakeProjector mute;
  ASSERT_TRUE(mute.Start("jvc", "127.0.0.1", L"--greet -"));
  UseJvc(mute);
  WaitOutSilence();
  char state = 0;
  const DWORD start = GetTickCount();
  EXPECT_FALSE(JvcGetPower("127.0.0.1", state));
  // Three greetings of 5 s each and two pauses of 1 s, scaled.
  EXPECT_GE(Since(start), (3 * 5 + 2) * 1000 * kSilenceScale - 20);
  EXPECT_EQ(mute.Connections(), 3);
}

TEST_F(Projectors, SendAndReceiveRetriesOnlyQuickSilence) {
  FakeProjector silent;
  ASSERT_TRUE(silent.Start("jvc", "127.0.0.1", L"--greet - --silent"));
  std::string reply;
  DWORD elapsed = 0;
  // A long wait that stays silent is not asked again: 2 s against the 1.5 s that mark a quick
  // silence, which the select's own wait never falls short of.
  SOCKET s = ConnectTcp("127.0.0.1", silent.Port());
  ASSERT_NE(s, 0u);
  EXPECT_FALSE(SendAndReceive(s, "ab", reply, &elapsed, 2));
  EXPECT_GE(elapsed, 2 * 1000 * kRealTime - 20);
  closesocket(s);
  // A wait that ends at once is asked three times: a millisecond's wait has 1.5 s to come back.
  s = ConnectTcp("127.0.0.1", silent.Port());
  ASSERT_NE(s, 0u);
  EXPECT_FALSE(SendAndReceive(s, "cd", reply, &elapsed, 0));
  closesocket(s);
  int abs = 0, cds = 0;
  auto count = [&] {
    abs = cds = 0;
    for (const std::string& l : silent.Log()) {
      abs += l == "1 61 62";
      for (size_t at = l.find("63 64"); at != std::string::npos; at = l.find("63 64", at + 1)) ++cds;
    }
    return cds >= 3;
  };
  EXPECT_TRUE(testsupport::WaitFor(count, 20000));
  EXPECT_EQ(abs, 1);
  EXPECT_EQ(cds, 3);  // three sends, however the packets were joined
  // The silent projector's operation: one send per connection attempt, no resends.
  UseJvc(silent);
  WaitOutSilence();
  EXPECT_FALSE(JvcOperation("127.0.0.1", "INML1", 30, elapsed));
}

TEST_F(Projectors, ShortRepliesAreRefused) {
  FakeProjector jvc, sony;
  ASSERT_TRUE(jvc.Start("jvc", "127.0.0.1", L"--short"));
  ASSERT_TRUE(sony.Start("sony", "127.0.0.1", L"--short"));
  UseJvc(jvc);
  UseSony(sony);
  char state = 'x';
  EXPECT_FALSE(JvcGetPower("127.0.0.1", state));
  uint8_t value = 9;
  EXPECT_FALSE(SonyGetPowerStatus("127.0.0.1", value));
  EXPECT_EQ(value, 0);
}

TEST_F(Projectors, SonyItemsBytesAndReplies) {
  FakeProjector sony;
  ASSERT_TRUE(sony.Start("sony", "127.0.0.1", L"--lens 2 --delay-ms 300"));
  UseSony(sony);
  uint8_t value = 0;
  ASSERT_TRUE(SonyGetPowerStatus("127.0.0.1", value));
  EXPECT_EQ(value, 3);
  ASSERT_TRUE(SonyGetLensMemory("127.0.0.1", value));
  EXPECT_EQ(value, 2);
  ASSERT_TRUE(SonySetLensMemory("127.0.0.1", 5));
  ASSERT_TRUE(SonyGetLensMemory("127.0.0.1", value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(SonySetItem("127.0.0.1", 0x00, 0x66, 1, false, 0));
  EXPECT_EQ(sony.Log().at(1), "1 02 0A 53 4F 4E 59 01 01 02 00");
  EXPECT_EQ(sony.Log().at(3), "2 02 0A 53 4F 4E 59 01 00 66 00");
  EXPECT_EQ(sony.Log().at(5), "3 02 0A 53 4F 4E 59 00 00 66 02 00 05");

  FakeProjector mute;
  ASSERT_TRUE(mute.Start("sony", "127.0.0.1", L"--silent"));
  UseSony(mute);
  WaitOutSilence();
  const DWORD start = GetTickCount();
  EXPECT_FALSE(SonyGetPowerStatus("127.0.0.1", value));
  EXPECT_GE(Since(start), 5 * 1000 * kSilenceScale - 20);
}

TEST_F(Projectors, TestProjectorTellsTheMakers) {
  FakeProjector jvc, sony;
  ASSERT_TRUE(jvc.Start("jvc", "127.0.0.1"));
  ASSERT_TRUE(sony.Start("sony", "127.0.0.1"));
  NothingListens();
  EXPECT_EQ(TestProjector("127.0.0.1", nullptr), kNoProjector);
  UseJvc(jvc);
  EXPECT_EQ(TestProjector("127.0.0.1", nullptr), kJvcProjector);
  NothingListens();
  UseSony(sony);
  EXPECT_EQ(TestProjector("127.0.0.1", nullptr), kSonyProjector);
  EXPECT_EQ(TestProjector("not an address", nullptr), kNoProjector);
}

TEST_F(Projectors, SearchFindsTheOneListeningFake) {
  auto list = [](const std::string&) {
    std::vector<std::string> a;
    for (int i = 2; i <= 12; ++i) a.push_back("127.0.0." + std::to_string(i));
    return a;
  };
  ProjectorNetwork().localAddress = [] { return std::string("127.0.0.1"); };
  ProjectorNetwork().searchAddresses = list;

  // The Sony fake answers 1.5 s late, so that the JVC fake of the second search has greeted its
  // probe long before: the search takes the first finished probe in its order, and the JVC one
  // must be finished for its order to show.
  FakeProjector sony;
  ASSERT_TRUE(sony.Start("sony", "127.0.0.9", L"--query-delay-ms 1500"));
  NothingListens();
  UseSony(sony);
  std::string ip;
  EXPECT_EQ(SearchProjector(ip, nullptr), kSonyProjector);
  EXPECT_EQ(ip, "127.0.0.9");

  FakeProjector jvc;
  ASSERT_TRUE(jvc.Start("jvc", "127.0.0.6"));
  UseJvc(jvc);
  EXPECT_EQ(SearchProjector(ip, nullptr), kJvcProjector);  // JVC probes are looked at first
  EXPECT_EQ(ip, "127.0.0.6");

  NothingListens();
  EXPECT_EQ(SearchProjector(ip, nullptr), kNoProjector);
  EXPECT_EQ(ip, "127.0.0.1");

  // Without a local address there is no subnet to search: no address list is made, nothing
  // is probed.
  int listsMade = 0;
  ProjectorNetwork().localAddress = [] { return std::string(); };
  ProjectorNetwork().searchAddresses = [&](const std::string& local) {
    ++listsMade;
    return list(local);
  };
  EXPECT_EQ(SearchProjector(ip, nullptr), kNoProjector);
  EXPECT_EQ(ip, "");
  EXPECT_EQ(listsMade, 0);
}

TEST(ProjectorSearch, RealListIsTheLocalSubnet) {
  const TProjectorNetwork net = DefaultProjectorNetwork();
  const std::vector<std::string> list = net.searchAddresses("192.168.7.42");
  ASSERT_EQ(list.size(), 255u);
  EXPECT_EQ(list.front(), "192.168.7.1");
  EXPECT_EQ(list.back(), "192.168.7.255");
}
