// The classes behind settingsIntf's interfaces, shared by the unit's rooms and by tests that
// build values and folders directly.
#pragma once
#include <string_view>

#include "settingsIntf.h"
#include "zetStrings.h"

class TSettingsWriter;
class TIFolder;

// ---------------------------------------------------------------- values

class TIValue : public virtual IValue {
 public:
  bool IsKnown() const override { return FKnown; }
  const std::string& ID() const override { return FID; }
  const std::string& Name() const override { return FName; }
  const std::string& Type_() const override { return FType; }
  const std::wstring& Help() const override { return FHelp; }
  const std::string& Reserved() const { return FReserved; }
  std::string Export() const override;
  virtual bool ImportProps(std::string_view data) = 0;
  std::string ExportProps() const;
  void WriteRecord(TSettingsWriter& w) const;

 protected:
  TIValue(bool known, std::string type_, std::string id, std::string name, std::wstring help,
          std::string reserved);
  virtual void WriteProps(TSettingsWriter& w) const = 0;
  // After a change of what the record holds: the holding folders' fingerprints are out of date.
  void Changed();

  friend class TIFolder;
  TIFolder* FOwner = nullptr;  // the folder that holds this value; not counted

  bool FKnown;
  std::string FID, FName, FType;
  std::wstring FHelp;
  std::string FReserved;
};

// A value of a type this program does not know (or whose record it could not read): kept as
// read so that the export gives it back unchanged.
class TIUnknownValue final : public TIValue {
 public:
  TIUnknownValue(std::string type_, std::string id, std::string name, std::wstring help,
                 std::string reserved);
  std::wstring ValueAsText() const override { return FAsText; }
  bool AssignValue(IValue*) override { return true; }
  bool ImportProps(std::string_view data) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  std::wstring FAsText;
  std::string FProps;
};

class TIStringValue final : public TIValue, public IStringValue {
 public:
  TIStringValue(std::string id, std::string name, std::wstring help, std::string reserved,
                std::wstring value, std::wstring range, std::wstring neutral, std::wstring default_);
  std::wstring ValueAsText() const override { return FValue; }
  bool AssignValue(IValue* value) override;
  bool ImportProps(std::string_view data) override;
  const std::wstring& GetValue() const override { return FValue; }
  const std::wstring& ValueRange() const override { return FRange; }
  const std::wstring& NeutralValue() const override { return FNeutral; }
  const std::wstring& DefaultValue() const override { return FDefault; }
  bool IsValidValue(const std::wstring& value) const override;
  bool SetValue(const std::wstring& value) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  std::wstring FValue, FRange, FNeutral, FDefault;
};

class TIBinaryValue final : public TIValue, public IBinaryValue {
 public:
  TIBinaryValue(std::string id, std::string name, std::wstring help, std::string reserved,
                std::string value, std::string neutral, std::string default_);
  std::wstring ValueAsText() const override { return std::wstring(); }
  bool AssignValue(IValue* value) override;
  bool ImportProps(std::string_view data) override;
  const std::string& GetValue() const override { return FValue; }
  const std::string& NeutralValue() const override { return FNeutral; }
  const std::string& DefaultValue() const override { return FDefault; }
  void SetValue(const std::string& value) override {
    FValue = value;
    Changed();
  }

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  std::string FValue, FNeutral, FDefault;
};

class TIIntegerValue final : public TIValue, public IIntegerValue {
 public:
  TIIntegerValue(std::string id, std::string name, std::wstring help, std::string reserved,
                 int32_t value, std::string range, int32_t neutral, int32_t default_);
  std::wstring ValueAsText() const override;
  bool AssignValue(IValue* value) override;
  bool ImportProps(std::string_view data) override;
  int32_t GetValue() const override { return FValue; }
  const std::string& ValueRange() const override { return FRange; }
  int32_t NeutralValue() const override { return FNeutral; }
  int32_t DefaultValue() const override { return FDefault; }
  bool IsContinuousRange() const override;
  bool IsValidValue(int32_t value) const override;
  bool SetValue(int32_t value) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  int32_t FValue;
  std::string FRange;
  int32_t FNeutral, FDefault;
};

class TIBooleanValue final : public TIValue, public IBooleanValue {
 public:
  TIBooleanValue(std::string id, std::string name, std::wstring help, std::string reserved,
                 bool value, int32_t neutral, bool default_);
  std::wstring ValueAsText() const override { return FValue ? L"+" : L"-"; }
  bool AssignValue(IValue* value) override;
  bool ImportProps(std::string_view data) override;
  bool GetValue() const override { return FValue; }
  int32_t NeutralValue() const override { return FNeutral; }
  bool DefaultValue() const override { return FDefault; }
  void SetValue(bool value) override {
    FValue = value;
    Changed();
  }

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  bool FValue;
  int32_t FNeutral;
  bool FDefault;
};

// ---------------------------------------------------------------- folders

