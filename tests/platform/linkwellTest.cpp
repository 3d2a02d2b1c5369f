#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "flBase.h"
#include "linkwell.h"

namespace {

std::string Field(const std::wstring& name, const std::string& value) {
  std::string s;
  uint32_t n = uint32_t(name.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  s.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  n = uint32_t(value.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  return s + value;
}

bool Decode(const std::string& hello, const wchar_t* field, std::string& value) {
  BYTE* buf = nullptr;
  DWORD len = 0;
  const BOOL ok = AutoNet_DecodeHello(reinterpret_cast<const BYTE*>(hello.data()), DWORD(hello.size()), field, &buf, &len);
  value = buf ? std::string(reinterpret_cast<const char*>(buf), len) : std::string();
  if (buf) LocalFree(buf);
  return ok != 0;
}

}  // namespace

TEST(Linkwell, HelloFieldsAreFoundAndDamagedHelloIsRefused) {
  const std::string hello = Field(L"computerName", std::string("P\0C\0", 4)) + Field(L"exeFile", std::string("a\0", 2));
  std::string v;
  EXPECT_TRUE(Decode(hello, L"exeFile", v));
  EXPECT_EQ(std::string("a\0", 2), v);
  EXPECT_FALSE(Decode(hello, L"exeDescr", v));
  // Cut anywhere, or with lengths beyond the data, nothing is read past the end.
  for (size_t cut = 0; cut < hello.size(); ++cut) {
    const std::string part = hello.substr(0, cut);
    if (Decode(part, L"exeFile", v)) ADD_FAILURE() << cut;
  }
  std::string huge = hello;
  huge[0] = '\xff';
  huge[3] = '\x7f';
  EXPECT_FALSE(Decode(huge, L"exeFile", v));
}

TEST(Linkwell, IconsSurviveTheirBufferForm) {
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  BYTE* buf = nullptr;
  DWORD len = 0;
  ASSERT_TRUE(AutoNetHost_IconToBuf(icon, &buf, &len));
  std::string first(reinterpret_cast<const char*>(buf), len);
  HICON back = AutoNet_BufToIcon(buf, len);
  ASSERT_TRUE(back);
  EXPECT_FALSE(AutoNet_BufToIcon(buf, len - 1));
  EXPECT_FALSE(AutoNet_BufToIcon(buf, 7));
  LocalFree(buf);
  ASSERT_TRUE(AutoNetHost_IconToBuf(back, &buf, &len));
  const std::string second(reinterpret_cast<const char*>(buf), len);
  LocalFree(buf);
  ASSERT_EQ(first.size(), second.size());
  // Shape and opaque colours come back exactly; edge pixels may differ by rounding.
  size_t opaque = 0, differ = 0;
  for (size_t i = 8; i + 3 < first.size(); i += 4) {
    EXPECT_EQ(first[i + 3], second[i + 3]);
    if (uint8_t(first[i + 3]) == 255) {
      ++opaque;
      differ += first.compare(i, 3, second, i, 3) != 0;
    }
  }
  EXPECT_GT(opaque, 100u);
  EXPECT_EQ(0u, differ);
  DestroyIcon(back);
  std::string bogus(8 + 4, '\0');
  const uint32_t w = 1, h = 100000;
  memcpy(bogus.data(), &w, 4);
  memcpy(bogus.data() + 4, &h, 4);
  EXPECT_FALSE(AutoNet_BufToIcon(reinterpret_cast<const BYTE*>(bogus.data()), DWORD(bogus.size())));
}

TEST(Linkwell, UnknownConnectionsAnswerNothing) {
  BYTE* buf = reinterpret_cast<BYTE*>(1);
  DWORD len = 5;
  EXPECT_FALSE(AutoNet_Send(12345, "Ravelo", 1, "Stop", nullptr, 0, &buf, &len, 100));
  EXPECT_EQ(nullptr, buf);
  EXPECT_EQ(0u, len);
  EXPECT_FALSE(AutoNet_GetStorage(12345, "GraphState", &buf, &len));
  uint64_t zero = 0;
  DWORD pid = 0;
  EXPECT_FALSE(AutoNet_GetHello(12345, "", &zero, &buf, &len, &pid));
}

namespace {

// Which of Linkwell32.dll's thread starts the system refuses, as it does when a 32-bit process
// has no room left for another stack.
enum class TRefuse { none, all, offMainThread };
std::atomic<TRefuse> gRefuse{TRefuse::none};
std::atomic<DWORD> gMainThread{0};
std::atomic<int> gRefused{0};
using TBeginThreadEx = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);
TBeginThreadEx gRealBeginThreadEx = nullptr;

uintptr_t __cdecl RefusingBeginThreadEx(void* security, unsigned stack, unsigned(__stdcall* proc)(void*), void* param,
                                        unsigned flags, unsigned* id) {
  const TRefuse refuse = gRefuse.load();
  if (refuse == TRefuse::all || (refuse == TRefuse::offMainThread && GetCurrentThreadId() != gMainThread.load())) {
    ++gRefused;
    errno = EAGAIN;
    return 0;
  }
  return gRealBeginThreadEx(security, stack, proc, param, flags, id);
}

std::atomic<int> gConnected{0};
void __stdcall CountConnection(void*, DWORD, const char*, DWORD, uint64_t, const char*, uint64_t, BOOL connected) {
  if (connected) ++gConnected;
}

bool WaitFor(const std::atomic<int>& value, int atLeast, DWORD ms) {
  for (const DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(20))
    if (value.load() >= atLeast) return true;
  return value.load() >= atLeast;
}

// A loopback port nobody listens on now, so the test needs no fixed port.
unsigned short FreePort() {
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  unsigned short port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  closesocket(s);
  return port;
}

}  // namespace

// A thread the system does not give is a failure the caller sees (a host that does not start, a
// listener that a later call starts, a connection refused and made again), never an exception
// out of the DLL, which ended the program in std::terminate.
TEST(Linkwell, ThreadsTheSystemRefusesFailTheCallNotTheProgram) {
  const unsigned short port = FreePort();
  ASSERT_NE(0, port);
  SetEnvironmentVariableW(L"LINKWELL_PORT", std::to_wstring(port).c_str());
  SetEnvironmentVariableW(L"LINKWELL_SERVER", L"127.0.0.1");
  gMainThread = GetCurrentThreadId();
  HMODULE linkwell = GetModuleHandleW(L"Linkwell32.dll");
  ASSERT_NE(nullptr, linkwell);
  gRealBeginThreadEx = reinterpret_cast<TBeginThreadEx>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_beginthreadex")));
  ASSERT_NE(nullptr, gRealBeginThreadEx);
  std::vector<void**> slots;
  PatchModuleImports(linkwell, reinterpret_cast<void*>(gRealBeginThreadEx), reinterpret_cast<void*>(&RefusingBeginThreadEx),
                     &slots);
  ASSERT_FALSE(slots.empty()) << "Linkwell32.dll starts its threads through another door";

  AutoNet_AddConnectionCallback(&CountConnection, nullptr, "Ravelo");
  void* host = AutoNetHost_Create("Ravelo", 7, 1, GetCurrentProcessId(), nullptr);
  ASSERT_NE(nullptr, host);
  gRefuse = TRefuse::all;
  EXPECT_FALSE(AutoNetHost_Start(host));
  AutoNet_Listen();
  EXPECT_EQ(2, gRefused.load());

  // The listener starts at the next call; the thread that would serve the host's connection is
  // refused: the connection is closed and nobody hears of it.
  gRefuse = TRefuse::offMainThread;
  AutoNet_Listen();
  ASSERT_TRUE(AutoNetHost_Start(host));
  EXPECT_TRUE(WaitFor(gRefused, 3, 30000)) << "the listener did not start, or the host never reached it";
  EXPECT_EQ(0, gConnected.load());

  // Once threads are given again, the host's next try is served.
  gRefuse = TRefuse::none;
  EXPECT_TRUE(WaitFor(gConnected, 1, 30000)) << "the listener did not survive the refused connection";
  AutoNetHost_Destroy(host);
  PatchModuleImports(linkwell, reinterpret_cast<void*>(&RefusingBeginThreadEx), reinterpret_cast<void*>(gRealBeginThreadEx));
}

namespace {

HANDLE gTakingIn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE gTakenIn = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// A controller that is slow to take a new instance in: its callback holds on until released.
void __stdcall SlowTakeIn(void*, DWORD, const char*, DWORD, uint64_t, const char*, uint64_t, BOOL connected) {
  if (!connected) return;
  SetEvent(gTakingIn);
  WaitForSingleObject(gTakenIn, 30000);
}

}  // namespace

// An instance counts as connected only once the controller knows it: a program that waits for
// "connected" and then asks the controller about its instances finds this one listed.
TEST(Linkwell, AHostIsConnectedOnceTheControllerHasTakenItIn) {
  wchar_t port[16] = {};
  if (!GetEnvironmentVariableW(L"LINKWELL_PORT", port, 16)) {
    const unsigned short free = FreePort();
    ASSERT_NE(0, free);
    SetEnvironmentVariableW(L"LINKWELL_PORT", std::to_wstring(free).c_str());
    SetEnvironmentVariableW(L"LINKWELL_SERVER", L"127.0.0.1");
  }
  AutoNet_AddConnectionCallback(&SlowTakeIn, nullptr, "Patternix");
  AutoNet_Listen();
  void* host = AutoNetHost_Create("Patternix", 9, 1, GetCurrentProcessId(), nullptr);
  ASSERT_NE(nullptr, host);
  ASSERT_TRUE(AutoNetHost_Start(host));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gTakingIn, 30000)) << "the controller never heard of the host";
  auto connected = [&] {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 1000; Sleep(20))
      if (AutoNetHost_IsConnected(host)) return true;
    return AutoNetHost_IsConnected(host) != 0;
  };
  EXPECT_FALSE(connected()) << "connected while the controller was still taking it in";
  SetEvent(gTakenIn);
  bool now = false;
  for (const DWORD start = GetTickCount(); !now && GetTickCount() - start < 30000; Sleep(20))
    now = AutoNetHost_IsConnected(host) != 0;
  EXPECT_TRUE(now) << "taken in, but never connected";
  AutoNetHost_Destroy(host);
}
