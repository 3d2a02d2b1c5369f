// The simulated GPU drivers from a test's side: a state file of this test program named by
// THX_FAKE_GPU_STATE (set before a binding loads its driver), its call log, and a display
// table with one adapter of each vendor.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "displaySystem.h"
#include "fakeGpuState.h"
#include "testSupport.h"
#include "zetGpuApi.h"
#include "zetStrings.h"

namespace gpuFixture {

// Lets a test script the simulated drivers and read back what they were asked. Changes to `state`
// stay in memory until Save() writes them to the shared state file, where the drivers find them;
// Log() and Count() read the calls recorded beside it. The drivers change the same file, so a test
// that wants to keep what they stored assigns Stored() to `state` before its next Save(). SetUp
// also installs a table of four displays that tests may extend.
inline const wchar_t kNvidiaId[] = L"PCI\\VEN_10DE&DEV_1B80&SUBSYS_11111111";
inline const wchar_t kAmdId[] = L"PCI\\VEN_1002&DEV_67DF";
inline const wchar_t kIntelId[] = L"PCI\\VEN_8086&DEV_3E92";
inline const wchar_t kWineId[] = L"PCI\\VEN_0000&DEV_0000";

// The static makes the directory once per process, so the drivers and the tests that follow agree
// on one path.
inline std::string StateFile() {
  static const std::string path = WideToAnsi(testsupport::MakeTempDir(L"gpu")) + "gpuState.txt";
  return path;
}

// A custom mode, field by field.
inline TGpuCustomMode Mode(uint32_t w, uint32_t h, uint32_t rr, uint32_t hfp, uint32_t hsw, uint32_t hbp, bool hpos,
                           uint32_t vfp, uint32_t vsw, uint32_t vbp, bool vpos, uint32_t clock) {
  TGpuCustomMode m;
  m.width = w, m.height = h, m.refreshRate = rr;
  m.hFrontPorch = hfp, m.hSyncWidth = hsw, m.hBackPorch = hbp, m.hSyncPolarity = hpos;
  m.vFrontPorch = vfp, m.vSyncWidth = vsw, m.vBackPorch = vbp, m.vSyncPolarity = vpos;
  // The clock counts 10 kHz steps: 7425 with totals of 2750 x 1125 is 74,250,000 / 3,093,750 = 24
  // Hz.
  m.pixelClock = clock;
  return m;
}

// The simulated CUI server under the CUI class id, in the test prefix.
inline void RegisterFakeCuiServer() {
  const std::wstring key = L"CLSID\\{7160A13D-73DA-4CEA-95B9-37356478588A}\\InprocServer32";
  const std::wstring dll = testsupport::ExeDir() + L"fakeCui.dll";
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), 0);
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()), DWORD((dll.size() + 1) * 2));
  // Ten bytes are the four letters and the terminating null, two bytes each.
  RegSetValueExW(k, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Both"), 10);
  RegCloseKey(k);
}

class GpuTest : public ::testing::Test {
 protected:
  fakegpu::State state;
  TDisplaySystemTable table;

  void SetUp() override {
    SetEnvironmentVariableA("THX_FAKE_GPU_STATE", StateFile().c_str());
    // Tests of one process share the log, so calls left from the previous test would be counted
    // here.
    DeleteFileA((StateFile() + ".log").c_str());
    Adapter(L"\\\\.\\DISPLAY1", L"Simulated GeForce", kNvidiaId);
    Adapter(L"\\\\.\\DISPLAY2", L"Simulated Radeon", kAmdId);
    Adapter(L"\\\\.\\DISPLAY3", L"Simulated Intel UHD", kIntelId);
    Adapter(L"\\\\.\\DISPLAY4", L"Wine Adapter", kWineId);
    SetDisplaySystem(&table);
    Save();
  }
  // The table dies with the fixture, so the global pointer to it must go first.
  void TearDown() override { SetDisplaySystem(nullptr); }

  TDisplaySystemTable::Adapter& Adapter(const std::wstring& name, const std::wstring& text, const std::wstring& id,
                                        const std::string& edid = "") {
    TDisplaySystemTable::Adapter a;
    a.device = {name, text, id, L"\\Registry\\Machine\\System\\Video\\{0}\\0000", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP};
    // Only the last character makes the ids differ: DISPLAY3 gives SIM0003 and UID3. Added names
    // need distinct last characters.
    const std::wstring n = name.substr(name.size() - 1);
    a.monitors = {{{name + L"\\Monitor0", L"Generic PnP Monitor",
                    L"\\\\?\\DISPLAY#SIM000" + n + L"#5&1&0&UID" + n + L"#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", L"",
                    3},
                   edid,
                   L""}};
    table.adapters.push_back(a);
    return table.adapters.back();
  }

  void Save() { state.Save(StateFile()); }
  fakegpu::State Stored() { return fakegpu::State::Load(StateFile()); }
  // The driver's call log, one call a line.
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    fakegpu::State log = fakegpu::State::Load(StateFile() + ".log");
    for (const auto& l : log.lines) lines.push_back(l.value.empty() ? l.key : l.key + " " + l.value);
    return lines;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    // Searching at position 0 only makes this a starts-with test: "QueryInterface
    // DISP_TryCustomDisplay" does not count for "DISP_TryCustomDisplay".
    for (const std::string& l : Log()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  void ClearLog() { DeleteFileA((StateFile() + ".log").c_str()); }
};

}  // namespace gpuFixture
