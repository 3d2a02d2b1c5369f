/*
 * Sends one message to a queue in a single connection request and, when an answer is wanted, waits
 * on two events before copying it out of the shared buffer.
 */
#include "ipcSend.h"

#include <atomic>
#include <cstring>

#include "Hookwerk.h"
#include "hookwerkPort.h"

namespace {
std::atomic<uint32_t> gCounter{0};
}

TIpcSendResult SendIpcMessage(const std::string& queue, const std::string& data, const TIpcSendOptions& options) {
  TIpcSendResult result;
  // The first message gets 1; the same number goes into the answer objects and the message, which
  // ties the two together.
  const uint32_t counter = ++gCounter;
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  TIpcAnswer answer;
  if (options.answerLength) {
    answer.len = uint32_t(options.answerObjectsSize >= 0 ? options.answerObjectsSize : options.answerLength);
    const uint32_t namePid = uint32_t(options.answerNamePid >= 0 ? options.answerNamePid : GetCurrentProcessId());
    if (!OpenIpcAnswer(queue, counter, session, answer, namePid, true)) {
      result.status = kPortInvalid;
      return result;
    }
  }
  TLpcConnectInfo info{};
  info.senderProcessId = options.claimedPid;
  info.messageLength = uint32_t(options.claimedLength >= 0 ? options.claimedLength : int64_t(data.size()));
  info.counter = counter;
  info.sessionId = session;
  info.answerLength = options.answerLength;
  // Data over kLpcInlineDataMax, or any with forceView, goes as a view and info.data stays zero;
  // the copy uses the real size, whatever claimedLength says.
  const bool inView = options.forceView || data.size() > kLpcInlineDataMax;
  if (!inView) std::memcpy(info.data, data.data(), data.size());
  ULONG infoLength = sizeof(info);
  result.status = PortLayer().Connect(BuildPortName(queue.c_str()), &info, infoLength, inView ? data.data() : nullptr,
                                      inView ? data.size() : 0, options.timeoutMs);
  result.returnedPid = info.senderProcessId;
  if (result.status == kPortSuccess && options.answerLength) {
    // Each wait has its own timeout: with 5000 ms, a silent receiver costs up to 10 s after the
    // connection.
    result.taken = WaitForSingleObject(answer.event1, options.timeoutMs) == WAIT_OBJECT_0;
    result.answered = WaitForSingleObject(answer.event2, options.timeoutMs) == WAIT_OBJECT_0;
    if (result.answered) result.answer.assign(static_cast<const char*>(answer.buf), options.answerLength);
  }
  CloseIpcAnswer(answer);
  return result;
}