class TIFolder : public virtual IFolder {
 public:
  ~TIFolder() override;
  const std::string& GetID() const override { return FID; }
  const std::wstring& GetName() const override { return FName; }
  const std::string& Type_() const override { return FType; }
  const std::string& TabName() const override { return FTabName; }
  int32_t TabVersion() const override { return FTabVersion; }
  int32_t TabCompatible() const override { return FTabCompatible; }
  const std::wstring& Help() const override { return FHelp; }
  bool Profileable() const override { return FProfileable; }
  const std::string& Reserved() const { return FReserved; }
  ZetPtr<IFolder> Parent() const override { return ZetPtr<IFolder>(FParent); }
  int32_t FolderCount() const override { return int32_t(FFolders.size()); }
  int32_t ValueCount() const override { return int32_t(FValues.size()); }
  ZetPtr<IFolder> GetFolder(int32_t index) const override;
  ZetPtr<IValue> GetValue(int32_t index) const override;
  ZetPtr<IFolder> FindFolder(const std::wstring& idOrName, bool recursive) const override;
  ZetPtr<IValue> FindValue(const std::string& idOrName, bool recursive) const override;
  bool AddFolder(const ZetPtr<IFolder>& folder) override;
  bool InsertFolder(int32_t index, const ZetPtr<IFolder>& folder) override;
  bool DeleteFolder(const std::string& id) override;
  std::string Export() const override;
  bool IsOpenCLNeeded() const override { return false; }
  ZetPtr<IProfileRoot> CreateProfileGroup(const std::vector<std::string>& folderIds,
                                          const std::wstring& groupName,
                                          const std::wstring& profileName) override;
  bool ActivateProfiles(const std::wstring& profileName) override;
  bool CheckProfiles(const std::vector<std::string>& numberNames,
                     const std::vector<std::string>& boolNames,
                     const std::vector<std::string>& stringNames,
                     const std::vector<double>& numberValues, const std::vector<int32_t>& boolValues,
                     const std::vector<std::wstring>& stringValues) override;
  bool IsInAProfile() const override;
  void ResetProfiles() override;
  void SetID(const std::string& id) override;
  void SetName(const std::wstring& name) override {
    FName = name;
    Changed();
  }
  void SetParent(IFolder* parent) override;

  bool AddValue(const ZetPtr<IValue>& value);  // always true
  // The type text the record is written with; differs from Type_() only for a plain folder
  // that stands in for a record of a known kind this program could not read.
  virtual const std::string& RecordType() const { return FType; }
  virtual bool ImportProps(std::string_view data) = 0;
  std::string ExportProps() const;
  // The record of this subtree; devices are left out of a "devices" folder when asked.
  void WriteRecord(TSettingsWriter& w, bool dontSaveDisplays) const;
  // ExportFingerprint's print of this subtree, kept until something in it changes.
  uint64_t Fingerprint(bool dontSaveDisplays) const;
  // After a change of what this folder's record holds: its print and those above it go.
  void Changed();
  TIFolder* ParentFolder() const { return FParent; }
  const std::vector<ZetPtr<TIFolder>>& Folders() const { return FFolders; }
  const std::vector<ZetPtr<TIValue>>& Values() const { return FValues; }

 protected:
  TIFolder(std::string type_, std::string id, std::wstring name, std::string tabName,
           int32_t tabVersion, int32_t tabCompatible, std::wstring help, std::string reserved,
           IFolder* parent);
  virtual void WriteProps(TSettingsWriter& w) const = 0;

  std::string FID;
  std::wstring FIDW;  // FID widened once, for the caseless search
  std::wstring FName;
  std::string FType, FTabName;
  int32_t FTabVersion, FTabCompatible;
  std::wstring FHelp;
  bool FProfileable;
  std::string FReserved;
  TIFolder* FParent;  // not counted; cleared when this folder leaves its parent
  std::vector<ZetPtr<TIFolder>> FFolders;
  std::vector<ZetPtr<TIValue>> FValues;

 private:
  // The record up to its subfolders: kind, names, properties and the two counts.
  void WriteHead(TSettingsWriter& w, bool skipFolders) const;
  // The kept fingerprint and the dontSaveDisplays it was taken with; -1: none kept. A folder
  // that keeps one has every folder below it keep one too.
  mutable uint64_t FPrint = 0;
  mutable int8_t FPrintFor = -1;

  TIFolder* FindFolderImpl(const std::wstring& key, bool recursive) const;
  TIValue* FindValueImpl(const std::string& key, bool recursive) const;
  const TIFolder* ActiveProfile() const;
  bool AcceptsChild(TIFolder* child) const;
  void Adopt(TIFolder* child);
};

// A plain folder, and also the keeper of any record it cannot read: the type text and the
// property record stay as read so that the export writes them back unchanged. A record of a
// known kind ("device", "id"...) whose property record could not be read answers Type_()
// "folder", because callers that see "device" take the folder for an IDevice; it keeps the
// kind only as its record type.
class TISimpleFolder final : public TIFolder {
 public:
  TISimpleFolder(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
                 int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
                 std::string type_ = "folder", std::string recordType = "");
  const std::string& RecordType() const override {
    return FRecordType.empty() ? FType : FRecordType;
  }
  bool ImportProps(std::string_view data) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  std::string FProps;
  std::string FRecordType;
};

