// What the restore helpers put back once the renderer is gone. The system's actions change the
// display; tests put their own in place to see what would be restored where the platform cannot.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// Red, green and blue, 256 entries each.
using TGammaRamp = std::array<uint16_t, 3 * 256>;
static_assert(sizeof(TGammaRamp) == 1536);
TGammaRamp IdentityGammaRamp();

class IRestoreActions {
 public:
  virtual ~IRestoreActions() = default;
  virtual void RestoreDisplayMode(const std::wstring& display, int width, int height, int refreshRate,
                                  bool interlaced) = 0;
  virtual void Restore3dMode(bool enable) = 0;
  // Opens the display for the later restore and reads its ramp; false when it cannot be read.
  virtual bool OpenGammaRamp(const std::wstring& display, TGammaRamp& ramp) = 0;
  // Sets the ramp on the display opened before and lets it go.
  virtual void RestoreGammaRamp(const TGammaRamp& ramp) = 0;
  virtual void RestoreHdr(const std::wstring& display) = 0;
};

IRestoreActions& SystemRestoreActions();
