// Settings folders: search, the subfolder order, removal, parent links and device activity.
#include <gtest/gtest.h>

#include "settingsClasses.h"

// GCC 12 misreads the release of a folder whose full type it can see (the interfaces are virtual
// bases); the deleting destructor frees the right address.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace {

// Checks how folders are searched, ordered, removed and linked to their parents, and how a device
// derives its activity from identifications. Plain, Id and Device build folders that stand alone;
// a test attaches them with AddFolder or InsertFolder and then looks at the tree through lookups,
// positions and parent links. A parent keeps its children alive by counted pointers, but a child
// does not keep its parent alive, which the removal test relies on.
ZetPtr<IFolder> Plain(const std::string& id, const std::wstring& name = L"") {
  return ZetPtr<IFolder>(
      MakeZet<TISimpleFolder>(id, name.empty() ? std::wstring(id.begin(), id.end()) : name, "", 0, 0,
                              L"help", "", nullptr));
}

ZetPtr<IFolder> Id(const std::string& id, bool active = false) {
  ZetPtr<IFolder> f;
  NewIdFolder(id, "edid", L"", f);
  ZetCast<IIDFolder>(f)->SetActive(active);
  return f;
}

// Built without a parent. The default type comes with six display folders, so adding one
// identification makes seven, while a "receiver" starts with none.
ZetPtr<IFolder> Device(const std::string& id, const std::string& type = "unknown") {
  ZetPtr<IFolder> f;
  NewDeviceFolder(nullptr, id, type, L"display " + std::wstring(id.begin(), id.end()), f);
  return f;
}

// Lists the direct subfolders by position, which lets a test check their order and not just their
// presence.
std::vector<std::string> Ids(const ZetPtr<IFolder>& f) {
  std::vector<std::string> ids;
  for (int i = 0; i < f->FolderCount(); ++i) ids.push_back(f->GetFolder(i)->GetID());
  return ids;
}

// Looks only at the folder's own values, so the id must exist directly in it and belong to a
// string value.
void SetString(const ZetPtr<IFolder>& f, const char* id, const std::wstring& v) {
  ZetCast<IStringValue>(f->FindValue(id, false))->SetValue(v);
}

TEST(SettingsFolders, FindMatchesIdOrNameIgnoringCase) {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ASSERT_TRUE(processing);
  // An empty text finds nothing at either depth; it does not act as a wildcard.
  EXPECT_FALSE(processing->FindFolder(L"", false));
  EXPECT_FALSE(processing->FindFolder(L"", true));
  ZetPtr<IFolder> d = processing->FindFolder(L"DEINTERLACING", false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetID(), "deinterlacing");
  EXPECT_EQ(processing->FindFolder(L"Artifact Removal", false)->GetID(), "artifactRemoval");
  // The folder sits below processing, so a search from the root finds it only when the second
  // argument asks for recursion.
  EXPECT_FALSE(root->FindFolder(L"artifactRemoval", false));
  EXPECT_EQ(root->FindFolder(L"artifactremoval", true)->GetID(), "artifactRemoval");
  EXPECT_EQ(root->FindFolder(L"keyboard shortcuts", true)->GetID(), "keys");

  // Values follow the same rule as folders: either the id or the display name matches, in whatever
  // case.
  EXPECT_EQ(root->FindValue("DEBANDACTIVE", true)->ID(), "debandActive");
  EXPECT_EQ(root->FindValue("reduce banding artifacts", true)->ID(), "debandActive");
  EXPECT_FALSE(root->FindValue("debandActive", false));
  EXPECT_FALSE(root->FindValue("noSuchValue", true));
}

