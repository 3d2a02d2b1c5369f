/*
 * Implements a video source whose frames contain nothing but zeros, so that the renderer has an
 * input to connect to. The filter owns one output pin. The pin offers a single YV12 format,
 * accepts types of that kind, asks the allocator for one buffer and stamps each frame with the
 * next time slot. CreateDummySourceFilter builds both objects and hands over one reference. Two
 * running time counters are the only state that changes from frame to frame.
 */
#include "SourceFilter.h"

#include <amvideo.h>

#include <algorithm>
#include <new>

static_assert(sizeof(VIDEOINFOHEADER) == 88, "the offered format block is 88 bytes");

namespace {

class TDummySourceFilter : public DsBaseFilter {
 public:
  TDummySourceFilter() : DsBaseFilter(L"dummy", CLSID_DummySource) {}
  // The filter owns the pin given to SetPin and deletes it with itself.
  ~TDummySourceFilter() override { delete pin_; }
  int PinCount() override { return pin_ ? 1 : 0; }
  DsBasePin* Pin(int index) override { return index == 0 ? pin_ : nullptr; }
  void SetPin(TDummyOutputPin* pin) { pin_ = pin; }

 private:
  TDummyOutputPin* pin_ = nullptr;
};

}  // namespace

TDummyOutputPin::TDummyOutputPin(const wchar_t* objectName, HRESULT* result, DsBaseFilter* filter,
                                 const wchar_t* pinName, const wchar_t*)
    : DsSourceStream(filter, filter->FilterLock(), pinName) {
  (void)objectName;
  if (result) *result = S_OK;
}

// Only the kind of the format and the length of its block are checked, not width or height.
HRESULT TDummyOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_FAIL;
  if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_YV12 ||
      mt->formattype != FORMAT_VideoInfo)
    return E_FAIL;
  if (mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat) return E_FAIL;
  return S_OK;
}

HRESULT TDummyOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (!alloc || !request) return E_POINTER;
  DsAutoLock l(filter_->FilterLock());
  request->cBuffers = 1;
  // One frame takes 76800 bytes; the buffer is larger, and an allocator that grants less is
  // refused.
  request->cbBuffer = kBufferSize;
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(request, &actual);
  if (FAILED(hr)) return E_FAIL;
  if (actual.cbBuffer < kBufferSize) return E_FAIL;
  return S_OK;
}

HRESULT TDummyOutputPin::FillBuffer(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONG size = LONG(MediaType().lSampleSize);
  // Never write past the buffer that the allocator actually handed out.
  size = std::min<LONG>(size, sample->GetSize());
  sample->SetActualDataLength(size);
  if (data && size > 0) memset(data, 0, size_t(size));

  // Each frame starts where the last one ended: the first runs from 0 to 417083, the second to
  // 834166.
  REFERENCE_TIME start = FSampleTime;
  FSampleTime += FFrameDuration;
  REFERENCE_TIME stop = FSampleTime;
  sample->SetTime(&start, &stop);

  LONGLONG mstart = FMediaTime;
  FMediaTime += FFrameDuration;
  LONGLONG mstop = FMediaTime;
  sample->SetMediaTime(&mstart, &mstop);

  sample->SetSyncPoint(TRUE);
  return S_OK;
}

HRESULT TDummyOutputPin::GetMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_FAIL;
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_YV12;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = TRUE;
  // The receiver of a media type frees the format block with CoTaskMemFree, so it has to come from
  // this allocator.
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  memset(vih, 0, sizeof *vih);
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = kWidth;
  vih->bmiHeader.biHeight = kHeight;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 12;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'V', '1', '2');
  vih->bmiHeader.biSizeImage = kImageSize;
  vih->rcSource = RECT{0, 0, kWidth, kHeight};
  vih->rcTarget = RECT{0, 0, kWidth, kHeight};
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  mt->pbFormat = reinterpret_cast<BYTE*>(vih);
  mt->lSampleSize = kImageSize;
  return S_OK;
}

IBaseFilter* CreateDummySourceFilter() {
  auto* filter = new (std::nothrow) TDummySourceFilter;
  if (!filter) return nullptr;
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) TDummyOutputPin(L"dummy", &hr, filter, L"output", L"");
  if (!pin) {
    // The filter has no pin yet, so deleting it is enough.
    delete filter;
    return nullptr;
  }
  filter->SetPin(pin);
  filter->AddRef();
  return filter;
}
