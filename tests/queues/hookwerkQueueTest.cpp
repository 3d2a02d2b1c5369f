// Hookwerk's message queues through the port layer: delivery inline and through views, answers,
// the worker pool, hostile senders, another process as sender, and the queue's end.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Hookwerk.h"
#include "hookwerkPort.h"
#include "aclEntries.h"
#include "ipcSend.h"
#include "testSupport.h"
#include "zetRemote.h"
#include "zetTypes.h"

namespace {

// Starts queues, sends them messages and compares what a recording callback saw with what was
// sent. The fixture publishes its recorder through a global; Record, on the queue's threads, logs
// the message, counts itself in, may wait at a semaphore, writes an answer and counts itself out.
// Tests wait for those counters first and then read the logs under the lock. Teardown has to open
// the semaphore, end the queues and only then drop what the callbacks use. Names carry the process
// id and a counter, so neither parallel runs nor successive tests collide.
std::string QueueName(const char* tag) {
  static int n = 0;
  return std::string("HwkTest_") + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
}

// What the callbacks saw, and a gate that holds them while a test wants them busy.
struct TRecorder {
  // Guards the two vectors below; the counters are atomic so that tests can poll them without it.
  std::mutex lock;
  std::vector<std::string> messages;  // in the order the callbacks started
  std::vector<bool> hadAnswerBuffer;
  // running includes callbacks that wait at the gate, peak is its highest value, and finished only
  // grows.
  std::atomic<int> running{0}, peak{0}, finished{0};
  HANDLE gate = nullptr;  // semaphore; nullptr: callbacks do not wait
  std::string answerPrefix = "re:";
  DWORD sleepMs = 0;
};
// Record ignores its context argument and finds the recorder here, so this must stay set until no
// callback can run any more.
TRecorder* gRecorder = nullptr;

void WINAPI Record(const char*, const void* buf, uint32_t len, void* answer, uint32_t answerLen, void*) {
  TRecorder& r = *gRecorder;
  const std::string text(static_cast<const char*>(buf), len);
  {
    // Both entries are added under one lock, so index i means the same message in both vectors.
    // This comes before the count in running: once 16 callbacks run, at least 16 messages are
    // logged.
    std::lock_guard<std::mutex> g(r.lock);
    r.messages.push_back(text);
    r.hadAnswerBuffer.push_back(answer != nullptr);
  }
  const int now = ++r.running;
  int peak = r.peak;
  // A failed exchange reloads peak, so a higher value is never overwritten. With now 5 and peak 3,
  // if another thread stores 6 first, the exchange fails, peak becomes 6 and the loop ends.
  while (now > peak && !r.peak.compare_exchange_weak(peak, now)) {
  }
  // The 20 second limit lets callbacks end even if a failing test never opens the gate.
  if (r.gate) WaitForSingleObject(r.gate, 20000);
  if (r.sleepMs) Sleep(r.sleepMs);
  if (answer && answerLen) {
    const std::string reply = r.answerPrefix + text;
    // Copies at most answerLen bytes and adds no terminator; what lies beyond the reply is left as
    // the queue provided it.
    memcpy(answer, reply.data(), std::min<size_t>(reply.size(), answerLen));
  }
  --r.running;
  // Counted last, so a test that sees finished reach n knows that the logs and answers of those n
  // callbacks are written.
  ++r.finished;
}

int ThreadCount() {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te{sizeof(te)};
  // A thread snapshot covers the whole system whatever process id is passed, hence the filter by
  // owner.
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

// The count once it holds still: threads that just ended may linger in the snapshot a moment.
int SettledThreadCount() {
  int count = ThreadCount();
  // Two equal readings 20 ms apart count as settled. After 50 rounds, about a second, the last
  // reading is returned even if it still changes.
  for (int i = 0; i < 50; ++i) {
    Sleep(20);
    const int now = ThreadCount();
    if (now == count) break;
    count = now;
  }
  return count;
}

class Queues : public ::testing::Test {
 protected:
  void SetUp() override { gRecorder = &rec; }
  void TearDown() override {
    // Callbacks held at the gate would stall the cleanup, which waits for running ones. If a test
    // already released 100 and 70 callbacks passed, 30 permits remain and this call fails because
    // 100 is the maximum; the remaining permits still let callbacks through.
    if (rec.gate) ReleaseSemaphore(rec.gate, 100, nullptr);
    HookwerkCleanup();
    // Closed only after the cleanup, because until then a callback may still wait on this handle.
    if (rec.gate) CloseHandle(rec.gate);
    gRecorder = nullptr;
  }
  std::string Start(const char* tag, uint32_t threads = 16, PSECURITY_DESCRIPTOR sd = nullptr) {
    const std::string name = QueueName(tag);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failed start the name is still returned and the test goes on.
    EXPECT_TRUE(StartIpcQueue(name.c_str(), Record, nullptr, threads, 4096, sd));
    return name;
  }
  bool WaitFinished(int n) {
    // Waits for at least n, not exactly n; tests that must rule out extra deliveries compare the
    // counter again after a pause.
    return testsupport::WaitFor([&] { return rec.finished.load() >= n; }, 10000);
  }
  TRecorder rec;
};

TEST_F(Queues, TheEmulationStandsInWhereNativePortsAreMissing) {
  HANDLE port = nullptr;
  // Asks the native layer directly, whichever layer is in use. Only the answer "not implemented"
  // calls for pipes; any other failure still expects the native layer.
  const TPortStatus status =
      NativePortLayer().CreatePort(port, L"\\RPC Control\\HwkProbeTest" + std::to_wstring(GetCurrentProcessId()),
                                   nullptr, 260, 300);
  if (port) NativePortLayer().CloseServerPort(port);
  EXPECT_STREQ(PortLayer().Kind(), status == kPortNotImplemented ? "pipes" : "native");
}

TEST_F(Queues, MessagesAndAnswersArriveIntact) {
  const std::string name = Start("intact");
  const std::string longText(1000, 'x');
  struct Case {
    std::string data;
    uint32_t answerLength;
    bool forceView;
  } cases[] = {{"short", 64, false}, {std::string(240, 'i'), 300, false}, {"viewed", 32, true},
               {longText + "end", 2000, false}, {"no answer", 0, false}};
  int sent = 0;
  for (const Case& c : cases) {
    TIpcSendOptions o;
    o.answerLength = c.answerLength;
    o.forceView = c.forceView;
    const TIpcSendResult r = SendIpcMessage(name, c.data, o);
    ++sent;
    ASSERT_EQ(r.status, kPortSuccess) << c.data.size();
    // The receiver hands back the sender's process id plus one in the connection information,
    // which shows that its reply made the way back.
    EXPECT_EQ(r.returnedPid, GetCurrentProcessId() + 1);
    if (c.answerLength) {
      EXPECT_TRUE(r.taken);
      ASSERT_TRUE(r.answered);
      // "re:viewed" has 9 bytes, so in the 32-byte answer the other 23 must be zero. The substr
      // would cut a reply longer than the answer buffer.
      const std::string expected = ("re:" + c.data).substr(0, c.answerLength);
      EXPECT_EQ(r.answer.substr(0, expected.size()), expected);
      EXPECT_EQ(r.answer.find_first_not_of('\0', expected.size()), std::string::npos) << "the rest stays zero";
    }
  }
  // The last case asks for no answer, so its send may return before the callback has run. The
  // earlier sends return with their answers, which keeps the log in case order.
  ASSERT_TRUE(WaitFinished(sent));
  std::lock_guard<std::mutex> g(rec.lock);
  ASSERT_EQ(rec.messages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rec.messages[i], cases[i].data);
    EXPECT_EQ(rec.hadAnswerBuffer[i], cases[i].answerLength != 0);
  }
}

// The crash engine's place for exceptions of callbacks, as a test sees it.
std::mutex gCaughtLock;
std::string gCaught;
void NoteCaught() {
  try {
    // Rethrows the exception being handled to learn its type, so this must be called from inside a
    // catch block; without a current exception the bare throw ends the process.
    throw;
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> g(gCaughtLock);
    gCaught = e.what();
  }
}

void WINAPI ThrowOnRequest(const char* name, const void* buf, uint32_t len, void* answer, uint32_t answerLen,
                           void* context) {
  // Throws before Record is reached, so this message appears in neither the logs nor the counters.
  if (std::string(static_cast<const char*>(buf), len) == "throw") throw std::runtime_error("the callback throws");
  Record(name, buf, len, answer, answerLen, context);
}

TEST_F(Queues, AThrowingCallbackIsHandedToTheCrashHandlerAndTheWorkerGoesOn) {
  SetCallbackExceptionHandler(&NoteCaught);
  const std::string name = QueueName("throw");
  ASSERT_TRUE(StartIpcQueue(name.c_str(), ThrowOnRequest, nullptr, 1, 4096, nullptr));
  TIpcSendOptions o;
  o.answerLength = 16;
  EXPECT_EQ(SendIpcMessage(name, "throw", o).status, kPortSuccess);
  // With a single worker, the answer to this message also proves that the throwing callback is
  // over and its text has been noted.
  const TIpcSendResult after = SendIpcMessage(name, "after", o);
  // Reset before the ASSERT below, whose early return would otherwise leave the handler set for
  // later tests.
  SetCallbackExceptionHandler(nullptr);
  ASSERT_TRUE(after.answered) << "the one worker took the next message";
  EXPECT_EQ(after.answer.substr(0, 8), "re:after");
  std::lock_guard<std::mutex> g(gCaughtLock);
  EXPECT_EQ(gCaught, "the callback throws");
}

TEST_F(Queues, ANameInAnotherLetterCaseIsRefused) {
  const std::string name = Start("Case");
  std::string upper = name;
  for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(StartIpcQueue(upper.c_str(), Record, nullptr, 16, 4096, nullptr));
  EXPECT_FALSE(StartIpcQueue(QueueName("nocallback").c_str(), nullptr, nullptr, 16, 4096, nullptr));
  // The refused start must not have disturbed the queue that already owns the name.
  EXPECT_EQ(SendIpcMessage(name, "still here").status, kPortSuccess);
  EXPECT_TRUE(WaitFinished(1));
}

TEST_F(Queues, TwentyBlockedMessagesRunSixteenAtOnceTheRestInOrder) {
  rec.gate = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  const std::string name = Start("pool", 16);
  // These sends return although the callbacks hang at the gate, so one thread can put all twenty
  // in the queue.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(SendIpcMessage(name, "m" + std::to_string(i)).status, kPortSuccess);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rec.running.load() == 16; }));
  // Gives a seventeenth callback time to start, should the limit not hold.
  Sleep(200);
  EXPECT_EQ(rec.running.load(), 16);
  {
    std::lock_guard<std::mutex> g(rec.lock);
    std::vector<std::string> first(rec.messages.begin(), rec.messages.end());
    // Workers that start together may log in any order, so both lists are sorted. They are sorted
    // as text, which puts "m10" before "m2" in both.
    std::sort(first.begin(), first.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 16; ++i) expected.push_back("m" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first, expected);
  }
  // One finishing callback lets exactly the next message in.
  for (int i = 17; i <= 20; ++i) {
    // One permit ends one callback and frees one worker. For i = 17 the log grows from 16 to 17
    // entries and the newest must be "m17"; as messages start singly here, their order can be
    // checked.
    ReleaseSemaphore(rec.gate, 1, nullptr);
    ASSERT_TRUE(testsupport::WaitFor([&] {
      std::lock_guard<std::mutex> g(rec.lock);
      return rec.messages.size() == size_t(i);
    }));
    std::lock_guard<std::mutex> g(rec.lock);
    EXPECT_EQ(rec.messages.back(), "m" + std::to_string(i));
  }
  ReleaseSemaphore(rec.gate, 100, nullptr);
  EXPECT_TRUE(WaitFinished(20));
  EXPECT_EQ(rec.peak.load(), 16);
}

TEST_F(Queues, NoMoreThanSixtyFourWorkers) {
  rec.gate = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  const std::string name = Start("cap", 100);
  // The queue asks for 100 threads but 64 is the cap, so 6 of the 70 messages must wait until the
  // gate opens.
  for (int i = 0; i < 70; ++i) ASSERT_EQ(SendIpcMessage(name, "c").status, kPortSuccess);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rec.running.load() == 64; }));
  Sleep(200);
  EXPECT_EQ(rec.running.load(), 64);
  ReleaseSemaphore(rec.gate, 100, nullptr);
  EXPECT_TRUE(WaitFinished(70));
  EXPECT_EQ(rec.peak.load(), 64);
}

