// Hookwerk: named inter-process message queues. Other processes of this machine deliver short
// messages to a named queue, each optionally asking for an answer; the owner's callback runs on
// a pool of worker threads and writes the answer into a buffer shared with the sender.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

using TIpcCallback = void(WINAPI*)(const char* name, const void* messageBuf, uint32_t messageLen, void* answerBuf,
                                   uint32_t answerLen, void* context);

// Opens a queue; false when callback is nil, a queue of that name (in any letter case) is open in
// this process already, or the port cannot be created. maxThreadCount 0 means 16, at most 64.
// queueLen is kept for callers of the older form and not used. descriptor nil: the open set.
BOOL WINAPI StartIpcQueue(const char* ipcName, TIpcCallback callback, void* context, uint32_t maxThreadCount,
                          uint32_t queueLen, PSECURITY_DESCRIPTOR descriptor);

// Unit start and end. The end stops every queue and waits for its threads.
void HookwerkInit();
void HookwerkCleanup();

// ---- the wire contract for senders ----

// The connection information of one message, always exactly 260 bytes, little-endian.
#pragma pack(push, 1)
struct TLpcConnectInfo {
  uint32_t senderProcessId;  // on return: receiver's process id + 1 when accepted, 0 when refused
  uint32_t messageLength;
  uint32_t counter;    // the sender's message number, part of the answer object names
  uint32_t sessionId;  // the sender's session, for the answer objects' namespace path
  uint32_t answerLength;  // 0 = no answer wanted
  uint8_t data[240];      // the message when no view is attached
};
#pragma pack(pop)
static_assert(sizeof(TLpcConnectInfo) == 260);
inline constexpr uint32_t kLpcConnectHeaderSize = 20;
inline constexpr uint32_t kLpcInlineDataMax = 240;

// The answer objects of one message.
struct TIpcAnswer {
  HANDLE map = nullptr;
  void* buf = nullptr;
  uint32_t len = 0;
  HANDLE event1 = nullptr;  // signalled when the message has been taken
  HANDLE event2 = nullptr;  // signalled when the answer is in buf
};

// The full port name of a queue.
std::wstring BuildPortName(const char* ipcName);
// The receiver opens the sender's answer objects (processId as the system reports the sender);
// with create, a sender makes them (its own process id) before it sends. len must be set.
bool OpenIpcAnswer(const std::string& queueName, uint32_t counter, uint32_t sessionId, TIpcAnswer& answer,
                   uint32_t processId, bool create = false);
void CloseIpcAnswer(TIpcAnswer& answer);
