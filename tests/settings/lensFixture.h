// A projector that records what the lens-memory worker asks of it, and a worker clock that runs
// a hundred times faster than the real one.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "settingsLens.h"
#include "zetStrings.h"

class TFakeProjector final : public ILensProjector {
 public:
  char jvcPower = '1';
  uint8_t sonyPower = 3;
  uint8_t sonyLens = 0;
  uint32_t answerMs = 100;
  HANDLE hold = nullptr;  // when set, a lens selection waits for it (a projector that hangs)

  bool JvcGetPower(const std::string& ip, char& state) override {
    Log("JvcGetPower " + ip);
    state = jvcPower;
    return true;
  }
  bool JvcSelectLensMemory(const std::string& ip, int number, uint32_t& elapsedMs) override {
    Log("JvcSelectLensMemory " + ip + " " + Int32ToDecA(number));
    if (hold) WaitForSingleObject(hold, 10000);
    elapsedMs = answerMs;
    return true;
  }
  bool SonyGetPowerStatus(const std::string& ip, uint8_t& status) override {
    Log("SonyGetPowerStatus " + ip);
    status = sonyPower;
    return true;
  }
  bool SonyGetLensMemory(const std::string& ip, uint8_t& value) override {
    Log("SonyGetLensMemory " + ip);
    value = sonyLens;
    return true;
  }
  bool SonySetLensMemory(const std::string& ip, uint8_t value) override {
    Log("SonySetLensMemory " + ip + " " + Int32ToDecA(value));
    sonyLens = value;
    return true;
  }

  void Log(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The calls that moved or looked at the lens, without the power questions.
  std::vector<std::string> Moves() {
    std::vector<std::string> moves;
    for (auto& c : Calls())
      if (c.find("Power") == std::string::npos) moves.push_back(c);
    return moves;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

namespace lensFixture {

inline std::mutex gSleepMutex;
inline std::vector<uint32_t> gSleeps;

// The worker's pauses at a hundredth of their length, still ended at once by a stop.
inline bool FastSleep(uint32_t ms, HANDLE stop) {
  {
    std::lock_guard<std::mutex> lock(gSleepMutex);
    gSleeps.push_back(ms);
  }
  return WaitForSingleObject(stop, ms / 100) == WAIT_TIMEOUT;
}

inline std::vector<uint32_t> Sleeps() {
  std::lock_guard<std::mutex> lock(gSleepMutex);
  return gSleeps;
}

// Starts the worker's unit on a fake projector; stops it again at the end of the test.
struct TLensUnit {
  TFakeProjector projector;
  explicit TLensUnit(TLensMemorySleep sleep = FastSleep) {
    {
      std::lock_guard<std::mutex> lock(gSleepMutex);
      gSleeps.clear();
    }
    LensMemoryStart();
    SetLensMemoryRepeatMarker(false);
    SetLensProjector(&projector);
    SetLensMemorySleep(sleep);
  }
  ~TLensUnit() {
    LensMemoryStop();
    SetLensProjector(nullptr);
    SetLensMemorySleep(nullptr);
    SetLensMemoryHook(nullptr, nullptr);
    RepeatLensMemory = false;
  }
  // Waits until the worker found nothing more to do.
  bool WaitIdle(DWORD timeoutMs = 10000) {
    const DWORD start = GetTickCount();
    while (LensMemoryWorkerRunning()) {
      if (GetTickCount() - start > timeoutMs) return false;
      Sleep(5);
    }
    return true;
  }
};

}  // namespace lensFixture
