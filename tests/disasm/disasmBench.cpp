// Decoding speed over real 32-bit code: the .text of each PE32 image named on the command line
// is mapped below 4 GB and decoded linearly. Prints instructions per second.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zetDisAsm.h"

namespace {

// Gives an empty vector when the file cannot be opened, which the size check in main then skips.
std::vector<uint8_t> ReadAll(const wchar_t* path) {
  std::vector<uint8_t> data;
  FILE* f = _wfopen(path, L"rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

}  // namespace

int main() {
  int argc = 0;
  // main has no parameters; the wide command line is split here, so paths keep characters outside
  // the ANSI code page.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) {
    fwprintf(stderr, L"usage: disasmBench image.exe|image.dll ...\n");
    return 2;
  }
  // The code of all images is joined without gaps, so an instruction at a seam may take its last
  // bytes from the next section.
  std::vector<uint8_t> text;
  for (int i = 1; i < argc; ++i) {
    const std::vector<uint8_t> file = ReadAll(argv[i]);
    if (file.size() < sizeof(IMAGE_DOS_HEADER)) continue;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > file.size())
      continue;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
    // PE32+ images have another magic value and are skipped, as the decoder is for 32-bit code.
    if (nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) continue;
    // The section table starts after the optional header, whose length is taken from the file
    // header and not from sizeof.
    const auto* sec = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const uint8_t*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    for (int s = 0; s < nt->FileHeader.NumberOfSections; ++s) {
      // Sections are chosen by this flag, whatever their name.
      if (!(sec[s].Characteristics & IMAGE_SCN_CNT_CODE)) continue;
      const size_t off = sec[s].PointerToRawData;
      // The raw size is cut to what the file holds: with 1000 bytes, offset 900 and raw size 512,
      // len is 100. The inner min keeps the unsigned subtraction from wrapping.
      const size_t len = std::min<size_t>(sec[s].SizeOfRawData, file.size() - std::min(off, file.size()));
      text.insert(text.end(), file.begin() + off, file.begin() + off + len);
    }
  }
  if (text.empty()) {
    fwprintf(stderr, L"no 32-bit code found\n");
    return 1;
  }
  // Rounds up to 64 KB, so 0x12345 bytes become 0x20000.
  const size_t size = (text.size() + 0xFFFF) & ~size_t(0xFFFF);
  void* mem = VirtualAlloc(reinterpret_cast<void*>(uintptr_t(0x40000000)), size, MEM_RESERVE | MEM_COMMIT,
                           PAGE_EXECUTE_READWRITE);
  // The fixed base may be taken or the size too large for the free range; then there is nothing to
  // measure.
  if (!mem) return 1;
  memcpy(mem, text.data(), text.size());
  const TAddr32 begin = TAddr32(reinterpret_cast<uintptr_t>(mem));
  // The end comes from the text size, so the zero padding up to the rounded size is not decoded as
  // instructions.
  const TAddr32 end = begin + TAddr32(text.size());

  uint64_t count = 0, invalid = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int rounds = 5;
  for (int r = 0; r < rounds; ++r) {
    // Cleared for each pass, so that all passes do the same work and the totals divide evenly by
    // rounds.
    TRegisterState regs{};
    for (TAddr32 at = begin; at < end;) {
      TInstructionInfo info;
      DecodeInstrEx(at, &regs, false, nullptr, info);
      ++count;
      if (!info.IsValid) ++invalid;
      // NextInstr can equal the start when nothing could be read; one byte is then skipped, or the
      // loop would not end.
      at = info.NextInstr > at ? info.NextInstr : at + 1;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("bytes %zu, instructions %llu per pass, invalid %llu per pass\n", text.size(),
         (unsigned long long)(count / rounds), (unsigned long long)(invalid / rounds));
  // The rates use the totals of all passes, while the line above shows counts for one.
  printf("%.3f s for %d passes: %.1f million instructions/s, %.1f MB/s\n", secs, rounds, count / secs / 1e6,
         double(text.size()) * rounds / secs / 1e6);

  // The same bytes as text lines, the work the bug report does per instruction.
  uint64_t lines = 0, chars = 0;
  const auto t1 = std::chrono::steady_clock::now();
  std::string line;
  // One pass only, so the line rate below needs no factor for rounds.
  for (TAddr32 at = begin; at < end;) {
    TInstructionInfo info;
    InstrToText(at, line, nullptr, false, info);
    ++lines;
    chars += line.size();
    at = info.NextInstr > at ? info.NextInstr : at + 1;
  }
  const double textSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  printf("text: %llu lines, %llu characters in %.3f s: %.2f million lines/s\n", (unsigned long long)lines,
         (unsigned long long)chars, textSecs, lines / textSecs / 1e6);
  return 0;
}
