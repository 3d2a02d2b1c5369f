/*
 * Base code for DirectShow filters: media type ownership, enumerators, the filter's state changes
 * and the connecting and streaming of pins. Connect on an output pin tries media types until the
 * receiver takes one, and CompleteConnect then settles the allocator. Leaving the stopped state
 * activates the connected pins; a source stream then runs a worker that fills samples and delivers
 * them downstream until Inactive ends it. Connections change only while the filter is stopped.
 * Derived classes supply the pins, the accepted types, the buffer sizes and the sample contents.
 */
#include "dsBase.h"

#include <evcode.h>

#include <algorithm>
#include <new>
#include <vector>

// --- media types ----------------------------------------------------------------------------

void DsFreeMediaType(AM_MEDIA_TYPE& mt) {
  // Frees what the structure points to, not the structure itself. The cleared pointers make a
  // second call harmless.
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (mt.pUnk) mt.pUnk->Release();
  mt.pUnk = nullptr;
}

// Overwrites dst without freeing it, so a caller that reuses a structure must call DsFreeMediaType
// first, as the pins do with mt_.
HRESULT DsCopyMediaType(AM_MEDIA_TYPE& dst, const AM_MEDIA_TYPE& src) {
  dst = src;
  // The structure copy brought along src's pointer; it is cleared so that the two never own the
  // same format block.
  dst.pbFormat = nullptr;
  if (src.cbFormat && src.pbFormat) {
    dst.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
    if (!dst.pbFormat) {
      dst.cbFormat = 0;
      // No reference was taken yet, so keeping the copied pointer would let a later free release
      // src's reference.
      dst.pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    memcpy(dst.pbFormat, src.pbFormat, src.cbFormat);
  } else {
    dst.cbFormat = 0;
  }
  if (dst.pUnk) dst.pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* DsCreateMediaType(const AM_MEDIA_TYPE& src) {
  // COM task memory, because whoever receives the type from an enumerator frees it with
  // CoTaskMemFree.
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(DsCopyMediaType(*mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

void DsDeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  DsFreeMediaType(*mt);
  CoTaskMemFree(mt);
}

// GUID_NULL in a field of the partial type is a wildcard, and a null partial type matches
// everything.
static bool Matches(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE* partial) {
  if (!partial) return true;
  if (partial->majortype != GUID_NULL && partial->majortype != mt.majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != mt.subtype) return false;
  if (partial->formattype != GUID_NULL && partial->formattype != mt.formattype) return false;
  return true;
}

static bool FullySpecified(const AM_MEDIA_TYPE* mt) {
  return mt && mt->majortype != GUID_NULL && mt->subtype != GUID_NULL &&
         mt->formattype != GUID_NULL;
}

// --- enumerators ----------------------------------------------------------------------------

namespace {

// Reference counting and QueryInterface of a small COM object that has one interface.
template <class I>
class DsSimpleUnknown : public I {
 public:
  // Virtual because Release deletes through this class, and the enumerators' destructors must run
  // to give back the filter or pin.
  virtual ~DsSimpleUnknown() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == __uuidof(I)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

 private:
  // Starts at zero, so whoever creates the object must call AddRef before handing it out.
  std::atomic<ULONG> refs_{0};
};

class EnumPins : public DsSimpleUnknown<IEnumPins> {
 public:
  // The reference keeps the filter alive for as long as a client holds the enumerator.
  EnumPins(DsBaseFilter* filter, ULONG pos) : filter_(filter), pos_(pos) { filter_->AddRef(); }
  virtual ~EnumPins() { filter_->Release(); }
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    // The pin count is read on each round. With two pins, Next(3) yields both, sets fetched to 2
    // and returns S_FALSE.
    while (n < count && pos_ < ULONG(filter_->PinCount())) {
      IPin* p = filter_->Pin(int(pos_++));
      p->AddRef();
      pins[n++] = p;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    ULONG total = ULONG(filter_->PinCount());
    if (pos_ + count > total) {
      pos_ = total;
      return S_FALSE;
    }
    pos_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  // The copy starts at the same position and takes its own reference on the filter, so the two
  // enumerators then move independently.
  STDMETHODIMP Clone(IEnumPins** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) EnumPins(filter_, pos_);
    if (!*out) return E_OUTOFMEMORY;
    (*out)->AddRef();
    return S_OK;
  }

 private:
  DsBaseFilter* filter_;
  ULONG pos_;
};

class EnumMediaTypes : public DsSimpleUnknown<IEnumMediaTypes> {
 public:
  EnumMediaTypes(DsBasePin* pin, ULONG pos) : pin_(pin), pos_(pos) { pin_->AddRef(); }
  virtual ~EnumMediaTypes() { pin_->Release(); }
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count) {
      AM_MEDIA_TYPE mt{};
      // The test is for S_OK, not SUCCEEDED: VFW_S_NO_MORE_ITEMS is a success code and would
      // otherwise keep the loop going past the last type.
      if (pin_->GetMediaTypeAt(int(pos_), &mt) != S_OK) {
        DsFreeMediaType(mt);
        break;
      }
      ++pos_;
      // The caller receives a heap copy that it must free; the local one gives up its format block
      // and reference at once.
      AM_MEDIA_TYPE* copy = DsCreateMediaType(mt);
      DsFreeMediaType(mt);
      if (!copy) break;
      types[n++] = copy;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // The pin does not tell how many types it has, so each position is asked for and its type
    // thrown away.
    while (count--) {
      AM_MEDIA_TYPE mt{};
      HRESULT hr = pin_->GetMediaTypeAt(int(pos_), &mt);
      DsFreeMediaType(mt);
      if (hr != S_OK) return S_FALSE;
      ++pos_;
    }
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) EnumMediaTypes(pin_, pos_);
    if (!*out) return E_OUTOFMEMORY;
    (*out)->AddRef();
    return S_OK;
  }

 private:
  DsBasePin* pin_;
  ULONG pos_;
};

}  // namespace

// --- filter ---------------------------------------------------------------------------------

DsBaseFilter::DsBaseFilter(const wchar_t* objectName, const CLSID& clsid)
    : objectName_(objectName ? objectName : L""), clsid_(clsid) {}

DsBaseFilter::~DsBaseFilter() {
  // The clock is the one counted pointer here; the graph and its sink are held uncounted.
  if (clock_) clock_->Release();
}

STDMETHODIMP DsBaseFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
      iid == IID_IBaseFilter) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  return QueryOther(iid, out);
}