TEST_F(Queues, IdleWorkersShrinkToOne) {
  rec.gate = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  const std::string name = Start("shrink", 0);  // 0 means 16
  const int base = SettledThreadCount();  // listener, dispatcher and the test's own threads
  for (int i = 0; i < 20; ++i) ASSERT_EQ(SendIpcMessage(name, "burst").status, kPortSuccess);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rec.running.load() == 16; }));
  // The sixteen workers come on top of the base taken before the first message; the wait allows
  // the snapshot to catch up.
  EXPECT_TRUE(testsupport::WaitFor([&] { return ThreadCount() == base + 16; }, 2000)) << ThreadCount() - base;
  ReleaseSemaphore(rec.gate, 100, nullptr);
  ASSERT_TRUE(WaitFinished(20));
  Sleep(300);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(SendIpcMessage(name, "later").status, kPortSuccess);
    // The burst accounts for 20, so these wait for 21, 22 and 23. Each message ends before the
    // next is sent, so one worker is enough for them.
    ASSERT_TRUE(WaitFinished(21 + i));
    Sleep(20);
  }
  EXPECT_TRUE(testsupport::WaitFor([&] { return ThreadCount() == base + 1; }, 3000)) << ThreadCount() - base;
}

TEST_F(Queues, HostileSendersAreRefusedWithoutHarm) {
  const std::string name = Start("hostile");
  const uint32_t self = GetCurrentProcessId();
  const uint32_t otherPid = 4;  // named in the message, not the sender
  struct Case {
    const char* what;
    TIpcSendOptions options;
    size_t dataSize;
    LONG status;
    bool delivered;
  };
  auto opts = [](auto f) {
    TIpcSendOptions o;
    // Long enough for a receiver that shares a slow machine with seven other Wine tests to accept.
    o.timeoutMs = 5000;
    f(o);
    return o;
  };
  // The limits are just or far exceeded: 241 against 240 inline bytes, 5000 against a view of 300,
  // an answer of 1 MiB against objects of 100 bytes. The last two cases differ only in whose id
  // names the answer objects: the sender's own work, those of the claimed id do not.
  const Case cases[] = {
      // Whether the data is inline or in a view is known once the request is accepted: a length
      // beyond the data that is there drops the message after that.
      {"length beyond the inline data", opts([](auto& o) { o.claimedLength = 241; }), 10, kPortSuccess, false},
      {"length beyond the view", opts([](auto& o) { o.claimedLength = 5000; o.forceView = true; }), 300,
       kPortSuccess, false},
      {"huge length", opts([](auto& o) { o.claimedLength = 0xFFFFFFFFll; }), 10, kPortRefused, false},
      {"answer beyond the mapping",
       opts([](auto& o) { o.answerLength = 1u << 20; o.answerObjectsSize = 100; }), 10, kPortSuccess, false},
      {"someone else's id, own answer objects", opts([&](auto& o) { o.claimedPid = otherPid; o.answerLength = 16; }),
       10, kPortSuccess, true},
      {"answer objects of the id it claims",
       opts([&](auto& o) { o.claimedPid = otherPid; o.answerNamePid = otherPid; o.answerLength = 16; }), 10,
       kPortSuccess, false},
  };
  int delivered = 0;
  for (const Case& c : cases) {
    const TIpcSendResult r = SendIpcMessage(name, std::string(c.dataSize, 'h'), c.options);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Even with a false id in the message, the id handed back is the real sender's plus one, so
    // the receiver does not rely on the claim. A refused request returns 0.
    EXPECT_EQ(r.returnedPid, c.status == kPortSuccess ? self + 1 : 0u) << c.what;
    if (c.options.answerLength) {
      EXPECT_EQ(r.answered, c.delivered) << c.what;
    }
    if (c.delivered) ++delivered;
    // The queue goes on serving honest senders.
    ASSERT_EQ(SendIpcMessage(name, "honest").status, kPortSuccess) << c.what;
    ++delivered;
    ASSERT_TRUE(WaitFinished(delivered)) << c.what;
    // A message that should have been dropped gets time to reach the callback, where the exact
    // count would then expose it.
    Sleep(50);
    EXPECT_EQ(rec.finished.load(), delivered) << c.what;
  }
}

