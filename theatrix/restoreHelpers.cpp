/*
 * Keeps a helper process waiting while renderer processes run, then undoes one kind of display
 * change. A public WhenDone function checks its arguments, lets RunHelper start the message queue
 * and the wait loop, and performs its action once RunHelper returns. OnMessage runs on the queue's
 * workers and adds or removes processes or sets a deadline in gState, which the loop reads under
 * the lock on each pass.
 */
#include "restoreHelpers.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Hookwerk.h"
#include "zetRemote.h"
#include "zetStrings.h"

namespace {

// Not owned; null selects the system's actions. An object put here has to outlive the restore.
IRestoreActions* gActions = nullptr;
IRestoreActions& Actions() { return gActions ? *gActions : SystemRestoreActions(); }

// More watched processes than any PC runs renderers; further ids are ignored.
constexpr size_t kMaxWatched = 4096;
constexpr DWORD kLoopWaitMs = 50;
constexpr uint32_t kCountdownMs = 5000;
constexpr uint32_t kSlowRemoveMs = 3000;

enum class THelperKind { displayMode, mode3d, videoLuts, hdr };

// The state of one helper; the queue's workers change it while the main thread waits.
struct THelperState {
  std::mutex lock;
  THelperKind kind = THelperKind::displayMode;
  std::vector<DWORD> pids;
  // Runs parallel to pids; null marks a process that could not be opened and is looked up by its
  // id.
  std::vector<HANDLE> handles;
  std::vector<HANDLE> removed;  // closed by the loop, when no wait uses them
  // Tick count after which the loop stops waiting; 0 means none, and 1 stands for at once.
  uint32_t deadline = 0;
  uint32_t generation = 0;  // counts changes of the lists
  TGammaRamp ramp{};
};

THelperState gState;

// Since 0 means no deadline, a sum that wraps around to exactly 0 becomes 1.
uint32_t DeadlineIn(uint32_t ms) {
  const uint32_t t = GetTickCount() + ms;
  return t ? t : 1;
}

// A decimal process id greater than 0 and nothing else.
bool ParsePid(std::string_view text, DWORD& pid) {
  // Ten digits are enough for 4294967295, and uint64_t holds any ten digits, so 4294967296 is
  // rejected below instead of wrapping to 0.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFull) return false;
  pid = DWORD(v);
  return true;
}

// The caller holds s.lock. An id already listed is left alone, so each process has one entry. With
// keepUnopened a process is listed even without a handle; otherwise an id that cannot be opened is
// dropped.
void WatchLocked(THelperState& s, DWORD pid, bool keepUnopened) {
  for (DWORD p : s.pids)
    if (p == pid) return;
  if (s.pids.size() >= kMaxWatched) return;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h && !keepUnopened) return;
  s.pids.push_back(pid);
  s.handles.push_back(h);
  ++s.generation;
}

void OnMessage(THelperState& s, const void* buffer, uint32_t length) {
  const bool canDeadline = s.kind == THelperKind::displayMode || s.kind == THelperKind::mode3d;
  const bool canRemove = s.kind == THelperKind::videoLuts || s.kind == THelperKind::hdr;
  // A ramp is told from text by its exact size: 1536 bytes is far beyond the 64 allowed for text.
  if (s.kind == THelperKind::videoLuts && length == sizeof(TGammaRamp)) {
    std::lock_guard<std::mutex> g(s.lock);
    std::memcpy(s.ramp.data(), buffer, sizeof(TGammaRamp));
    return;
  }
  if (!buffer || length == 0 || length > 64) return;
  const std::string_view text(static_cast<const char*>(buffer), length);
  DWORD pid = 0;
  std::lock_guard<std::mutex> g(s.lock);
  if (canDeadline && text == "now") {
    s.deadline = 1;
  } else if (canDeadline && text == "countdown") {
    s.deadline = DeadlineIn(kCountdownMs);
  } else if (ParsePid(text, pid)) {
    // A process id calls off a pending deadline, even when the process is already listed or cannot
    // be opened.
    s.deadline = 0;
    WatchLocked(s, pid, false);
  } else if (canRemove && text.size() > 12 && text.substr(0, 7) == "remove:" && ParsePid(text.substr(12), pid)) {
    // In "remove:slow:1234" the id starts at offset 12, after seven characters of command and five
    // of variant. The handle is set aside because the loop may be waiting on its copy right now.
    for (size_t i = 0; i < s.pids.size(); ++i)
      if (s.pids[i] == pid) {
        if (s.handles[i]) s.removed.push_back(s.handles[i]);
        s.pids.erase(s.pids.begin() + long(i));
        s.handles.erase(s.handles.begin() + long(i));
        ++s.generation;
        break;
      }
    // With an empty list only the deadline ends the loop: 3000 ms ahead for "slow:", at once for
    // any other variant.
    if (s.pids.empty()) s.deadline = text.substr(7, 5) == "slow:" ? DeadlineIn(kSlowRemoveMs) : 1;
  }
}

