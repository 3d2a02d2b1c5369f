// The schema text parser, the default tree, and how a loaded export becomes a tree.
#include "settingsClasses.h"


namespace {

// Optional hook, null until SetUpdateDisplayDevices stores one. FreshDefaultTree and LoadSettings
// test it before calling, so a program that installs none still gets its tree.
TUpdateDisplayDevices g_updateDisplays = nullptr;

// Splits the inside of one tag at each backslash. There is no escape, so a field can't hold a
// backslash itself. The constructor stores at least one field, even for an empty tag, and two
// separators in a row give an empty field: "id\\x" has the fields "id", "" and "x".
class TTagFields {
 public:
  explicit TTagFields(std::wstring_view tag) {
    size_t start = 0;
    for (;;) {
      size_t sep = tag.find(L'\\', start);
      fields_.emplace_back(tag.substr(start, sep == tag.npos ? tag.npos : sep - start));
      if (sep == tag.npos) break;
      start = sep + 1;
    }
  }
  // 1-based; a missing field is empty.
  const std::wstring& W(size_t i) const { return i <= fields_.size() ? fields_[i - 1] : empty_; }
  std::string A(size_t i) const { return WideToAnsi(W(i)); }
  // A missing, empty or non-numeric field gives the fallback instead of failing the parse.
  int32_t Num(size_t i, int32_t otherwise) const {
    int32_t v;
    return TryStrToIntA(A(i), v) ? v : otherwise;
  }
  bool Plus(size_t i) const { return W(i) == L"+"; }

