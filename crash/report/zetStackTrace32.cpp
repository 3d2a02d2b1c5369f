// The heuristic tracer of 32-bit stacks: every plausible return address between the stack
// pointer and the stack base becomes a candidate, the disassembler proves its call site, the
// candidates are linked into caller/callee chains through the functions they call, and the best
// rated chain between the certain entries is kept.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "zetDisAsmInt.h"
#include "zetMapFile.h"
#include "zetStackTrace.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

constexpr int64_t kOne = 1;

// The code of one function as the module's unwind table gives it: [begin, end).
struct TUnwoundRange {
  TAddr32 begin = 0, end = 0;
};

struct TCatModule {
  TAddr32 base = 0;
  std::wstring name;
  TAddr32 codeBegin = 0, codeEnd = 0, dataBegin = 0, dataEnd = 0;
  TMapFilePtr map;  // null without valid debug information
  // By begin; read when first asked (shared: the tracer copies its module entries).
  std::shared_ptr<const std::vector<TUnwoundRange>> unwound;
};

struct TCatFunction {
  int module = -1;
  std::wstring name;
  TFunctionInfo info;
  bool approved = false, invalid = false;
};

struct TLink {
  int link = -1;
  TAddr32 codeAddr = 0;
  bool hasTarget = false;
  TAddr32 target = 0;
  int func = -1;
  int64_t quality = 0;
};

struct TItem {
  TAddr32 afterInstr = 0;
  bool dontKill = false, topItem = false, invalid = false;
  // The call is proven in a function that the module's unwind table names, where the debug
  // information has no line (run-time code built without line information).
  bool unwound = false;
  // The value is the creator's return address: the thread hook's wrapper keeps a copy of it in
  // its block, and the thread's own call at that place (a thread that starts the next worker from
  // the same call) leaves a frame of it.
  bool creatorValue = false;
  // The place of a fault that the system's dispatch of an exception below it handles: the
  // instruction itself, read from the exception's context, proven as a top item's is.
  bool faultPlace = false;
  TAddr32 slot = 0;  // where the scan found it, 0 for an item of no slot
  int module = -1;
  std::vector<TLink> links[2];
  int best[2] = {-1, -1};
};

bool InOpen(TAddr32 r, TAddr32 begin, TAddr32 end) { return begin < r && r <= end; }

// The address after the instruction at `at`, 0 when no instruction starts there. The decoder
// calls ud2 invalid (it exists to fault), but the compiler and the program place it on purpose
// and a fault's place is often one: it is two bytes of code like any other.
TAddr32 NextInstruction(TAddr32 at, TDATryRead snap) {
  TInstructionInfo ii;
  DecodeInstrGuarded(at, snap, ii);
  if (ii.IsValid && ii.NextInstr > at) return ii.NextInstr;
  uint8_t bytes[2] = {};
  return SafeRead(at, bytes, 2, snap) && bytes[0] == 0x0F && bytes[1] == 0x0B ? at + 2 : 0;
}

// ---- the unwind table (.eh_frame) of a module built by this toolchain ----
// Its call frame records name the start and length of every function compiled with unwind
// information, including run-time routines that have no public of their own. Only the ranges
// are read, never the frame rules; every length and offset is bounded by the section.

constexpr uint32_t kMaxUnwindSection = 16u << 20;
constexpr size_t kMaxUnwoundFunctions = 1u << 20;

class TUnwindReader {
 public:
  TUnwindReader(const std::vector<uint8_t>& bytes, TAddr32 address) : b_(bytes), address_(address) {}

  // Every function range of the section's records; empty when the section is none.
  std::vector<TUnwoundRange> Ranges() {
    std::vector<TUnwoundRange> out;
    size_t pos = 0;
    int lastCie = -1;
    uint8_t lastEncoding = 0;
    while (pos + 8 <= b_.size() && out.size() < kMaxUnwoundFunctions) {
      const uint32_t length = U32(pos);
      if (length == 0 || length == 0xFFFFFFFF || length > b_.size() - pos - 4) break;
      const size_t idPos = pos + 4, end = idPos + length;
      const uint32_t id = U32(idPos);
      if (id != 0 && id <= idPos) {
        const size_t cie = idPos - id;
        uint8_t encoding = lastEncoding;
        bool known = int(cie) == lastCie;
        if (!known && CieEncoding(cie, encoding)) {
          lastCie = int(cie);
          lastEncoding = encoding;
          known = true;
        }
        size_t at = idPos + 4;
        uint32_t begin = 0, range = 0;
        if (known && Encoded(at, end, encoding, true, begin) && Encoded(at, end, encoding & 0x0F, false, range) &&
            begin && range && begin + range > begin)
          out.push_back({begin, begin + range});
      }
      pos = end;
    }
    std::sort(out.begin(), out.end(), [](const TUnwoundRange& a, const TUnwoundRange& b) { return a.begin < b.begin; });
    return out;
  }

  // Whether the section starts as an unwind table: a common record (id 0) of version 1 or 3.
  bool LooksLikeUnwindTable() const {
    if (b_.size() < 12) return false;
    const uint32_t length = U32(0);
    return length >= 8 && length <= b_.size() - 4 && U32(4) == 0 && (b_[8] == 1 || b_[8] == 3);
  }

 private:
  const std::vector<uint8_t>& b_;
  TAddr32 address_;

  uint32_t U32(size_t at) const {
    uint32_t v = 0;
    memcpy(&v, b_.data() + at, 4);
    return v;
  }
  bool Leb(size_t& at, size_t end, bool isSigned, uint32_t& value) const {
    uint64_t v = 0;
    int shift = 0;
    uint8_t byte = 0x80;
    while ((byte & 0x80) && at < end && shift < 64) {
      byte = b_[at++];
      v |= uint64_t(byte & 0x7F) << shift;
      shift += 7;
    }
    if (byte & 0x80) return false;
    if (isSigned && shift < 64 && (byte & 0x40)) v |= ~uint64_t(0) << shift;
    value = uint32_t(v);
    return true;
  }
  // A pointer of the given encoding: absolute or relative to its own place.
  bool Encoded(size_t& at, size_t end, uint8_t encoding, bool applied, uint32_t& value) const {
    uint32_t v = 0;
    const size_t field = at;
    switch (encoding & 0x0F) {
      case 0x00: case 0x03: case 0x0B:  // 32 bits
        if (at + 4 > end) return false;
        v = U32(at);
        at += 4;
        break;
      case 0x02: case 0x0A: {  // 16 bits
        if (at + 2 > end) return false;
        uint16_t h = 0;
        memcpy(&h, b_.data() + at, 2);
        v = (encoding & 0x0F) == 0x0A ? uint32_t(int32_t(int16_t(h))) : h;
        at += 2;
        break;
      }
      case 0x01: case 0x09:
        if (!Leb(at, end, (encoding & 0x0F) == 0x09, v)) return false;
        break;
      default:
        return false;
    }
    if (applied) {
      if ((encoding & 0x70) == 0x10) v += address_ + TAddr32(field);
      else if ((encoding & 0x70) != 0) return false;
    }
    value = v;
    return true;
  }
  // The pointer encoding that a common record gives its function records.
  bool CieEncoding(size_t cie, uint8_t& encoding) const {
    if (cie + 9 > b_.size()) return false;
    const uint32_t length = U32(cie);
    if (length < 5 || length > b_.size() - cie - 4 || U32(cie + 4) != 0) return false;
    const size_t end = cie + 4 + length;
    size_t at = cie + 8;
    const uint8_t version = b_[at++];
    const size_t augmentation = at;
    while (at < end && b_[at]) ++at;
    if (at >= end) return false;
    const std::string aug(reinterpret_cast<const char*>(b_.data() + augmentation), at - augmentation);
    ++at;
    uint32_t ignored = 0;
    if (!Leb(at, end, false, ignored) || !Leb(at, end, true, ignored)) return false;
    if (version == 1) ++at;
    else if (!Leb(at, end, false, ignored)) return false;
    encoding = 0;
    if (aug.empty()) return true;
    if (aug[0] != 'z' || !Leb(at, end, false, ignored)) return false;
    for (size_t k = 1; k < aug.size() && at < end; ++k) {
      if (aug[k] == 'R') {
        encoding = b_[at++];
        return true;
      }
      if (aug[k] == 'L') ++at;
      else if (aug[k] == 'P') {
        const uint8_t personality = b_[at++];
        if (!Encoded(at, end, personality & 0x0F, false, ignored)) return false;
      } else if (aug[k] != 'S' && aug[k] != 'B') return false;
    }
    return true;
  }
};