void WINAPI OnRestoreMessage(const char*, const void* messageBuf, uint32_t messageLen, void*, uint32_t, void*) {
  OnMessage(gState, messageBuf, messageLen);
}

// A process that cannot be waited on is looked up instead: it runs while it can be queried as
// active, or while the system refuses to tell (it exists, we may not open it).
bool ProcessIdRuns(DWORD pid) {
  if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE &&
                      WaitForSingleObject(h, 0) != WAIT_OBJECT_0;
    CloseHandle(h);
    return runs;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}

// Starts the queue, watches pid and returns when the state is to be restored.
void RunHelper(THelperKind kind, const std::string& queueName, DWORD pid) {
  THelperState& s = gState;
  // Set before the queue starts, because OnMessage reads kind without the lock.
  s.kind = kind;
  // Only processes of this user may steer the helper.
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_DESCRIPTOR descriptor{};
  const bool restricted = BuildUserOnlySecurityAttributes(attributes, descriptor);
  StartIpcQueue(queueName.c_str(), OnRestoreMessage, nullptr, 16, 4096, restricted ? &descriptor : nullptr);
  {
    std::lock_guard<std::mutex> g(s.lock);
    // The first process is listed even if it cannot be opened; its id is then polled.
    WatchLocked(s, pid, true);
  }
  for (;;) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    std::vector<DWORD> pids;
    std::vector<HANDLE> handles;
    uint32_t generation;
    {
      std::lock_guard<std::mutex> g(s.lock);
      for (HANDLE h : s.removed) CloseHandle(h);
      s.removed.clear();
      // The wait works on copies, so the workers can change the lists without being held up for
      // its 50 ms.
      pids = s.pids;
      handles = s.handles;
      generation = s.generation;
    }
    // WatchedProcessesEnded would report an empty list as ended; here it has to wait for a
    // deadline or a new process instead.
    const bool ended = pids.empty() ? (Sleep(kLoopWaitMs), false) : WatchedProcessesEnded(pids, handles, kLoopWaitMs);
    uint32_t deadline;
    bool changed;
    {
      std::lock_guard<std::mutex> g(s.lock);
      deadline = s.deadline;
      changed = s.generation != generation;
    }
    // A process that joined during the wait was not part of it.
    if (ended && !changed) break;
    if (deadline != 0 && GetTickCount() > deadline) break;
  }
  // The queue's own copy of the descriptor was made when its port was created.
  FreeSecurityDescriptorDacl(descriptor);
}

}  // namespace

// Appends \\.\DISPLAY1 as __._DISPLAY1. Other characters keep only their low byte, and a sender
// has to build the same name to reach the helper.
std::string RestoreQueueName(const char* base, const std::wstring& display) {
  std::string name = base;
  for (wchar_t c : display) name += c == L'\\' ? '_' : char(c & 0xFF);
  return name;
}

