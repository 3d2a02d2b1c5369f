/*
 * Checks the texts that describe the machine and the program's run time. Where a function takes
 * its inputs as arguments, exact results are compared. Functions that read the live system are
 * checked only for shape or bounds, since their values differ from one machine to the next.
 */
#include <gtest/gtest.h>

#include "flSysInfo.h"
#include "zetStrings.h"

namespace {

TEST(FlSysInfo, DurationText) {
  // Only the largest unit and the one right below it are shown: 90001 seconds drop the last
  // second, and 86459 give just "1 day " because the hours are zero. The trailing space is part of
  // the text.
  const struct {
    int64_t seconds;
    std::wstring text;
  } cases[] = {
      {86400 + 3600 + 1, L"1 day 1 hour "},
      {3600, L"1 hour "},
      {61, L"1 minute 1 second "},
      {0, L""},
      {-5, L""},
      {59, L"59 seconds "},
      {7260, L"2 hours 1 minute "},
      {2 * 86400 + 5 * 3600, L"2 days 5 hours "},
      {86400 + 59, L"1 day "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, DurationText(c.seconds)) << c.seconds;
}

TEST(FlSysInfo, ProgramUpTime) {
  EXPECT_EQ(L"", ProgramUpTimeTextAt(0, 5000)) << "no start recorded";
  EXPECT_EQ(L"400 milliseconds", ProgramUpTimeTextAt(1000, 1400));
  // 61999 ms count as 61 whole seconds; the rest is cut, not rounded.
  EXPECT_EQ(L"1 minute 1 second ", ProgramUpTimeTextAt(1000, 62999));
  RecordProgramStartTime();
  EXPECT_GT(ProgramStartTime(), 0u);
  EXPECT_NE(std::wstring::npos, ProgramUpTimeText().find(L"milliseconds"));
}

TEST(FlSysInfo, MemoryAndDisks) {
  EXPECT_EQ(L"2048/8192 MB (free/total)", PhysicalMemoryTextOf(2ull << 30, 8ull << 30));
  // Half a megabyte rounds up to 1, and so does one byte less than a megabyte.
  EXPECT_EQ(L"1/1 MB (free/total)", PhysicalMemoryTextOf(524288, 1048575));
  EXPECT_NE(std::wstring::npos, PhysicalMemoryText().find(L" MB (free/total)"));
  EXPECT_EQ(L"", FreeDiskSpaceText(L'\\'));
  const std::wstring c = FreeDiskSpaceText(L'c');
  EXPECT_EQ(0u, c.find(L"(C:) ")) << c;
  auto text = [](wchar_t d) { return d == L'\\' ? std::wstring() : std::wstring(L"(") + d + L":) x"; };
  // The separating space stays even when the second drive gives no text.
  EXPECT_EQ(L"(C:) x ", FreeDiskSpaceItemOf(L'C', L'\\', text)) << "a program on a network path";
  // The same drive in another letter case is listed once.
  EXPECT_EQ(L"(C:) x", FreeDiskSpaceItemOf(L'C', L'c', text));
  EXPECT_EQ(L"(C:) x (D:) x", FreeDiskSpaceItemOf(L'C', L'D', text));
  uint64_t allocated = 0, largest = 0;
  ScanProcessMemory(allocated, largest);
  void* block = VirtualAlloc(nullptr, 64 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  uint64_t allocated2 = 0, largest2 = 0;
  ScanProcessMemory(allocated2, largest2);
  VirtualFree(block, 0, MEM_RELEASE);
  // Other memory may shrink by up to 1 MB between the two scans.
  EXPECT_GE(allocated2, allocated + (64u << 20) - (1u << 20));
  EXPECT_GT(largest2, 0u);
  EXPECT_EQ(L"", FreeResourcesText()) << "only Windows 9x had them";
}

TEST(FlSysInfo, Processors) {
  EXPECT_EQ(L"Intel(R) Core(TM) i7 CPU @ 3.40GHz",
            TidyProcessorName(L"  Intel(R)    Core(TM) i7  CPU @ 3.40GHz \t\x01"));
  // Indexes 0 to 23 are accepted, so the count ends at the first refusal, 24.
  EXPECT_EQ(24, ProcessorCountOf([](int i) { return i < 24; })) << "more than 16 processors all count";
  EXPECT_EQ(0, ProcessorCountOf([](int) { return false; }));
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_GE(ProcessorCount(), 1);
  EXPECT_LE(ProcessorCount(), static_cast<int>(si.dwNumberOfProcessors));
}

TEST(FlSysInfo, SessionAndSystemTexts) {
  // Holds only when the tests run outside a remote session.
  EXPECT_EQ(L"", RemoteClientNameText()) << "a local session";
  EXPECT_NE(std::wstring::npos, OsVersionText().find(L" build "));
  EXPECT_FALSE(OsLanguageText().empty());
  EXPECT_FALSE(SystemUpTimeText().empty());
  const std::wstring mode = DisplayModeText();
  EXPECT_NE(std::wstring::npos, mode.find(L"x")) << mode;
  EXPECT_NE(std::wstring::npos, mode.find(L" bit")) << mode;
  EXPECT_FALSE(AllocatedMemoryText().empty());
  EXPECT_FALSE(LargestFreeBlockText().empty());
}

}  // namespace