TEST(SettingsFolders, RecursiveSearchSeesOnlyTheActiveProfile) {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  // The named folder now lives inside the profile "first"; AddProfile then gives "second" a
  // deinterlacing folder of its own, so two folders share one id.
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"first");
  ASSERT_TRUE(group);
  ZetPtr<IProfile> second = group->AddProfile(L"second");
  ASSERT_TRUE(second);
  ZetPtr<IFolder> first = group->GetFolder(0);
  ZetPtr<IFolder> firstDeint = first->FindFolder(L"deinterlacing", false);
  ZetPtr<IFolder> secondDeint = second->FindFolder(L"deinterlacing", false);
  ASSERT_TRUE(firstDeint && secondDeint);
  // Marks the second profile's copy. From here a lookup from the root tells which profile
  // answered: false means first, true means second.
  ZetCast<IBooleanValue>(secondDeint->FindValue("ifInDoubtDeinterlace", false))->SetValue(true);

  // no profile active: every profile is searched in order, so the first one answers
  EXPECT_EQ(root->FindFolder(L"deinterlacing", true), firstDeint);
  EXPECT_FALSE(ZetCast<IBooleanValue>(root->FindValue("ifInDoubtDeinterlace", true))->GetValue());

  // The active state is an ordinary value in the profile folder; setting it is enough to redirect
  // the searches that start at the root.
  ZetCast<IBooleanValue>(second->FindValue("activeProfile", false))->SetValue(true);
  EXPECT_TRUE(second->IsActive());
  EXPECT_EQ(root->FindFolder(L"deinterlacing", true), secondDeint);
  EXPECT_TRUE(ZetCast<IBooleanValue>(root->FindValue("ifInDoubtDeinterlace", true))->GetValue());
  // Being in a profile depends on what stands above a folder, not on what it contains: processing
  // holds the group but is not inside it.
  EXPECT_TRUE(secondDeint->IsInAProfile());
  EXPECT_FALSE(processing->IsInAProfile());
}

TEST(SettingsFolders, IdentificationsStandFirst) {
  ZetPtr<IFolder> device = Device("D1");
  device->AddFolder(Id("A"));
  ASSERT_EQ(device->FolderCount(), 7);
  // AddFolder does not simply append here: B lands behind A but ahead of the display folders,
  // whereas the plain folder added below goes to the end.
  device->AddFolder(Id("B"));
  EXPECT_EQ(Ids(device)[0], "A");
  EXPECT_EQ(Ids(device)[1], "B");
  EXPECT_EQ(Ids(device)[2], "properties");
  device->AddFolder(Plain("extra"));
  EXPECT_EQ(Ids(device).back(), "extra");
  EXPECT_EQ(device->GetFolder(1)->Parent(), device);

  // Positions outside 0 to FolderCount() - 1 give null instead of failing.
  EXPECT_FALSE(device->GetFolder(-1));
  EXPECT_FALSE(device->GetFolder(device->FolderCount()));
  EXPECT_FALSE(device->GetValue(0));
  EXPECT_FALSE(device->AddFolder(nullptr));
  // With A, B, six display folders and "extra" there are 9 subfolders, so InsertFolder accepts 0
  // to 9: 10 and -1 are refused, and 9 appends.
  EXPECT_FALSE(device->InsertFolder(device->FolderCount() + 1, Plain("late")));
  EXPECT_FALSE(device->InsertFolder(-1, Plain("early")));
  EXPECT_TRUE(device->InsertFolder(device->FolderCount(), Plain("last")));
  // An explicit position is taken as given, so a plain folder can stand even before the
  // identifications.
  EXPECT_TRUE(device->InsertFolder(0, Plain("first")));
  EXPECT_EQ(Ids(device).front(), "first");
  EXPECT_EQ(Ids(device).back(), "last");
}

TEST(SettingsFolders, DeleteIsExactAndClearsTheParentLink) {
  ZetPtr<IFolder> parent = Plain("parent");
  ZetPtr<IFolder> child = Plain("child");
  parent->AddFolder(child);
  // Removal compares the id with its case, unlike FindFolder, so a wrong case leaves the child in
  // place.
  EXPECT_FALSE(parent->DeleteFolder("CHILD"));
  EXPECT_EQ(parent->FolderCount(), 1);
  EXPECT_TRUE(parent->DeleteFolder("child"));
  EXPECT_EQ(parent->FolderCount(), 0);
  EXPECT_FALSE(child->Parent());
  EXPECT_FALSE(parent->DeleteFolder("child"));

  // A folder held after its parent is gone must not reach the freed parent.
  ZetPtr<IFolder> other = Plain("other");
  other->AddFolder(child);
  EXPECT_EQ(child->Parent(), other);
  // Drops the last reference to the parent. The child survives because the test still holds it,
  // and its count of 1 shows that the destroyed parent released its own reference.
  other = nullptr;
  EXPECT_FALSE(child->Parent());
  EXPECT_FALSE(child->IsInAProfile());
  EXPECT_EQ(child->RefCount(), 1);
}

