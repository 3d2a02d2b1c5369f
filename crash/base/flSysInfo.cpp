/*
 * Asks Windows for facts about the machine and the running process and formats them as short
 * texts. Several items come in two halves, one that reads the system and one that only turns given
 * values into text, so the wording can be had without the system call. The advapi32 and wtsapi32
 * routines are looked up at run time, and their callers cope with a missing one. The only state
 * kept between calls is the recorded start time: RecordProgramStartTime has to run before
 * ProgramUpTimeText can give a text.
 */
#include "flSysInfo.h"

#include <atomic>

#include "flBase.h"
#include "flStall.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

std::atomic<uint64_t> gStartMs{0};

// Ends in a blank so that two units can simply be joined, and gives nothing for 0 so that an empty
// unit vanishes: 1 gives "1 day ", 2 gives "2 days ".
std::wstring Unit(int64_t n, const wchar_t* unit) {
  if (n == 0) return {};
  return Int64ToDecW(n) + L" " + unit + (n == 1 ? L" " : L"s ");
}

}  // namespace

std::optional<bool> UserIsAdministrator() {
  using TCheck = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  auto check = reinterpret_cast<TCheck>(
      reinterpret_cast<void*>(SystemRoutine(L"advapi32.dll", "CheckTokenMembership", true)));
  if (!check) return std::nullopt;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins))
    return std::nullopt;
  BOOL member = FALSE;
  // The null token stands for the calling thread's own. Under UAC an administrator who runs
  // unelevated has the group for denying only, so the answer is then false.
  const bool asked = check(nullptr, admins, &member);
  FreeSid(admins);
  if (!asked) return std::nullopt;
  return member != FALSE;
}

std::wstring RemoteClientNameText() {
  if (GetSystemMetrics(SM_REMOTESESSION) == 0) return {};
  using TQuery = BOOL(WINAPI*)(HANDLE, DWORD, int, LPWSTR*, DWORD*);
  using TFree = void(WINAPI*)(PVOID);
  auto query = reinterpret_cast<TQuery>(
      reinterpret_cast<void*>(SystemRoutine(L"wtsapi32.dll", "WTSQuerySessionInformationW", true)));
  auto release = reinterpret_cast<TFree>(reinterpret_cast<void*>(SystemRoutine(L"wtsapi32.dll", "WTSFreeMemory", true)));
  // Both routines are needed before the query is made: the buffer it hands out can only be given
  // back through WTSFreeMemory.
  if (!query || !release) return {};
  constexpr DWORD kCurrentSession = 0xFFFFFFFF;
  constexpr int kClientName = 10;
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  std::wstring r;
  if (query(nullptr, kCurrentSession, kClientName, &buffer, &bytes) && buffer) {
    // The byte count includes the closing null: 12 bytes are 6 characters, so at most 5 are read.
    // Without the check a count of 0 would wrap the limit to a huge number.
    if (bytes > 1) r.assign(buffer, wcsnlen(buffer, bytes / 2 - 1));
    release(buffer);
  }
  return r;
}

std::wstring OsVersionText() {
  TOS os;
  QueryOsVersion(os);
  return os.description + L" build " + CardToTextW(os.build);
}

std::wstring OsLanguageText() {
  wchar_t buf[128] = {};
  return GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE, buf, 128) ? std::wstring(buf) : std::wstring();
}

