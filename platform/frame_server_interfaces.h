// What the Windows camera service (Frame Server) asks of a camera source
// beyond a plain media source, which the SDK headers we build with do not
// declare: IKsControl with its request structure, and IMFMediaStream2.
// Written from the public documentation ("Frame Server Custom Media Source",
// "IKsControl interface", "IMFMediaStream2 interface"); both backends use this
// one declaration, after their Media Foundation interfaces and MF_STREAM_STATE.
#pragma once

// The head of every KS request: the set, the item within it and the request's
// flags. KSPROPERTY, KSMETHOD and KSEVENT are this structure; a request may
// carry more after it (the length arguments say how much). Aligned as the
// 64-bit member the platform's definition overlays on it.
struct alignas(8) KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
static_assert(sizeof(KSIDENTIFIER) == 24);

// The control interface through which the camera pipeline sends camera
// controls (properties, methods, events) to a source.
struct IKsControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE KsProperty(KSPROPERTY* property, ULONG property_length,
                                               void* property_data, ULONG data_length,
                                               ULONG* bytes_returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(KSMETHOD* method, ULONG method_length,
                                             void* method_data, ULONG data_length,
                                             ULONG* bytes_returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsEvent(KSEVENT* event, ULONG event_length, void* event_data,
                                            ULONG data_length, ULONG* bytes_returned) = 0;

 protected:
  ~IKsControl() = default;
};

static_assert(MF_STREAM_STATE_STOPPED == 0 && MF_STREAM_STATE_PAUSED == 1 &&
              MF_STREAM_STATE_RUNNING == 2);

// A stream whose state the pipeline may set and read apart from the source's.
struct IMFMediaStream2 : IMFMediaStream {
  virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;

 protected:
  ~IMFMediaStream2() = default;
};

ZARN_DECLARE_INTERFACE_ID(IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9,
                          0x22, 0x31, 0x96)
ZARN_DECLARE_INTERFACE_ID(IMFMediaStream2, 0xC5BC37D6, 0x75C7, 0x46A1, 0xA1, 0x32, 0x81, 0xB5, 0xF7,
                          0x23, 0xC2, 0x0F)
