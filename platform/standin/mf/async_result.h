// AsyncResult: the result object of an asynchronous operation (the object it
// concerns, the caller's callback and state, and a status), behind
// MFCreateAsyncResult and handed to callbacks the event queue invokes.
#pragma once

#include <atomic>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"

namespace zarn::mf {

class AsyncResult final
    : public ComObject<AsyncResult, Interfaces<IMFAsyncResult>, IMFAsyncResult> {
 public:
  using LiveCounter = LiveObjects;

  // Builds a result with status S_OK; every argument may be null.
  static HRESULT Create(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                        IMFAsyncResult** result);

  AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state);

  // The callback given at creation, not a new reference (may be null).
  IMFAsyncCallback* Callback() const { return callback_.Get(); }

  // IMFAsyncResult
  HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override;
  HRESULT STDMETHODCALLTYPE GetStatus() override;
  HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override;
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override;
  IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override;

 private:
  const ComPtr<IUnknown> object_;
  const ComPtr<IMFAsyncCallback> callback_;
  const ComPtr<IUnknown> state_;
  std::atomic<HRESULT> status_{S_OK};
};

}  // namespace zarn::mf
