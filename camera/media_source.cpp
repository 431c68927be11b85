#include "camera/media_source.h"

#include "camera/event_value.h"
#include "camera/media_types.h"
#include "camera/stream_attributes.h"

namespace zarn {
namespace {

// What the camera answers for every KS request: the answer the platform's
// stream class gives for a set no handler is registered for.
constexpr HRESULT kNoSuchSet = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);

}  // namespace

HRESULT CreateMediaSource(IMFMediaSourceEx** source) {
  if (source == nullptr) return E_POINTER;
  *source = nullptr;
  ComPtr<ZarnMediaSource> object = Make<ZarnMediaSource>();
  if (!object) return E_OUTOFMEMORY;

  HRESULT hr = MFCreateEventQueue(object->queue_.Put());
  if (FAILED(hr)) return hr;

  // Without a store the source still works; GetSourceAttributes then says so.
  if (SUCCEEDED(MFCreateAttributes(object->attributes_.Put(), 2))) {
    object->attributes_->SetUINT32(MF_DEVICESTREAM_IMAGE_STREAM, 0);
  }

  // The stream descriptor takes its mode from a probe of the channel now;
  // creation does no more: the camera service also creates sources only to
  // read their streams and types.
  hr = BuildStreamDescriptor(object->stream_descriptor_.Put());
  if (FAILED(hr)) return hr;
  IMFStreamDescriptor* streams[] = {object->stream_descriptor_.Get()};
  hr = MFCreatePresentationDescriptor(1, streams, object->presentation_descriptor_.Put());
  if (FAILED(hr)) return hr;
  object->presentation_descriptor_->SelectStream(0);

  return object->QueryInterface(IidOf<IMFMediaSourceEx>(), reinterpret_cast<void**>(source));
}

// Releases what it owns in a fixed order and shuts nothing down: neither
// queue, nor the stream, whose last release closes its own channel.
ZarnMediaSource::~ZarnMediaSource() {
  if (stream_) stream_->OnSourceDestroyed();
  stream_.Reset();
  stream_descriptor_.Reset();
  presentation_descriptor_.Reset();
  attributes_.Reset();
  queue_.Reset();
}

HRESULT ZarnMediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
  return queue_ ? queue_->GetEvent(flags, event) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return queue_ ? queue_->BeginGetEvent(callback, state) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return queue_ ? queue_->EndGetEvent(result, event) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaSource::QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                    const PROPVARIANT* value) {
  return queue_ ? queue_->QueueEventParamVar(type, extended_type, status, value) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaSource::GetCharacteristics(DWORD* characteristics) {
  if (characteristics == nullptr) return E_POINTER;
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

HRESULT ZarnMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  // After Shutdown, MF_E_SHUTDOWN.
  if (state_ == State::kShutDown) return MF_E_SHUTDOWN;
  if (!presentation_descriptor_) return E_UNEXPECTED;
  // The caller gets its own copy to select streams in.
  return presentation_descriptor_->Clone(descriptor);
}

HRESULT ZarnMediaSource::Start(IMFPresentationDescriptor* /*descriptor*/,
                               const GUID* /*time_format*/, const PROPVARIANT* start_position) {
  std::lock_guard lock(mutex_);
  // Any state but kShutDown may start, a started source included (a seek).
  if (state_ == State::kShutDown) return MF_E_SHUTDOWN;
  if (!stream_) {
    if (!stream_descriptor_) return E_POINTER;
    const HRESULT hr = ZarnMediaStream::Create(this, stream_descriptor_.Get(), &stream_);
    if (FAILED(hr)) return hr;
  }

  // Only a 64-bit position is understood; anything else starts at 0.
  PROPVARIANT position;
  PropVariantInit(&position);
  if (start_position != nullptr && start_position->vt == VT_I8) {
    PropVariantCopy(&position, start_position);
  } else {
    position.vt = VT_I8;
    position.hVal.QuadPart = 0;
  }

  // The results of the event calls are not examined: the state change stands.
  PROPVARIANT stream_value = UnknownValue(static_cast<IMFMediaStream*>(stream_.Get()));
  queue_->QueueEventParamVar(state_ == State::kStopped ? MENewStream : MEUpdatedStream, GUID_NULL,
                             S_OK, &stream_value);
  PropVariantClear(&stream_value);

  stream_->OnSourceStarted(position);
  queue_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &position);
  state_ = State::kStarted;
  PropVariantClear(&position);
  return S_OK;
}