// The function ranges of the unwind table of the image at base, read from its mapped section;
// empty when it has none. The section's name may be a reference into a string table that is
// not mapped: it is known by its place (initialized, read-only data that is kept) and its
// first record.
std::vector<TUnwoundRange> ReadUnwindTable(TAddr32 base, TDATryRead snap) {
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS32 nt;
  if (!SafeRead(base, &dos, sizeof dos, snap) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
      uint32_t(dos.e_lfanew) > 0x10000000 || !SafeRead(base + TAddr32(dos.e_lfanew), &nt, sizeof nt, snap) ||
      nt.Signature != IMAGE_NT_SIGNATURE)
    return {};
  const TAddr32 sections = base + TAddr32(dos.e_lfanew) + TAddr32(offsetof(IMAGE_NT_HEADERS32, OptionalHeader)) +
                           nt.FileHeader.SizeOfOptionalHeader;
  const int count = std::min<int>(nt.FileHeader.NumberOfSections, 96);
  for (int i = 0; i < count; ++i) {
    IMAGE_SECTION_HEADER h;
    if (!SafeRead(sections + TAddr32(i * sizeof h), &h, sizeof h, snap)) return {};
    const bool named = memcmp(h.Name, ".eh_fram", 8) == 0 || h.Name[0] == '/';
    const DWORD wanted = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ;
    const DWORD unwanted = IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_DISCARDABLE | IMAGE_SCN_MEM_WRITE;
    if (!named || (h.Characteristics & wanted) != wanted || (h.Characteristics & unwanted)) continue;
    const uint32_t size = std::min<uint32_t>(h.Misc.VirtualSize, kMaxUnwindSection);
    std::vector<uint8_t> bytes(size);
    if (size < 12 || !SafeRead(base + h.VirtualAddress, bytes.data(), size, snap)) continue;
    TUnwindReader reader(bytes, base + h.VirtualAddress);
    if (reader.LooksLikeUnwindTable()) return reader.Ranges();
  }
  return {};
}

class TTracer32 {
 public:
  TTracer32(const TTrace32Request& q, TDATryRead snap) : q_(q), snap_(snap) {}

  std::vector<TTraced32> Run();

 private:
  const TTrace32Request& q_;
  TDATryRead snap_;
  // The catalogs belong to this trace: traces run side by side, and a catalog that another
  // trace grows would move its entries under this one's references.
  std::vector<TCatModule> modules_;
  std::vector<TCatFunction> functions_;
  std::vector<TItem> items_;
  std::vector<TAddr32> frames_;
  size_t framePos_ = 0;
  bool creatorPending_ = false;
  bool faultPending_ = false;
  bool faultReturn_ = false;  // the pending fault's place is a return address (a raise's)

  bool Aborted() const { return q_.abort && q_.abort->load(); }
  // The creator's call runs on another thread: on this stack its return address is a copy of
  // the thread's start block (the thread hook's wrapper keeps one in its frame), unless this
  // thread makes that call itself.
  bool CreatorValue(TAddr32 value) const { return q_.creatorAddr && value == q_.creatorAddr; }
  // Considers a value of the stack; answers whether it is a proven return address.
  bool ConsiderValue(TAddr32 slot, TAddr32 value, bool keep) {
    const size_t before = items_.size();
    const bool found = Consider(slot, value, false, keep);
    if (items_.size() > before && CreatorValue(value)) items_.back().creatorValue = true;
    return found;
  }
  // Where the newest item is the system's dispatch of an exception (its call of its inner
  // routine), the faulting thread's context that the system left above it: the fault's place
  // becomes an item in the place of the faulting frame, and the values between that frame and
  // the dispatcher's (the exception's record and context, no frames) are dropped.
  void FaultBelowDispatch(TAddr32 slot);
  // Drops the return addresses that their frame's place proves stale.
  void DropStaleByPlace();
  // Whether the instruction at a allocates a frame whose size is in eax (after the call that
  // probes the stack pages of a frame larger than a page).
  bool AllocatesFrame(TAddr32 a);
  void Tell(int position) const {
    if (q_.progress) q_.progress(position);
  }
  bool Readable(TAddr32 a) {
    uint8_t b;
    return SafeRead(a, &b, 1, snap_);
  }

  int CatalogModule(TAddr32 address);
  int ModuleOf(TAddr32 address);
  int CatalogFunction(TAddr32 address, const std::wstring& name, int module, bool forceValid, bool approve);
  void Approve(int f);
  bool FindCallSite(int f, TAddr32 before, TAddr32& r, TAddr32& target, TAddr32& codeAddr, bool& hasTarget,
                    bool topItem);
  int NearestExportFunction(int module, TAddr32 r);
  // The start of the function whose code holds a, as the module's unwind table gives it; 0
  // when the table names none.
  TAddr32 UnwoundFunctionStart(int module, TAddr32 a);
  // The unwind table's function range that holds a; false when the table names none.
  bool UnwoundRange(int module, TAddr32 a, TUnwoundRange& range);
  // Whether the call at site never returns (the analysis then does not read on into whatever
  // follows it): its target is a routine that never returns, reached directly or through jump
  // stubs, or the call is the last instruction of its function by the unwind table or the
  // debug information (the next byte starts another function).
  bool NeverReturns(TAddr32 site, TAddr32 target, TAddr32 next);
  // The name of the routine that starts exactly at a: its public, else its export; "" when none.
  std::string RoutineName(TAddr32 a);
  // Code that the debug information or the unwind table knows: a line, or a proven call in a
  // function of the unwind table.
  bool KnownCode(int item) {
    const TItem& it = items_[item];
    return it.unwound || HasLine(it.module, it.afterInstr - 1);
  }
  static bool InCodeAreas(const TFunctionInfo& info, TAddr32 r);
  // The start of the call instruction that ends exactly at r, 0 when none does.
  TAddr32 CallEndingAt(TAddr32 r, bool& hasTarget, TAddr32& target);
  bool Consider(TAddr32 slot, TAddr32 value, bool topItem, bool keep);
  void RemoveRecursiveAreas(bool drop);
  void DropItem(int i);
  void DropFunction(int f);
  void DeepCheck(int i);
  void LinkCallees(int i, bool hasTarget, TAddr32 codeAddr, TAddr32 target, bool approve);
  int64_t RateLinks(bool direct, int first, int last);
  void RealizeChain(int lo, int hi);
  // Makes the items on the best chain from `from` valid, following direction dir until end;
  // answers the last item reached.
  int KeepChain(int from, int end, int dir, int limit);
  // How many callers the best links name behind an item.
  int CallerChainLength(int from) const;
  // The item that the best link names as the caller, -1 when none.
  int BestCaller(int i) const { return items_[i].best[1] < 0 ? -1 : items_[i].links[1][items_[i].best[1]].link; }
  // Whether the caller's call reaches the callee item only through a jump of the function it
  // calls (a tail call): the callee's place lies in another function, and the called one is a
  // function of its own (it makes calls), not a stub that jumps on.
  bool TailJumpLink(int caller, int callee);
  // Whether function f is a part that the debug information places apart from one of the
  // entered functions (its own public there, the function's name).
  bool PartOfEntered(int f, const std::vector<int>& entered);
  // The entry of the function that f is a part of, as the debug information places its parts
  // (a cold part has a public of its own); f's own entry when it is no part.
  TAddr32 WholeEntry(int f);

