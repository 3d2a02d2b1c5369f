#include "zetStackTrace.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>

#include "flBase.h"
#include "zetDisAsm.h"
#include "zetMapFile.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetZip.h"

namespace {

constexpr size_t kMaxFrames = 1024;
// A report's trace follows the stack as far as it goes, an overflowed one with thousands of
// frames too; still bounded by what a stack can hold.
constexpr size_t kMaxTraceFrames = size_t(1) << 18;
// The longest repeated run of calls that recursion folding looks for.
constexpr size_t kMaxFoldPeriod = 256;

std::atomic<TInFlightAddressReader> gInFlightReader{nullptr};

std::wstring HexW(uintptr_t v, int digits) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

bool ReadPtr(uintptr_t address, uintptr_t& value) {
  return GuardedCopyPtr(reinterpret_cast<const void*>(address), &value, sizeof value) == sizeof value;
}

std::wstring FileNameOnly(const std::wstring& path) {
  size_t p = path.find_last_of(L"\\/");
  return p == std::wstring::npos ? path : path.substr(p + 1);
}

HMODULE ModuleOf(uintptr_t address) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(reinterpret_cast<const void*>(address), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT ||
      mbi.Type != MEM_IMAGE)
    return nullptr;
  return static_cast<HMODULE>(mbi.AllocationBase);
}

}  // namespace

uintptr_t CallSiteOf(uintptr_t r) {
  uint8_t b[8] = {};
  if (r < 8 || GuardedCopyPtr(reinterpret_cast<const void*>(r - 8), b, 8) != 8) return r - 1;
  auto at = [&](int back) { return b[8 - back]; };
  if (at(5) == 0xE8) return r - 5;
  for (int len : {6, 2, 3, 7, 4}) {
    if (at(len) != 0xFF || ((at(len - 1) >> 3) & 7) != 2) continue;
    uintptr_t start = r - len;
    if (len < 8 && (at(len + 1) & 0xF0) == 0x40) --start;  // REX prefix
    return start;
  }
  if (at(7) == 0x9A) return r - 7;
  return r - 1;
}

bool ProcessorFault(uint32_t code) {
  static const uint32_t kCodes[] = {EXCEPTION_ACCESS_VIOLATION,     EXCEPTION_IN_PAGE_ERROR,
                                    EXCEPTION_ILLEGAL_INSTRUCTION,  EXCEPTION_PRIV_INSTRUCTION,
                                    EXCEPTION_INT_DIVIDE_BY_ZERO,   EXCEPTION_INT_OVERFLOW,
                                    EXCEPTION_ARRAY_BOUNDS_EXCEEDED, EXCEPTION_BREAKPOINT,
                                    EXCEPTION_SINGLE_STEP,          EXCEPTION_STACK_OVERFLOW,
                                    EXCEPTION_GUARD_PAGE,           EXCEPTION_DATATYPE_MISALIGNMENT,
                                    EXCEPTION_FLT_DENORMAL_OPERAND, EXCEPTION_FLT_DIVIDE_BY_ZERO,
                                    EXCEPTION_FLT_INEXACT_RESULT,   EXCEPTION_FLT_INVALID_OPERATION,
                                    EXCEPTION_FLT_OVERFLOW,         EXCEPTION_FLT_STACK_CHECK,
                                    EXCEPTION_FLT_UNDERFLOW};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

namespace {

struct TRawItem {
  uintptr_t afterInstr;  // return address (the current address for the top item)
  bool topItem;
  bool creator;
  bool invalid;
  uintptr_t codeAddr = 0;  // the proven call instruction, 0: found from the return address
  std::wstring funcName;   // the proven caller function, when the disassembler named it
  uintptr_t funcAddr = 0;
};

#ifdef _WIN64
struct TUnwindStep {
  CONTEXT* ctx;
  bool ok;
  bool dispatcher;  // the frame unwound was the system's dispatch of an exception
};

// The system's dispatch of an exception to the process's handlers: the frame below it is the one
// that the exception's context restores, not a caller's. Found before any fault, with no lock of
// the loader taken during a report.
const uintptr_t gExceptionDispatcher = reinterpret_cast<uintptr_t>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "KiUserExceptionDispatcher")));

