// The renderer settings as a tree of reference-counted folders and typed values, its binary
// export, the built-in schema with its defaults, and the folder templates.
//
// Every object handed out is its most derived kind: check Type_() and take the typed interface
// with ZetCast. A folder whose record names a known kind but could not be read is a plain
// "folder". A value whose record could not be read keeps its type text ("integer"...) while
// being an unknown value: IsKnown() is false and ZetCast answers null for it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zetRef.h"

class IFolder;
class IProfileRoot;
class IProfile;

class IValue : public IZetRef {
 public:
  virtual bool IsKnown() const = 0;
  virtual const std::string& ID() const = 0;
  virtual const std::string& Name() const = 0;
  virtual const std::string& Type_() const = 0;
  virtual const std::wstring& Help() const = 0;
  virtual std::wstring ValueAsText() const = 0;
  virtual bool AssignValue(IValue* value) = 0;
  virtual std::string Export() const = 0;  // the value record
};

class IStringValue : public virtual IValue {
 public:
  virtual const std::wstring& GetValue() const = 0;
  virtual const std::wstring& ValueRange() const = 0;
  virtual const std::wstring& NeutralValue() const = 0;
  virtual const std::wstring& DefaultValue() const = 0;
  virtual bool IsValidValue(const std::wstring& value) const = 0;
  virtual bool SetValue(const std::wstring& value) = 0;
  void SetValue_(const std::wstring& value) { SetValue(value); }
};

class IBinaryValue : public virtual IValue {
 public:
  virtual const std::string& GetValue() const = 0;
  virtual const std::string& NeutralValue() const = 0;
  virtual const std::string& DefaultValue() const = 0;
  virtual void SetValue(const std::string& value) = 0;
};

class IIntegerValue : public virtual IValue {
 public:
  virtual int32_t GetValue() const = 0;
  virtual const std::string& ValueRange() const = 0;
  virtual int32_t NeutralValue() const = 0;
  virtual int32_t DefaultValue() const = 0;
  virtual bool IsContinuousRange() const = 0;
  virtual bool IsValidValue(int32_t value) const = 0;
  virtual bool SetValue(int32_t value) = 0;
  void SetValue_(int32_t value) { SetValue(value); }
};

class IBooleanValue : public virtual IValue {
 public:
  virtual bool GetValue() const = 0;
  virtual int32_t NeutralValue() const = 0;
  virtual bool DefaultValue() const = 0;
  virtual void SetValue(bool value) = 0;
};

class IFolder : public IZetRef {
 public:
  virtual const std::string& GetID() const = 0;
  virtual const std::wstring& GetName() const = 0;
  virtual const std::string& Type_() const = 0;
  virtual const std::string& TabName() const = 0;
  virtual int32_t TabVersion() const = 0;
  virtual int32_t TabCompatible() const = 0;
  virtual const std::wstring& Help() const = 0;
  virtual bool Profileable() const = 0;
  virtual ZetPtr<IFolder> Parent() const = 0;
  virtual int32_t FolderCount() const = 0;
  virtual int32_t ValueCount() const = 0;
  virtual ZetPtr<IFolder> GetFolder(int32_t index) const = 0;  // null outside 0..count-1
  virtual ZetPtr<IValue> GetValue(int32_t index) const = 0;
  // Identifier or display name, case ignored; a recursive search enters only the active
  // profile of a profile group (every profile when none is active).
  virtual ZetPtr<IFolder> FindFolder(const std::wstring& idOrName, bool recursive) const = 0;
  virtual ZetPtr<IValue> FindValue(const std::string& idOrName, bool recursive) const = 0;
  // Identification folders go in front of all other subfolders.
  virtual bool AddFolder(const ZetPtr<IFolder>& folder) = 0;
  virtual bool InsertFolder(int32_t index, const ZetPtr<IFolder>& folder) = 0;
  // Exact identifier; the removed folder no longer has a parent.
  virtual bool DeleteFolder(const std::string& id) = 0;
  virtual std::string Export() const = 0;  // the folder record of the whole subtree
  virtual bool IsOpenCLNeeded() const = 0;
  // Moves the named direct subfolders into a new group with one profile; null when none exists.
  virtual ZetPtr<IProfileRoot> CreateProfileGroup(const std::vector<std::string>& folderIds,
                                                  const std::wstring& groupName,
                                                  const std::wstring& profileName) = 0;
  // Activates every profile below this folder with that display name (case ignored), with
  // command lines and lens memory; true when any activation succeeded.
  virtual bool ActivateProfiles(const std::wstring& profileName) = 0;
  // Evaluates the rules of every profile group below this folder against the playback facts
  // (three pairs of parallel lists, names in lower case); true when a profile was activated
  // that was inactive before. A faulty rule text selects nothing.
  virtual bool CheckProfiles(const std::vector<std::string>& numberNames,
                             const std::vector<std::string>& boolNames,
                             const std::vector<std::string>& stringNames,
                             const std::vector<double>& numberValues,
                             const std::vector<int32_t>& boolValues,
                             const std::vector<std::wstring>& stringValues) = 0;
  virtual bool IsInAProfile() const = 0;
  // Turns automatic selection back on and activates each group's first (or remembered) profile.
  virtual void ResetProfiles() = 0;
  virtual void SetID(const std::string& id) = 0;
  virtual void SetName(const std::wstring& name) = 0;
  virtual void SetParent(IFolder* parent) = 0;
};