 private:
  std::vector<std::wstring> fields_;
  std::wstring empty_;
};

// The first field picks the class and the others are read by position, so a schema tag must keep
// its empty fields. Comparison is exact; a kind not listed here becomes a TISimpleFolder instead
// of an error. The parent is only passed to the constructor; adding the folder to the parent's
// list is left to Parse.
ZetPtr<TIFolder> MakeFolder(const TTagFields& f, IFolder* parent) {
  const std::string kind = f.A(1);
  std::string id = f.A(2), tab = f.A(4);
  std::wstring name = f.W(3), help = f.W(7);
  int32_t ver = f.Num(5, 0), compat = f.Num(6, 0);
  if (kind == "device")
    return new TIDevice(id, name, tab, ver, compat, help, "", parent, f.A(8));
  if (kind == "id")
    return new TIID(id, name, tab, ver, compat, help, "", parent, f.A(8), false, false);
  if (kind == "pc")
    return new TIPC(id, name, tab, ver, compat, help, "", parent, f.A(8), f.W(9));
  if (kind == "zet") {
    int64_t version;
    if (!TryStrToInt64A(f.A(8), version)) version = 0;
    return new TIZet(id, name, tab, ver, compat, help, "", parent, version);
  }
  if (kind == "profileRoot") return new TIProfileRoot(id, name, tab, ver, compat, help, "", parent);
  if (kind == "profile") return new TIProfile(id, name, tab, ver, compat, help, "", parent);
  return new TISimpleFolder(id, name, tab, ver, compat, help, "", parent);
}

// The type in the first field decides what the fields from the fifth on mean. An unlisted type is
// kept as a TIUnknownValue that carries its type text, so the value isn't lost from the tree.
ZetPtr<TIValue> MakeValue(const TTagFields& f) {
  const std::string type = f.A(1);
  std::string id = f.A(2), name = f.A(3);
  std::wstring help = f.W(4);
  if (type == "string") return new TIStringValue(id, name, help, "", f.W(5), f.W(6), f.W(7), f.W(8));
  if (type == "binary") return new TIBinaryValue(id, name, help, "", f.A(5), f.A(6), f.A(7));
  if (type == "integer")
    return new TIIntegerValue(id, name, help, "", f.Num(5, 0), f.A(6), f.Num(7, 0), f.Num(8, 0));
  if (type == "boolean") return new TIBooleanValue(id, name, help, "", f.Plus(5), f.Num(6, 2), f.Plus(7));
  return new TIUnknownValue(type, id, name, help, "");
}

// Recursive descent over folder tags in square brackets and value tags in angle brackets; other
// text between tags is skipped. All levels share position, which is how an outer level resumes
// where an inner one stopped. Only a folder without a parent is stored in result, and a second one
// at that level replaces the first.
void Parse(const std::wstring& text, int& position, ZetPtr<IFolder>& result, TIFolder* parent) {
  for (;;) {
    if (position < 1) position = 1;
    size_t at = text.find_first_of(L"[<", size_t(position - 1));
    if (at == text.npos) return;
    size_t end = text.find(text[at] == L'[' ? L']' : L'>', at + 1);
    // An unclosed tag ends this level with position still in front of it, so the outer levels find
    // the same tag and end as well.
    if (end == text.npos) return;
    std::wstring_view tag(text.data() + at + 1, end - at - 1);
    // position is 1-based while end is 0-based, hence the 2: for "[a]" end is 2, position becomes
    // 4, and the next search starts at index 3, just behind the bracket.
    position = int(end + 2);
    if (text[at] == L'[') {
      // Any tag that starts with a slash closes the current folder; its name isn't compared with
      // the opening one. NewDeviceFolder relies on this when it closes a device with "[/folder]".
      if (!tag.empty() && tag[0] == L'/') return;
      ZetPtr<TIFolder> folder = MakeFolder(TTagFields(tag), parent);
      if (parent)
        parent->AddFolder(ZetPtr<IFolder>(folder));
      else
        result = ZetPtr<IFolder>(folder);
      Parse(text, position, result, folder.get());
    } else if (parent) {
      // Values outside a folder have no owner and are skipped.
      parent->AddValue(ZetPtr<IValue>(MakeValue(TTagFields(tag))));
    }
  }
}

// Looks at one level only and compares exactly. The pointer is borrowed from the tree, so it is
// valid only while the tree keeps that folder.
TIFolder* DirectSubfolderById(TIFolder* f, const char* id) {
  if (f)
    for (auto& sub : f->Folders())
      if (sub->GetID() == id) return sub.get();
  return nullptr;
}

// Template layout of an identification: "edid" holds binary and string, "id" three strings.
bool HasIdLayout(const TIFolder* f, const std::string& idType) {
  auto& v = f->Values();
  if (idType == "edid")
    return v.size() == 2 && v[0]->Type_() == "binary" && v[1]->Type_() == "string";
  return v.size() == 3 && v[0]->Type_() == "string" && v[1]->Type_() == "string" &&
         v[2]->Type_() == "string";
}

// Rebuilds each imported device from this program's own templates instead of moving the imported
// folder over, so the target has the current layout. Display folders and profiles are not filled
// here; CopyValues does that later.
void MergeDevices(TIFolder* from, TIFolder* to) {
  for (auto& x : from->Folders()) {
    auto device = dynamic_cast<TIDevice*>(x.get());
    if (!device) continue;
    ZetPtr<IFolder> made;
    // The identifier is carried over because CopyValues finds the device again by it. The name may
    // get a number if the target already has it.
    NewDeviceFolder(to, device->GetID(), device->GetDeviceType(), device->GetName(), made);
    if (!made) continue;
    to->AddFolder(made);
    for (auto& y : device->Folders()) {
      auto id = dynamic_cast<TIID*>(y.get());
      if (!id) continue;
      ZetPtr<IFolder> newId;
      NewIdFolder(id->GetID(), id->IdType(), id->GetName(), newId);
      auto target = AsFolder(newId.get());
      if (!target) continue;
      made->AddFolder(newId);
      // Taken from the new folder, since NewIdFolder turns any type but "edid" into "id". Both
      // sides are then checked against the same layout; if either differs, the template's values
      // stay.
      auto type = dynamic_cast<TIID*>(target)->IdType();
      if (HasIdLayout(id, type) && HasIdLayout(target, type))
        for (size_t i = 0; i < target->Values().size(); ++i)
          target->Values()[i]->AssignValue(id->Values()[i].get());
    }
  }
}

// Walks the imported tree and assigns its values to their counterparts below to. Each recursion
// narrows to to the matching folder, so equal value identifiers in different devices or profiles
// don't mix. Imported values without a counterpart are dropped.
void CopyValues(TIFolder* from, TIFolder* to, TIFolder* root) {
  for (auto& x : from->Folders()) {
    TIFolder* target = to;
    if (x->Type_() == "profileRoot") {
      TIFolder* first = nullptr;
      for (auto& p : x->Folders())
        if (p->Type_() == "profile") {
          first = p.get();
          break;
        }
      ZetPtr<IProfileRoot> group;
      if (first) {
        // The first profile's subfolders decide which folders the new group covers, and its name
        // becomes that of the group's first profile. The loop below therefore adds only the
        // others.
        std::vector<std::string> ids;
        for (auto& f : first->Folders()) ids.push_back(f->GetID());
        group = to->CreateProfileGroup(ids, x->GetName(), first->GetName());
      }
      // Without a group its profiles have no place here; a recursive search from the root
      // would drop them into whatever profile it met first.
      if (!group) continue;
      for (auto& p : x->Folders())
        if (p.get() != first && p->Type_() == "profile") group->AddProfile(p->GetName());
      target = AsFolder(group.get());
    } else {
      // A device, identification or profile record this program could not read stands in as
      // a plain folder; it has no place in this tree, and its values would land in another
      // device's folders or flatten all profiles of a group into the last one.
      if (x->RecordType() != x->Type_()) continue;
      // Profiles are matched by name because the group above was built from names alone; the other
      // folders are matched by identifier.
      ZetPtr<IFolder> found = x->Type_() == "profile" ? to->FindFolder(x->GetName(), true)
                                                      : to->FindFolder(AnsiToWide(x->GetID()), true);
      if (found) {
        target = AsFolder(found.get());
      } else if (x->Type_() == "device" || x->Type_() == "id" || x->Type_() == "profile") {
        // A device, identification or profile that was not carried over (a profile the group
        // could not add) has no place here either: its values would overwrite another one's.
        continue;
      }
    }
    // A plain folder that wasn't found leaves target at to, so its values are still looked up in
    // the enclosing folder. That keeps settings whose folder has no counterpart in the target.
    CopyValues(x.get(), target, root);
  }
  for (auto& v : from->Values()) {
    ZetPtr<IValue> found = (to ? to : root)->FindValue(v->ID(), true);
    if (found) found->AssignValue(v.get());
  }
}

}  // namespace

