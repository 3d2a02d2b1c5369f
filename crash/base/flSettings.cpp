/*
 * Reads the settings resource embedded in a module into rows of name, type and value, and answers
 * queries for them by key. Each module has one record in a list that hangs off a process-wide
 * block, which other copies of the library find through a named mapping. A named mutex guards
 * making and freeing that block, and the block's critical section guards the list and its rows.
 * TIFLSettings takes a record in its constructor and gives it back in its destructor; a key its
 * module lacks is answered by the main module's settings or by the default table.
 */
#include "flSettings.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "flBase.h"
#include "flStall.h"
#include "uiPrompts.h"
#include "zetCrypt.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// The literal is split after \x09 because a hexadecimal escape runs on over hex digits, and the F
// that follows is one. The size adds up as 4 + 1 + 10 + 1 + 9 = 25, without the closing zero.
constexpr char kHeader[] = "TPF0\x0aTFaultline\x09" "Faultline";
constexpr size_t kHeaderSize = 25;
static_assert(sizeof(kHeader) - 1 == kHeaderSize);
constexpr int32_t kInitialRows = 147;
constexpr uint32_t kStampMagic = 0x3253464c;  // "LFS2"

// What the named mapping publishes: whose block it is and where it lies.
struct TFLSettingsStamp {
  // Filled in after the other two fields when a block is published; StampTrusted refuses a stamp
  // without it.
  uint32_t magic;
  uint32_t processId;
  // An address in the publishing process, meaningless in any other, hence the process id beside
  // it.
  TFLSettingsBuf* block;
};

// This copy's block (shared or private) and its view of the mapping.
TFLSettingsBuf* gBlock = nullptr;
TFLSettingsStamp* gView = nullptr;
// True for the copy that created the shared block as well as for one that joined it; false while
// the block is private.
bool gShared = false;

// Guards gMain only. The settings list has its own lock, and the getters fetch the main settings
// before they enter that one.
TFLMutex gMainLock;
ZetPtr<IFLModuleSettings> gMain;

// Keys whose texts are paths or file names: exception text must not reach them.
constexpr const char* kPathKeys[] = {"BugRepFile", "BugRepSendAs", "BugRepZip", "ScrShotSendAs", "ScrShotZip",
                                     "AddAttachs"};

bool IsPathKey(const char* name) {
  for (const char* k : kPathKeys)
    if (strcmp(k, name) == 0) return true;
  return false;
}

// ---- the default table ----

struct TDefaults {
  std::vector<TFLProperty> rows;
};

// Built once, on the first call, and not changed after that, so row addresses stay valid and can
// identify a default row. Names and texts point straight into kFLSettingsTable: these rows must
// never reach FreeProps or be written to.
const TDefaults& Defaults() {
  static const TDefaults d = [] {
    TDefaults r;
    for (const TFLSettingRow& row : kFLSettingsTable) {
      // A key without a default gets no row, so looking it up reports it as missing instead of as
      // an empty value.
      if (!row.def) continue;
      TFLProperty p{};
      p.name = const_cast<char*>(row.key);
      switch (row.kind) {
        case TFLKind::B:
          p.typ = ptBoolean;
          // Only the exact lower-case text "true" counts as true.
          p.vBool = strcmp(row.def, "true") == 0;
          break;
        case TFLKind::I:
          p.typ = ptInteger;
          p.vInt = StrToIntDefA(row.def, 0);
          break;
        default:
          p.typ = ptString;
          p.vStr = const_cast<char*>(row.def);  // plain text; recognised by the row's address
          break;
      }
      r.rows.push_back(p);
    }
    return r;
  }();
  return d;
}

// Tells by address which kind of text vStr holds: a plain char string in a default row, a shared
// text in a stored one. Reading or freeing one as the other would go wrong.
bool IsDefaultRow(const TFLProperty* row) {
  const std::vector<TFLProperty>& rows = Defaults().rows;
  return row >= rows.data() && row < rows.data() + rows.size();
}

// The const is cast away only to share FindProp's return type; callers must treat the row as
// read-only.
TFLProperty* DefaultRow(const char* name) {
  const std::vector<TFLProperty>& rows = Defaults().rows;
  const int32_t i = LookupSettingsProperty(static_cast<int32_t>(rows.size()), rows.data(), name);
  return i < 0 ? nullptr : const_cast<TFLProperty*>(&rows[i]);
}

// ---- the named objects ----