class TIDevice final : public TIFolder, public IDevice {
 public:
  TIDevice(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
           int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
           std::string deviceType);
  const std::string& GetDeviceType() const override { return FDeviceType; }
  bool Active() const override;
  bool RenderTarget() const override;
  void SetDeviceType(const std::string& deviceType) override {
    FDeviceType = deviceType;
    Changed();
  }
  bool ImportProps(std::string_view data) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  bool Flag(bool renderTarget) const;
  std::string FDeviceType;
};

class TIID final : public TIFolder, public IIDFolder {
 public:
  TIID(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
       int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
       std::string idType, bool active, bool renderTarget);
  const std::string& IdType() const override { return FIdType; }
  bool GetActive() const override { return FActive; }
  void SetActive(bool active) override {
    FActive = active;
    Changed();
  }
  bool GetRenderTarget() const override { return FRenderTarget; }
  void SetRenderTarget(bool renderTarget) override {
    FRenderTarget = renderTarget;
    Changed();
  }
  bool ImportProps(std::string_view data) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  std::string FIdType;
  bool FActive, FRenderTarget;
};

class TIPC final : public TIFolder, public IPC {
 public:
  TIPC(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
       int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
       std::string ip, std::wstring pcName);
  const std::string& IP() const override { return FIP; }
  const std::wstring& PcName() const override { return FPcName; }
  bool ImportProps(std::string_view data) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  std::string FIP;
  std::wstring FPcName;
};

class TIZet final : public TIFolder, public IZet {
 public:
  TIZet(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
        int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
        int64_t version);
  int64_t Version() const override { return FVersion; }
  bool ImportProps(std::string_view data) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;

 private:
  int64_t FVersion;
};

class TIProfileRoot final : public TIFolder, public IProfileRoot {
 public:
  TIProfileRoot(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
                int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent);
  bool IsAutoselectActive() const override;
  bool ActivateAutoselect(bool autoselect) override;
  ZetPtr<IProfile> AddProfile(const std::wstring& newName) override;
  bool DeleteProfile(const std::string& id) override;
  bool CheckProfiles(const std::vector<std::string>& numberNames,
                     const std::vector<std::string>& boolNames,
                     const std::vector<std::string>& stringNames,
                     const std::vector<double>& numberValues, const std::vector<int32_t>& boolValues,
                     const std::vector<std::wstring>& stringValues) override;
  void ResetProfiles() override;
  bool ImportProps(std::string_view data) override;
  // Whether this group sits in an active projector under IP control with a screen
  // configuration, and its profiles move the lens to at least two different memories: then the
  // rules wait for black bar detection and a reset goes back to the remembered profile.
  bool SwitchesLensMemories() const;

  bool FBlackBarDetectionComplete = false;  // run-time state, never exported
  bool FExecCmdLine = false;

 protected:
  void WriteProps(TSettingsWriter& w) const override;
};

class TIProfile final : public TIFolder, public IProfile {
 public:
  TIProfile(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
            int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent);
  bool IsActive() const override;
  bool Activate(bool execCmdLine, bool activateLensMemory) override;
  ZetPtr<IProfile> Copy(const std::wstring& newName) override;
  bool Delete() override;
  bool ActivateProfiles(const std::wstring& profileName) override;
  bool ImportProps(std::string_view data) override;

 protected:
  void WriteProps(TSettingsWriter& w) const override;
};

// ---------------------------------------------------------------- unit internals

// Whether a marker file of that name lies in the folder of the program file.
bool FileBesideProgram(const wchar_t* name);
// Whether the "dontSaveDisplays" marker lies beside the program; tests may swap the lookup.
using TMarkerLookup = bool (*)();
bool DontSaveDisplaysMarker();
void SetDontSaveDisplaysLookup(TMarkerLookup lookup);  // null restores the file lookup

// Deepest folder nesting an import accepts; a blob from the LAN must not exhaust the stack.
constexpr int kMaxImportDepth = 64;

TIFolder* AsFolder(IFolder* f);
TIValue* AsValue(IValue* v);
bool IsProfileableId(const std::string& id);
TUpdateDisplayDevices UpdateDisplayDevicesHook();

// The generated schema and template texts (settingsSchemaText.cpp).
extern const wchar_t kSchemaText[];
extern const wchar_t kDisplayFoldersText[];
extern const wchar_t kEdidIdValuesText[];
extern const wchar_t kIdIdValuesText[];
extern const wchar_t kProfileRootValuesText[];
extern const wchar_t kProfileValuesText[];

// Starts a profile's command line as it is stored: the whole text is the command line, run
// hidden, not through a shell. Tests may swap the starter.
using TCommandLineStarter = void (*)(const std::wstring& commandLine);
void StartProfileCommandLine(const std::wstring& commandLine);
void SetCommandLineStarter(TCommandLineStarter starter);  // null restores CreateProcess

// HKEY_CURRENT_USER Software\pelmor\Ravelo LastLensMemoryProfile.
std::string ReadLastLensMemoryProfile();
void WriteLastLensMemoryProfile(const std::string& profileId);

// A fresh default tree with the attached displays, as profile operations need it.
ZetPtr<IFolder> FreshDefaultTree();
