// The sending side of a Hookwerk queue, as a renderer process speaks it: answer objects first,
// then one connection request carrying the message. Options let tests play a hostile sender.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

struct TIpcSendOptions {
  uint32_t answerLength = 0;          // 0: no answer wanted
  int64_t answerObjectsSize = -1;     // size of the answer mapping really made (-1: answerLength)
  uint32_t claimedPid = 0;            // senderProcessId written into the message
  int64_t answerNamePid = -1;         // process id in the answer object names (-1: our own)
  int64_t claimedLength = -1;         // messageLength written into the message (-1: the real one)
  bool forceView = false;             // send even short data in a view
  DWORD timeoutMs = 5000;
};

struct TIpcSendResult {
  LONG status = 0;              // of the connection request
  uint32_t returnedPid = 0;     // senderProcessId as the receiver left it
  bool taken = false;           // the receiver signalled that it took the message
  bool answered = false;        // the answer is in `answer`
  std::string answer;
};

TIpcSendResult SendIpcMessage(const std::string& queue, const std::string& data, const TIpcSendOptions& options = {});
