// The item store of a TMapFile, its lookups and the packed map format. No Windows calls here:
// the post-link tool builds this file for the build machine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>

#include "zetCrypt.h"
#include "zetMapFile.h"
#include "zetZip.h"

namespace {

// Unit and procedure names compare their ASCII letters without case.
bool SameTextNoCase(const std::string& a, const std::string& b) {
  // The length test comes first, so the loop can index both texts with one counter. The bytes go
  // to tolower as uint8_t because a negative char, as UTF-8 bytes are where char is signed, would
  // be undefined behaviour there.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(uint8_t(a[i])) != tolower(uint8_t(b[i]))) return false;
  return true;
}

// Writes the low byte first whatever the machine's byte order, the same layout that ReadU32 puts
// together again. 300 (0x12C) becomes 2C 01 00 00.
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The stream's forms are read from a source of bytes: a text in memory (TViewSource) or an
// unpacking stream (TUnpackReader); Take(out, n) gives the next n bytes, Left() what remains.
struct TViewSource {
  std::string_view s;
  size_t pos;
  // A position past the end counts as nothing left instead of wrapping to a huge unsigned number.
  // U32At relies on this when it is handed an offset taken straight from file data.
  uint64_t Left() const { return pos < s.size() ? s.size() - pos : 0; }
  bool Take(void* out, size_t n) {
    if (n > Left()) return false;
    memcpy(out, s.data() + pos, n);
    pos += n;
    return true;
  }
};

// On a short source v stays as the caller set it, which is how U32At comes to answer 0 past the
// end.
template <class Source>
bool ReadU32(Source& in, uint32_t& v) {
  unsigned char b[4];
  if (!in.Take(b, 4)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

template <class Source>
bool ReadPackedInt(Source& in, int32_t& value) {
  int8_t b = 0;
  if (!in.Take(&b, 1)) return false;
  // The byte 0x80 (-128) is no value but the mark that four more bytes follow. So 5 is read from
  // the one byte 05, and 300 from 80 2C 01 00 00.
  if (b != -128) {
    value = b;
    return true;
  }
  uint32_t v = 0;
  if (!ReadU32(in, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Longer names are cut: every item of a map may carry one, so their length is what bounds
// the memory of a map, and no report line needs more of a name.
constexpr uint32_t kMaxPackedName = 4096;
// What one packed map may make: its items' records and their names, 48 MB. The programs' maps
// make some 15 MB (Theatrix: 2.9 MB of code, 147,000 segments, 287,000 lines); while a list
// grows, its old room is held beside the new, so a map holds at most twice the figure at once,
// 96 MB, far below what a 32-bit process can address.
constexpr uint64_t kMaxPackedMapItems = uint64_t(48) << 20;

template <class Source>
bool ReadPackedText(Source& in, std::string& utf8, bool longForm) {
  uint8_t b = 0;
  if (!in.Take(&b, 1)) return false;
  uint32_t n = b;
  // Only the long form treats 255 as an escape to a 32-bit length. In the older forms the same
  // byte simply means a name of 255 bytes, so a wrong longForm would put every later read out of
  // step.
  if (longForm && n == 255 && !ReadU32(in, n)) return false;
  if (n > in.Left()) return false;
  // A long name grows as its bytes really come: the stored length may claim far more than the
  // packed bytes hold. Past kMaxPackedName its bytes are read and dropped (a zero run claims
  // gigabytes), and the name ends at a whole character.
  utf8.clear();
  char skip[4096];
  // For n = 10000 the first round keeps bytes 0 to 4095, the second skips 4096 bytes and the third
  // skips 1808. All of them must be consumed, or the next item would be read from the middle of
  // this name.
  for (uint32_t at = 0; at < n;) {
    const uint32_t piece = std::min<uint32_t>(n - at, sizeof skip);
    if (at < kMaxPackedName) {
      const uint32_t kept = std::min<uint32_t>(piece, kMaxPackedName - at);
      utf8.resize(at + kept);
      if (!in.Take(utf8.data() + at, kept)) return false;
      at += kept;
    } else {
      if (!in.Take(skip, piece)) return false;
      at += piece;
    }
  }
  // These two steps only run on a cut name. Trailing continuation bytes (10xxxxxx) go first, then
  // the lead byte they belonged to, so no half character stays at the end; a name cut after an
  // ASCII letter is left as it is.
  if (n > kMaxPackedName)
    while (!utf8.empty() && (uint8_t(utf8.back()) & 0xC0) == 0x80) utf8.pop_back();
  if (n > kMaxPackedName && !utf8.empty() && uint8_t(utf8.back()) >= 0xC0) utf8.pop_back();
  return true;
}

// A read from a text moves pos only when it succeeds.
template <class Read>
bool ReadAt(std::string_view s, size_t& pos, Read read) {
  TViewSource in{s, pos};
  if (!read(in)) return false;
  pos = in.pos;
  return true;
}

// Answers 0 when fewer than four bytes remain at pos. Callers can therefore read header fields
// before they know that the data is long enough, but can't tell a missing field from a stored
// zero.
uint32_t U32At(std::string_view s, size_t pos) {
  TViewSource in{s, pos};
  uint32_t v = 0;
  ReadU32(in, v);
  return v;
}

// The position is compared with the size before the subtraction, since s.size() - pos would wrap
// for a position past the end.
uint32_t U16At(std::string_view s, size_t pos) {
  if (pos > s.size() || s.size() - pos < 2) return 0;
  return uint32_t(uint8_t(s[pos])) | uint32_t(uint8_t(s[pos + 1])) << 8;
}

// The digits are lower case and padded to eight. ImportPackedMap compares keys as plain text, so
// any change of this form would make stored keys stop matching.
std::string Hex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "$%08x", v);
  return buf;
}

}  // namespace

// ---- item store ----

void TMapFile::SetRanges(TMfAddr baseOfCode, TMfAddr topOfCode, TMfAddr baseOfData, TMfAddr topOfData) {
  // The bases are added when an item is stored, not when it is looked up. They must be set before
  // the first relative item comes in; changing them later does not move what is already there.
  baseOfCode_ = baseOfCode;
  topOfCode_ = topOfCode;
  baseOfData_ = baseOfData;
  topOfData_ = topOfData;
}

// Stores one segment or lengthens the last one. FindSegment searches this list by halves, so a
// caller that passes sort = false has to call SortItems before the next lookup.
void TMapFile::AddSegment(bool code, bool addBase, bool sort, bool mergeAdjacent, const std::string& unitIn,
                          uint32_t length, TMfAddr start) {
  // codeOnly_ is true unless a derived class clears it, so by default data segments are dropped
  // here, as data publics are in AddPublic and AddReaderPublic.
  if (!code && codeOnly_) return;
  std::string unit = unitIn;
  // "Main.pas" becomes "Main", while a name that is nothing but ".pas" is kept. Other extensions
  // stay part of the unit, which is why FindPublic tries ".cpp", ".h" and ".c" for a unit given
  // without one.
  if (unit.size() > 4) {
    std::string ext = unit.substr(unit.size() - 4);
    if (SameTextNoCase(ext, ".dpr") || SameTextNoCase(ext, ".pas")) unit.resize(unit.size() - 4);
  }
  if (addBase) start += code ? baseOfCode_ : baseOfData_;
  int& last = lastAdded_[code ? 1 : 0];
  if (mergeAdjacent && last >= 0 && size_t(last) < segments_.size()) {
    TMfSegment& s = segments_[last];
    // A gap of up to two bytes still counts as adjacent. With a segment at 0x100 of length 0x20, a
    // piece of the same unit at 0x122 of length 0x10 is joined, and the length becomes 0x122 +
    // 0x10 - 0x100 = 0x32.
    if (s.Unit_ == unit && start >= s.StartAddress && start <= s.StartAddress + s.Length + 2) {
      s.Length = uint32_t(start + length - s.StartAddress);
      longest_[code ? 1 : 0] = std::max(longest_[code ? 1 : 0], s.Length);
      return;
    }
  }
  TMfSegment seg;
  seg.IsValid = true;
  seg.Code = code;
  seg.StartAddress = start;
  seg.Length = length;
  seg.Unit_ = unit;
  // longest_ must not be smaller than any segment of its kind: FindSegment stops looking back at
  // that distance and would miss a longer segment that covers the address. Every place that
  // lengthens a segment has to raise it too.
  longest_[code ? 1 : 0] = std::max(longest_[code ? 1 : 0], length);
  if (sort) {
    // This order must stay the same as the one in SortItems, because the upper_bound below and the
    // search in FindSegment both depend on it.
    auto before = [](const TMfSegment& a, const TMfSegment& b) {
      if (a.Code != b.Code) return a.Code;
      if (a.StartAddress != b.StartAddress) return a.StartAddress < b.StartAddress;
      return a.Length > b.Length;
    };
    auto it = std::upper_bound(segments_.begin(), segments_.end(), seg, before);
    int index = int(it - segments_.begin());
    segments_.insert(it, seg);
    if (mergeAdjacent) last = index;
  } else {
    segments_.push_back(seg);
    if (mergeAdjacent) last = int(segments_.size() - 1);
  }
}

// Appends without sorting. PublicIndex needs the list ordered by address, so lookups are only
// right after the next SortItems.
void TMapFile::AddPublic(bool code, const std::string& name, TMfAddr start, bool addBase) {
  if (!code && codeOnly_) return;
  TMfPublic p;
  p.IsValid = true;
  p.Code = code;
  p.Name = name;
  p.Address = start + (addBase ? (code ? baseOfCode_ : baseOfData_) : 0);
  publics_.push_back(std::move(p));
}

// The name is settled first, against the segment that holds the address, then the public is
// stored, and only then are segments stretched or added. Segments must already be in order when
// this is called, since it asks FindSegment.
void TMapFile::AddReaderPublic(bool code, const std::string& mangled, bool deriveSegments, TMfAddr start) {
  if (!code && codeOnly_) return;
  // Compiler-made helper records ("@$x?$...") are no procedures.
  if (mangled.size() >= 6 && mangled[0] == '@' && mangled[1] == '$' && mangled[2] == 'x' && mangled[4] == '$') return;
  std::string name = mangled, unit;
  // When the name is not mangled, unit is emptied whatever DemangleName left in it. An empty unit
  // below means that only the segment can tell where the public belongs.
  if (!DemangleName(name, unit)) unit.clear();
  if (name.compare(0, 2, "@@") == 0) name.erase(0, 2);
  start += code ? baseOfCode_ : baseOfData_;
  const int kind = code ? 1 : 0;
  const TMfSegment seg = FindSegment(code, start);
  // Something must remain after the dot: with unit "Main", "Main.Run" qualifies and "Main." does
  // not, so erasing the prefix can't leave an empty name.
  auto startsWithUnit = [](const std::string& text, const std::string& u) {
    return !u.empty() && text.size() > u.size() + 1 && text[u.size()] == '.' && SameTextNoCase(text.substr(0, u.size()), u);
  };
  if (seg.IsValid) {
    if (unit.empty()) {
      if (startsWithUnit(name, seg.Unit_))
        name.erase(0, seg.Unit_.size() + 1);
      else if (!seg.Unit_.empty() && SameTextNoCase(name, seg.Unit_))
        name = "initialization";
      // Taking over the segment's unit makes the last test of this method find the two equal, so a
      // name without a unit of its own does not start a segment inside a known one.
      unit = seg.Unit_;
    } else if (!SameTextNoCase(unit, seg.Unit_)) {
      // The name's own unit is kept in front when it differs from the segment's. With segment unit
      // "A", unit "A.B" and name "Run" this gives "A.B.Run", of which the next line leaves
      // "B.Run".
      name = unit + "." + name;
      if (startsWithUnit(name, seg.Unit_)) name.erase(0, seg.Unit_.size() + 1);
    }
  }
  // start already holds the base, so AddPublic must not add it a second time.
  AddPublic(code, name, start, false);
  if (!deriveSegments) return;
  // The last segment of this kind reaches up to the public, not past the segment after it.
  const int last = lastAdded_[kind];
  if (last >= 0 && size_t(last) < segments_.size()) {
    TMfSegment& s = segments_[size_t(last)];
    TMfAddr limit = start;
    for (size_t i = size_t(last) + 1; i < segments_.size(); ++i)
      if (segments_[i].Code == code) {
        limit = std::min(limit, segments_[i].StartAddress);
        break;
      }
    // Segments only grow here. One at 0x1000 of length 1, with a public at 0x1040 and the next
    // segment at 0x1030, gets length 0x30. The last test keeps the distance within the 32-bit
    // Length.
    if (limit > s.StartAddress && limit - s.StartAddress > s.Length && limit - s.StartAddress <= UINT32_MAX) {
      s.Length = uint32_t(limit - s.StartAddress);
      longest_[kind] = std::max(longest_[kind], s.Length);
    }
  }
  const TMfSegment holder = FindSegment(code, start);
  // The new segment is one byte long until the next public arrives. A public of unit A at 0x100
  // and one of unit B at 0x180 give A one byte first, and then 0x80 bytes when B comes in.
  if (!unit.empty() && (!holder.IsValid || !SameTextNoCase(unit, holder.Unit_)))
    AddSegment(code, false, true, true, unit, 1, start);
}

void TMapFile::AddLine(int32_t line, TMfAddr address, bool mustBeHigherThanLast) {
  // Only the line added last is compared, and an equal address is refused as well. Callers that
  // pass false may add in any order and leave the ordering to SortItems.
  if (mustBeHigherThanLast && !lines_.empty() && address <= lines_.back().Address) return;
  lines_.push_back({line, address});
}

namespace {

// Packed maps come in order already: a stable sort would still move every item (and every
// name) through a buffer, so a list in order is left as it is.
template <class T, class Less>
void SortIfNeeded(std::vector<T>& items, Less less) {
  // The sort is stable, so items at one address keep the order in which they were added. Of
  // several publics at one address, the one added last is therefore the one PublicIndex finds.
  if (!std::is_sorted(items.begin(), items.end(), less)) std::stable_sort(items.begin(), items.end(), less);
}

// The name of the function whose cold part a public names ("F.cold", "F.cold.2", the stdcall
// name "F@16.cold", "F() [clone .cold]", "F() [clone .cold.2]"); empty when it names none.
std::string ColdPartOwner(const std::string& name) {
  // Accepts "" and ".2", but neither "." nor "start", so "F.coldstart" is not taken for a cold
  // part of "F".
  auto numbered = [](std::string_view rest) {  // "" or "." and digits
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest[0] != '.') return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  static constexpr std::string_view kClone = " [clone .cold";
  const std::string_view n = name;
  size_t at = n.rfind(kClone);
  // For "F() [clone .cold.2]" the mark is found at 3 and is 13 long, which leaves ".2" before the
  // bracket, and the owner is "F()". A mark at position 0 is refused because there would be no
  // owner name.
  if (at != std::string_view::npos && at > 0 && n.back() == ']' &&
      numbered(n.substr(at + kClone.size(), n.size() - 1 - at - kClone.size())))
    return name.substr(0, at);
  static constexpr std::string_view kCold = ".cold";
  at = n.rfind(kCold);
  if (at != std::string_view::npos && at > 0 && numbered(n.substr(at + kCold.size()))) return name.substr(0, at);
  return {};
}

}  // namespace

// Restores what the lookups rest on: the order of the three lists, the longest lengths and the
// links from cold parts to functions. The links come last because finding them uses FindSegment
// and FindLine on the sorted lists.
void TMapFile::SortItems() {
  SortIfNeeded(segments_, [](const TMfSegment& a, const TMfSegment& b) {
    if (a.Code != b.Code) return a.Code;
    if (a.StartAddress != b.StartAddress) return a.StartAddress < b.StartAddress;
    return a.Length > b.Length;
  });
  SortIfNeeded(publics_, [](const TMfPublic& a, const TMfPublic& b) { return a.Address < b.Address; });
  SortIfNeeded(lines_, [](const TMfLine& a, const TMfLine& b) { return a.Address < b.Address; });
  // Sorting moves segments, so the remembered indexes no longer point at the same ones. With -1
  // the next merging AddSegment starts a new segment rather than lengthening an unrelated one.
  lastAdded_[0] = lastAdded_[1] = -1;
  longest_[0] = longest_[1] = 0;
  for (const TMfSegment& s : segments_) longest_[s.Code ? 1 : 0] = std::max(longest_[s.Code ? 1 : 0], s.Length);

  // Cold parts and their functions: a name that two functions share (static functions of two
  // files) is settled by the source file of the part's code; two of one file that start at the
  // same line (a constructor's or destructor's variants) give the same name and relative line
  // whichever it is; else the part keeps its own name.
  partOf_.clear();
  // The first pass collects the function names that are wanted, the second notes which publics
  // carry them. Most maps have far more publics than cold parts, and this way only the wanted
  // names are held twice.
  std::map<std::string, std::vector<size_t>> owners;
  std::vector<std::pair<size_t, std::string>> parts;
  for (size_t i = 0; i < publics_.size(); ++i)
    if (publics_[i].Code) {
      std::string owner = ColdPartOwner(publics_[i].Name);
      if (!owner.empty()) {
        owners.emplace(owner, std::vector<size_t>());
        parts.emplace_back(i, std::move(owner));
      }
    }
  if (parts.empty()) return;
  // Only exact names are matched. A name with no public keeps an empty list; its part then gets no
  // entry in partOf_, and FindFunction answers the part itself.
  for (size_t i = 0; i < publics_.size(); ++i)
    if (publics_[i].Code)
      if (auto o = owners.find(publics_[i].Name); o != owners.end()) o->second.push_back(i);
  for (const auto& [part, owner] : parts) {
    const std::vector<size_t>& candidates = owners[owner];
    size_t found = SIZE_MAX;
    if (candidates.size() == 1) {
      found = candidates[0];
    } else {
      const std::string unit = FindSegment(true, publics_[part].Address).Unit_;
      int32_t firstLine = 0;
      for (size_t c : candidates)
        if (!unit.empty() && FindSegment(true, publics_[c].Address).Unit_ == unit) {
          const int32_t line = FindLine(publics_[c].Address);
          if (found != SIZE_MAX && (line <= 0 || line != firstLine)) {
            found = SIZE_MAX;
            break;
          }
          if (found == SIZE_MAX) {
            found = c;
            firstLine = line;
          }
        }
    }
    // Parts were collected by rising index, so partOf_ comes out sorted by its first member, as
    // the binary search in FindFunction needs.
    if (found != SIZE_MAX) partOf_.emplace_back(part, found);
  }
}

// ---- lookups ----

TMfSegment TMapFile::FindSegment(bool code, TMfAddr address) const {
  // Code segments come first, each kind ordered by start: search the last start not above the
  // address, then look back as far as the longest segment of the kind reaches.
  auto key = [](const TMfSegment& s) { return std::make_pair(!s.Code, s.StartAddress); };
  // The flag is negated because false sorts before true: code, stored first, gets the smaller key.
  const auto want = std::make_pair(!code, address);
  auto it = std::upper_bound(segments_.begin(), segments_.end(), want,
                             [&](const std::pair<bool, TMfAddr>& w, const TMfSegment& s) { return w < key(s); });
  const uint64_t longest = longest_[code ? 1 : 0];
  // Segments can overlap, so the nearest start need not hold the address. With 0x100 of length
  // 0x500, 0x200 of length 0x10 and address 0x300, the second is passed over and the first is
  // found. Of nested segments the inner one is met first, and so is the shorter of two with the
  // same start.
  while (it != segments_.begin()) {
    --it;
    if (it->Code != code || it->StartAddress + longest <= address) break;
    if (it->StartAddress <= address && address < it->StartAddress + it->Length) return *it;
  }
  return {};
}

TMfSegment TMapFile::SegmentAt(size_t index) const { return index < segments_.size() ? segments_[index] : TMfSegment{}; }

TMfPublic TMapFile::PublicAt(size_t index) const { return index < publics_.size() ? publics_[index] : TMfPublic{}; }

size_t TMapFile::PublicIndex(TMfAddr address) const {
  auto it = std::upper_bound(publics_.begin(), publics_.end(), address,
                             [](TMfAddr a, const TMfPublic& p) { return a < p.Address; });
  // The last public has no successor to end it, so without the test against topOfCode_ it would
  // claim every address above the module. When topOfCode_ is 0 the end is unknown and no limit
  // applies.
  if (it == publics_.begin() || (it == publics_.end() && topOfCode_ != 0 && address >= topOfCode_)) return SIZE_MAX;
  return size_t(it - publics_.begin()) - 1;
}

TMfPublic TMapFile::FindPublic(TMfAddr address) const {
  const size_t index = PublicIndex(address);
  return index == SIZE_MAX ? TMfPublic{} : publics_[index];
}

TMfPublic TMapFile::FindFunction(TMfAddr address) const {
  const size_t index = PublicIndex(address);
  if (index == SIZE_MAX) return {};
  // A pair with second member 0 sorts before any real entry of the same index, so lower_bound
  // lands on that entry if there is one. The key test then tells it from the next part's entry.
  auto part = std::lower_bound(partOf_.begin(), partOf_.end(), std::make_pair(index, size_t(0)));
  return publics_[part != partOf_.end() && part->first == index ? part->second : index];
}

// Walks the publics again for each segment of the unit, so the cost is segments times publics. A
// unit may have several segments; the first match in segment order wins.
TMfAddr TMapFile::FindPublic(bool code, const std::string& unitName, const std::string& name,
                             bool caseSensitive) const {
  for (const TMfSegment& s : segments_) {
    if (s.Code != code || !SameTextNoCase(s.Unit_, unitName)) continue;
    for (const TMfPublic& p : publics_) {
      if (p.Code != code || p.Address < s.StartAddress || p.Address > s.StartAddress + s.Length) continue;
      if (caseSensitive ? p.Name == name : SameTextNoCase(p.Name, name)) return p.Address;
    }
  }
  // The names tried here contain a dot, so the calls below don't try extensions again and the
  // recursion ends one level down.
  if (unitName.find('.') == std::string::npos)
    for (const char* ext : {".cpp", ".h", ".c"})
      if (TMfAddr a = FindPublic(code, unitName + ext, name, caseSensitive)) return a;
  return 0;
}

int32_t TMapFile::FindLine(TMfAddr address) const {
  TMfAddr next = 0;
  return FindLine(address, next);
}

int32_t TMapFile::FindLine(TMfAddr address, TMfAddr& next) const {
  if (lines_.empty()) {
    TMfSegment s = FindSegment(true, address);
    // A minimal map knows that a segment has line numbers but not which. -1 tells this apart from
    // 0, "no line"; callers that want a real line test for a value above 0.
    return s.IsValid && s.LineNumbers ? -1 : 0;
  }
  next = address + 1;
  auto it = std::upper_bound(lines_.begin(), lines_.end(), address,
                             [](TMfAddr a, const TMfLine& l) { return a < l.Address; });
  if (it == lines_.begin()) return 0;
  if (it == lines_.end() && topOfCode_ != 0 && address >= topOfCode_) return 0;
  const TMfLine& line = *(it - 1);
  TMfSegment s = FindSegment(true, address);
  // The nearest line entry must lie in the same segment as the address. Otherwise an address in a
  // source file without line numbers would report the last line of the file placed before it.
  if (!s.IsValid || line.Address < s.StartAddress || line.Address > s.StartAddress + s.Length) return 0;
  // next is the address where the following line entry starts. Without one, or when no line was
  // found, it stays at address + 1, so a caller stepping by it still moves on.
  if (it != lines_.end()) next = it->Address;
  return line.Line;
}

// ---- packed integers and texts ----

void PutPackedInt(std::string& stream, int32_t value) {
  // -128 is left out of the short form because its byte, 0x80, is the mark of the five-byte form.
  // It is written as 80 80 FF FF FF.
  if (value >= -127 && value <= 127) {
    stream.push_back(static_cast<char>(static_cast<int8_t>(value)));
  } else {
    stream.push_back(static_cast<char>(0x80));
    PutU32(stream, static_cast<uint32_t>(value));
  }
}

bool GetPackedInt(const std::string& stream, size_t& pos, int32_t& value) {
  return ReadAt(stream, pos, [&](TViewSource& in) { return ReadPackedInt(in, value); });
}

void PutPackedText(std::string& stream, const std::string& utf8, bool longForm) {
  // A name of exactly 255 bytes also needs the escape, since its length byte would be read as one.
  // 254 bytes cost one length byte, 255 bytes cost five: FF FF 00 00 00.
  if (longForm && utf8.size() >= 255) {
    stream.push_back(static_cast<char>(255));
    PutU32(stream, static_cast<uint32_t>(utf8.size()));
    stream += utf8;
    return;
  }
  // The older forms carry at most 255 bytes; the writer picks the long form when a name needs it.
  size_t n = std::min<size_t>(utf8.size(), 255);
  stream.push_back(static_cast<char>(n));
  stream.append(utf8, 0, n);
}

bool GetPackedText(const std::string& stream, size_t& pos, std::string& utf8, bool longForm) {
  return ReadAt(stream, pos, [&](TViewSource& in) { return ReadPackedText(in, utf8, longForm); });
}

// ---- container ----

std::string BuildPackedMapPassword(uint32_t length) {
  // Each half has 14 + 14 characters: the word with the length as seven hex digits, then with
  // eight decimal ones. Length 1000 contributes "$00003E8" and "00001000". Longer numbers are cut
  // to 14 characters, and reader and writer must cut alike.
  static const char kWord[] = "zMpFlt";
  char a[32], b[32];
  snprintf(a, sizeof a, "%s$%07X", kWord, length);
  snprintf(b, sizeof b, "%s%08u", kWord, length);
  std::string half = std::string(a).substr(0, 14) + std::string(b).substr(0, 14);
  std::string pw = half + half;
  std::string key = pw;
  // The text is enciphered with its own plain form as the key. The key is a separate copy, so that
  // it stays plain while pw changes.
  LegacyEncrypt(pw, key);
  return pw;
}

std::string PackedMapKey(std::string_view container) {
  // Offsets 22 and 26 hold the export time and the check that Export writes after the version. The
  // size is that of the whole container with its padding, so a file that loses its trailing zeros
  // no longer matches.
  return Hex8(uint32_t(container.size())) + ", " + Hex8(U32At(container, 22)) + ", " + Hex8(U32At(container, 26));
}

// Writes segments, publics, lines and entry point into one stream, in the order in which
// ImportPackedMap reads them, then packs and enciphers it and puts the header in front. Only code
// segments and code publics are written, and addresses become 32-bit offsets from baseOfCode_.
std::string TMapFile::Export(bool newFormat, bool minDebugInfoOnly, bool hideUglyItems) const {
  if (!valid_) return {};
  std::vector<const TMfSegment*> segs;
  std::vector<const TMfPublic*> pubs;
  for (const TMfSegment& s : segments_)
    if (s.Code) segs.push_back(&s);
  for (const TMfPublic& p : publics_)
    if (p.Code) pubs.push_back(&p);
  std::vector<std::string> segNames, pubNames;
  bool longNames = false;
  // The names are gathered before anything is written, because one name over 255 bytes switches
  // the form of every text in the stream.
  if (!minDebugInfoOnly) {
    for (const TMfSegment* s : segs) {
      segNames.push_back(s->Unit_);
      longNames |= segNames.back().size() > 255;
    }
    for (const TMfPublic* p : pubs) {
      // A public without a line number loses its name but stays in the list. Its address still
      // ends the function before it, so lookups there don't run on under the wrong name.
      pubNames.push_back(hideUglyItems && FindLine(p->Address) <= 0 ? std::string() : p->Name);
      longNames |= pubNames.back().size() > 255;
    }
  }
  const bool longForm = newFormat && longNames;
  auto rel = [this](TMfAddr a) { return uint32_t(a - baseOfCode_); };

  std::string st;
  PutU32(st, uint32_t(segs.size()));
  for (size_t i = 0; i < segs.size(); ++i) {
    PutU32(st, rel(segs[i]->StartAddress));
    PutU32(st, segs[i]->Length);
    if (minDebugInfoOnly) {
      // FindLine answers the nearest line at or before an address within its segment, so asking
      // for the last byte tells whether the segment has any line. The Length test keeps an empty
      // segment from asking for the byte before its start.
      TMfAddr lastByte = segs[i]->StartAddress + (segs[i]->Length ? segs[i]->Length - 1 : 0);
      st.push_back(segs[i]->LineNumbers || FindLine(lastByte) > 0 ? 1 : 0);
    } else {
      PutPackedText(st, segNames[i], longForm);
    }
  }
  PutU32(st, uint32_t(pubs.size()));
  for (size_t i = 0; i < pubs.size(); ++i) {
    if (!minDebugInfoOnly) PutPackedText(st, pubNames[i], longForm);
    // The first address is stored whole, the later ones as differences. Offsets 0x10, 0x50 and
    // 0x250 take four bytes, one byte (0x40) and five bytes (0x200), so publics in address order
    // give a short stream.
    if (i == 0)
      PutU32(st, rel(pubs[0]->Address));
    else
      PutPackedInt(st, int32_t(rel(pubs[i]->Address) - rel(pubs[i - 1]->Address)));
  }
  if (minDebugInfoOnly || lines_.empty()) {
    PutU32(st, 0);
  } else {
    PutU32(st, uint32_t(lines_.size()));
    PutU32(st, uint32_t(lines_[0].Line));
    PutU32(st, rel(lines_[0].Address));
    for (size_t i = 1; i < lines_.size(); ++i) {
      PutPackedInt(st, lines_[i].Line - lines_[i - 1].Line);
      PutPackedInt(st, int32_t(rel(lines_[i].Address) - rel(lines_[i - 1].Address)));
    }
  }
  PutU32(st, rel(entryPoint_));

  std::string body = PackString(st, false);
  if (body.size() < 12) return {};
  // The check is copied from the packed body into the header and must be read before LegacyEncrypt
  // scrambles those bytes. The size test above makes sure that offsets 8 to 11 exist.
  const uint32_t check2 = U32At(body, 8);
  LegacyEncrypt(body, BuildPackedMapPassword(uint32_t(body.size())));

  std::string out(kPackedMapMarker, 14);
  PutU32(out, uint32_t(body.size()));
  if (newFormat) {
    PutU32(out, longForm ? 4 : 3);
    time_t now = time(nullptr);
    // gmtime makes the stamp independent of the build machine's time zone. DOS time holds seconds
    // in steps of two: 14:30:21 is 14 << 11 | 30 << 5 | 10 = 0x73CA.
    struct tm t = *gmtime(&now);
    uint32_t dosDate = uint32_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    uint32_t dosTime = uint32_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    PutU32(out, (dosDate & 0xFFFF) | (dosTime << 16));
    PutU32(out, check2);
    PutU32(out, minDebugInfoOnly ? kPackedMapMinimalFlag : 0);
  } else {
    PutU32(out, 2);
  }
  // The stored length covers the body alone. The zeros added afterwards only bring the container
  // to a multiple of four, and the reader leaves them out.
  out += body;
  while (out.size() % 4) out.push_back('\0');
  return out;
}

// True means that the data is a packed map with a fitting key, not that items were read: a body
// that can't be used also ends in true. valid_ is not set here, so that stays with the caller.
bool TMapFile::ImportPackedMap(std::string_view data) {
  if (data.size() <= kPackedMapHeaderV2 || data.compare(0, 14, kPackedMapMarker) != 0) return false;
  const uint32_t version = U32At(data, 18);
  if (version < 2 || version > 4) return false;
  // The header must be complete for its version: the checks and the flags exist from version 3.
  const uint32_t headerSize = version >= 3 ? kPackedMapHeaderV3 : kPackedMapHeaderV2;
  if (data.size() < headerSize) return false;
  // An object that was given a key accepts only the container with that size and those checks,
  // which ties a ".zet" file to the module that was built with it.
  if (!minDebugInfo_.empty() && PackedMapKey(data) != minDebugInfo_) return false;

  const bool minimal = version >= 3 && (U32At(data, 30) & kPackedMapMinimalFlag);
  if (minimal) {
    std::string key;
    // When the names could be loaded, the nameless items in this container are not needed and the
    // rest is skipped. Otherwise the key is kept and the items get made-up names below.
    if (LoadMinimalNames(key)) return true;
    minDebugInfo_ = key;
  } else {
    minDebugInfo_.clear();
  }
  const uint32_t length = U32At(data, 14);
  if (length > data.size() - headerSize) return true;
  // The body is deciphered, inflated and read piece by piece: a large map never lies in memory
  // as a whole plain stream beside its items.
  const TLegacyDecipher decipher(BuildPackedMapPassword(length));
  TUnpackReader in(data.substr(headerSize, length), [&decipher](char* p, size_t n) { decipher.Run(p, n); });
  if (!in.Valid()) return true;

  const bool longForm = version >= 4;
  const bool named = !minimal;
  // A count that cannot fit the rest of the stream ends the reading. A stream of zero runs
  // inflates to a thousand times its packed bytes and fits nearly any count: no count may also
  // exceed the distinct code addresses of the module, as no true map holds more items of one
  // kind, and all that one map makes, its items' records and their names, stays within
  // kMaxPackedMapItems. A count or a name past either marks the stream as broken before
  // anything is made for it.
  const uint64_t codeRoom = topOfCode_ > baseOfCode_ ? topOfCode_ - baseOfCode_ : UINT64_MAX;
  bool broken = false;
  uint64_t made = 0;
  // The total runs over the whole map, not per list, and broken stays set once it is reached, so
  // later counts fail as well.
  auto within = [&](uint64_t bytes) {
    made += bytes;
    if (made > kMaxPackedMapItems) broken = true;
    return !broken;
  };
  auto countFits = [&](uint32_t n, size_t minItem, size_t record) {
    // The two refusals differ. A count over codeRoom marks the map as broken, and everything read
    // from it is dropped; one that only exceeds the rest of the stream ends the reading, and
    // earlier items may stay.
    if (n > codeRoom) broken = true;
    return !broken && n <= in.Left() / minItem && within(uint64_t(n) * record);
  };
  // The stored length may claim about a thousand times the packed bytes, and a count may claim
  // all of that: room is made ahead only for what the packed bytes plausibly carry, and a list
  // grows beyond it only as its items really come.
  auto ahead = [&](size_t have, uint32_t n) { return have + std::min<size_t>(n, length / 16); };
  // A full list doubles, but never past what its count announced (which the bound let through):
  // the old room and the new are all it holds at once.
  auto roomForOne = [](auto& list, size_t announced) {
    // A full list of 1000 items with 1500 announced grows to 1500, not 2000. The size + 1 makes
    // sure that there is room for the next item even if the announced figure is already reached.
    if (list.size() == list.capacity())
      list.reserve(std::max(list.size() + 1, std::min(list.capacity() * 2, announced)));
  };

  // What a broken stream gave is dropped again; a whole one that ends early keeps its items.
  const size_t segmentsBefore = segments_.size(), publicsBefore = publics_.size(), linesBefore = lines_.size();
  TMfAddr entry = 0;
  bool haveEntry = false;
  auto items = [&] {
    uint32_t count = 0;
    // Nine bytes is the smallest named segment: start, length and the length byte of an empty
    // name. A nameless one also takes nine, with the flag byte in place of the text.
    if (!ReadU32(in, count) || !countFits(count, 9, sizeof(TMfSegment))) return false;
    segments_.reserve(ahead(segments_.size(), count));
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t start = 0, len = 0;
      if (!ReadU32(in, start) || !ReadU32(in, len)) return false;
      std::string unit;
      bool hasLines = false;
      if (named) {
        if (!ReadPackedText(in, unit, longForm) || !within(unit.size())) return false;
      } else {
        uint8_t b = 0;
        if (!in.Take(&b, 1)) return false;
        hasLines = b != 0;
        unit = "segment%" + std::to_string(i);
      }
      roomForOne(segments_, segmentsBefore + count);
      TMfSegment& seg = segments_.emplace_back();
      seg.IsValid = seg.Code = true;
      seg.StartAddress = baseOfCode_ + start;
      seg.Length = len;
      seg.Unit_ = std::move(unit);
      seg.LineNumbers = hasLines;
    }

    if (!ReadU32(in, count) || !countFits(count, named ? 2 : 1, sizeof(TMfPublic))) return false;
    publics_.reserve(ahead(publics_.size(), count));
    uint32_t addr = 0;
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      if (named && (!ReadPackedText(in, name, longForm) || !within(name.size()))) return false;
      if (i == 0) {
        if (!ReadU32(in, addr)) return false;
      } else {
        int32_t d = 0;
        if (!ReadPackedInt(in, d)) return false;
        // A negative difference is added as unsigned and wraps to the right 32-bit sum, so
        // addresses that go down are read correctly too.
        addr += uint32_t(d);
      }
      roomForOne(publics_, publicsBefore + count);
      AddPublic(true, named ? name : "public%" + std::to_string(i), addr, true);
    }

    if (!ReadU32(in, count) || !countFits(count, 2, sizeof(TMfLine))) return false;
    if (count >= 1) {
      uint32_t line = 0, at = 0;
      if (!ReadU32(in, line) || !ReadU32(in, at)) return false;
      lines_.reserve(ahead(lines_.size(), count));
      roomForOne(lines_, linesBefore + count);
      lines_.push_back({int32_t(line), baseOfCode_ + at});
      for (uint32_t i = 1; i < count; ++i) {
        int32_t dl = 0, da = 0;
        if (!ReadPackedInt(in, dl) || !ReadPackedInt(in, da)) return false;
        line += uint32_t(dl);
        at += uint32_t(da);
        roomForOne(lines_, linesBefore + count);
        lines_.push_back({int32_t(line), baseOfCode_ + at});
      }
    }
    uint32_t e = 0;
    // The entry point is taken only when exactly its four bytes remain. With any other rest the
    // object keeps the entry point it had.
    if (in.Left() == 4 && ReadU32(in, e)) {
      entry = baseOfCode_ + e;
      haveEntry = true;
    }
    return true;
  };
  const bool whole = items();
  if (broken || !in.Finish()) {
    segments_.resize(segmentsBefore);
    publics_.resize(publicsBefore);
    lines_.resize(linesBefore);
    segments_.shrink_to_fit();
    publics_.shrink_to_fit();
    lines_.shrink_to_fit();
    return true;
  }
  if (!whole) return true;
  // The entry point is set only now, after Finish has accepted the stream, so a broken map leaves
  // the old one in place.
  if (haveEntry) entryPoint_ = entry;
  // Segments were put into the list directly, without AddSegment, so longest_ is only brought up
  // to date here. Without it FindSegment could miss them.
  SortItems();
  return true;
}

// ---- text map ----

namespace {

// Wants exactly the given number of digits, in either case of letters. On failure value may hold
// zero or a partial number, so callers must go by the result.
bool HexField(std::string_view line, size_t pos, size_t digits, uint64_t& value) {
  if (pos > line.size() || line.size() - pos < digits) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = line[pos + i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    value = value * 16 + uint64_t(d);
  }
  return true;
}

bool At(std::string_view line, size_t pos, char c) { return pos < line.size() && line[pos] == c; }

// Control characters count as blanks. The bytes of UTF-8 letters are compared as unsigned and
// therefore stay.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && uint8_t(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && uint8_t(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && tolower(uint8_t(text[i + j])) == tolower(uint8_t(part[j]))) ++j;
    if (j == part.size()) return true;
  }
  return false;
}

