#include <gtest/gtest.h>

#include "SourceFilter.h"

#include <amvideo.h>
#include <control.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "raveloClient.h"
#include "testSupport.h"
#include "tpgIntf.h"

using namespace testsupport;

namespace {

// Declared first in each test, so it is destroyed last: the interface pointers declared after it
// are released while COM is still initialized on this thread.
struct Com {
  Com() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~Com() { CoUninitialize(); }
};

// Owns one COM reference and releases it when the scope ends. Assigning to p directly takes over a
// reference that the caller already holds, without another AddRef.
template <class T>
struct Ptr {
  T* p = nullptr;
  ~Ptr() { reset(); }
  void reset() {
    if (p) p->Release();
    // Cleared so that the destructor, which also calls reset, does not release the same reference
    // a second time.
    p = nullptr;
  }
  // Hands out the bare slot for a call to fill. It does not release what is there, so the pointer
  // must be empty at that moment.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

// The stand-in renderer's class object, from the Ravelo.ax beside the tests.
bool RaveloFactory(Ptr<IClassFactory>& factory) {
  // The module handle is not freed here, so the DLL's code stays loaded for the factory and the
  // filters made from it.
  HMODULE ax = LoadLibraryW((ExeDir() + L"Ravelo.ax").c_str());
  auto getClass = ax ? reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
                           GetProcAddress(ax, "DllGetClassObject"))
                     : nullptr;
  // A missing DLL or a missing export leaves getClass null, and the function answers false instead
  // of calling through it.
  return getClass && getClass(CLSID_RaveloRenderer, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK;
}

// The reference that Next adds passes to the caller, who must release it; the tests do so by
// storing it in a Ptr. The result is null when the pins cannot be enumerated or there are none.
IPin* FirstPin(IBaseFilter* f) {
  Ptr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  return e->Next(1, &pin, &got) == S_OK ? pin : nullptr;
}

// An allocator that grants less than it is asked for.
class StingyAllocator : public IMemAllocator {
 public:
  explicit StingyAllocator(long grant) : grant_(grant) {}
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack, so references are not counted and Release must not
  // delete it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override {
    // Kept so that the test can see what the pin asked for, apart from what it was granted.
    asked = *req;
    *actual = *req;
    // Success is reported even though the size is smaller, so the pin can notice the shortfall
    // only by comparing the actual properties with its request.
    actual->cbBuffer = grant_;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked{};

