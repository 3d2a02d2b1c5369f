// The binary form of the settings tree: value and folder records, the property record of every
// kind, and the importer. Blobs arrive from other PCs, so the importer trusts no count.
#include <windows.h>

#include <cstring>

#include "settingsClasses.h"
#include "settingsRecord.h"
#include "zetTools.h"


// ---------------------------------------------------------------- values

void TIValue::WriteRecord(TSettingsWriter& w) const {
  // The importer reads these fields back in exactly this order. The type text comes first because
  // it decides which class receives the property record.
  w.AStr(FType);
  w.AStr(FID);
  w.AStr(FName);
  w.UStr(FHelp);
  w.AStr(FReserved);
  // Begin and End frame the properties as one counted block, which ImportValueRecord reads with a
  // single AStr. That lets a reader lift the block out whole without knowing the kind's layout.
  size_t props = w.Begin();
  WriteProps(w);
  w.End(props);
}

std::string TIValue::Export() const {
  TSettingsWriter w;
  WriteRecord(w);
  // A member is not moved implicitly on return, so without std::move the whole buffer would be
  // copied.
  return std::move(w.buf);
}

std::string TIValue::ExportProps() const {
  TSettingsWriter w;
  // The bare property bytes without the count WriteRecord puts around them, which is the form
  // ImportProps takes.
  WriteProps(w);
  return std::move(w.buf);
}

void TIUnknownValue::WriteProps(TSettingsWriter& w) const { w.buf.append(FProps); }

// Only the leading text has to be readable, since value records of the kinds written here start
// with one. There is no Empty() check: whatever follows belongs to a layout this class does not
// know. FProps keeps all of the data, text included, so WriteProps gives back the same bytes.
bool TIUnknownValue::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  std::wstring text;
  if (!r.UStr(text)) return false;
  FAsText = std::move(text);
  FProps.assign(data);
  return true;
}

void TIStringValue::WriteProps(TSettingsWriter& w) const {
  // The value is written twice on purpose: here as the display text that TIUnknownValue can show
  // without knowing the kind, and after the version as the real value.
  w.UStr(FValue);
  w.Int32(1);
  w.UStr(FValue);
  w.UStr(FRange);
  w.UStr(FNeutral);
  w.UStr(FDefault);
}

// Everything is read into locals first and the fields are set only once the whole record has
// passed, so a refused record leaves the value as it was. The leading text is read just to get
// past it.
bool TIStringValue::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  std::wstring text;
  int32_t version;
  if (!r.UStr(text) || !r.Int32(version) || version != 1) return false;
  std::wstring value, range, neutral, def;
  // Leftover bytes are refused too. A field appended under version 1 would therefore fail here,
  // and ImportValueRecord would keep the record as an unknown value instead of dropping the extra
  // bytes.
  if (!r.UStr(value) || !r.UStr(range) || !r.UStr(neutral) || !r.UStr(def) || !r.Empty())
    return false;
  FValue = std::move(value);
  FRange = std::move(range);
  FNeutral = std::move(neutral);
  FDefault = std::move(def);
  return true;
}

void TIBinaryValue::WriteProps(TSettingsWriter& w) const {
  // Binary data has no text form, matching ValueAsText, but the empty text must still be written
  // because ImportProps expects one before the version.
  w.UStr(L"");
  w.Int32(1);
  w.AStr(FValue);
  w.AStr(FNeutral);
  w.AStr(FDefault);
}

bool TIBinaryValue::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  std::wstring text;
  int32_t version;
  if (!r.UStr(text) || !r.Int32(version) || version != 1) return false;
  std::string value, neutral, def;
  if (!r.AStr(value) || !r.AStr(neutral) || !r.AStr(def) || !r.Empty()) return false;
  FValue = std::move(value);
  FNeutral = std::move(neutral);
  FDefault = std::move(def);
  return true;
}

void TIIntegerValue::WriteProps(TSettingsWriter& w) const {
  w.UStr(ValueAsText());
  w.Int32(1);
  w.Int32(FValue);
  w.AStr(FRange);
  w.Int32(FNeutral);
  w.Int32(FDefault);
}

