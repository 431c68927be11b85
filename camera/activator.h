// ZarnActivator: what the class factory makes. A bag of attributes the camera
// service can read and extend, which on ActivateObject creates the media
// source, hands the attributes on to it, and keeps it until it is shut down
// or detached.
//
// Activation, shutdown and detach are serialised by a mutex of the activator's
// own, so two threads activating at once get the same source and a shutdown
// never races a half-finished activation. Nothing inside takes it again.
#pragma once

#include <mutex>

#include "camera/module_lifetime.h"
#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn {

class ZarnActivator final : public ComObject<ZarnActivator, Interfaces<IMFActivate, IMFAttributes>,
                                             AttributesForwarder<IMFActivate>> {
 public:
  using LiveCounter = ModuleObjects;

  // A new activator holding CLSID_ZarnCamera as its transform class and
  // asking for associated camera sources, asked for `riid` into `object`.
  static HRESULT Create(REFIID riid, void** object);

  ZarnActivator() = default;

  // IMFActivate
  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE ShutdownObject() override;
  HRESULT STDMETHODCALLTYPE DetachObject() override;

 private:
  // Releases the attribute store, then the source, without shutting it down.
  ~ZarnActivator() override;

  std::mutex mutex_;
  ComPtr<IMFMediaSourceEx> source_;  // guarded by mutex_
};

}  // namespace zarn
