// Call stacks for the bug report: one line per call level with address, module, source file,
// line and procedure. x86_64 walks the unwind tables from the thread's context; i686 follows the
// frame-pointer chain. Both then fold recursion, name the items from the modules' debug
// information, and write the columns and the call stack checksums.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zetDisAsm.h"

struct TStackItem {
  uintptr_t Addr = 0;     // the call instruction, or the return or current address
  uintptr_t relAddr = 0;  // Addr minus the procedure's start; 0 when unknown
  std::wstring ModuleName, UnitName;
  int32_t Line = 0;     // the absolute line when relLine is relative, else 0
  int32_t relLine = 0;  // relative line, else the absolute line (0: none)
  std::wstring FunctionName;
};
using TStackTrace = std::vector<TStackItem>;

struct TTraceRequest {
  bool hideUglyItems = false, showRelativeAddrs = true, showRelativeLines = true;
  bool noTopItem = false;
  // The thread's registers where the walk starts; null: the caller of TraceStack.
  const CONTEXT* context = nullptr;
  uintptr_t stackTop = 0;     // 0: the end of the stack region of the start's stack pointer
  uintptr_t currentAddr = 0;  // the top item; 0: the context's instruction pointer
  bool exception = false, external = false;
  uintptr_t creatorAddr = 0;
  std::string preparedStack;
  bool cxxTermination = false;  // a C++ exception thrown through the run time: trim the thrower
  const std::atomic<bool>* abort = nullptr;
  // Told the trace's position (0-1000) as it moves on, also within a stage: the please-wait
  // window's bar, and the sign for whoever waits that the trace still works. A position may be
  // told more than once.
  std::function<void(int position)> progress;
};

struct TTraceResult {
  std::wstring text;
  TStackTrace items;
  uint32_t crc1 = 0, crc2 = 0;
  bool hasLines = false;
  uintptr_t exceptAddr = 0, exceptFunc = 0, exceptFuncAddr = 0;
  std::vector<std::wstring> minDebugInfos;  // "module|key" of modules whose packed map is minimal
};

void TraceStack(const TTraceRequest& request, TTraceResult& result);

// One address as a report line: address, offset, module, unit, line and procedure.
std::wstring FormatStackItem(const void* address, bool relativeAddr, bool relativeLine);
// ">> internal error in " and the name; inside a catch block also ":" and the line of the place
// where the exception it handles was thrown.
std::wstring AppendInternalError(const std::wstring& name, bool relativeAddr, bool relativeLine);
// Where the exception that the calling thread handles was thrown, 0 when it handles none or the
// place is unknown. The engine installs its reader of the run time's throw records; nullptr
// removes it.
using TInFlightAddressReader = uintptr_t (*)();
void SetInFlightAddressReader(TInFlightAddressReader reader);
// The start of the call instruction that ends at a return address; address - 1 when no call
// form fits, so that a lookup still lands inside the call's line.
uintptr_t CallSiteOf(uintptr_t returnAddress);
// Whether an exception of this code is the processor's fault: its context stops at the faulting
// instruction itself, where a raise's holds the return address of the raising call.
bool ProcessorFault(uint32_t code);
// End of the readable stack memory that holds address (0: unreadable).
uintptr_t StackRegionEnd(uintptr_t address);
// Address text of the report: 16 digits on x86_64, 8 on i686.
std::wstring AddrText(uintptr_t address);

// The quick scan at the raising point: a 32-bit count, then per entry, oldest first, a flag
// byte (1: a frame-pointer slot) and the return address (pointer-wide). x86_64 records the
// unwound return addresses of the caller; i686 scans the stack (PrepareStack32). Never raises;
// empty on failure.
std::string PrepareStack(uintptr_t stackTop, uintptr_t stackBottom, uintptr_t framePointer, bool stop,
                         uintptr_t stopAddr);
std::vector<uintptr_t> PreparedStackAddresses(const std::string& prepared);
// The context's instruction pointer, then the return addresses above it, newest first: unwound
// on x86_64, along the frame-pointer chain on i686.
std::vector<uintptr_t> ReturnAddressChain(const CONTEXT& start, uintptr_t stackTop);

// ---- the 32-bit stack (the process's own on i686; code and stacks mapped low in tests) ----

// Whether a call instruction can end at r: E8 at r - 5, FF with a call ModR/M at r - 2, 3, 4,
// 6 or 7, or 9A at r - 7.
bool LooksLikeReturnAddress(TAddr32 r, TDATryRead snapshot);
// The return-address slots (frame + 4) of the frame-pointer chain from framePointer.
std::vector<TAddr32> ListEbpFrames(TAddr32 framePointer, TAddr32 stackBottom, TAddr32 stackTop,
                                   TDATryRead snapshot);
// Every slot from the top down whose value passes the call test, flagged when it is a
// frame-pointer slot (whose saved frame pointer below is then skipped).
std::string PrepareStack32(TAddr32 stackTop, TAddr32 stackBottom, TAddr32 framePointer, bool stop,
                           TAddr32 stopAddr, TDATryRead snapshot);

// Module-relative value of an address without a name: the same module loaded elsewhere gives
// the same value.
uint32_t ModuleRelative(uintptr_t address);

class TMapFile;

// The heuristic trace of a 32-bit stack: candidates between stack bottom and top proven by their
// call sites, linked through the functions they call, the best rated chain kept between the
// certain entries (the current instruction, frame-pointer frames, kept prepared entries).
struct TTrace32Request {
  TAddr32 stackTop = 0, stackBottom = 0, framePointer = 0;
  TAddr32 currentAddr = 0;  // the top item
  bool noTopItem = false, exception = false, external = false;
  bool returnAddress = false;  // the current address is a return address (not a fault's)
  TAddr32 creatorAddr = 0;
  std::string preparedStack;  // used instead of the scan when it holds a count
  const std::atomic<bool>* abort = nullptr;
  std::function<void(int position)> progress;  // as in TTraceRequest
  // The debug information of the module at a base address; unset: the module's own. Code that
  // is no loaded module (the tests' fixtures) has none of its own.
  std::function<std::shared_ptr<TMapFile>(TAddr32 moduleBase)> debugInfo;
};
struct TTraced32 {
  TAddr32 afterInstr = 0;     // return address, or the address after the current instruction
  TAddr32 codeAddr = 0;       // the call instruction (the current one for the top item)
  // The proven caller function's entry point (in a module without debug information the export
  // whose code holds the call), 0 when none.
  TAddr32 functionEntry = 0;
  std::wstring functionName;
  bool topItem = false, creator = false;
};
// Oldest first. Reads memory only through the snapshot.
std::vector<TTraced32> TraceStack32(const TTrace32Request& request, TDATryRead snapshot);