bool TIIntegerValue::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  std::wstring text;
  int32_t version, value, neutral, def;
  std::string range;
  if (!r.UStr(text) || !r.Int32(version) || version != 1) return false;
  if (!r.Int32(value) || !r.AStr(range) || !r.Int32(neutral) || !r.Int32(def) || !r.Empty())
    return false;
  // The value comes from its Int32 field, not from the text in front, so a differing text has no
  // effect on the import.
  FValue = value;
  FRange = std::move(range);
  FNeutral = neutral;
  FDefault = def;
  return true;
}

void TIBooleanValue::WriteProps(TSettingsWriter& w) const {
  w.UStr(ValueAsText());
  w.Int32(1);
  // The value and the default take a byte each, while the neutral value is a full Int32 between
  // them. A true value with neutral 0 and default false gives the text "+", then 1, byte 1, Int32
  // 0, byte 0.
  w.Byte(FValue ? 1 : 0);
  w.Int32(FNeutral);
  w.Byte(FDefault ? 1 : 0);
}

bool TIBooleanValue::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  std::wstring text;
  int32_t version, neutral;
  bool value, def;
  if (!r.UStr(text) || !r.Int32(version) || version != 1) return false;
  if (!r.Bool(value) || !r.Int32(neutral) || !r.Bool(def) || !r.Empty()) return false;
  FValue = value;
  FNeutral = neutral;
  FDefault = def;
  return true;
}

namespace {

ZetPtr<TIValue> ImportValueRecord(std::string_view record) {
  TSettingsReader r(record);
  std::string type, id, name, reserved;
  std::wstring help;
  // A view into the record, not a copy, so the record must outlive this call. The ImportProps
  // methods copy what they keep.
  std::string_view props;
  if (!r.AStr(type) || !r.AStr(id) || !r.AStr(name) || !r.UStr(help) || !r.AStr(reserved) ||
      !r.AStr(props) || !r.Empty())
    return nullptr;
  ZetPtr<TIValue> v;
  // The known kinds are built with placeholder contents that ImportProps then replaces. The
  // strings are passed without std::move because the fallback below may still need them.
  if (type == "string")
    v = new TIStringValue(id, name, help, reserved, L"", L"", L"", L"");
  else if (type == "binary")
    v = new TIBinaryValue(id, name, help, reserved, "", "", "");
  else if (type == "integer")
    v = new TIIntegerValue(id, name, help, reserved, 0, "", 0, 0);
  else if (type == "boolean")
    v = new TIBooleanValue(id, name, help, reserved, false, 0, false);
  // An "integer" record of version 2, for example, is refused by TIIntegerValue and goes on to the
  // fallback with its type text still "integer".
  if (v && v->ImportProps(props)) return v;
  // An unknown kind, or a known kind in a form this program cannot read: kept as read.
  v = new TIUnknownValue(std::move(type), std::move(id), std::move(name), std::move(help),
                         std::move(reserved));
  // If not even the leading text can be read, there is nothing to keep and the record fails as a
  // whole.
  if (!v->ImportProps(props)) return nullptr;
  return v;
}

}  // namespace

ZetPtr<IValue> ImportValue(const std::string& record) {
  return ZetPtr<IValue>(ImportValueRecord(record));
}

// ---------------------------------------------------------------- folders

void TISimpleFolder::WriteProps(TSettingsWriter& w) const { w.buf.append(FProps); }

// Takes any bytes and cannot fail, which is why ImportFolderRecord can use this class as its last
// resort without checking the result.
bool TISimpleFolder::ImportProps(std::string_view data) {
  FProps.assign(data);
  return true;
}

void TIDevice::WriteProps(TSettingsWriter& w) const {
  // Folder property records start straight with the version; unlike values they carry no display
  // text.
  w.Int32(1);
  w.AStr(FDeviceType);
}

bool TIDevice::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  int32_t version;
  std::string type;
  if (!r.Int32(version) || version != 1 || !r.AStr(type) || !r.Empty()) return false;
  FDeviceType = std::move(type);
  return true;
}

