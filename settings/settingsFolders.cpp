// Settings folders: the kinds, the subfolder order, search and device activity.
#include <algorithm>
#include <array>

#include "settingsClasses.h"


namespace {

// Change the count together with the list: with too few names the array ends in null pointers,
// which IsProfileableId would then compare as text.
constexpr std::array<const char*, 20> kProfileableIds = {
    "deinterlacing", "artifactRemoval", "enhancements", "zoomControl", "chromaUp",
    "imageDoubling", "lumaUp",          "lumaDown",     "upRefine",    "basicRendering",
    "3dSettings",    "smoothMotion",    "dithering",    "tradeQuality", "properties",
    "calibration",   "displayModes",    "colorGamma",   "hdr",         "screenConfig"};

bool IsIdKind(const TIFolder* f) { return f->Type_() == "id"; }

}  // namespace

// Exact match, case included, unlike the searches by id or name further down.
bool IsProfileableId(const std::string& id) {
  for (const char* p : kProfileableIds)
    if (id == p) return true;
  return false;
}

// Gives null both for null and for an IFolder that is not a TIFolder, so callers need only one
// test.
TIFolder* AsFolder(IFolder* f) { return dynamic_cast<TIFolder*>(f); }

// Sets the link to the parent only. The parent does not list the new folder until AddFolder or
// InsertFolder is called.
TIFolder::TIFolder(std::string type_, std::string id, std::wstring name, std::string tabName,
                   int32_t tabVersion, int32_t tabCompatible, std::wstring help,
                   std::string reserved, IFolder* parent)
    : FName(std::move(name)),
      FType(std::move(type_)),
      FTabName(std::move(tabName)),
      FTabVersion(tabVersion),
      FTabCompatible(tabCompatible),
      FHelp(std::move(help)),
      FReserved(std::move(reserved)),
      FParent(AsFolder(parent)) {
  // SetID comes before the profileable test, which reads FID; until then FID is empty.
  SetID(id);
  FProfileable = IsProfileableId(FID);
}

// Children and values that outlive this folder (held elsewhere) must not point at freed memory.
TIFolder::~TIFolder() {
  for (auto& f : FFolders)
    if (f->FParent == this) f->FParent = nullptr;
  for (auto& v : FValues)
    if (v->FOwner == this) v->FOwner = nullptr;
}

// Every folder above one without a print has none either, so the walk up ends at the first.
void TIFolder::Changed() {
  // After an edit in root/a/b, the prints of b, a and root are gone; a second edit there stops at
  // b at once. This holds only if a folder never keeps a print while one below it has none.
  for (TIFolder* f = this; f && f->FPrintFor >= 0; f = f->FParent) f->FPrintFor = -1;
}

void TIValue::Changed() {
  // A value outside any folder has no print to reset.
  if (FOwner) FOwner->Changed();
}

// FID and its wide twin FIDW must change together: DeleteFolder compares the first, FindFolderImpl
// and TIDevice::Flag the second.
void TIFolder::SetID(const std::string& id) {
  FID = id;
  FIDW = AnsiToWide(id);
  Changed();
}

// Changes the link and resets the prints on both sides, but neither folder's list of children.
void TIFolder::SetParent(IFolder* parent) {
  if (FParent) FParent->Changed();
  FParent = AsFolder(parent);
  if (FParent) FParent->Changed();
}

bool TIFolder::AddValue(const ZetPtr<IValue>& value) {
  if (auto v = AsValue(value.get())) {
    FValues.emplace_back(v);
    // The owner link is what lets a later change of the value reach this folder's print.
    v->FOwner = this;
    Changed();
  }
  // True even when the value was null or of a foreign kind and nothing was added.
  return true;
}

ZetPtr<IFolder> TIFolder::GetFolder(int32_t index) const {
  if (index < 0 || index >= FolderCount()) return nullptr;
  return ZetPtr<IFolder>(FFolders[size_t(index)]);
}

ZetPtr<IValue> TIFolder::GetValue(int32_t index) const {
  if (index < 0 || index >= ValueCount()) return nullptr;
  return ZetPtr<IValue>(FValues[size_t(index)]);
}

// Below a profile root, a recursive search looks into the active profile only, when there is one.
const TIFolder* TIFolder::ActiveProfile() const {
  if (FType != "profileRoot") return nullptr;
  // Should several profiles be active, the first in folder order counts.
  for (auto& f : FFolders) {
    auto p = dynamic_cast<TIProfile*>(f.get());
    if (p && p->IsActive()) return p;
  }
  return nullptr;
}