void UnwindOnce(void* p) {
  auto* step = static_cast<TUnwindStep*>(p);
  CONTEXT& ctx = *step->ctx;
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION fe = RtlLookupFunctionEntry(ctx.Rip, &imageBase, nullptr);
  if (fe) {
    step->dispatcher = gExceptionDispatcher && imageBase + fe->BeginAddress <= gExceptionDispatcher &&
                       gExceptionDispatcher < imageBase + fe->EndAddress;
    PVOID handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ctx.Rip, fe, &ctx, &handlerData, &establisher, nullptr);
  } else {
    // A leaf without unwind data: its return address is at the stack pointer.
    uintptr_t ret = 0;
    if (!ReadPtr(ctx.Rsp, ret)) return;
    ctx.Rip = ret;
    ctx.Rsp += 8;
  }
  step->ok = true;
}

// Whether the context that the dispatch of an exception keeps at its stack pointer (dispatchSp)
// is a processor fault's: the context names the unwound place, and the record beside it the same
// place with a processor fault's code.
bool DispatchedProcessorFault(uintptr_t dispatchSp, const CONTEXT& unwound) {
  for (uintptr_t context = dispatchSp; context < dispatchSp + 0x100; context += 8) {
    uintptr_t rip = 0, rsp = 0;
    if (!ReadPtr(context + offsetof(CONTEXT, Rip), rip) || rip != unwound.Rip ||
        !ReadPtr(context + offsetof(CONTEXT, Rsp), rsp) || rsp != unwound.Rsp)
      continue;
    for (uintptr_t record = context + sizeof(CONTEXT); record < context + sizeof(CONTEXT) + 0x80; record += 8) {
      uintptr_t address = 0;
      DWORD code = 0;
      if (ReadPtr(record + offsetof(EXCEPTION_RECORD, ExceptionAddress), address) && address == unwound.Rip &&
          GuardedCopyPtr(reinterpret_cast<const void*>(record), &code, sizeof code) == sizeof code)
        return ProcessorFault(code);
    }
    return false;
  }
  return false;
}

// Return addresses from the unwind tables, newest first; the first entry is the context's own
// instruction pointer. Indices of entries that are a processor fault's own instruction (the
// frame below the dispatch of its exception) go to faultPlaces.
std::vector<uintptr_t> WalkStack(const CONTEXT& start, uintptr_t stackTop, size_t maxFrames = kMaxFrames,
                                 std::vector<size_t>* faultPlaces = nullptr) {
  std::vector<uintptr_t> out;
  CONTEXT ctx = start;
  const uintptr_t bottom = ctx.Rsp;
  while (out.size() < maxFrames && ctx.Rip) {
    out.push_back(ctx.Rip);
    const uintptr_t prevRsp = ctx.Rsp;
    TUnwindStep step{&ctx, false, false};
    if (!RunFaultGuarded(&UnwindOnce, &step) || !step.ok) break;
    if (ctx.Rsp <= prevRsp || ctx.Rsp < bottom || ctx.Rsp >= stackTop) break;
    if (step.dispatcher && faultPlaces && DispatchedProcessorFault(prevRsp, ctx)) faultPlaces->push_back(out.size());
  }
  return out;
}

