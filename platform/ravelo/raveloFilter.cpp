// Stand-in for the renderer filter: accepts a video stream, consumes its samples at their time
// stamps, shows a simple test pattern in a real video window of its own thread, and answers the
// test pattern, information and command interfaces from scripted state (see raveloControl.h).
#include "dsBase.h"

#include <control.h>
#include <amvideo.h>
#include <dvdmedia.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "foreignText.h"
#include "raveloControl.h"
#include "tpgIntf.h"

namespace {

HMODULE g_module = nullptr;

// Posted to the video thread itself, not to a window, so WindowThread recognises it by its null
// hwnd.
constexpr UINT WM_RV_DESTROY = WM_APP + 1;
const wchar_t kVideoClass[] = L"RaveloVideoWindow";
constexpr LONG OATRUE = -1, OAFALSE = 0;

// Formats into a fixed 512-byte buffer, so a longer result is cut to 511 characters.
std::string Fmt(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// A name as the caller handed it, read only where the memory manager says it can be.
std::string SafeName(const char* name) {
  std::string text;
  return CopyForeignText(name, 128, text) ? text : "<null>";
}

class RaveloRenderer;

// The single input pin. Receive does the pacing on the thread that delivers the samples: it keeps
// that thread until a sample is due and then passes the sample to the renderer's OnSample.
class RaveloInputPin : public DsInputPin {
 public:
  RaveloInputPin(RaveloRenderer* owner, DsCritSec& lock);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* receiver) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP BeginFlush() override;

 private:
  RaveloRenderer* owner_;
};

// One object carries the filter, its video window interface and the test interfaces. Setters write
// the value table in raveloControl, and getters and Paint read it back, so a setter call, a script
// and a pipe request all change the same state. Three kinds of thread meet here: the callers of
// the interfaces, the window thread that owns video_, and the control pipe thread that enters
// through HandleControl.
class RaveloRenderer : public DsBaseFilter,
                       public IVideoWindow,
                       public ITestPatternConfig,
                       public ITestPatternConfig2,
                       public ITestPatternConfig3,
                       public ITestPatternConfig4,
                       public IRaveloInfo,
                       public IRaveloCommand,
                       public IRaveloControlTarget {
 public:
  // Waits for the window thread to signal ready_, so that video_ is set before a caller can use
  // it; the wait is capped at 10 seconds. The base is constructed before pin_, which is why lock_
  // can be handed to the pin.
  RaveloRenderer() : DsBaseFilter(L"Ravelo", CLSID_RaveloRenderer), pin_(this, lock_) {
    wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, WindowThread, this, 0, &threadId_);
    if (thread_) WaitForSingleObject(ready_, 10000);
    RvLog("Create");
    // The newest instance takes over as the pipe's target; destroying it does not bring an older
    // one back.
    RvSetTarget(this);
    // The renderer brings its network library into the host process; tests name the file.
    wchar_t preload[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"RAVELO_PRELOAD", preload, MAX_PATH);
    if (n > 0 && n < MAX_PATH) LoadLibraryW(preload);
  }
  // Deregisters first, so the pipe thread can no longer find the object, then asks the window
  // thread to destroy its window and end. Only the thread that created a window may destroy it,
  // hence the posted message instead of a direct DestroyWindow.
  ~RaveloRenderer() override {
    RvClearTarget(this);
    bool threadEnded = true;
    if (thread_) {
      PostThreadMessageW(threadId_, WM_RV_DESTROY, 0, 0);
      // Destroying the child window talks to its parent's thread, which may be this one.
      DWORD start = GetTickCount();
      while (GetTickCount() - start < 5000) {
        // Wakes for the thread's end or for a sent message. WAIT_OBJECT_0 is the thread and
        // WAIT_OBJECT_0 + 1 a message; a timeout or failure also leaves the loop.
        DWORD r = MsgWaitForMultipleObjects(1, &thread_, FALSE, 5000, QS_SENDMESSAGE);
        if (r != WAIT_OBJECT_0 + 1) break;
        MSG m;
        // Peeking delivers pending sent messages to their window procedures even with PM_NOREMOVE.
        // Without it, DestroyWindow on the other thread could wait for this thread while this
        // thread waits for that one.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      }
      threadEnded = WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
      CloseHandle(thread_);
    }
    // A teardown that stalled shows in the log, not only in the time it took.
    RvLog(Fmt("Destroy samples=%ld videoThread=%s", long(samples_), threadEnded ? "ended" : "running"));
    CloseHandle(wake_);
    CloseHandle(ready_);
  }

  // IUnknown: one identity for every interface of the object.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return DsBaseFilter::QueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return DsBaseFilter::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DsBaseFilter::Release(); }

  int PinCount() override { return 1; }
  DsBasePin* Pin(int index) override { return index == 0 ? &pin_ : nullptr; }

  STDMETHODIMP Stop() override {
    RvLog("Stop");
    HRESULT hr = DsBaseFilter::Stop();
    SetEvent(wake_);
    return hr;
  }
  STDMETHODIMP Pause() override {
    RvLog("Pause");
    HRESULT hr = DsBaseFilter::Pause();
    // The window belongs to another thread; the async call posts the request and does not wait for
    // that thread.
    if (autoShow_ && video_) ShowWindowAsync(video_, SW_SHOWNA);
    SetEvent(wake_);
    return hr;
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    RvLog("Run");
    HRESULT hr = DsBaseFilter::Run(start);
    SetEvent(wake_);
    return hr;
  }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    // A null graph means the filter is being removed, and the name may be null too. The narrowing
    // copy affects only the logged name; the base gets the original.
    std::wstring w = name ? name : L"";
    RvLog(graph ? "JoinFilterGraph " + std::string(w.begin(), w.end()) : "LeaveFilterGraph");
    return DsBaseFilter::JoinFilterGraph(graph, name);
  }

