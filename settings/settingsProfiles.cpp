// Profile groups and profiles: wrapping folders, adding, copying and deleting profiles.
#include "settingsClasses.h"


namespace {

// Null when the value is missing or is not of type "boolean", so callers test the result before
// they use it.
IBooleanValue* OwnBoolean(const TIFolder* f, const char* id) {
  ZetPtr<IValue> v = f->FindValue(id, false);
  if (!v || v->Type_() != "boolean") return nullptr;
  return dynamic_cast<IBooleanValue*>(v.get());  // the folder's list keeps it alive
}

// "ProfileRoot{a+b}" -> a, b
std::vector<std::string> GroupIds(const std::string& groupId) {
  // An id without the prefix gives an empty list. The push comes before the end test, so
  // "ProfileRoot{}" gives one empty id, not none.
  std::vector<std::string> ids;
  const std::string prefix = "ProfileRoot{";
  if (groupId.compare(0, prefix.size(), prefix) != 0) return ids;
  size_t close = groupId.find('}', prefix.size());
  std::string list = groupId.substr(prefix.size(), close == std::string::npos
                                                       ? std::string::npos
                                                       : close - prefix.size());
  size_t start = 0;
  for (;;) {
    size_t plus = list.find('+', start);
    ids.push_back(list.substr(start, plus == std::string::npos ? plus : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return ids;
}

// Takes a folder out of whatever folder holds it, so it can be moved elsewhere.
void Detach(TIFolder* f) {
  if (TIFolder* p = f->ParentFolder()) p->DeleteFolder(f->GetID());
}

}  // namespace

ZetPtr<IProfileRoot> TIFolder::CreateProfileGroup(const std::vector<std::string>& folderIds,
                                                  const std::wstring& groupName,
                                                  const std::wstring& profileName) {
  std::string list;
  bool any = false;
  for (auto& id : folderIds) {
    // Ids that are not found stay in the list too. For a and b it grows to "+a+b", and the erase
    // below leaves "a+b".
    list += "+" + id;
    any = any || FindFolder(AnsiToWide(id), false);
  }
  // Leaves before anything is created or moved; an empty folderIds ends here as well.
  if (!any) return nullptr;
  list.erase(0, 1);
  std::wstring name = groupName;
  if (name.empty()) {
    auto taken = [&](const std::wstring& n) {
      for (auto& f : FFolders)
        if (SameNoCaseW(f->GetName(), n)) return true;
      return false;
    };
    // Takes the lowest free number, ignoring case: with "Profile Group 1" and "profile group 2"
    // present, the name becomes "Profile Group 3".
    for (int64_t i = 1;; ++i) {
      name = L"Profile Group " + Int64ToDecW(i);
      if (!taken(name)) break;
    }
  }
  ZetPtr<IFolder> groupFolder;
  NewProfileRootFolder("ProfileRoot{" + list + "}", name, groupFolder);
  auto group = ZetCast<IProfileRoot>(groupFolder);
  // The group joins this folder before any subfolder moves, so a failure here leaves the
  // subfolders where they were.
  if (!group || !AddFolder(groupFolder)) return nullptr;
  ZetPtr<IProfileRoot> result;
  ZetPtr<IFolder> profile;
  for (auto& id : folderIds) {
    ZetPtr<IFolder> f = FindFolder(AnsiToWide(id), false);
    if (!f) continue;
    // All folders found share one first profile, created when the first of them turns up.
    if (!profile) {
      NewProfileFolder("Profile1{" + list + "}", profileName, profile);
      group->AddFolder(profile);
    }
    // f holds a reference across the move, between leaving this folder and joining the profile.
    DeleteFolder(f->GetID());
    profile->AddFolder(f);
    result = group;
  }
  return result;
}

bool TIProfileRoot::IsAutoselectActive() const {
  auto v = OwnBoolean(this, "autoselectActive");
  return v && v->GetValue();
}

// The result tells whether the value exists, not whether it changed.
bool TIProfileRoot::ActivateAutoselect(bool autoselect) {
  auto v = OwnBoolean(this, "autoselectActive");
  if (v) v->SetValue(autoselect);
  return v != nullptr;
}

// The new profile is filled with default folders taken out of a fresh tree, not with the settings
// of an existing profile.
ZetPtr<IProfile> TIProfileRoot::AddProfile(const std::wstring& newName) {
  ZetPtr<IFolder> fresh = FreshDefaultTree();
  if (!fresh) return nullptr;
  std::vector<ZetPtr<IFolder>> found;
  auto ids = GroupIds(FID);
  for (size_t i = 0; i < ids.size(); ++i) {
    ZetPtr<IFolder> f = fresh->FindFolder(AnsiToWide(ids[i]), true);
    // The first id of the group must exist in the default tree; later ones that are missing are
    // skipped.
    if (i == 0 && !f) return nullptr;
    if (f) found.push_back(f);
  }
  if (found.empty()) return nullptr;
  // For "ProfileRoot{a+b}" the rest is "{a+b}", giving "Profile1{a+b}", "Profile2{a+b}" and so on.
  // GroupIds found ids, so the prefix is known to be there.
  const std::string rest = FID.substr(std::string("ProfileRoot").size());
  std::string id;
  // A number freed by a deletion is used again: with 1 and 3 taken, the new profile gets 2.
  for (int64_t n = 1;; ++n) {
    id = "Profile" + Int64ToDecA(n) + rest;
    bool taken = false;
    for (auto& f : FFolders) taken = taken || SameNoCaseA(f->GetID(), id);
    if (!taken) break;
  }
  ZetPtr<IFolder> profile;
  NewProfileFolder(id, newName, profile);
  if (!profile) return nullptr;
  AddFolder(profile);
  for (auto& f : found) {
    Detach(AsFolder(f.get()));
    profile->AddFolder(f);
  }
  return ZetCast<IProfile>(profile);
}

// While another profile remains, only the given one goes. Deleting the last one moves its folders
// back to the parent and dissolves the group.
bool TIProfileRoot::DeleteProfile(const std::string& id) {
  ZetPtr<IFolder> removed = FindFolder(AnsiToWide(id), false);
  if (!DeleteFolder(id)) return false;
  for (auto& f : FFolders)
    if (f->Type_() == "profile") return true;
  TIFolder* parent = FParent;
  TIFolder* gone = AsFolder(removed.get());
  if (!parent || !gone) return true;
  ZetPtr<IFolder> keepSelf(this);  // removing the group from its parent must not free it yet
  ZetPtr<IFolder> fresh = FreshDefaultTree();
  ZetPtr<IFolder> defaults = fresh ? fresh->FindFolder(AnsiToWide(parent->GetID()), true) : nullptr;
  TIFolder* d = AsFolder(defaults.get());
  // A copy, because the loop removes folders from the list it came from.
  std::vector<ZetPtr<TIFolder>> back = gone->Folders();
  for (auto& x : back) {
    int32_t place = -1;
    if (d) {
      auto& ds = d->Folders();
      size_t j = 0;
      while (j < ds.size() && ds[j]->GetID() != x->GetID()) ++j;
      if (j < ds.size()) {
        auto& ps = parent->Folders();
        // The place is that of the first sibling which is a profile group or stands at or after x
        // in the default order. With defaults a, b, c, d and a, d in the parent, b goes to place
        // 1, then c to place 2. Without a match place stays -1 and the folder is appended.
        for (size_t k = 0; k < ps.size() && place < 0; ++k) {
          if (ps[k]->Type_() == "profileRoot") place = int32_t(k);
          for (size_t m = j; m < ds.size() && place < 0; ++m)
            if (ps[k]->GetID() == ds[m]->GetID()) place = int32_t(k);
        }
      }
    }
    gone->DeleteFolder(x->GetID());
    if (place >= 0)
      parent->InsertFolder(place, ZetPtr<IFolder>(x));
    else
      parent->AddFolder(ZetPtr<IFolder>(x));
  }
  // Comes last, when the folders are back in the parent; keepSelf also keeps FID valid during the
  // call.
  parent->DeleteFolder(FID);
  return true;
}

bool TIProfile::IsActive() const {
  auto v = OwnBoolean(this, "activeProfile");
  return v && v->GetValue();
}

// Null when the profile is in no group or the group already has that name, ignoring case.
ZetPtr<IProfile> TIProfile::Copy(const std::wstring& newName) {
  auto group = dynamic_cast<TIProfileRoot*>(FParent);
  if (!group) return nullptr;
  for (auto& f : group->Folders())
    if (SameNoCaseW(f->GetName(), newName)) return nullptr;
  ZetPtr<IProfile> copy = group->AddProfile(newName);
  if (!copy) return nullptr;
  // The copy starts with defaults, then takes over the values of the direct subfolders by id;
  // those without a counterpart are skipped. The profile's own values are not visited, so the
  // active mark is not carried over.
  for (auto& sub : FFolders)
    for (auto& v : sub->Values())
      if (ZetPtr<IValue> target = copy->FindValue(v->ID(), true)) target->AssignValue(v.get());
  return copy;
}

// Goes through the group, which has to take care of the folders when this is its last profile.
bool TIProfile::Delete() {
  auto group = dynamic_cast<TIProfileRoot*>(FParent);
  return group && group->DeleteProfile(FID);
}
