#include <gtest/gtest.h>

#include <cstring>

#include "theatrixFixture.h"
#include "theatrixState.h"
#include "uiPrompts.h"
#include "trayMenu.h"

using namespace testsupport;
using namespace thxtest;

namespace {

std::string ChaptersBlob(const std::vector<std::pair<double, std::wstring>>& chapters) {
  std::string s;
  auto u32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  u32(uint32_t(chapters.size()));
  for (const auto& c : chapters) s.append(reinterpret_cast<const char*>(&c.first), 8);
  for (const auto& c : chapters) u32(uint32_t(c.second.size()));
  for (const auto& c : chapters) s.append(reinterpret_cast<const char*>(c.second.data()), c.second.size() * 2);
  return s;
}

class PlayerCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { Listen(); }
  ScriptedPrompts prompts_;
};

}  // namespace

TEST_F(PlayerCommands, EveryCommandReachesItsPlayerWithItsExactBytes) {
  const std::wstring dir = MakeTempDir(L"commands");
  WriteBytes(dir + L"chapters.bin", ChaptersBlob({{0.4, L"Start"}, {2.5, L"Two"}, {3599.5, L"Late"}}));
  TFake fake;
  ASSERT_TRUE(fake.Start(dir, L"player", L"--instances 2 --graphstate Running --storage \"Chapters=" + dir +
                                             L"chapters.bin\""));
  ASSERT_TRUE(WaitFor([] { return InstancesReady(2); }, 20000));
  ASSERT_TRUE(WaitFor([&] { return fake.Count("connected") == 2; }, 20000));
  const TTrayMenu menu = BuildTrayMenu(SnapshotInstances(), false, LiveTrayMenuSource());
  ASSERT_EQ(2u, menu.players.size());
  ASSERT_EQ((std::vector<int>{0, 2, 3600}), menu.chapterSecs[1]);

  struct {
    uint32_t low;
    const char* command;
    std::string data;
  } table[] = {
      {11, "PlayPause", ""},       {12, "Stop", ""},           {13, "Seek", "0"},
      {14, "Seek", "-1800"},       {15, "Seek", "-300"},       {16, "Seek", "-30"},
      {17, "Seek", "-5"},          {18, "Seek", "+5"},         {19, "Seek", "+30"},
      {20, "Seek", "+300"},        {21, "Seek", "+1800"},      {22, "Exit", ""},
      {4096, "SelectTrack", std::string("0", 2)},              {4096 + 13, "SelectTrack", std::string("13", 3)},
      {8192, "Seek", std::string("0", 2)},                     {8193, "Seek", std::string("2", 2)},
      {8194, "Seek", std::string("3600", 5)},
  };
  // The fake answers at once, but a loaded machine may keep it from running for longer than the
  // program's second: a late answer is no fault of the command's bytes.
  PlayerCommandWaitMs() = 30000;
  size_t expected = 0;
  for (uint32_t p = 0; p < 2; ++p) {
    const std::string instance = std::to_string(menu.players[p].instance);
    for (const auto& row : table) {
      DispatchTrayCommand(p * 65536 + row.low, menu, {});
      ++expected;
      // The fake writes its log from its own threads: give it time to catch up.
      WaitFor([&] { return fake.Lines().size() >= expected + 2; }, 30000);
      const auto lines = fake.Lines();
      ASSERT_EQ(expected + 2, lines.size()) << row.low;  // the two "connected" lines come first
      EXPECT_EQ("cmd " + instance + " " + row.command + " " + Hex(row.data), lines.back()) << row.low;
    }
  }
  // A chapter the player does not have and a player that does not exist send nothing.
  DispatchTrayCommand(8192 + 5, menu, {});
  DispatchTrayCommand(7 * 65536 + 11, menu, {});
  DispatchTrayCommand(0, menu, {});
  PlayerCommandWaitMs() = 1000;
  EXPECT_EQ(expected + 2, fake.Lines().size());
  EXPECT_EQ(0u, prompts_.Count());
}

TEST_F(PlayerCommands, AnInstanceThatDoesNotAnswerIsReported) {
  const std::wstring dir = MakeTempDir(L"silent");
  TFake fake;
  ASSERT_TRUE(fake.Start(dir, L"silent", L"--cmd-mode silent"));
  ASSERT_TRUE(WaitFor([] { return InstancesReady(1); }, 20000));
  const TTrayMenu menu = BuildTrayMenu(SnapshotInstances(), false, LiveTrayMenuSource());
  const DWORD start = GetTickCount();
  DispatchTrayCommand(11, menu, {});
  EXPECT_GE(GetTickCount() - start, 900u);
  EXPECT_EQ(std::vector<std::wstring>{L"zet* home cinema control...: The Ravelo instance didn't react."},
            Boxes(prompts_));
  // Without owner, so it must come up above the topmost windows and take the front.
  EXPECT_EQ(UINT(MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND), prompts_.Last().flags);
  EXPECT_EQ(nullptr, prompts_.Last().owner);
  // The menu's own actions go to the program.
  std::vector<std::string> calls;
  TTrayMenuActions actions;
  actions.editSettings = [&](const std::string& ip, const std::wstring& name) {
    calls.push_back("edit " + ip + " " + std::string(name.begin(), name.end()));
  };
  actions.toggleLanAccess = [&] { calls.push_back("lan"); };
  actions.trayIconSettings = [&] { calls.push_back("tray"); };
  actions.exit = [&] { calls.push_back("exit"); };
  for (uint32_t id : {1u, 2u, 3u, 9u, 10u, 0x1000au}) DispatchTrayCommand(id, menu, actions);
  EXPECT_EQ((std::vector<std::string>{"lan", "tray", "exit", "edit 127.0.0.1 ", "edit 127.0.0.1 FAKEPC"}), calls);
  fake.child->Kill();
  ASSERT_TRUE(WaitFor([] { return InstanceCount() == 0; }, 20000));
}