void TIID::WriteProps(TSettingsWriter& w) const {
  // Version 2 added the render target byte. Version 1 records are still read, but the next export
  // writes them as version 2.
  w.Int32(2);
  w.AStr(FIdType);
  w.Byte(FActive ? 1 : 0);
  w.Byte(FRenderTarget ? 1 : 0);
}

bool TIID::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  int32_t version;
  std::string type;
  // A version 1 record has no render target byte, so this default of false is what such a folder
  // gets.
  bool active, renderTarget = false;
  if (!r.Int32(version) || (version != 1 && version != 2)) return false;
  if (!r.AStr(type) || !r.Bool(active)) return false;
  // The second flag is read only for version 2. A version 1 record with one more byte after its
  // active flag is then refused by the Empty() check below.
  if (version == 2 && !r.Bool(renderTarget)) return false;
  if (!r.Empty()) return false;
  FIdType = std::move(type);
  FActive = active;
  FRenderTarget = renderTarget;
  return true;
}

void TIPC::WriteProps(TSettingsWriter& w) const {
  w.Int32(1);
  w.AStr(FIP);
  w.UStr(FPcName);
}

bool TIPC::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  int32_t version;
  std::string ip;
  std::wstring pcName;
  if (!r.Int32(version) || version != 1 || !r.AStr(ip) || !r.UStr(pcName) || !r.Empty())
    return false;
  FIP = std::move(ip);
  FPcName = std::move(pcName);
  return true;
}

void TIZet::WriteProps(TSettingsWriter& w) const {
  w.Int32(1);
  // This is the folder's own 64-bit data. The Int32 before it is the version of the record layout,
  // and the two are unrelated.
  w.Int64(FVersion);
}

bool TIZet::ImportProps(std::string_view data) {
  TSettingsReader r(data);
  int32_t version;
  int64_t v;
  if (!r.Int32(version) || version != 1 || !r.Int64(v) || !r.Empty()) return false;
  FVersion = v;
  return true;
}

namespace {

// Accepts a record that is the Int32 1 and nothing more, the whole property record of a profile or
// profile root. A longer one is refused so that the importer keeps its bytes in a plain folder.
bool VersionOneOnly(std::string_view data) {
  TSettingsReader r(data);
  int32_t version;
  return r.Int32(version) && version == 1 && r.Empty();
}

}  // namespace

void TIProfileRoot::WriteProps(TSettingsWriter& w) const { w.Int32(1); }
bool TIProfileRoot::ImportProps(std::string_view data) { return VersionOneOnly(data); }
void TIProfile::WriteProps(TSettingsWriter& w) const { w.Int32(1); }
bool TIProfile::ImportProps(std::string_view data) { return VersionOneOnly(data); }

std::string TIFolder::ExportProps() const {
  TSettingsWriter w;
  WriteProps(w);
  return std::move(w.buf);
}

// Shared by WriteRecord and Fingerprint, so a field added here reaches both the export and the
// hash. ImportFolderRecord must read the same fields in the same order.
void TIFolder::WriteHead(TSettingsWriter& w, bool skipFolders) const {
  // RecordType() rather than FType: a plain folder standing in for an unreadable "device" must be
  // written back as "device".
  w.AStr(RecordType());
  w.AStr(FID);
  w.UStr(FName);
  w.AStr(FTabName);
  w.Int32(FTabVersion);
  w.Int32(FTabCompatible);
  w.UStr(FHelp);
  w.AStr(FReserved);
  size_t props = w.Begin();
  WriteProps(w);
  w.End(props);
  // The counts must match the records that follow, because the importer reads exactly that many
  // and refuses leftovers. A caller passing skipFolders must therefore write no subfolders.
  w.Int32(skipFolders ? 0 : FolderCount());
  w.Int32(ValueCount());
}

void TIFolder::WriteRecord(TSettingsWriter& w, bool dontSaveDisplays) const {
  // The name is compared exactly. The flag is also passed down, so a "devices" folder at any depth
  // loses its subfolders but keeps its own values.
  const bool skipFolders = dontSaveDisplays && FName == L"devices";
  WriteHead(w, skipFolders);
  if (!skipFolders) {
    for (auto& f : FFolders) {
      // Each child is framed with its own count, so the importer can cut out all the records
      // before parsing one. Subfolders must come before values.
      size_t start = w.Begin();
      f->WriteRecord(w, dontSaveDisplays);
      w.End(start);
    }
  }
  for (auto& v : FValues) {
    size_t start = w.Begin();
    v->WriteRecord(w);
    w.End(start);
  }
}