// The hook for further interfaces of derived filters. An override must also clear the out pointer
// when it refuses.
HRESULT DsBaseFilter::QueryOther(REFIID, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DsBaseFilter::AddRef() {
  return ULONG(++refs_);
}

// Takes a reference only while another one still exists. A failed exchange reloads n, so the loop
// tests the fresh count: 1 becomes 2, but 0 returns false, because the object is already on its
// way to deletion.
bool DsBaseFilter::TryAddRef() {
  long n = refs_.load();
  while (n > 0)
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

STDMETHODIMP_(ULONG) DsBaseFilter::Release() {
  // The count is kept in a local because refs_ is gone once the object deletes itself.
  long n = --refs_;
  if (n == 0) delete this;
  return ULONG(n);
}

STDMETHODIMP DsBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP DsBaseFilter::Stop() {
  DsAutoLock l(lock_);
  HRESULT result = S_OK;
  if (state_ != State_Stopped) {
    for (int i = 0; i < PinCount(); ++i) {
      DsBasePin* p = Pin(i);
      if (!p->IsConnected()) continue;
      HRESULT hr = p->Inactive();
      // One failing pin does not keep the others from being stopped. The first error is returned,
      // yet the filter ends up stopped either way.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  state_ = State_Stopped;
  return result;
}

STDMETHODIMP DsBaseFilter::Pause() {
  DsAutoLock l(lock_);
  // Pins are activated only when coming from the stopped state; pausing a running filter merely
  // changes the state.
  if (state_ == State_Stopped) {
    for (int i = 0; i < PinCount(); ++i) {
      DsBasePin* p = Pin(i);
      if (!p->IsConnected()) continue;
      HRESULT hr = p->Active();
      if (FAILED(hr)) return hr;
    }
  }
  state_ = State_Paused;
  return S_OK;
}

STDMETHODIMP DsBaseFilter::Run(REFERENCE_TIME start) {
  DsAutoLock l(lock_);
  start_ = start;
  if (state_ == State_Stopped) {
    // Pins must be active before they are told to run, so a stopped filter goes through Pause
    // first. Pause takes lock_ again on the same thread, so the lock has to be re-entrant.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (state_ != State_Running) {
    for (int i = 0; i < PinCount(); ++i) {
      DsBasePin* p = Pin(i);
      if (!p->IsConnected()) continue;
      HRESULT hr = p->RunAt(start);
      if (FAILED(hr)) return hr;
    }
  }
  state_ = State_Running;
  return S_OK;
}

STDMETHODIMP DsBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

STDMETHODIMP DsBaseFilter::SetSyncSource(IReferenceClock* clock) {
  DsAutoLock l(lock_);
  // AddRef comes before Release, so setting the same clock again cannot drop its last reference.
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}

STDMETHODIMP DsBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  DsAutoLock l(lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

// Returns a counted reference that the caller must release, or null when no clock is set.
IReferenceClock* DsBaseFilter::Clock() {
  IReferenceClock* c = nullptr;
  GetSyncSource(&c);
  return c;
}

// Inside this method the plain name means the method itself, hence the :: in front of the class.
// The AddRef turns the new object's count of zero into the caller's reference.
STDMETHODIMP DsBaseFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) ::EnumPins(this, 0);
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}

STDMETHODIMP DsBaseFilter::FindPin(LPCWSTR id, IPin** out) {
  if (!out || !id) return E_POINTER;
  for (int i = 0; i < PinCount(); ++i) {
    // The pin's name doubles as its id, matching what QueryId returns. Of two pins with the same
    // name only the first can be found.
    if (Pin(i)->Name() == id) {
      *out = Pin(i);
      (*out)->AddRef();
      return S_OK;
    }
  }
  *out = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP DsBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  DsAutoLock l(lock_);
  // Leaves room for the terminator; a longer name is cut, not refused.
  size_t n = std::min<size_t>(graphName_.size(), MAX_FILTER_NAME - 1);
  memcpy(info->achName, graphName_.data(), n * sizeof(wchar_t));
  info->achName[n] = 0;
  info->pGraph = graph_;
  // The reference belongs to the caller, who must release pGraph.
  if (graph_) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP DsBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  DsAutoLock l(lock_);
  graph_ = graph;
  graphName_ = name ? name : L"";
  // Cleared first, so that leaving the graph, or joining one without an event sink, keeps no
  // pointer from before.
  sink_ = nullptr;
  if (graph) {
    // Held uncounted like the graph itself, which outlives our membership.
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink_))))
      sink_->Release();
  }
  return S_OK;
}

