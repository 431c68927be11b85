/*
 * Refuses aggregation, hands other creation requests to ZarnActivator::Create with its result
 * unchanged, and turns LockServer calls into module locks that report success.
 */
#include "camera/class_factory.h"

#include "camera/activator.h"
#include "camera/module_lifetime.h"

namespace zarn {

HRESULT ZarnClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (outer != nullptr) {
    if (object != nullptr) *object = nullptr;
    return CLASS_E_NOAGGREGATION;
  }
  return ZarnActivator::Create(riid, object);
}

HRESULT ZarnClassFactory::LockServer(BOOL lock) {
  LockModule(lock);
  return S_OK;
}

}  // namespace zarn