 private:
  long grant_;
};

}  // namespace

TEST(EmptySource, OffersOneSmallYv12Format) {
  Com com;
  Ptr<IBaseFilter> filter;
  filter.p = CreateDummySourceFilter();
  ASSERT_TRUE(filter.p);
  CLSID clsid{};
  filter->GetClassID(&clsid);
  EXPECT_EQ(CLSID_DummySource, clsid);
  Ptr<IPin> pin;
  pin.p = FirstPin(filter);
  ASSERT_TRUE(pin.p);
  LPWSTR id = nullptr;
  ASSERT_EQ(S_OK, pin->QueryId(&id));
  EXPECT_STREQ(L"output", id);
  // QueryId allocates the string with the COM task allocator, and the caller has to free it.
  CoTaskMemFree(id);

  Ptr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, pin->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* mts[2] = {};
  ULONG got = 0;
  // Asking for two types and getting S_FALSE with one shows that the list ends after the first.
  EXPECT_EQ(S_FALSE, types->Next(2, mts, &got));
  ASSERT_EQ(1u, got);
  const AM_MEDIA_TYPE& mt = *mts[0];
  EXPECT_EQ(MEDIATYPE_Video, mt.majortype);
  EXPECT_EQ(MEDIASUBTYPE_YV12, mt.subtype);
  EXPECT_EQ(FORMAT_VideoInfo, mt.formattype);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  // YV12 takes 12 bits per pixel: 256 x 200 x 12 / 8 = 76800 bytes.
  EXPECT_EQ(76800u, mt.lSampleSize);
  // The size of a VIDEOINFOHEADER: 48 bytes of rectangles, rates and frame time, then the 40-byte
  // bitmap header.
  ASSERT_EQ(88u, mt.cbFormat);
  auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(40u, vih->bmiHeader.biSize);
  EXPECT_EQ(256, vih->bmiHeader.biWidth);
  EXPECT_EQ(200, vih->bmiHeader.biHeight);
  EXPECT_EQ(12, vih->bmiHeader.biBitCount);
  EXPECT_EQ(DWORD(MAKEFOURCC('Y', 'V', '1', '2')), vih->bmiHeader.biCompression);
  EXPECT_EQ(76800u, vih->bmiHeader.biSizeImage);
  EXPECT_EQ(200, vih->rcTarget.bottom);
  EXPECT_EQ(0, vih->AvgTimePerFrame);
  // Frees the format block and the structure itself, since the enumerator allocated both. The
  // reference mt and the pointer vih are invalid from here on.
  DsDeleteMediaType(mts[0]);
}

TEST(EmptySource, AcceptsOnlyItsOwnFormat) {
  Com com;
  Ptr<IBaseFilter> filter;
  filter.p = CreateDummySourceFilter();
  Ptr<IPin> ipin;
  ipin.p = FirstPin(filter);
  // CheckMediaType and GetMediaType are called on the concrete pin class, not through IPin. The
  // raw pointer adds no reference; ipin keeps the pin alive.
  auto* pin = static_cast<TDummyOutputPin*>(ipin.p);

  struct Case {
    const char* what;
    GUID major, sub, format;
    ULONG cbFormat;
    HRESULT want;
  } cases[] = {
      {"own format", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 88, S_OK},
      {"larger format block", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 120, S_OK},
      {"NV12", MEDIATYPE_Video, MEDIASUBTYPE_NV12, FORMAT_VideoInfo, 88, E_FAIL},
      {"87-byte format block", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 87, E_FAIL},
      {"audio", MEDIATYPE_Audio, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 88, E_FAIL},
      {"VideoInfo2", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 88, E_FAIL},
  };
  // Large enough for the longest cbFormat in the table. It stays all zero, so the accepted rows
  // also show that the pin does not insist on matching dimensions inside the block.
  BYTE block[120] = {};
  for (const Case& c : cases) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = c.major;
    mt.subtype = c.sub;
    mt.formattype = c.format;
    mt.cbFormat = c.cbFormat;
    mt.pbFormat = block;
    // Each refused row differs from the first one in a single property, so a failure points at the
    // check that went wrong.
    EXPECT_EQ(c.want, pin->CheckMediaType(&mt)) << c.what;
  }
  EXPECT_EQ(E_FAIL, pin->CheckMediaType(nullptr));
  EXPECT_EQ(E_FAIL, pin->GetMediaType(nullptr));
}

TEST(EmptySource, BufferNegotiationWantsOneBufferOf518400Bytes) {
  Com com;
  Ptr<IBaseFilter> filter;
  filter.p = CreateDummySourceFilter();
  Ptr<IPin> ipin;
  ipin.p = FirstPin(filter);
  auto* pin = static_cast<TDummyOutputPin*>(ipin.p);
  ALLOCATOR_PROPERTIES req{};

  // 76800 bytes would hold one frame of the offered format, yet the pin must refuse the grant
  // because it is below the 518400 bytes it asks for.
  StingyAllocator stingy(76800);
  EXPECT_EQ(E_FAIL, pin->DecideBufferSize(&stingy, &req));
  EXPECT_EQ(1, stingy.asked.cBuffers);
  EXPECT_EQ(518400, stingy.asked.cbBuffer);

  // A missing allocator or a missing request gives E_POINTER, unlike the E_FAIL for a grant that
  // is too small.
  EXPECT_EQ(E_POINTER, pin->DecideBufferSize(nullptr, &req));
  EXPECT_EQ(E_POINTER, pin->DecideBufferSize(&stingy, nullptr));

  Ptr<IMemAllocator> real;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMemAllocator, reinterpret_cast<void**>(&real)));
  // Starts from an empty request again, so nothing written during the calls above can influence
  // this one.
  req = ALLOCATOR_PROPERTIES{};
  EXPECT_EQ(S_OK, pin->DecideBufferSize(real, &req));
  ALLOCATOR_PROPERTIES actual{};
  real->GetProperties(&actual);
  EXPECT_EQ(1, actual.cBuffers);
  // Only a lower bound, because an allocator may grant more than it was asked for.
  EXPECT_GE(actual.cbBuffer, 518400);
}

