// The display discovery's and lens worker's calls, made of zetEdid, the GPU bindings and ipControl.
#include "displayDiscovery.h"

#include "IntelCuiSdk.h"
#include "displaySystem.h"
#include "ipControl.h"
#include "zetAmdAdl.h"
#include "zetEdid.h"
#include "zetNvApi.h"
#include "zetStrings.h"

std::vector<HMONITOR> TDiscoveryDisplays::EnumMonitors() { return DisplaySystem().Monitors(); }

bool TDiscoveryDisplays::GetMonitorEdidInfo(HMONITOR monitor, TMonitorFacts& info) {
  // Cleared first, so that a failed lookup doesn't leave the facts of the monitor asked about
  // before.
  info = TMonitorFacts{};
  return ::GetMonitorEdidInfo(monitor, info.adapterName, info.adapterId, info.edid, info.monitorName, info.monitorId,
                              info.monitorString);
}

bool TDiscoveryDisplays::GetMonitorDeviceName(HMONITOR monitor, std::wstring& deviceName) {
  // The leading :: picks the free function with the same name and parameters. Without it the
  // method would call itself without end.
  return ::GetMonitorDeviceName(monitor, deviceName);
}

bool TDiscoveryDisplays::ParseEdidIdentity(const std::string& edid, TEdidIdentityFacts& identity) {
  identity = TEdidIdentityFacts{};
  std::wstring texts[4];
  if (!::ParseEdidIdentity(edid, identity.manufacturerId, identity.productCode, identity.serialNumber, identity.week,
                           identity.year, texts[0], texts[1], texts[2], texts[3]))
    return false;
  // The parser delivers wide strings while the facts hold narrow ones, so the four texts are
  // converted in the same order. After a failed parse they stay empty.
  for (int i = 0; i < 4; ++i) identity.texts[i] = WideToAnsi(texts[i]);
  return true;
}

bool TDiscoveryDisplays::NvGetEdid(const std::string& deviceName, std::string& edid) {
  return ::NvGetEdid(deviceName, edid);
}

bool TDiscoveryDisplays::CuiGetEdid(const std::wstring& deviceName, std::string& edid) {
  ::CuiGetEdid(deviceName, edid);
  // The free function returns nothing and leaves the string empty on failure, so emptiness is the
  // error signal.
  return !edid.empty();
}

bool TDiscoveryDisplays::AdlGetEdids(const std::string& deviceName, std::vector<std::string>& edids) {
  ::AdlGetEdids({deviceName}, edids);
  // One device name goes in, so the first entry alone decides. An empty list and an empty first
  // entry both count as failure.
  return !edids.empty() && !edids[0].empty();
}

bool TLensProjector::JvcGetPower(const std::string& ip, char& state) { return ::JvcGetPower(ip, state); }

bool TLensProjector::JvcSelectLensMemory(const std::string& ip, int number, uint32_t& elapsedMs) {
  // A DWORD reference can't bind to a uint32_t, as the two are distinct types, hence the local. It
  // is copied out on failure too.
  DWORD elapsed = 0;
  const bool ok = ::JvcSelectLensMemory(ip, number, elapsed);
  elapsedMs = elapsed;
  return ok;
}

bool TLensProjector::SonyGetPowerStatus(const std::string& ip, uint8_t& status) {
  return ::SonyGetPowerStatus(ip, status);
}

bool TLensProjector::SonyGetLensMemory(const std::string& ip, uint8_t& value) { return ::SonyGetLensMemory(ip, value); }

bool TLensProjector::SonySetLensMemory(const std::string& ip, uint8_t value) { return ::SonySetLensMemory(ip, value); }

TDiscoveryDisplays& DisplayDiscoveryCalls() {
  // Built on the first call and kept until the program ends, so the returned reference can be
  // stored.
  static TDiscoveryDisplays calls;
  return calls;
}

TLensProjector& LensProjectorCalls() {
  static TLensProjector calls;
  return calls;
}