namespace {

// Plays the system under the queue: one connection request at a time, its port message header
// in the layout of the other bitness (a 32-bit build on 64-bit Windows gets the 64-bit one),
// and the sender's view as accept describes it.
class TScriptedPorts final : public IPortLayer {
 public:
  // The 32-bit port message header has 24 bytes, the 64-bit one 40; this picks the one that the
  // running build does not use itself.
  static constexpr size_t kOtherHeader = sizeof(void*) == 8 ? 24 : 40;

  // Queues one request: inline data, or data in a view that the header announces too.
  void Send(const std::string& data, bool inView, uint32_t claimedLength, size_t viewSize = 0) {
    std::lock_guard<std::mutex> g(lock_);
    TLpcConnectInfo info{};
    info.messageLength = claimedLength;
    // Where a 64-bit build would look for the view size in its own header layout, the 32-bit
    // header has counter and session: 7, neither 0 nor the size of any view.
    info.counter = 7;
    info.sessionId = 0;
    if (!inView) std::memcpy(info.data, data.data(), std::min<size_t>(data.size(), sizeof(info.data)));
    // Accept hands out the address of this buffer, so the next Send must wait until the receiver
    // is done with the previous view.
    view_.assign(data.begin(), data.end());
    // A viewSize of 0 means the size of the data. Otherwise the view is cut while the claimed
    // length stays: 1536 bytes claimed, 1000 present.
    if (inView) view_.resize(viewSize ? viewSize : data.size());
    else view_.clear();
    const bool wide = kOtherHeader == 40;
    request_.assign(kOtherHeader + sizeof(info), 0);
    // Copies the low bytes of v, which relies on Windows being little-endian.
    auto put = [&](size_t at, uint64_t v, size_t bytes) { std::memcpy(request_.data() + at, &v, bytes); };
    // Data length, total length and type are 2 bytes each in both layouts. From offset 8 on,
    // pointer-sized fields move the rest: thread id, message id and view size lie at 12, 16 and 20
    // in the narrow header, at 16, 24 and 32 in the wide one.
    put(0, sizeof(info), 2);
    put(2, request_.size(), 2);
    put(4, kPortConnectionRequest, 2);
    put(8, GetCurrentProcessId(), wide ? 8 : 4);
    put(wide ? 16 : 12, GetCurrentThreadId(), wide ? 8 : 4);
    put(wide ? 24 : 16, ++messageId_, 4);
    put(wide ? 32 : 20, view_.size(), wide ? 8 : 4);
    std::memcpy(request_.data() + kOtherHeader, &info, sizeof(info));
    pending_ = true;
  }

