/*
 * Exercises message windows that belong to one thread each: registering handlers, dispatching sent
 * and posted messages to them, and destroying the window once its handlers are gone. H1 to H3
 * report through Record into the shared g_calls log, from which the tests read who ran, in which
 * order and with what parameters. The log has no lock because the tests only have handlers called
 * on the thread that runs the test. The fixture empties the log first and removes H1 to H3
 * afterwards, so a test that registers another handler on its own thread must remove it itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testSupport.h"
#include "zetTools.h"

using namespace testsupport;

namespace {

// One handler call; seen is the result as the handler found it, before it changed it.
struct Call {
  int who;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT seen;
};
std::vector<Call> g_calls;

// Appends the handler's number to the result as a decimal digit, so the final result spells out
// the order of the calls. The incoming value must be logged before it is overwritten.
void Record(int who, UINT m, WPARAM w, LPARAM l, LRESULT& r) {
  g_calls.push_back({who, m, w, l, r});
  r = r * 10 + who;
}
void H1(HWND, UINT m, WPARAM w, LPARAM l, LRESULT& r) { Record(1, m, w, l, r); }
void H2(HWND, UINT m, WPARAM w, LPARAM l, LRESULT& r) { Record(2, m, w, l, r); }
void H3(HWND, UINT m, WPARAM w, LPARAM l, LRESULT& r) { Record(3, m, w, l, r); }

// Each test leaves no handler behind, so every test starts with a fresh window.
class HandlerWindows : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  // Message 0 stands for every message of the handler and thread 0 for the calling thread. Once
  // the last handler is gone the window must be gone too, which the lookup confirms.
  void TearDown() override {
    for (TMsgHandler h : {&H1, &H2, &H3}) UnregisterMsgCallback(h, 0, 0);
    EXPECT_EQ(nullptr, FindHandlerEntryWindow());
  }
  static HWND FindHandlerEntryWindow() { return GetHandlerWindowIfAny(); }
  static HWND GetHandlerWindowIfAny() {
    // Asking from another thread never creates a window.
    HWND w = nullptr;
    // Taken before the helper thread starts; inside the lambda the call would return the helper's
    // own id.
    const DWORD self = GetCurrentThreadId();
    std::thread([&] { w = GetHandlerWindow(self); }).join();
    return w;
  }
};

TEST_F(HandlerWindows, IsAHiddenTopLevelWindowNamedAfterItsThread) {
  HWND w = GetHandlerWindow(0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w, GetHandlerWindow(0));
  // A top-level window is its own root, and only top-level windows receive broadcasts.
  EXPECT_EQ(w, GetAncestor(w, GA_ROOT));
  EXPECT_FALSE(IsWindowVisible(w));
  wchar_t cls[128] = {};
  GetClassNameW(w, cls, 128);
  wchar_t prefix[64];
  // The class name holds the thread id in hex between two dollar signs. Only this prefix is
  // compared, so what follows it may vary.
  wsprintfW(prefix, L"zetToolsMsgHandlerWindow$%x$", GetCurrentThreadId());
  EXPECT_EQ(0, wcsncmp(cls, prefix, wcslen(prefix))) << cls;
  // A bare GetHandlerWindow keeps the window until a handler comes and goes.
  ASSERT_EQ(1024u, RegisterMsgCallback(H1, 0, 0));
}

TEST_F(HandlerWindows, AllocatesFreeNumbersPerWindow) {
  EXPECT_EQ(1024u, RegisterMsgCallback(H1, 0, 0));
  EXPECT_EQ(1025u, RegisterMsgCallback(H2, 0, 0));
  EXPECT_EQ(1026u, RegisterMsgCallback(H3, 0, 0));
  // After freeing 1025 the gap is found again.
  UnregisterMsgCallback(H2, 1025, 0);
  // The lowest free number is taken, not 1027, the one after the highest in use.
  EXPECT_EQ(1025u, RegisterMsgCallback(H2, 0, 0));

  // Another thread's window hands out its own numbers.
  UINT other = 0;
  // Thread 0 now means this helper thread, so 1024 is free here although the test's own window
  // uses it. The handler is removed before the thread ends.
  std::thread([&] {
    other = RegisterMsgCallback(H1, 0, 0);
    UnregisterMsgCallback(H1, 0, 0);
  }).join();
  EXPECT_EQ(1024u, other);
}

TEST_F(HandlerWindows, RefusesDuplicatesAndRunsAllHandlersInOrder) {
  const UINT msg = WM_APP + 7;
  EXPECT_EQ(msg, RegisterMsgCallback(H1, msg, 0));
  // The same handler on the same message is refused with 0, while the next lines show that another
  // message or another handler is accepted.
  EXPECT_EQ(0u, RegisterMsgCallback(H1, msg, 0));
  EXPECT_EQ(msg + 1, RegisterMsgCallback(H1, msg + 1, 0));
  EXPECT_EQ(msg, RegisterMsgCallback(H2, msg, 0));

  // The default answer of a user message is 0; each handler sees the one before.
  EXPECT_EQ(12, SendMessageW(GetHandlerWindow(0), msg, 5, 6));
  ASSERT_EQ(2u, g_calls.size());
  EXPECT_EQ(1, g_calls[0].who);
  EXPECT_EQ(0, g_calls[0].seen);
  EXPECT_EQ(2, g_calls[1].who);
  EXPECT_EQ(1, g_calls[1].seen);

  // msg 0 removes H1 everywhere, H2 stays.
  UnregisterMsgCallback(H1, 0, 0);
  g_calls.clear();
  SendMessageW(GetHandlerWindow(0), msg, 0, 0);
  SendMessageW(GetHandlerWindow(0), msg + 1, 0, 0);
  // Two messages were sent, but msg + 1 had only H1, so just H2's call for msg is logged.
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(2, g_calls[0].who);
}

TEST_F(HandlerWindows, PointerSizedParametersArriveIntact) {
  const UINT msg = RegisterMsgCallback(H1, 0, 0);
  // Both values have bits set above the lower 32, so a cut to 32 bits anywhere on the way would
  // show.
  const WPARAM w = static_cast<WPARAM>(0xfedcba9876543210ull);
  const LPARAM l = static_cast<LPARAM>(0x0000123456789abcull);
  SendMessageW(GetHandlerWindow(0), msg, w, l);
  // The sent message is handled before SendMessageW returns, the posted one only when the queue is
  // pumped. That fixes the order of the two log entries.
  PostMessageW(GetHandlerWindow(0), msg, w, -l);
  ASSERT_TRUE(WaitFor([] { return g_calls.size() == 2; }));
  EXPECT_EQ(w, g_calls[0].wParam);
  EXPECT_EQ(l, g_calls[0].lParam);
  EXPECT_EQ(-l, g_calls[1].lParam);
}

TEST_F(HandlerWindows, OnlyListedSystemMessagesReachHandlers) {
  // Registering WM_CLOSE succeeds and returns its number, although H1 is not called for it below.
  EXPECT_EQ(UINT(WM_CLOSE), RegisterMsgCallback(H1, WM_CLOSE, 0));
  EXPECT_EQ(UINT(WM_DISPLAYCHANGE), RegisterMsgCallback(H2, WM_DISPLAYCHANGE, 0));
  HWND w = GetHandlerWindow(0);
  SendMessageW(w, WM_DISPLAYCHANGE, 32, MAKELPARAM(800, 600));
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(2, g_calls[0].who);
  // WM_CLOSE is not dispatched: the default processing destroys the window.
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(1u, g_calls.size());
  EXPECT_FALSE(IsWindow(w));
  // The dead window's entry is replaced by a new window on the next use.
  HWND again = GetHandlerWindow(0);
  EXPECT_TRUE(IsWindow(again));
  EXPECT_EQ(1024u, RegisterMsgCallback(H3, 0, 0));
}

TEST_F(HandlerWindows, LastHandlerGoneDestroysTheWindow) {
  const UINT msg = RegisterMsgCallback(H1, 0, 0);
  HWND w = GetHandlerWindow(0);
  UnregisterMsgCallback(H1, msg, 0);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(nullptr, GetHandlerWindowIfAny());
  HWND fresh = GetHandlerWindow(0);
  EXPECT_TRUE(IsWindow(fresh));
  // Gives TearDown a last handler to remove, which takes the fresh window with it.
  RegisterMsgCallback(H1, 0, 0);
}

TEST_F(HandlerWindows, NoWindowIsMadeForAnotherThread) {
  std::atomic<DWORD> tid{0};
  // Keeps the other thread alive during both queries, so that they fail because the thread is
  // foreign and not because it has ended.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    tid = GetCurrentThreadId();
    WaitForSingleObject(go, INFINITE);
  });
  while (!tid) Sleep(1);
  EXPECT_EQ(nullptr, GetHandlerWindow(tid));
  EXPECT_EQ(0u, RegisterMsgCallback(H1, 0, tid));
  SetEvent(go);
  t.join();
  CloseHandle(go);
}

TEST_F(HandlerWindows, AnotherThreadCanCloseAWindowAndItsOwnerGetsANewOne) {
  std::atomic<DWORD> tid{0};
  HWND first = nullptr, second = nullptr;
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    RegisterMsgCallback(H1, WM_APP, 0);
    first = GetHandlerWindow(0);
    // Set after first, because the test thread reads first as soon as it sees a nonzero id.
    tid = GetCurrentThreadId();
    // Pump until the posted WM_CLOSE has destroyed the window.
    WaitFor([&] { return WaitForSingleObject(closed, 0) == WAIT_OBJECT_0 && !IsWindow(first); });
    // The class stays registered after a close from outside; a new window must still come.
    if (RegisterMsgCallback(H2, WM_APP, 0) == WM_APP) second = GetHandlerWindow(0);
    UnregisterMsgCallback(H2, 0, 0);
  });
  while (!tid) Sleep(1);
  EXPECT_EQ(first, GetHandlerWindow(tid));
  // Windows lets only the owning thread destroy a window, so removing the last handler from here
  // can merely ask the owner to do it.
  UnregisterMsgCallback(H1, 0, tid);
  EXPECT_EQ(nullptr, GetHandlerWindow(tid));
  // Signalled only after the lookup above; released earlier, the owner could already have made its
  // second window and the lookup would find that one.
  SetEvent(closed);
  t.join();
  CloseHandle(closed);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(second != nullptr);
}

// Handlers that change the registrations of their own window while it dispatches.
struct Editor {
  UINT msg;
  int calls = 0;
  bool add = false;
  // Thread 0 is the dispatching thread here, so the edit hits the very handler list being run.
  void OnMsg(HWND, UINT, WPARAM, LPARAM, LRESULT&) {
    ++calls;
    if (add)
      RegisterMsgCallback(H2, msg, 0);
    else
      UnregisterMsgCallback(H3, msg, 0);
  }
};

TEST_F(HandlerWindows, HandlerAddedDuringDispatchRunsFromTheNextMessage) {
  Editor ed{WM_APP + 20};
  ed.add = true;
  const TMsgHandlerOO oo = MsgMethod<&Editor::OnMsg>(&ed);
  ASSERT_EQ(ed.msg, RegisterMsgCallbackEx(nullptr, ed.msg, 0, oo));
  HWND w = GetHandlerWindow(0);
  SendMessageW(w, ed.msg, 0, 0);
  EXPECT_EQ(1, ed.calls);
  EXPECT_TRUE(g_calls.empty());
  // Editor tries to add H2 again, which is refused as a duplicate, so H2 runs once.
  SendMessageW(w, ed.msg, 0, 0);
  EXPECT_EQ(2, ed.calls);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(2, g_calls[0].who);
  // TearDown does not know this handler, and it points to ed, so it must go before ed leaves
  // scope.
  UnregisterMsgCallbackEx(nullptr, 0, 0, oo);
}

TEST_F(HandlerWindows, HandlerRemovedDuringDispatchIsNotCalled) {
  Editor ed{WM_APP + 21};
  const TMsgHandlerOO oo = MsgMethod<&Editor::OnMsg>(&ed);
  ASSERT_EQ(ed.msg, RegisterMsgCallback(H1, ed.msg, 0));
  ASSERT_EQ(ed.msg, RegisterMsgCallbackEx(nullptr, ed.msg, 0, oo));
  ASSERT_EQ(ed.msg, RegisterMsgCallback(H3, ed.msg, 0));
  // The order is H1, Editor, H3. Editor removes H3 before its turn, so only H1 is logged.
  SendMessageW(GetHandlerWindow(0), ed.msg, 0, 0);
  EXPECT_EQ(1, ed.calls);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(1, g_calls[0].who);
  UnregisterMsgCallbackEx(nullptr, 0, 0, oo);
}

// Which messages were opened to processes of lower integrity.
std::vector<std::pair<HWND, UINT>> g_opened;
// Takes the place of the system's filter call and reports success, so the test sees each request
// without changing any real filter.
BOOL WINAPI RecordFilter(HWND w, UINT m, DWORD action, PCHANGEFILTERSTRUCT) {
  if (action == MSGFLT_ALLOW) g_opened.push_back({w, m});
  return TRUE;
}

TEST_F(HandlerWindows, OnlyMessagesMeantForOtherProcessesAreOpened) {
  g_opened.clear();
  SetMessageFilterProc(RecordFilter);
  const UINT broadcast = RegisterWindowMessageW(L"zetToolsTestOpened");
  const UINT trayCallback = 1067;
  EXPECT_EQ(broadcast, RegisterMsgCallback(H1, broadcast, 0, TMsgSenders::otherProcesses));
  EXPECT_EQ(trayCallback, RegisterMsgCallback(H1, trayCallback, 0, TMsgSenders::otherProcesses));
  // Own work messages, allocated numbers and system messages with pointer parameters stay shut.
  EXPECT_EQ(UINT(WM_APP + 3), RegisterMsgCallback(H1, WM_APP + 3, 0));
  const UINT allocated = RegisterMsgCallback(H2, 0, 0, TMsgSenders::otherProcesses);
  EXPECT_NE(0u, allocated);
  EXPECT_EQ(UINT(WM_COPYDATA), RegisterMsgCallback(H1, WM_COPYDATA, 0, TMsgSenders::otherProcesses));
  EXPECT_EQ(UINT(WM_SETTINGCHANGE),
            RegisterMsgCallback(H1, WM_SETTINGCHANGE, 0, TMsgSenders::otherProcesses));
  SetMessageFilterProc(nullptr);
  HWND w = GetHandlerWindow(0);
  // Comparing the whole list also proves that none of the other registrations opened anything.
  const std::vector<std::pair<HWND, UINT>> expected = {{w, broadcast}, {w, trayCallback}};
  EXPECT_EQ(expected, g_opened);
}

TEST_F(HandlerWindows, BroadcastFromAnotherProcessArrives) {
  // The system gives the same number to every process that registers this text, so the child can
  // find it by name.
  const UINT msg = RegisterWindowMessageW(L"zetToolsTestBroadcast");
  ASSERT_EQ(msg, RegisterMsgCallback(H1, msg, 0, TMsgSenders::otherProcesses));
  auto r = RunChild(L"zetToolsBroadcastChild.exe",
                    L"zetToolsTestBroadcast 8000000000000001 123456789abc");
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(0u, r.exitCode);
  // The child has exited by now, but its message may still be waiting in the queue.
  ASSERT_TRUE(WaitFor([] { return !g_calls.empty(); }));
  EXPECT_EQ(msg, g_calls[0].msg);
  EXPECT_EQ(static_cast<WPARAM>(0x8000000000000001ull), g_calls[0].wParam);
  EXPECT_EQ(static_cast<LPARAM>(0x123456789abcll), g_calls[0].lParam);
}

}  // namespace