bool FileBesideProgram(const wchar_t* name) {
  const std::wstring folder = ExeFolder();
  // The name is appended as it is, so the folder text has to end with a separator. With an empty
  // folder the lookup would fall to the current directory, hence the check. A directory of that
  // name counts as found too.
  return !folder.empty() && GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The marker is looked up once per export: the answer cannot change within one export, and a
// file system call per folder made every export of a large tree slow.
std::string TIFolder::Export() const {
  TSettingsWriter w;
  WriteRecord(w, DontSaveDisplaysMarker());
  return std::move(w.buf);
}

namespace {

// The shifts bring high bits down, since a multiplication carries changes only upwards. Each step
// can be undone, so different inputs never give the same result; 0 stays 0.
uint64_t Mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

uint64_t HashBytes(const std::string& bytes) {
  // The length goes into the start value because the tail is padded with zeros: without it, "a"
  // and "a" followed by a zero byte would hash alike.
  uint64_t h = Mix64(bytes.size() ^ 0x9e3779b97f4a7c15ull);
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    // memcpy reads the word without requiring the buffer to be aligned for a uint64_t.
    memcpy(&word, bytes.data() + at, 8);
    // Mix64 turns 0 into 0, so the constant added afterwards keeps the state from staying at zero
    // when h equals the word.
    h = Mix64(h ^ word) + 0x9e3779b97f4a7c15ull;
  }
  uint64_t last = 0;
  // Copies the 0 to 7 bytes left over. For 20 bytes the loop takes the words at 0 and 8, and the
  // last 4 bytes land in the zeroed word here.
  memcpy(&last, bytes.data() + at, bytes.size() - at);
  return Mix64(h ^ last);
}

}  // namespace

// The record with each subfolder's record in place of its print, hashed: a subfolder that has
// not changed costs eight bytes.
uint64_t TIFolder::Fingerprint(bool dontSaveDisplays) const {
  // One print is kept, for one setting. If it was taken with false (0) and true (1) is asked for,
  // it is computed again and replaces the old one; -1 matches neither.
  if (FPrintFor == int8_t(dontSaveDisplays)) return FPrint;
  const bool skipFolders = dontSaveDisplays && FName == L"devices";
  TSettingsWriter w;
  WriteHead(w, skipFolders);
  if (!skipFolders)
    for (auto& f : FFolders) {
      const uint64_t print = f->Fingerprint(dontSaveDisplays);
      // The prints need no count of their own: each is 8 bytes and the head already holds the
      // number of subfolders.
      w.buf.append(reinterpret_cast<const char*>(&print), sizeof print);
    }
  // Values keep no print, so their full records are hashed, framed as in WriteRecord.
  for (auto& v : FValues) {
    size_t start = w.Begin();
    v->WriteRecord(w);
    w.End(start);
  }
  FPrint = HashBytes(w.buf);
  FPrintFor = int8_t(dontSaveDisplays);
  return FPrint;
}

uint64_t ExportFingerprint(IFolder* folder) {
  TIFolder* f = AsFolder(folder);
  // The marker is looked up once here and the answer used for the whole tree, as in Export. The
  // result is 0 when AsFolder yields no folder.
  return f ? f->Fingerprint(DontSaveDisplaysMarker()) : 0;
}