uintptr_t FunctionStartOf(uintptr_t address, HMODULE module) {
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION fe = RtlLookupFunctionEntry(address, &imageBase, nullptr);
  if (!fe || imageBase != reinterpret_cast<uintptr_t>(module)) return 0;
  // Chained entries describe a part of a function: follow them to its beginning.
  for (int i = 0; i < 32; ++i) {
    const auto* info = reinterpret_cast<const uint8_t*>(imageBase + fe->UnwindData);
    if (!(info[0] >> 3 & 4)) break;  // UNW_FLAG_CHAININFO
    const uint8_t count = info[2];
    fe = reinterpret_cast<PRUNTIME_FUNCTION>(const_cast<uint8_t*>(info) + 4 + ((count + 1) & ~1) * 2);
  }
  return imageBase + fe->BeginAddress;
}
#else
std::vector<uintptr_t> WalkStack(const CONTEXT& start, uintptr_t stackTop, size_t maxFrames = kMaxFrames,
                                 std::vector<size_t>* = nullptr) {
  std::vector<uintptr_t> out{start.Eip};
  uintptr_t frame = start.Ebp, last = start.Esp;
  while (out.size() < maxFrames && frame > last && frame + 8 <= stackTop) {
    uintptr_t saved = 0, ret = 0;
    if (!ReadPtr(frame, saved) || !ReadPtr(frame + 4, ret) || !ret) break;
    out.push_back(ret);
    last = frame;
    frame = saved;
  }
  return out;
}

uintptr_t FunctionStartOf(uintptr_t, HMODULE) { return 0; }
#endif

// Repeated runs of the same return addresses (recursion) keep their newest copy. One pass folds
// every run it meets, so a recursion thousands of calls deep folds in a few passes.
void FoldRecursion(std::vector<TRawItem>& items) {
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<size_t> valid;
    for (size_t i = 0; i < items.size(); ++i)
      if (!items[i].invalid) valid.push_back(i);
    const size_t n = valid.size();
    auto same = [&](size_t a, size_t b) { return items[valid[a]].afterInstr == items[valid[b]].afterInstr; };
    for (size_t k = 0; k < n;) {
      size_t period = 0;
      for (size_t d = 1; d <= kMaxFoldPeriod && k + 2 * d <= n && !period; ++d) {
        size_t m = 0;
        while (m < d && same(k + m, k + d + m)) ++m;
        if (m == d) period = d;
      }
      if (!period) {
        ++k;
        continue;
      }
      for (size_t m = 0; m < period; ++m) items[valid[k + m]].invalid = true;
      changed = true;
      k += period;
    }
  }
}

struct TFinalItem {
  uintptr_t addr = 0;
  bool topItem = false, creator = false;
  HMODULE module = nullptr;
  std::wstring moduleName, unitName, publicName;
  uintptr_t publicAddr = 0;
  int32_t line = 0, publicLine = 0;
  bool relative = false;
};

int Digits(uint64_t v, int base) {
  int n = 1;
  while (v >= uint64_t(base)) {
    v /= base;
    ++n;
  }
  return n;
}

std::wstring LowerW(std::wstring s) {
  for (auto& c : s) c = towlower(c);
  return s;
}

uint32_t ItemChecksum(const TFinalItem& it) {
  if (!it.publicAddr || it.moduleName.empty() || it.publicName.empty()) return ModuleRelative(it.addr);
  uint32_t crc = uint32_t(it.addr - it.publicAddr);
  for (const std::wstring& s : {LowerW(it.moduleName), LowerW(it.unitName), LowerW(it.publicName)})
    if (!s.empty()) crc = Crc32Update(crc, s.data(), s.size() * sizeof(wchar_t));
  return crc;
}

bool Aborted(const TTraceRequest& r) { return r.abort && r.abort->load(); }

}  // namespace

uintptr_t StackRegionEnd(uintptr_t address) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(reinterpret_cast<const void*>(address), &mbi, sizeof mbi)) return 0;
  const void* allocation = mbi.AllocationBase;
  uintptr_t end = address;
  // A stack may be several regions of one allocation (pages committed one by one).
  while (mbi.AllocationBase == allocation && mbi.State == MEM_COMMIT && (mbi.Protect & 0x6E) &&
         !(mbi.Protect & PAGE_GUARD)) {
    end = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    if (!VirtualQuery(reinterpret_cast<const void*>(end), &mbi, sizeof mbi)) break;
  }
  return end;
}

