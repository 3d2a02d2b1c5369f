// The renderer's test pattern, information and command interfaces and the callbacks through
// which the renderer reaches the program hosting it. The slot order and the identities are the
// renderer's binary contract: never reorder, never insert.
#pragma once
#include <windows.h>
#include <unknwn.h>

// Renderer filter class, served by Ravelo.ax.
inline constexpr CLSID CLSID_RaveloRenderer = {
    0xB44FDB54, 0xADB2, 0x4CDC, {0x92, 0xE6, 0x76, 0x36, 0xD4, 0x47, 0xE7, 0x22}};
inline constexpr IID IID_ITestPatternConfig = {
    0x07AB0EFF, 0x5767, 0x4871, {0xA5, 0x44, 0xE4, 0x87, 0xC0, 0x25, 0xCC, 0x68}};
inline constexpr IID IID_ITestPatternConfig2 = {
    0xBBC21E2C, 0x2A32, 0x4930, {0xB0, 0x6F, 0xED, 0x31, 0x0C, 0x74, 0x64, 0xFA}};
inline constexpr IID IID_ITestPatternConfig3 = {
    0x294C5A97, 0xE51F, 0x48FB, {0xBF, 0x7E, 0x9C, 0xA0, 0xAC, 0xCA, 0x2C, 0x6C}};
inline constexpr IID IID_ITestPatternConfig4 = {
    0x0509FA56, 0xA507, 0x4A5E, {0x9B, 0x9B, 0x1C, 0xF5, 0x7B, 0x16, 0xAB, 0x70}};
inline constexpr IID IID_IRaveloInfo = {
    0x078E0FC2, 0xA9A4, 0x4D7D, {0xAE, 0xD1, 0x47, 0xA5, 0x14, 0xB1, 0x5B, 0x03}};
inline constexpr IID IID_IRaveloCommand = {
    0x30082986, 0x7367, 0x4FCC, {0x8A, 0x6A, 0x11, 0x36, 0x11, 0x5A, 0xC0, 0x83}};

// Booleans of the ITestPatternConfig setters: 0 or all bits set.
inline constexpr LONG kTpgFalse = 0;
inline constexpr LONG kTpgTrue = -1;
inline LONG TpgBool(bool b) { return b ? kTpgTrue : kTpgFalse; }

// The context is the value passed at registration (the main window).
typedef void(WINAPI* TConnectionCallback)(void* context, LONG connected);
typedef LRESULT(WINAPI* TSettingsChangedCallback)(void* context);
typedef LRESULT(WINAPI* TCommandCallback)(void* context, const char* command);

struct ITestPatternConfig : public IUnknown {
  virtual HRESULT WINAPI InitTestPatternMode() = 0;
  virtual HRESULT WINAPI SetOsdEnabled(LONG enabled) = 0;
  virtual HRESULT WINAPI SetVideoLutsEnabled(LONG enabled) = 0;
  virtual HRESULT WINAPI Set3dlutEnabled(LONG enabled) = 0;
  // mode: 0 constant gray, 1 APL gamma light, 2 APL linear light, -1 unchanged
  virtual HRESULT WINAPI SetPatternConfig(LONG imageArea, LONG backgroundLevel, LONG mode) = 0;
  virtual LONG WINAPI GetVideoLutsEnabled() = 0;
  virtual LONG WINAPI Get3dlutEnabled() = 0;
  virtual HRESULT WINAPI SetConnectionCallback(void* context, TConnectionCallback callback) = 0;
};

struct ITestPatternConfig2 : public IUnknown {
  virtual LONG WINAPI GetUseFullscreen() = 0;
  virtual LONG WINAPI GetOsdDisabled() = 0;
  virtual LONG WINAPI GetStayOnTop() = 0;
  virtual HRESULT WINAPI SetStayOnTop(LONG on) = 0;
  virtual HRESULT WINAPI SetUseFullscreen(LONG on) = 0;
  virtual HRESULT WINAPI SetOsdDisabled(LONG disabled) = 0;
  virtual HRESULT WINAPI GetPatternConfig(LONG* imageArea, LONG* backgroundLevel, LONG* mode,
                                          LONG* reserved) = 0;
  virtual HRESULT WINAPI Unused8() = 0;
  virtual HRESULT WINAPI SetSettingsCallback(void* context, TSettingsChangedCallback callback) = 0;
};

// Gamut codes: 0 BT.709, 1 SMPTE C, 2 EBU/PAL, 3 BT.2020, 4 DCI-P3, -1 dynamically loaded.
struct ITestPatternConfig3 : public IUnknown {
  virtual HRESULT WINAPI GetSelected3dlut(LONG* gamut) = 0;
  virtual HRESULT WINAPI SetSelected3dlut(LONG gamut) = 0;
};

struct ITestPatternConfig4 : public IUnknown {
  virtual HRESULT WINAPI SetCommandCallback(void* context, TCommandCallback callback) = 0;
};

struct IRaveloInfo : public IUnknown {
  virtual HRESULT WINAPI GetBool(const char* name, unsigned char* value) = 0;
  virtual HRESULT WINAPI GetInt(const char* name, LONG* value) = 0;
  virtual HRESULT WINAPI Unused3() = 0;
  virtual HRESULT WINAPI Unused4() = 0;
  virtual HRESULT WINAPI Unused5() = 0;
  virtual HRESULT WINAPI Unused6() = 0;
  virtual HRESULT WINAPI Unused7() = 0;
  virtual HRESULT WINAPI Unused8() = 0;
};

struct IRaveloCommand : public IUnknown {
  virtual HRESULT WINAPI Unused1() = 0;
  virtual HRESULT WINAPI SetBool(const char* name, LONG value) = 0;  // 0 or 1
  virtual HRESULT WINAPI SetInt(const char* name, LONG value) = 0;
  virtual HRESULT WINAPI Unused4() = 0;
  virtual HRESULT WINAPI Unused5() = 0;
  virtual HRESULT WINAPI Unused6() = 0;
  virtual HRESULT WINAPI Unused7() = 0;
  virtual HRESULT WINAPI Unused8() = 0;
  virtual HRESULT WINAPI Unused9() = 0;
};

// Window messages of the main window; all sent, so they run on its thread.
enum : UINT {
  WM_TPG_CONNECTION = 2011,
  WM_TPG_SETTINGS_CHANGED = 2012,
  WM_TOGGLE_FULLSCREEN = 2013,
  WM_TPG_COMMAND = 2014,
};