// The real filter graph manager connects the source to the stand-in renderer directly, runs it,
// and the renderer consumes the frames at their time stamps.
TEST(EmptySource, RunsInTheFilterGraphAndStampsEveryFrame) {
  Com com;
  std::wstring dir = MakeTempDir(L"graph");
  std::wstring log = dir + L"ravelo.log";
  // The renderer runs inside this process, so it sees the variables set here. They have to be in
  // place before CreateInstance, since the log is expected to begin with the creation.
  SetEnvironmentVariableW(L"RAVELO_LOG", log.c_str());
  SetEnvironmentVariableW(L"RAVELO_CONTROL", L"1");

  Ptr<IClassFactory> factory;
  ASSERT_TRUE(RaveloFactory(factory));

  {
    // The inner block makes these pointers go away before the log is read; otherwise its last line
    // could not be the Destroy entry.
    Ptr<IBaseFilter> renderer, source;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&renderer)));
    source.p = CreateDummySourceFilter();
    Ptr<IFilterGraph> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                     reinterpret_cast<void**>(&graph)));
    ASSERT_EQ(S_OK, graph->AddFilter(source, L"source"));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer, L"Ravelo"));
    Ptr<IPin> out, in;
    out.p = FirstPin(source);
    in.p = FirstPin(renderer);
    ASSERT_TRUE(out.p && in.p);
    // ConnectDirect puts no converter in between, so the two pins must agree on a type by
    // themselves. The null type leaves the choice to them.
    ASSERT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, in->ConnectionMediaType(&mt));
    EXPECT_EQ(MEDIASUBTYPE_YV12, mt.subtype);
    // Frees only the format block, because the structure itself is on the stack; DsDeleteMediaType
    // would try to free that too.
    DsFreeMediaType(mt);

    Ptr<IMediaControl> control;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    const DWORD ran = GetTickCount();
    ASSERT_EQ(S_OK, control->Run());

    // After n delivered frames the last one started at (n - 1) x 417083 in both time stamps.
    // Read until ten frames came (a busy machine may take long to start the graph's threads).
    std::string samples;
    long n = 0;
    long long start = -1, stop = -1, mstart = -1;
    do {
      Sleep(50);
      samples = ravelo::Request(GetCurrentProcessId(), "samples");
      // The answer holds the frame count, then start and stop of the last sample, then its media
      // start. An empty answer, as from a missing pipe, fails here with the text shown.
      ASSERT_EQ(4, sscanf(samples.c_str(), "%ld %lld %lld %lld", &n, &start, &stop, &mstart)) << samples;
    } while (n < 10 && GetTickCount() - ran < 30000);
    const DWORD elapsed = GetTickCount() - ran;
    EXPECT_GE(n, 10);
    // Paced at 23.976 frames per second: never more frames than their time stamps allow since the
    // run began (a few at most in the buffers); an unpaced source sends thousands.
    EXPECT_LE(n, long(elapsed * 24 / 1000) + 5) << elapsed << " ms";
    // With n = 10 the last frame starts at 9 x 417083 = 3753747 and stops at 4170830, in units of
    // 100 ns.
    EXPECT_EQ((n - 1) * 417083LL, start);
    EXPECT_EQ(n * 417083LL, stop);
    EXPECT_EQ(start, mstart);

    EXPECT_EQ(S_OK, control->Stop());
  }
  // Releasing the graph released both filters.
  auto lines = ravelo::ReadLog(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Create", lines.front());
  // rfind with position 0 can match only at the beginning, so this tests the prefix and leaves the
  // number of samples open.
  EXPECT_EQ(0u, lines.back().rfind("Destroy samples=", 0)) << lines.back();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("JoinFilterGraph Ravelo"));
  EXPECT_TRUE(has("ReceiveConnection YV12 256x200 sample=76800"));
  EXPECT_TRUE(has("Sample 0 417083 media 0 417083 length 76800 sync 1"));
  EXPECT_TRUE(has("Sample 417083 834166 media 417083 834166 length 76800 sync 1"));
  EXPECT_TRUE(has("Run"));
  EXPECT_TRUE(has("Stop"));
  // A null value removes the variable, so that renderers created by later tests do not write to
  // this log.
  SetEnvironmentVariableW(L"RAVELO_LOG", nullptr);
}