class TSettingsMutex {
 public:
  // Serialises making and freeing the block among the copies in this process; the process id in
  // the name keeps other processes apart.
  TSettingsMutex() {
    SECURITY_ATTRIBUTES sa;
    SECURITY_DESCRIPTOR sd;
    InitOwnerSecurityAttributes(sa, sd);
    handle_ = CreateMutexW(&sa, FALSE, SettingsMutexName(GetCurrentProcessId()).c_str());
    // A mutex that someone else holds for ever must not hang the program: after a while the
    // work goes on without it. The wait moves on while it lasts.
    if (handle_) {
      DWORD r = WAIT_TIMEOUT;
      // At most 40 rounds of 250 ms, 10 seconds in all.
      for (int waited = 0; r == WAIT_TIMEOUT && waited < 10000; waited += 250) {
        TickMovement();
        r = WaitForSingleObject(handle_, 250);
      }
      // An abandoned mutex also belongs to the waiter now, so it has to be released like a
      // normally acquired one.
      owned_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
      NoteScope(this);
    }
  }
  ~TSettingsMutex() {
    NoteReleased(this);
    if (owned_) ReleaseMutex(handle_);
    if (handle_) CloseHandle(handle_);
  }

 private:
  HANDLE handle_ = nullptr;
  bool owned_ = false;
};

// VirtualAlloc returns zeroed pages, so the list head, the reference count and the mapping handle
// start out empty. The magic is set once the critical section is ready for use.
TFLSettingsBuf* NewBlock() {
  auto* b = static_cast<TFLSettingsBuf*>(VirtualAlloc(nullptr, sizeof(TFLSettingsBuf), MEM_COMMIT | MEM_RESERVE,
                                                      PAGE_READWRITE));
  if (!b) return nullptr;
  InitializeCriticalSection(&b->section);
  b->magic = kFLSettingsBufMagic;
  return b;
}

// An existing mapping is used only when it is this process's and leads to a block of this
// process's own memory: the name alone proves nothing.
bool StampTrusted(const TFLSettingsStamp* stamp) {
  // The order matters: the stamp must be readable before its fields are compared, and the block
  // pointer must pass the memory check before its magic is read.
  if (IsBadReadRange(stamp, sizeof *stamp)) return false;
  if (stamp->magic != kStampMagic || stamp->processId != GetCurrentProcessId()) return false;
  const TFLSettingsBuf* b = stamp->block;
  return IsOwnPrivateMemory(b, sizeof *b) && b->magic == kFLSettingsBufMagic;
}

// Adds one reference to the block, which a ReleaseSettingsBuffer call must drop. The first call in
// this copy either publishes a new block, joins the one already published, or falls back to a
// private one. False means no block could be allocated, and then no reference is held.
bool AcquireSettingsBuffer() {
  TSettingsMutex lock;
  if (!gBlock) {
    const std::wstring name = SettingsBufName(GetCurrentProcessId());
    SECURITY_ATTRIBUTES sa;
    SECURITY_DESCRIPTOR sd;
    InitOwnerSecurityAttributes(sa, sd);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    bool created = false;
    if (!mapping) {
      mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof(TFLSettingsStamp),
                                   name.c_str());
      // Somebody may have created the name between the failed open and this call; the mapping is
      // then theirs and has to pass StampTrusted. GetLastError has to be read before another
      // system call replaces its value.
      created = mapping && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    auto* view = mapping ? static_cast<TFLSettingsStamp*>(
                               MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TFLSettingsStamp)))
                         : nullptr;
    if (view && created) {
      if (TFLSettingsBuf* b = NewBlock()) {
        b->mapping = mapping;  // kept open for the block's life
        view->block = b;
        view->processId = GetCurrentProcessId();
        view->magic = kStampMagic;
        gBlock = b;
        gView = view;
        gShared = true;
      }
    } else if (view && StampTrusted(view)) {
      // The view keeps the mapping object alive, so the handle is not needed here. The block's own
      // mapping field holds the creator's handle.
      CloseHandle(mapping);
      gBlock = view->block;
      gView = view;
      gShared = true;
    } else {
      if (view) UnmapViewOfFile(view);
      if (mapping) CloseHandle(mapping);
    }
    if (!gBlock) {
      // The name is taken by something this process cannot trust, or there are no mappings at
      // all: this copy keeps a list of its own.
      gBlock = NewBlock();
      gShared = false;
      if (!gBlock) {
        Prompts().Message(nullptr, L"internal error (opening settings buffer)", L"Faultline", MB_OK);
        return false;
      }
    }
  }
  // Interlocked, so the count stays right even when the wait for the mutex ran out and two threads
  // get here together.
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&gBlock->refCount));
  return true;
}

// Drops one reference and tears the block down with the last one: from 2 the count goes to 1 and
// nothing else happens, from 1 it goes to 0 and the block is freed. No list lock may be held at
// that point, since its critical section is deleted.
void ReleaseSettingsBuffer() {
  TSettingsMutex lock;
  TFLSettingsBuf* b = gBlock;
  if (!b) return;
  if (InterlockedDecrement(reinterpret_cast<volatile LONG*>(&b->refCount)) > 0) return;
  gBlock = nullptr;
  DeleteCriticalSection(&b->section);
  // Fetched before VirtualFree, because the handle is stored inside the block being freed.
  HANDLE mapping = b->mapping;
  b->magic = 0;
  VirtualFree(b, 0, MEM_RELEASE);
  if (gView) UnmapViewOfFile(gView);
  gView = nullptr;
  if (mapping) CloseHandle(mapping);
  gShared = false;
}

