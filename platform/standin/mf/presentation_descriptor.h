// PresentationDescriptor: what MFCreatePresentationDescriptor builds: the
// stream descriptors of a presentation, each selected or not, plus
// attributes. Selection may change from any thread under the object's mutex;
// Clone gives a descriptor whose selection and attributes are its own.
#pragma once

#include <mutex>
#include <vector>

#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"

namespace zarn::mf {

class PresentationDescriptor final
    : public ComObject<PresentationDescriptor, Interfaces<IMFPresentationDescriptor, IMFAttributes>,
                       AttributesForwarder<IMFPresentationDescriptor>> {
 public:
  using LiveCounter = LiveObjects;

  struct Stream {
    ComPtr<IMFStreamDescriptor> descriptor;
    bool selected;
  };

  // Builds a descriptor of the `count` streams in `streams`, none selected.
  static HRESULT Create(DWORD count, IMFStreamDescriptor** streams,
                        IMFPresentationDescriptor** descriptor);

  explicit PresentationDescriptor(std::vector<Stream> streams);

  // IMFPresentationDescriptor
  HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                       IMFStreamDescriptor** descriptor) override;
  HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) override;
  HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) override;
  HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** copy) override;

 private:
  // Builds the object and its attribute store around `streams`.
  static HRESULT Build(std::vector<Stream> streams, ComPtr<PresentationDescriptor>* made);
  HRESULT SetSelected(DWORD index, bool selected);

  std::mutex mutex_;
  std::vector<Stream> streams_;  // the list is fixed; `selected` is guarded by mutex_
};

}  // namespace zarn::mf