std::wstring AddrText(uintptr_t address) { return HexW(address, int(sizeof(void*) * 2)); }

uint32_t ModuleRelative(uintptr_t address) {
  HMODULE module = ModuleOf(address);
  return uint32_t(address - reinterpret_cast<uintptr_t>(module));
}

std::vector<uintptr_t> PreparedStackAddresses(const std::string& prepared) {
  std::vector<uintptr_t> out;
  if (prepared.size() < 4) return out;
  uint32_t count = 0;
  memcpy(&count, prepared.data(), 4);
  const size_t entry = 1 + sizeof(uintptr_t);
  count = uint32_t(std::min<size_t>(count, (prepared.size() - 4) / entry));
  for (uint32_t i = 0; i < count; ++i) {
    uintptr_t v = 0;
    memcpy(&v, prepared.data() + 4 + i * entry + 1, sizeof v);
    out.push_back(v);
  }
  return out;
}

std::vector<uintptr_t> ReturnAddressChain(const CONTEXT& start, uintptr_t stackTop) {
  try {
    return WalkStack(start, stackTop);
  } catch (...) {
    return {};
  }
}

std::string PrepareStack(uintptr_t stackTop, uintptr_t stackBottom, uintptr_t framePointer, bool stop,
                         uintptr_t stopAddr) {
  try {
    CONTEXT ctx{};
    CaptureOwnContext(ctx);
#ifdef _WIN64
    if (!stackBottom) stackBottom = ctx.Rsp;
    (void)framePointer;
#else
    if (!stackBottom) stackBottom = ctx.Esp;
    if (!framePointer) framePointer = ctx.Ebp;
#endif
    if (!stackTop) stackTop = StackRegionEnd(stackBottom);
    if (!stackTop || StackRegionEnd(stackBottom) < stackTop) return {};
#ifdef _WIN64
    // The first frame is PrepareStack itself; entries go in oldest first.
    std::vector<uintptr_t> frames = WalkStack(ctx, stackTop);
    size_t end = frames.size();
    for (size_t i = 1; i < frames.size(); ++i)
      if (stop && frames[i] == stopAddr) {
        end = i;
        break;
      }
    std::string out(4, '\0');
    uint32_t count = 0;
    for (size_t i = end; i-- > 1;) {
      out.push_back(1);
      out.append(reinterpret_cast<const char*>(&frames[i]), sizeof(uintptr_t));
      ++count;
    }
    memcpy(out.data(), &count, 4);
    return out;
#else
    TDATryRead snapshot = BeginGuardedReads();
    std::string out = PrepareStack32(TAddr32(stackTop), TAddr32(stackBottom), TAddr32(framePointer), stop,
                                     TAddr32(stopAddr), snapshot);
    EndGuardedReads(snapshot);
    return out;
#endif
  } catch (...) {
    return {};
  }
}

bool LooksLikeReturnAddress(TAddr32 r, TDATryRead snapshot) {
  uint8_t b[8];
  if (r < 8 || !SafeRead(r - 8, b, 8, snapshot)) return false;
  auto at = [&](int back) { return b[8 - back]; };
  if (at(5) == 0xE8) return true;
  for (int len : {2, 3, 4, 6, 7})
    if (at(len) == 0xFF && (at(len - 1) & 0x30) == 0x10) return true;
  return at(7) == 0x9A;
}

std::vector<TAddr32> ListEbpFrames(TAddr32 framePointer, TAddr32 stackBottom, TAddr32 stackTop,
                                   TDATryRead snapshot) {
  std::vector<TAddr32> slots;
  TAddr32 frame = framePointer, previous = 0;
  while (slots.size() < kMaxFrames && frame > previous && stackTop >= 4 && frame < stackTop - 4) {
    uint32_t saved = 0;
    if (!SafeRead(frame, &saved, 4, snapshot)) break;
    if (frame + 4 > stackBottom) slots.push_back(frame + 4);
    previous = frame;
    frame = saved;
  }
  return slots;
}

