// StreamDescriptor: what MFCreateStreamDescriptor builds: a stream's
// identifier, its attributes and its media type handler. The identifier and
// handler are fixed at creation; attributes are thread-safe on their own.
#pragma once

#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"

namespace zarn::mf {

class StreamDescriptor final
    : public ComObject<StreamDescriptor, Interfaces<IMFStreamDescriptor, IMFAttributes>,
                       AttributesForwarder<IMFStreamDescriptor>> {
 public:
  using LiveCounter = LiveObjects;

  // Builds a descriptor offering the `count` types in `types`.
  static HRESULT Create(DWORD identifier, DWORD count, IMFMediaType** types,
                        IMFStreamDescriptor** descriptor);

  explicit StreamDescriptor(DWORD identifier);

  // IMFStreamDescriptor
  HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* identifier) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;

 private:
  const DWORD identifier_;
  ComPtr<IMFMediaTypeHandler> handler_;  // set once in Create
};

}  // namespace zarn::mf