std::wstring SystemUpTimeText() {
  LARGE_INTEGER counter, frequency;
  if (!QueryPerformanceCounter(&counter) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
    return {};
  return DurationText(counter.QuadPart / frequency.QuadPart);
}

uint64_t PerformanceMilliseconds() {
  LARGE_INTEGER counter, frequency;
  if (!QueryPerformanceCounter(&counter) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart < 1000)
    return 0;
  // Dividing the frequency first avoids multiplying the counter by 1000, which could overflow. At
  // 10,000,000 ticks a second, 25,000,000 ticks give 2500 ms. A frequency below 1000 would make
  // the divisor 0, hence the check above.
  return uint64_t(counter.QuadPart) / (uint64_t(frequency.QuadPart) / 1000);
}

void RecordProgramStartTime() { gStartMs = PerformanceMilliseconds(); }
uint64_t ProgramStartTime() { return gStartMs; }

std::wstring ProgramUpTimeText() { return ProgramUpTimeTextAt(gStartMs, PerformanceMilliseconds()); }

std::wstring ProgramUpTimeTextAt(uint64_t startMs, uint64_t nowMs) {
  if (startMs == 0) return {};
  const uint64_t ms = nowMs > startMs ? nowMs - startMs : 0;
  std::wstring r = DurationText(static_cast<int64_t>(ms / 1000));
  // DurationText is empty below one second, so the milliseconds are shown instead: 450 gives "450
  // milliseconds", 61000 gives "1 minute 1 second ".
  return r.empty() ? Int64ToDecW(static_cast<int64_t>(ms)) + L" milliseconds" : r;
}

namespace {

const wchar_t kProcessorKey[] = L"hardware\\description\\system\\centralProcessor\\";

std::wstring ProcessorName(int index) {
  return QueryRegText(HKEY_LOCAL_MACHINE, kProcessorKey + Int32ToDecW(index), L"ProcessorNameString");
}

}  // namespace

std::wstring TidyProcessorName(const std::wstring& name) {
  std::wstring r = name;
  // Repeated until a pass replaces nothing, because shortening a long run of blanks can leave a
  // new pair.
  while (ReplaceAllW(r, L"  ", L" ", false)) {
  }
  size_t a = 0, b = r.size();
  while (a < b && r[a] <= L' ') ++a;
  while (b > a && r[b - 1] <= L' ') --b;
  return r.substr(a, b - a);
}

std::wstring ProcessorNameText() { return TidyProcessorName(ProcessorName(0)); }

// Stops at the first index without a name: names for 0 to 3 and none for 4 give 4, whatever
// follows.
int ProcessorCountOf(const std::function<bool(int)>& hasName) {
  int n = 0;
  // Bounded only by what a Windows system can hold.
  while (n < 4096 && hasName(n)) ++n;
  return n;
}

int ProcessorCount() {
  const int n = ProcessorCountOf([](int i) { return !ProcessorName(i).empty(); });
  if (n > 0) return n;
  SYSTEM_INFO si;
  // Used only when not even processor 0 has a name in the registry. This count covers just the
  // current processor group.
  GetSystemInfo(&si);
  return static_cast<int>(si.dwNumberOfProcessors);
}

std::wstring PhysicalMemoryTextOf(uint64_t availableBytes, uint64_t totalBytes) {
  // Adding half a megabyte rounds to the nearest one: 1,572,864 bytes (1.5 MB) show as 2.
  auto mb = [](uint64_t b) { return Int64ToDecW(static_cast<int64_t>((b + 524288) / 1048576)); };
  return mb(availableBytes) + L"/" + mb(totalBytes) + L" MB (free/total)";
}

std::wstring PhysicalMemoryText() {
  MEMORYSTATUSEX ms{};
  // The call fails unless the size is set first.
  ms.dwLength = sizeof ms;
  if (!GlobalMemoryStatusEx(&ms)) return {};
  return PhysicalMemoryTextOf(ms.ullAvailPhys, ms.ullTotalPhys);
}

std::wstring FreeResourcesText() {
  // Free system resources existed on Windows 9x only.
  TOS os;
  QueryOsVersion(os);
  if (!os.win9x) return {};
  return IntToTextW(Win9xFreeSystemResources(1), 2, L'0') + L"/" + IntToTextW(Win9xFreeSystemResources(2), 2, L'0') +
         L" (gdi/user)";
}

std::wstring FreeDiskSpaceText(wchar_t drive) {
  if (drive == L'\\') return {};
  const wchar_t root[] = {drive, L':', L'\\', 0};
  ULARGE_INTEGER freeToCaller, total, totalFree;
  if (!GetDiskFreeSpaceExW(root, &freeToCaller, &total, &totalFree)) return {};
  // Shows the free space of the whole volume, not the caller's share, which a disk quota may make
  // smaller.
  return L"(" + std::wstring(1, UpperCharW(drive)) + L":) " + ByteSizeTextW(static_cast<int64_t>(totalFree.QuadPart));
}

std::wstring FreeDiskSpaceItemOf(wchar_t windowsDrive, wchar_t programDrive,
                                 const std::function<std::wstring(wchar_t)>& driveText) {
  if (UpperCharW(windowsDrive) == UpperCharW(programDrive)) return driveText(windowsDrive);
  return driveText(windowsDrive) + L" " + driveText(programDrive);
}

std::wstring FreeDiskSpaceItem() {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring program = GetModulePathName(nullptr);
  // A network path starts with a backslash itself, so it and an unknown path both end up as the
  // drive that has no text.
  return FreeDiskSpaceItemOf(windows[0], program.empty() ? L'\\' : program[0], FreeDiskSpaceText);
}

std::wstring DisplayModeText() {
  HDC dc = GetDC(nullptr);
  if (!dc) return {};
  const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  ReleaseDC(nullptr, dc);
  return Int32ToDecW(GetSystemMetrics(SM_CXSCREEN)) + L"x" + Int32ToDecW(GetSystemMetrics(SM_CYSCREEN)) + L", " +
         Int32ToDecW(bits) + L" bit";
}

// Walks the address space region by region until VirtualQuery fails past its end. Committed memory
// outside loaded modules is added up; reserved memory counts neither as allocated nor as free.
void ScanProcessMemory(uint64_t& allocated, uint64_t& largestFree) {
  allocated = largestFree = 0;
  uintptr_t addr = 0;
  uintptr_t freeStart = 0;
  bool inFree = false;
  void* lastBase = nullptr;
  bool lastIsModule = false;
  MEMORY_BASIC_INFORMATION mbi;
  uintptr_t end = 0;
  while (VirtualQuery(reinterpret_cast<void*>(addr), &mbi, sizeof mbi)) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
    end = start + mbi.RegionSize;
    if (mbi.State == MEM_FREE) {
      // Neighbouring free regions count as one block, so only the first sets the start.
      if (!inFree) freeStart = start, inFree = true;
    } else {
      // A free run that begins at address 0 is left out.
      if (inFree && freeStart != 0) largestFree = std::max<uint64_t>(largestFree, start - freeStart);
      inFree = false;
      if (mbi.State == MEM_COMMIT) {
        // Regions of one allocation follow each other, so the module look-up is made once for each
        // allocation base and its answer kept.
        if (mbi.AllocationBase != lastBase) {
          lastBase = mbi.AllocationBase;
          lastIsModule = mbi.Type == MEM_IMAGE && !GetModulePathName(static_cast<HMODULE>(mbi.AllocationBase)).empty();
        }
        if (!lastIsModule) allocated += mbi.RegionSize;
      }
    }
    // Ends the walk when the address no longer grows, as when it wraps at the top; otherwise it
    // would start over.
    if (end <= addr) break;
    addr = end;
  }
  // A free run at the very end has no used region after it to close it, so it is measured here.
  if (inFree && freeStart != 0) largestFree = std::max<uint64_t>(largestFree, end - freeStart);
}

std::wstring AllocatedMemoryText() {
  uint64_t allocated, largest;
  ScanProcessMemory(allocated, largest);
  return ByteSizeTextW(static_cast<int64_t>(allocated));
}

std::wstring LargestFreeBlockText() {
  uint64_t allocated, largest;
  ScanProcessMemory(allocated, largest);
  return ByteSizeTextW(static_cast<int64_t>(largest));
}

// Keeps the largest unit and the next one and drops the rest: 7265 seconds give "2 hours 1 minute
// ", without the 5 seconds. A next unit of 0 disappears, so 3605 gives "1 hour ".
std::wstring DurationText(int64_t s) {
  if (s < 0) s = 0;
  if (s >= 86400) return Unit(s / 86400, L"day") + Unit((s / 3600) % 24, L"hour");
  if (s >= 3600) return Unit(s / 3600, L"hour") + Unit((s / 60) % 60, L"minute");
  return Unit(s / 60, L"minute") + Unit(s % 60, L"second");
}
