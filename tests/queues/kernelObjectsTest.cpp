// Named kernel objects: the access lists peers get, opening by the three ways, the recursion
// guard and the process facts.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "aclEntries.h"
#include "zetRemote.h"

namespace {

// Creates named mappings and events through the functions under test or plain Windows calls, then
// opens them again or reads back their access lists. UniqueName joins the tag, the process id and
// a counter, so no two calls share an object name, even in test processes running side by side.
// The access list tests choose the Windows branch through gWin8, and the fixture takes the probe
// out after each test. The other tests nest the recursion guard, ask for process facts and compare
// the token's privileges before and after raising one.
std::string UniqueName(const char* tag) {
  static int n = 0;
  return std::string("zetRemoteTest_") + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
}

// Win8Probe takes no arguments, so the tests hand it the wanted answer through this variable.
bool gWin8 = false;
bool Win8Probe() { return gWin8; }

class KernelObjects : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a test that returns early can't leave its forced Windows
  // answer to the next one.
  void TearDown() override { SetWin8Probe(nullptr); }
};

TEST_F(KernelObjects, AccessListsOfBothWindowsBranches) {
  const std::wstring user = OwnUserSidText();
  ASSERT_FALSE(user.empty());
  constexpr DWORD kPeer = SYNCHRONIZE | 0x7;
  struct Case {
    bool win8;
    bool restricted;
    // Access mask by SID text. S-1-1-0 is Everyone, S-1-5-18 the local system account and
    // S-1-15-2-1 all application packages, a group that exists from Windows 8 on and is therefore
    // expected in the win8 rows only. The restricted rows cut these broad groups down to reading
    // and give full access to the system and the own user.
    std::map<std::wstring, DWORD> expected;
  } cases[] = {
      {false, false, {{L"S-1-1-0", kPeer}}},
      {true, false, {{L"S-1-1-0", kPeer}, {L"S-1-15-2-1", kPeer}}},
      {false, true, {{L"S-1-1-0", FILE_MAP_READ}, {L"S-1-5-18", 0x1FFFFF}, {user, 0x1FFFFF}}},
      {true, true, {{L"S-1-1-0", FILE_MAP_READ}, {L"S-1-5-18", 0x1FFFFF}, {user, 0x1FFFFF}, {L"S-1-15-2-1", FILE_MAP_READ}}},
  };
  for (const Case& c : cases) {
    gWin8 = c.win8;
    SetWin8Probe(Win8Probe);
    SECURITY_ATTRIBUTES sa;
    SECURITY_DESCRIPTOR sd;
    BuildSecurityAttributes(sa, sd, c.restricted, true);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 4096,
                                        WidenName(UniqueName("acl")).c_str());
    ASSERT_TRUE(mapping);
    // Comparing the whole map also catches an entry too many, not just a missing one or a wrong
    // mask.
    EXPECT_EQ(AllowEntries(mapping), c.expected) << "win8 " << c.win8 << " restricted " << c.restricted;
    CloseHandle(mapping);
    FreeSecurityDescriptorDacl(sd);
  }
}

TEST_F(KernelObjects, GrantEveryoneAccessAddsOnlyTheGivenRight) {
  for (bool win8 : {false, true}) {
    gWin8 = win8;
    SetWin8Probe(Win8Probe);
    SECURITY_ATTRIBUTES sa;
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(BuildUserOnlySecurityAttributes(sa, sd));
    HANDLE event = CreateEventW(&sa, FALSE, FALSE, nullptr);
    ASSERT_TRUE(event);
    // The list starts with the own user alone. Two entries afterwards, or three with the probe on,
    // show that the grant adds to the list instead of replacing it.
    ASSERT_TRUE(GrantEveryoneAccess(event, SYNCHRONIZE));
    const auto entries = AllowEntries(event);
    EXPECT_EQ(entries.at(OwnUserSidText()), 0x1FFFFFu);
    EXPECT_EQ(entries.at(L"S-1-1-0"), DWORD(SYNCHRONIZE));
    EXPECT_EQ(entries.count(L"S-1-15-2-1"), win8 ? 1u : 0u);
    EXPECT_EQ(entries.size(), win8 ? 3u : 2u);
    CloseHandle(event);
    FreeSecurityDescriptorDacl(sd);
  }
}