  // --- IDispatch / IVideoWindow ---
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP put_Caption(BSTR) override { return S_OK; }
  STDMETHODIMP get_Caption(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowStyle(LONG style) override {
    RvLog(Fmt("put_WindowStyle child=%d caption=%d", (style & WS_CHILD) ? 1 : 0,
              (style & WS_CAPTION) == WS_CAPTION ? 1 : 0));
    // The test is for presence, not for failure: scripting "hr:put_WindowStyle=0" reports success
    // and still leaves the window's style unchanged.
    if (RvHas("hr:put_WindowStyle")) return HRESULT(RvValue("hr:put_WindowStyle", 0));
    SetWindowLongPtrW(video_, GWL_STYLE, LONG_PTR(style));
    // Windows caches frame data, so a style written with SetWindowLongPtr needs SWP_FRAMECHANGED
    // to take effect; the other flags keep position, size, Z order and activation.
    SetWindowPos(video_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return S_OK;
  }
  STDMETHODIMP get_WindowStyle(LONG* style) override {
    if (!style) return E_POINTER;
    *style = LONG(GetWindowLongPtrW(video_, GWL_STYLE));
    return S_OK;
  }
  STDMETHODIMP put_WindowStyleEx(LONG style) override {
    SetWindowLongPtrW(video_, GWL_EXSTYLE, LONG_PTR(style));
    return S_OK;
  }
  STDMETHODIMP get_WindowStyleEx(LONG* style) override {
    if (!style) return E_POINTER;
    *style = LONG(GetWindowLongPtrW(video_, GWL_EXSTYLE));
    return S_OK;
  }
  STDMETHODIMP put_AutoShow(LONG on) override {
    RvLog(Fmt("put_AutoShow %ld", long(on)));
    autoShow_ = on != 0;
    return S_OK;
  }
  STDMETHODIMP get_AutoShow(LONG* on) override {
    if (!on) return E_POINTER;
    *on = autoShow_ ? OATRUE : OAFALSE;
    return S_OK;
  }
  STDMETHODIMP put_WindowState(LONG state) override {
    ShowWindowAsync(video_, int(state));
    return S_OK;
  }
  STDMETHODIMP get_WindowState(LONG* state) override {
    if (!state) return E_POINTER;
    *state = IsWindowVisible(video_) ? SW_SHOW : SW_HIDE;
    return S_OK;
  }
  STDMETHODIMP put_BackgroundPalette(LONG) override { return S_OK; }
  STDMETHODIMP get_BackgroundPalette(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Visible(LONG on) override {
    ShowWindowAsync(video_, on ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  STDMETHODIMP get_Visible(LONG* on) override {
    if (!on) return E_POINTER;
    *on = IsWindowVisible(video_) ? OATRUE : OAFALSE;
    return S_OK;
  }
  STDMETHODIMP put_Left(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Left(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Width(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Width(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Top(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Top(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Height(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Height(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Owner(OAHWND owner) override {
    RvLog(Fmt("put_Owner %s", owner ? "window" : "none"));
    // A scripted result returns before owner_ and the parent change, so get_Owner keeps reporting
    // the previous owner.
    if (RvHas("hr:put_Owner")) return HRESULT(RvValue("hr:put_Owner", 0));
    owner_ = HWND(owner);
    SetParent(video_, owner_);
    return S_OK;
  }
  STDMETHODIMP get_Owner(OAHWND* owner) override {
    if (!owner) return E_POINTER;
    *owner = OAHWND(owner_);
    return S_OK;
  }
  STDMETHODIMP put_MessageDrain(OAHWND drain) override {
    RvLog(Fmt("put_MessageDrain %s", drain ? "window" : "none"));
    drain_ = HWND(drain);
    return S_OK;
  }
  STDMETHODIMP get_MessageDrain(OAHWND* drain) override {
    if (!drain) return E_POINTER;
    *drain = OAHWND(HWND(drain_));
    return S_OK;
  }
  STDMETHODIMP get_BorderColor(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BorderColor(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_FullScreenMode(LONG* on) override {
    if (!on) return E_POINTER;
    *on = OAFALSE;
    return S_OK;
  }
  STDMETHODIMP put_FullScreenMode(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP SetWindowForeground(LONG) override { return S_OK; }
  STDMETHODIMP NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  STDMETHODIMP SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    RvLog(Fmt("SetWindowPosition %ld %ld %ld %ld", long(left), long(top), long(width), long(height)));
    MoveWindow(video_, left, top, width, height, TRUE);
    return S_OK;
  }
  STDMETHODIMP GetWindowPosition(LONG* l, LONG* t, LONG* w, LONG* h) override {
    if (!l || !t || !w || !h) return E_POINTER;
    RECT r{};
    GetWindowRect(video_, &r);
    // GetWindowRect gives screen coordinates, and mapping both corners makes them relative to the
    // parent's client area. With the parent's client origin at (100, 200), a window at (110,
    // 220)-(430, 460) is reported as left 10, top 20, width 320, height 240.
    MapWindowPoints(HWND_DESKTOP, GetParent(video_), reinterpret_cast<POINT*>(&r), 2);
    *l = r.left, *t = r.top, *w = r.right - r.left, *h = r.bottom - r.top;
    return S_OK;
  }
  STDMETHODIMP GetMinIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetRestorePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP HideCursor(LONG) override { return S_OK; }
  STDMETHODIMP IsCursorHidden(LONG* hidden) override {
    if (!hidden) return E_POINTER;
    *hidden = OAFALSE;
    return S_OK;
  }

  // --- ITestPatternConfig ---
  HRESULT WINAPI InitTestPatternMode() override {
    RvLog("InitTestPatternMode");
    return HRESULT(RvValue("hr:InitTestPatternMode", S_OK));
  }
  HRESULT WINAPI SetOsdEnabled(LONG on) override { return Setter("SetOsdEnabled", "OsdEnabled", on); }
  HRESULT WINAPI SetVideoLutsEnabled(LONG on) override {
    return Setter("SetVideoLutsEnabled", "VideoLutsEnabled", on);
  }
  HRESULT WINAPI Set3dlutEnabled(LONG on) override { return Setter("Set3dlutEnabled", "3dlutEnabled", on); }
  // Values are stored as given; Paint clamps area and level when it draws. A mode of -1 keeps the
  // mode set before, so the next GetPatternConfig still returns the old one.
  HRESULT WINAPI SetPatternConfig(LONG area, LONG level, LONG mode) override {
    RvLog(Fmt("SetPatternConfig %ld %ld %ld", long(area), long(level), long(mode)));
    RvSet("ImageArea", area);
    RvSet("BackgroundLevel", level);
    if (mode != -1) RvSet("BackgroundMode", mode);
    Repaint();
    return S_OK;
  }
  LONG WINAPI GetVideoLutsEnabled() override { return RvValue("VideoLutsEnabled", kTpgTrue); }
  LONG WINAPI Get3dlutEnabled() override { return RvValue("3dlutEnabled", kTpgTrue); }
  HRESULT WINAPI SetConnectionCallback(void* context, TConnectionCallback cb) override {
    RvLog("SetConnectionCallback");
    connCtx_ = context;
    connCb_ = cb;
    return S_OK;
  }

  // --- ITestPatternConfig2 ---
  LONG WINAPI GetUseFullscreen() override { return RvValue("UseFullscreen", 0); }
  LONG WINAPI GetOsdDisabled() override { return RvValue("OsdDisabled", 0); }
  LONG WINAPI GetStayOnTop() override { return RvValue("StayOnTop", kTpgTrue); }
  HRESULT WINAPI SetStayOnTop(LONG on) override { return Setter("SetStayOnTop", "StayOnTop", on); }
  HRESULT WINAPI SetUseFullscreen(LONG on) override {
    return Setter("SetUseFullscreen", "UseFullscreen", on);
  }
  HRESULT WINAPI SetOsdDisabled(LONG on) override { return Setter("SetOsdDisabled", "OsdDisabled", on); }
  // The outputs are filled even when the script turns the result into a failure. The fallbacks 100
  // and 30 match those in Paint, so an unscripted renderer reports what it draws.
  HRESULT WINAPI GetPatternConfig(LONG* area, LONG* level, LONG* mode, LONG* reserved) override {
    if (!area || !level || !mode || !reserved) return E_POINTER;
    *area = RvValue("ImageArea", 100);
    *level = RvValue("BackgroundLevel", 30);
    *mode = RvValue("BackgroundMode", 2);
    *reserved = 0;
    return HRESULT(RvValue("hr:GetPatternConfig", S_OK));
  }
  HRESULT WINAPI Unused8() override { return E_NOTIMPL; }
  HRESULT WINAPI SetSettingsCallback(void* context, TSettingsChangedCallback cb) override {
    RvLog("SetSettingsCallback");
    settingsCtx_ = context;
    settingsCb_ = cb;
    return S_OK;
  }

  // --- ITestPatternConfig3 / 4 ---
  HRESULT WINAPI GetSelected3dlut(LONG* gamut) override {
    if (!gamut) return E_POINTER;
    *gamut = RvValue("Selected3dlut", 0);
    return HRESULT(RvValue("hr:GetSelected3dlut", S_OK));
  }
  HRESULT WINAPI SetSelected3dlut(LONG gamut) override {
    RvLog(Fmt("SetSelected3dlut %ld", long(gamut)));
    RvSet("Selected3dlut", gamut);
    return S_OK;
  }
  HRESULT WINAPI SetCommandCallback(void* context, TCommandCallback cb) override {
    RvLog("SetCommandCallback");
    commandCtx_ = context;
    commandCb_ = cb;
    return S_OK;
  }

  // --- IRaveloInfo ---
  HRESULT WINAPI GetBool(const char* name, unsigned char* value) override {
    if (!value) return E_POINTER;
    std::string n = SafeName(name);
    // A name must be scripted or built in, otherwise the call fails and the output stays
    // untouched. The stored number is reduced to 0 or 1, so "IsAMD=5" answers 1. An "hr:" entry
    // for the name changes only the result, after the output has been written.
    if (!RvHas(n) && !IsKnownBool(n)) return E_INVALIDARG;
    *value = RvValue(n, DefaultBool(n)) ? 1 : 0;
    return HRESULT(RvValue("hr:" + n, S_OK));
  }
  HRESULT WINAPI GetInt(const char* name, LONG* value) override {
    if (!value) return E_POINTER;
    std::string n = SafeName(name);
    // LONG_MIN marks a name without a fallback, which is answered only when scripted;
    // "TpgGetHdrMaxNits" gives 4000 without a script.
    long def = n == "TpgGetHdrGamut" ? 2 : n == "TpgGetHdrMinNits" ? 0 : n == "TpgGetHdrMaxNits" ? 4000 : LONG_MIN;
    if (!RvHas(n) && def == LONG_MIN) return E_INVALIDARG;
    *value = RvValue(n, def);
    return HRESULT(RvValue("hr:" + n, S_OK));
  }
  HRESULT WINAPI Unused3() override { return E_NOTIMPL; }
  HRESULT WINAPI Unused4() override { return E_NOTIMPL; }
  HRESULT WINAPI Unused5() override { return E_NOTIMPL; }
  HRESULT WINAPI Unused6() override { return E_NOTIMPL; }
  HRESULT WINAPI Unused7() override { return E_NOTIMPL; }

  // --- IRaveloCommand ---
  HRESULT WINAPI Unused1() override { return E_NOTIMPL; }
  HRESULT WINAPI SetBool(const char* name, LONG value) override {
    std::string n = SafeName(name);
    RvLog(Fmt("SetBool %s %ld", n.c_str(), long(value)));
    // Makes the new setting visible to GetBool under the getter's name. Other names are only
    // logged and still succeed.
    if (n == "TpgSetHdr") RvSet("TpgGetHdr", value ? 1 : 0);
    return S_OK;
  }
  HRESULT WINAPI SetInt(const char* name, LONG value) override {
    std::string n = SafeName(name);
    RvLog(Fmt("SetInt %s %ld", n.c_str(), long(value)));
    // Swaps the six characters "TpgSet" for "TpgGet": "TpgSetHdrGamut" with 2 stores
    // "TpgGetHdrGamut"=2, which GetInt then returns.
    if (n.rfind("TpgSet", 0) == 0) RvSet("TpgGet" + n.substr(6), value);
    return S_OK;
  }
  HRESULT WINAPI Unused9() override { return E_NOTIMPL; }

  // --- control pipe ---
  bool HoldTarget() override { return TryAddRef(); }
  // Pairs with a HoldTarget that returned true. This may be the last reference, in which case the
  // destructor runs on the pipe thread.
  void UnholdTarget() override { Release(); }
  std::string HandleControl(const std::string& request) override;

  void OnSample(IMediaSample* sample);
  HANDLE WakeEvent() const { return wake_; }

 protected:
  // Each interface base has its own place inside the object, so the cast must name the exact base
  // before the pointer becomes void*. IDispatch is answered through IVideoWindow, which derives
  // from it. A hit adds the reference that the caller must release; an unknown or hidden interface
  // gives null and E_NOINTERFACE.
  HRESULT QueryOther(REFIID iid, void** out) override {
    void* p = nullptr;
    if (iid == IID_IVideoWindow || iid == IID_IDispatch) p = static_cast<IVideoWindow*>(this);
    else if (iid == IID_ITestPatternConfig) p = Offered("ITestPatternConfig", static_cast<ITestPatternConfig*>(this));
    else if (iid == IID_ITestPatternConfig2) p = Offered("ITestPatternConfig2", static_cast<ITestPatternConfig2*>(this));
    else if (iid == IID_ITestPatternConfig3) p = Offered("ITestPatternConfig3", static_cast<ITestPatternConfig3*>(this));
    else if (iid == IID_ITestPatternConfig4) p = Offered("ITestPatternConfig4", static_cast<ITestPatternConfig4*>(this));
    else if (iid == IID_IRaveloInfo) p = Offered("IRaveloInfo", static_cast<IRaveloInfo*>(this));
    else if (iid == IID_IRaveloCommand) p = Offered("IRaveloCommand", static_cast<IRaveloCommand*>(this));
    *out = p;
    if (!p) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 private:
  // Reads the script on each call, so "no:ITestPatternConfig2=1" set over the pipe hides the
  // interface from later queries, while pointers already handed out keep working.
  static void* Offered(const char* name, void* p) {
    return RvValue(std::string("no:") + name, 0) ? nullptr : p;
  }
  static bool IsKnownBool(const std::string& n) {
    return n == "TpgGetHdr" || n == "IsHdrAndAdvancedColorActive" || n == "IsDisplayHdrCapable" ||
           n == "IsNvidia" || n == "IsAMD" || n == "IsD3D1110bit";
  }
  static long DefaultBool(const std::string& n) {
    return n == "IsDisplayHdrCapable" || n == "IsNvidia" || n == "IsD3D1110bit";
  }
  // Common path of the on/off setters: the value goes under the key that the getters and Paint
  // read, and the repaint lets the window pick up an OSD change.
  HRESULT Setter(const char* method, const char* key, LONG value) {
    RvLog(Fmt("%s %ld", method, long(value)));
    RvSet(key, value);
    Repaint();
    return S_OK;
  }
  void Repaint() {
    // The null check matters: InvalidateRect with a null window invalidates all windows, not just
    // this one. No erase is requested because Paint covers the whole client area.
    if (video_) InvalidateRect(video_, nullptr, FALSE);
  }

  static DWORD WINAPI WindowThread(void* self);
  static LRESULT CALLBACK VideoProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
  void Paint(HDC dc, const RECT& rc);

  RaveloInputPin pin_;
  HANDLE wake_ = nullptr;
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND video_ = nullptr;
  HWND owner_ = nullptr;
  std::atomic<HWND> drain_{nullptr};
  std::atomic<bool> autoShow_{false};

  void* connCtx_ = nullptr;
  TConnectionCallback connCb_ = nullptr;
  void* settingsCtx_ = nullptr;
  TSettingsChangedCallback settingsCb_ = nullptr;
  void* commandCtx_ = nullptr;
  TCommandCallback commandCb_ = nullptr;

  std::atomic<long> samples_{0};
  std::atomic<LONGLONG> lastStart_{-1}, lastStop_{-1}, lastMediaStart_{-1};
};

// --- input pin ------------------------------------------------------------------------------

RaveloInputPin::RaveloInputPin(RaveloRenderer* owner, DsCritSec& lock)
    : DsInputPin(owner, lock, L"In"), owner_(owner) {}

// Only the format block matters: its type must be VideoInfo or VideoInfo2, and the block must be
// large enough for that header. The subtype is not examined, so any video subtype with such a
// block is accepted.
HRESULT RaveloInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Video) return E_FAIL;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat)
    return S_OK;
  if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2) && mt->pbFormat)
    return S_OK;
  return E_FAIL;
}

HRESULT RaveloInputPin::CompleteConnect(IPin*) {
  const AM_MEDIA_TYPE& mt = MediaType();
  const BITMAPINFOHEADER& bih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  char fourcc[5] = {};
  memcpy(fourcc, &mt.subtype.Data1, 4);
  RvLog(Fmt("ReceiveConnection %s %ldx%ld sample=%lu", fourcc, long(bih.biWidth), long(bih.biHeight),
            (unsigned long)mt.lSampleSize));
  return S_OK;
}

STDMETHODIMP RaveloInputPin::BeginFlush() {
  DsInputPin::BeginFlush();
  SetEvent(owner_->WakeEvent());
  return S_OK;
}

// Returns only when the sample is consumed or refused: S_FALSE when a flush is seen before the
// filter runs, VFW_E_WRONG_STATE when it is stopped. Holding the caller this way paces the
// upstream filter. A late sample is consumed at once, not dropped.
STDMETHODIMP RaveloInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // Hold the sample while paused, then until the stream time reaches its start time.
  for (;;) {
    if (Flushing()) return S_FALSE;
    FILTER_STATE st = owner_->State();
    if (st == State_Stopped) return VFW_E_WRONG_STATE;
    if (st == State_Running) break;
    WaitForSingleObject(owner_->WakeEvent(), 20);
  }
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without a time stamp, or a filter without a clock, skips the timed wait and is
  // consumed at once.
  if (SUCCEEDED(sample->GetTime(&start, &stop))) {
    if (IReferenceClock* clock = owner_->Clock()) {
      for (;;) {
        if (Flushing() || owner_->State() != State_Running) break;
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        // Sample times count from the start of the run, so the run's start time is added to
        // compare them with the clock.
        REFERENCE_TIME due = owner_->StartTime() + start;
        if (now >= due) break;
        // Times are in 100 ns units. 150000 units left give 15 + 1 = 16 ms, and 1000000 units give
        // 101, cut to 20. The added 1 keeps a remainder below one millisecond from becoming a
        // timeout of zero.
        DWORD ms = DWORD(std::min<REFERENCE_TIME>((due - now) / 10000 + 1, 20));
        WaitForSingleObject(owner_->WakeEvent(), ms);
      }
      clock->Release();
    }
  }
  // The state is read again because the filter may have been stopped during the clock wait.
  if (owner_->State() == State_Stopped) return VFW_E_WRONG_STATE;
  owner_->OnSample(sample);
  return S_OK;
}

// --- renderer -------------------------------------------------------------------------------

void RaveloRenderer::OnSample(IMediaSample* sample) {
  REFERENCE_TIME start = -1, stop = -1;
  LONGLONG mstart = -1, mstop = -1;
  sample->GetTime(&start, &stop);
  sample->GetMediaTime(&mstart, &mstop);
  long n = ++samples_;
  lastStart_ = start;
  lastStop_ = stop;
  lastMediaStart_ = mstart;
  // Logging only the first three keeps the log short on a long stream; the count itself goes on
  // rising and is reported by the "samples" request and at destruction.
  if (n <= 3)
    RvLog(Fmt("Sample %lld %lld media %lld %lld length %ld sync %d", (long long)start, (long long)stop,
              (long long)mstart, (long long)mstop, long(sample->GetActualDataLength()),
              sample->IsSyncPoint() == S_OK ? 1 : 0));
}

// Creates the video window and pumps its messages, since a window's messages go to the thread that
// created it. The window starts hidden, because WS_VISIBLE is not among its styles, and stays so
// until a caller or auto-show shows it.
DWORD WINAPI RaveloRenderer::WindowThread(void* selfp) {
  auto* self = static_cast<RaveloRenderer*>(selfp);
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = VideoProc;
  wc.hInstance = g_module;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.lpszClassName = kVideoClass;
  RegisterClassW(&wc);  // fails harmlessly when a second instance registers again
  self->video_ = CreateWindowExW(0, kVideoClass, L"Ravelo", WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, nullptr, nullptr, g_module, self);
  // Signalled even when creation failed, so the constructor does not sit out its 10 second limit.
  // At this point video_ has its value.
  SetEvent(self->ready_);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_RV_DESTROY && !msg.hwnd) {
      // A parent window destroyed earlier has already taken this child with it, so the handle is
      // checked first.
      if (IsWindow(self->video_)) DestroyWindow(self->video_);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// Exceptions are stopped here because they must not pass through the system code that calls a
// window procedure; the message then gets default handling.
LRESULT CALLBACK RaveloRenderer::VideoProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  try {
    if (m == WM_NCCREATE)
      SetWindowLongPtrW(w, GWLP_USERDATA, LONG_PTR(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    // Null for messages that arrive before WM_NCCREATE, so each use of self is checked.
    auto* self = reinterpret_cast<RaveloRenderer*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (m) {
      case WM_ERASEBKGND:
        // Reports the erase as done, because Paint fills the whole client area and erasing first
        // would flicker.
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT rc;
        GetClientRect(w, &rc);
        if (self) self->Paint(dc, rc);
        EndPaint(w, &ps);
        return 0;
      }
      case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN:
      case WM_RBUTTONUP: case WM_MOUSEMOVE: case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN:
      case WM_SYSKEYUP: case WM_CHAR:
        if (self && self->drain_.load()) {
          // Posted unchanged, so mouse coordinates stay relative to the video window, not to the
          // drain window. Returning 0 skips the default handling of the message here.
          PostMessageW(self->drain_.load(), m, wp, lp);
          return 0;
        }
        break;
      case WM_DESTROY:
        // Lets Repaint and the "window" request see that the window is gone, also when the
        // destruction of its parent caused it.
        if (self) self->video_ = nullptr;
        break;
    }
  } catch (...) {
  }
  return DefWindowProcW(w, m, wp, lp);
}

void RaveloRenderer::Paint(HDC dc, const RECT& rc) {
  // Background at the set level, a white window covering the set share of the area.
  long level = std::clamp<long>(RvValue("BackgroundLevel", 30), 0, 100);
  long area = std::clamp<long>(RvValue("ImageArea", 100), 1, 100);
  // A level of 30 gives 30 * 255 / 100 = 76 after integer division.
  int g = int(level * 255 / 100);
  HBRUSH bg = CreateSolidBrush(RGB(g, g, g));
  FillRect(dc, &rc, bg);
  DeleteObject(bg);
  // The root makes the share count by area, not by side length: an area of 25 gives a side of 0.5,
  // so a 320 by 240 client area gets a 160 by 120 white rectangle at offset (80, 60).
  double side = std::sqrt(area / 100.0);
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  int pw = int(w * side), ph = int(h * side);
  RECT pr{rc.left + (w - pw) / 2, rc.top + (h - ph) / 2, 0, 0};
  pr.right = pr.left + pw;
  pr.bottom = pr.top + ph;
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &pr, white);
  DeleteObject(white);
  if (RvValue("OsdEnabled", kTpgTrue) && !RvValue("OsdDisabled", 0)) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 200, 0));
    std::string osd = Fmt("Ravelo test pattern  %ld%% / %ld%%", area, level);
    TextOutA(dc, rc.left + 8, rc.top + 6, osd.c_str(), int(osd.size()));
  }
}

// Called by Dispatch on the pipe thread while a reference is held. The callbacks run on that
// thread, so the pipe answers nothing else until they return. A callback that was not set gives
// "none", and an unmatched request gives "unknown".
std::string RaveloRenderer::HandleControl(const std::string& request) {
  if (request.rfind("connect ", 0) == 0) {
    if (!connCb_) return "none";
    LONG connected = LONG(strtol(request.c_str() + 8, nullptr, 10));
    DWORD t0 = GetTickCount();
    connCb_(connCtx_, connected);
    return "done " + std::to_string(GetTickCount() - t0);
  }
  if (request == "settings") {
    if (!settingsCb_) return "none";
    return std::to_string(static_cast<long long>(settingsCb_(settingsCtx_)));
  }
  if (request.rfind("command ", 0) == 0) {
    if (!commandCb_) return "none";
    // The callback gets a pointer into this local string, which is valid only during the call.
    std::string text = request.substr(8);
    return std::to_string(static_cast<long long>(commandCb_(commandCtx_, text.c_str())));
  }
  if (request.rfind("commandctx ", 0) == 0) {
    // A command with a foreign context, as a confused peer would send it.
    if (!commandCb_) return "none";
    std::string text = request.substr(11);
    return std::to_string(static_cast<long long>(commandCb_(reinterpret_cast<void*>(12345), text.c_str())));
  }
  if (request == "samples")
    return Fmt("%ld %lld %lld %lld", long(samples_), (long long)lastStart_.load(),
               (long long)lastStop_.load(), (long long)lastMediaStart_.load());
  // Gives the FILTER_STATE number: 0 stopped, 1 paused, 2 running.
  if (request == "state") return std::to_string(int(State()));
  if (request == "window") {
    // Copied once, because the window thread can clear video_ between the check and the uses.
    HWND v = video_;
    if (!v) return "none";
    return Fmt("%lld %lld %d %lld", (long long)(INT_PTR)v, (long long)(INT_PTR)GetParent(v),
               IsWindowVisible(v) ? 1 : 0, (long long)GetWindowLongPtrW(v, GWL_STYLE));
  }
  return "unknown";
}

// The one static instance, g_factory, serves every request for the class. Its reference counts are
// constants, since it lives as long as the module and no Release frees it; that is also why
// QueryInterface hands out the pointer without AddRef.
class ClassFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Lets a script make creation fail: "hr:CreateInstance=0x80004005" returns E_FAIL before a
    // renderer is built.
    if (RvValue("hr:CreateInstance", S_OK) != S_OK) return HRESULT(RvValue("hr:CreateInstance", 0));
    RvStartControl();
    auto* r = new (std::nothrow) RaveloRenderer;
    if (!r) return E_OUTOFMEMORY;
    // This reference keeps the object alive during QueryInterface. After the Release, a successful
    // call still leaves the reference that QueryInterface added for the caller.
    r->AddRef();
    HRESULT hr = r->QueryInterface(iid, out);
    r->Release();
    return hr;
  }
  STDMETHODIMP LockServer(WINBOOL) override { return S_OK; }
};

ClassFactory g_factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_RaveloRenderer) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

// The control thread may run inside this module, so it never unloads.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
  return S_FALSE;
}