STDMETHODIMP DsBaseFilter::QueryVendorInfo(LPWSTR*) {
  return E_NOTIMPL;
}

void DsBaseFilter::NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2) {
  // Takes no lock on purpose to note: a streaming worker calls this while Stop may hold the
  // filter's lock and wait for that worker to end. Without a sink the event is dropped.
  IMediaEventSink* sink = sink_;
  if (sink) sink->Notify(code, p1, p2);
}

// --- pins -----------------------------------------------------------------------------------

DsBasePin::DsBasePin(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name, PIN_DIRECTION dir)
    : filter_(filter), lock_(lock), name_(name ? name : L""), dir_(dir) {}

DsBasePin::~DsBasePin() {
  if (connected_) connected_->Release();
  DsFreeMediaType(mt_);
}

STDMETHODIMP DsBasePin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// A pin offers no types unless a derived class overrides this, so Connect then depends on the
// receiver's types or on a full type from the caller.
HRESULT DsBasePin::GetMediaTypeAt(int, AM_MEDIA_TYPE*) {
  return VFW_S_NO_MORE_ITEMS;
}

// Expects the lock to be held and the pin to be unconnected; Connect checks both conditions. After
// a failure the pin is unconnected again, ready for the next type.
HRESULT DsBasePin::AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE& mt) {
  // CheckMediaType accepts with S_OK only; S_FALSE is a refusal although it is a success code.
  if (CheckMediaType(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  DsFreeMediaType(mt_);
  HRESULT hr = DsCopyMediaType(mt_, mt);
  if (FAILED(hr)) return hr;
  // Set before the receiver is asked, because it may query this pin for its peer or media type
  // from within ReceiveConnection.
  connected_ = receiver;
  connected_->AddRef();
  hr = receiver->ReceiveConnection(this, &mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receiver);
    if (SUCCEEDED(hr)) return S_OK;
    // The receiver has already accepted and would otherwise stay connected to a pin that has let
    // it go.
    receiver->Disconnect();
  }
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  DsFreeMediaType(mt_);
  mt_ = AM_MEDIA_TYPE{};
  return FAILED(hr) ? hr : E_FAIL;
}

// Returns S_OK at the first type that connects, otherwise the error of the last one tried. An
// empty list gives VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT DsBasePin::TryTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  // Bounded: a peer's enumerator is not trusted to end.
  for (int guard = 0; guard < 256 && types->Next(1, &mt, &got) == S_OK && got == 1; ++guard) {
    // A type outside the caller's partial type is passed over without asking the receiver.
    HRESULT hr = Matches(*mt, partial) ? AttemptConnection(receiver, *mt) : VFW_E_TYPE_NOT_ACCEPTED;
    DsDeleteMediaType(mt);
    mt = nullptr;
    if (SUCCEEDED(hr)) return S_OK;
    last = hr;
  }
  return last;
}