  bool HasLine(int module, TAddr32 a) {
    if (module < 0 || !modules_[module].map) return false;
    return modules_[module].map->FindLine(a) > 0;
  }
};

int TTracer32::CatalogModule(TAddr32 address) {
  TModule32 m;
  if (!ModuleOfAddress32(address, m) || !m.imageSize) return -1;
  for (size_t i = 0; i < modules_.size(); ++i)
    if (modules_[i].base == m.base) return int(i);
  TCatModule c;
  c.base = m.base;
  if (!ModuleCodeRange32(m.base, c.codeBegin, c.codeEnd)) return -1;
  c.dataBegin = m.base;
  c.dataEnd = m.base + m.imageSize - 1;
  const std::wstring path = Utf8ToUtf16(m.fileName);
  c.name = path.substr(path.find_last_of(L"\\/") == std::wstring::npos ? 0 : path.find_last_of(L"\\/") + 1);
  if (q_.debugInfo || !path.empty()) {
    TMapFilePtr map = q_.debugInfo ? q_.debugInfo(m.base) : MapFileOfAddress(reinterpret_cast<void*>(uintptr_t(address)));
    if (map && map->IsValid()) c.map = map;
  }
  modules_.push_back(std::move(c));
  return int(modules_.size() - 1);
}

int TTracer32::ModuleOf(TAddr32 address) {
  for (size_t i = 0; i < modules_.size(); ++i) {
    const TCatModule& m = modules_[i];
    if (InOpen(address, m.codeBegin, m.codeEnd) || InOpen(address, m.dataBegin, m.dataEnd)) return int(i);
  }
  return CatalogModule(address);
}

void TTracer32::Approve(int f) {
  if (f < 0 || functions_[f].approved) return;
  functions_[f].approved = true;
  // Approval spreads through far jumps, not through calls.
  const std::vector<TFarCall> calls = functions_[f].info.FarCalls;
  for (const TFarCall& c : calls)
    if (!c.Call && c.Target) CatalogFunction(c.Target, L"", -1, false, true);
}

int TTracer32::CatalogFunction(TAddr32 address, const std::wstring& name, int module, bool forceValid,
                               bool approve) {
  if (!address && !forceValid) return -1;
  for (size_t i = 0; i < functions_.size(); ++i)
    if (functions_[i].info.EntryPoint == address && (functions_[i].info.IsValid || functions_[i].info.CodeLen == 0)) {
      if (approve) Approve(int(i));
      return int(i);
    }
  if (module < 0 && address) module = ModuleOf(address);
  TCatFunction f;
  f.module = module;
  AnalyseFunctionEx(address, snap_, AnyExceptHandlerAddr(), OnExceptHandlerAddr(), AutoExceptHandlerAddr(),
                    FinallyHandlerAddr(), HaltRoutineAddr(), f.info,
                    [this](TAddr32 site, TAddr32 target, TAddr32 next) { return NeverReturns(site, target, next); });
  if (!f.info.IsValid) {
    if (!forceValid) return -1;
    f.info = TFunctionInfo();
    f.info.IsValid = true;
    f.info.EntryPoint = f.info.CodeBegin = address;
  }
  f.name = name;
  if (f.name.empty() && module >= 0) {
    const TCatModule& m = modules_[module];
    if (m.map) {
      TMfPublic p = m.map->FindPublic(address);
      if (p.IsValid && p.Address == address) f.name = Utf8ToUtf16(p.Name);
    }
    if (f.name.empty()) {
      TModule32 m32;
      m32.base = m.base;
      f.name = Utf8ToUtf16(ExportNameOf32(m32, address));
    }
  }
  functions_.push_back(std::move(f));
  const int index = int(functions_.size() - 1);
  if (approve) Approve(index);
  return index;
}

bool TTracer32::InCodeAreas(const TFunctionInfo& info, TAddr32 r) {
  for (const TCodeArea& a : info.CodeAreas)
    if (a.AreaBegin < r && r <= a.AreaEnd + 1) return true;
  return false;
}

bool TTracer32::FindCallSite(int f, TAddr32 before, TAddr32& r, TAddr32& target, TAddr32& codeAddr,
                             bool& hasTarget, bool topItem) {
  if (f < 0 || functions_[f].invalid) return false;
  const TFunctionInfo info = functions_[f].info;
  if (!topItem) {
    for (const TUnknownTarget& u : info.UnknownTargets)
      if (u.CodeAddr2 == r) {
        codeAddr = u.CodeAddr1;
        hasTarget = false;
        target = 0;
        return true;
      }
    for (const TFarCall& c : info.FarCalls)
      if (c.CodeAddr2 == r) {
        codeAddr = c.CodeAddr1;
        hasTarget = c.Target != 0;
        target = c.Target;
        return true;
      }
    return false;
  }
  if (info.CodeLen == 0) {
    if (info.EntryPoint != r) return false;
    codeAddr = r;
    return true;
  }
  if (before) {
    // Every exception address but a processor fault's is a return address here (a throw, a
    // raise, a report's own call, direct or through a pointer): the call that ends there is
    // the place, whatever it calls.
    for (const TFarCall& c : info.FarCalls)
      if (c.Call && c.CodeAddr2 == before) {
        codeAddr = c.CodeAddr1;
        r = c.CodeAddr2;
        return true;
      }
    for (const TUnknownTarget& u : info.UnknownTargets)
      if (u.Call && u.CodeAddr2 == before) {
        codeAddr = u.CodeAddr1;
        r = u.CodeAddr2;
        return true;
      }
  }
  for (const TCodeArea& a : info.CodeAreas) {
    if (!(a.AreaBegin < r && r <= a.AreaEnd + 1)) continue;
    TAddr32 at = a.AreaBegin, previous = 0;
    while (at < r) {
      const TAddr32 next = NextInstruction(at, snap_);
      if (!next) return false;
      previous = at;
      at = next;
    }
    if (at != r || !previous) return false;
    codeAddr = previous;
    return true;
  }
  return false;
}

int TTracer32::NearestExportFunction(int module, TAddr32 r) {
  const TCatModule& m = modules_[module];
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS32 nt;
  if (!SafeRead(m.base, &dos, sizeof dos, snap_) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
      !SafeRead(m.base + TAddr32(dos.e_lfanew), &nt, sizeof nt, snap_))
    return -1;
  TAddr32 best = 0;
  if (nt.OptionalHeader.AddressOfEntryPoint) {
    const TAddr32 entry = m.base + nt.OptionalHeader.AddressOfEntryPoint;
    if (entry < r) best = entry;
  }
  const IMAGE_DATA_DIRECTORY dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  IMAGE_EXPORT_DIRECTORY ed;
  if (nt.OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT && dir.VirtualAddress &&
      SafeRead(m.base + dir.VirtualAddress, &ed, sizeof ed, snap_)) {
    const uint32_t count = std::min<uint32_t>(ed.NumberOfFunctions, 65536);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t rva = 0;
      if (!SafeRead(m.base + ed.AddressOfFunctions + 4 * i, &rva, 4, snap_)) break;
      const TAddr32 a = m.base + rva;
      // Forwarders point into the export directory itself.
      if (rva && a < r && a > best && !(rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size)) best = a;
    }
  }
  return best ? CatalogFunction(best, L"", module, false, false) : -1;
}