// Names that a caller hands the stand-in renderer are read only as far as the memory manager says
// they can be: a text running into a guarded or unreadable page is cut there, a name on such a
// page reads as none, and the guard stays.
TEST(RaveloStandIn, ReadsNamesOnlyWhereTheMemoryManagerSaysTheyAreReadable) {
  Com com;
  std::wstring log = MakeTempDir(L"raveloNames") + L"ravelo.log";
  SetEnvironmentVariableW(L"RAVELO_LOG", log.c_str());
  Ptr<IClassFactory> factory;
  ASSERT_TRUE(RaveloFactory(factory));
  Ptr<IBaseFilter> renderer;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&renderer)));
  Ptr<IRaveloCommand> command;
  Ptr<IRaveloInfo> info;
  ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IRaveloCommand, reinterpret_cast<void**>(&command)));
  ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IRaveloInfo, reinterpret_cast<void**>(&info)));

  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 3 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_TRUE(base);
  // Without a zero byte anywhere in the three pages, only the page protection can end a text.
  memset(base, 'x', 3 * page);
  memcpy(base + page - 11, "TpgSetGamma", 11);  // no terminator before the page ends
  DWORD old;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_READWRITE | PAGE_GUARD, &old));
  // The layout is now a readable page, a guarded one and one without access, and each call below
  // starts in a different page.
  ASSERT_TRUE(VirtualProtect(base + 2 * page, page, PAGE_NOACCESS, &old));

  EXPECT_EQ(S_OK, command->SetInt(base + page - 11, 3));
  // The name starts on the guarded page, so it counts as none, but the command still succeeds and
  // is logged as <null>.
  EXPECT_EQ(S_OK, command->SetBool(base + page, 1));
  LONG value = 0;
  // A query cannot do without its name, so here the unreadable pointer is an error.
  EXPECT_EQ(E_INVALIDARG, info->GetInt(base + 2 * page, &value));
  MEMORY_BASIC_INFORMATION mbi{};
  VirtualQuery(base + page, &mbi, sizeof mbi);
  // The first access to a guard page removes its guard, so a flag that is still set proves that
  // nobody touched the page.
  EXPECT_TRUE(mbi.Protect & PAGE_GUARD);  // still guarded
  renderer.reset();
  command.reset();
  info.reset();
  VirtualFree(base, 0, MEM_RELEASE);

  auto lines = ravelo::ReadLog(log);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  // The name was cut exactly at the page end, after its 11 characters, with none of the filling
  // behind it.
  EXPECT_TRUE(has("SetInt TpgSetGamma 3"));
  EXPECT_TRUE(has("SetBool <null> 1"));
  SetEnvironmentVariableW(L"RAVELO_LOG", nullptr);
}