STDMETHODIMP DsBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
  if (!receiver) return E_POINTER;
  // Exceptions must not cross a COM interface, so they become an error code.
  try {
    DsAutoLock l(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    // A type with all three GUIDs set is tried alone, and its failure is final.
    if (FullySpecified(mt)) return AttemptConnection(receiver, *mt);
    HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
    IEnumMediaTypes* e = nullptr;
    // This pin's own types come first and the receiver's second. If both lists fail, the error
    // from the first is returned.
    if (SUCCEEDED(EnumMediaTypes(&e)) && e) {
      hr = TryTypes(receiver, mt, e);
      e->Release();
      if (SUCCEEDED(hr)) return hr;
    }
    e = nullptr;
    if (SUCCEEDED(receiver->EnumMediaTypes(&e)) && e) {
      HRESULT hr2 = TryTypes(receiver, mt, e);
      e->Release();
      if (SUCCEEDED(hr2)) return hr2;
    }
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDMETHODIMP DsBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  DsAutoLock l(lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION other;
  // Two pins of the same direction cannot connect, and a connector that cannot tell its direction
  // is refused as well.
  if (FAILED(connector->QueryDirection(&other)) || other == dir_) return VFW_E_INVALID_DIRECTION;
  if (CheckMediaType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  DsFreeMediaType(mt_);
  HRESULT hr = DsCopyMediaType(mt_, *mt);
  if (FAILED(hr)) return hr;
  connected_ = connector;
  connected_->AddRef();
  hr = CompleteConnect(connector);
  // Undone here in full, since the connector only sees the error and does not call Disconnect on a
  // receiver that refused.
  if (FAILED(hr)) {
    BreakConnect();
    connected_->Release();
    connected_ = nullptr;
    DsFreeMediaType(mt_);
    mt_ = AM_MEDIA_TYPE{};
  }
  return hr;
}

STDMETHODIMP DsBasePin::Disconnect() {
  DsAutoLock l(lock_);
  // Refused while the filter is paused or running, because streaming still uses the peer and the
  // allocator.
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Disconnecting an unconnected pin is no error; S_FALSE only says that nothing was done.
  if (!connected_) return S_FALSE;
  // The derived class drops its transport before the peer's reference goes.
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  DsFreeMediaType(mt_);
  mt_ = AM_MEDIA_TYPE{};
  return S_OK;
}

// The caller gets a counted reference to release, or null together with VFW_E_NOT_CONNECTED.
STDMETHODIMP DsBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  DsAutoLock l(lock_);
  *pin = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

STDMETHODIMP DsBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  DsAutoLock l(lock_);
  // The structure is zeroed for an unconnected pin, so a caller that frees it regardless does no
  // harm.
  if (!connected_) {
    *mt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return DsCopyMediaType(*mt, mt_);
}

STDMETHODIMP DsBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  // The caller must release pFilter.
  filter_->AddRef();
  info->dir = dir_;
  size_t n = std::min<size_t>(name_.size(), MAX_PIN_NAME - 1);
  memcpy(info->achName, name_.data(), n * sizeof(wchar_t));
  info->achName[n] = 0;
  return S_OK;
}

STDMETHODIMP DsBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

STDMETHODIMP DsBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  // The extra character is the terminator: with two-byte characters, a name of three letters takes
  // 8 bytes. The caller frees the block with CoTaskMemFree.
  size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  memcpy(*id, name_.c_str(), bytes);
  return S_OK;
}

STDMETHODIMP DsBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Whatever is not S_OK becomes S_FALSE, errors from CheckMediaType included.
  return CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP DsBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) ::EnumMediaTypes(this, 0);
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}

