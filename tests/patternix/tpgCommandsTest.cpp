/*
 * Tests the text commands that a peer sends to the pattern window, the window captions, the limits
 * on window placement and the reading of text from foreign memory. The command tests run
 * AnswerTpgCommand against a fake window that keeps its state in plain fields and records the
 * calls that change it, so both the answer and the effects can be compared. The placement tests
 * pass rectangles straight to the functions and need no real window or monitor. The last test
 * builds pages with different protection to see where copying stops.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tpgCommands.h"

namespace {

// A window whose state the commands read and change, with a record of what they did.
struct FakeWindow : ITpgWindowOps {
  bool minimized = false, maximized = false, fullscreen = false;
  // Left, top, width and height, not edges: the right edge is 10 + 874 = 884 and the bottom 20 +
  // 447 = 467, as the GetWindowSize rows expect.
  TpgBounds bounds{10, 20, 874, 447};
  std::vector<std::string> calls;
  bool AppMinimized() override { return minimized; }
  bool Maximized() override { return maximized; }
  bool Fullscreen() override { return fullscreen; }
  TpgBounds Bounds() override { return bounds; }
  void ToggleFullscreen() override {
    calls.push_back("toggle");
    // The state changes along with the record, so a command that reads it again after acting sees
    // its own effect.
    fullscreen = !fullscreen;
  }
  void MinimizeApp() override {
    calls.push_back("minimize");
    minimized = true;
  }
  void RestoreApp() override {
    calls.push_back("restoreApp");
    minimized = false;
  }
  void SetMaximized() override {
    calls.push_back("maximized");
    maximized = true;
  }
  void SetNormal() override {
    calls.push_back("normal");
    maximized = false;
  }
  void SetBounds(const TpgBounds& b) override {
    calls.push_back("bounds");
    bounds = b;
  }
};

// Joins with commas and keeps the order, so a row can demand that one call comes before another.
// No calls give an empty string.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

}  // namespace

// A yes is -1 for IsMaximized, IsRestored and IsFullscreen, but 1 for IsMinimized. A minimized
// window counts as neither maximized nor restored. Names must match exactly, including case and
// trailing spaces; anything else answers 0 and calls nothing. Entering or leaving fullscreen
// answers 1 even when there is nothing to toggle.
TEST(TpgCommands, AnswersAndEffectsByTheTable) {
  struct Case {
    const char* command;
    bool minimized, maximized, fullscreen;
    LRESULT answer;
    const char* calls;
  } cases[] = {
      {"IsMinimized", true, false, false, 1, ""},
      {"IsMinimized", false, false, false, 0, ""},
      {"IsMaximized", false, true, false, -1, ""},
      {"IsMaximized", true, true, false, 0, ""},
      {"ismaximized", false, true, false, 0, ""},
      {"IsRestored", false, false, false, -1, ""},
      {"IsRestored", false, true, false, 0, ""},
      {"IsRestored", true, false, false, 0, ""},
      {"IsFullscreen", false, false, true, -1, ""},
      {"IsFullscreen", false, false, false, 0, ""},
      {"EnterFullscreen", false, false, false, 1, "toggle"},
      {"EnterFullscreen", false, false, true, 1, ""},
      {"LeaveFullscreen", false, false, true, 1, "toggle"},
      {"LeaveFullscreen", false, false, false, 1, ""},
      {"Minimize", false, false, false, 1, "minimize"},
      {"Maximize", true, false, false, 1, "restoreApp,maximized"},
      {"Restore", true, true, false, 1, "restoreApp,normal"},
      {"GetWindowSize.Left", false, false, false, 10, ""},
      {"GetWindowSize.Top", false, false, false, 20, ""},
      {"GetWindowSize.Right", false, false, false, 884, ""},
      {"GetWindowSize.Bottom", false, false, false, 467, ""},
      {"IsMinimized ", false, false, false, 0, ""},
      {"", false, false, false, 0, ""},
      {"Fullscreen", false, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    // A new window for each row, so neither state nor recorded calls carry over from the row
    // before.
    FakeWindow w;
    w.minimized = c.minimized;
    w.maximized = c.maximized;
    w.fullscreen = c.fullscreen;
    EXPECT_EQ(c.answer, AnswerTpgCommand(c.command, w)) << c.command;
    EXPECT_EQ(c.calls, Join(w.calls)) << c.command;
  }
}

// The fields are left, top, right and bottom, and the size follows from them: 100|50|900|650 gives
// 900 - 100 = 800 by 650 - 50 = 600. With x|y|900|650 the position stays at 10, 20, so the size
// becomes 890 by 630. A dollar sign marks hexadecimal: $10 is 16, and the width is 300 - 16 = 284.
TEST(TpgCommands, SetWindowSizeTakesEdgesNotSizes) {
  struct Case {
    const char* command;
    LRESULT answer;
    TpgBounds want;
  } cases[] = {
      {"SetWindowSize|100|50|900|650", 1, {100, 50, 800, 600}},
      // A field that is no number keeps the current value: the width stays.
      {"SetWindowSize|100|50|wide|650", 1, {100, 50, 874, 600}},
      {"SetWindowSize|x|y|900|650", 1, {10, 20, 890, 630}},
      {"SetWindowSize|$10|-5| 300|+100", 1, {16, -5, 284, 105}},
      {"SetWindowSize||||", 1, {10, 20, 874, 447}},
      // Any other number of fields changes nothing.
      {"SetWindowSize|100|50|900", 0, {10, 20, 874, 447}},
      {"SetWindowSize|100|50|900|650|1", 0, {10, 20, 874, 447}},
      {"SetWindowSize", 0, {10, 20, 874, 447}},
      {"setwindowsize|100|50|900|650", 0, {10, 20, 874, 447}},
  };
  for (const Case& c : cases) {
    // Each row starts from 10, 20, 874, 447, which is why the refused commands expect exactly
    // these values.
    FakeWindow w;
    EXPECT_EQ(c.answer, AnswerTpgCommand(c.command, w)) << c.command;
    EXPECT_EQ(c.want, w.bounds) << c.command << " -> " << w.bounds.left << "," << w.bounds.top << ","
                                << w.bounds.width << "," << w.bounds.height;
  }
}

TEST(TpgCaptions, FullAndShortForms) {
  // An empty address drops its whole part of the caption, together with the separator.
  EXPECT_EQ("Patternix  -  BT.709", BuildCaption(0, ""));
  EXPECT_EQ("Patternix  -  192.168.1.5  -  DCI-P3", BuildCaption(4, "192.168.1.5"));
  EXPECT_EQ("Patternix  -  10.0.0.1", ShortCaption("10.0.0.1"));
  const char* names[] = {"dynamically loaded 3DLUT", "BT.709", "SMPTE C", "EBU/PAL", "BT.2020", "DCI-P3",
                         "unknown 3DLUT"};
  // The table is shifted by one because the numbers start at -1, the dynamically loaded 3DLUT. 5
  // is the first number past the known ones.
  for (int g = -1; g <= 5; ++g) EXPECT_EQ(names[g + 1], GamutName(g));
  // Only -1 has the special meaning; other negative numbers are unknown.
  EXPECT_EQ("unknown 3DLUT", GamutName(-2));
}

// At least 100 pixels of width and 40 lines of height stay inside the work area: -5000 becomes 100
// - 890 = -790, and 9000, 9000 becomes 1600 - 100 = 1500 and 960 - 40 = 920. The top never goes
// above the area. Width and height are judged separately, so -40 by 500 takes only the width from
// the current bounds.
TEST(TpgWindow, KeepsRestoredAndCommandedPositionsReachable) {
  const RECT wa{0, 0, 1600, 960};
  const TpgBounds current{399, 237, 890, 447};
  struct Case {
    TpgBounds in, want;
  } cases[] = {
      {{399, 237, 890, 447}, {399, 237, 890, 447}},     // on screen: unchanged
      {{100, 50, 800, 600}, {100, 50, 800, 600}},       // smaller than designed is the peer's right
      {{-5000, 237, 890, 447}, {-790, 237, 890, 447}},  // far left: its right end stays grabbable
      {{9000, 9000, 890, 447}, {1500, 920, 890, 447}},  // beyond the bottom right
      {{100, -300, 890, 447}, {100, 0, 890, 447}},      // caption above the screen
      {{100, 100, 0, 0}, {100, 100, 890, 447}},         // no size: the current one
      {{100, 100, -40, 500}, {100, 100, 890, 500}},
      {{100, 100, 10, 10}, {100, 100, 890, 447}},
      {{0, 0, 90000, 90000}, {0, 0, 1600, 960}},        // never larger than the screen
  };
  for (const Case& c : cases) {
    TpgBounds got = KeepReachable(c.in, wa, current);
    EXPECT_EQ(c.want, got) << c.in.left << "," << c.in.top << "," << c.in.width << "," << c.in.height << " -> "
                           << got.left << "," << got.top << "," << got.width << "," << got.height;
  }
}

// While the request lies on a monitor, the full monitor is the limit, so 1080 lines are allowed
// although the work area has 1040. Off every monitor the work area counts instead: the height
// shrinks to 1040 and the position becomes 1920 - 100 = 1820 and 1040 - 40 = 1000.
TEST(TpgWindow, APeersRequestOnAMonitorIsObeyedWithinTheMonitor) {
  // A 1080p screen whose taskbar takes 40 lines of the work area.
  const RECT monitor{0, 0, 1920, 1080}, work{0, 0, 1920, 1040};
  const TpgBounds current{399, 237, 890, 447};
  struct Case {
    bool onMonitor;
    TpgBounds in, want;
  } cases[] = {
      {true, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},        // the whole screen, taskbar or not
      {true, {100, 50, 800, 600}, {100, 50, 800, 600}},
      {true, {0, 0, 4000, 3000}, {0, 0, 1920, 1080}},        // never beyond the monitor
      {false, {9000, 9000, 1920, 1080}, {1820, 1000, 1920, 1040}},  // off every monitor: reachable
  };
  for (const Case& c : cases) {
    // A null monitor pointer tells the function that the request touches no monitor.
    const TpgBounds got = PlacePeerBounds(c.in, c.onMonitor ? &monitor : nullptr, work, current);
    EXPECT_EQ(c.want, got) << c.in.left << "," << c.in.top << " -> " << got.left << "," << got.top << ","
                           << got.width << "," << got.height;
  }
}

TEST(TpgCommands, ForeignTextIsReadOnlyWhereTheMemoryManagerSaysItIsReadable) {
  // Three pages: text running up to the end of the first, then a guarded page, then one that
  // cannot be read at all.
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 3 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_TRUE(base);
  // Only the first page is filled, and it holds no zero byte yet, so a copy from it ends at the
  // page border or at the limit.
  memset(base, 'x', page);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_READWRITE | PAGE_GUARD, &old));
  ASSERT_TRUE(VirtualProtect(base + 2 * page, page, PAGE_NOACCESS, &old));
  std::string out;

  // Three characters are left before the border. Running out of readable memory after at least one
  // of them still counts as success.
  EXPECT_TRUE(CopyForeignText(base + page - 3, 100, out));  // stops where readable memory ends
  EXPECT_EQ("xxx", out);
  EXPECT_FALSE(CopyForeignText(base + page, 100, out));     // a guard page is not touched
  EXPECT_FALSE(CopyForeignText(base + 2 * page, 100, out));
  EXPECT_FALSE(CopyForeignText(nullptr, 100, out));
  MEMORY_BASIC_INFORMATION mbi{};
  VirtualQuery(base + page, &mbi, sizeof mbi);
  // Reading a guard page once would clear this flag, so it also shows that the first copy did not
  // probe beyond its own page.
  EXPECT_TRUE(mbi.Protect & PAGE_GUARD);  // still guarded

  // Now a terminator ends the text: from offset 5 to the zero at offset 10 there are five
  // characters.
  base[10] = 0;
  EXPECT_TRUE(CopyForeignText(base + 5, 100, out));
  EXPECT_EQ("xxxxx", out);
  // Here the limit of 4 is reached before the terminator, and the shortened text is still a
  // success.
  EXPECT_TRUE(CopyForeignText(base, 4, out));  // at most the limit
  EXPECT_EQ("xxxx", out);
  // MEM_RELEASE requires a size of 0 and frees the whole reservation, whatever protection its
  // pages have.
  VirtualFree(base, 0, MEM_RELEASE);
}