  std::atomic<int> accepted{0}, refused{0}, completed{0};
  std::atomic<uint32_t> returnedPid{0};

  const char* Kind() const override { return "scripted"; }
  TPortStatus CreatePort(HANDLE& port, const std::wstring&, PSECURITY_DESCRIPTOR, ULONG, ULONG) override {
    port = reinterpret_cast<HANDLE>(this);
    return kPortSuccess;
  }
  bool CanTimeOut() const override { return true; }
  TPortStatus Receive(HANDLE, TPortMessage* message, ULONG room, int timeoutMs) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (pending_ && request_.size() <= room) {
        pending_ = false;
        std::memcpy(message, request_.data(), request_.size());
        return kPortSuccess;
      }
    }
    // The lock is already released, so Send can queue a request meanwhile. A negative timeout
    // becomes 10 ms, since -1 as a DWORD would make Sleep wait forever.
    Sleep(timeoutMs < 0 ? 10 : DWORD(timeoutMs));
    return kPortTimeout;
  }
  TPortStatus Accept(HANDLE& communicationPort, HANDLE, TPortMessage* request, bool accept,
                     void* clientView) override {
    communicationPort = nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(request);
    uint32_t pid = 0;
    // The connection information ends the message, so counting back from the total length finds it
    // behind either header. Its first four bytes are the process id that the receiver filled in.
    std::memcpy(&pid, bytes + request->totalMessageLength - sizeof(TLpcConnectInfo), 4);
    returnedPid = pid;
    if (!accept) {
      ++refused;
      return kPortSuccess;
    }
    if (clientView) {
      auto* d = static_cast<uint8_t*>(clientView);
      uint32_t length = 0;
      std::memcpy(&length, d, 4);
      const uint64_t size = view_.size(), base = view_.empty() ? 0 : uint64_t(uintptr_t(view_.data()));
      // The caller's structure starts with its own length: 24 means 8-byte size and address at
      // offsets 8 and 16, otherwise they are 4 bytes wide at 4 and 8. An inline request reports 0
      // for both.
      if (length == 24) {
        std::memcpy(d + 8, &size, 8);
        std::memcpy(d + 16, &base, 8);
      } else {
        const uint32_t size32 = uint32_t(size), base32 = uint32_t(base);
        std::memcpy(d + 4, &size32, 4);
        std::memcpy(d + 8, &base32, 4);
      }
    }
    communicationPort = reinterpret_cast<HANDLE>(this);
    ++accepted;
    return kPortSuccess;
  }
  TPortStatus Complete(HANDLE) override {
    ++completed;
    return kPortSuccess;
  }
  void ClosePort(HANDLE) override {}
  void CloseServerPort(HANDLE) override {}
  TPortStatus Connect(const std::wstring&, void*, ULONG&, const void*, size_t, DWORD) override {
    return kPortNotImplemented;
  }

 private:
  std::mutex lock_;
  bool pending_ = false;
  uint32_t messageId_ = 0;
  std::vector<uint8_t> request_, view_;
};

}  // namespace

