// The lens-memory worker: one background thread that moves the projector's lens to a stored
// memory, so that profile activation never waits for the half-minute move. The latest request
// wins; a request equal to the one carried out last is dropped unless repeating is on.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// The projector calls the worker makes, provided by the display subsystem's projector control
// (every call opens its own connection and gives up by itself within its time-outs).
class ILensProjector {
 public:
  virtual ~ILensProjector() = default;
  virtual bool JvcGetPower(const std::string& ip, char& state) = 0;  // '1' = on
  virtual bool JvcSelectLensMemory(const std::string& ip, int number, uint32_t& elapsedMs) = 0;
  virtual bool SonyGetPowerStatus(const std::string& ip, uint8_t& status) = 0;  // 3 = on
  virtual bool SonyGetLensMemory(const std::string& ip, uint8_t& value) = 0;
  virtual bool SonySetLensMemory(const std::string& ip, uint8_t value) = 0;
};

// Until one is set, every projector counts as unreachable.
void SetLensProjector(ILensProjector* control);

// The worker's pauses: waits ms milliseconds or until stop is signalled; false when stopped.
// Tests put in a faster clock.
using TLensMemorySleep = bool (*)(uint32_t ms, HANDLE stop);
void SetLensMemorySleep(TLensMemorySleep sleep);  // null restores the real wait

// Called on the worker with -1 just before a lens move and with 0 after it.
using TLensMemoryHook = void (*)(void* context, int flag);
void SetLensMemoryHook(TLensMemoryHook hook, void* context);

// When set, the next request is carried out even if it equals the last one; the worker clears it.
extern std::atomic<bool> RepeatLensMemory;

// Unit start: creates the lock and notes the "lensMemoryHack" file beside the program (it
// repeats every request). Unit stop: stops the worker, waiting at most stopWaitMs, then
// releases the lock and forgets the requests.
void LensMemoryStart();
void LensMemoryStop(uint32_t stopWaitMs = 3000);
// For tests: the marker as if the file were (or were not) there.
void SetLensMemoryRepeatMarker(bool present);

// controlType "JvcProjector", "SonyProjector" (anything else is treated as JVC); number 0..255.
void QueueLensMemory(const std::string& controlType, const std::string& address, uint8_t number);
// Whether a worker thread is running (for tests and the stop).
bool LensMemoryWorkerRunning();
