// Build-machine half of the packed map tool: reads the item list that packedMap.py made from a
// linked image and writes the packed map container with the debug information reader's own
// writer.
//
//   packedMapWriter <items.txt> <out.zet> [--minimal]
//
// Item lines (hexadecimal addresses, absolute as linked):
//   code <base> <top>
//   entry <address>
//   seg <start> <length> <unit>
//   pub <address> <name>
//   line <number> <address>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "zetMapFile.h"

namespace {

class TItemMap : public TMapFile {
 public:
  bool Read(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream s(line);
      std::string kind;
      s >> kind;
      if (kind == "code") {
        uint64_t base = 0, top = 0;
        s >> std::hex >> base >> top;
        SetRanges(base, top, top, top);
      } else if (kind == "entry") {
        uint64_t a = 0;
        s >> std::hex >> a;
        SetEntryPoint(a);
      } else if (kind == "seg") {
        uint64_t start = 0, length = 0;
        s >> std::hex >> start >> length;
        AddSegment(true, false, false, false, Rest(s), uint32_t(length), start);
      } else if (kind == "pub") {
        uint64_t a = 0;
        s >> std::hex >> a;
        AddPublic(true, Rest(s), a, false);
      } else if (kind == "line") {
        long n = 0;
        uint64_t a = 0;
        s >> std::dec >> n >> std::hex >> a;
        AddLine(int32_t(n), a, false);
      } else if (!kind.empty()) {
        std::cerr << "packedMapWriter: unknown item line: " << line << "\n";
        return false;
      }
    }
    SortItems();
    SetValid(true);
    return true;
  }

 private:
  static std::string Rest(std::istringstream& s) {
    std::string rest;
    std::getline(s, rest);
    size_t a = rest.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : rest.substr(a);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: packedMapWriter <items.txt> <out.zet> [--minimal]\n";
    return 2;
  }
  const bool minimal = argc > 3 && std::string(argv[3]) == "--minimal";
  std::ifstream in(argv[1]);
  TItemMap map;
  if (!in || !map.Read(in)) {
    std::cerr << "packedMapWriter: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string out = map.Export(true, minimal, false);
  std::ofstream o(argv[2], std::ios::binary);
  o.write(out.data(), std::streamsize(out.size()));
  if (out.empty() || !o) {
    std::cerr << "packedMapWriter: cannot write " << argv[2] << "\n";
    return 1;
  }
  std::cout << "packed map: " << map.SegmentCount() << " segments, " << map.PublicCount() << " publics, "
            << map.LineCount() << " lines, " << out.size() << " bytes\n";
  return 0;
}