TEST_F(Queues, InlineOrViewIsWhatAcceptDescribesWhateverTheHeaderLayout) {
  TScriptedPorts ports;
  // Set before Start so that the queue creates its port in the scripted layer. As end is declared
  // after ports, it is destroyed first, also when an ASSERT returns early.
  SetPortLayer(&ports);
  struct TEnd {  // the queue stops before the scripted layer goes
    ~TEnd() {
      HookwerkCleanup();
      SetPortLayer(nullptr);
    }
  } end;
  Start("layout");
  std::string ramp(1536, '\0');  // a video gamma ramp: 3 x 256 16-bit entries
  // As 7 is odd, every 256 bytes run through all byte values, zero included, so a copy that stops
  // at a zero or shifts the data would show.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = char(i * 7);
  const std::string inlineText(200, 'i');
  struct Case {
    const char* what;
    std::string data;
    bool inView;
    uint32_t claimedLength;
    size_t viewSize;
    bool delivered;
  } cases[] = {
      {"inline", inlineText, false, 200, 0, true},
      {"in a view", ramp, true, 1536, 0, true},
      {"inline, the whole 240 bytes", std::string(240, 'w'), false, 240, 0, true},
      {"inline, longer than the inline data", inlineText, false, 241, 0, false},
      {"in a view, longer than the view", ramp, true, 1537, 0, false},
      {"in a view, shorter than announced", ramp, true, 1536, 1000, false},
  };
  int delivered = 0, accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int completedBefore = ports.completed;
    ports.Send(c.data, c.inView, c.claimedLength, c.viewSize);
    ++accepted;
    // Dropped cases are accepted as well, because the length is judged only once accept has
    // described the view.
    ASSERT_TRUE(testsupport::WaitFor([&] { return ports.accepted.load() == accepted; }, 5000));
    EXPECT_EQ(ports.returnedPid.load(), GetCurrentProcessId() + 1);
    if (c.delivered) {
      ASSERT_TRUE(WaitFinished(++delivered));
      std::lock_guard<std::mutex> g(rec.lock);
      EXPECT_EQ(rec.messages.back(), c.data);
      EXPECT_FALSE(rec.hadAnswerBuffer.back());
    }
    Sleep(50);
    // Only a connection whose message is delivered gets completed; a bad length ends it between
    // accept and complete.
    EXPECT_EQ(ports.completed.load() - completedBefore, c.delivered ? 1 : 0);
    EXPECT_EQ(rec.finished.load(), delivered);
  }
  EXPECT_EQ(ports.refused.load(), 0);
}