// start counts from the first segment of its kind, not from the image, so AddSegment can add
// baseOfCode_ or baseOfData_ to it.
struct TTextSegment {
  uint64_t start, size;
  std::string name;
  bool code;
};

}  // namespace

// Goes through the lines once and hands over to a block of its own at each known heading. Publics
// and line numbers refer to the segment table and take their units from the detailed segments, so
// those blocks have to come first in the text.
void TMapFile::ParseTextMap(std::string_view text) {
  // Lines without their leading blanks; positions count from the first other character.
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    lines.push_back(l);
    pos = end + 1;
  }
  std::vector<TTextSegment> table;
  // Segment numbers count from 1: "0002:" gives index 1. Until a table has been read each row is
  // refused, so table[index] can't go out of range.
  auto row = [&](std::string_view l, uint64_t& index) {
    uint64_t n = 0;
    return HexField(l, 0, 4, n) && n >= 1 && n <= table.size() && (index = n - 1, true);
  };
  bool firstLineBlock = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (l.find("Start         Length     Name                   Class") != std::string_view::npos) {
      table.clear();
      std::vector<TTextSegment> rows;
      size_t j = i + 1;
      for (; j < lines.size(); ++j) {
        const std::string_view r = lines[j];
        if (r.empty()) {
          if (rows.empty()) continue;
          break;
        }
        uint64_t n = 0, start = 0, size = 0;
        if (r.size() <= 46 || !At(r, 4, ':') || !At(r, 13, ' ') || !At(r, 22, 'H')) break;
        if (!HexField(r, 0, 4, n) || !HexField(r, 5, 8, start) || !HexField(r, 14, 8, size)) continue;
        // A row is taken only if its number is the next one, because later blocks use the number
        // as an index into this table.
        if (n != rows.size() + 1) continue;
        rows.push_back({start, size, std::string(TrimView(r.substr(24, 23))), true});
      }
      if (!rows.empty()) {
        uint64_t reference = rows[0].start;
        bool data = false;
        for (TTextSegment& r : rows) {
          // Starts are made relative to the first row, and from the first name containing "data"
          // on, to that row. Starts 0x1000, 0x5000, 0x6000 (".data") and 0x8000 become 0 and
          // 0x4000 for code, 0 and 0x2000 for data. A row below the reference ends the table, as
          // the subtraction would wrap.
          if (r.start < reference) break;
          if (!data && ContainsNoCase(r.name, "data")) {
            data = true;
            reference = r.start;
          }
          r.code = !data;
          r.start -= reference;
          table.push_back(r);
        }
      }
      // The loop's own step then lands on the line that ended the block, so a heading there is not
      // missed.
      i = j - 1;
    } else if (l.find("Detailed map of segments") != std::string_view::npos) {
      size_t j = i + 1;
      while (j < lines.size() && lines[j].empty()) ++j;
      for (; j < lines.size() && !lines[j].empty(); ++j) {
        std::string_view r = lines[j];
        uint64_t index = 0, offset = 0, length = 0;
        if (r.size() <= 72 || !At(r, 4, ':') || !At(r, 13, ' ') || !At(r, 22, ' ') || !At(r, 23, 'C') ||
            !At(r, 24, '='))
          continue;
        if (!row(r, index) || !HexField(r, 5, 8, offset) || !HexField(r, 14, 8, length)) continue;
        r = TrimView(r);
        // The last column is dropped, and what follows the last "=", backslash or "|" is the unit.
        // "M=C:\src\Main.pas ACBP=A9" gives "Main.pas", which AddSegment shortens to "Main".
        const size_t lastBlank = r.find_last_of(' ');
        if (lastBlank != std::string_view::npos) r = TrimView(r.substr(0, lastBlank));
        const size_t cut = r.find_last_of("=\\|");
        const std::string unit(cut == std::string_view::npos ? r : r.substr(cut + 1));
        const TTextSegment& t = table[index];
        AddSegment(t.code, true, false, false, unit, uint32_t(length), t.start + offset);
      }
      // The rows were added unsorted. They must be in order before the publics block asks
      // FindSegment for units.
      SortItems();
      i = j - 1;
    } else if (l.find("Publics by Value") != std::string_view::npos) {
      size_t j = i + 1;
      while (j < lines.size() && lines[j].empty()) ++j;
      for (; j < lines.size() && !lines[j].empty(); ++j) {
        std::string_view r = lines[j];
        uint64_t index = 0, offset = 0;
        if (r.size() <= 13 || !At(r, 4, ':') || !row(r, index) || !HexField(r, 5, 8, offset)) continue;
        r = TrimView(r);
        if (!r.empty() && r.back() == ')') {
          const size_t open = r.rfind('(');
          if (open != std::string_view::npos) r = TrimView(r.substr(0, open));
        }
        const size_t blank = r.find_last_of(' ');
        // The address fills the first 13 characters, so a blank before that can't be the one in
        // front of a name.
        if (blank == std::string_view::npos || blank < 12) continue;
        std::string name(r.substr(blank + 1));
        const TTextSegment& t = table[index];
        if (t.code) {
          const std::string unit = FindSegment(true, baseOfCode_ + t.start + offset).Unit_;
          if (!unit.empty() && name.size() > unit.size() + 1 && SameTextNoCase(name.substr(0, unit.size()), unit))
            name.erase(0, unit.size() + 1);
        }
        AddReaderPublic(t.code, name, false, t.start + offset);
      }
      i = j - 1;
    } else if (l.find("Line numbers for ") != std::string_view::npos) {
      const size_t open = l.find('(', 17);
      if (open == std::string_view::npos || l.find(')', open) == std::string_view::npos) continue;
      size_t j = i + 1;
      while (j < lines.size() && lines[j].empty()) ++j;
      firstLineBlock = true;
      for (; j < lines.size() && !lines[j].empty(); ++j) {
        // Pairs "<line> <segment>:<offset>".
        std::string_view r = lines[j];
        size_t p = 0;
        while (p < r.size()) {
          while (p < r.size() && r[p] == ' ') ++p;
          size_t q = p;
          int64_t number = 0;
          while (q < r.size() && r[q] >= '0' && r[q] <= '9' && number < 100000000) number = number * 10 + (r[q++] - '0');
          if (q == p || !At(r, q, ' ')) break;
          uint64_t index = 0, offset = 0;
          // With q at the blank after the number, the segment takes q + 1 to q + 4, the colon q +
          // 5 and the offset q + 6 to q + 13, so the next pair starts at q + 14. A pair that
          // doesn't fit ends its row, not the block.
          if (!At(r, q + 5, ':') || !row(r.substr(q + 1), index) || !HexField(r, q + 6, 8, offset)) break;
          // Within the first row of a block any address is taken, since a new source file may
          // start below the last one. From the second row on, addresses that don't rise are
          // dropped.
          if (table[index].code) AddLine(int32_t(number), baseOfCode_ + table[index].start + offset, !firstLineBlock);
          p = q + 14;
        }
        firstLineBlock = false;
      }
      i = j - 1;
    } else if (l.find("Program entry point at ") != std::string_view::npos && l.size() >= 35 && At(l, 27, ':')) {
      uint64_t offset = 0;
      if (HexField(l, 28, 8, offset)) entryPoint_ = baseOfCode_ + offset;
    }
  }
  SortItems();
}

