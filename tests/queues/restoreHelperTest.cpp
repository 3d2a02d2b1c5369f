// Theatrix's restore helpers fed as renderers feed them: the helper runs as its own process
// (with actions that log what they would restore), the watched renderers are sleeper processes,
// and the test sends the queue messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Hookwerk.h"
#include "hookwerkPort.h"
#include "aclEntries.h"
#include "ipcSend.h"
#include "restoreHelpers.h"
#include "testSupport.h"
#include "zetRemote.h"

using testsupport::Child;

namespace {

// Plays the renderers' side of the restore helpers. Most tests start sleeper processes as
// renderers, start a helper with a sleeper's process id among its words, wait until its queue
// answers and then send ids or commands. The log file tells what was restored and when, and an
// empty log beside a running helper means that it is still waiting. WaitForQueue belongs before
// the first Send, which expects the queue to be open. Near the end, one test calls
// WatchedProcessesEnded directly and another runs a real round trip of the display mode.
const wchar_t kDisplay[] = L"\\\\.\\DISPLAY1";
// The display follows the verb's part after an underscore, with each backslash turned into another
// one: \\.\DISPLAY1 becomes __._DISPLAY1. The 3-D mode queue has no display part.
const std::string kModeQueue = "Ravelo_RestoreDisplayMode___._DISPLAY1";
const std::string k3dQueue = "Ravelo_Restore3dMode";
const std::string kLutQueue = "Ravelo_RestoreVideoLUTs___._DISPLAY1";
const std::string kHdrQueue = "Ravelo_RestoreHDRMetadata___._DISPLAY1";

// The name must stay free of spaces, because Start puts it unquoted on the sleeper's command line.
std::wstring EventName(const wchar_t* tag) {
  static int n = 0;
  return L"restoreHelperTest_" + std::wstring(tag) + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(++n);
}

// Sleepers run until their event is set.
struct TSleepers {
  // The event resets only by hand, so one SetEvent releases every sleeper of the group, including
  // one that has not begun to wait. The member name is declared before stop and is therefore ready
  // when CreateEventW uses it.
  explicit TSleepers(const wchar_t* tag) : name(EventName(tag)), stop(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
  ~TSleepers() {
    // Also releases sleepers that a test left running when it returned early.
    SetEvent(stop);
    CloseHandle(stop);
  }
  DWORD Start() {
    children.push_back(std::make_unique<Child>());
    EXPECT_TRUE(children.back()->Start(L"sleeper.exe", name + L" 120000"));
    return children.back()->Pid();
  }
  void End() {
    SetEvent(stop);
    for (auto& c : children) c->Wait(10000);
  }
  std::wstring name;
  HANDLE stop;
  std::vector<std::unique_ptr<Child>> children;
};

class RestoreHelpers : public ::testing::Test {
 protected:
  // Only the directory is made here. While the log file doesn't exist, Log() returns no lines,
  // which the tests read as nothing restored.
  void SetUp() override { log = testsupport::MakeTempDir(L"restoreLog") + L"log.txt"; }