class TListLock {
 public:
  // Remembers the block, so that the destructor leaves the same section it entered even if gBlock
  // has changed meanwhile. Without a block the lock does nothing.
  TListLock() : b_(gBlock) {
    if (!b_) return;
    EnterCriticalSection(&b_->section);
    NoteScope(this);
  }
  ~TListLock() {
    if (!b_) return;
    NoteReleased(this);
    LeaveCriticalSection(&b_->section);
  }

 private:
  TFLSettingsBuf* b_;
};

// ---- the resource ----

std::string ReadStoredAnsi(TFLSettingsModule* rec, const char* name) {
  const int32_t i = LookupSettingsProperty(rec->propCount, rec->props, name);
  return i < 0 ? std::string() : WideToAnsi(ReadSharedText(rec->props[i].vStr));
}

// Looks only at this record's own rows, without main settings or defaults; a missing key and an
// empty text look the same to the caller. The caller holds the list lock.
std::wstring ReadStoredString(TFLSettingsModule* rec, const char* name) {
  const int32_t i = LookupSettingsProperty(rec->propCount, rec->props, name);
  return i < 0 ? std::wstring() : ReadSharedText(rec->props[i].vStr);
}

// Replaces the text of an existing row and ignores a missing key; it never adds one.
void WriteStoredString(TFLSettingsModule* rec, const char* name, const std::wstring& text) {
  const int32_t i = LookupSettingsProperty(rec->propCount, rec->props, name);
  if (i < 0) return;
  FreeSharedText(rec->props[i].vStr);
  rec->props[i].vStr = MakeSharedTextW(text);
}

// Overwrites the record's row pointer without freeing it, so old rows must go through FreeProps
// first, as Reload does. The parsed rows own copies of their data and do not depend on the
// resource afterwards. Without a resource, or with an unreadable one, the record is left empty.
void LoadModuleProps(HMODULE module, TFLSettingsModule* rec) {
  rec->props = nullptr;
  rec->propCap = rec->propCount = 0;
  if (HRSRC res = FindSettingsResource(module)) {
    const DWORD size = SizeofResource(module, res);
    HGLOBAL loaded = LoadResource(module, res);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data && size) rec->props = ParseSettingsStream(data, size, rec->propCap, rec->propCount);
  }
  static constexpr struct {
    const char* password;
    const char* server;
    const char* account;
  } kPasswords[] = {{"SmtpPassword", "SmtpServer", "SmtpAccount"},
                    {"HttpPassword", "HttpServer", "HttpAccount"},
                    {"BugTrPassword", "HttpServer", "BugTrAccount"}};
  // Runs after the whole stream is parsed, because the key for each password comes from the server
  // and account rows, which may stand anywhere in it. From here on the rows hold the passwords as
  // plain text.
  for (const auto& p : kPasswords) {
    const std::wstring stored = ReadStoredString(rec, p.password);
    if (stored.empty()) continue;
    WriteStoredString(rec, p.password,
                      UnscramblePassword(stored, ReadStoredString(rec, p.account), ReadStoredAnsi(rec, p.server)));
  }
}

// Finds or creates the module's single record, so all settings objects of a module see the same
// values. Each success takes one reference on the block and one on the record;
// ReleaseModuleSettings gives both back. A module without the resource yields nullptr before
// anything is taken.
TFLSettingsModule* AcquireModuleSettings(HMODULE module) {
  if (!FindSettingsResource(module) || !AcquireSettingsBuffer()) return nullptr;
  TListLock lock;
  // Walks the links rather than the records: when the module is not found, link points at the null
  // pointer that ends the list, and the new record is stored right there, also when the list is
  // empty.
  TFLSettingsModule** link = &gBlock->first;
  while (*link && (*link)->module != module) link = &(*link)->next;
  if (!*link) {
    auto* rec = static_cast<TFLSettingsModule*>(LocalAlloc(LPTR, sizeof(TFLSettingsModule)));
    if (!rec) {
      ReleaseSettingsBuffer();
      return nullptr;
    }
    rec->module = module;
    LoadModuleProps(module, rec);
    *link = rec;
  }
  ++(*link)->refCount;
  return *link;
}

void ReleaseModuleSettings(TFLSettingsModule* rec) {
  if (!rec || !gBlock) return;
  {
    // The inner scope ends before ReleaseSettingsBuffer runs, which may delete the very critical
    // section this lock holds.
    TListLock lock;
    if (rec->refCount <= 1) {
      // A record that UnlistModuleSettings already took out is not found here; it is still freed
      // below.
      for (TFLSettingsModule** link = &gBlock->first; *link; link = &(*link)->next)
        if (*link == rec) {
          *link = rec->next;
          break;
        }
      FreeProps(rec->props, rec->propCap, rec->propCount);
      LocalFree(rec);
    } else {
      --rec->refCount;
    }
  }
  ReleaseSettingsBuffer();
}