class IDevice : public virtual IFolder {
 public:
  virtual const std::string& GetDeviceType() const = 0;
  // An own identification is active, or an active identification of a receiver beside this
  // device names it in "outputDevice".
  virtual bool Active() const = 0;
  virtual bool RenderTarget() const = 0;
  virtual void SetDeviceType(const std::string& deviceType) = 0;
};

// Named IIDFolder because the Windows headers already define IID.
class IIDFolder : public virtual IFolder {
 public:
  virtual const std::string& IdType() const = 0;
  virtual bool GetActive() const = 0;
  virtual void SetActive(bool active) = 0;
  virtual bool GetRenderTarget() const = 0;
  virtual void SetRenderTarget(bool renderTarget) = 0;
};

class IPC : public virtual IFolder {
 public:
  virtual const std::string& IP() const = 0;
  virtual const std::wstring& PcName() const = 0;
};

class IZet : public virtual IFolder {
 public:
  virtual int64_t Version() const = 0;
};

class IProfileRoot : public virtual IFolder {
 public:
  virtual bool IsAutoselectActive() const = 0;
  virtual bool ActivateAutoselect(bool autoselect) = 0;
  virtual ZetPtr<IProfile> AddProfile(const std::wstring& newName) = 0;  // default settings
  virtual bool DeleteProfile(const std::string& id) = 0;  // the last one dissolves the group
};

class IProfile : public virtual IFolder {
 public:
  virtual bool IsActive() const = 0;
  // Makes this profile the active one of its group. Command lines run and lens memories move
  // only while ExecuteProfileActions is on.
  virtual bool Activate(bool execCmdLine, bool activateLensMemory) = 0;
  virtual ZetPtr<IProfile> Copy(const std::wstring& newName) = 0;
  virtual bool Delete() = 0;
};

// A 64-bit fingerprint of the folder's export (Export()): equal exports give equal prints, and
// two different ones the same print only by a chance of one in 2^64. Each folder keeps its print
// until something in it changes, so that the print of a large tree after an edit costs about
// the edited folder and the folders above it, not the whole export.
uint64_t ExportFingerprint(IFolder* folder);

// Binary form. Untrusted input: a damaged record gives null, never a partial tree.
ZetPtr<IValue> ImportValue(const std::string& record);
ZetPtr<IFolder> ImportFolder(const std::string& record, IFolder* parent);

// Schema text and templates. position is 1-based and moves past what was read.
void ParseSettingsText(const std::wstring& textName, const std::wstring& text, int& position,
                       ZetPtr<IFolder>& folder, IFolder* parent);
const std::wstring& SettingsSchemaText();
void CreateDefaultSettings(ZetPtr<IFolder>& root);
void NewSettingsId(std::string& id);
// The name is made unique among the devices' names; the folder is not added to devices.
void NewDeviceFolder(IFolder* devices, const std::string& id, const std::string& deviceType,
                     const std::wstring& name, ZetPtr<IFolder>& folder);
void NewIdFolder(const std::string& id, const std::string& idType, const std::wstring& name,
                 ZetPtr<IFolder>& folder);
void NewProfileRootFolder(const std::string& id, const std::wstring& name, ZetPtr<IFolder>& folder);
void NewProfileFolder(const std::string& id, const std::wstring& name, ZetPtr<IFolder>& folder);
void NameIdentificationFolders(IFolder* root);
// exportData is a settings blob without its 16-byte header; root is null when it does not import.
void LoadSettings(const std::string& exportData, bool merge, ZetPtr<IFolder>& root);
bool MergeSettings(IFolder* imported, IFolder* target);

// Process-wide: whether profile activation runs the profiles' command lines, asks the projector
// for lens memories and remembers the lens-memory profile. Off at start; Theatrix leaves it off.
extern std::atomic<bool> ExecuteProfileActions;

// Display discovery fills a fresh default tree with the attached displays; it hooks in here.
using TUpdateDisplayDevices = void (*)(IFolder* root);
void SetUpdateDisplayDevices(TUpdateDisplayDevices update);
