// Small DirectShow base classes: a filter that owns its pins, an output pin that negotiates an
// allocator, a pushing source pin with a worker thread, an input pin, and the two enumerators.
// The graph manager (quartz) drives them through the public DirectShow interfaces only.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <string>

// AM_MEDIA_TYPE helpers; the format block is CoTaskMem memory as the interfaces demand.
void DsFreeMediaType(AM_MEDIA_TYPE& mt);
HRESULT DsCopyMediaType(AM_MEDIA_TYPE& dst, const AM_MEDIA_TYPE& src);
AM_MEDIA_TYPE* DsCreateMediaType(const AM_MEDIA_TYPE& src);  // CoTaskMemAlloc'd copy or nullptr
void DsDeleteMediaType(AM_MEDIA_TYPE* mt);

class DsCritSec {
 public:
  DsCritSec() { InitializeCriticalSection(&cs_); }
  ~DsCritSec() { DeleteCriticalSection(&cs_); }
  DsCritSec(const DsCritSec&) = delete;
  DsCritSec& operator=(const DsCritSec&) = delete;
  void Lock() { EnterCriticalSection(&cs_); }
  void Unlock() { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

class DsAutoLock {
 public:
  explicit DsAutoLock(DsCritSec& cs) : cs_(cs) { cs_.Lock(); }
  ~DsAutoLock() { cs_.Unlock(); }
  DsAutoLock(const DsAutoLock&) = delete;
  DsAutoLock& operator=(const DsAutoLock&) = delete;

 private:
  DsCritSec& cs_;
};

class DsBasePin;

// Pins live as long as their filter: they forward their reference counts to it.
class DsBaseFilter : public IBaseFilter {
 public:
  DsBaseFilter(const wchar_t* objectName, const CLSID& clsid);
  virtual ~DsBaseFilter();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // A reference only while the object is not already being destroyed.
  bool TryAddRef();

  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

  STDMETHODIMP EnumPins(IEnumPins** out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  virtual int PinCount() = 0;
  virtual DsBasePin* Pin(int index) = 0;

  DsCritSec& FilterLock() { return lock_; }
  FILTER_STATE State() const { return state_; }
  REFERENCE_TIME StartTime() const { return start_; }
  // The graph's clock, AddRef'd, or nullptr.
  IReferenceClock* Clock();
  // Reports an event to the graph manager (EC_ERRORABORT, EC_COMPLETE...).
  void NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2);
  const std::wstring& ObjectName() const { return objectName_; }

 protected:
  // Further interfaces of a derived filter; the default knows none.
  virtual HRESULT QueryOther(REFIID iid, void** out);

  DsCritSec lock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  REFERENCE_TIME start_ = 0;

 private:
  std::atomic<long> refs_{0};
  std::wstring objectName_;
  CLSID clsid_;
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds us
  IMediaEventSink* sink_ = nullptr;  // not counted for the same reason
  std::wstring graphName_;
};

class DsBasePin : public IPin {
 public:
  DsBasePin(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name, PIN_DIRECTION dir);
  virtual ~DsBasePin();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // What the pin accepts and offers.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // The position-th offered type; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaTypeAt(int position, AM_MEDIA_TYPE* mt);
  // Connection life cycle: the other pin is known, the type is set.
  virtual HRESULT CompleteConnect(IPin* receiver) { return S_OK; }
  virtual void BreakConnect() {}
  // The filter leaves or enters the stopped state.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT RunAt(REFERENCE_TIME start) { return S_OK; }

  bool IsConnected() const { return connected_ != nullptr; }
  IPin* ConnectedPin() const { return connected_; }
  const AM_MEDIA_TYPE& MediaType() const { return mt_; }
  DsBaseFilter* Filter() const { return filter_; }
  const std::wstring& Name() const { return name_; }

 protected:
  HRESULT AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE& mt);
  HRESULT TryTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);

  DsBaseFilter* filter_;
  DsCritSec& lock_;
  std::wstring name_;
  PIN_DIRECTION dir_;
  IPin* connected_ = nullptr;
  AM_MEDIA_TYPE mt_{};
};

class DsOutputPin : public DsBasePin {
 public:
  DsOutputPin(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name);
  ~DsOutputPin() override;

  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;

  // Sets the allocator's buffer count and size for the agreed type.
  virtual HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) = 0;

  HRESULT CompleteConnect(IPin* receiver) override;
  void BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  IMemAllocator* Allocator() const { return alloc_; }

 protected:
  HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** out);

  IMemInputPin* input_ = nullptr;
  IMemAllocator* alloc_ = nullptr;
};

// A pushing output pin: while the filter is paused or running, a worker thread takes a buffer
// from the allocator, lets the pin fill it and delivers it downstream.
class DsSourceStream : public DsOutputPin {
 public:
  DsSourceStream(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name);
  ~DsSourceStream() override;

  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // The single offered type.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE* mt) = 0;

  HRESULT GetMediaTypeAt(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  static DWORD WINAPI ThreadProc(void* self);
  void DoBufferProcessingLoop();

  HANDLE thread_ = nullptr;
  std::atomic<bool> stopping_{false};
};

class DsInputPin : public DsBasePin, public IMemInputPin {
 public:
  DsInputPin(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name);
  ~DsInputPin() override;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  STDMETHODIMP GetAllocator(IMemAllocator** out) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* alloc, WINBOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* done) override;
  STDMETHODIMP ReceiveCanBlock() override;

  void BreakConnect() override;
  bool Flushing() const { return flushing_; }

 protected:
  IMemAllocator* alloc_ = nullptr;
  std::atomic<bool> flushing_{false};
};

// A counted COM reference. Attach takes over a reference that a call handed out.
template <class T>
class DsPtr {
 public:
  DsPtr() = default;
  DsPtr(const DsPtr&) = delete;
  DsPtr& operator=(const DsPtr&) = delete;
  ~DsPtr() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  T** operator&() {
    Reset();
    return &p_;
  }
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }

 private:
  T* p_ = nullptr;
};