// All direct children are tried before any is entered, so a match at this level wins over a deeper
// one, even one inside an earlier child. Below that the search goes depth first.
TIFolder* TIFolder::FindFolderImpl(const std::wstring& key, bool recursive) const {
  for (auto& f : FFolders)
    if (SameNoCaseW(f->FIDW, key) || SameNoCaseW(f->FName, key)) return f.get();
  if (!recursive) return nullptr;
  // The profiles themselves were tried above, so an inactive one can still be found by its name;
  // only its contents stay hidden.
  if (const TIFolder* profile = ActiveProfile()) return profile->FindFolderImpl(key, true);
  for (auto& f : FFolders)
    if (auto r = f->FindFolderImpl(key, true)) return r;
  return nullptr;
}

// Works like FindFolderImpl: own values first, then the active profile alone, or every subfolder
// when there is none.
TIValue* TIFolder::FindValueImpl(const std::string& key, bool recursive) const {
  for (auto& v : FValues)
    if (SameNoCaseA(v->ID(), key) || SameNoCaseA(v->Name(), key)) return v.get();
  if (!recursive) return nullptr;
  if (const TIFolder* profile = ActiveProfile()) return profile->FindValueImpl(key, true);
  for (auto& f : FFolders)
    if (auto r = f->FindValueImpl(key, true)) return r;
  return nullptr;
}

ZetPtr<IFolder> TIFolder::FindFolder(const std::wstring& idOrName, bool recursive) const {
  if (idOrName.empty()) return nullptr;
  return ZetPtr<IFolder>(FindFolderImpl(idOrName, recursive));
}

ZetPtr<IValue> TIFolder::FindValue(const std::string& idOrName, bool recursive) const {
  return ZetPtr<IValue>(FindValueImpl(idOrName, recursive));
}

// A folder may not become its own descendant: the tree would own itself and never be freed,
// and every recursive walk would run forever.
bool TIFolder::AcceptsChild(TIFolder* child) const {
  if (!child) return false;
  // The walk starts at this folder itself, so adding a folder to itself is refused as well.
  for (const TIFolder* p = this; p; p = p->FParent)
    if (p == child) return false;
  return true;
}

// A child taken from another folder without being deleted there leaves that folder's print too.
void TIFolder::Adopt(TIFolder* child) {
  // This resets the print of the former parent but leaves the child in its list; taking it out
  // there is up to the caller.
  if (child->FParent && child->FParent != this) child->FParent->Changed();
  child->FParent = this;
  Changed();
}

bool TIFolder::AddFolder(const ZetPtr<IFolder>& folder) {
  TIFolder* f = AsFolder(folder.get());
  if (!AcceptsChild(f)) return false;
  if (IsIdKind(f)) {
    // Finds the first child that is not an identification. With children id1, id2, properties, a
    // new id3 lands between id2 and properties, so identifications keep the order they were added
    // in. When there is no other kind, this is the end.
    auto at = std::find_if(FFolders.begin(), FFolders.end(),
                           [](const ZetPtr<TIFolder>& x) { return !IsIdKind(x.get()); });
    FFolders.emplace(at, f);
  } else {
    FFolders.emplace_back(f);
  }
  Adopt(f);
  return true;
}

bool TIFolder::InsertFolder(int32_t index, const ZetPtr<IFolder>& folder) {
  TIFolder* f = AsFolder(folder.get());
  // An index equal to the count is allowed and appends. Nothing here keeps identifications in
  // front; the caller's index decides.
  if (!AcceptsChild(f) || index < 0 || index > FolderCount()) return false;
  FFolders.emplace(FFolders.begin() + index, f);
  Adopt(f);
  return true;
}

bool TIFolder::DeleteFolder(const std::string& id) {
  auto it = std::find_if(FFolders.begin(), FFolders.end(),
                         [&](const ZetPtr<TIFolder>& f) { return f->FID == id; });
  if (it == FFolders.end()) return false;
  // This reference keeps the folder alive past the erase; without it, the list might have held the
  // last one and the next line would touch freed memory.
  ZetPtr<TIFolder> removed = *it;
  FFolders.erase(it);
  // A folder adopted elsewhere in the meantime keeps its new parent.
  if (removed->FParent == this) removed->FParent = nullptr;
  Changed();
  return true;
}

// Looks at the direct parent only; a folder deeper inside a profile answers false.
bool TIFolder::IsInAProfile() const { return dynamic_cast<TIProfile*>(FParent) != nullptr; }

