// A simulated Intel CUI server: an in-process COM server of the CUI class id whose object
// answers ICUIExternal8's method 1 (display identifier of a name), 41 (get data) and 42 (set
// data). Displays, EDIDs and custom modes live in the state file (fakeGpuState.h); tests
// register the library under the class id in the test prefix.
#include <cstring>

#include "fakeGpuState.h"
#include "gpuDriverRecords.h"

using namespace fakegpu;

namespace {

// These values go to the caller through the error parameter. The methods that answer data return
// S_OK even when the request failed, so the HRESULT alone does not tell the outcome.
constexpr DWORD kNoError = 0, kFailed = 1;

DWORD Enter(const State& s, const std::string& name, const std::string& args = "") {
  Log(name + (args.empty() ? "" : " " + args));
  return DWORD(s.Fail(name));
}

struct Display {
  uint32_t uid;
  std::string name;  // "-": method 1 does not know it
};
// Reads lines of the form "<uid> <name>". Only the first space separates, so the name may contain
// more of them; a line without a space gets the name "-".
std::vector<Display> Displays(const State& s) {
  std::vector<Display> list;
  for (const std::string& v : s.All("cuidisplay")) {
    const size_t space = v.find(' ');
    list.push_back({uint32_t(strtoul(v.c_str(), nullptr, 10)), space == std::string::npos ? "-" : v.substr(space + 1)});
  }
  return list;
}

// One "cuiadv" line holds both parts as raw bytes: the mode serves for lists and comparisons, the
// timing is what a timing query returns. Changing either record's layout makes stored lines
// unreadable.
struct AdvancedMode {
  IGFX_CUSTOM_MODE mode;
  IGFX_ADVANCED_MODE timing;
};
std::vector<AdvancedMode> AdvancedModes(const State& s) {
  std::vector<AdvancedMode> list;
  for (const std::string& v : s.All("cuiadv")) list.push_back(RecordFromHex<AdvancedMode>(v));
  return list;
}

// Colour depth is left out, so two modes that differ only in dwBPP count as the same when adding,
// deleting or looking up.
bool SameMode(const IGFX_CUSTOM_MODE& a, const IGFX_CUSTOM_MODE& b) {
  return a.dwHzRes == b.dwHzRes && a.dwVtRes == b.dwVtRes && a.dwRR == b.dwRR && a.bInterlacedMode == b.bInterlacedMode;
}

// Gives the log text of a mode, such as "1920x1080@60 32p", with "i" at the end for an interlaced
// one.
std::string ModeText(const IGFX_CUSTOM_MODE& m) {
  return std::to_string(m.dwHzRes) + "x" + std::to_string(m.dwVtRes) + "@" + std::to_string(m.dwRR) + " " +
         std::to_string(m.dwBPP) + (m.bInterlacedMode ? "i" : "p");
}

// Declared ahead because MakeVtbl needs their addresses, while their bodies need Server, which in
// turn needs the finished table.
struct Server;
HRESULT STDMETHODCALLTYPE QueryInterface(ICuiExternal8* self, REFIID iid, void** object);
ULONG STDMETHODCALLTYPE AddRef(ICuiExternal8* self);
ULONG STDMETHODCALLTYPE Release(ICuiExternal8* self);

HRESULT STDMETHODCALLTYPE GetDeviceID(ICuiExternal8*, BSTR name, DWORD index, DWORD* uid, DWORD* error) {
  State s = State::Load();
  std::string narrow;
  // Keeps the low byte of each character, which is enough for plain ASCII names. A null name
  // becomes an empty one.
  for (const wchar_t* p = name; p && *p; ++p) narrow += char(*p);
  *uid = 0;
  *error = Enter(s, "CuiDeviceId", narrow + " " + std::to_string(index));
  if (*error) return S_OK;
  for (const Display& d : Displays(s))
    if (_stricmp(d.name.c_str(), narrow.c_str()) == 0) *uid = d.uid;
  // Zero stands for "not found", so a display line with the identifier 0 can never be reported as
  // known.
  if (*uid == 0) *error = kFailed;
  return S_OK;
}

// The GUID selects which record the buffer holds. The error starts as kFailed, so a GUID that no
// branch knows is reported as a failure.
HRESULT STDMETHODCALLTYPE GetData(ICuiExternal8*, GUID guid, DWORD size, BYTE* buffer, DWORD* error) {
  State s = State::Load();
  *error = kFailed;
  if (IsEqualGUID(guid, kCuiDisplayListGuid)) {
    auto* list = reinterpret_cast<IGFX_DISPLAY_LIST*>(buffer);
    // The assignment does two jobs: a planned failure goes to the caller at once, and otherwise
    // Enter's zero replaces kFailed, which is what reports success in the end.
    if ((*error = Enter(s, "CuiDisplayList", std::to_string(list->dwFlags)))) return S_OK;
    if (size != sizeof *list || list->dwSize != sizeof *list) return *error = kFailed, S_OK;
    const auto displays = Displays(s);
    list->dwCount = uint32_t(displays.size());
    // The second limit keeps the loop inside the fixed array of identifiers when the state names
    // more displays.
    for (size_t i = 0; i < displays.size() && i < kCuiMaxDisplays; ++i) list->dwIds[i] = displays[i].uid;
  } else if (IsEqualGUID(guid, kCuiEdidGuid)) {
    auto* block = reinterpret_cast<IGFX_EDID_BLOCK*>(buffer);
    if ((*error = Enter(s, "CuiEdid", std::to_string(block->dwDisplayUID) + " " + std::to_string(block->dwBlockIndex))))
      return S_OK;
    if (size != sizeof *block) return *error = kFailed, S_OK;
    std::string edid;
    for (const std::string& v : s.All("cuiedid"))
      if (strtoul(v.c_str(), nullptr, 10) == block->dwDisplayUID) edid = FromHex(v.substr(v.find(' ') + 1));
    // The whole block must exist: block 1 needs 1 * 128 + 128 = 256 bytes, so a 128-byte EDID
    // answers block 0 only. A display without an EDID line fails for block 0 too.
    if (size_t(block->dwBlockIndex) * 128 + 128 > edid.size()) return *error = kFailed, S_OK;
    memcpy(block->data, edid.data() + size_t(block->dwBlockIndex) * 128, 128);
  } else if (IsEqualGUID(guid, kCuiCustomModeListGuid)) {
    auto* list = reinterpret_cast<IGFX_CUSTOM_MODELIST*>(buffer);
    if ((*error = Enter(s, "CuiModeList", std::to_string(list->dwFlags) + " " + std::to_string(list->dwTotalModes))))
      return S_OK;
    // On entry dwTotalModes must hold the capacity, on return it holds the number of modes filled
    // in. A caller that reuses the record has to set it again.
    if (size != sizeof *list || list->dwTotalModes != kCuiMaxModes) return *error = kFailed, S_OK;
    uint32_t n = 0;
    // Bit 1 asks for the basic modes and bit 2 for the advanced ones. With both set the basic
    // modes come first, and the two share the limit kCuiMaxModes.
    if (list->dwFlags & 1)
      for (const std::string& v : s.All("cuibasic"))
        if (n < kCuiMaxModes) list->ModeList[n++] = RecordFromHex<IGFX_CUSTOM_MODE>(v);
    if (list->dwFlags & 2)
      for (const AdvancedMode& a : AdvancedModes(s))
        if (n < kCuiMaxModes) list->ModeList[n++] = a.mode;
    list->dwTotalModes = n;
  } else if (IsEqualGUID(guid, kCuiCustomModeTimingGuid)) {
    auto* block = reinterpret_cast<IGFX_CUSTOM_MODE_TIMING*>(buffer);
    if ((*error = Enter(s, "CuiModeTiming", ModeText(block->mode)))) return S_OK;
    if (size != sizeof *block) return *error = kFailed, S_OK;
    *error = kFailed;
    // The caller names the mode and gets its timing back. Enter's zero was replaced by kFailed
    // just above, so success needs a match; basic modes have no timing and are not searched.
    for (const AdvancedMode& a : AdvancedModes(s))
      if (SameMode(a.mode, block->mode)) {
        block->advanced = a.timing;
        *error = kNoError;
      }
  } else {
    Enter(s, "CuiGetDataUnknown");
  }
  return S_OK;
}

// Changes are made to the loaded copy and reach the file only through Save. A return before it
// leaves the stored modes as they were.
HRESULT STDMETHODCALLTYPE SetData(ICuiExternal8*, GUID guid, DWORD size, BYTE* buffer, DWORD* error) {
  State s = State::Load();
  *error = kFailed;
  if (IsEqualGUID(guid, kCuiAddAdvancedModeGuid)) {
    auto* block = reinterpret_cast<IGFX_ADD_ADVANCED_MODE*>(buffer);
    // The added 0.01 lifts a rate that lies just under a whole number: 59.995 becomes 60.005 and
    // counts as 60, while 59.94 stays 59.
    const IGFX_ADVANCED_MODE& t = block->mode;
    // Like the driver, the whole-Hz rate of a 23.976 Hz mode is 23.
    AdvancedMode a{{t.dwHActive, t.dwVActive, uint32_t(t.fVSRate + 0.01f), t.dwBPP, t.bInterlacedMode}, t};
    if ((*error = Enter(s, "CuiAdd", ModeText(a.mode) + " overwrite " + std::to_string(block->dwOverwrite)))) return S_OK;
    if (size != sizeof *block) return *error = kFailed, S_OK;
    // "cuireject <h front porch>": the driver refuses timings with that front porch.
    if (s.Has("cuireject", std::to_string(t.dwHFPorch))) return *error = kFailed, S_OK;
    const auto modes = AdvancedModes(s);
    for (size_t i = modes.size(); i-- > 0;)
      if (SameMode(modes[i].mode, a.mode)) {
        // Only the value 0xFFFFFFFF lets a new mode replace an equal one. With any other value an
        // existing mode makes the call fail.
        if (block->dwOverwrite != 0xFFFFFFFF) return *error = kFailed, S_OK;
        s.RemoveAt("cuiadv", i);
      }
    s.Add("cuiadv", ToHex(&a, sizeof a));
    s.Save();
  } else if (IsEqualGUID(guid, kCuiDeleteModeGuid)) {
    auto* block = reinterpret_cast<IGFX_DELETE_MODE*>(buffer);
    if ((*error = Enter(s, "CuiDelete", ModeText(block->mode)))) return S_OK;
    if (size != sizeof *block || block->dwCount != 1) return *error = kFailed, S_OK;
    *error = kFailed;
    // The mode is removed from both the advanced and the basic list. One match in either is enough
    // for success; without a match the error stays kFailed.
    const auto modes = AdvancedModes(s);
    for (size_t i = modes.size(); i-- > 0;)
      if (SameMode(modes[i].mode, block->mode)) {
        s.RemoveAt("cuiadv", i);
        *error = kNoError;
      }
    const auto basic = s.All("cuibasic");
    for (size_t i = basic.size(); i-- > 0;)
      if (SameMode(RecordFromHex<IGFX_CUSTOM_MODE>(basic[i]), block->mode)) {
        s.RemoveAt("cuibasic", i);
        *error = kNoError;
      }
    s.Save();
  } else {
    Enter(s, "CuiSetDataUnknown");
  }
  return S_OK;
}

// Fills the slots of the methods that are not simulated, so that a call to one of them reports
// E_NOTIMPL instead of jumping through a null pointer.
HRESULT STDMETHODCALLTYPE Unused() { return E_NOTIMPL; }

ICuiExternal8Vtbl MakeVtbl() {
  ICuiExternal8Vtbl v{};
  v.QueryInterface = QueryInterface;
  v.AddRef = AddRef;
  v.Release = Release;
  v.GetDeviceID = GetDeviceID;
  for (void*& p : v.unused) p = reinterpret_cast<void*>(Unused);
  v.GetData = GetData;
  v.SetData = SetData;
  return v;
}
const ICuiExternal8Vtbl gVtbl = MakeVtbl();

// The interface must stay the first member, because AddRef and Release cast the interface pointer
// back to Server. The count starts at 1 for the creator's own reference.
struct Server {
  ICuiExternal8 intf{&gVtbl};
  LONG refs = 1;
};
LONG gObjects = 0;

HRESULT STDMETHODCALLTYPE QueryInterface(ICuiExternal8* self, REFIID iid, void** object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kCuiExternal2Iid) || IsEqualGUID(iid, kCuiExternal8Iid) ||
      IsEqualGUID(iid, IID_IDispatch)) {
    // Lets a test play a server without the newer interface: the object can still be created and
    // answers the other three identifiers.
    if (IsEqualGUID(iid, kCuiExternal8Iid) && State::Load().Has("missing", "ICUIExternal8")) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = self;
    AddRef(self);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE AddRef(ICuiExternal8* self) { return ULONG(InterlockedIncrement(&reinterpret_cast<Server*>(self)->refs)); }
ULONG STDMETHODCALLTYPE Release(ICuiExternal8* self) {
  auto* server = reinterpret_cast<Server*>(self);
  // The result of the decrement is used rather than a second read of refs, so only the last
  // release deletes the object.
  const LONG n = InterlockedDecrement(&server->refs);
  if (n == 0) {
    delete server;
    InterlockedDecrement(&gObjects);
  }
  return ULONG(n);
}

// The class factory.
struct Factory : IClassFactory {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object and is never deleted, so the counts are fixed and its
  // QueryInterface does not call AddRef.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (StatePath().empty() || State::Load().Has("missing", "server")) return E_FAIL;
    Log("CuiCreate");
    auto* server = new Server;
    // Must come before the query and release below, since a release to zero takes the object off
    // this count again.
    InterlockedIncrement(&gObjects);
    // A successful query raises the count to 2 and the release brings it back to 1, the caller's
    // reference. After a failed query the same release goes from 1 to 0 and deletes the object.
    const HRESULT hr = QueryInterface_(server, iid, object);
    ::Release(&server->intf);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  // Inside the factory the plain name QueryInterface means its own method; the leading :: reaches
  // the server object's one.
  static HRESULT QueryInterface_(Server* server, REFIID iid, void** object) {
    return ::QueryInterface(&server->intf, iid, object);
  }
};
Factory gFactory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!IsEqualGUID(clsid, kCuiClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(iid, object);
}

// Only living Server objects count here. References to the factory and LockServer calls do not
// change the answer.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return gObjects == 0 ? S_OK : S_FALSE; }
