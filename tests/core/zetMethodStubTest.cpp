// Method stubs: a plain callback address that calls an object's method with the object first.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "zetDisAsm.h"
#include "zetTools.h"

namespace {

struct TCalled {
  int calls = 0;
  void* object = nullptr;
  HWND wnd = nullptr;
  UINT msg = 0;
  WPARAM wp = 0;
  LPARAM lp = 0;
  bool throwNow = false;
};

TCalled gCalled;

LRESULT WINAPI Method(void* object, HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  gCalled.calls++;
  gCalled.object = object;
  gCalled.wnd = wnd;
  gCalled.msg = msg;
  gCalled.wp = wp;
  gCalled.lp = lp;
  if (gCalled.throwNow) throw std::runtime_error("through the stub");
  return LRESULT(0x5A5A1234);
}

using TWndProc = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

TEST(MethodStub, CallsTheMethodWithItsObjectAndTheFourArguments) {
  int objectA = 0, objectB = 0;
  void* stubA = MakeMethodStub(&objectA, reinterpret_cast<const void*>(&Method), 4);
  void* stubB = MakeMethodStub(&objectB, reinterpret_cast<const void*>(&Method), 4);
  ASSERT_NE(stubA, nullptr);
  ASSERT_NE(stubB, nullptr);
  MEMORY_BASIC_INFORMATION mbi{};
  ASSERT_NE(VirtualQuery(stubA, &mbi, sizeof mbi), 0u);
  EXPECT_EQ(mbi.Protect, DWORD(PAGE_EXECUTE_READ)) << "written, then execute-read";

  gCalled = {};
  // Every bit of each argument arrives: values wider than 32 bits where the type has them.
  const auto wp = WPARAM(sizeof(WPARAM) == 8 ? 0x1122334455667788ull : 0x55667788u);
  const auto lp = LPARAM(sizeof(LPARAM) == 8 ? -0x0123456789ABCDEFll : -0x789ABCDEl);
  const LRESULT r = reinterpret_cast<TWndProc>(stubA)(reinterpret_cast<HWND>(0x10203), 0xC0DE, wp, lp);
  EXPECT_EQ(r, LRESULT(0x5A5A1234));
  EXPECT_EQ(gCalled.calls, 1);
  EXPECT_EQ(gCalled.object, &objectA);
  EXPECT_EQ(gCalled.wnd, reinterpret_cast<HWND>(0x10203));
  EXPECT_EQ(gCalled.msg, 0xC0DEu);
  EXPECT_EQ(gCalled.wp, wp);
  EXPECT_EQ(gCalled.lp, lp);
  reinterpret_cast<TWndProc>(stubB)(nullptr, 1, 2, 3);
  EXPECT_EQ(gCalled.object, &objectB) << "each stub carries its own object";

  // As a real window procedure: the system calls it for every message of the window.
  HWND wnd = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(wnd, nullptr);
  const LONG_PTR old = SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(stubA));
  gCalled = {};
  EXPECT_EQ(SendMessageW(wnd, WM_USER + 7, 42, -42), LRESULT(0x5A5A1234));
  EXPECT_EQ(gCalled.object, &objectA);
  EXPECT_EQ(gCalled.wnd, wnd);
  EXPECT_EQ(gCalled.msg, UINT(WM_USER + 7));
  EXPECT_EQ(gCalled.wp, WPARAM(42));
  EXPECT_EQ(gCalled.lp, LPARAM(-42));
  SetWindowLongPtrW(wnd, GWLP_WNDPROC, old);
  DestroyWindow(wnd);

  EXPECT_TRUE(VirtualFree(stubA, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(stubB, 0, MEM_RELEASE));
}

// The frames of the stub unwind: a throw in the method reaches its caller's catch (the stack
// walker of a crash report walks the same way).
TEST(MethodStub, FramesThroughTheStubUnwind) {
  int object = 0;
  void* stub = MakeMethodStub(&object, reinterpret_cast<const void*>(&Method), 4);
  ASSERT_NE(stub, nullptr);
  gCalled = {};
  gCalled.throwNow = true;
  std::string caught;
  try {
    reinterpret_cast<TWndProc>(stub)(nullptr, 5, 6, 7);
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "through the stub");
  EXPECT_EQ(gCalled.object, &object);
  VirtualFree(stub, 0, MEM_RELEASE);
}

// The i686 stub's 17 bytes, decoded by the IA-32 decoder where they would run: pop eax;
// push object; push eax; jmp [stub + 13], whose cell holds the method.
TEST(MethodStub, TheI686StubDecodes) {
  constexpr TAddr32 kAt = 0x33100000;
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(uintptr_t(kAt)), 4096,
                                                 MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(mem, reinterpret_cast<uint8_t*>(uintptr_t(kAt)));
  const uint32_t object = 0x00C0FFEE, method = 0x10401230;
  uint8_t code[17];
  MethodStubCode32(kAt, object, method, code);
  memcpy(mem, code, sizeof code);
  const std::vector<uint8_t> expected = {0x58, 0x68, 0xEE, 0xFF, 0xC0, 0x00, 0x50, 0xFF, 0x25,
                                         0x0D, 0x00, 0x10, 0x33, 0x30, 0x12, 0x40, 0x10};
  EXPECT_EQ(std::vector<uint8_t>(code, code + 17), expected);

  TInstructionInfo info{};
  TInstrDetails details{};
  DecodeInstrCore(kAt, nullptr, false, nullptr, info, details);
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.OpcodeId, 0x58) << "pop eax";
  EXPECT_EQ(info.NextInstr, kAt + 1);
  DecodeInstrCore(info.NextInstr, nullptr, false, nullptr, info, details);
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.OpcodeId, 0x68) << "push imm32";
  EXPECT_EQ(uint32_t(details.immValue), object);
  EXPECT_EQ(info.NextInstr, kAt + 6);
  DecodeInstrCore(info.NextInstr, nullptr, false, nullptr, info, details);
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.OpcodeId, 0x50) << "push eax";
  EXPECT_EQ(info.NextInstr, kAt + 7);
  DecodeInstrCore(info.NextInstr, nullptr, false, nullptr, info, details);
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.OpcodeId, 0xFF);
  EXPECT_TRUE(info.IsJump);
  EXPECT_FALSE(info.Call);
  EXPECT_EQ(details.dispU, kAt + 13) << "the jump's cell is the stub's last four bytes";
  EXPECT_EQ(info.Target, method) << "read from the cell";
  EXPECT_EQ(info.NextInstr, kAt + 13);
  VirtualFree(mem, 0, MEM_RELEASE);

#ifndef _WIN64
  // The stub that the i686 build makes holds exactly these bytes for its own address.
  void* stub = MakeMethodStub(reinterpret_cast<void*>(uintptr_t(object)), reinterpret_cast<const void*>(uintptr_t(method)), 4);
  ASSERT_NE(stub, nullptr);
  MethodStubCode32(TAddr32(uintptr_t(stub)), object, method, code);
  EXPECT_EQ(memcmp(stub, code, 17), 0);
  VirtualFree(stub, 0, MEM_RELEASE);
#endif
}

}  // namespace