// position is 1-based and moves past what was read. With a parent the parsed folders are added to
// it and folder stays untouched; without one the outermost folder is returned in folder.
void ParseSettingsText(const std::wstring& /*textName*/, const std::wstring& text, int& position,
                       ZetPtr<IFolder>& folder, IFolder* parent) {
  Parse(text, position, folder, AsFolder(parent));
}

const std::wstring& SettingsSchemaText() {
  static const std::wstring text(kSchemaText);
  return text;
}

// Cleared first, so root is null rather than an earlier tree if the text yields no folder.
void CreateDefaultSettings(ZetPtr<IFolder>& root) {
  root = nullptr;
  int position = 1;
  ParseSettingsText(L"schema", SettingsSchemaText(), position, root, nullptr);
}

void SetUpdateDisplayDevices(TUpdateDisplayDevices update) { g_updateDisplays = update; }
TUpdateDisplayDevices UpdateDisplayDevicesHook() { return g_updateDisplays; }

ZetPtr<IFolder> FreshDefaultTree() {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  if (root && g_updateDisplays) g_updateDisplays(root.get());
  return root;
}

// Only devices directly below a "devices" folder of the root are visited; without that folder
// nothing is renamed.
void NameIdentificationFolders(IFolder* root) {
  TIFolder* devices = DirectSubfolderById(AsFolder(root), "devices");
  if (!devices) return;
  for (auto& device : devices->Folders()) {
    if (device->Type_() != "device") continue;
    auto& subs = device->Folders();
    int ids = 0;
    for (auto& f : subs) ids += f->Type_() == "id";
    if (ids == 1) {
      subs[0]->SetName(L"identification");
      continue;
    }
    for (size_t i = 0; i < subs.size(); ++i)
      if (subs[i]->Type_() == "id") subs[i]->SetName(L"identification " + Int64ToDecW(int64_t(i + 1)));
  }
}

// With merge the imported values are laid over a new default tree; without it the import itself
// becomes the tree. A null import gives a null root even with merge, so callers must test root.
void LoadSettings(const std::string& exportData, bool merge, ZetPtr<IFolder>& root) {
  ZetPtr<IFolder> imported = ImportFolder(exportData, nullptr);
  if (merge && imported) {
    CreateDefaultSettings(root);
    MergeSettings(imported.get(), root.get());
    // Runs after the merge, so the hook sees the imported devices in the tree.
    if (root && g_updateDisplays) g_updateDisplays(root.get());
  } else {
    root = imported;
  }
  if (root) NameIdentificationFolders(root.get());
}

bool MergeSettings(IFolder* imported, IFolder* target) {
  TIFolder* from = AsFolder(imported);
  TIFolder* to = AsFolder(target);
  if (!from || !to) return true;
  TIFolder* fromDevices = DirectSubfolderById(from, "devices");
  TIFolder* toDevices = DirectSubfolderById(to, "devices");
  // Must come before CopyValues, which skips every device or identification it can't find in the
  // target.
  if (fromDevices && toDevices) MergeDevices(fromDevices, toDevices);
  CopyValues(from, to, to);
  return true;
}
