// Presentation descriptors: which streams a presentation has and which of
// them are selected.
#include "platform/standin/mf/presentation_descriptor.h"

#include <utility>

namespace zarn::mf {

// Keeps a presentation's list of streams with a selected mark on each. The exported function goes
// through Create, which checks and references the streams, to Build, which adds the attribute
// store; Clone reuses Build on a snapshot of the list. The marks are read and written under
// mutex_, while the list's length is fixed at construction and is read without it.
HRESULT PresentationDescriptor::Build(std::vector<Stream> streams,
                                      ComPtr<PresentationDescriptor>* made) {
  ComPtr<PresentationDescriptor> created = Make<PresentationDescriptor>(std::move(streams));
  if (!created) return E_OUTOFMEMORY;
  // Making the store can fail, so it happens here, where an HRESULT can be returned. On failure
  // `created` releases the object and *made stays untouched.
  const HRESULT hr = MFCreateAttributes(created->store_.Put(), 0);
  if (FAILED(hr)) return hr;
  *made = std::move(created);
  return S_OK;
}

HRESULT PresentationDescriptor::Create(DWORD count, IMFStreamDescriptor** streams,
                                       IMFPresentationDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  // A null array is accepted only with a count of zero, which gives a presentation without
  // streams.
  if (count != 0 && streams == nullptr) return E_INVALIDARG;
  std::vector<Stream> held;
  held.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    // One null entry rejects the whole call; the references taken so far are dropped with `held`.
    if (streams[i] == nullptr) return E_INVALIDARG;
    held.push_back(Stream{ComPtr<IMFStreamDescriptor>(streams[i]), false});
  }
  ComPtr<PresentationDescriptor> created;
  const HRESULT hr = Build(std::move(held), &created);
  if (FAILED(hr)) return hr;
  *descriptor = created.Detach();
  return S_OK;
}

PresentationDescriptor::PresentationDescriptor(std::vector<Stream> streams)
    : streams_(std::move(streams)) {}

HRESULT PresentationDescriptor::GetStreamDescriptorCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<DWORD>(streams_.size());
  return S_OK;
}

HRESULT PresentationDescriptor::GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                           IMFStreamDescriptor** descriptor) {
  if (selected == nullptr || descriptor == nullptr) return E_POINTER;
  if (index >= streams_.size()) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  *selected = streams_[index].selected ? TRUE : FALSE;
  return streams_[index].descriptor.CopyTo(descriptor);
}

// Repeating a selection that already holds succeeds and changes nothing.
HRESULT PresentationDescriptor::SetSelected(DWORD index, bool selected) {
  if (index >= streams_.size()) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  streams_[index].selected = selected;
  return S_OK;
}

HRESULT PresentationDescriptor::SelectStream(DWORD index) { return SetSelected(index, true); }

HRESULT PresentationDescriptor::DeselectStream(DWORD index) { return SetSelected(index, false); }

HRESULT PresentationDescriptor::Clone(IMFPresentationDescriptor** copy) {
  if (copy == nullptr) return E_POINTER;
  std::vector<Stream> streams;
  {
    // The lock covers only the copying of the list, so all marks come from one moment and the
    // clone is built without blocking other callers.
    std::lock_guard lock(mutex_);
    streams = streams_;
  }
  // The stream descriptors themselves are shared; selection and attributes are copied.
  ComPtr<PresentationDescriptor> clone;
  HRESULT hr = Build(std::move(streams), &clone);
  if (SUCCEEDED(hr)) hr = store_->CopyAllItems(clone->store_.Get());
  if (FAILED(hr)) return hr;
  *copy = clone.Detach();
  return S_OK;
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreatePresentationDescriptor(DWORD stream_count, IMFStreamDescriptor** streams,
                                                  IMFPresentationDescriptor** descriptor) {
  return zarn::mf::PresentationDescriptor::Create(stream_count, streams, descriptor);
}