// ---------------------------------------------------------------- kinds

TISimpleFolder::TISimpleFolder(std::string id, std::wstring name, std::string tabName,
                               int32_t tabVersion, int32_t tabCompatible, std::wstring help,
                               std::string reserved, IFolder* parent, std::string type_,
                               std::string recordType)
    : TIFolder(std::move(type_), std::move(id), std::move(name), std::move(tabName), tabVersion,
               tabCompatible, std::move(help), std::move(reserved), parent),
      FRecordType(std::move(recordType)) {}

TIDevice::TIDevice(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
                   int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
                   std::string deviceType)
    : TIFolder("device", std::move(id), std::move(name), std::move(tabName), tabVersion,
               tabCompatible, std::move(help), std::move(reserved), parent),
      FDeviceType(std::move(deviceType)) {}

bool TIDevice::Active() const { return Flag(false); }
bool TIDevice::RenderTarget() const { return Flag(true); }

// One walk serves both questions, with renderTarget choosing which flag of an identification is
// read. Own identifications decide first; receivers are asked only when none of those has the
// flag.
bool TIDevice::Flag(bool renderTarget) const {
  auto flagged = [&](const TIFolder* f) {
    auto id = dynamic_cast<const TIID*>(f);
    return id && (renderTarget ? id->GetRenderTarget() : id->GetActive());
  };
  for (auto& f : FFolders)
    if (flagged(f.get())) return true;
  // A device outside any folder has no siblings that could feed it.
  if (!FParent) return false;
  // A receiver found among the attached displays passes its state on to the device it feeds.
  for (auto& sibling : FParent->Folders()) {
    auto receiver = dynamic_cast<const TIDevice*>(sibling.get());
    // Skips this device itself, by id, and everything that is not a receiver.
    if (!receiver || receiver->FID == FID || receiver->FDeviceType != "receiver") continue;
    for (auto& f : receiver->Folders()) {
      // Reads the receiver's own identifications, not its Active(), so state passes over one step
      // only and two receivers naming each other cannot loop.
      if (!flagged(f.get())) continue;
      ZetPtr<IValue> out = f->FindValue("outputDevice", false);
      // With an active receiver identification whose outputDevice is "tv1", the device with id
      // "tv1" counts as active. The comparison is exact, so a difference in case breaks the link.
      if (out && out->ValueAsText() == FIDW) return true;
    }
  }
  return false;
}

// The flags given here are only the starting state; UpdateDisplayDevices clears and sets the
// active one on each run.
TIID::TIID(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
           int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
           std::string idType, bool active, bool renderTarget)
    : TIFolder("id", std::move(id), std::move(name), std::move(tabName), tabVersion,
               tabCompatible, std::move(help), std::move(reserved), parent),
      FIdType(std::move(idType)),
      FActive(active),
      FRenderTarget(renderTarget) {}

TIPC::TIPC(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
           int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
           std::string ip, std::wstring pcName)
    : TIFolder("pc", std::move(id), std::move(name), std::move(tabName), tabVersion,
               tabCompatible, std::move(help), std::move(reserved), parent),
      FIP(std::move(ip)),
      FPcName(std::move(pcName)) {}

TIZet::TIZet(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
             int32_t tabCompatible, std::wstring help, std::string reserved, IFolder* parent,
             int64_t version)
    : TIFolder("zet", std::move(id), std::move(name), std::move(tabName), tabVersion,
               tabCompatible, std::move(help), std::move(reserved), parent),
      FVersion(version) {}

// ActiveProfile tests for this type text, so changing it would make recursive searches enter every
// profile.
TIProfileRoot::TIProfileRoot(std::string id, std::wstring name, std::string tabName,
                             int32_t tabVersion, int32_t tabCompatible, std::wstring help,
                             std::string reserved, IFolder* parent)
    : TIFolder("profileRoot", std::move(id), std::move(name), std::move(tabName), tabVersion,
               tabCompatible, std::move(help), std::move(reserved), parent) {}

// Profiles are recognised by class, not by this type text: ActiveProfile and IsInAProfile both
// cast to TIProfile.
TIProfile::TIProfile(std::string id, std::wstring name, std::string tabName, int32_t tabVersion,
                     int32_t tabCompatible, std::wstring help, std::string reserved,
                     IFolder* parent)
    : TIFolder("profile", std::move(id), std::move(name), std::move(tabName), tabVersion,
               tabCompatible, std::move(help), std::move(reserved), parent) {}
