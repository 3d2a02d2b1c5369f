#include "flSendMarks.h"

#include <atomic>

namespace {

// 64-bit ticks never wrap; "none yet" is a flag all the same.
std::atomic<uint64_t> g_lastByteTick{0};
std::atomic<bool> g_anyByteOut{false};

}  // namespace

const wchar_t kAwaitServerAnswerText[] = L"Waiting for the server to confirm the report...";

void NoteDeliveryBytesOut() {
  g_lastByteTick = GetTickCount64();
  g_anyByteOut = true;
}

bool LastDeliveryByteTick(uint64_t& tick) {
  if (!g_anyByteOut.load()) return false;
  tick = g_lastByteTick.load();
  return true;
}
