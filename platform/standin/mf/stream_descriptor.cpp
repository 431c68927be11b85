// Stream descriptors: a stream's identity and offered formats.
#include "platform/standin/mf/stream_descriptor.h"

#include "platform/standin/mf/media_type_handler.h"

namespace zarn::mf {

// Builds stream descriptors, each tying an identifier to an attribute store and a media type
// handler. The exported function forwards to Create, which checks the types, makes the object,
// then its store and handler, and publishes it only when all exist. Later calls read the fixed
// identifier and handler without a lock.
HRESULT StreamDescriptor::Create(DWORD identifier, DWORD count, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  // A stream must offer at least one type, and every entry must be one.
  if (count == 0 || types == nullptr) return E_INVALIDARG;
  // Checked up front because the handler's constructor takes references without checking and
  // cannot report an error.
  for (DWORD i = 0; i < count; ++i) {
    if (types[i] == nullptr) return E_INVALIDARG;
  }
  ComPtr<StreamDescriptor> created = Make<StreamDescriptor>(identifier);
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateAttributes(created->store_.Put(), 0);
  if (FAILED(hr)) return hr;
  created->handler_ = Make<MediaTypeHandler>(count, types);
  // Returning here releases the descriptor and its store through `created`; the caller's pointer
  // is not written.
  if (!created->handler_) return E_OUTOFMEMORY;
  *descriptor = created.Detach();
  return S_OK;
}

StreamDescriptor::StreamDescriptor(DWORD identifier) : identifier_(identifier) {}

HRESULT StreamDescriptor::GetStreamIdentifier(DWORD* identifier) {
  if (identifier == nullptr) return E_POINTER;
  *identifier = identifier_;
  return S_OK;
}

// Each call gives out the same handler, so a current type set through it is seen by everyone
// holding this stream's handler.
HRESULT StreamDescriptor::GetMediaTypeHandler(IMFMediaTypeHandler** handler) {
  return handler_.CopyTo(handler);
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreateStreamDescriptor(DWORD stream_identifier, DWORD type_count,
                                            IMFMediaType** types,
                                            IMFStreamDescriptor** descriptor) {
  return zarn::mf::StreamDescriptor::Create(stream_identifier, type_count, types, descriptor);
}