HRESULT ZarnMediaSource::ForwardStop(void (ZarnMediaStream::*on_stream)(),
                                     MediaEventType source_event) {
  if (stream_) (stream_.Get()->*on_stream)();
  return queue_->QueueEventParamVar(source_event, GUID_NULL, S_OK, nullptr);
}

HRESULT ZarnMediaSource::Stop() {
  std::lock_guard lock(mutex_);
  // Any state but kShutDown may stop; a later Start announces a new stream.
  if (state_ == State::kShutDown) return MF_E_SHUTDOWN;
  state_ = State::kStopped;
  return ForwardStop(&ZarnMediaStream::OnSourceStopped, MESourceStopped);
}

// As Stop, but a later Start announces the same stream as updated.
HRESULT ZarnMediaSource::Pause() {
  std::lock_guard lock(mutex_);
  // Any state but kShutDown may pause; a stopped source stays stopped.
  if (state_ == State::kShutDown) return MF_E_SHUTDOWN;
  if (state_ != State::kStopped) state_ = State::kPaused;
  return ForwardStop(&ZarnMediaStream::OnSourcePaused, MESourcePaused);
}

HRESULT ZarnMediaSource::Shutdown() {
  std::lock_guard lock(mutex_);
  // Final, and safe to repeat: everything shut down is shut down again.
  state_ = State::kShutDown;
  if (stream_) stream_->OnSourceShutdown();
  queue_->Shutdown();
  return S_OK;
}

HRESULT ZarnMediaSource::GetSourceAttributes(IMFAttributes** attributes) {
  if (attributes == nullptr || !attributes_) return E_POINTER;
  return attributes_.CopyTo(attributes);
}

HRESULT ZarnMediaSource::GetStreamAttributes(DWORD stream_identifier, IMFAttributes** attributes) {
  // A new store every time: what a caller sets in one is not kept.
  if (stream_identifier != 0) return MFCreateAttributes(attributes, 1);
  if (attributes == nullptr) return E_POINTER;
  ComPtr<IMFAttributes> store;
  HRESULT hr = MFCreateAttributes(store.Put(), 4);
  if (SUCCEEDED(hr)) hr = SetCaptureStreamAttributes(store.Get());
  if (FAILED(hr)) return hr;
  *attributes = store.Detach();
  return S_OK;
}

HRESULT ZarnMediaSource::SetD3DManager(IUnknown* /*manager*/) { return S_OK; }

HRESULT ZarnMediaSource::GetService(REFGUID /*service*/, REFIID riid, LPVOID* object) {
  return QueryInterface(riid, object);
}

HRESULT ZarnMediaSource::KsProperty(KSPROPERTY* property, ULONG /*property_length*/,
                                    void* /*property_data*/, ULONG /*data_length*/,
                                    ULONG* bytes_returned) {
  if (property == nullptr || bytes_returned == nullptr) return E_POINTER;
  *bytes_returned = 0;
  return kNoSuchSet;
}

HRESULT ZarnMediaSource::KsMethod(KSMETHOD* method, ULONG /*method_length*/, void* /*method_data*/,
                                  ULONG /*data_length*/, ULONG* bytes_returned) {
  if (method == nullptr || bytes_returned == nullptr) return E_POINTER;
  *bytes_returned = 0;
  return kNoSuchSet;
}

HRESULT ZarnMediaSource::KsEvent(KSEVENT* event, ULONG /*event_length*/, void* /*event_data*/,
                                 ULONG /*data_length*/, ULONG* bytes_returned) {
  if (event == nullptr) return E_POINTER;
  if (bytes_returned != nullptr) *bytes_returned = 0;
  return kNoSuchSet;
}

}  // namespace zarn
