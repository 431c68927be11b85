// ZarnClassFactory: the class object DllGetClassObject hands out; it makes
// activators and takes LockServer locks on the module.
#pragma once

#include "platform/com_object.h"
#include "platform/platform.h"

namespace zarn {

class ZarnClassFactory final
    : public ComObject<ZarnClassFactory, Interfaces<IClassFactory>, IClassFactory> {
 public:
  ZarnClassFactory() = default;

  // IClassFactory
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ~ZarnClassFactory() override = default;
};

}  // namespace zarn
