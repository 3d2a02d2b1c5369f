// Profile activation and reset, with the side effects that only ExecuteProfileActions allows:
// the profiles' command lines, lens-memory requests and the remembered lens-memory profile.
#include <windows.h>

#include <set>

#include "settingsClasses.h"
#include "settingsLens.h"

// While false, activation still switches the activeProfile values but starts no command line,
// queues no lens memory and leaves the remembered profile alone. It is read anew at each use, so a
// change takes effect with the next activation or reset.
std::atomic<bool> ExecuteProfileActions{false};

namespace {

TCommandLineStarter g_starter = nullptr;

const wchar_t kRaveloKey[] = L"Software\\pelmor\\Ravelo";

// Typed lookups that answer null for a missing value or one of another type.
template <class T>
T* Typed(const ZetPtr<IValue>& v, const char* type) {
  // The type name is compared first, then the cast confirms the interface. The result is a plain
  // pointer that keeps nothing alive, so use it only while the folder still holds the value.
  return v && v->Type_() == type ? dynamic_cast<T*>(v.get()) : nullptr;
}
IBooleanValue* Bool(const IFolder* f, const char* id, bool recursive) {
  return f ? Typed<IBooleanValue>(f->FindValue(id, recursive), "boolean") : nullptr;
}
IStringValue* Str(const IFolder* f, const char* id, bool recursive) {
  return f ? Typed<IStringValue>(f->FindValue(id, recursive), "string") : nullptr;
}
IIntegerValue* Int(const IFolder* f, const char* id, bool recursive) {
  return f ? Typed<IIntegerValue>(f->FindValue(id, recursive), "integer") : nullptr;
}

// A null folder gives null, so callers can pass a parent without checking it.
TIDevice* AsActiveDevice(TIFolder* f) {
  auto device = dynamic_cast<TIDevice*>(f);
  return device && device->Active() ? device : nullptr;
}

void RunCommandLine(const TIFolder* profile, const char* valueId) {
  IStringValue* cmd = Str(profile, valueId, false);
  if (cmd && !cmd->GetValue().empty()) StartProfileCommandLine(cmd->GetValue());
}

// Asks the worker for the lens memory of lensFolder (a profile or a screen configuration) on
// device: its setLensMem must be true and the device under IP control.
void RequestLensMemory(const TIFolder* lensFolder, const TIDevice* device) {
  IBooleanValue* set = Bool(lensFolder, "setLensMem", true);
  IIntegerValue* number = Int(lensFolder, "lensMemNum", true);
  IStringValue* type = Str(device, "ipControlType", true);
  IStringValue* addr = Str(device, "ipControlAddr", true);
  // A missing value ends the request just as a false setLensMem or the type "na" does. The caller
  // is not told whether anything was queued.
  if (!set || !set->GetValue() || !number || !type || !addr || type->GetValue() == L"na") return;
  const int32_t n = number->GetValue();
  // The number travels as one byte; without this check 256 would wrap to 0 and call up the wrong
  // memory.
  if (n < 0 || n > 255) return;
  QueueLensMemory(WideToAnsi(type->GetValue()), WideToAnsi(addr->GetValue()), uint8_t(n));
}

}  // namespace

// ---------------------------------------------------------------- command lines, registry