TEST_F(Queues, AnotherProcessSendsAndGetsItsAnswer) {
  const std::string name = Start("process");
  const std::wstring file = testsupport::MakeTempDir(L"hwkAnswer") + L"answer.bin";
  const auto r = testsupport::RunChild(L"ipcSender.exe",
                                       WidenName(name) + L" answer \"from afar\" \"" + file + L"\"", 20000);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u);
  std::string answer(64, '\0');
  HANDLE f = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD got = 0;
  ReadFile(f, answer.data(), 64, &got, nullptr);
  CloseHandle(f);
  // "re:" and "from afar" make 12 bytes; the rest of the 64-byte buffer is not compared.
  EXPECT_EQ(answer.substr(0, 12), "re:from afar");
  ASSERT_TRUE(WaitFinished(1));
  std::lock_guard<std::mutex> g(rec.lock);
  EXPECT_EQ(rec.messages.at(0), "from afar");
}

TEST_F(Queues, TheUnitEndStopsTheWorkersFirst) {
  rec.sleepMs = 300;
  const std::string name = Start("end");
  const int before = SettledThreadCount();
  ASSERT_EQ(SendIpcMessage(name, "slow").status, kPortSuccess);
  ASSERT_TRUE(testsupport::WaitFor([&] { return rec.running.load() == 1; }));
  HookwerkCleanup();
  // Read without waiting: the callback sleeps 300 ms and was seen running, so a cleanup that
  // returned early would leave this at 0.
  EXPECT_EQ(rec.finished.load(), 1) << "the running callback was waited for";
  // The earlier count includes listener and dispatcher but not the worker, which came with the
  // message. If it was 5, it rose to 6 and must now fall to 3.
  EXPECT_TRUE(testsupport::WaitFor([&] { return ThreadCount() == before - 2; }, 2000))
      << ThreadCount() - before << ": listener, dispatcher and worker are gone";
  EXPECT_TRUE(StartIpcQueue(name.c_str(), Record, nullptr, 16, 4096, nullptr)) << "the name is free again";
}