STDMETHODIMP DsBasePin::QueryInternalConnections(IPin**, ULONG*) {
  // To the graph, E_NOTIMPL means that each input pin connects to each output pin.
  return E_NOTIMPL;
}

STDMETHODIMP DsBasePin::EndOfStream() {
  // Stream calls travel downstream, so only an input pin may be given one; the flush calls below
  // follow the same rule.
  return dir_ == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP DsBasePin::BeginFlush() {
  return dir_ == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP DsBasePin::EndFlush() {
  return dir_ == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP DsBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
  return S_OK;
}

// --- output pin -----------------------------------------------------------------------------

DsOutputPin::DsOutputPin(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name)
    : DsBasePin(filter, lock, name, PINDIR_OUTPUT) {}

DsOutputPin::~DsOutputPin() {
  // Needed here because a virtual call from the base destructor would no longer reach this class,
  // and the allocator and the transport would keep their references.
  BreakConnect();
}

STDMETHODIMP DsOutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) {
  // An output pin starts connections through Connect and does not accept them.
  return E_UNEXPECTED;
}

HRESULT DsOutputPin::CompleteConnect(IPin* receiver) {
  IMemInputPin* input = nullptr;
  HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr) || !input) return VFW_E_NO_TRANSPORT;
  IMemAllocator* alloc = nullptr;
  hr = DecideAllocator(input, &alloc);
  if (FAILED(hr)) {
    input->Release();
    return hr;
  }
  // Stored only once both are settled, so after a failure BreakConnect finds nothing to release.
  // Both references now belong to the pin.
  input_ = input;
  alloc_ = alloc;
  return S_OK;
}