  void StartHelper(const std::wstring& words) {
    ASSERT_TRUE(helper.Start(L"restoreHelperChild.exe", L"\"" + log + L"\" " + words));
  }
  // The helper's queue answers: an ignored message goes through.
  void WaitForQueue(const std::string& queue) {
    TIpcSendOptions o;
    o.timeoutMs = 500;
    ASSERT_TRUE(testsupport::WaitFor([&] { return SendIpcMessage(queue, "hello", o).status == 0; }, 15000));
  }
  // Returns once the helper's callback has run: the answer event comes after it, although the
  // helpers write no answer.
  void Send(const std::string& queue, const std::string& message) {
    TIpcSendOptions o;
    o.answerLength = 4;
    const TIpcSendResult r = SendIpcMessage(queue, message, o);
    ASSERT_EQ(r.status, 0) << message;
    ASSERT_TRUE(r.answered) << message;
  }
  // A process handle becomes signalled when the process ends, so a zero wait that times out means
  // it still runs.
  bool HelperRuns() { return WaitForSingleObject(helper.Process(), 0) == WAIT_TIMEOUT; }
  // A helper's end once its work is done takes a moment, but a busy machine may delay a process's
  // start and end by seconds: the bound only stops a helper that never ends.
  static constexpr DWORD kEnds = 30000;
  bool HelperEnds(DWORD ms) { return helper.Wait(ms); }
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::ifstream in(WideToAnsi(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Narrows each character by itself, which is right for ASCII paths only.
  static std::string WideToAnsi(const std::wstring& w) { return std::string(w.begin(), w.end()); }

  std::wstring log;
  Child helper;
};

TEST_F(RestoreHelpers, DisplayModeComesBackOnlyAfterEveryWatchedProcessEnded) {
  // Two groups, because End() stops all sleepers of one group together.
  TSleepers first(L"first"), second(L"second");
  const DWORD a = first.Start(), b = second.Start();
  StartHelper(L"restoreDisplayMode " + std::to_wstring(a) + L" " + kDisplay + L" 1280 720 50 interlaced");
  WaitForQueue(kModeQueue);
  // A bare process id adds that process to the ones the helper watches.
  Send(kModeQueue, std::to_string(b));
  first.End();
  // Gives a helper that watched only the first process time to notice its end and restore too
  // early.
  Sleep(600);
  EXPECT_TRUE(HelperRuns());
  EXPECT_TRUE(Log().empty()) << (Log().empty() ? "" : Log()[0]);
  second.End();
  ASSERT_TRUE(HelperEnds(kEnds));
  EXPECT_EQ(Log(), std::vector<std::string>{"displayMode \\\\.\\DISPLAY1 1280 720 50 interlaced"});
}

TEST_F(RestoreHelpers, TheQueueAdmitsOnlyTheSameUser) {
  if (std::string(PortLayer().Kind()) != "pipes") GTEST_SKIP() << "native ports";
  TSleepers renderer(L"acl");
  StartHelper(L"restore3dMode " + std::to_wstring(renderer.Start()) + L" +");
  WaitForQueue(k3dQueue);
  const std::wstring pipe = L"\\\\.\\pipe\\" + BuildPortName(k3dQueue.c_str()).substr(1);
  // READ_CONTROL is enough to read the access list and asks for no right to the data.
  HANDLE h = CreateFileW(pipe.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const auto entries = AllowEntries(h);
  CloseHandle(h);
  // The whole map is compared, so any entry beside the own user's fails.
  EXPECT_EQ(entries, (std::map<std::wstring, DWORD>{{OwnUserSidText(), FILE_ALL_ACCESS}}));
  Send(k3dQueue, "now");
  ASSERT_TRUE(HelperEnds(kEnds));
  EXPECT_EQ(Log(), std::vector<std::string>{"3dMode on"});
}

TEST_F(RestoreHelpers, NowRestoresAtOnceWhileRenderersRun) {
  TSleepers renderer(L"now");
  StartHelper(L"restore3dMode " + std::to_wstring(renderer.Start()) + L" -");
  WaitForQueue(k3dQueue);
  Send(k3dQueue, "now");
  // Before the five seconds of a countdown, by the restore itself rather than the process's end.
  EXPECT_TRUE(testsupport::WaitFor([&] { return !Log().empty(); }, 4500));
  ASSERT_TRUE(HelperEnds(30000));
  EXPECT_EQ(Log(), std::vector<std::string>{"3dMode off"});
}

TEST_F(RestoreHelpers, CountdownRestoresFiveSecondsLater) {
  TSleepers renderer(L"countdown");
  StartHelper(L"restoreDisplayMode " + std::to_wstring(renderer.Start()) + L" " + kDisplay + L" 1920 1080 24");
  WaitForQueue(kModeQueue);
  // Taken before the message goes out, so the measured time includes the whole countdown.
  const DWORD start = GetTickCount();
  Send(kModeQueue, "countdown");
  // Timed up to the restore itself; the helper's end a busy machine may delay by any amount.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Log().empty(); }, 30000));
  // The unsigned difference stays right even if the tick count wraps between the readings. The
  // bound lies half a second below the five seconds.
  EXPECT_GE(GetTickCount() - start, 4500u);
  ASSERT_TRUE(HelperEnds(kEnds));
  EXPECT_EQ(Log(), std::vector<std::string>{"displayMode \\\\.\\DISPLAY1 1920 1080 24 progressive"});
}

TEST_F(RestoreHelpers, ANewRendererCancelsTheCountdown) {
  TSleepers renderer(L"cancel"), next(L"next");
  StartHelper(L"restore3dMode " + std::to_wstring(renderer.Start()) + L" +");
  WaitForQueue(k3dQueue);
  Send(k3dQueue, "countdown");
  // Sent while the countdown runs and before the first renderer ends, so the helper is never
  // without a process to watch.
  Send(k3dQueue, std::to_string(next.Start()));
  renderer.End();
  // Longer than the five seconds, so a countdown still running would have restored by now.
  Sleep(5600);
  EXPECT_TRUE(HelperRuns());
  EXPECT_TRUE(Log().empty());
  next.End();
  ASSERT_TRUE(HelperEnds(kEnds));
  EXPECT_EQ(Log(), std::vector<std::string>{"3dMode on"});
}

TEST_F(RestoreHelpers, JunkMessagesChangeNothing) {
  TSleepers renderer(L"junk");
  StartHelper(L"restoreDisplayMode " + std::to_wstring(renderer.Start()) + L" " + kDisplay + L" 800 600 60");
  WaitForQueue(kModeQueue);
  // Near misses of valid messages: wrong case, a trailing space, joined words, a negative number,
  // zero, digits followed by letters, a number beyond 32 bits and a removal with an id that isn't
  // watched. The 1536 bytes have the size of a gamma ramp, which this verb has no use for. The
  // last string gets its length of 4 explicitly, as its null byte would otherwise end it after
  // now.
  const std::string junk[] = {"",         "NOW",        "now ",          "nowcountdown", "-5",
                              "0",        "12abc",      "99999999999",   "remove:slow:1", std::string(1536, '\x01'),
                              std::string(3000, 'z'), std::string("now\0", 4)};
  for (const std::string& j : junk) Send(kModeQueue, j);
  Sleep(400);
  EXPECT_TRUE(HelperRuns());
  EXPECT_TRUE(Log().empty());
  Send(kModeQueue, "now");
  ASSERT_TRUE(HelperEnds(kEnds));
  // One line only, so none of the earlier messages caused a restore of its own.
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(RestoreHelpers, ARendererGoneBeforeTheHelperStartsIsRestoredAtOnce) {
  DWORD gone = 0;
  {
    TSleepers renderer(L"gone");
    gone = renderer.Start();
    renderer.End();
  }
  // There is no wait for the queue here, because the helper may end before it could answer.
  StartHelper(L"restoreHDRMetadata " + std::to_wstring(gone) + L" " + kDisplay);
  ASSERT_TRUE(HelperEnds(kEnds));
  EXPECT_EQ(Log(), std::vector<std::string>{"hdr \\\\.\\DISPLAY1"});
}

TEST_F(RestoreHelpers, MoreThanSixtyFourRenderersAreAllAwaited) {
  TSleepers many(L"many"), last(L"last");
  const DWORD first = many.Start();
  StartHelper(L"restoreHDRMetadata " + std::to_wstring(first) + L" " + kDisplay);
  WaitForQueue(kHdrQueue);
  // One process from the command line, 66 from here and the last one make 68, more than the 64
  // handles a single WaitForMultipleObjects call takes. The process added last also runs longest,
  // so a helper that lost those beyond the 64th would restore too early.
  for (int i = 0; i < 66; ++i) Send(kHdrQueue, std::to_string(many.Start()));
  Send(kHdrQueue, std::to_string(last.Start()));
  Sleep(300);
  EXPECT_TRUE(HelperRuns()) << "68 watched processes, all running";
  many.End();
  Sleep(600);
  EXPECT_TRUE(HelperRuns()) << "one of 68 still runs";
  EXPECT_TRUE(Log().empty());
  last.End();
  ASSERT_TRUE(HelperEnds(kEnds));
  EXPECT_EQ(Log(), std::vector<std::string>{"hdr \\\\.\\DISPLAY1"});
}

TEST_F(RestoreHelpers, RemoveMessagesAndTheLastRampDecide) {
  struct Case {
    // The process id is appended directly: for 1234 the messages are remove:slow:1234 and
    // remove:quick1234.
    const char* remove;
    DWORD minMs, maxMs;
  } cases[] = {{"remove:slow:", 2500, 8000}, {"remove:quick", 0, 2900}};  // slow: 3 s
  for (const Case& c : cases) {
    // The log of the previous round would end the wait for this round's restore at once.
    std::remove(WideToAnsi(log).c_str());
    TSleepers renderer(L"remove");
    const DWORD pid = renderer.Start();
    StartHelper(std::wstring(L"restoreVideoLUTs ") + std::to_wstring(pid) + L" " + kDisplay);
    WaitForQueue(kLutQueue);
    // Only the later ramp may come back: 0x1234 is the 4660 expected in the log, while 0x1111
    // would show as 4369.
    for (uint16_t value : {0x1111, 0x1234}) {
      std::string ramp(1536, '\0');
      // A ramp has three times 256 values of two bytes, together the 1536 bytes of the message.
      for (size_t i = 0; i < 768; ++i) memcpy(&ramp[i * 2], &value, 2);
      Send(kLutQueue, ramp);
    }
    // Timed up to the restore itself, not to the end of the helper process, which a busy
    // machine may delay by any amount; the quick removal only has to come before the slow one.
    const DWORD start = GetTickCount();
    Send(kLutQueue, c.remove + std::to_string(pid));
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Log().empty(); }, c.maxMs + 2000)) << c.remove;
    const DWORD took = GetTickCount() - start;
    EXPECT_GE(took, c.minMs) << c.remove;
    EXPECT_LE(took, c.maxMs) << c.remove;
    ASSERT_TRUE(HelperEnds(30000)) << c.remove;
    // The sleeper was never stopped, so the restore came from the message and not from the
    // renderer's end.
    EXPECT_TRUE(renderer.children[0]->Wait(0) == false) << "the renderer still runs";
    EXPECT_EQ(Log(), std::vector<std::string>{"videoLuts \\\\.\\DISPLAY1 4660 4660 4660"}) << c.remove;
  }
}

TEST_F(RestoreHelpers, ASecondHelperOfTheSameVerbEndsAtOnce) {
  TSleepers renderer(L"second");
  StartHelper(L"restore3dMode " + std::to_wstring(renderer.Start()) + L" +");
  WaitForQueue(k3dQueue);
  // A separate log tells the two helpers apart. The file appears only with the first logged line,
  // so its absence means that no action ran.
  const std::wstring otherLog = testsupport::MakeTempDir(L"restoreLog2") + L"log.txt";
  const auto second = testsupport::RunChild(L"restoreHelperChild.exe",
                                            L"\"" + otherLog + L"\" restore3dMode " + std::to_wstring(renderer.children[0]->Pid()) + L" -",
                                            30000);
  EXPECT_TRUE(second.started);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(GetFileAttributesW(otherLog.c_str()), INVALID_FILE_ATTRIBUTES) << "it restored nothing";
  EXPECT_TRUE(HelperRuns());
  Send(k3dQueue, "now");
  ASSERT_TRUE(HelperEnds(30000));
}

// The waits themselves: groups of 64 handles, and processes without a handle looked up by id.
TEST_F(RestoreHelpers, WatchedProcessesEndedCountsEveryProcess) {
  std::vector<HANDLE> events;
  std::vector<DWORD> ids;
  // Events take the place of process handles, since both can be waited on, and the ids are made
  // up. The one left unset for the first check has index 69 and falls into the second group of 64.
  for (int i = 0; i < 70; ++i) {
    events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ids.push_back(DWORD(1000 + i));
  }
  for (int i = 0; i < 69; ++i) SetEvent(events[size_t(i)]);
  EXPECT_FALSE(WatchedProcessesEnded(ids, events, 10));
  SetEvent(events[69]);
  EXPECT_TRUE(WatchedProcessesEnded(ids, events, 10));
  TSleepers running(L"nohandle");
  const DWORD pid = running.Start();
  EXPECT_FALSE(WatchedProcessesEnded({pid}, {nullptr}, 10)) << "a running process without a handle";
  running.End();
  EXPECT_TRUE(WatchedProcessesEnded({pid}, {nullptr}, 10));
  for (HANDLE e : events) CloseHandle(e);
  TSleepers one(L"one"), two(L"two");
  const DWORD p1 = one.Start(), p2 = two.Start();
  // SYNCHRONIZE is the only right a wait needs.
  HANDLE h1 = OpenProcess(SYNCHRONIZE, FALSE, p1), h2 = OpenProcess(SYNCHRONIZE, FALSE, p2);
  EXPECT_FALSE(WatchedProcessesEnded({p1, p2}, {h1, h2}, 10));
  one.End();
  EXPECT_FALSE(WatchedProcessesEnded({p1, p2}, {h1, h2}, 10)) << "one of two still runs";
  two.End();
  EXPECT_TRUE(WatchedProcessesEnded({p1, p2}, {h1, h2}, 10));
  CloseHandle(h1);
  CloseHandle(h2);
}

// The real helper in Theatrix puts the display mode back. The plain virtual display has one mode
// only; a virtual desktop offers the usual list, so the round trip runs inside one.
TEST_F(RestoreHelpers, TheatrixPutsTheDisplayModeBack) {
  const std::wstring result = testsupport::MakeTempDir(L"modeRoundTrip") + L"result.txt";
  const auto explorer = testsupport::RunChild(
      L"C:\\windows\\explorer.exe",
      L"/desktop=thxRestoreModes,1600x1000 \"" + testsupport::ExeDir() + L"displayModeRoundTrip.exe\" \"" + result + L"\"",
      30000);
  ASSERT_TRUE(explorer.started);
  ASSERT_TRUE(testsupport::WaitFor([&] { return GetFileAttributesW(result.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000));
  std::vector<std::string> lines;
  std::ifstream in(WideToAnsi(result));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The desktop was started with 1600x1000, so the last line has to repeat the first mode.
  EXPECT_EQ(lines, (std::vector<std::string>{"before 1600 1000", "changed 1024 768", "after 1600 1000"}));
}

}  // namespace