bool TTracer32::UnwoundRange(int module, TAddr32 a, TUnwoundRange& range) {
  TCatModule& m = modules_[module];
  if (!m.unwound) m.unwound = std::make_shared<const std::vector<TUnwoundRange>>(ReadUnwindTable(m.base, snap_));
  const std::vector<TUnwoundRange>& ranges = *m.unwound;
  auto at = std::upper_bound(ranges.begin(), ranges.end(), a,
                             [](TAddr32 v, const TUnwoundRange& r) { return v < r.begin; });
  if (at == ranges.begin()) return false;
  --at;
  if (a >= at->end) return false;
  range = *at;
  return true;
}

TAddr32 TTracer32::UnwoundFunctionStart(int module, TAddr32 a) {
  TUnwoundRange range;
  return UnwoundRange(module, a, range) ? range.begin : 0;
}

std::string TTracer32::RoutineName(TAddr32 a) {
  const int module = ModuleOf(a);
  if (module < 0) return {};
  if (const TMapFilePtr& map = modules_[module].map) {
    const TMfPublic p = map->FindPublic(a);
    if (p.IsValid && p.Address == a) return p.Name;
  }
  TModule32 m32;
  m32.base = modules_[module].base;
  return ExportNameOf32(m32, a);
}

namespace {
// The run time's routines that never return, by their names without the leading underscores
// of the target's decoration, the arguments' size of a stdcall name and a signature's "()":
// the unwinder's resumption after a landing pad, the ends of a program, the throws and the
// engine's wrappers around them.
bool NeverReturningName(std::string name) {
  const size_t at = name.find_first_not_of('_');
  name.erase(0, at == std::string::npos ? name.size() : at);
  if (const size_t decoration = name.rfind('@'); decoration != std::string::npos && decoration > 0)
    name.erase(decoration);
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "()") == 0) name.erase(name.size() - 2);
  static const char* const kNames[] = {"Unwind_Resume",   "abort",          "cxa_throw",
                                       "cxa_rethrow",     "std::terminate", "ExitProcess",
                                       "wrap___cxa_throw", "wrap___cxa_rethrow"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}
}  // namespace

bool TTracer32::NeverReturns(TAddr32 site, TAddr32 target, TAddr32 next) {
  const int module = ModuleOf(site);
  if (module >= 0) {
    TUnwoundRange range;
    if (UnwoundRange(module, site, range) && next >= range.end) return true;
    if (const TMapFilePtr& map = modules_[module].map) {
      const TMfPublic p = map->FindPublic(next);
      if (p.IsValid && p.Address == next) return true;
    }
  }
  // The routine, or the one that its stub jumps to (an import's stub, a thunk).
  for (int hop = 0; target && hop < 3; ++hop) {
    if (NeverReturningName(RoutineName(target))) return true;
    TInstructionInfo ii;
    DecodeInstrGuarded(target, snap_, ii);
    const bool plainJump = ii.OpcodeId == 0xE9 || ii.OpcodeId == 0xEB || ii.OpcodeId == 0xFF;
    if (!ii.IsValid || !ii.IsJump || ii.Call || !plainJump || !ii.Target || ii.Target == target) break;
    target = ii.Target;
  }
  return false;
}

TAddr32 TTracer32::CallEndingAt(TAddr32 r, bool& hasTarget, TAddr32& target) {
  if (r <= 7) return 0;
  for (TAddr32 s = r - 7; s <= r - 2; ++s) {
    TInstructionInfo ii;
    DecodeInstrGuarded(s, snap_, ii);
    if (ii.IsValid && ii.Call && ii.NextInstr == r) {
      hasTarget = ii.Target != 0;
      target = ii.Target;
      return s;
    }
  }
  return 0;
}

bool TTracer32::Consider(TAddr32 slot, TAddr32 value, bool topItem, bool keep) {
  topItem = topItem || (q_.exception && value == q_.currentAddr);
  const bool faultPlace = faultPending_;
  faultPending_ = false;
  topItem = topItem || faultPlace;
  const bool placeIsReturn = faultPlace ? faultReturn_ : q_.returnAddress;
  TAddr32 r = value, probe = value - 1, codeAddr = 0;
  // A throw's or a raise's place is the return address of its call, like a caller's: the call
  // lies before it, and in a function that never returns from it (noexcept, noreturn) the
  // address is already the start of the next function.
  if (topItem && !placeIsReturn) {
    const TAddr32 next = NextInstruction(value, snap_);
    r = next ? next : value + 1;
    probe = codeAddr = value;
  }
  const bool creator = creatorPending_;
  if (creatorPending_) {
    creatorPending_ = false;
    topItem = true;
  }
  MEMORY_BASIC_INFORMATION mbi{};
  const bool committed = VirtualQuery(reinterpret_cast<const void*>(uintptr_t(probe)), &mbi, sizeof mbi) &&
                         mbi.State == MEM_COMMIT && mbi.AllocationBase;
  const int module = committed ? ModuleOf(probe) : -1;
  bool plausible = committed && r > 7 && (topItem || LooksLikeReturnAddress(r, snap_));
  if (plausible && module >= 0)
    plausible = InOpen(r, modules_[module].codeBegin, modules_[module].codeEnd) ||
                InOpen(r, modules_[module].dataBegin, modules_[module].dataEnd);

  while (framePos_ < frames_.size() && frames_[framePos_] > slot) ++framePos_;
  const bool frameSlot = slot && framePos_ < frames_.size() && frames_[framePos_] == slot;

  int func = -1;
  bool found = false, hasTarget = false, unwound = false;
  TAddr32 target = 0;
  if (plausible && module >= 0 && InOpen(r, modules_[module].codeBegin, modules_[module].codeEnd)) {
    const TCatModule m = modules_[module];
    const TAddr32 before = placeIsReturn ? value : 0;
    if (m.map) {
      TMfPublic p = m.map->FindFunction(probe);
      if (p.IsValid) {
        const int pf = CatalogFunction(TAddr32(p.Address), Utf8ToUtf16(p.Name), module, false, true);
        if (FindCallSite(pf, before, r, target, codeAddr, hasTarget, topItem)) {
          func = pf;
          found = true;
        } else if (pf >= 0) {
          const TFunctionInfo info = functions_[pf].info;
          const TMfAddr publicEnd = TMfAddr(info.EntryPoint) + info.CodeLen;
          for (const TFarCall& c : info.FarCalls) {
            if (c.Target <= info.EntryPoint) continue;
            if (c.Target >= publicEnd && m.map->FindFunction(c.Target).Address != p.Address) continue;
            const int lf = CatalogFunction(c.Target, Utf8ToUtf16(p.Name) + L".@label", module, false, true);
            if (FindCallSite(lf, before, r, target, codeAddr, hasTarget, topItem)) {
              func = lf;
              found = true;
              break;
            }
          }
          // Code that the public's function does not reach: a function of its own that no
          // public names (a run-time routine built without debug information, such as the
          // C++ run time's start of a thread), which the unwind table knows, or a landing pad,
          // which only the unwinder enters (a call in a catch block, a destructor on the way
          // out). In the table's function its analysis proves the call; in a landing pad the
          // call that ends at r proves the return address. The links decide whether it is a
          // frame.
          if (!found && !topItem && !InCodeAreas(info, r)) {
            const TAddr32 start = UnwoundFunctionStart(module, probe);
            if (start && start != info.EntryPoint) {
              const int uf = CatalogFunction(start, L"", module, false, true);
              if (FindCallSite(uf, before, r, target, codeAddr, hasTarget, topItem)) {
                func = uf;
                found = unwound = true;
              }
            }
          }
          if (!found && !topItem && !InCodeAreas(info, r)) {
            if (const TAddr32 site = CallEndingAt(r, hasTarget, target)) {
              codeAddr = site;
              found = true;
            }
          }
        }
      }
    } else if (m.base != OwnModule32()) {
      const int ef = NearestExportFunction(module, r);
      if (ef >= 0)
        for (const TCodeArea a : std::vector<TCodeArea>(functions_[ef].info.CodeAreas))
          if (a.AreaBegin <= r && r <= a.AreaEnd + 1) {
            if (FindCallSite(ef, 0, r, target, codeAddr, hasTarget, topItem)) {
              func = ef;
              found = true;
            }
            break;
          }
      // A routine of a system module that exports nothing near it (the window procedure's
      // callers, the thread start): the call that ends at r proves the return address, and the
      // links decide whether a caller's call reaches its function and it reaches the frame above.
      if (!found && !topItem) {
        if (const TAddr32 site = CallEndingAt(r, hasTarget, target)) {
          codeAddr = site;
          found = true;
        }
      }
    }
  }
  if (topItem && !found && !creator) {
    if (!q_.exception || q_.external || (faultPlace && !placeIsReturn)) codeAddr = probe;
    if (placeIsReturn) {
      bool ht = false;
      TAddr32 t = 0;
      if (const TAddr32 site = CallEndingAt(value, ht, t)) codeAddr = site;
      else codeAddr = probe;
    }
    if (q_.external && !Readable(probe)) {
      func = CatalogFunction(r, L"", -1, true, true);
      functions_[func].module = -1;
      found = true;
    }
  }
  // A slot of the frame-pointer chain is certain only when it holds a proven return address:
  // code built without frame pointers uses the register for anything (here a pointer to a
  // string on the caller's stack), and a chain through that made a certain frame of plain data
  // that no chain of callers could pass.
  const bool provenFrame = frameSlot && plausible && found;
  if (topItem || (plausible && found) || keep || provenFrame) {
    TItem it;
    it.afterInstr = r;
    it.module = module;
    it.dontKill = topItem || keep || provenFrame;
    it.topItem = topItem && !creator && !faultPlace;
    it.faultPlace = faultPlace;
    it.slot = slot;
    it.unwound = unwound;
    if (codeAddr) it.links[1].push_back({-1, codeAddr, hasTarget, target, func, 0});
    items_.push_back(std::move(it));
  }
  return plausible && found;
}


