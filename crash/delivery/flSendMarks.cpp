#include "flSendMarks.h"

#include <atomic>

namespace {

// A tick of 0 is a time like any other once the tick count has wrapped: "none yet" is a flag.
std::atomic<DWORD> g_lastByteTick{0};
std::atomic<bool> g_anyByteOut{false};

}  // namespace

const wchar_t kAwaitServerAnswerText[] = L"Waiting for the server to confirm the report...";

void NoteDeliveryBytesOut() {
  g_lastByteTick = GetTickCount();
  g_anyByteOut = true;
}

bool LastDeliveryByteTick(DWORD& tick) {
  if (!g_anyByteOut.load()) return false;
  tick = g_lastByteTick.load();
  return true;
}