// ---- merging and the JDBG reader ----

void TMapFile::MergeSegments(bool onlyTouching) {
  // Expects the order of SortItems and builds a new list, comparing each segment with the last one
  // kept. cur refers into that list, so it must not be used after a push_back.
  std::vector<TMfSegment> kept;
  for (TMfSegment& next : segments_) {
    if (kept.empty()) {
      kept.push_back(next);
      continue;
    }
    TMfSegment& cur = kept.back();
    // Of segments with one start the last wins, which is the shortest, as the longer sort first.
    // An empty segment gives way only to one that follows it.
    if (cur.Length == 0 || cur.StartAddress == next.StartAddress) {
      cur = next;
    } else if (cur.Code == next.Code && (!onlyTouching || cur.StartAddress + cur.Length >= next.StartAddress)) {
      // 0x100 of length 0x20 followed by 0x180 of length 0x40 first becomes length 0x80. Two units
      // stay apart there; one unit gets 0x80 + 0x40 = 0xC0. A segment that overlaps its successor
      // is cut back the same way.
      cur.Length = uint32_t(next.StartAddress - cur.StartAddress);
      if (SameTextNoCase(cur.Unit_, next.Unit_))
        cur.Length += next.Length;
      else
        kept.push_back(next);
    } else {
      kept.push_back(next);
    }
  }
  segments_ = std::move(kept);
  SortItems();
}