namespace {

TMarkerLookup g_markerLookup = nullptr;

// Reads the head, cuts out the child records, builds the folder and only then recurses. A null
// from any child is passed up, so an import yields the complete tree or nothing.
ZetPtr<TIFolder> ImportFolderRecord(std::string_view record, IFolder* parent, int depth) {
  // The root has depth 0, so depth 64 is still accepted and 65 fails the whole import.
  if (depth > kMaxImportDepth) return nullptr;
  TSettingsReader r(record);
  std::string type, id, tabName, reserved;
  std::wstring name, help;
  int32_t tabVersion, tabCompatible, folderCount, valueCount;
  std::string_view props;
  if (!r.AStr(type) || !r.AStr(id) || !r.UStr(name) || !r.AStr(tabName) ||
      !r.Int32(tabVersion) || !r.Int32(tabCompatible) || !r.UStr(help) || !r.AStr(reserved) ||
      !r.AStr(props) || !r.Int32(folderCount) || !r.Int32(valueCount))
    return nullptr;
  // Every record takes at least its 4-byte count, so the counts are bounded by what is left.
  if (folderCount < 0 || valueCount < 0 ||
      (uint64_t(folderCount) + uint64_t(valueCount)) * 4 > r.Left())
    return nullptr;
  // Allocated only after the bound above: with 40 bytes left, 8 folders and 3 values would need at
  // least 44 and are refused. The sum is taken in 64 bits because two large int32 counts would
  // overflow.
  std::vector<std::string_view> folders(static_cast<size_t>(folderCount));
  std::vector<std::string_view> values(static_cast<size_t>(valueCount));
  for (auto& f : folders)
    if (!r.AStr(f)) return nullptr;
  for (auto& v : values)
    if (!r.AStr(v)) return nullptr;
  if (!r.Empty()) return nullptr;

  ZetPtr<TIFolder> folder;
  if (type == "device")
    folder = new TIDevice(id, name, tabName, tabVersion, tabCompatible, help, reserved, parent, "");
  else if (type == "id")
    folder = new TIID(id, name, tabName, tabVersion, tabCompatible, help, reserved, parent, "",
                      false, false);
  else if (type == "pc")
    folder = new TIPC(id, name, tabName, tabVersion, tabCompatible, help, reserved, parent, "", L"");
  else if (type == "zet")
    folder = new TIZet(id, name, tabName, tabVersion, tabCompatible, help, reserved, parent, 0);
  else if (type == "profileRoot")
    folder = new TIProfileRoot(id, name, tabName, tabVersion, tabCompatible, help, reserved, parent);
  else if (type == "profile")
    folder = new TIProfile(id, name, tabName, tabVersion, tabCompatible, help, reserved, parent);
  // A plain folder, an unknown kind, or a known kind whose property record this program cannot
  // read (a newer renderer's): the type text and the record are kept so nothing is lost. The
  // known kind is only written back; to its readers the folder is a plain "folder".
  if (!folder) {
    folder = new TISimpleFolder(std::move(id), std::move(name), std::move(tabName), tabVersion,
                                tabCompatible, std::move(help), std::move(reserved), parent,
                                std::move(type));
    folder->ImportProps(props);
  } else if (!folder->ImportProps(props)) {
    // An "id" record of version 3, for example, ends here: Type_() answers "folder", while
    // RecordType() stays "id" for the export.
    folder = new TISimpleFolder(std::move(id), std::move(name), std::move(tabName), tabVersion,
                                tabCompatible, std::move(help), std::move(reserved), parent,
                                "folder", std::move(type));
    folder->ImportProps(props);
  }
  for (auto f : folders) {
    // The new folder is handed down as the parent without being counted; the local pointer keeps
    // it alive while its children are built.
    ZetPtr<TIFolder> sub = ImportFolderRecord(f, folder.get(), depth + 1);
    if (!sub) return nullptr;
    folder->AddFolder(ZetPtr<IFolder>(sub));
  }
  for (auto v : values) {
    ZetPtr<TIValue> value = ImportValueRecord(v);
    if (!value) return nullptr;
    folder->AddValue(ZetPtr<IValue>(value));
  }
  return folder;
}

}  // namespace

bool DontSaveDisplaysMarker() {
  // A swapped-in lookup replaces the file check entirely; null means the file check is used.
  return g_markerLookup ? g_markerLookup() : FileBesideProgram(L"dontSaveDisplays");
}

void SetDontSaveDisplaysLookup(TMarkerLookup lookup) { g_markerLookup = lookup; }

ZetPtr<IFolder> ImportFolder(const std::string& record, IFolder* parent) {
  // The parent is passed to the new folder, but nothing is added to the parent's own list here;
  // that is left to the caller. The result is null if the record was refused.
  return ZetPtr<IFolder>(ImportFolderRecord(record, parent, 0));
}
