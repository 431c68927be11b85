// PropVariantClear and PropVariantCopy for the variant types the stand-in
// carries: numbers, GUIDs, wide strings, byte blobs and object references.
// Owned memory in a variant always comes from CoTaskMemAlloc.
#include <cwchar>

#include "platform/platform.h"

namespace {

// Clears and deep-copies variants. Both exported functions first ask IsKnownType whether they can
// handle the type, then switch on it to treat the memory or reference it owns. A type added to
// this list needs a case in both switches if it owns anything, or its copies would share the
// source's memory.
bool IsKnownType(VARTYPE type) {
  switch (type) {
    case VT_EMPTY:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CLSID:
    case VT_LPWSTR:
    case VT_UNKNOWN:
    case VT_VECTOR | VT_UI1: return true;
    default: return false;
  }
}

}  // namespace

extern "C" HRESULT PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return S_OK;
  // A type not handled here is left exactly as it was, since what it owns is unknown.
  if (!IsKnownType(value->vt)) return DISP_E_BADVARTYPE;
  switch (value->vt) {
    case VT_CLSID: CoTaskMemFree(value->puuid); break;
    case VT_LPWSTR: CoTaskMemFree(value->pwszVal); break;
    case VT_VECTOR | VT_UI1: CoTaskMemFree(value->caub.pElems); break;
    case VT_UNKNOWN:
      if (value->punkVal != nullptr) value->punkVal->Release();
      break;
    default: break;
  }
  // Resetting to VT_EMPTY drops the stale pointer, so clearing the same variant twice frees
  // nothing twice.
  PropVariantInit(value);
  return S_OK;
}

// The destination is overwritten without being read or cleared, so it may be uninitialised, and a
// caller whose destination owns something must clear it first.
extern "C" HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsKnownType(source->vt)) return DISP_E_BADVARTYPE;
  // Built aside and assigned last, so a failed copy leaves the destination alone.
  PROPVARIANT copy = *source;
  switch (source->vt) {
    case VT_CLSID:
      if (source->puuid != nullptr) {
        copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        if (copy.puuid == nullptr) return E_OUTOFMEMORY;
        *copy.puuid = *source->puuid;
      }
      break;
    case VT_LPWSTR:
      if (source->pwszVal != nullptr) {
        // The count includes the terminator: "abc" gives 4 characters to allocate and copy.
        const std::size_t characters = std::wcslen(source->pwszVal) + 1;
        copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(characters * sizeof(WCHAR)));
        if (copy.pwszVal == nullptr) return E_OUTOFMEMORY;
        std::wmemcpy(copy.pwszVal, source->pwszVal, characters);
      }
      break;
    case VT_VECTOR | VT_UI1:
      // The struct copy brought the source's pointer along; without this reset an empty blob would
      // share it and both variants would free it.
      copy.caub.pElems = nullptr;
      if (source->caub.cElems != 0) {
        copy.caub.pElems = static_cast<UINT8*>(CoTaskMemAlloc(source->caub.cElems));
        if (copy.caub.pElems == nullptr) return E_OUTOFMEMORY;
        std::memcpy(copy.caub.pElems, source->caub.pElems, source->caub.cElems);
      }
      break;
    case VT_UNKNOWN:
      if (source->punkVal != nullptr) source->punkVal->AddRef();
      break;
    default: break;
  }
  *destination = copy;
  return S_OK;
}