void TMapFile::CloseCodeSegmentGaps() {
  MergeSegments(false);
  // Code segments sort before data, so the first one met from the end is the last code segment. It
  // has no code neighbour to close up to, and the top of the code takes that place.
  for (size_t i = segments_.size(); i-- > 0;)
    if (segments_[i].Code) {
      if (topOfCode_ > segments_[i].StartAddress) segments_[i].Length = uint32_t(topOfCode_ - segments_[i].StartAddress);
      longest_[1] = std::max(longest_[1], segments_[i].Length);
      break;
    }
}

namespace {

// 7-bit groups, low first; the high bit says that more follow. At most five bytes.
bool GetVarInt(std::string_view d, size_t& pos, uint32_t& value) {
  // The bytes AC 02 give 0x2C + (2 << 7) = 300. If the fifth byte still announces another the
  // number is refused, so damaged data can't keep the loop running.
  value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (pos >= d.size()) return false;
    const uint8_t b = uint8_t(d[pos++]);
    value |= uint32_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

std::string JdbgName(std::string_view d, size_t table, uint32_t offset) {
  // Offsets count from 1, and 0 means no name. The table position is checked first so that the
  // subtraction can't wrap.
  if (offset == 0 || table > d.size() || offset - 1 >= d.size() - table) return {};
  size_t p = table + offset - 1;
  std::string out;
  const uint8_t first = uint8_t(d[p]);
  if (first == 1) {
    // A stored 0xAA is kept as it is, because the XOR would turn it into a zero byte.
    for (++p; p < d.size() && d[p] != 0 && out.size() < 254; ++p)
      out.push_back(uint8_t(d[p]) == 0xAA ? d[p] : char(uint8_t(d[p]) ^ 0xAA));
    return out;
  }
  if (first == 2) {
    out.push_back('@');
    ++p;
  }
  // Four 6-bit characters in three bytes, low bits first.
  static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
  uint32_t bits = 0;
  int have = 0;
  while (out.size() < 254) {
    // bits holds what is left of earlier bytes, have tells how many. Three bytes give four
    // characters, with 2, 4 and 0 bits left after each byte is used up. Code 0 ends the name, so
    // the codes 1 to 63 map to kChars from index 0.
    if (have < 6) {
      if (p >= d.size()) break;
      bits |= uint32_t(uint8_t(d[p++])) << have;
      have += 8;
    }
    const uint32_t code = bits & 63;
    bits >>= 6;
    have -= 6;
    if (code == 0) break;
    out.push_back(kChars[code - 1]);
  }
  return out;
}

}  // namespace

std::string WithoutFolder(const std::string& path) {
  const size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

bool TMapFile::ReadJdbg(std::string_view d) {
  if (d.size() < 35 || d.size() % 4 || d.compare(0, 4, "JDBG") != 0 || d[4] != 1) return false;
  const uint32_t sources = U32At(d, 9), symbols = U32At(d, 13), lineNumbers = U32At(d, 17), strings = U32At(d, 21);
  const uint32_t checksum = U32At(d, 29);
  // The sum starts at minus the stored checksum, adds each 32-bit word of the file and is turned
  // right by eight bits before the comparison. The size was checked to be a multiple of four, so
  // the last word is complete.
  if (d[33] != 0) {
    uint32_t sum = 0u - checksum;
    for (size_t i = 0; i < d.size(); i += 4) sum += U32At(d, i);
    if (((sum >> 8) | (sum << 24)) != checksum) return false;
  }
  size_t pos = sources;
  uint32_t addr = 0, name = 0, delta = 0, delta2 = 0;
  while (GetVarInt(d, pos, delta) && delta != 0x7FFFFFFF && GetVarInt(d, pos, delta2)) {
    addr += delta;
    name += delta2;
    // Only the start of each source file's code is stored, so segments begin with length 1.
    // CloseCodeSegmentGaps has to run before the symbols are read, because their units are looked
    // up in the finished segments.
    AddSegment(true, true, true, false, WithoutFolder(JdbgName(d, strings, name)), 1, addr);
  }
  CloseCodeSegmentGaps();
  pos = symbols;
  addr = 0;
  uint32_t first = 0, second = 0, d3 = 0;
  while (GetVarInt(d, pos, delta) && delta != 0x7FFFFFFF && GetVarInt(d, pos, delta2) && GetVarInt(d, pos, d3)) {
    // Address and both name offsets are running sums of the stored differences, so no entry may be
    // skipped without adding its part. A second name above 0 is joined with a dot.
    addr += delta;
    first += delta2;
    second += d3;
    std::string n = JdbgName(d, strings, first);
    if (int32_t(second) > 0) n += "." + JdbgName(d, strings, second);
    const std::string unit = FindSegment(true, baseOfCode_ + addr).Unit_;
    if (!unit.empty() && n.size() > unit.size() + 1 && n[unit.size()] == '.' && SameTextNoCase(n.substr(0, unit.size()), unit))
      n.erase(0, unit.size() + 1);
    AddReaderPublic(true, n, false, addr);
  }
  pos = lineNumbers;
  addr = 0;
  uint32_t line = 0;
  while (GetVarInt(d, pos, delta) && delta != 0x7FFFFFFF && GetVarInt(d, pos, delta2)) {
    addr += delta;
    line += delta2;
    AddLine(int32_t(line), baseOfCode_ + addr, false);
  }
  SortItems();
  return true;
}

// ---- TD32 ----

bool TMapFile::ParseTdsData(std::string_view d, bool acceptOld, uint32_t codeDelta) {
  if (d.size() < 8) return false;
  const bool oldFormat = d.compare(0, 4, "FB09") == 0;
  // "FB0A" is accepted in either case, "FB09" only when the caller allows the older form.
  if (!(oldFormat && acceptOld) && d.compare(0, 4, "FB0A") != 0) return false;
  // The subsection directories: (type, offset, size) of every entry, the chain bounded by the
  // data (a directory that points back to one already read ends it).
  struct TSub {
    uint32_t type, offset, size;
  };
  std::vector<TSub> subs;
  std::vector<uint32_t> seen;
  for (uint32_t dir = U32At(d, 4); dir && dir < d.size() && seen.size() < 256;) {
    if (std::find(seen.begin(), seen.end(), dir) != seen.end()) break;
    seen.push_back(dir);
    const uint32_t headerSize = U16At(d, dir), entrySize = U16At(d, dir + 2);
    if (headerSize < 12 || entrySize < 10) break;
    uint32_t count = U32At(d, dir + 4);
    // The count is cut to the entries that fit between the header and the end of the data, so a
    // false count can't make the loop run long.
    count = uint32_t(std::min<uint64_t>(count, (d.size() - std::min<size_t>(d.size(), dir + headerSize)) / entrySize));
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = size_t(dir) + headerSize + size_t(i) * entrySize;
      const uint32_t offset = U32At(d, e + 2), size = U32At(d, e + 6);
      if (offset < d.size() && size <= d.size() - offset && subs.size() < 4096) subs.push_back({U16At(d, e), offset, size});
    }
    dir = U32At(d, dir + 8);
  }
  auto each = [&](uint32_t type, auto&& body) {
    for (const TSub& sub : subs)
      if (sub.type == type) body(d.substr(sub.offset, sub.size));
  };

  // Names, numbered from 1.
  std::vector<std::string> names;
  each(0x130, [&](std::string_view s) {
    const uint32_t count = U32At(s, 0);
    size_t pos = 4;
    for (uint32_t i = 0; i < count && pos < s.size(); ++i) {
      const size_t len = uint8_t(s[pos]);
      // Each name takes its length byte, its text and one closing byte. A name that doesn't fit
      // ends the list instead of being skipped, as skipping would shift the numbers of all names
      // after it.
      if (s.size() - pos < len + 2) break;
      names.emplace_back(s.substr(pos + 1, len));
      pos += len + 2;
    }
  });
  auto nameOf = [&](uint32_t index) { return index && index <= names.size() ? names[index - 1] : std::string(); };

  // Modules: their code segments.
  each(0x120, [&](std::string_view s) {
    const std::string unit = WithoutFolder(nameOf(U32At(s, 8)));
    const uint32_t count = std::min<uint32_t>(U16At(s, 4), uint32_t(s.size() / 12));
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = 28 + size_t(i) * 12;
      if (s.size() < e + 12) break;
      const uint32_t flags = U16At(s, e + 2), offset = U32At(s, e + 4), size = U32At(s, e + 8);
      if (size && flags && !unit.empty()) AddSegment(true, true, true, true, unit, size, offset);
    }
  });

