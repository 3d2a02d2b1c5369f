// Debug information of one module: segments (source files), publics (procedures) and line
// numbers, read from the packed map that travels inside the module (resource "ZET"/"EXCEPT") or
// from a ".zet" file beside it, and the process-wide cache and lookups over them.
//
// The item store, the lookups and the packed map reader and writer (zetMapFilePack.cpp) make no
// Windows calls: the post-link tool builds them for the build machine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using TMfAddr = uint64_t;

// The flags last: a large map holds tens of thousands of segments, and padding costs memory.
struct TMfSegment {
  std::string Unit_;  // UTF-8
  TMfAddr StartAddress = 0;
  uint32_t Length = 0;
  bool IsValid = false;
  bool Code = false;
  bool LineNumbers = false;
};

struct TMfPublic {
  bool IsValid = false;
  bool Code = false;
  std::string Name;  // UTF-8
  TMfAddr Address = 0;
};

struct TMfLine {
  int32_t Line = 0;
  TMfAddr Address = 0;
};

// The packed map container: marker, body length, version, then for version 3 and up the DOS
// date and time of the export, the CRC of the unpacked stream and the flags. Version 4 is
// version 3 whose packed texts may carry names over 255 bytes (length byte 255, then a 32-bit
// length).
constexpr char kPackedMapMarker[] = "zetmapresource";
constexpr uint32_t kPackedMapHeaderV2 = 22;
constexpr uint32_t kPackedMapHeaderV3 = 34;
constexpr uint32_t kPackedMapMinimalFlag = 1;

class TMapFile {
 public:
  TMapFile() = default;
  virtual ~TMapFile() = default;

  // ---- item store (absolute addresses) ----
  void SetRanges(TMfAddr baseOfCode, TMfAddr topOfCode, TMfAddr baseOfData, TMfAddr topOfData);
  // Names are UTF-8.
  void AddSegment(bool code, bool addBase, bool sort, bool mergeAdjacent, const std::string& unit,
                  uint32_t length, TMfAddr start);
  // A public exactly as given (the packed map's own items).
  void AddPublic(bool code, const std::string& name, TMfAddr start, bool addBase = true);
  // A public as a debug information file names it, start relative to its kind's base: mangled
  // names are demangled, and the name and unit are matched with the segment that holds it (a
  // unit prefix dropped, a public named like its unit is its "initialization"). deriveSegments:
  // the last segment added stretches up to the public, and a public of another unit starts a
  // segment of its own.
  void AddReaderPublic(bool code, const std::string& mangled, bool deriveSegments, TMfAddr start);
  void AddLine(int32_t line, TMfAddr address, bool mustBeHigherThanLast);
  void SetEntryPoint(TMfAddr entryPoint) { entryPoint_ = entryPoint; }
  // Segments code first, by start, the longer first; publics and lines by address.
  void SortItems();
  void SetValid(bool valid) { valid_ = valid; }

  // ---- lookups ----
  TMfSegment FindSegment(bool code, TMfAddr address) const;
  TMfSegment SegmentAt(size_t index) const;
  TMfPublic FindPublic(TMfAddr address) const;
  // The public of the function whose code holds the address: FindPublic's, except in a part
  // that the compiler placed apart from its function (the cold part of rarely taken paths,
  // named like the function with ".cold" or " [clone .cold]"), which answers the function's own
  // public. A part whose function the map does not name for certain answers itself.
  TMfPublic FindFunction(TMfAddr address) const;
  TMfPublic PublicAt(size_t index) const;
  // The address of a public by unit and name; 0 when none. A unit without "." is also tried
  // with ".cpp", ".h" and ".c".
  TMfAddr FindPublic(bool code, const std::string& unitName, const std::string& name,
                     bool caseSensitive) const;
  int32_t FindLine(TMfAddr address) const;
  int32_t FindLine(TMfAddr address, TMfAddr& next) const;
  size_t SegmentCount() const { return segments_.size(); }
  size_t PublicCount() const { return publics_.size(); }
  size_t LineCount() const { return lines_.size(); }
  const std::vector<TMfLine>& Lines() const { return lines_; }

  bool IsValid() const { return valid_; }
  const std::string& MinDebugInfo() const { return minDebugInfo_; }
  void SetMinDebugInfo(const std::string& key) { minDebugInfo_ = key; }
  TMfAddr EntryPoint() const { return entryPoint_; }
  TMfAddr BaseOfCode() const { return baseOfCode_; }
  TMfAddr TopOfCode() const { return topOfCode_; }
  const std::wstring& ModuleFileName() const { return moduleFileName_; }
  const std::wstring& MapFileName() const { return mapFileName_; }

  // ---- packed map ----
  // The container of the current content; empty when not valid. newFormat: version 3 (4 when
  // a name needs more than 255 bytes), else 2.
  std::string Export(bool newFormat, bool minDebugInfoOnly, bool hideUglyItems) const;
  // False when the data is no packed map or its key does not match this object's key.
  bool ImportPackedMap(std::string_view data);
  // A linker's text map (segment table, detailed segments, publics by value, line numbers,
  // entry point). Rows that do not fit their layout or name no segment of the table are skipped.
  void ParseTextMap(std::string_view text);
  // A ".jdbg" file; false when it is none or its checksum fails.
  bool ReadJdbg(std::string_view data);
  // TD32 debug data ("FB09" or "FB0A"): names, modules, source lines and symbols. codeDelta is
  // added to the lines of the second code section. Every offset and count is bounded by the
  // data; false when the signature is none of the two (or not one of accepted).
  bool ParseTdsData(std::string_view data, bool acceptOld, uint32_t codeDelta);
  // Sorted segments: empty and same-start ones give way, neighbours of one kind meet (all of
  // them, or only touching ones), and neighbours of one unit become one.
  void MergeSegments(bool onlyTouching);
  // Segments found one address at a time (one-byte segments where a source file starts): merged
  // with the gaps closed, the last code segment reaching the top of the code.
  void CloseCodeSegmentGaps();

