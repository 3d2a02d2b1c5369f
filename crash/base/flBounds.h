// Every bound of the crash engine in one table. Each bound is a wait that gives up so that
// something else can go on; where two of them meet, the one that must decide first has to be
// the lower, or the two decide apart and a report is lost. The orders they keep are listed below
// the bounds and checked when this header is compiled.
#pragma once
#include <windows.h>

// ---- the bounds (milliseconds) ----

// A report's way takes the loader lock within this; then it goes without what it asked the
// loader for.
constexpr DWORD kLoaderLockMs = 250;
// The handling thread that waits for the user is asked to turn (a probe message) when it took
// no message for this long.
constexpr DWORD kTurnProbeMs = 250;
// A report's read of another thread that is itself reading a third one (holding it suspended)
// waits for that read within this; then it goes without the thread's registers and stack.
constexpr DWORD kThreadHoldWaitMs = 1000;
// A report's look-up of a thread's name waits for the process's thread list while the list
// changes hands (writers of reports made at once each hold it a moment), and gives up once the
// list stood still for this long: a thread that faulted while it held the list never gives it
// back. After such a give-up the look-ups wait only kThreadListStuckMs of standing still, until
// the list is had again...
constexpr DWORD kThreadListStillMs = 2000;
constexpr DWORD kThreadListStuckMs = 50;
// ...and no longer than this in all, however busy the list.
constexpr DWORD kThreadListBusyMs = 8000;
// A thread that took its request over waits for a lock of the report's way within this.
constexpr DWORD kTakeOverLockMs = 1500;
// A thread that holds a heap's lock another thread waits for takes its request over once the
// handling side stood still for this long inside that heap (the proof road).
constexpr DWORD kRequestStallMs = 3000;
// A taken-over end waits for the other threads' reports no longer than this without movement...
constexpr DWORD kTakeOverEndStallMs = 10000;
// ...and no longer than this in all, while any report or step moves: a taken-over report under an
// emulator takes up to a minute.
constexpr DWORD kTakeOverEndMs = 120000;
// The engine's start waits for its handling thread to be set up: far above a thread's start on a
// loaded machine.
constexpr DWORD kThreadSetUpMs = 20000;
// Whoever waits for a report's completion that moves no further takes the report as it stands.
constexpr DWORD kCompletionStallMs = 45000;
// The last resort: a thread whose request the handling side has not moved on for this long
// takes its request over without proof.
constexpr DWORD kLastResortMs = 60000;
// The end's give-up: the end's drain of the requests waits this long without movement of the
// handling side. Above the last resort: a thread that waits for its request decides first.
constexpr DWORD kEndStallMs = 90000;
// Once the drain gave up, the end still waits for the threads that wait for their requests or
// take them over: without movement no longer than the last resort and a taken-over end's stall
// after the drain, and in all no longer than this.
constexpr DWORD kEndOwedMs = 180000;
// A send at an end: its own wrap-up after the server's answer or silence, the cap of the whole
// wait however slowly the bytes go out, and the wait for a send thread already at its end.
constexpr DWORD kSendWrapUpMs = 5000;
constexpr DWORD kSendWaitCapMs = 300000;
constexpr DWORD kSendEndingMs = 30000;
// An end step that another thread runs is waited for this long: its own waits for the reports under
// way and for a send are bounded, the first while the handling side moves. So is a taken-over end
// that another end finds under way.
constexpr DWORD kOtherEndStepMs = 540000;
// A restarted program waits for the old one's end.
constexpr DWORD kRestartParentMs = 30000;
// A restart's start that the system refuses for a passing reason is tried again after pauses of
// this much in all...
constexpr DWORD kStartRetryPausesMs = 1750;
// ...and an end that meets a restart decided before it waits this long for the new process to be
// started: the restart's tries on a loaded machine, and its end step when that end is a
// take-over's, which waits for another thread's end step only a while.
constexpr DWORD kRestartStartMs = 20000;
// At its end a program that handed the activation to another program's crash box watches that it
// stays there this long at most (this program's other windows may still close meanwhile).
constexpr DWORD kHandOverWatchMs = 3000;
// At a log-off or shut-down the reports under way are saved within this; then the session's end
// returns, and the system ends the process.
constexpr DWORD kSessionKeepMs = 4000;
// Not ours: how long the system waits for a program to return from the session's end before it
// ends the program regardless (its time-out for a program that does not answer).
constexpr DWORD kSystemSessionEndMs = 5000;