TEST(SettingsFolders, RefusesToBecomeItsOwnDescendant) {
  ZetPtr<IFolder> a = Plain("a"), b = Plain("b"), c = Plain("c");
  a->AddFolder(b);
  b->AddFolder(c);
  // With a > b > c, each of these three calls would close a loop: through a grandchild, through a
  // direct child and on the folder itself. Counted pointers in a loop would never reach zero.
  EXPECT_FALSE(c->AddFolder(a));
  EXPECT_FALSE(b->InsertFolder(0, a));
  EXPECT_FALSE(a->AddFolder(a));
  // A refused call changes nothing: no child was added and no parent link was set.
  EXPECT_EQ(c->FolderCount(), 0);
  EXPECT_FALSE(a->Parent());
}

TEST(SettingsFolders, DeviceActivityFollowsIdentificationsAndReceivers) {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> display = Device("AAAA"), receiver = Device("BBBB", "receiver"),
                  other = Device("CCCC");
  devices->AddFolder(display);
  devices->AddFolder(receiver);
  devices->AddFolder(other);
  ZetPtr<IFolder> displayId = Id("d1"), receiverId = Id("r1");
  display->AddFolder(displayId);
  receiver->AddFolder(receiverId);
  // Points the receiver at the display by the display's id; this text is the link through which
  // activity is passed on.
  SetString(receiverId, "outputDevice", L"AAAA");
  auto dev = [](const ZetPtr<IFolder>& f) { return ZetCast<IDevice>(f); };
  EXPECT_EQ(receiver->FolderCount(), 1);  // a receiver has no display folders
  EXPECT_FALSE(dev(display)->Active());
  EXPECT_FALSE(dev(receiver)->Active());

  ZetCast<IIDFolder>(displayId)->SetActive(true);
  EXPECT_TRUE(dev(display)->Active());
  EXPECT_FALSE(dev(display)->RenderTarget());
  // Switched off again so that any later activity of the display can come only from the receiver.
  ZetCast<IIDFolder>(displayId)->SetActive(false);

  ZetCast<IIDFolder>(receiverId)->SetActive(true);
  EXPECT_TRUE(dev(receiver)->Active());
  EXPECT_TRUE(dev(display)->Active());
  EXPECT_FALSE(dev(other)->Active());
  // The render target flag travels the same way as the active flag, but separately: the display
  // was active above without being a target.
  ZetCast<IIDFolder>(receiverId)->SetRenderTarget(true);
  EXPECT_TRUE(dev(display)->RenderTarget());

  // the output device text must equal the id exactly
  SetString(receiverId, "outputDevice", L"aaaa");
  EXPECT_FALSE(dev(display)->Active());
  // only a receiver passes its state on
  ZetCast<IDevice>(receiver)->SetDeviceType("unknown");
  // Restores the matching text, so the changed device type is the only reason left for the display
  // to be inactive.
  SetString(receiverId, "outputDevice", L"AAAA");
  EXPECT_FALSE(dev(display)->Active());
}

// The answer depends on the identifier alone, compared with its case: these folders are empty and
// have no parent.
TEST(SettingsFolders, ProfileableIdentifiers) {
  EXPECT_TRUE(Plain("deinterlacing")->Profileable());
  EXPECT_TRUE(Plain("screenConfig")->Profileable());
  EXPECT_FALSE(Plain("Deinterlacing")->Profileable());
  EXPECT_FALSE(Plain("keys")->Profileable());
  EXPECT_FALSE(Plain("x")->IsOpenCLNeeded());
}

}  // namespace
