// Value equality of variants, as attribute comparison needs it.
#include "platform/standin/mf/variant.h"

#include <cwchar>

namespace zarn::mf {

// Compares two variants by type first, then by value, with no conversion: a VT_UI4 of 5 differs
// from a VT_UI8 of 5. Types outside the switch compare unequal, even to themselves.
bool VariantsEqual(const PROPVARIANT& a, const PROPVARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY: return true;
    case VT_UI4: return a.ulVal == b.ulVal;
    case VT_I8: return a.hVal.QuadPart == b.hVal.QuadPart;
    case VT_UI8: return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_CLSID:
      // A null pointer equals only another null; the string case below likewise keeps null apart
      // from an empty string.
      if (a.puuid == nullptr || b.puuid == nullptr) return a.puuid == b.puuid;
      return *a.puuid == *b.puuid;
    case VT_LPWSTR:
      if (a.pwszVal == nullptr || b.pwszVal == nullptr) return a.pwszVal == b.pwszVal;
      return std::wcscmp(a.pwszVal, b.pwszVal) == 0;
    case VT_VECTOR | VT_UI1:
      // Lengths are compared first, so memcmp stays within both blobs.
      return a.caub.cElems == b.caub.cElems &&
             (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN: return a.punkVal == b.punkVal;
    default: return false;
  }
}

}  // namespace zarn::mf
