// The 32-bit stack scan on code and a stack mapped low, at the addresses they name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zetDisAsm.h"
#include "zetStackTrace.h"

namespace {

// Both bases are multiples of 64 KB, the reservation granularity of VirtualAlloc, so the pages
// land exactly there, and both fit a 32-bit TAddr32.
constexpr TAddr32 kCode = 0x32000000, kStack = 0x32100000;

class TLowPages {
 public:
  // VirtualAlloc returns null when the range is already taken, so a test must assert Ok() before
  // it calls Code or Slot, which do not check. Fresh pages are zero-filled, so a slot that was not
  // written reads 0.
  TLowPages() {
    code_ = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(uintptr_t(kCode)), 0x1000,
                                               MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    stack_ = static_cast<uint32_t*>(VirtualAlloc(reinterpret_cast<void*>(uintptr_t(kStack)), 0x1000,
                                                 MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  ~TLowPages() {
    if (code_) VirtualFree(code_, 0, MEM_RELEASE);
    if (stack_) VirtualFree(stack_, 0, MEM_RELEASE);
  }
  bool Ok() const { return code_ && stack_; }
  // Takes the absolute address, as the scan sees it, and does not check that the bytes stay within
  // the 0x1000 byte page.
  void Code(TAddr32 at, std::initializer_list<uint8_t> bytes) { memcpy(code_ + (at - kCode), bytes.begin(), bytes.size()); }
  // The slot at kStack + 0x104 is element 0x104 / 4 = 65.
  void Slot(TAddr32 at, uint32_t value) { stack_[(at - kStack) / 4] = value; }

 private:
  uint8_t* code_ = nullptr;
  uint32_t* stack_ = nullptr;
};

struct TEntry {
  bool frameSlot;
  uintptr_t address;
  bool operator==(const TEntry&) const = default;
};

// Pairs each address with its flag byte, read from the raw string: 4 bytes come first, then
// records of one flag byte and one pointer. With 8-byte pointers the flag of entry 1 is at 4 + 9 =
// 13.
std::vector<TEntry> Entries(const std::string& prepared) {
  std::vector<TEntry> out;
  const std::vector<uintptr_t> addrs = PreparedStackAddresses(prepared);
  for (size_t i = 0; i < addrs.size(); ++i) out.push_back({prepared[4 + i * (1 + sizeof(uintptr_t))] != 0, addrs[i]});
  return out;
}

}  // namespace

TEST(ZetStackScan, CallInstructionTest) {
  TLowPages pages;
  ASSERT_TRUE(pages.Ok());
  pages.Code(kCode + 0x10, {0xE8, 0, 0, 0, 0});                  // relative call
  pages.Code(kCode + 0x30, {0xFF, 0xD0});                        // call eax
  pages.Code(kCode + 0x50, {0xFF, 0x15, 0x44, 0x33, 0x22, 0x11});  // call [address]
  pages.Code(kCode + 0x70, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90});
  pages.Code(kCode + 0x90, {0x9A, 1, 2, 3, 4, 5, 6});             // far call
  pages.Code(kCode + 0xB0, {0xFF, 0xE0});                        // jmp eax: no call
  // A return address is the one just after the call, so the call at +0x10 with 5 bytes gives
  // +0x15. For kCode + 3 only three bytes of the page lie before the address.
  const struct {
    TAddr32 r;
    bool call;
  } cases[] = {{kCode + 0x15, true}, {kCode + 0x32, true}, {kCode + 0x56, true}, {kCode + 0x78, false},
               {kCode + 0x97, true}, {kCode + 0xB2, false}, {kCode + 3, false}};
  TDATryRead snap = BeginGuardedReads();
  for (const auto& c : cases) EXPECT_EQ(LooksLikeReturnAddress(c.r, snap), c.call) << std::hex << c.r;
  EndGuardedReads(snap);
}

TEST(ZetStackScan, PreparedStackFlagsFrameSlotsAndKeepsStaleCalls) {
  TLowPages pages;
  ASSERT_TRUE(pages.Ok());
  pages.Code(kCode + 0x10, {0xE8, 0, 0, 0, 0});
  pages.Code(kCode + 0x30, {0xFF, 0xD0});
  pages.Code(kCode + 0x50, {0xFF, 0x15, 0x44, 0x33, 0x22, 0x11});
  // Nothing is written before +0x78 here, so zero bytes precede noCall and it must not appear in
  // the results.
  const TAddr32 r1 = kCode + 0x15, r2 = kCode + 0x32, r3 = kCode + 0x56, noCall = kCode + 0x78;
  // Frames at +100, +200 and +300, each saved frame pointer followed by its return address.
  pages.Slot(kStack + 0x100, kStack + 0x200), pages.Slot(kStack + 0x104, r1);
  pages.Slot(kStack + 0x200, kStack + 0x300), pages.Slot(kStack + 0x204, r2);
  // The saved frame pointer 0 ends the chain.
  pages.Slot(kStack + 0x300, 0), pages.Slot(kStack + 0x304, r3);
  pages.Slot(kStack + 0x180, noCall);
  pages.Slot(kStack + 0x190, r2);  // stale, but it passes the call test
  TDATryRead snap = BeginGuardedReads();
  // The result holds the slots of the return addresses, frame pointer + 4, and not the values in
  // them.
  EXPECT_EQ(ListEbpFrames(kStack + 0x100, kStack + 0x80, kStack + 0x1000, snap),
            (std::vector<TAddr32>{kStack + 0x104, kStack + 0x204, kStack + 0x304}));
  const std::string prepared = PrepareStack32(kStack + 0x1000, kStack + 0x80, kStack + 0x100, false, 0, snap);
  // Entries run from the highest slot down: +0x304, +0x204, the stale +0x190 without the flag,
  // then +0x104.
  EXPECT_EQ(Entries(prepared), (std::vector<TEntry>{{true, r3}, {true, r2}, {false, r2}, {true, r1}}));
  // With a stop address the scan ends before the slot that holds it.
  const std::string stopped = PrepareStack32(kStack + 0x1000, kStack + 0x80, kStack + 0x100, true, r2, snap);
  // Going down from the top, r2 is first met at +0x204, so only r3 from +0x304 remains.
  EXPECT_EQ(Entries(stopped), (std::vector<TEntry>{{true, r3}}));
  // An unreadable stack gives no entries and no fault.
  EXPECT_TRUE(Entries(PrepareStack32(0x7000, 0x1000, 0x1000, false, 0, snap)).empty());
  EndGuardedReads(snap);
}

TEST(ZetStackScan, PreparedStackOfThisThreadListsItsCallers) {
  const std::string prepared = PrepareStack(0, 0, 0, false, 0);
  const std::vector<uintptr_t> addrs = PreparedStackAddresses(prepared);
  // Must be an ASSERT, since back() below needs a non-empty vector.
  ASSERT_GE(addrs.size(), 3u);
  // Oldest first: the newest entry returns into this test's body.
  HMODULE module = nullptr;
  // The address is looked up as code inside a module, and the reference count stays as it is, so
  // no FreeLibrary is due.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(addrs.back()), &module);
  EXPECT_EQ(module, GetModuleHandleW(nullptr));
}