void TTracer32::FaultBelowDispatch(TAddr32 slot) {
  int own = -1;
  for (const TLink& l : items_.back().links[1])
    if (l.link < 0 && l.func >= 0 && own < 0) own = l.func;
  if (own < 0) return;
  std::string name = Utf16ToUtf8(functions_[own].name);
  name.erase(0, std::min(name.find_first_not_of('_'), name.size()));
  if (name != "KiUserExceptionDispatcher" && name.rfind("KiUserExceptionDispatcher@", 0) != 0) return;
  // The dispatcher starts with the record's and the context's pointers above its stack pointer
  // and passes them on by pushing them again: the context lies a few slots above, between this
  // slot and the faulting frame, and it holds the processor's control registers.
  constexpr TAddr32 kFlags = 0x00, kEip = 0xB8, kEsp = 0xC4, kControlSize = 0xCC;
  constexpr uint32_t kI386Control = 0x10001;
  for (TAddr32 s = slot + 4; s <= slot + 16 && s < q_.stackTop; s += 4) {
    uint32_t context = 0, flags = 0, eip = 0, esp = 0;
    if (!SafeRead(s, &context, 4, snap_) || context <= slot || context >= q_.stackTop - kControlSize) continue;
    if (!SafeRead(context + kFlags, &flags, 4, snap_) || (flags & kI386Control) != kI386Control) continue;
    if (!SafeRead(context + kEip, &eip, 4, snap_) || !SafeRead(context + kEsp, &esp, 4, snap_)) continue;
    if (esp < context + kControlSize || esp > q_.stackTop || eip <= 7) continue;
    // The record's pointer lies near the context's, the record naming the same place. Only a
    // processor's fault stops at the instruction; a raise's context holds its call's return address.
    bool processorFault = false;
    for (TAddr32 p = slot + 4; p <= slot + 24 && p < q_.stackTop && !processorFault; p += 4) {
      uint32_t record = 0, code = 0, address = 0;
      if (SafeRead(p, &record, 4, snap_) && record > slot && record != context && record < esp &&
          SafeRead(record, &code, 4, snap_) && SafeRead(record + 12, &address, 4, snap_) && address == eip)
        processorFault = ProcessorFault(code);
    }
    faultReturn_ = !processorFault;
    TItem dispatcher = std::move(items_.back());
    items_.pop_back();
    while (!items_.empty() && items_.back().slot && items_.back().slot < esp && !items_.back().topItem)
      items_.pop_back();
    faultPending_ = true;
    Consider(esp, eip, false, true);
    items_.push_back(std::move(dispatcher));
    return;
  }
}

bool TTracer32::AllocatesFrame(TAddr32 a) {
  uint8_t b[2] = {};
  return SafeRead(a, b, 2, snap_) && ((b[0] == 0x29 && b[1] == 0xC4) || (b[0] == 0x2B && b[1] == 0xE0));
}

void TTracer32::DropStaleByPlace() {
  // The thread hook's wrapper is the thread's oldest routine of the program, and its block, the
  // creator's return address among it, lies in its frame: the oldest copy of that address is the
  // block's. A frame of the creator's call can only lie below it, made by the thread's procedure.
  for (size_t i = 1; i < items_.size() && q_.creatorAddr; ++i)
    if (items_[i].creatorValue && !items_[i].invalid) {
      items_[i].dontKill = false;
      DropItem(int(i));
      break;
    }
  // A function whose frame is larger than a page probes its pages by a call before it allocates
  // the frame: that call's return address lies above the frame, and stays there. Where a newer
  // return address of the same function lies on the stack, it lies in the allocated frame, and
  // the function has long come back from the probe.
  for (size_t i = q_.creatorAddr ? 1 : 0; i < items_.size() && !Aborted(); ++i) {
    TItem& it = items_[i];
    if (it.invalid || it.dontKill || it.topItem || !AllocatesFrame(it.afterInstr)) continue;
    int func = -1;
    for (const TLink& l : it.links[1])
      if (l.link < 0 && l.func >= 0) func = l.func;
    if (func < 0) continue;
    const TFunctionInfo info = functions_[func].info;
    for (size_t j = i + 1; j < items_.size(); ++j)
      if (!items_[j].invalid && InCodeAreas(info, items_[j].afterInstr)) {
        DropItem(int(i));
        break;
      }
  }
}

void TTracer32::DropItem(int i) {
  TItem& it = items_[i];
  if (it.dontKill) return;
  it.invalid = true;
  for (TItem& other : items_)
    for (auto& dir : other.links) dir.erase(std::remove_if(dir.begin(), dir.end(), [&](const TLink& l) { return l.link == i; }), dir.end());
  it.links[0].clear();
  it.links[1].clear();
  it.best[0] = it.best[1] = -1;
}

void TTracer32::DropFunction(int f) {
  functions_[f].invalid = true;
  for (TItem& it : items_)
    for (auto& dir : it.links) dir.erase(std::remove_if(dir.begin(), dir.end(), [&](const TLink& l) { return l.func == f; }), dir.end());
}