// ---- the password scramble ----

// A byte stream keyed by server and account (FNV-1a seed, xorshift steps).
std::string Keystream(const std::string& account, const std::string& server, size_t n) {
  uint32_t h = 2166136261u;
  auto mix = [&](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    // Marks the end of each text, so that server "ab" with account "c" is mixed differently from
    // server "a" with account "bc".
    h = (h ^ 0xff) * 16777619u;
  };
  mix(server);
  mix(account);
  // A xorshift state of zero stays zero for ever and would leave the text unchanged.
  if (!h) h = 1;
  std::string k(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    h ^= h << 13;
    h ^= h >> 17;
    h ^= h << 5;
    k[i] = static_cast<char>(h >> 24);
  }
  return k;
}

}  // namespace

// ---- parsing ----

HRSRC FindSettingsResource(HMODULE module) { return FindResourceW(module, L"TFAULTLINE", MAKEINTRESOURCEW(10)); }

std::wstring SettingsBufName(DWORD processId) { return L"FaultlineSettingsBuf2" + HexId(processId); }
std::wstring SettingsMutexName(DWORD processId) { return L"FaultlineSettingsMtx" + HexId(processId); }
bool SettingsBufferShared() { return gShared; }

// Appends a row and returns its index, or -1 when the array cannot grow. Growing moves the rows (a
// full 147 becomes 167), so row pointers taken earlier are invalid afterwards. Duplicate names are
// not checked for here.
int32_t AddSettingsProperty(int32_t& propCap, int32_t& propCount, TFLProperty*& props, const std::wstring& wide,
                            const std::string& ansi, int32_t vInt, bool vBool, TPropertyType typ,
                            const std::string& name) {
  if (propCount >= propCap || !props) {
    const int32_t cap = propCap + 20;
    auto* rows = static_cast<TFLProperty*>(LocalAlloc(LPTR, sizeof(TFLProperty) * cap));
    if (!rows) return -1;
    if (props) {
      // A bytewise move: the new array takes over the name and text pointers, so only the old
      // array itself is freed.
      memcpy(rows, props, sizeof(TFLProperty) * propCount);
      LocalFree(props);
    }
    props = rows;
    propCap = cap;
  }
  TFLProperty& p = props[propCount];
  // LPTR memory is zeroed, which supplies the closing zero. If this allocation fails, the row
  // stays without a name and lookups pass over it.
  p.name = static_cast<char*>(LocalAlloc(LPTR, name.size() + 1));
  if (p.name) memcpy(p.name, name.data(), name.size());
  p.typ = typ;
  p.vBool = vBool;
  p.vInt = vInt;
  // A non-empty ANSI text wins; otherwise the wide one is stored, even when it is empty.
  p.vStr = !ansi.empty() ? MakeSharedTextA(ansi) : MakeSharedTextW(wide);
  return propCount++;
}

// Names are compared case-sensitively, and of duplicates the first row wins. A null array gives
// -1.
int32_t LookupSettingsProperty(int32_t count, const TFLProperty* props, const char* name) {
  for (int32_t i = 0; props && i < count; ++i)
    if (props[i].name && strcmp(props[i].name, name) == 0) return i;
  return -1;
}

// Frees names, texts and the array, then resets all three variables, so that the record can be
// filled again or freed twice without harm. Only for rows made by AddSettingsProperty.
void FreeProps(TFLProperty*& props, int32_t& propCap, int32_t& propCount) {
  if (props) {
    for (int32_t i = 0; i < propCount; ++i) {
      if (props[i].name) LocalFree(props[i].name);
      FreeSharedText(props[i].vStr);
    }
    LocalFree(props);
  }
  props = nullptr;
  propCap = propCount = 0;
}