  // Source lines: a line item per offset, a code segment of the file per block. Entries may
  // share blocks: the work is bounded by the size of the data.
  uint64_t budget = 16 * uint64_t(d.size()) + 4096;
  each(0x127, [&](std::string_view s) {
    const uint32_t files = std::min<uint32_t>(U16At(s, 0), uint32_t(s.size() / 4));
    for (uint32_t f = 0; f < files; ++f) {
      const uint32_t fe = U32At(s, 2 + size_t(f) * 4);
      if (fe >= s.size()) continue;
      const uint32_t blocks = std::min<uint32_t>(U16At(s, fe), uint32_t(s.size() / 4));
      const std::string file = WithoutFolder(nameOf(U32At(s, fe + 2)));
      for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t be = U32At(s, fe + 6 + size_t(b) * 4);
        if (be >= s.size()) continue;
        const uint32_t segment = U16At(s, be), count = U16At(s, be + 2);
        if (segment < 1 || segment > 2 || s.size() - be < 4 + size_t(count) * 6) continue;
        // Each block costs its lines plus one, so empty blocks use up the budget too. For 1000
        // bytes of data the budget is 20,096.
        if (budget < count + 1u) return;
        budget -= count + 1u;
        const uint32_t delta = segment == 2 ? codeDelta : 0;
        TMfAddr first = 0, last = 0;
        for (uint32_t k = 0; k < count; ++k) {
          const TMfAddr a = baseOfCode_ + U32At(s, be + 4 + size_t(k) * 4) + delta;
          AddLine(int32_t(U16At(s, be + 4 + size_t(count) * 4 + size_t(k) * 2)), a, false);
          if (!k || a < first) first = a;
          if (!k || a > last) last = a;
        }
        // The segment reaches just to the first byte of the block's highest line, because the end
        // of that line's code is not known here. The merges further down extend it.
        if (count && !file.empty()) AddSegment(true, false, true, true, file, uint32_t(last - first + 1), first);
      }
    }
  });
  SortItems();
  // Only touching segments are joined for now. The gaps must stay open so that the symbols can
  // start segments for units that have no line numbers; the merge at the end closes what remains.
  MergeSegments(true);

  // Symbols: procedures and data of the modules.
  each(oldFormat ? 0x125 : 0x129, [&](std::string_view s) {
    for (size_t pos = oldFormat ? 4 : 32; s.size() >= 4 && pos <= s.size() - 4;) {
      const uint32_t len = U16At(s, pos), kind = U16At(s, pos + 2);
      if (len < 2 || s.size() - pos < size_t(len) + 2) break;
      const std::string_view rec = s.substr(pos, size_t(len) + 2);
      pos += size_t(len) + 2;
      uint32_t nameAt = 0, offsetAt = 0;
      bool code = true;
      // Each kind keeps its name number and offset at other places. The length tests make sure
      // that both fields lie inside the record, so U32At doesn't read a 0 from beyond its end.
      if ((kind == 0x204 || kind == 0x205) && len > 43) {
        nameAt = 40, offsetAt = 28;
      } else if ((kind == 0x201 || kind == 0x202) && len >= 20) {
        nameAt = 16, offsetAt = 4, code = false;
      } else if ((kind == 0x20 && len > 25) || (kind == 0x21 && len > 23)) {
        nameAt = 12, offsetAt = 20, code = kind == 0x20;
      } else {
        continue;
      }
      const uint32_t index = U32At(rec, nameAt);
      if (!index || index > names.size() || rec.size() < offsetAt + 4) continue;
      // Segments are derived here, so each public may stretch the segment that the publics before
      // it started. The sort just done cleared lastAdded_, so the first public does not stretch a
      // segment from the line blocks.
      AddReaderPublic(code, names[index - 1], true, U32At(rec, offsetAt));
    }
  });
  SortItems();
  MergeSegments(false);
  return true;
}
