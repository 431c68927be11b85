// Asynchronous results, as callbacks receive them.
#include "platform/standin/mf/async_result.h"

namespace zarn::mf {

HRESULT AsyncResult::Create(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result) {
  if (result == nullptr) return E_POINTER;
  // The arguments go into const members, so object, callback and state stay fixed for the life of
  // the result; only the status changes later.
  ComPtr<AsyncResult> created = Make<AsyncResult>(object, callback, state);
  // A failed creation leaves the caller's out-parameter untouched.
  if (!created) return E_OUTOFMEMORY;
  *result = created.Detach();
  return S_OK;
}

AsyncResult::AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
    : object_(object), callback_(callback), state_(state) {}

HRESULT AsyncResult::GetState(IUnknown** state) {
  if (state == nullptr) return E_POINTER;
  // No state is reported as a failure, with the out-parameter cleared.
  *state = nullptr;
  if (!state_) return E_POINTER;
  // The caller gets a reference of its own to release, unlike with GetStateNoAddRef.
  return state_.CopyTo(state);
}

HRESULT AsyncResult::GetStatus() { return status_.load(); }

HRESULT AsyncResult::SetStatus(HRESULT status) {
  // The status is atomic, so one thread may set it while another reads it.
  status_.store(status);
  return S_OK;
}

HRESULT AsyncResult::GetObject(IUnknown** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!object_) return E_POINTER;
  return object_.CopyTo(object);
}

// Borrowed pointer, null when there is no state, and valid only while this result lives.
IUnknown* AsyncResult::GetStateNoAddRef() { return state_.Get(); }

}  // namespace zarn::mf

extern "C" HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback,
                                       IUnknown* state, IMFAsyncResult** result) {
  return zarn::mf::AsyncResult::Create(object, callback, state, result);
}