// After the header, each entry is a length byte, the name, a type byte and the value; a zero
// length ends the list. The bytes 03 'A' 'b' 'c' 02 05, for example, make the integer "Abc" = 5. A
// wrong header gives nullptr, while a valid one without entries gives an empty array that the
// caller still has to free.
TFLProperty* ParseSettingsStream(const void* data, size_t size, int32_t& propCap, int32_t& propCount) {
  propCap = propCount = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < kHeaderSize || memcmp(p, kHeader, kHeaderSize) != 0) return nullptr;
  TFLProperty* props = nullptr;
  propCap = kInitialRows;
  props = static_cast<TFLProperty*>(LocalAlloc(LPTR, sizeof(TFLProperty) * propCap));
  if (!props) {
    propCap = 0;
    return nullptr;
  }
  size_t pos = kHeaderSize;
  // Written as a subtraction because pos never passes size; pos + n could wrap round with a huge
  // length from the stream.
  auto have = [&](size_t n) { return n <= size - pos; };
  auto u32 = [&]() {
    uint32_t v;
    memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
  };
  // Every length comes from the stream: each is checked against what is left before it is used.
  while (have(1) && p[pos] != 0) {
    const size_t nameLen = p[pos++];
    // One more than the name, for the type byte behind it.
    if (!have(nameLen + 1)) break;
    const std::string name(reinterpret_cast<const char*>(p + pos), nameLen);
    pos += nameLen;
    const uint8_t type = p[pos++];
    std::string ansi;
    std::wstring wide;
    int32_t vInt = 0;
    bool vBool = false;
    TPropertyType typ = ptString;
    // A break inside the switch leaves only the switch; this flag carries the failure on to the
    // check that ends the loop.
    bool ok = true;
    switch (type) {
      case 2:
        // Sign-extended: the byte FF is read as -1, not 255.
        if ((ok = have(1))) vInt = static_cast<int8_t>(p[pos]), pos += 1;
        typ = ptInteger;
        break;
      case 3:
        if ((ok = have(2))) {
          int16_t v;
          memcpy(&v, p + pos, 2);
          vInt = v;
          pos += 2;
        }
        typ = ptInteger;
        break;
      case 4:
        if ((ok = have(4))) vInt = static_cast<int32_t>(u32());
        typ = ptInteger;
        break;
      case 6:
      case 7: {
        // These two types have a one-byte length and so at most 255 bytes of text; 12 and 20 are
        // the same pair with a four-byte length.
        if (!(ok = have(1))) break;
        const size_t n = p[pos++];
        if (!(ok = have(n))) break;
        const std::string_view bytes(reinterpret_cast<const char*>(p + pos), n);
        pos += n;
        if (type == 6) ansi = bytes;
        else wide = Utf8ToUtf16(bytes);
        break;
      }
      case 8:
      case 9:
        // The type byte itself is the value, so no bytes follow.
        typ = ptBoolean;
        vBool = type == 9;
        break;
      case 12:
      case 20: {
        if (!(ok = have(4))) break;
        const size_t n = u32();
        if (!(ok = have(n))) break;
        const std::string_view bytes(reinterpret_cast<const char*>(p + pos), n);
        pos += n;
        if (type == 12) ansi = bytes;
        else wide = Utf8ToUtf16(bytes);
        break;
      }
      case 18: {
        if (!(ok = have(4))) break;
        const size_t units = u32();
        // Dividing what is left avoids an overflow: with a 32-bit size_t, 0x80000000 units times 2
        // would wrap to 0 and pass the check.
        if (!(ok = units <= (size - pos) / 2)) break;
        wide.resize(units);
        memcpy(wide.data(), p + pos, units * 2);
        pos += units * 2;
        break;
      }
      default:
        // The length of an unknown value is not known, so the next entry cannot be found. The rows
        // read so far are returned.
        Prompts().Message(nullptr, L"Internal error: Invalid settings resource (" + HexId(type) + L").",
                          L"Faultline", MB_OK);
        return props;
    }
    if (!ok) break;  // a truncated entry ends the list; the rows before it stay
    if (AddSettingsProperty(propCap, propCount, props, wide, ansi, vInt, vBool, typ, name) < 0) break;
  }
  return props;
}

// ---- the password scramble ----

std::wstring ScramblePassword(const std::wstring& plain, const std::wstring& account, const std::string& server) {
  std::string bytes = Utf16ToUtf8(plain);
  const std::string k = Keystream(Utf16ToUtf8(account), server, bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ k[i]);
  return AnsiToWide(Base64Encode(bytes));
}

// XOR with the same keystream undoes ScramblePassword, provided account and server are exactly
// those used then; a changed server name alone gives a different text.
std::wstring UnscramblePassword(const std::wstring& stored, const std::wstring& account, const std::string& server) {
  std::string bytes = Base64Decode(WideToAnsi(stored));
  const std::string k = Keystream(Utf16ToUtf8(account), server, bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ k[i]);
  return Utf8ToUtf16(bytes);
}

// ---- settings objects ----

std::string IFLSettings::TextToAnsi(const std::wstring& text) { return WideToAnsi(text); }
std::wstring IFLSettings::AnsiToText(const std::string& text) { return AnsiToWide(text); }

