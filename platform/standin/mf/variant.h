// Variant: a PROPVARIANT that owns what it holds, for the stand-in's objects
// that keep values (attribute stores, media events).
#pragma once

#include <utility>

#include "platform/platform.h"

namespace zarn::mf {

class Variant {
 public:
  Variant() { PropVariantInit(&value_); }
  ~Variant() { PropVariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : value_(other.value_) { PropVariantInit(&other.value_); }
  Variant& operator=(Variant&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }

  // Replaces the held value with a deep copy of `source`; on failure keeps the old one.
  HRESULT CopyFrom(const PROPVARIANT& source) {
    PROPVARIANT copy;
    const HRESULT hr = PropVariantCopy(&copy, &source);
    if (FAILED(hr)) return hr;
    PropVariantClear(&value_);
    value_ = copy;
    return S_OK;
  }

  // Gives the caller a deep copy of the held value.
  HRESULT CopyTo(PROPVARIANT* destination) const { return PropVariantCopy(destination, &value_); }

  const PROPVARIANT& Get() const { return value_; }

 private:
  PROPVARIANT value_;
};

// Same type and same value: strings and blobs by content, objects by pointer.
bool VariantsEqual(const PROPVARIANT& a, const PROPVARIANT& b);

}  // namespace zarn::mf
