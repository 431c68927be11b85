// ZarnMediaSource: the camera's live media source, the object the camera
// service activates and drives. One video stream, created by the first Start;
// state changes are announced on the source's queue and on the stream's.
//
// Three interface entry points share one reference count: the primary one
// (IMFMediaSourceEx and its bases), IMFGetService, and IKsControl, which the
// camera service asks of every source it loads.
//
// Threads: calls arrive on platform worker threads. CreatePresentationDescriptor,
// Start, Stop, Pause and Shutdown run under mutex_ and, where they touch the
// stream, then take the stream's mutex: always source first, then stream. The
// event generator methods, GetCharacteristics, the attribute getters,
// GetService and the IKsControl methods take no lock: what they read is set at
// creation and never changes.
#pragma once

#include <mutex>

#include "camera/media_stream.h"
#include "camera/module_lifetime.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn {

class ZarnMediaSource final
    : public ComObject<ZarnMediaSource,
                       Interfaces<IMFMediaSourceEx, IMFMediaSource, IMFMediaEventGenerator,
                                  IMFGetService, IKsControl>,
                       IMFMediaSourceEx, IMFGetService, IKsControl> {
 public:
  using LiveCounter = ModuleObjects;

  ZarnMediaSource() = default;

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                       const PROPVARIANT* value) override;

  // IMFMediaSource
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
  HRESULT STDMETHODCALLTYPE
  CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                                  const PROPVARIANT* start_position) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

  // IMFMediaSourceEx
  HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD stream_identifier,
                                                IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* manager) override;

  // IMFGetService
  HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID riid, LPVOID* object) override;

  // IKsControl: the camera has no controls, so every set is unknown to it
  // (HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND), and nothing returned); a null
  // request, or a null count where one is required, gives E_POINTER.
  HRESULT STDMETHODCALLTYPE KsProperty(KSPROPERTY* property, ULONG property_length,
                                       void* property_data, ULONG data_length,
                                       ULONG* bytes_returned) override;
  HRESULT STDMETHODCALLTYPE KsMethod(KSMETHOD* method, ULONG method_length, void* method_data,
                                     ULONG data_length, ULONG* bytes_returned) override;
  // The count is optional here, as the interface has it.
  HRESULT STDMETHODCALLTYPE KsEvent(KSEVENT* event, ULONG event_length, void* event_data,
                                    ULONG data_length, ULONG* bytes_returned) override;

 private:
  friend HRESULT CreateMediaSource(IMFMediaSourceEx** source);
  ~ZarnMediaSource() override;

  // Where the commands have left the source. kShutDown is final. Start
  // announces its stream as new from kStopped and as updated from kStarted or
  // kPaused; Stop returns to kStopped, Pause leaves kStopped as it is.
  enum class State { kStopped, kStarted, kPaused, kShutDown };

  HRESULT ForwardStop(void (ZarnMediaStream::*on_stream)(), MediaEventType source_event);

  // Set at creation, never changed; read without the mutex.
  ComPtr<IMFMediaEventQueue> queue_;  // kept, shut down, after Shutdown
  ComPtr<IMFPresentationDescriptor> presentation_descriptor_;
  ComPtr<IMFAttributes> attributes_;  // may be null
  ComPtr<IMFStreamDescriptor> stream_descriptor_;

  std::mutex mutex_;
  ComPtr<ZarnMediaStream> stream_;  // guarded by mutex_; made by the first Start
  State state_ = State::kStopped;   // guarded by mutex_
};

// Builds a source over the frame channel: its queue, its attributes, the
// descriptor of stream 0 from the channel's mode, and a presentation
// descriptor with that stream selected. Returned as IMFMediaSourceEx.
HRESULT CreateMediaSource(IMFMediaSourceEx** source);

}  // namespace zarn
