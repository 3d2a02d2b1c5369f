// IA-32 instruction decoder, text disassembler and function analyser.
//
// Everything here works on the 32-bit address space of the running process: addresses are
// TAddr32 values. In the i686 build they are the process's own pointers; in the x86_64 build
// they name the low 4 GB, where tests map 32-bit code at the addresses it was linked for.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TAddr32 = uint32_t;

// ---- decoder ----

struct TInstructionInfo {
  bool IsValid;
  uint16_t OpcodeId;  // opcode byte, or F00 hex + second byte after 0F
  uint8_t ModRmByte;
  bool Call;
  bool IsJump;
  bool RelTarget;
  TAddr32 Target;
  TAddr32 PTarget;
  TAddr32 PPTarget;
  uint32_t TargetLen;
  bool Widenable;
  TAddr32 InstrAddr;
  TAddr32 NextInstr;
};

// Per general register (EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI): where its current value lies
// (in the code for a constant, at the fixed address it was loaded from), 0 when unknown.
struct TRegisterState {
  TAddr32 Reg[8];
};

// One region of an address-space snapshot; flags 0 unreadable, 1 execute-only, 2 readable.
struct TTryRead {
  uint32_t areaBegin;
  uint32_t areaEnd;
  uint8_t flags;
};
using TDATryRead = std::vector<TTryRead>*;

// What the decoder found beyond TInstructionInfo; the text disassembler prints from it.
struct TInstrDetails {
  int segPrefix;  // 0 none, 1 ES, 2 CS, 3 SS, 4 DS, 5 FS, 6 GS
  bool opSizePrefix, addrSizePrefix, lockPrefix, repPrefix, repnePrefix;
  int opSize;  // 4 or 2
  int32_t immValue;
  int immLen;
  TAddr32 immPos;
  uint32_t dispU;
  int32_t dispS;
  TAddr32 dispPos;
  int dispLen;
  int sibScale;  // 0: no index
  int sibIndex;
  int regField;
  int modRmReg;  // base or register operand, -1 for none
  bool memOperand;
  bool hasModRm;
  uint8_t sib;
  uint8_t modRm;
  uint8_t mnemonic;
  uint16_t flags;
  uint16_t opcode;
};

void DecodeInstrCore(TAddr32 code, TRegisterState* regState, bool useRegState, TDATryRead tryRead,
                     TInstructionInfo& info, TInstrDetails& details);
void DecodeInstrEx(TAddr32 code, TRegisterState* regState, bool useRegState, TDATryRead tryRead,
                   TInstructionInfo& info);
void DecodeInstr(TAddr32 code, TInstructionInfo& info);
void DecodeInstrGuarded(TAddr32 code, TDATryRead tryRead, TInstructionInfo& info);

// ---- guarded reads ----

TDATryRead BeginGuardedReads();
void EndGuardedReads(TDATryRead snapshot);
uint8_t SnapshotRangeFlags(TDATryRead snapshot, TAddr32 address, uint32_t length);
bool SafeRead(TAddr32 source, void* destination, uint32_t count, TDATryRead snapshot);
// Copies up to count bytes and stops at the first fault; answers the bytes copied.
uint32_t GuardedCopy(TAddr32 source, void* destination, uint32_t count);
// The same for any address of the process (64-bit addresses too).
uint32_t GuardedCopyPtr(const void* source, void* destination, uint32_t count);
// Whether execute-only memory can be read directly; turned off for good by the first fault.
// Tests switch it off to reach the protection-change path.
void SetExecOnlyPlainReads(bool on);

// ---- function analyser ----

struct TCodeArea {
  TAddr32 AreaBegin;
  TAddr32 AreaEnd;  // last byte; 0 while not walked
  bool CaseBlock;
  bool OnExceptBlock;
  TAddr32 CalledFrom;
  TRegisterState Registers;
};

struct TFarCall {
  bool Call;
  TAddr32 CodeAddr1, CodeAddr2;
  TAddr32 Target;
  bool RelTarget;
  TAddr32 PTarget, PPTarget;
};

struct TUnknownTarget {
  bool Call;
  TAddr32 CodeAddr1, CodeAddr2;
};

struct TFunctionCopyInfo {
  bool IsValid = false;
  int32_t BufferLen = 0;
  TAddr32 LastErrorAddr = 0;
  uint32_t LastErrorNo = 0;
  std::string LastErrorStr;
};

struct TFunctionInfo {
  bool IsValid = false;
  TAddr32 EntryPoint = 0;
  TAddr32 CodeBegin = 0;
  int32_t CodeLen = 0;
  TAddr32 LastErrorAddr = 0;
  uint32_t LastErrorNo = 0;
  std::string LastErrorStr;
  std::vector<TCodeArea> CodeAreas;
  std::vector<TFarCall> FarCalls;
  std::vector<TUnknownTarget> UnknownTargets;
  bool Interceptable = false;
  TFunctionCopyInfo Copy;
};

// Whether the call at site, to target (0 when the call names none), never returns: its code
// path ends there, and the bytes after it (at next) are no code of the function.
using TNeverReturns = std::function<bool(TAddr32 site, TAddr32 target, TAddr32 next)>;
void AnalyseFunctionEx(TAddr32 func, TDATryRead tryRead, TAddr32 anyExceptAddr,
                       TAddr32 onExceptAddr, TAddr32 autoExceptAddr, TAddr32 finallyAddr,
                       TAddr32 haltAddr, TFunctionInfo& info, const TNeverReturns& neverReturns = nullptr);
void AnalyseFunction(TAddr32 func, TFunctionInfo& info);
// Finds once what every analysis needs of the loader (the run time's routines that never
// return): the crash engine calls it at its start, so that no walk of a report asks the loader.
void PrepareFunctionAnalysis();

// The run time's exception helpers; 0 where this program's run time has none.
TAddr32 AnyExceptHandlerAddr();
TAddr32 OnExceptHandlerAddr();
TAddr32 AutoExceptHandlerAddr();
TAddr32 FinallyHandlerAddr();
TAddr32 HaltRoutineAddr();

// ---- text disassembler ----

void InstrToText(TAddr32 code, std::string& text, TRegisterState* regState, bool useRegState,
                 TInstructionInfo& info);
void DisassembleFunction(TAddr32 func, std::string& text, TAddr32 exceptAddr, int32_t limit,
                         bool format, TFunctionInfo& info);

// Name and line lookups that the crash engine's debug information fills in.
using TProcNameHook = void (*)(TAddr32 address, std::wstring& name);
using TLineNumberHook = void (*)(TAddr32 address, int32_t& line, TAddr32& rangeBegin,
                                 TAddr32& rangeEnd);
void SetProcNameHook(TProcNameHook hook);
void SetLineNumberHook(TLineNumberHook hook);
