// The empty video source that feeds the renderer: one output pin, a single small YV12 format,
// zero-filled frames at 23.976 per second while the graph runs. Created in-process, never
// registered with COM.
#pragma once
#include "dsBase.h"

inline constexpr CLSID CLSID_DummySource = {
    0x89825C17, 0x5998, 0x41A4, {0x8C, 0x9E, 0xDA, 0x5F, 0xE2, 0xC1, 0xD2, 0x69}};

class TDummyOutputPin : public DsSourceStream {
 public:
  // The last argument is accepted for the shape of the base constructor and not used.
  TDummyOutputPin(const wchar_t* objectName, HRESULT* result, DsBaseFilter* filter,
                  const wchar_t* pinName, const wchar_t* unused);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE* mt) override;

  static constexpr LONG kWidth = 256, kHeight = 200;
  static constexpr LONG kImageSize = kWidth * kHeight * 12 / 8;  // 76800
  static constexpr LONG kBufferSize = 518400;
  static constexpr LONGLONG kFrameDuration = 417083;  // 1001/24000 s in 100 ns units

 private:
  LONGLONG FSampleTime = 0;
  LONGLONG FMediaTime = 0;
  LONGLONG FFrameDuration = kFrameDuration;
};

// The filter with its pin, AddRef'd for the caller; nullptr when out of memory.
IBaseFilter* CreateDummySourceFilter();