// With bindNow false the object stays unbound: it holds no record, and writes to it fail.
// Otherwise the version text is read once here and kept.
TIFLSettings::TIFLSettings(HMODULE module, bool bindNow) {
  if (!bindNow) return;
  settings_ = AcquireModuleSettings(module);
  valid_ = settings_ != nullptr;
  if (!valid_) return;
  module_ = module;
  int32_t offset = 0;
  {
    TListLock lock;
    const int32_t i = LookupSettingsProperty(settings_->propCount, settings_->props, "VersionVar");
    if (i >= 0) offset = settings_->props[i].vInt;
  }
  // The row holds an offset from the module's base address; zero or a missing row means there is
  // no such variable.
  if (offset == 0) return;
  // The variable holds a pointer to the version text; any of it may be unreadable.
  const auto* var = reinterpret_cast<const uint8_t*>(module) + static_cast<uint32_t>(offset);
  if (IsBadReadRange(var, sizeof(void*))) return;
  const char* text;
  memcpy(&text, var, sizeof text);
  MEMORY_BASIC_INFORMATION mbi{};
  if (!text || IsBadReadRange(text, 1) || !VirtualQuery(text, &mbi, sizeof mbi)) return;
  // Bytes from the text to the end of its memory region. A text that starts 40 bytes before that
  // end is read for 40 bytes at most, even without a closing zero.
  const size_t avail = reinterpret_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize - text;
  versionVar_ = AnsiToWide(std::string_view(text, strnlen(text, std::min<size_t>(avail, 256))));
}

TIFLSettings::~TIFLSettings() {
  // The lists are handed out by pointer and may outlive this object, so their way back to it is
  // cut first.
  if (addAttachs_) addAttachs_->ClearParent();
  if (addFields_) addFields_->ClearMesParent();
  if (settings_ && valid_) ReleaseModuleSettings(settings_);
}

// The caller must hold the list lock, and the returned row is good only until that is left or
// another row is added. The type is used just for a row added here; an existing row is returned
// whatever its type.
TFLProperty* TIFLSettings::FindProp(const char* name, bool allowDefault, bool addIfMissing, TPropertyType type) {
  if (settings_) {
    int32_t i = LookupSettingsProperty(settings_->propCount, settings_->props, name);
    if (i < 0 && addIfMissing)
      i = AddSettingsProperty(settings_->propCap, settings_->propCount, settings_->props, {}, {}, 0, false, type,
                              name);
    if (i >= 0) return &settings_->props[i];
  }
  return allowDefault ? DefaultRow(name) : nullptr;
}

// The result also decides about the defaults: nullptr lets the getters use the default rows. The
// main object, asked in turn, finds itself as the main settings, so the chain is one step deep.
ZetPtr<IFLModuleSettings> TIFLSettings::FallBack() {
  // The library module's settings answer what this module lacks; for the library module itself
  // (or without main settings) the default rows do.
  ZetPtr<IFLModuleSettings> main = MainModuleSettings();
  if (!main || main->Module() == module_ || main.get() == this) return nullptr;
  return main;
}

bool TIFLSettings::GetPropBool(const char* name) {
  const ZetPtr<IFLModuleSettings> main = FallBack();
  {
    // Defaults are allowed only when there are no main settings to ask; otherwise a default row
    // would hide the value set there. The lock is left before the main object is called.
    TListLock lock;
    if (const TFLProperty* row = FindProp(name, !main, false, ptBoolean)) return row->vBool != 0;
  }
  return main ? main->GetPropBool(name) : false;
}

int32_t TIFLSettings::GetPropInt(const char* name) {
  const ZetPtr<IFLModuleSettings> main = FallBack();
  {
    TListLock lock;
    if (const TFLProperty* row = FindProp(name, !main, false, ptInteger)) return row->vInt;
  }
  return main ? main->GetPropInt(name) : 0;
}

// The text is copied under the lock and its variables are expanded after it is left.
std::wstring TIFLSettings::GetPropStr(const char* name) {
  const ZetPtr<IFLModuleSettings> main = FallBack();
  std::wstring text;
  bool found = false;
  {
    TListLock lock;
    if (const TFLProperty* row = FindProp(name, !main, false, ptString)) {
      found = true;
      text = IsDefaultRow(row) ? AnsiToWide(static_cast<const char*>(row->vStr)) : ReadSharedText(row->vStr);
    }
  }
  // The main object has already expanded this text for its own module, so it is returned as it is.
  if (!found) return main ? main->GetPropStr(name) : std::wstring();
  // A freeze's exception message is read from FrozenMsg: it stays as written.
  if (strcmp(name, "FrozenMsg") != 0) ExpandTexts(text, IsPathKey(name));
  return text;
}

void TIFLSettings::ExpandTexts(std::wstring& text, bool keepExceptionVars) {
  ExpandReportVariables(module_, text, L"%exceptClass%", L"%exceptMsg%", L"%bugReport%", L"%errorDetails%",
                        keepExceptionVars);
}

// Common path of the setters: finds or adds the module's own row and runs the callback on it under
// the list lock. It fails for an unbound object, when no row can be added, or when the row has
// another type, so a text never replaces an integer. The change is seen by all objects sharing the
// record.
template <class F>
bool TIFLSettings::Write(const char* name, TPropertyType type, F write) {
  if (!valid_) return false;
  TListLock lock;
  TFLProperty* row = FindProp(name, false, true, type);
  if (!row || IsDefaultRow(row) || row->typ != type) return false;
  write(*row);
  return true;
}

bool TIFLSettings::SetPropBool(const char* name, bool value) {
  return Write(name, ptBoolean, [&](TFLProperty& r) { r.vBool = value; });
}