void TTracer32::RemoveRecursiveAreas(bool drop) {
  bool changed = true;
  while (changed && !Aborted()) {
    changed = false;
    std::vector<int> valid;
    // The creator's call is no frame of this stack: a frame of the same call is none of its copies.
    for (size_t i = q_.creatorAddr ? 1 : 0; i < items_.size(); ++i)
      if (!items_[i].invalid) valid.push_back(int(i));
    for (size_t k = valid.size(); k-- > 1 && !changed;) {
      // The nearest older copy of item k, j valid items between them.
      for (size_t o = k; o-- > 0;) {
        if (items_[valid[o]].afterInstr != items_[valid[k]].afterInstr) continue;
        const size_t j = k - o - 1;
        if (o < j) break;
        bool same = true;
        for (size_t m = 1; m <= j && same; ++m)
          same = items_[valid[k - m]].afterInstr == items_[valid[o - m]].afterInstr;
        if (same) {
          for (size_t m = 0; m <= j; ++m) {
            items_[valid[k - m]].dontKill = false;
            if (drop) DropItem(valid[k - m]);
            else items_[valid[k - m]].invalid = true;
          }
          changed = true;
        }
        break;
      }
    }
  }
}

bool TTracer32::TailJumpLink(int caller, int callee) {
  if (caller < 0 || callee < 0) return false;
  // The function that the callee's own place lies in, as its proof named it.
  int own = -1;
  for (const TLink& m : items_[callee].links[1])
    if (m.link < 0 && m.func >= 0 && own < 0) own = m.func;
  for (const TLink& l : items_[caller].links[0]) {
    if (l.link != callee || l.func < 0 || !l.hasTarget) continue;
    // Entered through the jump: the function the link names is not the one called, or the
    // called one's analysis followed its jump into the code of the function the place lies in.
    const TAddr32 entry = functions_[l.func].info.EntryPoint;
    const bool jumpedInto = own >= 0 && own != l.func && functions_[own].info.EntryPoint != entry;
    if (entry == l.target && !jumpedInto) continue;
    const int called = CatalogFunction(l.target, L"", -1, false, false);
    if (called < 0) continue;
    const TFunctionInfo& info = functions_[called].info;
    if (std::any_of(info.FarCalls.begin(), info.FarCalls.end(), [](const TFarCall& c) { return c.Call; }) ||
        std::any_of(info.UnknownTargets.begin(), info.UnknownTargets.end(), [](const TUnknownTarget& u) { return u.Call; }))
      return true;
  }
  return false;
}

TAddr32 TTracer32::WholeEntry(int f) {
  const TAddr32 entry = functions_[f].info.EntryPoint;
  const int module = functions_[f].module;
  if (module < 0 || !modules_[module].map) return entry;
  const TMapFile& map = *modules_[module].map;
  const TMfPublic own = map.FindPublic(entry), function = map.FindFunction(entry);
  return own.IsValid && own.Address == entry && function.IsValid ? TAddr32(function.Address) : entry;
}

bool TTracer32::PartOfEntered(int f, const std::vector<int>& entered) {
  const TAddr32 whole = WholeEntry(f);
  if (whole == functions_[f].info.EntryPoint) return false;
  return std::any_of(entered.begin(), entered.end(),
                     [&](int e) { return e >= 0 && functions_[e].info.EntryPoint == whole; });
}

void TTracer32::LinkCallees(int i, bool hasTarget, TAddr32 codeAddr, TAddr32 target, bool approve) {
  // The functions that a call with a target enters: the target, and the functions it jumps on
  // to (an import's stub that jumps into the module that holds the routine, a tail call, a
  // part placed apart). A call of the stub returns from the routine it jumps to.
  constexpr size_t kMaxEntered = 8;
  std::vector<int> entered;
  if (hasTarget) {
    const int func = CatalogFunction(target, L"", -1, false, approve);
    if (func < 0) return;
    entered.push_back(func);
    bool jumps = false;
    for (size_t k = 0; k < entered.size(); ++k) {
      const TFunctionInfo info = functions_[entered[k]].info;
      for (const TUnknownTarget& u : info.UnknownTargets) jumps |= !u.Call;
      for (const TFarCall& c : info.FarCalls) {
        if (c.Call || !c.Target || entered.size() >= kMaxEntered) continue;
        const int f = CatalogFunction(c.Target, L"", -1, false, approve);
        if (f >= 0 && std::find(entered.begin(), entered.end(), f) == entered.end()) entered.push_back(f);
      }
    }
    if (jumps) LinkCallees(i, false, codeAddr, 0, approve);
  } else {
    // A copy of the creator's return address would reach anything through its pointer.
    if (items_[i].creatorValue) return;
    for (const TLink& l : items_[i].links[0])
      if (l.func < 0) return;
    entered.push_back(-1);
  }
  for (size_t j = size_t(i) + 1; j < items_.size() && !Aborted(); ++j) {
    TItem& item = items_[j];
    if (item.invalid) continue;
    TAddr32 r = item.afterInstr, t = 0, site = 0;
    bool ht = false;
    bool ok = false;
    int func = -1;
    for (const int f : entered) {
      r = item.afterInstr;
      ok = f < 0 || FindCallSite(f, 0, r, t, site, ht, item.topItem || item.faultPlace);
      if (ok) {
        func = f;
        break;
      }
    }
    // A part of an entered function that only the unwinder enters (a catch in its cold part):
    // no jump of the function reaches it, but the function's call returns through it.
    if (!ok && hasTarget)
      for (const TLink& own : item.links[1]) {
        if (own.link >= 0 || own.func < 0 || !PartOfEntered(own.func, entered)) continue;
        ok = true;
        func = own.func;
        site = own.codeAddr;
        ht = own.hasTarget;
        t = own.target;
        break;
      }
    // An unproven caller may not contradict what an approved function says of the item's call;
    // a call through a pointer names no function and no call site, and contradicts nothing (the
    // system's dispatcher that calls a window procedure of the program).
    if (ok && !approve && func >= 0)
      for (const TLink& l : item.links[1])
        if (l.func >= 0 && functions_[l.func].approved && l.codeAddr != site) ok = false;
    if (ok) {
      item.links[1].push_back({i, site, ht, t, func, 0});
      items_[i].links[0].push_back({int(j), codeAddr, hasTarget, target, func, 0});
    }
    if (item.dontKill) break;
  }
}

void TTracer32::DeepCheck(int i) {
  TItem& it = items_[i];
  int b = -1;
  for (size_t k = 0; k < it.links[1].size() && b < 0; ++k)
    if (it.links[1][k].func >= 0 && functions_[it.links[1][k].func].approved) b = int(k);
  if (b < 0) {
    for (size_t f = 0; f < functions_.size(); ++f) {
      if (!functions_[f].approved || functions_[f].invalid) continue;
      if (!InCodeAreas(functions_[f].info, it.afterInstr)) continue;
      TAddr32 r = it.afterInstr, t = 0, site = 0;
      bool ht = false;
      if (FindCallSite(int(f), 0, r, t, site, ht, it.topItem || it.faultPlace)) {
        it.links[1].push_back({-1, site, ht, t, int(f), 0});
        b = int(it.links[1].size() - 1);
      } else {
        DropItem(i);
        return;
      }
      break;
    }
  }
  if (b >= 0) {
    const TLink best = it.links[1][b];
    for (const TLink& l : std::vector<TLink>(it.links[1]))
      if (l.codeAddr != best.codeAddr && l.func >= 0 && l.func != best.func) DropFunction(l.func);
    LinkCallees(i, best.hasTarget, best.codeAddr, best.target, true);
    return;
  }
  // The item's own call as the analysis of its function proved it: the analysis follows the
  // registers, so a call through a register loaded with a constant (a system module's stub
  // into its syscall routine) names its target, which a decoding of the bytes before the
  // return address alone cannot (and that stub then reaches no frame of the program).
  for (const TLink& l : std::vector<TLink>(items_[i].links[1]))
    if (l.link < 0 && l.func >= 0 && l.codeAddr && l.hasTarget) {
      LinkCallees(i, true, l.codeAddr, l.target, false);
      return;
    }
  const TAddr32 a = items_[i].afterInstr;
  MEMORY_BASIC_INFORMATION mbi{};
  if (a <= 7 || !VirtualQuery(reinterpret_cast<const void*>(uintptr_t(a - 1)), &mbi, sizeof mbi) ||
      mbi.State != MEM_COMMIT)
    return;
  const TAddr32 regionStart = TAddr32(reinterpret_cast<uintptr_t>(mbi.BaseAddress));
  for (TAddr32 s = std::max<TAddr32>(a - 7, regionStart); s <= a - 2; ++s) {
    TInstructionInfo ii;
    DecodeInstrGuarded(s, snap_, ii);
    if (ii.IsValid && ii.Call && ii.NextInstr == a) LinkCallees(i, ii.Target != 0, s, ii.Target, false);
  }
}