HRESULT DsOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** out) {
  *out = nullptr;
  ALLOCATOR_PROPERTIES req{};
  input->GetAllocatorRequirements(&req);  // E_NOTIMPL leaves the zeros
  // An alignment of zero is not usable for an allocator; 1 means no constraint.
  if (req.cbAlign == 0) req.cbAlign = 1;

  // The downstream allocator first, then one of our own.
  IMemAllocator* alloc = nullptr;
  HRESULT hr = input->GetAllocator(&alloc);
  if (SUCCEEDED(hr) && alloc) {
    // A copy, because DecideBufferSize may change the values and the second attempt must start
    // from the original request.
    ALLOCATOR_PROPERTIES r = req;
    hr = DecideBufferSize(alloc, &r);
    // FALSE tells the receiver that the samples are not read-only.
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(alloc, FALSE);
    if (SUCCEEDED(hr)) {
      *out = alloc;
      return S_OK;
    }
    alloc->Release();
    alloc = nullptr;
  }
  // Reached when the receiver offers no allocator, or when its allocator or the receiver itself
  // refused. The replacement passes the same two steps, and a failure there ends the attempt.
  hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                        reinterpret_cast<void**>(&alloc));
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES r = req;
  hr = DecideBufferSize(alloc, &r);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(alloc, FALSE);
  if (FAILED(hr)) {
    alloc->Release();
    return hr;
  }
  *out = alloc;
  return S_OK;
}

void DsOutputPin::BreakConnect() {
  if (alloc_) {
    // Decommitting before the release wakes a thread that still waits for a buffer.
    alloc_->Decommit();
    alloc_->Release();
    alloc_ = nullptr;
  }
  if (input_) {
    input_->Release();
    input_ = nullptr;
  }
}

HRESULT DsOutputPin::Active() {
  if (!alloc_) return VFW_E_NO_ALLOCATOR;
  // Until the allocator is committed, GetDeliveryBuffer gets no buffers from it.
  return alloc_->Commit();
}

HRESULT DsOutputPin::Inactive() {
  if (!alloc_) return VFW_E_NO_ALLOCATOR;
  return alloc_->Decommit();
}

HRESULT DsOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
  // The call below waits until a buffer is free and fails once the allocator is decommitted, which
  // is how a waiting worker learns of a stop.
  if (!alloc_) return VFW_E_NO_ALLOCATOR;
  return alloc_->GetBuffer(sample, nullptr, nullptr, 0);
}

HRESULT DsOutputPin::Deliver(IMediaSample* sample) {
  if (!input_) return VFW_E_NOT_CONNECTED;
  return input_->Receive(sample);
}

HRESULT DsOutputPin::DeliverEndOfStream() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  // End of stream goes through the peer's IPin, not through the transport that carries the
  // samples.
  return connected_->EndOfStream();
}

// --- source stream --------------------------------------------------------------------------

DsSourceStream::DsSourceStream(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name)
    : DsOutputPin(filter, lock, name) {}

DsSourceStream::~DsSourceStream() {
  // In a destructor this resolves to the Inactive of this class. It runs before the base
  // destructor releases the allocator the worker draws from.
  Inactive();
}

HRESULT DsSourceStream::GetMediaTypeAt(int position, AM_MEDIA_TYPE* mt) {
  if (position < 0) return E_INVALIDARG;
  // The stream has exactly one type, at position 0.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(mt);
}

HRESULT DsSourceStream::Active() {
  // A second call must not start a second worker.
  if (thread_) return S_OK;
  // The allocator is committed before the thread exists; otherwise the first request for a buffer
  // would fail and end the loop at once.
  HRESULT hr = DsOutputPin::Active();
  if (FAILED(hr)) return hr;
  // The previous Inactive left the flag set, so it must be cleared before the new worker reads it.
  stopping_ = false;
  thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  return thread_ ? S_OK : E_FAIL;
}

HRESULT DsSourceStream::Inactive() {
  // The order matters: the flag first, so that the woken worker sees it, then the decommit, then
  // the wait. Without the decommit, a worker waiting for a buffer would never end and neither
  // would the wait.
  stopping_ = true;
  // Decommitting wakes a worker that waits for a free buffer.
  HRESULT hr = alloc_ ? DsOutputPin::Inactive() : S_OK;
  if (thread_) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  return hr;
}