bool TIFLSettings::SetPropInt(const char* name, int32_t value) {
  return Write(name, ptInteger, [&](TFLProperty& r) { r.vInt = value; });
}

namespace {
std::atomic<void (*)()> gTextSettingsObserver{nullptr};
void TextSettingsChanged() {
  // Loaded once into a local, so that the pointer tested is also the one called.
  if (void (*observer)() = gTextSettingsObserver.load()) observer();
}
}  // namespace

void SetTextSettingsObserver(void (*observer)()) { gTextSettingsObserver = observer; }

bool TIFLSettings::SetPropStr(const char* name, const std::wstring& value) {
  const bool written = Write(name, ptString, [&](TFLProperty& r) {
    FreeSharedText(r.vStr);
    r.vStr = MakeSharedTextW(value);
  });
  // Called after the list lock is left, and also when the write failed.
  TextSettingsChanged();
  return written;
}

// Discards values set at run time and reads the resource again. The record itself stays in place,
// so other objects of the module see the reloaded rows too.
void TIFLSettings::Reload() {
  if (!settings_ || !valid_) return;
  {
    TListLock lock;
    FreeProps(settings_->props, settings_->propCap, settings_->propCount);
    LoadModuleProps(module_, settings_);
  }
  TextSettingsChanged();
}

// Built from "AddFields" on the first call and kept; later calls return the same list.
ZetPtr<IFLFields> TIFLSettings::GetAdditionalFields() {
  if (!addFields_) {
    ZetPtr<IFLFieldsEx> list = NewFieldList();
    list->AcceptData();
    const std::wstring text = GetPropStr("AddFields");
    for (int i = 1, n = FieldCountW(text, '|'); i <= n; ++i) {
      const std::wstring entry = GetFieldW(text, i, '|');
      if (entry.empty()) continue;
      // Only the first equals sign splits: "a=b=c" gives the name a and the value b=c, and "Note"
      // gives an empty value.
      const size_t eq = entry.find(L'=');
      list->Add(entry.substr(0, eq), eq == std::wstring::npos ? std::wstring() : entry.substr(eq + 1));
    }
    list->SetMesParent(this);
    addFields_ = list;
  }
  return addFields_;
}

ZetPtr<IFLAttachments> TIFLSettings::GetAdditionalAttachments() {
  if (!addAttachs_) {
    ZetPtr<IFLAttachmentsEx> list = ZetCast<IFLAttachmentsEx>(NewAttachmentList());
    const std::wstring text = GetPropStr("AddAttachs");
    for (int i = 1, n = FieldCountW(text, '|'); i <= n; ++i) {
      const std::wstring item = GetFieldW(text, i, '|');
      if (item.empty()) continue;
      list->Add(GetFieldW(item, 1, '>'), GetFieldW(item, 2, '>'), GetFieldW(item, 3, '>'), GetFieldW(item, 4, '>'));
    }
    list->SetParent(this);
    addAttachs_ = list;
  }
  return addAttachs_;
}

bool TIFLSettings::GetPluginEnabled(const std::wstring& name) {
  return HasFieldNoCaseW(GetPropStr("Plugins"), name, '|');
}

// The list read may come from the main settings or the defaults, but the changed list is stored in
// this module's own row, which answers from then on.
void TIFLSettings::SetPluginEnabled(const std::wstring& name, bool enabled) {
  if (GetPluginEnabled(name) == enabled) return;
  std::wstring list = GetPropStr("Plugins");
  if (enabled) {
    list = list.empty() ? name : list + L"|" + name;
  } else {
    // Bars on both ends let first and last names match like the others: removing b turns "|a|b|c|"
    // into "|a|c|" and then "a|c". Removing the only name leaves a single bar, which becomes an
    // empty list.
    list = L"|" + list + L"|";
    ReplaceAllNoCaseW(list, L"|" + name + L"|", L"|", false);
    list = list.size() >= 2 ? list.substr(1, list.size() - 2) : std::wstring();
  }
  SetPropStr("Plugins", list);
}

// Tries Assistant1, Assistant2 and so on; the first empty one ends the search, so the numbers must
// have no gap. The first field is the name, compared without regard to case.
std::wstring TIFLSettings::GetAssistantDef(const std::wstring& name) {
  for (int n = 1; n < 1000; ++n) {
    const std::string key = "Assistant" + std::to_string(n);
    std::wstring text = GetPropStr(key.c_str());
    if (text.empty()) break;
    if (!SameNoCaseW(GetFieldW(text, 1, '|'), name)) continue;
    // The screenshot form is dropped from the definition returned when screenshots are off or
    // their depth is 0; the stored text is not changed.
    if (HasFieldNoCaseW(text, L"ScrShotForm", '|') && (ScreenShotOff() || GetPropInt("ScrShotDepth") == 0)) {
      text = L"|" + text + L"|";
      ReplaceAllNoCaseW(text, L"|ScrShotForm|", L"|", false);
      TidyFieldsW(text, '|');
    }
    return text;
  }
  return {};
}