// Processes without a handle are checked first; one that still runs spends the wait in Sleep so
// that the caller's loop does not spin. The groups share one waitMs: with 100 handles and 50 ms, a
// first group of 64 that ends after 20 ms leaves 30 ms for the other 36.
bool WatchedProcessesEnded(const std::vector<DWORD>& pids, const std::vector<HANDLE>& handles, DWORD waitMs) {
  std::vector<HANDLE> waitable;
  for (size_t i = 0; i < pids.size(); ++i) {
    HANDLE h = i < handles.size() ? handles[i] : nullptr;
    if (h)
      waitable.push_back(h);
    else if (ProcessIdRuns(pids[i]))
      return Sleep(waitMs), false;
  }
  const DWORD start = GetTickCount();
  for (size_t first = 0; first < waitable.size(); first += MAXIMUM_WAIT_OBJECTS) {
    const DWORD count = DWORD(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, waitable.size() - first));
    const DWORD spent = GetTickCount() - start;
    const DWORD r = WaitForMultipleObjects(count, waitable.data() + first, TRUE, spent < waitMs ? waitMs - spent : 0);
    if (r == WAIT_TIMEOUT) return false;
    // Only a timeout shows a process still running, so a handle whose own wait fails too counts as
    // ended.
    if (r == WAIT_FAILED) {
      // One bad handle fails the whole group: look at each process on its own.
      for (DWORD i = 0; i < count; ++i)
        if (WaitForSingleObject(waitable[first + i], 0) == WAIT_TIMEOUT) return false;
    }
  }
  return true;
}

void SetRestoreActions(IRestoreActions* actions) { gActions = actions; }

void RestoreDisplayModeWhenDone(DWORD pid, const std::wstring& display, int width, int height, int refreshRate,
                                bool interlaced) {
  if (!pid || !width || !height || !refreshRate) return;
  RunHelper(THelperKind::displayMode, RestoreQueueName("Ravelo_RestoreDisplayMode_", display), pid);
  Actions().RestoreDisplayMode(display, width, height, refreshRate, interlaced);
}

void Restore3dModeWhenDone(DWORD pid, bool enable) {
  if (!pid) return;
  RunHelper(THelperKind::mode3d, "Ravelo_Restore3dMode", pid);
  Actions().Restore3dMode(enable);
}

void RestoreVideoLutsWhenDone(DWORD pid, const std::wstring& display) {
  if (!pid) return;
  TGammaRamp ramp;
  // Read before the wait and stored before the queue starts, so that a ramp arriving by message
  // replaces this one and not the other way round.
  if (!Actions().OpenGammaRamp(display, ramp)) ramp = IdentityGammaRamp();
  {
    std::lock_guard<std::mutex> g(gState.lock);
    gState.ramp = ramp;
  }
  RunHelper(THelperKind::videoLuts, RestoreQueueName("Ravelo_RestoreVideoLUTs_", display), pid);
  {
    std::lock_guard<std::mutex> g(gState.lock);
    ramp = gState.ramp;
  }
  Actions().RestoreGammaRamp(ramp);
}

void RestoreHdrMetadataWhenDone(DWORD pid, const std::wstring& display) {
  if (!pid) return;
  RunHelper(THelperKind::hdr, RestoreQueueName("Ravelo_RestoreHDRMetadata_", display), pid);
  Actions().RestoreHdr(display);
}

// Words that are missing or not numeric become 0, and a helper given a zero id returns without
// restoring anything. An example is restoreDisplayMode 1234 \\.\DISPLAY1 1920 1080 60 interlaced,
// where the id is word 2.
void RunRestoreHelper(const TTheatrixCommand& cmd) {
  const DWORD pid = DWORD(WordToInt(cmd.Word(2)));
  switch (cmd.mode) {
    case TTheatrixMode::tmRestoreDisplayMode:
      RestoreDisplayModeWhenDone(pid, cmd.Word(3), WordToInt(cmd.Word(4)), WordToInt(cmd.Word(5)),
                                 WordToInt(cmd.Word(6)), SameNoCaseW(cmd.Word(7), L"interlaced"));
      break;
    case TTheatrixMode::tmRestore3dMode:
      Restore3dModeWhenDone(pid, cmd.Word(3) == L"+");
      break;
    case TTheatrixMode::tmRestoreVideoLuts:
      RestoreVideoLutsWhenDone(pid, cmd.Word(3));
      break;
    case TTheatrixMode::tmRestoreHdrMetadata:
      RestoreHdrMetadataWhenDone(pid, cmd.Word(3));
      break;
    default:
      break;
  }
}
