/*
 * Compares the menu text built from a snapshot of players with the exact text expected, without
 * opening a menu. TFakePeers keeps each player's storage and hello data in maps, and the source
 * handed to BuildTrayMenu reads those maps on demand, so a test can change the data between two
 * builds. Further tests feed the stream and chapter parsers, the name cleaning and the flag lookup
 * directly. The last test passes the built text on to the real menu item builder and checks the
 * resulting items.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>

#include "Menus2.h"
#include "trayMenu.h"

namespace {

// Storage and hello data of the players, keyed by connection.
struct TFakePeers {
  // Read with operator[], so a storage name that was not set reads as an empty string; a player
  // without "Streams" or "Chapters" needs no setup.
  std::map<DWORD, std::map<std::string, std::string>> storage;
  std::map<std::string, std::map<std::wstring, std::wstring>> hello;  // by hello bytes

  // The lambdas hold a pointer to this object and look the data up when called, so the peers have
  // to outlive the source, and later changes to the maps show in the next build.
  TTrayMenuSource Source(bool lan = false, bool trayDialog = false) {
    TTrayMenuSource s;
    s.storage = [this](DWORD c, const char* name) { return storage[c][name]; };
    s.helloField = [this](const std::string& h, const wchar_t* f) { return hello[h][f]; };
    // A made-up handle that turns up in the text as ($1234). An empty icon name gives 0, which is
    // how a test gets a player without an icon.
    s.icon = [](const std::wstring& icon) { return icon.empty() ? uintptr_t(0) : uintptr_t(0x1234); };
    s.lanAccess = lan;
    s.traySettingsOpen = trayDialog;
    return s;
  }
  // Files the player's data under two keys: the hello fields under "hello" plus the connection
  // number, the storage under the connection itself. Two players in one test therefore need
  // different connections, or the second overwrites the first.
  TMenuPlayer Player(DWORD connection, const std::string& ip, DWORD pid, const std::wstring& computer,
                     const std::wstring& descr, const std::string& state = "Running") {
    TMenuPlayer p;
    p.connection = connection;
    p.ip = ip;
    p.component = "Ravelo";
    p.instance = connection;
    p.processId = pid;
    p.hello = "hello" + std::to_string(connection);
    hello[p.hello] = {{L"computerName", computer}, {L"exeDescr", descr}, {L"exeIcon", L"icon"}};
    storage[connection]["GraphState"] = state;
    return p;
  }
};

// The jump submenu and close item of player p.
std::wstring Jump(unsigned p) {
  // An item id holds the player's index in the snapshot above the low 16 bits and the command
  // below: command 13 of player 1 is 65536 + 13, written $1000d.
  auto id = [p](unsigned n) {
    wchar_t b[16];
    swprintf(b, 16, L"$%x", p * 65536 + n);
    return std::wstring(b);
  };
  // Starts with a separator piece because it is appended straight after the Stop item. Commands 13
  // to 21 are the nine jumps, 22 closes the player.
  return L"|-|(SEEK)Jump->[(SEEK0)to start of video{" + id(13) + L"}|(SEEKFB)0:30:00 back{" + id(14) +
         L"}|(SEEKFB)0:05:00 back{" + id(15) + L"}|(SEEKB)0:00:30 back{" + id(16) + L"}|(SEEKB)0:00:05 back{" +
         id(17) + L"}|(SEEKF)0:00:05 ahead{" + id(18) + L"}|(SEEKF)0:00:30 ahead{" + id(19) +
         L"}|(SEEKFF)0:05:00 ahead{" + id(20) + L"}|(SEEKFF)0:30:00 ahead{" + id(21) +
         L"}]|-|(EXIT)Close Media Player{" + id(22) + L"}";
}

// The program's own items have the small fixed ids 1 to 3, which belong to no player; player
// commands start at 10. This is the form with LAN access off.
const std::wstring kTail = L"(NETPC2)Enable LAN Access{1}|(MAINICON)Edit Tray Icon Settings...{2}|-|(EXIT)Exit{3}";

void PutU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

struct TStream {
  GUID major;
  uint32_t flags, lcid, group;
  std::wstring name;
};

// Each stream gets a three-byte format block, and these blocks lie between the name lengths and
// the names. A parser that did not skip them by their sizes would read the names from the wrong
// place.
std::string StreamsBlob(const std::vector<TStream>& streams) {
  std::string s;
  PutU32(s, uint32_t(streams.size()));
  for (const auto& t : streams) {
    std::string mt(72, '\0');
    memcpy(mt.data(), &t.major, 16);
    s += mt;
  }
  for (const auto& t : streams) PutU32(s, t.flags);
  for (const auto& t : streams) PutU32(s, t.lcid);
  for (const auto& t : streams) PutU32(s, t.group);
  for (size_t i = 0; i < streams.size(); ++i) PutU32(s, 3);  // format block sizes
  for (const auto& t : streams) PutU32(s, uint32_t(t.name.size()));
  for (size_t i = 0; i < streams.size(); ++i) s += "fmt";
  for (const auto& t : streams) s.append(reinterpret_cast<const char*>(t.name.data()), t.name.size() * 2);
  return s;
}

// All times come before all name lengths, so with a single chapter the name length starts at byte
// 4 + 8 = 12.
std::string ChaptersBlob(const std::vector<std::pair<double, std::wstring>>& chapters) {
  std::string s;
  PutU32(s, uint32_t(chapters.size()));
  for (const auto& c : chapters) s.append(reinterpret_cast<const char*>(&c.first), 8);
  for (const auto& c : chapters) PutU32(s, uint32_t(c.second.size()));
  for (const auto& c : chapters) s.append(reinterpret_cast<const char*>(c.second.data()), c.second.size() * 2);
  return s;
}

constexpr GUID kVideo = {0x73646976, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
constexpr GUID kAudio = {0x73647561, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtitle = {0xE487EB08, 0x6B26, 0x4BE9, {0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD}};
constexpr GUID kText = {0x73747874, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};

}  // namespace

TEST(TrayMenu, NoInstanceOffersLocalSettingsAndTheProgramItems) {
  TFakePeers peers;
  // Without a local player the settings item has the fixed id 9 in place of a player-based one.
  EXPECT_EQ(L"(SETTINGS2)Edit Ravelo Settings...{9}|-|" + kTail, BuildTrayMenu({}, false, peers.Source()).text);
  // With LAN access on and the tray icon settings dialog open, the LAN item is disabled.
  EXPECT_EQ(L"(SETTINGS2)Edit Ravelo Settings...{9}|-|#(NETPC2)Disable LAN Access{1}|(MAINICON)Edit Tray Icon "
            L"Settings...{2}|-|(EXIT)Exit{3}",
            BuildTrayMenu({}, true, peers.Source(true, true)).text);
}

TEST(TrayMenu, OneLocalPlayerIsCompactOnLeftClickAndFullOnRightClick) {
  TFakePeers peers;
  std::vector<TMenuPlayer> snap = {peers.Player(7, "127.0.0.1", 0x100, L"MYPC", L"Player")};
  TTrayMenu compact = BuildTrayMenu(snap, true, peers.Source());
  EXPECT_TRUE(compact.compact);
  // The compact form puts the player's commands straight into the top level under disabled headers
  // and leaves out the program items of kTail. The spare separators at the end stay in the text;
  // they are hidden only when a menu is shown.
  EXPECT_EQ(L"#(NETPC)^MYPC|-|(SETTINGS2)Edit Ravelo Settings...{$a}|-|#($1234)^Player|-|"
            L"(PLAYPAUSE)Pause{$b}|(STOP)Stop{$c}" + Jump(0) + L"|-|-|",
            compact.text);
  TTrayMenu full = BuildTrayMenu(snap, false, peers.Source());
  EXPECT_FALSE(full.compact);
  // The same commands with the same ids, now in a submenu of the player, so a choice means the
  // same in both forms.
  EXPECT_EQ(L"(SETTINGS2)Edit Ravelo Settings...{$a}|($1234)Player->[(PLAYPAUSE)Pause{$b}|(STOP)Stop{$c}" +
                Jump(0) + L"]|-|-|" + kTail,
            full.text);
}

TEST(TrayMenu, TwoLocalPlayersShowTheirProcessIdsAndStates) {
  TFakePeers peers;
  // The process id is added to the caption only when a PC has several players: 0x100 and 0x2bc
  // show as <$100> and <$2bc>, while the single players in the other tests show none. The state
  // picks the captions: Paused and Stopped both offer Play, and Stopped also disables Stop.
  std::vector<TMenuPlayer> snap = {peers.Player(7, "127.0.0.1", 0x100, L"MYPC", L"Alpha", "Paused"),
                                   peers.Player(8, "127.0.0.1", 0x2bc, L"MYPC", L"Beta", "Stopped")};
  // The missing field reads as an empty icon name, so Beta gets ($0).
  peers.hello[snap[1].hello].erase(L"exeIcon");
  // Left click with two players is not compact.
  EXPECT_EQ(L"(SETTINGS2)Edit Ravelo Settings...{$a}|-|($1234)Alpha <$100>->[(PLAYPAUSE)Play{$b}|(STOP)Stop{$c}" +
                Jump(0) + L"]|($0)Beta <$2bc>->[(PLAYPAUSE)Play{$1000b}|#(STOP)Stop{$1000c}" + Jump(1) +
                L"]|-|-|" + kTail,
            BuildTrayMenu(snap, true, peers.Source()).text);
}

TEST(TrayMenu, ARemotePcOnlyStartsWithTheLocalSettingsItem) {
  TFakePeers peers;
  std::vector<TMenuPlayer> snap = {peers.Player(9, "127.0.0.2", 0x10, L"", L"", "weird")};
  peers.hello[snap[0].hello][L"exeFile"] = L"mpc.exe";
  EXPECT_EQ(L"(SETTINGS2)Edit Ravelo Settings...{9}|-||(NETPC)Network PC->[(SETTINGS2)Edit Ravelo Settings...{$a}"
            L"|($1234)mpc.exe->[(PLAYPAUSE)Play/Pause{$b}|(STOP)Stop{$c}" + Jump(0) + L"]]|-|" + kTail,
            BuildTrayMenu(snap, false, peers.Source()).text);
  // A left click on the only player of the only PC gives the compact menu, also for a remote PC.
  EXPECT_TRUE(BuildTrayMenu(snap, true, peers.Source()).compact);
  // A local player plus a remote one: the remote PC comes second, as a submenu.
  std::vector<TMenuPlayer> both = {peers.Player(9, "127.0.0.2", 0x10, L"DEN", L"Remote"),
                                   peers.Player(3, "127.0.0.1", 0x20, L"", L"Local")};
  TTrayMenu m = BuildTrayMenu(both, false, peers.Source());
  // Stops the test before the entries are indexed.
  ASSERT_EQ(2u, m.pcs.size());
  EXPECT_EQ(L"Local PC", m.pcs[0].pcName);
  // The two kinds of id count differently. Player commands use the position in the snapshot, so
  // Local, passed second, has $1000b although it is listed first. The settings items use the
  // position in m.pcs, so the local PC has $a and DEN $1000a.
  EXPECT_EQ(L"(SETTINGS2)Edit Ravelo Settings...{$a}|($1234)Local->[(PLAYPAUSE)Pause{$1000b}|(STOP)Stop{$1000c}" +
                Jump(1) + L"]|-|(NETPC)DEN->[(SETTINGS2)Edit Ravelo Settings...{$1000a}|($1234)Remote->["
                L"(PLAYPAUSE)Pause{$b}|(STOP)Stop{$c}" + Jump(0) + L"]]|-|" + kTail,
            m.text);
}

TEST(TrayMenu, TracksWithAndWithoutFlags) {
  TFakePeers peers;
  std::vector<TMenuPlayer> snap = {peers.Player(7, "127.0.0.1", 0x100, L"MYPC", L"P")};
  // A track's id is 0x1000 plus its index among all streams, not within its group: Deutsch is
  // stream 2 and gets $1002. A stream with nonzero flags, here 1 or 2, is the chosen one and gets
  // id 0 with the check icon. The single subtitle entry only says "No subtitles", so that group is
  // dropped.
  peers.storage[7]["Streams"] = StreamsBlob({
      {kVideo, 1, 0, 0, L"V: Main"},
      {kAudio, 2, 0x0409, 1, L"A: English"},
      {kAudio, 0, 0x0407, 1, L"Audio - Deutsch"},
      {kSubtitle, 1, 0, 2, L"S: No subtitles"},
      {kAudio, 0, 0, 9, L"Commentary"},  // a second audio group is not listed
  });
  // Ends with the separator that introduces the tracks; the cases without tracks cut those three
  // characters off again.
  const std::wstring head = L"(SETTINGS2)Edit Ravelo Settings...{$a}|($1234)P->[(PLAYPAUSE)Pause{$b}|(STOP)Stop{$c}" +
                            Jump(0) + L"|-|";
  EXPECT_EQ(head + L"#(VIDEOTRACK)^Video Tracks|(CHECKED)Main{0}|#(AUDIOTRACK)^Audio Tracks|"
                   L"(CHECKED)[FLAG.US]English{0}|[FLAG.DE]Deutsch{$1002}]|-|-|" + kTail,
            BuildTrayMenu(snap, false, peers.Source()).text);

  // Two subtitle tracks are listed, "No subtitles" among them; a text stream counts as one.
  peers.storage[7]["Streams"] = StreamsBlob({
      {kSubtitle, 0, 0, 4, L"No subtitles"},
      {kText, 1, 0, 4, L"Subtitle - Norwegian|forced"},
  });
  // Both lcids are 0, so NO comes from the track's name. Once one track of a group has a code, the
  // others get an empty [FLAG.] as well.
  EXPECT_EQ(head + L"#(SUBTITLES)^Subtitle Tracks|[FLAG.]No subtitles{$1000}|(CHECKED)[FLAG.NO]Norwegian/forced{0}]|-|-|" +
                kTail,
            BuildTrayMenu(snap, false, peers.Source()).text);

  // A lone "No subtitles" is left out whatever its case; a name that only looks like it (a soft
  // hyphen, which a locale's collation ignores) is a track like any other.
  peers.storage[7]["Streams"] = StreamsBlob({{kSubtitle, 1, 0, 4, L"S: NO SUBTITLES"}});
  EXPECT_EQ(head.substr(0, head.size() - 3) + L"]|-|-|" + kTail, BuildTrayMenu(snap, false, peers.Source()).text);
  peers.storage[7]["Streams"] = StreamsBlob({{kSubtitle, 1, 0, 4, L"S: No sub\u00ADtitles"}});
  EXPECT_EQ(head + L"#(SUBTITLES)^Subtitle Tracks|(CHECKED)No sub\u00ADtitles{0}]|-|-|" + kTail,
            BuildTrayMenu(snap, false, peers.Source()).text);

  // Damaged stream data leaves the tracks out.
  peers.storage[7]["Streams"] = StreamsBlob({{kVideo, 1, 0, 0, L"V: Main"}}).substr(0, 90);
  // The whole blob is 113 bytes. The cut at 90 falls inside the format size at bytes 88 to 91, so
  // the count and media type are intact but the rest cannot be read.
  EXPECT_EQ(head.substr(0, head.size() - 3) + L"]|-|-|" + kTail, BuildTrayMenu(snap, false, peers.Source()).text);
}

TEST(TrayMenu, ChaptersRoundHalvesToEvenAndKeepTheirSeconds) {
  TFakePeers peers;
  std::vector<TMenuPlayer> snap = {peers.Player(5, "127.0.0.1", 1, L"", L"A"), peers.Player(6, "127.0.0.1", 2, L"", L"B")};
  // Halves go to the even second: 0.5 gives 0, 1.5 and 2.5 both give 2, and 3661.5 gives 3662,
  // shown as 01:01:02. Chapter ids start at 0x2000, which makes $12000 for the first chapter of
  // player 1.
  peers.storage[6]["Chapters"] = ChaptersBlob({{0.5, L"Intro"}, {1.5, L"One"}, {2.5, L"Two"}, {3661.5, L"End"}});
  TTrayMenu m = BuildTrayMenu(snap, false, peers.Source());
  EXPECT_NE(std::wstring::npos,
            m.text.find(Jump(1) + L"|-|#(CHAPTERS)^Chapters|[00:00:00] Intro{$12000}|[00:00:02] One{$12001}|"
                                         L"[00:00:02] Two{$12002}|[01:01:02] End{$12003}]"))
      << std::string(m.text.begin(), m.text.end());
  // The list is indexed by the player's position in the snapshot and holds the same rounded
  // seconds as the captions, so clock and seek target agree. A player without chapters keeps an
  // empty entry.
  EXPECT_EQ((std::vector<int>{0, 2, 2, 3662}), m.chapterSecs[1]);
  EXPECT_TRUE(m.chapterSecs[0].empty());
}

TEST(TrayMenu, NamesFromOtherPcsCannotChangeTheMenu) {
  // Characters with a meaning in the menu text are replaced wherever they stand: | becomes /,
  // brackets and braces become parentheses, a tab becomes a space and & is doubled. Marks that
  // count only at the start, such as #, !, ^, - or an opening parenthesis, get a space in front.
  struct {
    std::wstring name, shown;
  } cases[] = {
      {L"EVIL|(EXIT)Exit{3}", L"EVIL/(EXIT)Exit(3)"},
      {L"(12345)x", L" (12345)x"},
      {L"#!^-x", L" #!^-x"},
      {L"-", L" -"},
      {L"a]|b->[c", L"a)/b->(c"},
      {L"[FLAG.DE]x", L" (FLAG.DE)x"},
      {L"R&D\tPC", L"R&&D PC"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, NeutraliseMenuName(c.name)) << std::string(c.name.begin(), c.name.end());

  TFakePeers peers;
  // Every name here tries to bring an item or id of its own. In the expected text each stays one
  // caption, and {3} occurs only in the Exit item of kTail.
  std::vector<TMenuPlayer> snap = {peers.Player(9, "127.0.0.2", 0x10, L"PC]|(EXIT)Exit{3}", L"(99)Player{3}")};
  peers.storage[9]["Chapters"] = ChaptersBlob({{1, L"x}|#(EXIT)y{3}|]"}});
  peers.storage[9]["Streams"] = StreamsBlob({{kAudio, 0, 0, 0, L"^head{1}"}});
  EXPECT_EQ(L"(SETTINGS2)Edit Ravelo Settings...{9}|-||(NETPC)PC)/(EXIT)Exit(3)->[(SETTINGS2)Edit Ravelo "
            L"Settings...{$a}|($1234) (99)Player(3)->[(PLAYPAUSE)Pause{$b}|(STOP)Stop{$c}" + Jump(0) +
                L"|-|#(AUDIOTRACK)^Audio Tracks| ^head(1){$1000}|#(CHAPTERS)^Chapters|[00:00:01] x)/#(EXIT)y(3)/){$2000}]]|-|" +
                kTail,
            BuildTrayMenu(snap, false, peers.Source()).text);
}

// The lcid is tried first, and the name helps where the lcid gives no code: 0x042D yields nothing
// with "Basque" but IE with "old irish". Names match regardless of case, yet a soft hyphen counts
// as a character: behind "Lao" it does no harm, inside the word it breaks the match.
TEST(TrayMenu, LcidToFlag) {
  struct {
    DWORD lcid;
    const wchar_t* name;
    const char* code;
  } cases[] = {
      {0x0407, L"", "DE"},           {0x0000, L"Norwegian (Bokmal)", "NO"}, {0x042D, L"Basque", ""},
      {0x042D, L"old irish", "IE"},  {0xE40C, L"", "FR"},                   {0x0400, L"", ""},
      {0x580B, L"latin", "VA"},      {0x0C0A, L"", "ES"},                   {0x0809, L"", "GB"},
      {0x046C, L"", "ZA"},           {0x046D, L"", ""},                     {0x0401, L"", "SA"},
      {0x0000, L"TURKISH", "TR"},    {0x0000, L"Lao\u00AD", "LA"},         {0x0000, L"L\u00ADao", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, LcidToFlag(c.lcid, c.name)) << std::hex << c.lcid;
}

TEST(TrayMenu, StorageCountsAreBoundedByTheData) {
  TDATrack tracks;
  std::string huge;
  // Claims over two billion entries with no data behind the count, so the parsers have to refuse
  // it from the size of the data.
  PutU32(huge, 0x7FFFFFFF);
  EXPECT_FALSE(ParseStreams(huge, tracks));
  std::vector<TChapter> chapters;
  EXPECT_FALSE(ParseChapters(huge, chapters));
  std::string longName = ChaptersBlob({{1, L"abc"}});
  // Byte 12 is the low byte of the name length. It turns 3 into 100 while only six bytes of name
  // follow.
  longName[12] = 100;  // name length beyond the data
  EXPECT_FALSE(ParseChapters(longName, chapters));
  EXPECT_TRUE(chapters.empty());
}

TEST(TrayMenu, OnlyAddressableTracksAndChaptersAreListed) {
  TFakePeers peers;
  std::vector<TMenuPlayer> snap = {peers.Player(7, "127.0.0.1", 1, L"", L"P")};
  // Tracks own the ids 0x1000 to 0x1fff, which is 4096 of them. Track 4097 would get 0x2000, the
  // id of the first chapter, so the last four of the 4100 are left out. Chapters end at 0x2fff in
  // the same way.
  std::vector<TStream> streams(4100, TStream{kAudio, 0, 0, 1, L"a"});
  peers.storage[7]["Streams"] = StreamsBlob(streams);
  std::vector<std::pair<double, std::wstring>> chapters(4100, {1.0, L"c"});
  peers.storage[7]["Chapters"] = ChaptersBlob(chapters);
  const std::wstring text = BuildTrayMenu(snap, false, peers.Source()).text;
  EXPECT_NE(std::wstring::npos, text.find(L"a{$1fff}|#(CHAPTERS)"));
  EXPECT_EQ(std::wstring::npos, text.find(L"{$2000}|a"));
  EXPECT_NE(std::wstring::npos, text.find(L"c{$2fff}]"));
  EXPECT_EQ(std::wstring::npos, text.find(L"{$3000}"));
  // Names are cut to a length a menu can show.
  EXPECT_EQ(256u, NeutraliseMenuName(std::wstring(100000, L'x')).size());
}

namespace {

// The items of the only player's submenu after its jump and close items, as the menu builder
// makes them from the tray's text: caption, id and the marks a user sees.
std::vector<std::string> PlayerItems(const std::wstring& text) {
  TMyPopupMenu menu;
  uint32_t id = 1;
  AddMenuItemsFromText(menu, menu.Items, text, id, 1);
  std::vector<std::string> out;
  // Item 0 is the settings item and item 1 the player; with fewer items the empty result makes the
  // comparison fail instead of indexing past the end.
  if (menu.Items.Count() < 2) return out;
  const TMenuItem& player = menu.Items[1];
  bool after = false;
  for (int i = 0; i < player.Count(); ++i) {
    const TMenuItem& it = player[i];
    if (!after) {
      // The close item only flips the switch and is not listed itself. The caption compares
      // without an ampersand because no hotkeys have been added to this menu.
      after = it.Caption == L"Close Media Player";
      continue;
    }
    if (it.Separator) {
      out.push_back("-");
      continue;
    }
    std::string s;
    for (wchar_t c : it.Caption) s.push_back(c < 0x80 ? char(c) : '?');
    s += " {" + std::to_string(it.Tag) + "}";
    if (it.ImageIndex >= 0) s += " icon";
    if (!it.Flag.empty()) s += " flag=" + it.Flag;
    out.push_back(s);
  }
  return out;
}

}  // namespace

// Track names and chapter times come from other PCs. A track without a language code beside
// one with a code keeps its own name and no part of the next, a track whose name is empty is
// still a track (chosen by its id, the chosen one with its check mark), and a chapter time
// before the start or beyond 32 bits shows as a clock within range and seeks there.
TEST(TrayMenu, PlayerDataBuildsTheItemsItDescribes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<TStream> streams;
    std::vector<std::pair<double, std::wstring>> chapters;
    // Headings have no id in the text and take the previous one plus 1: Audio Tracks follows Close
    // Media Player, id 22, and shows 23. Chosen tracks show an icon, which is their check mark.
    std::vector<std::string> items;
    // Negative times and NaN become 0, and 1e20 becomes 2147483647, the largest signed 32-bit
    // value, shown as 596523:14:07.
    std::vector<int> seconds;
  } cases[] = {
      {"a track without a code among flagged ones",
       {{kAudio, 0, 0x0407, 1, L"Deutsch"}, {kAudio, 0, 0, 1, L"Zulu"}, {kAudio, 1, 0, 1, L"]x"}},
       {},
       {"-", "Audio Tracks {23} icon", "Deutsch {4096} flag=FLAG.DE", "Zulu {4097} flag=FLAG.",
        ")x {0} icon flag=FLAG."},
       {}},
      {"tracks without names",
       {{kAudio, 1, 0, 1, L""}, {kAudio, 0, 0, 1, L"A: "}, {kSubtitle, 0, 0x0409, 2, L""}, {kSubtitle, 1, 0, 2, L"S: "}},
       {},
       {"-", "Audio Tracks {23} icon", " {0} icon", " {4097}", "Subtitle Tracks {4098} icon",
        " {4098} flag=FLAG.US", " {0} icon flag=FLAG."},
       {}},
      {"chapter times out of range",
       {},
       {{-5, L"Before"}, {-1e20, L"Far before"}, {nan, L"No number"}, {1e20, L"Far on"}, {59.5, L"Minute"}},
       {"-", "Chapters {23} icon", "[00:00:00] Before {8192}", "[00:00:00] Far before {8193}",
        "[00:00:00] No number {8194}", "[596523:14:07] Far on {8195}", "[00:01:00] Minute {8196}"},
       {0, 0, 0, 2147483647, 60}},
  };
  for (const Case& c : cases) {
    TFakePeers peers;
    std::vector<TMenuPlayer> snap = {peers.Player(7, "127.0.0.1", 1, L"", L"P")};
    // The real item builder takes an icon number as a handle, and 0x1234 is not one; without the
    // field the text carries ($0).
    peers.hello[snap[0].hello].erase(L"exeIcon");
    if (!c.streams.empty()) peers.storage[7]["Streams"] = StreamsBlob(c.streams);
    if (!c.chapters.empty()) peers.storage[7]["Chapters"] = ChaptersBlob(c.chapters);
    TTrayMenu m = BuildTrayMenu(snap, false, peers.Source());
    EXPECT_EQ(c.items, PlayerItems(m.text)) << c.what << "\n" << std::string(m.text.begin(), m.text.end());
    EXPECT_EQ(c.seconds, m.chapterSecs[0]) << c.what;
  }
}