// ---- finding settings objects ----

void SetMainModuleSettings(const ZetPtr<IFLModuleSettings>& settings) {
  std::lock_guard<TFLMutex> l(gMainLock);
  gMain = settings;
}

ZetPtr<IFLModuleSettings> MainModuleSettings() {
  std::lock_guard<TFLMutex> l(gMainLock);
  return gMain;
}

namespace {

// Never null: a module without the resource gives an invalid object, whose getters still answer
// from the main settings or the defaults.
ZetPtr<IFLModuleSettings> SettingsFor(HMODULE module) {
  return ZetPtr<IFLModuleSettings>(new TIFLSettings(module, true));
}

}  // namespace

// A null module means the program's executable. The module's own settings win unless they are
// valid, lack LinkInSettings and another module offers valid ones that have it.
ZetPtr<IFLModuleSettings> ModuleSettingsOf(HMODULE module) {
  if (!module) module = GetModuleHandleW(nullptr);
  ZetPtr<IFLModuleSettings> s = SettingsFor(module);
  // This library is never part of a run-time package: an object without settings stays.
  if (!s->IsValid() || s->LinkInSettings()) return s;
  ZetPtr<IFLModuleSettings> linked = FindLinkedSettings();
  if (linked && linked->IsValid() && linked->LinkInSettings()) return linked;
  return s;
}

// Searches the library's own module first, then the loaded ones, and stops at the first whose
// settings have LinkInSettings. Failing that, the first module found with a resource is used, and
// at last an object for the library itself, so the result is never null.
ZetPtr<IFLModuleSettings> FindLinkedSettings() {
  const HMODULE own = LibraryModule();
  ZetPtr<IFLModuleSettings> result;
  if (FindSettingsResource(own)) {
    result = SettingsFor(own);
    if (result->LinkInSettings()) return result;
  }
  TDAModule modules;
  ListLoadedModules(modules);
  for (const TModule& m : modules) {
    if (m.handle == own || !FindSettingsResource(m.handle)) continue;
    ZetPtr<IFLModuleSettings> candidate = SettingsFor(m.handle);
    const bool linked = candidate->LinkInSettings();
    if (!result || linked) result = candidate;
    if (linked) break;
  }
  return result ? result : SettingsFor(own);
}

ZetPtr<IFLModuleSettings> SettingsOfAddress(const void* address) {
  ZetPtr<IFLModuleSettings> result;
  MEMORY_BASIC_INFORMATION mbi;
  if (VirtualQuery(address, &mbi, sizeof mbi) && mbi.State == MEM_COMMIT && mbi.Protect != PAGE_NOACCESS) {
    // For an address inside a loaded image the allocation base is the image's base, which is the
    // module handle.
    const auto module = static_cast<HMODULE>(mbi.AllocationBase);
    if (module && module != LibraryModule() && FindSettingsResource(module)) result = SettingsFor(module);
  }
  if (!result || (result->IsValid() && !result->LinkInSettings())) {
    ZetPtr<IFLModuleSettings> linked = FindLinkedSettings();
    // Without a result so far, whatever was found is taken; valid settings of the address's own
    // module give way only to linked ones.
    if (!result || (linked->IsValid() && linked->LinkInSettings())) result = linked;
  }
  return result ? result : SettingsFor(LibraryModule());
}

// Must not be inlined: the return address would then belong to the caller's caller and could lead
// to another module.
__attribute__((noinline)) ZetPtr<IFLModuleSettings> CallerSettings() {
  return SettingsOfAddress(__builtin_return_address(0));
}

__attribute__((noinline)) ZetPtr<IFLModuleSettings> CallerSettingsEx(int level) {
  // The system's walk works on both targets; frame 0 is this routine's own caller.
  void* frames[1] = {};
  // The one extra frame skipped is this routine: level 0 skips 1 and gives the direct caller,
  // level 1 skips 2. When the walk yields no frame, the null address leads to the linked settings.
  if (level < 0 || CaptureStackBackTrace(static_cast<DWORD>(level) + 1, 1, frames, nullptr) != 1)
    return SettingsOfAddress(nullptr);
  return SettingsOfAddress(frames[0]);
}

std::wstring ModuleVersionVarText(HMODULE module) {
  if (!FindSettingsResource(module)) return {};
  return SettingsFor(module)->VersionVar();
}

// Takes the record out of the list without freeing it: objects that still hold it go on using it,
// and the last ReleaseModuleSettings frees it. A module loaded later at the same address then gets
// a fresh record.
void UnlistModuleSettings(HMODULE module) {
  if (!gBlock) return;
  TListLock lock;
  for (TFLSettingsModule** link = &gBlock->first; *link; link = &(*link)->next)
    if ((*link)->module == module) {
      *link = (*link)->next;
      break;
    }
}
