/*
 * Turns a snapshot of player instances into the text of the tray popup menu, and the chosen
 * command id back into an action. BuildTrayMenu reads each player's fields and storage through a
 * TTrayMenuSource, parses the streams and chapters, and writes one markup string together with the
 * tables its ids refer to. DispatchTrayCommand needs that same TTrayMenu, because the high half of
 * an id is a position in its players or pcs. The data comes from other processes, so the parsers
 * check counts and lengths against the bytes left, and names lose their markup characters.
 */
#include "trayMenu.h"

#include <algorithm>
#include <cstring>

#include "linkwell.h"
#include "theatrixRegistry.h"
#include "theatrixState.h"
#include "zetStrings.h"

namespace {

// These DirectShow major types are compared with the first 16 bytes of a stream's media type
// record.
constexpr GUID kMediaTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kMediaTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kMediaTypeText = {0x73747874, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kMediaTypeSubtitle = {0xE487EB08, 0x6B26, 0x4BE9, {0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD}};
// A fixed number, as sizeof(AM_MEDIA_TYPE) grows in a 64-bit build with its pointers and would no
// longer match the stored records.
constexpr size_t kMediaTypeSize = 72;
// Command ids hold the player in their high 16 bits, tracks in 4096..8191 and chapters in
// 8192..12287 of the low ones: what lies beyond cannot be addressed and is not listed.
constexpr size_t kMaxPlayers = 0x10000, kMaxTracks = 4096, kMaxChapters = 4096;
// Names from other PCs are cut to a length a menu can show.
constexpr size_t kMaxNameLength = 256;
constexpr const char* kLocalIp = "127.0.0.1";

struct TLcidRow {
  uint16_t lcid;
  const char* code;
};
// Rows must stay in ascending lcid order, since the search stops at the first larger one. An empty
// code means the table has no flag and the track name decides.
constexpr TLcidRow kLcidTable[] = {
    {0x0401, "SA"}, {0x0402, "BG"}, {0x0403, "AD"}, {0x0404, "TW"}, {0x0405, "CS"}, {0x0406, "DK"},
    {0x0407, "DE"}, {0x0408, "GR"}, {0x0409, "US"}, {0x040A, "ES"}, {0x040B, "FI"}, {0x040C, "FR"},
    {0x040D, "IL"}, {0x040E, "HU"}, {0x040F, "IS"}, {0x0410, "IT"}, {0x0411, "JP"}, {0x0412, "KR"},
    {0x0413, "NL"}, {0x0414, "NO"}, {0x0415, "PL"}, {0x0416, "BR"}, {0x0417, "CH"}, {0x0418, "RO"},
    {0x0419, "RU"}, {0x041A, "HR"}, {0x041B, "SK"}, {0x041C, "AL"}, {0x041D, "SE"}, {0x041E, "TH"},
    {0x041F, "TR"}, {0x0420, "PK"}, {0x0421, "ID"}, {0x0422, "UA"}, {0x0423, "BE"}, {0x0424, "SL"},
    {0x0425, "ET"}, {0x0426, "LV"}, {0x0427, "LT"}, {0x0428, "TJ"}, {0x0429, "IR"}, {0x042A, "VI"},
    {0x042B, "AM"}, {0x042C, "AZ"}, {0x042D, ""}, {0x042E, "SB"}, {0x042F, "MK"}, {0x0430, "ST"},
    {0x0431, "ZA"}, {0x0432, "TN"}, {0x0433, "ZA"}, {0x0434, "ZA"}, {0x0435, "ZA"}, {0x0436, "AF"},
    {0x0437, "GE"}, {0x0438, "FO"}, {0x0439, "IN"}, {0x043A, "MT"}, {0x043B, ""}, {0x043C, "SQ"},
    {0x043D, "IL"}, {0x043E, "MY"}, {0x043F, "KZ"}, {0x0440, "KG"}, {0x0441, ""}, {0x0442, "TM"},
    {0x0443, "UZ"}, {0x0444, "TT"}, {0x0445, "IN"}, {0x0446, ""}, {0x0447, ""}, {0x0448, ""},
    {0x0449, ""}, {0x044A, ""}, {0x044B, ""}, {0x044C, ""}, {0x044D, ""}, {0x044E, "MR"},
    {0x044F, "SA"}, {0x0450, "MN"}, {0x0451, ""}, {0x0452, "WA"}, {0x0453, "KH"}, {0x0454, "LA"},
    {0x0455, "MM"}, {0x0456, ""}, {0x0457, ""}, {0x0458, ""}, {0x0459, "PK"}, {0x045A, ""},
    {0x045B, "LK"}, {0x045C, "US"}, {0x045D, ""}, {0x045E, "ET"}, {0x045F, ""}, {0x0460, ""},
    {0x0461, "NP"}, {0x0462, "NL"}, {0x0463, "AF"}, {0x0464, "PH"}, {0x0465, "MV"}, {0x0466, ""},
    {0x0467, "NG"}, {0x0468, "NG"}, {0x0469, "NG"}, {0x046A, ""}, {0x046B, "BO"}, {0x046C, "ZA"},
    {0x0470, "NG"}, {0x0471, "NG"}, {0x0472, ""}, {0x0473, "ET"}, {0x0474, "PY"}, {0x0475, "US"},
    {0x0476, "VA"}, {0x0477, "SO"}, {0x0478, ""}, {0x0479, "AW"}, {0x0480, "CN"}, {0x0481, "NZ"},
    {0x0801, "IQ"}, {0x0804, "CN"}, {0x0807, "CH"}, {0x0809, "GB"}, {0x080A, "MX"}, {0x080C, "BE"},
    {0x0810, "CH"}, {0x0813, "BE"}, {0x0814, "NO"}, {0x0816, "PT"}, {0x0818, "MO"}, {0x0819, "MO"},
    {0x081A, "RS"}, {0x081D, "FI"}, {0x0820, "IN"}, {0x082C, "AZ"}, {0x083C, "IE"}, {0x083E, "BN"},
    {0x0843, "UZ"}, {0x0845, "BD"}, {0x0846, "PK"}, {0x0850, "MN"}, {0x0851, "BT"}, {0x0859, "PK"},
    {0x085F, ""}, {0x0860, ""}, {0x0861, "IN"}, {0x086B, "EC"}, {0x0873, "ER"}, {0x0C01, "EG"},
    {0x0C04, "HK"}, {0x0C07, "AT"}, {0x0C09, "AU"}, {0x0C0A, "ES"}, {0x0C0C, "CA"}, {0x0C1A, "RS"},
    {0x0C6B, "PE"}, {0x1001, "LY"}, {0x1004, "SG"}, {0x1007, "LU"}, {0x1009, "CA"}, {0x100A, "GT"},
    {0x100C, "CH"}, {0x101A, "HR"}, {0x1401, "DZ"}, {0x1404, "MO"}, {0x1407, "LI"}, {0x1409, "NZ"},
    {0x140A, "CR"}, {0x140C, "LU"}, {0x141A, "BA"}, {0x1801, "MA"}, {0x1809, "IE"}, {0x180A, "PA"},
    {0x180C, "MC"}, {0x1C01, "TN"}, {0x1C09, "ZA"}, {0x1C0A, "DO"}, {0x1C0C, "FR"}, {0x2001, "OM"},
    {0x2009, "JM"}, {0x200A, "VE"}, {0x200C, "FR"}, {0x2401, "YE"}, {0x2409, ""}, {0x240A, "CO"},
    {0x240C, "CD"}, {0x2801, "SY"}, {0x2809, "BZ"}, {0x280A, "PE"}, {0x280C, "SN"}, {0x2C01, "JO"},
    {0x2C09, "TT"}, {0x2C0A, "AR"}, {0x2C0C, "CM"}, {0x3001, "LB"}, {0x3009, "ZW"}, {0x300A, "EC"},
    {0x300C, "CI"}, {0x3401, "KW"}, {0x3409, "PH"}, {0x340A, "CL"}, {0x340C, "ML"}, {0x3801, "AE"},
    {0x3809, "ID"}, {0x380A, "UY"}, {0x380C, "MA"}, {0x3C01, "BH"}, {0x3C09, "HK"}, {0x3C0A, "PY"},
    {0x3C0C, "HT"}, {0x4001, "QA"}, {0x4009, "IN"}, {0x400A, "BO"}, {0x4409, "MY"}, {0x440A, "SV"},
    {0x4809, "SG"}, {0x480A, "HN"}, {0x4C0A, "NI"}, {0x500A, "PR"}, {0x540A, "US"}, {0x580A, "ES"},
    {0xE40C, "FR"},
};

struct TNameFlag {
  const wchar_t* needle;
  const char* code;
};
// Tried from the top, and the first needle found in the name wins, so a more specific entry has to
// precede a broader one.
constexpr TNameFlag kNameFlags[] = {
    {L"Norwegian", "NO"},  {L"Australian", "AU"}, {L"English, Old", "UK"},  {L"English, Middle", "UK"},
    {L"Bengali", "BD"},    {L"Bosnian", "BA"},    {L"French, Old", "FR"},   {L"French, Middle", "FR"},
    {L"Greek, Ancient", "GR"}, {L"Egyptian", "EG"}, {L"Celtic", "WA"},      {L"Lao", "LA"},
    {L"Latin", "VA"},      {L"Persian, Old", "IR"}, {L"Philippine", "PH"},  {L"Irish", "IE"},
    {L"Turkish", "TR"},    {L"Nepali", "NP"},     {L"Welsh", "WA"},         {L"Yiddish", "IL"},
};

// Cuts the value to 32 bits. Player ids fit, because kMaxPlayers keeps p * 65536 plus the command
// below 2^32, and icon handles carry no more than 32 significant bits even in 64-bit Windows.
std::wstring Id(uint64_t v) { return IntToHexTextW(static_cast<uint32_t>(v)); }

// Widens byte by byte, which is right only for ASCII such as the flag codes.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Little-endian reader over untrusted storage bytes.
class TStorageReader {
 public:
  // Keeps a reference, so the string must outlive the reader; a temporary would dangle.
  explicit TStorageReader(const std::string& d) : d_(d) {}
  bool U32(uint32_t& v) {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas adding a stored length to
    // pos_ could. A failed read leaves pos_ where it was.
    if (d_.size() - pos_ < 4) return false;
    memcpy(&v, d_.data() + pos_, 4);
    pos_ += 4;
    return true;
  }
  bool Raw(void* to, size_t n) {
    if (d_.size() - pos_ < n) return false;
    memcpy(to, d_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(uint64_t n) {
    if (d_.size() - pos_ < n) return false;
    pos_ += size_t(n);
    return true;
  }
  bool Text(uint32_t chars, std::wstring& out) {
    // Halves the bytes left instead of doubling chars: in a 32-bit build 0x80000000 * 2 would wrap
    // to 0 and pass the check.
    if ((d_.size() - pos_) / 2 < chars) return false;
    out.resize(chars);
    if (chars) memcpy(out.data(), d_.data() + pos_, size_t(chars) * 2);
    pos_ += size_t(chars) * 2;
    return true;
  }
  // The fixed part was bounded before it is read, so a short read cannot happen here.
  uint32_t Next() {
    uint32_t v = 0;
    U32(v);
    return v;
  }
  size_t Left() const { return d_.size() - pos_; }

 private:
  const std::string& d_;
  size_t pos_ = 0;
};

// Removes at most one prefix, so "A: English" becomes "English" and "V: A: x" becomes "A: x". The
// comparison is case-sensitive. Cleaning comes last, on the text that will be shown.
std::wstring TrackName(std::wstring name) {
  if (!name.empty()) {
    static const wchar_t* const kPrefixes[] = {L"V: ", L"A: ", L"S: ", L"Video - ", L"Audio - ", L"Subtitle - "};
    for (const wchar_t* p : kPrefixes) {
      const size_t n = wcslen(p);
      if (name.compare(0, n, p) == 0) {
        name.erase(0, n);
        break;
      }
    }
  }
  return NeutraliseMenuName(name);
}

void AppendTrackList(std::wstring& text, const wchar_t* header, const std::vector<const TTrack*>& list,
                     const std::vector<std::wstring>& names, size_t p) {
  // A first pass collects the codes, because one track with a flag switches the whole list to flag
  // marks. With the codes "DE" and "" the items get [FLAG.DE] and [FLAG.]; if all codes are empty,
  // no item gets a mark.
  std::vector<std::string> codes;
  bool flagMode = false;
  for (size_t i = 0; i < list.size(); ++i) {
    codes.push_back(LcidToFlag(list[i]->lcid, names[i]));
    flagMode |= !codes.back().empty();
  }
  text += header;
  for (size_t i = 0; i < list.size(); ++i) {
    const TTrack& t = *list[i];
    const std::wstring flag = flagMode ? L"[FLAG." + Widen(codes[i]) + L"]" : L"";
    // Either of the two low flag bits marks a track as selected. It gets id 0, which the
    // dispatcher ignores, so choosing the current track sends nothing. Track 5 of player 2 gets 2
    // * 65536 + 4096 + 5, which is 0x21005.
    if (t.flags & 3) text += L"(CHECKED)" + flag + names[i] + L"{0}|";
    else text += flag + names[i] + L"{" + Id(uint64_t(p) * 65536 + 4096 + uint64_t(t.index)) + L"}|";
  }
}

void AppendTracks(std::wstring& text, const TDATrack& tracks, size_t p) {
  // The first track of each kind claims its group; later tracks of that group join the list
  // whatever their own type. With group 0 video, group 1 audio and group 2 audio as well, the
  // tracks of group 2 are left out.
  int vGroup = -1, aGroup = -1, sGroup = -1;
  std::vector<const TTrack*> lists[3];
  std::vector<std::wstring> names[3];
  for (const TTrack& t : tracks) {
    // Stopping is enough, as ParseStreams numbers the tracks in ascending order.
    if (size_t(t.index) >= kMaxTracks) break;
    int which;
    if (t.group == vGroup || (vGroup == -1 && t.majorType == kMediaTypeVideo)) {
      vGroup = t.group;
      which = 0;
    } else if (t.group == aGroup || (aGroup == -1 && t.majorType == kMediaTypeAudio)) {
      aGroup = t.group;
      which = 1;
    } else if (t.group == sGroup ||
               (sGroup == -1 && (t.majorType == kMediaTypeSubtitle || t.majorType == kMediaTypeText))) {
      sGroup = t.group;
      which = 2;
    } else {
      continue;
    }
    lists[which].push_back(&t);
    names[which].push_back(TrackName(t.name));
  }
  if (!lists[0].empty()) AppendTrackList(text, L"#(VIDEOTRACK)^Video Tracks|", lists[0], names[0], p);
  if (!lists[1].empty()) AppendTrackList(text, L"#(AUDIOTRACK)^Audio Tracks|", lists[1], names[1], p);
  // A lone entry called "No subtitles" offers no choice, so it gets no section; video and audio
  // are listed from one track on.
  if (lists[2].size() > 1 || (lists[2].size() == 1 && !SameNoCaseW(names[2][0], L"No subtitles")))
    AppendTrackList(text, L"#(SUBTITLES)^Subtitle Tracks|", lists[2], names[2], p);
}

// Whole seconds of a chapter start, halves to even; a time that is no number, lies before the
// start of the video or beyond the range of a 32-bit count of seconds is pinned to the nearest
// end. The clock shown never runs below zero, and the seek sent for a chapter is never a
// signed number, which the instance would take as a jump back.
int ChapterSeconds(double start) {
  const int64_t r = Round(start);
  return static_cast<int>(std::clamp<int64_t>(r, 0, 2147483647));
}

std::wstring TwoDigits(int v) {
  // Two digits are a minimum. The largest clamped time gives 596523 hours, which still fits the
  // buffer.
  wchar_t buf[16];
  swprintf(buf, 16, L"%02d", v);
  return buf;
}

}  // namespace

// The data is a count, n media type records, five arrays of n numbers (flags, lcid, group, format
// size, name length), then the format blocks and last the names. That is 72 + 20 = 92 bytes per
// stream before the variable part, so 200 bytes left allow at most 2 streams. Dividing the bytes
// left avoids an overflow in n * 92. On failure the list is left empty.
bool ParseStreams(const std::string& data, TDATrack& tracks) {
  tracks.clear();
  TStorageReader r(data);
  uint32_t n;
  // Every stream needs its media type record and five 32-bit numbers: bounds n first.
  if (!r.U32(n) || n > r.Left() / (kMediaTypeSize + 20)) return false;
  tracks.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    unsigned char mt[kMediaTypeSize] = {};
    r.Raw(mt, kMediaTypeSize);
    memcpy(&tracks[k].majorType, mt, sizeof(GUID));
    // The position among all streams, including those the menu leaves out; SelectTrack sends this
    // number back.
    tracks[k].index = int(k);
  }
  std::vector<uint32_t> formatSizes(n), nameLengths(n);
  // The numbers are stored array by array, not stream by stream, so these loops must keep their
  // order.
  for (auto& t : tracks) t.flags = r.Next();
  for (auto& t : tracks) t.lcid = r.Next();
  for (auto& t : tracks) t.group = int(r.Next());
  for (auto& s : formatSizes) s = r.Next();
  for (auto& s : nameLengths) s = r.Next();
  // The format blocks are not used, but they lie before the names and have to be stepped over.
  for (uint32_t s : formatSizes)
    if (!r.Skip(s)) return tracks.clear(), false;
  for (uint32_t k = 0; k < n; ++k)
    if (!r.Text(nameLengths[k], tracks[k].name)) return tracks.clear(), false;
  return true;
}

// After the count come n 8-byte starts, n 4-byte name lengths and then the names: two chapters
// take 4 + 16 + 8 = 28 bytes before the first name. An empty string fails at the count, and a name
// that runs past the end empties the list.
bool ParseChapters(const std::string& data, std::vector<TChapter>& chapters) {
  chapters.clear();
  TStorageReader r(data);
  uint32_t n;
  if (!r.U32(n) || n > r.Left() / 12) return false;
  chapters.resize(n);
  for (auto& c : chapters) r.Raw(&c.start, 8);
  std::vector<uint32_t> lengths(n);
  for (auto& l : lengths) l = r.Next();
  for (uint32_t j = 0; j < n; ++j)
    if (!r.Text(lengths[j], chapters[j].name)) return chapters.clear(), false;
  return true;
}

// The lcid is tried first and the name second: 0x0407 gives "DE" at once, while 0x042D has an
// empty code and lcid 0 is outside the range, so both go on to the name. An empty result means no
// flag.
std::string LcidToFlag(DWORD lcid, const std::wstring& name) {
  if ((lcid >= 0x0401 && lcid <= 0x580A) || lcid == 0xE40C) {
    for (const auto& row : kLcidTable) {
      if (row.lcid > lcid) break;
      if (row.lcid == lcid && *row.code) return row.code;
    }
  }
  for (const auto& f : kNameFlags)
    if (FindNoCaseW(f.needle, name) > 0) return f.code;
  return {};
}

std::wstring NeutraliseMenuName(const std::wstring& name) {
  std::wstring out;
  out.reserve(std::min(name.size(), kMaxNameLength) + 1);
  // The cut applies to the incoming characters, so the result can be longer: 256 ampersands become
  // 512 characters. "A|B [x]" turns into "A/B (x)".
  for (wchar_t c : name.substr(0, kMaxNameLength)) {
    switch (c) {
      case L'|': out += L'/'; break;
      case L'[': case L'{': out += L'('; break;
      case L']': case L'}': out += L')'; break;
      case L'&': out += L"&&"; break;
      default: out += c < 0x20 ? L' ' : c;
    }
  }
  // The first characters of an item carry its flags, icon and header mark.
  if (!out.empty() && wcschr(L"!#(^-", out[0])) out.insert(out.begin(), L' ');
  return out;
}

// In the markup written here, | separates items, (name) gives an icon, {id} the command in hex,
// and ->[ with ] encloses a submenu. The snapshot is copied because the ids carry positions in it.
TTrayMenu BuildTrayMenu(const std::vector<TMenuPlayer>& snapshot, bool leftClick, const TTrayMenuSource& src) {
  TTrayMenu m;
  m.players = snapshot;
  m.chapterSecs.resize(snapshot.size());
  auto helloText = [&](const TMenuPlayer& pl, const wchar_t* field) { return src.helloField(pl.hello, field); };

  // This PC is entered first, wherever it stands in the snapshot, so the code below can test
  // pcs[0] for it. Its count starts at 0 because the next loop counts its players.
  for (const auto& pl : snapshot)
    if (pl.ip == kLocalIp) {
      std::wstring name = helloText(pl, L"computerName");
      m.pcs.push_back({kLocalIp, name.empty() ? L"Local PC" : name, 0});
      break;
    }
  for (const auto& pl : snapshot) {
    auto it = std::find_if(m.pcs.begin(), m.pcs.end(), [&](const TPcEntry& pc) { return pc.ip == pl.ip; });
    if (it != m.pcs.end()) {
      ++it->count;
    } else {
      std::wstring name = helloText(pl, L"computerName");
      m.pcs.push_back({pl.ip, name.empty() ? L"Network PC" : name, 1});
    }
  }
  // A left click with exactly one local player drops the other PCs, which leads to the compact
  // menu for that player. A single remote player gets it too; two local players do not.
  if (leftClick && !m.pcs.empty() && m.pcs[0].ip == kLocalIp && m.pcs[0].count == 1) m.pcs.resize(1);
  m.compact = leftClick && m.pcs.size() == 1 && m.pcs[0].count == 1;
  const bool compact = m.compact;

  std::wstring& t = m.text;
  if (m.pcs.empty()) {
    t = L"(SETTINGS2)Edit Ravelo Settings...{9}|-|";
  } else {
    // No local player means no local settings entry further down, so one with id 9 goes on top.
    // Its leading | is the character erased at the end; the branch without players has none and
    // skips that step.
    if (!compact && m.pcs[0].ip != kLocalIp) t = L"|(SETTINGS2)Edit Ravelo Settings...{9}|-|";
    for (size_t P = 0; P < m.pcs.size(); ++P) {
      const TPcEntry& pc = m.pcs[P];
      const bool local = pc.ip == kLocalIp;
      const std::wstring pcName = NeutraliseMenuName(pc.pcName);
      t += L"|";
      if (!local || compact) t += compact ? L"#(NETPC)^" + pcName + L"|-|" : L"(NETPC)" + pcName + L"->[";
      // The index here counts PCs, not players: the second PC gets 65536 + 10, or 0x1000A.
      t += L"(SETTINGS2)Edit Ravelo Settings...{" + Id(uint64_t(P) * 65536 + 10) + L"}";
      if (pc.count > 1 || compact) t += L"|-";
      // Runs over the whole snapshot for each PC and skips foreign players, so that p stays the
      // position the dispatcher looks up.
      for (size_t p = 0; p < snapshot.size() && p < kMaxPlayers; ++p) {
        const TMenuPlayer& pl = snapshot[p];
        if (pl.ip != pc.ip) continue;
        const uint64_t base = uint64_t(p) * 65536;
        t += L"|";
        std::wstring name = helloText(pl, L"exeDescr");
        if (name.empty()) name = helloText(pl, L"exeFile");
        if (name.empty()) name = L"Unknown Media Player";
        name = NeutraliseMenuName(name);
        const std::wstring icon = Id(src.icon ? src.icon(helloText(pl, L"exeIcon")) : 0);
        if (compact) {
          t += L"#(" + icon + L")^" + name + L"|-|";
        } else {
          t += L"(" + icon + L")" + name;
          // The process id tells several players on one PC apart.
          if (pc.count > 1) t += L" <" + Id(pl.processId) + L">";
          t += L"->[";
        }
        // An empty or unknown state, as after a failed storage read, gives the neutral Play/Pause
        // caption. The ids are the same in all four cases.
        const std::string state = src.storage(pl.connection, "GraphState");
        const std::wstring a = Id(base + 11), b = Id(base + 12);
        if (state == "Running") t += L"(PLAYPAUSE)Pause{" + a + L"}|(STOP)Stop{" + b + L"}";
        else if (state == "Paused") t += L"(PLAYPAUSE)Play{" + a + L"}|(STOP)Stop{" + b + L"}";
        else if (state == "Stopped") t += L"(PLAYPAUSE)Play{" + a + L"}|#(STOP)Stop{" + b + L"}";
        else t += L"(PLAYPAUSE)Play/Pause{" + a + L"}|(STOP)Stop{" + b + L"}";
        // Each text ends with an open brace for its own id and begins by closing the previous one;
        // the line after the loop closes the last. Ids 13 to 21 must stay in step with kSeeks in
        // the dispatcher.
        static const struct {
          const wchar_t* text;
          int id;
        } kJump[] = {
            {L"|-|(SEEK)Jump->[(SEEK0)to start of video{", 13}, {L"}|(SEEKFB)0:30:00 back{", 14},
            {L"}|(SEEKFB)0:05:00 back{", 15},                   {L"}|(SEEKB)0:00:30 back{", 16},
            {L"}|(SEEKB)0:00:05 back{", 17},                    {L"}|(SEEKF)0:00:05 ahead{", 18},
            {L"}|(SEEKF)0:00:30 ahead{", 19},                   {L"}|(SEEKFF)0:05:00 ahead{", 20},
            {L"}|(SEEKFF)0:30:00 ahead{", 21},                  {L"}]|-|(EXIT)Close Media Player{", 22},
        };
        for (const auto& j : kJump) t += j.text + Id(base + uint64_t(j.id));
        t += L"}|-|";

        TDATrack tracks;
        const std::string streams = src.storage(pl.connection, "Streams");
        if (!streams.empty() && ParseStreams(streams, tracks)) AppendTracks(t, tracks, p);

        std::vector<TChapter> chapters;
        if (ParseChapters(src.storage(pl.connection, "Chapters"), chapters) && !chapters.empty()) {
          t += L"#(CHAPTERS)^Chapters|";
          for (size_t j = 0; j < chapters.size() && j < kMaxChapters; ++j) {
            const int s = ChapterSeconds(chapters[j].start);
            // One entry for each listed chapter, in the same order, so that id 8192 + j finds its
            // time at position j. A start of 3725 seconds is shown as 01:02:05.
            m.chapterSecs[p].push_back(s);
            t += L"[" + TwoDigits(s / 3600) + L":" + TwoDigits((s / 60) % 60) + L":" + TwoDigits(s % 60) + L"] " +
                 NeutraliseMenuName(chapters[j].name) + L"{" + Id(base + 8192 + j) + L"}|";
          }
        }
        // Without tracks or chapters the text still ends in the separator |-| written after the
        // jump list; otherwise it ends in the single | of the last item. Either is removed before
        // the submenu closes.
        if (t.size() >= 3 && t.compare(t.size() - 3, 3, L"|-|") == 0) t.resize(t.size() - 3);
        else t.pop_back();
        if (!compact) t += L"]";
      }
      // Local players stand directly in the top menu and are followed by a separator, while a
      // remote PC has its submenu closed.
      t += (local || compact) ? L"|-" : L"]";
    }
    // Each PC's part begins with |, so the very first one is surplus.
    t.erase(0, 1);
    t += L"|-|";
  }
  if (!compact) {
    if (src.traySettingsOpen) t += L"#";
    t += src.lanAccess ? L"(NETPC2)Disable LAN Access{1}|" : L"(NETPC2)Enable LAN Access{1}|";
    t += L"(MAINICON)Edit Tray Icon Settings...{2}|-|(EXIT)Exit{3}";
  }
  return m;
}

// The functions query the players when called, but the two flags are read once here, so a new
// source is needed for each menu. A missing registry value counts as LAN access off.
TTrayMenuSource LiveTrayMenuSource() {
  TTrayMenuSource s;
  s.storage = [](DWORD connection, const char* name) { return GetPlayerStorage(connection, name); };
  s.helloField = [](const std::string& hello, const wchar_t* field) { return GetHelloField(hello, field); };
  s.icon = [](const std::wstring& field) {
    // The field holds raw bytes packed into wide characters, hence the size times 2.
    return reinterpret_cast<uintptr_t>(
        AutoNet_BufToIcon(reinterpret_cast<const BYTE*>(field.data()), DWORD(field.size() * 2)));
  };
  s.traySettingsOpen = TraySettingsOpen;
  DWORD lan = 0;
  if (!GetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", lan)) lan = 0;
  s.lanAccess = lan != 0;
  return s;
}

void DispatchTrayCommand(uint32_t id, const TTrayMenu& menu, const TTrayMenuActions& actions) {
  // 0x2000D splits into player 2 and command 13, the jump to the start. Commands 1, 2, 3 and 9
  // ignore the index, 10 looks it up in pcs, and the rest in players.
  const uint32_t cmd = id & 0xFFFF, index = id >> 16;
  switch (cmd) {
    case 0: return;
    case 1: if (actions.toggleLanAccess) actions.toggleLanAccess(); return;
    case 2: if (actions.trayIconSettings) actions.trayIconSettings(); return;
    case 3: if (actions.exit) actions.exit(); return;
    case 9: if (actions.editSettings) actions.editSettings(kLocalIp, L""); return;
    case 10:
      if (index < menu.pcs.size() && actions.editSettings)
        actions.editSettings(menu.pcs[index].ip, menu.pcs[index].pcName);
      return;
    default: break;
  }
  // Also covers an empty player list, so the lookups below stay within bounds.
  if (index >= menu.players.size()) return;
  const TMenuPlayer& pl = menu.players[index];
  auto send = [&](const char* command, const std::string& data) {
    SendPlayerCommand(pl.connection, pl.component, command, data, pl.instance);
  };
  // A signed text moves relative to the current position and a plain number is a position in
  // seconds: command 15 picks "-300", five minutes back.
  static const char* const kSeeks[] = {"0", "-1800", "-300", "-30", "-5", "+5", "+30", "+300", "+1800"};
  if (cmd == 11) send("PlayPause", "");
  else if (cmd == 12) send("Stop", "");
  else if (cmd >= 13 && cmd <= 21) send("Seek", kSeeks[cmd - 13]);
  else if (cmd == 22) send("Exit", "");
  else if (cmd >= 4096 && cmd <= 8191) send("SelectTrack", std::to_string(cmd - 4096) + '\0');
  else if (cmd >= 8192 && cmd <= 12287) {
    const auto& secs = menu.chapterSecs[index];
    // A chapter id without a recorded time is ignored. Times come from the menu's own table, so
    // the seek matches the clock that was shown.
    if (cmd - 8192 < secs.size()) send("Seek", std::to_string(secs[cmd - 8192]) + '\0');
  }
}

// Returns a reference, so a caller can change the wait for all later commands.
DWORD& PlayerCommandWaitMs() {
  static DWORD wait = 1000;
  return wait;
}

bool SendPlayerCommand(DWORD connection, const std::string& component, const std::string& command,
                       const std::string& data, uint64_t instance) {
  // Covers both the wait for the instance and the message box, so the program cannot end during
  // either.
  TBusyScope busy;
  BYTE* reply = nullptr;
  DWORD replyLength = 0;
  const BOOL ok = AutoNet_Send(connection, component.c_str(), instance, command.c_str(),
                               reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()), &reply,
                               &replyLength, PlayerCommandWaitMs());
  // The reply is not evaluated, but its buffer belongs to the caller and is freed even when the
  // call failed.
  if (reply) LocalFree(reply);
  if (!ok) TheatrixMessageBox(nullptr, L"The Ravelo instance didn't react.", kPlayerCaption, MB_ICONWARNING);
  return ok != 0;
}

// The length is kept, so binary data with zero bytes survives. A failed call and an empty value
// both give an empty string, and callers cannot tell them apart.
std::string GetPlayerStorage(DWORD connection, const std::string& name) {
  BYTE* buf = nullptr;
  DWORD len = 0;
  std::string out;
  if (AutoNet_GetStorage(connection, name.c_str(), &buf, &len) && buf)
    out.assign(reinterpret_cast<const char*>(buf), len);
  if (buf) LocalFree(buf);
  return out;
}
