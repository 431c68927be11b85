// ComPtr<T>: an owning reference to a COM interface.
//
// It holds one reference and releases it when it goes, so every "release what
// was obtained" path is just a return. put() hands the address to a function
// that fills an out-parameter; Detach() passes the reference on.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/platform.h"

namespace zarn {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Shares `pointer`: adds a reference of its own.
  explicit ComPtr(T* pointer) : pointer_(pointer) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  // Takes over the reference of a pointer to a class that implements T.
  template <typename U>
  requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& other)
  noexcept : pointer_(other.Detach()) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }

  // Takes over a reference the caller owns, without adding one.
  static ComPtr Adopt(T* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Releases what is held and returns the slot for an out-parameter.
  T** Put() {
    Reset();
    return &pointer_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(pointer_, nullptr); }

  void Reset() {
    if (T* pointer = std::exchange(pointer_, nullptr)) pointer->Release();
  }

  // Stores a new reference in *out: S_OK, or E_POINTER for a null out.
  HRESULT CopyTo(T** out) const {
    if (out == nullptr) return E_POINTER;
    if (pointer_ != nullptr) pointer_->AddRef();
    *out = pointer_;
    return S_OK;
  }

  // QueryInterface for U into `out`.
  template <typename U>
  HRESULT As(ComPtr<U>* out) const {
    return pointer_->QueryInterface(IidOf<U>(), out->PutVoid());
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace zarn