std::string PrepareStack32(TAddr32 stackTop, TAddr32 stackBottom, TAddr32 framePointer, bool stop,
                           TAddr32 stopAddr, TDATryRead snapshot) {
  std::string out(4, '\0');
  if (stackTop < stackBottom + 4) return out;
  out.reserve(4 + 5 * 64);
  const std::vector<TAddr32> frames = ListEbpFrames(framePointer, stackBottom, stackTop, snapshot);
  uint32_t count = 0;
  for (TAddr32 slot = (stackTop - 4) & ~TAddr32(3); slot >= stackBottom && slot + 4 > slot; slot -= 4) {
    uint32_t v = 0;
    if (!SafeRead(slot, &v, 4, snapshot)) continue;
    if (stop && v == stopAddr) break;
    if (v > 7 && LooksLikeReturnAddress(v, snapshot)) {
      const bool frameSlot = std::find(frames.begin(), frames.end(), slot) != frames.end();
      out.push_back(frameSlot ? 1 : 0);
      const uintptr_t wide = v;
      out.append(reinterpret_cast<const char*>(&wide), sizeof wide);
      ++count;
      if (frameSlot) slot -= 4;  // the saved frame pointer below it
    }
    if (slot < stackBottom + 4) break;
  }
  memcpy(out.data(), &count, 4);
  return out;
}

