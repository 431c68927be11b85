// ComObject: the IUnknown half of every COM class we write.
//
// A class names the interfaces QueryInterface answers and the bases it derives
// from; the template supplies an atomic reference count that starts at 1,
// QueryInterface over that fixed list (null out-pointer: E_POINTER; anything
// else: null and E_NOINTERFACE) and Release that deletes the object at zero
// through the virtual destructor, so a class may keep its destructor private.
// IUnknown is answered with the first listed interface, so every entry point of
// an object gives the same identity.
//
//   class Stream : public ComObject<Stream, Interfaces<IMFMediaStream,
//                                   IMFMediaEventGenerator>, IMFMediaStream> { ... };
//   ComPtr<Stream> stream = Make<Stream>(arguments...);
//
// Objects are built only with Make, which hands the first reference to a
// ComPtr: nothing else calls new on a COM class, and no code releases by hand.
//
// A class that declares `using LiveCounter = C;` has C::Increment() called when
// an object is built and C::Decrement() when it is destroyed (module and debug
// counts of living objects).
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn {

template <typename... I>
struct Interfaces {};

template <typename Derived, typename Answered, typename... Bases>
class ComObject;

template <typename Derived, typename First, typename... Rest, typename... Bases>
class ComObject<Derived, Interfaces<First, Rest...>, Bases...> : public Bases... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IidOf<IUnknown>()) {
      *object = static_cast<IUnknown*>(static_cast<First*>(self()));
    } else {
      (TryAnswer<First>(riid, object) || ... || TryAnswer<Rest>(riid, object));
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  // AddRef for the holder of a non-owning pointer: adds nothing and returns
  // false once the count has reached 0 and the object is on its way out.
  bool AddRefIfAlive() {
    ULONG count = references_.load(std::memory_order_relaxed);
    while (count != 0) {
      if (references_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) delete this;
    return remaining;
  }

 protected:
  ComObject() {
    if constexpr (requires { typename Derived::LiveCounter; }) Derived::LiveCounter::Increment();
  }
  virtual ~ComObject() {
    if constexpr (requires { typename Derived::LiveCounter; }) Derived::LiveCounter::Decrement();
  }

 private:
  Derived* self() { return static_cast<Derived*>(this); }

  template <typename I>
  bool TryAnswer(REFIID riid, void** object) {
    if (!(riid == IidOf<I>())) return false;
    *object = static_cast<I*>(self());
    return true;
  }

  std::atomic<ULONG> references_{1};
};

// A new T from `args`, owned by the returned pointer (the object's count
// starts at 1); null when the allocation fails, which throws nothing.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  return ComPtr<T>::Adopt(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace zarn