 protected:
  // Reading a minimal map: find the module's key and read the ".zet" file beside the module.
  // The Windows side answers; the build tool has no module and answers false.
  virtual bool LoadMinimalNames(std::string& key) { (void)key; return false; }
  // Rewrites a mangled name and gives its unit; false when the name is not mangled. The build
  // tool's names come demangled: only the Windows side knows the mangling.
  virtual bool DemangleName(std::string& name, std::string& unit) const {
    (void)name;
    (void)unit;
    return false;
  }

  bool codeOnly_ = true;
  bool valid_ = false;
  TMfAddr entryPoint_ = 0;
  TMfAddr baseOfCode_ = 0, topOfCode_ = 0, baseOfData_ = 0, topOfData_ = 0;
  std::wstring moduleFileName_, mapFileName_;
  std::string minDebugInfo_;

 private:
  std::vector<TMfSegment> segments_;
  std::vector<TMfPublic> publics_;
  std::vector<TMfLine> lines_;
  // The index of the public at or before the address; SIZE_MAX when none.
  size_t PublicIndex(TMfAddr address) const;
  // Index of a part's public -> index of its function's public, by the first; made by SortItems.
  std::vector<std::pair<size_t, size_t>> partOf_;
  int lastAdded_[2] = {-1, -1};  // data, code
  uint32_t longest_[2] = {0, 0};  // the longest segment of each kind, for the lookups
};

// A source file's name as a unit: the text after the last slash or backslash.
std::string WithoutFolder(const std::string& path);

// "$" + 8 hex digits of the ".zet" file's size and of its two checks, joined by ", ".
std::string PackedMapKey(std::string_view container);
// The 56-byte password of a body of length L.
std::string BuildPackedMapPassword(uint32_t length);

// Packed integer and text on a byte stream. GetPacked* answer false past the end.
void PutPackedInt(std::string& stream, int32_t value);
bool GetPackedInt(const std::string& stream, size_t& pos, int32_t& value);
void PutPackedText(std::string& stream, const std::string& utf8, bool longForm);
bool GetPackedText(const std::string& stream, size_t& pos, std::string& utf8, bool longForm);

#ifdef _WIN32
#include <windows.h>

// A loaded module's debug information: its packed map resource, else the ".zet" file beside it.
class TModuleMapFile : public TMapFile {
 public:
  TModuleMapFile(HMODULE module, const std::wstring& moduleFileName, bool codeOnly,
                 bool onlyAcceptZetFile);
  bool PackedMapFromResource();
  bool LoadDebugInfoFile(bool onlyZet);
  // TD32 data of the module's debug directory, else of the ".tds" file beside it (or of the
  // module file itself); acceptOld: the older signature too.
  bool ReadTdsInfo(bool acceptOld);
  // A ".pdb" file, read through the dbghelp.dll of the program's own folder (none there: false).
  bool ReadPdbFile(const std::wstring& pdbFileName);
  // Whether the PDB step was given up because dbghelp stayed busy: the map is then no answer
  // about the module's debug information, and is read again later.
  bool PdbSkipped() const { return pdbSkipped_; }

 protected:
  bool LoadMinimalNames(std::string& key) override;
  bool DemangleName(std::string& name, std::string& unit) const override;

 private:
  // The relative address of the start of code, for the PDB's addresses; learnt from the module
  // file when the module is not loaded.
  void FindPdbCorrectBase();

  HMODULE module_ = nullptr;
  uint32_t tdsCodeDelta_ = 0;  // second code section minus the first
  TMfAddr correctBase_ = 0;
  bool pdbSkipped_ = false;
};

using TMapFilePtr = std::shared_ptr<TMapFile>;

// The debug information of the module holding address (nullptr: the library's module); never
// null, not valid when there is none. Valid ones are cached until their file or handle changes.
TMapFilePtr MapFileOfAddress(const void* address);
// Module file name, unit, line (0 unknown), procedure start and name of an address.
bool LookupAddressInfo(const void* address, std::wstring& moduleName, std::wstring& unitName,
                       int32_t& line, const void*& publicAddr, std::wstring& publicName);
// The disassembler's lookups (32-bit addresses: on x86_64 they serve 32-bit code mapped low).
std::wstring ProcNameOfAddress(const void* address);
void LineNumberOfAddress(const void* address, int32_t& line, uintptr_t& minAddr, uintptr_t& maxAddr);
void MapFileInitialization();
void MapFileFinalization();

// Tests only: the bound of the wait for dbghelp (15 s), a routine called inside its locks at
// the start of every PDB session, and one called for each symbol that dbghelp enumerates (from
// inside dbghelp).
void SetDbgHelpWait(DWORD ms);
void SetDbgHelpSessionSeam(void (*seam)());
void SetDbgHelpSymbolSeam(void (*seam)());
#endif