void TraceStack(const TTraceRequest& request, TTraceResult& result) {
  // Traces run side by side: each keeps its catalogs and items to itself, and the cache of
  // debug information has a lock of its own that no read of a file holds. A trace that never
  // returns (a debug information read that hangs) holds up no later one.
  result = TTraceResult();
  std::wstring stage = L"CollectPossibleStackItems";
  CONTEXT ctx{};  // the request's, else TraceStack's own
  if (request.context) ctx = *request.context;
  else CaptureOwnContext(ctx);
  [[maybe_unused]] const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t current = 0;  // the top item's address as it is looked up
  int position = 0;
  auto tell = [&](int at) {
    position = at;
    if (request.progress) request.progress(at);
  };
  auto stages = [&] {
#ifdef _WIN64
    const uintptr_t sp = ctx.Rsp, ip = ctx.Rip;
#else
    const uintptr_t sp = ctx.Esp, ip = ctx.Eip;
#endif
    const uintptr_t top = request.stackTop ? request.stackTop : StackRegionEnd(sp);
    if (!top || top <= sp || StackRegionEnd(sp) < top) return;
    // Only a processor fault's address and a stopped thread's instruction pointer are the
    // instruction itself: any other exception address (a throw, a raise, a report's own call)
    // and the caller of a trace of this thread are return addresses, like every caller's.
    const bool topIsReturn = (request.exception && !request.external) || !request.context;
    current = request.currentAddr ? request.currentAddr : ip;
    if (topIsReturn) current = CallSiteOf(current);

    // Stage 1: candidates, oldest first.
    tell(0);
    std::vector<TRawItem> items;
#ifdef _WIN64
    std::vector<uintptr_t> walk;
    std::vector<bool> faultPlace;  // the entry is a processor fault's own instruction
    if (!request.preparedStack.empty()) {
      walk = PreparedStackAddresses(request.preparedStack);
      std::reverse(walk.begin(), walk.end());  // newest first, like the walk
      if (!request.noTopItem) walk.insert(walk.begin(), request.currentAddr ? request.currentAddr : ip);
    } else {
      std::vector<size_t> places;
      walk = WalkStack(ctx, top, kMaxTraceFrames, &places);
      faultPlace.assign(walk.size(), false);
      for (size_t i : places) faultPlace[i] = true;
      auto dropNewest = [&] {
        walk.erase(walk.begin());
        faultPlace.erase(faultPlace.begin());
      };
      if (!request.context && !walk.empty()) dropNewest();  // TraceStack's own frame
      if (request.noTopItem && !walk.empty()) dropNewest();
      else if (request.currentAddr && !walk.empty()) walk[0] = request.currentAddr;
    }
    faultPlace.resize(walk.size(), false);
    if (request.creatorAddr) items.push_back({request.creatorAddr, false, true, false});
    for (size_t i = walk.size(); i-- > 0;) {
      items.push_back({walk[i], i == 0 && !request.noTopItem, false, false});
      if (faultPlace[i] && i > 0) items.back().codeAddr = walk[i];
    }
    tell(25);
#else
    // Stages 1 to 5 of the 32-bit stack: proven call sites, linked and rated chains.
    TTrace32Request q;
    q.stackTop = TAddr32(top);
    q.stackBottom = TAddr32(sp);
    q.framePointer = TAddr32(ctx.Ebp);
    q.currentAddr = TAddr32(request.currentAddr ? request.currentAddr
                            : request.context ? ip
                                              : caller);
    q.noTopItem = request.noTopItem;
    q.exception = request.exception;
    q.external = request.external;
    q.returnAddress = topIsReturn;
    q.creatorAddr = TAddr32(request.creatorAddr);
    q.preparedStack = request.preparedStack;
    q.abort = request.abort;
    q.progress = tell;
    stage = L"InDeepChecks";
    TDATryRead snapshot = BeginGuardedReads();
    std::vector<TTraced32> traced;
    try {
      traced = TraceStack32(q, snapshot);
    } catch (...) {
      EndGuardedReads(snapshot);
      throw;
    }
    EndGuardedReads(snapshot);
    for (const TTraced32& t : traced) {
      TRawItem raw{t.afterInstr, t.topItem, t.creator, false};
      raw.codeAddr = t.codeAddr;
      raw.funcName = t.functionName;
      raw.funcAddr = t.functionEntry;
      items.push_back(std::move(raw));
    }
#endif
    if (Aborted(request)) return;

    // Stage 2: recursion.
    stage = L"RemoveRecursiveStackAreas";
    FoldRecursion(items);
    if (Aborted(request)) return;

    // Stage 6: names and lines, newest first. Reading a module's debug information for the
    // first time is the slow part here; on x86_64 this stage spans what the proofs and links
    // of the 32-bit trace span.
    stage = L"FillFinalOutput";
    std::vector<TFinalItem> fin;
    std::map<HMODULE, TMapFilePtr> maps;
    bool cxxTermination = request.cxxTermination;
    const int namesFrom = position;
#ifdef _WIN64
    const int namesTo = 650;
#else
    const int namesTo = position;
#endif
    for (size_t i = items.size(); i-- > 0;) {
      tell(namesFrom + int(int64_t(namesTo - namesFrom) * int64_t(items.size() - 1 - i) / int64_t(items.size())));
      const TRawItem& raw = items[i];
      if (raw.invalid) continue;
      TFinalItem f;
      f.topItem = raw.topItem;
      f.creator = raw.creator;
      f.addr = raw.codeAddr                   ? raw.codeAddr
               : raw.topItem && !topIsReturn ? raw.afterInstr
                                             : CallSiteOf(raw.afterInstr);
      if (!raw.funcName.empty()) {
        f.publicName = raw.funcName;
        f.publicAddr = raw.funcAddr;
      }
      f.module = ModuleOf(f.addr);
      f.moduleName = f.module ? FileNameOnly(GetModulePathName(f.module)) : L"???";
      if (f.module) {
        auto m = maps.find(f.module);
        if (m == maps.end()) m = maps.emplace(f.module, MapFileOfAddress(reinterpret_cast<void*>(f.addr))).first;
        const TMapFile& map = *m->second;
        if (map.IsValid()) {
          // A frame in a part placed apart from its function (its cold block) is the function's,
          // its relative line counted from the function's first.
          TMfPublic p = map.FindFunction(f.addr);
          if (p.IsValid && (f.publicName.empty() || !f.publicAddr)) {
            if (f.publicName.empty()) f.publicName = Utf8ToUtf16(p.Name);
            f.publicAddr = uintptr_t(p.Address);
          }
          f.unitName = Utf8ToUtf16(map.FindSegment(true, f.addr).Unit_);
          f.line = std::max<int32_t>(0, map.FindLine(f.addr));
          if (request.showRelativeLines && f.line > 0 && f.publicAddr) {
            int32_t startLine = map.FindLine(f.publicAddr);
            if (startLine > 0) {
              f.publicLine = f.line;
              f.line -= startLine;
              f.relative = true;
            }
          }
          if (!map.MinDebugInfo().empty()) {
            std::wstring entry = GetModulePathName(f.module) + L"|" + Utf8ToUtf16(map.MinDebugInfo());
            bool known = false;
            for (const auto& e : result.minDebugInfos) known |= _wcsicmp(e.c_str(), entry.c_str()) == 0;
            if (!known) result.minDebugInfos.push_back(entry);
          }
        } else if (uintptr_t start = FunctionStartOf(f.addr, f.module)) {
          f.publicName = AddrToExportNameW(f.module, reinterpret_cast<void*>(start), true);
          if (!f.publicName.empty()) f.publicAddr = start;
        }
      }
      if (fin.empty()) result.exceptAddr = f.addr;
      fin.push_back(std::move(f));
      if (cxxTermination) {
        const std::wstring& n = fin.back().publicName;
        if (n == L"__cxa_throw" || n == L"__cxa_rethrow" || n == L"__wrap___cxa_throw" ||
            n == L"__wrap___cxa_rethrow") {
          cxxTermination = false;
          fin.clear();
        }
      }
    }
    tell(namesTo);
    if (Aborted(request)) return;

    // Stage 7: columns, text and checksums.
    stage = L"ComposeResult";
    auto shown = [&](const TFinalItem& f) {
      return f.topItem || f.creator || (!f.publicName.empty() && (f.line > 0 || !request.hideUglyItems));
    };
    size_t relW = 0, modW = 0, unitW = 0, absW = 0, lineW = 0;
    bool haveExceptFunc = false;
    for (const TFinalItem& f : fin) {
      if (!shown(f)) continue;
      if (request.showRelativeAddrs && f.publicAddr && f.publicAddr < f.addr)
        relW = std::max<size_t>(relW, Digits(f.addr - f.publicAddr, 16) + 2);
      modW = std::max(modW, f.moduleName.size() + 1);
      unitW = std::max(unitW, f.unitName.size() + 1);
      if (f.publicLine > 0) absW = std::max<size_t>(absW, Digits(f.publicLine, 10) + 1);
      if (f.line > 0) lineW = std::max<size_t>(lineW, Digits(f.line, 10) + 1 + (f.relative ? 2 : 0));
      if (!haveExceptFunc && f.publicAddr && f.publicLine > 0) {
        result.exceptFunc = f.publicAddr;
        result.exceptFuncAddr = f.addr;
        haveExceptFunc = true;
      }
    }
    uintptr_t lastAddr = 0;
    bool anyWritten = false;
    for (const TFinalItem& f : fin) {
      if (!shown(f)) continue;
      if (!f.topItem && !f.creator && anyWritten && f.addr == lastAddr) continue;
      if (!haveExceptFunc && f.publicAddr) {
        result.exceptFunc = f.publicAddr;
        result.exceptFuncAddr = f.addr;
        haveExceptFunc = true;
      }
      std::wstring line = AddrText(f.addr) + L" ";
      if (relW > 0) {
        uintptr_t rel = f.publicAddr && f.publicAddr < f.addr ? f.addr - f.publicAddr : 0;
        line += L"+" + HexW(rel, int(relW - 2)) + L" ";
      }
      auto pad = [](std::wstring s, size_t w) {
        s.resize(std::max(w, s.size() + 1), L' ');
        return s;
      };
      auto right = [](const std::wstring& s, size_t w) {
        if (w == 0) return std::wstring();
        std::wstring r = s.size() + 1 < w ? std::wstring(w - 1 - s.size(), L' ') + s : s;
        return r + L" ";
      };
      line += pad(f.moduleName, modW) + pad(f.unitName, unitW);
      line += right(f.publicLine > 0 ? std::to_wstring(f.publicLine) : L"", absW);
      line += right(f.line > 0 ? (f.relative ? L"+" : L"") + std::to_wstring(f.line) : L"", lineW);
      line += f.publicName;
      while (!line.empty() && line.back() == L' ') line.pop_back();
      if (anyWritten) result.text += L"\r\n";
      result.text += line;

      TStackItem item;
      item.Addr = f.addr;
      item.relAddr = f.publicAddr && f.publicAddr < f.addr ? f.addr - f.publicAddr : 0;
      item.ModuleName = f.moduleName == L"???" ? L"" : f.moduleName;
      item.UnitName = f.unitName;
      item.Line = f.relative ? f.publicLine : 0;
      item.relLine = f.line;
      item.FunctionName = f.publicName;
      result.items.push_back(std::move(item));

      const uint32_t value = ItemChecksum(f);
      if (!anyWritten) {
        result.crc1 = result.crc2 = value;
      } else {
        result.crc2 = Crc32Update(result.crc2, &value, 4);
      }
      result.hasLines |= f.line > 0;
      lastAddr = f.addr;
      anyWritten = true;
    }
    tell(1000);
  };
  // A stage that fails, by a throw or a processor fault, ends the trace with the stage's name
  // and, for a thread that raised an exception, the place of that exception.
  if (RunFaultGuarded([](void* p) { (*static_cast<decltype(stages)*>(p))(); }, &stages)) return;
  result = TTraceResult();
  result.text = AppendInternalError(stage, request.showRelativeAddrs, request.showRelativeLines);
  if (request.exception && current)
    result.text += L"\r\n>> original exception location: \r\n" +
                   FormatStackItem(reinterpret_cast<const void*>(current), request.showRelativeAddrs,
                                   request.showRelativeLines);
}

