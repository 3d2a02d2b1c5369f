// What the senders tell about a send under way: when the last piece of a report went out, and
// the text the progress box shows while the server's answer is awaited. Kept below the senders
// and the delivery that calls them.
#pragma once
#include <windows.h>

#include <cstdint>

// The senders note each piece of a report that went out to a server; the close of the program
// waits for a running send a bounded time after the last one.
void NoteDeliveryBytesOut();
// The tick (GetTickCount64) of the last piece; false while none went out in this process.
bool LastDeliveryByteTick(uint64_t& tick);
// What the progress box says while all is out and the server's answer is awaited.
extern const wchar_t kAwaitServerAnswerText[];