void StartProfileCommandLine(const std::wstring& commandLine) {
  // A starter that has been set replaces CreateProcess entirely; null, the initial state, means
  // the real start below.
  if (g_starter) {
    g_starter(commandLine);
    return;
  }
  // The stored text is the whole command line, given to CreateProcess unchanged: no shell
  // parses it again, so nothing in it can start a second command.
  std::wstring buffer = commandLine;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, hence the private copy. With no application
  // name given, the program is taken from the start of that text.
  if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi)) {
    // Closing the handles does not end the program; it runs on and nobody waits for it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void SetCommandLineStarter(TCommandLineStarter starter) { g_starter = starter; }

std::string ReadLastLensMemoryProfile() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRaveloKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::string();
  wchar_t buf[1024];
  // Leaves room for one more character: at most 2046 of the 2048 bytes are filled, so the
  // terminator written below lands at index 1023 at the latest. A longer value fails the query and
  // gives an empty id.
  DWORD type = 0, size = sizeof(buf) - sizeof(wchar_t);
  std::string id;
  if (RegQueryValueExW(key, L"LastLensMemoryProfile", nullptr, &type,
                       reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // Registry strings may be stored without a terminator, so one is added. "ab" stored with its
    // own takes 6 bytes, and the extra zero goes to index 3.
    buf[size / sizeof(wchar_t)] = 0;
    id = WideToAnsi(buf);
  }
  RegCloseKey(key);
  return id;
}

void WriteLastLensMemoryProfile(const std::string& profileId) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRaveloKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  std::wstring text = AnsiToWide(profileId);
  // The size is in bytes and includes the terminator: "p1" is written as (2 + 1) * 2 = 6 bytes.
  RegSetValueExW(key, L"LastLensMemoryProfile", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// ---------------------------------------------------------------- activation

bool TIProfile::Activate(bool execCmdLine, bool activateLensMemory) {
  // The global switch overrides the caller, so the tests of execCmdLine below need not ask for it
  // again.
  if (!ExecuteProfileActions) execCmdLine = false;
  IBooleanValue* active = Bool(this, "activeProfile", false);
  if (!active) return false;
  // Must be read before SetValue(true) below, or every profile would seem to have been active
  // already.
  const bool wasInactive = !active->GetValue();
  auto group = dynamic_cast<TIProfileRoot*>(FParent);
  // FExecCmdLine is false until the group has completed an activation with command lines. That
  // first one runs the profile's line even if the profile is already marked active, as its program
  // has not been started yet; a second activation of the same profile runs nothing.
  const bool firstInGroup = group && !group->FExecCmdLine;
  active->SetValue(true);
  if (execCmdLine && (wasInactive || firstInGroup)) RunCommandLine(this, "activateCmdline");

  if (activateLensMemory && ExecuteProfileActions && Bool(this, "setLensMem", true) && FParent) {
    // The group's parent is the device, and it must be active for the lens to be moved.
    if (TIDevice* device = AsActiveDevice(FParent->ParentFolder())) {
      RequestLensMemory(this, device);
      WriteLastLensMemoryProfile(FID);
    }
  }

  if (FParent) {
    auto siblings = FParent->Folders();
    for (auto& s : siblings) {
      // The profile itself is recognised by its id, so ids must differ within a group, or a
      // sibling with the same id would stay active.
      if (s->GetID() == FID) continue;
      // Only a profile that was active is deactivated, and only its line runs: activating the
      // profile that is active already must start nothing.
      IBooleanValue* other = Bool(s.get(), "activeProfile", false);
      if (!other || !other->GetValue()) continue;
      other->SetValue(false);
      // On the group's first run no deactivation line is started, since no activation line ran
      // before it. Later, going from A to B runs B's activateCmdline first and then A's
      // deactivateCmdline.
      if (execCmdLine && group && group->FExecCmdLine) RunCommandLine(s.get(), "deactivateCmdline");
    }
  }
  // Set only after the loop, which still needs the old value to tell the first run from later
  // ones.
  if (execCmdLine && group) group->FExecCmdLine = true;
  return true;
}

bool TIFolder::ActivateProfiles(const std::wstring& profileName) {
  bool any = false;
  // The loop walks a copy, so a change to FFolders during the calls cannot upset it.
  auto folders = FFolders;
  // The call stands before "|| any" on purpose: the other way round, the first success would keep
  // the remaining folders from being visited.
  for (auto& f : folders) any = f->ActivateProfiles(profileName) || any;
  return any;
}

bool TIProfile::ActivateProfiles(const std::wstring& profileName) {
  // A match ends the descent here; folders inside this profile are not searched for the same name.
  if (SameNoCaseW(FName, profileName)) return Activate(true, true);
  return TIFolder::ActivateProfiles(profileName);
}

// ---------------------------------------------------------------- reset

bool TIProfileRoot::SwitchesLensMemories() const {
  auto device = dynamic_cast<TIDevice*>(FParent);
  if (!device || !device->Active() || !FindNoCaseA("beamer", device->GetDeviceType())) return false;
  if (!FindFolder(L"screenConfig", true)) return false;
  IStringValue* type = Str(device, "ipControlType", true);
  if (!type || type->GetValue() == L"na") return false;
  // A set, so that only different numbers count: profiles with 1, 1 and 2 give two memories and
  // true, while 3 and 3 give one and false.
  std::set<int32_t> memories;
  for (auto& f : FFolders) {
    if (f->Type_() != "profile") continue;
    IBooleanValue* set = Bool(f.get(), "setLensMem", true);
    IIntegerValue* number = Int(f.get(), "lensMemNum", true);
    if (set && set->GetValue() && number) memories.insert(number->GetValue());
  }
  return memories.size() >= 2;
}

// A screen configuration asks for its own lens memory before its subfolders are reset, so requests
// from below are queued after it.
void TIFolder::ResetProfiles() {
  if (ExecuteProfileActions && FID == "screenConfig")
    if (TIDevice* device = AsActiveDevice(FParent)) RequestLensMemory(this, device);
  auto folders = FFolders;
  for (auto& f : folders) f->ResetProfiles();
}

void TIProfileRoot::ResetProfiles() {
  ActivateAutoselect(true);
  TIProfile* first = nullptr;
  for (auto& f : FFolders)
    if ((first = dynamic_cast<TIProfile*>(f.get()))) break;
  IStringValue* rules = Str(this, "autoselectRules", false);
  // With autoselect rules and at least two lens memories in use, resetting to the first profile
  // could move the lens needlessly, so this case is handled apart.
  if (ExecuteProfileActions && rules && !rules->GetValue().empty() && SwitchesLensMemories()) {
    // Back to the profile the lens was last moved for, without moving it again.
    ZetPtr<IFolder> remembered;
    const std::string id = ReadLastLensMemoryProfile();
    if (!id.empty()) remembered = FindFolder(AnsiToWide(id), true);
    auto profile = dynamic_cast<TIProfile*>(remembered.get());
    // No stored id, an id not found under this group, or a folder that is no profile all end here
    // and fall back to the first profile.
    if (!profile) profile = first;
    // Switches the activeProfile values alone: no command line, no lens request, and the
    // remembered id stays as it is.
    if (profile) profile->Activate(false, false);
    return;
  }
  // The ordinary reset may request the profile's lens memory but runs no command line; a group
  // without profiles is left as it is.
  if (first) first->Activate(false, true);
}