std::wstring FormatStackItem(const void* address, bool relativeAddr, bool relativeLine) {
  std::wstring out = AddrText(reinterpret_cast<uintptr_t>(address));
  std::wstring module, unit, name;
  int32_t line = 0;
  const void* publicAddr = nullptr;
  bool found = false;
  try {
    found = address && LookupAddressInfo(address, module, unit, line, publicAddr, name);
  } catch (...) {
    found = false;
  }
  if (!found) return out + (relativeAddr ? L" +0" : L"") + L" ???";
  const auto a = reinterpret_cast<uintptr_t>(address), p = reinterpret_cast<uintptr_t>(publicAddr);
  if (relativeAddr) out += L" +" + HexW(p && p <= a ? a - p : 0, 1);
  out += L" " + FileNameOnly(module) + L" " + unit + L" ";
  if (line > 0) out += std::to_wstring(line) + L" ";
  if (relativeLine) {
    int32_t startLine = 0;
    uintptr_t lo = 0, hi = 0;
    LineNumberOfAddress(publicAddr, startLine, lo, hi);
    if (startLine <= 0)
      out += L"+0 ";
    else
      out += L"+" + std::to_wstring(line - startLine) + L" ";
  }
  return out + name;
}

std::wstring AppendInternalError(const std::wstring& name, bool relativeAddr, bool relativeLine) {
  std::wstring text = L">> internal error in " + name;
  const TInFlightAddressReader reader = gInFlightReader.load();
  const uintptr_t thrownAt = reader && std::current_exception() ? reader() : 0;
  // The reader gives the return address of the throw's call.
  if (thrownAt)
    text += L":\r\n" + FormatStackItem(reinterpret_cast<const void*>(CallSiteOf(thrownAt)), relativeAddr, relativeLine);
  return text;
}

void SetInFlightAddressReader(TInFlightAddressReader reader) { gInFlightReader = reader; }