TEST_F(KernelObjects, MappingsOpenByPrefixedNamePlainNameAndHandle) {
  // Made under the namespace prefix.
  const std::string prefixed = UniqueName("prefixed");
  HANDLE a = CreateNamedMappingObj(prefixed, 4096, true, false);
  ASSERT_TRUE(a);
  HANDLE openedA = OpenNamedMappingObj(prefixed, true);
  EXPECT_TRUE(openedA);
  // Made without it.
  const std::string plain = UniqueName("plain");
  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, WidenName(plain).c_str());
  ASSERT_TRUE(b);
  HANDLE openedB = OpenNamedMappingObj(plain, false);
  EXPECT_TRUE(openedB);
  // Found among our own handles, by its exact name only.
  const std::string own = UniqueName("own");
  SECURITY_DESCRIPTOR closed;
  InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
  // A list that is present but has no entries refuses everyone, while a null list would admit
  // everyone. Opening this mapping by name for access is therefore refused, which leaves the
  // search among our own handles. The handle from the creation keeps its rights.
  ACL empty;
  InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
  SetSecurityDescriptorDacl(&closed, TRUE, &empty, FALSE);
  SECURITY_ATTRIBUTES sa{sizeof(sa), &closed, FALSE};
  HANDLE c = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 4096, WidenName(own).c_str());
  ASSERT_TRUE(c);
  void* view = MapViewOfFile(c, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_TRUE(view);
  // Written through the first view and read back through the found handle, this byte shows that
  // both belong to the same section.
  static_cast<char*>(view)[0] = 'Q';
  HANDLE found = FindSectionHandle(own);
  ASSERT_TRUE(found);
  void* foundView = MapViewOfFile(found, FILE_MAP_READ, 0, 0, 0);
  ASSERT_TRUE(foundView);
  EXPECT_EQ(static_cast<char*>(foundView)[0], 'Q');
  UnmapViewOfFile(foundView);
  // Dropping three characters leaves RemoteTest_own_ and the numbers, a true ending of the
  // object's name.
  EXPECT_FALSE(FindSectionHandle(own.substr(3))) << "a name that only ends like the object's must not match";
  HANDLE openedC = OpenNamedMappingObj(own, true);
  EXPECT_TRUE(openedC);
  if (openedC) {
    // A mapping that was found has to leave no error behind, although opening this one by its name
    // is refused.
    EXPECT_EQ(GetLastError(), 0u);
  }
  EXPECT_FALSE(OpenNamedMappingObj(UniqueName("missing"), true));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // The creating handles are closed only here, because a mapping's name disappears with its last
  // reference. The opened ones may be null after a failed EXPECT.
  for (HANDLE h : {a, openedA, b, openedB, c, found, openedC})
    if (h) CloseHandle(h);
  UnmapViewOfFile(view);
}

TEST_F(KernelObjects, EventsOpenUnderEitherName) {
  const std::string name = UniqueName("event");
  HANDLE created = CreateNamedEventObj(name, false, false);
  ASSERT_TRUE(created);
  HANDLE opened = OpenNamedEventObj(name);
  ASSERT_TRUE(opened);
  // Set through one handle and seen through the other, so both refer to the same event. The zero
  // timeout only tests the state.
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(OpenNamedEventObj(UniqueName("none")));
  CloseHandle(opened);
  CloseHandle(created);
}

// Enters the guard under its own address, goes one level deeper and returns the depth at which
// entry was refused. With room for seven, depths 0 to 6 are admitted and 7 comes back through all
// levels. An admitted level must leave with the marker it entered with; the refused one holds no
// place and doesn't leave.
int Recurse(int depth) {
  TRecursionMarker marker;
  if (!RecursionGuardEnter(reinterpret_cast<const void*>(&Recurse), marker)) return depth;
  const int reached = Recurse(depth + 1);
  RecursionGuardLeave(marker);
  return reached;
}

TEST_F(KernelObjects, RecursionGuardAllowsSevenNestedEntries) {
  EXPECT_EQ(Recurse(0), 7);
  EXPECT_EQ(Recurse(0), 7) << "leaving the guard frees the places again";
  char text[5];
  // Five bytes hold four characters and the terminator, so defg is cut off. U+20AC comes out as
  // its low byte AC, not as the 80 that code page 1252 has for it. The literal is split because
  // the d after \x20AC would otherwise count as another hex digit.
  WideToAnsiGuarded(L"abc\x20AC" L"defg", text, sizeof(text));
  EXPECT_STREQ(text, "abc\xAC");
}

TEST_F(KernelObjects, SystemFacts) {
  EXPECT_EQ(IdXorMask(), 0u);
  EXPECT_FALSE(IdXorMaskIs95());
  // A 64-bit process proves a 64-bit system; for a 32-bit one the answer depends on the machine,
  // so nothing is checked.
  if (sizeof(void*) == 8) {
    EXPECT_NE(OsIs64Bit(), 0);
  }
  EXPECT_EQ(ProcessNamedObjectPath(GetCurrentProcessId()), "");
  EXPECT_TRUE(ResolveKernelProc("CreateEventW"));
  EXPECT_TRUE(ResolveNtProc("NtClose"));
  EXPECT_FALSE(ResolveNtProc("NoSuchRoutineAnywhere"));
}

// Privileges the token holds, with their enabled state.
std::map<std::wstring, bool> HeldPrivileges() {
  std::map<std::wstring, bool> result;
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  // The first call has no buffer and only reports the size needed; the second one fetches the
  // list.
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  if (size && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
      wchar_t name[128];
      DWORD n = 128;
      if (LookupPrivilegeNameW(nullptr, &list->Privileges[i].Luid, name, &n))
        result[name] = (list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  CloseHandle(token);
  return result;
}

TEST_F(KernelObjects, RaisesOnlyTheNamedPrivileges) {
  const auto before = HeldPrivileges();
  std::wstring pick;
  for (const auto& [name, enabled] : before)
    if (!enabled && name != L"SeShutdownPrivilege") pick = name;
  if (pick.empty()) GTEST_SKIP() << "the token has no disabled privilege";
  RaiseTokenPrivileges({pick.c_str()});
  const auto after = HeldPrivileges();
  // Goes through every privilege held before, so one raised by accident fails as well. A privilege
  // that vanished makes at() throw.
  for (const auto& [name, enabled] : before) EXPECT_EQ(after.at(name), name == pick ? true : enabled) << name.c_str();
}

}  // namespace