int64_t TTracer32::RateLinks(bool direct, int first, int last) {
  if (Aborted()) return kOne << 60;
  const int dir = last > first ? 0 : 1;
  TItem& it = items_[first];
  int64_t best = kOne << 60;
  for (size_t k = 0; k < it.links[dir].size(); ++k) {
    TLink& l = it.links[dir][k];
    if (l.link < 0) continue;
    if (!l.quality) {
      const bool known = l.func >= 0;
      int64_t v = l.link == last ? (known ? 7 : 5) * (kOne << 60) : RateLinks(direct && known, l.link, last);
      int c = 0;
      if (!known) {
        v &= ~(kOne << 61);
      } else {
        c = 14;
        if (direct || (v & (kOne << 61))) c += 14;
        if (functions_[l.func].approved) c += 14;
      }
      const int mf = it.module, ml = items_[l.link].module;
      if (mf >= 0 && ml >= 0 && modules_[mf].map) {
        c += 3;
        if (KnownCode(first)) {
          c += 3;
          if (modules_[ml].map && KnownCode(l.link)) c += 3;
        }
      }
      l.quality = v + (kOne << c);
    }
  }
  // A longer chain rates higher, but not where it stands against a proof: when the analysis
  // proves that a call reaches an item directly, a chain from the same end that meets that item
  // again through nearer items and a call through a pointer (the return address an earlier call
  // left behind) is no frame of the stack, however many items it has. Unless the chain holds
  // that proof itself: it meets the item through the same proven call into the same function,
  // and its own first link is a proven call into that function too. The function then runs
  // twice, entered again through the call through a pointer (a walk that calls its visitor
  // through the visitor's table, and the visitor that walks on), and the nearer items are the
  // frames of that recursion.
  const auto nearer = [dir](int a, int b) { return dir == 0 ? a < b : a > b; };
  struct TPath {
    bool reaches = false, pointer = false;
    TLink last;  // the chain's link into the item it was followed to
  };
  const auto follow = [&](const TLink& l, int to) {
    TPath p;
    p.pointer = l.func < 0;
    p.last = l;
    int at = l.link;
    for (int guard = 0; at >= 0 && nearer(at, to) && guard <= int(items_.size()); ++guard) {
      const int b = items_[at].best[dir];
      if (b < 0) break;
      p.last = items_[at].links[dir][b];
      p.pointer |= p.last.func < 0;
      at = p.last.link;
    }
    p.reaches = at == to;
    return p;
  };
  // The chain enters the proven link's function at both of its ends: the older end's call (the
  // very call that the proven link names) and the newer end's reach that function. A part placed
  // apart is its function's: a catch in the cold part of a function that the send below it
  // entered again (the window layer's catch of a throw on a message that the form sent itself).
  const auto sameFunction = [&](int a, int b) {
    return a >= 0 && b >= 0 && (a == b || WholeEntry(a) == WholeEntry(b));
  };
  const auto recursion = [&](const TLink& l, const TLink& proven, const TPath& p) {
    return p.reaches && sameFunction(l.func, proven.func) && sameFunction(p.last.func, proven.func);
  };
  // A proof through a tail jump says only that the called function may have jumped on, leaving
  // no frame: a chain whose own first link is a proven call into the called function itself (its
  // frame still there, a call of its own on the stack) is not vetoed by it, and outranks it where
  // it reaches the same item (a pump on the callee's one path, a jump on its other).
  const auto tailJump = [&](const TLink& l) {
    return l.link >= 0 && (dir == 0 ? TailJumpLink(first, l.link) : TailJumpLink(l.link, first));
  };
  const auto directCall = [&](const TLink& l) { return l.link >= 0 && l.func >= 0 && !tailJump(l); };
  const auto detour = [&](const TLink& l) {
    for (const TLink& proven : it.links[dir]) {
      if (proven.link < 0 || proven.func < 0 || !nearer(l.link, proven.link)) continue;
      const TPath p = follow(l, proven.link);
      if (p.reaches && p.pointer && !recursion(l, proven, p) && !(directCall(l) && tailJump(proven))) return true;
    }
    return false;
  };
  const auto outranked = [&](const TLink& jump) {
    if (!tailJump(jump)) return false;
    for (const TLink& l : it.links[dir])
      if (directCall(l) && nearer(l.link, jump.link) && follow(l, jump.link).reaches && !detour(l)) return true;
    return false;
  };
  int chosen = -1;
  for (size_t k = 0; k < it.links[dir].size(); ++k) {
    const TLink& l = it.links[dir][k];
    if (l.link < 0 || l.quality <= best || detour(l) || outranked(l)) continue;
    best = l.quality;
    chosen = int(k);
  }
  // A chain of such a recursion outrates the proven link it holds, however much the link's proof
  // of its whole chain counts.
  if (chosen >= 0) {
    it.best[dir] = chosen;
    const TLink proven = it.links[dir][chosen];
    int pick = -1;
    for (size_t k = 0; k < it.links[dir].size() && proven.func >= 0; ++k) {
      const TLink& l = it.links[dir][k];
      if (l.link < 0 || int(k) == chosen || !nearer(l.link, proven.link)) continue;
      if ((pick < 0 || l.quality > it.links[dir][pick].quality) && recursion(l, proven, follow(l, proven.link)) &&
          !detour(l))
        pick = int(k);
    }
    if (pick >= 0) {
      it.best[dir] = pick;
      best = it.links[dir][pick].quality;
    }
  }
  return best;
}

int TTracer32::KeepChain(int from, int end, int dir, int limit) {
  int at = from, reached = from;
  for (int guard = 0; at >= 0 && at != end && guard <= limit; ++guard) {
    items_[at].invalid = false;
    reached = at;
    const int b = items_[at].best[dir];
    if (b < 0) break;
    at = items_[at].links[dir][b].link;
    if (at >= 0) {
      items_[at].invalid = false;
      reached = at;
    }
  }
  return reached;
}

int TTracer32::CallerChainLength(int from) const {
  int n = 0;
  for (int at = from; at >= 0 && n <= int(items_.size());) {
    const int b = items_[at].best[1];
    if (b < 0) break;
    at = items_[at].links[1][b].link;
    if (at >= 0) ++n;
  }
  return n;
}

