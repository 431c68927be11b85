// MediaTypeHandler: the media type handler of a stream descriptor: the list
// of types the stream offers, fixed when the descriptor is built, and the
// current type, which any thread may set and read under the handler's mutex.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"

namespace zarn::mf {

class MediaTypeHandler final
    : public ComObject<MediaTypeHandler, Interfaces<IMFMediaTypeHandler>, IMFMediaTypeHandler> {
 public:
  using LiveCounter = LiveObjects;

  // Takes references to the `count` types in `types`, which must not be null.
  MediaTypeHandler(DWORD count, IMFMediaType** types);

  // IMFMediaTypeHandler
  HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type,
                                                 IMFMediaType** closest) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override;
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major_type) override;

 private:
  const std::vector<ComPtr<IMFMediaType>> types_;
  std::mutex mutex_;
  ComPtr<IMFMediaType> current_;  // guarded by mutex_
};

}  // namespace zarn::mf