DWORD WINAPI DsSourceStream::ThreadProc(void* self) {
  HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // An exception that left the thread function would end the whole process.
  try {
    static_cast<DsSourceStream*>(self)->DoBufferProcessingLoop();
  } catch (...) {
    // A streaming failure ends the stream; the graph learns of it below.
  }
  // Only a successful CoInitializeEx may be balanced by CoUninitialize.
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

void DsSourceStream::DoBufferProcessingLoop() {
  while (!stopping_) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample);
    if (FAILED(hr) || !sample) break;  // decommitted: the filter stops
    hr = FillBuffer(sample);
    // Only a sample filled with S_OK is delivered; any other result skips delivery and is judged
    // below.
    if (hr == S_OK) hr = Deliver(sample);
    // Released on every path, or the allocator would run out of buffers.
    sample->Release();
    // Tested before the result, so that a refusal caused by stopping is not reported as a
    // streaming error.
    if (stopping_) break;
    // S_FALSE comes from FillBuffer at the end of the data or from a receiver that wants no more
    // samples. Both end the stream in the regular way.
    if (hr == S_FALSE) {
      DeliverEndOfStream();
      break;
    }
    if (FAILED(hr)) {
      // Downstream refused while we were not told to stop: tell the graph.
      filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
      break;
    }
  }
}

// --- input pin ------------------------------------------------------------------------------

DsInputPin::DsInputPin(DsBaseFilter* filter, DsCritSec& lock, const wchar_t* name)
    : DsBasePin(filter, lock, name, PINDIR_INPUT) {}

DsInputPin::~DsInputPin() {
  if (alloc_) alloc_->Release();
}

STDMETHODIMP DsInputPin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // The pin has two interfaces with separate method tables, so the cast picks the matching one.
  // Everything else goes to the base class.
  if (iid == IID_IMemInputPin) {
    *out = static_cast<IMemInputPin*>(this);
    AddRef();
    return S_OK;
  }
  return DsBasePin::QueryInterface(iid, out);
}

STDMETHODIMP DsInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) {
  // An input pin waits for ReceiveConnection; the output side starts the connection.
  return E_UNEXPECTED;
}

STDMETHODIMP DsInputPin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

STDMETHODIMP DsInputPin::EndFlush() {
  flushing_ = false;
  return S_OK;
}

STDMETHODIMP DsInputPin::GetAllocator(IMemAllocator** out) {
  if (!out) return E_POINTER;
  DsAutoLock l(lock_);
  // Created on the first request and then kept, so repeated calls return the same allocator until
  // NotifyAllocator replaces it.
  if (!alloc_) {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, reinterpret_cast<void**>(&alloc_));
    if (FAILED(hr)) {
      alloc_ = nullptr;
      *out = nullptr;
      return hr;
    }
  }
  *out = alloc_;
  alloc_->AddRef();
  return S_OK;
}

STDMETHODIMP DsInputPin::NotifyAllocator(IMemAllocator* alloc, WINBOOL) {
  if (!alloc) return E_POINTER;
  DsAutoLock l(lock_);
  // AddRef comes first because the output pin often hands back the very allocator it got from
  // GetAllocator, and releasing it first could destroy it.
  alloc->AddRef();
  if (alloc_) alloc_->Release();
  alloc_ = alloc;
  return S_OK;
}

STDMETHODIMP DsInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  // No special wishes; DecideAllocator then works with zeros and an alignment of 1.
  return E_NOTIMPL;
}

STDMETHODIMP DsInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* done) {
  if (!samples || !done) return E_POINTER;
  *done = 0;
  HRESULT hr = S_OK;
  for (long i = 0; i < count; ++i) {
    hr = Receive(samples[i]);
    // Stops at the first sample not taken with S_OK, and done counts those before it. If the third
    // of five is refused, done is 2 and the result is the third one's.
    if (hr != S_OK) break;
    ++*done;
  }
  return hr;
}

STDMETHODIMP DsInputPin::ReceiveCanBlock() {
  // S_OK means that Receive may block; S_FALSE would promise that it does not.
  return S_OK;
}

void DsInputPin::BreakConnect() {
  if (alloc_) {
    // The allocator belongs to one connection; dropping it makes the next one negotiate afresh.
    alloc_->Release();
    alloc_ = nullptr;
  }
}