void TTracer32::RealizeChain(int lo, int hi) {
  if (hi - lo < 2) return;
  const int64_t qDown = lo == -1 ? 0 : RateLinks(true, lo, hi);
  const int64_t qUp = (qDown & (kOne << 62)) ? 0 : RateLinks(true, hi, lo < 0 ? 0 : lo);
  std::vector<int> candidates;  // valid before this stage, oldest first
  for (int i = lo + 1; i < hi; ++i) {
    if (!items_[i].invalid) candidates.push_back(i);
    items_[i].invalid = true;
  }
  const bool down = qUp < qDown;
  const int reached = KeepChain(down ? lo : hi, down ? hi : lo, down ? 0 : 1, hi - lo);
  // Where no chain joins the two ends, something the links cannot follow lies between them: a
  // call into the system that comes back through a callback on the same stack (a window
  // procedure below DispatchMessageW), code that no analysis reads. Each end keeps what its
  // links prove, and below a broken chain the next one starts where the longest proven chain
  // of callers does; a stale return address rarely has two callers proven behind it.
  if (lo >= 0) {
    if (!((down ? qDown : qUp) & (kOne << 62))) KeepChain(down ? hi : lo, down ? lo : hi, down ? 1 : 0, hi - lo);
    return;
  }
  constexpr int kMinCallers = 2;
  constexpr size_t kMaxAnchorSearch = 4096;
  for (int k = reached; k > 0 && !Aborted();) {
    int anchor = -1, longest = kMinCallers - 1;
    size_t looked = 0;
    for (size_t c = candidates.size(); c-- > 0 && looked < kMaxAnchorSearch;) {
      const int j = candidates[c];
      if (j >= k) continue;
      ++looked;
      RateLinks(true, j, 0);
      const int n = CallerChainLength(j);
      // Of two that one caller's call claims, the older: a frame's earlier calls leave their
      // return addresses below its current one, never above.
      if (n > longest || (n == longest && anchor >= 0 && BestCaller(j) == BestCaller(anchor))) {
        longest = n;
        anchor = j;
      }
    }
    if (anchor < 0) break;
    k = KeepChain(anchor, -1, 1, hi);
    if (k >= anchor) break;
  }
}

std::vector<TTraced32> TTracer32::Run() {
  std::vector<TTraced32> out;
  if (q_.stackTop < q_.stackBottom + 4) return out;
  // Stage 1: candidates, oldest first.
  Tell(0);
  items_.reserve(64);
  if (q_.creatorAddr) {
    creatorPending_ = true;
    Consider(0, q_.creatorAddr, false, true);
    creatorPending_ = false;
  }
  const bool prepared = q_.preparedStack.size() >= 4;
  if (!prepared) {
    frames_ = ListEbpFrames(q_.framePointer, q_.stackBottom, q_.stackTop, snap_);
    std::sort(frames_.rbegin(), frames_.rend());  // the scan runs from the top down
  }
  if (prepared) {
    const std::vector<uintptr_t> addrs = PreparedStackAddresses(q_.preparedStack);
    for (size_t i = 0; i < addrs.size() && !Aborted(); ++i) {
      Tell(int(i * 25 / addrs.size()));
      if (!items_.empty() && items_.back().topItem) break;
      const bool keep = q_.preparedStack[4 + i * (1 + sizeof(uintptr_t))] != 0;
      ConsiderValue(0, TAddr32(addrs[i]), keep);
    }
  } else {
    // Told at each page, and after any value that took a while: the first values that lie in a
    // module read its debug information and analyse its functions, which on a slow or busy
    // machine takes seconds each; a page full of them must not look like a trace that stands
    // still.
    const uint64_t range = q_.stackTop - q_.stackBottom;
    DWORD toldAt = GetTickCount();
    for (TAddr32 slot = (q_.stackTop - 4) & ~TAddr32(3); slot >= q_.stackBottom && !Aborted(); slot -= 4) {
      if ((slot & 0xFFF) == 0 || GetTickCount() != toldAt) {
        Tell(int(uint64_t(q_.stackTop - slot) * 25 / range));
        toldAt = GetTickCount();
      }
      if (!items_.empty() && items_.back().topItem) break;
      uint32_t v = 0;
      if (SafeRead(slot, &v, 4, snap_)) {
        const size_t before = items_.size();
        const bool found = ConsiderValue(slot, v, false);
        if (found && items_.size() > before) FaultBelowDispatch(slot);
        if (found && items_.size() > before && items_.back().dontKill && !items_.back().topItem) {
          if (slot < 4) break;
          slot -= 4;  // the saved frame pointer below a frame's return address
        }
      }
      if (slot < q_.stackBottom + 4) break;
    }
  }
  if (!q_.noTopItem && (items_.empty() || !items_.back().topItem)) Consider(0, q_.currentAddr, true, true);
  Tell(25);
  if (Aborted()) return out;

  // Stage 2: recursion and return addresses that their place proves stale, dropped.
  RemoveRecursiveAreas(true);
  DropStaleByPlace();
  // Stage 3: call-site proofs and links to the callees.
  const size_t count = std::max<size_t>(items_.size(), 1);
  for (size_t i = q_.creatorAddr ? 1 : 0; i < items_.size() && !Aborted(); ++i) {
    if (!items_[i].invalid) DeepCheck(int(i));
    Tell(int(i * 625 / count) + 25);
  }
  // Below the wrapper's copy the creator's return address is a frame only where this thread
  // is inside that call: the newest such value, where its call is proven to reach a newer
  // return address of this stack. Any other is a copy (the wrapper's arguments, a callee's).
  int newestCreatorValue = -1;
  for (size_t i = 1; i < items_.size() && q_.creatorAddr; ++i)
    if (items_[i].creatorValue && !items_[i].invalid) newestCreatorValue = int(i);
  for (size_t i = 1; i < items_.size() && q_.creatorAddr; ++i) {
    const TItem& it = items_[i];
    if (!it.creatorValue || it.invalid) continue;
    const bool reaches =
        std::any_of(it.links[0].begin(), it.links[0].end(), [](const TLink& l) { return l.link >= 0 && l.func >= 0; });
    if (int(i) != newestCreatorValue || !reaches) DropItem(int(i));
  }
  Tell(650);
  if (Aborted()) return out;
  // Stage 4: the best chain between each pair of certain items.
  int c = int(items_.size()) - 1;
  const int last = c;
  for (int i = c - 1; i >= 0 && !Aborted(); --i)
    if (items_[i].dontKill) {
      RealizeChain(i, c);
      c = i;
      Tell(int(size_t(last - i) * 350 / count) + 650);
    }
  if (c >= 0) RealizeChain(-1, c);
  Tell(1000);
  if (Aborted()) return out;
  // Stage 5: recursion again, marked only.
  RemoveRecursiveAreas(false);

  for (size_t i = 0; i < items_.size(); ++i) {
    const TItem& it = items_[i];
    if (it.invalid) continue;
    TTraced32 t;
    t.afterInstr = it.afterInstr;
    t.topItem = it.topItem;
    t.creator = q_.creatorAddr && i == 0;
    // The call instruction: an approved caller link, else any caller link, else the best callee link.
    const TLink* pick = nullptr;
    for (const TLink& l : it.links[1])
      if (l.func >= 0 && functions_[l.func].approved && !pick) pick = &l;
    if (!pick) {
      // A module without debug information: the export whose code proved the call names it.
      for (const TLink& l : it.links[1])
        if (l.func >= 0 && !functions_[l.func].name.empty() && !pick) pick = &l;
    }
    if (pick) {
      const TCatFunction& f = functions_[pick->func];
      t.functionEntry = f.info.EntryPoint;
      t.functionName = f.name;
      // A part that the compiler placed apart from its function (a cold part, which the unwind
      // table knows as a routine of its own) is the function's, as on the 64-bit stack.
      if (const TAddr32 whole = WholeEntry(pick->func); whole != t.functionEntry) {
        t.functionName = Utf8ToUtf16(modules_[f.module].map->FindFunction(t.functionEntry).Name);
        t.functionEntry = whole;
      }
    } else {
      for (const TLink& l : it.links[1])
        if (l.codeAddr && !pick) pick = &l;
    }
    if (pick) t.codeAddr = pick->codeAddr;
    else if (it.best[0] >= 0) t.codeAddr = it.links[0][it.best[0]].codeAddr;
    else t.codeAddr = it.afterInstr;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<TTraced32> TraceStack32(const TTrace32Request& request, TDATryRead snapshot) {
  TTracer32 tracer(request, snapshot);
  return tracer.Run();
}

