// The crash settings: each module that carries the crash library ships them as the form-stream
// resource RT_RCDATA "TFAULTLINE". They are read into one record per module in a list that every
// copy of the library in the process shares; lookups fall back from the module's own values to
// the library module's values to the built-in defaults. Every setting is one row of
// flSettingsTable.inc, which yields the default rows and the named getters and setters.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "flLists.h"
#include "zetRef.h"

enum TFLButton : uint32_t {
  bSendBugReport, bSaveBugReport, bPrintBugReport, bShowBugReport, bContinueApplication, bRestartApplication,
  bCloseApplication
};
enum TFLDupDef : uint32_t { ddExceptAddrIdentical, ddCrashStackIdentical, ddAllStacksIdentical };
enum TFLShowSetting : uint32_t { ssFullBox, ssAssistant, ssDetailBox, ssSimpleBox, ssNothing };
enum TPropertyType : uint8_t { ptString = 0, ptInteger = 1, ptBoolean = 2, ptBinary = 3 };

// ---- the table ----

enum class TFLKind : uint8_t { B, I, T, A };
enum class TFLAccess : uint8_t { GS, G, N };

struct TFLSettingRow {
  const char* operation;
  const char* key;
  TFLKind kind;
  const char* def;      // nullptr: no default row
  const char* program;  // nullptr: as the default
  TFLAccess access;
};

inline constexpr TFLSettingRow kFLSettingsTable[] = {
#define FL_SETTING(op, key, kind, type, def, prog, access) {#op, key, TFLKind::kind, def, prog, TFLAccess::access},
#include "flSettingsTable.inc"
#undef FL_SETTING
};

// ---- records shared by the library copies of one process ----

#pragma pack(push, 1)
struct TFLProperty {
  char* name;  // LocalAlloc'd, NUL-terminated
  uint8_t typ;  // TPropertyType
  uint8_t vBool;
  int32_t vInt;
  void* vStr;  // shared text, nullptr for an empty text
};
#pragma pack(pop)

struct TFLSettingsModule {
  int32_t refCount;
  HMODULE module;
  int32_t propCap;
  int32_t propCount;
  TFLProperty* props;
  TFLSettingsModule* next;
};

struct TFLSettingsBuf {
  int32_t refCount;
  HANDLE mapping;
  CRITICAL_SECTION section;
  TFLSettingsModule* first;
  uintptr_t magic;  // kFLSettingsBufMagic: an address read from the mapping must lead here
};

#if defined(__x86_64__)
static_assert(sizeof(TFLProperty) == 22 && sizeof(TFLSettingsModule) == 40 && sizeof(TFLSettingsBuf) == 72,
              "the settings records are shared by every library copy of the process");
#else
static_assert(sizeof(TFLProperty) == 14 && sizeof(TFLSettingsModule) == 24 && sizeof(TFLSettingsBuf) == 40,
              "the settings records are shared by every library copy of the process");
#endif

inline constexpr uint32_t kFLSettingsBufMagic = 0x53424c46;  // "FLBS"

// ---- the store ----

// Parses a settings form stream. Every read stays inside the given bytes: a truncated entry ends
// the list with the rows before it kept. An unknown value type shows "Internal error: Invalid
// settings resource ($<type>)." and ends the list the same way. A wrong header gives no rows.
TFLProperty* ParseSettingsStream(const void* data, size_t size, int32_t& propCap, int32_t& propCount);
int32_t AddSettingsProperty(int32_t& propCap, int32_t& propCount, TFLProperty*& props, const std::wstring& wide,
                            const std::string& ansi, int32_t vInt, bool vBool, TPropertyType typ,
                            const std::string& name);
int32_t LookupSettingsProperty(int32_t count, const TFLProperty* props, const char* name);
void FreeProps(TFLProperty*& props, int32_t& propCap, int32_t& propCount);
HRSRC FindSettingsResource(HMODULE module);

// "FaultlineSettingsBuf2$<pid>" and "FaultlineSettingsMtx$<pid>".
std::wstring SettingsBufName(DWORD processId);
std::wstring SettingsMutexName(DWORD processId);
// Whether this copy of the library shares the process's list through the named mapping (false
// when it runs on a private list because the name was taken by something it cannot trust).
bool SettingsBufferShared();