// The emulation's wire as any sender speaks it, a build of another bitness too: request and reply
// each begin with a mark; the request then gives the connection information's length and the
// view's size, the reply whether it was accepted.
constexpr uint32_t kWireRequestMark = 0x4B505748, kWireReplyMark = 0x52505748;

std::wstring QueuePipe(const std::string& queue) {
  // The prefix already ends with a backslash, so the port name is appended without its first
  // character.
  return L"\\\\.\\pipe\\" + BuildPortName(queue.c_str()).substr(1);
}

// A sender starved on a busy machine may get to reading its reply only after the receiver has
// let go of it and served the next sender: the reply is still there for it.
TEST_F(Queues, ASenderLateToReadItsReplyStillGetsIt) {
  if (std::string(PortLayer().Kind()) != "pipes") GTEST_SKIP() << "native ports";
  const std::string name = Start("late");
  // GENERIC_WRITE would include the right to create pipe instances, which the queue's access list
  // keeps from its peers. Writing data and, for the change of read mode, writing attributes are
  // asked for singly.
  HANDLE pipe = CreateFileW(QueuePipe(name).c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  TLpcConnectInfo info{};
  info.messageLength = 4;
  memcpy(info.data, "late", 4);
  // The 12 bytes are the three head words; a view size of 0 marks the data as inline.
  std::vector<uint8_t> request(12 + sizeof(info));
  const uint32_t head[3] = {kWireRequestMark, sizeof(info), 0};
  memcpy(request.data(), head, 12);
  memcpy(request.data() + 12, &info, sizeof(info));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(pipe, request.data(), DWORD(request.size()), &done, nullptr));
  // The callback runs once the reply is written; the next sender gets through only after the
  // receiver has closed its end of the first connection.
  ASSERT_TRUE(WaitFinished(1));
  ASSERT_EQ(SendIpcMessage(name, "next").status, kPortSuccess);
  ASSERT_TRUE(WaitFinished(2));
  // The spare byte makes a reply that is too long show up, as a larger count or as a failed read.
  std::vector<uint8_t> reply(8 + sizeof(info) + 1);
  const bool read = ReadFile(pipe, reply.data(), DWORD(reply.size()), &done, nullptr);
  // Taken before CloseHandle, which may overwrite the error code.
  const DWORD error = GetLastError();
  CloseHandle(pipe);
  ASSERT_TRUE(read) << "error " << error;
  ASSERT_EQ(done, 8 + sizeof(info));
  uint32_t replyHead[2];
  memcpy(replyHead, reply.data(), 8);
  EXPECT_EQ(replyHead[0], kWireReplyMark);
  EXPECT_EQ(replyHead[1], 1u) << "accepted";
  TLpcConnectInfo returned;
  memcpy(&returned, reply.data() + 8, sizeof(returned));
  EXPECT_EQ(returned.senderProcessId, GetCurrentProcessId() + 1);
  std::lock_guard<std::mutex> g(rec.lock);
  EXPECT_EQ(rec.messages, (std::vector<std::string>{"late", "next"}));
}

