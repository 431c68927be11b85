// Probe: a bare COM object for tests that need something to store, queue or
// pass as state, and that must see how many references others hold on it.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace zarn::testing {

class Probe final : public IUnknown {
 public:
  Probe() = default;
  virtual ~Probe() = default;
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IidOf<IUnknown>()) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  // References held on the probe; it lives on the test's stack, so a test can
  // read the count after everyone else let go.
  ULONG References() const { return references_.load(); }

 private:
  std::atomic<ULONG> references_{0};
};

}  // namespace zarn::testing
