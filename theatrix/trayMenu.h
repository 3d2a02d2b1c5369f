// The tray menu: its text in the popup menu language, the player data it shows, and the
// dispatch of the chosen command.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "instanceList.h"

using TMenuPlayer = TRendererInstance;

struct TPcEntry {
  std::string ip;
  std::wstring pcName;
  int count = 0;
};

struct TTrack {
  int index = 0;
  std::wstring name;
  GUID majorType{};
  DWORD flags = 0;
  DWORD lcid = 0;
  int group = 0;
};
using TDATrack = std::vector<TTrack>;

struct TChapter {
  double start = 0;
  std::wstring name;
};

// "Streams" and "Chapters" storage; false when the data is cut short or inconsistent.
bool ParseStreams(const std::string& data, TDATrack& tracks);
bool ParseChapters(const std::string& data, std::vector<TChapter>& chapters);

std::string LcidToFlag(DWORD lcid, const std::wstring& name);

// Makes a name from another PC harmless inside menu text: it can show as a caption only,
// never add, remove or re-target an item or hand an icon handle to the menu.
std::wstring NeutraliseMenuName(const std::wstring& name);

// What building the menu reads from outside, replaceable in tests.
struct TTrayMenuSource {
  std::function<std::string(DWORD connection, const char* name)> storage;
  std::function<std::wstring(const std::string& hello, const wchar_t* field)> helloField;
  std::function<uintptr_t(const std::wstring& iconField)> icon;  // handle value, 0 = none
  bool traySettingsOpen = false;
  bool lanAccess = false;
};

struct TTrayMenu {
  std::wstring text;
  std::vector<TMenuPlayer> players;          // the snapshot; index = player p
  std::vector<TPcEntry> pcs;                 // index = PC P
  std::vector<std::vector<int>> chapterSecs; // per player
  bool compact = false;
};

TTrayMenu BuildTrayMenu(const std::vector<TMenuPlayer>& snapshot, bool leftClick, const TTrayMenuSource& src);
TTrayMenuSource LiveTrayMenuSource();

// The program's side of the menu commands (settings, tray settings, LAN, exit).
struct TTrayMenuActions {
  std::function<void(const std::string& ip, const std::wstring& pcName)> editSettings;
  std::function<void()> trayIconSettings;
  std::function<void()> toggleLanAccess;
  std::function<void()> exit;
};
void DispatchTrayCommand(uint32_t id, const TTrayMenu& menu, const TTrayMenuActions& actions);

bool SendPlayerCommand(DWORD connection, const std::string& component, const std::string& command,
                       const std::string& data, uint64_t instance);
// How long a player command waits for the instance's answer (1 s); tests of answering fakes on a
// loaded machine wait longer.
DWORD& PlayerCommandWaitMs();
std::string GetPlayerStorage(DWORD connection, const std::string& name);