// The emulation's pipe carries the queue's access list: peers may talk, only the owner may
// serve, and a queue for one user admits nobody else.
TEST_F(Queues, ThePipeOfAQueueCarriesItsAccessList) {
  if (std::string(PortLayer().Kind()) != "pipes") GTEST_SKIP() << "native ports";
  SECURITY_ATTRIBUTES sa;
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(BuildUserOnlySecurityAttributes(sa, sd));
  const std::wstring userSid = OwnUserSidText();
  const std::string open = Start("openacl");
  const std::string own = Start("ownacl", 16, &sd);
  // Freed while the queue runs, so the look at the pipe and the send below must work without the
  // caller's list.
  FreeSecurityDescriptorDacl(sd);
  auto entries = [](const std::string& queue) {
    // READ_CONTROL is enough to read the list, but opening still connects to the pipe, so the
    // queue meets a client that leaves without sending.
    HANDLE h = CreateFileW(QueuePipe(queue).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::map<std::wstring, DWORD> result;
    if (h != INVALID_HANDLE_VALUE) {
      result = AllowEntries(h);
      CloseHandle(h);
    }
    return result;
  };
  const auto openEntries = entries(open);
  // S-1-1-0 is Everyone. The ASSERT comes first because at() throws if the entry is missing.
  ASSERT_EQ(openEntries.count(L"S-1-1-0"), 1u);
  EXPECT_EQ(openEntries.at(L"S-1-1-0") & (FILE_CREATE_PIPE_INSTANCE | WRITE_DAC | WRITE_OWNER), 0u);
  EXPECT_NE(openEntries.at(L"S-1-1-0") & FILE_WRITE_DATA, 0u);
  const auto ownEntries = entries(own);
  // A failed open gives an empty map and is caught here, before begin() is dereferenced.
  ASSERT_EQ(ownEntries.size(), 1u);
  EXPECT_EQ(ownEntries.begin()->first, userSid);
  // Both still serve their senders after the look.
  EXPECT_EQ(SendIpcMessage(open, "a").status, kPortSuccess);
  EXPECT_EQ(SendIpcMessage(own, "b").status, kPortSuccess);
  EXPECT_TRUE(WaitFinished(2));
}

}  // namespace