// The password scramble of the settings resource, keyed by server and account. It hides a
// password from a casual look at the program file; it does not protect it.
std::wstring ScramblePassword(const std::wstring& plain, const std::wstring& account, const std::string& server);
std::wstring UnscramblePassword(const std::wstring& stored, const std::wstring& account, const std::string& server);

// ---- interfaces ----

// IZetRef is a virtual base: the exception object is its own settings and also the report that
// delivery works on, with one reference count.
class IFLSettings : public virtual IZetRef {
 public:
  virtual HMODULE Module() = 0;

  virtual bool GetPropBool(const char* name) = 0;
  virtual int32_t GetPropInt(const char* name) = 0;
  virtual std::wstring GetPropStr(const char* name) = 0;
  uint32_t GetPropDw(const char* name) { return static_cast<uint32_t>(GetPropInt(name)); }
  virtual bool SetPropBool(const char* name, bool value) = 0;
  virtual bool SetPropInt(const char* name, int32_t value) = 0;
  virtual bool SetPropStr(const char* name, const std::wstring& value) = 0;
  bool SetPropDw(const char* name, uint32_t value) { return SetPropInt(name, static_cast<int32_t>(value)); }

  virtual ZetPtr<IFLFields> GetAdditionalFields() = 0;
  virtual ZetPtr<IFLAttachments> GetAdditionalAttachments() = 0;
  virtual bool GetPluginEnabled(const std::wstring& name) = 0;
  virtual void SetPluginEnabled(const std::wstring& name, bool enabled) = 0;
  virtual std::wstring VersionVar() = 0;
  // The definition "name|title|form|form..." of the assistant with that name (case ignored),
  // the screenshot form dropped when no screenshot is taken; empty when there is none.
  virtual std::wstring GetAssistantDef(const std::wstring& name) = 0;

  // Named accessors, one pair per row of the table.
#define FL_GET_B(op, key, type) type Get##op() { return GetPropBool(key); }
#define FL_GET_I(op, key, type) type Get##op() { return static_cast<type>(GetPropInt(key)); }
#define FL_GET_T(op, key, type) type Get##op() { return GetPropStr(key); }
#define FL_GET_A(op, key, type) type Get##op() { return TextToAnsi(GetPropStr(key)); }
#define FL_SET_B(op, key, type) bool Set##op(type v) { return SetPropBool(key, v); }
#define FL_SET_I(op, key, type) bool Set##op(type v) { return SetPropInt(key, static_cast<int32_t>(v)); }
#define FL_SET_T(op, key, type) bool Set##op(const type& v) { return SetPropStr(key, v); }
#define FL_SET_A(op, key, type) bool Set##op(const type& v) { return SetPropStr(key, AnsiToText(v)); }
#define FL_ACCESS_GS(op, key, kind, type) FL_GET_##kind(op, key, type) FL_SET_##kind(op, key, type)
#define FL_ACCESS_G(op, key, kind, type) FL_GET_##kind(op, key, type)
#define FL_ACCESS_N(op, key, kind, type)
#define FL_SETTING(op, key, kind, type, def, prog, access) FL_ACCESS_##access(op, key, kind, type)
#include "flSettingsTable.inc"
#undef FL_SETTING
#undef FL_ACCESS_N
#undef FL_ACCESS_G
#undef FL_ACCESS_GS
#undef FL_SET_A
#undef FL_SET_T
#undef FL_SET_I
#undef FL_SET_B
#undef FL_GET_A
#undef FL_GET_T
#undef FL_GET_I
#undef FL_GET_B

 protected:
  static std::string TextToAnsi(const std::wstring& text);
  static std::wstring AnsiToText(const std::string& text);
};