// ---- the orders they keep ----

struct TFLBoundOrder {
  const char* lower;
  DWORD lowerMs;
  const char* higher;
  DWORD higherMs;
};
// Each pair: the first bound must stay below the second.
constexpr TFLBoundOrder kBoundOrders[] = {
    // A report's locks and the loader are given up before the proof road decides.
    {"the loader lock", kLoaderLockMs, "a take-over's lock wait", kTakeOverLockMs},
    {"a take-over's lock wait", kTakeOverLockMs, "the proof road", kRequestStallMs},
    // A report's wait for another thread's read of a third is over before the proof road or an
    // end takes the waiting report's writer for one that stands still.
    {"a read's wait for another read", kThreadHoldWaitMs, "the proof road", kRequestStallMs},
    // A look-up of a thread's name gives up on a thread list that stands still before the proof
    // road takes the looking thread for one that stands still; while the list changes hands the
    // look-up counts as movement, and its whole wait is over before an end gives up on its report.
    {"a look-up's wait for a still thread list", kThreadListStillMs, "the proof road", kRequestStallMs},
    {"a look-up's wait for a busy thread list", kThreadListBusyMs, "a taken-over end's stall", kTakeOverEndStallMs},
    // An end leaves out a thread seen inside a heap it holds only after the proof road's stall,
    // before it gives up on every other report.
    {"the proof road", kRequestStallMs, "a taken-over end's stall", kTakeOverEndStallMs},
    // A part that never returns is given up before the handling side counts as stuck.
    {"the completion's stall", kCompletionStallMs, "the last resort", kLastResortMs},
    {"a taken-over end's stall", kTakeOverEndStallMs, "the last resort", kLastResortMs},
    // The waiting thread decides before the end gives up its drain.
    {"the last resort", kLastResortMs, "the end's give-up", kEndStallMs},
    // After the drain gave up, the waiting threads still take over, and a taken-over end waits
    // for their reports, within the end's overall bound.
    {"the last resort and a taken-over end's stall", kLastResortMs + kTakeOverEndStallMs, "the end's owed wait",
     kEndOwedMs},
    {"a taken-over end", kTakeOverEndMs, "the end's owed wait", kEndOwedMs},
    // Another thread's end step is waited for longer than its own waits for the reports under way
    // and for a send last.
    {"the end's owed wait and a send at an end", kEndOwedMs + kSendWaitCapMs + kSendEndingMs,
     "another thread's end step", kOtherEndStepMs},
    // A taken-over end (its wait for the other reports, for an end step another thread runs, and
    // the end step's send) is waited for as another thread's end step.
    {"a taken-over end, its lock wait and a send at an end", kTakeOverEndMs + kTakeOverLockMs + kSendWaitCapMs + kSendEndingMs,
     "another thread's end step", kOtherEndStepMs},
    // An end that meets a restart waits for the restart's tries and the pauses between them.
    {"a restart's pauses between its tries", kStartRetryPausesMs, "an end's wait for a restart's start", kRestartStartMs},
    // The hand-over at a restart's end is over before the new program stops waiting for the old.
    {"the hand-over's watch", kHandOverWatchMs, "a restarted program's wait", kRestartParentMs},
    // The reports are kept before the system ends a program that has not returned from the
    // session's end.
    {"the log-off's keep", kSessionKeepMs, "the system's wait at a log-off", kSystemSessionEndMs},
};

constexpr bool BoundsKeepTheirOrder() {
  for (const TFLBoundOrder& o : kBoundOrders)
    if (!(o.lowerMs < o.higherMs)) return false;
  return true;
}
static_assert(BoundsKeepTheirOrder(), "a bound of the crash engine left its order (see kBoundOrders)");
