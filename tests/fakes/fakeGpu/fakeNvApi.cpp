// A simulated NVIDIA driver library: nvapi_QueryInterface hands out the entries the display
// subsystem calls, by their published ids. Displays, EDID, custom displays and injected
// failures come from the state file (fakeGpuState.h).
#include <cstring>

#include "fakeGpuState.h"
#include "gpuDriverRecords.h"

using namespace fakegpu;

namespace {

// All are negative, so none can be taken for the 0 that every entry here returns on success.
constexpr NvAPI_Status kError = -1, kEndEnumeration = -7, kIncompatibleVersion = -9, kInvalidArgument = -5;

// Logs the call and gives the failure the state asks for (0 = none).
int Enter(const State& s, const std::string& name, const std::string& args = "") {
  // The line is logged before the failure is looked up, so a call that is told to fail still shows
  // in the log.
  Log(name + (args.empty() ? "" : " " + args));
  // The code is returned as it stands in the state: "fail DISP_EnumCustomDisplay -7" makes the
  // enumeration end at once. A code of 0 counts as no failure.
  return s.Fail(name);
}

// A handle is the 0-based position of the "display" line plus one, so handle 1 is the first
// display. A null handle becomes -1 here and is refused like one past the end.
int DisplayIndexOfHandle(const State& s, NvDisplayHandle h) {
  const intptr_t i = reinterpret_cast<intptr_t>(h) - 1;
  return i >= 0 && i < intptr_t(s.All("display").size()) ? int(i) : -1;
}

// Ids run from 0x1000 in the order of the "display" lines: with two displays, 0x1000 and 0x1001
// are valid and 0x1002 is not.
bool ValidDisplayId(const State& s, uint32_t id) { return id >= 0x1000 && id < 0x1000 + s.All("display").size(); }

// The custom displays: saved ones, then "nvgenerate n" made-up ones.
std::vector<NV_CUSTOM_DISPLAY> CustomDisplays(const State& s) {
  std::vector<NV_CUSTOM_DISPLAY> list;
  // Saved modes keep the order of their lines and come first, so made-up ones never shift their
  // indexes.
  for (const std::string& hex : s.All("nvmode")) list.push_back(RecordFromHex<NV_CUSTOM_DISPLAY>(hex));
  // Without the key atoi gives 0 and the loop adds nothing.
  const int generate = atoi(s.Get("nvgenerate").c_str());
  for (int i = 0; i < generate; ++i) {
    NV_CUSTOM_DISPLAY d{};
    // The width grows with i to keep the entries distinct: "nvgenerate 3" gives 1000x500, 1001x500
    // and 1002x500, all at 60.
    d.width = 1000 + uint32_t(i);
    d.height = 500;
    d.timing.etc.rr = 60;
    list.push_back(d);
  }
  return list;
}

NvAPI_Status __cdecl Initialize() {
  // The state is read afresh here, as in the other entries, so a test can edit the file between
  // two calls.
  State s = State::Load();
  return Enter(s, "Initialize");
}

NvAPI_Status __cdecl GetAssociatedNvidiaDisplayHandle(const char* name, NvDisplayHandle* handle) {
  State s = State::Load();
  // An injected failure is returned before the arguments are checked, so it wins even over a null
  // name or handle.
  if (int f = Enter(s, "GetAssociatedNvidiaDisplayHandle", name ? name : "")) return f;
  if (!name || !handle) return kInvalidArgument;
  const auto displays = s.All("display");
  // Names match regardless of case, and of two equal lines the first wins. The handle is i + 1
  // because 0 would be a null handle.
  for (size_t i = 0; i < displays.size(); ++i)
    if (_stricmp(displays[i].c_str(), name) == 0) {
      *handle = reinterpret_cast<NvDisplayHandle>(intptr_t(i + 1));
      return 0;
    }
  return -101;  // NVAPI_NVIDIA_DEVICE_NOT_FOUND
}

NvAPI_Status __cdecl GetDisplayIdFromDisplayHandle(NvDisplayHandle handle, uint32_t* id) {
  State s = State::Load();
  if (int f = Enter(s, "DISP_GetDisplayIdFromDisplayHandle")) return f;
  const int i = DisplayIndexOfHandle(s, handle);
  if (i < 0 || !id) return kInvalidArgument;
  *id = 0x1000 + uint32_t(i);
  return 0;
}

NvAPI_Status __cdecl GetAssociatedDisplayOutputId(NvDisplayHandle handle, uint32_t* outputId) {
  State s = State::Load();
  if (int f = Enter(s, "GetAssociatedDisplayOutputId")) return f;
  const int i = DisplayIndexOfHandle(s, handle);
  // Each display has its own output bit, taken from its position: the first gets 1, the third gets
  // 4.
  if (i < 0 || !outputId) return kInvalidArgument;
  *outputId = 1u << i;
  return 0;
}

NvAPI_Status __cdecl GetPhysicalGPUsFromDisplay(NvDisplayHandle handle, NvPhysicalGpuHandle* gpus, uint32_t* count) {
  State s = State::Load();
  if (int f = Enter(s, "GetPhysicalGPUsFromDisplay")) return f;
  if (DisplayIndexOfHandle(s, handle) < 0 || !gpus || !count) return kInvalidArgument;
  *count = s.Get("gpucount").empty() ? 1 : uint32_t(atoi(s.Get("gpucount").c_str()));
  // Only the first slot is filled, whatever "gpucount" says: with "gpucount 2" the caller reads a
  // count of 2 but gets one handle.
  gpus[0] = reinterpret_cast<NvPhysicalGpuHandle>(intptr_t(0x77));
  return 0;
}

NvAPI_Status __cdecl GpuGetEdid(NvPhysicalGpuHandle gpu, uint32_t outputId, NV_EDID_V3* edid) {
  State s = State::Load();
  if (int f = Enter(s, "GPU_GetEDID", std::to_string(outputId))) return f;
  // The only GPU accepted is the one GetPhysicalGPUsFromDisplay hands out. The output id is just
  // logged, since all displays share the one "edid" line.
  if (gpu != reinterpret_cast<NvPhysicalGpuHandle>(intptr_t(0x77)) || !edid) return kInvalidArgument;
  // The caller must fill in the version before the call, as it tells which record layout the
  // pointer leads to.
  if (edid->version != NvStructVersion(sizeof(NV_EDID_V3), 3)) return kIncompatibleVersion;
  const std::string bytes = FromHex(s.Get("edid"));
  // At most 256 bytes are copied; a shorter EDID leaves the rest of the caller's buffer as it was.
  memcpy(edid->EDID_Data, bytes.data(), bytes.size() < 256 ? bytes.size() : 256);
  // The reported size is independent of what was copied: 384 bytes of hex report 384 though 256
  // were written, and "edidsize" overrides both.
  edid->sizeofEDID = s.Get("edidsize").empty() ? uint32_t(bytes.size()) : uint32_t(atoi(s.Get("edidsize").c_str()));
  return 0;
}

NvAPI_Status __cdecl EnumCustomDisplay(uint32_t displayId, uint32_t index, NV_CUSTOM_DISPLAY* display) {
  State s = State::Load();
  if (int f = Enter(s, "DISP_EnumCustomDisplay", std::to_string(index))) return f;
  if (!ValidDisplayId(s, displayId) || !display) return kInvalidArgument;
  if (display->version != NvStructVersion(sizeof(NV_CUSTOM_DISPLAY), 1)) return kIncompatibleVersion;
  const auto list = CustomDisplays(s);
  // With two saved and three made-up modes, indexes 0 to 4 succeed and 5 ends the enumeration.
  if (index >= list.size()) return kEndEnumeration;
  *display = list[index];
  // The copy has just overwritten the caller's version with the one in the list, which made-up
  // entries never set.
  display->version = NvStructVersion(sizeof(NV_CUSTOM_DISPLAY), 1);
  return 0;
}

NvAPI_Status __cdecl DeleteCustomDisplay(uint32_t* ids, uint32_t count, NV_CUSTOM_DISPLAY* display) {
  State s = State::Load();
  if (int f = Enter(s, "DISP_DeleteCustomDisplay")) return f;
  if (!ids || count != 1 || !ValidDisplayId(s, ids[0]) || !display) return kInvalidArgument;
  // All keeps line order and skips other keys, so i is also the n that RemoveAt counts by.
  const auto modes = s.All("nvmode");
  for (size_t i = 0; i < modes.size(); ++i) {
    const auto d = RecordFromHex<NV_CUSTOM_DISPLAY>(modes[i]);
    // A mode is known by size, refresh rate and interlacing alone; other timing fields may differ.
    // Only the first match is removed.
    if (d.width == display->width && d.height == display->height && d.timing.etc.rr == display->timing.etc.rr &&
        d.timing.interlaced == display->timing.interlaced) {
      s.RemoveAt("nvmode", i);
      s.Save();
      Log("deleted " + std::to_string(d.width) + "x" + std::to_string(d.height) + "@" + std::to_string(d.timing.etc.rr));
      return 0;
    }
  }
  return kError;
}

NvAPI_Status __cdecl TryCustomDisplay(uint32_t* ids, uint32_t count, NV_CUSTOM_DISPLAY* display) {
  State s = State::Load();
  if (int f = Enter(s, "DISP_TryCustomDisplay")) return f;
  if (!ids || count != 1 || !ValidDisplayId(s, ids[0]) || !display) return kInvalidArgument;
  if (display->version != NvStructVersion(sizeof(NV_CUSTOM_DISPLAY), 1)) return kIncompatibleVersion;
  // At most one trial exists, so a new one replaces the last.
  s.RemoveAll("nvtrial");
  // The whole record is stored as hex, which lets SaveCustomDisplay move it unchanged and
  // EnumCustomDisplay rebuild it.
  s.Add("nvtrial", ToHex(display, sizeof *display));
  s.Save();
  return 0;
}

NvAPI_Status __cdecl SaveCustomDisplay(uint32_t* ids, uint32_t count, uint32_t outputOnly, uint32_t monitorOnly) {
  State s = State::Load();
  if (int f = Enter(s, "DISP_SaveCustomDisplay", std::to_string(outputOnly) + " " + std::to_string(monitorOnly)))
    return f;
  if (!ids || count != 1 || !ValidDisplayId(s, ids[0])) return kInvalidArgument;
  const std::string trial = s.Get("nvtrial");
  // Saving uses up the trial, so a second save without a new trial fails here.
  if (trial.empty()) return kError;
  s.RemoveAll("nvtrial");
  s.Add("nvmode", trial);
  s.Save();
  return 0;
}

NvAPI_Status __cdecl RevertCustomDisplayTrial(uint32_t* ids, uint32_t count) {
  State s = State::Load();
  if (int f = Enter(s, "DISP_RevertCustomDisplayTrial")) return f;
  if (!ids || count != 1 || !ValidDisplayId(s, ids[0])) return kInvalidArgument;
  // Reverting with no trial pending also succeeds; saved modes are untouched.
  s.RemoveAll("nvtrial");
  s.Save();
  return 0;
}

NvAPI_Status __cdecl HdrColorControl(uint32_t displayId, NV_HDR_COLOR_DATA_V1* data) {
  State s = State::Load();
  // This check must precede Enter, whose log arguments read the record; a null call is therefore
  // not logged.
  if (!data) return kInvalidArgument;
  if (int f = Enter(s, "Disp_HdrColorControl", std::to_string(data->cmd) + " " + std::to_string(data->hdrMode))) return f;
  // The separate ".set" key lets a test refuse the change while reading still works. Fail matches
  // the name up to the space, so neither key triggers the other.
  if (data->cmd == 1)
    if (int f = s.Fail("Disp_HdrColorControl.set")) return f;
  if (!ValidDisplayId(s, displayId)) return kInvalidArgument;
  if (data->version != NvStructVersion(sizeof(NV_HDR_COLOR_DATA_V1), 1)) return kIncompatibleVersion;
  // Command 0 reads the mode, 0 when none is stored; any other command stores it. One value serves
  // all displays.
  if (data->cmd == 0) {
    data->hdrMode = uint32_t(atoi(s.Get("hdrmode").c_str()));
    return 0;
  }
  s.RemoveAll("hdrmode");
  s.Add("hdrmode", std::to_string(data->hdrMode));
  s.Save();
  return 0;
}

// The name is the one the function passes to Enter, so the same spelling works in "missing" and
// "fail" lines.
struct Entry {
  uint32_t id;
  const char* name;
  void* function;
};
const Entry kEntries[] = {
    {kNvIdInitialize, "Initialize", reinterpret_cast<void*>(Initialize)},
    {0x35C29134, "GetAssociatedNvidiaDisplayHandle", reinterpret_cast<void*>(GetAssociatedNvidiaDisplayHandle)},
    {0x4575DD94, "DISP_GetDisplayIdFromDisplayHandle", reinterpret_cast<void*>(GetDisplayIdFromDisplayHandle)},
    {0x351DA224, "Disp_HdrColorControl", reinterpret_cast<void*>(HdrColorControl)},
    {0xD995937E, "GetAssociatedDisplayOutputId", reinterpret_cast<void*>(GetAssociatedDisplayOutputId)},
    {0x34EF9506, "GetPhysicalGPUsFromDisplay", reinterpret_cast<void*>(GetPhysicalGPUsFromDisplay)},
    {0x37D32E69, "GPU_GetEDID", reinterpret_cast<void*>(GpuGetEdid)},
    {0xA2072D59, "DISP_EnumCustomDisplay", reinterpret_cast<void*>(EnumCustomDisplay)},
    {0x552E5B9B, "DISP_DeleteCustomDisplay", reinterpret_cast<void*>(DeleteCustomDisplay)},
    {0x1F7DB630, "DISP_TryCustomDisplay", reinterpret_cast<void*>(TryCustomDisplay)},
    {0x49882876, "DISP_SaveCustomDisplay", reinterpret_cast<void*>(SaveCustomDisplay)},
    {0xCBBD40F0, "DISP_RevertCustomDisplayTrial", reinterpret_cast<void*>(RevertCustomDisplayTrial)},
};

}  // namespace

extern "C" __declspec(dllexport) void* __cdecl nvapi_QueryInterface(uint32_t id) {
  // Without a state file no entry is handed out, not even Initialize, and nothing is logged.
  if (StatePath().empty()) return nullptr;
  State s = State::Load();
  for (const Entry& e : kEntries)
    if (e.id == id) {
      Log("QueryInterface " + std::string(e.name));
      // "missing" acts only on this lookup: a pointer fetched earlier keeps working.
      return s.Has("missing", e.name) ? nullptr : e.function;
    }
  // Unknown ids are logged as eight hex digits, so the log shows which entry the caller wanted.
  char text[16];
  snprintf(text, sizeof text, "%08X", id);
  Log(std::string("QueryInterface ") + text);
  return nullptr;
}