class IFLModuleSettings : public IFLSettings {
 public:
  virtual bool IsValid() = 0;
  bool LinkInSettings() { return !GetPropBool("NoSettings"); }
  bool LinkInMapFile() { return GetPropStr("MinDebugInfo").empty(); }
  bool CrashOnOverrun() { return GetPropBool("CrashOnBuffer") && !GetPropBool("CrashOnUnderrun"); }
  bool CrashOnUnderrun() { return GetPropBool("CrashOnBuffer") && GetPropBool("CrashOnUnderrun"); }
  virtual void Reload() = 0;
};

class TIFLSettings : public IFLModuleSettings {
 public:
  TIFLSettings(HMODULE module, bool bindNow);
  ~TIFLSettings() override;

  HMODULE Module() override { return module_; }
  bool IsValid() override { return valid_; }
  bool GetPropBool(const char* name) override;
  int32_t GetPropInt(const char* name) override;
  std::wstring GetPropStr(const char* name) override;
  bool SetPropBool(const char* name, bool value) override;
  bool SetPropInt(const char* name, int32_t value) override;
  bool SetPropStr(const char* name, const std::wstring& value) override;
  ZetPtr<IFLFields> GetAdditionalFields() override;
  ZetPtr<IFLAttachments> GetAdditionalAttachments() override;
  bool GetPluginEnabled(const std::wstring& name) override;
  void SetPluginEnabled(const std::wstring& name, bool enabled) override;
  std::wstring VersionVar() override { return versionVar_; }
  std::wstring GetAssistantDef(const std::wstring& name) override;
  void Reload() override;

  // The row of a name: the module's own (added when missing and addIfMissing), else the
  // default row when allowed. Called with the list's lock held (see LockList).
  virtual TFLProperty* FindProp(const char* name, bool allowDefault, bool addIfMissing, TPropertyType type);

  // What was typed into this object's assistants, for the next one (crash/dialogs/flAssistants); nil
  // until the first assistant ended.
  ZetPtr<IFLFieldsEx>& FormCache() { return formCache_; }

 protected:
  // The exception object expands the report variables with its own class, message and
  // details; a plain settings object leaves them standing for themselves.
  virtual void ExpandTexts(std::wstring& text, bool keepExceptionVars);
  // The exception object answers whether its screenshot is switched off.
  virtual bool ScreenShotOff() { return false; }

  // The exception object points settings_ to a private store of its own.
  bool valid_ = false;
  HMODULE module_ = nullptr;
  TFLSettingsModule* settings_ = nullptr;
  std::wstring versionVar_;
  ZetPtr<IFLAttachmentsEx> addAttachs_;
  ZetPtr<IFLFieldsEx> addFields_;
  ZetPtr<IFLFieldsEx> formCache_;

 private:
  ZetPtr<IFLModuleSettings> FallBack();
  template <class F>
  bool Write(const char* name, TPropertyType type, F write);
};

// The settings that crash handling made at start for the library's own module; getters of other
// modules fall back to them. Start-up sets them, shutdown clears them.
void SetMainModuleSettings(const ZetPtr<IFLModuleSettings>& settings);
ZetPtr<IFLModuleSettings> MainModuleSettings();
// Called after each change of a text setting (and each reload) of any module's settings, on the
// thread that made it and outside the settings' lock: a reader that keeps a copy of one (the crash
// engine keeps the bug report file's for a stack overflow's record) takes it again there, on a
// thread of the program's own choosing, never on one that may meet a fault inside the heap.
// nullptr: none.
void SetTextSettingsObserver(void (*observer)());

// Module 0 means the program. Answers linked settings where the module has none of its own or
// asks for them.
ZetPtr<IFLModuleSettings> ModuleSettingsOf(HMODULE module);
ZetPtr<IFLModuleSettings> FindLinkedSettings();
ZetPtr<IFLModuleSettings> SettingsOfAddress(const void* address);
ZetPtr<IFLModuleSettings> CallerSettings();
// The settings of the code level frames above the caller.
ZetPtr<IFLModuleSettings> CallerSettingsEx(int level);

// The version text that a module's VersionVar setting points to; empty without one.
std::wstring ModuleVersionVarText(HMODULE module);

// Unlinks a module's record from the shared list (shutdown of that module's library copy).
void UnlistModuleSettings(HMODULE module);
