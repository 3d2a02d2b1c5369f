// Times a complete bug report of a 20-thread process (10 to 40 frames per thread, the three
// plug-ins included), and the packed map of Theatrix: its import and 10,000 lookups. Beside it,
// the nearest installable peers: the system's minidump of the same process, and the build
// machine's llvm-symbolizer over the frame addresses of the same threads in the same image
// (a Linux program: Wine starts it like any other).
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchClock.h"
#include "crashPeer.h"
#include "flBase.h"
#include "flException.h"
#include "flPlugins.h"
#include "flThreads.h"
#include "zetStackTrace.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetMapFile.h"

using crashpeer::gSink;

namespace {

// The frame addresses of the workers that lie in this program, as the report's walk finds them.
std::vector<uintptr_t> WorkerFrames(const std::vector<HANDLE>& threads) {
  std::vector<uintptr_t> frames;
  const auto self = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(GetModuleHandleW(nullptr));
  for (HANDLE t : threads) {
    TThreadState state;
    if (!ReadThreadState(GetThreadId(t), state)) continue;
    TTraceRequest request;
    request.context = &state.context;
    request.stackTop = state.stackTop;
    TTraceResult result;
    TraceStack(request, result);
    for (const TStackItem& item : result.items)
      if (item.Addr >= self && item.Addr - self < nt->OptionalHeader.SizeOfImage) frames.push_back(item.Addr);
  }
  return frames;
}

// Per address: function and line as llvm-symbolizer printed them (blocks of "function" then
// "file:line:column", an empty line after each).
std::vector<std::pair<std::string, int>> SymbolizerLines(const std::string& text) {
  std::vector<std::pair<std::string, int>> out;
  std::vector<std::string> block;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (block.size() >= 2) {
        // Inlined frames come first; the last pair is the function that holds the code.
        const std::string& where = block.back();
        const size_t c2 = where.rfind(':'), c1 = c2 == std::string::npos ? c2 : where.rfind(':', c2 - 1);
        out.emplace_back(block[block.size() - 2], c1 == std::string::npos ? 0 : atoi(where.c_str() + c1 + 1));
      }
      block.clear();
    } else {
      block.push_back(line);
    }
    pos = end + 1;
  }
  return out;
}

// Runs the host's llvm-symbolizer over the addresses (as the image file's own addresses);
// its output, empty when it cannot run here.
std::string RunSymbolizer(const std::vector<uintptr_t>& frames, const std::wstring& outFile) {
  using TUnixName = char* (*)(const wchar_t*);
  auto unixName = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  const wchar_t* tool = L"Z:\\usr\\bin\\llvm-symbolizer";
  if (!unixName || GetFileAttributesW(tool) == INVALID_FILE_ATTRIBUTES) return {};
  char* image = unixName(ModuleFileNameW(nullptr).c_str());
  if (!image) return {};
  const auto self = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  const uint64_t preferred = PeNtHeaders(GetModuleHandleW(nullptr))->OptionalHeader.ImageBase;
  std::wstring cmd = std::wstring(L"\"") + tool + L"\" --obj=\"" + Utf8ToUtf16(image) + L"\"";
  HeapFree(GetProcessHeap(), 0, image);
  wchar_t hex[32];
  for (uintptr_t a : frames) {
    swprintf(hex, 32, L" 0x%llx", static_cast<unsigned long long>(a - self + preferred));
    cmd += hex;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);

  CloseHandle(out);
  if (!started) return {};
  // Wine hands back a process that may end before the Linux program does: the run is over
  // when the output holds an answer for every address.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::string text;
  const double deadline = BenchSeconds() + 60;
  while (BenchSeconds() < deadline) {
    text.clear();
    HANDLE in = CreateFileW(outFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in != INVALID_HANDLE_VALUE) {
      char buf[65536];
      DWORD n = 0;
      while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
      CloseHandle(in);
    }
    if (SymbolizerLines(text).size() >= frames.size()) break;
    Sleep(1);
  }
  return text;
}

}  // namespace

int main() {
  InitLibraryModule();
  OpenThreadNameBuffer();
  MapFileInitialization();
  RegisterStandardPlugins();
  std::vector<HANDLE> threads = crashpeer::StartThreads();

  size_t reportSize = 0;
  BenchTime("complete report, 20 threads, plug-ins", 5, [&] {
    TFLExceptionInit init;
    init.exceptType = etFrozen;
    init.dontCompleteYet = true;
    ZetPtr<IFLException> e = NewFLException(init);
    e->SetShowPleaseWaitBox(false);
    reportSize = e->GetBugReport(true).size();
  });
  std::printf("report size %zu characters\n", reportSize);

  crashpeer::BenchMinidump(3);

  // The same frames, symbolised by our map and by llvm-symbolizer over the program's DWARF.
  const std::vector<uintptr_t> frames = WorkerFrames(threads);
  std::vector<std::pair<std::string, int>> ours;
  BenchTime("our map: names and lines of the frames", 5, [&] {
    ours.clear();
    for (uintptr_t a : frames) {
      TMapFilePtr map = MapFileOfAddress(reinterpret_cast<const void*>(a));
      ours.emplace_back(map->FindPublic(a).Name, map->FindLine(a));
    }
  });
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring symOut = std::wstring(temp) + L"crashReportBench.sym";
  std::string peerText;
  BenchTime("peer: llvm-symbolizer over the same frames", 3, [&] { peerText = RunSymbolizer(frames, symOut); });
  DeleteFileW(symOut.c_str());
  const auto peer = SymbolizerLines(peerText);
  size_t sameLine = 0, sameName = 0;
  for (size_t i = 0; i < peer.size() && i < ours.size(); ++i) {
    sameLine += peer[i].second == ours[i].second;
    sameName += peer[i].first == ours[i].first;
  }
  if (peer.size() == frames.size())
    std::printf("%zu frames; llvm-symbolizer agrees on %zu lines and %zu names\n", frames.size(), sameLine, sameName);
  else
    std::printf("%zu frames; llvm-symbolizer answered for %zu (not on this machine?)\n", frames.size(), peer.size());

  HMODULE theatrix = LoadLibraryExW(L"Theatrix.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  HRSRC info = theatrix ? FindResourceW(theatrix, L"EXCEPT", L"ZET") : nullptr;
  if (info) {
    const std::string container(static_cast<const char*>(LockResource(LoadResource(theatrix, info))),
                                SizeofResource(theatrix, info));
    TMapFile map;
    BenchTime("Theatrix packed map import", 5, [&] {
      map = TMapFile();
      map.SetRanges(0x140001000, 0x150000000, 0, 0);
      map.ImportPackedMap(container);
    });
    std::mt19937 rnd(5);
    std::vector<TMfAddr> addrs;
    const TMfAddr lo = map.SegmentAt(0).StartAddress, span = map.Lines().back().Address - lo;
    for (int i = 0; i < 10000; ++i) addrs.push_back(lo + rnd() % span);
    BenchTime("10,000 lookups (public, unit, line)", 5, [&] {
      for (TMfAddr a : addrs) gSink = gSink + int(map.FindPublic(a).Address + map.FindSegment(true, a).Length) + map.FindLine(a);
    });
    std::printf("map: %zu segments, %zu publics, %zu lines\n", map.SegmentCount(), map.PublicCount(), map.LineCount());
  } else {
    std::printf("Theatrix.exe with its packed map not found beside the benchmark\n");
  }
  crashpeer::StopThreads(threads);
  return 0;
}
